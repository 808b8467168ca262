/*
 * Gives the stored name of a cue's closing reason and builds the cue's text in one reserved
 * buffer.
 */
#include "subtitles/SubtitleCue.h"

namespace tessarine {

std::string_view rawValue(CueFlushReason reason) {
    switch (reason) {
        case CueFlushReason::sentenceEnded: return "sentenceEnded";
        case CueFlushReason::reachedTarget: return "reachedTarget";
        case CueFlushReason::overflowed: return "overflowed";
        case CueFlushReason::silence: return "silence";
        case CueFlushReason::idle: return "idle";
        case CueFlushReason::tooLong: return "tooLong";
        case CueFlushReason::finalFlush: return "finalFlush";
    }
    return "";
}

std::string SubtitleCue::text() const {
    std::string out;
    // One space fewer than words; the empty case is apart because the unsigned size would wrap.
    std::size_t size = words.empty() ? 0 : words.size() - 1;
    for (const auto& w : words) size += w.text.size();
    out.reserve(size);
    for (const auto& w : words) {
        // Compares addresses, not texts, so a repeated first word still gets its space.
        if (&w != &words.front()) out.push_back(' ');
        out += w.text;
    }
    return out;
}

}  // namespace tessarine
