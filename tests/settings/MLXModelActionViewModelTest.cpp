// The model action row over a scripted model download: which control shows
// in which state, the delete button and its confirmation, install then use
// on the recommendation card, and a failed download.

#include "settings/MLXModelActionViewModel.h"

#include "player/testing/FakeDownloadableModel.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <limits>
#include <memory>

namespace tessarine {
namespace {

using Action = MLXModelActionViewModel;
using Control = MLXModelActionViewModel::Control;
using testing::FakeDownloadableModel;

class MLXModelActionViewModelTest : public ::testing::Test {
protected:
    // The formatter passed here writes an invented unit, counting hundreds of millions of bytes:
    // 1'600'000'000 becomes "16 dGo". A text with that unit has therefore gone through the
    // injected function and not the default one.
    Action& make(bool installAndUse, ASRModel model = ASRModel::kbWhisperMedium) {
        engine = std::make_unique<FakeDownloadableModel>(model);
        action = std::make_unique<Action>(
            *engine, installAndUse, [this] { ++activations; },
            [](std::int64_t bytes) { return std::to_string(bytes / 100'000'000) + " dGo"; });
        return *action;
    }
    void setFiles(bool downloading, bool downloaded, double progress = 0) {
        // The status takes progress second, while setFiles takes it last. The size is nonzero only
        // for a downloaded model.
        engine->setStatus({downloading, progress, downloaded, downloaded ? 1'600'000'000 : 0});
    }

    std::unique_ptr<FakeDownloadableModel> engine;
    std::unique_ptr<Action> action;
    // Not reset by make(), so a test that builds a second action goes on from the earlier count.
    int activations = 0;
};

TEST_F(MLXModelActionViewModelTest, ControlAndDeleteButtonByState) {
    struct Case {
        const char* what;
        // The rows fill these fields by position. installAndUse is true for the recommendation
        // card and false for a list.
        bool installAndUse, downloading, downloaded, active, activating;
        Control control;
        bool deletable;
    };
    // A running download wins over whatever else is true of the model, and being in use or being
    // selected wins over merely being downloaded. Delete shows in one combination only: a list row
    // whose model is downloaded, idle and not in use.
    const Case cases[] = {
        {"not downloaded, list", false, false, false, false, false, Control::install, false},
        {"downloaded, list", false, false, true, false, false, Control::use, true},
        {"in use, list", false, false, true, true, false, Control::inUse, false},
        {"being selected, list", false, false, true, false, true, Control::activating, false},
        {"downloading beats downloaded", false, true, true, false, false, Control::downloading, false},
        {"downloading beats in use", false, true, true, true, false, Control::downloading, false},
        {"downloaded, card", true, false, true, false, false, Control::use, false},
        {"in use, card", true, false, true, true, false, Control::inUse, false},
        {"not downloaded, card", true, false, false, false, false, Control::install, false},
    };
    for (const Case& c : cases) {
        // A fresh engine and action for each row, so no flag set for one case reaches the next.
        make(c.installAndUse);
        setFiles(c.downloading, c.downloaded, 0.5);
        action->setActive(c.active);
        action->setActivating(c.activating);
        EXPECT_EQ(action->state().control, c.control) << c.what;
        EXPECT_EQ(action->state().showsDelete, c.deletable) << c.what;
    }
}

TEST_F(MLXModelActionViewModelTest, InstallLabelsAndPercentages) {
    // The sizes are known before anything is downloaded, so they come from the model and not from
    // the engine's status. The verb depends on installAndUse.
    EXPECT_EQ(make(false).state().installTitle, "Télécharger (~1,6 Go)");
    EXPECT_EQ(make(true, ASRModel::qwen3ASR).state().installTitle, "Installer (~1 Go)");
    EXPECT_EQ(Action::sizeLabel(ASRModel::nbWhisperMedium), "~3,1 Go");
    EXPECT_EQ(Action::sizeLabel(ASRModel::kotobaWhisper), "~3 Go");

    make(false);
    // Percentages are cut, not rounded: 0.427 gives 42, not 43. Not-a-number counts as 0, and 3.0
    // is held at 1.
    const std::pair<double, const char*> cases[] = {
        {0.427, "42 %"}, {1.0, "100 %"}, {0, "0 %"}, {std::numeric_limits<double>::quiet_NaN(), "0 %"}, {3.0, "100 %"}};
    for (const auto& [progress, text] : cases) {
        setFiles(true, false, progress);
        EXPECT_EQ(action->state().percentText, text) << progress;
        // A not-a-number would fail this comparison, so the progress value itself must be cleaned,
        // not just its text.
        EXPECT_GE(action->state().progress, 0);
        EXPECT_LE(action->state().progress, 1);
    }
}

TEST_F(MLXModelActionViewModelTest, InstallOnTheCardDownloadsThenActivates) {
    make(true, ASRModel::qwen3ASR);
    action->install();
    EXPECT_EQ(engine->downloadCount(), 1);
    EXPECT_EQ(action->state().control, Control::downloading);
    action->install();
    EXPECT_EQ(engine->downloadCount(), 1) << "no second download while one runs";
    EXPECT_EQ(activations, 0);
    // On the card the end of the download calls the activation callback, once, with no further
    // press.
    engine->finishDownload();
    EXPECT_EQ(activations, 1);
    // The callback in make() only counts, so the test itself sets the flag that shows the model
    // being selected.
    action->setActivating(true);
    EXPECT_EQ(action->state().control, Control::activating);
    EXPECT_FALSE(action->state().showsDelete);

    make(false);  // in a list, a download does not make the model current
    action->install();
    engine->finishDownload();
    // Still the single activation from the card above; in the list it takes use() to call the same
    // callback and reach 2.
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(action->state().control, Control::use);
    action->use();
    EXPECT_EQ(activations, 2);
}

TEST_F(MLXModelActionViewModelTest, AFailedDownloadShowsItsHelpUntilTheNextAttempt) {
    make(true);
    action->install();
    // A non-empty message ends the download as a failure. The model is still not downloaded, so
    // install is offered again, and the activation that would have followed on the card does not
    // happen.
    engine->finishDownload("Failed to download model: offline");
    EXPECT_TRUE(action->state().failed);
    EXPECT_EQ(action->state().help, Action::kFailureHelp);
    EXPECT_EQ(action->state().control, Control::install) << "one press retries";
    EXPECT_EQ(activations, 0);
    // The failure and its help go as soon as the new attempt starts, without waiting for its
    // result.
    action->install();
    EXPECT_FALSE(action->state().failed);
    EXPECT_EQ(action->state().help, "");
}

// The texts around the disk usage are French: so is its unit, whatever the
// process's locale.
TEST(MLXModelActionViewModel, TheDiskUsageIsWrittenInFrenchInAnEnglishProcess) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU's default locale belongs to the whole process, so it is saved here and put back for the
    // tests that run afterwards.
    const icu::Locale before = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale::getUS(), status);
    ASSERT_TRUE(U_SUCCESS(status));
    FakeDownloadableModel engine(ASRModel::kbWhisperMedium);
    engine.setStatus({false, 0, true, 1'600'000'000});
    // No formatter is passed, unlike in make(), so this exercises the default one.
    Action action(engine, false, [] {});
    action.askDeletion();
    // Both texts are copied while the US locale is in force, and the locale is restored before the
    // expectations, so a failed one cannot leave it changed.
    const std::string deleteHelp = action.state().deleteHelp;
    const std::string message = action.state().confirmationMessage;
    icu::Locale::setDefault(before, status);
    EXPECT_EQ(deleteHelp, "Supprimer le modèle (1,6\u202FGo)");
    EXPECT_EQ(message, "Libère 1,6\u202FGo. Vous pourrez le retélécharger.");
}

TEST_F(MLXModelActionViewModelTest, DeletionAsksFirstAndRunsThroughTheEngine) {
    make(false);
    setFiles(false, true);
    EXPECT_EQ(action->state().deleteHelp, "Supprimer le modèle (16 dGo)");
    action->askDeletion();
    const auto& s = action->state();
    EXPECT_TRUE(s.confirmDeletion);
    EXPECT_EQ(s.confirmationTitle, "Supprimer KB-Whisper (suédois) ?");
    EXPECT_EQ(s.confirmationMessage, "Libère 16 dGo. Vous pourrez le retélécharger.");

    action->cancelDeletion();
    EXPECT_FALSE(action->state().confirmDeletion);
    EXPECT_EQ(engine->deletionCount(), 0);

    // Cancelling closed the question, so it has to be asked again before confirmDeletion() can
    // reach the engine.
    action->askDeletion();
    action->confirmDeletion();
    EXPECT_EQ(engine->deletionCount(), 1);
    EXPECT_FALSE(action->state().showsDelete) << "no second deletion while one runs";
    // Until the engine reports the end, the delete button stays hidden; afterwards the model
    // counts as not downloaded and install comes back.
    engine->finishDeletion();
    EXPECT_EQ(action->state().control, Control::install);
    EXPECT_FALSE(action->state().showsDelete);
}

TEST_F(MLXModelActionViewModelTest, NoDeletionWhileTheModelIsBeingSelected) {
    make(false);
    setFiles(false, true);
    action->askDeletion();
    // Selection starting while the question is open closes it, and a confirmation that arrives
    // afterwards is ignored, so the model being selected keeps its files.
    action->setActivating(true);
    EXPECT_FALSE(action->state().confirmDeletion);
    action->confirmDeletion();
    EXPECT_EQ(engine->deletionCount(), 0);
}

}  // namespace
}  // namespace tessarine
