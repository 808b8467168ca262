#pragma once
// The remote realtime engine's audio and transcripts for one run: the
// capture buffers not yet sent, the client-side turn rule that commits the
// service's audio buffer, and the service's per-item partial and final texts
// turned into the one growing text handed to the listener.
//
// Bounds: a partial text grows to at most OpenAIRealtimeCodec::
// kMaxEventTextBytes (the rest of its deltas is dropped, with one console
// line per item) and at most kMaxHeldItems items wait for their completed
// event (the oldest is dropped first, with a console line); completed words
// go out in groups of at most kSessionMaxWords.
//
// Not thread-safe: the engine uses it on its audio queue only, so every
// audio frame and commit leaves in order and a commit follows the audio it
// covers.

#include "platform/AudioBuffer.h"
#include "platform/Log.h"
#include "platform/WebSocket.h"
#include "speech/OpenAILiveAudioEncoder.h"
#include "speech/ResultDelivery.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

class OpenAILiveAudioStream {
public:
    using BufferPtr = std::shared_ptr<const AudioPCMBuffer>;
    // The connection's socket now; none while there is none.
    using SocketSource = std::function<std::shared_ptr<WebSocket>()>;

    static constexpr int kSessionMaxWords = 60;
    static constexpr int kLongPauseSamples = 48000;  // of incoming samples: 3.0 s at 16 kHz
    static constexpr float kVADSilenceThreshold = 0.008f;
    static constexpr double kVADMinBufferedMs = 800;
    static constexpr double kVADSilenceMsToCommit = 300;
    static constexpr double kVADMaxBufferedMs = 3000;
    static constexpr std::size_t kMaxHeldItems = 16;

    // `logPrefix` begins every console line.
    OpenAILiveAudioStream(SampleRateConverterFactory& converters, Log& log, ResultDelivery& delivery,
                          SocketSource socket, std::string logPrefix);

    // Start of a run: fresh buffers, counters, transcript and converter.
    void reset();
    // End of a run: words that never reached a final line go out as one,
    // with `reason` in the console line; then the run's state is cleared.
    void end(const char* reason);

    void append(const BufferPtr& buffer);
    // Sends every buffer received since the last send (the 50 ms sender).
    void sendPending();
    // Commits when speech came since the last commit, then hands out the
    // completed words as final.
    void finalize();

    void handleDelta(const std::string& itemId, const std::string& delta);
    void handleCompleted(const std::string& transcript, const std::optional<std::string>& itemId);
    // The held words as one final line (a reconnect), with `reason`.
    void flushHeldWords(const char* reason);

    // For tests.
    std::size_t heldItemCount() const { return partialTranscripts_.size(); }

private:
    struct PartialItem {
        std::string itemId;
        std::string text;
        bool cut = false;
    };

    void updateClientVAD(const AudioPCMBuffer& buffer);
    void commit();
    void sendAudioBuffers(const std::vector<BufferPtr>& buffers);
    void appendFinalTranscript(const std::string& text);
    std::string composeDisplayText(const std::string& partial) const;
    void flushSessionAsFinal();
    void emitFinal(std::string text, std::string_view reason);
    PartialItem& partialFor(const std::string& itemId);
    std::string line(std::string_view text) const { return logPrefix_ + std::string(text); }

    Log& log_;
    ResultDelivery& delivery_;
    SocketSource socket_;
    const std::string logPrefix_;
    OpenAILiveAudioEncoder encoder_;

    std::vector<BufferPtr> pendingAudioBuffers_;
    std::vector<PartialItem> partialTranscripts_;  // oldest first
    std::vector<std::string> sessionWords_;
    bool sessionHasUnflushedFinal_ = false;
    std::int64_t samplesOfSilenceSinceLastEmit_ = 0;
    std::int64_t vadSamplesSinceCommit_ = 0;
    std::int64_t vadConsecutiveSilentSamples_ = 0;
    bool vadHadSpeechSinceCommit_ = false;
    bool vadAwaitingFirstAudioAfterCommit_ = true;
};

}  // namespace tessarine
