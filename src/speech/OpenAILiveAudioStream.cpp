/*
 * Buffers one run's audio on its way out and assembles the returned transcripts on their way in.
 * Appended buffers wait in a pending list until the periodic send or a commit takes them, while a
 * loudness measure on the same buffers decides when to commit. Partial texts are shown after the
 * completed words held in sessionWords_; a long pause, the word limit, a finalize or the end of
 * the run turns held words into a final line. Incoming completions and measured silence share one
 * counter, so new words restart the wait for a long pause.
 */
#include "speech/OpenAILiveAudioStream.h"

#include "platform/Text.h"
#include "speech/OpenAIRealtimeCodec.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

namespace tessarine {

OpenAILiveAudioStream::OpenAILiveAudioStream(SampleRateConverterFactory& converters, Log& log, ResultDelivery& delivery,
                                             SocketSource socket, std::string logPrefix)
    : log_(log),
      delivery_(delivery),
      socket_(std::move(socket)),
      logPrefix_(std::move(logPrefix)),
      encoder_(converters, log) {}

void OpenAILiveAudioStream::reset() {
    pendingAudioBuffers_.clear();
    partialTranscripts_.clear();
    sessionWords_.clear();
    sessionHasUnflushedFinal_ = false;
    samplesOfSilenceSinceLastEmit_ = 0;
    vadSamplesSinceCommit_ = 0;
    vadConsecutiveSilentSamples_ = 0;
    vadHadSpeechSinceCommit_ = false;
    vadAwaitingFirstAudioAfterCommit_ = true;
    encoder_.reset();
}

void OpenAILiveAudioStream::end(const char* reason) {
    // Must come before the clearing below, which would otherwise discard the completed words still
    // held.
    flushHeldWords(reason);
    pendingAudioBuffers_.clear();
    sessionWords_.clear();
    sessionHasUnflushedFinal_ = false;
    samplesOfSilenceSinceLastEmit_ = 0;
    partialTranscripts_.clear();
}

// MARK: - Audio

void OpenAILiveAudioStream::append(const BufferPtr& buffer) {
    // Queued before the turn rule runs, because that rule may commit at once and the commit has to
    // cover this buffer too.
    pendingAudioBuffers_.push_back(buffer);
    updateClientVAD(*buffer);
}

void OpenAILiveAudioStream::sendPending() {
    const std::vector<BufferPtr> buffers = std::exchange(pendingAudioBuffers_, {});
    sendAudioBuffers(buffers);
}

void OpenAILiveAudioStream::finalize() {
    // The commit only asks for a transcript of the latest speech; its text arrives later through
    // handleCompleted. The flush after it therefore hands out just the words already completed.
    if (vadHadSpeechSinceCommit_) commit();
    flushSessionAsFinal();
}

void OpenAILiveAudioStream::updateClientVAD(const AudioPCMBuffer& buffer) {
    const AudioFormat& format = buffer.format();
    const std::uint32_t n = buffer.frameLength();
    if (n == 0 || !(format.sampleRate > 0.0) || format.channelCount == 0) return;

    const auto samples = buffer.samples();
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Loudness is judged on the first channel alone, stepping over the other interleaved
        // channels.
        const double s = samples[i * format.channelCount];
        sum += s * s;
    }
    const double rms = std::sqrt(sum / n);
    vadSamplesSinceCommit_ += n;

    if (rms < kVADSilenceThreshold) {
        vadConsecutiveSilentSamples_ += n;
        samplesOfSilenceSinceLastEmit_ += n;
        // Silence only ends the line of words already completed here; committing audio is decided
        // separately below. With no held words the flush does nothing and the counter keeps
        // growing.
        if (samplesOfSilenceSinceLastEmit_ >= kLongPauseSamples) flushSessionAsFinal();
    } else {
        vadConsecutiveSilentSamples_ = 0;
        vadHadSpeechSinceCommit_ = true;
        vadAwaitingFirstAudioAfterCommit_ = false;
        samplesOfSilenceSinceLastEmit_ = 0;
    }

    // At 16 kHz, 9600 samples of speech followed by 4800 of silence make 900 ms buffered and 300
    // ms silent, so a commit follows. Speech without such a pause is committed once 48000 samples,
    // 3000 ms, are buffered. Silence alone is not committed, because speech must have been heard
    // since the last commit.
    const double bufferedMs = static_cast<double>(vadSamplesSinceCommit_) / format.sampleRate * 1000.0;
    const double silentMs = static_cast<double>(vadConsecutiveSilentSamples_) / format.sampleRate * 1000.0;
    if (vadHadSpeechSinceCommit_ && bufferedMs >= kVADMinBufferedMs &&
        (bufferedMs >= kVADMaxBufferedMs || silentMs >= kVADSilenceMsToCommit))
        commit();
}

void OpenAILiveAudioStream::commit() {
    // The audio goes out first, since the commit message covers what the service has received
    // before it. Without a socket the taken buffers are dropped and the counters below still start
    // over.
    const std::vector<BufferPtr> buffers = std::exchange(pendingAudioBuffers_, {});
    sendAudioBuffers(buffers);
    if (const auto socket = socket_()) {
        // The completion callback holds the log pointer and its own copy of the prefix, not this
        // object, so it does not depend on the stream's state when it runs.
        Log* log = &log_;
        std::string prefix = logPrefix_;
        socket->sendText(OpenAIRealtimeCodec::commit(), [log, prefix](const std::optional<std::string>& error) {
            if (error) log->line(prefix + "Error sending commit: " + *error);
        });
    }
    vadSamplesSinceCommit_ = 0;
    vadConsecutiveSilentSamples_ = 0;
    vadHadSpeechSinceCommit_ = false;
    vadAwaitingFirstAudioAfterCommit_ = true;
}

void OpenAILiveAudioStream::sendAudioBuffers(const std::vector<BufferPtr>& buffers) {
    const auto socket = socket_();
    if (!socket) return;
    Log* log = &log_;
    for (const BufferPtr& buffer : buffers) {
        const auto bytes = encoder_.resampleToPCM16(*buffer);
        // No bytes can simply mean that the converter is still holding input back, so the loop
        // goes on to the next buffer.
        if (!bytes || bytes->empty()) continue;
        socket->sendText(OpenAIRealtimeCodec::audioAppend(*bytes),
                         [log, prefix = logPrefix_](const std::optional<std::string>& error) {
                             if (error) log->line(prefix + "Error sending audio: " + *error);
                         });
    }
}

// MARK: - Transcript

OpenAILiveAudioStream::PartialItem& OpenAILiveAudioStream::partialFor(const std::string& itemId) {
    // Returns the item's existing entry or adds one at the end, which keeps the list in order of
    // first appearance. The reference is valid only until the list next changes.
    for (PartialItem& item : partialTranscripts_)
        if (item.itemId == itemId) return item;
    if (partialTranscripts_.size() >= kMaxHeldItems) {
        // Items whose completed event never came: the oldest makes room.
        log_.line(line("more than " + std::to_string(kMaxHeldItems) +
                       " items without a completed transcript, dropping the oldest"));
        partialTranscripts_.erase(partialTranscripts_.begin());
    }
    partialTranscripts_.push_back({itemId, {}, false});
    return partialTranscripts_.back();
}

void OpenAILiveAudioStream::handleDelta(const std::string& itemId, const std::string& delta) {
    PartialItem& partial = partialFor(itemId);
    // The subtraction relies on the held text never exceeding the limit; an unsigned difference
    // would wrap otherwise.
    const std::size_t room = OpenAIRealtimeCodec::kMaxEventTextBytes - partial.text.size();
    if (delta.size() <= room) {
        partial.text += delta;
    } else {
        // Cuts at a character boundary, so the displayed text stays valid UTF-8 even when the
        // limit falls inside a multi-byte character.
        partial.text += OpenAIRealtimeCodec::utf8Prefix(delta, room);
        if (!partial.cut)
            log_.line(line("partial transcript above " + std::to_string(OpenAIRealtimeCodec::kMaxEventTextBytes) +
                           " bytes, the rest of its deltas is dropped"));
        partial.cut = true;
    }
    delivery_.postText(composeDisplayText(partial.text), false);
}

void OpenAILiveAudioStream::handleCompleted(const std::string& transcript, const std::optional<std::string>& itemId) {
    // The partial goes before the completed words are added, so the same speech is not kept twice.
    // Without an item id no partial can be matched, and it stays until it is pushed out or the
    // run's state is cleared.
    if (itemId) std::erase_if(partialTranscripts_, [&](const PartialItem& item) { return item.itemId == *itemId; });
    appendFinalTranscript(transcript);
    delivery_.postText(OpenAIRealtimeCodec::joinWords(sessionWords_), false);
}

void OpenAILiveAudioStream::appendFinalTranscript(const std::string& text) {
    const std::vector<std::string> pieces = OpenAIRealtimeCodec::splitAtSpaces(text);
    const auto maxWords = static_cast<std::size_t>(kSessionMaxWords);
    std::size_t next = 0;  // the first piece not yet handed out or held
    // With 50 words held and 130 arriving, the 50 go out first, then two groups of 60, and the
    // last 10 stay held. Exactly 60 remaining words are held, not emitted.
    if (sessionWords_.size() + pieces.size() > maxWords) {
        // The group is full: its words go out as a final line before new
        // ones would push them out unseen.
        if (!sessionWords_.empty()) {
            emitFinal(OpenAIRealtimeCodec::joinWords(sessionWords_), "word limit");
            sessionWords_.clear();
        }
        while (pieces.size() - next > maxWords) {
            emitFinal(OpenAIRealtimeCodec::joinWords(std::span(pieces).subspan(next, maxWords)), "word limit");
            next += maxWords;
        }
    }
    sessionWords_.insert(sessionWords_.end(), pieces.begin() + static_cast<std::ptrdiff_t>(next), pieces.end());
    sessionHasUnflushedFinal_ = true;
    // Silence measured while the transcript was on its way does not count against the new words;
    // they get a full pause of their own.
    samplesOfSilenceSinceLastEmit_ = 0;
}

std::string OpenAILiveAudioStream::composeDisplayText(const std::string& partial) const {
    std::string joined = OpenAIRealtimeCodec::joinWords(sessionWords_);
    std::string p = text::trimmedUnicodeWhitespace(partial);
    if (p.empty()) return joined;
    if (joined.empty()) return p;
    return joined + " " + p;
}

void OpenAILiveAudioStream::flushSessionAsFinal() {
    // The flag and the word list are both checked because a completed transcript without words
    // sets the flag but leaves nothing to emit.
    if (!sessionHasUnflushedFinal_ || sessionWords_.empty()) return;
    const std::string text = OpenAIRealtimeCodec::joinWords(sessionWords_);
    sessionWords_.clear();
    sessionHasUnflushedFinal_ = false;
    samplesOfSilenceSinceLastEmit_ = 0;
    emitFinal(text, "long pause");
}

// Unlike flushSessionAsFinal, this ignores the unflushed flag and lets the caller name the reason,
// as a reconnect or the end of a run does.
void OpenAILiveAudioStream::flushHeldWords(const char* reason) {
    if (sessionWords_.empty()) return;
    const std::string text = OpenAIRealtimeCodec::joinWords(sessionWords_);
    sessionWords_.clear();
    sessionHasUnflushedFinal_ = false;
    samplesOfSilenceSinceLastEmit_ = 0;
    emitFinal(text, reason);
}

void OpenAILiveAudioStream::emitFinal(std::string text, std::string_view reason) {
    // Logged before the text is moved into the delivery, which would leave nothing dependable to
    // print.
    log_.line(line(std::string(reason) + " — flushing final: " + text));
    delivery_.postText(std::move(text), true);
}

}  // namespace tessarine
