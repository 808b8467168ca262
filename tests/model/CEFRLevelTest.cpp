/*
 * Checks the mapping from a proficiency score to a CEFR level, and the texts attached to levels
 * and parts of speech. The score test probes both sides of each threshold. The text tests walk
 * allCases beside an expected table, convert in both directions, and confirm that labels or other
 * spellings are not accepted as raw values.
 */
#include "model/CEFRLevel.h"
#include "model/PartOfSpeech.h"

#include <gtest/gtest.h>

namespace tessarine {

namespace {

TEST(CEFRLevel, FromProficiencyBoundariesBelongToTheHigherBand) {
    // Each threshold is paired with a value just below it: 0.1999 is still A1 while 0.2 is already
    // A2. The lower bound of a band is thus inclusive and the upper one exclusive, except that 1.0
    // stays in C2.
    const std::pair<double, CEFRLevel> cases[] = {
        {0.0, CEFRLevel::a1},  {0.1999, CEFRLevel::a1}, {0.2, CEFRLevel::a2},  {0.3499, CEFRLevel::a2},
        {0.35, CEFRLevel::b1}, {0.4999, CEFRLevel::b1}, {0.5, CEFRLevel::b2},  {0.6999, CEFRLevel::b2},
        {0.7, CEFRLevel::c1},  {0.8499, CEFRLevel::c1}, {0.85, CEFRLevel::c2}, {1.0, CEFRLevel::c2},
    };
    for (auto [p, level] : cases) EXPECT_EQ(cefrLevelFromProficiency(p), level) << p;
}

TEST(CEFRLevel, RawValuesAreUpperCase) {
    const std::string_view raws[] = {"A1", "A2", "B1", "B2", "C1", "C2"};
    // The fixed count guards the index in the loop below and makes an added level fail here first.
    ASSERT_EQ(allCases<CEFRLevel>().size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rawValue(allCases<CEFRLevel>()[i]), raws[i]);
        EXPECT_EQ(fromRawValue<CEFRLevel>(raws[i]), allCases<CEFRLevel>()[i]);
    }
    EXPECT_EQ(fromRawValue<CEFRLevel>("B2"), CEFRLevel::b2);
    // Lower case, a lone letter, a level that does not exist and the empty text give no value
    // instead of a nearest match.
    for (std::string_view bad : {"b2", "B", "B3", ""}) EXPECT_EQ(fromRawValue<CEFRLevel>(bad), std::nullopt) << bad;
}

TEST(PartOfSpeech, LabelsAndAbbreviations) {
    struct Row {
        PartOfSpeech p;
        std::string_view raw, label, abbreviation;
    };
    // Rows follow the declaration order of the enumeration. The unknown part of speech has a label
    // but an empty abbreviation, so code that shows abbreviations must cope with an empty text.
    const Row rows[] = {
        {PartOfSpeech::noun, "noun", "Noun", "n."},
        {PartOfSpeech::verb, "verb", "Verb", "v."},
        {PartOfSpeech::adjective, "adjective", "Adjective", "adj."},
        {PartOfSpeech::adverb, "adverb", "Adverb", "adv."},
        {PartOfSpeech::pronoun, "pronoun", "Pronoun", "pron."},
        {PartOfSpeech::preposition, "preposition", "Preposition", "prep."},
        {PartOfSpeech::conjunction, "conjunction", "Conjunction", "conj."},
        {PartOfSpeech::interjection, "interjection", "Interjection", "interj."},
        {PartOfSpeech::article, "article", "Article", "art."},
        {PartOfSpeech::unknown, "unknown", "Unknown", ""},
    };
    ASSERT_EQ(allCases<PartOfSpeech>().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(allCases<PartOfSpeech>()[i], row.p);
        EXPECT_EQ(rawValue(row.p), row.raw);
        EXPECT_EQ(fromRawValue<PartOfSpeech>(row.raw), row.p);
        EXPECT_EQ(displayName(row.p), row.label);
        EXPECT_EQ(abbreviation(row.p), row.abbreviation);
    }
    // Neither the display label nor the abbreviation can stand in for the raw value "noun".
    EXPECT_EQ(fromRawValue<PartOfSpeech>("Noun"), std::nullopt);
    EXPECT_EQ(fromRawValue<PartOfSpeech>("n."), std::nullopt);
}

}  // namespace

}  // namespace tessarine
