/*
 * Presents a PulseAudio server's sinks and sources as devices with numeric ids, and builds and
 * takes down combined devices by loading server modules. Requests that reach the server take
 * `mutex_`, then the loop's lock, then make sure the connection is ready; no device state is kept
 * here, so each answer comes from a fresh query. An id is split into kind and index, the object is
 * looked up by index, and its name leads on to modules, monitors or defaults. The texts that go
 * into module arguments are checked before anything is loaded, and `subDevices` later reads those
 * same arguments back to find the parts of a combined device.
 */
#include "platform/pulse/PulseAudioSystem.h"

#include <algorithm>
#include <cmath>

namespace tessarine {

using namespace pulse;

namespace {

// `none` stands for ids whose top four bits match neither base, such as 0x30000005; callers refuse
// them without a lookup.
enum class Kind { sink, source, none };

// Until the server reports `name` as its default device of the scope.
void awaitDefault(PulseConnection& c, AudioScope scope, const std::string& name) {
    // The server confirms a new default before it necessarily reports it, so the server info is
    // read again on each try. The outcome is dropped: when the limit passes first, the caller
    // still returns the success of its own request.
    c.askUntil([&] {
        const auto info = serverInfo(c);
        return info && (scope == AudioScope::output ? info->defaultSinkName : info->defaultSourceName) == name;
    });
}

// Clears the low 28 bits and compares what is left: 0x10000005 leaves 0x10000000, a sink, and
// 0x20000005 leaves 0x20000000, a source.
Kind kindOf(AudioDeviceID id) {
    const AudioDeviceID base = id & ~PulseAudioSystem::kIndexMask;
    if (base == PulseAudioSystem::kSinkBase) return Kind::sink;
    if (base == PulseAudioSystem::kSourceBase) return Kind::source;
    return Kind::none;
}

// Only meaningful after `kindOf`, since a sink and a source may share an index: 0x10000005 and
// 0x20000005 both give 5.
std::uint32_t indexOf(AudioDeviceID id) { return id & PulseAudioSystem::kIndexMask; }
// The mask keeps the index out of the kind bits, so index 5 becomes 0x10000005 and `kindOf` still
// reads a sink.
AudioDeviceID sinkId(std::uint32_t index) {
    return PulseAudioSystem::kSinkBase | (index & PulseAudioSystem::kIndexMask);
}
AudioDeviceID sourceId(std::uint32_t index) {
    return PulseAudioSystem::kSourceBase | (index & PulseAudioSystem::kIndexMask);
}

// Names the server accepts for its objects; anything else never reaches a
// module argument.
bool isSafeObjectName(const std::string& name) {
    // Spaces, commas, quotes and equals signs all fail the test below, so an accepted name can
    // neither end its argument early nor split the comma-separated list of sub-devices.
    if (name.empty() || name.size() > 128) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.' || c == ':';
    });
}

// A description goes into a property list inside a quoted module argument:
// printable text without quotes or backslashes.
bool isSafeDescription(const std::string& text) {
    if (text.empty() || text.size() > 256) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        // Where `char` is signed, the bytes of UTF-8 text beyond ASCII are negative; the cast
        // brings them to 0x80 and above, so accented names pass while control characters are
        // refused.
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u != 0x7f && c != '\'' && c != '"' && c != '\\';
    });
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. In
// `subDevices` such a part simply has to match a sink's name like the others.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == separator) {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // No separator follows the last part, so it has to be added after the loop.
    parts.push_back(current);
    return parts;
}

}  // namespace

// Nothing is asked of the server yet; the first call that needs it connects through `ensureReady`.
PulseAudioSystem::PulseAudioSystem(PulseConnectionOptions options) : connection_(std::move(options)) {}

std::optional<std::vector<AudioDeviceID>> PulseAudioSystem::devices() {
    // `mutex_` comes first and is held throughout, because waiting for an answer releases the
    // loop's lock; without it a second call could slip in between two requests of this one. The
    // same pair opens the other calls.
    std::lock_guard guard(mutex_);
    PulseConnection::Lock lock(connection_);
    if (!connection_.ensureReady()) return std::nullopt;
    auto sinks = listSinks(connection_);
    auto sources = listSources(connection_);
    // One failed list fails the whole call, so a caller does not mistake a half answer for devices
    // that have vanished.
    if (!sinks || !sources) return std::nullopt;
    std::vector<AudioDeviceID> ids;
    for (const auto& sink : *sinks) ids.push_back(sinkId(sink.index));
    for (const auto& source : *sources)
        if (!source.isMonitor) ids.push_back(sourceId(source.index));
    return ids;
}

// An empty result has several causes: no connection, an id of no known kind, an object that is
// gone, or an object without a description.
std::optional<std::string> PulseAudioSystem::deviceName(AudioDeviceID device) {
    std::lock_guard guard(mutex_);
    PulseConnection::Lock lock(connection_);
    if (!connection_.ensureReady()) return std::nullopt;
    switch (kindOf(device)) {
        case Kind::sink:
            if (auto sink = sinkByIndex(connection_, indexOf(device))) return sink->description;
            return std::nullopt;
        case Kind::source:
            if (auto source = sourceByIndex(connection_, indexOf(device))) return source->description;
            return std::nullopt;
        case Kind::none: return std::nullopt;
    }
    return std::nullopt;
}

// Gives the server's object name, the string `deviceWithUID` looks up, so the two calls undo each
// other while the object exists.
std::optional<std::string> PulseAudioSystem::deviceUID(AudioDeviceID device) {
    std::lock_guard guard(mutex_);
    PulseConnection::Lock lock(connection_);
    if (!connection_.ensureReady()) return std::nullopt;
    switch (kindOf(device)) {
        case Kind::sink:
            if (auto sink = sinkByIndex(connection_, indexOf(device))) return sink->name;
            return std::nullopt;
        case Kind::source:
            if (auto source = sourceByIndex(connection_, indexOf(device))) return source->name;
            return std::nullopt;
        case Kind::none: return std::nullopt;
    }
    return std::nullopt;
}

// A device asked about its other direction gives an empty list, while a missing device gives no
// value. A stereo sink answers {2} for output and {} for input.
std::optional<std::vector<std::uint32_t>> PulseAudioSystem::streamConfiguration(AudioDeviceID device,
                                                                                AudioScope scope) {
    std::lock_guard guard(mutex_);
    PulseConnection::Lock lock(connection_);
    if (!connection_.ensureReady()) return std::nullopt;
    switch (kindOf(device)) {
        case Kind::sink: {
            auto sink = sinkByIndex(connection_, indexOf(device));
            if (!sink) return std::nullopt;
            if (scope == AudioScope::output) return std::vector<std::uint32_t>{sink->channels};
            return std::vector<std::uint32_t>{};
        }
        case Kind::source: {
            auto source = sourceByIndex(connection_, indexOf(device));
            if (!source) return std::nullopt;
            if (scope == AudioScope::input) return std::vector<std::uint32_t>{source->channels};
            return std::vector<std::uint32_t>{};
        }
        case Kind::none: return std::nullopt;
    }
    return std::nullopt;
}

// Leaves out listed sinks that the combine module is not feeding at the moment. The locks are
// taken in `subDevices`; taking `mutex_` here too would deadlock, as it is not recursive.
std::optional<std::vector<AudioDeviceID>> PulseAudioSystem::activeSubDevices(AudioDeviceID device) {
    return subDevices(device, true);
}

// Keeps sinks that are listed but not fed, provided the server still knows them by name.
std::optional<std::vector<AudioDeviceID>> PulseAudioSystem::fullSubDevices(AudioDeviceID device) {
    return subDevices(device, false);
}

// Reads the parts of a combined device back from the server's modules. No value means the device
// is not combined or a query failed; an empty list means it is combined but none of its parts was
// found.
std::optional<std::vector<AudioDeviceID>> PulseAudioSystem::subDevices(AudioDeviceID device, bool activeOnly) {
    std::lock_guard guard(mutex_);
    PulseConnection::Lock lock(connection_);
    if (!connection_.ensureReady()) return std::nullopt;
    if (kindOf(device) != Kind::sink) return std::nullopt;
    auto sink = sinkByIndex(connection_, indexOf(device));
    if (!sink) return std::nullopt;

    // Has to come before the owner check below, since the marked sink belongs to a null-sink
    // module and would be turned away there. `activeOnly` makes no difference on this path.
    if (sink->isAggregate) {
        // Sub-devices are the sources of the loopbacks that feed it.
        auto modules = listModules(connection_);
        auto sources = listSources(connection_);
        if (!modules || !sources) return std::nullopt;
        std::vector<AudioDeviceID> ids;
        for (const auto& module : *modules) {
            if (module.name != "module-loopback") continue;
            // A loopback without a `sink` argument compares unequal to any name and is skipped as
            // well.
            if (moduleArgument(module.argument, "sink") != sink->name) continue;
            const auto sourceName = moduleArgument(module.argument, "source");
            // The argument holds a name while ids need an index, hence the search; a source the
            // server no longer lists is left out.
            for (const auto& source : *sources)
                if (sourceName && source.name == *sourceName) ids.push_back(sourceId(source.index));
        }
        return ids;
    }

    // A sink that no module owns cannot be a combine sink, and there is no valid index to look up.
    if (sink->ownerModule == PA_INVALID_INDEX) return std::nullopt;
    auto module = moduleByIndex(connection_, sink->ownerModule);
    if (!module || module->name != "module-combine-sink") return std::nullopt;
    auto sinks = listSinks(connection_);
    auto inputs = listSinkInputs(connection_);
    if (!sinks || !inputs) return std::nullopt;

    // A combine sink plays into each of its targets through a sink input owned by its module, so
    // such an input on a sink shows that the sink is being fed.
    auto fedByModule = [&](std::uint32_t sinkIndex) {
        return std::any_of(inputs->begin(), inputs->end(), [&](const PulseSinkInput& input) {
            return input.ownerModule == module->index && input.sink == sinkIndex;
        });
    };

    std::vector<AudioDeviceID> ids;
    // The list of targets may stand under either key; `createAggregateDevice` writes `slaves`, so
    // that one is tried first.
    auto listed = moduleArgument(module->argument, "slaves");
    if (!listed) listed = moduleArgument(module->argument, "sinks");
    if (listed) {
        // Going through the names on the outside keeps the order of the argument. With
        // `slaves=a,b` and only `a` fed, the active list is {a} and the full list {a, b}.
        for (const auto& name : split(*listed, ',')) {
            for (const auto& candidate : *sinks) {
                if (candidate.name != name) continue;
                if (!activeOnly || fedByModule(candidate.index)) ids.push_back(sinkId(candidate.index));
            }
        }
    } else {
        // Without a list the combine sink plays on every sink it feeds.
        for (const auto& candidate : *sinks)
            if (fedByModule(candidate.index)) ids.push_back(sinkId(candidate.index));
    }
    return ids;
}

// False also covers an unreachable server and a device that is gone, so it does not prove that the
// device is a plain one.
bool PulseAudioSystem::isCombinedDevice(AudioDeviceID device) {
    std::lock_guard guard(mutex_);
    PulseConnection::Lock lock(connection_);
    if (!connection_.ensureReady()) return false;
    if (kindOf(device) != Kind::sink) return false;
    auto sink = sinkByIndex(connection_, indexOf(device));
    if (!sink) return false;
    // The mark settles it without a module query; only unmarked sinks need their owner looked up.
    if (sink->isAggregate) return true;
    if (sink->ownerModule == PA_INVALID_INDEX) return false;
    auto module = moduleByIndex(connection_, sink->ownerModule);
    return module && module->name == "module-combine-sink";
}

// The server names its default, so a second query turns that name into an index. A default source
// that is a monitor gets an id here although `devices` leaves monitors out.
std::optional<AudioDeviceID> PulseAudioSystem::defaultDevice(AudioScope scope) {
    std::lock_guard guard(mutex_);
    PulseConnection::Lock lock(connection_);
    if (!connection_.ensureReady()) return std::nullopt;
    auto info = serverInfo(connection_);
    if (!info) return std::nullopt;
    if (scope == AudioScope::output) {
        if (auto sink = sinkByName(connection_, info->defaultSinkName)) return sinkId(sink->index);
    } else {
        if (auto source = sourceByName(connection_, info->defaultSourceName)) return sourceId(source->index);
    }
    return std::nullopt;
}

// Returns 0 or a PulseAudio error code. The kind has to fit the scope: a source offered as the
// default output is refused before it is looked up.
AudioStatus PulseAudioSystem::setDefaultDevice(AudioScope scope, AudioDeviceID device) {
    std::lock_guard guard(mutex_);
    PulseConnection::Lock lock(connection_);
    if (!connection_.ensureReady()) return PA_ERR_CONNECTIONREFUSED;
    if (scope == AudioScope::output) {
        if (kindOf(device) != Kind::sink) return PA_ERR_INVALID;
        auto sink = sinkByIndex(connection_, indexOf(device));
        if (!sink) return PA_ERR_NOENTITY;
        // The server takes a default by name, which is why the sink was looked up first. Waiting
        // after a success lets a `defaultDevice` call that follows see the new choice.
        const int error = setDefaultSink(connection_, sink->name);
        if (error == 0) awaitDefault(connection_, AudioScope::output, sink->name);
        return error;
    }
    if (kindOf(device) != Kind::source) return PA_ERR_INVALID;
    auto source = sourceByIndex(connection_, indexOf(device));
    if (!source) return PA_ERR_NOENTITY;
    const int error = setDefaultSource(connection_, source->name);
    if (error == 0) awaitDefault(connection_, AudioScope::input, source->name);
    return error;
}

// The scope picks the namespace to search, so a sink's name asked for as input finds nothing
// unless a source bears it too.
std::optional<AudioDeviceID> PulseAudioSystem::deviceWithUID(AudioScope scope, const std::string& uid) {
    if (uid.empty()) return std::nullopt;
    std::lock_guard guard(mutex_);
    PulseConnection::Lock lock(connection_);
    if (!connection_.ensureReady()) return std::nullopt;
    if (scope == AudioScope::output) {
        if (auto sink = sinkByName(connection_, uid)) return sinkId(sink->index);
    } else {
        if (auto source = sourceByName(connection_, uid)) return sourceId(source->index);
    }
    return std::nullopt;
}

// The only link from a sink to its monitor is the monitor's name, so a second lookup supplies the
// index. The id works in the other calls even though `devices` does not list it.
std::optional<AudioDeviceID> PulseAudioSystem::monitorOf(AudioDeviceID output) {
    std::lock_guard guard(mutex_);
    PulseConnection::Lock lock(connection_);
    if (!connection_.ensureReady()) return std::nullopt;
    if (kindOf(output) != Kind::sink) return std::nullopt;
    auto sink = sinkByIndex(connection_, indexOf(output));
    if (!sink || sink->monitorSourceName.empty()) return std::nullopt;
    if (auto source = sourceByName(connection_, sink->monitorSourceName)) return sourceId(source->index);
    return std::nullopt;
}

// Stacked descriptions become a combine sink over sinks; others become a marked null sink fed by
// one loopback per source. The texts are checked before any lock is taken, so bad input costs no
// round trip.
AggregateDeviceResult PulseAudioSystem::createAggregateDevice(const AggregateDeviceDescription& description) {
    if (!isSafeObjectName(description.uid) || !isSafeDescription(description.name)) return {PA_ERR_INVALID};
    std::vector<std::string> subDevices;
    for (const auto& uid : description.subDeviceUIDs) {
        if (uid.empty()) continue;  // a sub-device whose identifier could not be read
        if (!isSafeObjectName(uid)) return {PA_ERR_INVALID};
        subDevices.push_back(uid);
    }
    // Reached with nothing when the list was empty or held only unreadable identifiers; a device
    // without parts is refused.
    if (subDevices.empty()) return {PA_ERR_INVALID};

    std::lock_guard guard(mutex_);
    PulseConnection::Lock lock(connection_);
    if (!connection_.ensureReady()) return {PA_ERR_CONNECTIONREFUSED};

    if (description.stacked) {
        std::string slaves;
        // The comma goes in front of each name but the first: "a" then "b" gives "a,b".
        for (const auto& uid : subDevices) slaves += (slaves.empty() ? "" : ",") + uid;
        // Two levels of quotes: the double ones keep the property list together as one argument,
        // the single ones keep a description with spaces together inside it. Either quote in the
        // description would break this, hence the check above.
        const std::string argument = "sink_name=" + description.uid + " slaves=" + slaves +
                                     " sink_properties=\"device.description='" + description.name + "'\"";
        const auto loaded = loadModule(connection_, "module-combine-sink", argument);
        if (loaded.error != 0) return {loaded.error};
    } else {
        // The added property is the mark that `makeSink` turns into `isAggregate`; without it the
        // device would neither count as combined nor be accepted by `destroyAggregateDevice`.
        const std::string argument = "sink_name=" + description.uid + " sink_properties=\"device.description='" +
                                     description.name + "' " + kAggregateProperty + "=1\"";
        // The null sink has to exist before the loopbacks, which name it as their target.
        const auto sink = loadModule(connection_, "module-null-sink", argument);
        if (sink.error != 0) return {sink.error};
        std::vector<std::uint32_t> loopbacks;
        for (const auto& uid : subDevices) {
            // Both ends are pinned so that the server does not move a loopback to another device;
            // `subDevices` relies on the arguments still telling where it runs.
            const auto loopback =
                loadModule(connection_, "module-loopback",
                           "source=" + uid + " sink=" + description.uid + " source_dont_move=true sink_dont_move=true");
            // Undoes what was loaded so far, loopbacks before the sink they play into, and returns
            // the error of the failed load rather than that of the clean-up.
            if (loopback.error != 0) {
                for (auto index : loopbacks) unloadModule(connection_, index);
                unloadModule(connection_, sink.index);
                return {loopback.error};
            }
            loopbacks.push_back(loopback.index);
        }
    }
    // On PipeWire the combine sink's streams to its sub-devices come one by
    // one after the load: the device is ready when each one is fed.
    if (description.stacked)
        connection_.askUntil([&] {
            // All three answers are fetched anew on each try, as the inputs keep arriving. If the
            // limit passes first, the result of the wait is dropped and the device is still
            // returned.
            const auto sink = sinkByName(connection_, description.uid);
            const auto sinks = listSinks(connection_);
            const auto inputs = listSinkInputs(connection_);
            if (!sink || !sinks || !inputs) return false;
            // Each requested name must match a sink that has an input owned by the new sink's
            // module; with "a" fed and "b" not yet, the wait goes on.
            return std::all_of(subDevices.begin(), subDevices.end(), [&](const std::string& uid) {
                return std::any_of(sinks->begin(), sinks->end(), [&](const PulseSink& target) {
                    return target.name == uid &&
                           std::any_of(inputs->begin(), inputs->end(), [&](const PulseSinkInput& input) {
                               return input.ownerModule == sink->ownerModule && input.sink == target.index;
                           });
                });
            });
        });
    // Loading yields the index of the module, not of the sink, so the sink is found through the
    // name it was given.
    auto created = sinkByName(connection_, description.uid);
    if (!created) return {PA_ERR_NOENTITY};
    return {kAudioStatusOK, sinkId(created->index)};
}

// Unloads the module behind a combined device, which takes its sink along. Sinks of other kinds
// are refused, so a hardware output cannot be removed through this call.
AudioStatus PulseAudioSystem::destroyAggregateDevice(AudioDeviceID device) {
    std::lock_guard guard(mutex_);
    PulseConnection::Lock lock(connection_);
    if (!connection_.ensureReady()) return PA_ERR_CONNECTIONREFUSED;
    if (kindOf(device) != Kind::sink) return PA_ERR_INVALID;
    auto sink = sinkByIndex(connection_, indexOf(device));
    if (!sink) return PA_ERR_NOENTITY;
    if (sink->ownerModule == PA_INVALID_INDEX) return PA_ERR_NOTSUPPORTED;
    auto owner = moduleByIndex(connection_, sink->ownerModule);
    if (!owner) return PA_ERR_NOENTITY;

    if (owner->name == "module-combine-sink") return unloadModule(connection_, owner->index);
    // The mark is required as well as the module name, so a null sink set up for another purpose
    // is left alone.
    if (owner->name == "module-null-sink" && sink->isAggregate) {
        // Loopbacks are separate modules and go first, while their target still exists. If the
        // modules cannot be listed, the sink is unloaded all the same, and only that last result
        // is returned.
        if (auto modules = listModules(connection_)) {
            for (const auto& module : *modules)
                if (module.name == "module-loopback" && moduleArgument(module.argument, "sink") == sink->name)
                    unloadModule(connection_, module.index);
        }
        return unloadModule(connection_, owner->index);
    }
    return PA_ERR_NOTSUPPORTED;
}

AudioStatus PulseAudioSystem::setOutputVolume(AudioDeviceID device, double volume) {
    if (!(volume >= 0.0 && volume <= 1.0)) return PA_ERR_INVALID;  // NaN too
    std::lock_guard guard(mutex_);
    PulseConnection::Lock lock(connection_);
    if (!connection_.ensureReady()) return PA_ERR_CONNECTIONREFUSED;
    if (kindOf(device) != Kind::sink) return PA_ERR_INVALID;
    auto sink = sinkByIndex(connection_, indexOf(device));
    if (!sink) return PA_ERR_NOENTITY;
    // `PA_VOLUME_NORM` is 65536, so 0.5 becomes 32768 and 1.0 the full normal level; the range
    // check above rules out amplification.
    const auto level = static_cast<pa_volume_t>(std::lround(volume * PA_VOLUME_NORM));
    return setSinkVolume(connection_, sink->index, sink->channels, level);
}

}  // namespace tessarine
