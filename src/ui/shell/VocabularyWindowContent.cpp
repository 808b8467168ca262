/*
 * Fills the widget with a vocabulary list over a view model that it owns, and controls the order
 * in which the two are destroyed.
 */
#include "ui/shell/VocabularyWindowContent.h"

#include "ui/vocabulary/VocabularyListView.h"

#include <QVBoxLayout>

namespace tessarine::ui {

VocabularyWindowContent::VocabularyWindowContent(VocabularyRepository& repository, MainQueue& mainQueue,
                                                 VocabularyExporter& exporter, QWidget* parent)
    : QWidget(parent), viewModel_(std::make_unique<VocabularyViewModel>(repository, mainQueue)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    list_ = new VocabularyListView(*viewModel_, exporter, this);
    layout->addWidget(list_);
}

// The list goes before the view model it draws.
VocabularyWindowContent::~VocabularyWindowContent() {
    // Left to QWidget's destructor, the child would outlive the view model, since members are
    // destroyed before the base class.
    delete list_;
    list_ = nullptr;
}

}  // namespace tessarine::ui
