// The catalog verdict as a badge and a summary, and the mascot's names and
// proportions.

#include "player/Divor.h"
#include "player/WERPresentation.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

// Looks up the catalog entry that both table tests below start from. An unsupported pair, such as
// Japanese with parakeetV3, still has an entry; a pair without one is recorded as a test failure.
ASRLanguageInfo verdict(Language language, ASRModel engine) {
    auto info = ASRLanguageInfo::make(language, engine);
    EXPECT_TRUE(info.has_value());
    return *info;
}

TEST(WERBadge, ShowsTheTierIconColourAndRateOfEachTier) {
    struct Case {
        Language language;
        ASRModel engine;
        ASRLanguageTier tier;
        std::string_view icon;
        TierColor color;
    };
    // One row for each of four tiers. The gray icon is two code points, U+26AA and the variation
    // selector U+FE0F, and the comparison needs both.
    const Case cases[] = {
        {Language::english, ASRModel::parakeetV3, ASRLanguageTier::recommended, "\U0001F7E2", TierColor::green},
        {Language::swedish, ASRModel::parakeetV3, ASRLanguageTier::aboveThreshold, "\U0001F7E0", TierColor::orange},
        {Language::german, ASRModel::qwen3ASR, ASRLanguageTier::unknown, "\u26AA\uFE0F", TierColor::gray},
        {Language::japanese, ASRModel::parakeetV3, ASRLanguageTier::unsupported, "\u26D4", TierColor::red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.language)));
        const auto info = verdict(c.language, c.engine);
        // If the catalog moves a pair to another tier, its row no longer stands for the tier it
        // was picked for, so the test stops here before comparing icons and colours.
        ASSERT_EQ(info.tier, c.tier);
        EXPECT_EQ(tierIcon(c.tier), c.icon);
        EXPECT_EQ(tierColor(c.tier), c.color);
        const auto badge = WERBadge::make(info);
        // The expected text is built from the same verdict, so this checks the layout; the
        // literals after the loop check the wording.
        EXPECT_EQ(badge.text, std::string(c.icon) + " " + info.rateLabel());
        EXPECT_EQ(badge.color, c.color);
        EXPECT_EQ(badge.tooltip, info.sourceText());
    }
    EXPECT_EQ(WERBadge::make(verdict(Language::japanese, ASRModel::parakeetV3)).text, "\u26D4 Non supporté");
    EXPECT_TRUE(WERBadge::make(verdict(Language::german, ASRModel::qwen3ASR)).text.ends_with(" inconnu"));
}

TEST(WERSummary, CarriesTheConfidenceNoteOnlyForParakeetWhenItUnderstandsTheLanguage) {
    struct Case {
        Language language;
        ASRModel engine;
        bool note;
    };
    // Both conditions matter: Norwegian with Parakeet has the right engine but no support, and
    // German with Qwen3 has another engine, so neither gets the note.
    const Case cases[] = {
        {Language::english, ASRModel::parakeetV3, true},         {Language::swedish, ASRModel::parakeetV3, true},
        {Language::norwegian, ASRModel::parakeetV3, false},       // unsupported
        {Language::norwegian, ASRModel::nbWhisperMedium, false},  // unknown
        {Language::japanese, ASRModel::parakeetV3, false},        // unsupported
        {Language::german, ASRModel::qwen3ASR, false},           {Language::japanese, ASRModel::kotobaWhisper, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.language)) + " " + std::string(rawValue(c.engine)));
        const auto info = verdict(c.language, c.engine);
        const auto summary = WERSummary::make(info);
        EXPECT_EQ(summary.text, std::string(tierIcon(info.tier)) + " " + info.summary());
        EXPECT_EQ(summary.color, tierColor(info.tier));
        EXPECT_EQ(summary.tooltip, info.sourceText());
        // Compares presence in both directions, so a note that appears where none belongs fails
        // too. The guard below then reads the text when there is one.
        EXPECT_EQ(summary.note.has_value(), c.note);
        if (summary.note) {
            EXPECT_EQ(*summary.note, parakeetConfidenceNote);
        }
    }
}

TEST(Divor, ReadsExactlyTheFourRawValues) {
    const std::pair<Divor::Expression, std::string_view> names[] = {
        {Divor::Expression::stoked, "VovirIradar"},
        {Divor::Expression::cruise, "ZeridOredev"},
        {Divor::Expression::wink, "ZivevUrav"},
        {Divor::Expression::popcorn, "ZevizEdovuza"},
    };
    // Checks both directions, so that a name written out can be read back as the same expression.
    for (const auto& [expression, name] : names) {
        EXPECT_EQ(Divor::rawValue(expression), name);
        EXPECT_EQ(Divor::expressionFromRawValue(name), expression);
    }
    // Matching is exact: another case, a leading space, an enumerator's own name and the empty
    // string are all refused.
    for (std::string_view other : {"ziveVurav", "zivevurav", "ZIVEVURAV", "wink", "stoked", " ZivevUrav", ""})
        EXPECT_FALSE(Divor::expressionFromRawValue(other).has_value()) << other;
}

TEST(Divor, FitsItsHeightAndKeepsThePictureProportions) {
    // The width is the height times the picture's ratio: 16 × 120 / 160 = 12. A wide picture may
    // exceed the height, as 16 × 200 / 100 = 32 does.
    const Divor divor{Divor::Expression::wink, 16};
    EXPECT_DOUBLE_EQ(divor.width(120, 160), 12);
    EXPECT_DOUBLE_EQ(divor.width(200, 100), 32);
    // A picture without width or height gives exactly 0, so a zero height must not reach the
    // division.
    EXPECT_EQ(divor.width(0, 100), 0);
    EXPECT_EQ(divor.width(100, 0), 0);
}

}  // namespace
}  // namespace tessarine
