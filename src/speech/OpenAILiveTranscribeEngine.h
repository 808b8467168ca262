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
//
// The engine drives four parts of its own: OpenAIKeyStore (the key, its
// migration and redaction), OpenAIRealtimeCodec (the messages and events,
// pure), OpenAIRealtimeConnection (the socket, its identity and the
// reconnection rule) and OpenAILiveAudioStream (the audio queue's buffers,
// turn rule and transcripts).
//
// Outside input is bounded: the WebSocket client refuses an incoming frame or
// message above OpenAIRealtimeCodec::kMaxIncomingMessageBytes (the
// connection ends and is opened again like any lost one), and every text an
// event carries is cut at OpenAIRealtimeCodec::kMaxEventTextBytes with one
// console line.

#include "model/Language.h"
#include "model/OpenAILiveDelay.h"
#include "model/UserProfileHolder.h"
#include "platform/AliveToken.h"
#include "platform/CredentialStore.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"
#include "platform/SampleRateConverter.h"
#include "platform/SerialQueue.h"
#include "platform/UserDefaults.h"
#include "platform/WebSocket.h"
#include "speech/ASREngine.h"
#include "speech/ASREngineError.h"
#include "speech/OpenAIKeyStore.h"
#include "speech/OpenAILiveAudioStream.h"
#include "speech/OpenAIRealtimeCodec.h"
#include "speech/OpenAIRealtimeConnection.h"
#include "speech/ResultDelivery.h"

#include <atomic>
#include <cstdint>
#include <functional>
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
    static constexpr std::string_view kCredentialEntry = OpenAIKeyStore::kCredentialEntry;
    static constexpr std::string_view kLegacyKeySetting = OpenAIKeyStore::kLegacyKeySetting;
    static constexpr std::string_view kMissingKeyText = "Clé API OpenAI non configurée";
    static constexpr std::string_view kInvalidURLText = "Invalid URL";
    static constexpr std::string_view kConnectionLostText = "Connexion au service de transcription OpenAI perdue";
    static constexpr std::string_view kDefaultTranscriptionModel = "gpt-live-transcribe";
    static constexpr std::string_view kStylePrompt =
        "Transcribe natural conversational speech from a film, podcast or online call. Keep proper names, "
        "idioms and contractions intact. Use proper punctuation and capitalization.";

    static constexpr double kProcessingInterval = 0.05;  // the sender's period, seconds
    static constexpr int kSessionMaxWords = OpenAILiveAudioStream::kSessionMaxWords;
    static constexpr int kLongPauseSamples = OpenAILiveAudioStream::kLongPauseSamples;
    static constexpr float kVADSilenceThreshold = OpenAILiveAudioStream::kVADSilenceThreshold;
    static constexpr double kVADMinBufferedMs = OpenAILiveAudioStream::kVADMinBufferedMs;
    static constexpr double kVADSilenceMsToCommit = OpenAILiveAudioStream::kVADSilenceMsToCommit;
    static constexpr double kVADMaxBufferedMs = OpenAILiveAudioStream::kVADMaxBufferedMs;

    // Reconnection after a lost connection (see OpenAIRealtimeConnection):
    // the first attempt after 1 s, each further one after twice the delay,
    // at most 30 s; after this many losses in a row the run ends and the
    // streaming-failure listener is told.
    static constexpr int kMaxReconnectAttempts = OpenAIRealtimeConnection::kMaxReconnectAttempts;
    static constexpr double kFirstReconnectDelay = OpenAIRealtimeConnection::kFirstReconnectDelay;
    static constexpr double kMaxReconnectDelay = OpenAIRealtimeConnection::kMaxReconnectDelay;
    static constexpr double kStableSessionSeconds = OpenAIRealtimeConnection::kStableSessionSeconds;
    // A close by the service with a code that refuses the request (policy
    // violation 1008, unsupported data 1003, or one of the service's own
    // 4000 to 4999) ends the run at once, without reconnecting; the
    // streaming-failure listener gets this text followed by " (code N)".
    static constexpr std::string_view kSessionRefusedText = "Le service de transcription OpenAI a refusé la session";
    static bool isRefusingCloseCode(int closeCode) { return OpenAIRealtimeCodec::isRefusingCloseCode(closeCode); }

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
    // Without a key (the stored one read first): recognitionNotAvailable.
    void checkCanLoad() override;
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
    // The key in memory is one the credential store refused: it serves this
    // run only.
    bool keyServesThisRunOnly() const;
    // The store holds a key (the one the next start takes), and its last
    // four characters (OpenAIKeyStore).
    bool hasStoredKey() const;
    std::string storedKeyEnding() const;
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
    using SocketId = OpenAIRealtimeConnection::SocketId;

    // Run control (controlMutex_ held).
    void startRun(Language language, bool isReconnect);
    void endRun(const char* flushReason);
    void loadAPIKeyLocked();

    // Socket events (delivery thread).
    void handleFrame(SocketId socketId, const std::string& text);
    void handleSessionSchemaError(const RealtimeError& error);
    void handleConnectionLoss(SocketId socketId);
    void handleRefusal(SocketId socketId, int closeCode);

    // Main thread.
    void attemptReconnect(SocketId socketId);
    void giveUp(SocketId socketId);
    void endRefused(SocketId socketId, int closeCode);
    void startSender();
    void stopSender();
    void sendPendingAudio();
    void reportStreamingFailure(const ASREngineError& error);
    void publishCredentialProblem(std::optional<std::string> problem);

    // Any thread.
    void sendSessionUpdate(Language language, bool legacy);

    Log& log_;
    MainQueue& mainQueue_;
    UserProfileHolder& profile_;

    ResultDelivery delivery_;
    OpenAIKeyStore keys_;
    OpenAIRealtimeConnection connection_;
    std::atomic<bool> isRecognizing_{false};

    std::mutex controlMutex_;
    mutable std::mutex stateMutex_;
    // Guarded by stateMutex_.
    bool isLoaded_ = false;
    bool urlSessionReady_ = false;
    Language currentLanguage_ = Language::english;
    std::string baseURL_{kDefaultBaseURL};
    std::string transcriptionModel_{kDefaultTranscriptionModel};
    OpenAILiveDelay delayPreset_ = OpenAILiveDelay::low;
    bool didFallBackToLegacySessionSchema_ = false;
    StreamingFailureCallback onStreamingFailure_;

    // Main thread only.
    Timer processingTimer_;
    Observable<std::optional<std::string>> credentialStoreProblem_;
    AliveToken alive_;

    // Audio queue only.
    OpenAILiveAudioStream audio_;

    SerialQueue audioQueue_;
    SerialQueue keyQueue_;  // last: its tasks use the rest
};

}  // namespace tessarine
