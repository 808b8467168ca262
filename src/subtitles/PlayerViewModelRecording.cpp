// Recording of each capture into the session store, and the reset of every
// translation after a change of the learner language.

#include "subtitles/PlayerViewModel.h"

#include "platform/DateFormat.h"

#include <nlohmann/json.hpp>

namespace tessarine {

namespace {

Segment withoutTranslation(const Segment& segment) {
    Segment copy = segment;
    copy.translatedText.reset();
    copy.hasFullSentenceTranslation = false;
    copy.alignedTranslations.reset();
    copy.lineBreakIndex.reset();
    return copy;
}

TranscriptionSegment recorded(const Segment& segment) {
    return TranscriptionSegment{segment.id,           segment.start,          segment.end,
                                segment.originalText, segment.translatedText, segment.confidence,
                                segment.language};
}

}  // namespace

void PlayerViewModel::clearTranslations() {
    if (currentPartialSegment_) currentPartialSegment_ = withoutTranslation(*currentPartialSegment_);
    modify([](State& state) {
        if (state.currentSegment) state.currentSegment = withoutTranslation(*state.currentSegment);
        for (auto& segment : state.segments) segment = withoutTranslation(segment);
        for (auto& segment : state.segmentHistory) segment = withoutTranslation(segment);
        state.isInHistoryMode = false;
        state.currentHistoryIndex = -1;
    });
    cueTranslations_.clear();
    wordTranslationCache_.clear();
    log_.line("🗑️ Cleared all translations after language change");
}

void PlayerViewModel::startTranscriptionRecording(std::optional<std::string> title) {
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

std::size_t PlayerViewModel::unsavedHistoryCount() const {
    if (!state().isRecordingTranscription) return 0;
    const std::size_t size = state().segmentHistory.size();
    return size > recordingHistoryStart_ ? size - recordingHistoryStart_ : 0;
}

void PlayerViewModel::saveTranscriptionRecording() {
    if (!state().isRecordingTranscription) return;
    const auto& history = state().segmentHistory;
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

void PlayerViewModel::saveRecordingBeforeQuit() {
    if (unsavedHistoryCount() > 0) saveTranscriptionRecording();
    // The store writes on its worker; the program ends only once the file
    // holds the recording.
    transcriptionRepository_.flush();
}

}  // namespace tessarine
