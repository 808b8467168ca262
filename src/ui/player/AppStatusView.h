#pragma once
// The status line of the subtitle area while the application starts or
// stops: the status symbol, the status text and, when one is given, a
// progress bar, on a dark translucent band. Shows nothing while there is no
// status text.
//
// Main (GUI) thread only.

#include "model/AppStateService.h"
#include "ui/foundation/ViewModelView.h"

class QLabel;
class QProgressBar;

namespace tessarine::ui {

class SymbolView;

class AppStatusView final : public ViewModelView<AppStateService> {
public:
    explicit AppStatusView(AppStateService& status, QWidget* parent = nullptr);

    QLabel* messageLabel() const { return message_; }
    QProgressBar* progressBar() const { return progress_; }
    SymbolView* symbol() const { return symbol_; }

protected:
    void render(const AppStatus& status) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* band_;
    SymbolView* symbol_;
    QLabel* message_;
    QProgressBar* progress_;
};

}  // namespace tessarine::ui
