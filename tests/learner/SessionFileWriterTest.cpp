// The session store's writer thread: the file's text, the order of the
// writes, a waiting write overtaken by a newer one, failures, the flush.

#include "learner/SessionFileWriter.h"

#include "model/JsonCoding.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>

namespace tessarine {
namespace {

// Each call draws new random ids, so a session must be kept in a variable when its encoding is to
// be compared later.
TranscriptionSession sessionTitled(const std::string& title, bool favorite = false) {
    TranscriptionSession session;
    session.id = Uuid::random();
    session.title = title;
    session.language = "fr";
    session.isFavorite = favorite;
    TranscriptionSegment segment;
    segment.id = Uuid::random();
    segment.text = "une ligne";
    segment.endTime = 2.5;
    session.segments.push_back(segment);
    return session;
}

SessionFileWriter::Elements elementsOf(const std::vector<TranscriptionSession>& sessions) {
    SessionFileWriter::Elements elements;
    for (const auto& session : sessions) elements.push_back(std::make_shared<const EncodedSession>(session));
    return elements;
}

TEST(SessionFileWriter, WritesTheArrayAsTheWholeEncodingWouldAndMakesEachTextOnce) {
    const std::vector<TranscriptionSession> sessions{sessionTitled("un"), sessionTitled("deux", true),
                                                     sessionTitled("trois")};
    const auto elements = elementsOf(sessions);
    // Compared as text, not as parsed JSON, so commas, brackets and key order must match the whole
    // encoding exactly.
    EXPECT_EQ(SessionFileWriter::joined(elements), coding::encode(sessions).dump());
    EXPECT_EQ(SessionFileWriter::joined({}), "[]");
    const std::string* first = &elements[0]->text();
    EXPECT_EQ(&elements[0]->text(), first) << "made once, then kept";
}

// The byte C3 opens a two-byte sequence, but 28 is "(" and cannot continue it. So C3 alone becomes
// U+FFFD, the bytes EF BF BD, and the bracket stays. A plain dump() of such a text would throw.
TEST(SessionFileWriter, InvalidUtf8IsReplacedSoTheFileStillWrites) {
    TranscriptionSession session = sessionTitled("bad \xC3\x28 title");
    const auto elements = elementsOf({session});
    const auto parsed = nlohmann::json::parse(SessionFileWriter::joined(elements));
    EXPECT_EQ(parsed[0]["title"], "bad \xEF\xBF\xBD( title");
}

TEST(SessionFileWriter, WritesInOrderAndAWaitingWriteOfTheSameFileIsOvertaken) {
    testsupport::TempDir dir;
    const auto a = dir / "a.json";
    const auto b = dir / "b.json";
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::vector<std::string> outcomes;
    // The name is copied because it is gone once record returns, while the mutex and the outcomes
    // outlive the writer. The lock is needed since the callback runs on the worker.
    const auto record = [&](std::string name) {
        return [&, name](const std::optional<std::string>& failure) {
            std::lock_guard lock(mutex);
            outcomes.push_back(name + (failure ? " failed" : " written"));
        };
    };
    // Declared after all that the callbacks use, so it is destroyed first: its destructor still
    // carries out waiting writes.
    SessionFileWriter writer;
    // The first write holds the worker until released, so the next ones wait.
    writer.write(a, elementsOf({sessionTitled("first")}), nullptr, [&](const std::optional<std::string>&) {
        // Waiting gives the mutex back, so the test can queue more writes meanwhile. One condition
        // variable serves both directions, hence a predicate on each side.
        std::unique_lock lock(mutex);
        outcomes.push_back("a1 written");
        released.notify_all();
        released.wait(lock, [&] { return open; });
    });
    {
        std::unique_lock lock(mutex);
        // Without this wait the first write could still be queued when "second" arrives and be
        // overtaken itself.
        released.wait(lock, [&] { return !outcomes.empty(); });
    }
    writer.write(b, elementsOf({sessionTitled("b")}), nullptr, record("b"));
    writer.write(a, elementsOf({sessionTitled("second")}), nullptr, record("a2"));
    writer.write(a, elementsOf({sessionTitled("third")}), nullptr, record("a3"));
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so the worker cannot check the flag, miss the notification and then
        // sleep for good.
        open = true;
    }
    released.notify_all();
    writer.flush();
    // Read without the mutex: after the flush all four callbacks have run.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"a1 written", "b written", "a2 written", "a3 written"}))
        << "the overtaken write's caller hears the newer write's outcome, in the place of the older write";
    EXPECT_EQ(nlohmann::json::parse(*readFile(a))[0]["title"], "third");
    EXPECT_EQ(nlohmann::json::parse(*readFile(b))[0]["title"], "b");
}

// The fault strikes at the rename, when the new text would take the old one's place. The writer
// gets only a pointer to the faults, so they must live until the flush is over. An outcome without
// a value means success.
TEST(SessionFileWriter, AFailedWriteKeepsTheOldFileAndSaysWhy) {
    testsupport::TempDir dir;
    const auto file = dir / "sessions.json";
    atomicWriteFile(file, "[]");
    AtomicWriteFaults faults;
    faults.failAt = AtomicWriteStep::rename;
    std::optional<std::string> failure;
    SessionFileWriter writer;
    writer.write(file, elementsOf({sessionTitled("x")}), &faults,
                 [&](const std::optional<std::string>& outcome) { failure = outcome; });
    writer.flush();
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->empty());
    EXPECT_EQ(*readFile(file), "[]");
}

TEST(SessionFileWriter, DestructionWritesWhatWasAsked) {
    testsupport::TempDir dir;
    const auto file = dir / "sessions.json";
    {
        SessionFileWriter writer;
        // How many of the five reach the disk depends on timing; only the last one asked for is
        // certain to be there at the end.
        for (int i = 0; i < 5; ++i)
            writer.write(file, elementsOf({sessionTitled("n" + std::to_string(i))}), nullptr, {});
    }
    EXPECT_EQ(nlohmann::json::parse(*readFile(file))[0]["title"], "n4");
}

}  // namespace
}  // namespace tessarine
