// The model suggestion banner over a scripted model download: its three
// forms, the percentage, the messages and what its buttons ask of the
// companion link; and the French article before a language name.

#include "player/DefiniteArticle.h"
#include "player/ModelSuggestionBannerViewModel.h"
#include "player/testing/FakeDownloadableModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace tessarine {
namespace {

using Banner = ModelSuggestionBannerViewModel;
using testing::FakeDownloadableModel;

// Elision goes by the first letter whatever its case, and the name itself is left as given:
// "Anglais" becomes "l'Anglais". The three names starting with h take "le", so h must not count as
// a vowel. An empty name yields an empty string, not a lone article.
TEST(WithDefiniteArticle, ElidesBeforeAVowelOnly) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"anglais", "l'anglais"},
        {"estonien", "l'estonien"},
        {"italien", "l'italien"},
        {"Anglais", "l'Anglais"},
        {"ukrainien", "l'ukrainien"},
        {"écossais", "l'écossais"},  // the folded first letter decides
        {"français", "le français"},
        {"japonais", "le japonais"},
        {"hongrois", "le hongrois"},  // aspirated h
        {"hindi", "le hindi"},
        {"Hongrois", "le Hongrois"},
    };
    for (const Case& c : cases) EXPECT_EQ(withDefiniteArticle(c.name), c.expected) << c.name;
}

// The banner messages tested below use the same short form, for example "Kotoba".
TEST(CompactName, StopsBeforeTheBracket) {
    EXPECT_EQ(compactName(ASRModel::nbWhisperMedium), "NB-Whisper");
    EXPECT_EQ(compactName(ASRModel::openAILiveTranscribe), "OpenAI");
    EXPECT_EQ(compactName(ASRModel::qwen3ASR), "Qwen3");
    EXPECT_EQ(compactName(ASRModel::kotobaWhisper), "Kotoba");
}

class ModelSuggestionBannerViewModelTest : public ::testing::Test {
protected:
    // A second call replaces both objects, so a reference returned by an earlier call must not be
    // used after it. The recorded installs and dismissals are not reset.
    Banner& make(ASRModel model, Language language, bool required) {
        engine = std::make_unique<FakeDownloadableModel>(model);
        banner = std::make_unique<Banner>(
            model, language, required, *engine,
            Banner::Actions{[this](ASRModel m) { installs.push_back(m); }, [this] { ++dismissals; }}, [](Language l) {
                // These names start with a capital while the expected messages say "le japonais"
                // and "l'estonien", so the lowering has to happen outside this callback.
                switch (l) {
                    case Language::japanese: return std::string("Japonais");
                    case Language::hungarian: return std::string("Hongrois");
                    case Language::estonian: return std::string("Estonien");
                    default: return std::string(englishName(l));
                }
            });
        return *banner;
    }

    // Declared before the banner, which holds on to what it was given by reference: members die in
    // reverse order, so the banner goes first.
    std::unique_ptr<FakeDownloadableModel> engine;
    std::unique_ptr<Banner> banner;
    std::vector<ASRModel> installs;
    int dismissals = 0;
};

TEST_F(ModelSuggestionBannerViewModelTest, SuggestedFormNamesTheLanguageAndTheModel) {
    const auto& s = make(ASRModel::kotobaWhisper, Language::japanese, false).state();
    EXPECT_EQ(s.form, Banner::Form::suggested);
    EXPECT_EQ(s.message, "Pour le japonais, Kotoba est plus précis.");
    EXPECT_EQ(s.installTitle, "Installer · ~3 Go");
    EXPECT_TRUE(s.showsInstall);
    EXPECT_TRUE(s.showsDismiss);

    banner->install();
    banner->dismiss();
    // Comparing the whole list checks the model and also that a single request was made.
    EXPECT_EQ(installs, std::vector<ASRModel>{ASRModel::kotobaWhisper});
    EXPECT_EQ(dismissals, 1);
}

TEST_F(ModelSuggestionBannerViewModelTest, RequiredFormHasNoDismissButton) {
    const auto& s = make(ASRModel::qwen3ASR, Language::hungarian, true).state();
    EXPECT_EQ(s.form, Banner::Form::required);
    EXPECT_EQ(s.message, "Aucun modèle installé ne comprend le hongrois.");
    EXPECT_EQ(s.installTitle, "Installer · ~1 Go");
    EXPECT_FALSE(s.showsDismiss);
    // Called although the button is hidden: the refusal must sit in dismiss() itself, not just in
    // the showsDismiss flag.
    banner->dismiss();
    EXPECT_EQ(dismissals, 0);

    make(ASRModel::kbWhisperMedium, Language::estonian, true);
    // Read through the pointer, because s came from the banner that the second make() replaced.
    EXPECT_EQ(banner->state().message, "Aucun modèle installé ne comprend l'estonien.");
    EXPECT_EQ(banner->state().installTitle, "Installer · ~1,6 Go");
}

TEST_F(ModelSuggestionBannerViewModelTest, DownloadingFormShowsTheProgressWithoutButtonsWhateverIsRequired) {
    for (bool required : {false, true}) {
        make(ASRModel::kotobaWhisper, Language::japanese, required);
        // From here until finishDownload() the form stays downloading, for both values of
        // required.
        engine->download({});
        struct Case {
            double progress;
            int percent;
            double bar;
        };
        // The percentage is cut, not rounded: 0.427 gives 42 and 0.999 gives 99, so 100 is not
        // shown early. Values outside 0 to 1 are clamped, while NaN and infinity both count as 0,
        // so infinity does not read as finished.
        const Case cases[] = {
            {0.427, 42, 0.427},
            {1.0, 100, 1.0},
            {0, 0, 0},
            {0.999, 99, 0.999},
            {std::numeric_limits<double>::quiet_NaN(), 0, 0},
            {std::numeric_limits<double>::infinity(), 0, 0},
            {1.7, 100, 1.0},
            {-0.2, 0, 0},
        };
        for (const Case& c : cases) {
            engine->setProgress(c.progress);
            const auto& s = banner->state();
            EXPECT_EQ(s.form, Banner::Form::downloading);
            EXPECT_EQ(s.progressText, "Installation de Kotoba… " + std::to_string(c.percent) + " %") << c.progress;
            // NaN compares equal to nothing, so this also fails if a NaN gets through to the bar.
            EXPECT_DOUBLE_EQ(s.progress, c.bar) << c.progress;
            EXPECT_FALSE(s.showsInstall);
            EXPECT_FALSE(s.showsDismiss);
        }
        banner->install();
        banner->dismiss();
        EXPECT_TRUE(installs.empty()) << "a second install while downloading starts nothing";
        EXPECT_EQ(dismissals, 0);

        engine->finishDownload();
        // Once the download ends, the banner returns to the form that required had selected before
        // it.
        EXPECT_EQ(banner->state().form, required ? Banner::Form::required : Banner::Form::suggested);
    }
}

TEST_F(ModelSuggestionBannerViewModelTest, SizeLabelsOfEveryModel) {
    // Sizes under a gigabyte are given in Mo and larger ones in Go with a decimal comma. The
    // remote model shows a plain zero without the tilde.
    EXPECT_EQ(Banner::sizeLabel(ASRModel::parakeetV3), "~600 Mo");
    EXPECT_EQ(Banner::sizeLabel(ASRModel::nbWhisperMedium), "~3,1 Go");
    EXPECT_EQ(Banner::sizeLabel(ASRModel::openAILiveTranscribe), "0 Mo");
}

}  // namespace
}  // namespace tessarine
