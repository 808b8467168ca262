#include "platform/Files.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tessarine;
using tessarine::testsupport::ScopedEnv;
using tessarine::testsupport::TempDir;

namespace {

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
    atomicWriteFile(path, "second");
    EXPECT_EQ(readFile(path), "second");
    EXPECT_EQ(filesIn(dir / "a/b"), 1u);
}

class AtomicWriteFailure : public ::testing::TestWithParam<AtomicWriteStep> {};

TEST_P(AtomicWriteFailure, KeepsTheOldFileAndLeavesNoTemporaryFile) {
    TempDir dir;
    auto path = dir / "word_encounters.json";
    atomicWriteFile(path, "old contents that must survive");
    AtomicWriteFaults faults{GetParam()};
    EXPECT_THROW(atomicWriteFile(path, std::string(100000, 'n'), &faults), FileWriteError);
    EXPECT_EQ(readFile(path), "old contents that must survive");
    EXPECT_EQ(filesIn(dir.path()), 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, AtomicWriteFailure,
                         ::testing::Values(AtomicWriteStep::createTemp, AtomicWriteStep::write,
                                           AtomicWriteStep::flush, AtomicWriteStep::rename));

TEST(AtomicWriteFile, FailsWhenTheFolderCannotBeMade) {
    TempDir dir;
    atomicWriteFile(dir / "plain", "x");
    EXPECT_THROW(atomicWriteFile(dir / "plain/inside.json", "y"), FileWriteError);
    EXPECT_EQ(readFile(dir / "plain"), "x");
}

TEST(ApplicationSupportDirectory, FollowsXdgDataHomeThenHome) {
    {
        ScopedEnv data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(applicationSupportDirectory(), std::filesystem::path("/srv/data/Tessarine"));
    }
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", "/home/learner");
    EXPECT_EQ(applicationSupportDirectory(), std::filesystem::path("/home/learner/.local/share/Tessarine"));
    ScopedEnv relative("XDG_DATA_HOME", "relative/path");  // not absolute: ignored
    EXPECT_EQ(applicationSupportDirectory(), std::filesystem::path("/home/learner/.local/share/Tessarine"));
}

TEST(MoveAside, RenamesTheFileSoANewOneCanBeWritten) {
    TempDir dir;
    auto path = dir / "store.json";
    atomicWriteFile(path, "garbage");
    auto aside = moveAside(path);
    ASSERT_TRUE(aside);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(readFile(*aside), "garbage");
    EXPECT_NE(aside->filename().string().find("store.json.unreadable-"), std::string::npos);
    EXPECT_FALSE(moveAside(dir / "missing.json"));
}

}  // namespace
