#pragma once
// A subtitle cue: a run of committed timed words shown together, with its
// display times, its two-line split and the rule that closed it. A plain
// value, identified by `id`, made by the cue builder on the main thread and
// copied freely.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/RawValueEnum.h"
#include "model/TimedWord.h"
#include "platform/Uuid.h"

namespace tessarine {

// Why the cue builder closed a cue. Stored as the case name.
enum class CueFlushReason {
    sentenceEnded,  // the text ends with a sentence-end mark
    reachedTarget,  // a good break was found in text of target length
    overflowed,     // the text or the word count overflowed without a good break
    silence,        // the speaker fell silent
    idle,           // no new words for a while
    tooLong,        // the words span too much time
    finalFlush,     // the capture stopped
};

template <>
struct EnumTraits<CueFlushReason> {
    static constexpr std::string_view typeName = "CueFlushReason";
    static constexpr std::array cases{
        CueFlushReason::sentenceEnded, CueFlushReason::reachedTarget, CueFlushReason::overflowed,
        CueFlushReason::silence,       CueFlushReason::idle,          CueFlushReason::tooLong,
        CueFlushReason::finalFlush,
    };
};

std::string_view rawValue(CueFlushReason reason);

struct SubtitleCue {
    // New for every cue.
    Uuid id;
    // The cue's words in spoken order; never empty.
    std::vector<TimedWord> words;
    CueFlushReason reason = CueFlushReason::finalFlush;
    // Number of words on the first line; none when the cue fits on one line.
    std::optional<int> lineBreakIndex;
    // Display span on the session's audio time line, in seconds. The first
    // cue of a session may start before 0.
    double start = 0;
    double end = 0;

    // The words' texts joined by single spaces.
    std::string text() const;

    bool operator==(const SubtitleCue&) const = default;
};

}  // namespace tessarine
