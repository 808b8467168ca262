// The break words of each language, in the normalised form that
// TokenAnalyzer::normalize gives: lower case, no diacritics, ASCII apostrophe.
// One table per language; each holds the words after which a line or a cue
// should not end, and the words that open a clause.

#include "subtitles/BreakLexiconWords.h"

namespace tessarine {
namespace {

// English
constexpr std::string_view kEnglishNoTrailing[] = {
    "a",       "an",      "the",     "this",    "that",     "these",    "those",     "my",      "your",   "his",
    "her",     "its",     "our",     "their",   "some",     "any",      "no",        "every",   "each",   "of",
    "to",      "in",      "on",      "at",      "by",       "for",      "with",      "from",    "into",   "onto",
    "upon",    "over",    "under",   "about",   "as",       "than",     "through",   "is",      "are",    "was",
    "were",    "be",      "been",    "am",      "do",       "does",     "did",       "have",    "has",    "had",
    "will",    "would",   "can",     "could",   "shall",    "should",   "may",       "might",   "must",   "and",
    "or",      "but",     "so",      "it's",    "he's",     "she's",    "that's",    "there's", "here's", "what's",
    "who's",   "let's",   "i'm",     "you're",  "we're",    "they're",  "i've",      "you've",  "we've",  "they've",
    "i'd",     "you'd",   "he'd",    "she'd",   "we'd",     "they'd",   "i'll",      "you'll",  "he'll",  "she'll",
    "we'll",   "they'll", "don't",   "doesn't", "didn't",   "can't",    "won't",     "isn't",   "aren't", "wasn't",
    "weren't", "hasn't",  "haven't", "hadn't",  "wouldn't", "couldn't", "shouldn't",
};
// A word may be in both English sets: "and", "but", "or", "so" and "that" are. In "he left and she
// stayed" a break is welcome before "and" but unwanted after it, so removing such a word from one
// set changes only one side.
constexpr std::string_view kEnglishClauseOpeners[] = {
    "and",   "but", "or",   "so", "because", "although", "though", "while",  "when",  "where",
    "which", "who", "that", "if", "unless",  "until",    "since",  "before", "after", "whether",
};

// French
constexpr std::string_view kFrenchNoTrailing[] = {
    "le",    "la",   "les",   "un",   "une",   "des",   "du",      "de",      "d",         "au",    "aux",
    "ce",    "cet",  "cette", "ces",  "mon",   "ma",    "mes",     "ton",     "ta",        "tes",   "son",
    "sa",    "ses",  "notre", "nos",  "votre", "vos",   "leur",    "leurs",   "a",         "dans",  "sur",
    "sous",  "pour", "par",   "avec", "sans",  "chez",  "vers",    "entre",   "je",        "tu",    "il",
    "elle",  "on",   "nous",  "vous", "ils",   "elles", "me",      "te",      "se",        "ne",    "y",
    "en",    "qui",  "que",   "est",  "sont",  "etait", "etaient", "ai",      "as",        "avons", "avez",
    "et",    "ou",   "mais",  "donc", "c'est", "j'ai",  "j'e",     "n'a",     "n'est",     "qu'il", "qu'elle",
    "qu'on", "d'un", "d'une", "l'a",  "s'il",  "m'a",   "t'a",     "jusqu'a", "lorsqu'il",
};
// Each entry is a single word, so "parce que" is recognised by its first word. Without diacritics
// "ou" stands for both "ou" and "où", and "apres" must stay unaccented or a normalised word would
// not match it.
constexpr std::string_view kFrenchClauseOpeners[] = {
    "et", "mais",    "ou",   "donc",    "car",   "parce", "puisque", "quand", "lorsque",
    "si", "quoique", "bien", "pendant", "avant", "apres", "que",     "qui",   "dont",
};

// Spanish
constexpr std::string_view kSpanishNoTrailing[] = {
    "el",    "la",  "los",  "las", "un",    "una",   "unos", "unas", "de", "del",     "al",      "a",    "en",
    "con",   "por", "para", "sin", "sobre", "entre", "mi",   "tu",   "su", "nuestro", "vuestro", "este", "esta",
    "estos", "es",  "son",  "era", "eran",  "he",    "ha",   "han",  "y",  "o",       "pero",
};
// Unlike in French, "que" is only an opener here, so the tables do not discourage a line that ends
// with it. "si" also matches "sí" once the accent is gone.
constexpr std::string_view kSpanishClauseOpeners[] = {
    "y",     "pero", "o",  "porque", "aunque", "mientras", "cuando",
    "donde", "que",  "si", "hasta",  "desde",  "antes",    "despues",
};

// German
constexpr std::string_view kGermanNoTrailing[] = {
    "der",   "die",   "das",  "den",  "dem",   "des",  "ein",   "eine",  "einen", "einem",
    "einer", "eines", "mein", "dein", "sein",  "ihr",  "unser", "in",    "an",    "auf",
    "fur",   "mit",   "von",  "zu",   "bei",   "nach", "uber",  "unter", "vor",   "durch",
    "um",    "ist",   "sind", "war",  "waren", "hat",  "haben", "und",   "oder",  "aber",
};
// Only "und", "aber" and "oder" are in both German sets. "wahrend" is the normalised "während"; an
// entry written with its umlaut would not be found.
constexpr std::string_view kGermanClauseOpeners[] = {
    "und", "aber", "oder",  "weil", "obwohl", "wahrend", "wenn",
    "wo",  "dass", "falls", "bis",  "seit",   "bevor",   "nachdem",
};

// Italian
constexpr std::string_view kItalianNoTrailing[] = {
    "il",  "lo",  "la",   "i",      "gli",    "le",    "un",   "uno", "una", "di",    "del", "della", "dei", "delle",
    "a",   "al",  "alla", "in",     "nel",    "nella", "con",  "su",  "per", "tra",   "fra", "da",    "dal", "dalla",
    "mio", "tuo", "suo",  "nostro", "vostro", "e",     "sono", "era", "ha",  "hanno", "ed",  "o",     "ma",
};
// "e" also matches the verb "è" after normalisation, so both count as openers and as words not to
// end on. "ed", the form of "e" used before a vowel, is only in the other set.
constexpr std::string_view kItalianClauseOpeners[] = {
    "e", "ma", "o", "perche", "sebbene", "mentre", "quando", "dove", "che", "se", "finche", "prima", "dopo",
};

// Portuguese
constexpr std::string_view kPortugueseNoTrailing[] = {
    "o",   "a",   "os",  "as",    "um",  "uma", "uns", "umas", "de",  "do",    "da",    "dos", "das",
    "em",  "no",  "na",  "nos",   "nas", "com", "por", "para", "sem", "sobre", "entre", "ao",  "aos",
    "meu", "teu", "seu", "nosso", "e",   "sao", "era", "eram", "tem", "tinha", "ou",    "mas",
};
// As in Italian, the lost accent makes "e" match the verb "é" as well as the conjunction. "ate" is
// the normalised "até".
constexpr std::string_view kPortugueseClauseOpeners[] = {
    "e", "mas", "ou", "porque", "embora", "enquanto", "quando", "onde", "que", "se", "ate", "desde", "antes", "depois",
};

// The code must be two lower-case letters, because BreakLexicon::forLanguage compares it with a
// lower-cased prefix of that length. Full names therefore work only when they begin with the code:
// "french" finds "fr", but "spanish" gives "sp" and the empty lexicon. Both word columns have the
// same type, so swapping them in a row would still compile; the order is no-trailing words, then
// clause openers. A new row is enough to add a language, since the lexicons are built by walking
// this array.
constexpr BreakWordTable kTables[] = {
    {"en", kEnglishNoTrailing, kEnglishClauseOpeners}, {"fr", kFrenchNoTrailing, kFrenchClauseOpeners},
    {"es", kSpanishNoTrailing, kSpanishClauseOpeners}, {"de", kGermanNoTrailing, kGermanClauseOpeners},
    {"it", kItalianNoTrailing, kItalianClauseOpeners}, {"pt", kPortugueseNoTrailing, kPortugueseClauseOpeners},
};

}  // namespace

// The span views an array with static storage, so it and the word lists inside it stay valid for
// the whole run, and its size follows the number of rows.
std::span<const BreakWordTable> breakWordTables() { return kTables; }

}  // namespace tessarine
