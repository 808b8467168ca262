/*
 * Cuts a segment's tokens into its two display lines and converts the segment to and from a JSON
 * object. Both line views ask one helper for the cut, so they agree on where the line breaks.
 * Decoding and encoding name the same keys, so a field added to one has to be added to the other
 * or it is lost on a round trip.
 */
#include "model/Segment.h"

#include "model/JsonCoding.h"

#include <nlohmann/json.hpp>

namespace tessarine {
namespace {

// Where the first display line ends: the break index when it splits the line
// into two non-empty parts, otherwise the end of the line.
std::size_t firstLineEnd(const Segment& segment) {
    const std::size_t count = segment.tokens.size();
    // Zero counts as no break, because it would leave the first line empty.
    if (!segment.lineBreakIndex || *segment.lineBreakIndex <= 0) return count;
    auto index = static_cast<std::size_t>(*segment.lineBreakIndex);
    // With 5 tokens, index 2 gives lines of 2 and 3 words; index 5 or more gives one line of 5.
    return index < count ? index : count;
}

}  // namespace

// The span points into tokens, so it must not outlive the segment or a change to that vector.
std::span<const ClickableToken> Segment::firstLineTokens() const {
    return std::span<const ClickableToken>(tokens).first(firstLineEnd(*this));
}

std::span<const ClickableToken> Segment::secondLineTokens() const {
    // Without a usable break the offset equals the token count, which subspan() accepts and
    // answers with an empty span.
    return std::span<const ClickableToken>(tokens).subspan(firstLineEnd(*this));
}

Segment Segment::fromJson(const nlohmann::json& value) {
    coding::requireObject(value);
    Segment segment;
    segment.id = coding::required<Uuid>(value, "id");
    segment.start = coding::required<double>(value, "start");
    segment.end = coding::required<double>(value, "end");
    segment.originalText = coding::required<std::string>(value, "originalText");
    segment.translatedText = coding::optional<std::string>(value, "translatedText");
    segment.confidence = coding::required<float>(value, "confidence");
    segment.tokens = coding::required<std::vector<ClickableToken>>(value, "tokens");
    segment.difficulty = coding::required<float>(value, "difficulty");
    segment.idioms = coding::required<std::vector<Idiom>>(value, "idioms");
    segment.language = coding::required<std::string>(value, "language");
    segment.hasFullSentenceTranslation = coding::required<bool>(value, "hasFullSentenceTranslation");
    segment.alignedTranslations = coding::optional<std::vector<std::string>>(value, "alignedTranslations");
    // Taken as stored, without a range check against tokens; firstLineEnd() copes with an index
    // outside the list.
    segment.lineBreakIndex = coding::optional<std::int64_t>(value, "lineBreakIndex");
    return segment;
}

nlohmann::json Segment::toJson() const {
    nlohmann::json out = nlohmann::json::object();
    coding::put(out, "id", id);
    coding::put(out, "start", start);
    coding::put(out, "end", end);
    coding::put(out, "originalText", originalText);
    coding::putOptional(out, "translatedText", translatedText);
    coding::put(out, "confidence", confidence);
    coding::put(out, "tokens", tokens);
    coding::put(out, "difficulty", difficulty);
    coding::put(out, "idioms", idioms);
    coding::put(out, "language", language);
    coding::put(out, "hasFullSentenceTranslation", hasFullSentenceTranslation);
    coding::putOptional(out, "alignedTranslations", alignedTranslations);
    coding::putOptional(out, "lineBreakIndex", lineBreakIndex);
    return out;
}

}  // namespace tessarine
