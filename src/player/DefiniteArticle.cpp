/*
 * Picks the article from the first grapheme rather than the first byte, so an accented initial is
 * judged whole.
 */
#include "player/DefiniteArticle.h"

#include "platform/Unicode.h"

namespace tessarine {

std::string withDefiniteArticle(std::string_view name) {
    if (name.empty()) return std::string();
    const auto graphemes = unicode::graphemes(name);
    const std::string first =
        graphemes.empty() ? std::string() : unicode::foldDiacritics(unicode::toLower(graphemes.front()));
    // "É" folds to the single byte "e" and passes; a result of several bytes counts as no vowel.
    const bool vowel = first.size() == 1 && std::string_view("aeiou").find(first.front()) != std::string_view::npos;
    return (vowel ? std::string("l'") : std::string("le ")) + std::string(name);
}

}  // namespace tessarine
