/*
 * Routes the computer's sound through a virtual device and gives the learner's own devices back
 * afterwards. The work is written as coroutines that keep their state on the main thread and send
 * sound server calls to a worker with offMain. Operations that change the server go through one
 * serial queue, operations_, while readings run beside it through runDetached(). Installing,
 * enabling and configuring first record the learner's default devices under a pending flag, which
 * a complete restore clears. Results are published in observable values, and failures reach the
 * caller's completion as typed errors.
 */
#include "audio/TessarineAudioManager.h"

#include "platform/Files.h"

#include <iterator>
#include <ostream>
#include <type_traits>

namespace tessarine {

namespace {

// For the log and messages only: the words are joined by single spaces without quoting, so the
// text cannot be split back into the same arguments.
std::string joined(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& a : argv) out += (out.empty() ? "" : " ") + a;
    return out;
}

// What a failed command said, in one line.
std::string failureMessage(const std::vector<std::string>& argv, const ProcessResult& result) {
    // The cases are tried from the most basic failure up: a program that did not start or ran out
    // of time is named as such, before its output is looked at.
    const std::string program = argv.empty() ? std::string("?") : argv.front();
    if (!result.started) return "cannot run " + program;
    if (result.timedOut) return program + " did not finish in time";
    std::string last;
    std::string line;
    for (char c : result.output) {
        if (c == '\n') {
            // Keeps the latest line that holds more than blanks. For "Connecting\nAccess
            // denied\r\n\n" the empty last line is passed over and "Access denied" remains once
            // the trailing return is trimmed.
            if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
            line.clear();
        } else {
            line += c;
        }
    }
    // Output that does not end in a newline leaves its last line here, unseen by the branch above.
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    while (!last.empty() && (last.back() == '\r' || last.back() == ' ')) last.pop_back();
    if (last.size() > 200) last.resize(200);
    if (!last.empty()) return last;
    return program + " ended with status " + std::to_string(result.exitCode);
}

}  // namespace

TessarineAudioManager::TessarineAudioManager(AudioSystem& audioSystem, VirtualAudioDriver& driver,
                                             ProcessRunner& processes, AudioOperationQueue& operations,
                                             NotificationCenter& notifications, UserDefaults& defaults,
                                             MainQueue& mainQueue, Log& log)
    : devices_(audioSystem, driver, processes, log),
      originals_(defaults, log),
      processes_(processes),
      operations_(operations),
      notifications_(notifications),
      mainQueue_(mainQueue),
      log_(log) {
    outputRemovedObserver_ =
        notifications.addObserver(kOutputRemovedNotification, [this, alive = alive_.weak()](const Notification&) {
            // The reaction is posted rather than run inside the notification. The manager may be
            // destroyed before the task's turn comes, so the task tests alive before it touches
            // this.
            mainQueue_.post([this, alive] {
                if (alive) followLostOutput();
            });
        });
}

TessarineAudioManager::~TessarineAudioManager() {
    // The order matters. The observer goes first so that it posts no further task, then the queued
    // operations are cancelled under both owner keys. Resetting alive_ makes tasks already posted
    // do nothing, and only then are the detached bodies dropped, so that none of those tasks
    // erases an entry from the cleared list.
    outputRemovedObserver_.reset();
    operations_.cancel(&launchOperations_);
    operations_.cancel(this);
    alive_.reset();
    detached_.clear();
    // A call of ours still running on the worker reaches our members: it
    // ends within its time limit, and its answer finds nobody to resume.
    operations_.waitForRunningCall();
}

Subscription TessarineAudioManager::observeChanges(std::function<void()> handler) {
    mainThread_.check();
    // The eight subscriptions share one handler. The new value is dropped, so the handler reads
    // what it needs from the manager. It must not be empty, since it is called without a test.
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    auto call = [shared](const auto&) { (*shared)(); };
    auto subscriptions = std::make_shared<std::vector<Subscription>>();
    subscriptions->push_back(status_.subscribe(call));
    subscriptions->push_back(canAutoFix_.subscribe(call));
    subscriptions->push_back(currentOutputDevice_.subscribe(call));
    subscriptions->push_back(availableOutputDevices_.subscribe(call));
    subscriptions->push_back(selectedRealOutputDevice_.subscribe(call));
    subscriptions->push_back(isTessarineRoutingEnabled_.subscribe(call));
    subscriptions->push_back(userMessage_.subscribe(call));
    subscriptions->push_back(isShowingUserMessage_.subscribe(call));
    // The returned subscription owns the eight others and ends them together.
    return Subscription([subscriptions] { subscriptions->clear(); });
}

// The object tells the listeners what is asked of them: "stop" and "start" frame a change made
// with capture running, and no object announces a plain change of output.
void TessarineAudioManager::postDeviceChanged(std::optional<std::string> object) {
    mainThread_.check();
    if (object)
        notifications_.post(kDeviceChangedNotification, *object);
    else
        notifications_.post(kDeviceChangedNotification);
}

// ---- Running operations ------------------------------------------------------

void TessarineAudioManager::runDetached(Async<void> body) {
    mainThread_.check();
    // The list owns the coroutine while it runs. The iterator kept in entry has to stay valid
    // while other bodies are added and removed, which a container that moves its elements would
    // not allow.
    detached_.push_back(std::move(body));
    const auto entry = std::prev(detached_.end());
    WeakAlive alive = alive_.weak();
    entry->start([this, alive, entry] {
        // This callback is called as the coroutine finishes. Erasing the entry right here would
        // destroy a coroutine that is still on the call stack, so the erasure waits for a later
        // turn of the main queue.
        mainQueue_.post([this, alive, entry] {
            if (alive) detached_.erase(entry);
        });
    });
}

// The operations end with their completion called once, whatever they
// throw: an error of another kind than the operation's own is logged and
// passed on with its text.

// ---- Blocking queries on the main thread ------------------------------------------

bool TessarineAudioManager::isRoutingDevicePresent() {
    mainThread_.check();
    return devices_.isRoutingDevicePresent();
}

bool TessarineAudioManager::isRoutedAsDefaultOutput() {
    mainThread_.check();
    return devices_.isRoutedAsDefaultOutput();
}

std::optional<AudioDeviceID> TessarineAudioManager::findMultiOutputDevice() {
    mainThread_.check();
    return devices_.findMultiOutputDevice();
}

std::optional<AudioDeviceID> TessarineAudioManager::multiOutputRealDevice() {
    mainThread_.check();
    return devices_.multiOutputRealDevice();
}

std::optional<AudioDeviceID> TessarineAudioManager::loadPreferredOutput() {
    mainThread_.check();
    // The settings keep a description of the device, not its id, so the description is matched
    // against the server's devices at each call.
    return devices_.findPreferredOutput(originals_.preferredOutput());
}

void TessarineAudioManager::savePreferredOutput(AudioDeviceID device) {
    mainThread_.check();
    originals_.keepPreferredOutput(devices_.outputNames(device));
}

bool TessarineAudioManager::isRoutingDevice(AudioDeviceID device) {
    mainThread_.check();
    return devices_.isRoutingDevice(device);
}

void TessarineAudioManager::destroyRoutingDevices() {
    mainThread_.check();
    devices_.destroyRoutingDevices();
}

// Turns any exception into a logged line and its text. The pointer must not be null, because
// rethrowing a null one is undefined; the callers test it first. Something thrown that is not a
// std::exception keeps the text "unknown error".
std::string TessarineAudioManager::unexpectedError(std::exception_ptr error) {
    mainThread_.check();
    std::string text = "unknown error";
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    log_.line("❌ Unexpected error in an audio operation: " + text);
    return text;
}

// Makes an exception into a value: none for success, the DriverError as thrown, or an unexpected
// error carrying the text of anything else. The awaiter therefore needs no try block, which
// queued() relies on for the activation at launch.
Async<std::optional<DriverError>> TessarineAudioManager::driverResult(Async<void> body) {
    mainThread_.check();
    std::optional<DriverError> error;
    std::exception_ptr other;
    try {
        co_await std::move(body);
    } catch (const DriverError& e) {
        error = e;
    } catch (...) {
        other = std::current_exception();
    }
    if (other) error = DriverError::unexpected(unexpectedError(other));
    co_return error;
}

Async<void> TessarineAudioManager::reportDriverResult(Async<void> body, DriverCompletion completion) {
    mainThread_.check();
    std::optional<DriverError> error = co_await driverResult(std::move(body));
    if (completion) completion(std::move(error));
}

Async<void> TessarineAudioManager::reportInstallationResult(Async<void> body, InstallationCompletion completion) {
    mainThread_.check();
    // The same conversion as in driverResult(), for the installation's own error type. A foreign
    // exception is passed on as installationFailed with its text, so the completion hears of that
    // as well.
    std::optional<DriverInstallationError> error;
    std::exception_ptr other;
    try {
        co_await std::move(body);
    } catch (const DriverInstallationError& e) {
        error = e;
    } catch (...) {
        other = std::current_exception();
    }
    if (other) error = DriverInstallationError::installationFailed(unexpectedError(other));
    if (completion) completion(error);
}

Async<AutoActivationResult> TessarineAudioManager::checkedAutoActivation() {
    mainThread_.check();
    // A check that fails says so: it is neither a routing to activate nor a
    // missing driver.
    AutoActivationResult result = AutoActivationResult::needsActivation;
    std::exception_ptr other;
    try {
        result = co_await checkAutoActivationAsync();
    } catch (...) {
        other = std::current_exception();
    }
    if (other) result = AutoActivationResult::error(unexpectedError(other));
    co_return result;
}

// Logs a failure and ends normally, so whoever awaits the restore, or gave it a completion, goes
// on whether the restore worked or not.
Async<void> TessarineAudioManager::checkedRestore() {
    mainThread_.check();
    std::exception_ptr other;
    try {
        co_await restoreOriginalAudioDeviceAsync();
    } catch (...) {
        other = std::current_exception();
    }
    if (other) unexpectedError(other);
}

namespace {

// A serialised operation that hands its body's answer to whoever awaits it
// (nobody, once the awaiter has gone).
template <typename T>
Async<void> answering(Async<T> body, Signal<T> answer) {
    // The answer is set only when the body returns. A body given to queued() must therefore turn
    // its own exceptions into a result, as checkedAutoActivation(), driverResult() and
    // checkedRestore() do; otherwise the awaiter would get no answer.
    answer.set(co_await std::move(body));
}

// A body without a result still has to wake its awaiter: the true says only that it has ended.
Async<void> answering(Async<void> body, Signal<bool> answer) {
    co_await std::move(body);
    answer.set(true);
}

template <typename T>
Async<void> calling(Async<T> body, std::function<void(T)> completion) {
    T answer = co_await std::move(body);
    if (completion) completion(std::move(answer));
}

Async<void> calling(Async<void> body, std::function<void()> completion) {
    co_await std::move(body);
    if (completion) completion();
}

}  // namespace

// Lets a coroutine wait for its turn in the serial queue. The body is wrapped so that it sets a
// signal at its end, and the caller waits on that signal. The owner key decides which cancel call
// drops the entry, so launch steps can be cancelled apart from the rest.
template <typename T>
Async<T> TessarineAudioManager::queued(Async<T> body, AudioOperationQueue::Owner owner) {
    mainThread_.check();
    // A signal needs a value to carry and void has none, hence the bool.
    if constexpr (std::is_void_v<T>) {
        Signal<bool> answer;
        operations_.add(owner, answering(std::move(body), answer));
        co_await answer.wait();
    } else {
        Signal<T> answer;
        operations_.add(owner, answering(std::move(body), answer));
        co_return co_await answer.wait();
    }
}

// ---- Status and detection ------------------------------------------------------

namespace {

// A refresh reads the server only; the completion runs whatever happens.
Async<void> thenRun(Async<void> body, std::function<void()> completion) {
    try {
        co_await std::move(body);
    } catch (...) {
    }
    if (completion) completion();
}

}  // namespace

void TessarineAudioManager::refreshStatus(std::function<void()> completion) {
    mainThread_.check();
    runDetached(thenRun(refreshStatusAsync(), std::move(completion)));
}

Async<void> TessarineAudioManager::refreshStatusAsync() {
    mainThread_.check();
    co_await wait(0.1);
    // The call takes a reference to devices_ alone. Code run on the worker must stay off the
    // observables and the settings, which belong to the main thread. The reference stays valid
    // because the destructor waits for a running call.
    const bool installed = co_await offMain([&devices = devices_] { return devices.isVirtualDriverInstalled(); });
    virtualDriverAtLastRead_ = installed;
    // Without the driver, whatever an earlier refresh found is stale, so both detection results,
    // the repair offer and the output name are cleared. The routing flag is not touched in this
    // method; the operations that change or read the routing set it.
    if (!installed) {
        lastRoutingDevicePresent_ = false;
        lastRoutedAsDefaultOutput_ = false;
        status_.set(DriverStatus::notInstalled);
        canAutoFix_.set(false);
        currentOutputDevice_.set("");
        co_return;
    }
    // Both tests, also the second when the first fails: the setup window
    // shows each of them.
    struct Detection {
        bool present = false;
        bool routed = false;
    };
    const Detection detection = co_await offMain([&devices = devices_] {
        Detection d;
        d.present = devices.isRoutingDevicePresent();
        d.routed = devices.isRoutedAsDefaultOutput();
        return d;
    });
    lastRoutingDevicePresent_ = detection.present;
    lastRoutedAsDefaultOutput_ = detection.routed;
    // Configured needs both tests. With the multi-output device present but headphones as the
    // default output, the status is installedNotConfigured and the automatic repair is offered.
    if (!detection.present || !detection.routed) {
        status_.set(DriverStatus::installedNotConfigured);
        canAutoFix_.set(true);
    } else {
        status_.set(DriverStatus::configured);
        canAutoFix_.set(false);
    }
    co_await refreshCurrentOutputNameAsync();
}

Async<void> TessarineAudioManager::refreshCurrentOutputNameAsync() {
    mainThread_.check();
    std::string outputName = co_await offMain([&devices = devices_] { return devices.defaultOutputName(); });
    currentOutputDevice_.set(std::move(outputName));
}

namespace {

// A reading handed to its completion; one that failed reads as nothing found.
template <typename T>
Async<void> deliver(Async<T> reading, std::function<void(T)> completion) {
    // A failed reading delivers this empty value: false for readRoutingInPlace(), no device for
    // readFallbackOutputDevice(). The completion cannot tell it from a real negative answer.
    T value{};
    try {
        value = co_await std::move(reading);
    } catch (...) {
    }
    if (completion) completion(std::move(value));
}

}  // namespace

Async<DriverReading> TessarineAudioManager::readDriverAsync() {
    mainThread_.check();
    co_return co_await offMain([&devices = devices_] { return devices.readDriver(); });
}

Async<RoutingReading> TessarineAudioManager::readRoutingAsync() {
    mainThread_.check();
    co_return co_await offMain([&devices = devices_] { return devices.readRouting(); });
}

// Only the combined answer counts here, so the second test is skipped when the first fails, unlike
// in refreshStatusAsync().
Async<bool> TessarineAudioManager::routingInPlaceAsync() {
    mainThread_.check();
    co_return co_await offMain(
        [&devices = devices_] { return devices.isRoutingDevicePresent() && devices.isRoutedAsDefaultOutput(); });
}

Async<std::optional<AudioDeviceID>> TessarineAudioManager::fallbackOutputDeviceAsync() {
    mainThread_.check();
    co_return co_await offMain([&devices = devices_] { return devices.fallbackOutputDevice(); });
}

// Like the other readings below, this does not wait for the operation queue. It answers during a
// long operation, and may then see the server half way through a routing change.
void TessarineAudioManager::readDriver(std::function<void(DriverReading)> completion) {
    mainThread_.check();
    runDetached(deliver(readDriverAsync(), std::move(completion)));
}

void TessarineAudioManager::readRouting(std::function<void(RoutingReading)> completion) {
    mainThread_.check();
    runDetached(deliver(readRoutingAsync(), std::move(completion)));
}

void TessarineAudioManager::readRoutingInPlace(std::function<void(bool)> completion) {
    mainThread_.check();
    runDetached(deliver(routingInPlaceAsync(), std::move(completion)));
}

void TessarineAudioManager::readFallbackOutputDevice(std::function<void(std::optional<AudioDeviceID>)> completion) {
    mainThread_.check();
    runDetached(deliver(fallbackOutputDeviceAsync(), std::move(completion)));
}

// ---- Installation ------------------------------------------------------------

void TessarineAudioManager::reinstallDriver(InstallationCompletion completion) {
    mainThread_.check();
    operations_.add(this, reportInstallationResult(reinstallDriverAsync(), std::move(completion)));
}

void TessarineAudioManager::restartCoreAudio(InstallationCompletion completion) {
    mainThread_.check();
    operations_.add(this, reportInstallationResult(restartCoreAudioAsync(), std::move(completion)));
}

// Writes the configuration fragment for the server's next start, then tries to create the device
// in the running server. The server is restarted only if that did not yield both the output and
// the input side. Errors leave as DriverInstallationError, or are converted by
// reportInstallationResult().
Async<void> TessarineAudioManager::reinstallDriverAsync() {
    mainThread_.check();
    log_.line("🔄 TessarineAudioManager: Reinstalling driver...");
    const auto server = co_await offMain([&devices = devices_] { return devices.runningServer(); });
    if (!server) {
        log_.line("❌ No sound server answers");
        throw DriverInstallationError::noSoundServer();
    }
    log_.line("✅ Found " + soundServerName(*server) +
              ", configuration fragment: " + devices_.fragmentPath(*server).string());

    log_.line("📝 Writing the sound server configuration...");
    const SoundServerKind kind = *server;
    try {
        co_await offMain([&devices = devices_, kind] { devices.writeFragment(kind); });
    } catch (const FileWriteError& error) {
        log_.line(std::string("❌ Installation error: ") + error.what());
        throw DriverInstallationError::installationFailed(error.what());
    }
    // A new input can become the server's default by itself (PulseAudio
    // prefers it to a monitor): the learner's devices are recorded first.
    co_await saveOriginalDevicesAsync();
    const AudioStatus loaded = co_await offMain([&devices = devices_] { return devices.loadVirtualDevice(); });
    // Both sides made by the running server: the fragment only has to wait
    // for its next start, and a restart would only leave the learner without
    // sound for a while (or for good, when the server does not come back).
    bool inRunningServer = false;
    // A successful load is not taken as proof: both sides are looked up, and a missing one leads
    // to the restart below.
    if (loaded == kAudioStatusOK)
        inRunningServer = co_await offMain([&devices = devices_] {
            return devices.findVirtualDevice(AudioScope::output).has_value() &&
                   devices.findVirtualDevice(AudioScope::input).has_value();
        });
    else
        log_.line("⚠️ The sound server did not create the device now (error " + std::to_string(loaded) +
                  "); it will at its restart");
    log_.line("✅ Driver installed successfully");

    if (inRunningServer) {
        log_.line(
            "ℹ️ The running sound server made the device: no restart, the configuration applies at its next "
            "start");
    } else {
        // The true lets the restart count as done when no restart command is known but the device
        // already exists. If the restart throws, the refresh and the closing log line are skipped.
        co_await restartSoundServerAsync(true);
        co_await wait(2.0);
    }
    co_await refreshStatusAsync();
    log_.line("✅ Driver reinstallation complete!");
}

Async<void> TessarineAudioManager::restartCoreAudioAsync() {
    mainThread_.check();
    co_await restartSoundServerAsync(false);
}

// Asks for the commands that suit the running server, runs them, then polls until a server
// answers. Success is judged by that answer rather than by the exit status of the commands. It
// throws when there is no server to restart, no way to restart it, a command fails with the old
// server still answering, or no server comes back.
Async<void> TessarineAudioManager::restartSoundServerAsync(bool afterInstallation) {
    mainThread_.check();
    log_.line("🔄 Restarting the sound server...");
    const auto server = co_await offMain([&devices = devices_] { return devices.runningServer(); });
    if (!server) {
        log_.line("❌ No sound server answers, nothing to restart");
        throw DriverInstallationError::noSoundServer();
    }
    const SoundServerKind kind = *server;
    const auto commands = co_await offMain([&devices = devices_, kind] { return devices.restartCommands(kind); });
    if (commands.empty()) {
        // PipeWire run without a systemd user instance, for one, cannot be
        // restarted from here.
        bool devicePresent = false;
        // Only an installation can be satisfied by a device that is already there. A restart asked
        // for by itself has to take place, so for that request an empty command list is a failure.
        if (afterInstallation)
            devicePresent = co_await offMain([&devices = devices_] { return devices.isVirtualDriverInstalled(); });
        if (devicePresent) {
            log_.line("ℹ️ No known way to restart " + soundServerName(*server) +
                      "; the device is already in the running server, the configuration applies at its next start");
            co_return;
        }
        log_.line("❌ No known way to restart " + soundServerName(*server));
        const std::string reason = "aucun moyen connu de redémarrer " + soundServerName(*server);
        throw DriverInstallationError::restartFailed(
            afterInstallation ? reason + ", et le serveur en cours n'a pas créé le périphérique Tessarine Audio"
                              : reason);
    }

    // The last command starts the server again. When the ones before only
    // ask the old server to end (`pulseaudio --kill`), the start waits for
    // that end: a start while the old daemon is still going finds it
    // running, does nothing, and the old one then ends, leaving none.
    const auto stillRunning =
        co_await offMain([&devices = devices_, kind] { return devices.stillRunningCommand(kind); });
    // Holding the start back needs at least two commands, one that ends the server and a last one
    // that starts it. A single command is itself the restart and runs in the loop below.
    const bool startAfterEnd = stillRunning && commands.size() >= 2;
    const std::vector<std::string> start = commands.back();
    // With two commands and the start held back, i + 1 < 2 lets only the first one run. Otherwise
    // the bound is the full list and the start command runs here too.
    for (std::size_t i = 0; i + (startAfterEnd ? 1 : 0) < commands.size(); ++i) {
        // A failed step is passed over when the start is held back, since the checks below find
        // out whether the old server has ended. In the other case it is fatal only if a server
        // still answers; a silent server goes on to the start attempts.
        if (co_await runRestartStep(commands[i]) || startAfterEnd) continue;
        // A restart that did not happen, the old server still answering:
        // it has not read the new configuration. (The command's own words
        // are in the console; the learner's alert is in French.)
        const bool stillAnswers = co_await offMain([&devices = devices_] { return devices.serverAnswers(); });
        if (stillAnswers)
            throw DriverInstallationError::restartFailed("la commande « " + joined(commands[i]) + " » a échoué");
    }
    if (startAfterEnd) {
        const std::vector<std::string> check = *stillRunning;
        bool ended = false;
        for (int i = 0; i < kServerEndChecks && !ended; ++i) {
            auto checking = offMain([&devices = devices_, check] { return devices.runRestartCommand(check); });
            // The command asks whether the old server is still running, so its failure is the
            // awaited news. The loop ends at the first failure or after kServerEndChecks tries,
            // pausing only while the server is still there.
            ended = !(co_await std::move(checking)).succeeded();
            if (!ended) co_await wait(kServerPollInterval);
        }
        if (!ended) log_.line("⚠️ The old sound server has not ended yet, starting the new one anyway");
    }
    for (int attempt = 0; attempt < kServerStartAttempts; ++attempt) {
        // If the loop above has already run the start command, the first attempt only polls and
        // the later ones run it again. If the start was held back, the first attempt has to run it
        // as well.
        if (startAfterEnd || attempt > 0) co_await runRestartStep(start);
        bool answers = false;
        for (int i = 0; i < kServerAnswerChecks && !answers; ++i) {
            answers = co_await offMain([&devices = devices_] { return devices.serverAnswers(); });
            if (!answers) co_await wait(kServerPollInterval);
        }
        if (answers) {
            log_.line("✅ Sound server restarted");
            co_await wait(1.5);
            co_return;
        }
        log_.line("⚠️ No sound server answers yet");
    }
    log_.line("❌ The sound server did not come back after its restart");
    throw DriverInstallationError::soundServerNotBack();
}

// Runs one command and returns whether it succeeded, logging a failure instead of throwing. The
// arguments are taken by value because the coroutine still needs them after it has been suspended,
// when a caller's temporary could be gone.
Async<bool> TessarineAudioManager::runRestartStep(std::vector<std::string> argv) {
    mainThread_.check();
    log_.line("   $ " + joined(argv));
    auto running = offMain([&devices = devices_, argv] { return devices.runRestartCommand(argv); });
    const auto result = co_await std::move(running);
    // A failed step is not the end of the restart: whether a server answers
    // afterwards is.
    if (!result.succeeded()) log_.line("⚠️ Restart error: " + failureMessage(argv, result));
    co_return result.succeeded();
}

// ---- Messages and tools ----------------------------------------------------------

void TessarineAudioManager::showUserMessage(const std::string& text, Duration duration) {
    mainThread_.check();
    // Each message gets its own number, so a timer can tell whether its message is still the
    // current one. A message shown for 5 seconds and replaced after 3 by one for 4 seconds leaves
    // the second in place at second 5, because 1 is no longer the current number; the second's own
    // timer clears it at second 7.
    const std::uint64_t generation = ++messageGeneration_;
    userMessage_.set(text);
    isShowingUserMessage_.set(true);
    WeakAlive alive = alive_.weak();
    mainQueue_.postAfter(duration, [this, alive, generation] {
        if (!alive || generation != messageGeneration_) return;
        // Hidden before the text is removed, as the text was set before the message was shown: an
        // observer does not find a visible message without text.
        isShowingUserMessage_.set(false);
        userMessage_.set(std::nullopt);
    });
}

bool TessarineAudioManager::launchFirstInstalled(const std::vector<std::vector<std::string>>& candidates) {
    mainThread_.check();
    // The order of the list is the order of preference, and the first program found is launched.
    // Each candidate must hold at least the program's name. True says that a tool was found and
    // its launch requested, not that a window opened.
    for (const auto& argv : candidates) {
        if (!processes_.findExecutable(argv.front())) continue;
        processes_.launch(argv);
        return true;
    }
    log_.line("⚠️ No sound tool installed (pavucontrol, gnome-control-center, systemsettings)");
    return false;
}

bool TessarineAudioManager::openAudioMidiSetup() {
    mainThread_.check();
    // This tool is tried first here, with the tab given by its argument; openSoundSettings() has
    // it as its last resort.
    if (processes_.findExecutable("pavucontrol")) {
        processes_.launch({"pavucontrol", "--tab=3"});
        return true;
    }
    return openSoundSettings();
}

bool TessarineAudioManager::openSoundSettings() {
    mainThread_.check();
    return launchFirstInstalled(
        {{"gnome-control-center", "sound"}, {"systemsettings", "kcm_pulseaudio"}, {"pavucontrol", "--tab=3"}});
}

// ---- Device choice -------------------------------------------------------------

// The settings belong to the main thread: what is kept of a device is read
// from the server first (on the worker, in the operations), then written.

Async<void> TessarineAudioManager::saveOriginalDevicesAsync() {
    mainThread_.check();
    // A pending record must not be overwritten. Once the routing is on, the defaults are the
    // Tessarine devices themselves, and recording those would lose the learner's own. When the
    // output is changed with the routing on, this method is called again and leaves here.
    if (originals_.originalsPending()) co_return;
    struct Defaults {
        std::optional<KeepableDevice> output;
        std::optional<KeepableDevice> input;
    };
    const Defaults found = co_await offMain([&devices = devices_] {
        Defaults d;
        d.output = devices.defaultOutputNames();
        d.input = devices.defaultInputNames();
        return d;
    });
    originals_.keepOriginalOutput(found.output);
    originals_.keepOriginalInput(found.input);
    // Set after both devices are kept. There is no suspension between the three writes, so other
    // main-thread code does not see the flag without the record behind it.
    originals_.setOriginalsPending(true);
}

// ---- Devices and defaults ------------------------------------------------------

Async<void> TessarineAudioManager::setDefaultInputToVirtualDeviceAsync() {
    mainThread_.check();
    // The originals are recorded on the main thread between the server's
    // reads and its write.
    const auto virtualInput = co_await offMain([&devices = devices_] { return devices.virtualInputToSet(); });
    // With no input to set, the defaults stay as they are, so nothing needs recording either.
    if (!virtualInput) co_return;
    co_await saveOriginalDevicesAsync();
    const AudioDeviceID device = *virtualInput;
    co_await offMain([&devices = devices_, device] { devices.setDefaultInput(device); });
}

void TessarineAudioManager::setDefaultInputToVirtualDevice(std::function<void()> completion) {
    mainThread_.check();
    // thenRun() drops exceptions, so the completion says that the attempt has ended, not that it
    // worked.
    operations_.add(this, thenRun(setDefaultInputToVirtualDeviceAsync(), std::move(completion)));
}

Async<AudioDeviceID> TessarineAudioManager::createMultiOutputDevice(std::string deviceName, AudioDeviceID mainDevice,
                                                                    std::vector<AudioDeviceID> additionalDevices) {
    mainThread_.check();
    auto creation = offMain([&devices = devices_, deviceName, mainDevice, additionalDevices] {
        return devices.createMultiOutput(deviceName, mainDevice, additionalDevices);
    });
    const AudioDeviceID created = co_await std::move(creation);
    // The id is handed out only after this pause. followLostOutputAsync() goes to devices_
    // directly to avoid it, because the learner is without sound at that moment.
    co_await wait(1.0);
    co_return created;
}

Async<AudioDeviceID> TessarineAudioManager::createAggregateDevice(std::string deviceName,
                                                                  std::vector<AudioDeviceID> devices) {
    mainThread_.check();
    log_.line("🔨 Creating Aggregate Device '" + deviceName + "'...");
    log_.line("   Devices to aggregate: " + std::to_string(devices.size()) + " device(s)");
    // Refused before the server is asked for anything.
    if (devices.empty()) throw DriverError::noOutputDevice();

    // The capture is called server because devices is the parameter here, the list of ids to
    // gather.
    auto creation =
        offMain([&server = devices_, deviceName, devices] { return server.createAggregate(deviceName, devices); });
    const AudioDeviceID created = co_await std::move(creation);
    co_await wait(1.0);
    co_return created;
}

// ---- Routing ---------------------------------------------------------------------

void TessarineAudioManager::enableRouting(AudioDeviceID output, bool restartCapture, DriverCompletion completion) {
    mainThread_.check();
    operations_.add(this, reportDriverResult(enableRoutingAsync(output, restartCapture), std::move(completion)));
}

void TessarineAudioManager::disableRouting(DriverCompletion completion) {
    mainThread_.check();
    operations_.add(this, reportDriverResult(disableRoutingAsync(), std::move(completion)));
}

void TessarineAudioManager::changeOutputDevice(AudioDeviceID device, DriverCompletion completion) {
    mainThread_.check();
    operations_.add(this, reportDriverResult(changeOutputDeviceAsync(device), std::move(completion)));
}

// Asks the capture to stop and waits for its confirmation, but not for longer than the timeout.
// The notification answers true and the timer answers false, so the wait ends even if no capture
// is listening. The result is information for the log: the caller goes on in both cases.
Async<bool> TessarineAudioManager::stopCaptureAndWait() {
    mainThread_.check();
    Signal<bool> answer;
    MainQueue* queue = &mainQueue_;
    // Registered before the request goes out, so that an answer given from
    // within the post is not lost; the answer is taken on the main queue.
    auto observer = notifications_.addObserver(kCaptureStoppedNotification, [answer, queue](const Notification&) {
        // The task holds the signal and a pointer to the queue, not this, so one that runs late
        // does not reach into the manager.
        queue->post([answer]() mutable { answer.set(true); });
    });
    mainQueue_.postAfter(kCaptureStopTimeout, [answer]() mutable { answer.set(false); });

    log_.line("📤 Requesting capture stop...");
    postDeviceChanged("stop");
    const bool confirmed = co_await answer.wait();
    // Released as soon as there is an answer, so that a later stop is not taken for a reply to
    // this request.
    observer.reset();
    if (confirmed)
        log_.line("✅ Received capture stopped confirmation");
    else
        log_.line("⚠️ Timeout waiting for capture stop, proceeding anyway");
    co_return confirmed;
}

// Makes the sound go through the virtual device while it is still heard on the given output. The
// preference and the learner's defaults are recorded before anything changes, then routeThrough()
// does the change between an optional stop and start of the capture. On a DriverError the
// published state is read again from the server before the error goes on to the caller.
Async<void> TessarineAudioManager::enableRoutingAsync(AudioDeviceID output, bool restartCapture) {
    mainThread_.check();
    const KeepableDevice names = co_await offMain([&devices = devices_, output] {
        devices.log("🔊 Enabling Tessarine routing with output: " + devices.name(output));
        return devices.outputNames(output);
    });
    // Kept before the virtual device is looked for, so the learner's choice survives even if the
    // routing then fails.
    originals_.keepPreferredOutput(names);
    const auto virtualDevice = co_await offMain([&devices = devices_] { return devices.virtualOutputDevice(); });
    if (!virtualDevice) throw DriverError::notInstalled();
    co_await saveOriginalDevicesAsync();

    if (restartCapture) {
        const bool confirmed = co_await stopCaptureAndWait();
        if (confirmed)
            log_.line("✅ Capture confirmed stopped, proceeding with device change");
        else
            log_.line("⚠️ Capture did not confirm it had stopped, proceeding with device change");
    }

    // C++ does not allow co_await inside a catch handler. The error is therefore copied out, and
    // the refresh runs after the try block.
    std::optional<DriverError> failure;
    try {
        co_await routeThrough(output, *virtualDevice);
    } catch (const DriverError& error) {
        failure = error;
    }
    // routeThrough() removes the old routing devices early, so a failure may leave the server in a
    // state that the published values no longer describe.
    if (failure) co_await refreshPublishedState();
    // A capture stopped for the change comes back, whether the change worked
    // or not.
    if (restartCapture) postDeviceChanged("start");
    if (failure) throw *failure;
}

Async<void> TessarineAudioManager::routeThrough(AudioDeviceID output, AudioDeviceID virtualDevice) {
    mainThread_.check();
    // The name is read in the same worker call, ahead of the removal. The old devices go before
    // the new one is made, so until the default is set below there is no Tessarine routing;
    // followLostOutputAsync() uses the opposite order.
    const auto outputName = co_await offMain([&devices = devices_, output] {
        auto n = devices.name(output);
        devices.destroyRoutingDevices();
        return n;
    });
    co_await wait(0.3);
    // The real output is the main device and the virtual one is added to it: the sound stays
    // audible while a copy goes to the virtual device.
    std::vector<AudioDeviceID> additional{virtualDevice};
    const AudioDeviceID multiOutput = co_await createMultiOutputDevice(kMultiOutputName, output, additional);
    co_await wait(0.5);
    const AudioStatus status =
        co_await offMain([&devices = devices_, multiOutput] { return devices.setDefaultOutputDevice(multiOutput); });
    // Thrown before any flag is changed. The caller publishes what the server really shows.
    if (status != kAudioStatusOK) throw DriverError::setDefaultFailed();
    log_.line("✅ Tessarine routing enabled with " + outputName);
    isTessarineRoutingEnabled_.set(true);
    wantsRouting_ = true;
    selectedRealOutputDevice_.set(AudioDevice{output});
    // Done only once the output side stands. It finds the originals already recorded and so leaves
    // that record alone.
    co_await setDefaultInputToVirtualDeviceAsync();
    co_await refreshStatusAsync();
}

// Used after a failed change: asks the server whether the routing is in place instead of assuming
// either outcome.
Async<void> TessarineAudioManager::refreshPublishedState() {
    mainThread_.check();
    const bool routed = co_await offMain([&devices = devices_] { return devices.isRoutedAsDefaultOutput(); });
    isTessarineRoutingEnabled_.set(routed);
    // This can turn the wish for routing on but not off, so a failed attempt does not erase what
    // was asked for.
    wantsRouting_ = wantsRouting_ || routed;
    co_await refreshStatusAsync();
}

Async<void> TessarineAudioManager::disableRoutingAsync() {
    mainThread_.check();
    log_.line("🔇 Disabling Tessarine routing...");
    // Cleared before the first server call. If the switch below fails, refreshPublishedState()
    // sets it again only when the server is still routed.
    wantsRouting_ = false;
    std::optional<AudioDeviceID> target;
    // The target is settled before the routing devices are removed: the selected output if there
    // is one, else the server's fallback.
    if (const auto& selected = selectedRealOutputDevice_.get()) target = selected->id;
    if (!target) target = co_await offMain([&devices = devices_] { return devices.fallbackOutputDevice(); });

    co_await offMain([&devices = devices_] { devices.destroyRoutingDevices(); });
    co_await wait(0.5);

    // Each switch logs its line on the worker, before its answer comes back.
    if (target) {
        const AudioDeviceID direct = *target;
        const bool switched = co_await offMain(
            [&devices = devices_, direct] { return devices.switchOutput(direct, "Switched to direct output"); });
        // By now the routing devices are gone although the default did not move, so the state is
        // read again before the error is thrown.
        if (!switched) {
            co_await refreshPublishedState();
            throw DriverError::setDefaultFailed();
        }
        isTessarineRoutingEnabled_.set(false);
        co_await refreshStatusAsync();
        co_return;
    }

    // Reached when neither a selection nor a fallback was known. With the routing devices removed,
    // the first remaining real output is taken.
    const auto outputs = co_await offMain([&devices = devices_] { return devices.realOutputDevices(); });
    if (outputs.empty()) {
        co_await refreshPublishedState();
        throw DriverError::noOutputDevice();
    }
    const AudioDeviceID fallback = outputs.front().id;
    const bool switched = co_await offMain(
        [&devices = devices_, fallback] { return devices.switchOutput(fallback, "Switched to fallback output"); });
    if (!switched) {
        co_await refreshPublishedState();
        throw DriverError::setDefaultFailed();
    }
    isTessarineRoutingEnabled_.set(false);
    co_await refreshStatusAsync();
}

Async<void> TessarineAudioManager::changeOutputDeviceAsync(AudioDeviceID device) {
    mainThread_.check();
    co_await offMain(
        [&devices = devices_, device] { devices.log("🔄 Changing output device to: " + devices.name(device)); });
    // With the routing on, the default output has to remain the multi-output device, so a new
    // output means rebuilding that device around it. The true stops the capture for the change and
    // starts it again afterwards.
    if (isTessarineRoutingEnabled_.get()) {
        co_await enableRoutingAsync(device, true);
        co_return;
    }
    const bool changed =
        co_await offMain([&devices = devices_, device] { return devices.switchOutput(device, "Output changed to"); });
    if (!changed) throw DriverError::setDefaultFailed();
    // Published only after the switch worked. The closing notification carries no object, since
    // the capture was not stopped on this path.
    selectedRealOutputDevice_.set(AudioDevice{device});
    co_await refreshCurrentOutputNameAsync();
    postDeviceChanged(std::nullopt);
}

void TessarineAudioManager::followLostOutput(DriverCompletion completion) {
    mainThread_.check();
    operations_.add(this, reportDriverResult(followLostOutputAsync(), std::move(completion)));
}

// Moves the routing to another real output when the one it played on disappears. The new device is
// created and made the default first, and the old one is removed afterwards, which keeps the
// silence short. If no output is left or the move fails, listeners are told that the routing is
// lost and the error is thrown to the completion.
Async<void> TessarineAudioManager::followLostOutputAsync() {
    mainThread_.check();
    if (!isTessarineRoutingEnabled_.get()) co_return;
    // A removed output need not be the one in use. The work goes on only if the multi-output
    // device has really lost its real output.
    const auto lost = co_await offMain([&devices = devices_] { return devices.multiOutputWithoutRealOutput(); });
    if (!lost) co_return;
    const auto target = co_await offMain([&devices = devices_] { return devices.bestRealOutput(); });
    const auto virtualDevice = co_await offMain([&devices = devices_] { return devices.virtualOutputDevice(); });
    if (!target || !virtualDevice) {
        log_.line(
            "⚠️ The output of Tessarine Multi-Output went away and no real output is left: the Tessarine "
            "routing is taken off");
        co_await offMain([&devices = devices_] { devices.destroyRoutingDevices(); });
        isTessarineRoutingEnabled_.set(false);
        // The wish for routing is dropped here because there is nothing left to route to. After a
        // failed creation further down it stays as it was.
        wantsRouting_ = false;
        selectedRealOutputDevice_.set(std::nullopt);
        co_await refreshStatusAsync();
        notifications_.post(kRoutingLostNotification);
        throw DriverError::noOutputDevice();
    }
    const AudioDeviceID output = *target;
    const AudioDeviceID virtualOutput = *virtualDevice;
    const auto outputName = co_await offMain([&devices = devices_, output] { return devices.name(output); });
    log_.line("🔌 The output of Tessarine Multi-Output went away: routing the sound through " + outputName);
    // No settling waits here: until the new device is the default output the
    // learner hears nothing.
    auto creating = offMain([&devices = devices_, output, virtualOutput]() -> std::optional<AudioDeviceID> {
        // Creation and switch share one worker call, so no return to the main thread lies between
        // them. An empty result means that the device was made but could not become the default,
        // which is treated as a failure below.
        const AudioDeviceID made = devices.createMultiOutput(kMultiOutputName, output, {virtualOutput});
        if (devices.setDefaultOutputDevice(made) != kAudioStatusOK) return std::nullopt;
        return made;
    });
    std::optional<DriverError> failure;
    std::optional<AudioDeviceID> made;
    try {
        made = co_await std::move(creating);
        if (!made) failure = DriverError::setDefaultFailed();
    } catch (const DriverError& error) {
        failure = error;
    }
    if (failure) {
        // The learner still hears nothing: the live session stops as at a
        // loss, and the tries to route again take over.
        log_.line("⚠️ The routing could not be made on " + outputName + ": " + failure->description());
        co_await refreshPublishedState();
        notifications_.post(kRoutingLostNotification);
        throw *failure;
    }
    const AudioDeviceID multiOutput = *made;
    // The older routing devices go only now that the new one carries the sound. Its id is passed
    // along so that it is not removed with them.
    co_await offMain([&devices = devices_, multiOutput] { devices.destroyRoutingDevices(multiOutput); });
    log_.line("✅ Tessarine routing enabled with " + outputName);
    isTessarineRoutingEnabled_.set(true);
    wantsRouting_ = true;
    selectedRealOutputDevice_.set(AudioDevice{output});
    co_await setDefaultInputToVirtualDeviceAsync();
    co_await refreshStatusAsync();
}

// Returns nothing despite its name: it starts a reading whose results arrive through the
// observable values.
void TessarineAudioManager::currentRealOutput() {
    mainThread_.check();
    runDetached(currentRealOutputAsync());
}

Async<void> TessarineAudioManager::currentRealOutputAsync() {
    mainThread_.check();
    OutputsReading reading = co_await offMain([&devices = devices_] { return devices.readOutputs(); });
    // The names are stored before the list is published, because an observer of the list may call
    // availableOutputName() at once and would find the new devices unknown.
    availableOutputNames_ = std::move(reading.names);
    virtualDriverAtLastRead_ = reading.virtualDriverInstalled;
    availableOutputDevices_.set(std::move(reading.available));
    selectedRealOutputDevice_.set(reading.selected);
    isTessarineRoutingEnabled_.set(reading.routedAsDefaultOutput);
    // A routing found in place counts as wanted, while its absence does not cancel an earlier
    // wish.
    wantsRouting_ = wantsRouting_ || reading.routedAsDefaultOutput;
}

void TessarineAudioManager::readRealOutputDevices(std::function<void(std::vector<AudioDevice>)> completion) {
    mainThread_.check();
    runDetached(readRealOutputDevicesAsync(std::move(completion)));
}

Async<void> TessarineAudioManager::readRealOutputDevicesAsync(
    std::function<void(std::vector<AudioDevice>)> completion) {
    mainThread_.check();
    std::vector<AudioDevice> outputs = co_await offMain([&devices = devices_] { return devices.realOutputDevices(); });
    if (completion) completion(std::move(outputs));
}

std::string TessarineAudioManager::availableOutputName(AudioDeviceID device) const {
    mainThread_.check();
    // Answers from the last reading without asking the server, so a device that appeared since
    // then gets the unknown name.
    for (const auto& [id, deviceName] : availableOutputNames_)
        if (id == device) return deviceName;
    return kUnknownDeviceName;
}

// ---- Launch, first configuration and exit ------------------------------------------

void TessarineAudioManager::checkAutoActivation(std::function<void(AutoActivationResult)> completion) {
    mainThread_.check();
    operations_.add(this, calling(checkedAutoActivation(), std::move(completion)));
}

void TessarineAudioManager::autoActivate(DriverCompletion completion) {
    mainThread_.check();
    operations_.add(this, reportDriverResult(autoActivateAsync(), std::move(completion)));
}

void TessarineAudioManager::autoConfigure(DriverCompletion completion) {
    mainThread_.check();
    operations_.add(this, reportDriverResult(autoConfigureAsync(), std::move(completion)));
}

void TessarineAudioManager::restoreOriginalAudioDevice(std::function<void()> completion) {
    mainThread_.check();
    operations_.add(this, calling(checkedRestore(), std::move(completion)));
}

Async<AutoActivationResult> TessarineAudioManager::autoActivationCheck() {
    mainThread_.check();
    // Queued under the launch key, so cancelLaunchOperations() can drop it without touching
    // operations asked for elsewhere.
    return queued(checkedAutoActivation(), &launchOperations_);
}

Async<std::optional<DriverError>> TessarineAudioManager::autoActivation() {
    mainThread_.check();
    return queued(driverResult(autoActivateAsync()), &launchOperations_);
}

namespace {

// The body, once it has its turn: `started` first.
Async<void> announcingStart(Async<void> body, std::function<void()> started) {
    if (started) started();
    co_await std::move(body);
}

}  // namespace

Async<void> TessarineAudioManager::originalDeviceRestore(std::function<void()> started) {
    mainThread_.check();
    // Queued under this and not the launch key: cancelling the launch steps must leave the restore
    // in the queue. The started callback runs when the operation gets its turn, not when it is
    // queued.
    return queued(announcingStart(checkedRestore(), std::move(started)), this);
}

void TessarineAudioManager::cancelLaunchOperations() {
    mainThread_.check();
    operations_.cancel(&launchOperations_);
}

// Tells the launch what is left to do: error when no server answers, driverMissing,
// needsActivation, or alreadyRouted. If the routing exists but plays on another output than the
// wanted one, it is rebuilt here first. The check can therefore change devices, not just read
// them.
Async<AutoActivationResult> TessarineAudioManager::checkAutoActivationAsync() {
    mainThread_.check();
    log_.line("🔍 Checking audio setup for auto-activation...");
    // A server that does not answer shows no device: that is no answer
    // about the driver.
    const bool answers = co_await offMain([&devices = devices_] { return devices.serverAnswers(); });
    if (!answers) co_return AutoActivationResult::error("no PulseAudio or PipeWire sound server answers");
    const bool installed = co_await offMain([&devices = devices_] { return devices.isVirtualDriverInstalled(); });
    if (!installed) {
        log_.line("❌ Tessarine Audio driver not installed");
        co_return AutoActivationResult::driverMissing;
    }
    const bool routed = co_await offMain([&devices = devices_] { return devices.isRoutedAsDefaultOutput(); });
    if (!routed) {
        log_.line("📢 Tessarine routing needs activation");
        co_return AutoActivationResult::needsActivation;
    }

    // The settings are read here on the main thread and copied into the worker's call below.
    const KeptDevice preferred = originals_.preferredOutput();
    const KeptDevice original = originals_.originalOutput();
    // The wanted output when the multi-output device plays on another one.
    auto choosing =
        offMain([&devices = devices_, preferred, original] { return devices.outputToRebuildOn(preferred, original); });
    const auto wanted = co_await std::move(choosing);
    if (wanted) {
        std::optional<DriverError> failure;
        try {
            co_await enableRoutingAsync(*wanted, false);
        } catch (const DriverError& error) {
            failure = error;
        }
        // enableRoutingAsync() has already set the flags and the input, so the closing steps below
        // are not needed.
        if (!failure) co_return AutoActivationResult::alreadyRouted;
        log_.line("⚠️ Failed to rebuild Multi-Output with preferred device: " + failure->description());
        // The failed rebuild may have taken the old multi-output device with
        // it: answer from what the server shows now.
        const bool stillRouted = co_await offMain([&devices = devices_] { return devices.isRoutedAsDefaultOutput(); });
        // If the old routing survived the failed rebuild, control falls through and it is accepted
        // as it is, on its present output.
        if (!stillRouted) {
            log_.line("📢 Tessarine routing needs activation");
            co_return AutoActivationResult::needsActivation;
        }
    }

    log_.line("✅ Audio already routed through Tessarine");
    isTessarineRoutingEnabled_.set(true);
    wantsRouting_ = true;
    // The routing may have been made without the input (by the first
    // configuration, or by hand): capture needs it.
    co_await setDefaultInputToVirtualDeviceAsync();
    co_return AutoActivationResult::alreadyRouted;
}

Async<void> TessarineAudioManager::autoActivateAsync() {
    mainThread_.check();
    log_.line("🚀 Auto-activating Tessarine audio routing...");
    showUserMessage("Activation du routage audio Tessarine...", seconds(5));
    // enableRoutingAsync() records the devices too, but then finds the flag pending and leaves
    // this record as it is.
    co_await saveOriginalDevicesAsync();
    const auto output = co_await offMain([&devices = devices_] { return devices.fallbackOutputDevice(); });
    if (!output) throw DriverError::noOutputDevice();
    co_await enableRoutingAsync(*output, false);
    // Replaces the first message even if its 5 seconds are not over; the message number keeps the
    // older timer from clearing this one.
    showUserMessage("Routage audio activé", seconds(2));
    log_.line("✅ Auto-activation complete");
}

Async<void> TessarineAudioManager::autoConfigureAsync() {
    mainThread_.check();
    log_.line("🔧 TessarineAudioManager: Starting auto-configuration...");
    // All the devices are looked up before anything is removed, so the cleanup starts with the ids
    // already in hand.
    const ConfigurationDevices found =
        co_await offMain([&devices = devices_] { return devices.findConfigurationDevices(); });
    const AudioDeviceID virtualInput = found.virtualInput;
    // A reference into found, which lives in the coroutine's frame and so stays valid across the
    // suspensions below.
    const auto& microphone = found.microphone;

    co_await saveOriginalDevicesAsync();
    log_.line("🗑️ Cleaning up any existing Tessarine devices...");
    co_await offMain([&devices = devices_] { devices.destroyRoutingDevices(); });
    co_await wait(1.0);

    log_.line("🔨 Creating Tessarine Multi-Output Device (Speakers + Tessarine Audio)...");
    // (A braced list inside a co_await expression trips GCC 12: named first.)
    std::vector<AudioDeviceID> additional{found.virtualOutput};
    const AudioDeviceID multiOutput = co_await createMultiOutputDevice(kMultiOutputName, found.output, additional);
    log_.line("✅ Created Multi-Output Device (ID: " + std::to_string(multiOutput) + ")");

    log_.line("🔨 Creating Tessarine Aggregate Device (for audio capture)...");
    std::vector<AudioDeviceID> gathered;
    // A missing microphone is not an error: the aggregate is then made of the virtual input alone.
    // With one, the microphone comes first and the virtual input second.
    if (microphone) gathered.push_back(*microphone);
    gathered.push_back(virtualInput);
    const AudioDeviceID aggregate = co_await createAggregateDevice(kAggregateName, gathered);
    log_.line("✅ Created Aggregate Device (ID: " + std::to_string(aggregate) + ")");

    log_.line("⏳ Waiting for devices to be fully initialized...");
    co_await wait(2.0);

    log_.line("🎯 Setting Multi-Output as default output device...");
    const AudioStatus status =
        co_await offMain([&devices = devices_, multiOutput] { return devices.setDefaultOutputDevice(multiOutput); });
    // The two devices just created are left in place, so the learner can pick the multi-output
    // device by hand in the tool that is opened here. The error tells the caller that this step is
    // needed.
    if (status != kAudioStatusOK) {
        log_.line("⚠️ Could not set Multi-Output as default automatically");
        openAudioMidiSetup();
        throw DriverError::manualActivationRequired();
    }
    log_.line("✅ Multi-Output set as default output!");
    wantsRouting_ = true;
    co_await refreshStatusAsync();
}

Async<void> TessarineAudioManager::restoreOriginalAudioDeviceAsync() {
    mainThread_.check();
    const bool pending = originals_.originalsPending();
    // Either sign is enough. An installation records the originals without turning the routing
    // flag on, so the pending flag alone must also lead to a restore.
    if (!isTessarineRoutingEnabled_.get() && !pending) {
        log_.line("ℹ️ Tessarine routing not enabled, no need to restore");
        co_return;
    }
    // Given back, whatever the outcome: nothing routes the sound again.
    wantsRouting_ = false;
    // What was kept is copied before the first suspension and handed to the worker by value, as
    // the settings may not be read there.
    const KeptDevice keptOriginal = originals_.originalOutput();
    const KeptDevice keptInput = originals_.originalInput();
    auto finding = offMain([&devices = devices_, keptOriginal] { return devices.findOriginalOutput(keptOriginal); });
    const auto original = co_await std::move(finding);
    if (original) {
        const AudioDeviceID device = *original;
        const auto originalName = co_await offMain([&devices = devices_, device] { return devices.name(device); });
        log_.line("🔄 Restoring original audio device: " + originalName);
        showUserMessage("Restauration de votre sortie audio: " + originalName, seconds(3));
    }
    // Removed whether or not the original was found, and before the defaults are restored, so the
    // server no longer has a routing device to stay on.
    co_await offMain([&devices = devices_] { devices.destroyRoutingDevices(); });
    co_await wait(0.3);
    struct Restored {
        bool output = false;
        bool input = false;
    };
    // A kept device that is gone (headphones unplugged): the server's
    // fallback stays, and the console names it.
    auto goneName = [](const KeptDevice& kept, const std::optional<AudioDeviceID>& found) {
        // Gives a name only for a device that was recorded and is now gone. Kept "Headphones" that
        // are not found give "Headphones", or "Unknown" if no name was kept; a device that is
        // found, or one without a recorded uid, gives nothing.
        return kept.uid && !kept.uid->empty() && !found ? std::optional<std::string>(kept.name.value_or("Unknown"))
                                                        : std::nullopt;
    };
    auto restoring = offMain([&devices = devices_, original, keptOriginal, keptInput, goneName] {
        Restored r;
        r.output = devices.restoreDefault(AudioScope::output, original, goneName(keptOriginal, original));
        // The input is looked up here, after the routing devices have gone, and is restored even
        // if the output could not be.
        const auto input = devices.findOriginalInput(keptInput);
        r.input = devices.restoreDefault(AudioScope::input, input, goneName(keptInput, input));
        return r;
    });
    const Restored restored = co_await std::move(restoring);
    // The output alone decides the routing flag. The record is released only when both sides are
    // back: if the input failed, it stays pending and a later restore tries again.
    if (restored.output) isTessarineRoutingEnabled_.set(false);
    // Given back: the next change records the learner's devices afresh.
    if (restored.output && restored.input) originals_.setOriginalsPending(false);
}

// Writes the kind by its name; an error also carries its text, as in "error(unknown error)".
std::ostream& operator<<(std::ostream& out, const AutoActivationResult& result) {
    switch (result.kind) {
        case AutoActivationResult::Kind::alreadyRouted: return out << "alreadyRouted";
        case AutoActivationResult::Kind::needsActivation: return out << "needsActivation";
        case AutoActivationResult::Kind::driverMissing: return out << "driverMissing";
        case AutoActivationResult::Kind::error: return out << "error(" << result.errorText << ")";
    }
    return out;
}

}  // namespace tessarine
