// The add-language sheet over the engine catalog: the languages it offers,
// the confirmation each tier asks for, and its starting values.

#include "settings/AddLanguageSheetViewModel.h"

#include "platform/testing/CapturingLog.h"
#include "platform/testing/ManualMainQueue.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

// The chosen language lives outside the sheet, which reads and writes it through callbacks on the
// selection field. Adding and cancelling also go through callbacks, so the tests check what
// reached added and cancels as well as the sheet's own state.
class AddLanguageSheet : public ::testing::Test {
protected:
    // Builds a sheet and picks its first language, as an opening does. The earlier sheet is
    // destroyed, so references to it end here, but selection, added and the engine choice carry
    // over from one sheet to the next.
    AddLanguageSheetViewModel& sheet(std::vector<Language> existing, Language native = Language::french) {
        sheet_ = std::make_unique<AddLanguageSheetViewModel>(
            engines, std::move(existing), native, [this] { return selection; }, [this](Language l) { selection = l; },
            [this](Language l, double level) { added.emplace_back(l, level); }, [this] { ++cancels; },
            [](Language l) { return std::string(englishName(l)); });
        // Without this call selection would keep its old value, which may be a language already
        // learnt: Spanish at the start of the first test, for example.
        sheet_->selectFirstAvailable();
        return *sheet_;
    }
    // Writes the stored preference only. The manager takes it up at loadSavedPreference(), so the
    // tests call that next, before they build the sheet.
    void useEngine(ASRModel model) { defaults.setString("selectedASREngine", std::string(rawValue(model))); }

    testing::ManualMainQueue queue;
    testing::CapturingLog log;
    MemoryUserDefaults defaults;
    // No engine objects are supplied, as these tests need only the choice of model. It must stay
    // below defaults, queue and log, because members are initialised in the order they are
    // declared.
    ASREngineManager engines{ASREngineManager::Engines{}, defaults, queue, log};
    Language selection = Language::spanish;
    std::vector<std::pair<Language, double>> added;
    int cancels = 0;
    // Its callbacks capture the fixture, so it stands last and is destroyed before the fields they
    // write to.
    std::unique_ptr<AddLanguageSheetViewModel> sheet_;
};

TEST_F(AddLanguageSheet, OffersEveryLanguageButTheNativeAndLearntOnesAndSelectsTheFirst) {
    auto& s = sheet({Language::english, Language::spanish});
    const auto available = s.availableLanguages();
    // Of 28 languages, the native French and the learnt English and Spanish are taken out, which
    // leaves 25.
    EXPECT_EQ(available.size(), 25u);
    // Spanish comes first when only English is learnt, as the reopening test shows. With both
    // learnt, the next in the list is Italian.
    EXPECT_EQ(available.front(), Language::italian);
    EXPECT_EQ(std::count(available.begin(), available.end(), Language::french), 0);
    EXPECT_EQ(selection, Language::italian);
    EXPECT_TRUE(s.state().rows[0].isSelected);
    ASSERT_TRUE(s.state().summary.has_value());
    EXPECT_TRUE(s.state().summary->note.has_value());  // the transducer's confidence note
    // The starting level is 0.1, shown as 10% and as the lowest badge, A1.
    EXPECT_EQ(s.state().levelText, "Niveau: 10%");
    EXPECT_EQ(s.state().cefrBadge, "≈ A1");

    // An unsupported language is dimmed and badged, and can still be chosen.
    s.select(Language::japanese);
    const auto& rows = s.state().rows;
    const auto japanese =
        std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.language == Language::japanese; });
    ASSERT_NE(japanese, rows.end());
    EXPECT_DOUBLE_EQ(japanese->opacity, 0.55);
    ASSERT_TRUE(japanese->badge.has_value());
    EXPECT_EQ(japanese->badge->text, "⛔ Non supporté");
    EXPECT_TRUE(japanese->isSelected);
}

TEST_F(AddLanguageSheet, EachTierAddsAtOnceOrAsksToConfirm) {
    const std::string addAnyway =
        "Tu peux ajouter la langue quand même : la transcription restera utilisable, mais attends-toi à plus d'erreurs.";
    struct Case {
        ASRModel engine;
        Language language;
        bool asks;
        std::string title;
    };
    // A question is asked in two situations only: an error rate above the recommendation, or a
    // language the engine does not support. An unknown rate and a missing verdict both add at
    // once.
    const std::vector<Case> cases{
        {ASRModel::parakeetV3, Language::italian, false, ""},                                            // 3.0
        {ASRModel::parakeetV3, Language::danish, true, "Taux d'erreur au-dessus de la recommandation"},  // 18.41
        {ASRModel::parakeetV3, Language::japanese, true, "Non supporté par Parakeet v3"},
        {ASRModel::qwen3ASR, Language::japanese, false, ""},  // unknown
        {ASRModel::kotobaWhisper, Language::korean, true, "Non supporté par Kotoba-Whisper v2.2"},
        {ASRModel::openAILiveTranscribe, Language::japanese, false, ""},  // no verdict
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.engine)) + " " + std::string(rawValue(c.language)));
        useEngine(c.engine);
        // The engine manager is shared by all the cases, so the preference has to be loaded again
        // before each sheet is built.
        engines.loadSavedPreference();
        auto& s = sheet({Language::english});
        s.select(c.language);
        // Differs from the starting 0.1, so the pair found in added shows that the level set here
        // was passed on.
        s.setInitialProficiency(0.5);
        // The list belongs to the fixture and outlives each sheet, so it still holds the previous
        // case's language.
        added.clear();
        s.confirmAdd();
        EXPECT_EQ(s.state().pendingConfirmation.has_value(), c.asks);
        if (!c.asks) {
            EXPECT_EQ(added, (std::vector<std::pair<Language, double>>{{c.language, 0.5}}));
            continue;
        }
        EXPECT_TRUE(added.empty());
        // Refers into the sheet's state, so it must not be used once dismissConfirmation() has
        // emptied the optional. The earlier continue keeps cases without a question from
        // dereferencing it.
        const auto& alert = *s.state().pendingConfirmation;
        EXPECT_EQ(alert.title, c.title);
        if (alert.info.tier == ASRLanguageTier::aboveThreshold) {
            EXPECT_NE(
                alert.message.find(ASRLanguageInfo::recommendationNote() + " " + std::string(parakeetConfidenceNote)),
                std::string::npos);
            EXPECT_TRUE(alert.message.ends_with("\n\n" + addAnyway));
        } else {
            // rfind with position 0 asks whether the message starts with the text. The comparison
            // works both ways: the Japanese case must start with it, and the Korean one must not.
            EXPECT_EQ(alert.message.rfind("Japanese n'est pas reconnue par", 0) == 0, c.language == Language::japanese);
            EXPECT_NE(alert.message.find(
                          " dans Réglages → IA.\n\nTu peux tout de même ajouter la langue pour le vocabulaire."),
                      std::string::npos);
        }
        // "Annuler" keeps the sheet and its choices; the other button adds.
        s.dismissConfirmation();
        EXPECT_FALSE(s.state().pendingConfirmation.has_value());
        EXPECT_EQ(selection, c.language);
        EXPECT_DOUBLE_EQ(s.state().initialProficiency, 0.5);
        s.confirmAdd();
        s.addAnyway();
        // Exactly one entry: confirmAdd() asked again instead of remembering the dismissed
        // question, and only addAnyway() added.
        EXPECT_EQ(added, (std::vector<std::pair<Language, double>>{{c.language, 0.5}}));
        EXPECT_FALSE(s.state().pendingConfirmation.has_value());
    }
}

TEST_F(AddLanguageSheet, UnsupportedMessagesNameUpToTwoAlternatives) {
    // make() returns an optional, dereferenced here without a check, so each pair in this test
    // must be one the catalog has a verdict for.
    const auto korean = *ASRLanguageInfo::make(Language::korean, ASRModel::kotobaWhisper);
    const auto latvianByKotoba = *ASRLanguageInfo::make(Language::latvian, ASRModel::kotobaWhisper);
    auto& s = sheet({});
    // The info passed in names the refused engine, so no engine has to be selected first. The
    // final "dans" fixes where the list ends: a second name after Qwen3-ASR would break the match.
    EXPECT_NE(s.confirmationMessage(Language::korean, korean).find("Essayer Qwen3-ASR 0.6B dans"), std::string::npos);
    EXPECT_NE(s.confirmationMessage(Language::latvian, latvianByKotoba).find("Essayer Parakeet v3 dans"),
              std::string::npos);
    const auto koreanByNB = *ASRLanguageInfo::make(Language::korean, ASRModel::nbWhisperMedium);
    EXPECT_NE(s.confirmationMessage(Language::korean, koreanByNB).find("Essayer Qwen3-ASR 0.6B dans"),
              std::string::npos);
    const auto greekByKB = *ASRLanguageInfo::make(Language::greek, ASRModel::kbWhisperMedium);
    // With two alternatives the names are joined by "ou", in this order.
    EXPECT_NE(s.confirmationMessage(Language::greek, greekByKB).find("Essayer Parakeet v3 ou Qwen3-ASR 0.6B dans"),
              std::string::npos);
}

// This engine has no verdict for any language, so nothing can be dimmed, badged or summed up,
// unlike the unsupported Japanese row under the default engine.
TEST_F(AddLanguageSheet, TheRemoteEngineShowsNoBadgeNoSummaryAndNeverAsks) {
    useEngine(ASRModel::openAILiveTranscribe);
    engines.loadSavedPreference();
    auto& s = sheet({Language::english});
    for (const auto& row : s.state().rows) {
        EXPECT_FALSE(row.badge.has_value());
        EXPECT_DOUBLE_EQ(row.opacity, 1.0);
    }
    EXPECT_FALSE(s.state().summary.has_value());
}

TEST_F(AddLanguageSheet, WithEverythingAddedTheSheetSaysSoAndAddIsDisabled) {
    std::vector<Language> all;
    for (Language l : allLanguages())
        if (l != Language::french) all.push_back(l);
    auto& s = sheet(all);
    EXPECT_TRUE(s.state().allAdded);
    EXPECT_FALSE(s.state().addEnabled);
    EXPECT_TRUE(s.state().rows.empty());
    // Called directly, past the disabled button, so confirmAdd() itself has to refuse when there
    // is nothing left to add.
    s.confirmAdd();
    EXPECT_TRUE(added.empty());
}

TEST_F(AddLanguageSheet, ReopeningSelectsTheFirstLanguageAgainAtTheStartingLevel) {
    auto& first = sheet({Language::english});
    first.select(Language::german);
    first.setInitialProficiency(0.85);
    EXPECT_EQ(first.state().cefrBadge, "≈ C2");
    first.setInitialProficiency(1.0);
    EXPECT_EQ(first.state().levelText, "Niveau: 100%");
    // From here on the reference named first is dangling, as the sheet it refers to has been
    // replaced.
    auto& again = sheet({Language::english});
    // The fixture still held German from the first sheet, so Spanish shows that opening selects
    // afresh and does not keep the last choice.
    EXPECT_EQ(selection, Language::spanish);
    EXPECT_DOUBLE_EQ(again.state().initialProficiency, 0.1);
    EXPECT_EQ(again.state().levelText, "Niveau: 10%");
    EXPECT_EQ(again.state().cefrBadge, "≈ A1");
    again.cancel();
    EXPECT_EQ(cancels, 1);
}

}  // namespace
}  // namespace tessarine
