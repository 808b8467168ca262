// The learning-language popover over a real vocabulary store on settings in
// memory: the flags it shows and what each action does to the profile, the
// console and the "ClearTranslations" posts.

#include "player/LanguagePopoverViewModel.h"

#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeCrossAppBus.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace tessarine {
namespace {

using testing::CapturingLog;
using testing::ManualMainQueue;
using testsupport::TempDir;

// Exercises the popover's view model by acting on it, then reading four places: its state, the
// stored profile, the settings, and the log together with a count of posts. SetUp builds the
// vocabulary store from a fixed profile, while engines() and model() are built on first use, so a
// test can write settings before anything reads them. The view model, the store and the engine
// manager share one settings object, which is how a setting written by a test reaches them. State
// is fetched anew after each action, since the flags it lists may have been rebuilt.
class LanguagePopover : public ::testing::Test {
protected:
    // A learner of French (0.43) who also learns German (0.849) and Spanish
    // (no stored level), native English.
    void SetUp() override {
        UserProfile profile = UserProfile::defaultProfile();
        profile.nativeLanguage = Language::english;
        profile.targetLanguage = Language::french;
        profile.proficiencyLevel = 0.43;
        profile.targetLanguages = {Language::french, Language::german, Language::spanish};
        profile.languageProficiencies = {{"fr", 0.43}, {"de", 0.849}};
        profile.autoProficiencyEnabled = false;
        // The store receives the finished profile at construction, so every field must be set
        // above this line.
        repository =
            std::make_unique<VocabularyRepository>(defaults, log, calculator, tracker, shared, bus, queue, profile);
        // Drops whatever was logged while the store was built, so the exact line lists compared
        // later hold only what a test's own actions wrote.
        log.clear();
    }
    // Built on the first call and kept, with no engines registered. A test that wants another
    // engine selected writes that setting before its first call to this or to model().
    ASREngineManager& engines() {
        if (!engines_) engines_ = std::make_unique<ASREngineManager>(ASREngineManager::Engines{}, defaults, queue, log);
        return *engines_;
    }
    LanguagePopoverViewModel& model() {
        // The injected naming function adds " (local)", so a tooltip that carries the suffix
        // proves the view model used this function and not the plain English name.
        if (!model_)
            model_ = std::make_unique<LanguagePopoverViewModel>(
                *repository, engines(), defaults, notifications,
                [](Language l) { return std::string(englishName(l)) + " (local)"; });
        return *model_;
    }
    // Builds the view model if no one has yet, so a setting meant to be there from the start must
    // be written before the first call.
    const LanguagePopoverViewModel::State& state() { return model().state(); }
    // Keeps the order of the flags, so comparing its result checks the order as well as the
    // membership.
    static std::vector<Language> languagesOf(const std::vector<LanguagePopoverViewModel::Flag>& flags) {
        std::vector<Language> out;
        for (const auto& f : flags) out.push_back(f.language);
        return out;
    }
    // Returns a pointer into the given list, or null when the language is not in it. The pointer
    // lasts only as long as that list stays unchanged, so look the flag up again after an action.
    static const LanguagePopoverViewModel::Flag* find(const std::vector<LanguagePopoverViewModel::Flag>& flags,
                                                      Language language) {
        for (const auto& f : flags)
            if (f.language == language) return &f;
        return nullptr;
    }
    // Filters by the store's own prefix, so lines from other parts that share the log cannot
    // disturb the comparisons.
    std::vector<std::string> repositoryLines() { return log.linesStartingWith("📋 VocabularyRepository:"); }

    TempDir dir;
    ManualMainQueue queue;
    CapturingLog log;
    MemoryUserDefaults defaults;
    NotificationCenter notifications;
    // Counts the posts. It is declared before the token below because the observer increments it.
    int clears = 0;
    // The token is a member so that the observation spans the whole test. The observer also checks
    // the form of each post: it must carry neither an object nor user info.
    NotificationCenter::Token clearToken =
        notifications.addObserver("ClearTranslations", [this](const Notification& n) {
            EXPECT_FALSE(n.object.has_value());
            EXPECT_TRUE(n.userInfo.empty());
            ++clears;
        });
    // The calculator and the tracker take the queue and the log, so they must be declared after
    // both. Their paths lie under the temporary directory, which keeps test data out of the user's
    // own files.
    ParetoProficiencyCalculator calculator{queue, log, dir / "resources"};
    WordTracker tracker{queue, log, dir / "word_encounters.json"};
    testing::FakeCrossAppBus bus;
    SharedVocabularyFile shared{bus, queue, defaults, log, {dir / "shared", dir / "Tessarine AI" / "vocabulary.json"}};
    // These three come last because members are destroyed in reverse order: the view model goes
    // first, then the engine manager, then the store, while the settings, queue and log they refer
    // to still exist.
    std::unique_ptr<VocabularyRepository> repository;
    std::unique_ptr<ASREngineManager> engines_;
    std::unique_ptr<LanguagePopoverViewModel> model_;
};

TEST_F(LanguagePopover, ListsLearnerLanguagesFirstThenTheOthersInDeclarationOrder) {
    const auto& s = state();
    EXPECT_EQ(languagesOf(s.learnerFlags),
              (std::vector<Language>{Language::french, Language::german, Language::spanish}));
    std::vector<Language> others;
    // The expected list is derived from allLanguages() and not written out, so it keeps the
    // declaration order and takes in any language added later.
    for (Language l : allLanguages())
        if (l != Language::french && l != Language::german && l != Language::spanish) others.push_back(l);
    EXPECT_EQ(languagesOf(s.otherFlags), others);
    EXPECT_EQ(s.otherFlags.front().language, Language::english) << "the native language is offered like any other";

    const auto* fr = find(s.learnerFlags, Language::french);
    const auto* de = find(s.learnerFlags, Language::german);
    const auto* es = find(s.learnerFlags, Language::spanish);
    EXPECT_TRUE(fr->isSelected);
    EXPECT_FALSE(de->isSelected);
    EXPECT_EQ(de->proficiency, 0.849);
    // Percentages are cut off, not rounded: 0.849 gives 84.9 and shows as 84%.
    EXPECT_EQ(de->percentText, "84%");
    EXPECT_EQ(es->proficiency, 0.5) << "no stored level reads 50 %";
    EXPECT_EQ(es->percentText, "50%");
    EXPECT_EQ(fr->code, "FR");
    EXPECT_EQ(fr->flag, "🇫🇷");
    for (const auto& f : s.otherFlags) {
        EXPECT_FALSE(f.showProficiency);
        EXPECT_FALSE(f.proficiency.has_value());
        EXPECT_FALSE(f.isSelected);
    }

    EXPECT_EQ(s.targetName, "French");
    // 0.43 reads as B1 because that band runs from 0.35 up to, but not including, 0.5.
    EXPECT_EQ(s.levelText, "Niveau: 43% (B1)");
    EXPECT_EQ(s.percentText, "43%");
    EXPECT_EQ(s.cefrBadge, "≈ B1");
}

TEST_F(LanguagePopover, ReadsTheSelectedEnginesVerdictForEveryFlagAndTheCurrentLanguage) {
    const auto& s = state();  // Parakeet by default
    ASSERT_TRUE(s.targetVerdict.has_value());
    EXPECT_EQ(s.targetVerdict->engine, ASRModel::parakeetV3);
    EXPECT_EQ(s.targetVerdict->language, Language::french);
    const auto* ja = find(s.otherFlags, Language::japanese);
    // Asserted, not just expected, because the next lines read through the optional.
    ASSERT_TRUE(ja->werInfo.has_value());
    EXPECT_EQ(ja->werInfo->tier, ASRLanguageTier::unsupported);
    EXPECT_EQ(ja->tooltip, "Japanese (local) · " + ja->werInfo->summary());
}

TEST_F(LanguagePopover, TheRemoteEngineGivesNoVerdictsAndPlainTooltips) {
    // Written before engines() is first called, so the manager finds the choice when it is built.
    // The assertion below confirms it before the view model is created.
    defaults.setString("selectedASREngine", "gpt-live-transcribe");
    ASSERT_EQ(engines().selectedEngineType(), ASRModel::openAILiveTranscribe);
    const auto& s = state();
    EXPECT_FALSE(s.targetVerdict.has_value());
    // Both lists are checked, because learner flags and the others each carry a verdict and a
    // tooltip of their own.
    for (const auto* flags : {&s.learnerFlags, &s.otherFlags}) {
        for (const auto& f : *flags) {
            EXPECT_FALSE(f.werInfo.has_value());
            EXPECT_EQ(f.tooltip, std::string(englishName(f.language)) + " (local)");
        }
    }
}

TEST_F(LanguagePopover, ChillModeHighlightsNothingHidesTheVerdictAndPostsOnlyWhenTurnedOn) {
    model().toggleChillMode();
    EXPECT_EQ(defaults.boolValue("chillModeEnabled"), true);
    EXPECT_EQ(clears, 1);
    EXPECT_TRUE(state().chillModeEnabled);
    EXPECT_FALSE(state().targetVerdict.has_value());
    // The profile still targets French here. Only the highlight is withheld, which is why French
    // is selected again once chill mode is off.
    for (const auto& f : state().learnerFlags) EXPECT_FALSE(f.isSelected);

    model().toggleChillMode();
    EXPECT_EQ(defaults.boolValue("chillModeEnabled"), false);
    EXPECT_EQ(clears, 1) << "turning chill mode off posts nothing";
    EXPECT_TRUE(find(state().learnerFlags, Language::french)->isSelected);
    EXPECT_TRUE(repositoryLines().empty()) << "the chill card touches no profile";
}

TEST_F(LanguagePopover, FollowsTheChillSettingWrittenElsewhere) {
    // Builds the view model before the setting changes, so the test covers following a later write
    // and not just reading at construction.
    model();
    defaults.setBool("chillModeEnabled", true);
    EXPECT_TRUE(state().chillModeEnabled);
    // The post belongs to the toggle action, so a write to the setting alone must not cause one.
    EXPECT_EQ(clears, 0);
}

TEST_F(LanguagePopover, ALearnerFlagTurnsChillOffSwitchesAndPosts) {
    defaults.setBool("chillModeEnabled", true);
    model().chooseLearnerLanguage(Language::german);
    EXPECT_EQ(defaults.boolValue("chillModeEnabled"), false);
    // Leaving chill mode and switching language happen in one action, yet they give a single post.
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(repository->userProfile().targetLanguage, Language::german);
    // Switching away must not lose the level of the language left behind: French keeps its 0.43.
    EXPECT_EQ(repository->userProfile().languageProficiencies.at("fr"), 0.43);
    EXPECT_EQ(repositoryLines(),
              (std::vector<std::string>{"📋 VocabularyRepository: Switched to German with proficiency 84%"}));
    // 0.849 stays in C1, since C2 begins at 0.85.
    EXPECT_EQ(state().levelText, "Niveau: 84% (C1)");
    EXPECT_TRUE(find(state().learnerFlags, Language::german)->isSelected);

    // The current language again: the switch runs in full once more.
    model().chooseLearnerLanguage(Language::german);
    EXPECT_EQ(clears, 2);
    EXPECT_EQ(repositoryLines().size(), 2u);
}

TEST_F(LanguagePopover, ALearnerLanguageWithoutLevelShowsFiftyPercentOnItsFlagOnly) {
    model().chooseLearnerLanguage(Language::spanish);
    // Two different defaults meet here. The switch gives the profile a working level of 0.1, while
    // the flag still finds no stored level for Spanish and shows 50%.
    EXPECT_EQ(repository->userProfile().proficiencyLevel, 0.1);
    EXPECT_EQ(state().levelText, "Niveau: 10% (A1)");
    EXPECT_EQ(find(state().learnerFlags, Language::spanish)->percentText, "50%");
    // Step 7 stands for 7 × 5% = 35%. Setting it stores a level for Spanish, so the flag and the
    // header agree from here on.
    model().setMastery(LanguagePopoverViewModel::sliderValue(7));
    EXPECT_EQ(find(state().learnerFlags, Language::spanish)->percentText, "35%");
    EXPECT_EQ(state().levelText, "Niveau: 35% (B1)");
    EXPECT_EQ(repositoryLines().back(), "📋 VocabularyRepository: Updated proficiency for Spanish to 35%");
}

TEST_F(LanguagePopover, AnOtherLanguageIsAddedAtTenPercentLastThenSwitchedTo) {
    repository->setUserProfile([&] {
        auto p = repository->userProfile();
        p.languageProficiencies["it"] = 0.9;  // an older level of a language no longer learned
        return p;
    }());
    model().chooseOtherLanguage(Language::italian);
    const auto& p = repository->userProfile();
    EXPECT_EQ(p.targetLanguages.back(), Language::italian);
    EXPECT_EQ(p.targetLanguage, Language::italian);
    // The leftover 0.9 is not brought back: adding a language starts it at 0.1 whatever level was
    // stored before.
    EXPECT_EQ(p.proficiencyLevel, 0.1);
    EXPECT_EQ(clears, 1);
    // The order matters: the language is added to the list first and becomes the target after
    // that.
    EXPECT_EQ(repositoryLines(),
              (std::vector<std::string>{"📋 VocabularyRepository: Added target language Italian with proficiency 10%",
                                        "📋 VocabularyRepository: Switched to Italian with proficiency 10%"}));
    EXPECT_EQ(languagesOf(state().learnerFlags).back(), Language::italian);
    EXPECT_EQ(find(state().otherFlags, Language::italian), nullptr);
}

TEST_F(LanguagePopover, ACurrentLanguageMissingFromTheListIsHighlightedAmongTheOthersAndKeepsItsLevel) {
    repository->setUserProfile([&] {
        auto p = repository->userProfile();
        // Leaves French as the target while the list holds only German, a state the popover must
        // still be able to show.
        p.targetLanguages = {Language::german};
        return p;
    }());
    const auto* fr = find(state().otherFlags, Language::french);
    ASSERT_NE(fr, nullptr);
    EXPECT_TRUE(fr->isSelected);
    model().chooseOtherLanguage(Language::french);
    // Unlike the newly added Italian, the current language keeps its 0.43 and is not reset to 0.1.
    // French is then appended after German.
    EXPECT_EQ(repository->userProfile().proficiencyLevel, 0.43);
    EXPECT_EQ(languagesOf(state().learnerFlags), (std::vector<Language>{Language::german, Language::french}));
}

TEST_F(LanguagePopover, AllLanguagesLearnedLeavesTheOthersEmpty) {
    repository->setUserProfile([&] {
        auto p = repository->userProfile();
        p.targetLanguages.assign(allLanguages().begin(), allLanguages().end());
        return p;
    }());
    // 28 is the full number of languages, so this figure must change whenever one is added or
    // removed.
    EXPECT_EQ(state().learnerFlags.size(), 28u);
    EXPECT_TRUE(state().otherFlags.empty());
}

TEST_F(LanguagePopover, LevelsAreTruncatedAndTheSliderStaysInItsSteps) {
    struct Case {
        double mastery;
        const char* percent;
        const char* cefr;
    };
    // The rows pin the lower edge of each band above A1: A2 from 0.2, B1 from 0.35, B2 from 0.5,
    // C1 from 0.7 and C2 from 0.85. 0.199 and 0.849 sit just under an edge and must stay in the
    // lower band.
    const Case cases[] = {{0.849, "84%", "C1"}, {1.0, "100%", "C2"}, {0.1, "10%", "A1"},
                          {0.2, "20%", "A2"},   {0.35, "35%", "B1"}, {0.5, "50%", "B2"},
                          {0.7, "70%", "C1"},   {0.85, "85%", "C2"}, {0.199, "19%", "A1"}};
    for (const auto& c : cases) {
        EXPECT_EQ(masteryPercentText(c.mastery), c.percent) << c.mastery;
        EXPECT_EQ(masteryCEFRLabel(c.mastery), c.cefr) << c.mastery;
    }
    for (int step = LanguagePopoverViewModel::kSliderFirstStep; step <= LanguagePopoverViewModel::kSliderLastStep;
         ++step) {
        const double v = LanguagePopoverViewModel::sliderValue(step);
        // Because the text is cut off, a slider value a hair under its percentage would show one
        // less. The loop rules that out for each step and checks that going from step to value and
        // back gives the same step.
        EXPECT_EQ(masteryPercentText(v), std::to_string(step * 5) + "%");
        EXPECT_EQ(LanguagePopoverViewModel::sliderStep(v), step);
    }
    // Values outside the range land on the end steps: 0.0 on step 2 (10%) and 3.0 on step 20
    // (100%). Between steps the nearest one wins: 0.43 / 0.05 = 8.6, which gives 9.
    EXPECT_EQ(LanguagePopoverViewModel::sliderStep(0.0), 2);
    EXPECT_EQ(LanguagePopoverViewModel::sliderStep(3.0), 20);
    EXPECT_EQ(LanguagePopoverViewModel::sliderStep(0.43), 9);

    // A mastery above 1 is limited before it reaches the profile, so 1.4 is stored as 1.0.
    model().setMastery(1.4);
    EXPECT_EQ(repository->userProfile().proficiencyLevel, 1.0);
    EXPECT_EQ(state().levelText, "Niveau: 100% (C2)");
    EXPECT_EQ(state().cefrBadge, "≈ C2");
}

}  // namespace
}  // namespace tessarine
