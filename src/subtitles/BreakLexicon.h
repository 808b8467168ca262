#pragma once
// The two word sets behind line and cue breaks for one language: words after
// which a line (or a cue) should not end, and words that open a clause. The
// built-in lexicons are constants built once on first use and never changed;
// they may be read from any thread.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "model/TokenAnalyzer.h"

namespace tessarine {

struct BreakLexicon {
    // Members are normalised word forms (TokenAnalyzer::normalize), so a
    // word's `normalized` field is what is looked up.
    using WordSet = std::unordered_set<std::string, TokenAnalyzer::TextHash, std::equal_to<>>;

    // Articles, determiners, prepositions, auxiliaries, conjunctions,
    // contractions.
    WordSet noTrailing;
    // Words that open a clause; a break just before one is welcome.
    WordSet clauseOpeners;

    // The lexicon for a language code: the code is lower-cased and its first
    // two characters pick English ("en"), French ("fr"), Spanish ("es"),
    // German ("de"), Italian ("it") or Portuguese ("pt"); any other code, or
    // one shorter than two characters, gives the empty lexicon. "EN-gb" and
    // "english" give English, "pt-BR" Portuguese.
    static const BreakLexicon& forLanguage(std::string_view code);
    // The English lexicon, which the cue builder always uses.
    static const BreakLexicon& english();
    // Both sets empty.
    static const BreakLexicon& empty();
};

}  // namespace tessarine
