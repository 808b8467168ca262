#pragma once
// The common-word table "<source>-<target>.json" of a pair with a lexicon:
// the source language's frequent words, each with the translation the
// pair's lexicon gives first (through the English rules when the source is
// English, as the dictionary loader looks words up), then the hand-checked
// corrections of the pair.
//
// Which words: the source's frequency list by each word's own count when it
// has one; else, for each frequent English word in rank order, one headword
// whose first translation it is (the English lexicon's translation of it
// when that translates back, else the shortest): a word that translates a
// frequent word is a frequent word itself, near enough to pick a table's
// words. Numbers, weak entries (a translation the lexicon doubts) and
// translations that are notes, abbreviations or cut short are left out. The pair's hand-checked common-word list, when
// it has one, goes first, each word with its usual translation.
//
// Corrections: "word TAB translation" lines ("#" starts a comment); an empty
// translation takes the word out.

#include "language/LemmaTable.h"
#include "language/Lexicon.h"
#include "language/tools/FreeDictArticle.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::dictionaries {

struct FrequentWordSources {
    const Lexicon* lexicon = nullptr;
    bool sourceIsEnglish = false;
    const LemmaTable* lemmas = nullptr;     // English source only
    std::vector<std::string> sourceWords;   // the source's list in rank order; may be empty
    std::vector<std::string> englishWords;  // the English list in rank order
    std::vector<LexiconLine> curated;       // the pair's hand-checked list
    std::string_view corrections;
    std::size_t count = 1000;          // words taken from the lexicon
    const Lexicon* reverse = nullptr;  // the English lexicon into the source, when there is one
    bool latinTarget = true;           // the target is written in Latin letters
};

// The words of a frequency list ("frequency-<code>.json") in rank order, as
// lookup keys, each once.
std::vector<std::string> frequencyListWords(std::string_view json);

// The table's JSON text (an object of strings, words in table order).
std::string frequentWordTable(const FrequentWordSources& sources);

}  // namespace tessarine::dictionaries
