// Live translation of the growing line: its timer and its reset.

#include "subtitles/PlayerViewModel.h"

#include <nlohmann/json.hpp>

namespace tessarine {

void PlayerViewModel::startLiveTranslationTimer() {
    liveTranslationTimer_.cancel();
    std::weak_ptr<bool> alive = alive_;
    // Each tick translates the growing line; until that is built in, the
    // timer only keeps its period.
    liveTranslationTimer_ = mainQueue_.schedule(seconds(liveTranslationInterval), true, [alive] { (void)alive; });
    log_.line("🔄 Live translation timer started (every 0.5s)");
}

void PlayerViewModel::resetLiveTranslation() {
    liveTranslationTask_ = {};
    liveTranslationTimer_.cancel();
    modify([](State& state) {
        state.liveTranslation.clear();
        state.isLiveTranslating = false;
    });
    lastTranslatedText_.clear();
    cumulativeTranslationBuffer_.clear();
    lastTranslatedWordCount_ = 0;
    translationDisplayUntil_.reset();
}

}  // namespace tessarine
