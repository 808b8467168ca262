#pragma once
// The link to the companion player ("Tessarine Player"): whether it is
// installed and running and whether it hosts our tray menu, the learner's
// sign-in as it reports it, the state notifications both ways on the
// session bus, the learner language adopted from it and announced to it,
// the speech models usable for the learner language with the switch and
// the download suggestion, and opening the companion or its download page.
//
// On Linux the companion is its desktop entry
// "com.tessarine.TessarinePlayer.desktop" (installed: found in the XDG
// application folders and not hidden) and the well-known bus name
// "com.tessarine.TessarinePlayer" (running: the name has an owner). Its
// state notifications ("app.tessarine.player.state",
// "app.tessarine.ai.requestState") are believed only from the current owner
// of that name; anything else on the bus gets a console line and no effect.
//
// Notifications (all a{sv} on the cross-application bus):
//   out  "app.tessarine.ai.state"             the whole AI state, see aiState()
//   out  "app.tessarine.player.requestState"  once, at start
//   out  "app.tessarine.language.selected"    {"language": code}
//   in   "app.tessarine.player.state"         see handlePlayerState()
//   in   "app.tessarine.ai.requestState"      answered with the AI state
//
// Main thread only. Work "started as a task" is posted to the main queue and
// runs only while the link is alive.

#include "learner/VocabularyRepository.h"
#include "model/ASRLanguageInfo.h"
#include "model/ASRModel.h"
#include "model/Language.h"
#include "model/PlayerRequiredViewModel.h"
#include "platform/BusNames.h"
#include "platform/CrossAppBus.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Observable.h"
#include "platform/ProcessRunner.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class PlayerLink {
public:
    static constexpr const char* kCompanionIdentifier = "com.tessarine.TessarinePlayer";
    static constexpr const char* kCompanionDesktopEntry = "com.tessarine.TessarinePlayer.desktop";

    static constexpr const char* kAIState = "app.tessarine.ai.state";
    static constexpr const char* kAIRequestState = "app.tessarine.ai.requestState";
    static constexpr const char* kPlayerState = "app.tessarine.player.state";
    static constexpr const char* kPlayerRequestState = "app.tessarine.player.requestState";
    static constexpr const char* kLanguageSelected = "app.tessarine.language.selected";

    // The longest e-mail address a player state may carry, in bytes (an
    // address has at most 64 bytes before the "@" and 255 after it). A
    // longer one is refused with a console line and counts as absent, so
    // nothing from the bus can grow the settings file.
    static constexpr std::size_t kMaxAccountEmailBytes = 320;

    static constexpr const char* kSignedInKey = "playerSignedIn";
    static constexpr const char* kAccountEmailKey = "playerAccountEmail";
    static constexpr const char* kDismissedSuggestionsKey = "dismissedModelSuggestions";
    // The address of the companion's download page; kDefaultDownloadPageURL
    // when unset.
    static constexpr const char* kDownloadPageKey = "playerDownloadPageURL";
    static constexpr const char* kDefaultDownloadPageURL = "https://tessarine.app/player/download";

    // What the link uses of the speech engines.
    class SpeechModels {
    public:
        using DownloadCompletion = std::function<void(const std::optional<std::string>& error)>;
        virtual ~SpeechModels() = default;
        virtual ASRModel selectedEngineType() const = 0;
        // Selects the model; `completion` runs on the main queue once the
        // manager has no selection left to run.
        virtual void selectEngine(ASRModel model, std::function<void()> completion) = 0;
        // Whether the model has an on-device GPU engine (the transducer and
        // the remote model have none).
        virtual bool hasGPUEngine(ASRModel model) const = 0;
        // Whether the model's engine can run on this system at all (a GPU
        // model needs a text generator).
        virtual bool canRun(ASRModel model) const = 0;
        virtual bool isDownloaded(ASRModel model) const = 0;
        virtual bool isDownloadingModel(ASRModel model) const = 0;
        // Downloads the GPU model; the completion gets the error's text on failure.
        virtual void download(ASRModel model, DownloadCompletion completion) = 0;
        // The learner has a key for the remote service.
        virtual bool hasRemoteKey() const = 0;
    };

    struct Dependencies {
        CrossAppBus& bus;
        BusNameWatcher& busNames;
        NotificationCenter& notifications;
        UserDefaults& defaults;
        VocabularyRepository& vocabulary;
        SpeechModels& speech;
        ProcessRunner& processes;
        UrlOpener& urls;
        MainQueue& mainQueue;
        Log& log;
        // Whether the floating subtitle window exists and is visible.
        std::function<bool()> subtitlesVisible;
    };

    explicit PlayerLink(Dependencies dependencies);
    ~PlayerLink();
    PlayerLink(const PlayerLink&) = delete;
    PlayerLink& operator=(const PlayerLink&) = delete;

    // Finds the companion, installs the observations, runs the model rule
    // for the current language, asks the companion for its state and
    // announces ours. Once; later calls do nothing.
    void start();
    // isInstalled becomes whether the companion's desktop entry is found.
    void refreshPresence();
    // Builds and posts the AI state; with running false (termination) the
    // connection is flushed afterwards so that exiting cannot drop it, and
    // that stays the companion's last word from us: later posts with
    // running true (a late capture stop, a request of the companion, a
    // model that finished loading) are dropped.
    void publishState(bool running);
    // Applies a companion's player state (keys read in order; a key of
    // another type counts as absent).
    void handlePlayerState(const nlohmann::json& userInfo);
    // The learner language changed: tells the companion (unless the
    // language came from it) and runs the model rule with switching.
    void postSelectedLanguage(Language language);
    // The models usable now for `language`, in the models' order.
    std::vector<ASRModel> availableModels(Language language) const;
    // The engines that can run here, for the catalog.
    ASREngineAvailability engineAvailability() const;
    // Switches to the best usable model (when asked), recomputes
    // noModelUnderstandsLanguage and the suggestion, announces the state.
    void updateModelSuggestion(Language language, bool switchIfNeeded);
    // Selects the model, then stores the manager's selection in the profile
    // and announces the state, unless a newer selection was started here
    // meanwhile. `finished` runs after that (also when it was overtaken).
    void selectModel(ASRModel model, std::function<void()> finished = {});
    void dismissModelSuggestion();
    // Downloads a GPU model (nothing for the others, for one that cannot run
    // here, nor while it downloads), then selects it.
    void installModel(ASRModel model);
    // Starts the companion (gio launch of its desktop entry), or opens its
    // download page when it is not installed.
    void openPlayer();
    // Opens the companion's download page in the browser.
    // `failed` (optional) gets the address when the desktop says it could
    // not open it, later, on the main thread.
    void openDownloadPage(std::function<void(const std::string& url)> failed = {});
    // What the gate window needs of the link: a check that looks for the
    // companion again and says whether it is installed, and the download page.
    PlayerRequiredViewModel::Dependencies gateDependencies(std::function<void()> onReady);
    static std::string dismissalKey(ASRModel model, Language language);

    // The AI state as "app.tessarine.ai.state" carries it.
    nlohmann::json aiState(bool running) const;
    // The approximate download size shown in a suggestion ("~1 Go"); empty
    // for the models never suggested.
    static std::string suggestionSize(ASRModel model);
    std::string downloadPageURL() const;

    // Published state.
    bool isInstalled() const { return isInstalled_.get(); }
    bool isRunning() const { return isRunning_.get(); }
    bool hostsMenu() const { return hostsMenu_.get(); }
    bool isSignedIn() const { return isSignedIn_.get(); }
    const std::optional<std::string>& accountEmail() const { return accountEmail_.get(); }
    const std::optional<ASRModel>& modelSuggestion() const { return modelSuggestion_.get(); }
    bool noModelUnderstandsLanguage() const { return noModelUnderstandsLanguage_.get(); }
    bool isCapturing() const { return isCapturing_; }
    [[nodiscard]] Subscription subscribeIsInstalled(Observable<bool>::Handler h) {
        return isInstalled_.subscribe(std::move(h));
    }
    [[nodiscard]] Subscription subscribeIsRunning(Observable<bool>::Handler h) {
        return isRunning_.subscribe(std::move(h));
    }
    [[nodiscard]] Subscription subscribeHostsMenu(Observable<bool>::Handler h) {
        return hostsMenu_.subscribe(std::move(h));
    }
    [[nodiscard]] Subscription subscribeIsSignedIn(Observable<bool>::Handler h) {
        return isSignedIn_.subscribe(std::move(h));
    }
    [[nodiscard]] Subscription subscribeAccountEmail(Observable<std::optional<std::string>>::Handler h) {
        return accountEmail_.subscribe(std::move(h));
    }
    [[nodiscard]] Subscription subscribeModelSuggestion(Observable<std::optional<ASRModel>>::Handler h) {
        return modelSuggestion_.subscribe(std::move(h));
    }
    [[nodiscard]] Subscription subscribeNoModelUnderstandsLanguage(Observable<bool>::Handler h) {
        return noModelUnderstandsLanguage_.subscribe(std::move(h));
    }

private:
    // Whether a notification from `sender` comes from the companion.
    bool isFromCompanion(const std::string& sender);
    void companionOwnerChanged(const std::optional<std::string>& owner);
    std::vector<std::string> dismissedSuggestions() const;
    // Runs `task` on the main queue while the link lives.
    void postTask(std::function<void(PlayerLink&)> task);

    Dependencies deps_;

    Observable<bool> isInstalled_{false};
    Observable<bool> isRunning_{false};
    Observable<bool> hostsMenu_{false};
    Observable<bool> isSignedIn_{false};
    Observable<std::optional<std::string>> accountEmail_;
    bool isCapturing_ = false;
    Observable<std::optional<ASRModel>> modelSuggestion_;
    Observable<bool> noModelUnderstandsLanguage_{false};

    std::optional<std::string> companionOwner_;
    Subscription ownerWatch_;
    std::vector<Subscription> busObservers_;
    NotificationCenter::Token captureObserver_;
    Subscription languageWatch_;
    std::optional<Language> watchedLanguage_;
    bool started_ = false;
    bool isAdoptingLanguage_ = false;
    // Set once "running" false has been posted.
    bool announcedStopped_ = false;
    std::uint64_t selectionGeneration_ = 0;

    std::shared_ptr<PlayerLink*> alive_;
};

}  // namespace tessarine
