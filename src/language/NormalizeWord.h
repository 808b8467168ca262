#pragma once
// The key form of dictionary lookups: how a word shown in a subtitle is
// written before it is looked up in a lexicon, a common-word table or a
// frequency table, and how the lexicons' headwords are written.
//
// Pure and thread-safe.

#include <string>
#include <string_view>

namespace tessarine {

// The word composed canonically (NFC); the acute accent, the modifier letter
// apostrophe and the typographic single quotes become "'", the hyphens and
// dashes U+2010 to U+2014 and the minus sign become "-"; lower-cased (Unicode
// default mapping, no locale); then spaces, tabs, line feeds and the
// punctuation . , ! ? ; : " « » ( ) [ ] { } … — – - ' “ ” ‘ ’ ¿ ¡ are removed
// from both ends. Inner apostrophes and hyphens stay; accents stay.
std::string normalizeWord(std::string_view word);

}  // namespace tessarine
