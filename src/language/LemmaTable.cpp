/*
 * Turns the tab-separated lemma list into a map from each inflected form to its rows, and answers
 * lookups from it. parseLemmaTable fills the map in one pass; lemma picks a single row and lemmas
 * copies out every one. Row order matters, because lemma falls back to the first row.
 */
#include "language/LemmaTable.h"

namespace tessarine {

const std::string* LemmaTable::lemma(std::string_view form, std::optional<PartOfSpeech> wanted) const {
    const auto it = rows.find(form);
    if (it == rows.end() || it->second.empty()) return nullptr;
    if (wanted && *wanted != PartOfSpeech::unknown) {
        for (const Row& row : it->second)
            if (row.first == *wanted) return &row.second;
    }
    // Also reached when the wanted part of speech matches no row; the check above ensures that a
    // first row exists.
    return &it->second.front().second;
}

std::vector<std::string> LemmaTable::lemmas(std::string_view form) const {
    std::vector<std::string> out;
    const auto it = rows.find(form);
    if (it == rows.end()) return out;
    out.reserve(it->second.size());
    for (const Row& row : it->second) out.push_back(row.second);
    return out;
}

LemmaTable parseLemmaTable(std::string_view bytes) {
    LemmaTable table;
    if (!isValidUtf8(bytes)) return table;
    table.rows.reserve(LemmaTable::kExpectedForms);
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string_view line = bytes.substr(start, end - start);
        // After a last line without LF this is one past the size, which ends the loop.
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const std::size_t firstTab = line.find('\t');
        if (firstTab == std::string_view::npos) continue;
        const std::size_t secondTab = line.find('\t', firstTab + 1);
        if (secondTab == std::string_view::npos) continue;
        const std::string_view form = line.substr(0, firstTab);
        // In "went, TAB, v, TAB, go" the TABs are at 4 and 6, so the tag has 6 - 4 - 1 = 1 byte.
        const std::string_view tag = line.substr(firstTab + 1, secondTab - firstTab - 1);
        const std::string_view lemma = line.substr(secondTab + 1);
        if (form.empty() || lemma.empty()) continue;
        // A form seen before keeps its rows, and the new one is appended to them.
        auto [it, inserted] = table.rows.try_emplace(std::string(form));
        (void)inserted;
        it->second.emplace_back(partOfSpeech(tag), std::string(lemma));
    }
    return table;
}

}  // namespace tessarine
