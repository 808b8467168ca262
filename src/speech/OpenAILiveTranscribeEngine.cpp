/*
 * Runs one live transcription at a time over a WebSocket. A start checks the key and address,
 * opens a connection and describes the session; capture buffers then pass through the audio queue
 * into audio_, which a repeating main-queue timer drains to the socket. Received frames are
 * decoded in the listener and posted to that same queue, so audio and transcript state is used
 * there alone. controlMutex_ serializes starts, stops, reconnects and key changes, while
 * stateMutex_ covers brief access to settings and flags. The model has to be loaded before
 * recognition starts, and socket ids let late events of a replaced connection be ignored.
 */
#include "speech/OpenAILiveTranscribeEngine.h"

#include <utility>
#include <variant>

namespace tessarine {

namespace {

constexpr std::string_view kPrefix = "OpenAILiveTranscribeEngine: ";

std::string line(std::string_view text) { return std::string(kPrefix) + std::string(text); }

bool isLoopbackHost(std::string_view host) { return host == "127.0.0.1" || host == "::1" || host == "localhost"; }

}  // namespace

bool OpenAILiveTranscribeEngine::isAcceptedServiceAddress(std::string_view url) {
    if (url == kDefaultBaseURL) return true;
    // The cast matters where char is signed: a byte of 0x80 or above would be negative and count
    // as a control character.
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    const std::size_t sep = url.find("://");
    if (sep == std::string_view::npos) return false;
    const std::string_view scheme = url.substr(0, sep);
    const std::string_view rest = url.substr(sep + 3);
    // The authority ends at the first path, query or fragment mark, or runs to the end when there
    // is none. User information is refused because its colon, as in "user:pass@host", would be
    // taken below for the one before the port.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;

    std::string_view host;
    std::string_view afterHost;
    // An IPv6 host contains colons, so it is delimited by its brackets instead: "[::1]:8080" gives
    // host "::1" and remainder ":8080".
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(1, close - 1);
        afterHost = authority.substr(close + 1);
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        afterHost = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
    }
    if (host.empty()) return false;
    if (!afterHost.empty()) {
        // What follows the host must be a colon with one to five digits; a bare colon is refused.
        if (afterHost.front() != ':' || afterHost.size() == 1 || afterHost.size() > 6) return false;
        for (const char c : afterHost.substr(1))
            if (c < '0' || c > '9') return false;
    }
    // Schemes are compared as written, so "WSS" is refused.
    if (scheme == "wss") return true;
    if (scheme == "ws") return isLoopbackHost(host);
    return false;
}

// The audio stream gets a function instead of a socket, so each send asks the connection for its
// current one and a reconnect needs no change in the stream.
OpenAILiveTranscribeEngine::OpenAILiveTranscribeEngine(Services services)
    : log_(services.log),
      mainQueue_(services.mainQueue),
      profile_(services.profile),
      delivery_(services.mainQueue),
      keys_(services.log, services.userDefaults, services.credentialStore, std::string(kPrefix)),
      connection_(services.webSockets, services.mainQueue.clock()),
      audio_(
          services.converters, services.log, delivery_, [this] { return connection_.socket(); }, std::string(kPrefix)),
      audioQueue_("openai-audio"),
      keyQueue_("openai-key") {}

OpenAILiveTranscribeEngine::~OpenAILiveTranscribeEngine() {
    // Dropped first, so tasks still waiting on the main queue find the token gone and leave this
    // object alone.
    alive_.reset();
    processingTimer_.cancel();
    isRecognizing_ = false;
    if (auto socket = connection_.detach()) socket->cancel(webSocketCloseCode::normalClosure);
    // The key queue, then the audio queue, declared last, finish their
    // tasks and stop first.
}

// MARK: - Listener, key, settings

void OpenAILiveTranscribeEngine::setOnTranscription(TranscriptionCallback callback) {
    delivery_.setOnTranscription(std::move(callback));
}

// Kept under stateMutex_ because the failure report reads it in a main-queue task, possibly while
// another thread replaces it.
void OpenAILiveTranscribeEngine::setOnStreamingFailure(StreamingFailureCallback callback) {
    std::lock_guard lock(stateMutex_);
    onStreamingFailure_ = std::move(callback);
}

std::string OpenAILiveTranscribeEngine::apiKey() const { return keys_.key(); }

bool OpenAILiveTranscribeEngine::keyServesThisRunOnly() const { return keys_.keyServesThisRunOnly(); }
bool OpenAILiveTranscribeEngine::hasStoredKey() const { return keys_.hasStoredKey(); }
std::string OpenAILiveTranscribeEngine::storedKeyEnding() const { return keys_.storedKeyEnding(); }

bool OpenAILiveTranscribeEngine::isLoaded() const {
    std::lock_guard lock(stateMutex_);
    return isLoaded_;
}

// A run in progress keeps its address, since startRun copies it; the new one applies at the next
// start or reconnect.
void OpenAILiveTranscribeEngine::setBaseURL(std::string url) {
    std::lock_guard lock(stateMutex_);
    baseURL_ = std::move(url);
}

std::string OpenAILiveTranscribeEngine::baseURL() const {
    std::lock_guard lock(stateMutex_);
    return baseURL_;
}

// Read whenever a session update is built, so an open session is not reconfigured by this call.
void OpenAILiveTranscribeEngine::setTranscriptionModel(std::string model) {
    std::lock_guard lock(stateMutex_);
    transcriptionModel_ = std::move(model);
}

// Blocks while the credential store answers, and holds controlMutex_ meanwhile, so a start or stop
// waits too. A successful write publishes an empty problem, which clears an earlier one.
void OpenAILiveTranscribeEngine::setAPIKey(const std::string& typed) {
    std::lock_guard control(controlMutex_);
    publishCredentialProblem(keys_.set(typed));
}

// Moves the blocking write to the key queue and returns at once. The text is copied into the task,
// so the caller's string need not outlive this call.
void OpenAILiveTranscribeEngine::setAPIKey(const std::string& typed, std::function<void()> done) {
    WeakAlive alive = alive_.weak();
    keyQueue_.post([this, alive, typed, done = std::move(done)] {
        setAPIKey(typed);
        // Posted after the store problem's own post, so it finds it set.
        mainQueue_.post([alive, done] {
            if (alive && done) done();
        });
    });
}

void OpenAILiveTranscribeEngine::loadAPIKey() {
    std::lock_guard control(controlMutex_);
    loadAPIKeyLocked();
}

// The caller holds controlMutex_; this is the shared body of loadAPIKey and of the checks that
// load a key on demand.
void OpenAILiveTranscribeEngine::loadAPIKeyLocked() { publishCredentialProblem(keys_.load()); }

void OpenAILiveTranscribeEngine::publishCredentialProblem(std::optional<std::string> problem) {
    // On the main thread the value is set immediately, so the caller sees it on return. From any
    // other thread the change is posted, and it is skipped if the engine has gone by then.
    if (mainQueue_.isMainThread()) {
        credentialStoreProblem_.set(std::move(problem));
        return;
    }
    WeakAlive alive = alive_.weak();
    mainQueue_.post([this, alive, problem = std::move(problem)]() mutable {
        if (alive) credentialStoreProblem_.set(std::move(problem));
    });
}

// MARK: - Loading, starting, stopping

void OpenAILiveTranscribeEngine::loadModel(std::stop_token) {
    std::lock_guard control(controlMutex_);
    // The store is asked only when memory holds no key. A key the store refused is therefore still
    // usable for this run and is not replaced by an older stored one.
    if (apiKey().empty()) loadAPIKeyLocked();
    if (apiKey().empty()) throw ASREngineError::recognitionNotAvailable(std::string(kMissingKeyText));
    {
        std::lock_guard lock(stateMutex_);
        urlSessionReady_ = true;
        isLoaded_ = true;
    }
    log_.line(line("Ready (cloud-based, no model download needed)"));
}

// Makes the same key check as loadModel, including its load from the store, but does not mark the
// engine as loaded.
void OpenAILiveTranscribeEngine::checkCanLoad() {
    std::lock_guard control(controlMutex_);
    if (apiKey().empty()) loadAPIKeyLocked();
    if (apiKey().empty()) throw ASREngineError::recognitionNotAvailable(std::string(kMissingKeyText));
}

void OpenAILiveTranscribeEngine::startRecognition(Language language) {
    std::lock_guard control(controlMutex_);
    startRun(language, false);
}

// Shared by a user's start and a reconnect; the caller holds controlMutex_. Every error thrown
// explicitly here comes before isRecognizing_ is set, so such a failure leaves no run behind.
void OpenAILiveTranscribeEngine::startRun(Language language, bool isReconnect) {
    {
        std::lock_guard lock(stateMutex_);
        if (!isLoaded_ || !urlSessionReady_) throw ASREngineError::engineNotLoaded();
    }
    const std::string key = keys_.key();
    if (key.empty()) throw ASREngineError::recognitionNotAvailable(std::string(kMissingKeyText));
    // A second start keeps the running session and its language; the new language is not applied.
    if (isRecognizing_) {
        log_.line(line("Already recognizing"));
        return;
    }
    // Taken from the profile at every start, so a changed preference also takes effect on a
    // reconnect.
    const OpenAILiveDelay delay = profile_.userProfile().enginePreferences.openAITranscribeDelay;
    std::string url;
    {
        std::lock_guard lock(stateMutex_);
        currentLanguage_ = language;
        delayPreset_ = delay;
        // Each new connection tries the current session schema first, even if the previous one had
        // to fall back.
        didFallBackToLegacySessionSchema_ = false;
        url = baseURL_;
    }
    if (!isAcceptedServiceAddress(url)) throw ASREngineError::recognitionNotAvailable(std::string(kInvalidURLText));

    // Fresh audio and transcript state before any audio of this run arrives.
    audioQueue_.sync([this] { audio_.reset(); });

    // The id is captured by every callback below and compared with the current connection, which
    // tells this socket's events from those of a later one. Audio is accepted only after
    // isRecognizing_ turns true, when the stream has already been reset.
    const SocketId id = connection_.begin(isReconnect);
    isRecognizing_ = true;

    WebSocketRequest request;
    request.url = url;
    request.headers.emplace_back("Authorization", "Bearer " + key);
    request.openTimeout = seconds(60);
    request.maxIncomingMessageBytes = OpenAIRealtimeCodec::kMaxIncomingMessageBytes;

    WebSocketListener listener;
    listener.onOpen = [this, id] {
        if (connection_.isCurrent(id)) log_.line(line("WebSocket connected"));
    };
    listener.onText = [this, id](std::string text) { handleFrame(id, text); };
    // Some services send JSON in binary frames; a frame that yields no text is ignored.
    listener.onBinary = [this, id](std::vector<std::uint8_t> data) {
        if (const auto text = OpenAIRealtimeCodec::textOfBinaryFrame(data)) handleFrame(id, *text);
    };
    listener.onFailure = [this, id](std::string description) {
        // The transport's description may quote request details, so the key is taken out before
        // logging.
        log_.line(line("WebSocket receive error: " + keys_.redacted(std::move(description))));
        handleConnectionLoss(id);
    };
    listener.onClose = [this, id](int closeCode) {
        log_.line(line("WebSocket closed with code: " + std::to_string(closeCode)));
        // Refusing codes end the run without a retry, because connecting again would meet the same
        // answer; other closes go through the reconnect rule.
        if (isRefusingCloseCode(closeCode))
            handleRefusal(id, closeCode);
        else
            handleConnectionLoss(id);
    };

    connection_.open(id, std::move(request), std::move(listener));
    // Handed over straight after opening, without waiting for onOpen, and before the sender is
    // started, so the session description precedes this run's audio.
    sendSessionUpdate(language, false);
    startSender();
    log_.line(line("Started streaming recognition for " + std::string(englishName(language)) + " (" +
                   std::string(rawValue(language)) + "), delay=" + std::string(rawValue(delay))));
}

void OpenAILiveTranscribeEngine::stopRecognition() {
    std::lock_guard control(controlMutex_);
    if (!isRecognizing_) return;
    endRun("stop");
    log_.line(line("Stopped streaming recognition"));
}

// Clearing the flag first stops new audio from being queued. The synchronous call then waits for
// buffers and transcripts already queued, so words that arrived just before the stop are included
// in the last line. The caller holds controlMutex_.
void OpenAILiveTranscribeEngine::endRun(const char* flushReason) {
    isRecognizing_ = false;
    stopSender();
    if (auto socket = connection_.detach()) socket->cancel(webSocketCloseCode::normalClosure);
    // Words that never reached a final line go out as one now.
    audioQueue_.sync([this, flushReason] { audio_.end(flushReason); });
}

// MARK: - Configuration messages

void OpenAILiveTranscribeEngine::sendSessionUpdate(Language language, bool legacy) {
    // Uses whichever socket is current and does nothing without one. The settings are copied under
    // the lock, so neither building nor sending the message holds it.
    const auto socket = connection_.socket();
    if (!socket) return;
    std::string model;
    OpenAILiveDelay delay;
    {
        std::lock_guard lock(stateMutex_);
        model = transcriptionModel_;
        delay = delayPreset_;
    }
    std::optional<std::string> text =
        OpenAIRealtimeCodec::sessionUpdate(model, rawValue(language), kStylePrompt, delay, legacy);
    if (!text) {
        log_.line(line("Failed to serialize session update"));
        return;
    }
    Log* log = &log_;
    socket->sendText(std::move(*text), [log](const std::optional<std::string>& error) {
        if (error) log->line(line("Error sending session update: " + *error));
    });
}

// MARK: - Server events

void OpenAILiveTranscribeEngine::handleFrame(SocketId socketId, const std::string& text) {
    // Frames of a replaced connection are dropped here, before they can add old text to the new
    // run's transcript.
    if (!connection_.isCurrent(socketId)) return;
    RealtimeEvent event = OpenAIRealtimeCodec::decode(text);
    // A size of zero means the decoder left the text whole; otherwise it is the original length in
    // bytes.
    const auto noteCut = [this](const char* what, std::size_t from) {
        if (from > 0)
            log_.line(line(std::string(what) + " of " + std::to_string(from) + " bytes cut to " +
                           std::to_string(OpenAIRealtimeCodec::kMaxEventTextBytes)));
    };
    // A session the service confirms, or text it sends, means the connection
    // works; the count of lost connections starts again once it has stayed
    // open long enough (see OpenAIRealtimeConnection).
    if (auto* delta = std::get_if<RealtimeDelta>(&event)) {
        noteCut("Transcript delta", delta->cutFromBytes);
        connection_.confirm(socketId);
        // Posted in arrival order to the queue that owns audio_, so a delta is handled before the
        // completion that follows it.
        audioQueue_.post([this, itemId = std::move(delta->itemId), piece = std::move(delta->delta)] {
            audio_.handleDelta(itemId, piece);
        });
    } else if (auto* completed = std::get_if<RealtimeCompleted>(&event)) {
        noteCut("Completed transcript", completed->cutFromBytes);
        connection_.confirm(socketId);
        audioQueue_.post([this, transcript = std::move(completed->transcript), itemId = std::move(completed->itemId)] {
            audio_.handleCompleted(transcript, itemId);
        });
    } else if (const auto* error = std::get_if<RealtimeError>(&event)) {
        // The message may repeat the key it complains about, hence the redaction. An error does
        // not confirm the connection, unlike the other events handled here.
        log_.line(line("API error: " + keys_.redacted(error->message)));
        handleSessionSchemaError(*error);
    } else if (const auto* session = std::get_if<RealtimeSessionEvent>(&event)) {
        log_.line(line("Event: " + session->type));
        connection_.confirm(socketId);
    }
}

void OpenAILiveTranscribeEngine::handleSessionSchemaError(const RealtimeError& error) {
    Language language;
    {
        std::lock_guard lock(stateMutex_);
        if (!isRecognizing_ && !connection_.hasSocket()) return;
        // One fallback per connection: if the legacy form is rejected as well, it is not sent
        // again. Checking and setting the flag under one lock keeps two errors arriving together
        // from both triggering a retry.
        if (didFallBackToLegacySessionSchema_) return;
        if (!error.rejectsSessionSchema) return;
        didFallBackToLegacySessionSchema_ = true;
        language = currentLanguage_;
    }
    log_.line(line("GA session schema rejected — retrying with legacy transcription_session.update"));
    sendSessionUpdate(language, true);
}

// MARK: - Reconnection

void OpenAILiveTranscribeEngine::handleConnectionLoss(SocketId socketId) {
    // The connection decides between a delayed reconnect, giving up and doing nothing. The work
    // itself is posted to the main queue, so this listener callback does not wait for
    // controlMutex_.
    const OpenAIRealtimeConnection::Loss loss = connection_.recordLoss(socketId, isRecognizing_);
    WeakAlive alive = alive_.weak();
    using Outcome = OpenAIRealtimeConnection::Loss::Outcome;
    if (loss.outcome == Outcome::giveUp) {
        mainQueue_.post([this, alive, socketId] {
            if (alive) giveUp(socketId);
        });
    } else if (loss.outcome == Outcome::reconnect) {
        mainQueue_.postAfter(seconds(loss.delay), [this, alive, socketId] {
            if (alive) attemptReconnect(socketId);
        });
    }
}

void OpenAILiveTranscribeEngine::handleRefusal(SocketId socketId, int closeCode) {
    if (!connection_.recordRefusal(socketId, isRecognizing_)) return;
    WeakAlive alive = alive_.weak();
    mainQueue_.post([this, alive, socketId, closeCode] {
        if (alive) endRefused(socketId, closeCode);
    });
}

void OpenAILiveTranscribeEngine::endRefused(SocketId socketId, int closeCode) {
    std::lock_guard control(controlMutex_);
    // A stop or a newer connection may have come between the post and this task; its run must not
    // be ended for an old refusal.
    if (!isRecognizing_ || !connection_.isCurrent(socketId)) return;
    const std::string code = std::to_string(closeCode);
    log_.line(line("Session refused by the service (code " + code + "), not reconnecting"));
    endRun("session refused");
    log_.line(line("Stopped streaming recognition"));
    reportStreamingFailure(
        ASREngineError::recognitionNotAvailable(std::string(kSessionRefusedText) + " (code " + code + ")"));
}

void OpenAILiveTranscribeEngine::attemptReconnect(SocketId socketId) {
    std::lock_guard control(controlMutex_);
    // Checked again after the delay: a run stopped in the meantime stays stopped, and a newer
    // connection is left as it is.
    if (!isRecognizing_ || !connection_.isCurrent(socketId)) return;
    log_.line(line("Attempting to reconnect..."));
    if (auto socket = connection_.detach()) socket->cancel(webSocketCloseCode::abnormalClosure);
    // startRun would otherwise return at its "Already recognizing" check and open nothing.
    isRecognizing_ = false;
    Language language;
    {
        std::lock_guard lock(stateMutex_);
        language = currentLanguage_;
    }
    // Has to precede startRun, whose reset clears held words; this way the listener still gets
    // them as a final line.
    audioQueue_.sync([this] { audio_.flushHeldWords("reconnect"); });
    try {
        startRun(language, true);
    } catch (const ASREngineError& error) {
        log_.line(line("Reconnect failed: " + error.description()));
        // The run is already marked as ended and its socket detached, so only the timer remains to
        // be stopped before the listener is told.
        stopSender();
        reportStreamingFailure(error);
    }
}

void OpenAILiveTranscribeEngine::giveUp(SocketId socketId) {
    std::lock_guard control(controlMutex_);
    if (!isRecognizing_ || !connection_.isCurrent(socketId)) return;
    // The first loss comes before any retry, so the number of losses is one more than the number
    // of attempts: 3 attempts would mean 4 losses.
    log_.line(line("Connection lost " + std::to_string(kMaxReconnectAttempts + 1) + " times in a row, giving up"));
    endRun("connection lost");
    log_.line(line("Stopped streaming recognition"));
    reportStreamingFailure(ASREngineError::recognitionNotAvailable(std::string(kConnectionLostText)));
}

// Callers hold controlMutex_, so the callback is posted and not called from here. It is read when
// the task runs, so a listener replaced meanwhile is the one told.
void OpenAILiveTranscribeEngine::reportStreamingFailure(const ASREngineError& error) {
    WeakAlive alive = alive_.weak();
    mainQueue_.post([this, alive, error] {
        if (!alive) return;
        StreamingFailureCallback callback;
        {
            std::lock_guard lock(stateMutex_);
            callback = onStreamingFailure_;
        }
        // Called outside the lock, so the listener may set another callback without blocking on
        // stateMutex_.
        if (callback) callback(error);
    });
}

// MARK: - Sender

void OpenAILiveTranscribeEngine::startSender() {
    WeakAlive alive = alive_.weak();
    // The timer is assigned and cancelled in main-queue tasks, so a start or stop from another
    // thread does not touch it directly.
    mainQueue_.post([this, alive] {
        if (!alive) return;
        processingTimer_ = mainQueue_.schedule(seconds(kProcessingInterval), true, [this, alive] {
            if (alive) sendPendingAudio();
        });
    });
}

void OpenAILiveTranscribeEngine::stopSender() {
    WeakAlive alive = alive_.weak();
    mainQueue_.post([this, alive] {
        if (alive) processingTimer_.cancel();
    });
}

void OpenAILiveTranscribeEngine::sendPendingAudio() {
    // Waits for the audio queue, so each tick sends the buffers whose append tasks were queued
    // before it, and ticks cannot pile up behind a slow conversion.
    audioQueue_.sync([this] { audio_.sendPending(); });
}

// MARK: - Audio queue

void OpenAILiveTranscribeEngine::processAudioBuffer(const std::shared_ptr<const AudioPCMBuffer>& buffer) {
    // Takes no lock, so the capture thread does not wait behind a key store call or a reconnect.
    // The posted task shares ownership of the buffer, which keeps it alive until it has been
    // appended.
    if (!isRecognizing_ || !buffer || buffer->frameLength() == 0) return;
    audioQueue_.post([this, buffer] { audio_.append(buffer); });
}

void OpenAILiveTranscribeEngine::finalizeCurrentUtterance() {
    if (!isRecognizing_) {
        log_.line(line("Not recognizing, skipping finalize"));
        return;
    }
    // Runs after the buffers already queued, so the commit includes them, and returns once the
    // messages and any final line have been handed on.
    audioQueue_.sync([this] { audio_.finalize(); });
    log_.line(line("Finalized current utterance"));
}

}  // namespace tessarine
