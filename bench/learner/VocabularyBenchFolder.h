#pragma once
// The vocabulary folder the learner benchmarks share: a snapshot of the
// companion player holding 50,000 words (19.6 MB), then 1,000 deposits of 5
// changed and 5 new words each, every tenth one a deletion of 5 words.
// Made once per process in a temporary folder.

#include "learner/SharedVocabularyFile.h"
#include "learner/ParetoProficiencyCalculator.h"
#include "learner/VocabularyRepository.h"
#include "learner/WordTracker.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/testing/FakeCrossAppBus.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tessarine::benchsupport {

inline constexpr int kSnapshotWords = 50000;
inline constexpr int kDeposits = 1000;

inline VocabularyItem benchWord(int i, const std::string& translation) {
    VocabularyItem item;
    item.id = Uuid::random();
    item.lemma = (i % 7 == 0 ? "Élan" : "mot") + std::to_string(i);
    item.translation = translation;
    item.language = Language::french;
    item.partOfSpeech = PartOfSpeech::noun;
    item.cefrLevel = CEFRLevel::b1;
    item.dateAdded = Date::fromUnixSeconds(1700000000.0 + i);
    item.reviewCount = i % 9;
    item.masteryLevel = MasteryLevel::learning;
    item.sourceContext = "Une ligne de sous-titre, avec \"guillemets\", pour le mot " + std::to_string(i) + ".";
    return item;
}

// A folder shared with the companion player: its snapshot of 50,000 words,
// then 1,000 deposits of 5 changed and 5 new words each, every tenth one a
// deletion of 5 words.
class VocabularyFolder {
public:
    VocabularyFolder() {
        SharedVocabularyFile::Snapshot snapshot;
        for (int i = 0; i < kSnapshotWords; ++i)
            snapshot.entries.push_back({benchWord(i, "traduction " + std::to_string(i)),
                                        SharedVocabularyFile::SyncState::synced, Date::fromUnixSeconds(1700000000)});
        atomicWriteFile(dir.path() / "Tessarine" / "vocabulary.json", SharedVocabularyFile::encodeSnapshot(snapshot));
        TimeOrderedUuidGenerator uuids;
        int next = kSnapshotWords;
        for (int d = 0; d < kDeposits; ++d) {
            SharedVocabularyFile::Deposit deposit;
            deposit.createdAt = Date::fromUnixSeconds(1740000000.0 + d);
            deposit.kind = d % 10 == 9 ? SharedVocabularyFile::Deposit::Kind::delete_
                                       : SharedVocabularyFile::Deposit::Kind::upsert;
            for (int k = 0; k < 5; ++k)
                deposit.items.push_back(
                    snapshot.entries[static_cast<std::size_t>((d * 37 + k * 11) % kSnapshotWords)].item);
            if (deposit.kind == SharedVocabularyFile::Deposit::Kind::upsert) {
                for (auto& item : deposit.items) item.reviewCount += 1;
                for (int k = 0; k < 5; ++k) deposit.items.push_back(benchWord(next++, "nouveau"));
            }
            const auto name = SharedVocabularyFile::depositFileName(
                deposit.createdAt, uuids.next(static_cast<std::int64_t>(deposit.createdAt.unixSeconds() * 1000)));
            atomicWriteFile(dir.path() / "Tessarine" / "inbox" / name, SharedVocabularyFile::encodeDeposit(deposit));
        }
    }
    SharedVocabularyFile::Locations locations() const {
        return {dir.path() / "Tessarine", dir.path() / "Tessarine AI" / "vocabulary.json"};
    }
    // Removes the deposits a benchmark added, so that the next one starts
    // from the same folder.
    void removeDepositsAfter(std::size_t count) {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(dir.path() / "Tessarine" / "inbox"))
            files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (std::size_t i = count; i < files.size(); ++i) std::filesystem::remove(files[i]);
    }

    testsupport::TempDir dir;
};

inline VocabularyFolder& folder() {
    static VocabularyFolder shared;
    return shared;
}

// The store over a folder, as the program makes it.
struct Store {
    explicit Store(const SharedVocabularyFile::Locations& locations)
        : shared(bus, queue, defaults, log, locations),
          repository(defaults, log, calculator, tracker, shared, bus, queue) {}

    testing::ManualMainQueue queue;
    NullLog log;
    MemoryUserDefaults defaults;
    testing::FakeCrossAppBus bus;
    testsupport::TempDir scratch;
    ParetoProficiencyCalculator calculator{queue, log, scratch.path()};
    WordTracker tracker{queue, log, scratch.path() / "word_encounters.json"};
    SharedVocabularyFile shared;
    VocabularyRepository repository;
};

}  // namespace tessarine::benchsupport
