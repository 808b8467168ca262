#pragma once
// The save dialog on QFileDialog, window-modal over `parent` (or
// application-modal without one); answers through the event loop. It opens
// in the learner's documents folder (their home when there is none), never
// in the folder the program was started from.

#include "platform/SavePanel.h"

#include <filesystem>

class QWidget;

namespace tessarine {

class QtSavePanel final : public SavePanel {
public:
    explicit QtSavePanel(QWidget* parent = nullptr) : parent_(parent) {}
    void begin(Request request, Completion completion) override;
    // The desktop's documents folder when it exists, else the home folder.
    static std::filesystem::path startingFolder();

private:
    QWidget* parent_;
};

}  // namespace tessarine
