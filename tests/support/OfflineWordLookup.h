#pragma once
// The program's word lookup as a learner meets it on a fresh machine: the
// dictionary loader on the given word-data folders, an empty download cache,
// no network and no companion packs; and a lookup that waits for its answer.
// With the reading of the reference texts and their judgement files
// (tests/language/fixtures/reference/), for the tests and benchmarks that
// measure the word cards on real text.

#include "language/DictionaryDownloadService.h"
#include "language/DictionaryLoader.h"
#include "language/NormalizeWord.h"
#include "platform/Log.h"
#include "platform/sqlite/SqliteDictionaryPacks.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/OfflineDoubles.h"
#include "support/TempDir.h"

#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::testsupport {

class OfflineWordLookup {
public:
    explicit OfflineWordLookup(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}

    // One lookup on the loader's worker; waits for its end when it has to load.
    std::optional<LexiconEntry> lookup(const std::string& word, Language source, Language target) {
        std::optional<LexiconEntry> out;
        std::promise<void> done;
        loader_.runOnWorkerAndWait([&] {
            loader_.lookupOnWorker(word, source, target, std::nullopt, [&](std::optional<LexiconEntry> r) {
                out = std::move(r);
                done.set_value();
            });
        });
        done.get_future().wait();
        return out;
    }

    DictionaryLoader& loader() { return loader_; }

private:
    TempDir home_;
    testing::ManualMainQueue queue_;
    NullLog log_;
    OfflineHttpClient http_;
    std::vector<std::filesystem::path> folders_;
    DictionaryDownloadService commonWords_{
        queue_, log_, http_, {"", home_.path() / "CommonWords", folders_, seconds(1)}};
    SqliteDictionaryPacks packs_{log_, home_.path() / "Packs"};
    SharedDictionaries shared_{packs_};
    DictionaryLoader loader_{queue_, log_, folders_, commonWords_, shared_};
};

// The tokens of a reference text: split at white space, each in its lookup
// key form (normalizeWord); numbers written in digits are left out.
inline std::vector<std::string> referenceTokens(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;) {
        std::string key = normalizeWord(word);
        if (key.empty() || key.find_first_not_of("0123456789.,:/%-") == std::string::npos) continue;
        out.push_back(std::move(key));
    }
    return out;
}

// A judgement file ("token TAB gloss|gloss…", "#" comments): for each token,
// the first glosses accepted as right, in their lookup key form.
inline std::map<std::string, std::set<std::string>> acceptedGlosses(std::string_view judgements) {
    std::map<std::string, std::set<std::string>> out;
    std::istringstream lines{std::string(judgements)};
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos || line[0] == '#') continue;
        auto& accepted = out[line.substr(0, tab)];
        std::istringstream glosses(line.substr(tab + 1));
        for (std::string gloss; std::getline(glosses, gloss, '|');)
            if (!gloss.empty()) accepted.insert(normalizeWord(gloss));
    }
    return out;
}

}  // namespace tessarine::testsupport
