/*
 * Copies a slice of the live session's history into the session store. Opening a recording
 * remembers how long the history is, saving hands over the entries past that mark, and quitting
 * saves what is left before waiting for the store. Whether a recording is open is told by the
 * shared session state, not by the mark. Saving moves the mark to the end of the history, so the
 * same entries are not counted as new again.
 */
#include "subtitles/SessionRecorder.h"

#include "platform/DateFormat.h"

#include <nlohmann/json.hpp>

namespace tessarine {

namespace {

TranscriptionSegment recorded(const Segment& segment) {
    return TranscriptionSegment{segment.id,           segment.start,          segment.end,
                                segment.originalText, segment.translatedText, segment.confidence,
                                segment.language};
}

}  // namespace

SessionRecorder::SessionRecorder(Dependencies dependencies)
    : core_(dependencies.core),
      vocabularyRepository_(dependencies.vocabularyRepository),
      transcriptionRepository_(dependencies.transcriptionRepository),
      log_(dependencies.core.log),
      mainQueue_(dependencies.core.mainQueue) {}

void SessionRecorder::startTranscriptionRecording(std::optional<std::string> title) {
    mainThread_.check();
    // Only an absent title gets the date; an empty one is kept as given.
    const std::string shownTitle =
        title ? *title : "Transcription " + formatAbbreviatedDateShortTime(mainQueue_.clock().wallNow());
    const std::string language(rawValue(vocabularyRepository_.userProfile().targetLanguage));
    transcriptionRepository_.startSession(shownTitle, TranscriptionSource::liveCapture, language);
    // The recording holds what is shown from now on, not what earlier
    // recordings already stored.
    recordingHistoryStart_ = state().segmentHistory.size();
    modify([&](State& state) {
        state.isRecordingTranscription = true;
        state.pendingTranscriptionTitle = shownTitle;
    });
    log_.line("📝 Started transcription recording: " + shownTitle);
}

std::size_t SessionRecorder::unsavedHistoryCount() const {
    if (!state().isRecordingTranscription) return 0;
    const std::size_t size = state().segmentHistory.size();
    // With the mark at 10, a history of 14 gives 4. A history shorter than the mark gives 0, where
    // the unsigned subtraction would wrap to a huge count.
    return size > recordingHistoryStart_ ? size - recordingHistoryStart_ : 0;
}

void SessionRecorder::saveTranscriptionRecording() {
    mainThread_.check();
    if (!state().isRecordingTranscription) return;
    const auto& history = state().segmentHistory;
    // Clamped so that a history shorter than the mark adds no segment and logs a count of 0.
    const std::size_t first = std::min(recordingHistoryStart_, history.size());
    for (std::size_t i = first; i < history.size(); ++i) transcriptionRepository_.addSegment(recorded(history[i]));
    const std::size_t count = history.size() - first;
    // Logged by the store once the file holds the recording.
    transcriptionRepository_.saveCurrentSession("💾 Saved transcription recording with " + std::to_string(count) +
                                                " segments");
    recordingHistoryStart_ = history.size();
    modify([](State& state) {
        state.isRecordingTranscription = false;
        state.pendingTranscriptionTitle.reset();
    });
}

void SessionRecorder::saveRecordingBeforeQuit() {
    mainThread_.check();
    // An open recording without new entries is not stored and stays marked as open; the flush
    // below runs in either case.
    if (unsavedHistoryCount() > 0) saveTranscriptionRecording();
    // The store writes on its worker; the program ends only once the file
    // holds the recording.
    transcriptionRepository_.flush();
}

}  // namespace tessarine
