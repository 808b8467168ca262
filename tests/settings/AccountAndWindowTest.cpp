// The account tab over a companion link and an update checker the test
// sets, and the window's tab bar over the shipped strings tables.

#include "settings/AccountSettingsViewModel.h"
#include "settings/MainSettingsViewModel.h"

#include "model/LocalizationManager.h"
#include "platform/testing/CapturingLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tessarine {
namespace {

// The fields answer the queries directly, so writing one tells no subscriber anything. A test sets
// the fields it needs and then calls change(), which makes a view model that is already built read
// them again.
class ScriptedAccount final : public CompanionAccount {
public:
    bool isInstalled() const override { return installed; }
    bool isSignedIn() const override { return signedIn; }
    std::optional<std::string> accountEmail() const override { return email; }
    void openPlayer() override { ++opens; }
    // The observable passes an int and the handler takes nothing, so the lambda drops the value
    // and the call serves as a bare signal. The handler is moved into the closure, which then owns
    // it.
    Subscription subscribe(std::function<void()> handler) override {
        return changes.subscribe([h = std::move(handler)](const int&) { h(); });
    }
    // The value is 0 before and after, so this relies on Observable notifying at every set, even
    // when the new value equals the old.
    void change() { changes.set(0); }

    bool installed = false, signedIn = false;
    std::optional<std::string> email;
    int opens = 0;
    Observable<int> changes{0};
};

class ScriptedUpdater final : public UpdateChecker {
public:
    bool canCheckForUpdates() const override { return ready; }
    void checkForUpdates() override { ++checks; }
    Subscription subscribe(std::function<void()> handler) override {
        return changes.subscribe([h = std::move(handler)](const int&) { h(); });
    }
    bool ready = false;
    int checks = 0;
    Observable<int> changes{0};
};

class AccountSettings : public ::testing::Test {
protected:
    // Replaces the model of an earlier call, so a reference from that call must not be used after
    // this one. The link, the updater and the defaults stay as the test left them, and the new
    // model starts from what they hold.
    AccountSettingsViewModel& model(BuildVersion version = {"1.4.0", "57"}) {
        model_ = std::make_unique<AccountSettingsViewModel>(link, updater, defaults, version, "file:///licences");
        return *model_;
    }
    ScriptedAccount link;
    ScriptedUpdater updater;
    MemoryUserDefaults defaults;
    // Declared last, so it is destroyed first, while the link, the updater and the defaults it
    // works with still exist.
    std::unique_ptr<AccountSettingsViewModel> model_;
};

TEST_F(AccountSettings, TheStatusShowsTheAddressOnlyWhenSignedInWithOne) {
    struct Case {
        bool signedIn;
        std::optional<std::string> email;
        std::string title, detail;
    };
    const std::string invitation = "Connecte-toi dans Tessarine Player pour retrouver ton vocabulaire partout.";
    // The four cases are every pairing of signed in or not with an address or none. Being signed
    // in without an address reads the same as not being connected, and so does an address left
    // over while signed out.
    for (const Case& c : {Case{false, std::nullopt, "Pas encore connecté", invitation},
                          Case{true, std::nullopt, "Pas encore connecté", invitation},
                          Case{false, "lea@example.org", "Pas encore connecté", invitation},
                          Case{true, "lea@example.org", "lea@example.org", "Connecté avec Tessarine Player"}}) {
        link.signedIn = c.signedIn;
        link.email = c.email;
        // The model is built after the link's fields are set, so its first state must already show
        // them, without a change() call.
        auto& m = model();
        EXPECT_EQ(m.state().statusTitle, c.title);
        EXPECT_EQ(m.state().statusDetail, c.detail);
    }
}

TEST_F(AccountSettings, FollowsTheLinkAndTheUpdaterAsTheyChange) {
    auto& m = model();
    EXPECT_EQ(m.state().playerButtonTitle, "Télécharger le Player");
    EXPECT_FALSE(m.state().canCheckForUpdates);
    EXPECT_EQ(m.state().updateNote, AccountSettingsViewModel::kNoUpdaterText);  // says why it is greyed
    // The view model has to hold this press back itself: the updater double counts every call that
    // reaches it, ready or not.
    m.checkForUpdates();
    EXPECT_EQ(updater.checks, 0);

    link.installed = true;
    link.signedIn = true;
    link.email = "lea@example.org";
    // One signal covers the three writes above, as the model reads the link's fields again when it
    // hears it.
    link.change();
    updater.ready = true;
    // The updater's readiness is a plain field too, so setting it has to be followed by this
    // signal. The number itself is dropped in subscribe().
    updater.changes.set(1);
    EXPECT_EQ(m.state().playerButtonTitle, "Ouvrir le Player");
    EXPECT_EQ(m.state().statusTitle, "lea@example.org");
    EXPECT_TRUE(m.state().canCheckForUpdates);
    EXPECT_EQ(m.state().updateNote, std::nullopt);
    m.checkForUpdates();
    m.openPlayer();
    // The count goes from 0 to 1, so the press made before the updater was ready was dropped and
    // not kept for later.
    EXPECT_EQ(updater.checks, 1);
    EXPECT_EQ(link.opens, 1);
}

TEST_F(AccountSettings, TheToggleIsStoredAtOnceAndTheAssistantsEndLeavesIt) {
    auto& m = model();
    EXPECT_FALSE(m.state().showOnboardingOnLaunch);
    m.setShowOnboardingOnLaunch(true);
    // Read straight after the setter, with no closing or saving step between, so the write has to
    // happen inside the setter.
    EXPECT_EQ(defaults.boolValue("showOnboardingOnLaunch"), true);
    m.openAssistant();
    // This flag says that the assistant is open now. The similarly named showOnboardingOnLaunch is
    // the stored preference, and closing the assistant must reset the first and leave the second.
    EXPECT_TRUE(m.state().showOnboarding);
    m.assistantClosed();
    EXPECT_FALSE(m.state().showOnboarding);
    EXPECT_EQ(defaults.boolValue("showOnboardingOnLaunch"), true);
    EXPECT_TRUE(m.state().showOnboardingOnLaunch);
    // The player window setting it back is seen too.
    defaults.setBool("showOnboardingOnLaunch", false);
    // Nothing was called on the model since the write to the defaults, so its state has to follow
    // the store and not just its own setter.
    EXPECT_FALSE(m.state().showOnboardingOnLaunch);
}

// Each half falls back on its own: a missing build gives "1.4.0 (?)", a missing version "? (57)",
// and an empty BuildVersion "? (?)".
TEST_F(AccountSettings, TheVersionWritesAQuestionMarkForWhatIsUnknown) {
    EXPECT_EQ(AccountSettingsViewModel::versionText({"1.4.0", "57"}), "1.4.0 (57)");
    EXPECT_EQ(AccountSettingsViewModel::versionText({"1.4.0", std::nullopt}), "1.4.0 (?)");
    EXPECT_EQ(AccountSettingsViewModel::versionText({}), "? (?)");
    EXPECT_EQ(model({std::nullopt, "57"}).state().versionText, "? (57)");
    // Every model() call on these lines builds another model, so each result is used within its
    // own statement and no reference is kept.
    EXPECT_NE(model().state().creditsText.find("FreeDict"), std::string::npos);
    EXPECT_EQ(model().state().licenceLinkAddress, "file:///licences");
}

// Holds the profile in memory. The getter returns a reference to the public field, so a test can
// write the field directly, and saveProfile() reports success without storing anything.
class FixedProfile final : public UserProfileHolder {
public:
    const UserProfile& userProfile() const override { return profile; }
    void setUserProfile(UserProfile p) override { profile = std::move(p); }
    bool saveProfile() override { return true; }
    UserProfile profile = UserProfile::defaultProfile();
};

class SettingsWindow : public ::testing::Test {
protected:
    // The French table leaves out the languages key that the English one has, and neither has a
    // key for the account or troubleshooting tab. The title tests depend on these gaps, so adding
    // a key here changes what they cover.
    SettingsWindow() {
        profile.profile.appLanguage = Language::french;
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before a LocalizationManager reads the folder.
        std::ofstream(strings / "fr.json")
            << R"({"settings.tab.engines": "Moteurs", "settings.tab.display": "Affichage",
            "settings.tab.statistics": "Statistiques"})";
        std::ofstream(strings / "en.json") << R"({"settings.tab.engines": "Engines", "settings.tab.display": "Display",
            "settings.tab.languages": "Languages", "settings.tab.statistics": "Statistics"})";
    }
    std::vector<std::string> titles(const MainSettingsViewModel& m) {
        std::vector<std::string> out;
        for (const auto& t : m.state().tabs) out.push_back(t.title);
        return out;
    }
    testsupport::TempDir strings;
    FixedProfile profile;
    testing::CapturingLog log;
};

TEST_F(SettingsWindow, TabsHaveTheirRawValuesAndSymbolsInOrder) {
    std::vector<std::string> raws, symbols;
    for (SettingsTab tab : kAllSettingsTabs) {
        raws.emplace_back(rawValue(tab));
        symbols.emplace_back(systemImage(tab));
        // Turning each raw value back into its tab shows that no two tabs share one, while the
        // lists below fix the spelling and the order.
        EXPECT_EQ(settingsTabFromRawValue(rawValue(tab)), tab);
    }
    EXPECT_EQ(raws, (std::vector<std::string>{"account", "engines", "display", "languages", "statistics",
                                              "troubleshooting"}));
    EXPECT_EQ(symbols, (std::vector<std::string>{"person.circle.fill", "cpu.fill", "textformat.size", "globe",
                                                 "chart.bar.fill", "wrench.and.screwdriver.fill"}));
    EXPECT_EQ(settingsTabFromRawValue("audio"), std::nullopt);
}

TEST_F(SettingsWindow, TitlesAreLookedUpByKeyWithTheKeyWhenMissingAndFollowTheLanguage) {
    LocalizationManager localization(profile, log, strings.path());
    MainSettingsViewModel window(localization);
    // The languages tab shows its bare key because fr.json lacks it. "Compte" and "Dépannage" have
    // no key in either table, yet appear as words, and they stay the same after the switch to
    // English.
    EXPECT_EQ(titles(window), (std::vector<std::string>{"Compte", "Moteurs", "Affichage", "settings.tab.languages",
                                                        "Statistiques", "Dépannage"}));
    localization.setCurrentLanguage(Language::english);
    localization.loadStrings();
    // The same window object is asked again, so the titles must follow the reload without a new
    // view model.
    EXPECT_EQ(titles(window),
              (std::vector<std::string>{"Compte", "Engines", "Display", "Languages", "Statistics", "Dépannage"}));
}

TEST_F(SettingsWindow, EveryOpeningStartsOnEnginesAndOnlyAnotherTabRebuildsTheContent) {
    LocalizationManager localization(profile, log, strings.path());
    MainSettingsViewModel window(localization);
    EXPECT_EQ(window.state().selectedTab, SettingsTab::engines);
    EXPECT_TRUE(window.state().tabs[1].isSelected);
    window.select(SettingsTab::languages);
    // Taken after the first move to languages, so only later changes count. If it is 1 here,
    // choosing languages again leaves it at 1 and going back to engines makes it 2.
    const int generation = window.state().contentGeneration;
    window.select(SettingsTab::languages);
    EXPECT_EQ(window.state().contentGeneration, generation);
    window.select(SettingsTab::engines);
    EXPECT_EQ(window.state().contentGeneration, generation + 1);
    MainSettingsViewModel again(localization);
    EXPECT_EQ(again.state().selectedTab, SettingsTab::engines);
}

}  // namespace
}  // namespace tessarine
