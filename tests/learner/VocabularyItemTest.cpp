/*
 * Checks a single vocabulary item in isolation: when it is next due, how a review moves its level
 * and count, how it is written to and read from JSON, and what makes two items equal. The tests
 * start from one sample item whose optional fields are absent and change only what they examine.
 * Times are passed in as fixed dates, so no result depends on the clock.
 */
#include "learner/VocabularyItem.h"

#include "model/JsonCoding.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <tuple>

namespace tessarine {
namespace {

// Plays the part of "now" and lies 1,000,000 seconds after the sample's dateAdded, so a result
// computed from the wrong one of the two dates shows up.
const Date kT = Date::fromReferenceSeconds(790'000'000);

VocabularyItem sampleItem() {
    VocabularyItem item;
    item.id = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    item.lemma = "maison";
    item.translation = "house";
    item.language = Language::french;
    item.partOfSpeech = PartOfSpeech::noun;
    item.dateAdded = Date::fromReferenceSeconds(789'000'000);
    return item;
}

TEST(VocabularyItem, NeverReviewedIsDueNowWhateverItsCount) {
    VocabularyItem item = sampleItem();
    // Without a lastReviewed date the count must not matter: even 1000 reviews give the date
    // passed in, not one ninety days later.
    for (std::int64_t count : {0, 3, 1000}) {
        item.reviewCount = count;
        EXPECT_EQ(item.nextReviewDate(kT), kT) << count;
    }
}

TEST(VocabularyItem, ReviewIntervalGrowsWithTheCountUpToNinetyDays) {
    // The intervals are 1, 3, 7, 14, 30 and 90 days for counts 0 to 5. Larger counts stay at 90
    // days and a negative one is handled like 0, so no count may reach outside the table.
    const std::vector<std::pair<std::int64_t, double>> cases{
        {0, 86'400},    {1, 259'200},   {2, 604'800},      {3, 1'209'600}, {4, 2'592'000},
        {5, 7'776'000}, {6, 7'776'000}, {1000, 7'776'000}, {-4, 86'400},  // only a foreign file carries a negative
                                                                          // count
    };
    VocabularyItem item = sampleItem();
    item.lastReviewed = kT;
    for (auto [count, seconds] : cases) {
        item.reviewCount = count;
        // The date passed in is far from kT on purpose. The interval runs from the last review, so
        // a count of 1 gives kT plus 259,200 seconds whatever "now" is.
        EXPECT_EQ(item.nextReviewDate(Date::fromReferenceSeconds(1)), kT + seconds) << count;
    }
}

// level before, count before, answer -> level after
using Transition = std::tuple<MasteryLevel, std::int64_t, bool, MasteryLevel>;

class VocabularyItemReview : public ::testing::TestWithParam<Transition> {};

// The count rises by one for wrong answers too, and the level is chosen with that raised count.
// Each row below is one run of this test.
TEST_P(VocabularyItemReview, MovesAtMostOneStepCountingEveryReview) {
    auto [before, count, correct, after] = GetParam();
    VocabularyItem item = sampleItem();
    item.masteryLevel = before;
    item.reviewCount = count;
    item.recordReview(correct, kT);
    EXPECT_EQ(item.masteryLevel, after);
    EXPECT_EQ(item.reviewCount, count + 1);
    EXPECT_EQ(item.lastReviewed, kT);
}

// The rows sit on both sides of each threshold. From learning, a correct answer with 1 earlier
// review stays and with 2 moves to familiar; from familiar, 4 stays and 5 moves to mastered. A
// wrong answer drops familiar and mastered by one level and leaves new and learning where they
// are.
INSTANTIATE_TEST_SUITE_P(Transitions, VocabularyItemReview,
                         ::testing::Values(Transition{MasteryLevel::new_, 0, true, MasteryLevel::learning},
                                           Transition{MasteryLevel::new_, 9, true, MasteryLevel::learning},
                                           Transition{MasteryLevel::new_, 0, false, MasteryLevel::new_},
                                           Transition{MasteryLevel::learning, 1, true, MasteryLevel::learning},
                                           Transition{MasteryLevel::learning, 2, true, MasteryLevel::familiar},
                                           Transition{MasteryLevel::learning, 5, true,
                                                      MasteryLevel::familiar},  // not mastered at once
                                           Transition{MasteryLevel::learning, 7, false, MasteryLevel::learning},
                                           Transition{MasteryLevel::familiar, 4, true, MasteryLevel::familiar},
                                           Transition{MasteryLevel::familiar, 5, true, MasteryLevel::mastered},
                                           Transition{MasteryLevel::familiar, 8, false, MasteryLevel::learning},
                                           Transition{MasteryLevel::mastered, 8, true, MasteryLevel::mastered},
                                           Transition{MasteryLevel::mastered, 8, false, MasteryLevel::familiar}));

TEST(VocabularyItem, FirstCorrectReviewOfANewWordMakesItDueInThreeDays) {
    VocabularyItem item = sampleItem();
    item.recordReview(true, kT);
    EXPECT_EQ(item.masteryLevel, MasteryLevel::learning);
    // The review raises the count from 0 to 1 before the interval is looked up, so the wait is
    // three days and not the one day that belongs to count 0.
    EXPECT_EQ(item.nextReviewDate(kT), kT + 259'200);
}

TEST(VocabularyItem, AbsentOptionalsAreLeftOutAndNullReadsAsAbsent) {
    const VocabularyItem item = sampleItem();
    const auto json = item.toJson();
    // An absent optional must leave no key at all, not a key holding null. Reading accepts both
    // forms, as the second half shows.
    for (const char* key : {"cefrLevel", "lastReviewed", "sourceSegmentId", "sourceContext", "notes"})
        EXPECT_FALSE(json.contains(key)) << key;
    EXPECT_EQ(json.at("masteryLevel"), "New");
    EXPECT_EQ(json.at("id"), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // 789,000,000 seconds are 9,131 days, 22 hours and 40 minutes after the start of 2001 in UTC,
    // which is this moment.
    EXPECT_EQ(json.at("dateAdded"), "2026-01-01T22:40:00Z");
    EXPECT_EQ(json.at("examples"), nlohmann::json::array());

    auto withNulls = json;
    for (const char* key : {"cefrLevel", "lastReviewed", "sourceSegmentId", "sourceContext", "notes"})
        withNulls[key] = nullptr;
    EXPECT_EQ(VocabularyItem::fromJson(withNulls), item);
}

TEST(VocabularyItem, EveryFieldSurvivesBothDateCodings) {
    VocabularyItem item = sampleItem();
    item.cefrLevel = CEFRLevel::b1;
    item.lastReviewed = kT;
    item.reviewCount = 4;
    item.masteryLevel = MasteryLevel::familiar;
    item.sourceSegmentId = Uuid::random();
    item.sourceContext = "La maison est grande.";
    item.examples = {Example{Uuid::random(), "Une maison.", "A house.", std::nullopt}};
    // Set but empty, which is a different value from absent and has to come back as such.
    item.notes = "";
    // Writing and reading must use the same coding: a number is refused where an ISO date is
    // expected, as the rejection test shows.
    for (DateCoding coding : {DateCoding::iso8601, DateCoding::referenceSeconds}) {
        const auto json = item.toJson(coding);
        EXPECT_EQ(VocabularyItem::fromJson(json, coding), item);
    }
    EXPECT_EQ(item.toJson(DateCoding::referenceSeconds).at("lastReviewed"), 790'000'000.0);
}

TEST(VocabularyItem, EqualityLooksAtEveryField) {
    const VocabularyItem a = sampleItem();
    std::vector<std::function<void(VocabularyItem&)>> changes{
        [](auto& i) { i.translation = ""; },
        [](auto& i) { i.cefrLevel = CEFRLevel::a1; },
        [](auto& i) { i.dateAdded = i.dateAdded + 1; },
        [](auto& i) { i.sourceContext = ""; },  // present but empty differs from absent
        [](auto& i) { i.examples.push_back(Example{}); },
        [](auto& i) { i.notes = "x"; },
    };
    // Each change is applied to a fresh copy, so one field alone has to make the items unequal.
    // The index in the message tells which change went unnoticed.
    for (std::size_t n = 0; n < changes.size(); ++n) {
        VocabularyItem b = a;
        changes[n](b);
        EXPECT_NE(a, b) << n;
    }
}

TEST(VocabularyItem, RejectsIncompleteOrForeignValues) {
    const auto good = sampleItem().toJson();
    // Each entry spoils one field of an otherwise valid document, so the error can come only from
    // that field. Values are not converted on the way in: "3" is no count, 2.5 is not cut to 2,
    // and "new" does not pass for "New".
    const std::vector<std::pair<std::string, std::function<void(nlohmann::json&)>>> cases{
        {"no examples", [](auto& j) { j.erase("examples"); }},
        {"no translation", [](auto& j) { j.erase("translation"); }},
        {"lower-case mastery", [](auto& j) { j["masteryLevel"] = "new"; }},
        {"unknown language", [](auto& j) { j["language"] = "xx"; }},
        {"unknown level", [](auto& j) { j["cefrLevel"] = "D1"; }},
        {"count as text", [](auto& j) { j["reviewCount"] = "3"; }},
        {"fractional count", [](auto& j) { j["reviewCount"] = 2.5; }},
        {"date as number in an ISO document", [](auto& j) { j["dateAdded"] = 789000000; }},
        {"malformed date", [](auto& j) { j["lastReviewed"] = "yesterday"; }},
        {"bad id", [](auto& j) { j["id"] = "not-a-uuid"; }},
    };
    for (const auto& [name, change] : cases) {
        auto json = good;
        change(json);
        EXPECT_THROW(VocabularyItem::fromJson(json), DecodingError) << name;
    }
    auto lowerId = good;
    // Ids are read without regard to letter case and a key the reader does not know is ignored, so
    // this document still equals the sample.
    lowerId["id"] = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    lowerId["unknownKey"] = 1;
    EXPECT_EQ(VocabularyItem::fromJson(lowerId), sampleItem());
}

}  // namespace
}  // namespace tessarine
