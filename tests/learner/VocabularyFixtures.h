/*
 * Builds vocabulary items that depend only on their arguments, and turns item lists and inbox
 * folders into plain values that tests can compare. The number passed to word() fixes both the id
 * and the date, so a higher number is a newer item and the same number means the same id.
 */
#pragma once
// Small vocabulary items and shared-folder helpers for the learner tests.

#include "learner/SharedVocabularyFile.h"
#include "learner/VocabularyItem.h"
#include "platform/Files.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tessarine::testfixtures {

// An item whose id and date follow from `n`; 2025-03-01T14:05:09Z + n s.
inline VocabularyItem word(const std::string& lemma, int n = 1, Language language = Language::french,
                           const std::string& translation = "t") {
    VocabularyItem item;
    char id[40];
    // Pads n to twelve digits: 1 gives an id ending in 000000000001. The 36 characters and the
    // terminator fit the buffer, and the text must stay a valid id because the parse result is
    // dereferenced unchecked.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    item.id = *Uuid::parse(id);
    item.lemma = lemma;
    item.translation = translation;
    item.language = language;
    item.partOfSpeech = PartOfSpeech::noun;
    item.dateAdded = Date::fromUnixSeconds(1740837909.0 + n);
    item.masteryLevel = MasteryLevel::learning;
    return item;
}

inline VocabularyItem changed(VocabularyItem item, const std::string& translation) {
    item.translation = translation;
    return item;
}

inline std::vector<std::filesystem::path> inboxFiles(const std::filesystem::path& inbox) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With the error code overload, an inbox that does not exist yet gives an empty list instead
    // of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(inbox, ec)) files.push_back(entry.path());
    // Directory order is unspecified, so sorting by path is what gives back() a fixed meaning.
    std::sort(files.begin(), files.end());
    return files;
}

inline std::vector<std::string> lemmasAndTranslations(const std::vector<VocabularyItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.lemma + "=" + item.translation);
    return out;
}

}  // namespace tessarine::testfixtures
