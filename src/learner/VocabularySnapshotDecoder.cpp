#include "learner/VocabularySnapshotDecoder.h"

#include "model/JsonCoding.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <string>

namespace tessarine {

namespace {

namespace dom = simdjson::dom;

// Each reader sets its result and says whether the value was one it takes
// exactly as the thorough decoding does.

bool readText(dom::element value, std::string& out) {
    std::string_view text;
    if (value.get_string().get(text)) return false;
    out.assign(text);
    return true;
}

bool readOptionalText(dom::element value, std::optional<std::string>& out) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    std::string text;
    if (!readText(value, text)) return false;
    out = std::move(text);
    return true;
}

template <class E>
bool readEnum(dom::element value, E& out) {
    std::string_view text;
    if (value.get_string().get(text)) return false;
    const auto parsed = fromRawValue<E>(text);
    if (!parsed) return false;
    out = *parsed;
    return true;
}

bool readDate(dom::element value, Date& out) {
    std::string_view text;
    if (value.get_string().get(text)) return false;
    const auto date = Date::parseIso8601(text);
    if (!date) return false;
    out = *date;
    return true;
}

bool readUuid(dom::element value, Uuid& out) {
    std::string_view text;
    if (value.get_string().get(text)) return false;
    const auto uuid = Uuid::parse(text);
    if (!uuid) return false;
    out = *uuid;
    return true;
}

bool readItem(dom::element value, VocabularyItem& item) {
    dom::object object;
    if (value.get_object().get(object)) return false;
    bool id = false, lemma = false, translation = false, language = false, partOfSpeech = false, dateAdded = false,
         reviewCount = false, masteryLevel = false, examples = false;
    for (const auto field : object) {
        const std::string_view key = field.key;
        const dom::element v = field.value;
        bool ok = true;
        if (key == "id") {
            ok = id = readUuid(v, item.id);
        } else if (key == "lemma") {
            ok = lemma = readText(v, item.lemma);
        } else if (key == "translation") {
            ok = translation = readText(v, item.translation);
        } else if (key == "language") {
            ok = language = readEnum(v, item.language);
        } else if (key == "partOfSpeech") {
            ok = partOfSpeech = readEnum(v, item.partOfSpeech);
        } else if (key == "cefrLevel") {
            if (v.is_null()) {
                item.cefrLevel.reset();
            } else {
                CEFRLevel level{};
                ok = readEnum(v, level);
                item.cefrLevel = level;
            }
        } else if (key == "dateAdded") {
            ok = dateAdded = readDate(v, item.dateAdded);
        } else if (key == "lastReviewed") {
            if (v.is_null()) {
                item.lastReviewed.reset();
            } else {
                Date date;
                ok = readDate(v, date);
                item.lastReviewed = date;
            }
        } else if (key == "reviewCount") {
            // Plain integers only; another spelling of a number goes the
            // thorough way.
            std::int64_t count = 0;
            ok = reviewCount = v.is_int64() && !v.get_int64().get(count);
            item.reviewCount = count;
        } else if (key == "masteryLevel") {
            ok = masteryLevel = readEnum(v, item.masteryLevel);
        } else if (key == "sourceSegmentId") {
            if (v.is_null()) {
                item.sourceSegmentId.reset();
            } else {
                Uuid uuid;
                ok = readUuid(v, uuid);
                item.sourceSegmentId = uuid;
            }
        } else if (key == "sourceContext") {
            ok = readOptionalText(v, item.sourceContext);
        } else if (key == "notes") {
            ok = readOptionalText(v, item.notes);
        } else if (key == "examples") {
            dom::array array;
            ok = examples = !v.get_array().get(array);
            if (ok && array.size() > 0) {
                // Rare and small: through the thorough coding.
                try {
                    item.examples = coding::decode<std::vector<Example>>(nlohmann::json::parse(simdjson::to_string(v)));
                } catch (const std::exception&) {
                    ok = false;
                }
            } else {
                item.examples.clear();
            }
        }
        if (!ok) return false;
    }
    return id && lemma && translation && language && partOfSpeech && dateAdded && reviewCount && masteryLevel &&
           examples;
}

bool readEntry(dom::element value, SharedVocabularyFile::Entry& entry) {
    dom::object object;
    if (value.get_object().get(object)) return false;
    bool item = false, syncState = false, updatedAt = false;
    for (const auto field : object) {
        const std::string_view key = field.key;
        bool ok = true;
        if (key == "item") {
            entry.item = VocabularyItem{};
            ok = item = readItem(field.value, entry.item);
        } else if (key == "syncState") {
            ok = syncState = readEnum(field.value, entry.syncState);
        } else if (key == "updatedAt") {
            ok = updatedAt = readDate(field.value, entry.updatedAt);
        }
        if (!ok) return false;
    }
    return item && syncState && updatedAt;
}

}  // namespace

std::optional<SharedVocabularyFile::Snapshot> decodeSnapshotQuickly(std::string_view json) {
    dom::parser parser;
    dom::element root;
    if (parser.parse(json.data(), json.size(), true).get(root)) return std::nullopt;
    dom::object object;
    if (root.get_object().get(object)) return std::nullopt;
    SharedVocabularyFile::Snapshot snapshot;
    bool entries = false;
    for (const auto field : object) {
        const std::string_view key = field.key;
        if (key == "ownerUserId") {
            if (!readOptionalText(field.value, snapshot.ownerUserId)) return std::nullopt;
        } else if (key == "entries") {
            // The last "entries" counts, as in the thorough decoding.
            dom::array array;
            if (field.value.get_array().get(array)) return std::nullopt;
            entries = true;
            snapshot.entries.clear();
            snapshot.entries.reserve(array.size());
            for (const dom::element element : array) {
                SharedVocabularyFile::Entry entry;
                if (!readEntry(element, entry)) return std::nullopt;
                snapshot.entries.push_back(std::move(entry));
            }
        }
    }
    if (!entries) return std::nullopt;
    return snapshot;
}

std::optional<SharedVocabularyFile::Deposit> decodeDepositQuickly(std::string_view json) {
    // Deposits are small and many: one parser per thread, kept.
    thread_local dom::parser parser;
    dom::element root;
    if (parser.parse(json.data(), json.size(), true).get(root)) return std::nullopt;
    dom::object object;
    if (root.get_object().get(object)) return std::nullopt;
    SharedVocabularyFile::Deposit deposit;
    bool version = false, source = false, kind = false, createdAt = false, items = false;
    for (const auto field : object) {
        const std::string_view key = field.key;
        const dom::element v = field.value;
        bool ok = true;
        if (key == "version") {
            ok = version = v.is_int64() && !v.get_int64().get(deposit.version);
        } else if (key == "source") {
            ok = source = readText(v, deposit.source);
        } else if (key == "kind") {
            ok = kind = readEnum(v, deposit.kind);
        } else if (key == "createdAt") {
            ok = createdAt = readDate(v, deposit.createdAt);
        } else if (key == "items") {
            dom::array array;
            ok = items = !v.get_array().get(array);
            deposit.items.clear();
            if (ok) deposit.items.reserve(array.size());
            for (const dom::element element : array) {
                if (!ok) break;
                VocabularyItem item;
                ok = readItem(element, item);
                deposit.items.push_back(std::move(item));
            }
        }
        if (!ok) return std::nullopt;
    }
    if (!(version && source && kind && createdAt && items)) return std::nullopt;
    return deposit;
}

}  // namespace tessarine
