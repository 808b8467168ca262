#include "ui/foundation/ViewModelView.h"

#include <QMessageBox>

namespace tessarine::ui {

void retireView(QWidget* view) {
    if (!view) return;
    if (auto* observing = dynamic_cast<ObservingView*>(view)) observing->unbind();
    // (No meta-object of their own: findChildren cannot tell them apart.)
    for (auto* child : view->findChildren<QWidget*>()) {
        if (auto* observing = dynamic_cast<ObservingView*>(child)) observing->unbind();
    }
    // Its open alerts go with it, reporting nothing.
    for (auto* box : view->findChildren<QMessageBox*>()) {
        box->disconnect();
        box->hide();
    }
    view->hide();
    view->deleteLater();
}

}  // namespace tessarine::ui
