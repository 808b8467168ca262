// The settings window rendered to <build>/screenshots/settings/*.png: each
// tab as the program makes it (its own services on a private home), in the
// program's font and again in GNOME's Cantarell (settings/cantarell/); and,
// over view models of the test's own, the add-language sheet (normal,
// everything added, each alert), the translation packs in every state and
// the account tab signed in and out.

#include "app/SettingsWindowContent.h"
#include "settings/AccountSettingsViewModel.h"
#include "settings/MainSettingsViewModel.h"

#include "platform/testing/FakeUrlOpener.h"
#include "settings/SettingsFixture.h"
#include "support/TempDir.h"
#include "ui/QtTestApplication.h"
#include "ui/settings/AccountSettingsView.h"
#include "ui/settings/AddLanguageSheetView.h"
#include "ui/settings/LanguageSettingsView.h"
#include "ui/settings/MainSettingsView.h"
#include "ui/settings/SettingsForm.h"
#include "ui/settings/TranslationPacksView.h"
#include "ui/foundation/Style.h"
#include "ui/testing/Screenshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFontInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

namespace tessarine::ui {
namespace {

namespace shots = ui::testing;

// Stands in for the companion player's account, with answers that are plain public fields a test
// can write. Writing a field tells nobody: subscribers hear of it through `changes`, so a test
// first sets `signedIn` and `email` and then sets `changes`, otherwise a view would be told to
// refresh while the old values are still there.
class SettingsAccount final : public CompanionAccount {
public:
    bool isInstalled() const override { return installed; }
    bool isSignedIn() const override { return signedIn; }
    std::optional<std::string> accountEmail() const override { return email; }
    void openPlayer() override {}
    Subscription subscribe(std::function<void()> h) override {
        // The number `changes` holds is dropped, since the handler takes no argument and reads the
        // fields again. The handler is moved into the lambda so that it lives as long as the
        // subscription needs it.
        return changes.subscribe([h = std::move(h)](const int&) { h(); });
    }
    bool installed = true, signedIn = false;
    std::optional<std::string> email;
    Observable<int> changes{0};
};

// Says that an update check is possible and does nothing when one is asked for, so the account tab
// can show its update button without any real check being started.
class SettingsUpdater final : public UpdateChecker {
public:
    bool canCheckForUpdates() const override { return true; }
    void checkForUpdates() override {}
    Subscription subscribe(std::function<void()> h) override {
        return changes.subscribe([h = std::move(h)](const int&) { h(); });
    }
    Observable<int> changes{0};
};

// Runs views over the test's own services. The models and views are locals of the test bodies and
// hold references to these members, which is sound because the fixture outlives the body of its
// test.
class SettingsWindowScreenshots : public testfixtures::SettingsFixture {
protected:
    QString directory = shots::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/settings";

    // Qt needs its application object before the first widget, and the test bodies build widgets
    // straight away.
    void SetUp() override { uitest::application(); }
    // Runs after the body's views are destroyed, so events they left behind are handled here and
    // not in the next test.
    void TearDown() override { uitest::processEvents(); }

    // Renders the widget, saves the picture, then checks it for being blank and for layout
    // problems, `keyTexts` being the texts that must be found. The checks are EXPECT and not
    // ASSERT, so a failing one still leaves the picture on disk and lets the following shots of
    // the test be taken.
    void shoot(QWidget& widget, const QString& name, const QStringList& keyTexts) {
        uitest::processEvents();  // layouts of rebuilt rows settle
        const QImage image = shots::render(widget);
        QDir().mkpath(directory);
        EXPECT_FALSE(shots::save(image, directory, name).isEmpty()) << name.toStdString();
        EXPECT_GT(shots::inkRatio(image), 0.01) << name.toStdString() << " is blank";
        const QStringList problems = shots::layoutProblems(widget, keyTexts);
        EXPECT_TRUE(problems.isEmpty()) << name.toStdString() << ":\n  " << problems.join("\n  ").toStdString();
    }
    // Everything the queue and the worker have, at once.
    void settleAll() {
        // Two passes are made because handling the Qt events between them can queue new work,
        // which a single settle() would leave waiting.
        settle();
        uitest::processEvents();
        settle();
    }
    // Gives a factory to the languages and account tabs and leaves the others as the struct has
    // them. The tab bar test still clicks those others and expects new content for each, so the
    // view has to cope with a tab that has no factory.
    SettingsTabFactories factories() {
        SettingsTabFactories f;
        // The view is built on a reference to its model, so the model is handed over in a
        // unique_ptr to the returned widget, which keeps the two together.
        f.languages = [this]() -> QWidget* {
            return new ModelHost<LanguageSettingsViewModel>(
                std::make_unique<LanguageSettingsViewModel>(languageServices(),
                                                            [](Language l) { return std::string(englishName(l)); }),
                [](LanguageSettingsViewModel& m) { return new LanguageSettingsView(m); });
        };
        // The model and view built here refer to this fixture's account, updater, defaults and URL
        // opener, so the returned widget must be gone before the fixture is.
        f.account = [this]() -> QWidget* {
            return new ModelHost<AccountSettingsViewModel>(
                std::make_unique<AccountSettingsViewModel>(account, updater, defaults, BuildVersion{"1.4.0", "57"},
                                                           "file:///licences"),
                [this](AccountSettingsViewModel& m) { return new AccountSettingsView(m, urls); });
        };
        return f;
    }

    SettingsAccount account;
    SettingsUpdater updater;
    tessarine::testing::FakeUrlOpener urls;
};

// The texts each tab shows first, as the program makes it.
QStringList keyTextsOf(SettingsTab tab) {
    // There is no default case, so a compiler can warn when a tab is added without its texts. Such
    // a tab would fall through to the empty list below, and its screenshot would then be checked
    // for no text at all.
    switch (tab) {
        case SettingsTab::account: return {"Compte", "Afficher l'assistant au prochain lancement"};
        case SettingsTab::engines:
            return {"Moteurs", "Choix de l'IA", "Langue que j'apprends", "Pour d'autres langues", "Parakeet"};
        case SettingsTab::display: return {"Sous-titres", "Couleurs", "Apparence", "Réactivité"};
        case SettingsTab::languages: return {"Ma langue", "Langues que j'apprends"};
        case SettingsTab::statistics: return {"Ma progression", "Mes mots"};
        case SettingsTab::troubleshooting: return {"Dépannage", "Son des vidéos", "Pas de sous-titres ?"};
    }
    return {};
}

// The program's text font, or GNOME's, for as long as this lives.
class TextFamily {
public:
    // The current font is saved before the early return, so the destructor can restore it in both
    // cases. An empty family changes nothing.
    explicit TextFamily(const QString& family) : saved_(QApplication::font()) {
        if (family.isEmpty()) return;
        QFont font = saved_;
        // setFamilies replaces the whole list of families, so the emoji family has to be named
        // again as the fallback; size and weight come from the copied font.
        font.setFamilies({family, QString::fromUtf8(ui::kEmojiFamily)});
        QApplication::setFont(font);
    }
    ~TextFamily() { QApplication::setFont(saved_); }
    // A copy would restore the saved font at its own end, possibly while the original is still
    // meant to hold the other one.
    TextFamily(const TextFamily&) = delete;
    TextFamily& operator=(const TextFamily&) = delete;

private:
    QFont saved_;
};

// One parameter of the tab screenshots. `name` becomes the end of the test's name, so it must keep
// to letters, digits and underscores. `family` is tested by its first character, so "no family" is
// an empty string and never a null pointer.
struct FontSet {
    const char* name;
    const char* family;  // empty: the program's own
    // Appended directly to ".../settings", so it brings its own slash: "/cantarell" gives
    // ".../settings/cantarell", and "" gives ".../settings" itself.
    const char* folder;  // under settings/
};

// Prepares the surroundings for the program's real services. The private home and the bus address
// are members, so they are in place before the test body makes AppServices and are undone after it
// is destroyed.
class SettingsWindowTabScreenshots : public ::testing::TestWithParam<FontSet> {
protected:
    void SetUp() override { uitest::application(); }
    void TearDown() override { uitest::processEvents(); }

    // Declared before `bus`, whose initializer reads its root.
    tessarine::testsupport::TempXdgHome home;
    // Names a socket that nothing here creates, so the services cannot reach the session bus of
    // the person running the tests.
    tessarine::testsupport::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS",
                                          std::string("unix:path=") + (home.root() / "no-bus").string()};
};

// Builds the window's content as the program does, then clicks through the tabs and saves a
// picture of each. A tab's problems are gathered and reported without stopping the loop, so one
// run shows the state of every tab.
TEST_P(SettingsWindowTabScreenshots, EveryTabAsTheProgramMakesIt) {
    // Comes first so that the widgets are made under the chosen font, and so that the old font
    // returns only after they are gone, even when an ASSERT leaves early.
    const TextFamily family(QString::fromUtf8(GetParam().family));
    if (*GetParam().family != 0) {
        // Qt silently substitutes another font for a missing one. QFontInfo gives the family
        // really used, so this stops the test before pictures in the wrong font are saved under
        // this one's folder.
        ASSERT_EQ(QFontInfo(QApplication::font()).family(), QString::fromUtf8(GetParam().family))
            << "the font is missing; scripts/setup installs it (scripts/packages/ui.txt)";
    }
    const QString directory = shots::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/settings" +
                              QString::fromUtf8(GetParam().folder);
    QDir().mkpath(directory);
    AppServices services;
    UnavailableUpdateChecker updater;
    // Declared after `services` and `updater`, which the content uses, so that it is destroyed
    // before them.
    std::unique_ptr<QWidget> content(
        makeSettingsWindowContent(services, programSettingsWindowParts(services, updater)));
    content->show();
    auto* view = uitest::findWidget<MainSettingsView>(content.get());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->size(), QSize(700, 640));
    EXPECT_TRUE(view->tabButton(SettingsTab::engines)->tab().isSelected);

    // The engines tab as the window opens, then every other one in the bar's order.
    std::vector<SettingsTab> order{SettingsTab::engines};
    for (SettingsTab tab : kAllSettingsTabs)
        if (tab != SettingsTab::engines) order.push_back(tab);
    int n = 1;
    for (SettingsTab tab : order) {
        // The first click falls on the engines tab, which is already selected; the later ones each
        // change the tab.
        view->tabButton(tab)->click();
        uitest::processEvents();
        // Numbers follow the order of the clicks, padded to two digits: with n at 1 the engines
        // tab gives "01-tab-" and its raw value, and the next tab "02-tab-". fromUtf8 reads up to
        // a terminating zero, so the raw value's text has to end with one.
        const QString name =
            QString("%1-tab-%2").arg(n++, 2, 10, QChar('0')).arg(QString::fromUtf8(rawValue(tab).data()));
        const QImage image = shots::render(*view);
        EXPECT_FALSE(shots::save(image, directory, name).isEmpty()) << name.toStdString();
        EXPECT_GT(shots::inkRatio(image), 0.01) << name.toStdString() << " is blank";
        // The tab's own view, not a placeholder naming it.
        QStringList problems = shots::layoutProblems(*view, keyTextsOf(tab));
        if (const auto* placeholder = qobject_cast<const QLabel*>(view->content()))
            problems << "a placeholder: \"" + placeholder->text() + "\"";
        EXPECT_TRUE(problems.isEmpty()) << name.toStdString() << ":\n  " << problems.join("\n  ").toStdString();
    }
    // The widgets go first and the events they leave are handled next, while the services still
    // exist; leaving it to the end of the scope would give no such chance.
    content.reset();
    uitest::processEvents();
}

// The last argument names the two runs after their font sets, so that a failure or a test filter
// shows which font is meant.
INSTANTIATE_TEST_SUITE_P(Font, SettingsWindowTabScreenshots,
                         ::testing::Values(FontSet{"ProgramFont", "", ""},
                                           FontSet{"Cantarell", "Cantarell", "/cantarell"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The bar's behaviour over the test's own languages and account tabs.
TEST_F(SettingsWindowScreenshots, TheTabBarSelectsAndKeeps) {
    backend.setAvailability("en", "fr", TranslationAvailability::supported);
    MainSettingsViewModel model(localization());
    MainSettingsView view(model, factories());
    view.show();
    EXPECT_EQ(view.size(), QSize(700, 640));
    EXPECT_TRUE(view.tabButton(SettingsTab::engines)->tab().isSelected);
    for (SettingsTab tab : kAllSettingsTabs) {
        // Engines is already selected, and clicking the shown tab keeps its content, so the check
        // for new content below would fail for it.
        if (tab == SettingsTab::engines) continue;
        QWidget* before = view.content();
        view.tabButton(tab)->click();
        settleAll();
        EXPECT_NE(view.content(), before);
        EXPECT_TRUE(view.tabButton(tab)->tab().isSelected);
    }
    // A click in a button's padding, off its symbol and title, selects the tab.
    SettingsTabButton* statistics = view.tabButton(SettingsTab::statistics);
    const QPoint padding(2, 2);
    // The events go straight to the button, whatever child lies at that point. `buttons` is the
    // state after the event: left still held for the press, none for the release.
    QMouseEvent press(QEvent::MouseButtonPress, padding, statistics->mapToGlobal(padding), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, padding, statistics->mapToGlobal(padding), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(statistics, &press);
    QCoreApplication::sendEvent(statistics, &release);
    // Read from the model and not from the button, which shows that the click went all the way
    // through.
    EXPECT_EQ(model.state().selectedTab, SettingsTab::statistics);
    // Moves off the statistics tab, so that the next click is one on a tab already shown.
    view.tabButton(SettingsTab::troubleshooting)->click();

    // Clicking the shown tab keeps its content.
    QWidget* shown = view.content();
    view.tabButton(SettingsTab::troubleshooting)->click();
    EXPECT_EQ(view.content(), shown);
}

TEST_F(SettingsWindowScreenshots, LanguagesTabWithAnOpenLevelEditor) {
    LanguageSettingsViewModel model(languageServices(), [](Language l) { return std::string(englishName(l)); });
    LanguageSettingsView view(model);
    view.resize(700, 590);
    view.show();
    settleAll();
    ASSERT_NE(view.row(Language::english), nullptr);
    view.row(Language::english)->chevron->click();
    // The row is looked up again after the click, because opening the editor can rebuild the rows
    // and leave an earlier pointer stale.
    ASSERT_NE(view.row(Language::english)->slider, nullptr);
    EXPECT_NE(view.row(Language::english)->remove, nullptr);
    shoot(view, "10-languages-expanded",
          {"Ma langue", "Langues que j'apprends", "Niveau de maîtrise", "Retirer cette langue", "Ajouter une langue",
           "Traduction hors connexion"});

    // A click anywhere in the Spanish row's header makes it active.
    const auto* spanish = view.row(Language::spanish);
    ASSERT_NE(spanish, nullptr);
    QWidget* header = spanish->select;
    // Three pixels in from the top right: in a header 600 wide this is (597, 3), away from the
    // text at the left.
    const QPoint corner(header->width() - 3, 3);
    QMouseEvent press(QEvent::MouseButtonPress, corner, header->mapToGlobal(corner), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, corner, header->mapToGlobal(corner), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(header, &press);
    QCoreApplication::sendEvent(header, &release);
    // Checked before settling: the choice must be stored by the time the click returns. The
    // clearing of the cache may come later, so its log line is looked for after settleAll().
    EXPECT_EQ(stored().targetLanguage, Language::spanish);
    settleAll();
    // Exactly one line is expected, so a press and release that switched twice would fail here.
    EXPECT_EQ(log.linesStartingWith("🗑️ Cleared translation cache after switching to Spanish").size(), 1u);

    // The native picker offers the 28 languages; the switch is saved.
    EXPECT_EQ(view.nativePicker()->count(), 28);
    view.autoAdjustSwitch()->click();
    EXPECT_TRUE(stored().autoProficiencyEnabled);
}

// Takes one sheet through a refused alert and an accepted one, then opens a second sheet with
// nothing left to add. Accepting closes the first sheet, so `sheet` must not be used after that;
// the later steps ask the view for its current one.
TEST_F(SettingsWindowScreenshots, AddLanguageSheetNormalAllAddedAndEachAlert) {
    LanguageSettingsViewModel model(languageServices(), [](Language l) { return std::string(englishName(l)); });
    LanguageSettingsView view(model);
    view.resize(700, 590);
    view.show();
    view.addLanguageButton()->click();
    ASSERT_NE(view.sheet(), nullptr);
    auto* sheet = view.sheet();
    EXPECT_EQ(sheet->size(), QSize(420, 530));
    shoot(*sheet, "20-add-language", {"Ajouter une langue", "Choisir une langue", "Niveau de départ", "Niveau: 10%"});

    // Danish is above the threshold for the default engine.
    model.addLanguageSheet()->select(Language::danish);
    sheet->content()->addButton()->click();
    uitest::processEvents();
    ASSERT_NE(sheet->content()->confirmationBox(), nullptr);
    EXPECT_EQ(sheet->content()->confirmationBox()->windowTitle(), "Taux d'erreur au-dessus de la recommandation");
    // The title is the alert's main text: a dialog attached to its window may get no title bar.
    EXPECT_EQ(sheet->content()->confirmationBox()->text(), "Taux d'erreur au-dessus de la recommandation");
    shoot(*sheet->content()->confirmationBox(), "21-alert-above-threshold", {"Comprendre, ajouter quand même"});
    // Dismissing the alert must also clear the pending confirmation in the model, or the refused
    // language would still be waiting when the next one is added.
    sheet->content()->confirmationBox()->reject();
    uitest::processEvents();
    EXPECT_FALSE(model.addLanguageSheet()->state().pendingConfirmation.has_value());

    model.addLanguageSheet()->select(Language::japanese);
    sheet->content()->addButton()->click();
    uitest::processEvents();
    ASSERT_NE(sheet->content()->confirmationBox(), nullptr);
    EXPECT_EQ(sheet->content()->confirmationBox()->windowTitle(), "Non supporté par Parakeet v3");
    // The title is the alert's main text: a dialog attached to its window may get no title bar.
    EXPECT_EQ(sheet->content()->confirmationBox()->text(), "Non supporté par Parakeet v3");
    shoot(*sheet->content()->confirmationBox(), "22-alert-unsupported", {"Annuler"});
    // Adding anyway closes the sheet.
    for (auto* button : sheet->content()->confirmationBox()->buttons())
        if (button->text() == "Comprendre, ajouter quand même") button->click();
    uitest::processEvents();
    // A new language goes to the end of the list, so the last entry tells whether Japanese was
    // stored.
    EXPECT_EQ(stored().targetLanguages.back(), Language::japanese);
    EXPECT_EQ(view.sheet(), nullptr);

    // Everything added.
    UserProfile p = stored();
    // Makes every language but French a target. French is still missing from the list, yet the
    // sheet must say that all were added, so it may not count French as one left to offer.
    p.targetLanguages.clear();
    for (Language l : allLanguages())
        if (l != Language::french) p.targetLanguages.push_back(l);
    // Stored before the button is clicked, so that the sheet opens on the full list.
    repository().setUserProfile(p);
    view.addLanguageButton()->click();
    ASSERT_NE(view.sheet(), nullptr);
    EXPECT_FALSE(view.sheet()->content()->addButton()->isEnabled());
    shoot(*view.sheet(), "23-add-language-all-added", {"Toutes les langues ont été ajoutées !"});
    view.sheet()->content()->cancelButton()->click();
    uitest::processEvents();
    EXPECT_EQ(view.sheet(), nullptr);
}

TEST_F(SettingsWindowScreenshots, TranslationPacksInEveryState) {
    // The three answers cover both directions with Spanish but only one with English. Nothing is
    // set here for French to English, while the second shot expects "Non supporté" beside the
    // other states.
    backend.setAvailability("en", "fr", TranslationAvailability::supported);
    backend.setAvailability("es", "fr", TranslationAvailability::installed);
    backend.setAvailability("fr", "es", TranslationAvailability::supported);
    TranslationPacksDownloader packs(
        {translation,
         installer,
         [](const LanguagePair&) -> std::optional<std::string> { return "apertium-fr-es"; },
         queue,
         log,
         {},
         {}},
        Language::french, {Language::english, Language::spanish});
    TranslationPacksView view(packs);
    view.resize(600, 200);
    view.show();
    // Taken before settleAll(), while the availability questions are still waiting in the queue;
    // settling first would lose the "Vérification…" state.
    shoot(view, "30-packs-checking", {"English → French", "Vérification…"});
    settleAll();
    shoot(view, "31-packs-states", {"Installé", "Disponible au téléchargement", "Non supporté", "Télécharger"});
    // The fake installer keeps the request open until finishNext(), so settling here brings the
    // download to its running state without ending it.
    packs.download(LanguagePair{Language::french, Language::spanish});
    settleAll();
    shoot(view, "32-packs-downloading", {"Téléchargement…"});
    // Ends the install with an error message. The downloader must then forget the pair it was
    // downloading, just as it would have to after a success.
    installer.finishNext("Aborted by user");
    settleAll();
    EXPECT_FALSE(packs.state().downloadingPair.has_value());

    // French is both the native language and the sole target, so no pair of different languages
    // exists and the view falls back to its hint. The package lookup can stay empty because
    // nothing is downloaded.
    TranslationPacksDownloader none({translation, installer, {}, queue, log, {}, {}}, Language::french,
                                    {Language::french});
    TranslationPacksView empty(none);
    empty.resize(600, 60);
    empty.show();
    shoot(empty, "33-packs-empty", {"Ajoutez d'abord une langue en apprentissage différente de votre langue native."});
}

TEST_F(SettingsWindowScreenshots, AccountTabSignedInAndOut) {
    // With no build number the version is expected as "1.4.0 (?)".
    AccountSettingsViewModel model(account, updater, defaults, BuildVersion{"1.4.0", std::nullopt}, "file:///licences");
    AccountSettingsView view(model, urls);
    view.resize(700, 590);
    view.show();
    shoot(view, "40-account-signed-out",
          {"Pas encore connecté", "Ouvrir le Player", "Afficher l'assistant au prochain lancement", "1.4.0 (?)",
           "Rechercher les mises à jour…", "Licences des données"});
    account.signedIn = true;
    account.email = "lea@example.org";
    // Set last, once both fields hold their new values. The value differs from the initial 0, so
    // it counts as a change.
    account.changes.set(1);
    shoot(view, "41-account-signed-in", {"lea@example.org", "Connecté avec Tessarine Player"});

    view.onboardingToggle()->click();
    EXPECT_EQ(defaults.boolValue("showOnboardingOnLaunch"), true);
    view.licenceLink()->click();
    // Comparing the whole list also shows that nothing else was opened earlier in the test.
    EXPECT_EQ(urls.opened, std::vector<std::string>{"file:///licences"});
}

}  // namespace
}  // namespace tessarine::ui
