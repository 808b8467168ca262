#include "learner/VocabularySnapshotDecoder.h"

#include "learner/QuickJsonReading.h"

#include <string>

namespace tessarine {

namespace {

using namespace quickjson::od;

bool readExample(ondemand::value value, Example& example) {
    bool id = false, sentence = false;
    const bool fields = readFields(value, [&](std::string_view key, ondemand::value v) {
        if (key == "id") return (id = readUuid(v, example.id));
        if (key == "sentence") return (sentence = readText(v, example.sentence));
        if (key == "translation") return readOptionalText(v, example.translation);
        if (key == "source") return readOptionalText(v, example.source);
        return readAny(v);
    });
    return fields && id && sentence;
}

bool readItem(ondemand::value value, VocabularyItem& item) {
    bool id = false, lemma = false, translation = false, language = false, partOfSpeech = false, dateAdded = false,
         reviewCount = false, masteryLevel = false, examples = false;
    const bool fields = readFields(value, [&](std::string_view key, ondemand::value v) {
        if (key == "id") return (id = readUuid(v, item.id));
        if (key == "lemma") return (lemma = readText(v, item.lemma));
        if (key == "translation") return (translation = readText(v, item.translation));
        if (key == "language") return (language = readEnum(v, item.language));
        if (key == "partOfSpeech") return (partOfSpeech = readEnum(v, item.partOfSpeech));
        if (key == "cefrLevel") return readOptional(v, item.cefrLevel, readEnum<CEFRLevel>);
        if (key == "dateAdded") return (dateAdded = readDate(v, item.dateAdded));
        if (key == "lastReviewed") return readOptional(v, item.lastReviewed, readDate);
        if (key == "reviewCount") return (reviewCount = readInteger(v, item.reviewCount));
        if (key == "masteryLevel") return (masteryLevel = readEnum(v, item.masteryLevel));
        if (key == "sourceSegmentId") return readOptional(v, item.sourceSegmentId, readUuid);
        if (key == "sourceContext") return readOptionalText(v, item.sourceContext);
        if (key == "notes") return readOptionalText(v, item.notes);
        if (key == "examples") return (examples = readArray(v, item.examples, readExample));
        return readAny(v);
    });
    return fields && id && lemma && translation && language && partOfSpeech && dateAdded && reviewCount &&
           masteryLevel && examples;
}

bool readEntry(ondemand::value value, SharedVocabularyFile::Entry& entry) {
    bool item = false, syncState = false, updatedAt = false;
    const bool fields = readFields(value, [&](std::string_view key, ondemand::value v) {
        if (key == "item") {
            if (item) entry.item = VocabularyItem{};  // the last "item" counts
            return (item = readItem(v, entry.item));
        }
        if (key == "syncState") return (syncState = readEnum(v, entry.syncState));
        if (key == "updatedAt") return (updatedAt = readDate(v, entry.updatedAt));
        return readAny(v);
    });
    return fields && item && syncState && updatedAt;
}

std::optional<SharedVocabularyFile::Snapshot> decodeSnapshotText(std::string_view json, bool padded) {
    ondemand::parser parser;
    SharedVocabularyFile::Snapshot snapshot;
    bool entries = false;
    const bool fields = readDocumentFields(parser, json, padded, [&](std::string_view key, ondemand::value v) {
        if (key == "ownerUserId") return readOptionalText(v, snapshot.ownerUserId);
        // The last "entries" counts, as in the thorough decoding.
        if (key == "entries") return (entries = readArray(v, snapshot.entries, readEntry, true));
        return readAny(v);
    });
    if (!fields || !entries) return std::nullopt;
    return snapshot;
}

std::optional<SharedVocabularyFile::Deposit> decodeDepositText(std::string_view json, bool padded) {
    // Deposits are small and many: one parser per thread, kept.
    thread_local ondemand::parser parser;
    SharedVocabularyFile::Deposit deposit;
    bool version = false, source = false, kind = false, createdAt = false, items = false;
    const bool fields = readDocumentFields(parser, json, padded, [&](std::string_view key, ondemand::value v) {
        if (key == "version") return (version = readInteger(v, deposit.version));
        if (key == "source") return (source = readText(v, deposit.source));
        if (key == "kind") return (kind = readEnum(v, deposit.kind));
        if (key == "createdAt") return (createdAt = readDate(v, deposit.createdAt));
        if (key == "items") return (items = readArray(v, deposit.items, readItem));
        return readAny(v);
    });
    if (!fields || !(version && source && kind && createdAt && items)) return std::nullopt;
    return deposit;
}

bool hasSpareRoom(const std::string& text) {
    static_assert(kQuickDecodingSpareBytes >= simdjson::SIMDJSON_PADDING);
    return text.capacity() - text.size() >= simdjson::SIMDJSON_PADDING;
}

}  // namespace

std::optional<SharedVocabularyFile::Snapshot> decodeSnapshotQuickly(std::string_view json) {
    return decodeSnapshotText(json, false);
}

std::optional<SharedVocabularyFile::Deposit> decodeDepositQuickly(std::string_view json) {
    return decodeDepositText(json, false);
}

std::optional<SharedVocabularyFile::Snapshot> decodeSnapshotQuicklyInPlace(const std::string& text) {
    return decodeSnapshotText(text, hasSpareRoom(text));
}

std::optional<SharedVocabularyFile::Deposit> decodeDepositQuicklyInPlace(const std::string& text) {
    return decodeDepositText(text, hasSpareRoom(text));
}

}  // namespace tessarine
