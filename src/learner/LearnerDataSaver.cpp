/*
 * Runs the three saves in turn, logging the profile's when it reports true.
 */
#include "learner/LearnerDataSaver.h"

namespace tessarine {

void LearnerDataSaver::saveAll() {
    mainThread_.check();
    if (repository_.saveProfile()) log_.line("📋 VocabularyRepository: Saved user profile");
    wordTracker_.save();
    repository_.writePendingChanges();
}

}  // namespace tessarine
