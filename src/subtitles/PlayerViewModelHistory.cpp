// The history of every line and cue shown.

#include "subtitles/PlayerViewModel.h"

#include <nlohmann/json.hpp>

namespace tessarine {

void PlayerViewModel::addToHistory(Segment segment) {
    const std::string text = segment.originalText;
    modify([&](State& state) {
        state.segmentHistory.push_back(segment);
        if (state.isInHistoryMode) return;
        state.currentSegment = std::move(segment);
        state.currentHistoryIndex = static_cast<int>(state.segmentHistory.size()) - 1;
    });
    log_.line("📚 Added to history: " + text + " (total: " + std::to_string(state().segmentHistory.size()) + ")");
}

}  // namespace tessarine

namespace tessarine {

// Placeholder until the history shows late translations of its entries.
void PlayerViewModel::refreshHistoryTranslation(const Uuid&) {}

}  // namespace tessarine
