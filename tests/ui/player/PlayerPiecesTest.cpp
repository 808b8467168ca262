// The player window's small views over their view models: where a popover
// opens, that each view forwards its clicks, the mascot's size, and every
// state's screenshot in <build>/screenshots/player/, each checked for being
// drawn and for its key texts being laid out.

#include "player/AppearancePopoverViewModel.h"
#include "player/AudioOutputPopoverViewModel.h"
#include "player/LanguagePopoverViewModel.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/FakeVirtualAudioDriver.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/FakeCrossAppBus.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"
#include "ui/QtTestApplication.h"
#include "ui/player/AppearancePopoverView.h"
#include "ui/foundation/Symbol.h"
#include "ui/player/AudioOutputPopoverView.h"
#include "ui/player/LanguagePopoverView.h"
#include "ui/player/PlayerWidgets.h"
#include "ui/settings/SettingsForm.h"
#include "ui/testing/Screenshot.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QSlider>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace tessarine::uitest {
namespace {

namespace shots = ui::testing;
using tessarine::testing::CapturingLog;
using tessarine::testing::FakeProcessRunner;
using tessarine::testing::FakeVirtualAudioDriver;
using tessarine::testing::InMemoryAudioSystem;
using tessarine::testing::ManualMainQueue;

// Shared fixture. shoot() is the one path from a live widget to a checked picture, and the derived
// fixtures only prepare the view models and views that they hand to it.
class PlayerPieces : public ::testing::Test {
protected:
    // GoogleTest calls SetUp() before each test body, so application() has run before any test
    // here creates a QWidget, which Qt does not allow without an application object. Member
    // initialisers of the fixtures run earlier still, so widgets must be made in the test body or
    // in open(), not as plain members.
    void SetUp() override { application(); }

    // Shows the widget, fits it to its content, then saves and checks its picture. The checks are
    // EXPECTs, so a blank or badly laid out picture is reported and the test goes on to its later
    // states. The widget stays visible afterwards, which lets a test click on it and shoot it
    // again under another name.
    void shoot(QWidget& widget, const QString& name, const QStringList& keyTexts) {
        widget.show();
        processEvents();
        // Events are processed on both sides of the fit: before it, so that pending model changes
        // and layout requests are in the content being measured, and after it, so that the new
        // size has reached the children before rendering.
        ui::fitToContent(widget);
        processEvents();
        const QImage image = shots::render(widget);
        // mkpath creates missing parent folders and also succeeds when the folder already exists,
        // so every call can make it without checking.
        QDir().mkpath(directory);
        const QString path = shots::save(image, directory, name);
        EXPECT_FALSE(path.isEmpty()) << name.toStdString();
        // A picture passes only when more than 0.2% of it counts as ink, a low bar that still
        // catches a widget that drew nothing.
        EXPECT_GT(shots::inkRatio(image), 0.002) << name.toStdString() << " is blank";
        const QStringList problems = shots::layoutProblems(widget, keyTexts);
        EXPECT_TRUE(problems.isEmpty()) << name.toStdString() << ":\n  " << problems.join("\n  ").toStdString();
    }

    QString directory = shots::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/player";
};

// Pure geometry, so it is a plain TEST without the fixture: no widget is created and no
// application is needed.
TEST(PopoverPosition, OpensBelowWhenItFitsElseAboveAndStaysOnTheScreen) {
    const QRect screen(0, 0, 1000, 800);
    const QSize size(300, 400);
    struct Case {
        QRect anchor;
        QPoint expected;
    };
    // Worked through for the first case: the button's middle is 400 + 20 = 420, less half the
    // popover's width gives 270, and its lower edge is 100 + 20 = 120. In the second, 520 + 400
    // passes 800, so the top becomes 500 - 400 = 100. In the last, below ends at 1000 and above
    // starts at -100, so the top is held at 800 - 400 = 400.
    const Case cases[] = {
        {QRect(400, 100, 40, 20), QPoint(270, 120)},   // below, centred on the button
        {QRect(400, 500, 40, 20), QPoint(270, 100)},   // no room below: above
        {QRect(0, 100, 40, 20), QPoint(0, 120)},       // kept inside the left edge
        {QRect(980, 100, 20, 20), QPoint(700, 120)},   // and the right one
        {QRect(400, 300, 40, 300), QPoint(270, 400)},  // neither fits: pushed up from below
    };
    for (const auto& c : cases) EXPECT_EQ(ui::popoverPosition(c.anchor, size, screen), c.expected) << c.anchor.y();
    // An available area that does not start at the origin (a panel on top).
    EXPECT_EQ(ui::popoverPosition(QRect(10, 30, 20, 10), QSize(100, 50), QRect(0, 28, 500, 400)), QPoint(0, 40));
}

TEST_F(PlayerPieces, APopoverReportsItsClosing) {
    QWidget anchor;
    anchor.resize(40, 20);
    anchor.show();
    auto* popover = new ui::Popover(new QLabel("x"), &anchor);
    int closed = 0;
    popover->onClosed = [&] { ++closed; };
    popover->showAt(&anchor);
    processEvents();
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(popover->windowFlags().testFlag(Qt::Popup));
    popover->close();
    // No events are processed between close() and this check, so onClosed has to be called from
    // within close() itself, and exactly once.
    EXPECT_EQ(closed, 1);
}

TEST_F(PlayerPieces, BadgesAndSummariesPerTier) {
    const std::pair<Language, ASRModel> verdicts[] = {
        {Language::english, ASRModel::parakeetV3},
        {Language::swedish, ASRModel::parakeetV3},
        {Language::german, ASRModel::qwen3ASR},
        {Language::japanese, ASRModel::parakeetV3},
    };
    // Parallel to verdicts: entry i names the screenshot of pair i. Adding a pair means adding a
    // name and raising the loop's bound of 4.
    const char* names[] = {"recommended", "above-threshold", "unknown", "unsupported"};
    for (int i = 0; i < 4; ++i) {
        // make() gives an optional that is dereferenced unchecked, so each pair in the table must
        // be one that it has information for.
        const auto info = *ASRLanguageInfo::make(verdicts[i].first, verdicts[i].second);
        QWidget panel;
        // A fixed width keeps the fit in shoot() from widening the panel, so a long summary has to
        // find its room in height.
        panel.setFixedWidth(300);
        auto* column = new QVBoxLayout(&panel);
        const auto badge = WERBadge::make(info);
        auto* badgeView = new ui::WERBadgeView(badge);
        column->addWidget(badgeView, 0, Qt::AlignLeft);
        const auto summary = WERSummary::make(info);
        column->addWidget(new ui::WERSummaryView(summary));
        EXPECT_EQ(badgeView->toolTip().toStdString(), info.sourceText());
        QStringList texts{QString::fromStdString(badge.text)};
        // The note is optional, so its wording is only demanded for the pairs whose summary
        // carries one.
        if (summary.note) texts << "Tessarine n'affiche que les mots";
        shoot(panel, QStringLiteral("wer-%1").arg(names[i]), texts);
    }
}

TEST_F(PlayerPieces, TheMascotFitsItsHeightKeepsItsProportionsAndIsHiddenFromScreenReaders) {
    for (auto expression :
         {Divor::Expression::stoked, Divor::Expression::cruise, Divor::Expression::wink, Divor::Expression::popcorn}) {
        ui::DivorView small(Divor{expression, 16});
        // The width follows from the height: 16 × 120 / 140 = 13.7, rounded to 14.
        EXPECT_EQ(small.sizeHint(), QSize(14, 16));  // the pictures are 120 × 140
        QWidget panel;
        auto* column = new QVBoxLayout(&panel);
        auto* view = new ui::DivorView(Divor{expression, 140});
        column->addWidget(view);
        EXPECT_EQ(view->sizeHint(), QSize(120, 140));
        const QString name = QString::fromUtf8(Divor::rawValue(expression).data());
        shoot(panel, "mascot-" + name, {});
        // Asked for after shoot() has shown the panel. Qt reports a widget that is not shown as
        // invisible anyway, so on a hidden view the check below would prove nothing about the
        // mascot.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
        ASSERT_NE(accessible, nullptr);
        EXPECT_TRUE(accessible->state().invisible);
        EXPECT_TRUE(accessible->text(QAccessible::Name).isEmpty());
    }
}

// Builds the language popover over a real repository and engine manager with fake surroundings.
// The order of the members matters: they are destroyed in reverse, so the view goes before its
// model, the model before the engines and the repository, and those before the queue, log and
// defaults they were built with.
class LanguagePopoverScreens : public PlayerPieces {
protected:
    // Must be called first in each test, since the four pointers are empty until then. Spanish is
    // a target language without a stored proficiency, and the level 0.43 is what the screenshots
    // expect to read as "43% (B1)".
    void open(const char* engine = nullptr) {
        // Stored before the engine manager is built from the same defaults, so the choice is
        // already there when it is constructed. With no argument the key stays unset.
        if (engine) defaults.setString("selectedASREngine", engine);
        UserProfile profile = UserProfile::defaultProfile();
        profile.targetLanguage = Language::french;
        profile.proficiencyLevel = 0.43;
        profile.targetLanguages = {Language::french, Language::german, Language::spanish};
        profile.languageProficiencies = {{"fr", 0.43}, {"de", 0.849}};
        profile.autoProficiencyEnabled = false;
        repository =
            std::make_unique<VocabularyRepository>(defaults, log, calculator, tracker, shared, bus, queue, profile);
        engines = std::make_unique<ASREngineManager>(ASREngineManager::Engines{}, defaults, queue, log);
        model = std::make_unique<LanguagePopoverViewModel>(*repository, *engines, defaults, notifications);
        view = std::make_unique<ui::LanguagePopoverView>(*model);
    }
    // Searches the view's current buttons on every call, so no button pointer is kept across a
    // click that may change the list. It returns nullptr for a language without a button, and the
    // tests click the result directly, so they must ask for one that is offered.
    ui::LanguageFlagButton* flag(Language language) {
        for (auto* b : view->flagButtons())
            if (b->flag().language == language) return b;
        return nullptr;
    }

    testsupport::TempDir dir;
    ManualMainQueue queue;
    CapturingLog log;
    MemoryUserDefaults defaults;
    NotificationCenter notifications;
    ParetoProficiencyCalculator calculator{queue, log, dir / "resources"};
    WordTracker tracker{queue, log, dir / "word_encounters.json"};
    testing::FakeCrossAppBus bus;
    SharedVocabularyFile shared{bus, queue, defaults, log, {dir / "shared", dir / "Tessarine AI" / "vocabulary.json"}};
    std::unique_ptr<VocabularyRepository> repository;
    std::unique_ptr<ASREngineManager> engines;
    std::unique_ptr<LanguagePopoverViewModel> model;
    std::unique_ptr<ui::LanguagePopoverView> view;
};

TEST_F(LanguagePopoverScreens, NormalChillAndRemote) {
    open();
    const QStringList common{"Langue d'apprentissage",
                             "Mode Chill",
                             "Détection automatique • Toutes langues",
                             "French",
                             "Niveau: 43% (B1)",
                             "Niveau de maîtrise",
                             "Mes langues",
                             "Autres langues"};
    shoot(*view, "language-popover", common + QStringList{"Tessarine n'affiche que les mots"});

    // The rest is one sequence on the same popover: the German click below also has to switch
    // chill mode off again, which only means something because it is on here.
    view->chillButton()->click();
    processEvents();
    EXPECT_TRUE(model->state().chillModeEnabled);
    shoot(*view, "language-popover-chill", common + QStringList{"vocabulaire", "Parakeet détecte automatiquement"});

    // Clicks reach the model: a flag, then the slider.
    flag(Language::german)->click();
    processEvents();
    EXPECT_EQ(repository->userProfile().targetLanguage, Language::german);
    EXPECT_FALSE(model->state().chillModeEnabled);
    // Position 12 must come out as 0.6, that is 12 steps of 0.05. The comparison allows for the
    // last bits, since 12 × 0.05 is not exactly 0.6 in binary. German is the target by now, so
    // this is no longer the French 0.43 from open().
    view->masterySlider()->setValue(12);
    EXPECT_DOUBLE_EQ(repository->userProfile().proficiencyLevel, 0.6);
    flag(Language::italian)->click();
    processEvents();
    // Italian was not among the profile's three languages, so the click has to add it, and at the
    // end of the list.
    EXPECT_EQ(repository->userProfile().targetLanguages.back(), Language::italian);
}

TEST_F(LanguagePopoverScreens, RemoteEngineWithoutVerdicts) {
    open("gpt-live-transcribe");
    shoot(*view, "language-popover-remote", {"French", "Niveau: 43% (B1)", "Autres langues"});
    // With this engine selected no flag may carry error-rate information, whatever its language.
    for (auto* b : view->flagButtons()) EXPECT_FALSE(b->flag().werInfo.has_value());
}

// Runs the real audio manager over an in-memory system. The members are declared in the order they
// depend on each other, and the three devices are added once the manager exists. Queued work waits
// in main until a test advances it, which is what lets a test stop halfway through a device
// change.
class AudioPopoverScreens : public PlayerPieces {
protected:
    InMemoryAudioSystem system;
    FakeVirtualAudioDriver driver{system};
    FakeProcessRunner processes;
    ManualMainQueue main;
    AudioOperationQueue operations{main, BlockingCalls::onCallingThread};
    NotificationCenter notifications;
    MemoryUserDefaults defaults;
    CapturingLog log;
    TessarineAudioManager manager{system, driver, processes, operations, notifications, defaults, main, log};
    AudioDeviceID speakers = system.addOutputDevice("Built-in Audio Analog Stereo", "alsa_output.analog-stereo");
    AudioDeviceID hdmi = system.addOutputDevice("GM204 HDMI Audio Digital Stereo", "alsa_output.hdmi");
    AudioDeviceID headphones = system.addOutputDevice("Casque Bluetooth", "bluez_output.headset");
    std::unique_ptr<AudioOutputPopoverViewModel> model;
    std::unique_ptr<ui::AudioOutputPopoverView> view;

    // The default output and the driver's devices are put in place before the view model is
    // created. The driver counts as two devices, an output and an input, and withDriver = false
    // leaves out both.
    void open(bool withDriver = true) {
        system.setDefault(AudioScope::output, speakers);
        if (withDriver) {
            system.addOutputDevice("Tessarine Audio", "tessarine_audio");
            system.addInputDevice("Tessarine Audio", "tessarine_audio_input");
        }
        model = std::make_unique<AudioOutputPopoverViewModel>(manager, main);
        view = std::make_unique<ui::AudioOutputPopoverView>(*model);
        // Called once the view exists, so the view is already there to follow the changes that
        // settle() then lets through.
        model->shown();
        settle();
    }
    // Moves the manual queue on by 30 seconds without real waiting, then lets Qt deliver what that
    // caused. In the other order the widgets could still show the state from before the queued
    // work.
    void settle() {
        main.advance(seconds(30));
        processEvents();
    }
};

const QStringList kAudioTexts{"Sortie audio", "Routage Tessarine", "Périphérique de sortie",
                              "Le routage Tessarine permet de capturer l'audio"};

TEST_F(AudioPopoverScreens, RoutingOffThenOn) {
    open();
    // Four outputs exist by now, but only the three real ones are listed: Tessarine Audio itself
    // must not be offered as a destination. ASSERT stops the test here because row 2 is indexed
    // further down.
    ASSERT_EQ(view->deviceRows().size(), 3u);
    shoot(*view, "audio-popover-off",
          kAudioTexts + QStringList{"Activer pour capturer l'audio système", "Casque Bluetooth"});
    view->routingSwitch()->click();
    // Checked before settle(), while the change is still under way. Only Qt events are processed
    // next, so the rows can turn disabled and be photographed without the change finishing.
    EXPECT_TRUE(model->state().isChangingDevice);
    processEvents();
    for (auto* row : view->deviceRows()) EXPECT_FALSE(row->isEnabled());
    shoot(*view, "audio-popover-changing", kAudioTexts);
    settle();
    EXPECT_TRUE(model->state().isRoutingEnabled);
    shoot(*view, "audio-popover-on", kAudioTexts + QStringList{"Capture audio activée"});

    view->deviceRows()[2]->click();
    settle();
    // The rows are fetched again after settling instead of keeping the clicked pointer, so this
    // reads the list as it stands after the change.
    EXPECT_TRUE(view->deviceRows()[2]->row().isSelected);
}

// As the player window opens it: in a popover under its button, with the
// device list coming after it is shown.
TEST_F(AudioPopoverScreens, SingleDeviceInItsPopover) {
    system.removeDevice(hdmi);
    system.removeDevice(headphones);
    system.setDefault(AudioScope::output, speakers);
    system.addOutputDevice("Tessarine Audio", "tessarine_audio");
    system.addInputDevice("Tessarine Audio", "tessarine_audio_input");
    QWidget anchor;
    anchor.setGeometry(200, 100, 30, 30);
    anchor.show();
    // Filled in by the factory lambda when the host builds its view. It only observes: the view
    // belongs to the widgets around it.
    ui::AudioOutputPopoverView* content = nullptr;
    auto* host = new ui::ModelHost<AudioOutputPopoverViewModel>(
        std::make_unique<AudioOutputPopoverViewModel>(manager, main),
        [&](AudioOutputPopoverViewModel& m) { return content = new ui::AudioOutputPopoverView(m); });
    // Declared after anchor, so it is destroyed before the widget it was opened on.
    ui::Popover popover(host, &anchor);
    popover.showAt(&anchor);
    settle();
    ASSERT_EQ(content->deviceRows().size(), 1u);
    // Rendered at the size the popover has taken by itself. shoot() would fit it to its content
    // first, which could hide a popover that failed to grow when the device row arrived.
    const QImage image = shots::render(popover);
    QDir().mkpath(directory);
    EXPECT_FALSE(shots::save(image, directory, "audio-popover-single-device").isEmpty());
    const QStringList problems = shots::layoutProblems(
        popover, kAudioTexts + QStringList{"Activer pour capturer l'audio système", "Built-in Audio Analog Stereo"});
    EXPECT_TRUE(problems.isEmpty()) << problems.join("\n  ").toStdString();

    // Each line where it belongs: the routing's detail under its title, and
    // the info symbol beside the first line of its text.
    const auto inPopover = [&](const QWidget* w) { return QRect(w->mapTo(&popover, QPoint(0, 0)), w->size()); };
    // Gives the first visible label whose text starts this way, or nullptr. Hidden labels are
    // skipped because their geometry says nothing about what is drawn.
    const auto textOf = [&](const QString& start) -> QLabel* {
        for (QLabel* label : popover.findChildren<QLabel*>())
            if (label->isVisible() && label->text().startsWith(start)) return label;
        return nullptr;
    };
    const QLabel* title = textOf("Routage Tessarine");
    const QLabel* detail = textOf("Activer pour capturer");
    const QLabel* info = textOf("Le routage Tessarine permet");
    ASSERT_TRUE(title && detail && info);
    // QRect::bottom() is the last row inside the rectangle. A title 20 high at 10 has bottom 29,
    // so the detail may start at 28: an overlap of two rows is tolerated.
    EXPECT_GE(inPopover(detail).top(), inPopover(title).bottom() - 1) << "the detail is drawn over its title";
    const ui::SymbolView* symbol = nullptr;
    // No meta-object of its own: told apart by its type.
    for (const QWidget* w : popover.findChildren<QWidget*>())
        if (const auto* s = dynamic_cast<const ui::SymbolView*>(w); s && s->symbolName() == "info.circle") symbol = s;
    ASSERT_TRUE(symbol);
    // Where the label draws its lines in its room.
    const int slack = info->contentsRect().height() - info->heightForWidth(info->width());
    // The unused height goes above the text, below it or half to each side, depending on the
    // alignment. With 50 of room and 34 of text the slack is 16, so the text starts 0, 8 or 16
    // down for top, centre or bottom.
    const Qt::Alignment vertical = info->alignment() & Qt::AlignVertical_Mask;
    const int textTop = inPopover(info).top() + info->contentsRect().top() +
                        (vertical == Qt::AlignBottom ? slack
                         : vertical == Qt::AlignTop  ? 0
                                                     : slack / 2);
    const int firstLineMiddle = textTop + info->fontMetrics().height() / 2;
    // Middles are compared, not top edges, because symbol and line differ in height. Up to 3
    // pixels either way are accepted.
    EXPECT_LE(std::abs(inPopover(symbol).center().y() - firstLineMiddle), 3)
        << "the info symbol is not beside its text's first line";
}

TEST_F(AudioPopoverScreens, WithoutDriverAndWithAnError) {
    open(false);
    shoot(*view, "audio-popover-no-driver", kAudioTexts + QStringList{"Driver Tessarine Audio non installé"});
    view->routingSwitch()->click();
    settle();
    ASSERT_TRUE(model->state().errorMessage.has_value());
    // The click itself toggles the switch, so it has to be put back once turning the routing on
    // has failed.
    EXPECT_FALSE(view->routingSwitch()->isChecked());
    shoot(*view, "audio-popover-error",
          kAudioTexts +
              QStringList{"Driver Tessarine Audio non installé", QString::fromStdString(*model->state().errorMessage)});
}

// Does not use open(), which would make the speakers the default output. The switch is clicked
// with no device at all, so the picture has to show both the empty list and the message about the
// missing output.
TEST_F(AudioPopoverScreens, NoDevice) {
    system.removeDevice(speakers);
    system.removeDevice(hdmi);
    system.removeDevice(headphones);
    // The device is gone, so its id must not stay behind in the fixture.
    speakers = 0;
    model = std::make_unique<AudioOutputPopoverViewModel>(manager, main);
    view = std::make_unique<ui::AudioOutputPopoverView>(*model);
    settle();
    view->routingSwitch()->click();
    settle();
    shoot(*view, "audio-popover-no-device",
          kAudioTexts + QStringList{"Aucun périphérique détecté", "Aucun périphérique de sortie audio trouvé"});
}

TEST_F(PlayerPieces, AppearanceDefaultAndCustomColour) {
    MemoryUserDefaults defaults;
    AppearancePopoverViewModel model(defaults);
    ui::AppearancePopoverView view(model);
    const QStringList texts{"Look at this.", "Fond des sous-titres", "Opaque", "Transparent", "Couleur"};
    EXPECT_EQ(view.opacitySlider()->value(), 9);
    EXPECT_EQ(view.swatches()[0]->toolTip(), "Graphite");
    EXPECT_EQ(view.pickerButton()->toolTip(), "Autre couleur");
    shoot(view, "appearance-popover", texts);

    view.opacitySlider()->setValue(4);
    // No events are processed in between: moving the slider must write to the defaults at once.
    // The value is absent until something stores it, so the dereference relies on the line above.
    EXPECT_DOUBLE_EQ(*defaults.doubleValue("windowOpacity"), 0.2);
    view.swatches()[3]->click();
    EXPECT_EQ(defaults.stringValue("windowBackgroundColor"), "#0F3460");
    // Hands the model a colour directly, so that no colour dialog has to be opened. The components
    // 2E, 7D and 32 must be stored as upper-case hex, in red, green, blue order, replacing the
    // swatch's colour under the same key.
    model.setPickerColor(ui::fromQColor(QColor(0x2E, 0x7D, 0x32)));
    EXPECT_EQ(defaults.stringValue("windowBackgroundColor"), "#2E7D32");
    processEvents();
    shoot(view, "appearance-popover-custom", texts);
}

}  // namespace
}  // namespace tessarine::uitest
