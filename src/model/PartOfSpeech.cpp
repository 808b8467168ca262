/*
 * Gives each part of speech its stored name, label and abbreviation from one constant table.
 */
#include "model/PartOfSpeech.h"

namespace tessarine {
namespace {

struct PartOfSpeechNames {
    std::string_view raw;
    std::string_view display;
    std::string_view abbreviation;
};

// Indexed by the enumerator's value, so the rows must keep the order of PartOfSpeech: preposition
// is 5 and finds "prep.". A row left out would still compile and leave empty texts at the end.
constexpr std::array<PartOfSpeechNames, 10> kPartOfSpeechNames{{
    {"noun", "Noun", "n."},
    {"verb", "Verb", "v."},
    {"adjective", "Adjective", "adj."},
    {"adverb", "Adverb", "adv."},
    {"pronoun", "Pronoun", "pron."},
    {"preposition", "Preposition", "prep."},
    {"conjunction", "Conjunction", "conj."},
    {"interjection", "Interjection", "interj."},
    {"article", "Article", "art."},
    {"unknown", "Unknown", ""},
}};

// Does no range check; the value must be a declared enumerator.
const PartOfSpeechNames& partOfSpeechNames(PartOfSpeech p) { return kPartOfSpeechNames[static_cast<std::size_t>(p)]; }

}  // namespace

std::string_view rawValue(PartOfSpeech partOfSpeech) { return partOfSpeechNames(partOfSpeech).raw; }
std::string_view displayName(PartOfSpeech partOfSpeech) { return partOfSpeechNames(partOfSpeech).display; }
std::string_view abbreviation(PartOfSpeech partOfSpeech) { return partOfSpeechNames(partOfSpeech).abbreviation; }

}  // namespace tessarine
