/*
 * Turns PulseAudio's asynchronous client interface into blocking calls with a time limit. A
 * threaded main loop runs the callbacks; a caller holds `Lock`, makes sure the context is ready,
 * starts an operation and waits. The callback copies the answer into a request struct on the
 * caller's stack, sets its `done` flag and signals, upon which the waiting caller checks its
 * condition again. Waiting releases the loop's lock, so callbacks can run meanwhile, and an
 * unanswered operation is cancelled before its struct goes out of scope. The module argument
 * parser at the end needs no connection.
 */
#include "platform/pulse/PulseConnection.h"

#include <utility>

namespace tessarine::pulse {

// When the loop cannot be created or started, `mainloop_` stays null; `Lock` then does nothing and
// `ensureReady` returns false.
PulseConnection::PulseConnection(PulseConnectionOptions options) : options_(std::move(options)) {
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ && pa_threaded_mainloop_start(mainloop_) < 0) {
        pa_threaded_mainloop_free(mainloop_);
        mainloop_ = nullptr;
    }
}

PulseConnection::~PulseConnection() {
    if (!mainloop_) return;
    {
        // The lock must be given up before the loop is stopped: stopping waits for the loop
        // thread, which may need the lock to finish. Hence the inner scope.
        Lock lock(*this);
        disconnect();
    }
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

// Keeps the loop thread from running callbacks while it is held, except during a wait. Contexts,
// operations and timers may only be touched under it.
PulseConnection::Lock::Lock(PulseConnection& connection) : connection_(connection) {
    if (connection_.mainloop_) pa_threaded_mainloop_lock(connection_.mainloop_);
}

PulseConnection::Lock::~Lock() {
    if (connection_.mainloop_) pa_threaded_mainloop_unlock(connection_.mainloop_);
}

// Runs on the loop thread for each change of the context's state. It only wakes the waiters, which
// read the state for themselves.
void PulseConnection::contextStateChanged(pa_context*, void* userdata) {
    static_cast<PulseConnection*>(userdata)->signal();
}

// Wakes the waiting threads; the 0 means the loop thread does not pause until they have looked. A
// signal says nothing about its cause, so waiters must test their own condition.
void PulseConnection::signal() { pa_threaded_mainloop_signal(mainloop_, 0); }

bool PulseConnection::isReady() const { return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }

void PulseConnection::disconnect() {
    if (!context_) return;
    // Disconnecting changes the state, so the callback is removed first to keep it from running
    // during the teardown.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    // Clearing the pointer makes a second call harmless and lets `isReady` and `lastError` see
    // that there is no context.
    context_ = nullptr;
}

// Reuses a ready context and otherwise builds a new one, since a failed or ended context cannot be
// connected again. The caller must hold `Lock`; the call may block for the length of the timeout.
bool PulseConnection::ensureReady() {
    if (!mainloop_) return false;
    if (isReady()) return true;
    disconnect();

    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, options_.applicationName.c_str());
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), options_.applicationName.c_str(),
                                            properties);
    // The context keeps its own copy of the properties, so this one can go whether or not the
    // creation succeeded.
    pa_proplist_free(properties);
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseConnection::contextStateChanged, this);
    // A null server lets the library choose its default one.
    const char* server = options_.server.empty() ? nullptr : options_.server.c_str();
    // With this flag the library does not start a server of its own when none is running.
    if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        disconnect();
        return false;
    }
    // Stops at a failed state as well as at ready, so that a refused connection does not use up
    // the whole timeout. Which of them it was is settled by `isReady` below.
    waitUntil([this] {
        const auto state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (isReady()) return true;
    disconnect();
    return false;
}

namespace {

// Lives on the stack of the waiting call, which therefore has to free its timer before returning.
struct Deadline {
    PulseConnection* connection;
    bool passed = false;
};

// Runs on the loop thread. Without the signal the waiter would sleep on, since setting the flag
// alone wakes nobody.
void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->passed = true;
    deadline->connection->signal();
}

}  // namespace

// Returns true only if the condition was met; false means the time ran out or the context failed
// or is missing. The caller must hold `Lock`, and the condition is tested with it held.
bool PulseConnection::waitUntil(const std::function<bool()>& done) {
    if (done()) return true;
    if (!context_) return false;
    Deadline deadline{this};
    // The setting counts seconds and the timer microseconds: 2 becomes 2000000.
    const auto usec = static_cast<pa_usec_t>(options_.timeout.count() * 1e6);
    pa_time_event* timer = pa_context_rttime_new(context_, pa_rtclock_now() + usec, &deadlinePassed, &deadline);
    bool finished = false;
    while (true) {
        // Tested before the deadline, so an answer that arrives together with the timer still
        // counts.
        if (done()) {
            finished = true;
            break;
        }
        if (deadline.passed) break;
        const auto state = pa_context_get_state(context_);
        // While connecting the state is not yet ready but still good.
        if (!PA_CONTEXT_IS_GOOD(state)) break;
        // Gives up the lock while asleep and holds it again on return. The loop around it is
        // needed because any signal, also one meant for something else, ends the wait.
        pa_threaded_mainloop_wait(mainloop_);
    }
    // The timer points at `deadline` on this stack frame, so it must not outlive the call.
    if (timer) pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
    return finished;
}

// For states that the server reaches without telling: asks at once, then again after each pause,
// until the condition holds, the limit passes or the connection is lost. `waitUntil` does not fit
// here, as the condition makes requests of its own.
bool PulseConnection::askUntil(const std::function<bool()>& reached) {
    if (reached()) return true;
    if (!context_) return false;
    // The limit is tested only between rounds, so a question already under way may run past it.
    const pa_usec_t end = pa_rtclock_now() + static_cast<pa_usec_t>(options_.settleLimit.count() * 1e6);
    while (pa_rtclock_now() < end) {
        // A pause on the loop's clock; waiting releases the lock.
        Deadline pause{this};
        // Each round pauses for 10 ms, so a limit of one second allows at most about 100 further
        // questions.
        pa_time_event* timer =
            pa_context_rttime_new(context_, pa_rtclock_now() + 10 * PA_USEC_PER_MSEC, &deadlinePassed, &pause);
        if (!timer) return false;
        while (!pause.passed && isReady()) pa_threaded_mainloop_wait(mainloop_);
        // Freed on each round, also when the connection was lost before the timer fired, because
        // `pause` ends with the round.
        pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
        if (!isReady()) return false;
        if (reached()) return true;
    }
    return false;
}

// Takes over the operation and releases it in every case; a null one, which the library returns
// when a request could not be sent, counts as failed. `done` is a reference because the callback
// changes it during the wait.
bool PulseConnection::await(pa_operation* operation, const bool& done) {
    if (!operation) return false;
    // An operation can also end without its callback, for instance when the connection breaks;
    // that ends the wait, but only `done` makes it a success.
    const bool finished =
        waitUntil([&] { return done || pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }) && done;
    // After a timeout a late callback would write into the caller's request struct, which is gone
    // by then; cancelling prevents the call.
    if (!done && pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return finished;
}

// Meant for use after a failure, so it does not return 0: callers take 0 for success, and an error
// the context does not know becomes `PA_ERR_UNKNOWN`.
int PulseConnection::lastError() const {
    const int error = context_ ? pa_context_errno(context_) : PA_ERR_CONNECTIONREFUSED;
    return error != 0 ? error : PA_ERR_UNKNOWN;
}

// ---- Reads ----------------------------------------------------------------

namespace {

// Keeps a missing text apart from an empty one.
std::optional<std::string> text(const char* s) {
    if (!s) return std::nullopt;
    return std::string(s);
}

// The server's record is valid only during the callback, so its strings are copied here; a missing
// name becomes an empty one.
PulseSink makeSink(const pa_sink_info& i) {
    PulseSink s;
    s.index = i.index;
    s.name = i.name ? i.name : "";
    s.description = text(i.description);
    s.channels = i.sample_spec.channels;
    s.rate = i.sample_spec.rate;
    // `PA_INVALID_INDEX` when no module owns the sink; callers test for it before looking the
    // module up.
    s.ownerModule = i.owner_module;
    s.monitorSourceName = i.monitor_source_name ? i.monitor_source_name : "";
    // Only the presence of the property counts, not its value. The comparison with 1 matters
    // because the library reports an error as a negative number, which would otherwise read as
    // true.
    s.isAggregate = i.proplist && pa_proplist_contains(i.proplist, kAggregateProperty) == 1;
    return s;
}

PulseSource makeSource(const pa_source_info& i) {
    PulseSource s;
    s.index = i.index;
    s.name = i.name ? i.name : "";
    s.description = text(i.description);
    s.channels = i.sample_spec.channels;
    s.rate = i.sample_spec.rate;
    // An ordinary source has no sink to monitor and carries the invalid index here.
    s.isMonitor = i.monitor_of_sink != PA_INVALID_INDEX;
    return s;
}

// The argument string is kept as the server gives it; `moduleArgument` takes it apart when a value
// is needed.
PulseModule makeModule(const pa_module_info& i) {
    PulseModule m;
    m.index = i.index;
    m.name = i.name ? i.name : "";
    m.argument = i.argument ? i.argument : "";
    return m;
}

PulseSinkInput makeSinkInput(const pa_sink_input_info& i) {
    PulseSinkInput s;
    s.index = i.index;
    // The sink it plays into and the owning module together show which sinks a combine module
    // feeds.
    s.sink = i.sink;
    s.ownerModule = i.owner_module;
    return s;
}

// Collects a list that arrives entry by entry. `failed` is separate from `done` because an error
// also ends the list and has to wake the waiter.
template <typename Entry>
struct ListRequest {
    PulseConnection* connection;
    std::vector<Entry> entries{};
    bool done = false;
    bool failed = false;
};

// The library calls this once per entry with `eol` 0 and then once more without one: positive at
// the end, negative on an error. The converter is a template argument, since a C callback cannot
// carry it along.
template <typename Info, typename Entry, Entry (*make)(const Info&)>
void listed(pa_context*, const Info* info, int eol, void* userdata) {
    auto* request = static_cast<ListRequest<Entry>*>(userdata);
    if (eol != 0) {
        request->failed = eol < 0;
        request->done = true;
        request->connection->signal();
        return;
    }
    if (info) request->entries.push_back(make(*info));
}

// Starts a list request and blocks until its end. Entries that came in before an error or a
// timeout are thrown away, so a result is always the complete list.
template <typename Entry, typename Start>
std::optional<std::vector<Entry>> runList(PulseConnection& c, Start start) {
    if (!c.isReady()) return std::nullopt;
    ListRequest<Entry> request{&c};
    pa_operation* operation = start(&request);
    if (!c.await(operation, request.done) || request.failed) return std::nullopt;
    return std::move(request.entries);
}

// An object the server does not know ends its list with an error, so it comes out as no value,
// just like a failed request.
template <typename Entry>
std::optional<Entry> single(std::optional<std::vector<Entry>> list) {
    if (!list || list->empty()) return std::nullopt;
    return std::move(list->front());
}

}  // namespace

std::optional<std::vector<PulseSink>> listSinks(PulseConnection& c) {
    return runList<PulseSink>(c, [&](auto* request) {
        return pa_context_get_sink_info_list(c.context(), &listed<pa_sink_info, PulseSink, makeSink>, request);
    });
}

std::optional<std::vector<PulseSource>> listSources(PulseConnection& c) {
    return runList<PulseSource>(c, [&](auto* request) {
        return pa_context_get_source_info_list(c.context(), &listed<pa_source_info, PulseSource, makeSource>, request);
    });
}

std::optional<std::vector<PulseModule>> listModules(PulseConnection& c) {
    return runList<PulseModule>(c, [&](auto* request) {
        return pa_context_get_module_info_list(c.context(), &listed<pa_module_info, PulseModule, makeModule>, request);
    });
}

std::optional<std::vector<PulseSinkInput>> listSinkInputs(PulseConnection& c) {
    return runList<PulseSinkInput>(c, [&](auto* request) {
        return pa_context_get_sink_input_info_list(c.context(),
                                                   &listed<pa_sink_input_info, PulseSinkInput, makeSinkInput>, request);
    });
}

// A query for one object answers like a list of one entry, so the list code serves it unchanged.
std::optional<PulseSink> sinkByIndex(PulseConnection& c, std::uint32_t index) {
    return single(runList<PulseSink>(c, [&](auto* request) {
        return pa_context_get_sink_info_by_index(c.context(), index, &listed<pa_sink_info, PulseSink, makeSink>,
                                                 request);
    }));
}

std::optional<PulseSink> sinkByName(PulseConnection& c, const std::string& name) {
    // A sink or source without a name is recorded with an empty one; a lookup with such a name
    // ends here without a request.
    if (name.empty()) return std::nullopt;
    return single(runList<PulseSink>(c, [&](auto* request) {
        return pa_context_get_sink_info_by_name(c.context(), name.c_str(), &listed<pa_sink_info, PulseSink, makeSink>,
                                                request);
    }));
}

std::optional<PulseSource> sourceByIndex(PulseConnection& c, std::uint32_t index) {
    return single(runList<PulseSource>(c, [&](auto* request) {
        return pa_context_get_source_info_by_index(c.context(), index, &listed<pa_source_info, PulseSource, makeSource>,
                                                   request);
    }));
}

std::optional<PulseSource> sourceByName(PulseConnection& c, const std::string& name) {
    if (name.empty()) return std::nullopt;
    return single(runList<PulseSource>(c, [&](auto* request) {
        return pa_context_get_source_info_by_name(c.context(), name.c_str(),
                                                  &listed<pa_source_info, PulseSource, makeSource>, request);
    }));
}

std::optional<PulseModule> moduleByIndex(PulseConnection& c, std::uint32_t index) {
    return single(runList<PulseModule>(c, [&](auto* request) {
        return pa_context_get_module_info(c.context(), index, &listed<pa_module_info, PulseModule, makeModule>,
                                          request);
    }));
}

namespace {

struct ServerRequest {
    PulseConnection* connection;
    PulseServerInfo info{};
    bool done = false;
};

// Called once per request. An answer without a record still sets `done`, leaving the names empty,
// and lookups by an empty name find nothing.
void serverAnswered(pa_context*, const pa_server_info* info, void* userdata) {
    auto* request = static_cast<ServerRequest*>(userdata);
    if (info) {
        request->info.defaultSinkName = info->default_sink_name ? info->default_sink_name : "";
        request->info.defaultSourceName = info->default_source_name ? info->default_source_name : "";
        request->info.serverName = info->server_name ? info->server_name : "";
        request->info.serverVersion = info->server_version ? info->server_version : "";
    }
    request->done = true;
    request->connection->signal();
}

// `done` says that the server has answered, `success` what it answered; a refusal sets only the
// first.
struct SuccessRequest {
    PulseConnection* connection;
    bool success = false;
    bool done = false;
};

void succeeded(pa_context*, int success, void* userdata) {
    auto* request = static_cast<SuccessRequest*>(userdata);
    request->success = success != 0;
    request->done = true;
    request->connection->signal();
}

struct IndexRequest {
    PulseConnection* connection;
    // The library passes this same value when a load fails, so it stands for "no module" before
    // and after the answer.
    std::uint32_t index = PA_INVALID_INDEX;
    bool done = false;
};

void indexed(pa_context*, std::uint32_t index, void* userdata) {
    auto* request = static_cast<IndexRequest*>(userdata);
    request->index = index;
    request->done = true;
    request->connection->signal();
}

// Gives 0 or an error code: no ready connection, no answer in time, or a refusal by the server.
template <typename Start>
int runSuccess(PulseConnection& c, Start start) {
    if (!c.isReady()) return PA_ERR_CONNECTIONREFUSED;
    SuccessRequest request{&c};
    // Without an answer, a connection that is still ready points to a timeout; otherwise the
    // context's own error tells more.
    if (!c.await(start(&request), request.done)) return c.isReady() ? PA_ERR_TIMEOUT : c.lastError();
    return request.success ? 0 : c.lastError();
}

}  // namespace

std::optional<PulseServerInfo> serverInfo(PulseConnection& c) {
    if (!c.isReady()) return std::nullopt;
    ServerRequest request{&c};
    if (!c.await(pa_context_get_server_info(c.context(), &serverAnswered, &request), request.done)) return std::nullopt;
    return request.info;
}

// Success means that the server accepted the request; the default it reports may change a little
// later.
int setDefaultSink(PulseConnection& c, const std::string& name) {
    return runSuccess(c, [&](SuccessRequest* request) {
        return pa_context_set_default_sink(c.context(), name.c_str(), &succeeded, request);
    });
}

int setDefaultSource(PulseConnection& c, const std::string& name) {
    return runSuccess(c, [&](SuccessRequest* request) {
        return pa_context_set_default_source(c.context(), name.c_str(), &succeeded, request);
    });
}

int setSinkVolume(PulseConnection& c, std::uint32_t sinkIndex, std::uint32_t channels, pa_volume_t volume) {
    // A `pa_cvolume` has room for `PA_CHANNELS_MAX` levels, so the count is checked before it is
    // filled.
    if (channels == 0 || channels > PA_CHANNELS_MAX || !PA_VOLUME_IS_VALID(volume)) return PA_ERR_INVALID;
    pa_cvolume levels;
    // All channels get the same level, so an earlier balance between left and right is lost.
    pa_cvolume_set(&levels, channels, volume);
    return runSuccess(c, [&](SuccessRequest* request) {
        return pa_context_set_sink_volume_by_index(c.context(), sinkIndex, &levels, &succeeded, request);
    });
}

// Returns the index of the new module, which `unloadModule` needs to remove it again. After a
// timeout the index is unknown, even if the server still completes the load.
LoadResult loadModule(PulseConnection& c, const std::string& name, const std::string& argument) {
    if (!c.isReady()) return {PA_ERR_CONNECTIONREFUSED};
    IndexRequest request{&c};
    if (!c.await(pa_context_load_module(c.context(), name.c_str(), argument.c_str(), &indexed, &request), request.done))
        return {c.isReady() ? PA_ERR_TIMEOUT : c.lastError()};
    if (request.index == PA_INVALID_INDEX) return {c.lastError()};
    return {0, request.index};
}

int unloadModule(PulseConnection& c, std::uint32_t index) {
    return runSuccess(
        c, [&](SuccessRequest* request) { return pa_context_unload_module(c.context(), index, &succeeded, request); });
}

// ---- Module arguments ------------------------------------------------------

std::optional<std::string> moduleArgument(const std::string& arguments, const std::string& key) {
    // The server's syntax: key=value pairs separated by white space; a value
    // may be quoted with ' or " and may escape a character with a backslash.
    std::size_t i = 0;
    // With `sink_name=x sink_properties="device.description='A B'"`, the key `sink_name` gives x
    // and `sink_properties` gives device.description='A B': inside double quotes, single quotes
    // and spaces are plain text.
    const std::size_t n = arguments.size();
    auto isSpace = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; };
    while (i < n) {
        while (i < n && isSpace(arguments[i])) ++i;
        const std::size_t keyStart = i;
        while (i < n && arguments[i] != '=' && !isSpace(arguments[i])) ++i;
        const std::string thisKey = arguments.substr(keyStart, i - keyStart);
        // A word without an equals sign is passed over; at the end of the text the same test lets
        // the outer loop finish.
        if (i >= n || arguments[i] != '=') continue;
        ++i;
        std::string value;
        char quote = 0;
        // Only a quote right after the equals sign opens a quoted value; further on it is an
        // ordinary character.
        if (i < n && (arguments[i] == '\'' || arguments[i] == '"')) quote = arguments[i++];
        while (i < n) {
            const char ch = arguments[i];
            if (ch == '\\' && i + 1 < n) {
                value += arguments[i + 1];
                i += 2;
                continue;
            }
            // A quoted value runs to the same kind of quote, an unquoted one to white space; the
            // closing character is skipped and not kept.
            if (quote ? ch == quote : isSpace(ch)) {
                ++i;
                break;
            }
            value += ch;
            ++i;
        }
        // Compared only once the value has been read to its end, so text inside a quoted value is
        // not mistaken for a key. The first match wins, and `sink` does not match `sink_name`.
        if (thisKey == key) return value;
    }
    return std::nullopt;
}

}  // namespace tessarine::pulse
