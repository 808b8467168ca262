#pragma once
// Grammatical class of a word, with an English label and an abbreviation for
// the word views. Stored as the lower-case case name.

#include <array>
#include <string_view>

#include "model/RawValueEnum.h"

namespace tessarine {

enum class PartOfSpeech {
    noun,
    verb,
    adjective,
    adverb,
    pronoun,
    preposition,
    conjunction,
    interjection,
    article,
    unknown,
};

template <>
struct EnumTraits<PartOfSpeech> {
    static constexpr std::string_view typeName = "PartOfSpeech";
    static constexpr std::array cases{
        PartOfSpeech::noun,    PartOfSpeech::verb,        PartOfSpeech::adjective,   PartOfSpeech::adverb,
        PartOfSpeech::pronoun, PartOfSpeech::preposition, PartOfSpeech::conjunction, PartOfSpeech::interjection,
        PartOfSpeech::article, PartOfSpeech::unknown,
    };
};

std::string_view rawValue(PartOfSpeech partOfSpeech);
// English label ("Noun"); constant, independent of the interface language.
std::string_view displayName(PartOfSpeech partOfSpeech);
// Abbreviation ("n."); empty for unknown.
std::string_view abbreviation(PartOfSpeech partOfSpeech);

}  // namespace tessarine
