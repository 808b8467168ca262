/*
 * Receives command URLs on the main thread and carries them out through the injected dependencies.
 * openURLs() parses each URL and either runs the command or queues it until becomeReady() replays
 * the queue in order of arrival. Both paths end in handleRemoteCommand(), which dispatches on the
 * command's type to settings, windows, the player link or a capture notification. Commands that
 * would show the window share revealPlayerWindow(), and those that start, stop or toggle the
 * capture share postCapture().
 */
#include "app/AppCommands.h"

#include "model/CaptureNotifications.h"
#include "model/StreamingPlatform.h"

#include <variant>

namespace tessarine {

namespace {

// Merges several lambdas into one callable whose overloads std::visit chooses between by the
// alternative's type.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Lets the handler types be deduced from the lambdas, which have no names to write out.
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

AppCommands::AppCommands(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // The handlers call menuBarItem without testing it, so an unset one is replaced by one that
    // answers null. The optional requestTermination and checkForUpdates are tested where they are
    // used instead.
    if (!deps_.menuBarItem) deps_.menuBarItem = []() -> TrayItemHost* { return nullptr; };
}

// Each URL is judged on its own: one that is no command is logged and skipped, and the rest still
// run. The termination test is repeated for each, because an earlier command of the same list may
// have been a `quit`.
void AppCommands::openURLs(const std::vector<std::string>& urls) {
    mainThread_.check();
    for (const std::string& url : urls) {
        std::optional<AIRemoteCommand> command = AIRemoteCommand::parse(url);
        if (!command) {
            deps_.log.line("⚠️ Lien ignoré : " + url);
            continue;
        }
        if (terminating()) {
            deps_.log.line("⏹️ AppDelegate: Quitting; dropped the command " + std::string(command->word()));
            continue;
        }
        // A `quit` never waits for the start: it stops it where it is (an
        // alert it waits on included), and what waited with it is dropped.
        if (isReadyForCommands_ || std::holds_alternative<AIRemoteCommand::Quit>(command->value())) {
            handleRemoteCommand(*command);
            continue;
        }
        // The queue is bounded by giving up the oldest command, so the latest requests are the
        // ones that survive a long start.
        if (pendingCommands_.size() >= kMaxPendingCommands) {
            deps_.log.line("⚠️ AppDelegate: " + std::to_string(kMaxPendingCommands) +
                           " commands already wait for the start; dropped the oldest (" +
                           std::string(pendingCommands_.front().word()) + ")");
            pendingCommands_.pop_front();
        }
        pendingCommands_.push_back(*command);
    }
}

void AppCommands::becomeReady() {
    mainThread_.check();
    // Set before the replay, so a command that arrives while a handler runs is carried out at once
    // instead of being queued with nobody left to replay it.
    isReadyForCommands_ = true;
    std::deque<AIRemoteCommand> commands;
    // The replay walks a local queue, which such a nested call cannot change; a second call finds
    // the member empty and replays nothing.
    commands.swap(pendingCommands_);
    deps_.log.line("✅ AppDelegate: Ready for commands");
    for (const AIRemoteCommand& command : commands) {
        // A `quit` among them ends the replay.
        if (terminating()) break;
        handleRemoteCommand(command);
    }
}

// Shows the player window without taking the keyboard focus from the program in front, such as the
// video player. Without a menu bar item or a window it does nothing, and a window already visible
// is neither raised nor published again.
void AppCommands::revealPlayerWindow() {
    if (deps_.menuBarItem() == nullptr) return;
    ui::FloatingPlayerWindow* window = findPlayerWindow();
    if (window == nullptr || window->isVisible()) return;
    // The attribute is set just for this show() and then put back, so later shows behave as the
    // window was configured.
    const bool withoutActivating = window->testAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window->show();
    window->raise();
    window->setAttribute(Qt::WA_ShowWithoutActivating, withoutActivating);
    deps_.playerLink.publishState(true);
}

// True starts, false stops and none toggles; the request goes out as a notification, so this class
// doesn't touch the capture itself.
void AppCommands::postCapture(std::optional<bool> start) {
    deps_.notifications.post(capture_notifications::kToggleCapture, {}, capture_notifications::toggleUserInfo(start));
}

void AppCommands::handleRemoteCommand(const AIRemoteCommand& command) {
    mainThread_.check();
    // Each alternative needs a handler here: a command type added to the variant without one does
    // not compile.
    std::visit(Overloaded{
                   [this](const AIRemoteCommand::Model& c) {
                       if (deps_.menuBarItem() == nullptr) return;
                       WeakAlive alive = alive_.weak();
                       // Copied, because the reference into the command may no longer be valid
                       // when the posted task runs.
                       const ASRModel model = c.model;
                       deps_.mainQueue.post([this, alive, model] {
                           // The task can outlive this object, so the weak token is tested before
                           // any member is reached through `this`.
                           if (!alive.expired()) deps_.playerLink.selectModel(model);
                       });
                   },
                   [this](const AIRemoteCommand::Install& c) {
                       revealPlayerWindow();
                       // Not tied to the window: the installation is requested even when
                       // revealPlayerWindow() found nothing to show.
                       deps_.playerLink.installModel(c.model);
                   },
                   [this](const AIRemoteCommand::Watch& c) {
                       deps_.defaults.setString(kStreamingPlatformKey, std::string(rawValue(c.platform)));
                       deps_.defaults.setString(kPlaybackLayoutKey, std::string(rawValue(c.layout)));
                       // Clears the rectangle an earlier `overlay` may have left, before the
                       // placement, so that it does not linger into a `watch`.
                       deps_.playerWindows.setCompanionOverlayRect(std::nullopt);
                       revealPlayerWindow();
                       deps_.playerWindows.placeOverlayWindow(c.platform, c.layout);
                       // Comes last, so the capture is requested after the window has been placed;
                       // it takes the same path as a plain `start`.
                       if (c.start) handleRemoteCommand(AIRemoteCommand::Start{});
                   },
                   [this](const AIRemoteCommand::Overlay& c) {
                       deps_.defaults.setString(kStreamingPlatformKey,
                                                std::string(rawValue(StreamingPlatform::tessarinePlayer)));
                       deps_.defaults.setString(kPlaybackLayoutKey, std::string(rawValue(PlaybackLayout::windowed)));
                       // The counterpart of the clearing in `watch`: the rectangle is handed over
                       // before placeOverlayWindow() is called. Platform and layout are fixed for
                       // this command, and are stored as settings just as `watch` stores its own.
                       deps_.playerWindows.setCompanionOverlayRect(c.rect);
                       revealPlayerWindow();
                       deps_.playerWindows.placeOverlayWindow(StreamingPlatform::tessarinePlayer,
                                                              PlaybackLayout::windowed);
                       if (c.start) handleRemoteCommand(AIRemoteCommand::Start{});
                   },
                   [this](const AIRemoteCommand::Start&) { postCapture(true); },
                   [this](const AIRemoteCommand::Stop&) { postCapture(false); },
                   [this](const AIRemoteCommand::Toggle&) { postCapture(std::nullopt); },
                   [this](const AIRemoteCommand::Show&) { revealPlayerWindow(); },
                   [this](const AIRemoteCommand::Hide&) {
                       if (deps_.menuBarItem() == nullptr) return;
                       ui::FloatingPlayerWindow* window = findPlayerWindow();
                       // A window already hidden returns early, so the state is published just
                       // when the visibility changes, as in revealPlayerWindow().
                       if (window == nullptr || !window->isVisible()) return;
                       window->hide();
                       deps_.playerLink.publishState(true);
                   },
                   [this](const AIRemoteCommand::Settings&) {
                       if (TrayItemHost* item = deps_.menuBarItem()) item->openSettings();
                   },
                   [this](const AIRemoteCommand::Vocabulary&) {
                       if (TrayItemHost* item = deps_.menuBarItem()) item->openVocabulary();
                   },
                   [this](const AIRemoteCommand::Quit&) {
                       if (deps_.requestTermination) deps_.requestTermination();
                   },
                   [this](const AIRemoteCommand::Update&) {
                       if (deps_.checkForUpdates) deps_.checkForUpdates();
                   },
               },
               command.value());
}

}  // namespace tessarine
