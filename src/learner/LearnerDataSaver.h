#pragma once
// The one call that writes the learner's data that lives in memory: the
// profile, the word encounters and the vocabulary changes that could not be
// deposited yet. The application calls it when it
// terminates normally and when it is asked to stop by a signal (SIGTERM,
// SIGINT, SIGHUP) — from the main queue, after the signal handler has only
// noted the signal; never from inside the handler itself.
//
// Main thread only. Safe to call more than once.

#include "learner/VocabularyRepository.h"
#include "learner/WordTracker.h"
#include "platform/Log.h"
#include "platform/ThreadChecker.h"

namespace tessarine {

class LearnerDataSaver {
public:
    LearnerDataSaver(VocabularyRepository& repository, WordTracker& wordTracker, Log& log)
        : repository_(repository), wordTracker_(wordTracker), log_(log) {}

    // Saves the profile, then the encounters, then the pending vocabulary
    // changes.
    void saveAll();

private:
    VocabularyRepository& repository_;
    WordTracker& wordTracker_;
    Log& log_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
