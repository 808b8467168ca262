/*
 * Combines the capture session, the stored settings, the user profile and a polled pointer into
 * one published state for the player window, and turns presses and menu choices into calls on the
 * session, the settings store or the shell. After construction, state changes go through update(),
 * which copies the last state, applies the change, reads the settings again, derives the rest and
 * publishes the result. That order matters, because derive() relies on the flags and settings
 * written before it. Choices that belong to the settings are written to the store and come back
 * through its observers. Pointer tracking keeps its own memory beside the state: the last place,
 * the place of the last leave and a count of still checks.
 */
#include "player/MainPlayerWindowViewModel.h"

#include "platform/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tessarine {

namespace {

// Works byte by byte, so a multi-byte UTF-8 character becomes one escape per byte: "é" (C3 A9)
// gives "%C3%A9", and a space gives "%20".
std::string playerWindowPercentEncoded(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Three characters per byte is the worst case, so the string never has to grow in the loop.
    out.reserve(value.size() * 3);
    for (const char ch : value) {
        // A negative char would be undefined behaviour in std::isalnum and a bad index into kHex,
        // hence the unsigned copy.
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
        // std::isalnum follows the C locale and may accept bytes above 0x7F; the range test makes
        // sure those are still escaped.
        if (unreserved && c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string playerWindowLowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Shared by derive(), which disables the button, and pressListen(), which ignores the press, so
// both agree on what counts as busy.
bool isPlayerCaptureBusy(PlayerViewModel::CaptureStatus::Kind kind) {
    using Kind = PlayerViewModel::CaptureStatus::Kind;
    return kind == Kind::requestingPermission || kind == Kind::loadingEngine || kind == Kind::startingCapture;
}

}  // namespace

std::optional<std::string> webTranslatorURL(std::string_view base, std::string_view sourceCode,
                                            std::string_view targetCode, std::string_view text) {
    const std::string_view trimmedBase = text::trimmed(base);
    const auto schemeEnd = trimmedBase.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    const std::string scheme = playerWindowLowered(trimmedBase.substr(0, schemeEnd));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    const std::string_view rest = trimmedBase.substr(schemeEnd + 3);
    // Without a slash, find gives npos and the whole rest is the authority.
    const std::string_view authority = rest.substr(0, rest.find('/'));
    // Refuses an empty host, user information before an "@", and a backslash, which browsers may
    // read as a slash and so see another host.
    if (authority.empty() || authority.find_first_of("?#@ \t\r\n\\") != std::string_view::npos) return std::nullopt;
    // Covers the path as well: a "?" or "#" already there would turn the items appended below into
    // part of an older query or a fragment. An "@" is still allowed in the path.
    if (rest.find_first_of("?# \t\r\n") != std::string_view::npos) return std::nullopt;

    std::string url(trimmedBase);
    if (url.size() == schemeEnd + 3 + authority.size()) url += '/';
    url += "?sl=" + playerWindowPercentEncoded(sourceCode);
    url += "&tl=" + playerWindowPercentEncoded(targetCode);
    url += "&text=" + playerWindowPercentEncoded(text);
    url += "&op=translate";
    return url;
}

double storedWindowDimension(const UserDefaults& defaults, const std::string& key, double fallback) {
    const std::optional<double> value = defaults.doubleValue(key);
    // The finite test also stops infinity, which would pass the comparison with 0.
    if (!value || !std::isfinite(*value) || *value <= 0) return fallback;
    return *value;
}

StreamingPlatform storedStreamingPlatform(const UserDefaults& defaults) {
    // A missing key reads as the empty string and goes through the same lookup as an unknown one.
    const std::string raw = defaults.stringValue(kStreamingPlatformKey).value_or("");
    for (const StreamingPlatform platform : EnumTraits<StreamingPlatform>::cases)
        if (rawValue(platform) == raw) return platform;
    return StreamingPlatform::autoDetect;
}

PlaybackLayout storedPlaybackLayout(const UserDefaults& defaults) {
    return defaults.stringValue(kPlaybackLayoutKey).value_or("") == rawValue(PlaybackLayout::windowed)
               ? PlaybackLayout::windowed
               : PlaybackLayout::fullscreen;
}

MainPlayerWindowViewModel::MainPlayerWindowViewModel(Dependencies dependencies, std::unique_ptr<PlayerSession> session)
    : dependencies_(std::move(dependencies)), session_(std::move(session)) {
    // The first state is complete before anything is subscribed, so a callback that copies state()
    // starts from real values, not from the struct's defaults.
    State initial;
    readSettings(initial);
    derive(initial);
    state_.set(std::move(initial));

    // The state handed over is ignored, because derive() reads the session's current state itself.
    subscriptions_.push_back(session_->observe([this](const PlayerViewModel::State&) { refresh(); }));
    if (dependencies_.subscribeToProfile)
        subscriptions_.push_back(dependencies_.subscribeToProfile([this] { refresh(); }));
    // These keys feed the published state. The web translator's base is left out because it is
    // read at the moment it is used.
    for (const char* key : {kOpacityKey, kColorKey, kChillModeKey, kCueMaxLinesKey, kShowTranslationKey,
                            kStreamingPlatformKey, kPlaybackLayoutKey})
        subscriptions_.push_back(dependencies_.defaults.observe(key, [this] { refresh(); }));

    // A change of the stored size made while the window is shown resizes it.
    const auto resize = [this] {
        // Must come before the shell call, which takes the new, validated size from state().
        refresh();
        if (dependencies_.shell.applyWindowSize)
            dependencies_.shell.applyWindowSize(state().windowWidth, state().windowHeight);
    };
    subscriptions_.push_back(dependencies_.defaults.observe(kWidthKey, resize));
    subscriptions_.push_back(dependencies_.defaults.observe(kHeightKey, resize));
}

MainPlayerWindowViewModel::~MainPlayerWindowViewModel() {
    // The timer and the observers capture this, so they are stopped first; resetting the token
    // then turns delayed work still waiting in the queue into a no-op.
    pointerCheck_.cancel();
    subscriptions_.clear();
    lifetime_.reset();
}

// Runs after the caller's change in update(), so a change made directly to one of these fields is
// overwritten by the stored value. To alter a setting, write it to the store.
void MainPlayerWindowViewModel::readSettings(State& state) const {
    mainThread_.check();
    const UserDefaults& defaults = dependencies_.defaults;
    state.windowOpacity = defaults.doubleValue(kOpacityKey).value_or(kDefaultOpacity);
    state.windowBackgroundColorHex = defaults.stringValue(kColorKey).value_or(kDefaultColorHex);
    state.windowWidth = storedWindowDimension(defaults, kWidthKey, kDefaultWidth);
    state.windowHeight = storedWindowDimension(defaults, kHeightKey, kDefaultHeight);
    state.chillModeEnabled = defaults.boolValue(kChillModeKey).value_or(false);
    state.cueMaxLines = defaults.intValue(kCueMaxLinesKey).value_or(kDefaultCueMaxLines);
    state.showTranslation = defaults.boolValue(kShowTranslationKey).value_or(true);
}

// Expects the window flags and settings in the state to be current. It rewrites every derived
// field, since the state passed in is usually a copy of the previous one.
void MainPlayerWindowViewModel::derive(State& state) const {
    mainThread_.check();
    const PlayerViewModel::State& live = session_->state();
    // The controls hide only during live, unpaused capture with the pointer away and no popover
    // open. Open sheets do not count here.
    state.controlsVisible = state.isHoveringPlayer || !live.isCapturing || live.isCapturePaused ||
                            live.isInHistoryMode || state.showLanguagePopover || state.showAppearancePopover ||
                            state.showAudioOutputPopover;
    state.backdropOpacity = state.controlsVisible ? 0.28 : 0.0;
    // The stored value, whatever the window was clamped to.
    const double storedHeight = dependencies_.defaults.doubleValue(kHeightKey).value_or(kDefaultHeight);
    // Written as a negation so that a stored NaN, for which the comparison is false, shows the
    // subtitles. A height of 60 hides them, 61 shows them.
    state.showsSubtitleArea = !(storedHeight <= kSubtitleAreaMinimumHeight);

    ListenButton& listen = state.listen;
    listen.busy = isPlayerCaptureBusy(live.captureStatus.kind());
    listen.enabled = !listen.busy;
    // Capture is tested before the pause, so a pause flag left set without capture still reads as
    // a start. The texts are set while busy too.
    if (!live.isCapturing) {
        listen.symbol = "play.fill";
        listen.title = "Démarrer";
        listen.tooltip = "Démarrer l'écoute";
    } else if (live.isCapturePaused) {
        listen.symbol = "play.fill";
        listen.title = "Reprendre";
        listen.tooltip = "Reprendre l'écoute";
    } else {
        listen.symbol = "pause.fill";
        listen.title = "Pause";
        listen.tooltip = "Mettre en pause l'écoute";
    }

    state.history.active = live.isInHistoryMode;
    // Going back is possible from live as soon as one segment is kept; going forward needs history
    // mode, as historyForward() also demands.
    state.history.backEnabled = !live.segmentHistory.empty();
    state.history.forwardEnabled = live.isInHistoryMode;
    state.history.showsLive = live.isInHistoryMode;

    state.translationActive = state.showTranslation;
    state.translationTooltip = state.showTranslation ? "Masquer la traduction" : "Afficher la traduction";

    const Language target = dependencies_.profile.userProfile().targetLanguage;
    state.language.label = state.chillModeEnabled ? "\U0001F30D" : std::string(flag(target));
    state.language.tooltip =
        state.chillModeEnabled ? "Mode Chill (détection automatique)" : "Langue : " + std::string(englishName(target));
    state.language.highlighted = state.showLanguagePopover;

    // Cleared first, or the banner copied from the previous state would outlive its suggestion. It
    // also stays empty when the shell cannot say whether the model has a GPU engine.
    state.banner.reset();
    if (suggestion_ && dependencies_.shell.hasGPUEngine && dependencies_.shell.hasGPUEngine(*suggestion_))
        state.banner = Banner{*suggestion_, target, suggestionRequired_};

    // A line of blanks alone becomes empty, which disables the web translator entry further down.
    state.currentLineText = live.currentSegment ? std::string(text::trimmed(live.currentSegment->originalText)) : "";

    // The parsed platform decides whether a layout can be chosen, while the check marks compare
    // the raw strings. An unknown stored string therefore checks no entry, yet counts as
    // autoDetect for the layout.
    const StreamingPlatform platform = storedStreamingPlatform(dependencies_.defaults);
    const std::string storedPlatform = dependencies_.defaults.stringValue(kStreamingPlatformKey).value_or("autoDetect");
    const std::string storedLayout = dependencies_.defaults.stringValue(kPlaybackLayoutKey).value_or("fullscreen");
    OptionsMenu& menu = state.menu;
    // The list comes from the previous state; without this, each refresh would append the
    // platforms once more.
    menu.platforms.clear();
    for (const StreamingPlatform each : EnumTraits<StreamingPlatform>::cases)
        menu.platforms.push_back(
            {std::string(rawValue(each)), std::string(displayName(each)), rawValue(each) == storedPlatform});
    menu.layouts = {{"fullscreen", "Plein écran", storedLayout == "fullscreen"},
                    {"windowed", "Fenêtre", storedLayout == "windowed"}};
    menu.layoutEnabled = !isGeneric(platform);
    menu.webTranslatorEnabled = !state.currentLineText.empty();
}

// An empty change is enough, as update() reads the settings and the session again anyway.
void MainPlayerWindowViewModel::refresh() {
    mainThread_.check();
    update([](State&) {});
}

void MainPlayerWindowViewModel::update(const std::function<void(State&)>& change) {
    mainThread_.check();
    // Works on a copy, so state() keeps its old, consistent value until the new one is set as a
    // whole.
    State next = state();
    change(next);
    readSettings(next);
    derive(next);
    state_.set(std::move(next));
}

void MainPlayerWindowViewModel::afterDelay(Duration delay, std::function<void()> work) {
    mainThread_.check();
    WeakAlive alive = lifetime_.weak();
    dependencies_.mainQueue.postAfter(delay, [alive, work = std::move(work)] {
        // The work usually captures this. Queue and destructor share the main thread, so the view
        // model cannot go away between this test and the call.
        if (alive) work();
    });
}

void MainPlayerWindowViewModel::appear() {
    mainThread_.check();
    UserDefaults& defaults = dependencies_.defaults;
    // Raises an opacity below 0.45 to that value, once: 0.3 becomes 0.45, 0.8 stays. The finite
    // test is needed because std::max(NaN, 0.45) returns NaN.
    if (!defaults.boolForKey(kBackdropMigratedKey)) {
        const double opacity = defaults.doubleValue(kOpacityKey).value_or(kDefaultOpacity);
        defaults.setDouble(kOpacityKey, std::isfinite(opacity) ? std::max(opacity, kDefaultOpacity) : kDefaultOpacity);
        defaults.setBool(kBackdropMigratedKey, true);
    }
    afterDelay(kPlacementDelay, [this] { applyStoredPlacement(); });
    if (defaults.boolForKey(kShowOnboardingKey)) {
        update([](State& state) { state.showOnboarding = true; });
        defaults.setBool(kShowOnboardingKey, false);
    }
}

void MainPlayerWindowViewModel::setHovering(bool hovering) {
    mainThread_.check();
    update([hovering](State& state) { state.isHoveringPlayer = hovering; });
}

bool MainPlayerWindowViewModel::pointerHovering() const {
    // Same precedence as in readPointer(): a moving window counts as hovered whatever the place
    // reads.
    if (windowMoving_) return true;
    if (!pointer_) return state().isHoveringPlayer;
    // Judges a fresh reading without touching the last place or the still count, which belong to
    // readPointer().
    return hoveringAt(pointer_());
}

bool MainPlayerWindowViewModel::hoveringAt(const PointerReading& reading) const {
    const std::pair place(reading.x, reading.y);
    // Off the panel, or unmoved since the leave, is away under either kind of sight.
    if (!reading.overPanel || (leftAt_ && *leftAt_ == place)) return false;
    // With full sight, being over the panel is enough. Otherwise a place that differs from the
    // last one read proves the pointer is still seen.
    if (sight_ != PointerSight::ownWindowsOnly || lastPlace_ != place) return true;
    const State& now = state();
    // A pointer at rest while one of these is open is taken as present, whatever the still count
    // has reached.
    if (now.showLanguagePopover || now.showAppearancePopover || now.showAudioOutputPopover || now.showSettings ||
        now.showVocabularyList || now.showLanguageStatistics || now.showOnboarding)
        return true;
    // Half a check's margin: the checks come at whole intervals.
    const auto still = kPointerCheckInterval * stillChecks_ + kPointerCheckInterval / 2;
    // With checks 40 ms apart, four still checks give 160 + 20 = 180 ms, below 200, and the
    // pointer counts as present; the fifth gives 220 ms and it is away.
    if (reading.nearEdge && !reading.overBar) return still < kStillAtEdge;
    if (reading.overBar && !reading.nearEdge) return true;
    // Also reached where the bar and the edge band overlap, which gets this longer limit. Fourteen
    // still checks give 580 ms and pass, fifteen give 620 ms and do not.
    return still < kStillOnPanel;
}

void MainPlayerWindowViewModel::followPointer(std::function<PointerReading()> reading, PointerSight sight) {
    mainThread_.check();
    pointer_ = std::move(reading);
    sight_ = sight;
    // The memory of an earlier reading source must not judge the new one. Calling this again
    // replaces the source, and an empty source just ends the following.
    leftAt_.reset();
    lastPlace_.reset();
    stillChecks_ = 0;
    pointerCheck_.cancel();
    if (!pointer_) return;
    WeakAlive alive = lifetime_.weak();
    pointerCheck_ = dependencies_.mainQueue.schedule(kPointerCheckInterval, true, [this, alive] {
        if (!alive) return;
        // Counted before the reading, because readPointer() sets the count back to 0 when the
        // place has changed. The other way round, a new place would start at 1.
        ++stillChecks_;
        readPointer();
    });
    readPointer();
}

// The published hover state is left as it was; from here on it changes through setHovering() or a
// window move.
void MainPlayerWindowViewModel::stopFollowingPointer() {
    mainThread_.check();
    pointerCheck_.cancel();
    pointer_ = nullptr;
    leftAt_.reset();
    lastPlace_.reset();
    stillChecks_ = 0;
}

void MainPlayerWindowViewModel::readPointer() {
    mainThread_.check();
    if (!pointer_) return;
    const PointerReading reading = pointer_();
    const std::pair place(reading.x, reading.y);
    // Once the pointer has moved, the leave is forgotten, so coming back to that very place later
    // counts as present.
    if (leftAt_ && *leftAt_ != place) leftAt_.reset();
    // Must precede hoveringAt(), which needs the still count of the current place. An unset last
    // place differs from any reading, so the first one starts at 0.
    if (lastPlace_ != place) {
        lastPlace_ = place;
        stillChecks_ = 0;
    }
    const bool hovering = windowMoving_ || hoveringAt(reading);
    // Read many times a second: only a change is published.
    if (hovering != state().isHoveringPlayer) setHovering(hovering);
}

void MainPlayerWindowViewModel::pointerEntered() {
    mainThread_.check();
    // An enter can come at the same place as the last leave, which would otherwise still count as
    // away.
    leftAt_.reset();
    readPointer();
}

void MainPlayerWindowViewModel::setWindowMoving(bool moving) {
    mainThread_.check();
    if (moving == windowMoving_) return;
    windowMoving_ = moving;
    // A leave noted before the move says nothing about the place after it.
    leftAt_.reset();
    if (moving) {
        if (!state().isHoveringPlayer) setHovering(true);
        return;
    }
    // The forced hover ends here: the actual place decides again, if the pointer is followed.
    readPointer();
}

void MainPlayerWindowViewModel::pointerLeft() {
    mainThread_.check();
    if (!pointer_ || windowMoving_) return;
    // Right at the leave, the place may not have moved yet where the window
    // system still sees the pointer: it is judged at the next check.
    const PointerReading reading = pointer_();
    // Cleared so that the older leave does not decide this reading; the new leave is noted only
    // after the judgement.
    leftAt_.reset();
    // A still place that counts as away stays away: the leave may come from
    // the window's own shape shrinking under it as the bar fades.
    const bool hovering = hoveringAt(reading);
    if (hovering != state().isHoveringPlayer) setHovering(hovering);
    // If the next check finds the pointer at this same place, it counts as away and the bar hides.
    // A move in between clears it.
    leftAt_ = std::pair(reading.x, reading.y);
}

void MainPlayerWindowViewModel::pressListen() {
    mainThread_.check();
    const PlayerViewModel::State& live = session_->state();
    // The state shown may lag behind a press, so the session is asked directly. No state is
    // changed here; the session's observer brings the result back.
    if (isPlayerCaptureBusy(live.captureStatus.kind())) return;
    if (live.isCapturing) {
        if (live.isCapturePaused)
            session_->resumeCapture();
        else
            session_->pauseCapture();
    } else {
        session_->startCapture();
    }
}

void MainPlayerWindowViewModel::historyBack() {
    mainThread_.check();
    if (session_->state().segmentHistory.empty()) return;
    session_->historyBack();
}

void MainPlayerWindowViewModel::historyForward() {
    mainThread_.check();
    if (!session_->state().isInHistoryMode) return;
    session_->historyForward();
}

void MainPlayerWindowViewModel::returnToLive() {
    mainThread_.check();
    session_->returnToLive();
}

void MainPlayerWindowViewModel::toggleTranslation() {
    mainThread_.check();
    // Only the store is written. Its observer refreshes the state, so other views of this key
    // follow too.
    dependencies_.defaults.setBool(kShowTranslationKey, !state().showTranslation);
}

void MainPlayerWindowViewModel::toggleLanguagePopover() {
    mainThread_.check();
    setPopover(Popover::language, !state().showLanguagePopover);
}

void MainPlayerWindowViewModel::choosePlatform(const std::string& rawValue) {
    mainThread_.check();
    dependencies_.defaults.setString(kStreamingPlatformKey, rawValue);
    // Has to follow the write, because the placement is read back from the store.
    applyStoredPlacement();
}

void MainPlayerWindowViewModel::chooseLayout(const std::string& rawValue) {
    mainThread_.check();
    dependencies_.defaults.setString(kPlaybackLayoutKey, rawValue);
    applyStoredPlacement();
}

void MainPlayerWindowViewModel::openCurrentLineInWebTranslator() {
    mainThread_.check();
    const std::string line = state().currentLineText;
    if (line.empty()) return;
    const UserProfile& profile = dependencies_.profile.userProfile();
    const std::string base = dependencies_.defaults.stringValue(kWebTranslatorKey).value_or(kDefaultWebTranslator);
    // The line is in the language being learned, so that is the source, and the learner's native
    // language is the target.
    const auto url = webTranslatorURL(base, rawValue(profile.targetLanguage), rawValue(profile.nativeLanguage), line);
    if (!url || !dependencies_.shell.openURL) return;
    dependencies_.shell.openURL(*url);
}

void MainPlayerWindowViewModel::quit() {
    mainThread_.check();
    if (dependencies_.shell.terminate) dependencies_.shell.terminate();
}

void MainPlayerWindowViewModel::setSheet(Sheet sheet, bool shown) {
    mainThread_.check();
    // Worked out before update() overwrites the flag, so dismissing settings that are already
    // closed does not trigger the height check.
    const bool settingsClosed = sheet == Sheet::settings && state().showSettings && !shown;
    // A closing sheet sends the panel no leave: the pointer is read again.
    const bool hovering = shown ? state().isHoveringPlayer : pointerHovering();
    // Hover and sheet flag change in one update, so observers do not get a state where the sheet
    // is closed but the hover is out of date.
    update([sheet, shown, hovering](State& state) {
        state.isHoveringPlayer = hovering;
        switch (sheet) {
            case Sheet::vocabulary: state.showVocabularyList = shown; break;
            case Sheet::settings: state.showSettings = shown; break;
            case Sheet::statistics: state.showLanguageStatistics = shown; break;
            case Sheet::onboarding: state.showOnboarding = shown; break;
        }
    });
    // Read after the update, which has just fetched the line count the learner may have changed in
    // the settings.
    if (settingsClosed && state().cueMaxLines >= 3) {
        afterDelay(kHeightCheckDelay, [this] {
            if (dependencies_.shell.ensurePlayerWindowHeight)
                dependencies_.shell.ensurePlayerWindowHeight(kThreeLineHeight);
        });
    }
}

void MainPlayerWindowViewModel::setPopover(Popover popover, bool shown) {
    mainThread_.check();
    // Closing reads the pointer again, as for sheets. It weighs more here, because an open popover
    // alone keeps the controls visible and the hover state takes over when it closes.
    const bool hovering = shown ? state().isHoveringPlayer : pointerHovering();
    update([popover, shown, hovering](State& state) {
        state.isHoveringPlayer = hovering;
        switch (popover) {
            case Popover::language: state.showLanguagePopover = shown; break;
            case Popover::appearance: state.showAppearancePopover = shown; break;
            case Popover::audioOutput: state.showAudioOutputPopover = shown; break;
        }
    });
}

void MainPlayerWindowViewModel::applyStoredPlacement() {
    mainThread_.check();
    if (!dependencies_.shell.placeOverlayWindow) return;
    // Uses the parsed values, so an unknown stored string still gives a valid platform and layout.
    dependencies_.shell.placeOverlayWindow(storedStreamingPlatform(dependencies_.defaults),
                                           storedPlaybackLayout(dependencies_.defaults));
}

void MainPlayerWindowViewModel::setModelSuggestion(std::optional<ASRModel> model, bool noModelUnderstandsLanguage) {
    mainThread_.check();
    // Kept outside the state, because derive() rebuilds the banner on each refresh and pairs the
    // model with the target language of that moment.
    suggestion_ = model;
    suggestionRequired_ = noModelUnderstandsLanguage;
    refresh();
}

}  // namespace tessarine
