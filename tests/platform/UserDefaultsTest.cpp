/*
 * Exercises the settings stores: typed values in memory and in a JSON file, and what the file
 * store does when its file is broken, oversized, linked or cannot be written. Most file tests
 * change settings through one instance and then open a second on the same path, which sees just
 * what reached the disk. A write that fails leaves the change in memory for the next save, while a
 * change refused for its size is dropped from both. Faults are injected through AtomicWriteFaults,
 * and the captured log shows what was reported.
 */
#include "platform/JsonFileUserDefaults.h"
#include "platform/UserDefaults.h"
#include "platform/Files.h"
#include "platform/testing/CapturingLog.h"

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

namespace tessarine {

using tessarine::testing::CapturingLog;
using tessarine::testsupport::TempDir;

namespace {

// Shared by both stores, so that they agree on types. It leaves all its keys but wordsPerLine in
// the store, and the file test relies on that when it reopens the file.
void exerciseTypes(UserDefaults& d) {
    d.setBool("skipAudioSetupOnLaunch", true);
    d.setInt("wordsPerLine", 8);
    d.setDouble("windowOpacity", 0.45);
    d.setString("selectedASREngine", "parakeet-v3");
    // The NUL and the 0xFF, which is not valid UTF-8, show that data survives as bytes and is not
    // handled as text.
    d.setData("tessarine_user_profile", Bytes{'{', '}', 0, 0xFF});
    d.setStringArray("list", {"a", "b"});

    EXPECT_EQ(d.boolValue("skipAudioSetupOnLaunch"), true);
    EXPECT_EQ(d.intValue("wordsPerLine"), 8);
    EXPECT_EQ(d.doubleValue("wordsPerLine"), 8.0);  // an integer reads as a double
    EXPECT_EQ(d.doubleValue("windowOpacity"), 0.45);
    EXPECT_EQ(d.intValue("windowOpacity"), std::nullopt);  // 0.45 is no integer
    EXPECT_EQ(d.stringValue("selectedASREngine"), "parakeet-v3");
    EXPECT_EQ(d.dataValue("tessarine_user_profile"), (Bytes{'{', '}', 0, 0xFF}));
    EXPECT_EQ(d.stringValue("tessarine_user_profile"), std::nullopt);  // data is not text
    EXPECT_EQ(d.dataValue("selectedASREngine"), std::nullopt);         // text is not data
    EXPECT_EQ(d.stringArrayValue("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(d.boolValue("wordsPerLine"), std::nullopt);
    EXPECT_FALSE(d.boolForKey("absent"));
    EXPECT_EQ(d.intForKey("absent"), 0);

    d.remove("wordsPerLine");
    EXPECT_FALSE(d.contains("wordsPerLine"));
}

TEST(MemoryUserDefaults, KeepsTypedValues) {
    MemoryUserDefaults d;
    exerciseTypes(d);
}

TEST(JsonFileUserDefaults, KeepsTypedValuesAcrossInstances) {
    TempDir dir;
    CapturingLog log;
    auto path = dir / "config/tessarine/settings.json";
    {
        JsonFileUserDefaults d(path, log);
        exerciseTypes(d);
    }
    // Has no memory of the first instance, so these values come from the file. The removed key
    // must be missing there too.
    JsonFileUserDefaults again(path, log);
    EXPECT_EQ(again.stringValue("selectedASREngine"), "parakeet-v3");
    EXPECT_EQ(again.dataValue("tessarine_user_profile"), (Bytes{'{', '}', 0, 0xFF}));
    EXPECT_FALSE(again.contains("wordsPerLine"));
    EXPECT_TRUE(log.lines().empty());
}

TEST(JsonFileUserDefaults, MovesAnUnreadableFileAsideInsteadOfOverwritingIt) {
    TempDir dir;
    CapturingLog log;
    auto path = dir / "settings.json";
    atomicWriteFile(path, "{ not json");
    JsonFileUserDefaults d(path, log);
    EXPECT_FALSE(d.contains("anything"));
    // Saves a new file under the name that the move has freed; the old content must still be found
    // under the other name.
    d.setBool("x", true);

    bool foundAside = false;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("settings.json.unreadable-", 0) == 0) {
            foundAside = true;
            EXPECT_EQ(readFile(e.path()), "{ not json");
        }
    EXPECT_TRUE(foundAside);
    // Exactly one line: the save after the move has nothing to report.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("Unreadable settings file"), std::string::npos);
}

TEST(JsonFileUserDefaults, ASettingsPathThatIsNotARegularFileIsSetAsideWithoutWaiting) {
    TempDir dir;
    CapturingLog log;
    auto path = dir / "settings.json";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears. The store is therefore
    // opened in a child with a ten-second limit, so that a hang fails this test and does not stall
    // the whole run. Exit code 2 means that it returned without the one expected log line.
    const auto outcome = testsupport::runInChild(
        [&] {
            JsonFileUserDefaults d(path, log);
            return log.linesStartingWith("⚠️ UserDefaults: Unreadable settings file").size() == 1 ? 0 : 2;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(outcome.exitedWith(0)) << outcome.describe();
    // The child renamed the FIFO on disk, but its log line stayed in its own process. This
    // instance finds no file at the path, and the parent's log stays empty.
    JsonFileUserDefaults d(path, log);
    EXPECT_TRUE(d.setBool("x", true));
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_TRUE(log.lines().empty()) << "the child set it aside";
}

// Nested deep, a small file used to grow into hundreds of megabytes at each
// pretty-printed save, or to crash at every start.
TEST(JsonFileUserDefaults, ADeeplyNestedFileIsSetAsideAndSavesStaySmall) {
    for (const std::size_t depth : {std::size_t{20'000}, std::size_t{200'000}}) {
        SCOPED_TRACE(depth);
        TempDir dir;
        CapturingLog log;
        auto path = dir / "settings.json";
        // The value is depth empty arrays one inside the other: at 20,000 levels the file is only
        // about 40 kB, so its size alone gives no reason to reject it.
        atomicWriteFile(path, "{\"x\": " + std::string(depth, '[') + std::string(depth, ']') + "}");
        JsonFileUserDefaults d(path, log);
        EXPECT_FALSE(d.contains("x"));
        EXPECT_EQ(log.linesStartingWith("⚠️ UserDefaults: Unreadable settings file").size(), 1u);
        EXPECT_TRUE(d.setBool("later", true));
        // With the nested value gone, the file holds one short setting, 20 bytes in all. The bound
        // fails if any of the old nesting is written again.
        EXPECT_LT(std::filesystem::file_size(path), 100u);
    }
}

// A 17 MiB e-mail from the bus was stored as it came: the file grew past what
// the reader accepts, and the next start set the learner's settings aside.
TEST(JsonFileUserDefaults, AChangeThatWouldMakeTheFileTooLargeToReadIsRefused) {
    TempDir dir;
    CapturingLog log;
    auto path = dir / "settings.json";
    std::optional<std::string> told;
    {
        JsonFileUserDefaults d(path, log);
        auto watch = d.unsavedWrite()->subscribe([&](const std::optional<std::string>& reason) { told = reason; });
        ASSERT_TRUE(d.setBool("hasCompletedOnboarding", true));
        ASSERT_TRUE(d.setString("playerAccountEmail", "learner@example.org"));
        const std::string before = *readFile(path);
        // 17u << 20 is 17,825,792 characters, so this one value already exceeds what the reader
        // accepts.
        const std::string huge(17u << 20, 'a');
        const auto refused = d.setString("playerAccountEmail", huge + "@example.org");
        EXPECT_FALSE(refused);
        EXPECT_EQ(readFile(path), before) << "the file stays as it was";
        // Unlike a failed write, a refused change must not stay in memory: it would be part of the
        // next save and make that one too large as well.
        EXPECT_EQ(d.stringValue("playerAccountEmail"), "learner@example.org") << "the setting keeps its value";
        ASSERT_TRUE(told);
        EXPECT_NE(told->find("read back"), std::string::npos) << *told;
        EXPECT_FALSE(d.setString("newKey", huge));
        // For a key that had no value before, undoing the change means removing the key, not
        // leaving it empty.
        EXPECT_FALSE(d.contains("newKey"));
        EXPECT_EQ(log.linesStartingWith("⚠️ UserDefaults: The change of \"playerAccountEmail\" was refused").size(),
                  1u);
        // The next change is written as usual.
        EXPECT_TRUE(d.setBool("later", true));
        // The successful save sends nullopt to the subscriber, which empties told.
        EXPECT_FALSE(told) << "written again: nothing left to tell";
    }
    JsonFileUserDefaults next(path, log);
    EXPECT_EQ(next.boolValue("hasCompletedOnboarding"), true) << "the next start keeps the settings";
    EXPECT_EQ(next.stringValue("playerAccountEmail"), "learner@example.org");
    EXPECT_TRUE(log.linesStartingWith("⚠️ UserDefaults: Unreadable settings file").empty());
}

TEST(JsonFileUserDefaults, SettingsKeptElsewhereThroughALinkAreWrittenThroughIt) {
    TempDir dir;
    CapturingLog log;
    std::filesystem::create_directories(dir / "config" / "tessarine");
    std::filesystem::create_directories(dir / "dotfiles");
    const auto link = dir / "config" / "tessarine" / "settings.json";
    const auto real = dir / "dotfiles" / "tessarine-settings.json";
    atomicWriteFile(real, "{\"kept\": 1}\n");
    std::filesystem::create_symlink(real, link);
    {
        JsonFileUserDefaults d(link, log);
        EXPECT_EQ(d.intValue("kept"), 1);
        ASSERT_TRUE(d.setBool("saved", true));
    }
    // The save ends in a rename, and a rename onto the link's own path would replace the link with
    // a regular file. The target has to be resolved first, so that the new content lands in
    // dotfiles.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    JsonFileUserDefaults reread(real, log);
    EXPECT_EQ(reread.intValue("kept"), 1);
    EXPECT_EQ(reread.boolValue("saved"), true);
}

TEST(JsonFileUserDefaults, ValuesNestedAsSettingsAreRoundTrippedOneSettingALine) {
    TempDir dir;
    CapturingLog log;
    auto path = dir / "settings.json";
    // The braces make an object: a holds b, which is [1,[2,[3]]], and s is a string with unclosed
    // brackets. Brackets inside a string are text and must not count as nesting.
    const nlohmann::json nested = {{"a", {{"b", {1, {2, {3}}}}}}, {"s", "[{\"not\": [nesting"}};
    {
        JsonFileUserDefaults d(path, log);
        EXPECT_TRUE(d.setValue("nested", nested));
        EXPECT_TRUE(d.setString("selectedASREngine", "parakeet-v3"));
    }
    // Each setting takes one line, indented by two spaces, with its value in compact form however
    // deep it is. Indentation therefore does not grow with the nesting.
    EXPECT_EQ(readFile(path), "{\n  \"nested\": " + nested.dump() + ",\n  \"selectedASREngine\": \"parakeet-v3\"\n}\n");
    JsonFileUserDefaults again(path, log);
    EXPECT_EQ(again.value("nested"), nested);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(JsonFileUserDefaults::encode(nlohmann::json::object()), "{}\n");
}

// It may hold the remote service's key while no keyring is there.
TEST(JsonFileUserDefaults, TheFileIsReadableByItsOwnerOnly) {
    TempDir dir;
    CapturingLog log;
    auto path = dir / "settings.json";
    atomicWriteFile(path, "{}");
    // Starts from a file that others can read, to show that a save tightens the mode of an
    // existing file and does not carry it over.
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    JsonFileUserDefaults d(path, log);
    EXPECT_TRUE(d.setString("key", "value"));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::mask, std::filesystem::perms(0600));
}

// What the sound server calls a device is not always valid UTF-8; such a
// text is stored with U+FFFD in place of each bad sequence, so that it can
// never keep the file from being written.
TEST(JsonFileUserDefaults, TextThatIsNotUtf8IsStoredRepairedAndLaterChangesAreStillWritten) {
    TempDir dir;
    CapturingLog log;
    auto path = dir / "settings.json";
    {
        JsonFileUserDefaults d(path, log);
        EXPECT_TRUE(d.setString("tessarine_original_output_name", "Haut-parleurs \xff\xfe"));
        // Keys and strings inside nested values are repaired too. E2 82 is the start of a
        // three-byte sequence, so it becomes one U+FFFD, whereas FF and FE above become one each.
        EXPECT_TRUE(d.setValue("nested", nlohmann::json{{"k\xc3", {"ok", "bad \xe2\x82"}}}));
        EXPECT_TRUE(d.setBool("later", true));
        // Read from the same instance: the repair happens when the value is set, so memory and
        // file hold the same text.
        EXPECT_EQ(d.stringValue("tessarine_original_output_name"), "Haut-parleurs \uFFFD\uFFFD");
    }
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty log.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    JsonFileUserDefaults again(path, log);
    EXPECT_EQ(again.stringValue("tessarine_original_output_name"), "Haut-parleurs \uFFFD\uFFFD");
    EXPECT_EQ(again.value("nested"), (nlohmann::json{{"k\uFFFD", {"ok", "bad \uFFFD"}}}));
    EXPECT_EQ(again.boolValue("later"), true);
}

TEST(MemoryUserDefaults, StoresTextThatIsNotUtf8Repaired) {
    MemoryUserDefaults d;
    // The memory store repairs as the file store does, so code tested against it sees the same
    // text.
    EXPECT_TRUE(d.setStringArray("names", {"ok", "\xc3"}));
    EXPECT_EQ(d.stringArrayValue("names"), (std::vector<std::string>{"ok", "\uFFFD"}));
}

TEST(JsonFileUserDefaults, AFailedWriteIsReportedToTheCallerAndRetriedWithTheNextChange) {
    TempDir dir;
    CapturingLog log;
    AtomicWriteFaults faults;
    auto path = dir / "settings.json";
    // The store gets the address of faults and follows later changes to it, which lets one
    // instance fail and then recover. Declared before the store, faults also outlives it.
    JsonFileUserDefaults d(path, log, &faults);
    ASSERT_TRUE(d.setInt("wordsPerLine", 8));
    const auto before = readFile(path);

    faults.failAt = AtomicWriteStep::rename;
    const auto failed = d.setString("selectedASREngine", "parakeet-v3");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.failure, "Could not write " + path.string() + ": rename failed: Input/output error");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"⚠️ UserDefaults: " + *failed.failure});
    // The step that fails is the rename, which would have put the new content in place, so the old
    // file is still complete.
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(d.stringValue("selectedASREngine"), "parakeet-v3") << "kept in memory";

    faults.failAt.reset();
    // A save writes the whole set of settings, not just the changed key. This one therefore also
    // carries the engine name left over from the failed write.
    EXPECT_TRUE(d.setBool("x", true));
    JsonFileUserDefaults again(path, log);
    EXPECT_EQ(again.stringValue("selectedASREngine"), "parakeet-v3");
}

// An unreadable file that cannot be moved aside stays as it is: no change
// is written over it until it can be moved.
TEST(JsonFileUserDefaults, AnUnreadableFileThatCannotBeMovedAsideIsNeverOverwritten) {
    TempDir dir;
    CapturingLog log;
    AtomicWriteFaults faults;
    faults.moveAsideFails = true;
    auto path = dir / "settings.json";
    atomicWriteFile(path, "{ not json");
    JsonFileUserDefaults d(path, log, &faults);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"⚠️ UserDefaults: Unreadable settings file " + path.string() +
                                                    " moved to (move failed), starting with defaults"});
    // The change is not written, yet it stays in memory: x reaches the file below together with y.
    const auto refused = d.setBool("x", true);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.failure->find("could not be moved aside"), std::string::npos) << *refused.failure;
    EXPECT_EQ(readFile(path), "{ not json");
    // One entry means that the broken file is alone: neither a moved copy nor a leftover temporary
    // file lies beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

    faults.moveAsideFails = false;
    // The move is tried again with this change, and only after it succeeds is the new file
    // written.
    EXPECT_TRUE(d.setBool("y", true));
    bool foundAside = false;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("settings.json.unreadable-", 0) == 0) {
            foundAside = true;
            EXPECT_EQ(readFile(e.path()), "{ not json");
        }
    EXPECT_TRUE(foundAside);
    JsonFileUserDefaults again(path, log);
    EXPECT_EQ(again.boolValue("x"), true);
    EXPECT_EQ(again.boolValue("y"), true);
}

TEST(UserDefaultsData, RoundTripsEveryLengthThroughBase64) {
    // Lengths 0 to 9 cover the empty input and each remainder modulo 3, on which the Base64
    // padding depends. The byte values wrap at 256: 200, 237, then 274, which is stored as 18.
    for (std::size_t n = 0; n < 10; ++n) {
        Bytes b;
        for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(i * 37 + 200));
        EXPECT_EQ(UserDefaults::decodeData(UserDefaults::encodeData(b)), b) << n;
    }
    // Four characters are a valid Base64 length, so it is the alphabet check that must reject this
    // text.
    EXPECT_EQ(UserDefaults::decodeData(nlohmann::json{{"$data", "%%%%"}}), std::nullopt);
}

}  // namespace

}  // namespace tessarine
