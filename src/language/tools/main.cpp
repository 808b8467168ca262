// tessarine-dictionaries: writes the application's word data at build time.
//
//   tessarine-dictionaries lexicon <index> <dict.dz> <source code> <target code> <output.tsv>
//       [--curated <common-words.tsv>] [--ranks <frequency-<target>.json>]
//       [--wordnet <wordnet folder>] [--scowl <scowl folder>] [--forms <forms.tsv>]...
//       [--supplement <lexicon.tsv>]
//   tessarine-dictionaries lemmas <wordnet folder> <output.tsv>
//   tessarine-dictionaries common-words <common-words.tsv> <output.json>
//   tessarine-dictionaries levels <scowl folder> <levels-en.tsv>
//   tessarine-dictionaries frequency-en <subtlex index.json> <lemma-en.tsv> <scowl folder> <output.json>
//   tessarine-dictionaries frequent-words <dict-<source>-<target>.tsv> <output.json>
//       [--ranks <frequency-<source>.json>] [--english-ranks <frequency-en.json>] [--lemmas <lemma-en.tsv>]
//       [--curated <common-words.tsv>] [--corrections <corrections.tsv>] [--reverse <dict-en-<source>.tsv>]
//   tessarine-dictionaries words <text>... <output>
//   tessarine-dictionaries apertium-requests <analyses> <generation requests> <bilingual requests>
//   tessarine-dictionaries apertium-lexicon <generated> <translated> <output.tsv>
//   tessarine-dictionaries first-column <common-words.tsv> <output>
//   tessarine-dictionaries word-requests <analyses> <requests> <surfaces>
//   tessarine-dictionaries generation-requests <translated> <requests>
//   tessarine-dictionaries word-table <surfaces> <translated> <generated> <corrections> <output.json>
//   tessarine-dictionaries bilingual-requests <analyses> <requests> <surfaces>
//   tessarine-dictionaries pivot-requests <first leg> <surfaces> <requests> <owners>
//   tessarine-dictionaries pivot-lexicon <owners> <second leg> <output.tsv>
//   tessarine-dictionaries forms-apertium <lt-proc analyses> <output.tsv>
//   tessarine-dictionaries forms-hunspell <hunspell -s output> <output.tsv>
//   tessarine-dictionaries forms-aspell <aspell expand output> <output.tsv>
//   tessarine-dictionaries roots-of-headwords <aspell word list> <dictd index> <output>
//   tessarine-dictionaries forms-voikko <"form lemma" lines> <output.tsv>
//   tessarine-dictionaries forms-ipadic <ipadic CSV in UTF-8> <output.tsv>
//   tessarine-dictionaries word-list-ja <dict-ja-en.tsv> <output>
//
// The output is replaced atomically; nothing is written on failure.

#include "language/tools/CommonWordList.h"
#include "language/tools/DictdDatabase.h"
#include "language/tools/FreeDictArticle.h"
#include "language/tools/FrequentWordTable.h"
#include "language/tools/InflectedForms.h"
#include "language/tools/LexiconRefinement.h"
#include "language/tools/SpokenFrequency.h"
#include "language/tools/TextLines.h"
#include "language/tools/WordNetLemmas.h"
#include "language/LemmaTable.h"
#include "language/Lexicon.h"
#include "platform/Files.h"

#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

using namespace tessarine;
using namespace tessarine::dictionaries;

namespace {

// Turns a failed read into an exception, which main reports with exit code 1. Callers read their
// inputs before they call atomicWriteFile, or as part of its arguments, so an unreadable input
// stops the command before that output is touched.
std::string readOrThrow(const std::string& path) {
    auto text = readFile(path);
    if (!text) throw std::runtime_error("cannot read " + path);
    return *text;
}

// Reads args[0] to args[4] without a check of its own, so the caller must have made sure of at
// least five arguments. Articles are converted first, then the optional sources are loaded, then
// refineLexicon works on both together.
int writeLexicon(const std::vector<std::string>& args) {
    const std::string& index = args[0];
    const std::string& dict = args[1];
    const std::string& source = args[2];
    const std::string& target = args[3];
    const std::string& output = args[4];
    // A multimap, because --forms may be given several times and each file counts.
    std::multimap<std::string, std::string> options;
    // Options start after the five fixed arguments and come in pairs: with seven arguments there
    // is one, its name at 5 and its value at 6.
    for (std::size_t i = 5; i + 1 < args.size(); i += 2) options.emplace(args[i], args[i + 1]);

    const DictdDatabase db = DictdDatabase::read(index, dict);
    const FreeDictLayout layout = FreeDictLayout::forDictionary(source, target, db.shortName);
    std::vector<LexiconLine> lines;
    // An article that converts to nothing is left out, so there can be fewer lines than articles;
    // the closing message gives both numbers.
    for (const std::string& article : db.articles)
        if (auto line = convertArticle(article, layout)) lines.push_back(std::move(*line));
    lines = withKanaHeadwords(std::move(lines));

    RefinementSources sources;
    sources.sourceIsEnglish = source == "en";
    sources.targetIsEnglish = target == "en";
    // Declared at this level because sources keeps a pointer to ranks, which must stay valid until
    // refineLexicon has run. The same holds for english below.
    WordRanks ranks, englishRanks;
    if (auto it = options.find("--ranks"); it != options.end()) {
        ranks = parseFrequencyList(readOrThrow(it->second));
        sources.targetRanks = &ranks;
    }
    // SCOWL's ranks go into the same object as those of --ranks, and only for an English target.
    // With --scowl alone they are the only ranks, so targetRanks has to be set here as well. This
    // must come before --wordnet, which is given the ranks as they stand by then.
    if (auto it = options.find("--scowl"); it != options.end()) {
        if (sources.targetIsEnglish) {
            addScowlRanks(ranks, it->second);
            sources.targetRanks = &ranks;
        }
    }
    std::optional<EnglishWords> english;
    if (auto it = options.find("--wordnet"); it != options.end()) {
        // For a target other than English, ranks holds that language's words, so the English words
        // are read with englishRanks instead, which nothing has filled.
        english = EnglishWords::read(it->second, sources.targetIsEnglish ? ranks : englishRanks);
        sources.english = &*english;
    }
    if (auto it = options.find("--curated"); it != options.end())
        sources.curated = parseCommonWordList(readOrThrow(it->second));
    // Equal keys of a multimap keep the order they were inserted in, so the files are read in the
    // order of the command line and their forms are joined into one list.
    for (auto [it, end] = options.equal_range("--forms"); it != end; ++it)
        for (auto& form : parseInflectedForms(readOrThrow(it->second))) sources.forms.push_back(std::move(form));

    if (auto it = options.find("--supplement"); it != options.end()) {
        const std::string text = readOrThrow(it->second);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            // A line that does not parse is passed over without an error.
            if (auto parsed = parseLexiconLine(std::string_view(text).substr(start, end - start)))
                sources.supplement.push_back({parsed->first, parsed->second});
            start = end + 1;
        }
    }
    // Taken now because refineLexicon replaces the lines, and the message at the end reports the
    // number before and after.
    const std::size_t converted = lines.size();
    lines = refineLexicon(std::move(lines), sources);
    // The first line names the index file without folder and extension, then the database's own
    // short name.
    std::string text = "# " + std::filesystem::path(index).stem().string() + ": " + db.shortName + "\n";
    // Duplicates are judged by the line as it would be printed, not by the entry behind it. The
    // first one keeps its place, and count leaves out the others: lines A, B, A give two entries.
    std::unordered_set<std::string> written;
    std::size_t count = 0;
    for (const auto& line : lines) {
        std::string formatted = formatLexiconLine(line);
        if (!written.insert(formatted).second) continue;
        text += formatted;
        text += '\n';
        ++count;
    }
    atomicWriteFile(output, text);
    std::cout << output << ": " << count << " entries (" << converted << " converted) from " << db.articles.size()
              << " articles\n";
    return 0;
}

// The whole table is made before atomicWriteFile is entered, so an unreadable WordNet file throws
// before the output is touched.
int writeLemmas(const std::string& folder, const std::string& output) {
    atomicWriteFile(output, makeLemmaTable(WordNetSource::read(folder)));
    return 0;
}

int writeCommonWords(const std::string& list, const std::string& output) {
    atomicWriteFile(output, commonWordTable(parseCommonWordList(readOrThrow(list))));
    return 0;
}

}  // namespace

// Exit codes: 0 when the command did its work, 1 when an exception stopped it, 2 when no command
// matched the name and the number of arguments. Each command tests both in its own condition, so a
// known name with a wrong count falls through to the usage text.
int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        // Holds what follows the command, so args[0] is argv[2]. The min keeps the start of the
        // range from passing its end when no command is given: with argc at 1 both are argv + 1
        // and args is empty.
        const std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
        // An odd number means the five fixed arguments plus whole pairs of option and value; an
        // option without its value ends at the usage text.
        if (command == "lexicon" && args.size() >= 5 && args.size() % 2 == 1) return writeLexicon(args);
        if (command == "lemmas" && argc == 4) return writeLemmas(argv[2], argv[3]);
        if (command == "common-words" && argc == 4) return writeCommonWords(argv[2], argv[3]);
        if (command == "levels" && argc == 4) {
            atomicWriteFile(argv[3], scowlLevels(argv[2]));
            return 0;
        }
        if (command == "frequency-en" && argc == 6) {
            // SpokenSources holds only pointers and string views, so each input gets a named local
            // that lives until the list has been made. Assigning a function's result straight to a
            // view such as subtlexJson would leave it pointing at a destroyed string.
            const LemmaTable lemmas = parseLemmaTable(readOrThrow(argv[3]));
            const auto common = scowlCommonWords(argv[4]);
            const std::string contractions = scowlContractions(argv[4]);
            const auto names = scowlNames(argv[4]);
            const auto commonest = scowlCommonestWords(argv[4]);
            const auto american = scowlAmericanWords(argv[4]);
            const std::string subtlex = readOrThrow(argv[2]);
            SpokenSources sources;
            sources.subtlexJson = subtlex;
            sources.lemmas = &lemmas;
            sources.commonWords = &common;
            sources.names = &names;
            sources.commonestWords = &commonest;
            sources.americanWords = &american;
            sources.contractions = contractions;
            atomicWriteFile(argv[5], spokenEnglishFrequencyList(sources));
            return 0;
        }
        // Two fixed arguments plus whole pairs, hence an even number.
        if (command == "frequent-words" && args.size() >= 2 && args.size() % 2 == 0) {
            std::map<std::string, std::string> options;
            // Unlike in writeLexicon, a repeated option keeps only its last value.
            for (std::size_t i = 2; i + 1 < args.size(); i += 2) options[args[i]] = args[i + 1];
            Lexicon lexicon;
            parseLexicon(readOrThrow(args[0]), '\n', '#', lexicon.table);
            // The languages are read from the file's name, so the input must keep the form
            // dict-source-target: "dict-en-fr.tsv" gives "dict-en-fr", which starts with
            // "dict-en-" and so marks the source as English.
            const std::string name = std::filesystem::path(args[0]).stem().string();  // dict-en-fr
            FrequentWordSources sources;
            sources.lexicon = &lexicon;
            sources.sourceIsEnglish = name.rfind("dict-en-", 0) == 0;
            // Declared outside the branch because sources keeps a pointer to it; reverse below is
            // placed so for the same reason.
            LemmaTable lemmas;
            if (options.count("--lemmas")) {
                lemmas = parseLemmaTable(readOrThrow(options["--lemmas"]));
                sources.lemmas = &lemmas;
            }
            if (options.count("--ranks")) sources.sourceWords = frequencyListWords(readOrThrow(options["--ranks"]));
            if (options.count("--english-ranks"))
                sources.englishWords = frequencyListWords(readOrThrow(options["--english-ranks"]));
            if (options.count("--curated")) sources.curated = parseCommonWordList(readOrThrow(options["--curated"]));
            Lexicon reverse;
            if (options.count("--reverse")) {
                parseLexicon(readOrThrow(options["--reverse"]), '\n', '#', reverse.table);
                sources.reverse = &reverse;
            }
            // The codes are matched at the end of the name, so only the target counts:
            // "dict-en-ja" clears latinTarget, "dict-ja-en" leaves it as it was.
            for (const char* code : {"-ja", "-ru", "-el", "-bg", "-hi", "-zh", "-ko"})
                if (name.ends_with(code)) sources.latinTarget = false;
            // Stays empty without the option, and lives until frequentWordTable has read the
            // sources.
            std::string corrections;
            if (options.count("--corrections")) corrections = readOrThrow(options["--corrections"]);
            sources.corrections = corrections;
            atomicWriteFile(args[1], frequentWordTable(sources));
            return 0;
        }
        if (command == "words" && argc >= 4) {
            std::string text;
            // The last argument is the output, so the loop stops one short of it: with argc at 5,
            // argv[2] and argv[3] are read.
            for (int i = 2; i + 1 < argc; ++i) {
                std::string part = readOrThrow(argv[i]);
                // A hunspell dictionary: each line's word before its "/flags";
                // a WordNet index: each lemma line's first field.
                const bool wordnetIndex = std::filesystem::path(argv[i]).filename().string().starts_with("index.");
                // The file's name alone decides how it is read; a file of another name goes in
                // whole.
                if (std::string_view(argv[i]).ends_with(".dic") || wordnetIndex) {
                    std::string words;
                    for (const std::string_view line : textLines(part)) {
                        if (wordnetIndex) {
                            // WordNet's header lines start with a space and are left out, as in
                            // indexLemmas.
                            if (!line.empty() && line.front() != ' ')
                                words += std::string(line.substr(0, line.find(' '))) + "\n";
                        } else {
                            // "walk/DGS" gives "walk"; a line without a slash is taken whole.
                            words += std::string(line.substr(0, line.find('/'))) + "\n";
                        }
                    }
                    // Replaced only after the loop, because the lines are views into part.
                    part = std::move(words);
                }
                // The line feed keeps the last word of one input from running into the first word
                // of the next.
                text += part + "\n";
            }
            atomicWriteFile(argv[argc - 1], wordsOfText(text));
            return 0;
        }
        if (command == "apertium-requests" && argc == 5) {
            // One call yields both request lists, so the analyses are read and parsed once.
            const auto requests = apertiumRequests(readOrThrow(argv[2]));
            atomicWriteFile(argv[3], requests.generation);
            atomicWriteFile(argv[4], requests.bilingual);
            return 0;
        }
        // Both commands write a requests file and a surfaces file and differ only in the function
        // that makes them, so they share one branch.
        if ((command == "bilingual-requests" || command == "word-requests") && argc == 5) {
            const std::string analyses = readOrThrow(argv[2]);
            const auto requests =
                command == "bilingual-requests" ? bilingualRequests(analyses) : wordRequests(analyses);
            atomicWriteFile(argv[3], requests.requests);
            atomicWriteFile(argv[4], requests.surfaces);
            return 0;
        }
        // Takes the first leg's translations and their surfaces. The owners written here are what
        // pivot-lexicon later takes as its first argument, beside the second leg.
        if (command == "pivot-requests" && argc == 6) {
            const auto requests = pivotRequests(readOrThrow(argv[2]), readOrThrow(argv[3]));
            atomicWriteFile(argv[4], requests.requests);
            atomicWriteFile(argv[5], requests.owners);
            return 0;
        }
        if (command == "pivot-lexicon" && argc == 5) {
            atomicWriteFile(argv[4], pivotLexicon(readOrThrow(argv[2]), readOrThrow(argv[3])));
            return 0;
        }
        if (command == "first-column" && argc == 4) {
            // The words of a common-word list, one a line.
            std::string words;
            // Only the headword of each entry is kept, in the order of the list.
            for (const auto& line : parseCommonWordList(readOrThrow(argv[2]))) words += line.headword + "\n";
            atomicWriteFile(argv[3], words);
            return 0;
        }
        if (command == "generation-requests" && argc == 4) {
            atomicWriteFile(argv[3], generationRequests(readOrThrow(argv[2])));
            return 0;
        }
        if (command == "word-table" && argc == 7) {
            // The order in which the four files are read is not fixed by the language, so when
            // several are unreadable, the message may name any one of them.
            atomicWriteFile(argv[6], wordTable(readOrThrow(argv[2]), readOrThrow(argv[3]), readOrThrow(argv[4]),
                                               readOrThrow(argv[5])));
            return 0;
        }
        if (command == "apertium-lexicon" && argc == 5) {
            atomicWriteFile(argv[4], apertiumLexicon(readOrThrow(argv[2]), readOrThrow(argv[3])));
            return 0;
        }
        if (command == "forms-apertium" && argc == 4) {
            atomicWriteFile(argv[3], formsFromApertium(readOrThrow(argv[2])));
            return 0;
        }
        if (command == "forms-hunspell" && argc == 4) {
            atomicWriteFile(argv[3], formsFromHunspell(readOrThrow(argv[2])));
            return 0;
        }
        if (command == "forms-aspell" && argc == 4) {
            atomicWriteFile(argv[3], formsFromAspell(readOrThrow(argv[2])));
            return 0;
        }
        // Needs two inputs, the word list and then the index, and so one argument more than the
        // forms commands around it.
        if (command == "roots-of-headwords" && argc == 5) {
            atomicWriteFile(argv[4], rootsOfHeadwords(readOrThrow(argv[2]), readOrThrow(argv[3])));
            return 0;
        }
        if (command == "forms-ipadic" && argc == 4) {
            atomicWriteFile(argv[3], formsFromIpadic(readOrThrow(argv[2])));
            return 0;
        }
        if (command == "word-list-ja" && argc == 4) {
            atomicWriteFile(argv[3], japaneseWordList(readOrThrow(argv[2])));
            return 0;
        }
        if (command == "forms-voikko" && argc == 4) {
            atomicWriteFile(argv[3], formsFromLemmas(readOrThrow(argv[2]), false));
            return 0;
        }
        // Reached only when no branch above returned. The text names a part of the commands; the
        // list at the top of the file has the others.
        std::cerr
            << "usage: tessarine-dictionaries lexicon <index> <dict.dz> <source> <target> <output> [options]\n"
               "       tessarine-dictionaries lemmas <wordnet folder> <output>\n"
               "       tessarine-dictionaries common-words <list.tsv> <output.json>\n"
               "       tessarine-dictionaries forms-apertium|forms-hunspell|forms-aspell|forms-voikko|forms-ipadic <analyses> <output.tsv>\n";
        return 2;
    } catch (const std::exception& e) {
        // Catches what any command throws, including the errors of readOrThrow and of the WordNet
        // reader, and goes to the error stream so that it does not mix with writeLexicon's report
        // on standard output.
        std::cerr << "tessarine-dictionaries: " << e.what() << "\n";
        return 1;
    }
}
