#pragma once
// What the converter does to a dictionary's lines once every article is
// converted, so that a word's first line and first gloss are its common
// sense:
// - entries of one headword are put in the order of how common the first
//   gloss is in the target language (a word-frequency list), ties kept in
//   file order, then entries of the same part of speech merged into one
//   (glosses interleaved: the first of each before the second of any);
// - a gloss glued upstream ("beableto", "thatmuch") is split into the
//   English words it is made of, and a gloss that is two capitalised words
//   run together ("LaHaya", the tail of a cut headword) is dropped;
// - an entry without a part of speech takes WordNet's commonest one, of the
//   headword when the source is English, of its first gloss when the target
//   is English;
// - the hand-checked common words go first, flagged curated;
// - inflected forms (form, lemma, part of speech) become headwords of their
//   own carrying their lemma's first entry, when the dictionary lacks them;
//   a form that is only the kana spelling of other headwords (Japanese) gets
//   its lemma's entry before those.

#include "language/tools/FreeDictArticle.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tessarine::dictionaries {

// Rank of a word in a frequency list (resources/frequency-<code>.json), 1 first.
using WordRanks = std::unordered_map<std::string, std::size_t>;
WordRanks parseFrequencyList(std::string_view json);
// Adds to `ranks` the words of SCOWL's English lists (/usr/share/dict/scowl,
// ISO-8859-1) that it lacks, ranked by their size class (10: the commonest).
void addScowlRanks(WordRanks& ranks, const std::string& scowlFolder);
// "word TAB size class" lines of SCOWL's lower-case English words (classes
// 10 to 50, a word in its smallest class), for the difficulty scorer.
std::string scowlLevels(const std::string& scowlFolder);

// WordNet's English words, and for each lemma its parts of speech with the
// number of its senses tagged in WordNet's corpus (index.* files).
struct EnglishWords {
    std::unordered_set<std::string> known;   // whole words, inflected forms included
    std::unordered_set<std::string> common;  // what a glued gloss is made of
    std::unordered_map<std::string, std::vector<std::pair<PartOfSpeech, int>>> partsOfSpeech;

    // From the WordNet folder, plus the words of a ranked list (SCOWL's
    // included when added to it).
    static EnglishWords read(const std::string& wordnetFolder, const WordRanks& ranked);
    // The part of speech with the most tagged senses; none when not in WordNet.
    std::optional<PartOfSpeech> commonestPartOfSpeech(const std::string& word) const;
    bool isWord(std::string_view word) const { return known.count(std::string(word)) != 0; }
    bool isCommon(std::string_view word) const { return common.count(std::string(word)) != 0; }
};

// The gloss as written, repaired ("be able to"), or none to drop it.
std::optional<std::string> repairedGloss(const std::string& gloss, const EnglishWords* english);

struct InflectedForm {
    std::string form;
    std::string lemma;
    PartOfSpeech partOfSpeech = PartOfSpeech::unknown;
};

struct RefinementSources {
    const WordRanks* targetRanks = nullptr;  // none: file order kept
    const EnglishWords* english = nullptr;   // none: no repair, no part of speech added
    bool sourceIsEnglish = false;
    bool targetIsEnglish = false;
    std::vector<LexiconLine> curated;
    std::vector<InflectedForm> forms;
    // Lines of another source (Apertium's), for the headwords the dictionary
    // lacks, and for the part of speech of those it has without one.
    std::vector<LexiconLine> supplement;
};

std::vector<LexiconLine> refineLexicon(std::vector<LexiconLine> lines, const RefinementSources& sources);

// "form TAB lemma TAB tag" lines ("#" comments).
std::vector<InflectedForm> parseInflectedForms(std::string_view text);

}  // namespace tessarine::dictionaries
