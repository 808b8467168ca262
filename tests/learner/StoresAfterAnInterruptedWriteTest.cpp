// The learner's stores after a run killed in the middle of a write: the next
// start removes what that write left beside each store's file, and nothing of
// anyone else's.

#include "learner/SharedVocabularyFile.h"
#include "learner/TranscriptionRepository.h"
#include "learner/WordTracker.h"

#include "platform/Files.h"
#include "platform/JsonFileUserDefaults.h"
#include "platform/UserDefaults.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeCrossAppBus.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/InterruptedWrite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using testing::CapturingLog;
using testing::ManualMainQueue;

bool logged(const CapturingLog& log, const std::string& text) {
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

struct Store {
    const char* name;
    const char* file;
    const char* contents;  // a file the store reads whole
    // Opens the store over `folder` as a start does, and lets it read.
    std::function<void(const fs::path& folder, ManualMainQueue&, CapturingLog&)> open;
};

TEST(StoresAfterAnInterruptedWrite, EachStoreRemovesWhatItsKilledWriteLeftAtTheNextStart) {
    const auto openSharedVocabulary = [](const fs::path& folder, ManualMainQueue& queue, CapturingLog& log) {
        testing::FakeCrossAppBus bus;
        MemoryUserDefaults defaults;
        SharedVocabularyFile shared(bus, queue.clock(), defaults, log,
                                    {folder, folder.parent_path() / "Tessarine AI" / "vocabulary.json"});
        shared.load();
    };
    const std::vector<Store> stores{
        {"settings", "settings.json", "{}\n",
         [](const fs::path& folder, ManualMainQueue&, CapturingLog& log) {
             JsonFileUserDefaults defaults(folder / "settings.json", log);
         }},
        {"word encounters", "word_encounters.json", "[]",
         [](const fs::path& folder, ManualMainQueue& queue, CapturingLog& log) {
             WordTracker tracker(queue, log, folder / "word_encounters.json");
         }},
        {"transcripts", TranscriptionRepository::kSessionsFileName, "[]",
         [](const fs::path& folder, ManualMainQueue& queue, CapturingLog& log) {
             TranscriptionRepository store(queue, log, folder);
             store.flush();
         }},
        {"Q&A messages", TranscriptionRepository::kQAMessagesFileName, "{}",
         [](const fs::path& folder, ManualMainQueue& queue, CapturingLog& log) {
             TranscriptionRepository store(queue, log, folder);
             store.flush();
         }},
        {"pending vocabulary changes", SharedVocabularyFile::kPendingFileName, "[]", openSharedVocabulary},
        // A deposit's name is not known before it is written.
        {"a vocabulary change", "inbox/ai-1740837909-0196.json", "{}", openSharedVocabulary},
    };
    for (const Store& store : stores) {
        SCOPED_TRACE(store.name);
        testsupport::TempDir dir;
        const fs::path folder = dir / "Tessarine";
        const fs::path file = folder / store.file;
        atomicWriteFile(file, store.contents);
        const fs::path left = testsupport::leaveInterruptedWrite(file);
        ASSERT_FALSE(left.empty());
        // The companion player's own, and another file's.
        const fs::path companions = folder / ".vocabulary.json.tmp-Ab12Cd";
        atomicWriteFile(companions, "{}");
        const fs::path deposit = folder / "inbox" / "ai-1740837909-0195.json";
        atomicWriteFile(deposit, "{}");
        const fs::path companionsDeposit = folder / "inbox" / ".player-1740837909.json.tmp-Ab12Cd";
        atomicWriteFile(companionsDeposit, "{}");

        ManualMainQueue queue;
        CapturingLog log;
        store.open(folder, queue, log);

        EXPECT_FALSE(fs::exists(left)) << left;
        EXPECT_TRUE(logged(log, "Removed " + left.string() + ", left by an interrupted write"));
        EXPECT_TRUE(fs::exists(companions));
        EXPECT_TRUE(fs::exists(deposit));
        EXPECT_TRUE(fs::exists(companionsDeposit));
        // The file the write was to replace was read as it stood, not set aside.
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find("unreadable"), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace tessarine
