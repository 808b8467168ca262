#include "speech/OpenAILiveTranscribeEngine.h"

#include "speech/TextPieces.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessarine {

namespace {

using nlohmann::json;

constexpr std::string_view kPrefix = "OpenAILiveTranscribeEngine: ";

std::string line(std::string_view text) { return std::string(kPrefix) + std::string(text); }

std::string joinWords(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

// Pieces between U+0020 characters, empty pieces dropped.
std::vector<std::string> splitAtSpaces(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find(' ', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > start) pieces.push_back(text.substr(start, stop - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces;
}

// The member as a string; empty when the object is absent, or the member is
// missing or not a string.
std::string stringMember(const json* object, const char* name) {
    if (!object || !object->is_object()) return {};
    const auto it = object->find(name);
    if (it == object->end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool isValidUtf8(const std::vector<std::uint8_t>& data) {
    std::size_t i = 0;
    while (i < data.size()) {
        const std::uint8_t c = data[i];
        std::size_t extra = 0;
        std::uint32_t min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            min = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= data.size()) return false;
        std::uint32_t cp = c & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            const std::uint8_t d = data[i + k];
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

bool isLoopbackHost(std::string_view host) {
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

const char* storeWriteProblem = "La clé API n'a pas pu être enregistrée dans le trousseau de clés : ";
const char* storeRemoveProblem = "La clé API n'a pas pu être supprimée du trousseau de clés : ";
const char* storeReadProblem = "Le trousseau de clés n'a pas pu être lu : ";

}  // namespace

bool OpenAILiveTranscribeEngine::isAcceptedServiceAddress(std::string_view url) {
    if (url == kDefaultBaseURL) return true;
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    const std::size_t sep = url.find("://");
    if (sep == std::string_view::npos) return false;
    const std::string_view scheme = url.substr(0, sep);
    const std::string_view rest = url.substr(sep + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;

    std::string_view host;
    std::string_view afterHost;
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
        if (afterHost.front() != ':' || afterHost.size() == 1 || afterHost.size() > 6) return false;
        for (const char c : afterHost.substr(1))
            if (c < '0' || c > '9') return false;
    }
    if (scheme == "wss") return true;
    if (scheme == "ws") return isLoopbackHost(host);
    return false;
}

OpenAILiveTranscribeEngine::OpenAILiveTranscribeEngine(Services services)
    : log_(services.log),
      mainQueue_(services.mainQueue),
      userDefaults_(services.userDefaults),
      credentialStore_(services.credentialStore),
      webSockets_(services.webSockets),
      profile_(services.profile),
      delivery_(services.mainQueue),
      encoder_(services.converters, services.log),
      audioQueue_("openai-audio"),
      keyQueue_("openai-key") {}

OpenAILiveTranscribeEngine::~OpenAILiveTranscribeEngine() {
    alive_.reset();
    processingTimer_.cancel();
    isRecognizing_ = false;
    if (auto socket = detachSocket()) socket->cancel(webSocketCloseCode::normalClosure);
    // The key queue, then the audio queue, declared last, finish their
    // tasks and stop first.
}

// MARK: - Listener, key, settings

void OpenAILiveTranscribeEngine::setOnTranscription(TranscriptionCallback callback) {
    delivery_.setOnTranscription(std::move(callback));
}

void OpenAILiveTranscribeEngine::setOnStreamingFailure(StreamingFailureCallback callback) {
    std::lock_guard lock(stateMutex_);
    onStreamingFailure_ = std::move(callback);
}

std::string OpenAILiveTranscribeEngine::apiKey() const {
    std::lock_guard lock(stateMutex_);
    return apiKey_;
}

bool OpenAILiveTranscribeEngine::isLoaded() const {
    std::lock_guard lock(stateMutex_);
    return isLoaded_;
}

void OpenAILiveTranscribeEngine::setBaseURL(std::string url) {
    std::lock_guard lock(stateMutex_);
    baseURL_ = std::move(url);
}

std::string OpenAILiveTranscribeEngine::baseURL() const {
    std::lock_guard lock(stateMutex_);
    return baseURL_;
}

void OpenAILiveTranscribeEngine::setTranscriptionModel(std::string model) {
    std::lock_guard lock(stateMutex_);
    transcriptionModel_ = std::move(model);
}

void OpenAILiveTranscribeEngine::setAPIKey(const std::string& typed) {
    std::lock_guard control(controlMutex_);
    const std::string key = textpieces::trimWhitespace(typed);
    {
        std::lock_guard lock(stateMutex_);
        apiKey_ = key;
    }
    try {
        if (key.empty())
            credentialStore_.remove(std::string(kCredentialEntry));
        else
            credentialStore_.write(std::string(kCredentialEntry), key);
        publishCredentialProblem(std::nullopt);
    } catch (const CredentialStoreError& error) {
        const std::string description = redacted(error.description());
        log_.line(line("Credential store error: " + description));
        publishCredentialProblem(std::string(key.empty() ? storeRemoveProblem : storeWriteProblem) + description);
    }
    log_.line(line(key.empty() ? "API key cleared" : "API key configured"));
}

void OpenAILiveTranscribeEngine::setAPIKey(const std::string& typed, std::function<void()> done) {
    std::weak_ptr<int> alive = alive_;
    keyQueue_.async([this, alive, typed, done = std::move(done)] {
        setAPIKey(typed);
        // Posted after the store problem's own post, so it finds it set.
        mainQueue_.post([alive, done] {
            if (alive.lock() && done) done();
        });
    });
}

void OpenAILiveTranscribeEngine::loadAPIKey() {
    std::lock_guard control(controlMutex_);
    loadAPIKeyLocked();
}

void OpenAILiveTranscribeEngine::loadAPIKeyLocked() {
    const std::string entry(kCredentialEntry);
    const std::string setting(kLegacyKeySetting);
    auto setKey = [this](std::string key) {
        std::lock_guard lock(stateMutex_);
        apiKey_ = std::move(key);
    };

    std::optional<std::string> stored;
    try {
        stored = credentialStore_.read(entry);
    } catch (const CredentialStoreError& error) {
        // The old setting, if any, stays where it is until a write into the
        // store has been confirmed; meanwhile it serves this run.
        const std::string description = redacted(error.description());
        log_.line(line("Credential store error: " + description));
        if (const auto legacy = userDefaults_.stringValue(setting)) {
            const std::string key = textpieces::trimWhitespace(*legacy);
            if (!key.empty()) setKey(key);
        }
        publishCredentialProblem(storeReadProblem + description);
        return;
    }

    const auto legacy = userDefaults_.stringValue(setting);
    if (stored) {
        setKey(*stored);
        if (legacy) userDefaults_.remove(setting);
        publishCredentialProblem(std::nullopt);
        return;
    }
    const std::string legacyKey = legacy ? textpieces::trimWhitespace(*legacy) : std::string();
    if (!legacyKey.empty()) {
        try {
            credentialStore_.write(entry, legacyKey);
        } catch (const CredentialStoreError& error) {
            const std::string description = redacted(error.description());
            log_.line(line("Credential store error: " + description));
            setKey(legacyKey);
            publishCredentialProblem(storeWriteProblem + description);
            return;
        }
        log_.line(line("API key moved to the credential store"));
    }
    if (legacy) userDefaults_.remove(setting);
    setKey(legacyKey);
    publishCredentialProblem(std::nullopt);
}

void OpenAILiveTranscribeEngine::publishCredentialProblem(std::optional<std::string> problem) {
    if (mainQueue_.isMainThread()) {
        credentialStoreProblem_.set(std::move(problem));
        return;
    }
    std::weak_ptr<int> alive = alive_;
    mainQueue_.post([this, alive, problem = std::move(problem)]() mutable {
        if (alive.lock()) credentialStoreProblem_.set(std::move(problem));
    });
}

std::string OpenAILiveTranscribeEngine::redacted(std::string text) const {
    std::string key;
    {
        std::lock_guard lock(stateMutex_);
        key = apiKey_;
    }
    if (!key.empty()) {
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
            text.replace(at, key.size(), "[redacted]");
    }
    // The service quotes keys in its error texts, partly masked ("sk-…").
    for (std::size_t at = text.find("sk-"); at != std::string::npos; at = text.find("sk-", at + 10)) {
        std::size_t end = at + 3;
        while (end < text.size()) {
            const char c = text[end];
            const bool keyChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '-' || c == '_' || c == '*' || c == '.';
            if (!keyChar) break;
            ++end;
        }
        while (end > at + 3 && text[end - 1] == '.') --end;  // a sentence's full stop
        text.replace(at, end - at, "[redacted]");
    }
    return text;
}

// MARK: - Loading, starting, stopping

void OpenAILiveTranscribeEngine::loadModel(std::stop_token) {
    std::lock_guard control(controlMutex_);
    if (apiKey().empty()) loadAPIKeyLocked();
    if (apiKey().empty()) throw ASREngineError::recognitionNotAvailable(std::string(kMissingKeyText));
    {
        std::lock_guard lock(stateMutex_);
        urlSessionReady_ = true;
        isLoaded_ = true;
    }
    log_.line(line("Ready (cloud-based, no model download needed)"));
}

void OpenAILiveTranscribeEngine::startRecognition(Language language) {
    std::lock_guard control(controlMutex_);
    startRun(language, false);
}

void OpenAILiveTranscribeEngine::startRun(Language language, bool isReconnect) {
    {
        std::lock_guard lock(stateMutex_);
        if (!isLoaded_ || !urlSessionReady_) throw ASREngineError::engineNotLoaded();
        if (apiKey_.empty()) throw ASREngineError::recognitionNotAvailable(std::string(kMissingKeyText));
    }
    if (isRecognizing_) {
        log_.line(line("Already recognizing"));
        return;
    }
    const OpenAILiveDelay delay = profile_.userProfile().enginePreferences.openAITranscribeDelay;
    std::string url, key;
    {
        std::lock_guard lock(stateMutex_);
        currentLanguage_ = language;
        delayPreset_ = delay;
        didFallBackToLegacySessionSchema_ = false;
        url = baseURL_;
        key = apiKey_;
    }
    if (!isAcceptedServiceAddress(url)) throw ASREngineError::recognitionNotAvailable(std::string(kInvalidURLText));

    // Fresh audio and transcript state before any audio of this run arrives.
    audioQueue_.sync([this] { resetAudioState(); });

    std::uint64_t id = 0;
    {
        std::lock_guard lock(stateMutex_);
        if (!isReconnect) consecutiveFailures_ = 0;
        sessionConfirmedAt_.reset();
        id = ++lastSocketId_;
        currentSocketId_ = id;
    }
    isRecognizing_ = true;

    WebSocketRequest request;
    request.url = url;
    request.headers.emplace_back("Authorization", "Bearer " + key);
    request.openTimeout = seconds(60);

    WebSocketListener listener;
    listener.onOpen = [this, id] {
        if (isCurrentSocket(id)) log_.line(line("WebSocket connected"));
    };
    listener.onText = [this, id](std::string text) { handleFrame(id, text); };
    listener.onBinary = [this, id](std::vector<std::uint8_t> data) {
        if (!isValidUtf8(data)) return;
        handleFrame(id, std::string(data.begin(), data.end()));
    };
    listener.onFailure = [this, id](std::string description) {
        log_.line(line("WebSocket receive error: " + redacted(std::move(description))));
        handleConnectionLoss(id);
    };
    listener.onClose = [this, id](int closeCode) {
        log_.line(line("WebSocket closed with code: " + std::to_string(closeCode)));
        if (isRefusingCloseCode(closeCode))
            handleRefusal(id, closeCode);
        else
            handleConnectionLoss(id);
    };

    std::shared_ptr<WebSocket> socket = webSockets_.open(std::move(request), std::move(listener));
    {
        std::lock_guard lock(stateMutex_);
        if (currentSocketId_ == id) webSocketTask_ = socket;
    }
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

void OpenAILiveTranscribeEngine::endRun(const char* flushReason) {
    isRecognizing_ = false;
    stopSender();
    if (auto socket = detachSocket()) socket->cancel(webSocketCloseCode::normalClosure);
    audioQueue_.sync([this, flushReason] {
        // Words that never reached a final line go out as one now.
        flushHeldWords(flushReason);
        audio_.pendingAudioBuffers.clear();
        audio_.sessionWords.clear();
        audio_.sessionHasUnflushedFinal = false;
        audio_.samplesOfSilenceSinceLastEmit = 0;
        audio_.partialTranscripts.clear();
    });
}

std::shared_ptr<WebSocket> OpenAILiveTranscribeEngine::detachSocket() {
    std::lock_guard lock(stateMutex_);
    currentSocketId_ = 0;
    return std::exchange(webSocketTask_, nullptr);
}

std::shared_ptr<WebSocket> OpenAILiveTranscribeEngine::currentSocket() const {
    std::lock_guard lock(stateMutex_);
    return webSocketTask_;
}

bool OpenAILiveTranscribeEngine::isCurrentSocket(std::uint64_t socketId) const {
    std::lock_guard lock(stateMutex_);
    return socketId != 0 && socketId == currentSocketId_;
}

// MARK: - Configuration messages

void OpenAILiveTranscribeEngine::sendSessionUpdate(Language language, bool legacy) {
    const auto socket = currentSocket();
    if (!socket) return;
    std::string model;
    OpenAILiveDelay delay;
    {
        std::lock_guard lock(stateMutex_);
        model = transcriptionModel_;
        delay = delayPreset_;
    }
    const std::string code(rawValue(language));
    json message;
    if (!legacy) {
        message = {
            {"type", "session.update"},
            {"session",
             {{"type", "transcription"},
              {"audio",
               {{"input",
                 {{"format", {{"type", "audio/pcm"}, {"rate", 24000}}},
                  {"transcription",
                   {{"model", model},
                    {"prompt", std::string(kStylePrompt)},
                    {"languages", json::array({code})},
                    {"delay", std::string(rawValue(delay))}}},
                  {"noise_reduction", {{"type", "far_field"}}},
                  {"turn_detection", nullptr}}}}}}},
        };
    } else {
        message = {
            {"type", "transcription_session.update"},
            {"session",
             {{"input_audio_format", "pcm16"},
              {"input_audio_transcription",
               {{"model", model}, {"language", code}, {"prompt", std::string(kStylePrompt)}}},
              {"input_audio_noise_reduction", {{"type", "far_field"}}},
              {"turn_detection", nullptr}}},
        };
    }
    std::string text;
    try {
        text = message.dump();
    } catch (const json::exception&) {
        log_.line(line("Failed to serialize session update"));
        return;
    }
    Log* log = &log_;
    socket->sendText(std::move(text), [log](const std::optional<std::string>& error) {
        if (error) log->line(line("Error sending session update: " + *error));
    });
}

// MARK: - Server events

void OpenAILiveTranscribeEngine::handleFrame(std::uint64_t socketId, const std::string& text) {
    if (!isCurrentSocket(socketId)) return;
    const json event = json::parse(text, nullptr, false);
    if (event.is_discarded() || !event.is_object()) return;
    const auto type = event.find("type");
    if (type == event.end() || !type->is_string()) return;
    handleServerEvent(socketId, event);
}

void OpenAILiveTranscribeEngine::handleServerEvent(std::uint64_t socketId, const json& event) {
    const std::string type = event.at("type").get<std::string>();
    // A session the service confirms, or text it sends, means the connection
    // works; the count of lost connections starts again once it has stayed
    // open long enough (see handleConnectionLoss).
    auto confirm = [this, socketId] {
        std::lock_guard lock(stateMutex_);
        if (socketId == currentSocketId_ && !sessionConfirmedAt_) sessionConfirmedAt_ = mainQueue_.clock().now();
    };

    if (type == "conversation.item.input_audio_transcription.delta") {
        const auto item = event.find("item_id");
        if (item == event.end() || !item->is_string()) return;
        const auto delta = event.find("delta");
        if (delta == event.end() || !delta->is_string() || delta->get_ref<const std::string&>().empty()) return;
        confirm();
        audioQueue_.async([this, itemId = item->get<std::string>(), piece = delta->get<std::string>()] {
            handleDelta(itemId, piece);
        });
    } else if (type == "conversation.item.input_audio_transcription.completed") {
        const auto transcript = event.find("transcript");
        if (transcript == event.end() || !transcript->is_string() ||
            transcript->get_ref<const std::string&>().empty())
            return;
        std::optional<std::string> itemId;
        if (const auto item = event.find("item_id"); item != event.end() && item->is_string())
            itemId = item->get<std::string>();
        confirm();
        audioQueue_.async([this, text = transcript->get<std::string>(), itemId] { handleCompleted(text, itemId); });
    } else if (type == "error") {
        const json* error = nullptr;
        if (const auto it = event.find("error"); it != event.end() && it->is_object()) error = &*it;
        std::string message = "unknown error";
        if (error) {
            if (const auto m = error->find("message"); m != error->end() && m->is_string())
                message = redacted(m->get<std::string>());
        }
        log_.line(line("API error: " + message));
        handleSessionSchemaError(error);
    } else if (type == "session.created" || type == "session.updated" || type == "transcription_session.created" ||
               type == "transcription_session.updated") {
        log_.line(line("Event: " + type));
        confirm();
    }
}

void OpenAILiveTranscribeEngine::handleSessionSchemaError(const json* error) {
    Language language;
    {
        std::lock_guard lock(stateMutex_);
        if (!isRecognizing_ && !webSocketTask_) return;
        if (didFallBackToLegacySessionSchema_) return;
        const std::string code = stringMember(error, "code");
        const std::string param = stringMember(error, "param");
        const std::string message = stringMember(error, "message");
        const bool rejected = code.find("unknown_parameter") != std::string::npos ||
                              code.find("invalid_type") != std::string::npos ||
                              code.find("unknown_type") != std::string::npos || param.rfind("session", 0) == 0 ||
                              asciiLower(message).find("session") != std::string::npos;
        if (!rejected) return;
        didFallBackToLegacySessionSchema_ = true;
        language = currentLanguage_;
    }
    log_.line(line("GA session schema rejected — retrying with legacy transcription_session.update"));
    sendSessionUpdate(language, true);
}

// MARK: - Reconnection

void OpenAILiveTranscribeEngine::handleConnectionLoss(std::uint64_t socketId) {
    bool givingUp = false;
    double delay = kFirstReconnectDelay;
    {
        std::lock_guard lock(stateMutex_);
        // The failure and the close of one connection make one loss.
        if (socketId == 0 || socketId != currentSocketId_ || lossHandledForSocket_ == socketId) return;
        lossHandledForSocket_ = socketId;
        if (!isRecognizing_) return;
        if (sessionConfirmedAt_ &&
            mainQueue_.clock().now() - *sessionConfirmedAt_ >= seconds(kStableSessionSeconds))
            consecutiveFailures_ = 0;
        ++consecutiveFailures_;
        if (consecutiveFailures_ > kMaxReconnectAttempts)
            givingUp = true;
        else
            delay = std::min(kFirstReconnectDelay * std::pow(2.0, consecutiveFailures_ - 1), kMaxReconnectDelay);
    }
    std::weak_ptr<int> alive = alive_;
    if (givingUp) {
        mainQueue_.post([this, alive, socketId] {
            if (alive.lock()) giveUp(socketId);
        });
    } else {
        mainQueue_.postAfter(seconds(delay), [this, alive, socketId] {
            if (alive.lock()) attemptReconnect(socketId);
        });
    }
}

bool OpenAILiveTranscribeEngine::isRefusingCloseCode(int closeCode) {
    return closeCode == 1008 || closeCode == 1003 || (closeCode >= 4000 && closeCode <= 4999);
}

void OpenAILiveTranscribeEngine::handleRefusal(std::uint64_t socketId, int closeCode) {
    {
        std::lock_guard lock(stateMutex_);
        if (socketId == 0 || socketId != currentSocketId_ || lossHandledForSocket_ == socketId) return;
        lossHandledForSocket_ = socketId;
        if (!isRecognizing_) return;
    }
    std::weak_ptr<int> alive = alive_;
    mainQueue_.post([this, alive, socketId, closeCode] {
        if (alive.lock()) endRefused(socketId, closeCode);
    });
}

void OpenAILiveTranscribeEngine::endRefused(std::uint64_t socketId, int closeCode) {
    std::lock_guard control(controlMutex_);
    if (!isRecognizing_ || !isCurrentSocket(socketId)) return;
    const std::string code = std::to_string(closeCode);
    log_.line(line("Session refused by the service (code " + code + "), not reconnecting"));
    endRun("session refused");
    log_.line(line("Stopped streaming recognition"));
    reportStreamingFailure(
        ASREngineError::recognitionNotAvailable(std::string(kSessionRefusedText) + " (code " + code + ")"));
}

void OpenAILiveTranscribeEngine::attemptReconnect(std::uint64_t socketId) {
    std::lock_guard control(controlMutex_);
    if (!isRecognizing_ || !isCurrentSocket(socketId)) return;
    log_.line(line("Attempting to reconnect..."));
    if (auto socket = detachSocket()) socket->cancel(webSocketCloseCode::abnormalClosure);
    isRecognizing_ = false;
    Language language;
    {
        std::lock_guard lock(stateMutex_);
        language = currentLanguage_;
    }
    audioQueue_.sync([this] { flushHeldWords("reconnect"); });
    try {
        startRun(language, true);
    } catch (const ASREngineError& error) {
        log_.line(line("Reconnect failed: " + error.description()));
        stopSender();
        reportStreamingFailure(error);
    }
}

void OpenAILiveTranscribeEngine::giveUp(std::uint64_t socketId) {
    std::lock_guard control(controlMutex_);
    if (!isRecognizing_ || !isCurrentSocket(socketId)) return;
    log_.line(line("Connection lost " + std::to_string(kMaxReconnectAttempts + 1) + " times in a row, giving up"));
    endRun("connection lost");
    log_.line(line("Stopped streaming recognition"));
    reportStreamingFailure(ASREngineError::recognitionNotAvailable(std::string(kConnectionLostText)));
}

void OpenAILiveTranscribeEngine::reportStreamingFailure(const ASREngineError& error) {
    std::weak_ptr<int> alive = alive_;
    mainQueue_.post([this, alive, error] {
        if (!alive.lock()) return;
        StreamingFailureCallback callback;
        {
            std::lock_guard lock(stateMutex_);
            callback = onStreamingFailure_;
        }
        if (callback) callback(error);
    });
}

// MARK: - Sender

void OpenAILiveTranscribeEngine::startSender() {
    std::weak_ptr<int> alive = alive_;
    mainQueue_.post([this, alive] {
        if (!alive.lock()) return;
        processingTimer_ = mainQueue_.schedule(seconds(kProcessingInterval), true, [this, alive] {
            if (alive.lock()) sendPendingAudio();
        });
    });
}

void OpenAILiveTranscribeEngine::stopSender() {
    std::weak_ptr<int> alive = alive_;
    mainQueue_.post([this, alive] {
        if (alive.lock()) processingTimer_.cancel();
    });
}

void OpenAILiveTranscribeEngine::sendPendingAudio() {
    audioQueue_.sync([this] {
        const std::vector<BufferPtr> buffers = std::exchange(audio_.pendingAudioBuffers, {});
        sendAudioBuffers(buffers);
    });
}

// MARK: - Audio queue

void OpenAILiveTranscribeEngine::processAudioBuffer(const std::shared_ptr<const AudioPCMBuffer>& buffer) {
    if (!isRecognizing_ || !buffer || buffer->frameLength() == 0) return;
    audioQueue_.async([this, buffer] { appendBuffer(buffer); });
}

void OpenAILiveTranscribeEngine::finalizeCurrentUtterance() {
    if (!isRecognizing_) {
        log_.line(line("Not recognizing, skipping finalize"));
        return;
    }
    audioQueue_.sync([this] {
        if (audio_.vadHadSpeechSinceCommit) commit();
        flushSessionAsFinal();
    });
    log_.line(line("Finalized current utterance"));
}

void OpenAILiveTranscribeEngine::resetAudioState() {
    audio_ = AudioState{};
    encoder_.reset();
}

void OpenAILiveTranscribeEngine::appendBuffer(const BufferPtr& buffer) {
    audio_.pendingAudioBuffers.push_back(buffer);
    updateClientVAD(*buffer);
}

void OpenAILiveTranscribeEngine::updateClientVAD(const AudioPCMBuffer& buffer) {
    const AudioFormat& format = buffer.format();
    const std::uint32_t n = buffer.frameLength();
    if (n == 0 || !(format.sampleRate > 0.0) || format.channelCount == 0) return;

    const auto samples = buffer.samples();
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s = samples[i * format.channelCount];
        sum += s * s;
    }
    const double rms = std::sqrt(sum / n);
    audio_.vadSamplesSinceCommit += n;

    if (rms < kVADSilenceThreshold) {
        audio_.vadConsecutiveSilentSamples += n;
        audio_.samplesOfSilenceSinceLastEmit += n;
        if (audio_.samplesOfSilenceSinceLastEmit >= kLongPauseSamples) flushSessionAsFinal();
    } else {
        audio_.vadConsecutiveSilentSamples = 0;
        audio_.vadHadSpeechSinceCommit = true;
        audio_.vadAwaitingFirstAudioAfterCommit = false;
        audio_.samplesOfSilenceSinceLastEmit = 0;
    }

    const double bufferedMs = static_cast<double>(audio_.vadSamplesSinceCommit) / format.sampleRate * 1000.0;
    const double silentMs = static_cast<double>(audio_.vadConsecutiveSilentSamples) / format.sampleRate * 1000.0;
    if (audio_.vadHadSpeechSinceCommit && bufferedMs >= kVADMinBufferedMs &&
        (bufferedMs >= kVADMaxBufferedMs || silentMs >= kVADSilenceMsToCommit))
        commit();
}

void OpenAILiveTranscribeEngine::commit() {
    const std::vector<BufferPtr> buffers = std::exchange(audio_.pendingAudioBuffers, {});
    sendAudioBuffers(buffers);
    if (const auto socket = currentSocket()) {
        Log* log = &log_;
        socket->sendText(R"({"type":"input_audio_buffer.commit"})", [log](const std::optional<std::string>& error) {
            if (error) log->line(line("Error sending commit: " + *error));
        });
    }
    audio_.vadSamplesSinceCommit = 0;
    audio_.vadConsecutiveSilentSamples = 0;
    audio_.vadHadSpeechSinceCommit = false;
    audio_.vadAwaitingFirstAudioAfterCommit = true;
}

void OpenAILiveTranscribeEngine::sendAudioBuffers(const std::vector<BufferPtr>& buffers) {
    const auto socket = currentSocket();
    if (!socket) return;
    Log* log = &log_;
    for (const BufferPtr& buffer : buffers) {
        const auto bytes = encoder_.resampleToPCM16(*buffer);
        if (!bytes || bytes->empty()) continue;
        // Base64 needs no escaping, so the message is written out directly.
        std::string message = R"({"type":"input_audio_buffer.append","audio":")";
        message += OpenAILiveAudioEncoder::base64(*bytes);
        message += "\"}";
        socket->sendText(std::move(message), [log](const std::optional<std::string>& error) {
            if (error) log->line(line("Error sending audio: " + *error));
        });
    }
}

// MARK: - Transcript

void OpenAILiveTranscribeEngine::handleDelta(const std::string& itemId, const std::string& delta) {
    std::string& partial = audio_.partialTranscripts[itemId];
    partial += delta;
    delivery_.postText(composeDisplayText(partial), false);
}

void OpenAILiveTranscribeEngine::handleCompleted(const std::string& transcript,
                                                 const std::optional<std::string>& itemId) {
    if (itemId) audio_.partialTranscripts.erase(*itemId);
    appendFinalTranscript(transcript);
    delivery_.postText(joinWords(audio_.sessionWords), false);
}

void OpenAILiveTranscribeEngine::appendFinalTranscript(const std::string& text) {
    std::vector<std::string> pieces = splitAtSpaces(text);
    if (audio_.sessionWords.size() + pieces.size() > static_cast<std::size_t>(kSessionMaxWords)) {
        // The group is full: its words go out as a final line before new
        // ones would push them out unseen.
        if (!audio_.sessionWords.empty()) {
            emitFinal(joinWords(audio_.sessionWords), "word limit");
            audio_.sessionWords.clear();
        }
        while (pieces.size() > static_cast<std::size_t>(kSessionMaxWords)) {
            const std::vector<std::string> head(pieces.begin(), pieces.begin() + kSessionMaxWords);
            emitFinal(joinWords(head), "word limit");
            pieces.erase(pieces.begin(), pieces.begin() + kSessionMaxWords);
        }
    }
    audio_.sessionWords.insert(audio_.sessionWords.end(), pieces.begin(), pieces.end());
    audio_.sessionHasUnflushedFinal = true;
    audio_.samplesOfSilenceSinceLastEmit = 0;
}

std::string OpenAILiveTranscribeEngine::composeDisplayText(const std::string& partial) const {
    const std::string joined = joinWords(audio_.sessionWords);
    const std::string p = textpieces::trimWhitespace(partial);
    if (p.empty()) return joined;
    if (joined.empty()) return p;
    return joined + " " + p;
}

void OpenAILiveTranscribeEngine::flushSessionAsFinal() {
    if (!audio_.sessionHasUnflushedFinal || audio_.sessionWords.empty()) return;
    const std::string text = joinWords(audio_.sessionWords);
    audio_.sessionWords.clear();
    audio_.sessionHasUnflushedFinal = false;
    audio_.samplesOfSilenceSinceLastEmit = 0;
    emitFinal(text, "long pause");
}

void OpenAILiveTranscribeEngine::flushHeldWords(const char* reason) {
    if (audio_.sessionWords.empty()) return;
    const std::string text = joinWords(audio_.sessionWords);
    audio_.sessionWords.clear();
    audio_.sessionHasUnflushedFinal = false;
    audio_.samplesOfSilenceSinceLastEmit = 0;
    emitFinal(text, reason);
}

void OpenAILiveTranscribeEngine::emitFinal(std::string text, std::string_view reason) {
    log_.line(line(std::string(reason) + " — flushing final: " + text));
    delivery_.postText(std::move(text), true);
}

}  // namespace tessarine
