/*
 * Checks the session and message values by themselves, without a store or files: their derived
 * texts and counts, their identity, and their JSON form. The JSON tests start from one well-formed
 * object, change a copy of it and see whether it reads, or write it and read it back. Together
 * they fix what the reader accepts, what it refuses with DecodingError, and how the writer
 * normalises ids, dates and numbers.
 */
#include "learner/TranscriptionSession.h"

#include "model/JsonCoding.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace tessarine {
namespace {

using nlohmann::json;

TranscriptionSegment line(std::string text, double end = 1.0) {
    return TranscriptionSegment{Uuid::random(), 0.0, end, std::move(text), std::nullopt, 0.9f, "fr"};
}

// Sets only the id and the segments; the remaining fields keep their defaults. Each call makes a
// new id, so two sessions built from the same texts are different sessions.
TranscriptionSession sessionWith(std::vector<std::string> texts) {
    TranscriptionSession session;
    session.id = Uuid::random();
    for (auto& text : texts) session.segments.push_back(line(std::move(text)));
    return session;
}

// A session object in the stored shape, as another writer of the file made it.
json storedSession() {
    // Holds several variations a reader must cope with: an id in lower case, an optional text that
    // is null, no notes at all, and a key the reader does not know. The refusal tests damage one
    // thing at a time in a fresh copy.
    return json::parse(R"({
        "id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
        "title": "Transcription 14 mars 2025 à 10:26",
        "source": "live_capture",
        "language": "fr",
        "createdAt": "2025-03-14T09:26:53Z",
        "updatedAt": "2025-03-14T09:31:02Z",
        "duration": 7.9,
        "segments": [
            {"id": "0A6D2C8B-93B4-4F1B-9E55-1C2D3E4F5A6B", "startTime": 0.0, "endTime": 3.2,
             "text": "Bonjour", "translatedText": "Hello", "confidence": 0.9, "language": "fr"},
            {"id": "1B7E3D9C-A4C5-401C-8F66-2D3E4F5A6B7C", "startTime": 3.2, "endTime": 7.9,
             "text": "à tous", "translatedText": null, "confidence": 0.85, "language": "fr"}
        ],
        "isFavorite": true,
        "tags": ["cours"],
        "futureKey": {"ignored": true}
    })");
}

TEST(TranscriptionSession, FormattedDurationCutsToWholeSecondsAndNeverCapsTheHours) {
    struct Case {
        double duration;
        const char* text;
    };
    // From one hour on the seconds are left out: 3725.8 is cut to 3725, which is 1 h 2 min 5 s,
    // and shows as "1h 02m". 90061 is 25 hours and 61 seconds, so hours run past 24. Values that
    // are not finite need a case of their own, because converting them to an integer is undefined
    // in C++.
    for (const Case& c : {Case{0, "0s"}, Case{59.9, "59s"}, Case{60, "1m 00s"}, Case{727, "12m 07s"},
                          Case{3599, "59m 59s"}, Case{3600, "1h 00m"}, Case{3725.8, "1h 02m"}, Case{90061, "25h 01m"},
                          Case{std::nan(""), "0s"}, Case{std::numeric_limits<double>::infinity(), "0s"}}) {
        TranscriptionSession session;
        session.duration = c.duration;
        EXPECT_EQ(session.formattedDuration(), c.text) << c.duration;
    }
}

TEST(TranscriptionSession, FullTextJoinsTheLinesAndWordsAreCutAtSpacesOnly) {
    EXPECT_EQ(sessionWith({"Bonjour", "à tous"}).fullText(), "Bonjour à tous");
    EXPECT_EQ(sessionWith({""}).fullText(), "");
    EXPECT_EQ(sessionWith({}).fullText(), "");

    struct Case {
        std::vector<std::string> texts;
        std::int64_t words;
    };
    // Only the space character separates words, so a line break or a tab keeps its neighbours
    // together as one word. Repeated, leading and trailing spaces add no empty words: "a", "" and
    // "b c" join to "a  b c", which still counts as 3.
    for (const Case& c : {Case{{"un  deux"}, 2}, Case{{"un\ndeux"}, 1}, Case{{"un\tdeux trois"}, 2}, Case{{""}, 0},
                          Case{{}, 0}, Case{{"a", "", "b c"}, 3}, Case{{" a ", " b"}, 2}}) {
        const auto session = sessionWith(c.texts);
        EXPECT_EQ(session.wordCount(), c.words) << session.fullText();
    }
}

TEST(TranscriptionSession, SessionsAreTheSameSessionByIdAlone) {
    auto first = sessionWith({"un"});
    first.title = "Premier";
    auto second = first;
    second.title = "Autre titre";
    second.segments.clear();
    EXPECT_EQ(first, second);
    // The set also needs the hash to depend on the id alone. If the title or the segments went
    // into it, two equal sessions could end up as two entries.
    std::unordered_set<TranscriptionSession> set{first, second};
    EXPECT_EQ(set.size(), 1u);
    // Same text but another random id, so not the same session.
    EXPECT_NE(first, sessionWith({"un"}));
}

TEST(TranscriptionSession, ReadsTheStoredShapeAndWritesItBack) {
    const auto session = TranscriptionSession::fromJson(storedSession());
    EXPECT_EQ(session.id.string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(session.source, TranscriptionSource::liveCapture);
    EXPECT_EQ(session.createdAt.iso8601(), "2025-03-14T09:26:53Z");
    ASSERT_EQ(session.segments.size(), 2u);
    EXPECT_EQ(session.segments[0].translatedText, "Hello");
    EXPECT_EQ(session.segments[1].translatedText, std::nullopt);
    EXPECT_TRUE(session.isFavorite);
    EXPECT_EQ(session.tags, std::vector<std::string>{"cours"});
    EXPECT_EQ(session.notes, std::nullopt);

    const json written = session.toJson();
    // Ids are read in either case and written in upper case.
    EXPECT_EQ(written["id"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(written["updatedAt"], "2025-03-14T09:31:02Z");
    EXPECT_FALSE(written.contains("notes"));
    EXPECT_FALSE(written.contains("futureKey"));
    EXPECT_FALSE(written["segments"][1].contains("translatedText"));
    // The float nearest to 0.85 widens to about 0.8500000238 as a double, so a float copied
    // straight into the JSON would fail this comparison.
    EXPECT_EQ(written["segments"][1]["confidence"], 0.85);
    EXPECT_EQ(written["duration"], 7.9);
    // Collects the keys that were really written. The library keeps object keys sorted, so the
    // list below has to be in alphabetical order.
    json expectedKeys = json::array();
    for (const auto& [key, value] : written.items()) expectedKeys.push_back(key);
    EXPECT_EQ(expectedKeys, json({"createdAt", "duration", "id", "isFavorite", "language", "segments", "source", "tags",
                                  "title", "updatedAt"}));
    // What was written is already in normal form, so a second round trip changes nothing.
    EXPECT_EQ(TranscriptionSession::fromJson(written).toJson(), written);
}

TEST(TranscriptionSession, ObjectsMissingARequiredKeyOrWithAWrongValueDoNotRead) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
    };
    const std::vector<Case> cases{
        {"no isFavorite", [](json& v) { v.erase("isFavorite"); }},
        {"no tags", [](json& v) { v.erase("tags"); }},
        {"null title", [](json& v) { v["title"] = nullptr; }},
        {"unknown source", [](json& v) { v["source"] = "podcast"; }},
        {"fraction of a second", [](json& v) { v["createdAt"] = "2025-03-14T09:26:53.250Z"; }},
        {"date as seconds", [](json& v) { v["updatedAt"] = 763637213.0; }},
        {"segment without text", [](json& v) { v["segments"][0].erase("text"); }},
        {"confidence as text", [](json& v) { v["segments"][0]["confidence"] = "0.9"; }},
        {"bad id", [](json& v) { v["id"] = "E621E1F8"; }},
    };
    for (const auto& c : cases) {
        json value = storedSession();
        c.change(value);
        EXPECT_THROW(TranscriptionSession::fromJson(value), DecodingError) << c.name;
    }
    // Null is accepted here because notes is optional; it reads the same as a missing key.
    json nullNotes = storedSession();
    nullNotes["notes"] = nullptr;
    EXPECT_EQ(TranscriptionSession::fromJson(nullNotes).notes, std::nullopt);
}

TEST(TranscriptionSession, AFractionOfASecondIsDroppedOnWriting) {
    TranscriptionSession session;
    // The .75 is cut off and not rounded, so second 53 stays 53. Dropping it is necessary, because
    // the reader refuses dates that carry a fraction.
    session.createdAt = Date::fromUnixSeconds(1741944413.75);
    session.updatedAt = session.createdAt;
    const json written = session.toJson();
    EXPECT_EQ(written["createdAt"], "2025-03-14T09:26:53Z");
    EXPECT_EQ(TranscriptionSession::fromJson(written).createdAt, Date::fromUnixSeconds(1741944413));
}

TEST(TranscriptionSession, NumbersThatAreNotFiniteAreWrittenAsZeroAndReadBack) {
    TranscriptionSession session = sessionWith({"un"});
    session.duration = std::nan("");
    session.segments[0].startTime = -std::numeric_limits<double>::infinity();
    session.segments[0].endTime = std::numeric_limits<double>::infinity();
    session.segments[0].confidence = std::numeric_limits<float>::quiet_NaN();

    const std::string text = session.toJson().dump();
    // The dump would show a number that is not finite as null, and the reader would then refuse
    // the session. Searching the whole text works because empty optional fields are left out, not
    // written as null.
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    const auto back = TranscriptionSession::fromJson(json::parse(text));
    EXPECT_EQ(back.duration, 0.0);
    EXPECT_EQ(back.segments[0].startTime, 0.0);
    EXPECT_EQ(back.segments[0].endTime, 0.0);
    EXPECT_EQ(back.segments[0].confidence, 0.0f);
}

TEST(TranscriptionQAMessage, ReadsAndWritesItsShape) {
    const json stored = json::parse(R"({
        "id": "2C8F4EAD-B5D6-412D-9077-3E4F5A6B7C8D", "sessionId": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
        "role": "assistant", "content": "Réponse", "timestamp": "2025-03-14T09:40:00Z",
        "referencedSegmentIds": ["0A6D2C8B-93B4-4F1B-9E55-1C2D3E4F5A6B"]})");
    const auto message = TranscriptionQAMessage::fromJson(stored);
    EXPECT_EQ(message.role, MessageRole::assistant);
    ASSERT_TRUE(message.referencedSegmentIds);
    EXPECT_EQ(message.referencedSegmentIds->size(), 1u);
    json back = message.toJson();
    EXPECT_EQ(back["sessionId"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

    // Roles form a closed set: an unknown one is refused, not mapped to a default.
    json other = stored;
    other["role"] = "system";
    EXPECT_THROW(TranscriptionQAMessage::fromJson(other), DecodingError);
    // Starts again from the good object, since the bad role would otherwise throw before the
    // missing list is looked at. An absent list stays absent on writing and does not become an
    // empty array.
    other = stored;
    other.erase("referencedSegmentIds");
    EXPECT_FALSE(TranscriptionQAMessage::fromJson(other).toJson().contains("referencedSegmentIds"));
}

}  // namespace
}  // namespace tessarine
