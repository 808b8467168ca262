// The vocabulary window's exports through the fake save dialog into a
// temporary folder.

#include "learner/VocabularyExporter.h"

#include "StoreFixture.h"
#include "platform/testing/FakeSavePanel.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using testfixtures::word;

// Seeds one word with a semicolon in its translation and double quotes in its context, and one
// plain word without a context. Between them they make the flash card text quote a field, double
// the inner quotes and leave a field empty.
class VocabularyExporterTest : public testfixtures::StoreFixture {
protected:
    VocabularyExporterTest() {
        auto chat = word("chat", 1, Language::french, "cat; feline");
        chat.sourceContext = "Le \"chat\" dort.";
        add({chat, word("dog", 2, Language::english, "chien")});
    }
    testing::FakeSavePanel panel;
    // Stays below panel: members are built in declaration order, and the exporter is handed the
    // panel when it is built.
    VocabularyExporter exporter{repository(), panel, log};
};

TEST_F(VocabularyExporterTest, BothExportsSaveTheStoresWholeTextUnderTheirNames) {
    // The expected texts are taken from the store while this table is built, before an export
    // runs, so the exporter has to write them unaltered.
    const std::pair<std::function<void()>, std::pair<std::string, std::string>> cases[] = {
        {[&] { exporter.exportCSV(); }, {"vocabulary.csv", repository().exportCSV()}},
        {[&] { exporter.exportAnki(); }, {"vocabulary-anki.txt", repository().exportAnki()}},
    };
    for (const auto& [run, expected] : cases) {
        run();
        ASSERT_TRUE(panel.isOpen());
        EXPECT_EQ(panel.requests.back().proposedFileName, expected.first);
        const fs::path file = home.root() / "out" / expected.first;
        panel.choose(file);
        EXPECT_EQ(readFile(file), expected.second);
    }
    EXPECT_EQ(exporter.alert(), std::nullopt);
}

TEST_F(VocabularyExporterTest, TheFlashCardFileReadsAsAnImportFile) {
    exporter.exportAnki();
    const fs::path file = home.root() / "anki.txt";
    panel.choose(file);
    // The separator inside "cat; feline" forces quotes round that field, and the quotes round chat
    // are doubled inside theirs. The second row ends in a semicolon because its third field, the
    // context, is empty.
    EXPECT_EQ(readFile(file),
              "#separator:Semicolon\n"
              "#html:false\n"
              "chat;\"cat; feline\";\"Le \"\"chat\"\" dort.\"\n"
              "dog;chien;\n");
}

TEST_F(VocabularyExporterTest, CancellingWritesAndShowsNothing) {
    exporter.exportCSV();
    panel.cancel();
    EXPECT_EQ(exporter.alert(), std::nullopt);
    // Cancelling is not treated as a failure, so the log stays without a failure line too.
    EXPECT_TRUE(log.linesStartingWith("Vocabulary export failed").empty());
}

TEST_F(VocabularyExporterTest, AFailedWriteShowsTheAlertAndKeepsTheOldFile) {
    const fs::path file = home.root() / "vocabulary.csv";
    atomicWriteFile(file, "old");
    // Makes the write fail at its rename step, before the new text has taken the place of the old
    // file.
    exporter.setWriteFaults(AtomicWriteFaults{AtomicWriteStep::rename});
    exporter.exportCSV();
    panel.choose(file);
    ASSERT_TRUE(exporter.alert().has_value());
    // rfind with position 0 can match only at the very start, so a result of 0 means the alert
    // begins with this prefix. The reason after it is left open.
    EXPECT_EQ(exporter.alert()->rfind("Failed to save file: ", 0), 0u);
    EXPECT_EQ(readFile(file), "old");
    EXPECT_EQ(log.linesStartingWith("Vocabulary export failed: ").size(), 1u);
    exporter.dismissAlert();
    EXPECT_EQ(exporter.alert(), std::nullopt);
}

}  // namespace
}  // namespace tessarine
