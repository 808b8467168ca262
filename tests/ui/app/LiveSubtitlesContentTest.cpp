// The floating window's live content over test doubles: its buttons start,
// pause, resume and stop capture through the coordinator; a cue reaches the
// overlay; a clicked word opens its card with the dictionary's answer and
// adds the word with its line; the quit steps stop the capture, keep the
// transcript and write the learner's data before they call back, and the
// program's termination over them stores the transcript also when the
// capture's stop never answers.

// The scripted engine's emit() meets Qt's keyword macro of the same name
// (the widget tests' precompiled header brings it in).
#undef emit

#include "app/AppTermination.h"
#include "app/LiveSubtitlesContent.h"
#include "app/UnsavedWriteAlert.h"
#include "PlayerLinkFixture.h"

#include "audio/AudioCaptureEngine.h"
#include "language/DictionaryDownloadService.h"
#include "language/DictionaryLoader.h"
#include "language/DifficultyScorer.h"
#include "language/SharedDictionaries.h"
#include "learner/ParetoProficiencyCalculator.h"
#include "learner/SharedVocabularyFile.h"
#include "learner/TranscriptionRepository.h"
#include "learner/VocabularyRepository.h"
#include "learner/WordTracker.h"
#include "model/AppStateService.h"
#include "platform/Files.h"
#include "platform/HttpClient.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeCrossAppBus.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/FakeSampleRateConverter.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ScriptedAudioEngine.h"
#include "speech/ASREngineManager.h"
#include "speech/testing/ScriptedTimedASREngine.h"
#include "subtitles/testing/ScriptedTranslator.h"
#include "ui/QtTestApplication.h"
#include "ui/subtitles/DefinitionCardView.h"
#include "ui/subtitles/SubtitleView.h"
#include "ui/subtitles/SubtitleWidgets.h"
#include "support/OfflineDoubles.h"
#include "support/TempDir.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <sstream>

namespace tessarine {
namespace {

// No routing to give back: the restore ends at once.
class NoRoutingAudio final : public LaunchAudio {
public:
    void refreshStatus(std::function<void()> done) override {
        if (done) done();
    }
    Async<AutoActivationResult> checkAutoActivation() override { co_return AutoActivationResult::alreadyRouted; }
    Async<std::optional<DriverError>> autoActivate() override { co_return std::nullopt; }
    void cancelLaunchOperations() override {}
    Async<void> restoreOriginalAudioDevice(std::function<void()> started) override {
        if (started) started();
        co_return;
    }
};

std::vector<TimedWord> words(const std::string& text, double t = 0.2) {
    std::vector<TimedWord> out;
    std::istringstream in(text);
    for (std::string w; in >> w; t += 0.25) out.push_back(TimedWord::make(w, t, t + 0.22, 0.9f));
    return out;
}

class LiveSubtitlesContentTest : public ::testing::Test {
protected:
    LiveSubtitlesContentTest() {
        uitest::application();
        audioSystem.addOutputDevice("Speakers", "speakers");
        audioSystem.addOutputDevice("Tessarine Audio", "tessarine_audio");
        audioSystem.setDefault(AudioScope::input,
                               audioSystem.addInputDevice("Tessarine Audio", "tessarine_audio_input"));
        atomicWriteFile(resources.path() / "dict-en-fr.tsv", "rain\tn\tpluie|averse\t\t\t\n");
        content = std::make_unique<LiveSubtitlesContent>(LiveSubtitlesContent::Dependencies{
            repository, tracker, capture, permission, manager, translator, store, notifications, queue, log, scorer,
            defaults, appState, loader, processes});
    }
    ~LiveSubtitlesContentTest() override {
        content.reset();
        capture.stop();
        uitest::processEvents();
    }

    // The cue ticker moves with the queue's clock; the capture stop's worker
    // thread is waited for.
    bool waitUntil(const std::function<bool()>& done) { return uitest::runUntil(queue, done); }
    const PlayerViewModel::State& state() { return content->playerViewModel().state(); }
    // Commits the words, then lets the engine's audio run on past them
    // (an empty delta 2 s later) so that the cue builder cuts them.
    void say(std::vector<TimedWord> words) {
        TimedWordDelta delta;
        delta.newlyCommitted = std::move(words);
        delta.audioTime = delta.newlyCommitted.back().end + 0.03;
        transducer->emit(delta, false);
        queue.runPending();
        TimedWordDelta later;
        later.audioTime = delta.audioTime + 2.0;
        transducer->emit(later, false);
        queue.runPending();
    }
    QString mainTitle() { return content->mainButton()->text(); }

    testsupport::TempDir dir, resources;
    testing::ManualMainQueue queue;
    testing::CapturingLog log;
    NotificationCenter notifications;
    MemoryUserDefaults defaults;
    testing::FakeProcessRunner processes;
    testing::InMemoryAudioSystem audioSystem;
    testing::ScriptedAudioEngineFactory audioEngines;
    testing::FakeSampleRateConverterFactory converters;
    LinuxAudioCapturePermission permission;
    AudioCaptureEngine capture{audioSystem, audioEngines, converters, permission, queue, log};
    std::shared_ptr<testing::ScriptedTimedASREngine> transducer =
        std::make_shared<testing::ScriptedTimedASREngine>(queue);
    ASREngineManager manager{ASREngineManager::Engines{transducer, nullptr, nullptr}, defaults, queue, log};
    ParetoProficiencyCalculator calculator{queue, log, dir / "resources"};
    AtomicWriteFaults storeFaults;  // the encounters' and the sessions' writes
    WordTracker tracker{queue, log, dir / "word_encounters.json", &storeFaults};
    testing::FakeCrossAppBus bus;
    AtomicWriteFaults writeFaults;
    SharedVocabularyFile shared{bus,
                                queue,
                                defaults,
                                log,
                                {dir / "shared", dir / "Tessarine AI" / "vocabulary.json"},
                                SharedVocabularyFile::kDefaultLimits,
                                &writeFaults};
    VocabularyRepository repository{defaults, log, calculator, tracker, shared, bus, queue};
    TranscriptionRepository store{queue, log, dir / "sessions", &storeFaults};
    testing::ScriptedTranslator translator{queue};
    DifficultyScorer scorer{calculator, log};
    AppStateService appState;
    testsupport::OfflineHttpClient http;
    DictionaryDownloadService commonWords{queue, log, http, {"", dir / "CommonWords", {resources.path()}, seconds(1)}};
    testsupport::NoDictionaryPacks packs;
    SharedDictionaries sharedDictionaries{packs};
    DictionaryLoader loader{queue, log, {resources.path()}, commonWords, sharedDictionaries};
    std::unique_ptr<LiveSubtitlesContent> content;
};

TEST_F(LiveSubtitlesContentTest, ButtonsListenPauseResumeAndStopThroughTheCoordinator) {
    QWidget* view = content->contentView();
    ASSERT_TRUE(view);
    EXPECT_EQ(content->contentView(), view) << "made once";
    EXPECT_EQ(mainTitle(), "Écouter");
    EXPECT_FALSE(content->stopButton()->isEnabled());

    content->mainButton()->click();
    ASSERT_TRUE(waitUntil([&] { return state().isCapturing; }));
    EXPECT_EQ(mainTitle(), "Pause");
    EXPECT_TRUE(content->stopButton()->isEnabled());

    content->mainButton()->click();
    EXPECT_TRUE(state().isCapturePaused);
    EXPECT_EQ(mainTitle(), "Reprendre");
    content->mainButton()->click();
    // Running again once the audio is back from the capture worker.
    EXPECT_TRUE(waitUntil([&] { return !state().isCapturePaused; }));

    content->stopButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !state().isCapturing; }));
    EXPECT_EQ(mainTitle(), "Écouter");
}

TEST_F(LiveSubtitlesContentTest, ACueReachesTheOverlayAndAClickedWordOpensItsCard) {
    QWidget* view = content->contentView();
    view->resize(1000, 260);
    view->show();
    content->mainButton()->click();
    ASSERT_TRUE(waitUntil([&] { return state().isCapturing; }));
    say(words("The morning rain was falling again, and nobody was surprised."));
    ASSERT_TRUE(waitUntil([&] { return state().currentSegment.has_value(); })) << [&] {
        std::string all;
        for (const auto& l : log.lines()) all += l + "\n";
        return all;
    }();
    EXPECT_EQ(content->overlay().overlayState(), SubtitleOverlayState::segment);

    ui::SubtitleView* overlay = content->subtitleView();
    overlay->refreshNow();
    ui::WordChipView* rain = nullptr;
    for (auto* chip : overlay->chips())
        if (chip->token().text == "rain") rain = chip;
    ASSERT_TRUE(rain);
    // The chips are drawn again at each change; the token stays.
    const ClickableToken rainToken = rain->token();
    content->overlay().tap(rainToken);
    ASSERT_TRUE(waitUntil([&] { return overlay->definitionCard() != nullptr; }));
    auto* card = dynamic_cast<ui::DefinitionCardView*>(overlay->definitionCard());
    ASSERT_TRUE(card);
    ASSERT_TRUE(waitUntil([&] { return card->model().entry().has_value(); })) << "the dictionary answers";
    EXPECT_EQ(card->model().translations().front(), "pluie");
    ASSERT_TRUE(card->model().context());
    EXPECT_EQ(card->model().context()->sentence, state().currentSegment->originalText);

    card->addButton()->click();
    ASSERT_EQ(repository.vocabularyItems().size(), 1u);
    EXPECT_EQ(repository.vocabularyItems().front().lemma, rainToken.lemma);
    ASSERT_TRUE(waitUntil([&] { return !card->addButton()->isEnabled(); })) << "the badge replaces the button";

    // Another word's card replaces it; closing it clears the coordinator's word.
    content->overlay().dismissDefinition();
    ASSERT_TRUE(waitUntil([&] { return overlay->definitionCard() == nullptr; }));
    EXPECT_FALSE(state().showDefinitionFor);
}

// A tap that reaches the overlay after its word went with a new cue (the
// view delivers such taps on purpose) opens no card and leaves no card
// state behind: the next cue is shown, not sent to the history, and held
// with its own translation.
TEST_F(LiveSubtitlesContentTest, ATapOnAWordThatWentLeavesTheNextCuesShownHeldAndTranslated) {
    translator.answerWith([](const testing::ScriptedTranslator::Request& r) {
        return AlignedTranslation{"FR " + r.text, {}};
    });
    QWidget* view = content->contentView();
    view->resize(1000, 260);
    view->show();
    content->mainButton()->click();
    ASSERT_TRUE(waitUntil([&] { return state().isCapturing; }));
    const auto shows = [&](const std::string& start) {
        return state().currentSegment && state().currentSegment->originalText.starts_with(start);
    };
    const auto translated = [&] {
        return state().currentSegment && state().liveTranslation == "FR " + state().currentSegment->originalText;
    };

    say(words("The morning rain was falling.", 0.2));
    ASSERT_TRUE(waitUntil([&] { return shows("The morning"); }));
    ui::SubtitleView* overlay = content->subtitleView();
    overlay->refreshNow();
    ASSERT_FALSE(overlay->chips().isEmpty());
    ClickableToken gone = overlay->chips().front()->token();
    gone.id = Uuid::random();  // a chip no drawing has any more
    content->overlay().tap(gone);
    EXPECT_TRUE(waitUntil([&] { return !state().showDefinitionFor; })) << "no card state is left behind";
    EXPECT_EQ(overlay->definitionCard(), nullptr);

    say(words("The children ran home quickly.", 5.0));
    ASSERT_TRUE(waitUntil([&] { return shows("The children"); })) << "shown, not sent to the history";
    EXPECT_TRUE(waitUntil(translated)) << state().liveTranslation;
    say(words("Dinner was ready soon.", 10.0));
    // Held for its time: still the line shown a moment later, translated.
    uitest::advance(queue, 0.3);
    EXPECT_TRUE(shows("The children"));
    EXPECT_TRUE(translated()) << state().liveTranslation;
    EXPECT_TRUE(waitUntil([&] { return shows("Dinner"); }));
    EXPECT_TRUE(waitUntil(translated)) << state().liveTranslation;
}

TEST_F(LiveSubtitlesContentTest, AWordThatCannotBeWrittenIsToldOverTheWindow) {
    QWidget* view = content->contentView();
    view->resize(1000, 260);
    view->show();
    ClickableToken token;
    token.text = token.lemma = "pluie";
    writeFaults.failAt = AtomicWriteStep::write;
    repository.addFromToken(token);
    uitest::processEvents();
    ASSERT_TRUE(content->unwrittenWordAlert().isShown());
    QMessageBox* box = content->unwrittenWordAlert().box();
    EXPECT_EQ(box->parentWidget(), view->window());
    EXPECT_EQ(box->text(), QString::fromUtf8(LiveSubtitlesContent::kUnwrittenWordTitle));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("« pluie »"))) << box->informativeText().toStdString();
    EXPECT_EQ(repository.vocabularyItems().size(), 1u) << "the word stays";

    box->buttons().front()->click();
    uitest::processEvents();
    EXPECT_FALSE(content->unwrittenWordAlert().isShown());
    EXPECT_FALSE(repository.unwrittenChange()) << "dismissed";

    // A removal is the vocabulary window's to tell.
    repository.removeItem(repository.vocabularyItems().front());
    uitest::processEvents();
    EXPECT_FALSE(content->unwrittenWordAlert().isShown());
}

// A recording or the word encounters that could not be written used to show
// only on the console.
TEST_F(LiveSubtitlesContentTest, AFailedWriteOfTheSessionsOrEncountersIsToldOnceOverTheWindow) {
    QWidget* view = content->contentView();
    view->resize(1000, 260);
    view->show();
    storeFaults.failAt = AtomicWriteStep::write;
    store.startSession("Soirée", TranscriptionSource::liveCapture, "fr");
    store.saveCurrentSession();
    store.flush();
    queue.runPending();
    uitest::processEvents();
    const ui::Alert& sessions = content->unsavedSessionsAlert().alert();
    ASSERT_TRUE(sessions.isShown());
    EXPECT_EQ(sessions.box()->parentWidget(), view->window());
    EXPECT_EQ(sessions.box()->text(), QString::fromUtf8(UnsavedWriteAlert::kSessionsTitle));
    EXPECT_TRUE(sessions.box()->informativeText().contains(QStringLiteral("en quittant")));
    sessions.box()->buttons().front()->click();
    uitest::processEvents();
    EXPECT_FALSE(sessions.isShown());
    store.toggleFavorite(store.sessions().front());  // fails again
    store.flush();
    queue.runPending();
    uitest::processEvents();
    EXPECT_FALSE(sessions.isShown()) << "told once";

    tracker.save();
    queue.runPending();
    uitest::processEvents();
    const ui::Alert& encounters = content->unsavedEncountersAlert().alert();
    ASSERT_TRUE(encounters.isShown());
    EXPECT_EQ(encounters.box()->text(), QString::fromUtf8(UnsavedWriteAlert::kEncountersTitle));

    storeFaults.failAt.reset();
    tracker.save();
    queue.runPending();
    uitest::processEvents();
    EXPECT_FALSE(encounters.isShown()) << "written: the alert goes";
}

TEST_F(LiveSubtitlesContentTest, QuitStopsCaptureKeepsTheTranscriptAndSavesTheLearnersData) {
    content->contentView();
    content->mainButton()->click();
    ASSERT_TRUE(waitUntil([&] { return state().isCapturing; }));
    say(words("Good night everyone, the long evening is finally over now."));
    ASSERT_TRUE(waitUntil([&] { return !state().segmentHistory.empty(); }));

    int done = 0;
    content->prepareForQuit([&] { ++done; });
    content->prepareForQuit([&] { ++done; });
    EXPECT_FALSE(content->mainButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return done == 2; }));
    EXPECT_FALSE(state().isCapturing);
    EXPECT_FALSE(store.sessions().empty()) << "the transcript was kept";
    EXPECT_TRUE(std::filesystem::exists(dir / "word_encounters.json")) << "the learner's data were written";
    content->prepareForQuit([&] { ++done; });
    EXPECT_EQ(done, 3) << "after the quit steps a late caller is answered at once";
}

// A stop the sound server never answered used to end the program with the
// open transcript unsaved: the termination gave up on the session after
// 5 s, and only the content's own fallback, later, would have saved it.
TEST_F(LiveSubtitlesContentTest, ATerminationWhoseCaptureStopNeverAnswersStillStoresTheTranscript) {
    content->contentView();
    content->setSavesLearnerDataAtQuit(false);
    content->mainButton()->click();
    ASSERT_TRUE(waitUntil([&] { return state().isCapturing; }));
    say(words("Good night everyone, the long evening is finally over now."));
    ASSERT_TRUE(waitUntil([&] { return !state().segmentHistory.empty(); }));
    std::vector<std::string> shown;
    for (const Segment& segment : state().segmentHistory) shown.push_back(segment.originalText);

    testing::FakeBusNameWatcher busNames;
    testing::ScriptedSpeechModels speech;
    testing::FakeUrlOpener urls;
    PlayerLink link(
        {bus, busNames, notifications, defaults, repository, speech, processes, urls, queue, log, [] { return true; }});
    NoRoutingAudio audio;
    LearnerDataSaver learnerData(repository, tracker, log);
    int quits = 0;
    AppTermination termination({
        .mainQueue = queue,
        .log = log,
        .appState = appState,
        .audio = audio,
        .playerLink = link,
        .vocabulary = repository,
        .learnerData = learnerData,
        .stopLaunch = {},
        .finishSession = [&](std::function<void()> done) { content->prepareForQuit(std::move(done)); },
        .saveSessionNow = [&] { content->playerViewModel().saveRecordingBeforeQuit(); },
        .quitApplication = [&] { ++quits; },
        .armExitDeadline = {},
    });
    audioEngines.holdStops();
    termination.requestTermination();
    queue.advance(AppTermination::kTerminationDelay + AppTermination::kSessionFinishTimeLimit);
    EXPECT_TRUE(log.contains("⚠️ AppDelegate: The capture session did not finish within 5 s; quitting anyway"));
    EXPECT_EQ(quits, 1);

    // What the process leaves on disk.
    TranscriptionRepository reread(queue, log, dir / "sessions");
    reread.flush();
    ASSERT_EQ(reread.sessions().size(), 1u);
    std::vector<std::string> stored;
    for (const TranscriptionSegment& segment : reread.sessions().front().segments) stored.push_back(segment.text);
    EXPECT_EQ(stored, shown);

    audioEngines.releaseStops();
    EXPECT_TRUE(waitUntil([&] { return !state().isCapturing; }));
}

}  // namespace
}  // namespace tessarine
