#pragma once
// The English lemma table "lemma-en.tsv" made from WordNet 3.0 as Debian's
// wordnet-base installs it (/usr/share/wordnet/):
// - the exception lists (noun.exc, verb.exc, adj.exc, adv.exc: "form lemma…"
//   lines) give the irregular forms;
// - the regular forms are WordNet's suffix rules run in reverse over the
//   single-word lemmas of index.noun, index.verb and index.adj (boxes, boys,
//   wolfmen; makes, tries, baked, walked, making; larger, largest, colder).
// A made form that is itself a WordNet lemma at least as common as the word
// it is made from (by the senses tagged in WordNet's corpus), or that comes
// from a noun or adjective of fewer than three letters, is left out: the dictionary loader answers a
// form listed here with its lemma's entry, so "his" must not become "hi".
// Lines: form TAB tag (n, v, adj, adv) TAB lemma; exceptions first.

#include "model/PartOfSpeech.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::dictionaries {

// The forms the reversed suffix rules make from a lemma: nouns their plural,
// verbs their -s, -ed and -ing forms, adjectives their -er and -est forms;
// none for a lemma that is not a single lower-case word.
std::vector<std::string> regularForms(std::string_view lemma, PartOfSpeech partOfSpeech);

struct WordNetSource {
    // File name ("index.noun", "noun.exc") to its contents.
    std::string indexNoun, indexVerb, indexAdj, indexAdv;
    std::string excNoun, excVerb, excAdj, excAdv;

    // Throws std::runtime_error when a file cannot be read.
    static WordNetSource read(const std::filesystem::path& folder);
};

// The table's text.
std::string makeLemmaTable(const WordNetSource& source);

}  // namespace tessarine::dictionaries
