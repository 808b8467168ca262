#pragma once
// The audio setup window's content: the screen that matches the manager's
// driver status, in a fixed 600 × 500 frame. Owns its view model; when it
// first comes on screen it asks for one status refresh.

#include "audio/TessarineAudioSetupViewModel.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace tessarine::ui {

class TessarineAudioSetupView : public QWidget {
public:
    TessarineAudioSetupView(TessarineAudioSetupViewModel::Services services, std::function<void()> onContinue,
                            QWidget* parent = nullptr);
    ~TessarineAudioSetupView() override;

    TessarineAudioSetupViewModel& viewModel() const { return *viewModel_; }
    // The screen's view now shown.
    QWidget* screenView() const { return screen_.data(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();

    std::unique_ptr<TessarineAudioSetupViewModel> viewModel_;
    QPointer<QWidget> screen_;
    const void* shownModel_ = nullptr;
    bool hasShownScreen_ = false;
    TessarineAudioSetupViewModel::Screen shownScreen_ = TessarineAudioSetupViewModel::Screen::checking;
    bool appeared_ = false;
    Subscription subscription_;
};

}  // namespace tessarine::ui
