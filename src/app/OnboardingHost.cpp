/*
 * Builds the first-launch assistant from the shared services and shows it in a window of its own.
 * The assistant widget holds the download adapter and the view model, and fills itself with the
 * view drawn over that model. showFirstLaunchWindow() opens at most one such window and passes the
 * assistant a completion that retires the window first and then continues the start-up.
 */
#include "app/OnboardingHost.h"

#include "onboarding/CommonWordDownloads.h"
#include "onboarding/OnboardingViewModel.h"
#include "ui/onboarding/OnboardingView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace tessarine {
namespace {

// Some of the callbacks given to the model keep a reference to the services, so the services must
// outlive this widget.
class OnboardingAssistant final : public QWidget {
public:
    OnboardingAssistant(AppServices& services, std::function<void()> onComplete, QWidget* parent)
        : QWidget(parent),
          downloads_(services.dictionaryDownloadService()),
          model_(OnboardingViewModel::Services{
                     .strings = services.localizationManager(),
                     .profiles = services.vocabularyRepository(),
                     .defaults = services.defaults(),
                     .notifications = services.notifications(),
                     .log = services.log(),
                     .dictionaries = downloads_,
                     .audioManager = services.audioManager(),
                     .mainQueue = services.mainQueue(),
                     .displayName = [](Language l) { return displayName(l); },
                     .engines = services.engineManager().availability(),
                     .speechModelOnDisk = [&services] { return services.isTransducerModelOnDisk(); },
                     .translationAvailability =
                         [&services](Language source, Language target) {
                             return services.translationBackend().availability(rawValue(source), rawValue(target));
                         },
                 },
                 std::move(onComplete)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ui::OnboardingView(model_));
        setFixedSize(ui::OnboardingView::kWidth, ui::OnboardingView::kHeight);
    }

private:
    // Declared before model_, whose construction takes it: members are initialised in declaration
    // order and destroyed in reverse.
    DictionaryServiceDownloads downloads_;
    OnboardingViewModel model_;
};

}  // namespace

std::unique_ptr<QWidget> makeOnboardingAssistant(AppServices& services, std::function<void()> onComplete,
                                                 QWidget* parent) {
    return std::make_unique<OnboardingAssistant>(services, std::move(onComplete), parent);
}

// window_ is null once the completion has run or the window was destroyed elsewhere, so this frees
// only a window still held.
OnboardingHost::~OnboardingHost() {
    if (window_) delete window_.data();
}

bool OnboardingHost::needsOnboarding() {
    mainThread_.check();
    return !services_.vocabularyRepository().userProfile().hasCompletedOnboarding;
}

void OnboardingHost::showFirstLaunchWindow(std::function<void()> continueStartUp) {
    mainThread_.check();
    // A second call while a window exists brings that one forward. Its continueStartUp is dropped,
    // and the first caller's stays in force.
    if (window_) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    // Shared, so that every copy of the completion callback empties the same function and the
    // start-up continues once, whichever copy is called.
    auto finished = std::make_shared<std::function<void()>>(std::move(continueStartUp));
    auto window = makeOnboardingAssistant(services_, [this, finished] {
        // Called from the last button's click: the window goes once the
        // event is done.
        if (window_) {
            window_->hide();
            window_->deleteLater();
            // Cleared now, since the deletion happens later: window() already returns null when
            // the start-up continues, and the destructor will not delete the window a second time.
            window_.clear();
        }
        if (*finished) {
            // Taken out and emptied before the call, so a completion that arrives again while
            // next() is running finds nothing to run.
            auto next = std::move(*finished);
            *finished = nullptr;
            next();
        }
    });
    window->setWindowTitle(QString::fromUtf8(windowTitle));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // The QPointer does not own the window. From here on it is freed by the completion's
    // deleteLater() or by the destructor.
    window_ = window.release();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The size is already final before the first show, because the assistant fixes it in its
        // constructor. In an available area of 1920 × 1040 at the origin, a 600 × 650 window goes
        // to (660, 195).
        QRect frame(QPoint(0, 0), window_->size());
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    window_->show();
}

}  // namespace tessarine
