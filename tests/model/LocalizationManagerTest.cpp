/*
 * Checks how LocalizationManager picks a string table from the profile's app language, looks up
 * texts and reacts when a table cannot be used. FakeProfileHolder supplies the starting language
 * and receives later writes. It reports to the same CapturingLog as the manager, so one list shows
 * the order of profile writes and messages. Setting a language updates and saves the profile,
 * while the texts change only at a later loadStrings call. The tests read either the shipped
 * tables or small files written into a temporary directory.
 */
#include "model/LocalizationManager.h"

#include "platform/testing/CapturingLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace tessarine {
namespace {

using testing::CapturingLog;

// The path is built from a compile-time macro, so tests using it read the real resource files and
// depend on which languages are present there.
const std::filesystem::path kShippedTables = std::filesystem::path(TESSARINE_RESOURCES_DIR) / "strings";

// Keeps the profile in use apart from the last one saved, so a test can tell a change in memory
// from one that was also saved.
class FakeProfileHolder final : public UserProfileHolder {
public:
    // Only a reference to the log is kept, so the log has to be declared before the holder and
    // outlive it.
    explicit FakeProfileHolder(Language appLanguage, Log& log) : log_(log) { profile_.appLanguage = appLanguage; }
    const UserProfile& userProfile() const override { return profile_; }
    void setUserProfile(UserProfile profile) override {
        profile_ = std::move(profile);
        log_.line("set");
    }
    // The attempt is logged before the failure switch is read, so a failed save still leaves
    // "save" in the log while saved_ keeps its earlier content.
    bool saveProfile() override {
        log_.line("save");
        if (failSaves_) return false;
        saved_ = profile_;
        return true;
    }
    // Empty until a save succeeds. A test can reset it to find out whether a later call saves
    // again.
    std::optional<UserProfile> saved_;
    bool failSaves_ = false;

private:
    UserProfile profile_;
    Log& log_;
};

TEST(LocalizationManager, LoadsTheInterfaceLanguagesTableAtCreation) {
    CapturingLog log;
    FakeProfileHolder holder(Language::french, log);
    LocalizationManager manager(holder, log, kShippedTables);
    EXPECT_EQ(manager.currentLanguage(), Language::french);
    // Comparing the whole list also proves that creation neither sets nor saves the profile, since
    // either would add a line. The count equals the 51 keys listed in the last test, so adding a
    // key means changing both places.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"✅ LocalizationManager: Loaded 51 strings for French"});
    EXPECT_EQ(manager.localizedString("onboarding.button.continue"), "Continuer");
    EXPECT_EQ(manager.localizedString("settings.tab.languages"), "Langues");
    // A missing key comes back unchanged, so a gap in a table shows as the raw key instead of an
    // empty text.
    EXPECT_EQ(manager.localizedString("onboarding.no.such.key"), "onboarding.no.such.key");
    EXPECT_FALSE(holder.saved_.has_value());  // the initial language is not written back
}

TEST(LocalizationManager, WithoutATableEveryLookupReturnsItsKey) {
    CapturingLog log;
    FakeProfileHolder holder(Language::swedish, log);
    LocalizationManager manager(holder, log, kShippedTables);
    // This relies on there being no sv.json among the shipped tables. The failure message carries
    // the language code, whereas the success message carries the language name.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"⚠️ LocalizationManager: Could not load strings for sv"});
    EXPECT_TRUE(manager.localizedStrings().empty());
    EXPECT_EQ(manager.localizedString("onboarding.button.continue"), "onboarding.button.continue");
    EXPECT_EQ(manager.localizedString(""), "");
}

TEST(LocalizationManager, ChangingTheLanguageSavesTheProfileButKeepsTheTable) {
    CapturingLog log;
    FakeProfileHolder holder(Language::french, log);
    LocalizationManager manager(holder, log, kShippedTables);
    int changes = 0;
    auto subscription = manager.subscribe([&] { ++changes; });
    // Drops the message from creation, so the exact comparison below starts with the setter's own
    // lines.
    log.clear();

    manager.setCurrentLanguage(Language::english);
    EXPECT_EQ(manager.currentLanguage(), Language::english);
    ASSERT_TRUE(holder.saved_.has_value());
    EXPECT_EQ(holder.saved_->appLanguage, Language::english);
    // The holder's two lines come first, which shows that the profile is replaced before it is
    // saved and that both happen before the change is reported.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"set", "save", "📋 VocabularyRepository: Saved user profile",
                                                     "🌍 LocalizationManager: Changed language to English"}));
    // The language is already English here, yet the French text remains because no table has been
    // loaded since.
    EXPECT_EQ(manager.localizedString("onboarding.button.back"), "Retour");
    EXPECT_EQ(changes, 1);

    // Loading takes the language set above and notifies subscribers a second time, so a view hears
    // once about the language and once about the new texts.
    manager.loadStrings();
    EXPECT_EQ(manager.localizedString("onboarding.button.back"), "Back");
    EXPECT_EQ(changes, 2);

    // A language without a table keeps the previous texts.
    log.clear();
    // The two states part here: the profile moves on to Finnish while the English texts stay in
    // use.
    manager.setCurrentLanguage(Language::finnish);
    manager.loadStrings();
    EXPECT_EQ(log.lines().back(), "⚠️ LocalizationManager: Could not load strings for fi");
    EXPECT_EQ(manager.localizedString("onboarding.button.back"), "Back");
    EXPECT_EQ(holder.userProfile().appLanguage, Language::finnish);

    // The language already current is written and saved again.
    holder.saved_.reset();
    // saved_ still held a profile from the earlier changes, so without the reset above the next
    // check would pass even if nothing were saved.
    manager.setCurrentLanguage(Language::finnish);
    EXPECT_TRUE(holder.saved_.has_value());

    // A save that fails is not announced as done.
    holder.failSaves_ = true;
    log.clear();
    // With the save refused, the repository's confirmation is missing, but the language change
    // itself is still reported.
    manager.setCurrentLanguage(Language::french);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"set", "save", "🌍 LocalizationManager: Changed language to French"}));
}

// Each table fails in a different way, and after each failure the English text must survive. The
// French file holds a usable "Bonjour" beside its bad entry, so a loader that kept the good
// entries would be caught.
TEST(LocalizationManager, UnreadableTablesLeaveThePreviousOne) {
    testsupport::TempDir dir;
    auto write = [&](const std::string& code, const std::string& text) {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the manager reads it.
        std::ofstream(dir / (code + ".json")) << text;
    };
    write("en", R"({"greeting": "Hello"})");
    write("fr", R"({"greeting": "Bonjour", "count": 3})");  // a value that is not a text
    // Valid JSON, but an array where an object of keys and texts is needed.
    write("de", R"(["greeting", "Hallo"])");
    // The closing brace is missing, so parsing fails after a complete entry has been read.
    write("es", R"({"greeting": "Hola")");
    write("it", "");
    // Well-formed JSON whose single text has 1 << 20 = 1,048,576 letters, so its size and not its
    // syntax is what rules it out.
    write("pt", R"({"greeting": ")" + std::string(1 << 20, 'a') + R"("})");
    // A directory bearing a table's name: the path exists but yields no file content.
    std::filesystem::create_directory(dir / "ja.json");

    CapturingLog log;
    FakeProfileHolder holder(Language::english, log);
    LocalizationManager manager(holder, log, dir.path());
    ASSERT_EQ(manager.localizedString("greeting"), "Hello");
    for (Language language : {Language::french, Language::german, Language::spanish, Language::italian,
                              Language::portuguese, Language::japanese}) {
        manager.setCurrentLanguage(language);
        // Clearing after the setter removes its lines, leaving only what the load reports.
        log.clear();
        manager.loadStrings();
        EXPECT_EQ(log.lines(), std::vector<std::string>{"⚠️ LocalizationManager: Could not load strings for " +
                                                        std::string(rawValue(language))});
        EXPECT_EQ(manager.localizedString("greeting"), "Hello") << rawValue(language);
    }
}

TEST(LocalizationManager, ShippedTablesHoldEveryKeyTheViewsUse) {
    const std::vector<std::string> used{"onboarding.button.back",
                                        "onboarding.button.continue",
                                        "onboarding.button.start",
                                        "onboarding.welcome.title",
                                        "onboarding.welcome.subtitle",
                                        "onboarding.welcome.feature1.title",
                                        "onboarding.welcome.feature1.description",
                                        "onboarding.welcome.feature2.title",
                                        "onboarding.welcome.feature2.description",
                                        "onboarding.welcome.feature3.title",
                                        "onboarding.welcome.feature3.description",
                                        "onboarding.welcome.feature4.title",
                                        "onboarding.welcome.feature4.description",
                                        "onboarding.language.title",
                                        "onboarding.language.subtitle",
                                        "onboarding.language.app.label",
                                        "onboarding.language.native.label",
                                        "onboarding.language.target.label",
                                        "onboarding.language.proficiency.label",
                                        "proficiency.a1",
                                        "proficiency.a2",
                                        "proficiency.b1",
                                        "proficiency.b2",
                                        "proficiency.c1",
                                        "proficiency.c2",
                                        "onboarding.dictionary.title",
                                        "onboarding.dictionary.subtitle",
                                        "onboarding.dictionary.info1",
                                        "onboarding.dictionary.info2",
                                        "onboarding.dictionary.info3",
                                        "onboarding.dictionary.download",
                                        "onboarding.dictionary.skip",
                                        "onboarding.dictionary.error",
                                        "onboarding.dictionary.use_bundled",
                                        "onboarding.dictionary.ready",
                                        "onboarding.dictionary.ready.description",
                                        "onboarding.dictionary.ready.tables",
                                        "onboarding.dictionary.ready.lexicons_only",
                                        "onboarding.dictionary.error.no_tables",
                                        "onboarding.ready.title",
                                        "onboarding.ready.subtitle",
                                        "onboarding.ready.tip1",
                                        "onboarding.ready.tip2",
                                        "onboarding.ready.tip3",
                                        "onboarding.ready.tip4",
                                        "settings.tab.display",
                                        "settings.tab.engines",
                                        "settings.tab.languages",
                                        "settings.tab.statistics",
                                        "settings.languages.auto_adjust",
                                        "%lld idiom(s) detected"};
    // As a set, the list can be compared with the loaded keys regardless of order, and equality
    // fails for a missing key as well as for a surplus one.
    const std::set<std::string> usedSet(used.begin(), used.end());

    std::set<std::string> shipped;
    for (const auto& entry : std::filesystem::directory_iterator(kShippedTables)) {
        const std::string code = entry.path().stem().string();
        // A failed ASSERT leaves the whole test, so a single file of another kind in this
        // directory ends the check for the remaining tables too.
        ASSERT_EQ(entry.path().extension(), ".json");
        auto language = languageFromRawValue(code);
        // Must hold before the optional is dereferenced below. It also ties each file name to a
        // language the program knows.
        ASSERT_TRUE(language.has_value()) << code;
        shipped.insert(code);

        CapturingLog log;
        FakeProfileHolder holder(*language, log);
        // A new manager is made for each file because it loads the holder's language at creation.
        LocalizationManager manager(holder, log, kShippedTables);
        std::set<std::string> keys;
        // Walks the table itself instead of looking up the expected keys, since a lookup answers a
        // missing key with the key and would blur the gap.
        for (const auto& [key, text] : manager.localizedStrings()) {
            keys.insert(key);
            EXPECT_FALSE(text.empty()) << code << " " << key;
            // A key written as its English text is its own English entry.
            if (!(code == "en" && key.find('%') != std::string::npos)) {
                EXPECT_NE(text, key) << code;
            }
        }
        EXPECT_EQ(keys, usedSet) << code;
        // The dictionary subtitle is a format with one text argument.
        const std::string subtitle = manager.localizedString("onboarding.dictionary.subtitle");
        // Equal first and last positions rule out a second "%s", but they are also equal when
        // there is none, hence the next check.
        EXPECT_EQ(subtitle.find("%s"), subtitle.rfind("%s")) << code;
        EXPECT_NE(subtitle.find("%s"), std::string::npos) << code;
        // No other percent sign may come before the argument: in "100% %s" the first '%' is at 3
        // and "%s" at 5, so the check fails.
        EXPECT_EQ(subtitle.find('%'), subtitle.find("%s")) << code;
    }
    // These ten are the minimum; further languages may be shipped as long as they pass the loop
    // above.
    for (const char* code : {"en", "fr", "es", "it", "pt", "de", "ja", "ko", "zh", "hi"}) {
        EXPECT_TRUE(shipped.contains(code)) << code;
    }
}

}  // namespace
}  // namespace tessarine
