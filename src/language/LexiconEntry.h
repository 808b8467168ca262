#pragma once
// One dictionary sense of a word and its tag set: the result of every word
// lookup (lexicons, common-word tables, the companion player's packs) and
// what the definition card shows. Plain values.

#include "model/PartOfSpeech.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

// A set of tags over a 64-bit raw value, one bit per member. The tags that
// stand for each member in a lexicon file are listed beside it.
struct LexiconFlags {
    std::int64_t rawValue = 0;

    static const LexiconFlags masculine;        // "gm"
    static const LexiconFlags feminine;         // "gf"
    static const LexiconFlags neuterOrCommon;   // "gn", "gc"
    static const LexiconFlags plural;           // "pl"
    static const LexiconFlags imperfective;     // "ipf"
    static const LexiconFlags perfective;       // "pf"
    static const LexiconFlags slang;            // "slang"
    static const LexiconFlags vulgar;           // "vulg", "offens"
    static const LexiconFlags informal;         // "informal"
    static const LexiconFlags formal;           // "formal"
    static const LexiconFlags weak;             // "weak": a guess (through English)
    static const LexiconFlags alternateSource;  // "alt-src"
    static const LexiconFlags curated;          // "curated": from a common-word table
    static const LexiconFlags grammatical;      // "grammatical"

    constexpr LexiconFlags() = default;
    constexpr explicit LexiconFlags(std::int64_t raw) : rawValue(raw) {}
    // The union of the members.
    constexpr LexiconFlags(std::initializer_list<LexiconFlags> members) {
        for (LexiconFlags m : members) rawValue |= m.rawValue;
    }

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(LexiconFlags member) const { return (rawValue & member.rawValue) == member.rawValue; }
    constexpr bool isSubset(LexiconFlags other) const { return (rawValue & ~other.rawValue) == 0; }
    constexpr bool isDisjoint(LexiconFlags other) const { return (rawValue & other.rawValue) == 0; }
    constexpr void insert(LexiconFlags member) { rawValue |= member.rawValue; }
    constexpr void remove(LexiconFlags member) { rawValue &= ~member.rawValue; }

    constexpr LexiconFlags operator|(LexiconFlags other) const { return LexiconFlags(rawValue | other.rawValue); }
    constexpr LexiconFlags operator&(LexiconFlags other) const { return LexiconFlags(rawValue & other.rawValue); }
    constexpr LexiconFlags operator^(LexiconFlags other) const { return LexiconFlags(rawValue ^ other.rawValue); }
    constexpr LexiconFlags& operator|=(LexiconFlags other) {
        rawValue |= other.rawValue;
        return *this;
    }
    constexpr LexiconFlags& operator&=(LexiconFlags other) {
        rawValue &= other.rawValue;
        return *this;
    }
    constexpr LexiconFlags& operator^=(LexiconFlags other) {
        rawValue ^= other.rawValue;
        return *this;
    }
    constexpr bool operator==(const LexiconFlags&) const = default;
};

inline constexpr LexiconFlags LexiconFlags::masculine{std::int64_t{1} << 0};
inline constexpr LexiconFlags LexiconFlags::feminine{std::int64_t{1} << 1};
inline constexpr LexiconFlags LexiconFlags::neuterOrCommon{std::int64_t{1} << 2};
inline constexpr LexiconFlags LexiconFlags::plural{std::int64_t{1} << 3};
inline constexpr LexiconFlags LexiconFlags::imperfective{std::int64_t{1} << 4};
inline constexpr LexiconFlags LexiconFlags::perfective{std::int64_t{1} << 5};
inline constexpr LexiconFlags LexiconFlags::slang{std::int64_t{1} << 6};
inline constexpr LexiconFlags LexiconFlags::vulgar{std::int64_t{1} << 7};
inline constexpr LexiconFlags LexiconFlags::informal{std::int64_t{1} << 8};
inline constexpr LexiconFlags LexiconFlags::formal{std::int64_t{1} << 9};
inline constexpr LexiconFlags LexiconFlags::weak{std::int64_t{1} << 10};
inline constexpr LexiconFlags LexiconFlags::alternateSource{std::int64_t{1} << 11};
inline constexpr LexiconFlags LexiconFlags::curated{std::int64_t{1} << 12};
inline constexpr LexiconFlags LexiconFlags::grammatical{std::int64_t{1} << 13};

struct LexiconEntry {
    std::vector<std::string> glosses;  // translations in file order; never empty
    PartOfSpeech partOfSpeech = PartOfSpeech::unknown;
    std::optional<std::string> romanization;
    LexiconFlags flags;
    std::optional<std::string> alternateScript;  // the headword in another writing system

    bool operator==(const LexiconEntry&) const = default;
};

}  // namespace tessarine
