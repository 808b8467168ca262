#pragma once
// The hand-checked lists of a pair's commonest words
// (resources/common-words/<source>-<target>.tsv): one word a line in its
// lookup key form, its part of speech (a lexicon tag) and its translations
// separated by "|", the usual one first; "#" starts a comment line. A word
// listed twice keeps its first line.
//
// From a list the build makes the pair's common-word table (a JSON object
// from each word to its first translation) and the curated lines that go
// first in the pair's lexicon.

#include "language/tools/FreeDictArticle.h"

#include <string>
#include <string_view>
#include <vector>

namespace tessarine::dictionaries {

std::vector<LexiconLine> parseCommonWordList(std::string_view text);

// The common-word table: {"word": "first translation", …}, words in list order.
std::string commonWordTable(const std::vector<LexiconLine>& words);

}  // namespace tessarine::dictionaries
