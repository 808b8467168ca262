#pragma once
// One FreeDict article (dictd rendering) turned into one line of a lexicon
// file "dict-<source>-<target>.tsv".
//
// An article is a headword line — the headword, an optional /IPA/, optional
// "<pos, gender, number>" tags (and in the Japanese dictionary its kana
// readings, each with its IPA, after commas) — then translation lines.
// Kept: single-word headwords, written as normalizeWord gives them (affixes
// such as "-ismus" are left out); the part of speech and the flags masc → gm,
// fem → gf, neut → gn, pl → pl from the headword's tags (or, when it has
// none, from the first tagged translation line); the headword's /IPA/ as the
// entry's pronunciation key (its romanization field); at most five glosses,
// from translation lines only, split at "," and ";" outside brackets, the
// first gloss of every sense (translation line) before the second of any.
// Dropped: "[domain]" labels, inline tags, examples, "Synonym:", "see:", "Note:"
// lines (but the Japanese notes, see convertArticle), whole-line parenthesised remarks (in Japanese, the part-of-speech
// lines), and in the Wiktionary-built dictionaries the source-language
// definition line that follows each sense's translation line.

#include "language/LexiconEntry.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::dictionaries {

struct FreeDictLayout {
    std::string sourceCode;  // "fr"
    std::string targetCode;  // "en"
    // Built from Wiktionary (FreeDict+WikDict): each sense is a translation
    // line followed by definition lines in the source language.
    bool hasDefinitionLines = false;

    // The layout of a dictionary from its codes and its short name.
    static FreeDictLayout forDictionary(std::string sourceCode, std::string targetCode, std::string_view shortName);
};

struct LexiconLine {
    std::string headword;
    LexiconEntry entry;
    // How much the article says of its sense (examples, synonyms, cross
    // references): the common senses are the documented ones.
    int richness = 0;
    // A sense the dictionary labels as slang, colloquial, dated, rare…
    bool marked = false;
    // Japanese: a word the dictionary notes as "usually written using kana
    // alone" (する, ある, この), whose headword is its kanji spelling.
    bool usuallyKana = false;
    // Japanese: the headword carries none of JMdict's priority tags ([ichi1],
    // [news2], [spec1], [gai1], [nf12]…), which mark the common words.
    bool uncommon = false;
    // Japanese: a line withKanaHeadwords made under the word's kana spelling.
    bool kanaSpelling = false;
};

// Nothing when the article gives no single-word headword or no gloss.
// The Japanese dictionary glues its usage notes to the sense they label
// ("Note: word usually written using kana aloneto do", "Note: archaismmoon"):
// the note is taken off and the sense kept, but a later sense noted as
// archaic, obsolete, obscure, rare, slang, vulgar, derogatory or jocular is
// dropped and an article whose first sense is so noted is marked; one whose first sense is noted as written in kana is
// flagged usuallyKana (島 is not: only its slang sense is written シマ).
std::optional<LexiconLine> convertArticle(std::string_view article, const FreeDictLayout& layout);

// The lines, and after them, for each usuallyKana line of a common word with
// a kana spelling, the same entry under that spelling (its other script the
// kanji headword): the learner meets "する", not "為る". Rare words written in
// kana are left to their kanji headword: their kana is more often a piece of
// another word as the subtitles cut it ("にし" of "有効にして" is no snail).
std::vector<LexiconLine> withKanaHeadwords(std::vector<LexiconLine> lines);

// The line in the lexicon file format, without its LF.
std::string formatLexiconLine(const LexiconLine& line);

}  // namespace tessarine::dictionaries
