#pragma once
// Writes a dictionary pack in the companion player's shape: an SQLite file
// with a table `words` (text columns word, ipa, pos, def, tr, ex), for the
// tests and benchmarks of the pack reader.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::testsupport {

struct DictionaryPackWord {
    std::string word;
    std::optional<std::string> ipa, pos, def, tr, ex;  // none is NULL
};

// Creates or replaces the file. With `indexed`, an index on `word` is made
// (the companion's files may have none). Throws std::runtime_error.
void writeDictionaryPack(const std::filesystem::path& path, const std::vector<DictionaryPackWord>& words,
                         bool indexed = false);

}  // namespace tessarine::testsupport
