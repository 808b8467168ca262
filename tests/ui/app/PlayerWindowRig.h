#pragma once
// The program's pieces around the player window, made from the same
// factory functions the program uses, over test doubles: the companion link
// of PlayerLinkFixture (fake bus, scripted engine selection, a real
// vocabulary store in a temporary XDG home), the audio manager over an
// in-memory device graph with the fake virtual driver, the live subtitles'
// coordinator over a scripted audio engine and a scripted transducer, the
// first-launch assistant with fake common-word downloads, the floating
// window's host on a fake window system, and an application delegate whose
// hooks build what main() builds. Time moves only with the manual queue.

// The scripted engine's emit() meets Qt's keyword macro of the same name
// (the widget tests' precompiled header brings it in).
#undef emit

#include "PlayerLinkFixture.h"

#include "app/AppDelegate.h"
#include "app/LiveSubtitlesContent.h"
#include "app/MainPlayerWindowContent.h"
#include "audio/AudioCaptureEngine.h"
#include "audio/AudioOperationQueue.h"
#include "audio/TessarineAudioManager.h"
#include "language/DictionaryDownloadService.h"
#include "language/DictionaryLoader.h"
#include "language/DifficultyScorer.h"
#include "language/SharedDictionaries.h"
#include "learner/LearnerDataSaver.h"
#include "learner/TranscriptionRepository.h"
#include "model/AppStateService.h"
#include "model/LocalizationManager.h"
#include "onboarding/OnboardingViewModel.h"
#include "platform/testing/FakeSampleRateConverter.h"
#include "platform/testing/FakeSystemInformation.h"
#include "platform/testing/FakeVirtualAudioDriver.h"
#include "platform/testing/FakeWindowSystem.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ScriptedAudioEngine.h"
#include "speech/ASREngineManager.h"
#include "speech/testing/ScriptedTimedASREngine.h"
#include "subtitles/testing/ScriptedTranslator.h"
#include "support/OfflineDoubles.h"
#include "support/OnboardingRig.h"
#include "ui/QtTestApplication.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/player/MainPlayerWindowView.h"
#include "ui/subtitles/SubtitleView.h"

#include <QVBoxLayout>

#include <sstream>

#include <unistd.h>

namespace tessarine::testing {

// The assistant as its window shows it: the view over a model of its own.
class HostedAssistant final : public QWidget {
public:
    HostedAssistant(OnboardingViewModel::Services services, std::function<void()> onComplete)
        : model(std::move(services), std::move(onComplete)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new ui::OnboardingView(model);
        layout->addWidget(view);
    }
    ~HostedAssistant() override { delete view; }
    OnboardingViewModel model;
    ui::OnboardingView* view;
};

using uitest::findWidget;

struct PlayerWindowRig : PlayerLinkFixture {
    testsupport::TempDir data;
    std::unique_ptr<LocalizationManager> strings =
        std::make_unique<LocalizationManager>(*vocabulary, log, testsupport::OnboardingRig::shippedStrings());

    // The sound: speakers by default, the virtual device once its driver loads.
    InMemoryAudioSystem audioSystem;
    AudioDeviceID speakers = audioSystem.addOutputDevice("Built-in Audio Analog Stereo", "alsa_output.analog-stereo");
    FakeVirtualAudioDriver driver{audioSystem};
    AudioOperationQueue operations{queue, BlockingCalls::onCallingThread};
    TessarineAudioManager audioManager{audioSystem, driver, processes, operations, notifications, defaults, queue, log};
    ManagerLaunchAudio launchAudio{audioManager};
    testsupport::FakeCommonWordDownloads commonWordDownloads{queue};
    FakeSystemInformation system;

    // The coordinator's services.
    ScriptedAudioEngineFactory audioEngines;
    FakeSampleRateConverterFactory converters;
    LinuxAudioCapturePermission permission;
    AudioCaptureEngine capture{audioSystem, audioEngines, converters, permission, queue, log};
    std::shared_ptr<ScriptedTimedASREngine> transducer = std::make_shared<ScriptedTimedASREngine>(queue);
    ASREngineManager engines{ASREngineManager::Engines{transducer, nullptr, nullptr}, defaults, queue, log};
    TranscriptionRepository sessions{queue, log, data / "sessions"};
    ScriptedTranslator translator{queue};
    DifficultyScorer scorer{calculator, log};
    AppStateService appState;
    testsupport::OfflineHttpClient http;
    DictionaryDownloadService commonWords{
        queue, log, http, {"", data / "CommonWords", {data / "resources"}, seconds(1)}};
    testsupport::NoDictionaryPacks packs;
    SharedDictionaries sharedDictionaries{packs};
    DictionaryLoader loader{queue, log, {data / "resources"}, commonWords, sharedDictionaries};

    FakeWindowSystem windowSystem;
    LearnerDataSaver learnerData{*vocabulary, tracker, log};
    std::unique_ptr<LiveSubtitlesContent> live;
    std::unique_ptr<PlayerWindowHost> playerWindows = std::make_unique<PlayerWindowHost>(
        PlayerWindowHost::Dependencies{defaults, notifications, windowSystem, ::getpid()});
    std::unique_ptr<AppDelegate> delegate;

    QPointer<HostedAssistant> assistant;
    std::vector<double> heightChecks;
    int quits = 0;

    PlayerWindowRig() {
        uitest::application();
        audioSystem.setDefault(AudioScope::output, speakers);
        makeLink();
    }
    ~PlayerWindowRig() {
        delegate.reset();
        playerWindows.reset();
        live.reset();
        capture.stop();
        uitest::processEvents();
    }

    LiveSubtitlesContent& makeLive() {
        live = std::make_unique<LiveSubtitlesContent>(LiveSubtitlesContent::Dependencies{
            *vocabulary, tracker, capture, permission, engines, translator, sessions, notifications, queue, log, scorer,
            defaults, appState, loader, processes});
        return *live;
    }

    MainPlayerWindowServices windowServices() {
        return {defaults,
                queue,
                *vocabulary,
                *link,
                urls,
                [](ASRModel model) { return model != ASRModel::parakeetV3 && model != ASRModel::openAILiveTranscribe; },
                [this] {
                    if (delegate) delegate->requestTermination();
                }};
    }

    // The player window as main() builds it, the live subtitles' overlay in
    // its subtitle area; the other pieces are left out.
    QWidget* makePlayerContent() {
        if (!live) makeLive();
        ui::MainPlayerWindowParts parts;
        parts.subtitles = [this](QWidget* parent) -> QWidget* { return live->makeSubtitleView(parent); };
        MainPlayerWindowWiring wiring{live->playerViewModel(),
                                      *playerWindows,
                                      {},
                                      [this](double height) { heightChecks.push_back(height); },
                                      live->makePlayerSession()};
        return makeMainPlayerWindowContent(windowServices(), std::move(wiring), std::move(parts));
    }

    OnboardingViewModel::Services assistantServices() {
        return {*strings,      *vocabulary, defaults,
                notifications, log,         commonWordDownloads,
                audioManager,  queue,       [](Language l) { return std::string(englishName(l)); }};
    }

    AppDelegate& makeDelegate() {
        AppDelegate::Hooks hooks;
        hooks.makeOnboardingView = [this](std::function<void()> onComplete) -> QWidget* {
            auto* hosted = new HostedAssistant(assistantServices(), std::move(onComplete));
            assistant = hosted;
            return hosted;
        };
        hooks.makePlayerContent = [this]() -> QWidget* { return makePlayerContent(); };
        hooks.finishSession = [this](std::function<void()> done) {
            if (live)
                live->prepareForQuit(std::move(done));
            else
                done();
        };
        hooks.saveSessionNow = [this] {
            if (live) live->playerViewModel().saveRecordingBeforeQuit();
        };
        hooks.quitApplication = [this] { ++quits; };
        hooks.armExitDeadline = [](Duration) {};
        delegate = std::make_unique<AppDelegate>(
            AppDelegate::Dependencies{queue,
                                      defaults,
                                      notifications,
                                      log,
                                      appState,
                                      launchAudio,
                                      {audioManager, queue, defaults, system, {}},
                                      *link,
                                      speech,
                                      *vocabulary,
                                      learnerData,
                                      *playerWindows,
                                      [](const AudioAlert&, std::function<void(bool)> done) {
                                          done(false);
                                          return std::function<void()>();
                                      }},
            std::move(hooks));
        return *delegate;
    }

    // The player window's view inside the floating window, once shown.
    ui::MainPlayerWindowView* playerView() const {
        ui::FloatingPlayerWindow* window = playerWindows->playerWindow();
        return findWidget<ui::MainPlayerWindowView>(window);
    }

    void settle() { uitest::settle(queue); }
    void advance(double s) { uitest::advance(queue, s); }
    // The cue ticker moves with the queue's clock; the capture's worker
    // thread is waited for.
    bool waitUntil(const std::function<bool()>& done) { return uitest::runUntil(queue, done); }
    // The engine commits `text` as timed words from `start` on, then its
    // audio runs on past them (an empty delta 2 s later) so that the cue
    // builder cuts them.
    void say(const std::string& text, double start = 0.2) {
        TimedWordDelta delta;
        std::istringstream in(text);
        double t = start;
        for (std::string w; in >> w; t += 0.25) delta.newlyCommitted.push_back(TimedWord::make(w, t, t + 0.22, 0.9f));
        delta.audioTime = delta.newlyCommitted.back().end + 0.03;
        transducer->emit(delta, false);
        queue.runPending();
        TimedWordDelta later;
        later.audioTime = delta.audioTime + 2.0;
        transducer->emit(later, false);
        queue.runPending();
    }
};

}  // namespace tessarine::testing
