#pragma once
// The quick decoder of the vocabulary files for one of simdjson's kernels.
// simdjson's On-Demand front end is compiled for the one kernel that the
// compiler's target options allow (the fallback kernel without them), so
// this text is compiled once per x86-64 kernel, each time with that
// kernel's options, and VocabularySnapshotDecoder.cpp picks the one the
// processor runs at run time. The including file defines
// TESSARINE_QUICK_KERNEL (the namespace of its functions) and includes
// nothing of simdjson's before this header. Private to src/learner.

#include "learner/QuickJsonReading.h"
#include "learner/SharedVocabularyFile.h"

#include <optional>
#include <string>
#include <string_view>

#ifndef TESSARINE_QUICK_KERNEL
#error "TESSARINE_QUICK_KERNEL names the kernel this decoder is compiled for"
#endif

namespace tessarine::quickdecoding::TESSARINE_QUICK_KERNEL {

// simdjson's name of the kernel this text was compiled for.
const char* kernelName() { return SIMDJSON_STRINGIFY(SIMDJSON_BUILTIN_IMPLEMENTATION); }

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

}  // namespace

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

}  // namespace tessarine::quickdecoding::TESSARINE_QUICK_KERNEL
