/*
 * Turns a collected word into JSON and back, and works out its review schedule. Reading and
 * writing go key by key through the coding helpers, while dates are handled here because their
 * form depends on the DateCoding the caller passes, so a document must be read with the same one
 * it was written with. A date that fails to decode is rethrown with its key added. Recording a
 * review changes lastReviewed, reviewCount and masteryLevel, and the next due date is derived from
 * the first two on demand, never stored.
 */
#include "learner/VocabularyItem.h"

#include "model/JsonCoding.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace tessarine {

namespace {

// Review interval by review count, in seconds: 1, 3, 7, 14, 30, 90 days.
constexpr std::array<double, 6> kReviewIntervals{86'400, 259'200, 604'800, 1'209'600, 2'592'000, 7'776'000};

// The error is thrown without a key, because this function does not know which one it is reading;
// requiredDate and optionalDate catch it and add theirs.
Date decodeDate(const nlohmann::json& value, DateCoding dates) {
    if (dates == DateCoding::referenceSeconds) return Date::fromReferenceSeconds(coding::decode<double>(value));
    const auto text = coding::decode<std::string>(value);
    auto date = Date::parseIso8601(text);
    if (!date) throw DecodingError("", "\"" + text + "\" is not an ISO-8601 date");
    return *date;
}

nlohmann::json encodeDate(Date date, DateCoding dates) {
    if (dates == DateCoding::referenceSeconds) return date.secondsSinceReferenceDate();
    return date.iso8601();
}

Date requiredDate(const nlohmann::json& object, std::string_view key, DateCoding dates) {
    auto it = object.find(key);
    // Thrown outside the try block, since it already names the key. The null error below is thrown
    // inside it, with an empty path, so that insideKey adds the key there.
    if (it == object.end()) throw DecodingError(std::string(key), "required key is missing");
    try {
        if (it->is_null()) throw DecodingError("", "null is not allowed here");
        return decodeDate(*it, dates);
    } catch (const DecodingError& e) {
        throw e.insideKey(key);
    }
}

// Only a missing key or null counts as absent. A value that is present but malformed still throws,
// so a damaged date is not taken for a word never reviewed.
std::optional<Date> optionalDate(const nlohmann::json& object, std::string_view key, DateCoding dates) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    try {
        return decodeDate(*it, dates);
    } catch (const DecodingError& e) {
        throw e.insideKey(key);
    }
}

}  // namespace

Date VocabularyItem::nextReviewDate(Date now) const {
    if (!lastReviewed) return now;
    // The upper bound is the last index of kReviewIntervals and must change with the table. After
    // the first review the count is 1, which picks 259'200 seconds, or 3 days; the 1-day entry
    // serves only an item that has a review date but a count of 0 or less.
    const auto index = static_cast<std::size_t>(std::clamp<std::int64_t>(reviewCount, 0, 5));
    return *lastReviewed + kReviewIntervals[index];
}

void VocabularyItem::recordReview(bool correct, Date now) {
    lastReviewed = now;
    reviewCount += 1;
    // The count already includes this review: a learning word with 2 reviews that is answered
    // correctly has n = 3 and becomes familiar. The switch takes one step per call, so a learning
    // word at n = 8 still needs two correct answers to be mastered.
    const std::int64_t n = reviewCount;
    switch (masteryLevel) {
        case MasteryLevel::new_:
            if (correct) masteryLevel = MasteryLevel::learning;
            break;
        case MasteryLevel::learning:
            if (correct && n >= 3) masteryLevel = MasteryLevel::familiar;
            break;
        case MasteryLevel::familiar:
            if (!correct)
                masteryLevel = MasteryLevel::learning;
            else if (n >= 6)
                masteryLevel = MasteryLevel::mastered;
            break;
        case MasteryLevel::mastered:
            if (!correct) masteryLevel = MasteryLevel::familiar;
            break;
    }
}

VocabularyItem VocabularyItem::fromJson(const nlohmann::json& v, DateCoding dates) {
    coding::requireObject(v);
    VocabularyItem item;
    item.id = coding::required<Uuid>(v, "id");
    item.lemma = coding::required<std::string>(v, "lemma");
    item.translation = coding::required<std::string>(v, "translation");
    item.language = coding::required<Language>(v, "language");
    item.partOfSpeech = coding::required<PartOfSpeech>(v, "partOfSpeech");
    item.cefrLevel = coding::optional<CEFRLevel>(v, "cefrLevel");
    item.dateAdded = requiredDate(v, "dateAdded", dates);
    item.lastReviewed = optionalDate(v, "lastReviewed", dates);
    item.reviewCount = coding::required<std::int64_t>(v, "reviewCount");
    item.masteryLevel = coding::required<MasteryLevel>(v, "masteryLevel");
    item.sourceSegmentId = coding::optional<Uuid>(v, "sourceSegmentId");
    item.sourceContext = coding::optional<std::string>(v, "sourceContext");
    item.examples = coding::required<std::vector<Example>>(v, "examples");
    item.notes = coding::optional<std::string>(v, "notes");
    return item;
}

nlohmann::json VocabularyItem::toJson(DateCoding dates) const {
    auto v = nlohmann::json::object();
    coding::put(v, "id", id);
    coding::put(v, "lemma", lemma);
    coding::put(v, "translation", translation);
    coding::put(v, "language", language);
    coding::put(v, "partOfSpeech", partOfSpeech);
    coding::putOptional(v, "cefrLevel", cefrLevel);
    v["dateAdded"] = encodeDate(dateAdded, dates);
    // The key is left out rather than written as null; optionalDate reads its absence back as no
    // review.
    if (lastReviewed) v["lastReviewed"] = encodeDate(*lastReviewed, dates);
    coding::put(v, "reviewCount", reviewCount);
    coding::put(v, "masteryLevel", masteryLevel);
    coding::putOptional(v, "sourceSegmentId", sourceSegmentId);
    coding::putOptional(v, "sourceContext", sourceContext);
    coding::put(v, "examples", examples);
    coding::putOptional(v, "notes", notes);
    return v;
}

}  // namespace tessarine
