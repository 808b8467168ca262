// The word cards on real text (fortunes-min, pocketsphinx-testdata's
// LibriVox transcript, fortunes-es, fortunes-de; fixtures/reference/), through
// the program's own lookup path on the word data the build made, with an
// empty download cache as on a fresh machine: the share of tokens with a
// translation, of first glosses judged right (the judgement files list the
// glosses accepted for each token) and of found words with a part of speech.
// bench_lexicon_quality prints the same figures and the words that miss.
#include "language/DictionaryDownloadService.h"
#include "language/DictionaryLoader.h"
#include "language/NormalizeWord.h"
#include "platform/Files.h"
#include "platform/HttpClient.h"
#include "platform/sqlite/SqliteDictionaryPacks.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <sstream>

namespace tessarine {
namespace {

namespace fs = std::filesystem;

class OfflineHttp final : public HttpClient {
public:
    HttpResponse get(const HttpRequest&, std::size_t, std::stop_token) override {
        throw HttpError(HttpError::Case::network, "offline");
    }
    HttpResponse download(const HttpRequest&, const std::function<void(std::span<const char>)>&,
                          std::stop_token) override {
        throw HttpError(HttpError::Case::network, "offline");
    }
};

struct Figures {
    double found = 0, right = 0, withPartOfSpeech = 0;  // shares of tokens, of tokens, of found tokens
};

class ReferenceSetTest : public ::testing::Test {
protected:
    Figures score(Language source, Language target, const std::string& text, const std::string& judgements) {
        const fs::path fixtures = fs::path(TESSARINE_SOURCE_DIR) / "tests/language/fixtures/reference";
        const auto words = readFile(fixtures / text);
        const auto accepted = readFile(fixtures / judgements);
        EXPECT_TRUE(words && accepted);
        if (!words || !accepted) return {};
        std::map<std::string, std::set<std::string>> right;
        std::istringstream lines(*accepted);
        for (std::string line; std::getline(lines, line);) {
            const auto tab = line.find('\t');
            if (tab == std::string::npos || line[0] == '#') continue;
            std::istringstream glosses(line.substr(tab + 1));
            for (std::string g; std::getline(glosses, g, '|');) right[line.substr(0, tab)].insert(normalizeWord(g));
        }
        std::size_t tokens = 0, found = 0, good = 0, pos = 0;
        std::istringstream in(*words);
        for (std::string word; in >> word;) {
            const std::string key = normalizeWord(word);
            if (key.empty() || key.find_first_not_of("0123456789.,:/%-") == std::string::npos) continue;
            ++tokens;
            const auto entry = lookup(key, source, target);
            if (!entry) continue;
            ++found;
            if (right[key].count(normalizeWord(entry->glosses.front()))) ++good;
            if (entry->partOfSpeech != PartOfSpeech::unknown) ++pos;
        }
        EXPECT_GE(tokens, 300u) << text;
        const double n = static_cast<double>(tokens);
        return {found / n, good / n, found ? static_cast<double>(pos) / static_cast<double>(found) : 0.0};
    }

    std::optional<LexiconEntry> lookup(const std::string& word, Language s, Language t) {
        std::optional<LexiconEntry> out;
        std::promise<void> done;
        loader_.runOnWorkerAndWait([&] {
            loader_.lookupOnWorker(word, s, t, std::nullopt, [&](std::optional<LexiconEntry> r) {
                out = std::move(r);
                done.set_value();
            });
        });
        done.get_future().wait();
        return out;
    }

    testsupport::TempDir home_;
    testing::ManualMainQueue queue_;
    testing::CapturingLog log_;
    OfflineHttp http_;
    std::vector<fs::path> folders_{TESSARINE_RESOURCES_DIR, TESSARINE_DICTIONARIES_DIR};
    DictionaryDownloadService commonWords_{queue_, log_, http_, {"", home_.path() / "CommonWords", folders_, seconds(1)}};
    SqliteDictionaryPacks packs_{log_, home_.path() / "Packs"};
    SharedDictionaries shared_{packs_};
    DictionaryLoader loader_{queue_, log_, folders_, commonWords_, shared_};
};

TEST_F(ReferenceSetTest, WordCardsOnRealTextMeetTheirTargets) {
    struct Case {
        Language source, target;
        const char* text;
        const char* judgements;
        double firstGlossRight;  // of found words
    };
    const Case cases[] = {
        {Language::english, Language::french, "en.txt", "judgements-en-fr.tsv", 0.75},
        {Language::spanish, Language::english, "es.txt", "judgements-es-en.tsv", 0.85},
        {Language::german, Language::english, "de.txt", "judgements-de-en.tsv", 0.80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Figures f = score(c.source, c.target, c.text, c.judgements);
        EXPECT_GE(f.found, 0.95);
        EXPECT_GE(f.right / f.found, c.firstGlossRight);
        EXPECT_GE(f.withPartOfSpeech, 0.90);
    }
}

}  // namespace
}  // namespace tessarine
