/*
 * Assembles the settings window from factories, one per tab, and ties the lifetime of what the
 * tabs share to the returned widget. The shared state (account adapter, clipboard, save panel, tab
 * model) is made first and moved into the host widget at the end, while the factories keep a plain
 * pointer to it. Tabs given by the caller are passed through, and the languages and account tabs
 * are built here from the services. The services and a given updater must outlive the widget.
 */
#include "app/SettingsWindowContent.h"

#include "app/OnboardingHost.h"
#include "platform/UrlOpener.h"
#include "app/SpeechSettingsTabs.h"
#include "language/TranslationPivotRoute.h"
#include "learner/LanguageStatisticsViewModel.h"
#include "platform/qtwidgets/QtClipboard.h"
#include "platform/qtwidgets/QtSavePanel.h"
#include "settings/LanguageSettingsViewModel.h"
#include "settings/MainSettingsViewModel.h"
#include "ui/settings/AudioSettingsView.h"
#include "ui/settings/LanguageSettingsView.h"
#include "ui/settings/SettingsForm.h"
#include "ui/vocabulary/LanguageStatisticsView.h"

#include <QVBoxLayout>

namespace tessarine {

// Merges three observables of the link into one subscription: a change of installation, sign-in or
// e-mail calls the same handler without saying which changed, so the handler has to read the
// account again. The handler sits in a shared pointer because three callbacks use it.
Subscription PlayerLinkAccount::subscribe(std::function<void()> handler) {
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    auto installed = std::make_shared<Subscription>(link_.subscribeIsInstalled([shared](const bool&) { (*shared)(); }));
    auto signedIn = std::make_shared<Subscription>(link_.subscribeIsSignedIn([shared](const bool&) { (*shared)(); }));
    auto email = std::make_shared<Subscription>(
        link_.subscribeAccountEmail([shared](const std::optional<std::string>&) { (*shared)(); }));
    // Ending the returned subscription ends all three. The shared pointers let this closure be
    // copied while each inner subscription exists once.
    return Subscription([installed, signedIn, email] {
        installed->reset();
        signedIn->reset();
        email->reset();
    });
}

namespace {

// What the window's content keeps alive beside its view.
struct SettingsWindowState {
    // The account keeps a reference to the link and urls refers to the shared opener; the other
    // members belong to this state.
    explicit SettingsWindowState(AppServices& services)
        : account(services.playerLink()),
          urls(services.urlOpener()),
          tabs(services.localizationManager(), SettingsTab::engines) {}
    PlayerLinkAccount account;
    UnavailableUpdateChecker noUpdater;
    UrlOpener& urls;
    QtClipboard clipboard;
    QtSavePanel savePanel;
    MainSettingsViewModel tabs;
};

}  // namespace

QWidget* makeSettingsWindowContent(AppServices& services, SettingsWindowParts parts, QWidget* parent) {
    auto state = std::make_unique<SettingsWindowState>(services);
    // Moving the unique_ptr into the host below changes the owner, not the address, so this
    // pointer stays valid for the factories as long as the host keeps the state.
    SettingsWindowState* kept = state.get();
    UpdateChecker* updater = parts.updater ? parts.updater : &kept->noUpdater;

    ui::SettingsTabFactories factories;
    factories.engines = parts.engines;
    factories.display = parts.display;
    factories.statistics = parts.statistics;
    // Only the statistics tab has a default here; the other given factories may stay empty.
    if (!factories.statistics) {
        // A factory may run after this function has returned. It therefore captures the services
        // by reference and the state by pointer, never a local variable.
        factories.statistics = [&services, kept]() -> QWidget* {
            return new ui::ModelHost<LanguageStatisticsViewModel>(
                std::make_unique<LanguageStatisticsViewModel>(services.vocabularyRepository(), services.mainQueue(),
                                                              kept->clipboard, kept->savePanel, services.log()),
                [](LanguageStatisticsViewModel& m) { return new ui::LanguageStatisticsView(m); });
        };
    }
    factories.troubleshooting = parts.troubleshooting;
    factories.languages = [&services]() -> QWidget* {
        LanguageSettingsViewModel::Services s{
            .repository = services.vocabularyRepository(),
            .localization = services.localizationManager(),
            .translator = services.translationEngine(),
            .notifications = services.notifications(),
            .mainQueue = services.mainQueue(),
            .log = services.log(),
            .engines = services.engineManager(),
            .translation = services.translationService(),
            .installer = services.packageInstaller(),
            .packageName = &AppServices::translationPackage,
            .pivot =
                [&services](const LanguagePair& pair) {
                    // The backend is asked at each call, so the route follows the one in use at
                    // that moment.
                    return translationPivotRoute(services.translationBackend(), pair);
                },
        };
        return new ui::ModelHost<LanguageSettingsViewModel>(
            std::make_unique<LanguageSettingsViewModel>(std::move(s)),
            [](LanguageSettingsViewModel& m) { return new ui::LanguageSettingsView(m); });
    };
    // Version and assistant are copied into the closure because `parts` ends with this call. The
    // updater pointer is copied too, but not what it points to.
    factories.account = [&services, kept, updater, version = parts.version, assistant = parts.assistant]() -> QWidget* {
        return new ui::ModelHost<AccountSettingsViewModel>(
            std::make_unique<AccountSettingsViewModel>(kept->account, *updater, services.defaults(), version,
                                                       AppServices::dataLicencesAddress()),
            [kept, assistant](AccountSettingsViewModel& m) {
                return new ui::AccountSettingsView(m, kept->urls, assistant);
            });
    };
    // The host takes the state, and the view is built from that same object, so the tab model and
    // the factories' pointer refer to one state.
    return new ui::ModelHost<SettingsWindowState>(
        std::move(state), [factories](SettingsWindowState& s) { return new ui::MainSettingsView(s.tabs, factories); },
        parent);
}

// Fills in the tabs the program makes itself and leaves statistics empty, which selects the
// default view. The closures hold references: the services and the updater must outlive any
// content built from these parts.
SettingsWindowParts programSettingsWindowParts(AppServices& services, UpdateChecker& updater) {
    SettingsWindowParts parts;
    parts.engines = [&services]() -> QWidget* { return makeEnginesTab(services); };
    parts.display = [&services]() -> QWidget* { return makeDisplayTab(services); };
    parts.troubleshooting = [&services]() -> QWidget* {
        return new ui::AudioSettingsTab(services.diagnosticDependencies());
    };
    parts.assistant = [&services](std::function<void()> completion) -> QWidget* {
        // The assistant comes in a unique_ptr; release() hands it over as a raw pointer, which the
        // receiver of the widget must then own.
        return makeOnboardingAssistant(services, std::move(completion)).release();
    };
    parts.updater = &updater;
    parts.version = BuildVersion{services.buildInformation().version(), services.buildInformation().sourceRevision()};
    return parts;
}

}  // namespace tessarine
