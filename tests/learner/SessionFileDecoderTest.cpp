// The quick decoding of the sessions file agrees with the thorough one: the
// same sessions for what it takes, and it gives up on everything else.

#include "learner/SessionFileDecoder.h"

#include "model/JsonCoding.h"

#include "QuickDecodingCases.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tessarine {
namespace {

TranscriptionSession recorded() {
    TranscriptionSession session;
    session.id = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    session.title = "Soirée \"radio\"";
    session.source = TranscriptionSource::webSubtitle;
    session.language = "fr";
    session.createdAt = Date::fromUnixSeconds(1741944413);
    session.updatedAt = Date::fromUnixSeconds(1741944473);
    session.duration = 7.9;
    session.isFavorite = true;
    session.tags = {"météo", ""};
    session.notes = "à revoir";
    for (int i = 0; i < 3; ++i) {
        TranscriptionSegment segment;
        segment.id = Uuid::random();
        // Gives the spans 0 to 2, 2.5 to 4.5 and 5 to 7, all within the duration of 7.9.
        segment.startTime = i * 2.5;
        segment.endTime = i * 2.5 + 2;
        segment.text = "ligne " + std::to_string(i);
        if (i == 1) segment.translatedText = "line 1";
        segment.confidence = 0.9f;
        segment.language = "fr";
        session.segments.push_back(segment);
    }
    return session;
}

// Every field of every session and segment (sessions compare by id only).
nlohmann::json whole(const std::vector<TranscriptionSession>& sessions) { return coding::encode(sessions); }

// The comparison with the source sessions is needed beside the one with the thorough decoding: a
// field that both decoders lost would still make those two agree.
TEST(SessionFileDecoder, ReadsTheStoresOwnFileAsTheThoroughDecodingDoes) {
    TranscriptionSession bare;
    bare.id = Uuid::random();
    bare.createdAt = bare.updatedAt = Date::fromUnixSeconds(1741944000);
    const std::vector<TranscriptionSession> sessions{recorded(), bare};
    const std::string text = coding::encode(sessions).dump();
    const auto quick = decodeSessionsQuickly(text);
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(whole(*quick), whole(coding::parse<std::vector<TranscriptionSession>>(text)));
    EXPECT_EQ(whole(*quick), whole(sessions));
}

// Each row gives the thorough and the quick verdict separately, because the quick decoder may give
// up on text the other reads. Here the two verdicts are equal in every row.
TEST(SessionFileDecoder, GivesUpOnAnythingElseAndNeverDisagrees) {
    const std::string session = coding::encode(recorded()).dump();
    // The session is a single object, so the brackets make it the array a sessions file holds; the
    // "not an array" case passes it without them.
    const auto with = [&](const std::string& replace, const std::string& by) {
        return "[" + testfixtures::replacedOnce(session, replace, by) + "]";
    };
    struct Case {
        const char* name;
        std::string text;
        bool thoroughReads;
        bool quickTakes;
    };
    // The search texts carry no spaces because dump() without an indent writes none. Renaming
    // "segments" also creates an unknown key, but the "unknown key" case shows that this alone is
    // accepted, so it is the missing key that is refused.
    const std::vector<Case> cases = {
        {"integer duration", with("\"duration\":7.9", "\"duration\":8"), true, true},
        {"fraction of a second",
         with("\"createdAt\":\"2025-03-14T09:26:53Z\"", "\"createdAt\":\"2025-03-14T09:26:53.5Z\""), false, false},
        {"null notes", with("\"notes\":\"à revoir\"", "\"notes\":null"), true, true},
        {"unknown key", with("\"title\"", "\"colour\":{\"a\":[1]},\"title\""), true, true},
        {"favourite as a number", with("\"isFavorite\":true", "\"isFavorite\":1"), false, false},
        {"unknown source", with("\"source\":\"web_subtitle\"", "\"source\":\"tv\""), false, false},
        {"missing segments", with("\"segments\":", "\"segmentz\":"), false, false},
        {"tag not text", with("\"tags\":[\"météo\",\"\"]", "\"tags\":[3]"), false, false},
        {"not an array", session, false, false},
        {"not JSON", "[{", false, false},
    };
    testfixtures::expectQuickDecodingAgrees(
        cases, decodeSessionsQuickly,
        [](const std::string& text) { return coding::parse<std::vector<TranscriptionSession>>(text); },
        [](const Case&, const auto& quick, const auto& thorough) {
            // An empty quick result is judged by quickTakes alone; this compares contents only
            // when both decoders gave some.
            if (quick) {
                EXPECT_EQ(whole(*quick), whole(thorough));
            }
        });
}

}  // namespace
}  // namespace tessarine
