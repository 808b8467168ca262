/*
 * Turns bus messages, bus-name owner changes, capture changes and profile changes into observable
 * values, and answers with a full snapshot of the AI state. publishState builds that snapshot from
 * the speech engines, the profile and the current suggestion when it posts, so fields must be
 * updated before it is called. A language change flows through postSelectedLanguage to
 * updateModelSuggestion, which may post a task to selectModel, whose completion stores the
 * resulting engine in the profile. Model selections, downloads and posted tasks can finish after
 * the link is gone, so they reach it through the shared alive_ cell.
 */
#include "app/PlayerLink.h"

#include "model/ASRLanguageInfo.h"
#include "model/CaptureNotifications.h"
#include "platform/DesktopEntries.h"
#include "speech/ASREngineManager.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <utility>

namespace tessarine {

namespace {

// No conversion takes place: {"running": 1} is a number, not a boolean, so it yields nullopt and
// the caller's default decides.
std::optional<bool> boolKey(const nlohmann::json& info, const char* key) {
    const auto it = info.find(key);
    if (it == info.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::string> stringKey(const nlohmann::json& info, const char* key) {
    const auto it = info.find(key);
    if (it == info.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Makes an owning string, which JSON values and concatenation with + need.
std::string text(std::string_view view) { return std::string(view); }

bool contains(const std::vector<ASRModel>& models, ASRModel model) {
    return std::find(models.begin(), models.end(), model) != models.end();
}

}  // namespace

// The stored sign-in is restored here, before start(), so the account is known even while the
// companion is not running.
PlayerLink::PlayerLink(Dependencies dependencies)
    : deps_(std::move(dependencies)), alive_(std::make_shared<PlayerLink*>(this)) {
    isSignedIn_.set(deps_.defaults.boolValue(kSignedInKey).value_or(false));
    accountEmail_.set(deps_.defaults.stringValue(kAccountEmailKey));
}

// A callback that has already locked the cell keeps it in existence; the null pointer tells it
// that the link itself is gone.
PlayerLink::~PlayerLink() { *alive_ = nullptr; }

// The task receives the link as an argument and should not capture this: the check on alive_
// protects only the reference passed in.
void PlayerLink::postTask(std::function<void(PlayerLink&)> task) {
    std::weak_ptr<PlayerLink*> weak = alive_;
    deps_.mainQueue.post([weak, task = std::move(task)] {
        auto alive = weak.lock();
        if (alive && *alive) task(**alive);
    });
}

void PlayerLink::start() {
    if (started_) return;
    started_ = true;

    refreshPresence();
    // The owner is read directly so that isRunning is right without waiting for a first owner
    // change.
    companionOwner_ = deps_.busNames.owner(kCompanionIdentifier);
    isRunning_.set(companionOwner_.has_value());

    ownerWatch_ = deps_.busNames.watch(
        kCompanionIdentifier, [this](const std::optional<std::string>& owner) { companionOwnerChanged(owner); });

    // Any process on the session bus can post under this name, so the sender is checked before the
    // content is looked at.
    busObservers_.push_back(deps_.bus.observe(
        kPlayerState, [this](const std::string&, const nlohmann::json& userInfo, const std::string& sender) {
            if (!isFromCompanion(sender)) {
                deps_.log.line("⚠️ PlayerLink: état du Player ignoré, envoyé par " + sender +
                               " qui n'est pas Tessarine Player");
                return;
            }
            handlePlayerState(userInfo);
        }));
    busObservers_.push_back(deps_.bus.observe(
        kAIRequestState, [this](const std::string&, const nlohmann::json&, const std::string& sender) {
            if (!isFromCompanion(sender)) {
                deps_.log.line("⚠️ PlayerLink: demande d'état ignorée, envoyée par " + sender +
                               " qui n'est pas Tessarine Player");
                return;
            }
            publishState(true);
        }));

    captureObserver_ = deps_.notifications.addObserver(
        capture_notifications::kCaptureStatusChanged, [this](const Notification& notification) {
            const auto capturing = capture_notifications::announcedCaptureState(notification.userInfo);
            // A notification without a readable state, or one repeating the known state, posts
            // nothing. isCapturing_ is set before publishing because aiState reads it.
            if (!capturing || *capturing == isCapturing_) return;
            isCapturing_ = *capturing;
            publishState(true);
        });

    watchedLanguage_ = deps_.vocabulary.userProfile().targetLanguage;
    languageWatch_ = deps_.vocabulary.subscribeToProfile([this](const UserProfile& profile) {
        // Profile changes that keep the language, such as the engine preference stored by
        // selectModel, stop here; otherwise that store could start the model rule again.
        if (watchedLanguage_ == profile.targetLanguage) return;
        watchedLanguage_ = profile.targetLanguage;
        postSelectedLanguage(profile.targetLanguage);
    });

    // No switching at start: the selected engine stays even if another ranks better, and only the
    // suggestion and noModelUnderstandsLanguage are recomputed.
    updateModelSuggestion(deps_.vocabulary.userProfile().targetLanguage, false);
    deps_.bus.post(kPlayerRequestState);
    publishState(true);
}

void PlayerLink::refreshPresence() { isInstalled_.set(findDesktopEntry(kCompanionDesktopEntry).has_value()); }

// A name with an owner proves the companion is present even when no desktop entry was found.
// Losing the owner says nothing about installation, so isInstalled is left alone, but a companion
// that has gone can no longer host the menu.
void PlayerLink::companionOwnerChanged(const std::optional<std::string>& owner) {
    companionOwner_ = owner;
    if (owner) {
        isRunning_.set(true);
        isInstalled_.set(true);
    } else {
        isRunning_.set(false);
        hostsMenu_.set(false);
    }
}

// Compares bus owners, not names. If the companion restarts and its owner goes from ":1.40" to
// ":1.57", a message from ":1.57" may arrive before the watch reports it; the cached value fails,
// the fresh query matches and the message is accepted. With no owner the optional is empty and
// equals no sender.
bool PlayerLink::isFromCompanion(const std::string& sender) {
    if (sender.empty()) return false;
    if (companionOwner_ == sender) return true;
    // The owner change may not have reached us yet: ask the bus itself.
    companionOwner_ = deps_.busNames.owner(kCompanionIdentifier);
    return companionOwner_ == sender;
}

// With running false, "capturing" is false even if a capture is still under way. "model" names the
// selected engine even when "models" does not list it, in which case no entry is active.
nlohmann::json PlayerLink::aiState(bool running) const {
    const Language language = deps_.vocabulary.userProfile().targetLanguage;
    const ASRModel selected = deps_.speech.selectedEngineType();
    auto models = nlohmann::json::array();
    for (const ASRModel model : availableModels(language)) {
        models.push_back(
            {{"id", text(rawValue(model))}, {"name", text(shortName(model))}, {"active", model == selected}});
    }
    nlohmann::json state = {
        {"running", running},
        {"capturing", running && isCapturing_},
        {"subtitlesVisible", deps_.subtitlesVisible ? deps_.subtitlesVisible() : false},
        {"language", text(rawValue(language))},
        {"languageName", displayName(language)},
        {"flag", text(flag(language))},
        {"model", text(rawValue(selected))},
        {"modelName", text(shortName(selected))},
        {"models", std::move(models)},
    };
    // Without a suggestion the key is left out entirely, not set to null.
    if (const auto& suggestion = modelSuggestion_.get()) {
        state["suggestion"] = {{"id", text(rawValue(*suggestion))},
                               {"name", text(compactName(*suggestion))},
                               {"size", suggestionSize(*suggestion)}};
    }
    return state;
}

void PlayerLink::publishState(bool running) {
    // Only running true is held back after the stop; a repeated false is posted and flushed again.
    if (announcedStopped_ && running) return;
    deps_.bus.post(kAIState, aiState(running));
    if (!running) {
        announcedStopped_ = true;
        deps_.bus.flush();
    }
}

void PlayerLink::handlePlayerState(const nlohmann::json& userInfo) {
    if (!userInfo.is_object()) return;
    // A state that omits "running" counts as running, since something sent it. "hostsMenu" counts
    // only while running: {"running": false, "hostsMenu": true} gives false.
    isRunning_.set(boolKey(userInfo, "running").value_or(true));
    hostsMenu_.set(isRunning_.get() ? boolKey(userInfo, "hostsMenu").value_or(false) : false);

    // Without "signedIn" the known account is untouched, even if "email" is present. Signed in
    // without a usable address stays signed in but removes the stored one: 320 bytes are kept, 321
    // are dropped.
    if (const auto signedIn = boolKey(userInfo, "signedIn")) {
        std::optional<std::string> email = *signedIn ? stringKey(userInfo, "email") : std::nullopt;
        if (email && email->size() > kMaxAccountEmailBytes) {
            deps_.log.line("⚠️ PlayerLink: adresse e-mail de " + std::to_string(email->size()) +
                           " octets refusée (au plus " + std::to_string(kMaxAccountEmailBytes) + ")");
            email.reset();
        }
        isSignedIn_.set(*signedIn);
        accountEmail_.set(std::move(email));
        deps_.defaults.setBool(kSignedInKey, *signedIn);
        if (const auto& email = accountEmail_.get())
            deps_.defaults.setString(kAccountEmailKey, *email);
        else
            deps_.defaults.remove(kAccountEmailKey);
    }

    if (const auto code = stringKey(userInfo, "language")) {
        const auto language = languageFromRawValue(*code);
        if (language && *language != deps_.vocabulary.userProfile().targetLanguage) {
            // The flag covers only what runs inside switchTargetLanguage. A profile notification
            // delivered there reaches postSelectedLanguage with the flag set, so the language is
            // not echoed to the companion it came from.
            isAdoptingLanguage_ = true;
            deps_.vocabulary.switchTargetLanguage(*language);
            isAdoptingLanguage_ = false;
        }
    }
}

void PlayerLink::postSelectedLanguage(Language language) {
    if (!isAdoptingLanguage_) deps_.bus.post(kLanguageSelected, nlohmann::json{{"language", text(rawValue(language))}});
    updateModelSuggestion(language, true);
}

std::vector<ASRModel> PlayerLink::availableModels(Language language) const {
    std::vector<ASRModel> usable;
    for (const ASRModel model : EnumTraits<ASRModel>::cases) {
        const auto info = ASRLanguageInfo::make(language, model);
        // Only an explicit unsupported tier excludes a model; one without catalog information for
        // this language goes on to the checks below.
        if (info && info->tier == ASRLanguageTier::unsupported) continue;
        bool keep = false;
        if (model == ASRModel::parakeetV3)
            keep = true;
        else if (model == ASRModel::openAILiveTranscribe)
            keep = deps_.speech.hasRemoteKey();
        else
            keep = deps_.speech.hasGPUEngine(model) && deps_.speech.canRun(model) && deps_.speech.isDownloaded(model);
        if (keep) usable.push_back(model);
    }
    return usable;
}

// Ignores downloads and the remote key, unlike availableModels. The best engine can therefore be
// one that is not usable yet, which is what makes a download suggestion possible.
ASREngineAvailability PlayerLink::engineAvailability() const {
    ASREngineAvailability availability = ASREngineAvailability::only({});
    for (const ASRModel model : EnumTraits<ASRModel>::cases)
        if (deps_.speech.canRun(model)) availability = availability.with(model);
    return availability;
}

// Suppose the best engine is kotobaWhisper and only parakeetV3 is usable and selected: nothing is
// switched and kotobaWhisper is suggested. Once it is downloaded it counts as usable, so the
// suggestion disappears and a call with switchIfNeeded selects it.
void PlayerLink::updateModelSuggestion(Language language, bool switchIfNeeded) {
    const std::vector<ASRModel> usable = availableModels(language);
    const std::optional<ASRModel> best = ASRLanguageInfo::bestEngine(language, engineAvailability());
    const ASRModel current = deps_.speech.selectedEngineType();

    if (switchIfNeeded) {
        std::optional<ASRModel> target;
        // In order: the best engine if usable, else the current one if usable, else the first
        // usable one. With none usable the selection is left as it is.
        if (best && contains(usable, *best))
            target = best;
        else if (contains(usable, current))
            target = std::nullopt;
        else if (!usable.empty())
            target = usable.front();
        if (target && *target != current) {
            const ASRModel model = *target;
            // Posted because this can run inside the profile subscription, and selecting an engine
            // ends by writing the profile.
            postTask([model](PlayerLink& link) { link.selectModel(model); });
        }
    }

    noModelUnderstandsLanguage_.set(usable.empty());

    std::optional<ASRModel> suggestion;
    // Dismissals are kept per language and model, so a model refused for one language can still be
    // suggested for another.
    if (best && !contains(usable, *best) && ASREngineManager::isGPUModel(*best)) {
        const std::vector<std::string> dismissed = dismissedSuggestions();
        if (std::find(dismissed.begin(), dismissed.end(), dismissalKey(*best, language)) == dismissed.end())
            suggestion = best;
    }
    modelSuggestion_.set(suggestion);

    publishState(true);
}

void PlayerLink::selectModel(ASRModel model, std::function<void()> finished) {
    // Incremented before the engine is asked, so the completion compares against its own number.
    // With selections 1 and 2 started, the completion of 1 finds 2 and stores nothing.
    const std::uint64_t generation = ++selectionGeneration_;
    std::weak_ptr<PlayerLink*> weak = alive_;
    deps_.speech.selectEngine(model, [weak, generation, finished = std::move(finished)] {
        auto alive = weak.lock();
        if (alive && *alive) {
            PlayerLink& link = **alive;
            // An older selection that finishes last must not overwrite what
            // a newer one stores: only the latest stores, and it stores what
            // the manager actually ended up with.
            if (generation == link.selectionGeneration_) {
                // The profile is read on completion, not when the selection starts, so edits made
                // while the model was loading are kept.
                UserProfile profile = link.deps_.vocabulary.userProfile();
                profile.enginePreferences.asrModel = link.deps_.speech.selectedEngineType();
                link.deps_.vocabulary.setUserProfile(std::move(profile));
                link.deps_.vocabulary.saveProfile();
                link.publishState(true);
            }
        }
        // Runs even when the link has been destroyed, so it must not assume the link exists.
        if (finished) finished();
    });
}

std::vector<std::string> PlayerLink::dismissedSuggestions() const {
    return deps_.defaults.stringArrayValue(kDismissedSuggestionsKey).value_or(std::vector<std::string>{});
}

void PlayerLink::dismissModelSuggestion() {
    const auto suggestion = modelSuggestion_.get();
    if (!suggestion) return;
    const std::string key = dismissalKey(*suggestion, deps_.vocabulary.userProfile().targetLanguage);
    std::set<std::string> dismissed;
    std::vector<std::string> ordered;
    // Rewrites the list without duplicates, keeping first occurrences in order: a, b, a plus a new
    // c is stored as a, b, c.
    for (auto& entry : dismissedSuggestions()) {
        if (dismissed.insert(entry).second) ordered.push_back(entry);
    }
    if (dismissed.insert(key).second) ordered.push_back(key);
    deps_.defaults.setStringArray(kDismissedSuggestionsKey, ordered);
    modelSuggestion_.set(std::nullopt);
    publishState(true);
}

void PlayerLink::installModel(ASRModel model) {
    if (!deps_.speech.hasGPUEngine(model)) return;
    if (!deps_.speech.canRun(model)) {
        deps_.log.line("⚠️ PlayerLink: " + text(shortName(model)) + " ne peut pas fonctionner sur ce système");
        return;
    }
    if (deps_.speech.isDownloadingModel(model)) return;
    postTask([model](PlayerLink& link) {
        std::weak_ptr<PlayerLink*> weak = link.alive_;
        // The download can outlast the task and the link, so its completion holds its own weak
        // reference.
        link.deps_.speech.download(model, [weak, model](const std::optional<std::string>& error) {
            auto alive = weak.lock();
            if (!alive || !*alive) return;
            PlayerLink& self = **alive;
            if (error) {
                self.deps_.log.line("⚠️ PlayerLink: installation de " + text(shortName(model)) +
                                    " impossible : " + *error);
                return;
            }
            // The installed model is selected explicitly, hence no switching in the next call: the
            // rule could pick a different one. That call still drops the suggestion now that the
            // model is downloaded.
            self.postTask([model](PlayerLink& l) { l.selectModel(model); });
            self.updateModelSuggestion(self.deps_.vocabulary.userProfile().targetLanguage, false);
        });
    });
}

std::string PlayerLink::downloadPageURL() const {
    const auto url = deps_.defaults.stringValue(kDownloadPageKey);
    return url && !url->empty() ? *url : std::string(kDefaultDownloadPageURL);
}

void PlayerLink::openPlayer() {
    if (const auto entry = findDesktopEntry(kCompanionDesktopEntry)) {
        // A failed launch is only logged; the download page is for a missing desktop entry.
        if (!deps_.processes.launch({"gio", "launch", entry->string()}))
            deps_.log.line("⚠️ PlayerLink: impossible de lancer Tessarine Player (" + entry->string() + ")");
        return;
    }
    openDownloadPage();
}

void PlayerLink::openDownloadPage(std::function<void(const std::string& url)> failed) {
    const std::string url = downloadPageURL();
    // The callback captures the log and a copy of the address instead of this, so it works after
    // the link is gone, but the log must outlive it.
    Log& log = deps_.log;
    deps_.urls.openUrl(url, [url, &log, failed = std::move(failed)](const std::string& reason) {
        log.line("⚠️ PlayerLink: impossible d'ouvrir " + url + (reason.empty() ? "" : " (" + reason + ")"));
        if (failed) failed(url);
    });
}

// The returned functions capture this, so their holder must not use them after the link is
// destroyed. Presence is refreshed on each check, so an installation made meanwhile is noticed.
PlayerRequiredViewModel::Dependencies PlayerLink::gateDependencies(std::function<void()> onReady) {
    return {deps_.mainQueue,
            [this] {
                refreshPresence();
                return isInstalled();
            },
            [this](std::function<void(const std::string&)> failed) { openDownloadPage(std::move(failed)); },
            std::move(onReady)};
}

// These keys are stored in the settings; changing their order or separator would make earlier
// dismissals stop matching.
std::string PlayerLink::dismissalKey(ASRModel model, Language language) {
    return text(rawValue(language)) + ":" + text(rawValue(model));
}

std::string PlayerLink::suggestionSize(ASRModel model) {
    switch (model) {
        case ASRModel::qwen3ASR: return "~1 Go";
        case ASRModel::nbWhisperMedium: return "~3,1 Go";
        case ASRModel::kbWhisperMedium: return "~1,6 Go";
        case ASRModel::kotobaWhisper: return "~3 Go";
        case ASRModel::parakeetV3:
        case ASRModel::openAILiveTranscribe: return {};
    }
    return {};
}

}  // namespace tessarine
