/*
 * Turns the constant word tables into hash sets and picks one by language code. The sets are built
 * together on the first matching lookup and live until the program ends, so returned references
 * can be kept. Unknown codes share one empty lexicon.
 */
#include "subtitles/BreakLexicon.h"
#include "subtitles/TextPieces.h"

#include <span>
#include <string>
#include <vector>

#include "platform/Unicode.h"
#include "subtitles/BreakLexiconWords.h"

namespace tessarine {
namespace {

BreakLexicon::WordSet makeSet(std::span<const std::string_view> words) {
    BreakLexicon::WordSet set;
    for (std::string_view w : words) set.emplace(w);
    return set;
}

// The built-in lexicons in the order of breakWordTables().
const std::vector<BreakLexicon>& builtIn() {
    static const std::vector<BreakLexicon> lexicons = [] {
        std::vector<BreakLexicon> out;
        for (const BreakWordTable& table : breakWordTables()) {
            out.push_back(BreakLexicon{makeSet(table.noTrailing), makeSet(table.clauseOpeners)});
        }
        return out;
    }();
    return lexicons;
}

using subtitletext::isAscii;

// The first two characters of the lower-cased code; shorter when the code
// has fewer.
std::string languagePrefix(std::string_view code) {
    if (isAscii(code)) {
        // A code of one character or none gives a shorter prefix, which matches no table.
        std::string prefix(code.substr(0, 2));
        for (char& c : prefix) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return prefix;
    }
    // Splitting by grapheme keeps a multi-byte character from being cut in half.
    std::vector<std::string> characters = unicode::graphemes(unicode::toLower(code));
    std::string prefix;
    for (std::size_t i = 0; i < characters.size() && i < 2; ++i) prefix += characters[i];
    return prefix;
}

}  // namespace

const BreakLexicon& BreakLexicon::forLanguage(std::string_view code) {
    std::string prefix = languagePrefix(code);
    auto tables = breakWordTables();
    for (std::size_t i = 0; i < tables.size(); ++i) {
        // The index is valid for both lists because builtIn() adds one lexicon per table, in table
        // order.
        if (tables[i].language == prefix) return builtIn()[i];
    }
    return empty();
}

const BreakLexicon& BreakLexicon::english() {
    static const BreakLexicon& lexicon = forLanguage("en");
    return lexicon;
}

const BreakLexicon& BreakLexicon::empty() {
    static const BreakLexicon lexicon;
    return lexicon;
}

}  // namespace tessarine
