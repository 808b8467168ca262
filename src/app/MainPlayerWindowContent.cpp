/*
 * Assembles the main player window's content: a hosting widget that owns the view model and its
 * view, plus the factories for popovers, sheets and banner. Control enters at
 * makeProgramPlayerContent, which supplies the quit-aware session and the height function, passes
 * through the overload that draws services from AppServices, and ends in the first overload, where
 * the objects are built. User actions leave through the Shell callbacks, and model suggestions
 * come in from the player link. Callbacks hold plain pointers, so the services, windows and
 * subtitles must outlive the widget, and teardown follows a fixed order.
 */
#include "app/MainPlayerWindowContent.h"

#include "app/LiveSubtitlesContent.h"
#include "app/OnboardingHost.h"
#include "app/PlayerLink.h"
#include "app/PlayerWindowHeight.h"
#include "app/ShellWindows.h"
#include "app/SpeechSettingsTabs.h"
#include "learner/LanguageStatisticsViewModel.h"
#include "learner/VocabularyRepository.h"
#include "player/AppearancePopoverViewModel.h"
#include "player/AudioOutputPopoverViewModel.h"
#include "player/LanguagePopoverViewModel.h"
#include "player/MainPlayerWindowViewModel.h"
#include "speech/MLXSpeechEngine.h"
#include "ui/player/AppearancePopoverView.h"
#include "ui/player/AudioOutputPopoverView.h"
#include "ui/player/LanguagePopoverView.h"
#include "ui/player/PlayerWindowFrames.h"
#include "ui/settings/SettingsForm.h"
#include "ui/shell/VocabularyWindowContent.h"
#include "ui/subtitles/SubtitleView.h"
#include "ui/vocabulary/LanguageStatisticsView.h"
#include "ui/vocabulary/VocabularyListView.h"

#include <QCoreApplication>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace tessarine {

namespace {

// The view with what it needs kept alive beside it.
class HostedMainPlayerWindow final : public QWidget {
public:
    // Declared first and so destroyed last: the model's shell callbacks hold a plain pointer to
    // it.
    std::unique_ptr<ui::PlayerWindowGeometry> geometry;
    std::unique_ptr<MainPlayerWindowViewModel> model;
    std::vector<Subscription> subscriptions;

    // Subscriptions go first because their handlers hold a plain pointer to the model. The view is
    // deleted before the model it refers to; left to QWidget's destructor, it would be deleted as
    // a child after the members were already gone.
    ~HostedMainPlayerWindow() override {
        subscriptions.clear();
        delete view;
        model.reset();
    }
    // Also a Qt child of this widget; deleting it by hand takes it off the parent's list, so it is
    // not deleted twice.
    ui::MainPlayerWindowView* view = nullptr;
};

}  // namespace

QWidget* makeMainPlayerWindowContent(MainPlayerWindowServices services, MainPlayerWindowWiring wiring,
                                     ui::MainPlayerWindowParts parts) {
    auto* hosted = new HostedMainPlayerWindow();
    // The window is searched for through a callable, since this new widget is not inside one yet.
    hosted->geometry = std::make_unique<ui::PlayerWindowGeometry>([] { return findPlayerWindow(); });
    ui::PlayerWindowGeometry* geometry = hosted->geometry.get();
    // Addresses for the callbacks below, which run long after this function's own parameters have
    // gone.
    PlayerWindowHost* host = &wiring.host;
    UrlOpener* opener = &services.urlOpener;
    VocabularyRepository* repository = &services.repository;

    MainPlayerWindowViewModel::Shell shell;
    shell.applyWindowSize = [geometry](double width, double height) { geometry->applyWindowSize(width, height); };
    shell.placeOverlayWindow = [host](StreamingPlatform platform, PlaybackLayout layout) {
        host->placeOverlayWindow(platform, layout);
    };
    // A height function from the wiring wins over the geometry's. The explicit std::function gives
    // the conditional's two branches one type.
    shell.ensurePlayerWindowHeight =
        wiring.ensurePlayerWindowHeight
            ? wiring.ensurePlayerWindowHeight
            : std::function<void(double)>([geometry](double height) { geometry->ensurePlayerWindowHeight(height); });
    shell.openURL = [opener](const std::string& url) { opener->openUrl(url); };
    // The first one present is used: the wiring's, then the services', then a plain quit of the Qt
    // application.
    if (wiring.terminate)
        shell.terminate = std::move(wiring.terminate);
    else if (services.terminate)
        shell.terminate = std::move(services.terminate);
    else
        shell.terminate = [] { QCoreApplication::quit(); };
    shell.hasGPUEngine = std::move(services.hasGPUEngine);

    MainPlayerWindowViewModel::Dependencies dependencies{
        .defaults = services.defaults,
        .mainQueue = services.mainQueue,
        .profile = *repository,
        .subscribeToProfile =
            [repository](std::function<void()> handler) {
                // Adapts the repository's handler, which receives the profile, to one without
                // arguments; the model reads the profile through the reference it is given above.
                return repository->subscribeToProfile(
                    [handler = std::move(handler)](const UserProfile&) { handler(); });
            },
        .shell = shell,
    };
    // The coordinator is used here only when the wiring brings no session, so a caller that wants
    // starts refused during a quit must supply its own.
    std::unique_ptr<PlayerSession> session =
        wiring.session ? std::move(wiring.session) : makePlayerSession(wiring.coordinator, services.mainQueue);
    hosted->model = std::make_unique<MainPlayerWindowViewModel>(std::move(dependencies), std::move(session));

    PlayerLink& link = services.playerLink;
    MainPlayerWindowViewModel* model = hosted->model.get();
    // Takes both values from the link together, whichever of them changed, so the model does not
    // get a new one beside an old one. The handlers' own arguments are therefore ignored.
    const auto suggest = [model, &link] {
        model->setModelSuggestion(link.modelSuggestion(), link.noModelUnderstandsLanguage());
    };
    hosted->subscriptions.push_back(
        link.subscribeModelSuggestion([suggest](const std::optional<ASRModel>&) { suggest(); }));
    hosted->subscriptions.push_back(link.subscribeNoModelUnderstandsLanguage([suggest](const bool&) { suggest(); }));
    // Fetches what the link held before these subscriptions existed.
    suggest();

    hosted->view = new ui::MainPlayerWindowView(*hosted->model, std::move(parts), hosted);
    auto* layout = new QVBoxLayout(hosted);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(hosted->view);
    // Leaves unpainted areas see-through, so the view decides what is visible.
    hosted->setAttribute(Qt::WA_TranslucentBackground);
    return hosted;
}

QWidget* makeMainPlayerWindowContent(AppServices& services, ShellWindows& windows, MainPlayerWindowWiring wiring,
                                     ui::MainPlayerWindowParts parts) {
    MLXSpeechEngineTable* gpuEngines = &services.gpuEngines();
    ShellWindows* shell = &windows;
    // A model counts as having a GPU engine when the table returns a non-null pointer for it. The
    // termination given here goes through the shell windows, and applies unless the wiring has its
    // own.
    return makeMainPlayerWindowContent(
        MainPlayerWindowServices{
            .defaults = services.defaults(),
            .mainQueue = services.mainQueue(),
            .repository = services.vocabularyRepository(),
            .playerLink = services.playerLink(),
            .urlOpener = services.urlOpener(),
            .hasGPUEngine = [gpuEngines](ASRModel model) { return gpuEngines->mlxEngine(model) != nullptr; },
            .terminate = [shell] { shell->requestTermination(); },
        },
        std::move(wiring), std::move(parts));
}

// Nothing is built here: the lambdas run when the window asks for a part, and create a new widget
// at that time. They capture services, windows and subtitles by address.
ui::MainPlayerWindowParts programPlayerWindowParts(AppServices& services, ShellWindows& windows,
                                                   LiveSubtitlesContent& subtitles) {
    AppServices* shared = &services;
    ShellWindows* shell = &windows;
    ui::MainPlayerWindowParts parts;
    // The view made here also becomes the one that the subtitles object refreshes and uses to find
    // its window.
    parts.subtitles = [&subtitles](QWidget* parent) -> QWidget* { return subtitles.makeSubtitleView(parent); };
    parts.banner = [shared](const MainPlayerWindowViewModel::Banner&, QWidget* parent) {
        return makeModelSuggestionBanner(*shared, parent);
    };
    // The popover's model is handed over together with a function that builds the view from it, so
    // a newly opened popover starts with a new model.
    parts.languagePopover = [shared](QWidget* parent) -> QWidget* {
        return new ui::ModelHost<LanguagePopoverViewModel>(
            std::make_unique<LanguagePopoverViewModel>(shared->vocabularyRepository(), shared->engineManager(),
                                                       shared->defaults(), shared->notifications(),
                                                       [](Language language) { return displayName(language); }),
            [](LanguagePopoverViewModel& m) { return new ui::LanguagePopoverView(m); }, parent);
    };
    parts.appearancePopover = [shared](QWidget* parent) -> QWidget* {
        return new ui::ModelHost<AppearancePopoverViewModel>(
            std::make_unique<AppearancePopoverViewModel>(shared->defaults()),
            [](AppearancePopoverViewModel& m) { return new ui::AppearancePopoverView(m); }, parent);
    };
    parts.audioOutputPopover = [shared](QWidget* parent) -> QWidget* {
        return new ui::ModelHost<AudioOutputPopoverViewModel>(
            std::make_unique<AudioOutputPopoverViewModel>(shared->audioManager(), shared->mainQueue()),
            [](AudioOutputPopoverViewModel& m) { return new ui::AudioOutputPopoverView(m); }, parent);
    };
    // Made without a parent, so the caller must take the widget. The dismiss callback goes to the
    // list view inside.
    parts.vocabularySheet = [shared](std::function<void()> dismiss) -> QWidget* {
        auto* content = new ui::VocabularyWindowContent(shared->vocabularyRepository(), shared->mainQueue(),
                                                        shared->vocabularyExporter());
        content->listView()->setDismiss(std::move(dismiss));
        return content;
    };
    // The dismiss callback is ignored, and the settings are requested with "engines".
    parts.settingsSheet = [shell](std::function<void()>) -> QWidget* { return shell->makeSettingsContent("engines"); };
    parts.statisticsSheet = [shared](std::function<void()>) -> QWidget* {
        return new ui::ModelHost<LanguageStatisticsViewModel>(
            std::make_unique<LanguageStatisticsViewModel>(shared->vocabularyRepository(), shared->mainQueue(),
                                                          shared->clipboard(), shared->savePanel(), shared->log()),
            [](LanguageStatisticsViewModel& m) { return new ui::LanguageStatisticsView(m); });
    };
    parts.onboardingSheet = [shared](std::function<void()> dismiss) -> QWidget* {
        // release() turns the owning pointer into a plain one, and the caller becomes responsible
        // for the widget.
        return makeOnboardingAssistant(*shared, std::move(dismiss)).release();
    };
    return parts;
}

// Terminate is left empty so that the overload for AppServices fills in the shell's termination
// request. Heights are rounded to the nearest whole number, halves away from zero: 412.4 gives 412
// and 412.5 gives 413. The session comes from the subtitles object, so its starts are dropped once
// the quit has begun.
QWidget* makeProgramPlayerContent(AppServices& services, ShellWindows& windows, LiveSubtitlesContent& subtitles,
                                  PlayerWindowHost& host) {
    MainPlayerWindowWiring wiring{
        .coordinator = subtitles.playerViewModel(),
        .host = host,
        .terminate = {},
        .ensurePlayerWindowHeight =
            [](double height) { ensurePlayerWindowHeight(static_cast<int>(std::lround(height))); },
        .session = subtitles.makePlayerSession(),
    };
    return makeMainPlayerWindowContent(services, windows, std::move(wiring),
                                       programPlayerWindowParts(services, windows, subtitles));
}

}  // namespace tessarine
