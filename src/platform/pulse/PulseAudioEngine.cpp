/*
 * Records from the sound server and hands buffers of a chosen size to a tap handler. Data enters
 * in the read callback on the connection's loop thread, is cut into buffers by appendBytes() and
 * appendFrames(), and crosses through queue_ to the tap thread, where the handler runs. The
 * connection lock covers the stream and the half-filled buffer, queueMutex_ the queue and
 * tapRunning_; where both are held, the connection lock is taken first. installTap() has to come
 * before the first start().
 */
#include "platform/pulse/PulseAudioEngine.h"

#include <algorithm>
#include <cstring>

namespace tessarine {

using namespace pulse;

std::unique_ptr<PulseAudioEngine> PulseAudioEngine::connect(PulseAudioEngineOptions options) {
    std::unique_ptr<PulseAudioEngine> engine(new PulseAudioEngine(std::move(options)));
    PulseConnection::Lock lock(engine->connection_);
    if (!engine->connection_.ensureReady()) return nullptr;
    return engine;
}

PulseAudioEngine::PulseAudioEngine(PulseAudioEngineOptions options)
    : options_(std::move(options)), connection_(options_.connection) {}

PulseAudioEngine::~PulseAudioEngine() {
    stop();
    removeTap();
}

std::optional<AudioFormat> PulseAudioEngine::inputFormat() {
    PulseConnection::Lock lock(connection_);
    if (!connection_.ensureReady()) return std::nullopt;
    auto info = serverInfo(connection_);
    if (!info) return std::nullopt;
    auto source = sourceByName(connection_, info->defaultSourceName);
    if (!source) return std::nullopt;
    // Kept for start(), which records from this source, and for inputDeviceUID(). A later call
    // that fails leaves the earlier name in place.
    sourceName_ = source->name;
    return AudioFormat{static_cast<double>(source->rate), source->channels};
}

std::optional<std::string> PulseAudioEngine::inputDeviceUID() const {
    if (sourceName_.empty()) return std::nullopt;
    return sourceName_;
}

// removeTap() joins the old tap thread before handler_ is replaced, so handler_ needs no lock. A
// running stream goes on meanwhile: its full buffers are dropped but their frames counted, so
// sample times stay true for the new tap. The half-filled buffer is thrown away because it was
// made for the old size.
void PulseAudioEngine::installTap(std::uint32_t bufferSize, AudioFormat format, TapHandler handler) {
    removeTap();
    bool running = false;
    {
        // The read callback uses the tap's size and format on the loop thread.
        PulseConnection::Lock lock(connection_);
        running = stream_ != nullptr;
        // A running stream keeps the format it was started with.
        if (!running) tapFormat_ = format;
        bufferSize_ = bufferSize;
        pending_.reset();
    }
    handler_ = std::move(handler);
    if (running) startTapThread();
}

void PulseAudioEngine::removeTap() {
    stopTapThread();
    handler_ = nullptr;
}

void PulseAudioEngine::startTapThread() {
    if (!handler_ || tapThread_.joinable()) return;
    {
        std::lock_guard guard(queueMutex_);
        tapRunning_ = true;
        queue_.clear();
    }
    tapThread_ = std::thread([this] { tapLoop(); });
}

// Once this returns, no handler call is running: queued buffers are dropped and a call in progress
// is waited for. It must not be reached from the tap handler, since a thread cannot join itself.
void PulseAudioEngine::stopTapThread() {
    {
        std::lock_guard guard(queueMutex_);
        tapRunning_ = false;
        queue_.clear();
    }
    queueChanged_.notify_all();
    if (tapThread_.joinable()) tapThread_.join();
}

void PulseAudioEngine::tapLoop() {
    std::unique_lock lock(queueMutex_);
    while (true) {
        queueChanged_.wait(lock, [this] { return !tapRunning_ || !queue_.empty(); });
        if (!tapRunning_) return;
        Queued item = std::move(queue_.front());
        queue_.pop_front();
        // The handler runs unlocked, so a slow one does not hold up the loop thread in
        // flushPending().
        lock.unlock();
        handler_(item.buffer, item.when);
        lock.lock();
    }
}

void PulseAudioEngine::streamStateChanged(pa_stream* stream, void* userdata) {
    auto* engine = static_cast<PulseAudioEngine*>(userdata);
    // Wakes start(), which waits for the stream to become ready or fail, so it has to come before
    // the returns below.
    engine->connection_.signal();
    const auto state = pa_stream_get_state(stream);
    // A stream that never became ready is the start's failure, thrown there.
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    if (stream != engine->stream_ || engine->endReported_ || !engine->streamReady_) return;
    const int error = pa_context_errno(pa_stream_get_context(stream));
    engine->report(AudioEngineEvent{AudioEngineEvent::Kind::ended,
                                    error != 0 ? pa_strerror(error) : "the sound server ended the recording"});
}

void PulseAudioEngine::setEventHandler(EventHandler handler) {
    PulseConnection::Lock lock(connection_);
    eventHandler_ = std::move(handler);
}

// Called from the server callbacks, so an event handler that blocks holds up the audio as well.
// endReported_ is set before the handler is called; the callbacks check it and report nothing more
// until the next start().
void PulseAudioEngine::report(AudioEngineEvent event) {
    if (event.kind == AudioEngineEvent::Kind::ended) endReported_ = true;
    if (eventHandler_) eventHandler_(event);
}

void PulseAudioEngine::watchServer(bool watch) {
    pa_context* context = connection_.context();
    if (!context || !connection_.isReady()) return;
    if (watch) {
        pa_context_set_subscribe_callback(context, &PulseAudioEngine::serverChanged, this);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                              PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK);
        if (pa_operation* operation = pa_context_subscribe(context, mask, nullptr, nullptr))
            pa_operation_unref(operation);
    } else {
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        if (pa_operation* operation = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_NULL, nullptr, nullptr))
            pa_operation_unref(operation);
    }
}

void PulseAudioEngine::serverChanged(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                                     void* userdata) {
    auto* engine = static_cast<PulseAudioEngine*>(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        // A server that moves the stream instead of ending it (PipeWire's)
        // still removes the recorded source.
        const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
        if (removed && engine->streamReady_ && !engine->endReported_ && index == engine->sourceIndex_)
            engine->report(AudioEngineEvent{AudioEngineEvent::Kind::ended, "the recorded source was removed"});
        return;
    }
    if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
        // An output that plays behind the default one (inside a combined
        // sink) can go without a change of the default.
        const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
        if (removed && engine->streamReady_ && !engine->endReported_)
            engine->report(AudioEngineEvent{AudioEngineEvent::Kind::outputRemoved, {}});
        return;
    }
    // The default devices are the server's own properties: read them again.
    if (pa_operation* operation = pa_context_get_server_info(context, &PulseAudioEngine::serverInfoRead, userdata))
        pa_operation_unref(operation);
}

void PulseAudioEngine::serverInfoRead(pa_context*, const pa_server_info* info, void* userdata) {
    auto* engine = static_cast<PulseAudioEngine*>(userdata);
    // The answer comes some time after the request, so the stream may have been stopped in
    // between.
    if (!info || !engine->stream_ || engine->endReported_) return;
    const std::string sink = info->default_sink_name ? info->default_sink_name : "";
    // PipeWire names no sink "@DEFAULT_SINK@" for a moment.
    if (sink.empty() || sink.starts_with('@') || sink == engine->defaultSinkName_) return;
    engine->defaultSinkName_ = sink;
    engine->report(AudioEngineEvent{AudioEngineEvent::Kind::defaultOutputChanged, sink});
}

void PulseAudioEngine::streamReadable(pa_stream*, std::size_t, void* userdata) {
    static_cast<PulseAudioEngine*>(userdata)->readAvailable();
}

// The first call makes the stream; a call after pause() only resumes it, and sample times go on
// from where they were. When connecting fails, stream_ is null again before the exception leaves,
// so start() can be tried once more.
void PulseAudioEngine::start() {
    PulseConnection::Lock lock(connection_);
    if (stream_) {
        if (!corkStream(false)) throw AudioEngineError("The sound server did not resume the recording");
        return;
    }
    if (!connection_.ensureReady()) throw AudioEngineError("The sound server cannot be reached");
    // The negated comparison refuses a NaN rate as well as zero and negative ones.
    if (tapFormat_.channelCount == 0 || !(tapFormat_.sampleRate > 0.0) || bufferSize_ == 0) {
        throw AudioEngineError("No tap is installed on the input");
    }

    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_FLOAT32NE;
    sampleFormat.rate = static_cast<std::uint32_t>(tapFormat_.sampleRate);
    sampleFormat.channels = static_cast<std::uint8_t>(tapFormat_.channelCount);
    if (!pa_sample_spec_valid(&sampleFormat)) throw AudioEngineError("The input format is not supported");

    stream_ = pa_stream_new(connection_.context(), "Tessarine capture", &sampleFormat, nullptr);
    if (!stream_) throw AudioEngineError(pa_strerror(connection_.lastError()));
    pa_stream_set_state_callback(stream_, &PulseAudioEngine::streamStateChanged, this);
    pa_stream_set_read_callback(stream_, &PulseAudioEngine::streamReadable, this);

    // A frame of stereo floats is 8 bytes. A tap buffer of 4096 frames then asks for fragments of
    // 1024 frames or 8192 bytes; one of 128 frames would give 32, so the floor of 64 frames or 512
    // bytes applies.
    const std::uint32_t frameBytes = static_cast<std::uint32_t>(pa_frame_size(&sampleFormat));
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // Wake up four times per tap buffer.
    attributes.fragsize = std::max<std::uint32_t>(bufferSize_ / 4, 64) * frameBytes;

    readPosition_ = 0;
    pending_.reset();
    partialFrame_.clear();

    const char* device = sourceName_.empty() ? nullptr : sourceName_.c_str();
    // A null device means the server's default source. DONT_MOVE asks the server not to shift the
    // stream to another source, so that losing this one shows as an end of the stream.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, device, &attributes, flags) < 0) {
        // Read before disconnectStream(), whose own calls can replace the last error.
        const std::string message = pa_strerror(connection_.lastError());
        disconnectStream();
        throw AudioEngineError(message);
    }
    connection_.waitUntil([this] {
        const auto state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        const std::string message = pa_strerror(connection_.lastError());
        disconnectStream();
        throw AudioEngineError(message);
    }
    // Until here a failing stream is an exception from start(); from here on it is an ended event.
    // The source index and sink name are what serverChanged() and serverInfoRead() compare
    // against.
    endReported_ = false;
    streamReady_ = true;
    sourceIndex_ = pa_stream_get_device_index(stream_);
    defaultSinkName_ = serverInfo(connection_).value_or(PulseServerInfo{}).defaultSinkName;
    watchServer(true);
    startTapThread();
}

void PulseAudioEngine::pause() {
    PulseConnection::Lock lock(connection_);
    if (stream_) corkStream(true);
}

void PulseAudioEngine::stop() {
    {
        PulseConnection::Lock lock(connection_);
        disconnectStream();
    }
    // Joined without the connection lock, so a tap handler that is waiting for that lock can still
    // finish.
    stopTapThread();
}

// Buffers already queued still reach the handler. readPosition_ is kept, so the dropped frames
// show as a jump in sample time.
void PulseAudioEngine::reset() {
    PulseConnection::Lock lock(connection_);
    pending_.reset();
    partialFrame_.clear();
}

// Needs the connection lock held and does nothing without a stream. The callbacks come off before
// the disconnect, so a deliberate stop is not reported as an ended recording.
void PulseAudioEngine::disconnectStream() {
    if (!stream_) return;
    streamReady_ = false;
    watchServer(false);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    pending_.reset();
    partialFrame_.clear();
}

namespace {

// Lives on the stack of corkStream(), which waits on done. corked() stores success before it sets
// done and signals, so the woken waiter reads the final result.
struct CorkRequest {
    PulseConnection* connection;
    bool success = false;
    bool done = false;
};

void corked(pa_stream*, int success, void* userdata) {
    auto* request = static_cast<CorkRequest*>(userdata);
    request->success = success != 0;
    request->done = true;
    request->connection->signal();
}

}  // namespace

bool PulseAudioEngine::corkStream(bool cork) {
    CorkRequest request{&connection_};
    if (!connection_.await(pa_stream_cork(stream_, cork ? 1 : 0, &corked, &request), request.done)) return false;
    return request.success;
}

void PulseAudioEngine::readAvailable() {
    const std::size_t frameBytes = sizeof(float) * tapFormat_.channelCount;
    while (stream_) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // The same fragment comes back until pa_stream_drop() is called, so a hole has to be
        // dropped like data. With 0 bytes there is nothing to drop.
        if (pa_stream_peek(stream_, &data, &bytes) < 0) return;
        if (bytes == 0) return;
        if (!data) {
            // A hole: the server has no data for this stretch.
            flushPending();
            partialFrame_.clear();
            // The flush above sends off a short buffer, so no buffer spans a gap. A hole of 3840
            // bytes in stereo is 480 frames, which the next buffer's sample time skips.
            readPosition_ += static_cast<std::int64_t>(bytes / frameBytes);
        } else {
            appendBytes(static_cast<const std::uint8_t*>(data), bytes);
        }
        pa_stream_drop(stream_);
    }
}

// A fragment need not end on a frame boundary; its tail waits in partialFrame_, which stays
// shorter than one frame. In stereo, 20 bytes give two frames and leave 4 bytes; if 12 follow, 4
// of them complete the third frame and 8 make the fourth.
void PulseAudioEngine::appendBytes(const std::uint8_t* bytes, std::size_t count) {
    const std::size_t frameBytes = sizeof(float) * tapFormat_.channelCount;
    if (!partialFrame_.empty()) {
        std::vector<float> frame(tapFormat_.channelCount);
        const std::size_t take = std::min(frameBytes - partialFrame_.size(), count);
        partialFrame_.insert(partialFrame_.end(), bytes, bytes + take);
        bytes += take;
        count -= take;
        if (partialFrame_.size() < frameBytes) return;
        std::memcpy(frame.data(), partialFrame_.data(), frameBytes);
        partialFrame_.clear();
        appendFrames(frame.data(), 1);
    }
    const std::size_t whole = count / frameBytes;
    if (whole > 0) {
        // Sample data arrives aligned for floats; copy through a buffer only
        // when it is not.
        if (reinterpret_cast<std::uintptr_t>(bytes) % alignof(float) == 0) {
            appendFrames(reinterpret_cast<const float*>(bytes), whole);
        } else {
            std::vector<float> aligned(whole * tapFormat_.channelCount);
            std::memcpy(aligned.data(), bytes, whole * frameBytes);
            appendFrames(aligned.data(), whole);
        }
    }
    const std::size_t rest = count - whole * frameBytes;
    if (rest > 0) partialFrame_.assign(bytes + whole * frameBytes, bytes + count);
}

// With buffers of 1024 frames and 600 already filled, 1000 new frames split into 424, which
// complete and flush the buffer, and 576, which start the next.
void PulseAudioEngine::appendFrames(const float* frames, std::size_t count) {
    const std::size_t channels = tapFormat_.channelCount;
    while (count > 0) {
        if (!pending_) {
            pending_.emplace(tapFormat_, bufferSize_);
            // readPosition_ has not yet moved past the frames about to be copied, so this is the
            // sample time of the buffer's first frame.
            pendingStart_ = readPosition_;
        }
        const std::uint32_t filled = pending_->frameLength();
        const std::size_t take = std::min<std::size_t>(bufferSize_ - filled, count);
        std::copy(frames, frames + take * channels, pending_->storage().begin() + filled * channels);
        pending_->setFrameLength(filled + static_cast<std::uint32_t>(take));
        readPosition_ += static_cast<std::int64_t>(take);
        frames += take * channels;
        count -= take;
        if (pending_->frameLength() == bufferSize_) flushPending();
    }
}

// Leaves pending_ empty whether the buffer was queued or, with no tap thread running, dropped;
// appendFrames() then makes a new one. Short buffers are queued too, so a receiver has to go by
// frameLength().
void PulseAudioEngine::flushPending() {
    if (!pending_) return;
    if (pending_->frameLength() > 0) {
        std::lock_guard guard(queueMutex_);
        if (tapRunning_) {
            // A tap thread that fell behind loses its oldest buffers; the
            // jump in sample time tells the receiver.
            while (queue_.size() >= std::max<std::size_t>(options_.maxQueuedBuffers, 1)) queue_.pop_front();
            queue_.push_back(Queued{std::move(*pending_), AudioTimeStamp{pendingStart_}});
            queueChanged_.notify_one();
        }
    }
    pending_.reset();
}

}  // namespace tessarine
