#include "audio/TessarineAudioManager.h"

#include "platform/Files.h"
#include "platform/Uuid.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <iterator>
#include <ostream>

namespace tessarine {

namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string joined(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& a : argv) out += (out.empty() ? "" : " ") + a;
    return out;
}

// What a failed command said, in one line.
std::string failureMessage(const std::vector<std::string>& argv, const ProcessResult& result) {
    const std::string program = argv.empty() ? std::string("?") : argv.front();
    if (!result.started) return "cannot run " + program;
    if (result.timedOut) return program + " did not finish in time";
    std::string last;
    std::string line;
    for (char c : result.output) {
        if (c == '\n') {
            if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
            line.clear();
        } else {
            line += c;
        }
    }
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    while (!last.empty() && (last.back() == '\r' || last.back() == ' ')) last.pop_back();
    if (last.size() > 200) last.resize(200);
    if (!last.empty()) return last;
    return program + " ended with status " + std::to_string(result.exitCode);
}

constexpr Duration kRestartTimeLimit = seconds(30);

}  // namespace

TessarineAudioManager::TessarineAudioManager(AudioSystem& audioSystem, VirtualAudioDriver& driver,
                                             ProcessRunner& processes, AudioOperationQueue& operations,
                                             NotificationCenter& notifications, UserDefaults& defaults,
                                             MainQueue& mainQueue, Log& log)
    : audioSystem_(audioSystem),
      driver_(driver),
      processes_(processes),
      operations_(operations),
      notifications_(notifications),
      defaults_(defaults),
      mainQueue_(mainQueue),
      log_(log) {}

TessarineAudioManager::~TessarineAudioManager() {
    operations_.cancel(this);
    alive_.reset();
    detached_.clear();
    // A call of ours still running on the worker reaches our members: it
    // ends within its time limit, and its answer finds nobody to resume.
    operations_.waitForRunningCall();
}

Subscription TessarineAudioManager::observeChanges(std::function<void()> handler) {
    mainThread_.check();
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
    return Subscription([subscriptions] { subscriptions->clear(); });
}

std::string TessarineAudioManager::describe(AudioDeviceID device) {
    return name(device) + " (ID: " + std::to_string(device) + ", UID: " + uid(device) + ")";
}

void TessarineAudioManager::postDeviceChanged(std::optional<std::string> object) {
    if (object)
        notifications_.post(kDeviceChangedNotification, *object);
    else
        notifications_.post(kDeviceChangedNotification);
}

// ---- Running operations ------------------------------------------------------

void TessarineAudioManager::runDetached(Async<void> body) {
    detached_.push_back(std::move(body));
    const auto entry = std::prev(detached_.end());
    WeakAlive alive = alive_.weak();
    entry->start([this, alive, entry] {
        mainQueue_.post([this, alive, entry] {
            if (alive) detached_.erase(entry);
        });
    });
}

// The operations end with their completion called once, whatever they
// throw: an error of another kind than the operation's own is logged and
// passed on with its text.

std::string TessarineAudioManager::unexpectedError(std::exception_ptr error) {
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

Async<void> TessarineAudioManager::reportDriverResult(Async<void> body, DriverCompletion completion) {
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
    if (completion) completion(error);
}

Async<void> TessarineAudioManager::reportInstallationResult(Async<void> body, InstallationCompletion completion) {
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

Async<void> TessarineAudioManager::reportAutoActivation(std::function<void(AutoActivationResult)> completion) {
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
    if (completion) completion(result);
}

Async<void> TessarineAudioManager::reportRestore(std::function<void()> completion) {
    std::exception_ptr other;
    try {
        co_await restoreOriginalAudioDeviceAsync();
    } catch (...) {
        other = std::current_exception();
    }
    if (other) unexpectedError(other);
    if (completion) completion();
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
    co_await wait(0.1);
    const bool installed = co_await offMain([this] { return isVirtualDriverInstalled(); });
    virtualDriverAtLastRead_ = installed;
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
    const Detection detection = co_await offMain([this] {
        Detection d;
        d.present = isRoutingDevicePresent();
        d.routed = isRoutedAsDefaultOutput();
        return d;
    });
    lastRoutingDevicePresent_ = detection.present;
    lastRoutedAsDefaultOutput_ = detection.routed;
    if (!detection.present || !detection.routed) {
        status_.set(DriverStatus::installedNotConfigured);
        canAutoFix_.set(true);
    } else {
        status_.set(DriverStatus::configured);
        canAutoFix_.set(false);
    }
    co_await refreshCurrentOutputNameAsync();
}

void TessarineAudioManager::refreshCurrentOutputName() { mainThread_.check(); currentOutputDevice_.set(defaultOutputName()); }

Async<void> TessarineAudioManager::refreshCurrentOutputNameAsync() {
    std::string outputName = co_await offMain([this] { return defaultOutputName(); });
    currentOutputDevice_.set(std::move(outputName));
}

std::string TessarineAudioManager::defaultOutputName() {
    const auto device = audioSystem_.defaultDevice(AudioScope::output);
    return device ? name(*device) : std::string();
}

bool TessarineAudioManager::isVirtualDriverInstalled() {
    for (AudioDeviceID device : allAudioDevices(audioSystem_))
        if (contains(name(device), kVirtualDeviceName)) return true;
    return false;
}

bool TessarineAudioManager::isRoutingDevicePresent() {
    for (AudioDeviceID device : allAudioDevices(audioSystem_)) {
        if (!isCombined(device)) continue;
        bool holdsVirtual = false, holdsReal = false;
        for (AudioDeviceID sub : aggregateSubDevices(audioSystem_, device)) {
            if (contains(name(sub), kVirtualDeviceName))
                holdsVirtual = true;
            else if (hasOutput(sub))
                holdsReal = true;
        }
        if (holdsVirtual && holdsReal) return true;
    }
    return false;
}

bool TessarineAudioManager::isRoutedAsDefaultOutput() {
    const auto output = audioSystem_.defaultDevice(AudioScope::output);
    if (!output) return false;
    if (isCombined(*output)) {
        for (AudioDeviceID sub : aggregateSubDevices(audioSystem_, *output))
            if (contains(name(sub), kVirtualDeviceName)) return true;
        return false;
    }
    return contains(name(*output), kVirtualDeviceName);
}

namespace {

// A reading handed to its completion; one that failed reads as nothing found.
template <typename T>
Async<void> deliver(Async<T> reading, std::function<void(T)> completion) {
    T value{};
    try {
        value = co_await std::move(reading);
    } catch (...) {
    }
    if (completion) completion(std::move(value));
}

}  // namespace

Async<DriverReading> TessarineAudioManager::readDriverAsync() {
    co_return co_await offMain([this] {
        DriverReading reading;
        reading.runningServer = driver_.runningServer();
        reading.virtualDriverInstalled = isVirtualDriverInstalled();
        return reading;
    });
}

Async<RoutingReading> TessarineAudioManager::readRoutingAsync() {
    co_return co_await offMain([this] {
        RoutingReading reading;
        reading.virtualOutputPresent = virtualOutputDevice().has_value();
        reading.routingDevicePresent = isRoutingDevicePresent();
        reading.routedAsDefaultOutput = isRoutedAsDefaultOutput();
        const auto input = audioSystem_.defaultDevice(AudioScope::input);
        reading.defaultInputIsVirtualDevice = input && contains(name(*input), kVirtualDeviceName);
        return reading;
    });
}

Async<bool> TessarineAudioManager::routingInPlaceAsync() {
    co_return co_await offMain([this] { return isRoutingDevicePresent() && isRoutedAsDefaultOutput(); });
}

Async<std::optional<AudioDeviceID>> TessarineAudioManager::fallbackOutputDeviceAsync() {
    co_return co_await offMain([this] { return fallbackOutputDevice(); });
}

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

void TessarineAudioManager::readFallbackOutputDevice(
    std::function<void(std::optional<AudioDeviceID>)> completion) {
    mainThread_.check();
    runDetached(deliver(fallbackOutputDeviceAsync(), std::move(completion)));
}

std::optional<AudioDeviceID> TessarineAudioManager::findVirtualDevice(AudioScope scope) {
    for (AudioDeviceID device : allAudioDevices(audioSystem_))
        if (contains(name(device), kVirtualDeviceName) && hasStreams(audioSystem_, device, scope)) return device;
    return std::nullopt;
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

Async<void> TessarineAudioManager::reinstallDriverAsync() {
    log_.line("🔄 TessarineAudioManager: Reinstalling driver...");
    const auto server = co_await offMain([this] { return driver_.runningServer(); });
    if (!server) {
        log_.line("❌ No sound server answers");
        throw DriverInstallationError::installationFailed("no PulseAudio or PipeWire sound server answers");
    }
    log_.line("✅ Found " + soundServerName(*server) + ", configuration fragment: " +
              driver_.fragmentPath(*server).string());

    log_.line("📝 Writing the sound server configuration...");
    const SoundServerKind kind = *server;
    try {
        co_await offMain([this, kind] { driver_.writeFragment(kind); });
    } catch (const FileWriteError& error) {
        log_.line(std::string("❌ Installation error: ") + error.what());
        throw DriverInstallationError::installationFailed(error.what());
    }
    // A new input can become the server's default by itself (PulseAudio
    // prefers it to a monitor): the learner's devices are recorded first.
    co_await saveOriginalDevicesAsync();
    const AudioStatus loaded = co_await offMain([this] { return driver_.loadVirtualDevice(); });
    if (loaded != kAudioStatusOK)
        log_.line("⚠️ The sound server did not create the device now (error " + std::to_string(loaded) +
                  "); it will at its restart");
    log_.line("✅ Driver installed successfully");

    co_await restartSoundServerAsync(true);
    co_await wait(2.0);
    co_await refreshStatusAsync();
    log_.line("✅ Driver reinstallation complete!");
}

Async<void> TessarineAudioManager::restartCoreAudioAsync() { co_await restartSoundServerAsync(false); }

Async<void> TessarineAudioManager::restartSoundServerAsync(bool afterInstallation) {
    log_.line("🔄 Restarting the sound server...");
    const auto server = co_await offMain([this] { return driver_.runningServer(); });
    if (!server) {
        log_.line("❌ No sound server answers, nothing to restart");
        throw DriverInstallationError::restartFailed("no PulseAudio or PipeWire sound server answers");
    }
    const SoundServerKind kind = *server;
    const auto commands = co_await offMain([this, kind] { return driver_.restartCommands(kind); });
    if (commands.empty()) {
        // PipeWire run without a systemd user instance, for one, cannot be
        // restarted from here.
        const std::string reason = "no known way to restart " + soundServerName(*server);
        bool devicePresent = false;
        if (afterInstallation) devicePresent = co_await offMain([this] { return isVirtualDriverInstalled(); });
        if (devicePresent) {
            log_.line("ℹ️ No known way to restart " + soundServerName(*server) +
                      "; the device is already in the running server, the configuration applies at its next start");
            co_return;
        }
        log_.line("❌ No known way to restart " + soundServerName(*server));
        throw DriverInstallationError::restartFailed(
            afterInstallation ? reason + ", and the running server did not create the Tessarine Audio device"
                              : reason);
    }
    for (const auto& argv : commands) {
        log_.line("   $ " + joined(argv));
        auto running = offMain([this, argv] { return processes_.run(argv, kRestartTimeLimit); });
        const auto result = co_await std::move(running);
        if (!result.succeeded()) {
            const auto message = failureMessage(argv, result);
            log_.line("❌ Restart error: " + message);
            throw DriverInstallationError::restartFailed(message);
        }
    }
    log_.line("✅ Sound server restarted");
    co_await wait(1.5);
}

// ---- Messages and tools ----------------------------------------------------------

void TessarineAudioManager::showUserMessage(const std::string& text, Duration duration) {
    mainThread_.check();
    const std::uint64_t generation = ++messageGeneration_;
    userMessage_.set(text);
    isShowingUserMessage_.set(true);
    WeakAlive alive = alive_.weak();
    mainQueue_.postAfter(duration, [this, alive, generation] {
        if (!alive || generation != messageGeneration_) return;
        isShowingUserMessage_.set(false);
        userMessage_.set(std::nullopt);
    });
}

bool TessarineAudioManager::launchFirstInstalled(const std::vector<std::vector<std::string>>& candidates) {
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
    if (processes_.findExecutable("pavucontrol")) {
        processes_.launch({"pavucontrol", "--tab=3"});
        return true;
    }
    return openSoundSettings();
}

bool TessarineAudioManager::openSoundSettings() {
    mainThread_.check();
    return launchFirstInstalled({{"gnome-control-center", "sound"},
                                 {"systemsettings", "kcm_pulseaudio"},
                                 {"pavucontrol", "--tab=3"}});
}

// ---- Device choice -------------------------------------------------------------

std::vector<AudioDevice> TessarineAudioManager::realOutputDevices() {
    std::vector<AudioDevice> outputs;
    for (AudioDeviceID device : allAudioDevices(audioSystem_)) {
        if (!hasOutput(device) || isCombined(device)) continue;
        const auto n = name(device);
        if (contains(n, kVirtualDeviceName) || contains(n, kLoopbackProductName)) continue;
        outputs.push_back(AudioDevice{device});
    }
    return outputs;
}

std::optional<AudioDeviceID> TessarineAudioManager::fallbackOutputDevice() {
    if (const auto output = audioSystem_.defaultDevice(AudioScope::output)) {
        if (!contains(name(*output), kVirtualDeviceName) && !isCombined(*output)) return *output;
    }
    const auto devices = allAudioDevices(audioSystem_);
    for (AudioDeviceID device : devices) {
        if (!hasOutput(device)) continue;
        const auto n = name(device);
        if (contains(n, "Built-in") || contains(n, "Internal Speakers") || contains(n, "MacBook")) return device;
    }
    for (AudioDeviceID device : devices) {
        if (hasOutput(device) && !contains(name(device), kProductWord) && !isCombined(device)) return device;
    }
    return std::nullopt;
}

std::optional<AudioDeviceID> TessarineAudioManager::findMultiOutputDevice() {
    for (AudioDeviceID device : allAudioDevices(audioSystem_)) {
        if (!isCombined(device)) continue;
        if (contains(name(device), kMultiOutputName) || startsWith(uid(device), kMultiOutputUIDPrefix)) return device;
    }
    return std::nullopt;
}

std::optional<AudioDeviceID> TessarineAudioManager::multiOutputRealDevice() {
    const auto multi = findMultiOutputDevice();
    if (!multi) return std::nullopt;
    for (AudioDeviceID sub : aggregateSubDevices(audioSystem_, *multi)) {
        const auto n = name(sub);
        if (!contains(n, kVirtualDeviceName) && !contains(n, kLoopbackProductName)) return sub;
    }
    return std::nullopt;
}

// The settings belong to the main thread: what is kept of a device is read
// from the server first (on the worker, in the operations), then written.

TessarineAudioManager::OutputNames TessarineAudioManager::outputNames(AudioDeviceID device) {
    OutputNames output;
    output.name = name(device);
    if (contains(output.name, kProductWord) || isCombined(device)) return output;
    output.uid = uid(device);
    output.keepable = true;
    return output;
}

void TessarineAudioManager::keepPreferredOutput(const OutputNames& output) {
    if (!output.keepable) return;
    defaults_.setString(kPreferredOutputUIDKey, output.uid);
    defaults_.setString(kPreferredOutputNameKey, output.name);
    log_.line("💾 Saved preferred output: " + output.name + " (UID: " + output.uid + ")");
}

void TessarineAudioManager::savePreferredOutput(AudioDeviceID device) { keepPreferredOutput(outputNames(device)); }

TessarineAudioManager::KeptOutput TessarineAudioManager::keptOutput(const char* uidKey, const char* nameKey) const {
    return KeptOutput{defaults_.stringValue(uidKey), defaults_.stringValue(nameKey)};
}

std::optional<AudioDeviceID> TessarineAudioManager::loadPreferredOutput() {
    return findPreferredOutput(keptOutput(kPreferredOutputUIDKey, kPreferredOutputNameKey));
}

std::optional<AudioDeviceID> TessarineAudioManager::findPreferredOutput(const KeptOutput& kept) {
    const auto& savedUID = kept.uid;
    if (!savedUID || savedUID->empty()) return std::nullopt;
    const auto devices = allAudioDevices(audioSystem_);
    for (AudioDeviceID device : devices)
        if (uid(device) == *savedUID && hasOutput(device) && !isCombined(device)) return device;
    if (const auto& savedName = kept.name) {
        for (AudioDeviceID device : devices)
            if (name(device) == *savedName && hasOutput(device) && !isCombined(device)) return device;
    }
    return std::nullopt;
}

std::optional<AudioDeviceID> TessarineAudioManager::builtInMicrophone() {
    for (AudioDeviceID device : allAudioDevices(audioSystem_)) {
        if (!hasStreams(audioSystem_, device, AudioScope::input) || isCombined(device)) continue;
        const auto n = name(device);
        if (contains(n, "MacBook") || contains(n, "Built-in") || contains(n, "Internal") || contains(n, "Microphone"))
            return device;
    }
    return std::nullopt;
}

void TessarineAudioManager::saveOriginalDevices() {
    if (defaults_.boolForKey(kOriginalDevicesPendingKey)) return;
    keepOriginalOutput(defaultOutputNames());
    keepOriginalInput(defaultInputNames());
    defaults_.setBool(kOriginalDevicesPendingKey, true);
}

Async<void> TessarineAudioManager::saveOriginalDevicesAsync() {
    if (defaults_.boolForKey(kOriginalDevicesPendingKey)) co_return;
    struct Defaults {
        std::optional<OutputNames> output;
        std::optional<OutputNames> input;
    };
    const Defaults found = co_await offMain([this] {
        Defaults d;
        d.output = defaultOutputNames();
        d.input = defaultInputNames();
        return d;
    });
    keepOriginalOutput(found.output);
    keepOriginalInput(found.input);
    defaults_.setBool(kOriginalDevicesPendingKey, true);
}

std::optional<TessarineAudioManager::OutputNames> TessarineAudioManager::defaultOutputNames() {
    const auto output = audioSystem_.defaultDevice(AudioScope::output);
    if (!output) return std::nullopt;
    OutputNames names;
    names.name = name(*output);
    names.keepable = !isOwnDevice(*output) && !isCombined(*output);
    if (names.keepable) names.uid = uid(*output);
    return names;
}

std::optional<TessarineAudioManager::OutputNames> TessarineAudioManager::defaultInputNames() {
    const auto input = audioSystem_.defaultDevice(AudioScope::input);
    if (!input) return std::nullopt;
    OutputNames names;
    names.keepable = !isOwnDevice(*input);
    if (!names.keepable) return names;
    names.name = name(*input);
    names.uid = uid(*input);
    return names;
}

void TessarineAudioManager::keepOriginalOutput(const std::optional<OutputNames>& output) {
    if (!output) {
        log_.line("⚠️ No current output device to save");
        return;
    }
    if (!output->keepable) {
        log_.line("ℹ️ Current device is Tessarine/aggregate, not saving as original");
        return;
    }
    defaults_.setString(kOriginalOutputUIDKey, output->uid);
    defaults_.setString(kOriginalOutputNameKey, output->name);
    log_.line("💾 Saved original audio device: " + output->name + " (UID: " + output->uid + ")");
}

void TessarineAudioManager::saveOriginalOutput() { keepOriginalOutput(defaultOutputNames()); }

std::optional<AudioDeviceID> TessarineAudioManager::loadOriginalOutput() {
    return findOriginalOutput(keptOutput(kOriginalOutputUIDKey, kOriginalOutputNameKey));
}

std::optional<AudioDeviceID> TessarineAudioManager::findOriginalOutput(const KeptOutput& kept) {
    const auto& savedUID = kept.uid;
    if (!savedUID || savedUID->empty()) {
        log_.line("ℹ️ No saved original device UID");
        return std::nullopt;
    }
    const auto savedName = kept.name.value_or("Unknown");
    const auto devices = allAudioDevices(audioSystem_);
    for (AudioDeviceID device : devices) {
        if (uid(device) == *savedUID) {
            log_.line("✅ Found saved original device: " + name(device));
            return device;
        }
    }
    for (AudioDeviceID device : devices) {
        if (name(device) == savedName && hasOutput(device) && !isCombined(device)) {
            log_.line("✅ Found saved original device by name: " + name(device));
            return device;
        }
    }
    log_.line("⚠️ Could not find saved original device: " + savedName);
    return std::nullopt;
}

void TessarineAudioManager::keepOriginalInput(const std::optional<OutputNames>& input) {
    if (!input) {
        log_.line("⚠️ No current input device to save");
        return;
    }
    if (!input->keepable) {
        log_.line("ℹ️ Current input is Tessarine/aggregate, not saving as original");
        return;
    }
    defaults_.setString(kOriginalInputUIDKey, input->uid);
    defaults_.setString(kOriginalInputNameKey, input->name);
    log_.line("💾 Saved original input device: " + input->name + " (UID: " + input->uid + ")");
}

void TessarineAudioManager::saveOriginalInput() { keepOriginalInput(defaultInputNames()); }

std::optional<AudioDeviceID> TessarineAudioManager::loadOriginalInput() {
    return findOriginalInput(keptOutput(kOriginalInputUIDKey, kOriginalInputNameKey));
}

std::optional<AudioDeviceID> TessarineAudioManager::findOriginalInput(const KeptOutput& kept) {
    const auto& savedUID = kept.uid;
    if (!savedUID || savedUID->empty()) {
        log_.line("ℹ️ No saved original input device UID");
        return std::nullopt;
    }
    const auto savedName = kept.name.value_or("Unknown");
    // The input may be a monitor, which the device list leaves out.
    if (const auto device = audioSystem_.deviceWithUID(AudioScope::input, *savedUID)) {
        if (!isOwnDevice(*device)) {
            log_.line("✅ Found saved original input device: " + name(*device));
            return device;
        }
    }
    for (AudioDeviceID device : allAudioDevices(audioSystem_)) {
        if (name(device) == savedName && isRealDevice(AudioScope::input, device)) {
            log_.line("✅ Found saved original input device by name: " + name(device));
            return device;
        }
    }
    log_.line("⚠️ Could not find saved original input device: " + savedName);
    return std::nullopt;
}

bool TessarineAudioManager::isRealDevice(AudioScope scope, AudioDeviceID device) {
    return hasStreams(audioSystem_, device, scope) && !isOwnDevice(device);
}

std::optional<AudioDeviceID> TessarineAudioManager::bestRealOutput() {
    const auto current = audioSystem_.defaultDevice(AudioScope::output);
    if (current && isRealDevice(AudioScope::output, *current)) return current;
    for (AudioDeviceID device : allAudioDevices(audioSystem_))
        if (isRealDevice(AudioScope::output, device)) return device;
    return std::nullopt;
}

std::optional<AudioDeviceID> TessarineAudioManager::bestRealInput() {
    const auto current = audioSystem_.defaultDevice(AudioScope::input);
    if (current && isRealDevice(AudioScope::input, *current)) return current;
    for (AudioDeviceID device : allAudioDevices(audioSystem_))
        if (isRealDevice(AudioScope::input, device)) return device;
    // No input of its own: what the default output plays, as the server
    // itself chooses then.
    const auto output = audioSystem_.defaultDevice(AudioScope::output);
    if (output && isRealDevice(AudioScope::output, *output)) {
        if (const auto monitor = audioSystem_.monitorOf(*output)) {
            if (!isOwnDevice(*monitor)) return monitor;
        }
    }
    return std::nullopt;
}

// ---- Devices and defaults ------------------------------------------------------

bool TessarineAudioManager::isRoutingDevice(AudioDeviceID device) {
    if (!isCombined(device)) return false;
    return contains(name(device), kProductWord) || startsWith(uid(device), kOwnUIDPrefix);
}

bool TessarineAudioManager::isOwnDevice(AudioDeviceID device) {
    if (isRoutingDevice(device)) return true;
    const auto u = uid(device);
    return contains(name(device), kProductWord) || startsWith(u, kOwnUIDPrefix) ||
           startsWith(u, VirtualAudioDriver::kSinkName);
}

void TessarineAudioManager::destroyRoutingDevices() {
    for (AudioDeviceID device : allAudioDevices(audioSystem_)) {
        if (!isRoutingDevice(device)) continue;
        log_.line("🗑️ Destroying device: " + name(device) + " (ID: " + std::to_string(device) + ")");
        const AudioStatus status = audioSystem_.destroyAggregateDevice(device);
        if (status == kAudioStatusOK)
            log_.line("   ✅ Destroyed");
        else
            log_.line("   ⚠️ Failed to destroy (status: " + std::to_string(status) + ")");
    }
}

AudioStatus TessarineAudioManager::setDefaultOutputDevice(AudioDeviceID device) {
    return audioSystem_.setDefaultDevice(AudioScope::output, device);
}

Async<void> TessarineAudioManager::setDefaultInputToVirtualDeviceAsync() {
    // The same steps as below, the originals recorded on the main thread
    // between the server's reads and its write.
    const auto virtualInput = co_await offMain([this]() -> std::optional<AudioDeviceID> {
        const auto input = audioSystem_.defaultDevice(AudioScope::input);
        if (!input) {
            log_.line("⚠️ No default input device found");
            return std::nullopt;
        }
        if (contains(name(*input), kVirtualDeviceName)) {
            log_.line("✅ Input already set to Tessarine Audio");
            return std::nullopt;
        }
        const auto found = findVirtualDevice(AudioScope::input);
        if (!found) log_.line("⚠️ Tessarine Audio input device not found");
        return found;
    });
    if (!virtualInput) co_return;
    co_await saveOriginalDevicesAsync();
    const AudioDeviceID device = *virtualInput;
    co_await offMain([this, device] {
        if (audioSystem_.setDefaultDevice(AudioScope::input, device) == kAudioStatusOK)
            log_.line("✅ Set default input to Tessarine Audio for capture");
        else
            log_.line("⚠️ Failed to set Tessarine Audio as default input");
    });
}

void TessarineAudioManager::setDefaultInputToVirtualDevice(std::function<void()> completion) {
    operations_.add(this, thenRun(setDefaultInputToVirtualDeviceAsync(), std::move(completion)));
}

void TessarineAudioManager::setDefaultInputToVirtualDevice() {
    const auto input = audioSystem_.defaultDevice(AudioScope::input);
    if (!input) {
        log_.line("⚠️ No default input device found");
        return;
    }
    if (contains(name(*input), kVirtualDeviceName)) {
        log_.line("✅ Input already set to Tessarine Audio");
        return;
    }
    const auto virtualInput = findVirtualDevice(AudioScope::input);
    if (!virtualInput) {
        log_.line("⚠️ Tessarine Audio input device not found");
        return;
    }
    saveOriginalDevices();
    if (audioSystem_.setDefaultDevice(AudioScope::input, *virtualInput) == kAudioStatusOK)
        log_.line("✅ Set default input to Tessarine Audio for capture");
    else
        log_.line("⚠️ Failed to set Tessarine Audio as default input");
}

namespace {

// The description as it is logged: the six entries in their order.
std::string descriptionText(const AggregateDeviceDescription& description) {
    nlohmann::ordered_json text;
    text["name"] = description.name;
    text["uid"] = description.uid;
    auto subdevices = nlohmann::ordered_json::array();
    for (const auto& u : description.subDeviceUIDs) subdevices.push_back({{"uid", u}});
    text["subdevices"] = subdevices;
    text["master"] = description.masterUID;
    text["private"] = description.isPrivate ? 1 : 0;
    text["stacked"] = description.stacked ? 1 : 0;
    return text.dump();
}

}  // namespace

std::string TessarineAudioManager::multiOutputUID(const std::string& realOutputUID) {
    // Two 64-bit FNV-1a hashes of the output's identifier, read forwards
    // and backwards, make the 128 bits; the same output gives the same name
    // at every configuration, so the sound server's memory of the chosen
    // default output (WirePlumber keeps one entry per name) does not grow.
    constexpr std::uint64_t kOffset = 0xcbf29ce484222325ull, kPrime = 0x100000001b3ull;
    std::uint64_t forwards = kOffset, backwards = kOffset;
    for (unsigned char c : realOutputUID) forwards = (forwards ^ c) * kPrime;
    for (auto it = realOutputUID.rbegin(); it != realOutputUID.rend(); ++it)
        backwards = (backwards ^ static_cast<unsigned char>(*it)) * kPrime;
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 0; i < 8; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(forwards >> (56 - 8 * i));
        bytes[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(backwards >> (56 - 8 * i));
    }
    return std::string(kMultiOutputUIDPrefix) + Uuid(bytes).string();
}

void TessarineAudioManager::addSubDevices(AggregateDeviceDescription& description,
                                          const std::vector<AudioDeviceID>& devices) {
    for (AudioDeviceID device : devices) {
        const auto u = uid(device);
        log_.line("   • " + name(device) + " (UID: " + u + ")");
        description.subDeviceUIDs.push_back(u);
    }
    description.masterUID = description.subDeviceUIDs.front();
}

AudioDeviceID TessarineAudioManager::createCombinedDevice(const AggregateDeviceDescription& description,
                                                          const std::string& kind) {
    log_.line("   Description: " + descriptionText(description));
    const auto result = audioSystem_.createAggregateDevice(description);
    if (result.status != kAudioStatusOK) {
        log_.line("❌ Failed to create " + kind + " device: status " + std::to_string(result.status));
        throw DriverError::creationFailed(result.status);
    }
    log_.line("✅ Created " + kind + " device with ID: " + std::to_string(result.device));
    return result.device;
}

Async<AudioDeviceID> TessarineAudioManager::createMultiOutputDevice(std::string deviceName, AudioDeviceID mainDevice,
                                                                    std::vector<AudioDeviceID> additionalDevices) {
    auto creation = offMain([this, deviceName, mainDevice, additionalDevices] {
        log_.line("🔨 Creating Multi-Output Device '" + deviceName + "'...");
        log_.line("   Main device: " + name(mainDevice) + " (ID: " + std::to_string(mainDevice) + ")");
        log_.line("   Additional devices: " + std::to_string(additionalDevices.size()) + " device(s)");

        AggregateDeviceDescription description;
        description.name = deviceName;
        description.uid = multiOutputUID(uid(mainDevice));
        description.subDeviceUIDs.push_back(uid(mainDevice));
        addSubDevices(description, additionalDevices);
        description.isPrivate = false;
        description.stacked = true;
        return createCombinedDevice(description, "Multi-Output");
    });
    const AudioDeviceID created = co_await std::move(creation);
    co_await wait(1.0);
    co_return created;
}

Async<AudioDeviceID> TessarineAudioManager::createAggregateDevice(std::string deviceName,
                                                                  std::vector<AudioDeviceID> devices) {
    log_.line("🔨 Creating Aggregate Device '" + deviceName + "'...");
    log_.line("   Devices to aggregate: " + std::to_string(devices.size()) + " device(s)");
    if (devices.empty()) throw DriverError::noOutputDevice();

    auto creation = offMain([this, deviceName, devices] {
        AggregateDeviceDescription description;
        description.name = deviceName;
        description.uid = std::string(kAggregateUIDPrefix) + Uuid::random().string();
        addSubDevices(description, devices);
        description.isPrivate = false;
        description.stacked = false;
        return createCombinedDevice(description, "Aggregate");
    });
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

Async<bool> TessarineAudioManager::stopCaptureAndWait() {
    Signal<bool> answer;
    MainQueue* queue = &mainQueue_;
    // Registered before the request goes out, so that an answer given from
    // within the post is not lost; the answer is taken on the main queue.
    auto observer = notifications_.addObserver(kCaptureStoppedNotification, [answer, queue](const Notification&) {
        queue->post([answer]() mutable { answer.set(true); });
    });
    mainQueue_.postAfter(kCaptureStopTimeout, [answer]() mutable { answer.set(false); });

    log_.line("📤 Requesting capture stop...");
    postDeviceChanged("stop");
    const bool confirmed = co_await answer.wait();
    observer.reset();
    if (confirmed)
        log_.line("✅ Received capture stopped confirmation");
    else
        log_.line("⚠️ Timeout waiting for capture stop, proceeding anyway");
    co_return confirmed;
}

Async<void> TessarineAudioManager::enableRoutingAsync(AudioDeviceID output, bool restartCapture) {
    const OutputNames names = co_await offMain([this, output] {
        log_.line("🔊 Enabling Tessarine routing with output: " + name(output));
        return outputNames(output);
    });
    keepPreferredOutput(names);
    const auto virtualDevice = co_await offMain([this] { return virtualOutputDevice(); });
    if (!virtualDevice) throw DriverError::notInstalled();
    co_await saveOriginalDevicesAsync();

    if (restartCapture) {
        const bool confirmed = co_await stopCaptureAndWait();
        if (confirmed)
            log_.line("✅ Capture confirmed stopped, proceeding with device change");
        else
            log_.line("⚠️ Capture did not confirm it had stopped, proceeding with device change");
    }

    std::optional<DriverError> failure;
    try {
        co_await routeThrough(output, *virtualDevice);
    } catch (const DriverError& error) {
        failure = error;
    }
    if (failure) co_await refreshPublishedState();
    // A capture stopped for the change comes back, whether the change worked
    // or not.
    if (restartCapture) postDeviceChanged("start");
    if (failure) throw *failure;
}

Async<void> TessarineAudioManager::routeThrough(AudioDeviceID output, AudioDeviceID virtualDevice) {
    const auto outputName = co_await offMain([this, output] {
        auto n = name(output);
        destroyRoutingDevices();
        return n;
    });
    co_await wait(0.3);
    std::vector<AudioDeviceID> additional{virtualDevice};
    const AudioDeviceID multiOutput = co_await createMultiOutputDevice(kMultiOutputName, output, additional);
    co_await wait(0.5);
    const AudioStatus status = co_await offMain([this, multiOutput] { return setDefaultOutputDevice(multiOutput); });
    if (status != kAudioStatusOK) throw DriverError::setDefaultFailed();
    log_.line("✅ Tessarine routing enabled with " + outputName);
    isTessarineRoutingEnabled_.set(true);
    selectedRealOutputDevice_.set(AudioDevice{output});
    co_await setDefaultInputToVirtualDeviceAsync();
    co_await refreshStatusAsync();
}

Async<void> TessarineAudioManager::refreshPublishedState() {
    const bool routed = co_await offMain([this] { return isRoutedAsDefaultOutput(); });
    isTessarineRoutingEnabled_.set(routed);
    co_await refreshStatusAsync();
}

Async<void> TessarineAudioManager::disableRoutingAsync() {
    log_.line("🔇 Disabling Tessarine routing...");
    std::optional<AudioDeviceID> target;
    if (const auto& selected = selectedRealOutputDevice_.get()) target = selected->id;
    if (!target) target = co_await offMain([this] { return fallbackOutputDevice(); });

    co_await offMain([this] { destroyRoutingDevices(); });
    co_await wait(0.5);

    // Each switch logs its line on the worker, before its answer comes back.
    if (target) {
        const AudioDeviceID direct = *target;
        const bool switched = co_await offMain([this, direct] {
            if (setDefaultOutputDevice(direct) != kAudioStatusOK) return false;
            log_.line("✅ Switched to direct output: " + name(direct));
            return true;
        });
        if (!switched) {
            co_await refreshPublishedState();
            throw DriverError::setDefaultFailed();
        }
        isTessarineRoutingEnabled_.set(false);
        co_await refreshStatusAsync();
        co_return;
    }

    const auto outputs = co_await offMain([this] { return realOutputDevices(); });
    if (outputs.empty()) {
        co_await refreshPublishedState();
        throw DriverError::noOutputDevice();
    }
    const AudioDeviceID fallback = outputs.front().id;
    const bool switched = co_await offMain([this, fallback] {
        if (setDefaultOutputDevice(fallback) != kAudioStatusOK) return false;
        log_.line("✅ Switched to fallback output: " + name(fallback));
        return true;
    });
    if (!switched) {
        co_await refreshPublishedState();
        throw DriverError::setDefaultFailed();
    }
    isTessarineRoutingEnabled_.set(false);
    co_await refreshStatusAsync();
}

Async<void> TessarineAudioManager::changeOutputDeviceAsync(AudioDeviceID device) {
    co_await offMain([this, device] { log_.line("🔄 Changing output device to: " + name(device)); });
    if (isTessarineRoutingEnabled_.get()) {
        co_await enableRoutingAsync(device, true);
        co_return;
    }
    const bool changed = co_await offMain([this, device] {
        if (setDefaultOutputDevice(device) != kAudioStatusOK) return false;
        log_.line("✅ Output changed to: " + name(device));
        return true;
    });
    if (!changed) throw DriverError::setDefaultFailed();
    selectedRealOutputDevice_.set(AudioDevice{device});
    co_await refreshCurrentOutputNameAsync();
    postDeviceChanged(std::nullopt);
}

void TessarineAudioManager::currentRealOutput() { mainThread_.check(); runDetached(currentRealOutputAsync()); }

Async<void> TessarineAudioManager::currentRealOutputAsync() {
    struct Reading {
        std::vector<AudioDevice> available;
        std::vector<std::pair<AudioDeviceID, std::string>> names;
        bool installed = false;
        std::optional<AudioDevice> selected;
        bool routed = false;
    };
    Reading reading = co_await offMain([this] {
        Reading r;
        r.available = realOutputDevices();
        for (const AudioDevice& device : r.available) r.names.emplace_back(device.id, name(device.id));
        r.installed = isVirtualDriverInstalled();
        if (const auto multi = findMultiOutputDevice()) {
            for (AudioDeviceID sub : aggregateSubDevices(audioSystem_, *multi)) {
                const auto n = name(sub);
                if (!contains(n, kVirtualDeviceName) && !contains(n, kLoopbackProductName)) {
                    r.selected = AudioDevice{sub};
                    break;
                }
            }
        } else if (const auto output = audioSystem_.defaultDevice(AudioScope::output)) {
            if (!isCombined(*output) && !contains(name(*output), kProductWord)) r.selected = AudioDevice{*output};
        }
        if (r.selected &&
            std::none_of(r.names.begin(), r.names.end(), [&](const auto& entry) { return entry.first == r.selected->id; }))
            r.names.emplace_back(r.selected->id, name(r.selected->id));
        r.routed = isRoutedAsDefaultOutput();
        return r;
    });
    availableOutputNames_ = std::move(reading.names);
    virtualDriverAtLastRead_ = reading.installed;
    availableOutputDevices_.set(std::move(reading.available));
    selectedRealOutputDevice_.set(reading.selected);
    isTessarineRoutingEnabled_.set(reading.routed);
}

std::string TessarineAudioManager::availableOutputName(AudioDeviceID device) const {
    mainThread_.check();
    for (const auto& [id, deviceName] : availableOutputNames_)
        if (id == device) return deviceName;
    return kUnknownDeviceName;
}

// ---- Launch, first configuration and exit ------------------------------------------

void TessarineAudioManager::checkAutoActivation(std::function<void(AutoActivationResult)> completion) {
    mainThread_.check();
    operations_.add(this, reportAutoActivation(std::move(completion)));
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
    operations_.add(this, reportRestore(std::move(completion)));
}

Async<AutoActivationResult> TessarineAudioManager::checkAutoActivationAsync() {
    log_.line("🔍 Checking audio setup for auto-activation...");
    // A server that does not answer shows no device: that is no answer
    // about the driver.
    const bool answers = co_await offMain([this] { return audioSystem_.devices().has_value(); });
    if (!answers) co_return AutoActivationResult::error("no PulseAudio or PipeWire sound server answers");
    const bool installed = co_await offMain([this] { return isVirtualDriverInstalled(); });
    if (!installed) {
        log_.line("❌ Tessarine Audio driver not installed");
        co_return AutoActivationResult::driverMissing;
    }
    const bool routed = co_await offMain([this] { return isRoutedAsDefaultOutput(); });
    if (!routed) {
        log_.line("📢 Tessarine routing needs activation");
        co_return AutoActivationResult::needsActivation;
    }

    const KeptOutput preferred = keptOutput(kPreferredOutputUIDKey, kPreferredOutputNameKey);
    const KeptOutput original = keptOutput(kOriginalOutputUIDKey, kOriginalOutputNameKey);
    // The wanted output when the multi-output device plays on another one.
    auto choosing = offMain([this, preferred, original]() -> std::optional<AudioDeviceID> {
        auto wanted = findPreferredOutput(preferred);
        if (!wanted) wanted = findOriginalOutput(original);
        const auto current = multiOutputRealDevice();
        if (!wanted || !current || uid(*wanted) == uid(*current)) return std::nullopt;
        log_.line("🔁 Multi-Output is on " + name(*current) + " but user prefers " + name(*wanted) + "; rebuilding");
        return wanted;
    });
    const auto wanted = co_await std::move(choosing);
    if (wanted) {
        std::optional<DriverError> failure;
        try {
            co_await enableRoutingAsync(*wanted, false);
        } catch (const DriverError& error) {
            failure = error;
        }
        if (!failure) co_return AutoActivationResult::alreadyRouted;
        log_.line("⚠️ Failed to rebuild Multi-Output with preferred device: " + failure->description());
        // The failed rebuild may have taken the old multi-output device with
        // it: answer from what the server shows now.
        const bool stillRouted = co_await offMain([this] { return isRoutedAsDefaultOutput(); });
        if (!stillRouted) {
            log_.line("📢 Tessarine routing needs activation");
            co_return AutoActivationResult::needsActivation;
        }
    }

    log_.line("✅ Audio already routed through Tessarine");
    isTessarineRoutingEnabled_.set(true);
    // The routing may have been made without the input (by the first
    // configuration, or by hand): capture needs it.
    co_await setDefaultInputToVirtualDeviceAsync();
    co_return AutoActivationResult::alreadyRouted;
}

Async<void> TessarineAudioManager::autoActivateAsync() {
    log_.line("🚀 Auto-activating Tessarine audio routing...");
    showUserMessage("Activation du routage audio Tessarine...", seconds(5));
    co_await saveOriginalDevicesAsync();
    const auto output = co_await offMain([this] { return fallbackOutputDevice(); });
    if (!output) throw DriverError::noOutputDevice();
    co_await enableRoutingAsync(*output, false);
    showUserMessage("Routage audio activé", seconds(2));
    log_.line("✅ Auto-activation complete");
}

Async<void> TessarineAudioManager::autoConfigureAsync() {
    log_.line("🔧 TessarineAudioManager: Starting auto-configuration...");
    struct Found {
        AudioDeviceID virtualOutput = 0;
        AudioDeviceID virtualInput = 0;
        std::optional<AudioDeviceID> microphone;
        AudioDeviceID output = 0;
    };
    const Found found = co_await offMain([this] {
        Found f;
        const auto virtualOutput = findVirtualDevice(AudioScope::output);
        if (!virtualOutput) throw DriverError::notInstalled();
        f.virtualOutput = *virtualOutput;
        log_.line("✅ Found Tessarine Audio: " + describe(f.virtualOutput));
        f.virtualInput = findVirtualDevice(AudioScope::input).value_or(f.virtualOutput);
        log_.line("✅ Found Tessarine Audio Input: " + describe(f.virtualInput));
        f.microphone = builtInMicrophone();
        if (f.microphone)
            log_.line("✅ Found Built-in Microphone: " + describe(*f.microphone));
        else
            log_.line("⚠️ No built-in microphone found");
        const auto output = fallbackOutputDevice();
        if (!output) throw DriverError::noOutputDevice();
        f.output = *output;
        log_.line("✅ Found output device: " + describe(f.output));
        return f;
    });
    const AudioDeviceID virtualInput = found.virtualInput;
    const auto& microphone = found.microphone;

    co_await saveOriginalDevicesAsync();
    log_.line("🗑️ Cleaning up any existing Tessarine devices...");
    co_await offMain([this] { destroyRoutingDevices(); });
    co_await wait(1.0);

    log_.line("🔨 Creating Tessarine Multi-Output Device (Speakers + Tessarine Audio)...");
    // (A braced list inside a co_await expression trips GCC 12: named first.)
    std::vector<AudioDeviceID> additional{found.virtualOutput};
    const AudioDeviceID multiOutput = co_await createMultiOutputDevice(kMultiOutputName, found.output, additional);
    log_.line("✅ Created Multi-Output Device (ID: " + std::to_string(multiOutput) + ")");

    log_.line("🔨 Creating Tessarine Aggregate Device (for audio capture)...");
    std::vector<AudioDeviceID> gathered;
    if (microphone) gathered.push_back(*microphone);
    gathered.push_back(virtualInput);
    const AudioDeviceID aggregate = co_await createAggregateDevice(kAggregateName, gathered);
    log_.line("✅ Created Aggregate Device (ID: " + std::to_string(aggregate) + ")");

    log_.line("⏳ Waiting for devices to be fully initialized...");
    co_await wait(2.0);

    log_.line("🎯 Setting Multi-Output as default output device...");
    const AudioStatus status = co_await offMain([this, multiOutput] { return setDefaultOutputDevice(multiOutput); });
    if (status != kAudioStatusOK) {
        log_.line("⚠️ Could not set Multi-Output as default automatically");
        openAudioMidiSetup();
        throw DriverError::manualActivationRequired();
    }
    log_.line("✅ Multi-Output set as default output!");
    co_await refreshStatusAsync();
}

Async<void> TessarineAudioManager::restoreOriginalAudioDeviceAsync() {
    const bool pending = defaults_.boolForKey(kOriginalDevicesPendingKey);
    if (!isTessarineRoutingEnabled_.get() && !pending) {
        log_.line("ℹ️ Tessarine routing not enabled, no need to restore");
        co_return;
    }
    const KeptOutput keptOriginal = keptOutput(kOriginalOutputUIDKey, kOriginalOutputNameKey);
    const KeptOutput keptInput = keptOutput(kOriginalInputUIDKey, kOriginalInputNameKey);
    auto finding = offMain([this, keptOriginal] { return findOriginalOutput(keptOriginal); });
    const auto original = co_await std::move(finding);
    if (original) {
        const AudioDeviceID device = *original;
        const auto originalName = co_await offMain([this, device] { return name(device); });
        log_.line("🔄 Restoring original audio device: " + originalName);
        showUserMessage("Restauration de votre sortie audio: " + originalName, seconds(3));
    }
    co_await offMain([this] { destroyRoutingDevices(); });
    co_await wait(0.3);
    struct Restored {
        bool output = false;
        bool input = false;
    };
    auto restoring = offMain([this, original, keptInput] {
        Restored r;
        r.output = restoreDefault(AudioScope::output, original);
        r.input = restoreDefault(AudioScope::input, findOriginalInput(keptInput));
        return r;
    });
    const Restored restored = co_await std::move(restoring);
    if (restored.output) isTessarineRoutingEnabled_.set(false);
    // Given back: the next change records the learner's devices afresh.
    if (restored.output && restored.input) defaults_.setBool(kOriginalDevicesPendingKey, false);
}

bool TessarineAudioManager::restoreDefault(AudioScope scope, const std::optional<AudioDeviceID>& original) {
    const bool output = scope == AudioScope::output;
    std::optional<AudioDeviceID> target = original;
    if (!target) {
        // Nothing to give back. A default that is still there stays, unless
        // it is one of ours: also when no change of ours is on record (the
        // routing found in place at launch, left by a crash or with the
        // settings lost), our device must not stay the default, or every
        // program that records the microphone would record the system's
        // sound.
        const auto current = audioSystem_.defaultDevice(scope);
        if (current && hasStreams(audioSystem_, *current, scope) && !isOwnDevice(*current)) {
            log_.line(output ? "ℹ️ No saved original device, keeping current audio output"
                             : "ℹ️ No saved original input device, keeping current input");
            return true;
        }
        // The server's best real device.
        target = output ? bestRealOutput() : bestRealInput();
        if (!target) {
            log_.line(output ? "⚠️ No real output device to fall back to" : "⚠️ No real input device to fall back to");
            return true;
        }
        log_.line(std::string(output ? "↩️ Falling back to output: " : "↩️ Falling back to input: ") + name(*target));
    }
    const auto targetName = name(*target);
    if (audioSystem_.setDefaultDevice(scope, *target) != kAudioStatusOK) {
        log_.line(output ? "❌ Failed to restore original audio device" : "❌ Failed to restore original input device");
        return false;
    }
    if (output)
        log_.line(original ? "✅ Restored original audio device: " + targetName : "✅ Switched to fallback output: " + targetName);
    else
        log_.line(original ? "✅ Restored original input device: " + targetName : "✅ Switched to fallback input: " + targetName);
    return true;
}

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
