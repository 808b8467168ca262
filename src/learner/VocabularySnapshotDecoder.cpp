#include "learner/VocabularySnapshotDecoder.h"

#include "learner/QuickJsonReading.h"
#include "model/JsonCoding.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tessarine {

namespace {

using namespace quickjson;

bool readExamples(dom::element value, std::vector<Example>& out) {
    dom::array array;
    if (value.get_array().get(array)) return false;
    if (array.size() == 0) {
        out.clear();
        return true;
    }
    // Rare and small: through the thorough coding.
    try {
        out = coding::decode<std::vector<Example>>(nlohmann::json::parse(simdjson::to_string(value)));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool readItem(dom::element value, VocabularyItem& item) {
    bool id = false, lemma = false, translation = false, language = false, partOfSpeech = false, dateAdded = false,
         reviewCount = false, masteryLevel = false, examples = false;
    const bool fields = readFields(value, [&](std::string_view key, dom::element v) {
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
        if (key == "examples") return (examples = readExamples(v, item.examples));
        return true;
    });
    return fields && id && lemma && translation && language && partOfSpeech && dateAdded && reviewCount &&
           masteryLevel && examples;
}

bool readEntry(dom::element value, SharedVocabularyFile::Entry& entry) {
    bool item = false, syncState = false, updatedAt = false;
    const bool fields = readFields(value, [&](std::string_view key, dom::element v) {
        if (key == "item") {
            entry.item = VocabularyItem{};
            return (item = readItem(v, entry.item));
        }
        if (key == "syncState") return (syncState = readEnum(v, entry.syncState));
        if (key == "updatedAt") return (updatedAt = readDate(v, entry.updatedAt));
        return true;
    });
    return fields && item && syncState && updatedAt;
}

}  // namespace

std::optional<SharedVocabularyFile::Snapshot> decodeSnapshotQuickly(std::string_view json) {
    dom::parser parser;
    dom::element root;
    if (!parse(parser, json, root)) return std::nullopt;
    SharedVocabularyFile::Snapshot snapshot;
    bool entries = false;
    const bool fields = readFields(root, [&](std::string_view key, dom::element v) {
        if (key == "ownerUserId") return readOptionalText(v, snapshot.ownerUserId);
        // The last "entries" counts, as in the thorough decoding.
        if (key == "entries") return (entries = readArray(v, snapshot.entries, readEntry));
        return true;
    });
    if (!fields || !entries) return std::nullopt;
    return snapshot;
}

std::optional<SharedVocabularyFile::Deposit> decodeDepositQuickly(std::string_view json) {
    // Deposits are small and many: one parser per thread, kept.
    thread_local dom::parser parser;
    dom::element root;
    if (!parse(parser, json, root)) return std::nullopt;
    SharedVocabularyFile::Deposit deposit;
    bool version = false, source = false, kind = false, createdAt = false, items = false;
    const bool fields = readFields(root, [&](std::string_view key, dom::element v) {
        if (key == "version") return (version = readInteger(v, deposit.version));
        if (key == "source") return (source = readText(v, deposit.source));
        if (key == "kind") return (kind = readEnum(v, deposit.kind));
        if (key == "createdAt") return (createdAt = readDate(v, deposit.createdAt));
        if (key == "items") return (items = readArray(v, deposit.items, readItem));
        return true;
    });
    if (!fields || !(version && source && kind && createdAt && items)) return std::nullopt;
    return deposit;
}

}  // namespace tessarine
