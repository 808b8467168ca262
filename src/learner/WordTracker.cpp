/*
 * Counts lemmas in an in-memory map and mirrors that map to a JSON file. An encounter is queued
 * from the calling thread, applied on the main queue, and may then trigger an eviction, a mark for
 * automatic addition and a save. Loading and saving both handle the whole map, and they share
 * unreadableFileInPlace_, which stops a save from replacing a file that could be neither read nor
 * moved. The map has no useful order, so eviction scans it and the export sorts it.
 */
#include "learner/WordTracker.h"

#include "learner/CsvWriter.h"

#include "platform/Unicode.h"
#include "model/JsonCoding.h"
#include "platform/DateFormat.h"
#include "platform/Uuid.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>

namespace tessarine {

namespace fs = std::filesystem;

namespace {

// With an empty lemma this gives the prefix shared by one language's keys ("fr:"), which
// knownLemmas() relies on. The colon belongs to the prefix, so a code that merely begins with
// another code does not match.
std::string keyFor(Language language, std::string_view lemma) {
    std::string key(rawValue(language));
    key += ':';
    key += lemma;
    return key;
}

}  // namespace

fs::path WordTracker::defaultEncountersFile() { return applicationSupportDirectory() / "word_encounters.json"; }

WordTracker::WordTracker(MainQueue& mainQueue, Log& log, fs::path encountersFile, const AtomicWriteFaults* writeFaults)
    : mainQueue_(mainQueue), log_(log), encountersFile_(std::move(encountersFile)), writeFaults_(writeFaults) {
    load();
}

Subscription WordTracker::subscribe(std::function<void(const Encounters&)> handler) {
    mainThread_.check();
    return encounteredWords_.subscribe(std::move(handler));
}

void WordTracker::recordEncounter(std::string lemma, Language language, std::optional<std::string> context) {
    // The weak handle is taken before queueing and travels with `this`. The queued update may run
    // after the tracker is destroyed, so it must test the handle before it touches a member.
    WeakAlive alive = alive_.weak();
    mainQueue_.post([this, alive, lemma = std::move(lemma), language, context = std::move(context)] {
        if (alive.expired()) return;
        applyEncounter(lemma, language, context);
    });
}

void WordTracker::applyEncounter(const std::string& lemma, Language language,
                                 const std::optional<std::string>& context) {
    const std::string key = keyFor(language, lemma);
    const Date now = mainQueue_.clock().wallNow();
    auto existing = encounteredWords_->find(key);
    if (existing == encounteredWords_->end()) {
        // Room is made before the insertion: at 500 entries one goes, and the new lemma brings the
        // count back to 500.
        if (encounteredWords_->size() >= kMaxTrackedWords) evictOldest();
        // A new entry starts at a count of 1, below the threshold of 10, so only the other branch
        // has to test for marking.
        WordEncounter entry{Uuid::random(), lemma, language, now, now, 1, {}, false};
        if (context) entry.contexts.push_back(*context);
        encounteredWords_.modify([&](Encounters& words) { words.insert_or_assign(key, std::move(entry)); });
    } else {
        // The changes are made on a copy and put back in one modify(), so subscribers see the
        // finished entry and not a half-updated one.
        WordEncounter entry = existing->second;
        entry.encounterCount += 1;
        entry.lastSeen = now;
        if (context) {
            // With five lines held, the oldest is dropped first, leaving four, and the new line
            // makes five again.
            if (entry.contexts.size() >= 5) entry.contexts.erase(entry.contexts.begin());
            entry.contexts.push_back(*context);
        }
        // Worked out before the entry is moved into the map below. The tenth encounter marks the
        // word and the flag keeps the eleventh from doing so again; a loaded entry with a count of
        // 12 and no flag is marked at its next encounter.
        const bool due = entry.encounterCount >= kAutoAddThreshold && !entry.autoAddedToVocabulary;
        encounteredWords_.modify([&](Encounters& words) { words.insert_or_assign(key, std::move(entry)); });
        if (due) markForAutoAdd(key);
    }
    changesSinceLastSave_ += 1;
    if (changesSinceLastSave_ >= kAutoSaveThreshold) {
        // Reset whether or not the save succeeds: after a failure the pending write drives the
        // retries, not this count.
        changesSinceLastSave_ = 0;
        save();
    } else if (unsavedWrite_.pending()) {
        // The last save failed: tried again at every change until it holds.
        save();
    }
}

void WordTracker::evictOldest() {
    const auto& words = encounteredWords_.get();
    auto oldest = std::min_element(words.begin(), words.end(),
                                   [](const auto& a, const auto& b) { return a.second.lastSeen < b.second.lastSeen; });
    if (oldest == words.end()) return;
    // Copied out because the erase destroys the element that holds the key.
    const std::string key = oldest->first;
    encounteredWords_.modify([&](Encounters& w) { w.erase(key); });
    log_.line("🗑️ Removed oldest word from tracker (limit: " + std::to_string(kMaxTrackedWords) + ")");
}

void WordTracker::markForAutoAdd(const std::string& key) {
    mainThread_.check();
    auto it = encounteredWords_->find(key);
    if (it == encounteredWords_->end()) return;
    // Lemma and count are copied before the change, so the log line does not depend on the
    // iterator still being valid after modify().
    const std::string lemma = it->second.lemma;
    const std::int64_t count = it->second.encounterCount;
    encounteredWords_.modify([&](Encounters& words) { words.at(key).autoAddedToVocabulary = true; });
    log_.line("✨ Word '" + lemma + "' marked for auto-addition (seen " + std::to_string(count) + " times)");
}

void WordTracker::load() {
    mainThread_.check();
    // Done before the test for the file itself, so that leftovers are removed even when no
    // encounters file exists.
    for (const fs::path& leftover : removeLeftoverWriteFiles(encountersFile_))
        log_.line("🧹 Removed " + leftover.string() + ", left by an interrupted write");
    std::error_code ec;
    if (!fs::exists(encountersFile_, ec)) {
        log_.line("📂 No existing encounters file found, starting fresh");
        return;
    }
    std::vector<WordEncounter> decoded;
    try {
        const ForeignFile file = readStoreFile(encountersFile_, kMaxFileBytes);
        // A bad status becomes an exception so that an unread file and a malformed one take the
        // same path. Decoding goes into a local vector, so the current entries are untouched on
        // failure.
        if (file.status != ForeignFileStatus::ok) throw std::runtime_error(describeUnreadStore(file.status));
        decoded = coding::parse<std::vector<WordEncounter>>(file.bytes);
    } catch (const std::exception& e) {
        log_.line(std::string("⚠️ Failed to load encounters: ") + e.what());
        setAsideUnreadableFile();
        return;
    }
    Encounters words;
    words.reserve(decoded.size());
    for (auto& entry : decoded) {
        // Keys are not stored in the file but rebuilt from each record. If two records have the
        // same language and lemma, the later one replaces the earlier.
        std::string key = keyFor(entry.language, entry.lemma);
        words.insert_or_assign(std::move(key), std::move(entry));
    }
    unreadableFileInPlace_ = false;
    encounteredWords_.set(std::move(words));
    log_.line("✅ Loaded " + std::to_string(decoded.size()) + " word encounters from disk");
}

bool WordTracker::setAsideUnreadableFile() {
    if (auto aside = moveAside(encountersFile_, writeFaults_)) {
        unreadableFileInPlace_ = false;
        log_.line("📦 Kept the unreadable encounters file as " + aside->string());
        return true;
    }
    unreadableFileInPlace_ = true;
    log_.line("⚠️ Could not move the unreadable encounters file aside; it will not be overwritten");
    return false;
}

void WordTracker::save() {
    mainThread_.check();
    // Moving the file is tried again at each save. If it has meanwhile disappeared, there is
    // nothing left to protect and the save goes on; if it still cannot be moved, the save is
    // recorded as failed and nothing is written.
    if (unreadableFileInPlace_) {
        std::error_code ec;
        if (fs::exists(encountersFile_, ec) && !setAsideUnreadableFile()) {
            log_.line("⚠️ Failed to save encounters: the unreadable file at " + encountersFile_.string() +
                      " is kept as it is");
            unsavedWrite_.failed("the unreadable file at " + encountersFile_.string() + " is kept as it is");
            return;
        }
        unreadableFileInPlace_ = false;
    }
    try {
        auto array = nlohmann::json::array();
        for (const auto& [key, entry] : encounteredWords_.get()) array.push_back(entry.toJson());
        // By default dump() throws on invalid UTF-8. The replace handler writes U+FFFD instead, so
        // one damaged subtitle line cannot keep all the other entries from being saved.
        const std::string text = array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        // Never more than load() reads back.
        if (text.size() > kMaxFileBytes)
            throw FileWriteError("Could not write " + encountersFile_.string() + ": the encounters would take " +
                                 std::to_string(text.size()) + " bytes, more than the " +
                                 std::to_string(kMaxFileBytes) + " that are read back");
        atomicWriteFile(encountersFile_, text, writeFaults_, FilePermissions::ownerOnly);
        log_.line("💾 Saved " + std::to_string(array.size()) + " word encounters to disk");
        unsavedWrite_.written();
    } catch (const std::exception& e) {
        log_.line(std::string("⚠️ Failed to save encounters: ") + e.what());
        unsavedWrite_.failed(e.what());
    }
}

std::vector<WordEncounter> WordTracker::autoAddCandidates() const {
    mainThread_.check();
    std::vector<WordEncounter> out;
    for (const auto& [key, entry] : encounteredWords_.get()) {
        // The same test as in applyEncounter(), which marks a word as soon as it is due; a word
        // can still qualify here when it was loaded with a high count and no mark.
        if (entry.encounterCount >= kAutoAddThreshold && !entry.autoAddedToVocabulary) out.push_back(entry);
    }
    return out;
}

std::string WordTracker::exportCSV(std::string_view locale, std::string_view timeZone) const {
    mainThread_.check();
    // Pointers avoid copying the entries and stay valid because nothing changes the map during the
    // export.
    std::vector<const WordEncounter*> entries;
    entries.reserve(encounteredWords_->size());
    for (const auto& [key, entry] : encounteredWords_.get()) entries.push_back(&entry);
    // Entries with equal counts keep the map's iteration order, which is unspecified, so their
    // order may differ between runs.
    std::stable_sort(entries.begin(), entries.end(), [](const WordEncounter* a, const WordEncounter* b) {
        return a->encounterCount > b->encounterCount;
    });
    CsvWriter csv;
    csv.row({"Language", "Lemma", "Encounter Count", "First Seen", "Last Seen", "Auto Added"});
    for (const WordEncounter* e : entries) {
        csv.text(englishName(e->language))
            .text(e->lemma)
            .number(e->encounterCount)
            .text(formatShortDateTime(e->firstSeen, locale, timeZone))
            .text(formatShortDateTime(e->lastSeen, locale, timeZone))
            .text(e->autoAddedToVocabulary ? "true" : "false")
            .endRow();
    }
    return csv.take();
}

TrackedLemmas WordTracker::knownLemmas(Language language) const {
    mainThread_.check();
    const std::string prefix = keyFor(language, "");
    TrackedLemmas lemmas;
    for (const auto& [key, entry] : encounteredWords_.get()) {
        if (key.compare(0, prefix.size(), prefix) != 0) continue;
        // The 64-bit count is capped before the cast: anything above the largest int becomes that
        // largest int instead of a wrapped, possibly negative number.
        lemmas.insert_or_assign(
            unicode::toLower(entry.lemma),
            static_cast<int>(std::min<std::int64_t>(entry.encounterCount, std::numeric_limits<int>::max())));
    }
    return lemmas;
}

}  // namespace tessarine
