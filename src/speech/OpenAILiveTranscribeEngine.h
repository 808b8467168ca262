#pragma once
// The remote realtime engine: streams the captured sound to the OpenAI
// realtime transcription service over a WebSocket, authorised by the
// learner's own key, and turns the service's events into the partial and
// final texts every engine hands to its listener. Text only: it is an
// ASREngine, not a TimedASREngine.
//
// The key lives in the credential store; apiKey() mirrors it in memory. It
// is never written to a setting, a log line or an error text. A key found
// under the old plain setting "openaiAPIKey" is moved into the store once,
// and the setting is removed only after the store has confirmed the write.
//
// Threads:
// - main thread: startRecognition, stopRecognition, finalizeCurrentUtterance,
//   setAPIKey, the 50 ms sender, scheduled reconnects and every listener
//   call; the profile is read there at each start.
// - the engine manager's background thread: loadModel, and stopRecognition
//   when it switches engines.
// - capture thread: processAudioBuffer only hands the buffer to the audio
//   queue.
// - the audio queue (one worker thread of this engine) owns the pending
//   buffers, the voice-activity counters, the converter and the transcript;
//   every audio frame and commit leaves from it, so a commit always follows
//   the audio it covers.
// - the WebSocket client's delivery thread: socket events, handed on to the
//   audio queue when they change the transcript.
// Public operations are serialised by one mutex; the connection state shared
// with the socket and audio threads sits behind a second, short-held one.
// Callers wait on the audio queue; the audio queue never waits on anyone.

#include "model/Language.h"
#include "model/OpenAILiveDelay.h"
#include "model/UserProfileHolder.h"
#include "platform/CredentialStore.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"
#include "platform/SampleRateConverter.h"
#include "platform/UserDefaults.h"
#include "platform/WebSocket.h"
#include "speech/ASREngine.h"
#include "speech/ASREngineError.h"
#include "speech/OpenAILiveAudioEncoder.h"
#include "speech/ResultDelivery.h"
#include "speech/SerialQueue.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

class OpenAILiveTranscribeEngine final : public ASREngine {
public:
    struct Services {
        Log& log;
        MainQueue& mainQueue;
        // Holds the old plain key setting; used from the manager's background
        // thread too, so it must be thread-safe (JsonFileUserDefaults is).
        UserDefaults& userDefaults;
        CredentialStore& credentialStore;
        WebSocketClient& webSockets;
        SampleRateConverterFactory& converters;
        // Read on the main thread at every start (the delay preset).
        UserProfileHolder& profile;
    };

    static constexpr std::string_view kDefaultBaseURL = "wss://api.openai.com/v1/realtime?intent=transcription";
    static constexpr std::string_view kCredentialEntry = "openai-api-key";
    static constexpr std::string_view kLegacyKeySetting = "openaiAPIKey";
    static constexpr std::string_view kMissingKeyText = "Clé API OpenAI non configurée";
    static constexpr std::string_view kInvalidURLText = "Invalid URL";
    static constexpr std::string_view kConnectionLostText = "Connexion au service de transcription OpenAI perdue";
    static constexpr std::string_view kDefaultTranscriptionModel = "gpt-live-transcribe";
    static constexpr std::string_view kStylePrompt =
        "Transcribe natural conversational speech from a film, podcast or online call. Keep proper names, "
        "idioms and contractions intact. Use proper punctuation and capitalization.";

    static constexpr double kProcessingInterval = 0.05;  // the sender's period, seconds
    static constexpr int kSessionMaxWords = 60;
    static constexpr int kLongPauseSamples = 48000;  // of incoming samples: 3.0 s at 16 kHz
    static constexpr float kVADSilenceThreshold = 0.008f;
    static constexpr double kVADMinBufferedMs = 800;
    static constexpr double kVADSilenceMsToCommit = 300;
    static constexpr double kVADMaxBufferedMs = 3000;

    // Reconnection after a lost connection: the first attempt after 1 s, each
    // further one after twice the delay, at most 30 s; after this many
    // losses in a row the run ends and the streaming-failure listener is
    // told. The count starts again only once a session the service confirmed
    // has stayed open for kStableSessionSeconds, so a service that accepts
    // and then drops every connection is not dialled for ever.
    static constexpr int kMaxReconnectAttempts = 5;
    static constexpr double kFirstReconnectDelay = 1.0;
    static constexpr double kMaxReconnectDelay = 30.0;
    static constexpr double kStableSessionSeconds = 30.0;
    // A close by the service with a code that refuses the request (policy
    // violation 1008, unsupported data 1003, or one of the service's own
    // 4000 to 4999) ends the run at once, without reconnecting; the
    // streaming-failure listener gets this text followed by " (code N)".
    static constexpr std::string_view kSessionRefusedText = "Le service de transcription OpenAI a refusé la session";
    static bool isRefusingCloseCode(int closeCode);

    // Called on the main thread when a run has ended by itself: the
    // connection could not be restored, or a reconnect could not start.
    using StreamingFailureCallback = std::function<void(const ASREngineError& error)>;

    // Construct and destroy on the main thread.
    explicit OpenAILiveTranscribeEngine(Services services);
    ~OpenAILiveTranscribeEngine() override;
    OpenAILiveTranscribeEngine(const OpenAILiveTranscribeEngine&) = delete;
    OpenAILiveTranscribeEngine& operator=(const OpenAILiveTranscribeEngine&) = delete;

    // ASREngine
    void setOnTranscription(TranscriptionCallback callback) override;
    // Checks the key (loading it from the store when none is in memory);
    // throws recognitionNotAvailable("Clé API OpenAI non configurée") without
    // one. Downloads nothing.
    void loadModel(std::stop_token stop = {}) override;
    // Main thread. Throws engineNotLoaded, recognitionNotAvailable with the
    // key text, or with "Invalid URL" for an address that is not accepted.
    void startRecognition(Language language) override;
    void stopRecognition() override;
    void processAudioBuffer(const std::shared_ptr<const AudioPCMBuffer>& buffer) override;
    void finalizeCurrentUtterance() override;

    void setOnStreamingFailure(StreamingFailureCallback callback);

    // The key as typed: trimmed of white space and line breaks, kept in
    // memory and written into the store (an empty key deletes the entry).
    void setAPIKey(const std::string& typed);
    // The same on the key queue (the keyring answers over the bus and may
    // ask the learner to unlock it first); `done` runs on the main queue
    // once the key and any store problem are in place, never once the
    // engine is gone.
    void setAPIKey(const std::string& typed, std::function<void()> done);
    // The key from the store; moves a key found under the old plain setting
    // into the store first.
    void loadAPIKey();
    // The key in memory, empty when none (for the settings field).
    std::string apiKey() const;
    // A French text for the learner while the store could not be read or
    // written by the last key operation; none otherwise. Main thread.
    Observable<std::optional<std::string>>& credentialStoreProblem() { return credentialStoreProblem_; }

    // The service address. Accepted at start: the default, any "wss://"
    // address, or "ws://" on a loopback host (127.0.0.1, ::1, localhost).
    void setBaseURL(std::string url);
    std::string baseURL() const;
    void setTranscriptionModel(std::string model);

    bool isLoaded() const;
    bool isRecognizing() const { return isRecognizing_.load(); }

    // Whether `url` names an address the engine will connect to (above).
    static bool isAcceptedServiceAddress(std::string_view url);

private:
    using BufferPtr = std::shared_ptr<const AudioPCMBuffer>;

    // Everything the audio queue owns.
    struct AudioState {
        std::vector<BufferPtr> pendingAudioBuffers;
        std::map<std::string, std::string> partialTranscripts;
        std::vector<std::string> sessionWords;
        bool sessionHasUnflushedFinal = false;
        std::int64_t samplesOfSilenceSinceLastEmit = 0;
        std::int64_t vadSamplesSinceCommit = 0;
        std::int64_t vadConsecutiveSilentSamples = 0;
        bool vadHadSpeechSinceCommit = false;
        bool vadAwaitingFirstAudioAfterCommit = true;
    };

    // Run control (controlMutex_ held).
    void startRun(Language language, bool isReconnect);
    void endRun(const char* flushReason);
    void loadAPIKeyLocked();
    std::shared_ptr<WebSocket> detachSocket();

    // Socket events (delivery thread).
    void handleFrame(std::uint64_t socketId, const std::string& text);
    void handleServerEvent(std::uint64_t socketId, const nlohmann::json& event);
    void handleSessionSchemaError(const nlohmann::json* error);
    void handleConnectionLoss(std::uint64_t socketId);
    void handleRefusal(std::uint64_t socketId, int closeCode);
    bool isCurrentSocket(std::uint64_t socketId) const;

    // Main thread.
    void attemptReconnect(std::uint64_t socketId);
    void giveUp(std::uint64_t socketId);
    void endRefused(std::uint64_t socketId, int closeCode);
    void startSender();
    void stopSender();
    void sendPendingAudio();
    void reportStreamingFailure(const ASREngineError& error);
    void publishCredentialProblem(std::optional<std::string> problem);

    // Any thread.
    void sendSessionUpdate(Language language, bool legacy);
    std::shared_ptr<WebSocket> currentSocket() const;
    std::string redacted(std::string text) const;

    // Audio queue.
    void resetAudioState();
    void appendBuffer(const BufferPtr& buffer);
    void updateClientVAD(const AudioPCMBuffer& buffer);
    void commit();
    void sendAudioBuffers(const std::vector<BufferPtr>& buffers);
    void handleDelta(const std::string& itemId, const std::string& delta);
    void handleCompleted(const std::string& transcript, const std::optional<std::string>& itemId);
    void appendFinalTranscript(const std::string& text);
    std::string composeDisplayText(const std::string& partial) const;
    void flushSessionAsFinal();
    void emitFinal(std::string text, std::string_view reason);
    void flushHeldWords(const char* reason);

    Log& log_;
    MainQueue& mainQueue_;
    UserDefaults& userDefaults_;
    CredentialStore& credentialStore_;
    WebSocketClient& webSockets_;
    UserProfileHolder& profile_;

    ResultDelivery delivery_;
    std::atomic<bool> isRecognizing_{false};

    std::mutex controlMutex_;
    mutable std::mutex stateMutex_;
    // Guarded by stateMutex_.
    bool isLoaded_ = false;
    bool urlSessionReady_ = false;
    Language currentLanguage_ = Language::english;
    std::string apiKey_;
    std::string baseURL_{kDefaultBaseURL};
    std::string transcriptionModel_{kDefaultTranscriptionModel};
    OpenAILiveDelay delayPreset_ = OpenAILiveDelay::low;
    bool didFallBackToLegacySessionSchema_ = false;
    std::shared_ptr<WebSocket> webSocketTask_;
    std::uint64_t currentSocketId_ = 0;  // 0: no socket
    std::uint64_t lastSocketId_ = 0;
    std::uint64_t lossHandledForSocket_ = 0;
    int consecutiveFailures_ = 0;
    // When the service first confirmed the current socket's session.
    std::optional<TimePoint> sessionConfirmedAt_;
    StreamingFailureCallback onStreamingFailure_;

    // Main thread only.
    Timer processingTimer_;
    Observable<std::optional<std::string>> credentialStoreProblem_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    // Audio queue only.
    AudioState audio_;
    OpenAILiveAudioEncoder encoder_;

    SerialQueue audioQueue_;
    SerialQueue keyQueue_;  // last: its tasks use the rest
};

}  // namespace tessarine
