#pragma once
// The save dialog on QFileDialog, window-modal over `parent` (or
// application-modal without one); answers through the event loop.

#include "platform/SavePanel.h"

class QWidget;

namespace tessarine {

class QtSavePanel final : public SavePanel {
public:
    explicit QtSavePanel(QWidget* parent = nullptr) : parent_(parent) {}
    void begin(Request request, Completion completion) override;

private:
    QWidget* parent_;
};

}  // namespace tessarine
