/*
 * Turns the sound server's device list into answers about routing, and carries out the changes
 * built on them. Lookups fetch the list again on each call and judge devices by name, UID, streams
 * and whether they are combined, so an answer holds only for the moment it was read. A setup runs
 * from findConfigurationDevices through createMultiOutput or createAggregate to switchOutput and
 * setDefaultInput. The way back finds the kept originals, hands them to restoreDefault and removes
 * our combined devices with destroyRoutingDevices. Missing required devices and failed creations
 * throw DriverError; other failures come back as a status, false or an empty optional, or are only
 * logged.
 */
#include "audio/SoundServerDevices.h"

#include "audio/DriverError.h"
#include "platform/Uuid.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace tessarine {

namespace {

// Case matters: "built-in" does not match "Built-in".
bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
// With start position 0, rfind can match only at the very beginning, so the rest of the text is
// never searched.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Applies to each command by itself: a restart made of three commands may take up to 90 seconds.
constexpr Duration kRestartTimeLimit = seconds(30);

// The description as it is logged: the six entries in their order.
std::string descriptionText(const AggregateDeviceDescription& description) {
    // ordered_json keeps the keys as inserted; the plain json type would sort them, and the log
    // would no longer show the description in its own order.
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

// The four references are kept, not copied, so their objects must outlive this one.
SoundServerDevices::SoundServerDevices(AudioSystem& audioSystem, VirtualAudioDriver& driver, ProcessRunner& processes,
                                       Log& log)
    : audioSystem_(audioSystem), driver_(driver), processes_(processes), log_(log) {}

// An empty list still counts as an answer; only a missing one means that the server is silent.
bool SoundServerDevices::serverAnswers() { return audioSystem_.devices().has_value(); }

ProcessResult SoundServerDevices::runRestartCommand(const std::vector<std::string>& argv) {
    return processes_.run(argv, kRestartTimeLimit);
}

// The two fields come from different sources, the driver and the device list, so a running server
// with no virtual device is a normal reading.
DriverReading SoundServerDevices::readDriver() {
    DriverReading reading;
    reading.runningServer = driver_.runningServer();
    reading.virtualDriverInstalled = isVirtualDriverInstalled();
    return reading;
}

// Each field asks the server anew, so this is no snapshot: a device that appears or goes halfway
// through can leave the fields disagreeing.
RoutingReading SoundServerDevices::readRouting() {
    RoutingReading reading;
    reading.virtualOutputPresent = virtualOutputDevice().has_value();
    reading.virtualInputPresent = findVirtualDevice(AudioScope::input).has_value();
    reading.routingDevicePresent = isRoutingDevicePresent();
    reading.routedAsDefaultOutput = isRoutedAsDefaultOutput();
    // Tells apart two cases that routedAsDefaultOutput joins. With the virtual device itself as
    // default both flags are true; with a multi-output device holding it, only
    // routedAsDefaultOutput is.
    if (const auto output = audioSystem_.defaultDevice(AudioScope::output))
        reading.defaultOutputIsVirtualDevice = !isCombined(*output) && contains(name(*output), kVirtualDeviceName);
    const auto input = audioSystem_.defaultDevice(AudioScope::input);
    reading.defaultInputIsVirtualDevice = input && contains(name(*input), kVirtualDeviceName);
    return reading;
}

// Collects the choice list first, then works out which output is selected: the real member of the
// multi-output device if there is one, otherwise the default output.
OutputsReading SoundServerDevices::readOutputs() {
    OutputsReading r;
    r.available = realOutputDevices();
    for (const AudioDevice& device : r.available) r.names.emplace_back(device.id, name(device.id));
    r.virtualDriverInstalled = isVirtualDriverInstalled();
    // Once a multi-output device exists, the default output is not consulted. If the device holds
    // no real member, selected stays empty.
    if (const auto multi = findMultiOutputDevice()) {
        for (AudioDeviceID sub : aggregateSubDevices(audioSystem_, *multi)) {
            const auto n = name(sub);
            if (!contains(n, kVirtualDeviceName) && !contains(n, kLoopbackProductName)) {
                r.selected = AudioDevice{sub};
                break;
            }
        }
    } else if (const auto output = audioSystem_.defaultDevice(AudioScope::output)) {
        // The whole product word is tested here, not just the virtual device's name, so any device
        // carrying our name is refused as the selected one.
        if (!isCombined(*output) && !contains(name(*output), kProductWord)) r.selected = AudioDevice{*output};
    }
    // The selected output can be absent from the available ones. For example, a default output
    // named "BlackHole 2ch" passes the test above, yet realOutputDevices leaves it out. Its name
    // is added so that a lookup by the selected id still succeeds.
    if (r.selected &&
        std::none_of(r.names.begin(), r.names.end(), [&](const auto& entry) { return entry.first == r.selected->id; }))
        r.names.emplace_back(r.selected->id, name(r.selected->id));
    r.routedAsDefaultOutput = isRoutedAsDefaultOutput();
    return r;
}

// The virtual output and a real output are required and throw when missing; the microphone is
// optional. The virtual output is checked first, so a missing driver is reported as such even when
// no real output exists either.
ConfigurationDevices SoundServerDevices::findConfigurationDevices() {
    ConfigurationDevices f;
    const auto virtualOutput = findVirtualDevice(AudioScope::output);
    if (!virtualOutput) throw DriverError::notInstalled();
    f.virtualOutput = *virtualOutput;
    log_.line("✅ Found Tessarine Audio: " + describe(f.virtualOutput));
    // The server may show the virtual device as one device or as separate ones for output and
    // input. When none has input streams, the output's id stands in for both.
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
}

// Decides whether the existing multi-output device plays on the wrong output. Empty means leave it
// alone, which covers three cases: no kept device is present, there is no multi-output device with
// a real member, or it already plays on the wanted one.
std::optional<AudioDeviceID> SoundServerDevices::outputToRebuildOn(const KeptDevice& preferred,
                                                                   const KeptDevice& original) {
    auto wanted = findPreferredOutput(preferred);
    // The original is only a second choice, so its lookup, which also logs, is skipped when the
    // preferred output is present.
    if (!wanted) wanted = findOriginalOutput(original);
    const auto current = multiOutputRealDevice();
    // The devices are compared by UID, not by id. Both optionals must be tested first, since they
    // are dereferenced here.
    if (!wanted || !current || uid(*wanted) == uid(*current)) return std::nullopt;
    log_.line("🔁 Multi-Output is on " + name(*current) + " but user prefers " + name(*wanted) + "; rebuilding");
    return wanted;
}

bool SoundServerDevices::switchOutput(AudioDeviceID device, const std::string& what) {
    if (setDefaultOutputDevice(device) != kAudioStatusOK) return false;
    log_.line("✅ " + what + ": " + name(device));
    return true;
}

// Empty does not tell the caller why: the default input could not be read, it is already the
// virtual device, or no virtual input exists. Only the log separates the three.
std::optional<AudioDeviceID> SoundServerDevices::virtualInputToSet() {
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
}

// A failure reaches the log but not the caller, so code that depends on the capture must read the
// default input again.
void SoundServerDevices::setDefaultInput(AudioDeviceID virtualInput) {
    if (audioSystem_.setDefaultDevice(AudioScope::input, virtualInput) == kAudioStatusOK)
        log_.line("✅ Set default input to Tessarine Audio for capture");
    else
        log_.line("⚠️ Failed to set Tessarine Audio as default input");
}

// The main device leads the list and becomes the master; the additional ones follow in the order
// given.
AudioDeviceID SoundServerDevices::createMultiOutput(const std::string& deviceName, AudioDeviceID mainDevice,
                                                    const std::vector<AudioDeviceID>& additionalDevices) {
    log_.line("🔨 Creating Multi-Output Device '" + deviceName + "'...");
    log_.line("   Main device: " + name(mainDevice) + " (ID: " + std::to_string(mainDevice) + ")");
    log_.line("   Additional devices: " + std::to_string(additionalDevices.size()) + " device(s)");

    AggregateDeviceDescription description;
    description.name = deviceName;
    // The UID depends on the main device alone, so two multi-output devices over the same output
    // would carry the same UID, whatever their names or additional devices.
    description.uid = multiOutputUID(uid(mainDevice));
    // Must come before addSubDevices, which makes the first entry of the list the master. With
    // main A and additional B and C, the list is A, B, C and the master A.
    description.subDeviceUIDs.push_back(uid(mainDevice));
    addSubDevices(description, additionalDevices);
    description.isPrivate = false;
    // Besides the UID, this flag is what sets the description apart from that of createAggregate,
    // where it is false.
    description.stacked = true;
    return createCombinedDevice(description, "Multi-Output");
}

// The first of the devices becomes the master, so the vector must hold at least one.
AudioDeviceID SoundServerDevices::createAggregate(const std::string& deviceName,
                                                  const std::vector<AudioDeviceID>& devices) {
    AggregateDeviceDescription description;
    description.name = deviceName;
    // A random part gives every aggregate a new UID, unlike the multi-output device. The fixed
    // prefix still lets isRoutingDevice recognise it, whatever its name.
    description.uid = std::string(kAggregateUIDPrefix) + Uuid::random().string();
    addSubDevices(description, devices);
    description.isPrivate = false;
    description.stacked = false;
    return createCombinedDevice(description, "Aggregate");
}

std::string SoundServerDevices::describe(AudioDeviceID device) {
    return name(device) + " (ID: " + std::to_string(device) + ", UID: " + uid(device) + ")";
}

std::string SoundServerDevices::defaultOutputName() {
    const auto device = audioSystem_.defaultDevice(AudioScope::output);
    return device ? name(*device) : std::string();
}

// Streams are not checked, so either half of the virtual device is enough. A device named
// "Tessarine Multi-Output" does not count, as that name does not contain "Tessarine Audio".
bool SoundServerDevices::isVirtualDriverInstalled() {
    for (AudioDeviceID device : allAudioDevices(audioSystem_))
        if (contains(name(device), kVirtualDeviceName)) return true;
    return false;
}

// Judges a combined device by what it holds, not by its name or UID, so one made by hand counts
// too. isRoutingDevice does the opposite.
bool SoundServerDevices::isRoutingDevicePresent() {
    for (AudioDeviceID device : allAudioDevices(audioSystem_)) {
        if (!isCombined(device)) continue;
        // Reset for each combined device: both kinds must sit in the same one. A member with
        // neither the virtual name nor output streams, such as a microphone, sets neither flag.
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

// A real member is not required, so a multi-output device whose real output has gone still counts
// as routed; multiOutputWithoutRealOutput detects that case.
bool SoundServerDevices::isRoutedAsDefaultOutput() {
    const auto output = audioSystem_.defaultDevice(AudioScope::output);
    if (!output) return false;
    if (isCombined(*output)) {
        for (AudioDeviceID sub : aggregateSubDevices(audioSystem_, *output))
            if (contains(name(sub), kVirtualDeviceName)) return true;
        return false;
    }
    return contains(name(*output), kVirtualDeviceName);
}

// The stream test matters because output and input may be separate devices with similar names; the
// name alone could return the wrong half.
std::optional<AudioDeviceID> SoundServerDevices::findVirtualDevice(AudioScope scope) {
    for (AudioDeviceID device : allAudioDevices(audioSystem_))
        if (contains(name(device), kVirtualDeviceName) && hasStreams(audioSystem_, device, scope)) return device;
    return std::nullopt;
}

std::vector<AudioDevice> SoundServerDevices::realOutputDevices() {
    std::vector<AudioDevice> outputs;
    for (AudioDeviceID device : allAudioDevices(audioSystem_)) {
        if (!hasOutput(device) || isCombined(device)) continue;
        const auto n = name(device);
        if (contains(n, kVirtualDeviceName) || contains(n, kLoopbackProductName)) continue;
        outputs.push_back(AudioDevice{device});
    }
    return outputs;
}

// Tries three sources in order: the current default, a device whose name suggests built-in
// speakers, then the first other output that is neither ours nor combined.
std::optional<AudioDeviceID> SoundServerDevices::fallbackOutputDevice() {
    if (const auto output = audioSystem_.defaultDevice(AudioScope::output)) {
        if (!contains(name(*output), kVirtualDeviceName) && !isCombined(*output)) return *output;
    }
    // Read once and used for both passes, so that they judge the same list.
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

// Name or UID is enough, so a renamed device is still found by its UID prefix. Being combined is
// required either way, and the first match in list order wins.
std::optional<AudioDeviceID> SoundServerDevices::findMultiOutputDevice() {
    for (AudioDeviceID device : allAudioDevices(audioSystem_)) {
        if (!isCombined(device)) continue;
        if (contains(name(device), kMultiOutputName) || startsWith(uid(device), kMultiOutputUIDPrefix)) return device;
    }
    return std::nullopt;
}

// Empty has two meanings, no multi-output device or one without a real member; a caller that must
// tell them apart has to call findMultiOutputDevice itself. The member's output streams are not
// checked.
std::optional<AudioDeviceID> SoundServerDevices::multiOutputRealDevice() {
    const auto multi = findMultiOutputDevice();
    if (!multi) return std::nullopt;
    for (AudioDeviceID sub : aggregateSubDevices(audioSystem_, *multi)) {
        const auto n = name(sub);
        if (!contains(n, kVirtualDeviceName) && !contains(n, kLoopbackProductName)) return sub;
    }
    return std::nullopt;
}

// A device that may not be kept returns with its name only and an empty uid, so keepable must be
// checked before storing the result.
KeepableDevice SoundServerDevices::outputNames(AudioDeviceID device) {
    KeepableDevice output;
    output.name = name(device);
    if (contains(output.name, kProductWord) || isCombined(device)) return output;
    output.uid = uid(device);
    output.keepable = true;
    return output;
}

// A saved UID is required: without one the saved name is not tried at all.
std::optional<AudioDeviceID> SoundServerDevices::findPreferredOutput(const KeptDevice& kept) {
    const auto& savedUID = kept.uid;
    if (!savedUID || savedUID->empty()) return std::nullopt;
    const auto devices = allAudioDevices(audioSystem_);
    // The UID is tried on the whole list before any name, so an exact match late in the list beats
    // a namesake earlier on.
    for (AudioDeviceID device : devices)
        if (uid(device) == *savedUID && hasOutput(device) && !isCombined(device)) return device;
    if (const auto& savedName = kept.name) {
        for (AudioDeviceID device : devices)
            if (name(device) == *savedName && hasOutput(device) && !isCombined(device)) return device;
    }
    return std::nullopt;
}

// List order decides, not the order of the words: the first input that holds any of the four is
// taken.
std::optional<AudioDeviceID> SoundServerDevices::builtInMicrophone() {
    for (AudioDeviceID device : allAudioDevices(audioSystem_)) {
        if (!hasStreams(audioSystem_, device, AudioScope::input) || isCombined(device)) continue;
        const auto n = name(device);
        if (contains(n, "MacBook") || contains(n, "Built-in") || contains(n, "Internal") || contains(n, "Microphone"))
            return device;
    }
    return std::nullopt;
}

std::optional<KeepableDevice> SoundServerDevices::defaultOutputNames() {
    const auto output = audioSystem_.defaultDevice(AudioScope::output);
    if (!output) return std::nullopt;
    KeepableDevice names;
    names.name = name(*output);
    // The combined test also rules out combined devices that are not ours. The name is filled in
    // even when the device may not be kept.
    names.keepable = !isOwnDevice(*output) && !isCombined(*output);
    if (names.keepable) names.uid = uid(*output);
    return names;
}

std::optional<KeepableDevice> SoundServerDevices::defaultInputNames() {
    const auto input = audioSystem_.defaultDevice(AudioScope::input);
    if (!input) return std::nullopt;
    KeepableDevice names;
    // Unlike the output, a combined input that is not ours may be kept, and one of ours returns
    // without even its name.
    names.keepable = !isOwnDevice(*input);
    if (!names.keepable) return names;
    names.name = name(*input);
    names.uid = uid(*input);
    return names;
}

// Finds the output to give back, by UID and then by name, and logs the outcome either way.
std::optional<AudioDeviceID> SoundServerDevices::findOriginalOutput(const KeptDevice& kept) {
    const auto& savedUID = kept.uid;
    if (!savedUID || savedUID->empty()) {
        log_.line("ℹ️ No saved original device UID");
        return std::nullopt;
    }
    const auto savedName = kept.name.value_or("Unknown");
    const auto devices = allAudioDevices(audioSystem_);
    // A UID match is accepted as it stands. The name pass below is less certain, so it also
    // demands output streams and a device that is not combined.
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

std::optional<AudioDeviceID> SoundServerDevices::findOriginalInput(const KeptDevice& kept) {
    const auto& savedUID = kept.uid;
    if (!savedUID || savedUID->empty()) {
        log_.line("ℹ️ No saved original input device UID");
        return std::nullopt;
    }
    const auto savedName = kept.name.value_or("Unknown");
    // The input may be a monitor, which the device list leaves out.
    if (const auto device = audioSystem_.deviceWithUID(AudioScope::input, *savedUID)) {
        // A saved UID that points to one of our own devices is passed over, as restoring it would
        // leave the capture device as the default input. The search then goes on by name.
        if (!isOwnDevice(*device)) {
            log_.line("✅ Found saved original input device: " + name(*device));
            return device;
        }
    }
    // This pass sees only the device list, so a monitor can be found again by its UID but not by
    // its name.
    for (AudioDeviceID device : allAudioDevices(audioSystem_)) {
        if (name(device) == savedName && isRealDevice(AudioScope::input, device)) {
            log_.line("✅ Found saved original input device by name: " + name(device));
            return device;
        }
    }
    log_.line("⚠️ Could not find saved original input device: " + savedName);
    return std::nullopt;
}

// A combined device that is not ours counts as real here, whereas realOutputDevices leaves out
// every combined device.
bool SoundServerDevices::isRealDevice(AudioScope scope, AudioDeviceID device) {
    return hasStreams(audioSystem_, device, scope) && !isOwnDevice(device);
}

// The current default comes first, so a default that is already real is returned unchanged rather
// than swapped for an earlier device in the list.
std::optional<AudioDeviceID> SoundServerDevices::bestRealOutput() {
    const auto current = audioSystem_.defaultDevice(AudioScope::output);
    if (current && isRealDevice(AudioScope::output, *current)) return current;
    for (AudioDeviceID device : allAudioDevices(audioSystem_))
        if (isRealDevice(AudioScope::output, device)) return device;
    return std::nullopt;
}

std::optional<AudioDeviceID> SoundServerDevices::bestRealInput() {
    const auto current = audioSystem_.defaultDevice(AudioScope::input);
    if (current && isRealDevice(AudioScope::input, *current)) return current;
    for (AudioDeviceID device : allAudioDevices(audioSystem_))
        if (isRealDevice(AudioScope::input, device)) return device;
    // No input of its own: what the default output plays, as the server
    // itself chooses then.
    const auto output = audioSystem_.defaultDevice(AudioScope::output);
    // The output must itself be real, because the monitor of our routing would feed the system's
    // sound back as the input. The monitor is then checked on its own as well.
    if (output && isRealDevice(AudioScope::output, *output)) {
        if (const auto monitor = audioSystem_.monitorOf(*output)) {
            if (!isOwnDevice(*monitor)) return monitor;
        }
    }
    return std::nullopt;
}

// The combined test keeps the virtual device out: "Tessarine Audio" holds the product word but is
// not combined, so destroyRoutingDevices spares it.
bool SoundServerDevices::isRoutingDevice(AudioDeviceID device) {
    if (!isCombined(device)) return false;
    return contains(name(device), kProductWord) || startsWith(uid(device), kOwnUIDPrefix);
}

// The sink name is compared as a prefix, which also covers names built on it, such as a monitor's
// name with ".monitor" at the end.
bool SoundServerDevices::isOwnDevice(AudioDeviceID device) {
    if (isRoutingDevice(device)) return true;
    const auto u = uid(device);
    return contains(name(device), kProductWord) || startsWith(u, kOwnUIDPrefix) ||
           startsWith(u, VirtualAudioDriver::kSinkName);
}

std::optional<AudioDeviceID> SoundServerDevices::multiOutputWithoutRealOutput() {
    const auto multi = findMultiOutputDevice();
    // Both sides are optionals: an unreadable default compares unequal to a found device and so
    // ends here as well.
    if (!multi || audioSystem_.defaultDevice(AudioScope::output) != multi) return std::nullopt;
    // The multi-output device is known to exist by now, so an empty answer can only mean that it
    // has no real member.
    if (multiOutputRealDevice()) return std::nullopt;
    return multi;
}

void SoundServerDevices::destroyRoutingDevices(std::optional<AudioDeviceID> keep) {
    for (AudioDeviceID device : allAudioDevices(audioSystem_)) {
        // When keep is empty the comparison is false for every device, so none is spared.
        if (device == keep || !isRoutingDevice(device)) continue;
        // The name is read and logged before the removal, while the server can still supply it.
        // One failure does not stop the loop.
        log_.line("🗑️ Destroying device: " + name(device) + " (ID: " + std::to_string(device) + ")");
        const AudioStatus status = audioSystem_.destroyAggregateDevice(device);
        if (status == kAudioStatusOK)
            log_.line("   ✅ Destroyed");
        else
            log_.line("   ⚠️ Failed to destroy (status: " + std::to_string(status) + ")");
    }
}

AudioStatus SoundServerDevices::setDefaultOutputDevice(AudioDeviceID device) {
    return audioSystem_.setDefaultDevice(AudioScope::output, device);
}

// Changing the constants, the byte order or the prefix would give every output a new name and
// break the match with names the server already remembers.
std::string SoundServerDevices::multiOutputUID(const std::string& realOutputUID) {
    // Two 64-bit FNV-1a hashes of the output's identifier, read forwards
    // and backwards, make the 128 bits; the same output gives the same name
    // at every configuration, so the sound server's memory of the chosen
    // default output (WirePlumber keeps one entry per name) does not grow.
    constexpr std::uint64_t kOffset = 0xcbf29ce484222325ull, kPrime = 0x100000001b3ull;
    // Both hashes start from the same offset, so an identifier that reads the same both ways, such
    // as "aba", gives two equal halves.
    std::uint64_t forwards = kOffset, backwards = kOffset;
    // The byte is mixed in before multiplying, as FNV-1a requires, and the product wraps at 64
    // bits. Reading it as unsigned char stops bytes from 0x80 up from being sign-extended into the
    // high bits.
    for (unsigned char c : realOutputUID) forwards = (forwards ^ c) * kPrime;
    for (auto it = realOutputUID.rbegin(); it != realOutputUID.rend(); ++it)
        backwards = (backwards ^ static_cast<unsigned char>(*it)) * kPrime;
    std::array<std::uint8_t, 16> bytes{};
    // Stores each hash with its highest byte first: at i = 0 the shift is 56 and fills bytes 0 and
    // 8, at i = 7 it is 0 and fills bytes 7 and 15.
    for (int i = 0; i < 8; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(forwards >> (56 - 8 * i));
        bytes[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(backwards >> (56 - 8 * i));
    }
    return std::string(kMultiOutputUIDPrefix) + Uuid(bytes).string();
}

// Appends to what the description already holds and then sets the master, so an entry that is to
// be the master must be in place before the call.
void SoundServerDevices::addSubDevices(AggregateDeviceDescription& description,
                                       const std::vector<AudioDeviceID>& devices) {
    for (AudioDeviceID device : devices) {
        const auto u = uid(device);
        log_.line("   • " + name(device) + " (UID: " + u + ")");
        description.subDeviceUIDs.push_back(u);
    }
    // front() needs a list that is not empty: either an entry was added earlier or devices holds
    // at least one.
    description.masterUID = description.subDeviceUIDs.front();
}

// Logs the full description before asking the server, so a refused request can still be read in
// the log. A failure throws, so a returned id always comes from a successful creation.
AudioDeviceID SoundServerDevices::createCombinedDevice(const AggregateDeviceDescription& description,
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

// Picks a target, then sets it. The target is the original if given; otherwise a real default
// stays untouched, and only a missing or own default leads to the best real device. False comes
// solely from a refused change.
bool SoundServerDevices::restoreDefault(AudioScope scope, const std::optional<AudioDeviceID>& original,
                                        const std::optional<std::string>& goneName) {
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
        // The stream check matters too: a default without streams in this scope is no usable
        // device and is replaced like one of ours.
        if (current && hasStreams(audioSystem_, *current, scope) && !isOwnDevice(*current)) {
            if (goneName)
                log_.line(std::string(output ? "ℹ️ " + *goneName + " is gone, keeping the sound server's output: "
                                             : "ℹ️ " + *goneName + " is gone, keeping the sound server's input: ") +
                          name(*current));
            else
                log_.line(output ? "ℹ️ No saved original device, keeping current audio output"
                                 : "ℹ️ No saved original input device, keeping current input");
            return true;
        }
        // The server's best real device.
        target = output ? bestRealOutput() : bestRealInput();
        // Nothing real exists to switch to, so no change is attempted and this does not count as a
        // failure.
        if (!target) {
            log_.line(output ? "⚠️ No real output device to fall back to"
                             : "⚠️ No real input device to fall back to");
            return true;
        }
        log_.line(std::string(output ? "↩️ Falling back to output: " : "↩️ Falling back to input: ") +
                  name(*target));
    }
    // Read before the switch, so the success message does not need to ask the server again
    // afterwards.
    const auto targetName = name(*target);
    if (audioSystem_.setDefaultDevice(scope, *target) != kAudioStatusOK) {
        log_.line(output ? "❌ Failed to restore original audio device" : "❌ Failed to restore original input device");
        return false;
    }
    // The wording follows original, not target, since target is set by now in either case.
    if (output)
        log_.line(original ? "✅ Restored original audio device: " + targetName
                           : "✅ Switched to fallback output: " + targetName);
    else
        log_.line(original ? "✅ Restored original input device: " + targetName
                           : "✅ Switched to fallback input: " + targetName);
    return true;
}
}  // namespace tessarine
