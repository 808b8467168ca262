/*
 * Wires the parts of a live session together and handles what concerns several of them. The
 * constructor hands the parts references to one another, some to members not yet constructed,
 * which works only as long as the receiving constructors merely store them. Notifications are
 * moved to the main queue and then forwarded to the capture session or to methods here, while a
 * state observer announces pause changes in the other direction. The destructor shuts the incoming
 * sources down before it ends the tasks. The remaining methods clear translations after a language
 * change and serve the word card.
 */
#include "subtitles/PlayerViewModel.h"

#include "model/CaptureNotifications.h"
#include "subtitles/DemoSegments.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace tessarine {

namespace {

// Unlike a copy made for the pause placeholder, this one also loses translatedText. The id and
// tokens stay, so lookups by segment or token still work.
Segment withoutTranslation(const Segment& segment) {
    Segment copy = segment;
    copy.translatedText.reset();
    copy.hasFullSentenceTranslation = false;
    copy.alignedTranslations.reset();
    copy.lineBreakIndex.reset();
    return copy;
}

}  // namespace

// ---- Construction and release -----------------------------------------------------

PlayerViewModel::PlayerViewModel(Services services)
    : core_(services.mainQueue, services.log),
      history_({.core = core_,
                .vocabularyRepository = services.vocabularyRepository,
                .translationEngine = services.translationEngine,
                .defaults = services.defaults,
                .cues = cues_}),
      cues_({.core = core_,
             .vocabularyRepository = services.vocabularyRepository,
             .wordTracker = services.wordTracker,
             .asrManager = services.asrManager,
             .translationEngine = services.translationEngine,
             .wordLookup = services.wordLookup,
             .difficultyScorer = services.difficultyScorer,
             .defaults = services.defaults,
             .history = history_}),
      liveTranslation_({.core = core_,
                        .vocabularyRepository = services.vocabularyRepository,
                        .translationEngine = services.translationEngine,
                        .rollingLine = rollingLine_,
                        .cues = cues_,
                        .history = history_}),
      rollingLine_({.core = core_,
                    .vocabularyRepository = services.vocabularyRepository,
                    .wordTracker = services.wordTracker,
                    .wordLookup = services.wordLookup,
                    .difficultyScorer = services.difficultyScorer,
                    .defaults = services.defaults,
                    .history = history_,
                    .liveTranslation = liveTranslation_,
                    .cues = cues_}),
      recorder_({.core = core_,
                 .vocabularyRepository = services.vocabularyRepository,
                 .transcriptionRepository = services.transcriptionRepository}),
      capture_({.core = core_,
                .vocabularyRepository = services.vocabularyRepository,
                .audioCapture = services.audioCapture,
                .audioPermission = services.audioPermission,
                .asrManager = services.asrManager,
                .translationEngine = services.translationEngine,
                .notifications = services.notifications,
                .wordLookup = services.wordLookup,
                .defaults = services.defaults,
                .cues = cues_,
                .rollingLine = rollingLine_,
                .liveTranslation = liveTranslation_,
                .recorder = recorder_}) {
    // Gives the state its first segments before the pause observer below is registered.
    modify([](State& state) { state.segments = demoSegments(); });

    // Observers run on the main queue, as the notification may come from
    // any thread.
    MainQueue& mainQueue = services.mainQueue;
    // The alive token is tested when the work runs, not when it is posted, since the coordinator
    // can be destroyed while the work waits in the queue. The work may therefore use its captured
    // this freely. Each observer keeps its own copy of this helper, which is local to the
    // constructor.
    auto onMain = [&mainQueue, alive = core_.alive()](std::function<void()> work) {
        mainQueue.post([alive, work = std::move(work)] {
            if (!alive.expired()) work();
        });
    };
    NotificationCenter& notifications = services.notifications;
    // The returned tokens are collected in observers_, which the destructor empties before
    // anything else is taken down.
    observers_.push_back(notifications.addObserver(kClearTranslationsNotification, [this, onMain](const Notification&) {
        onMain([this] { clearTranslations(); });
    }));
    observers_.push_back(notifications.addObserver(kDeviceChangedNotification, [this, onMain](const Notification& n) {
        // The notification is captured by value because the reference passed to the observer may
        // no longer be valid when the queued work runs.
        onMain([this, n] { capture_.handleDeviceChangeNotification(n); });
    }));
    observers_.push_back(notifications.addObserver(
        CaptureSession::kRoutingLostNotification,
        [this, onMain](const Notification&) { onMain([this] { capture_.handleRoutingLost(); }); }));
    observers_.push_back(
        notifications.addObserver(capture_notifications::kToggleCapture, [this, onMain](const Notification& n) {
            // The wanted state is read from the notification right away, so only that value has to
            // travel to the main queue.
            const auto desired = capture_notifications::requestedCaptureState(n.userInfo);
            onMain([this, desired] { toggleCapture(desired); });
        }));

    observers_.push_back(
        notifications.addObserver(capture_notifications::kResumeCapture,
                                  [this, onMain](const Notification&) { onMain([this] { resumeCapture(); }); }));
    // The shell's menu tells a paused capture from a running one.
    pauseWatch_ = observe([this, center = &notifications](const State& state) {
        // The observer is told of changes to any published field, so without this comparison each
        // new subtitle would announce the pause state again. Going from running to paused posts
        // once, and later changes during that pause post nothing.
        if (state.isCapturePaused == announcedPause_) return;
        // Stored before posting: should a listener change the state in response, the nested call
        // already compares against the new value and does not announce it twice.
        announcedPause_ = state.isCapturePaused;
        center->post(capture_notifications::kCapturePauseChanged, {},
                     capture_notifications::pauseUserInfo(state.isCapturePaused));
    });

    // Comes last, when all the parts it may reach through the rolling line are constructed and the
    // observers are in place.
    rollingLine_.startUpdateTimer();
}

PlayerViewModel::~PlayerViewModel() {
    mainThread_.check();
    // Incoming notifications are cut off first, so none can start new work while the parts below
    // are being stopped.
    observers_.clear();
    // Dropped before the tasks end, so state changes made during the shutdown are not announced as
    // pause changes.
    pauseWatch_ = {};
    // The timers call into the parts, so they are stopped while all parts still exist.
    rollingLine_.stopUpdateTimer();
    rollingLine_.cancelInactivityClear();
    liveTranslation_.stopLiveTranslationTimer();
    cues_.stopCueTicker();
    // The tasks end here, where they wait, also those that a caller outside
    // still waits for.
    core_.end();
    capture_.forgetSteps();
    // The parts go in the reverse order of their making; the capture
    // session's queue waits for a capture call still running.
}

// ---- Translation reset --------------------------------------------------------------

void PlayerViewModel::clearTranslations() {
    mainThread_.check();
    // The rolling line keeps its open segment outside the published state, so the change below
    // would not reach it.
    rollingLine_.clearPartialTranslation();
    modify([](State& state) {
        if (state.currentSegment) state.currentSegment = withoutTranslation(*state.currentSegment);
        for (auto& segment : state.segments) segment = withoutTranslation(segment);
        for (auto& segment : state.segmentHistory) segment = withoutTranslation(segment);
        // Leaves history browsing as well; -1 is no valid index and stands for no selected entry.
        state.isInHistoryMode = false;
        state.currentHistoryIndex = -1;
    });
    // The cue pipeline holds translations of its own by cue and by word; left in place, they could
    // bring the former language back.
    cues_.clearTranslations();
    core_.log.line("🗑️ Cleared all translations after language change");
}

// ---- The word card --------------------------------------------------------------

std::optional<Segment> PlayerViewModel::segmentContainingToken(const ClickableToken& token) const {
    mainThread_.check();
    // Compares ids, not text, so when a word such as "the" occurs in several segments the one
    // actually clicked is found.
    const auto holds = [&](const Segment& segment) {
        return std::any_of(segment.tokens.begin(), segment.tokens.end(),
                           [&](const ClickableToken& t) { return t.id == token.id; });
    };
    // The order matters when a segment is both on screen and in the history: the shown version
    // wins, with whatever translation it carries at the moment. The result is a copy, so it does
    // not follow later changes to the state.
    if (const auto& current = state().currentSegment; current && holds(*current)) return current;
    if (const auto& previous = state().previousSegment; previous && holds(*previous)) return previous;
    const auto& history = state().segmentHistory;
    // Walks from the back, where the newest entries are, so the latest of several entries holding
    // the same token is returned.
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        if (holds(*it)) return *it;
    // Reached when no searched segment holds the token, for example after its segment has left the
    // state; callers must handle the empty result.
    return std::nullopt;
}

void PlayerViewModel::setShowDefinitionFor(std::optional<ClickableToken> token) {
    mainThread_.check();
    // An empty token closes the card. It goes through modify so that observers learn of it like
    // any other published change.
    modify([&](State& state) { state.showDefinitionFor = std::move(token); });
}

}  // namespace tessarine
