/*
 * Writes small SQLite packs into a temporary folder and looks words up in them through
 * SqliteDictionaryPacks. A pack name such as "fr-en" leads to the file of that name in the folder,
 * which is opened at first use and then kept. Failure to find a pack is remembered too, so the
 * order of writing a file and first asking for it matters. An opened pack leaves one line in the
 * log, which the tests use to count openings.
 */
#include "platform/sqlite/SqliteDictionaryPacks.h"

#include "platform/testing/CapturingLog.h"
#include "support/DictionaryPackFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace tessarine {
namespace {

using testsupport::DictionaryPackWord;
using testsupport::writeDictionaryPack;

// The folder lies two levels below the temporary directory and does not exist at first; the
// pack-escape test needs exactly that depth. GoogleTest makes a new fixture for each test, so the
// log starts empty.
class SqliteDictionaryPacksTest : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return dir_.path() / "TessarinePlayer" / "Dictionaries"; }

    testsupport::TempDir dir_;
    testing::CapturingLog log_;
};

TEST_F(SqliteDictionaryPacksTest, ReadsTheFirstRowOfTheWord) {
    // Rows as FreeDict's French-English dictionary has them.
    writeDictionaryPack(folder() / "fr-en.sqlite",
                        {{"poulet", "pulɛ", "n", "jeune poule", "chicken|hen", "un poulet rôti"},
                         {"poulet", "pulɛ", "n", "second row", "cop", std::nullopt},
                         {"nager", "naʒe", "v", std::nullopt, "float|swim", std::nullopt}});
    SqliteDictionaryPacks packs(log_, folder());
    const auto row = packs.query("poulet", "fr-en");
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, (DictionaryPackRow{"pulɛ", "n", "jeune poule", "chicken|hen", "un poulet rôti"}));
    // SQLite text comparison respects case unless told otherwise, so the capital P finds no row.
    EXPECT_FALSE(packs.query("Poulet", "fr-en"));  // the word is compared exactly
    EXPECT_FALSE(packs.query("absent", "fr-en"));
    EXPECT_TRUE(packs.hasPack("fr-en"));
    EXPECT_FALSE(packs.hasPack("de-en"));
    // One line after three lookups and two hasPack calls: the connection is reused, and asking for
    // the absent de-en logs nothing.
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"📚 SharedDictionaries : pack fr-en ouvert"});
}

TEST_F(SqliteDictionaryPacksTest, NullAndEmptyColumnsAreAbsent) {
    writeDictionaryPack(folder() / "de-en.sqlite", {{"aal", std::nullopt, "", std::nullopt, std::nullopt, ""}});
    SqliteDictionaryPacks packs(log_, folder());
    const auto row = packs.query("aal", "de-en");
    ASSERT_TRUE(row);
    // The row itself is found, so the result is present but has no field set; a word not in the
    // pack gives no result at all.
    EXPECT_EQ(*row, DictionaryPackRow{});
}

// A pack is another program's file: a bad byte in it must not travel on into
// a gloss and a stored session.
TEST_F(SqliteDictionaryPacksTest, TextThatIsNotUtf8ComesOutRepaired) {
    // Three kinds of bad byte: FF never occurs in UTF-8, while C3 and E9 begin sequences that are
    // cut off. One replacement character stands in for each, and the good text before it stays.
    writeDictionaryPack(folder() / "fr-en.sqlite", {{"chat", "\xff", "n", "d\xC3", "cat\xE9", "ok"}});
    SqliteDictionaryPacks packs(log_, folder());
    const auto row = packs.query("chat", "fr-en");
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, (DictionaryPackRow{"\uFFFD", "n", "d\uFFFD", "cat\uFFFD", "ok"}));
}

TEST_F(SqliteDictionaryPacksTest, MissingPackIsUnavailableUntilTheNextLaunch) {
    SqliteDictionaryPacks packs(log_, folder());
    EXPECT_FALSE(packs.query("chat", "fr-en"));
    // The folder is made even though the companion has none.
    EXPECT_TRUE(std::filesystem::is_directory(folder()));
    writeDictionaryPack(folder() / "fr-en.sqlite", {{"chat", {}, {}, {}, "cat", {}}});
    // The file exists by now, but this instance remembers the miss and does not look again.
    EXPECT_FALSE(packs.query("chat", "fr-en"));
    EXPECT_TRUE(log_.lines().empty());
    // A new instance (the next launch) finds it.
    SqliteDictionaryPacks later(log_, folder());
    EXPECT_TRUE(later.query("chat", "fr-en"));
}

TEST_F(SqliteDictionaryPacksTest, RandomBytesGiveNothing) {
    std::filesystem::create_directories(folder());
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string bytes(8192, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the lookup.
    std::ofstream(folder() / "es-en.sqlite", std::ios::binary) << bytes;
    SqliteDictionaryPacks packs(log_, folder());
    EXPECT_FALSE(packs.query("hola", "es-en"));
    // The second lookup meets whatever the failed first one left behind, and must end the same
    // way.
    EXPECT_FALSE(packs.query("hola", "es-en"));
}

TEST_F(SqliteDictionaryPacksTest, PackWithoutTheTableGivesNothing) {
    writeDictionaryPack(folder() / "it-en.sqlite", {});
    SqliteDictionaryPacks packs(log_, folder());
    EXPECT_FALSE(packs.query("ciao", "it-en"));
}

TEST_F(SqliteDictionaryPacksTest, OnlyRegularFilesUnderPairNamesAreOpened) {
    std::filesystem::create_directories(folder() / "pt-en.sqlite");
    // Opening a FIFO for reading waits until someone opens it for writing, and nobody does here.
    // The file's type must therefore be known before the open, or the test hangs.
    ASSERT_EQ(mkfifo((folder() / "nl-en.sqlite").c_str(), 0600), 0);
    writeDictionaryPack(dir_.path() / "outside.sqlite", {{"x", {}, {}, {}, "y", {}}});
    SqliteDictionaryPacks packs(log_, folder());
    EXPECT_FALSE(packs.query("olá", "pt-en"));
    EXPECT_FALSE(packs.query("hallo", "nl-en"));  // would block on open
    // From folder() this path leads to the outside.sqlite written above, which does hold "x". A
    // result would mean the name was used as a path without a check.
    EXPECT_FALSE(packs.query("x", "../../outside"));
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(SqliteDictionaryPacksTest, ReadOnlyNeverWritesThePack) {
    writeDictionaryPack(folder() / "fr-en.sqlite", {{"chat", {}, {}, {}, "cat", {}}});
    ASSERT_EQ(chmod((folder() / "fr-en.sqlite").c_str(), 0444), 0);
    SqliteDictionaryPacks packs(log_, folder());
    EXPECT_TRUE(packs.query("chat", "fr-en"));
    // SQLite puts its rollback journal beside the database when it writes, so a file of this name
    // would betray a write.
    EXPECT_FALSE(std::filesystem::exists(folder() / "fr-en.sqlite-journal"));
}

TEST_F(SqliteDictionaryPacksTest, EightFirstLookupsAtOnceOpenOneConnection) {
    writeDictionaryPack(folder() / "fr-en.sqlite", {{"chat", {}, {}, {}, "cat", {}}});
    // Only an instance's first lookup opens the pack, so each round needs a new instance to give
    // the threads another chance to collide. The log is cleared to count that round's openings
    // alone.
    for (int round = 0; round < 5; ++round) {
        log_.clear();
        SqliteDictionaryPacks packs(log_, folder());
        std::vector<std::thread> threads;
        std::atomic<int> found = 0;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                if (packs.query("chat", "fr-en")) ++found;
            });
        // Joining comes before the counts are read and before `packs`, which the threads use by
        // reference, is destroyed.
        for (auto& t : threads) t.join();
        EXPECT_EQ(found, 8);
        // Two threads that both found the pack unopened and opened it would leave two lines.
        EXPECT_EQ(log_.lines(), std::vector<std::string>{"📚 SharedDictionaries : pack fr-en ouvert"});
    }
}

TEST(SqliteDictionaryPacksFolderTest, LivesBesideTheApplicationFolder) {
    testsupport::TempXdgHome home;
    EXPECT_EQ(SqliteDictionaryPacks::defaultFolder(), home.dataHome() / "TessarinePlayer" / "Dictionaries");
    // The flags are pinned as a plain number, so any change to how packs are opened fails here.
    EXPECT_EQ(SqliteDictionaryPacks::kOpenFlags, 65537);
}

}  // namespace
}  // namespace tessarine
