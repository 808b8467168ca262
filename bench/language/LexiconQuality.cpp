// What the learner's word cards give on real text, through the program's
// own lookup path: the dictionary loader on the application's resources
// (common-word tables) and the lexicons the build made, with an empty
// download cache (a fresh machine).
//
//   bench_lexicon_quality dump <source> <target> <text file>
//       one line per distinct token: token, first gloss, part of speech, glosses
//   bench_lexicon_quality lines <source> <target> <pairs.tsv> [judgements.tsv]
//       line translation of each source line (a TAB, then its human
//       translation) through the machine's Apertium (a pivot when the pair
//       has no direction) and word by word (first glosses), each line's three
//       texts, the corpus chrF of both, and the median time of a line; with
//       the judgements ("line TAB way TAB judgement TAB translation"), the
//       judgements of the translations that come out as judged
//   bench_lexicon_quality score <source> <target> <text file> <judgements.tsv>
//       the share of tokens with a translation, of first glosses judged right
//       (the judgement file lists, per token, the glosses accepted as a
//       right first gloss, separated by "|"), and of found words with a part
//       of speech
//   bench_lexicon_quality coverage <source> <target> <text file> [-v]
//       the share of tokens with a translation, and with -v the 100
//       commonest tokens without one
//   bench_lexicon_quality tokens <source> <target> <text file>
//       the tokens, one a line
//   bench_lexicon_quality unjoined-<command> ...
//       a command on the word breaker's pieces as they come (Japanese: not
//       joined into the build's word list, "words-ja.txt")
//
// Tokens: the text split at white space, each word in its lookup key form
// (normalizeWord); pure numbers are left out. A language written without
// spaces (Japanese, Chinese) is split line by line as the subtitles
// split it (its word breaker), each piece trimmed as the word card trims a
// clicked word; only the pieces with a letter of the script count.

#include "language/DefinitionPopover.h"
#include "platform/Files.h"
#include "platform/apertium/ApertiumTranslationBackend.h"
#include "platform/linux/PosixProcessRunner.h"
#include "support/OfflineWordLookup.h"

#include "platform/Unicode.h"
#include "speech/UtteranceSegmenter.h"
#include "speech/WordJoiner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tessarine {
namespace {

namespace fs = std::filesystem;

std::optional<Language> languageOf(const std::string& code) {
    for (Language l : allLanguages())
        if (rawValue(l) == code) return l;
    return std::nullopt;
}

std::string_view posName(PartOfSpeech p) {
    switch (p) {
        case PartOfSpeech::noun: return "n";
        case PartOfSpeech::verb: return "v";
        case PartOfSpeech::adjective: return "adj";
        case PartOfSpeech::adverb: return "adv";
        case PartOfSpeech::pronoun: return "pron";
        case PartOfSpeech::preposition: return "prep";
        case PartOfSpeech::conjunction: return "conj";
        case PartOfSpeech::interjection: return "intj";
        case PartOfSpeech::article: return "det";
        default: return "";
    }
}

// The lookup path of the program on the application's resources and the
// build's word data.
struct Loader : testsupport::OfflineWordLookup {
    Loader() : OfflineWordLookup({TESSARINE_RESOURCES_DIR, TESSARINE_DICTIONARIES_DIR}) {}
};

bool writtenWithoutSpaces(Language l) { return l == Language::japanese || l == Language::chinese; }

// A letter of the scripts written without spaces: kana, CJK ideographs.
bool isScriptLetter(char32_t c) {
    return (c >= 0x3041 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || c == 0x3005;
}

// The tokens of a text as the learner meets them (see the top of the file).
std::vector<std::string> learnerTokens(const std::string& text, Language source, const WordJoiner* japaneseWords) {
    if (!writtenWithoutSpaces(source)) return testsupport::referenceTokens(text);
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        for (const std::string& piece : UtteranceSegmenter::splitWords(line, rawValue(source), japaneseWords)) {
            std::string key = normalizeWord(DefinitionPopover::trimmedWord(piece));
            const std::u32string chars = unicode::decode(key);
            if (std::any_of(chars.begin(), chars.end(), isScriptLetter)) out.push_back(std::move(key));
        }
    return out;
}

std::string joined(const std::vector<std::string>& glosses) {
    std::string out;
    for (const auto& g : glosses) out += (out.empty() ? "" : "|") + g;
    return out;
}

// Character n-gram F-score (chrF, n = 1…6, β = 2) of a corpus, spaces left out.
double chrF(const std::vector<std::string>& hypotheses, const std::vector<std::string>& references) {
    constexpr int kMaxN = 6;
    std::vector<double> matches(kMaxN + 1, 0), hypothesisCount(kMaxN + 1, 0), referenceCount(kMaxN + 1, 0);
    auto grams = [](const std::string& text, int n) {
        std::u32string chars;
        for (char32_t c : unicode::decode(text))
            if (c != U' ') chars += c;
        std::map<std::u32string, int> out;
        for (std::size_t i = 0; i + static_cast<std::size_t>(n) <= chars.size(); ++i)
            ++out[chars.substr(i, static_cast<std::size_t>(n))];
        return out;
    };
    for (std::size_t k = 0; k < hypotheses.size(); ++k)
        for (int n = 1; n <= kMaxN; ++n) {
            const auto h = grams(hypotheses[k], n), r = grams(references[k], n);
            for (const auto& [g, c] : h) {
                hypothesisCount[n] += c;
                if (auto f = r.find(g); f != r.end()) matches[n] += std::min(c, f->second);
            }
            for (const auto& [g, c] : r) referenceCount[n] += c;
        }
    double precision = 0, recall = 0;
    for (int n = 1; n <= kMaxN; ++n) {
        precision += hypothesisCount[n] ? matches[n] / hypothesisCount[n] : 0;
        recall += referenceCount[n] ? matches[n] / referenceCount[n] : 0;
    }
    precision /= kMaxN;
    recall /= kMaxN;
    const double beta2 = 4;
    return precision + recall > 0 ? 100 * (1 + beta2) * precision * recall / (beta2 * precision + recall) : 0;
}

// For each way judged ("catalan", "spanish"), the judgements of the lines
// whose translation is the one judged, counted by judgement ("usable",
// "understandable", "wrong").
std::map<std::string, std::map<std::string, std::size_t>> judgedLines(const std::string& judgements,
                                                                      const std::vector<std::string>& machine) {
    std::map<std::string, std::map<std::string, std::size_t>> counts;
    std::istringstream in(judgements);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
        if (fields.size() != 4) continue;
        const std::size_t n = std::stoul(fields[0]);
        if (n == 0 || n > machine.size() || machine[n - 1] != fields[3]) continue;
        ++counts[fields[1]][fields[2]];
    }
    return counts;
}

int lines(Language source, Language target, const std::string& pairsText,
          const std::optional<std::string>& judgements) {
    Loader f;
    PosixProcessRunner processes;
    ApertiumTranslationBackend backend(processes);
    std::vector<std::string> sources, references, machine, wordByWord;
    std::istringstream in(pairsText);
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        sources.push_back(line.substr(0, tab));
        references.push_back(line.substr(tab + 1));
    }
    std::vector<double> times;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::string answer;
        try {
            answer = backend.translate(rawValue(source), rawValue(target), {{"1", sources[i]}}, seconds(10), {})
                         .at(0)
                         .targetText;
        } catch (const std::exception& e) {
            answer = std::string("(") + e.what() + ")";
        }
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        machine.push_back(answer);
        std::string glossed;
        std::istringstream pieces(sources[i]);
        for (std::string piece; pieces >> piece;) {
            const auto e = f.lookup(piece, source, target);
            glossed += (glossed.empty() ? "" : " ") + (e && !e->glosses.front().empty() ? e->glosses.front() : piece);
        }
        wordByWord.push_back(glossed);
        std::printf("%zu\t%s\n\tref: %s\n\tmt:  %s\n\twbw: %s\n", i + 1, sources[i].c_str(), references[i].c_str(),
                    machine.back().c_str(), glossed.c_str());
    }
    // The first line starts the pipelines: the median is of the others.
    std::vector<double> live(times.begin() + (times.size() > 1 ? 1 : 0), times.end());
    std::sort(live.begin(), live.end());
    std::printf("%zu lines; chrF: Apertium %.1f, word by word %.1f; first line %.3f s, median of the others %.4f s\n",
                sources.size(), chrF(machine, references), chrF(wordByWord, references), times.empty() ? 0 : times[0],
                live.empty() ? 0 : live[live.size() / 2]);
    if (judgements) {
        for (const auto& [way, counts] : judgedLines(*judgements, machine)) {
            std::size_t judged = 0;
            for (const auto& [judgement, count] : counts) judged += count;
            std::printf("%s: %zu of %zu lines come out as judged:", way.c_str(), judged, machine.size());
            for (const auto& [judgement, count] : counts) std::printf(" %zu %s", count, judgement.c_str());
            std::printf("\n");
        }
    }
    return 0;
}

int run(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: bench_lexicon_quality dump|score <source> <target> <text> [judgements]\n";
        return 2;
    }
    // "unjoined-<command>": the word breaker's pieces as they come, not
    // joined into the build's Japanese words.
    std::string command = argv[1];
    const bool unjoined = command.starts_with("unjoined-");
    if (unjoined) command = command.substr(9);
    const auto source = languageOf(argv[2]);
    const auto target = languageOf(argv[3]);
    const auto text = readFile(argv[4]);
    if (!source || !target || !text) {
        std::cerr << "unknown language or unreadable text\n";
        return 2;
    }
    if (command == "lines") return lines(*source, *target, *text, argc > 5 ? readFile(argv[5]) : std::nullopt);
    Loader f;
    const WordJoiner japaneseWords(std::filesystem::path(TESSARINE_DICTIONARIES_DIR) / "words-ja.txt");
    const auto words = learnerTokens(*text, *source, unjoined ? nullptr : &japaneseWords);
    if (command == "tokens") {
        for (const auto& w : words) std::cout << w << '\n';
        return 0;
    }
    std::map<std::string, std::optional<LexiconEntry>> entries;
    for (const auto& w : words)
        if (!entries.count(w)) entries[w] = f.lookup(w, *source, *target);

    if (command == "dump") {
        for (const auto& w : words) {
            auto it = entries.find(w);
            if (it == entries.end()) continue;
            const auto& e = it->second;
            std::cout << w << '\t' << (e ? e->glosses.front() : "") << '\t' << (e ? posName(e->partOfSpeech) : "")
                      << '\t' << (e ? joined(e->glosses) : "") << '\n';
            entries.erase(it);
        }
        return 0;
    }
    if (command == "coverage") {
        std::size_t found = 0;
        std::map<std::string, std::size_t> missing;
        for (const auto& w : words) {
            if (entries[w])
                ++found;
            else
                ++missing[w];
        }
        std::printf("%s→%s: %zu tokens (%zu distinct), with a translation: %.1f %%\n", argv[2], argv[3], words.size(),
                    entries.size(),
                    words.empty() ? 0.0 : 100.0 * static_cast<double>(found) / static_cast<double>(words.size()));
        if (argc > 5 && std::string(argv[5]) == "-v") {
            std::vector<std::pair<std::size_t, std::string>> commonest;
            for (const auto& [w, n] : missing) commonest.emplace_back(n, w);
            std::sort(commonest.rbegin(), commonest.rend());
            if (commonest.size() > 100) commonest.resize(100);
            for (const auto& [n, w] : commonest) std::printf("  missing: %s %zu\n", w.c_str(), n);
        }
        return 0;
    }
    if (command != "score" || argc < 6) return 2;
    const auto judgementText = readFile(argv[5]);
    if (!judgementText) return 2;
    const auto accepted = testsupport::acceptedGlosses(*judgementText);
    std::size_t found = 0, right = 0, withPos = 0, judged = 0;
    std::set<std::string> missing, wrong, unjudged;
    for (const auto& w : words) {
        const auto& e = entries[w];
        if (e) ++found;
        if (e && e->partOfSpeech != PartOfSpeech::unknown) ++withPos;
        const auto a = accepted.find(w);
        if (a == accepted.end()) {
            unjudged.insert(w);
            continue;
        }
        ++judged;
        if (e && a->second.count(normalizeWord(e->glosses.front())))
            ++right;
        else if (e)
            wrong.insert(w + " → " + e->glosses.front());
        else
            missing.insert(w);
    }
    const double n = static_cast<double>(words.size());
    std::printf("%s→%s: %zu tokens (%zu distinct), %zu judged\n", argv[2], argv[3], words.size(), entries.size(),
                judged);
    std::printf("  with a translation: %.1f %%\n", 100.0 * static_cast<double>(found) / n);
    std::printf("  first gloss right:  %.1f %% of all tokens, %.1f %% of found\n",
                100.0 * static_cast<double>(right) / n,
                found ? 100.0 * static_cast<double>(right) / static_cast<double>(found) : 0.0);
    std::printf("  part of speech:     %.1f %% of found\n",
                found ? 100.0 * static_cast<double>(withPos) / static_cast<double>(found) : 0.0);
    if (argc > 6 && std::string(argv[6]) == "-v") {
        for (const auto& w : missing) std::printf("  missing: %s\n", w.c_str());
        for (const auto& w : wrong) std::printf("  wrong:   %s\n", w.c_str());
        for (const auto& w : unjudged) std::printf("  unjudged: %s\n", w.c_str());
    }
    return 0;
}

}  // namespace
}  // namespace tessarine

int main(int argc, char** argv) { return tessarine::run(argc, argv); }
