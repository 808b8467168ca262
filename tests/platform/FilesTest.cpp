/*
 * Runs the file functions on real temporary folders. An atomic write goes through a temporary file
 * that is then renamed over the target, so a failure must leave the old contents whole and no
 * extra file behind; a write that was killed can leave its temporary file, which a separate call
 * removes. Symbolic links are followed to the real file by both. The remaining tests cover where
 * the application's data lives, setting a damaged file aside, and reading foreign files within a
 * size limit. Counting or listing the folder after a call is how stray files are noticed.
 */
#include "platform/Files.h"

#include "support/InterruptedWrite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tessarine {

using tessarine::testsupport::ScopedEnv;
using tessarine::testsupport::TempDir;

namespace {

// Counts every direct entry, links and folders included, without going into subfolders. A
// forgotten temporary file therefore shows as one too many.
std::size_t filesIn(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(AtomicWriteFile, WritesANewFileAndCreatesItsFolders) {
    TempDir dir;
    auto path = dir / "a/b/store.json";
    atomicWriteFile(path, "{\"x\":1}");
    EXPECT_EQ(readFile(path), "{\"x\":1}");
    // The second write goes over an existing file, and the count below shows that two writes still
    // leave a single entry.
    atomicWriteFile(path, "second");
    EXPECT_EQ(readFile(path), "second");
    EXPECT_EQ(filesIn(dir / "a/b"), 1u);
}

// The parameter is the step of the write that is made to fail, so each stage is tested for the
// same promise.
class AtomicWriteFailure : public ::testing::TestWithParam<AtomicWriteStep> {};

TEST_P(AtomicWriteFailure, KeepsTheOldFileAndLeavesNoTemporaryFile) {
    TempDir dir;
    auto path = dir / "word_encounters.json";
    atomicWriteFile(path, "old contents that must survive");
    AtomicWriteFaults faults{GetParam()};
    // The new contents are far longer than the old ones and made of one letter, so even a partial
    // overwrite would show in the comparison below.
    EXPECT_THROW(atomicWriteFile(path, std::string(100000, 'n'), &faults), FileWriteError);
    EXPECT_EQ(readFile(path), "old contents that must survive");
    EXPECT_EQ(filesIn(dir.path()), 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, AtomicWriteFailure,
                         ::testing::Values(AtomicWriteStep::createTemp, AtomicWriteStep::write, AtomicWriteStep::flush,
                                           AtomicWriteStep::rename));

TEST(AtomicWriteFile, FailsWhenTheFolderCannotBeMade) {
    TempDir dir;
    // A regular file stands where the folder would have to be, so creating the folder fails. The
    // write must report that and leave the file in the way untouched.
    atomicWriteFile(dir / "plain", "x");
    EXPECT_THROW(atomicWriteFile(dir / "plain/inside.json", "y"), FileWriteError);
    EXPECT_EQ(readFile(dir / "plain"), "x");
}

// A store the learner keeps elsewhere through a symbolic link used to be
// replaced by a regular file at its first write, the real file never updated
// again.
TEST(AtomicWriteFile, WritesThroughASymbolicLinkAndKeepsTheLink) {
    namespace fs = std::filesystem;
    // Each case builds its own kind of link. A plain function pointer is enough because the
    // lambdas capture nothing; they get both paths as arguments.
    struct Case {
        const char* name;
        // Makes `link` lead to a file in `elsewhere`; returns that file.
        fs::path (*make)(const fs::path& link, const fs::path& elsewhere);
    };
    const Case cases[] = {
        {"absolute link",
         [](const fs::path& link, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere / "store.json", link);
             return elsewhere / "store.json";
         }},
        {"relative link",
         [](const fs::path& link, const fs::path& elsewhere) {
             // A relative target is resolved from the folder that holds the link, here "data",
             // hence the step up through "..". Resolving it from the current directory would lead
             // to another place.
             fs::create_symlink(fs::path("..") / elsewhere.filename() / "store.json", link);
             return elsewhere / "store.json";
         }},
        {"a link to a link",
         [](const fs::path& link, const fs::path& elsewhere) {
             // Two links in a row: following only the first would replace middle.json with a
             // regular file.
             fs::create_symlink(elsewhere / "store.json", elsewhere / "middle.json");
             fs::create_symlink(elsewhere / "middle.json", link);
             return elsewhere / "store.json";
         }},
    };
    for (const Case& c : cases) {
        // Links can be made to a file that does not exist yet, so the write is tried both over an
        // old target and through a link that leads nowhere so far.
        for (const bool targetExists : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (targetExists ? ", target there" : ", target missing"));
            TempDir dir;
            fs::create_directories(dir / "data");
            fs::create_directories(dir / "elsewhere");
            const fs::path link = dir / "data" / "store.json";
            const fs::path target = c.make(link, dir / "elsewhere");
            if (targetExists) {
                atomicWriteFile(target, "old");
                // A mode set on purpose, to check below that the file which replaces the target
                // takes over its permissions.
                fs::permissions(target, fs::perms(0640));
            }
            atomicWriteFile(link, "new");
            EXPECT_TRUE(fs::is_symlink(link)) << "the link stays";
            EXPECT_EQ(readFile(target), "new");
            EXPECT_EQ(readFile(link), "new");
            EXPECT_EQ(filesIn(dir / "data"), 1u) << "no temporary file left beside the link";
            if (targetExists) {
                // The mask drops everything but the permission bits, so that only 0640 is
                // compared.
                EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms(0640));
            }
        }
    }
}

TEST(AtomicWriteFile, ALoopOfLinksFailsAndChangesNothing) {
    namespace fs = std::filesystem;
    TempDir dir;
    // a leads to b and b back to a, so there is no real file to find. The write must give up with
    // an error rather than follow the links for ever or replace one of them.
    fs::create_symlink(dir / "b", dir / "a");
    fs::create_symlink(dir / "a", dir / "b");
    EXPECT_THROW(atomicWriteFile(dir / "a", "x"), FileWriteError);
    EXPECT_TRUE(fs::is_symlink(dir / "a"));
    EXPECT_TRUE(fs::is_symlink(dir / "b"));
    EXPECT_EQ(filesIn(dir.path()), 2u);
}

// Like filesIn, but with the names, so that a test can tell which entry went missing and not only
// how many.
std::set<std::string> namesIn(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(RemoveLeftoverWriteFiles, RemovesWhatKilledWritesOfTheFileLeftAndNothingElse) {
    namespace fs = std::filesystem;
    TempDir dir;
    const fs::path store = dir / "transcription_sessions.json";
    atomicWriteFile(store, "[]");
    // Two leftovers of the same store, to show that one call removes all of them and not just the
    // first it meets.
    const fs::path first = testsupport::leaveInterruptedWrite(store);
    const fs::path second = testsupport::leaveInterruptedWrite(store);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(first.filename().string().rfind(".transcription_sessions.json.tmp-", 0), 0u) << first;

    // Names a write of this file never leaves, and what is not a file.
    const std::vector<std::string> others{
        ".transcription_sessions.json.tmp-abc12",       // too short
        ".transcription_sessions.json.tmp-abc1234",     // too long
        ".transcription_sessions.json.tmp-ab-12c",      // not a letter or digit
        ".transcription_sessions.json.tmp-ab\u00e912",  // nor this
        "transcription_sessions.json.tmp-abc123",       // no leading dot
        ".transcription_sessions.json.bak-abc123",
        ".transcription_qa_messages.json.tmp-abc123",  // another store's
        ".vocabulary.json.tmp-abc123",                 // the companion player's
        "transcription_sessions.json.unreadable-20250301T140509Z",
    };
    // These go through atomicWriteFile itself, which leaves no temporary file on success, so the
    // folder holds exactly the names listed.
    for (const std::string& name : others) atomicWriteFile(dir / name, "keep");
    // "Folder" and "Linked" have six letters like a real suffix, so these two names fit the
    // pattern. Only the kind of entry, a folder and a link, keeps them from being removed.
    fs::create_directory(dir / ".transcription_sessions.json.tmp-Folder");
    atomicWriteFile(dir / "linked", "keep");
    fs::create_symlink(dir / "linked", dir / ".transcription_sessions.json.tmp-Linked");
    // Taken from the folder before the removal, less the two leftovers, so it covers the store,
    // the linked file and each look-alike without listing them again.
    const std::set<std::string> kept = [&] {
        std::set<std::string> names = namesIn(dir.path());
        names.erase(first.filename().string());
        names.erase(second.filename().string());
        return names;
    }();

    const std::vector<fs::path> removed = removeLeftoverWriteFiles(store);
    // Compared as sets because a directory is listed in no particular order.
    EXPECT_EQ(std::set<fs::path>(removed.begin(), removed.end()), (std::set<fs::path>{first, second}));
    EXPECT_EQ(namesIn(dir.path()), kept);
    EXPECT_EQ(readFile(store), "[]");
    EXPECT_EQ(readFile(dir / "linked"), "keep");
    EXPECT_TRUE(removeLeftoverWriteFiles(store).empty());
}

TEST(RemoveLeftoverWriteFiles, LooksWhereAWriteThroughALinkWrites) {
    namespace fs = std::filesystem;
    TempDir dir;
    fs::create_directories(dir / "data");
    const fs::path target = dir / "synced" / "settings.json";
    atomicWriteFile(target, "{}");
    const fs::path link = dir / "data" / "settings.json";
    fs::create_symlink(target, link);

    // The write is interrupted through the link, yet its temporary file lies beside the target. A
    // search in the link's own folder would miss it.
    const fs::path left = testsupport::leaveInterruptedWrite(link);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.parent_path(), target.parent_path());
    EXPECT_EQ(removeLeftoverWriteFiles(link), std::vector<fs::path>{left});
    EXPECT_EQ(namesIn(dir / "synced"), std::set<std::string>{"settings.json"});
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(link), "{}");
}

TEST(RemoveLeftoverWriteFiles, AMissingFolderOrALoopOfLinksIsNoError) {
    namespace fs = std::filesystem;
    TempDir dir;
    // With no folder there can be nothing left over, so the result is empty instead of an
    // exception. The same holds for a loop of links, although writing to one throws.
    EXPECT_TRUE(removeLeftoverWriteFiles(dir / "missing" / "store.json").empty());
    fs::create_symlink(dir / "b", dir / "a");
    fs::create_symlink(dir / "a", dir / "b");
    EXPECT_TRUE(removeLeftoverWriteFiles(dir / "a").empty());
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a", "b"}));
}

TEST(ApplicationSupportDirectory, FollowsXdgDataHomeThenHome) {
    {
        // The inner braces end this setting before the next one begins.
        ScopedEnv data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(applicationSupportDirectory(), std::filesystem::path("/srv/data/Tessarine"));
    }
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", "/home/learner");
    EXPECT_EQ(applicationSupportDirectory(), std::filesystem::path("/home/learner/.local/share/Tessarine"));
    // Overrides the removal above, so the same expected path now shows that a relative value is
    // treated as if it were not set.
    ScopedEnv relative("XDG_DATA_HOME", "relative/path");  // not absolute: ignored
    EXPECT_EQ(applicationSupportDirectory(), std::filesystem::path("/home/learner/.local/share/Tessarine"));
}

TEST(MoveAside, RenamesTheFileSoANewOneCanBeWritten) {
    TempDir dir;
    auto path = dir / "store.json";
    atomicWriteFile(path, "garbage");
    auto aside = moveAside(path);
    // Asserted because the new path is dereferenced below; a missing file gives an empty result,
    // as the last line checks.
    ASSERT_TRUE(aside);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(readFile(*aside), "garbage");
    EXPECT_NE(aside->filename().string().find("store.json.unreadable-"), std::string::npos);
    EXPECT_FALSE(moveAside(dir / "missing.json"));
}

}  // namespace

namespace {

TEST(ReadForeignFile, ReadsOnlyRegularFilesWithinTheLimit) {
    TempDir dir;
    atomicWriteFile(dir / "ok.json", "12345");
    // Eleven bytes against the limit of 10 used in the loop, the smallest size that is too large.
    atomicWriteFile(dir / "big.json", std::string(11, 'x'));
    // Opening a pipe for reading normally waits until someone writes to it. As nobody does here,
    // the test would hang if the kind of file were not dealt with first.
    ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    // The link leads to a good regular file and must still be refused, so the check is on the link
    // itself and not on its target.
    std::filesystem::create_symlink(dir / "ok.json", dir / "link.json");
    std::filesystem::create_directory(dir / "folder.json");
    struct Case {
        const char* name;
        ForeignFileStatus status;
    };
    for (const Case& c :
         {Case{"ok.json", ForeignFileStatus::ok}, Case{"big.json", ForeignFileStatus::tooLarge},
          Case{"fifo.json", ForeignFileStatus::notRegularFile}, Case{"link.json", ForeignFileStatus::notRegularFile},
          Case{"folder.json", ForeignFileStatus::notRegularFile}, Case{"none.json", ForeignFileStatus::missing}}) {
        SCOPED_TRACE(c.name);
        const ForeignFile file = readForeignFile(dir / c.name, 10);
        EXPECT_EQ(file.status, c.status);
        // An identity depends on the kind of file and not on its size: the file that is too large
        // has one, while the pipe, the link, the folder and the missing file have none.
        EXPECT_EQ(regularFileIdentity(dir / c.name).has_value(),
                  c.status == ForeignFileStatus::ok || c.status == ForeignFileStatus::tooLarge);
    }
    // Five bytes with a limit of 5: the limit itself is still allowed.
    const ForeignFile ok = readForeignFile(dir / "ok.json", 5);
    EXPECT_EQ(ok.bytes, "12345");
    EXPECT_EQ(ok.identity, *regularFileIdentity(dir / "ok.json"));
    // The new contents have the same length, so size alone could not tell the two files apart.
    atomicWriteFile(dir / "ok.json", "54321");
    EXPECT_NE(ok.identity, *regularFileIdentity(dir / "ok.json")) << "replaced by a rename";
}

}  // namespace

}  // namespace tessarine
