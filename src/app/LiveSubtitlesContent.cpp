/*
 * Connects the live-session coordinator to the subtitle overlay. Notices from the player,
 * application status, profile, interface language or display settings end in redraw(), which
 * refills the overlay's inputs, sets the buttons and refreshes the current view. Control runs the
 * other way from the buttons and clicked words, with asynchronous work held as handles in tasks_,
 * and the quit's own in quitTask_. The flag quitting_ shuts the ways to start a capture, and
 * quitDone_ makes the closing saves run once. Widgets are held by QPointer since a parent may
 * delete them; the view models belong to this object and must outlast the views.
 */
#include "app/LiveSubtitlesContent.h"

#include "app/AppServices.h"
#include "app/UnsavedWriteAlert.h"
#include "language/DefinitionPopover.h"
#include "language/DictionaryLoader.h"
#include "language/EspeakVoices.h"
#include "language/DifficultyScorer.h"
#include "learner/LearnerDataSaver.h"
#include "learner/VocabularyRepository.h"
#include "model/AppStateService.h"
#include "model/LocalizationManager.h"
#include "platform/ProcessRunner.h"
#include "platform/UserDefaults.h"
#include "ui/foundation/Alert.h"
#include "ui/player/FloatingPlayerWindow.h"
#include "ui/subtitles/DefinitionCardView.h"
#include "ui/subtitles/SubtitleView.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace tessarine {
namespace {

// The player window's road to the coordinator, closed to new starts once
// the quit has begun.
class QuitAwarePlayerSession final : public PlayerSession {
public:
    // Takes over the inner session. The predicate is kept and asked at each start, so a session
    // made long before the quit still sees it begin.
    QuitAwarePlayerSession(std::unique_ptr<PlayerSession> inner, std::function<bool()> quitting)
        : inner_(std::move(inner)), quitting_(std::move(quitting)) {}
    const PlayerViewModel::State& state() const override { return inner_->state(); }
    Subscription observe(std::function<void(const PlayerViewModel::State&)> handler) override {
        return inner_->observe(std::move(handler));
    }
    void startCapture() override {
        // A refused start is dropped without a notice to the caller. The other calls pass through
        // during a quit, since they act on a capture or history that already exists.
        if (!quitting_()) inner_->startCapture();
    }
    void pauseCapture() override { inner_->pauseCapture(); }
    void resumeCapture() override { inner_->resumeCapture(); }
    void historyBack() override { inner_->historyBack(); }
    void historyForward() override { inner_->historyForward(); }
    void returnToLive() override { inner_->returnToLive(); }

private:
    std::unique_ptr<PlayerSession> inner_;
    std::function<bool()> quitting_;
};

// A disabled button keeps its shape and fades: the text goes from opaque white to 0.35 alpha and
// the background from 0.16 to 0.06.
const char* kButtonStyle =
    "QPushButton { color: white; background: rgba(255,255,255,0.16); border: none; border-radius: 12px;"
    " padding: 5px 14px; }"
    "QPushButton:disabled { color: rgba(255,255,255,0.35); background: rgba(255,255,255,0.06); }";

}  // namespace

LiveSubtitlesContent::LiveSubtitlesContent(AppServices& services)
    : LiveSubtitlesContent(Dependencies{
          .repository = services.vocabularyRepository(),
          .wordTracker = services.wordTracker(),
          .audioCapture = services.audioCapture(),
          .audioPermission = services.audioCapturePermission(),
          .asrManager = services.engineManager(),
          .translationEngine = services.translationEngine(),
          .transcriptionRepository = services.transcriptionRepository(),
          .notifications = services.notifications(),
          .mainQueue = services.mainQueue(),
          .log = services.log(),
          .difficultyScorer = services.difficultyScorer(),
          .defaults = services.defaults(),
          .appState = services.appState(),
          .dictionaryLoader = services.dictionaryLoader(),
          .processes = services.processes(),
          .wordLookup = nullptr,
          .localization = &services.localizationManager(),
      }) {}

// Keeps its own copy of the struct, so the fallback lookup can be written into it; the services it
// refers to stay the caller's and must outlive this object.
LiveSubtitlesContent::LiveSubtitlesContent(Dependencies dependencies) : dependencies_(dependencies) {
    Dependencies& d = dependencies_;
    // Must come before the player is built, which dereferences this pointer. The fallback is owned
    // by wordLookup_, declared ahead of player_ and therefore destroyed after it.
    if (!d.wordLookup) {
        wordLookup_ = std::make_unique<DictionaryWordLookup>(d.dictionaryLoader);
        d.wordLookup = wordLookup_.get();
    }
    player_ = std::make_unique<PlayerViewModel>(PlayerViewModel::Services{
        .vocabularyRepository = d.repository,
        .wordTracker = d.wordTracker,
        .audioCapture = d.audioCapture,
        .audioPermission = d.audioPermission,
        .asrManager = d.asrManager,
        .translationEngine = d.translationEngine,
        .transcriptionRepository = d.transcriptionRepository,
        .notifications = d.notifications,
        .mainQueue = d.mainQueue,
        .log = d.log,
        .wordLookup = *d.wordLookup,
        .difficultyScorer = d.difficultyScorer,
        .defaults = d.defaults,
    });
    learnerDataSaver_ = std::make_unique<LearnerDataSaver>(d.repository, d.wordTracker, d.log);

    PlayerViewModel& player = *player_;
    // These callbacks hold plain pointers to the player, the repository and the scorer. The player
    // can be bound this way because player_ is declared before overlay_, so the overlay and its
    // callbacks go first.
    SubtitleViewModel::Actions actions;
    // A click and the card's add reach the coordinator and the store
    // directly.
    actions.showDefinitionFor = std::bind_front(&PlayerViewModel::setShowDefinitionFor, &player);
    actions.segmentContainingToken = std::bind_front(&PlayerViewModel::segmentContainingToken, &player);
    VocabularyRepository& repository = d.repository;
    actions.addToVocabulary = std::bind_front(&VocabularyRepository::addFromToken, &repository);
    actions.translateOnPause = [this] {
        // Runs to its end even when the button goes.
        forgetFinishedTasks();
        // The handle is stored in this object and not in the view, which is what lets the
        // translation outlive the button that asked for it.
        tasks_.push_back(TaskHandle::start(dependencies_.mainQueue, player_->translateDisplayedTextOnPause()));
    };
    DifficultyScorer& scorer = d.difficultyScorer;
    actions.isDifficult = [&scorer](const std::string& word, Language language, double threshold) {
        return scorer.isDifficult(word, language, threshold);
    };
    actions.ensureDifficultyLoaded = [&scorer](Language language) { scorer.ensureLoaded(language); };
    // Without a localization manager the callback stays empty.
    if (LocalizationManager* localization = d.localization) {
        actions.localizedString = [localization](std::string_view key) { return localization->localizedString(key); };
    }
    overlay_ = std::make_unique<SubtitleViewModel>(std::move(actions), 0, 0);
    // Settings and inputs are filled once by hand, so the overlay has real state before a first
    // notice arrives.
    overlay_->setSettings(SubtitleDisplaySettings::read(d.defaults));
    updateInputs();

    subscriptions_.push_back(player.observe([this](const PlayerViewModel::State&) { redraw(); }));
    subscriptions_.push_back(d.appState.observe([this](const AppStatus&) { redraw(); }));
    subscriptions_.push_back(repository.subscribeToProfile([this](const UserProfile&) { redraw(); }));
    // The window that shows the overlay: in the program the player window's
    // own content holds the subtitle view, and the content view is made only
    // where this content fills a window by itself.
    const auto window = [this]() -> QWidget* {
        // Looked up when an alert needs it, since no view exists yet at this point and a view may
        // later move to another window or be deleted. The subtitle view is asked first; null means
        // there is no window at present.
        if (subtitleView_) return subtitleView_->window();
        return contentView_ ? contentView_->window() : nullptr;
    };
    unwrittenWordAlert_ = std::make_unique<ui::Alert>();
    subscriptions_.push_back(repository.subscribeToUnwrittenChange(
        [this, window](const std::optional<VocabularyRepository::UnwrittenChange>& change) {
            // Words are added here; removals and reviews are the vocabulary
            // window's.
            const bool shown = change && change->kind == VocabularyRepository::UnwrittenChange::Kind::added;
            // With no window to show it over, a window of its own: a run
            // of failures tells it only once.
            QWidget* parent = window();
            // Also called when the change has been cleared or is of another kind: shown is then
            // false and the text empty. The change is dereferenced only behind shown, so an empty
            // optional is not read. Pressing OK dismisses the change in the repository, not just
            // the alert.
            unwrittenWordAlert_->sync(
                parent, shown, QString::fromUtf8(kUnwrittenWordTitle),
                shown ? QString::fromStdString(unwrittenWordMessage(change->lemma, change->reason)) : QString(),
                QStringLiteral("OK"), [this] { dependencies_.repository.dismissUnwrittenChange(); });
        }));
    // Both unsaved-write alerts get the window callable instead of a widget, because this
    // constructor runs before the overlay has been placed anywhere.
    unsavedSessionsAlert_ =
        std::make_unique<UnsavedWriteAlert>(d.transcriptionRepository.unsavedWrite(), d.mainQueue, window,
                                            UnsavedWriteAlert::kSessionsTitle, &UnsavedWriteAlert::sessionsMessage);
    unsavedEncountersAlert_ =
        std::make_unique<UnsavedWriteAlert>(d.wordTracker.unsavedWrite(), d.mainQueue, window,
                                            UnsavedWriteAlert::kEncountersTitle, &UnsavedWriteAlert::encountersMessage);
    if (d.localization) subscriptions_.push_back(d.localization->subscribe([this] { redraw(); }));
    // One subscription per key, but a change to one key reads the whole settings again, so the
    // overlay gets a complete set and not a patched one.
    for (const std::string& key : SubtitleDisplaySettings::keys()) {
        subscriptions_.push_back(d.defaults.observe(key, [this] {
            overlay_->setSettings(SubtitleDisplaySettings::read(dependencies_.defaults));
            redraw();
        }));
    }
}

// With lemma "pomme" and reason "disque plein", the text begins: « pomme » n'a pas pu être écrit
// dans le dossier du vocabulaire (disque plein). The result is UTF-8, as the
// QString::fromStdString call that shows it expects.
std::string LiveSubtitlesContent::unwrittenWordMessage(const std::string& lemma, const std::string& reason) {
    return "« " + lemma + " » n'a pas pu être écrit dans le dossier du vocabulaire (" + reason +
           "). Tessarine AI le garde et l'écrit de nouveau au prochain changement, au prochain chargement du "
           "vocabulaire et en quittant.";
}

// The order matters. Resetting the token first makes late callbacks that check it do nothing, and
// dropping the subscriptions stops redraws during the teardown. The content view is deleted by
// hand while overlay_ still exists, because the subtitle view inside it refers to that view model.
// If a window has already deleted it, the QPointer is null and nothing happens.
LiveSubtitlesContent::~LiveSubtitlesContent() {
    alive_.reset();
    subscriptions_.clear();
    unsavedSessionsAlert_.reset();
    unsavedEncountersAlert_.reset();
    if (contentView_) delete contentView_.data();
}

// These accessors return null before the widget is made and again after its parent has deleted it,
// so callers must test the result.
ui::SubtitleView* LiveSubtitlesContent::subtitleView() const { return subtitleView_.data(); }
QPushButton* LiveSubtitlesContent::mainButton() const { return mainButton_.data(); }
QPushButton* LiveSubtitlesContent::stopButton() const { return stopButton_.data(); }

// Inputs come before the refresh, so the view draws from the new state. With no view or buttons
// the inputs are still updated, and a view made later starts from current values.
void LiveSubtitlesContent::redraw() {
    updateInputs();
    updateButtons();
    if (subtitleView_) subtitleView_->refresh();
}

void LiveSubtitlesContent::updateInputs() {
    SubtitleViewModel::Inputs inputs;
    // A pointer into the player, not a snapshot: the overlay reads the coordinator's own state,
    // which needs player_ to live longer than overlay_. The history translations below are passed
    // the same way.
    inputs.player = &player_->state();
    inputs.usesTimedPipeline = player_->usesTimedPipeline();
    inputs.historyTranslations = &player_->historyTranslations();
    inputs.appStatus = dependencies_.appState.state();
    inputs.profile = dependencies_.repository.userProfile();
    overlay_->setInputs(std::move(inputs));
}

// The view is made without a parent, so the window that takes it becomes its owner. Should that
// window delete it, the QPointer turns null and the next call builds a new one.
QWidget* LiveSubtitlesContent::contentView() {
    if (contentView_) return contentView_;
    auto* view = new QWidget;
    view->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->setSpacing(4);
    // Stretch 1 gives the spare height to the subtitles, while the button row keeps its natural
    // height.
    layout->addWidget(makeSubtitleView(), 1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 0, 12, 0);
    // This stretch and the equal one after the buttons keep the pair centred.
    buttons->addStretch(1);
    mainButton_ = new QPushButton;
    stopButton_ = new QPushButton(QString::fromUtf8(kStopTitle));
    for (QPushButton* button : {mainButton_.data(), stopButton_.data()}) {
        button->setStyleSheet(QString::fromLatin1(kButtonStyle));
        button->setCursor(Qt::PointingHandCursor);
        // Tab can reach the buttons, but a click does not move the keyboard focus to them.
        button->setFocusPolicy(Qt::TabFocus);
        buttons->addWidget(button);
    }
    // The button is also the connection's context object, so the connection ends with it.
    QObject::connect(mainButton_, &QPushButton::clicked, mainButton_, [this] { mainAction(); });
    QObject::connect(stopButton_, &QPushButton::clicked, stopButton_, [this] { stopAction(); });
    buttons->addStretch(1);
    layout->addLayout(buttons);
    contentView_ = view;
    // The main button was created without a title; this gives it one and sets both enabled states
    // before the view is first shown.
    updateButtons();
    return view;
}

void LiveSubtitlesContent::install(ui::FloatingPlayerWindow& window) { window.setContentView(contentView()); }

// A later call replaces subtitleView_, so redraw() then refreshes the newest view. The view refers
// to *overlay_, so whoever places it must delete it before this object goes.
ui::SubtitleView* LiveSubtitlesContent::makeSubtitleView(QWidget* parent) {
    // The view opens the card itself: nothing between its click and openCard.
    subtitleView_ = new ui::SubtitleView(*overlay_, std::bind_front(&LiveSubtitlesContent::openCard, this), parent);
    return subtitleView_;
}

std::unique_ptr<PlayerSession> LiveSubtitlesContent::makePlayerSession() {
    WeakAlive alive = alive_.weak();
    // The qualified name is needed because the member function hides the free one. The token is
    // tested before quitting_, so once this object is gone the answer is "quitting" without
    // reading its memory.
    return std::make_unique<QuitAwarePlayerSession>(tessarine::makePlayerSession(*player_, dependencies_.mainQueue),
                                                    [this, alive] { return !alive || quitting_; });
}

// Capturing is tested first, so a paused flag counts only during a capture: not capturing gives
// "Écouter", capturing and paused "Reprendre", capturing and not paused "Pause".
const char* LiveSubtitlesContent::mainTitle(const PlayerViewModel::State& state) {
    if (!state.isCapturing) return kListenTitle;
    return state.isCapturePaused ? kResumeTitle : kPauseTitle;
}

// Pause and resume are direct calls that finish here; a start is asynchronous and needs a stored
// task. The choice is made from the player's state at the click, not from the title on the button.
void LiveSubtitlesContent::mainAction() {
    if (quitting_) return;
    forgetFinishedTasks();
    PlayerViewModel& player = *player_;
    if (player.state().isCapturing) {
        if (player.state().isCapturePaused)
            player.resumeCapture();
        else
            player.pauseCapture();
        return;
    }
    tasks_.push_back(TaskHandle::start(dependencies_.mainQueue,
                                       player.performCaptureLifecycle([&player] { return player.startCapture(); })));
}

// Called before a new handle is added so that tasks_ does not grow with each click. Running tasks
// stay: done, running, done becomes just the running one.
void LiveSubtitlesContent::forgetFinishedTasks() {
    std::erase_if(tasks_, [](const TaskHandle& task) { return task.isDone(); });
}

// Does not test isCapturing itself; updateButtons() keeps the stop button disabled while nothing
// is captured.
void LiveSubtitlesContent::stopAction() {
    if (quitting_) return;
    forgetFinishedTasks();
    PlayerViewModel& player = *player_;
    tasks_.push_back(TaskHandle::start(dependencies_.mainQueue,
                                       player.performCaptureLifecycle([&player] { return player.stopCapture(); })));
}

// Either pointer may be null, as when the player window shows the overlay without this content's
// buttons.
void LiveSubtitlesContent::updateButtons() {
    const auto& state = player_->state();
    if (mainButton_) {
        mainButton_->setText(QString::fromUtf8(mainTitle(state)));
        mainButton_->setEnabled(!quitting_);
    }
    if (stopButton_) stopButton_->setEnabled(state.isCapturing && !quitting_);
}

QWidget* LiveSubtitlesContent::openCard(const ClickableToken& token, QWidget* chip) {
    Dependencies& d = dependencies_;
    std::optional<DefinitionPopover::Context> context;
    // When the overlay finds no context for the token, the card is still opened, with an empty
    // optional.
    if (auto found = overlay_->definitionContext(token))
        context = DefinitionPopover::Context{found->sentence, found->translation};
    WeakAlive alive = alive_.weak();
    auto model = std::make_unique<DefinitionPopover>(
        token, std::move(context),
        [this, alive, token] {
            if (alive) overlay_->addTokenToVocabulary(token);
        },
        DefinitionPopover::Dependencies{
            .mainQueue = d.mainQueue,
            .processes = d.processes,
            .espeakVoices =
                [this](EspeakVoices::Answer answer) {
                    // Created on the first request and kept, so later cards share the same object.
                    if (!espeakVoices_)
                        espeakVoices_ =
                            std::make_unique<EspeakVoices>(dependencies_.processes, dependencies_.mainQueue);
                    espeakVoices_->request(std::move(answer));
                },
        });
    // The entry is loaded for the languages of this moment, whereas the card's sources below ask
    // the repository again whenever they are called, so they follow a later profile change.
    const UserProfile& profile = d.repository.userProfile();
    model->loadEntry(d.dictionaryLoader, profile.targetLanguage, profile.nativeLanguage);
    VocabularyRepository& repository = d.repository;
    ui::DefinitionCardView::Sources sources{[&repository] { return repository.userProfile().targetLanguage; },
                                            [&repository, token] {
                                                return DefinitionPopover::isInVocabulary(
                                                    token, repository.vocabularyItems(),
                                                    repository.userProfile().targetLanguage);
                                            },
                                            &d.difficultyScorer};
    // The card is a child of the view it was opened from and is deleted with it. The cast gives
    // both branches of the conditional a common type.
    QWidget* cardParent = subtitleView_ ? static_cast<QWidget*>(subtitleView_.data()) : contentView_.data();
    auto* card = new ui::DefinitionCardView(std::move(model), std::move(sources), cardParent);
    // Qt::Popup makes the child a top-level window that closes on a click outside it. Changing
    // flags hides a widget, so this has to come before show().
    card->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    // A vocabulary or profile notice may arrive after the card has been deleted; the QPointer is
    // then null and the refresh is skipped.
    QPointer<ui::DefinitionCardView> cardPointer(card);
    const auto redrawCard = [cardPointer] {
        if (cardPointer) cardPointer->refresh();
    };
    // Handed to the card instead of subscriptions_, so opening many cards does not lengthen that
    // list.
    card->keep(std::make_shared<Subscription>(
        repository.subscribeToVocabulary([redrawCard](const std::vector<VocabularyItem>&) { redrawCard(); })));
    card->keep(std::make_shared<Subscription>(
        repository.subscribeToProfile([redrawCard](const UserProfile&) { redrawCard(); })));
    card->placeOn(chip);
    card->show();
    return card;
}

// Has three cases: the quit is finished and done runs at once, it is under way and done is queued,
// or this is the first call and the quit starts. An empty done is accepted in each.
void LiveSubtitlesContent::prepareForQuit(std::function<void()> done) {
    if (quitDone_) {
        if (done) done();
        return;
    }
    if (done) quitCallbacks_.push_back(std::move(done));
    if (quitting_) return;
    // Set before updateButtons(), which reads it to disable both buttons; from here mainAction()
    // and stopAction() also return early.
    quitting_ = true;
    updateButtons();
    WeakAlive alive = alive_.weak();
    // Reached twice, from the stop and from the time limit, and the first to come does the work.
    // If the stop takes 3 seconds, the saves run then and the call at 10 seconds returns; if it
    // takes 12, they run at 10 and the late stop finds quitDone_ set.
    const auto finish = [this, alive] {
        if (!alive || quitDone_) return;
        // Set before the callbacks run, so one that calls prepareForQuit() again gets its done
        // called directly.
        quitDone_ = true;
        player_->saveRecordingBeforeQuit();
        if (savesLearnerDataAtQuit_) learnerDataSaver_->saveAll();
        // The exchange empties the member first, so the loop walks a separate list that a callback
        // cannot change.
        for (auto& callback : std::exchange(quitCallbacks_, {})) callback();
    };
    // A stop that does not come back in time does not keep the program.
    dependencies_.mainQueue.postAfter(kQuitStopLimit, finish);
    PlayerViewModel& player = *player_;
    // The lambda captures nothing and takes its values as parameters on purpose: a coroutine's
    // frame keeps its parameters, while captures would live in the temporary closure, gone at the
    // end of this statement although the coroutine may still be suspended.
    quitTask_ = TaskHandle::start(
        dependencies_.mainQueue, [](PlayerViewModel& player, std::function<void()> finish) -> Async<void> {
            if (player.state().isCapturing)
                co_await player.performCaptureLifecycle([&player] { return player.stopCapture(); });
            finish();
        }(player, finish));
}

}  // namespace tessarine
