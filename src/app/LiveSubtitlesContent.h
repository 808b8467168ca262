#pragma once
// The floating window's live subtitles: the live-session coordinator and
// the subtitle overlay over it. It owns the coordinator and the overlay's
// view model, keeps the overlay's inputs in step with the coordinator, the
// application status, the learner's profile and the display settings, and
// opens the definition card of a clicked word. The player window shows the
// overlay (makeSubtitleView) and reaches the coordinator through
// makePlayerSession; contentView is the overlay alone above two buttons,
// the main one (listen, pause, resume: a start through the coordinator's
// lifecycle when not capturing, else pause or resume) and stop.
//
// At quit, prepareForQuit stops a running capture through the lifecycle,
// saves the open recording and writes the learner's data, then calls back.
//
// Main (GUI) thread only.

#include "platform/AliveToken.h"
#include "player/PlayerSession.h"
#include "subtitles/PlayerViewModel.h"
#include "subtitles/SubtitleViewModel.h"
#include "subtitles/WordLookup.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPushButton;
class QWidget;

namespace tessarine {

class AppServices;
class AppStateService;
class DictionaryLoader;
class DifficultyScorer;
class EspeakVoices;
class LearnerDataSaver;
class UnsavedWriteAlert;
class LocalizationManager;
class ProcessRunner;
class VocabularyRepository;

namespace ui {
class Alert;
class FloatingPlayerWindow;
class SubtitleView;
}  // namespace ui

class LiveSubtitlesContent {
public:
    static constexpr const char* kListenTitle = "Écouter";
    static constexpr const char* kPauseTitle = "Pause";
    static constexpr const char* kResumeTitle = "Reprendre";
    static constexpr const char* kStopTitle = "Arrêter";
    // Shown over the window when a word the learner added could not be
    // written to the vocabulary folder (it is kept and written again).
    static constexpr const char* kUnwrittenWordTitle = "Le mot n'a pas pu être enregistré";
    static std::string unwrittenWordMessage(const std::string& lemma, const std::string& reason);
    // The longest a quit waits for the capture to stop.
    static constexpr Duration kQuitStopLimit = seconds(10);

    struct Dependencies {
        VocabularyRepository& repository;
        WordTracker& wordTracker;
        AudioCaptureEngine& audioCapture;
        AudioCapturePermission& audioPermission;
        ASREngineManager& asrManager;
        Translator& translationEngine;
        TranscriptionRepository& transcriptionRepository;
        NotificationCenter& notifications;
        MainQueue& mainQueue;
        Log& log;
        DifficultyScorer& difficultyScorer;
        UserDefaults& defaults;
        AppStateService& appState;
        DictionaryLoader& dictionaryLoader;
        ProcessRunner& processes;
        // The cues' word lookups; none: the dictionary loader's.
        WordLookup* wordLookup = nullptr;
        // The interface language's string tables; none: the texts' own keys.
        LocalizationManager* localization = nullptr;
    };

    // The coordinator and the overlay from the program's services.
    explicit LiveSubtitlesContent(AppServices& services);
    explicit LiveSubtitlesContent(Dependencies dependencies);
    ~LiveSubtitlesContent();
    LiveSubtitlesContent(const LiveSubtitlesContent&) = delete;
    LiveSubtitlesContent& operator=(const LiveSubtitlesContent&) = delete;

    // The window's content view: the overlay above the two buttons. Made
    // once; the caller (a window) takes it.
    QWidget* contentView();
    // Puts the content view into `window`.
    void install(ui::FloatingPlayerWindow& window);
    // A subtitle overlay over the coordinator, for the caller to place (the
    // latest one made is subtitleView()).
    ui::SubtitleView* makeSubtitleView(QWidget* parent = nullptr);
    // The coordinator as the player window drives it; starts asked for
    // once the quit has begun are dropped.
    std::unique_ptr<PlayerSession> makePlayerSession();

    PlayerViewModel& playerViewModel() { return *player_; }
    SubtitleViewModel& overlay() { return *overlay_; }
    ui::SubtitleView* subtitleView() const;
    QPushButton* mainButton() const;
    QPushButton* stopButton() const;
    // The alert of a word that could not be written, while it is open.
    const ui::Alert& unwrittenWordAlert() const { return *unwrittenWordAlert_; }
    // The alerts of a recording and of the word encounters that could not
    // be written (both are made while this window listens).
    const UnsavedWriteAlert& unsavedSessionsAlert() const { return *unsavedSessionsAlert_; }
    const UnsavedWriteAlert& unsavedEncountersAlert() const { return *unsavedEncountersAlert_; }

    // The main button's action and title for the coordinator's state.
    void mainAction();
    static const char* mainTitle(const PlayerViewModel::State& state);
    void stopAction();

    // Stops capture through the lifecycle, saves the open recording, saves
    // the learner's data (unless told not to); then `done`. Later calls only
    // add their `done`.
    void prepareForQuit(std::function<void()> done);
    // The program's termination saves the learner's data itself, once, after
    // this content's quit steps: then they are not written here as well.
    void setSavesLearnerDataAtQuit(bool saves) { savesLearnerDataAtQuit_ = saves; }

private:
    // The overlay's inputs and the buttons again, and the overlay drawn.
    void redraw();
    void updateInputs();
    void updateButtons();
    void forgetFinishedTasks();
    QWidget* openCard(const ClickableToken& token, QWidget* chip);

    Dependencies dependencies_;
    std::unique_ptr<WordLookup> wordLookup_;
    std::unique_ptr<PlayerViewModel> player_;
    std::unique_ptr<SubtitleViewModel> overlay_;
    std::unique_ptr<LearnerDataSaver> learnerDataSaver_;
    bool savesLearnerDataAtQuit_ = true;
    QPointer<QWidget> contentView_;
    QPointer<ui::SubtitleView> subtitleView_;
    QPointer<QPushButton> mainButton_;
    QPointer<QPushButton> stopButton_;
    std::unique_ptr<EspeakVoices> espeakVoices_;  // asked at the first spoken word
    std::vector<Subscription> subscriptions_;
    std::unique_ptr<ui::Alert> unwrittenWordAlert_;
    std::unique_ptr<UnsavedWriteAlert> unsavedSessionsAlert_;
    std::unique_ptr<UnsavedWriteAlert> unsavedEncountersAlert_;
    bool quitting_ = false;
    bool quitDone_ = false;
    std::vector<std::function<void()>> quitCallbacks_;
    TaskHandle quitTask_;
    // The buttons' starts and stops, and the manual translations.
    std::vector<TaskHandle> tasks_;
    AliveToken alive_;
};

}  // namespace tessarine
