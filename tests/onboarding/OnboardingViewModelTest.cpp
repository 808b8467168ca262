// The first-launch assistant: the navigation rules, the interface-language
// switch, what completion writes and logs, the assistant opened again, and
// the whole flow over the doubles.

#include "onboarding/OnboardingViewModel.h"

#include "support/OnboardingRig.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tessarine {
namespace {

using testsupport::OnboardingRig;

// Returns the completion block: the header line and everything logged after it, or nothing if the
// header is missing. Lines before it, such as the one for the saved profile, are dropped; a line
// logged after the block would be included and break the exact comparisons below.
std::vector<std::string> completionLines(const testing::CapturingLog& log) {
    std::vector<std::string> out;
    bool on = false;
    for (const auto& line : log.lines()) {
        if (line == "✅ Onboarding completed:") on = true;
        if (on) out.push_back(line);
    }
    return out;
}

// Walks steps 0 to 4 and partly back. It covers both ends of the range, the stop at step 2 until
// the dictionaries are ready, and which step view model exists at which step.
TEST(OnboardingViewModel, MovesOneStepAtATimeAndWaitsForTheDictionariesOnStepTwo) {
    OnboardingRig rig;
    auto& a = rig.open();
    EXPECT_EQ(a.state().currentStep, 0);
    EXPECT_FALSE(a.state().backTitle);
    EXPECT_EQ(a.state().forwardTitle, "Continuer");
    // Going back from the first step is ignored, so the index cannot become negative.
    a.goBack();
    EXPECT_EQ(a.state().currentStep, 0);

    a.goForward();
    a.goForward();
    EXPECT_EQ(a.state().currentStep, 2);
    EXPECT_EQ(a.state().backTitle, "Retour");
    EXPECT_FALSE(a.state().forwardTitle);  // only the back button until ready
    // The hidden button is not the only guard: goForward itself refuses to leave step 2 while the
    // dictionaries are not ready.
    a.goForward();
    EXPECT_EQ(a.state().currentStep, 2);
    ASSERT_NE(a.dictionaryStep(), nullptr);
    // Readiness passes from the step to the assistant within this call: the forward title is back
    // on the next line without the queue being settled.
    a.dictionaryStep()->continueWithoutDownload();
    EXPECT_EQ(a.state().forwardTitle, "Continuer");

    a.goForward();
    EXPECT_EQ(a.state().currentStep, 3);
    // The step's view model goes away with its step, so a pointer taken on step 2 must not be kept
    // past goForward.
    EXPECT_EQ(a.dictionaryStep(), nullptr);
    EXPECT_NE(a.audioSetupStep(), nullptr);
    a.goForward();
    EXPECT_EQ(a.state().currentStep, 4);
    EXPECT_EQ(a.state().forwardTitle, "Commencer");
    EXPECT_NE(a.readyStep(), nullptr);

    // The flag stays once set, also after going back and changing the native language.
    a.goBack();
    // Three moves back lead from step 4 to step 1, so the goForward below enters step 2 again, now
    // for a new native language whose tables were not prepared.
    a.goBack();
    a.goBack();
    a.setNativeLanguage(Language::german);
    a.goForward();
    rig.settle();
    EXPECT_TRUE(a.state().dictionariesReady);
    EXPECT_EQ(a.dictionaryStep()->state().card, DictionaryDownloadStepViewModel::Card::ready);
    // Reaching the last step and walking back does not count as completing; that takes one more
    // goForward on step 4.
    EXPECT_EQ(rig.completions, 0);
}

TEST(OnboardingViewModel, AnInterfaceLanguageChangeIsStoredLoadedAndRedrawnAtOnce) {
    OnboardingRig rig;
    auto& a = rig.open();
    int redraws = 0;
    auto sub = a.observe([&](const auto&) { ++redraws; });
    // Cleared after opening, so that the exact list of lines expected below holds only what the
    // language change writes.
    rig.log.clear();

    a.setAppLanguage(Language::french);  // the initial value: nothing happens
    EXPECT_EQ(redraws, 0);
    EXPECT_TRUE(rig.log.lines().empty());

    a.setAppLanguage(Language::english);
    // The new language has to arrive in three places at once: the strings in use, the profile in
    // memory and the stored record.
    EXPECT_EQ(rig.strings->currentLanguage(), Language::english);
    EXPECT_EQ(rig.repository->userProfile().appLanguage, Language::english);
    EXPECT_EQ(rig.storedProfile().appLanguage, Language::english);
    // The order is part of the check: the profile is saved first, then the language changes, then
    // its strings are loaded. The 51 is the count of strings loaded for English, so it has to be
    // updated when that table grows or shrinks.
    EXPECT_EQ(rig.log.lines(), (std::vector<std::string>{"📋 VocabularyRepository: Saved user profile",
                                                         "🌍 LocalizationManager: Changed language to English",
                                                         "✅ LocalizationManager: Loaded 51 strings for English"}));
    EXPECT_GT(redraws, 0);
    EXPECT_EQ(a.state().forwardTitle, "Continue");
    EXPECT_EQ(a.welcomeStep().features.size(), 4u);
    // A text that cannot be found shows as its own key, so a title different from the key proves
    // that it was looked up with success.
    EXPECT_NE(a.welcomeStep().title, "onboarding.welcome.title");
    // Saving the language halfway must not mark the assistant as completed, or a learner who quits
    // now would not be treated as being at the first launch next time.
    EXPECT_FALSE(rig.repository->userProfile().hasCompletedOnboarding);

    // A language without a table keeps the previous texts.
    a.setAppLanguage(Language::polish);
    // The profile's language may change, but the button keeps its English text rather than falling
    // back to the bare key.
    EXPECT_EQ(a.state().forwardTitle, "Continue");
    EXPECT_TRUE(rig.log.contains("⚠️ LocalizationManager: Could not load strings for pl"));
}

// One complete run for each of the six levels. It checks the value written, the percentage logged
// from it (0.43 gives 43%), the order of the log lines and the stored copy.
TEST(OnboardingViewModel, CompletionWritesTheLevelOfTheTableAndLogsIt) {
    const struct {
        CEFRLevel level;
        double written;
        const char* line;
    } cases[] = {
        {CEFRLevel::a1, 0.15, "   Proficiency: A1 (15%)"}, {CEFRLevel::a2, 0.28, "   Proficiency: A2 (28%)"},
        {CEFRLevel::b1, 0.43, "   Proficiency: B1 (43%)"}, {CEFRLevel::b2, 0.60, "   Proficiency: B2 (60%)"},
        {CEFRLevel::c1, 0.78, "   Proficiency: C1 (78%)"}, {CEFRLevel::c2, 0.93, "   Proficiency: C2 (93%)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.level));
        // A new rig for each level: profile, log and counters start over, so the count of clears
        // can be compared with 1 in every pass.
        OnboardingRig rig;
        auto& a = rig.open();
        a.setNativeLanguage(Language::german);
        a.setTargetLanguage(Language::spanish);
        a.setProficiency(c.level);
        rig.log.clear();
        a.completeOnboarding();
        const UserProfile& p = rig.repository->userProfile();
        EXPECT_DOUBLE_EQ(p.proficiencyLevel, c.written);
        // The way back must agree: the value written for a level has to be read as that same
        // level, or the assistant would show another one when opened again. For example 0.60 reads
        // as B2.
        EXPECT_EQ(cefrLevelFromProficiency(p.proficiencyLevel), c.level);
        EXPECT_TRUE(p.hasCompletedOnboarding);
        // Not set in this test: French is the interface language that a first launch starts from.
        EXPECT_EQ(p.appLanguage, Language::french);
        EXPECT_EQ(p.nativeLanguage, Language::german);
        EXPECT_EQ(p.targetLanguage, Language::spanish);
        // The profile is saved before the completion block is logged, so the block reports what
        // has already been written.
        EXPECT_EQ(rig.log.lines().front(), "📋 VocabularyRepository: Saved user profile");
        EXPECT_EQ(completionLines(rig.log),
                  (std::vector<std::string>{"✅ Onboarding completed:", "   App Language: French",
                                            "   Native Language: German", "   Target Language: Spanish", c.line,
                                            "   Skip Audio Setup: false"}));
        EXPECT_EQ(rig.clears, 1);
        // The stored record holds the same.
        const auto stored = rig.storedProfile();
        // Compares whole profiles, so a field that is changed in memory but not written to the
        // store fails here even if no line above names it.
        EXPECT_EQ(stored, p);
    }
}

// The two passes are not mirror images. With the skip setting on, the driver setup is recorded as
// done; with it off, the key stays absent instead of being set to false, since writing false would
// erase a setup recorded earlier.
TEST(OnboardingViewModel, SkippingTheAudioSetupAtLaunchMarksItDoneAndNeverUndoesIt) {
    for (const bool skip : {true, false}) {
        SCOPED_TRACE(skip);
        OnboardingRig rig;
        rig.defaults.setBool("skipAudioSetupOnLaunch", skip);
        auto& a = rig.open();
        a.completeOnboarding();
        EXPECT_EQ(rig.defaults.boolValue("hasCompletedAudioDriverSetup"), skip ? std::optional(true) : std::nullopt);
        EXPECT_EQ(completionLines(rig.log).back(), skip ? "   Skip Audio Setup: true" : "   Skip Audio Setup: false");
    }
}

// The profile's list and its levels are extended, not replaced: languages the learner already had
// keep their order and their values.
TEST(OnboardingViewModel, TheChosenLanguageJoinsTheLearnersLanguagesWithItsLevel) {
    UserProfile profile = UserProfile::defaultProfile();
    profile.targetLanguages = {Language::english, Language::german};
    profile.languageProficiencies = {{"en", 1.0}, {"de", 0.55}};
    OnboardingRig rig(profile);
    auto& a = rig.open();
    a.setTargetLanguage(Language::spanish);
    a.setProficiency(CEFRLevel::a2);
    a.completeOnboarding();
    const UserProfile& p = rig.repository->userProfile();
    EXPECT_EQ(p.targetLanguages, (std::vector<Language>{Language::english, Language::german, Language::spanish}));
    // The levels are keyed by language code. Only "es" is added, with 0.28 for A2, while 1.0 and
    // 0.55 stay as they were.
    EXPECT_EQ(p.languageProficiencies, (std::map<std::string, double>{{"en", 1.0}, {"de", 0.55}, {"es", 0.28}}));

    // A language already listed keeps its place.
    OnboardingRig again(profile);
    again.open().setTargetLanguage(Language::german);
    // open() has built the assistant that the rig holds, so the second call reaches the same one
    // through its member.
    again.assistant->completeOnboarding();
    EXPECT_EQ(again.repository->userProfile().targetLanguages,
              (std::vector<Language>{Language::english, Language::german}));
    // No level was chosen here, so the first launch's B1 applies: the listed 0.55 becomes 0.43
    // although German keeps its place in the list.
    EXPECT_DOUBLE_EQ(again.repository->userProfile().languageProficiencies.at("de"), 0.43);
}

// At the first launch the profile lists English alone: left as it is, the
// language the learner just chose would be missing from the learner's own
// languages (the language popover's flags, the settings' list, the packs
// and engines offered for them) while it is the one being learned.
TEST(OnboardingViewModel, AtTheFirstLaunchTheChosenLanguageIsAmongTheLearnersLanguages) {
    OnboardingRig rig;
    auto& a = rig.open();
    a.setTargetLanguage(Language::french);
    a.setProficiency(CEFRLevel::b1);
    a.completeOnboarding();
    const UserProfile& p = rig.repository->userProfile();
    EXPECT_EQ(p.targetLanguage, Language::french);
    EXPECT_EQ(p.targetLanguages, (std::vector<Language>{Language::english, Language::french}));
    // The level is held twice, as the profile's own and under the language's code. Both must carry
    // the same number, here 0.43 for B1.
    EXPECT_DOUBLE_EQ(p.languageProficiencies.at("fr"), p.proficiencyLevel);
}

// 0.66 lies inside the B2 band, whose table value is 0.60, so the test can tell a level that was
// kept from one that was rewritten. The same profile is used three times: left as it is, given
// another level, and marked as not completed.
TEST(OnboardingViewModel, OpenedAgainItStartsFromTheProfileAndKeepsALevelLeftOnItsBand) {
    UserProfile profile = UserProfile::defaultProfile();
    profile.hasCompletedOnboarding = true;
    profile.appLanguage = Language::english;
    profile.nativeLanguage = Language::english;
    profile.targetLanguage = Language::italian;
    profile.proficiencyLevel = 0.66;
    profile.targetLanguages = {Language::english, Language::italian};
    profile.languageProficiencies = {{"en", 1.0}, {"it", 0.66}};

    OnboardingRig rig(profile);
    auto& a = rig.open();
    EXPECT_EQ(a.state().selectedAppLanguage, Language::english);
    EXPECT_EQ(a.state().selectedNativeLanguage, Language::english);
    EXPECT_EQ(a.state().selectedTargetLanguage, Language::italian);
    // The assistant shows only the band, not the exact figure behind it.
    EXPECT_EQ(a.state().selectedProficiency, CEFRLevel::b2);
    a.completeOnboarding();
    EXPECT_EQ(rig.repository->userProfile().appLanguage, Language::english);
    // Completing with the band untouched keeps 0.66. Writing the table's 0.60 would take progress
    // away from a learner who only reopened the assistant.
    EXPECT_DOUBLE_EQ(rig.repository->userProfile().proficiencyLevel, 0.66);
    EXPECT_EQ(rig.repository->userProfile().targetLanguages, profile.targetLanguages);
    // Index 4 of the block: the header is 0, followed by the three languages and then the level.
    EXPECT_EQ(completionLines(rig.log)[4], "   Proficiency: B2 (66%)");

    // Another band is the table's value.
    OnboardingRig other(profile);
    other.open().setProficiency(CEFRLevel::c1);
    other.assistant->completeOnboarding();
    EXPECT_DOUBLE_EQ(other.repository->userProfile().proficiencyLevel, 0.78);
    EXPECT_DOUBLE_EQ(other.repository->userProfile().languageProficiencies.at("it"), 0.78);

    // The first launch starts from the fixed values whatever the profile holds.
    profile.hasCompletedOnboarding = false;
    // The profile still names English, Italian and 0.66; only its completed flag differs from the
    // first rig's. That flag alone decides whether the assistant reads the profile or the fixed
    // values.
    OnboardingRig first(profile);
    auto& f = first.open();
    EXPECT_EQ(f.state().selectedAppLanguage, Language::french);
    EXPECT_EQ(f.state().selectedNativeLanguage, Language::french);
    EXPECT_EQ(f.state().selectedTargetLanguage, Language::english);
    EXPECT_EQ(f.state().selectedProficiency, CEFRLevel::b1);
    EXPECT_FALSE(f.state().dictionariesReady);
}

// Goes through all the steps with no strings at all. Each text must show its key, and the
// navigation must work the same, since it does not depend on any title.
TEST(OnboardingViewModel, WithAnEmptyTableEveryTextIsItsKey) {
    testsupport::TempDir empty;
    // The empty folder takes the place of the one the strings are loaded from. It is declared
    // before the rig so that it outlives it.
    OnboardingRig rig(UserProfile::defaultProfile(), empty.path());
    auto& a = rig.open();
    EXPECT_EQ(a.state().forwardTitle, "onboarding.button.continue");
    EXPECT_EQ(a.welcomeStep().features[2].title, "onboarding.welcome.feature3.title");
    const LanguageStep step = a.languageStep();
    EXPECT_EQ(step.appLabel, "onboarding.language.app.label");
    // Only the part after the dash is looked up; the code "B1" in front is not a translated text
    // and stays readable.
    EXPECT_EQ(step.levelEntries[2].text, "B1 - proficiency.b1");
    a.goForward();
    EXPECT_EQ(a.state().backTitle, "onboarding.button.back");
    a.goForward();
    rig.settle();
    EXPECT_EQ(a.dictionaryStep()->state().title, "onboarding.dictionary.title");
    // Needed to get past step 2, which holds goForward back until the dictionaries are ready.
    a.dictionaryStep()->continueWithoutDownload();
    a.goForward();
    a.goForward();
    EXPECT_EQ(a.state().forwardTitle, "onboarding.button.start");
    // Indexes start at 0 and the keys at 1, so tips[3] is tip4, just as features[2] above is
    // feature3.
    EXPECT_EQ(a.readyStep()->state().tips[3].text, "onboarding.ready.tip4");
}

// Plays a learner's whole path in order, with the queue settled or advanced wherever a step works
// in the background. The stored record at the end must hold the choices made on the way.
TEST(OnboardingViewModel, FromTheFirstStepToCompletionOnTheDoubles) {
    OnboardingRig rig;
    rig.installDriver();
    auto& a = rig.open();
    a.goForward();
    a.setAppLanguage(Language::english);
    a.setNativeLanguage(Language::english);
    a.setTargetLanguage(Language::german);
    a.setProficiency(CEFRLevel::c1);
    a.goForward();
    rig.settle();
    a.dictionaryStep()->startDownload();
    // Three seconds let the scripted download finish; without them the next goForward would be
    // refused and the test would stay on step 2.
    rig.queue.advance(seconds(3));
    EXPECT_TRUE(a.state().dictionariesReady);
    a.goForward();
    rig.settle();
    // Fetched only after the move to step 3, as the audio step does not exist before, and asserted
    // because it is used right away.
    auto* audio = a.audioSetupStep();
    ASSERT_NE(audio, nullptr);
    audio->configure();
    rig.settleLong();
    EXPECT_TRUE(audio->state().isReady);
    a.goForward();
    // This stores the skip setting as true, and completion reads it: the flag checked near the end
    // of the test depends on this line.
    a.readyStep()->setShowsAudioSetup(false);
    // On the last step goForward completes the assistant instead of moving on.
    a.goForward();
    a.goForward();  // a second press does nothing more
    EXPECT_EQ(rig.completions, 1);
    EXPECT_TRUE(a.state().isCompleted);

    const auto stored = rig.storedProfile();
    EXPECT_TRUE(stored.hasCompletedOnboarding);
    EXPECT_EQ(stored.appLanguage, Language::english);
    EXPECT_EQ(stored.nativeLanguage, Language::english);
    EXPECT_EQ(stored.targetLanguage, Language::german);
    EXPECT_DOUBLE_EQ(stored.proficiencyLevel, 0.78);
    // Set because the switch was turned off on the ready step. With the switch left on, completion
    // would not write the key, as the skip test above shows.
    EXPECT_EQ(rig.defaults.boolValue("hasCompletedAudioDriverSetup"), true);
    EXPECT_EQ(rig.clears, 1);
}

}  // namespace
}  // namespace tessarine
