// The timed cue pipeline: the words of a timed engine, cut into cues and
// presented by audio time. Here so far: the choice of the pipeline at each
// start, the word intake's gate and clock, and the flush's end of the run.

#include "subtitles/PlayerViewModel.h"

#include "speech/TimedASREngine.h"

#include <nlohmann/json.hpp>

namespace tessarine {

void PlayerViewModel::resetCuePipeline() {
    const auto engine = asrManager_.currentEngine();
    usesTimedPipeline_ = engine && dynamic_cast<TimedASREngine*>(engine.get()) != nullptr;
    cueTranslations_.clear();
    displayedCueID_.reset();
    lastDeltaAudioTime_ = -std::numeric_limits<double>::infinity();
    cueSessionID_ += 1;
    cueEpoch_ += 1;
    cuePipelineActive_ = usesTimedPipeline_;
    if (usesTimedPipeline_) {
        log_.line("🎬 Affichage en répliques (moteur horodaté)");
    } else {
        cueTicker_.cancel();
        log_.line("📜 Affichage en ligne défilante (moteur historique)");
    }
}

void PlayerViewModel::handleWordDelta(const TimedWordDelta& delta) {
    if (!usesTimedPipeline_ || !cuePipelineActive_) return;
    lastDeltaAudioTime_ = delta.audioTime;
}

Async<void> PlayerViewModel::flushCuePipeline() {
    cueTicker_.cancel();
    if (!cuePipelineActive_) co_return;
    cuePipelineActive_ = false;
    cueEpoch_ += 1;
    modify([](State& state) {
        state.previousSegment.reset();
        state.upcomingWords.clear();
    });
}

}  // namespace tessarine
