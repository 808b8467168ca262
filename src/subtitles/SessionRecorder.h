#pragma once
// The recording of the live session into the session store
// (learner/TranscriptionRepository): a recording opens with the capture and
// holds the history entries shown from then on; it is stored when the
// capture stops with new entries, and at quit.
//
// Part of the live-session coordinator (subtitles/PlayerViewModel), which
// owns it. Threads: main thread only (checked); the store writes on its own
// worker.

#include "learner/TranscriptionRepository.h"
#include "model/UserProfileHolder.h"
#include "platform/ThreadChecker.h"
#include "subtitles/LiveSessionCore.h"

#include <cstddef>
#include <optional>
#include <string>

namespace tessarine {

class SessionRecorder {
public:
    struct Dependencies {
        LiveSessionCore& core;
        UserProfileHolder& vocabularyRepository;
        TranscriptionRepository& transcriptionRepository;
    };

    explicit SessionRecorder(Dependencies dependencies);
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    // Opens a recording; without a title, "Transcription " and the date and
    // time (abbreviated date, short time).
    void startTranscriptionRecording(std::optional<std::string> title = std::nullopt);
    // Stores the history entries added since the recording was opened, and
    // closes it. Nothing when no recording is open.
    void saveTranscriptionRecording();
    // At quit: saves an open recording that holds entries, then waits until
    // the session store has written what it was asked to.
    void saveRecordingBeforeQuit();
    // History entries added since the open recording began.
    std::size_t unsavedHistoryCount() const;

private:
    using State = LiveSessionState;
    const LiveSessionState& state() const { return core_.state(); }
    template <typename F>
    void modify(F&& change) {
        core_.modify(std::forward<F>(change));
    }

    LiveSessionCore& core_;
    UserProfileHolder& vocabularyRepository_;
    TranscriptionRepository& transcriptionRepository_;
    Log& log_;
    MainQueue& mainQueue_;
    ThreadChecker mainThread_;

    // Index in segmentHistory of the first entry of the open recording.
    std::size_t recordingHistoryStart_ = 0;
};

}  // namespace tessarine
