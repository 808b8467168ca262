/*
 * Builds one word list from a snapshot file and a folder of deposit files, and publishes this
 * program's own changes as new deposits. Files are decoded, cached by their identity and replayed
 * in a fixed order, the last value of a word winning. Changes go through writeDeposit(), which
 * first writes what is still waiting in pending_; a deposit that cannot be written joins that
 * list, which is also saved to a file for the next run. The words of a legacy file are turned into
 * deposits once, before the merge reads the folder.
 */
#include "learner/SharedVocabularyFile.h"

#include "learner/VocabularyChange.h"
#include "learner/VocabularySnapshotDecoder.h"

#include "model/JsonCoding.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdio.h>  // NOLINT(modernize-deprecated-headers): glibc's renameat2() and RENAME_NOREPLACE

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace tessarine {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogPrefix = "⚠️ SharedVocabularyFile: ";

// A missing key, a wrong type and an unparsable date give different messages, each naming `key`;
// the callers add the index or the outer key around it.
Date requiredIsoDate(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw DecodingError(key, "required key is missing");
    if (!it->is_string()) throw DecodingError(key, "expected a string, found " + coding::describeType(*it));
    auto date = Date::parseIso8601(it->get<std::string>());
    if (!date) throw DecodingError(key, "\"" + it->get<std::string>() + "\" is not an ISO-8601 date");
    return *date;
}

template <class E>
E requiredEnum(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw DecodingError(key, "required key is missing");
    if (!it->is_string()) throw DecodingError(key, "expected a string, found " + coding::describeType(*it));
    auto value = fromRawValue<E>(it->get<std::string>());
    if (!value)
        throw DecodingError(key, "\"" + it->get<std::string>() + "\" is not a " + std::string(EnumTraits<E>::typeName));
    return *value;
}

// The result refers into `object`, so the document must outlive its use.
const nlohmann::json& requiredArray(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw DecodingError(key, "required key is missing");
    if (!it->is_array()) throw DecodingError(key, "expected an array, found " + coding::describeType(*it));
    return *it;
}

// All or nothing: the first element that does not decode ends the call, with its index in the
// error. `key` is the array's name in its parent, or null when the array is the root itself, as in
// decodeLegacyFile().
std::vector<VocabularyItem> decodeItems(const nlohmann::json& array, const char* key) {
    std::vector<VocabularyItem> items;
    items.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        try {
            items.push_back(VocabularyItem::fromJson(array[i], DateCoding::iso8601));
        } catch (const DecodingError& e) {
            const DecodingError inside = e.insideIndex(i);
            throw key ? inside.insideKey(key) : inside;
        }
    }
    return items;
}

// Turns the library's exception into a DecodingError, so that callers meet the same kind of error
// for bad JSON as for bad content.
nlohmann::json parseJson(std::string_view text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw DecodingError("", std::string("not JSON: ") + e.what());
    }
}

// An indent of -1 puts the text on one line. The replace handler puts U+FFFD where a string holds
// invalid UTF-8; the default handler would throw, and one bad string would then keep its whole
// deposit from being written.
std::string dumpCompact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json encodeItems(const std::vector<VocabularyItem>& items) {
    auto array = nlohmann::json::array();
    for (const auto& item : items) array.push_back(item.toJson(DateCoding::iso8601));
    return array;
}

std::string describe(ForeignFileStatus status, std::size_t limit) {
    switch (status) {
        case ForeignFileStatus::ok: return "read";
        case ForeignFileStatus::missing: return "gone";
        case ForeignFileStatus::notRegularFile: return "not a regular file";
        case ForeignFileStatus::tooLarge: return "larger than " + std::to_string(limit) + " bytes";
        case ForeignFileStatus::unreadable: return "could not be read";
    }
    return {};
}

// Renames `from` to `to` unless something is already there; errno is set
// when it fails.
bool renameWithoutReplacing(const fs::path& from, const fs::path& to) {
    // With this flag the kernel checks and renames in one step, so something that appears at `to`
    // in the meantime is not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These two mean that the flag or the call itself is not supported. Other errors, EEXIST among
    // them, are the real answer and go to the caller.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: check, then rename.
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as something already
    // there.
    if (fs::exists(fs::symlink_status(to, ec))) {
        // The same errno as renameat2() sets for a taken name: migrateLegacyFile() goes on to its
        // next name on EEXIST and gives up on anything else.
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

// ---- Records ----

struct SharedVocabularyFile::ParsedSnapshot {
    Snapshot snapshot;
    // Made once when the file is parsed, at the same index as the entry. Merge keeps views of
    // these strings, so they must not change afterwards.
    std::vector<std::string> keys;  // one per entry
};

struct SharedVocabularyFile::ParsedDeposit {
    Deposit deposit;
    std::vector<std::string> keys;  // one per item
};

// The merged vocabulary as pointers into the parsed files it holds.
struct SharedVocabularyFile::Merge {
    struct Word {
        std::string_view key;
        const VocabularyItem* item;  // none once deleted
    };
    // The snapshot and the deposits are held here because Word::key and Word::item point into
    // them; the pointers stay valid even when a later read replaces the caches.
    std::shared_ptr<const ParsedSnapshot> snapshot;
    std::vector<std::shared_ptr<const ParsedDeposit>> deposits;
    // Every word key met, in the order it first appeared, with its value
    // last set; a word deleted and set again keeps its first place.
    std::vector<Word> words;
    std::unordered_map<std::string_view, std::uint32_t> wordOfKey;  // index in `words`
    // Not the same as words.size(), which also counts the words whose item is null after a
    // deletion.
    std::size_t held = 0;                                           // words with a value

    // Null both for a word that was not met and for one that was deleted; callers cannot tell the
    // two apart.
    const VocabularyItem* find(std::string_view key) const {
        const auto it = wordOfKey.find(key);
        return it == wordOfKey.end() ? nullptr : words[it->second].item;
    }
};

namespace {

SharedVocabularyFile::Entry decodeEntry(const nlohmann::json& e) {
    coding::requireObject(e);
    SharedVocabularyFile::Entry entry;
    auto item = e.find("item");
    if (item == e.end()) throw DecodingError("item", "required key is missing");
    try {
        entry.item = VocabularyItem::fromJson(*item, DateCoding::iso8601);
    } catch (const DecodingError& inner) {
        throw inner.insideKey("item");
    }
    entry.syncState = requiredEnum<SharedVocabularyFile::SyncState>(e, "syncState");
    entry.updatedAt = requiredIsoDate(e, "updatedAt");
    return entry;
}

// Each entry is decoded as soon as it has been read and left out of the
// document, so that a large snapshot is never held twice.
SharedVocabularyFile::Snapshot decodeSnapshotThoroughly(std::string_view json) {
    SharedVocabularyFile::Snapshot snapshot;
    std::string rootKey;
    // Depth counts the containers around the event: in {"entries":[{...}]} the key comes at depth
    // 1 and the end of an entry at depth 2. Objects nested inside an entry end deeper, so they
    // stay part of it until decodeEntry() gets the whole.
    auto collect = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (depth == 1 && event == Event::key) {
            rootKey = parsed.get<std::string>();
            if (rootKey == "entries") snapshot.entries.clear();  // the last "entries" counts
            return true;
        }
        if (depth == 2 && event == Event::object_end && rootKey == "entries") {
            try {
                // decodeEntry() finishes before anything is pushed, so when it throws, the size is
                // still the number of entries taken so far and serves as the failing index.
                snapshot.entries.push_back(decodeEntry(parsed));
            } catch (const DecodingError& e) {
                throw e.insideIndex(snapshot.entries.size()).insideKey("entries");
            }
            // Returning false makes the parser drop the object it has just finished, which frees
            // its tree before the next entry is read.
            return false;
        }
        return true;
    };
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(json, collect);
    } catch (const nlohmann::json::exception& e) {
        throw DecodingError("", std::string("not JSON: ") + e.what());
    }
    coding::requireObject(root);
    snapshot.ownerUserId = coding::optional<std::string>(root, "ownerUserId");
    // The objects have been taken out by now, so a good array is empty here whatever its length
    // was. [{...}, 5] leaves [5] and is refused, while a missing "entries" is an error of its own.
    const nlohmann::json& rest = requiredArray(root, "entries");
    // What is left in the array was not an object.
    if (!rest.empty()) {
        try {
            coding::requireObject(rest[0]);
        } catch (const DecodingError& e) {
            throw e.insideIndex(0).insideKey("entries");
        }
    }
    return snapshot;
}

SharedVocabularyFile::Deposit decodeDepositThoroughly(std::string_view json) {
    using Deposit = SharedVocabularyFile::Deposit;
    const nlohmann::json root = parseJson(json);
    coding::requireObject(root);
    Deposit deposit;
    deposit.version = coding::required<std::int64_t>(root, "version");
    deposit.source = coding::required<std::string>(root, "source");
    deposit.kind = requiredEnum<Deposit::Kind>(root, "kind");
    deposit.createdAt = requiredIsoDate(root, "createdAt");
    deposit.items = decodeItems(requiredArray(root, "items"), "items");
    return deposit;
}

}  // namespace

SharedVocabularyFile::Snapshot SharedVocabularyFile::decodeSnapshot(std::string_view json) {
    // An empty quick result does not reject the text; the thorough decoder then reads it from the
    // start and reports what is wrong and where.
    if (auto quick = decodeSnapshotQuickly(json)) return std::move(*quick);
    return decodeSnapshotThoroughly(json);
}

std::string SharedVocabularyFile::encodeSnapshot(const Snapshot& snapshot) {
    auto root = nlohmann::json::object();
    // Without an owner the key is left out, not written as null.
    if (snapshot.ownerUserId) root["ownerUserId"] = *snapshot.ownerUserId;
    auto entries = nlohmann::json::array();
    for (const auto& entry : snapshot.entries) {
        entries.push_back({{"item", entry.item.toJson(DateCoding::iso8601)},
                           {"syncState", std::string(rawValue(entry.syncState))},
                           {"updatedAt", entry.updatedAt.iso8601()}});
    }
    root["entries"] = std::move(entries);
    return dumpCompact(root);
}

SharedVocabularyFile::Deposit SharedVocabularyFile::decodeDeposit(std::string_view json) {
    if (auto quick = decodeDepositQuickly(json)) return std::move(*quick);
    return decodeDepositThoroughly(json);
}

std::string SharedVocabularyFile::encodeDeposit(const Deposit& deposit) {
    auto root = nlohmann::json::object();
    root["version"] = deposit.version;
    root["source"] = deposit.source;
    root["kind"] = std::string(rawValue(deposit.kind));
    root["createdAt"] = deposit.createdAt.iso8601();
    root["items"] = encodeItems(deposit.items);
    return dumpCompact(root);
}

std::vector<VocabularyItem> SharedVocabularyFile::decodeLegacyFile(std::string_view json) {
    const nlohmann::json root = parseJson(json);
    if (!root.is_array()) throw DecodingError("", "expected an array, found " + coding::describeType(root));
    return decodeItems(root, nullptr);
}

// Keeps the words that decode and counts the others, whereas decodeLegacyFile() refuses the whole
// file at the first bad word. A text that is not a JSON array still throws, and then `undecodable`
// keeps the value the caller gave it.
std::vector<VocabularyItem> SharedVocabularyFile::decodeLegacyItems(std::string_view json, std::size_t& undecodable) {
    const nlohmann::json root = parseJson(json);
    if (!root.is_array()) throw DecodingError("", "expected an array, found " + coding::describeType(root));
    undecodable = 0;
    std::vector<VocabularyItem> items;
    items.reserve(root.size());
    for (const auto& element : root) {
        try {
            items.push_back(VocabularyItem::fromJson(element, DateCoding::iso8601));
        } catch (const DecodingError&) {
            ++undecodable;
        }
    }
    return items;
}

// The identity of a word in the merge: the language's raw value, a colon, then the lemma in lower
// case. Two items whose lemmas differ only in case share a key, so the later one replaces the
// earlier; the same spelling in two languages gives two words.
std::string SharedVocabularyFile::wordKey(const VocabularyItem& item) {
    std::string lemma = unicode::toLower(item.lemma);
    // ASCII text has no combining marks, so composing it would change nothing and is spared for
    // the common case.
    if (!text::isAscii(lemma)) lemma = unicode::composeCanonical(lemma);
    std::string key(rawValue(item.language));
    key += ':';
    key += lemma;
    return key;
}

std::string SharedVocabularyFile::depositFileName(Date createdAt, const Uuid& uuid) {
    char seconds[400];
    // Rounded to the nearest whole second: 1700000000.75 gives ai-1700000001-, then the UUID. The
    // buffer is large because %.0f writes out all the digits of a double, up to 309 of them and a
    // sign.
    std::snprintf(seconds, sizeof seconds, "%.0f", createdAt.unixSeconds());
    return std::string("ai-") + seconds + "-" + uuid.string() + ".json";
}

// ---- Folders ----

SharedVocabularyFile::Locations SharedVocabularyFile::Locations::standard() {
    const fs::path shared = applicationSupportDirectory();
    return {shared, shared.parent_path() / "Tessarine AI" / "vocabulary.json"};
}

SharedVocabularyFile::SharedVocabularyFile(CrossAppBus& bus, const Clock& clock, UserDefaults& defaults, Log& log,
                                           Locations locations, Limits limits, const AtomicWriteFaults* writeFaults)
    : bus_(bus),
      clock_(clock),
      defaults_(defaults),
      log_(log),
      locations_(std::move(locations)),
      limits_(limits),
      writeFaults_(writeFaults) {}

SharedVocabularyFile::~SharedVocabularyFile() = default;

fs::path SharedVocabularyFile::sharedFolder() const {
    mainThread_.check();
    // The error is dropped and the path returned either way; a folder that could not be made shows
    // up in the read or write that follows.
    std::error_code ec;
    fs::create_directories(locations_.sharedFolder, ec);
    return locations_.sharedFolder;
}

fs::path SharedVocabularyFile::inboxFolder() const {
    mainThread_.check();
    fs::path inbox = sharedFolder() / "inbox";
    std::error_code ec;
    fs::create_directories(inbox, ec);
    return inbox;
}

void SharedVocabularyFile::skip(const std::string& name, const std::string& reason) {
    // One message per name for the life of this object, even if the reason changes later, since
    // load() may meet the same bad file again and again. Suffixes such as " (deposit)" give a
    // second kind of trouble with the same file a message of its own.
    if (!loggedSkips_.insert(name).second) return;
    log_.line(kLogPrefix + ("Skipped " + name + ": " + reason));
}

// ---- Reading ----

std::shared_ptr<const SharedVocabularyFile::ParsedSnapshot> SharedVocabularyFile::readSnapshot(bool& unreadable) {
    // A null result with `unreadable` false means there is no snapshot, a normal state. With it
    // true, a file is there but its words are not known, and load() passes that on to its caller.
    unreadable = false;
    const fs::path path = sharedFolder() / "vocabulary.json";
    // A file that failed to parse is cached too, with a null `parsed`: while its identity stays
    // the same it is reported unreadable again without a second parse.
    if (auto identity = regularFileIdentity(path);
        identity && snapshotCache_ && snapshotCache_->identity == *identity) {
        unreadable = !snapshotCache_->parsed;
        return snapshotCache_->parsed;
    }
    // Let go before the new file is read, so that the cache does not hold the old snapshot's
    // memory beside the new one. A missing or unreadable file then leaves no cache entry behind.
    snapshotCache_.reset();
    ForeignFile file = readForeignFile(path, limits_.snapshotBytes, kQuickDecodingSpareBytes);
    if (file.status == ForeignFileStatus::missing) return nullptr;
    if (file.status != ForeignFileStatus::ok) {
        unreadable = true;
        return nullptr;
    }
    try {
        auto parsed = std::make_shared<ParsedSnapshot>();
        // The thorough decoder gets the same buffer, so the in-place one must leave the bytes as
        // they were when it gives up.
        if (auto quick = decodeSnapshotQuicklyInPlace(file.bytes))
            parsed->snapshot = std::move(*quick);
        else
            parsed->snapshot = decodeSnapshotThoroughly(file.bytes);
        parsed->keys.reserve(parsed->snapshot.entries.size());
        for (const auto& entry : parsed->snapshot.entries) parsed->keys.push_back(wordKey(entry.item));
        // The identity is the one that came with these bytes; one looked up now could already
        // belong to a newer file, whose content would then be missed.
        snapshotCache_ = Cached<ParsedSnapshot>{file.identity, parsed};
        return parsed;
    } catch (const std::exception&) {
        // Possibly caught mid-write by the companion player: tried again at
        // the next load, parsed again once it has changed.
        snapshotCache_ = Cached<ParsedSnapshot>{file.identity, nullptr};
        unreadable = true;
        return nullptr;
    }
}

std::vector<std::shared_ptr<const SharedVocabularyFile::ParsedDeposit>> SharedVocabularyFile::readParsedDeposits() {
    const fs::path inbox = inboxFolder();
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(inbox, ec);
    // Returning here leaves depositCache_ as it is, so a later call that can list the folder need
    // not parse unchanged files again.
    if (ec) {
        skip("inbox", "the folder could not be listed (" + ec.message() + "); no deposit read");
        return {};
    }
    loggedSkips_.erase("inbox");  // told again if it fails again
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // The length test keeps size() - 5 from wrapping round on short names. A file called just
        // .json passes both tests and is then skipped as hidden.
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        if (name.front() == '.') {
            skip("inbox/" + name, "hidden name");
            continue;
        }
        names.push_back(std::move(name));
    }
    // A listing that breaks off does not discard the names already found; they are read as usual.
    if (ec) skip("inbox (listing)", "the folder could not be listed to its end (" + ec.message() + ")");
    // The order of the names is the order of replay, and the folder itself lists them in no set
    // order. A name starting ai-1700000000- sorts before one starting ai-1700000060-, so the later
    // deposit has the last word.
    std::sort(names.begin(), names.end());

    // A file that could not be read gets no entry here and is tried again at the next call. One
    // that was read but does not decode is remembered with a null `parsed`, and waits until its
    // identity changes.
    std::map<std::string, Cached<ParsedDeposit>> cache;
    std::vector<std::shared_ptr<const ParsedDeposit>> deposits;
    deposits.reserve(names.size());
    for (const auto& name : names) {
        const fs::path path = inbox / name;
        auto cached = depositCache_.find(name);
        // A file not parsed before is read at once, without a look at its
        // identity first.
        if (cached != depositCache_.end()) {
            if (auto identity = regularFileIdentity(path); identity && cached->second.identity == *identity) {
                // Copied out first, because the move in the next line empties the cached pointer.
                if (cached->second.parsed) deposits.push_back(cached->second.parsed);
                cache.insert(std::move(*cached));
                continue;
            }
        }
        ForeignFile file = readForeignFile(path, limits_.depositBytes, kQuickDecodingSpareBytes);
        if (file.status != ForeignFileStatus::ok) {
            // A file that went between the listing and this read needs no message; it counts as if
            // it had not been listed.
            if (file.status != ForeignFileStatus::missing)
                skip("inbox/" + name, describe(file.status, limits_.depositBytes));
            continue;
        }
        try {
            auto parsed = std::make_shared<ParsedDeposit>();
            if (auto quick = decodeDepositQuicklyInPlace(file.bytes))
                parsed->deposit = std::move(*quick);
            else
                parsed->deposit = decodeDepositThoroughly(file.bytes);
            parsed->keys.reserve(parsed->deposit.items.size());
            for (const auto& item : parsed->deposit.items) parsed->keys.push_back(wordKey(item));
            cache.emplace(name, Cached<ParsedDeposit>{file.identity, parsed});
            deposits.push_back(std::move(parsed));
        } catch (const std::exception& e) {
            skip("inbox/" + name, std::string("not a deposit: ") + e.what());
            cache.emplace(name, Cached<ParsedDeposit>{file.identity, nullptr});
        }
    }
    depositCache_ = std::move(cache);  // names that went are forgotten
    return deposits;
}

std::vector<SharedVocabularyFile::Deposit> SharedVocabularyFile::readDeposits() {
    mainThread_.check();
    std::vector<Deposit> deposits;
    // Full copies, and of the inbox alone: changes still waiting in pending_ are not among them.
    for (const auto& parsed : readParsedDeposits()) deposits.push_back(parsed->deposit);
    return deposits;
}

// Replays the snapshot, then the deposits by name, then the pending changes. With a and b in the
// snapshot, a deposit deleting a and a later one setting a and c, `words` ends as a, b, c, with a
// in its first place but holding its new value, and `held` goes 2, 1, 3.
SharedVocabularyFile::Merge SharedVocabularyFile::merge(bool& snapshotUnreadable) {
    Merge merge;
    merge.snapshot = readSnapshot(snapshotUnreadable);
    merge.deposits = readParsedDeposits();
    // Changes not yet written come last, as they will once written.
    merge.deposits.insert(merge.deposits.end(), pending_.begin(), pending_.end());

    // An upper bound, reached when no word occurs twice. It spares both containers from growing
    // during the merge.
    std::size_t expected = merge.snapshot ? merge.snapshot->keys.size() : 0;
    for (const auto& deposit : merge.deposits) expected += deposit->keys.size();
    merge.words.reserve(expected);
    merge.wordOfKey.reserve(expected);

    auto upsert = [&](std::string_view key, const VocabularyItem& item) {
        const auto [it, inserted] = merge.wordOfKey.try_emplace(key, static_cast<std::uint32_t>(merge.words.size()));
        if (inserted) {
            merge.words.push_back({key, &item});
            ++merge.held;
            return;
        }
        Merge::Word& word = merge.words[it->second];
        // Setting a word again after its deletion brings the count back up; replacing a live value
        // leaves it alone.
        if (!word.item) ++merge.held;
        word.item = &item;
    };
    auto remove = [&](std::string_view key) {
        const auto it = merge.wordOfKey.find(key);
        // Deleting a word not met so far leaves no trace, so a later upsert adds it at the end as
        // a new word.
        if (it == merge.wordOfKey.end()) return;
        Merge::Word& word = merge.words[it->second];
        if (word.item) --merge.held;
        word.item = nullptr;
    };
    if (merge.snapshot) {
        const auto& entries = merge.snapshot->snapshot.entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // An entry waiting for its deletion gives the word no value here, though a deposit can
            // still bring the word back.
            if (entries[i].syncState == SyncState::pendingDelete) continue;
            upsert(merge.snapshot->keys[i], entries[i].item);
        }
    }
    for (const auto& deposit : merge.deposits) {
        const auto& items = deposit->deposit.items;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (deposit->deposit.kind == Deposit::Kind::delete_)
                remove(deposit->keys[i]);
            else
                upsert(deposit->keys[i], items[i]);
        }
    }
    return merge;
}

std::vector<VocabularyItem> SharedVocabularyFile::changedAmongFew(const std::vector<VocabularyItem>& items) {
    // The merge replayed for these words alone, in the same order of files
    // and entries: what each of them holds last, or none once deleted.
    bool snapshotUnreadable = false;
    const auto snapshot = readSnapshot(snapshotUnreadable);
    const auto deposits = readParsedDeposits();
    std::vector<std::string> keys;
    keys.reserve(items.size());
    for (const auto& item : items) keys.push_back(wordKey(item));
    std::vector<const VocabularyItem*> held(items.size(), nullptr);
    const auto set = [&](std::string_view key, const VocabularyItem* value) {
        // Goes through the whole list without stopping at the first match, since the same word may
        // be given twice and both places need its value. The work is entries times words, which
        // kFewChangedWords keeps small.
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) held[i] = value;
    };
    if (snapshot) {
        const auto& entries = snapshot->snapshot.entries;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].syncState != SyncState::pendingDelete) set(snapshot->keys[i], &entries[i].item);
    }
    for (const auto& deposit : deposits) {
        const auto& depositItems = deposit->deposit.items;
        const bool removes = deposit->deposit.kind == Deposit::Kind::delete_;
        for (std::size_t i = 0; i < depositItems.size(); ++i)
            set(deposit->keys[i], removes ? nullptr : &depositItems[i]);
    }
    std::vector<VocabularyItem> changed;
    // A null means the word was not found or was last deleted, and either way it has to be
    // deposited. A word that is held counts as unchanged only when the whole item compares equal.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!held[i] || !(*held[i] == items[i])) changed.push_back(items[i]);
    return changed;
}

SharedVocabularyFile::LoadResult SharedVocabularyFile::load() {
    mainThread_.check();
    // These steps come before the merge because they add files to the inbox that it then reads.
    // The changes of an earlier run are taken in and written first, ahead of the legacy words.
    readPendingFile();
    writePendingDeposits();
    migrateLegacyFile();
    LoadResult result;
    Merge merged = merge(result.snapshotUnreadable);
    // The store adds the learner's next words to this list.
    result.items.reserve(capacityWithRoom(merged.held));
    result.keys.reserve(merged.held);
    for (const Merge::Word& word : merged.words) {
        if (!word.item) continue;
        result.items.push_back(*word.item);
        // A copy, because the view points into parsed files that may be freed once `merged` goes.
        // Deleted words are passed over for both lists, so keys[i] remains the key of items[i].
        result.keys.emplace_back(word.key);
    }
    return result;
}

// ---- Writing ----

bool SharedVocabularyFile::writeDepositFile(const Deposit& deposit) {
    std::string text;
    try {
        // The failures in this function return false and leave their reason in lastWriteFailure_,
        // which keepPending() and writePendingDeposits() put in their messages.
        text = encodeDeposit(deposit);
    } catch (const std::exception& e) {
        lastWriteFailure_ = std::string("could not encode the deposit: ") + e.what();
        return false;
    }
    // Readers pass over anything larger.
    if (text.size() > limits_.depositBytes) {
        lastWriteFailure_ = "the deposit is larger than " + std::to_string(limits_.depositBytes) + " bytes";
        return false;
    }
    // The UUID is asked for with the date in whole milliseconds, rounded down, while the file name
    // carries rounded seconds: 1700000000.75 gives 1700000000750 here and 1700000001 in the name.
    const auto milliseconds = static_cast<std::int64_t>(std::floor(deposit.createdAt.unixSeconds() * 1000));
    const fs::path path = inboxFolder() / depositFileName(deposit.createdAt, uuids_.next(milliseconds));
    try {
        atomicWriteFile(path, text, writeFaults_, FilePermissions::ownerOnly);
    } catch (const FileWriteError& e) {
        lastWriteFailure_ = e.what();
        return false;
    }
    // Posted only once the file is in place, so that a listener that reads the inbox at once finds
    // it.
    bus_.post(kInboxNotification);
    return true;
}

void SharedVocabularyFile::keepPending(Deposit deposit) {
    auto parsed = std::make_shared<ParsedDeposit>();
    parsed->keys.reserve(deposit.items.size());
    // The keys are made while the items are still in `deposit`; the move below takes them away.
    for (const auto& item : deposit.items) parsed->keys.push_back(wordKey(item));
    parsed->deposit = std::move(deposit);
    // Added at the end, since the list runs from oldest to newest and both the merge and the later
    // writes follow that order.
    pending_.push_back(std::move(parsed));
    log_.line(kLogPrefix + ("Could not write a deposit (" + lastWriteFailure_ + "); " +
                            std::to_string(pending_.size()) + " change(s) kept, written again at the next change"));
    savePendingFile();
}

fs::path SharedVocabularyFile::pendingFile() const { return locations_.sharedFolder / kPendingFileName; }

void SharedVocabularyFile::readPendingFile() {
    if (pendingFileRead_) return;
    // Set before the work, so the file is taken in once per object even when reading it fails.
    // This has to happen before the first savePendingFile(), which replaces or removes the file
    // and would lose the changes in it.
    pendingFileRead_ = true;
    const fs::path path = pendingFile();
    // What writes of this program's own files, killed half-way in an earlier
    // run, left: of the pending file, and of deposits ("ai-…", which the
    // companion player never writes).
    std::vector<fs::path> leftovers = removeLeftoverWriteFiles(path);
    for (fs::path& leftover : removeLeftoverWriteFiles(
             inboxFolder(), [](std::string_view name) { return name.starts_with("ai-") && name.ends_with(".json"); }))
        leftovers.push_back(std::move(leftover));
    for (const fs::path& leftover : leftovers)
        log_.line("🧹 SharedVocabularyFile: Removed " + leftover.string() + ", left by an interrupted write");
    const ForeignFile file = readStoreFile(path, limits_.snapshotBytes);
    if (file.status == ForeignFileStatus::missing) return;
    std::vector<std::shared_ptr<const ParsedDeposit>> read;
    std::size_t undecodable = 0;
    bool readable = file.status == ForeignFileStatus::ok;
    if (readable) {
        // With exceptions off, bad JSON gives a discarded value, which is not an array and so
        // counts as unreadable below.
        const nlohmann::json root = nlohmann::json::parse(file.bytes, nullptr, false);
        readable = root.is_array();
        if (readable) {
            for (const auto& element : root) {
                try {
                    // Turned back into text so that a pending change is decoded by the same code
                    // as a deposit file. One that does not decode is counted and does not cost the
                    // others.
                    Deposit deposit = decodeDeposit(dumpCompact(element));
                    auto parsed = std::make_shared<ParsedDeposit>();
                    for (const auto& item : deposit.items) parsed->keys.push_back(wordKey(item));
                    parsed->deposit = std::move(deposit);
                    read.push_back(std::move(parsed));
                } catch (const std::exception&) {
                    ++undecodable;
                }
            }
        }
    }
    if (!readable || undecodable) {
        // Set aside before a later save can overwrite the file, so that what did not decode is
        // still there to be looked at. The changes that did decode are taken in all the same.
        const auto aside = moveAside(path);
        log_.line(kLogPrefix + ("The pending changes file " + path.string() + " could not be read whole (" +
                                (readable ? std::to_string(undecodable) + " change(s) do not decode"
                                          : describeUnreadStore(file.status)) +
                                "); kept as " + (aside ? aside->string() : std::string("it is"))));
    }
    if (read.empty()) return;
    log_.line(kLogPrefix + ("Took in " + std::to_string(read.size()) + " change(s) left pending by an earlier run"));
    // Older than any change of this run.
    pending_.insert(pending_.begin(), read.begin(), read.end());
}

void SharedVocabularyFile::savePendingFile() {
    const fs::path path = pendingFile();
    // With nothing waiting, the file is removed instead of being written as an empty array. A file
    // that was not there is no error: fs::remove then returns false and leaves `ec` clear.
    if (pending_.empty()) {
        std::error_code ec;
        if (fs::remove(path, ec); ec)
            log_.line(kLogPrefix + ("Could not remove " + path.string() + " (" + ec.message() + ")"));
        pendingFileCurrent_ = !ec;
        return;
    }
    std::string text = "[";
    try {
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            if (i) text += ',';
            text += encodeDeposit(pending_[i]->deposit);
        }
        text += ']';
        // Never more than the next start reads back.
        if (text.size() > limits_.snapshotBytes)
            throw FileWriteError("the pending changes would take " + std::to_string(text.size()) +
                                 " bytes, more than " + std::to_string(limits_.snapshotBytes));
        atomicWriteFile(path, text, writeFaults_, FilePermissions::ownerOnly);
        pendingFileCurrent_ = true;
    } catch (const std::exception& e) {
        // pending_ itself is untouched. The false flag makes the next writePendingDeposits() save
        // the list again even if it cannot write a single deposit.
        pendingFileCurrent_ = false;
        log_.line(kLogPrefix + ("Could not keep the pending changes in " + path.string() + " (" + e.what() +
                                "); they are in memory only"));
    }
}

bool SharedVocabularyFile::writePendingDeposits() {
    mainThread_.check();
    readPendingFile();
    if (pending_.empty()) return true;
    const std::size_t before = pending_.size();
    // Oldest first, stopping at the first failure so that no newer change gets ahead. With three
    // waiting and the second failing, `written` is 1 and the last two stay in their order.
    std::size_t written = 0;
    while (written < pending_.size() && writeDepositFile(pending_[written]->deposit)) ++written;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(written));
    if (written || !pendingFileCurrent_) savePendingFile();
    if (pending_.empty()) {
        log_.line(kLogPrefix + ("Wrote " + std::to_string(before) + " pending change(s)"));
        return true;
    }
    log_.line(kLogPrefix + ("Still could not write " + std::to_string(pending_.size()) + " pending change(s) (" +
                            lastWriteFailure_ + "); kept in " + pendingFile().string()));
    return false;
}

bool SharedVocabularyFile::writeDeposit(const Deposit& deposit) {
    mainThread_.check();
    // While an older change is still stuck, the new one is not even tried and goes to the end of
    // the pending list. A false result therefore means not yet written, not lost.
    if (writePendingDeposits() && writeDepositFile(deposit)) return true;
    keepPending(deposit);
    return false;
}

bool SharedVocabularyFile::depositChanges(const std::vector<VocabularyItem>& items) {
    mainThread_.check();
    migrateLegacyFile();
    std::vector<VocabularyItem> changed;
    // For a few words a plain scan avoids building the index of the whole vocabulary that merge()
    // makes.
    if (items.size() <= kFewChangedWords) {
        changed = changedAmongFew(items);
    } else {
        // Not looked at afterwards: with an unreadable snapshot, words that stand in no deposit
        // count as not held and are deposited again.
        bool snapshotUnreadable = false;
        const Merge merged = merge(snapshotUnreadable);
        for (const auto& item : items) {
            const VocabularyItem* held = merged.find(wordKey(item));
            if (!held || !(*held == item)) changed.push_back(item);
        }
    }
    // Nothing to write counts as success, and no empty deposit is made.
    if (changed.empty()) return true;
    return writeDeposit(Deposit{1, kSource, Deposit::Kind::upsert, clock_.wallNow(), std::move(changed)});
}

bool SharedVocabularyFile::depositNew(const VocabularyItem& item) {
    mainThread_.check();
    migrateLegacyFile();
    // Unlike depositChanges(), this does not compare with what is held: the item is deposited even
    // if the same word is already there.
    return writeDeposit(Deposit{1, kSource, Deposit::Kind::upsert, clock_.wallNow(), {item}});
}

// Runs at the start of load() and of the deposit calls, and does its work until the flag in
// defaults_ is set. The returns before that point leave both the flag and the legacy file alone,
// so a later call tries again.
void SharedVocabularyFile::migrateLegacyFile() {
    mainThread_.check();
    if (defaults_.boolForKey(kLegacyMigratedKey)) return;
    const fs::path& legacy = locations_.legacyFile;
    std::error_code ec;
    // No flag is set when the file is missing, so one that turns up later is still carried over.
    if (!fs::exists(fs::symlink_status(legacy, ec))) return;

    const ForeignFile file = readForeignFile(legacy, limits_.legacyFileBytes);
    if (file.status == ForeignFileStatus::missing) return;
    if (file.status == ForeignFileStatus::unreadable) {
        // Perhaps passing (permissions, a disk error): tried again later.
        skip(legacy.string(), "could not be read; left in place");
        return;
    }
    std::vector<VocabularyItem> items;
    std::size_t undecodable = 0;
    if (file.status != ForeignFileStatus::ok) {
        // There is nothing to carry over from such a file, but the steps below still run with an
        // empty list: the migration is marked as done and the file renamed.
        skip(legacy.string(), describe(file.status, limits_.legacyFileBytes) + "; set aside");
    } else {
        try {
            items = decodeLegacyItems(file.bytes, undecodable);
        } catch (const std::exception& e) {
            skip(legacy.string(), std::string("not a vocabulary: ") + e.what() + "; set aside");
        }
    }
    if (undecodable)
        log_.line(kLogPrefix +
                  (std::to_string(undecodable) + " word(s) of " + legacy.string() +
                   " do not decode and are not carried over (they stay in the file, renamed \"repris\"); " +
                   std::to_string(items.size()) + " word(s) carried over"));
    // In file order, in as many deposits as the deposit limit asks for.
    const Date now = clock_.wallNow();
    // Leaves room for the fields around the items, since writeDepositFile() measures the whole
    // text. A limit of 10000 bytes leaves 8976 for words; one of 4096 or less leaves half, so that
    // a small limit is not used up by the fixed 1024.
    const std::size_t budget = limits_.depositBytes > 4096 ? limits_.depositBytes - 1024 : limits_.depositBytes / 2;
    std::vector<VocabularyItem> part;
    std::size_t partBytes = 0;
    const auto flush = [&] {
        // An empty part counts as written, which is how a legacy file without usable words gets
        // through to the flag and the rename.
        if (part.empty()) return true;
        // The parts share one date, so their names differ in the UUID alone, and that decides
        // their order in the inbox.
        const bool written = writeDepositFile(Deposit{1, kSource, Deposit::Kind::upsert, now, std::move(part)});
        part.clear();
        partBytes = 0;
        return written;
    };
    bool written = true;
    for (auto& item : items) {
        // The extra byte is the comma between two items.
        const std::size_t bytes = dumpCompact(item.toJson(DateCoding::iso8601)).size() + 1;
        // With a budget of 8976 and words of 4001 bytes, two make 8002 and the third would make
        // 12003, so the two are written first. The test for an empty part lets a word larger than
        // the budget have a part to itself.
        if (!part.empty() && partBytes + bytes > budget && !(written = flush())) break;
        partBytes += bytes;
        part.push_back(std::move(item));
    }
    // Writes the last part, which the loop leaves behind because it flushes only when the next
    // word does not fit. If a flush in the loop has failed, `written` is false and nothing more is
    // attempted.
    if (!written || !flush()) {
        skip(legacy.string() + " (deposit)", "its words could not be deposited; tried again at the next load");
        return;
    }
    // Set before the rename, so that a file that cannot be renamed is not deposited again at the
    // next load.
    defaults_.setBool(kLegacyMigratedKey, true);

    // Starts as EEXIST to let the loop begin. A taken name leads to the next one,
    // vocabulary.json.repris and then vocabulary.json-2.repris, up to 1000 tries; another error
    // ends the loop at once and is the one logged.
    int error = EEXIST;
    for (int n = 1; n <= 1000 && error == EEXIST; ++n) {
        fs::path target = legacy;
        target += n == 1 ? std::string(".repris") : "-" + std::to_string(n) + ".repris";
        if (renameWithoutReplacing(legacy, target)) return;
        error = errno;
    }
    log_.line(kLogPrefix + ("Could not rename " + legacy.string() + " (" + std::strerror(error) +
                            "); it stays, already carried over"));
}

}  // namespace tessarine
