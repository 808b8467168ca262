#pragma once
// One subtitle line as the live subtitles show it: time span, recognised
// text, translations, clickable words, idioms and an optional point where the
// line breaks in two for display. A plain value, identified by `id`; a
// changed line is a new Segment.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/ClickableToken.h"
#include "model/Idiom.h"
#include "platform/Uuid.h"

namespace tessarine {

struct Segment {
    Uuid id;
    // Span on the audio time line, in seconds.
    double start = 0;
    double end = 0;
    std::string originalText;
    std::optional<std::string> translatedText;
    float confidence = 0;
    // The line's words in order.
    std::vector<ClickableToken> tokens;
    float difficulty = 0;
    std::vector<Idiom> idioms;
    // Code of the line's language (a Language raw value).
    std::string language;
    // translatedText translates the whole line.
    bool hasFullSentenceTranslation = false;
    // Texts of an aligned translation of the line, when one was made.
    std::optional<std::vector<std::string>> alignedTranslations;
    // Index in `tokens` of the first word of the second display line.
    std::optional<std::int64_t> lineBreakIndex;

    bool operator==(const Segment&) const = default;

    // The words of the first display line: those before lineBreakIndex when
    // it lies strictly inside the token list, otherwise all of them.
    std::span<const ClickableToken> firstLineTokens() const;
    // The words from lineBreakIndex on under the same condition, otherwise
    // none. Together with firstLineTokens() every token once, in order.
    std::span<const ClickableToken> secondLineTokens() const;

    // Keys are the field names; "translatedText", "alignedTranslations" and
    // "lineBreakIndex" may be absent or null, every other key is required.
    // Throws DecodingError.
    static Segment fromJson(const nlohmann::json& value);
    // Absent optional fields are left out.
    nlohmann::json toJson() const;
};

}  // namespace tessarine
