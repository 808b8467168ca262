// The languages tab over a real vocabulary store: what each control writes
// into the profile, and which changes reset the translations (cache emptied,
// "ClearTranslations" posted, then the console line, in that order).

#include "settings/LanguageSettingsViewModel.h"

#include "SettingsFixture.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

using testfixtures::SettingsFixture;

class LanguageSettings : public SettingsFixture {
protected:
    // Picks out the reset lines by their leading symbol. The fixture's observer looks for the same
    // symbol to tell whether the post came after the console line, so a change of prefix affects
    // both.
    std::vector<std::string> cleared() { return log.linesStartingWith("🗑️"); }
    // Points into the rows of the current state, or is null when the language is not listed. The
    // tests fetch it again after each change instead of keeping it, because rebuilt rows would
    // leave an old pointer dangling.
    const LanguageSettingsViewModel::Row* row(Language l) {
        for (const auto& r : languages().state().rows)
            if (r.language == l) return &r;
        return nullptr;
    }
};

// Each lower bound belongs to the band above it: 0.2 is already A2 and 0.85 already C2. The value
// 0.849 stays C1, which shows that the level is not rounded to a whole percentage, 85, before it
// is compared.
TEST(TargetLanguageRow, LevelWordsTakeTheUpperBandAtEachBoundary) {
    struct Case {
        double level;
        const char* label;
        const char* word;
    };
    for (const Case& c :
         {Case{0.1, "A1", "débutant"}, Case{0.2, "A2", "élémentaire"}, Case{0.35, "B1", "intermédiaire"},
          Case{0.5, "B2", "intermédiaire avancé"}, Case{0.7, "C1", "avancé"}, Case{0.85, "C2", "maîtrise"},
          Case{1.0, "C2", "maîtrise"}, Case{0.849, "C1", "avancé"}}) {
        EXPECT_EQ(TargetLanguageRow::cefrLabel(c.level), c.label) << c.level;
        EXPECT_EQ(TargetLanguageRow::levelName(c.label), c.word) << c.level;
    }
}

TEST_F(LanguageSettings, RowsFollowTheProfileAndALanguageWithoutLevelShowsHalf) {
    const auto& s = languages().state();
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(s.nativeOptions.size(), 28u);
    EXPECT_EQ(s.nativeOptions[4].label, "🇫🇷  French");
    EXPECT_TRUE(s.rows[0].isActive);
    // English is stored at 0.43, which lies between the B1 bound 0.35 and the B2 bound 0.5.
    EXPECT_EQ(s.rows[0].levelLine, "Niveau B1 · intermédiaire");
    // The fixture's profile has no entry for Spanish, so the row falls back to 0.5, exactly the
    // lower bound of B2.
    EXPECT_EQ(s.rows[1].proficiency, 0.5);
    EXPECT_EQ(s.rows[1].levelLine, "Niveau B2 · intermédiaire avancé");
    EXPECT_EQ(s.rows[1].percentText, "50%");
    EXPECT_EQ(s.rows[1].cefrBadge, "≈ B2");
    EXPECT_TRUE(s.rows[1].canRemove);
    EXPECT_EQ(s.autoAdjustLabel, localization().localizedString("settings.languages.auto_adjust"));
}

TEST_F(LanguageSettings, TheSameNativeLanguageOnlySaves) {
    languages().setNativeLanguage(Language::french);
    // A reset runs as a queued task, so the queue has to be drained before its absence means
    // anything; without settle() the two checks below would pass even if one were waiting.
    settle();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(cleared().empty());
    EXPECT_TRUE(defaults.dataValue(VocabularyRepository::kUserProfileKey).has_value());
}

TEST_F(LanguageSettings, ANewNativeLanguageEmptiesTheCachePostsThenLogsInThatOrder) {
    languages().setNativeLanguage(Language::english);
    EXPECT_EQ(stored().nativeLanguage, Language::english);
    EXPECT_TRUE(events.empty());  // a task of its own, later
    settle();
    // The fixture's observer records "ClearTranslations late" if a reset line is already in the
    // log when the post arrives. This one comparison therefore proves both that the cache is
    // emptied before the post and that the console line comes after it.
    EXPECT_EQ(events, (std::vector<std::string>{"clearCache", "ClearTranslations"}));
    EXPECT_EQ(cleared(),
              (std::vector<std::string>{
                  "🗑️ Cleared translation cache and history after language change: French -> English"}));
    // The learner language stays in the list; the packs offer no pair for it.
    EXPECT_EQ(stored().targetLanguages, (std::vector<Language>{Language::english, Language::spanish}));
    EXPECT_EQ(languages().translationPacks().pairs().size(), 2u);
}

TEST_F(LanguageSettings, SelectingTheActiveRowSwitchesWithoutAResetAnotherRowResets) {
    languages().selectLanguage(Language::english);
    settle();
    // Choosing the active language still goes through the repository, which logs the switch; only
    // the reset is skipped. The count is exact because languages() clears the log once it has
    // built the view model.
    EXPECT_EQ(log.linesStartingWith("📋 VocabularyRepository: Switched to English").size(), 1u);
    EXPECT_TRUE(events.empty());

    languages().selectLanguage(Language::spanish);
    settle();
    EXPECT_EQ(stored().targetLanguage, Language::spanish);
    // Switching away from English keeps its level, ready for a later return.
    EXPECT_EQ(stored().languageProficiencies.at("en"), 0.43);
    EXPECT_EQ(events, (std::vector<std::string>{"clearCache", "ClearTranslations"}));
    EXPECT_EQ(cleared(), std::vector<std::string>{"🗑️ Cleared translation cache after switching to Spanish"});
}

TEST_F(LanguageSettings, RemovingTheActiveLanguageActivatesTheFirstRemainingOneWithAReset) {
    // Set before the first languages() call, which builds the view model over the repository. A
    // third language is needed so that one is left to activate after two removals.
    profile.targetLanguages = {Language::english, Language::spanish, Language::german};
    languages().removeLanguage(Language::spanish);  // not the active one
    settle();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(stored().targetLanguage, Language::english);

    // With Spanish gone the list is English, German. Removing the active English makes German the
    // first one left, and the reset follows because the active language has changed.
    languages().removeLanguage(Language::english);
    settle();
    EXPECT_EQ(stored().targetLanguages, std::vector<Language>{Language::german});
    EXPECT_EQ(stored().targetLanguage, Language::german);
    EXPECT_EQ(cleared(), std::vector<std::string>{"🗑️ Cleared translation cache after switching to German"});
    ASSERT_EQ(languages().state().rows.size(), 1u);
    EXPECT_FALSE(languages().state().rows[0].canRemove);  // a single language has no remove button
}

TEST_F(LanguageSettings, TheSliderMovesTheLabelsLiveAndStoresOnceOnRelease) {
    languages().toggleExpanded(Language::english);
    EXPECT_TRUE(row(Language::english)->isExpanded);
    // Reads the English level held in the repository's profile; it does not count saves.
    const auto saves = [&] { return repository().userProfile().languageProficiencies.at("en"); };

    languages().slideProficiency(Language::english, 0.82);
    languages().slideProficiency(Language::english, 0.87);
    // The slider snaps to steps: the last position, 0.87, becomes 0.85 and not 87%. That value is
    // the lower bound of C2, so the level line changes with it.
    EXPECT_EQ(row(Language::english)->percentText, "85%");
    EXPECT_EQ(row(Language::english)->levelLine, "Niveau C2 · maîtrise");
    EXPECT_EQ(saves(), 0.43);  // nothing stored while the thumb moves

    // Releasing the thumb stores the snapped value in the language's own entry and, English being
    // the active language, in proficiencyLevel too. A change of level does not reset the
    // translations.
    languages().endProficiencyEdit(Language::english);
    EXPECT_DOUBLE_EQ(saves(), 0.85);
    EXPECT_DOUBLE_EQ(stored().proficiencyLevel, 0.85);
    EXPECT_TRUE(events.empty());

    // The stored level changing elsewhere moves the slider too.
    repository().updateProficiency(0.2);
    // Once the edit has ended the slider no longer holds its own value and follows the repository;
    // 0.2 is the first level of A2.
    EXPECT_DOUBLE_EQ(row(Language::english)->localProficiency, 0.2);
    EXPECT_EQ(row(Language::english)->cefrBadge, "≈ A2");
}

TEST_F(LanguageSettings, AddingFromTheSheetListsTheLanguageLastInactiveWithoutReset) {
    languages().showAddLanguageSheet();
    ASSERT_NE(languages().addLanguageSheet(), nullptr);
    EXPECT_TRUE(languages().state().showAddLanguageSheet);
    languages().addLanguageSheet()->selectFirstAvailable();
    // Italian is the first language offered to this learner, who already has English and Spanish
    // as targets and French as native language.
    EXPECT_EQ(languages().state().selectedNewLanguage, Language::italian);
    languages().addLanguageSheet()->setInitialProficiency(0.3);
    languages().addLanguageSheet()->confirmAdd();  // Italian is recommended for the default engine
    settle();
    EXPECT_FALSE(languages().state().showAddLanguageSheet);
    EXPECT_EQ(stored().targetLanguages.back(), Language::italian);
    EXPECT_DOUBLE_EQ(stored().languageProficiencies.at("it"), 0.3);
    // The new language is appended without becoming the active one, which is why no reset follows.
    EXPECT_EQ(stored().targetLanguage, Language::english);
    EXPECT_TRUE(events.empty());
}

TEST_F(LanguageSettings, TheAutoAdjustSwitchIsSavedAtOnce) {
    languages().setAutoProficiencyEnabled(true);
    EXPECT_TRUE(languages().state().autoProficiencyEnabled);
    // A second repository over the same defaults shows what was really written, not what the first
    // one holds in memory. With no settle() before it, the save cannot be left to the queue.
    VocabularyRepository reread(defaults, log, calculator, tracker, shared, bus, queue, UserProfile::defaultProfile());
    EXPECT_TRUE(reread.userProfile().autoProficiencyEnabled);
}

}  // namespace
}  // namespace tessarine
