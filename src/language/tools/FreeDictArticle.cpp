/*
 * Turns dictionary articles into lexicon lines. convertArticle reads the headword line, then goes
 * over the lines once for the signals that rank the word and once for its translations, which
 * addTranslation gathers in a Body before they are flattened into a short gloss list. The layout's
 * source code and its definition-line flag choose the rules. Tests for labels, priority marks and
 * cross references work on raw lines, because stripMarkup removes the brackets and braces they
 * look for. withKanaHeadwords works on the finished lines, and formatLexiconLine writes one as
 * tab-separated text.
 */
#include "language/tools/FreeDictArticle.h"
#include "language/tools/TextLines.h"

#include "language/NormalizeWord.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace tessarine::dictionaries {

namespace {

// JMdict's priority marks ("[ichi1]", "[news2]", "[gai1]", "[nf12]", …) are
// the only bracketed tags of lower-case letters and digits in the Japanese
// headers; a headword without one is uncommon.
bool hasPriorityMark(std::string_view header) {
    // Each bracket is tried in turn: "[news2]" passes as letters, digits and a closing bracket,
    // while "[ateji]" fails for want of digits and the search goes on behind it.
    for (std::size_t open = header.find('['); open != std::string_view::npos; open = header.find('[', open + 1)) {
        std::size_t i = open + 1;
        const std::size_t lettersBegin = i;
        while (i < header.size() && header[i] >= 'a' && header[i] <= 'z') ++i;
        if (i == lettersBegin) continue;
        const std::size_t digitsBegin = i;
        while (i < header.size() && header[i] >= '0' && header[i] <= '9') ++i;
        if (i > digitsBegin && i < header.size() && header[i] == ']') return true;
    }
    return false;
}

// The most glosses a converted line keeps; convertArticle shares these places out among the
// senses.
constexpr std::size_t kMaxGlosses = 5;

// Matched with their case and colon at the start of a line, so a translation that merely begins
// with "see" is kept.
constexpr std::array<std::string_view, 8> kDroppedPrefixes{
    "Synonym:", "Synonyms:", "Antonym:", "Antonyms:", "see:", "See:", "See also:", "Note:",
};

// Carriage returns count as blank, so one left at a line's end does not end up in a gloss or hide
// a closing bracket.
std::string_view trim(std::string_view s) { return text::trimmed(s, " \t\r"); }

// Spaces collapsed to one, none at the ends.
std::string collapseSpaces(std::string_view s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\t') {
            // A space is only noted here and written before the next character, so blanks at the
            // start or the end are never written.
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

// Removes "[label]" and "<tags>" (collecting each tag), and the braces of
// "{cross references}".
std::string stripMarkup(std::string_view line, std::vector<std::string>* tags) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '[' || c == '<') {
            const std::size_t close = line.find(c == '[' ? ']' : '>', i + 1);
            // A bracket that is never closed is no markup and stays in the text as an ordinary
            // character.
            if (close != std::string_view::npos) {
                if (c == '<' && tags) {
                    const std::string_view group = line.substr(i + 1, close - i - 1);
                    std::size_t s = 0;
                    // One group may hold several tags: "<n, masc>" gives n and masc. Empty pieces
                    // are skipped.
                    while (s <= group.size()) {
                        std::size_t e = group.find(',', s);
                        if (e == std::string_view::npos) e = group.size();
                        const std::string_view tag = trim(group.substr(s, e - s));
                        if (!tag.empty()) tags->emplace_back(tag);
                        s = e + 1;
                    }
                }
                // The space keeps the words on both sides of the removed group apart;
                // collapseSpaces later takes out any surplus.
                out.push_back(' ');
                i = close;
                continue;
            }
        }
        if (c == '{' || c == '}') continue;
        out.push_back(c);
    }
    return collapseSpaces(out);
}

// Length of a sense number at the start ("1. ", "II. ", "a. "), 0 if none.
std::size_t enumeratorLength(std::string_view s, bool digitsOnly) {
    // Accepted are a run of digits, a run of I, V and X, or one letter from a to h; digitsOnly
    // leaves just the first. The returned length covers the dot but not the blank after it: "12.
    // cat" gives 3.
    std::size_t i = 0;
    if (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    } else if (!digitsOnly && i < s.size() && (s[i] == 'I' || s[i] == 'V' || s[i] == 'X')) {
        while (i < s.size() && (s[i] == 'I' || s[i] == 'V' || s[i] == 'X')) ++i;
    } else if (!digitsOnly && i < s.size() && s[i] >= 'a' && s[i] <= 'h') {
        ++i;
    } else {
        return 0;
    }
    if (i >= s.size() || s[i] != '.') return 0;
    ++i;
    // The dot must be followed by a blank or the end, so "1.5 litres" is not read as sense 1.
    if (i < s.size() && s[i] != ' ' && s[i] != '\t') return 0;
    return i;
}

// Numbers can be nested, so they are removed until none is left: "II. 1. a. house" becomes
// "house". The result is a view into the caller's text.
std::string_view stripEnumerators(std::string_view s, bool digitsOnly = false) {
    s = trim(s);
    while (const std::size_t n = enumeratorLength(s, digitsOnly)) s = trim(s.substr(n));
    return s;
}

// A sense number at the end of a line ("cold-blooded 2."), which in the
// Wiktionary-built dictionaries starts the next sense.
bool stripTrailingEnumerator(std::string_view& s) {
    std::size_t end = s.size();
    // The shortest match needs a space, a digit and the dot, hence three characters.
    if (end < 3 || s[end - 1] != '.') return false;
    std::size_t i = end - 1;
    while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) --i;
    // There must be a digit, text before it and a space between: "cold-blooded 2." is cut to
    // "cold-blooded", but "B2." and a bare "2." stay as they are.
    if (i == end - 1 || i == 0 || s[i - 1] != ' ') return false;
    s = trim(s.substr(0, i - 1));
    return true;
}

// True when the whole text is one "( … )" group.
bool isParenthesised(std::string_view s) {
    if (s.size() < 2 || s.front() != '(' || s.back() != ')') return false;
    // The first group must close at the last character: "(a) b (c)" closes at its third one and is
    // refused, though it begins and ends with parentheses.
    int depth = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '(') ++depth;
        if (s[i] == ')' && --depth == 0) return i == s.size() - 1;
    }
    return false;
}

// Compares without regard to ASCII case, so "Adj" and "adj" are the same tag.
std::optional<PartOfSpeech> partOfSpeechOfTag(std::string tag) {
    std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::array<std::pair<std::string_view, PartOfSpeech>, 33> kTags{{
        {"n", PartOfSpeech::noun},
        {"noun", PartOfSpeech::noun},
        {"pn", PartOfSpeech::noun},
        {"v", PartOfSpeech::verb},
        {"vt", PartOfSpeech::verb},
        {"vi", PartOfSpeech::verb},
        {"vti", PartOfSpeech::verb},
        {"verb", PartOfSpeech::verb},
        {"modal", PartOfSpeech::verb},
        {"adj", PartOfSpeech::adjective},
        {"adjective", PartOfSpeech::adjective},
        {"adv", PartOfSpeech::adverb},
        {"adverb", PartOfSpeech::adverb},
        {"pron", PartOfSpeech::pronoun},
        {"pronoun", PartOfSpeech::pronoun},
        {"personalpronoun", PartOfSpeech::pronoun},
        {"indefinitepronoun", PartOfSpeech::pronoun},
        {"interrogativepronoun", PartOfSpeech::pronoun},
        {"prep", PartOfSpeech::preposition},
        {"preposition", PartOfSpeech::preposition},
        {"postposition", PartOfSpeech::preposition},
        {"conj", PartOfSpeech::conjunction},
        {"conjunction", PartOfSpeech::conjunction},
        {"int", PartOfSpeech::interjection},
        {"intj", PartOfSpeech::interjection},
        {"interj", PartOfSpeech::interjection},
        {"inter", PartOfSpeech::interjection},
        {"interjection", PartOfSpeech::interjection},
        {"art", PartOfSpeech::article},
        {"det", PartOfSpeech::article},
        {"determiner", PartOfSpeech::article},
        {"article", PartOfSpeech::article},
        {"num", PartOfSpeech::unknown},
    }};
    // A tag listed as unknown gives none, like one not listed, so the caller goes on to the next
    // tag.
    for (const auto& [name, pos] : kTags)
        if (name == tag) return pos == PartOfSpeech::unknown ? std::nullopt : std::optional(pos);
    return std::nullopt;
}

// Unlike partOfSpeechOfTag this compares case exactly. A tag that is not about gender or number
// gives an empty flag value.
LexiconFlags flagOfTag(std::string_view tag) {
    if (tag == "masc" || tag == "m") return LexiconFlags::masculine;
    if (tag == "fem" || tag == "f") return LexiconFlags::feminine;
    if (tag == "neut") return LexiconFlags::neuterOrCommon;
    if (tag == "pl") return LexiconFlags::plural;
    return {};
}

// JMdict's part-of-speech remarks: "(noun (common) (futsuumeishi))".
std::optional<PartOfSpeech> japanesePartOfSpeech(std::string_view remark) {
    // Takes off the outer parentheses, so the remark must have passed isParenthesised, which
    // guarantees the two characters.
    std::string text(trim(remark.substr(1, remark.size() - 2)));
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    auto starts = [&](std::string_view p) { return text.starts_with(p); };
    // The order matters. "adverbial noun" also starts with "adverb" and must be caught before it,
    // and "adverb" contains "verb", so the search for "verb" anywhere comes last; that one finds
    // "transitive verb".
    if (starts("noun") || starts("adverbial noun")) return PartOfSpeech::noun;
    if (starts("adverb")) return PartOfSpeech::adverb;
    if (starts("adjectiv")) return PartOfSpeech::adjective;
    if (starts("pronoun")) return PartOfSpeech::pronoun;
    if (starts("conjunction")) return PartOfSpeech::conjunction;
    if (starts("interjection")) return PartOfSpeech::interjection;
    if (text.find("verb") != std::string::npos) return PartOfSpeech::verb;
    return std::nullopt;
}

// The Hiragana and Katakana blocks, which include the long vowel mark; half-width katakana lies
// outside them.
bool isKana(char32_t c) { return (c >= 0x3040 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF); }

bool isKanaOnly(std::string_view text) {
    // Decoded first because a kana takes several bytes in UTF-8. An empty text is not kana, though
    // all_of alone would say so.
    const std::u32string scalars = unicode::decode(text);
    return !scalars.empty() && std::all_of(scalars.begin(), scalars.end(), isKana);
}

// The no-break space and the ideographic space are tested by name, so the answer for them does not
// depend on isWhitespace.
bool hasSpace(std::string_view text) {
    for (char32_t c : unicode::decode(text))
        if (unicode::isWhitespace(c) || c == U'\u00A0' || c == U'\u3000') return true;
    return false;
}

// The headword line's pronunciation, "/ð/", when it has one.
std::optional<std::string> headwordPronunciation(std::string_view line) {
    const std::size_t open = line.find(" /");
    if (open == std::string_view::npos) return std::nullopt;
    // The search starts behind the opening slash, and an empty "//" gives none. The result keeps
    // both slashes.
    const std::size_t close = line.find('/', open + 2);
    if (close == std::string_view::npos || close == open + 2) return std::nullopt;
    const std::string_view ipa = line.substr(open + 1, close - open);
    // A pair of slashes that encloses markup is not a pronunciation, as can happen when the
    // slashes belong to different parts of the raw line.
    if (ipa.find_first_of("<>[]{}") != std::string_view::npos) return std::nullopt;
    return std::string(ipa);
}

// A form of the headword line: the text before its /IPA/.
std::string_view formWithoutPronunciation(std::string_view piece) {
    piece = trim(piece);
    if (const std::size_t ipa = piece.find(" /"); ipa != std::string_view::npos) piece = piece.substr(0, ipa);
    return trim(piece);
}

// Cuts at the separators outside round and square brackets: "house (big, old), home" gives two
// pieces. The pieces are views into text, may be empty or have blanks at the ends, and there is
// always at least one.
std::vector<std::string_view> splitTopLevel(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> pieces;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(' || c == '[')
            ++depth;
        else if ((c == ')' || c == ']') && depth > 0)
            --depth;
        else if (depth == 0 && separators.find(c) != std::string_view::npos) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// What addTranslation collects from an article's lines. Each sense holds at least one gloss and no
// gloss twice; the same gloss may still occur in two senses.
struct Body {
    std::vector<std::vector<std::string>> senses;  // one per translation line
    std::vector<std::string> firstTags;            // of the first translation line that has tags
    std::optional<PartOfSpeech> remarkPartOfSpeech;
};

// Register and usage labels that make a sense a less likely first reading.
bool isMarkedLine(std::string_view t) {
    // Looked for anywhere in the line, with brackets and case as written.
    static constexpr std::array<std::string_view, 14> kLabels{
        "[coll.]", "[slang]", "[vulg.]", "[obs.]",  "[archaic]", "[humor.]",  "[pej.]",
        "[dated]", "[rare]",  "[dial.]", "[poet.]", "[fig.]",    "[euphem.]", "[old]",
    };
    for (auto label : kLabels)
        if (t.find(label) != std::string_view::npos) return true;
    return false;
}

// The Japanese dictionary's usage notes ("Note: <label><sense>"), the
// label of each, and whether it sets the sense apart.
struct JapaneseNote {
    std::string_view rest;  // the sense glued after the label
    bool usuallyKana = false;
    bool marked = false;
};

std::optional<JapaneseNote> japaneseNote(std::string_view t) {
    static constexpr std::string_view kNote = "Note: ";
    struct Label {
        std::string_view text;
        bool marked;
    };
    // Longest first where one label starts another.
    static constexpr std::array<Label, 29> kLabels{{
        {"word usually written using kana alone", false},
        {"word usually written using kanji alone", false},
        {"honorific or respectful (sonkeigo) language", false},
        {"humble (kenjougo) language", false},
        {"polite (teineigo) language", false},
        {"onomatopoeic or mimetic word", false},
        {"vulgar expression or word", true},
        {"female term or language", false},
        {"male term or language", false},
        {"jocular, humorous term", true},
        {"idiomatic expression", false},
        {"children's language", false},
        {"familiar language", false},
        {"colloquialism", false},
        {"obsolete term", true},
        {"abbreviation", false},
        {"poetical term", false},
        {"obscure term", true},
        {"manga slang", true},
        {"derogatory", true},
        {"yojijukugo", false},
        {"dated term", true},
        {"sensitive", false},
        {"quotation", false},
        {"archaism", true},
        {"proverb", false},
        {"slang", true},
        {"rare term", true},
        {"rare", true},
    }};
    // Without the prefix or a known label the line is no such note, and the caller goes on with it
    // unchanged.
    if (!t.starts_with(kNote)) return std::nullopt;
    const std::string_view body = t.substr(kNote.size());
    // The first label that fits wins. The kana note is recognised as the first table entry, so
    // that entry must keep its place. "Note: slang" followed by "cop" gives marked and the rest
    // "cop".
    for (const Label& label : kLabels)
        if (body.starts_with(label.text))
            return JapaneseNote{trim(body.substr(label.text.size())), label.text == kLabels.front().text, label.marked};
    return std::nullopt;
}

// The line must not be empty, since front() and back() are read at once.
bool isDroppedLine(std::string_view t) {
    if (t.front() == '"') return true;                     // an example and its translation
    if (t.starts_with("- ")) return true;                  // an example's translation
    if (t.front() == '{' && t.back() == '}') return true;  // a cross reference
    return std::any_of(kDroppedPrefixes.begin(), kDroppedPrefixes.end(),
                       [&](std::string_view p) { return t.starts_with(p); });
}

// Adds the line to body as one sense, or uses it for the part of speech when it is only a remark
// in parentheses. "1. house, home; building <n>" gives the sense house, home, building and the tag
// n.
void addTranslation(std::string_view line, const FreeDictLayout& layout, Body& body) {
    std::vector<std::string> tags;
    const std::string text = stripMarkup(line, &tags);
    // content points into text, so text has to live as long as content is used.
    const std::string_view content = stripEnumerators(text);
    if (content.empty() || isDroppedLine(content)) return;
    if (isParenthesised(content)) {
        // The first remark that japanesePartOfSpeech recognises stays; one it does not know leaves
        // the place open for a later remark.
        if (!body.remarkPartOfSpeech && layout.sourceCode == "ja")
            body.remarkPartOfSpeech = japanesePartOfSpeech(content);
        return;
    }
    // Tags are taken from one line only, so the genders of different translations do not mix.
    if (body.firstTags.empty()) body.firstTags = tags;
    std::vector<std::string> sense;
    for (std::string_view piece : splitTopLevel(content, ",;")) {
        std::string gloss = collapseSpaces(piece);
        // Hindi writes the spaces of a phrase as "~".
        if (layout.targetCode == "hi") std::replace(gloss.begin(), gloss.end(), '~', ' ');
        // A bar separates glosses in the written lexicon line, so one inside a gloss would split
        // it there.
        std::replace(gloss.begin(), gloss.end(), '|', '/');
        // Replacing "~" can leave blanks at the ends or in a row, so the spaces are collapsed once
        // more.
        gloss = collapseSpaces(gloss);
        if (gloss.empty()) continue;
        if (std::find(sense.begin(), sense.end(), gloss) != sense.end()) continue;
        sense.push_back(std::move(gloss));
    }
    if (!sense.empty()) body.senses.push_back(std::move(sense));
}

}  // namespace

// The dictionary's short name decides how its translation lines are read: where the marker is
// found, a sense has one translation line and the others are definitions. The comparison is
// case-sensitive.
FreeDictLayout FreeDictLayout::forDictionary(std::string sourceCode, std::string targetCode,
                                             std::string_view shortName) {
    FreeDictLayout layout;
    layout.sourceCode = std::move(sourceCode);
    layout.targetCode = std::move(targetCode);
    layout.hasDefinitionLines = shortName.find("WikDict") != std::string_view::npos;
    return layout;
}

// Gives none for an article without text, for a headword of several words or with a hyphen at
// either end, and when no gloss remains.
std::optional<LexiconLine> convertArticle(std::string_view article, const FreeDictLayout& layout) {
    const std::vector<std::string_view> all = textLines(article);
    std::size_t first = 0;
    while (first < all.size() && trim(all[first]).empty()) ++first;
    if (first == all.size()) return std::nullopt;

    // The headword line.
    std::vector<std::string> headerTags;
    // The forms below are views into header, so header has to stay alive and unchanged while they
    // are used.
    const std::string header = stripMarkup(all[first], &headerTags);
    std::vector<std::string_view> forms;
    if (layout.sourceCode == "ja") {
        // A Japanese header lists several spellings separated by commas; commas inside a remark do
        // not split it.
        for (std::string_view piece : splitTopLevel(header, ",")) {
            // Remarks such as "(ateji (phonetic) reading)" before a spelling.
            piece = trim(piece);
            // Depth counting finds the end of a nested remark: in "(ateji (phonetic) reading)" it
            // goes 1, 2, 1, 0, and the text after the last parenthesis is kept. A remark that
            // never closes leaves an empty piece, which is not added.
            while (piece.starts_with("(")) {
                std::size_t depth = 0, i = 0;
                for (; i < piece.size(); ++i) {
                    if (piece[i] == '(') ++depth;
                    if (piece[i] == ')' && --depth == 0) break;
                }
                piece = i < piece.size() ? trim(piece.substr(i + 1)) : std::string_view();
            }
            const std::string_view form = formWithoutPronunciation(piece);
            if (!form.empty()) forms.push_back(form);
        }
    } else {
        forms.push_back(formWithoutPronunciation(header));
    }
    if (forms.empty() || forms.front().empty()) return std::nullopt;
    // The first form is the headword; the others only serve as candidates for the kana spelling.
    const std::string_view written = forms.front();
    // Leaves out phrases and also affixes such as "un-" or "-ness". The form is not empty here, as
    // front() and back() require.
    if (hasSpace(written) || written.front() == '-' || written.back() == '-') return std::nullopt;
    LexiconLine out;
    out.headword = normalizeWord(written);
    if (layout.sourceCode == "ja") {
        // Needs the raw header line, because stripMarkup has taken the priority marks out of
        // header.
        out.uncommon = !hasPriorityMark(all[first]);
    }
    // Tested again after normalising, which may leave nothing or a different text.
    if (out.headword.empty() || hasSpace(out.headword)) return std::nullopt;
    if (layout.sourceCode == "ja") {
        // The first other spelling written wholly in kana becomes the alternate script, and later
        // ones are passed over.
        for (std::size_t i = 1; i < forms.size(); ++i)
            if (isKanaOnly(forms[i]) && forms[i] != written) {
                out.entry.alternateScript = std::string(forms[i]);
                break;
            }
    }

    // How documented the sense is, and whether a label sets it apart.
    for (std::size_t i = first; i < all.size(); ++i) {
        // This pass includes the headword line, so a label such as "[slang]" there marks the word
        // too.
        const std::string_view t = trim(all[i]);
        if (t.empty()) continue;
        // An example counts 2, a synonym or reference 1, so two examples and one synonym line make
        // 5. The branches exclude each other: a label inside an example does not mark the word.
        if (t.front() == '"')
            out.richness += 2;
        else if (t.starts_with("Synonym") || t.starts_with("see:") || t.starts_with("See"))
            out.richness += 1;
        else if (isMarkedLine(t))
            out.marked = true;
    }

    // The translation lines.
    Body body;
    bool senseHasTranslation = false;  // Wiktionary-built: the rest of the sense is definitions
    for (std::size_t i = first + 1; i < all.size(); ++i) {
        std::string_view t = trim(all[i]);
        if (t.empty()) continue;
        if (layout.sourceCode == "ja") {
            if (const auto note = japaneseNote(t)) {
                // Only the first sense's note speaks for the word.
                if (note->usuallyKana && body.senses.empty()) out.usuallyKana = true;
                // A later sense noted as slang, archaic… stays out, as
                // the notes did; a first one is kept and marks the article.
                if (note->marked && !body.senses.empty()) continue;
                if (note->marked) out.marked = true;
                // The sense that stood behind the label is handled like an ordinary line from here
                // on.
                t = note->rest;
                if (t.empty()) continue;
            }
        }
        // The braces of a cross reference are still there at this point; addTranslation tests the
        // line only after stripMarkup has removed them.
        if (isDroppedLine(t)) continue;
        if (!layout.hasDefinitionLines) {
            addTranslation(t, layout, body);
            continue;
        }
        // Here only digits open a sense. "1. cat" clears the flag and "cat" is added; the lines
        // after it count as definitions until the next number. A bare "2." sets the flag, so its
        // lines are skipped as well.
        if (const std::size_t n = enumeratorLength(t, true)) {
            t = trim(t.substr(n));
            senseHasTranslation = t.empty();  // a bare number: that sense has no translation line
            if (t.empty()) continue;
        }
        // The number has to go before the line is added, or it would become part of the last
        // gloss.
        const bool nextSenseStarts = stripTrailingEnumerator(t);
        // Only the first line of a sense gets through; a first line without a number does too, as
        // the flag starts out false.
        if (!senseHasTranslation && !t.empty()) addTranslation(t, layout, body);
        senseHasTranslation = true;
        (void)nextSenseStarts;  // the next sense's lines are its definitions
    }
    // The first gloss of every sense before the second of any, so that a
    // long first sense does not push the others out.
    for (std::size_t i = 0; out.entry.glosses.size() < kMaxGlosses; ++i) {
        bool any = false;
        for (const auto& sense : body.senses) {
            if (i >= sense.size()) continue;
            any = true;
            if (out.entry.glosses.size() < kMaxGlosses &&
                std::find(out.entry.glosses.begin(), out.entry.glosses.end(), sense[i]) == out.entry.glosses.end())
                out.entry.glosses.push_back(sense[i]);
        }
        if (!any) break;
    }
    if (out.entry.glosses.empty()) return std::nullopt;
    if (layout.sourceCode != "ja") {
        // Read from the raw line, so that a match running across markup can be recognised and
        // refused.
        if (auto ipa = headwordPronunciation(all[first])) out.entry.romanization = std::move(*ipa);
    }

    // Tags of the headword line replace those of the translations altogether; the two lists are
    // not merged.
    const std::vector<std::string>& tags = headerTags.empty() ? body.firstTags : headerTags;
    std::optional<PartOfSpeech> pos;
    for (const std::string& tag : tags) {
        // The first tag that names a part of speech decides it, while the flags of the tags add
        // up: "<n, masc, pl>" gives a noun, masculine and plural.
        if (!pos) pos = partOfSpeechOfTag(tag);
        out.entry.flags.insert(flagOfTag(tag));
    }
    // The remark counts only when no tag named a part of speech.
    if (!pos) pos = body.remarkPartOfSpeech;
    out.entry.partOfSpeech = pos.value_or(PartOfSpeech::unknown);
    return out;
}

// Adds a second line under the kana spelling for common words usually written that way. A word 此処
// with the alternate script ここ also gets a line ここ whose alternate script is 此処. The originals
// keep their order and the new lines follow them.
std::vector<LexiconLine> withKanaHeadwords(std::vector<LexiconLine> lines) {
    // The count is taken before the loop, so the lines added at the end are not visited
    // themselves.
    const std::size_t count = lines.size();
    for (std::size_t i = 0; i < count; ++i) {
        const LexiconLine& line = lines[i];
        if (!line.usuallyKana || line.uncommon || !line.entry.alternateScript) continue;
        // A full copy, so glosses, flags and ranking signals carry over. It is also finished
        // before push_back, which may move the vector's elements and leave the reference line
        // dangling.
        LexiconLine kana = line;
        kana.headword = normalizeWord(*line.entry.alternateScript);
        kana.entry.alternateScript = line.headword;
        kana.kanaSpelling = true;
        // No second line when normalising leaves nothing or gives the headword the word already
        // has, which would list it twice.
        if (!kana.headword.empty() && kana.headword != line.headword) lines.push_back(std::move(kana));
    }
    return lines;
}

// Writes six columns: headword, part of speech, glosses, romanization, flags and alternate script.
// Empty columns keep their tab, so there are always five. Nothing is escaped: fields must hold no
// tab or line break, and glosses no bar. The ranking signals, such as richness and marked, are not
// written.
std::string formatLexiconLine(const LexiconLine& line) {
    std::string out = line.headword;
    out += '\t';
    switch (line.entry.partOfSpeech) {
        case PartOfSpeech::noun: out += "n"; break;
        case PartOfSpeech::verb: out += "v"; break;
        case PartOfSpeech::adjective: out += "adj"; break;
        case PartOfSpeech::adverb: out += "adv"; break;
        case PartOfSpeech::pronoun: out += "pron"; break;
        case PartOfSpeech::preposition: out += "prep"; break;
        case PartOfSpeech::conjunction: out += "conj"; break;
        case PartOfSpeech::interjection: out += "intj"; break;
        case PartOfSpeech::article: out += "det"; break;
        // An unknown part of speech leaves its column empty.
        case PartOfSpeech::unknown: break;
    }
    out += '\t';
    for (std::size_t i = 0; i < line.entry.glosses.size(); ++i) {
        if (i) out += '|';
        out += line.entry.glosses[i];
    }
    out += '\t';
    out += line.entry.romanization.value_or("");
    out += '\t';
    std::string flags;
    // The table's order is the order in the output, whatever order the flags were set in:
    // masculine and plural give "gm,pl".
    const std::array<std::pair<LexiconFlags, std::string_view>, 5> written{{
        {LexiconFlags::masculine, "gm"},
        {LexiconFlags::feminine, "gf"},
        {LexiconFlags::neuterOrCommon, "gn"},
        {LexiconFlags::plural, "pl"},
        {LexiconFlags::curated, "curated"},
    }};
    for (const auto& [flag, tag] : written)
        if (line.entry.flags.contains(flag)) {
            if (!flags.empty()) flags += ',';
            flags += tag;
        }
    out += flags;
    out += '\t';
    out += line.entry.alternateScript.value_or("");
    return out;
}

}  // namespace tessarine::dictionaries
