#pragma once
// The French definite article before a language name.

#include <string>
#include <string_view>

namespace tessarine {

// `name` (already lower-cased by the caller) after its definite article:
// "l'" before a vowel ("l'anglais", "l'estonien", "l'Anglais"), "le "
// otherwise ("le français", "le japonais"), also before the h of "hongrois"
// and "hindi", which is aspirated. The test looks at the first character,
// lower-cased and without its diacritics; the name itself is kept as given.
// An empty text stays empty.
std::string withDefiniteArticle(std::string_view name);

}  // namespace tessarine
