/*
 * Answers the player's bus requests and merges word deposits from the inbox folder into one
 * snapshot file. Both handlers are subscribed in the constructor, and foldInbox() can also be
 * called directly. A fold collects the files, reads the snapshot, applies the deposits in memory,
 * writes the result, and only then removes the files and posts the change.
 */
#include "CompanionStandIn.h"

#include "learner/SharedVocabularyFile.h"
#include "platform/Date.h"
#include "platform/Files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace tessarine::standin {

namespace fs = std::filesystem;

CompanionStandIn::CompanionStandIn(CrossAppBus& bus, fs::path sharedFolder, Log& log)
    : bus_(bus), sharedFolder_(std::move(sharedFolder)), log_(log) {
    // The handlers capture this, so the object must not be moved or destroyed while the
    // subscriptions in observers_ are active.
    observers_.push_back(
        bus_.observe("app.tessarine.player.requestState",
                     [this](const std::string&, const nlohmann::json&, const std::string&) { postPlayerState(); }));
    observers_.push_back(
        bus_.observe(SharedVocabularyFile::kInboxNotification,
                     [this](const std::string&, const nlohmann::json&, const std::string&) { foldInbox(); }));
}

void CompanionStandIn::postPlayerState() {
    bus_.post("app.tessarine.player.state",
              nlohmann::json{{"running", true}, {"signedIn", false}, {"hostsMenu", false}});
}

std::size_t CompanionStandIn::foldInbox() {
    const fs::path inbox = sharedFolder_ / "inbox";
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(inbox, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Dot files are skipped whatever their extension.
        if (name.empty() || name.front() == '.' || it->path().extension() != ".json") continue;
        if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
        files.push_back(it->path());
    }
    if (files.empty()) return 0;
    // Directory order is unspecified, and for the same word the later deposit wins.
    std::sort(files.begin(), files.end());

    const fs::path snapshotPath = sharedFolder_ / "vocabulary.json";
    SharedVocabularyFile::Snapshot snapshot;
    // With no snapshot to read, the fold starts from an empty one. An undecodable one ends it, so
    // that it is not overwritten.
    if (const auto text = readFile(snapshotPath)) {
        try {
            snapshot = SharedVocabularyFile::decodeSnapshot(*text);
        } catch (const std::exception& e) {
            log_.line("companion stand-in: vocabulary.json is unreadable, inbox left as it is: " +
                      std::string(e.what()));
            return 0;
        }
    }

    std::vector<fs::path> folded;
    for (const auto& file : files) {
        const auto text = readFile(file);
        if (!text) continue;
        SharedVocabularyFile::Deposit deposit;
        try {
            deposit = SharedVocabularyFile::decodeDeposit(*text);
        } catch (const std::exception& e) {
            log_.line("companion stand-in: deposit " + file.filename().string() + " left in the inbox: " + e.what());
            continue;
        }
        for (const auto& item : deposit.items) {
            const std::string key = SharedVocabularyFile::wordKey(item);
            auto& entries = snapshot.entries;
            const auto same = [&](const SharedVocabularyFile::Entry& e) {
                return SharedVocabularyFile::wordKey(e.item) == key;
            };
            // Deleting a word the snapshot lacks changes nothing, and the deposit still counts as
            // folded.
            if (deposit.kind == SharedVocabularyFile::Deposit::Kind::delete_) {
                entries.erase(std::remove_if(entries.begin(), entries.end(), same), entries.end());
                continue;
            }
            const auto it = std::find_if(entries.begin(), entries.end(), same);
            SharedVocabularyFile::Entry entry{item, SharedVocabularyFile::SyncState::synced, deposit.createdAt};
            if (it != entries.end())
                *it = std::move(entry);
            else
                entries.push_back(std::move(entry));
        }
        folded.push_back(file);
    }
    if (folded.empty()) return 0;

    try {
        // Written before any deposit is removed, so a failed write loses none. Deposits left
        // behind can be folded again with the same result, since entries are replaced by word key.
        atomicWriteFile(snapshotPath, SharedVocabularyFile::encodeSnapshot(snapshot));
    } catch (const std::exception& e) {
        log_.line("companion stand-in: cannot write vocabulary.json, inbox kept: " + std::string(e.what()));
        return 0;
    }
    for (const auto& file : folded) fs::remove(file, error);
    bus_.post(SharedVocabularyFile::kChangedNotification);
    log_.line("companion stand-in: folded " + std::to_string(folded.size()) + " deposit(s)");
    return folded.size();
}

}  // namespace tessarine::standin
