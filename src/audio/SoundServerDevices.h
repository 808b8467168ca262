#pragma once
// What the audio manager reads and changes in the sound server, and nothing
// else: the queries and the classification of the devices (the virtual
// device "Tessarine Audio", our routing devices, the real ones), the
// installation of the virtual device and the server's restart commands,
// and the steps of the routing (the combined devices, the defaults). It
// holds only the sound-server interfaces and the log, so that the manager's
// worker reaches no main-thread state through it.
//
// Our own devices are told apart by what the server knows of them: a routing
// device is a combined device (AudioSystem::isCombinedDevice) whose name
// holds "Tessarine" or whose identifier starts with "com.tessarine."; a name
// that merely holds "multi" or "aggregate" makes no device combined.
//
// Threads: every member blocks on the sound server (or on the program it
// runs); the manager calls them on its operation queue's worker, one call at
// a time. The object holds no state of its own beyond its references.

#include "audio/AudioDevice.h"
#include "platform/AudioSystem.h"
#include "platform/Log.h"
#include "platform/ProcessRunner.h"
#include "platform/VirtualAudioDriver.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessarine {

// What the diagnostic's driver check reads of the sound server.
struct DriverReading {
    // The server that answers; none when none does.
    std::optional<SoundServerKind> runningServer;
    // Some device's name holds "Tessarine Audio".
    bool virtualDriverInstalled = false;
};

// What the diagnostic's device check reads of the sound server.
struct RoutingReading {
    // A device named with "Tessarine Audio" has output streams.
    bool virtualOutputPresent = false;
    // A device named with "Tessarine Audio" has input streams (the source
    // remapped from the virtual sink's monitor).
    bool virtualInputPresent = false;
    bool routingDevicePresent = false;
    bool routedAsDefaultOutput = false;
    // The default output is the virtual device itself, not a multi-output
    // device holding it: what plays there reaches the capture, but the
    // learner hears none of it.
    bool defaultOutputIsVirtualDevice = false;
    // The default input is named with "Tessarine Audio" (false when unreadable).
    bool defaultInputIsVirtualDevice = false;
};

// A device as the settings keep it, read from the server: its name and
// identifier, and whether it may be kept (neither ours nor combined).
struct KeepableDevice {
    std::string name;
    std::string uid;
    bool keepable = false;
};

// A device the settings kept, as stored.
struct KeptDevice {
    std::optional<std::string> uid;
    std::optional<std::string> name;
};

// The outputs as the output choice shows them.
struct OutputsReading {
    std::vector<AudioDevice> available;
    // The names of the available outputs and of the selected one.
    std::vector<std::pair<AudioDeviceID, std::string>> names;
    bool virtualDriverInstalled = false;
    // The real output behind the multi-output device, else the default
    // output when it is real.
    std::optional<AudioDevice> selected;
    bool routedAsDefaultOutput = false;
};

// The devices the first configuration builds on.
struct ConfigurationDevices {
    AudioDeviceID virtualOutput = 0;
    AudioDeviceID virtualInput = 0;
    std::optional<AudioDeviceID> microphone;
    AudioDeviceID output = 0;
};

class SoundServerDevices {
public:
    // Matched as a substring of device names.
    static constexpr const char* kVirtualDeviceName = "Tessarine Audio";
    static constexpr const char* kProductWord = "Tessarine";
    static constexpr const char* kLoopbackProductName = "BlackHole";
    static constexpr const char* kMultiOutputName = "Tessarine Multi-Output";
    static constexpr const char* kMultiOutputUIDPrefix = "com.tessarine.multioutput.";
    static constexpr const char* kAggregateName = "Tessarine Aggregate";
    static constexpr const char* kAggregateUIDPrefix = "com.tessarine.aggregate.";
    static constexpr const char* kOwnUIDPrefix = "com.tessarine.";

    SoundServerDevices(AudioSystem& audioSystem, VirtualAudioDriver& driver, ProcessRunner& processes, Log& log);
    SoundServerDevices(const SoundServerDevices&) = delete;
    SoundServerDevices& operator=(const SoundServerDevices&) = delete;

    void log(const std::string& line) { log_.line(line); }

    // ---- Queries ----------------------------------------------------------

    // The server answers a device list.
    bool serverAnswers();
    std::optional<AudioDeviceID> defaultDevice(AudioScope scope) { return audioSystem_.defaultDevice(scope); }
    std::string name(AudioDeviceID device) { return audioDeviceName(audioSystem_, device); }
    std::string uid(AudioDeviceID device) { return audioDeviceUID(audioSystem_, device); }
    std::string describe(AudioDeviceID device);  // "<name> (ID: <id>, UID: <uid>)"
    // The default output's name, "" when unreadable.
    std::string defaultOutputName();
    // Some device's name holds "Tessarine Audio".
    bool isVirtualDriverInstalled();
    // Some combined device holds a device named with "Tessarine Audio" and
    // another one with output streams.
    bool isRoutingDevicePresent();
    // The default output is a combined device holding the virtual device, or
    // the virtual device itself.
    bool isRoutedAsDefaultOutput();
    DriverReading readDriver();
    RoutingReading readRouting();
    OutputsReading readOutputs();
    // The first device named with "Tessarine Audio" that has streams in the scope.
    std::optional<AudioDeviceID> findVirtualDevice(AudioScope scope);
    std::optional<AudioDeviceID> virtualOutputDevice() { return findVirtualDevice(AudioScope::output); }

    // ---- Classification and device choice ---------------------------------

    // Outputs the learner may pick: output streams, not combined, named with
    // neither "Tessarine Audio" nor "BlackHole".
    std::vector<AudioDevice> realOutputDevices();
    // One real output to route to when none is chosen.
    std::optional<AudioDeviceID> fallbackOutputDevice();
    // The system's multi-output device.
    std::optional<AudioDeviceID> findMultiOutputDevice();
    // The real output inside the system's multi-output device.
    std::optional<AudioDeviceID> multiOutputRealDevice();
    // The first device with input streams, not combined, named with
    // "MacBook", "Built-in", "Internal" or "Microphone".
    std::optional<AudioDeviceID> builtInMicrophone();
    // A routing device of ours: combined, and named with "Tessarine" or
    // identified by "com.tessarine.".
    bool isRoutingDevice(AudioDeviceID device);
    // One of ours: a routing device, the virtual device, or a device (a
    // monitor) named with "Tessarine" or identified by "com.tessarine." or
    // the virtual device's names.
    bool isOwnDevice(AudioDeviceID device);
    // The server's best real device of a scope, never one of ours: the
    // default when it is real, else the first real one; for the input, else
    // the monitor of the default output.
    std::optional<AudioDeviceID> bestRealOutput();
    std::optional<AudioDeviceID> bestRealInput();
    // What the configuration needs (logged as found); throws
    // DriverError::notInstalled or noOutputDevice.
    ConfigurationDevices findConfigurationDevices();

    // ---- Kept devices -----------------------------------------------------

    // An output as the preferred output is kept: not keepable when its name
    // holds "Tessarine" or it is combined.
    KeepableDevice outputNames(AudioDeviceID device);
    // The defaults as the originals are kept (none when unreadable): not
    // keepable when one of ours (or, for the output, combined).
    std::optional<KeepableDevice> defaultOutputNames();
    std::optional<KeepableDevice> defaultInputNames();
    // The kept device among the devices the server shows now.
    std::optional<AudioDeviceID> findPreferredOutput(const KeptDevice& kept);
    std::optional<AudioDeviceID> findOriginalOutput(const KeptDevice& kept);
    std::optional<AudioDeviceID> findOriginalInput(const KeptDevice& kept);
    // The preferred output, else the original one, when the multi-output
    // device plays on another output (logged); else none.
    std::optional<AudioDeviceID> outputToRebuildOn(const KeptDevice& preferred, const KeptDevice& original);

    // ---- Changes ----------------------------------------------------------

    // Removes every routing device (but `keep`, when given); failures are
    // only logged.
    void destroyRoutingDevices(std::optional<AudioDeviceID> keep = std::nullopt);
    // The multi-output device when it is the default output and no longer
    // holds a real output (the one it played on went away); else none.
    std::optional<AudioDeviceID> multiOutputWithoutRealOutput();
    AudioStatus setDefaultOutputDevice(AudioDeviceID device);
    // Sets the default output; logs "<what>: <name>" when it worked.
    bool switchOutput(AudioDeviceID device, const std::string& what);
    // The virtual input when it is not the default input yet (logged when
    // there is nothing to do).
    std::optional<AudioDeviceID> virtualInputToSet();
    // Makes the virtual device the default input; logs the result.
    void setDefaultInput(AudioDeviceID virtualInput);
    // The sound server's name for the multi-output device over a real
    // output: kMultiOutputUIDPrefix and a UUID-shaped hash of the output's
    // identifier, the same for the same output.
    static std::string multiOutputUID(const std::string& realOutputUID);
    // The combined devices, logged; throw DriverError::creationFailed.
    AudioDeviceID createMultiOutput(const std::string& name, AudioDeviceID mainDevice,
                                    const std::vector<AudioDeviceID>& additionalDevices);
    AudioDeviceID createAggregate(const std::string& name, const std::vector<AudioDeviceID>& devices);
    // Gives one scope back; true when its default is what it should be.
    // Without an original, a default of ours gives way to the best real one.
    // `goneName`: the kept original's name when one was kept but is gone;
    // the device that stays instead is then named in the console.
    bool restoreDefault(AudioScope scope, const std::optional<AudioDeviceID>& original,
                        const std::optional<std::string>& goneName = std::nullopt);

    // ---- The driver and the server's restart --------------------------------

    std::optional<SoundServerKind> runningServer() { return driver_.runningServer(); }
    std::filesystem::path fragmentPath(SoundServerKind kind) const { return driver_.fragmentPath(kind); }
    // Throws FileWriteError.
    void writeFragment(SoundServerKind kind) { driver_.writeFragment(kind); }
    AudioStatus loadVirtualDevice() { return driver_.loadVirtualDevice(); }
    std::vector<std::vector<std::string>> restartCommands(SoundServerKind kind) {
        return driver_.restartCommands(kind);
    }
    std::optional<std::vector<std::string>> stillRunningCommand(SoundServerKind kind) {
        return driver_.stillRunningCommand(kind);
    }
    // Runs one restart command within its time limit.
    ProcessResult runRestartCommand(const std::vector<std::string>& argv);

private:
    bool isCombined(AudioDeviceID device) { return isAggregateOrMultiOutput(audioSystem_, device); }
    bool hasOutput(AudioDeviceID device) { return hasStreams(audioSystem_, device, AudioScope::output); }
    bool isRealDevice(AudioScope scope, AudioDeviceID device);
    // The devices' UIDs appended (the first is the master), and the combined
    // device created, `kind` naming it in the console.
    void addSubDevices(AggregateDeviceDescription& description, const std::vector<AudioDeviceID>& devices);
    AudioDeviceID createCombinedDevice(const AggregateDeviceDescription& description, const std::string& kind);

    AudioSystem& audioSystem_;
    VirtualAudioDriver& driver_;
    ProcessRunner& processes_;
    Log& log_;
};

}  // namespace tessarine
