// An engine chosen while the coordinator captures (in the settings, the
// menu or by a link): once the selection has ended, recognition goes on
// with the engine now current, or the capture stops with the error when
// none is left.

#include "PlayerViewModelFixture.h"
#include "subtitles/SubtitleViewModel.h"

#include <sstream>

namespace tessarine::testsupport {
namespace {

using Status = PlayerViewModel::CaptureStatus;

// The words of `text`, 0.25 s each from the start of the session.
std::vector<TimedWord> timed(const std::string& text) {
    std::vector<TimedWord> out;
    std::istringstream in(text);
    std::string w;
    double t = 0;
    while (in >> w) {
        out.push_back(TimedWord::make(w, t, t + 0.22, 0.9f));
        t += 0.25;
    }
    return out;
}

class PlayerViewModelEngineChangeTest : public PlayerViewModelFixture {
protected:
    // A coordinator capturing with the timed engine.
    void startCapturing() {
        defaults.remove(ASREngineManager::kSelectedEngineKey);
        make();
        start();
        ASSERT_TRUE(vm().state().isCapturing);
        ASSERT_TRUE(transducer->isRecognizing());
    }
    // Selects `model` as the settings do, and runs the queue until the
    // selection and what the coordinator does after it have ended.
    void selectWhileCapturing(ASRModel model) {
        bool done = false;
        manager->selectEngine(model, [&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; })) << "the selection did not end";
        finishCaptureSteps();
    }
    // A sentence from the timed engine, then time for the cue shown before
    // it to be held (at most 5.5 s).
    void sayTimed(const std::string& text) {
        transducer->emit(TimedWordDelta{timed(text), {}, 0.25 * static_cast<double>(timed(text).size())}, false);
        queue.runPending();
        queue.advance(seconds(6));
    }
    bool historyHas(const std::string& text) const {
        const auto history = historyTexts();
        return std::find(history.begin(), history.end(), text) != history.end();
    }
};

TEST_F(PlayerViewModelEngineChangeTest, SubtitlesGoOnWhenTheEngineIsChosenWhileCapturing) {
    struct Case {
        const char* name;
        ASRModel chosen;
        bool remoteFails;
        bool transducerRestarted;  // stopped for the selection, then started again
        bool remoteRecognizes;
    };
    for (const Case& c : {
             Case{"the engine in use again", ASRModel::parakeetV3, false, false, false},
             Case{"another engine", ASRModel::openAILiveTranscribe, false, false, true},
             Case{"a model that fails, back to the one that worked", ASRModel::openAILiveTranscribe, true, true, false},
         }) {
        SCOPED_TRACE(c.name);
        startCapturing();
        const int startsBefore = transducer->startCount();
        const int stopsBefore = transducer->stopCount();
        transducer->setPendingWords(timed("heard before the change."));
        if (c.remoteFails)
            remote->failNextLoad(ASREngineError::recognitionNotAvailable("Clé API OpenAI non configurée"));

        selectWhileCapturing(c.chosen);
        EXPECT_TRUE(vm().state().isCapturing);
        // A model that failed: the window says why while listening goes on.
        EXPECT_EQ(vm().state().captureStatus,
                  c.remoteFails ? Status::error("Speech recognition not available: Clé API OpenAI non configurée")
                                : Status::capturing());
        EXPECT_EQ(remote->isRecognizing(), c.remoteRecognizes);
        if (c.remoteRecognizes) {
            EXPECT_FALSE(vm().usesTimedPipeline());
            sayFinal("la suite arrive");
            ASSERT_TRUE(vm().state().currentSegment);
            EXPECT_EQ(vm().state().currentSegment->originalText, "la suite arrive");
        } else {
            EXPECT_TRUE(transducer->isRecognizing()) << "the timed engine recognizes";
            EXPECT_EQ(transducer->startCount(), startsBefore + (c.transducerRestarted ? 1 : 0));
            EXPECT_EQ(transducer->stopCount(), stopsBefore + (c.transducerRestarted ? 1 : 0));
            EXPECT_TRUE(vm().cuePipelineActive());
            sayTimed("The morning train was late again.");
            EXPECT_TRUE(historyHas("The morning train was late again.")) << "the cue is shown";
        }
        // What the engine let go had heard is shown, not lost.
        if (c.chosen != ASRModel::parakeetV3) {
            EXPECT_TRUE(historyHas("heard before the change."));
        }
        stop();
    }
}

// The remote engine chosen without a key while the transducer listens: the
// choice fails before the transducer is touched, so every buffer captured
// meanwhile still reaches it (no hole in the subtitles), and the window
// tells why for a few seconds.
TEST_F(PlayerViewModelEngineChangeTest, AChoiceThatCannotRunLeavesNoHoleAndTheWindowSaysWhy) {
    startCapturing();
    const int startsBefore = transducer->startCount();
    const int stopsBefore = transducer->stopCount();
    remote->setCannotLoad(ASREngineError::recognitionNotAvailable("Clé API OpenAI non configurée"));
    ASSERT_TRUE(deliverTap());
    ASSERT_GT(transducer->samplesReceived(), 0);

    bool done = false;
    manager->selectEngine(ASRModel::openAILiveTranscribe, [&] { done = true; });
    // Audio goes on while the selection runs on the manager's worker.
    int taps = 0;
    while (!done || taps < 3) {
        const auto before = transducer->samplesReceived();
        ASSERT_TRUE(deliverTap());
        ++taps;
        EXPECT_GT(transducer->samplesReceived(), before) << "tap " << taps << " was dropped";
        queue.runPending();
    }
    finishCaptureSteps();
    EXPECT_EQ(transducer->startCount(), startsBefore);
    EXPECT_EQ(transducer->stopCount(), stopsBefore) << "the engine in use never stopped";
    EXPECT_TRUE(vm().state().isCapturing);
    const auto error = Status::error("Speech recognition not available: Clé API OpenAI non configurée");
    EXPECT_EQ(vm().state().captureStatus, error);
    EXPECT_EQ(SubtitleViewModel::chooseState(AppStatus{}, vm().state()), SubtitleOverlayState::status)
        << "shown over the line";
    EXPECT_TRUE(
        log.contains("⚠️ PlayerViewModel: Listening goes on with the engine in use: Speech recognition not "
                     "available: Clé API OpenAI non configurée"));

    sayTimed("The morning train was late again.");
    EXPECT_TRUE(historyHas("The morning train was late again."));
    EXPECT_EQ(vm().state().captureStatus, Status::capturing()) << "after a few seconds";
    stop();
}

TEST_F(PlayerViewModelEngineChangeTest, WithNoEngineLeftTheCaptureStopsWithTheError) {
    startCapturing();
    remote->failNextLoad(ASREngineError::recognitionNotAvailable("Clé API OpenAI non configurée"));
    transducer->failNextLoad(ASREngineError::modelDownloadFailed("Failed to load Parakeet 600M: offline"));
    selectWhileCapturing(ASRModel::openAILiveTranscribe);
    ASSERT_TRUE(waitUntil([&] { return vm().state().captureStatus.kind() == Status::Kind::error; }));
    EXPECT_EQ(vm().state().captureStatus,
              Status::error("Speech recognition not available: Clé API OpenAI non configurée"));
    EXPECT_FALSE(vm().state().isCapturing);
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_TRUE(
        log.contains("❌ PlayerViewModel: No engine left to recognize with: "
                     "Speech recognition not available: Clé API OpenAI non configurée"));
}

}  // namespace
}  // namespace tessarine::testsupport
