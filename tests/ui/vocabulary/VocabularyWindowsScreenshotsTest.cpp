// The vocabulary window, its detail sheet, the statistics view and the
// session rows over a real store, rendered to
// <build>/screenshots/vocabulary/*.png.

#include "learner/LanguageStatisticsViewModel.h"
#include "learner/StoreFixture.h"
#include "learner/VocabularyExporter.h"
#include "learner/VocabularyViewModel.h"
#include "platform/testing/FakeClipboard.h"
#include "platform/testing/FakeSavePanel.h"
#include "ui/QtTestApplication.h"
#include "ui/player/PlayerWidgets.h"
#include "ui/testing/Screenshot.h"
#include "ui/vocabulary/LanguageStatisticsView.h"
#include "ui/vocabulary/SessionRowView.h"
#include "ui/vocabulary/VocabularyDetailView.h"
#include "ui/vocabulary/VocabularyListView.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessarine::ui {
namespace {

namespace shots = ui::testing;
using testfixtures::word;

// The store, its queue, log and write faults come from StoreFixture. Tests fill the repository,
// build a view model and a view over it, and pass the view to shoot().
class VocabularyWindowsScreenshots : public testfixtures::StoreFixture {
protected:
    QString directory = shots::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/vocabulary";

    void SetUp() override { uitest::application(); }
    void TearDown() override { uitest::processEvents(); }

    // Checks the picture as well as the widget: it must be saved, not be blank, and have the key
    // texts laid out. Texts that depend on a view's state are therefore passed in by each call.
    void shoot(QWidget& widget, const QString& name, const QStringList& keyTexts) {
        const QImage image = shots::render(widget);
        QDir().mkpath(directory);
        EXPECT_FALSE(shots::save(image, directory, name).isEmpty()) << name.toStdString();
        EXPECT_GT(shots::inkRatio(image), 0.01) << name.toStdString() << " is blank";
        const QStringList problems = shots::layoutProblems(widget, keyTexts);
        EXPECT_TRUE(problems.isEmpty()) << name.toStdString() << ":\n  " << problems.join("\n  ").toStdString();
    }

    // Works on its own copy of the item, so the result can go straight into add() without touching
    // a shared one.
    static VocabularyItem rich(VocabularyItem item, MasteryLevel level, std::optional<CEFRLevel> cefr) {
        item.masteryLevel = level;
        item.cefrLevel = cefr;
        return item;
    }

    // Stands in for the save dialog: after an export has asked for a file, the test answers with
    // choose() or cancel().
    tessarine::testing::FakeSavePanel panel;
    tessarine::testing::FakeClipboard clipboard;
};

TEST_F(VocabularyWindowsScreenshots, EmptyVocabularyWindow) {
    // The model and the exporter are handed to the view and declared before it, so they are
    // destroyed after it. The other tests keep this order too.
    VocabularyViewModel model(repository(), queue);
    VocabularyExporter exporter(repository(), panel, log);
    VocabularyListView view(model, exporter);
    view.resize(600, 500);
    view.show();
    EXPECT_TRUE(view.showsEmptyState());
    EXPECT_EQ(view.languageMenu()->count(), 29);
    EXPECT_EQ(view.languageMenu()->currentText(), "French");
    shoot(view, "01-empty",
          {"My Vocabulary", "No vocabulary items", "Click on words while watching to add them here", "Total",
           "Mastered", "Learning", "New"});
}

TEST_F(VocabularyWindowsScreenshots, RowsOfEachLevelAndBadgeWithTheirActions) {
    const Date now = Date::fromUnixSeconds(kNowUnix);
    auto reviewedLater =
        rich(word("bibliothèque", 1, Language::french, "library"), MasteryLevel::familiar, CEFRLevel::b2);
    reviewedLater.reviewCount = 3;
    // One day (86400 s) before the fixture's now, so that this row has both a review count and a
    // past review.
    reviewedLater.lastReviewed = now + -86400.0;
    auto withContext = rich(word("chat", 2, Language::french, "cat"), MasteryLevel::new_, CEFRLevel::a1);
    withContext.sourceContext =
        "Le chat dort sur le canapé depuis ce matin, et il ne semble pas vouloir se réveiller "
        "avant ce soir, malgré le bruit de la rue.";
    // The numbers given to word() set the order of the rows. Newest first gives épanouissement
    // (4), maison (3), chat (2), bibliothèque (1), which is why "chat" is at index 2 below.
    add({reviewedLater, withContext,
         rich(word("maison", 3, Language::french, "house"), MasteryLevel::learning, std::nullopt),
         rich(word("épanouissement", 4, Language::french, "fulfilment"), MasteryLevel::mastered, CEFRLevel::c1)});
    VocabularyViewModel model(repository(), queue);
    VocabularyExporter exporter(repository(), panel, log);
    VocabularyListView view(model, exporter);
    view.resize(600, 500);
    view.show();
    EXPECT_FALSE(view.showsEmptyState());
    ASSERT_EQ(view.listModel()->rowCount(), 4);
    shoot(view, "02-rows", {"My Vocabulary"});
    EXPECT_EQ(view.searchField()->placeholderText(), "Search vocabulary...");
    // At the default 600 px the prompt is shown whole, not cut to "Search vo…".
    EXPECT_GE(view.searchField()->width(),
              view.searchField()->fontMetrics().horizontalAdvance(view.searchField()->placeholderText()) + 8);

    // The checkmark of the due row "chat" (third row, newest first) marks it reviewed.
    const QModelIndex chatIndex = view.listModel()->index(2);
    // Makes sure the row is the expected one before clicking by position, so that a change in
    // sorting fails here and not in a confusing way later.
    ASSERT_EQ(view.listModel()->item(2).lemma, "chat");
    const QRect rect = view.list()->visualRect(chatIndex);
    // The delegate paints the buttons, so there are no button widgets to click; their places are
    // computed from the row's rectangle. Index 2 is the checkmark and index 0 the trash.
    const auto buttons = VocabularyRowDelegate::buttonRects(rect, true);
    ASSERT_EQ(buttons.size(), 3u);
    const QPoint reviewPoint = buttons[2].second.center();
    // visualRect() gives viewport coordinates, so both mouse events go to the viewport and not to
    // the list itself.
    QMouseEvent press(QEvent::MouseButtonPress, reviewPoint, view.list()->viewport()->mapToGlobal(reviewPoint),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, reviewPoint, view.list()->viewport()->mapToGlobal(reviewPoint),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.list()->viewport(), &press);
    QCoreApplication::sendEvent(view.list()->viewport(), &release);
    EXPECT_EQ(view.listModel()->item(2).reviewCount, 1);
    shoot(view, "03-after-review", {});
    EXPECT_EQ(model.rowTexts(view.listModel()->item(2)).reviews, "1 reviews");

    // The trash button removes the row at once.
    const QRect first = view.list()->visualRect(view.listModel()->index(0));
    const QPoint trash = VocabularyRowDelegate::buttonRects(first, true)[0].second.center();
    QMouseEvent trashPress(QEvent::MouseButtonPress, trash, view.list()->viewport()->mapToGlobal(trash), Qt::LeftButton,
                           Qt::LeftButton, Qt::NoModifier);
    QMouseEvent trashRelease(QEvent::MouseButtonRelease, trash, view.list()->viewport()->mapToGlobal(trash),
                             Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.list()->viewport(), &trashPress);
    QCoreApplication::sendEvent(view.list()->viewport(), &trashRelease);
    EXPECT_EQ(view.listModel()->rowCount(), 3);
    // Four words were added and one removed: the list has 3 rows, while the counter stays at 4.
    EXPECT_EQ(model.state().statistics.totalWords, 4) << "counted at each addition; a removal changes no counter";

    // A failed export shows its alert.
    exporter.setWriteFaults(AtomicWriteFaults{AtomicWriteStep::rename});
    exporter.exportCSV();
    // exportCSV() waits for a file to be chosen, so the write and its failure come with this
    // answer.
    panel.choose(home.root() / "vocabulary.csv");
    uitest::processEvents();
    EXPECT_TRUE(exporter.alert().has_value());
}

// A removal or review that cannot be written is told in this window (words
// are added in the subtitles, which tell of those).
TEST_F(VocabularyWindowsScreenshots, AChangeThatCannotBeWrittenIsToldInTheWindow) {
    add({word("chat", 1, Language::french, "cat"), word("chien", 2, Language::french, "dog")});
    VocabularyViewModel model(repository(), queue);
    VocabularyExporter exporter(repository(), panel, log);
    VocabularyListView view(model, exporter);
    view.resize(600, 500);
    view.show();
    // Set after the two words are stored and the window is open; set earlier, it would hit the
    // additions instead of the removal.
    writeFaults.failAt = AtomicWriteStep::write;
    repository().removeItem(repository().vocabularyItems().front());
    uitest::processEvents();
    // Asserted because the message box is used right after it.
    ASSERT_TRUE(view.unwrittenChangeAlert().isShown());
    QMessageBox* box = view.unwrittenChangeAlert().box();
    EXPECT_EQ(box->parentWidget(), &view);
    EXPECT_EQ(box->text(), QString::fromUtf8(VocabularyListView::kUnwrittenChangeTitle));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("“chat”"))) << box->informativeText().toStdString();
    // Closing the box also settles the matter in the repository: unwrittenChange() is empty
    // afterwards, so the alert does not come back.
    box->buttons().front()->click();
    uitest::processEvents();
    EXPECT_FALSE(view.unwrittenChangeAlert().isShown());
    EXPECT_FALSE(repository().unwrittenChange());

    // The write fault has not been lifted here, yet the window has to stay silent about an
    // addition.
    repository().addItem(word("oiseau", 3));
    uitest::processEvents();
    EXPECT_FALSE(view.unwrittenChangeAlert().isShown()) << "an addition is the subtitles' to tell";
}

TEST_F(VocabularyWindowsScreenshots, DetailSheetWithAndWithoutOptionalSections) {
    VocabularyItem plain = word("maison", 1, Language::french, "house");
    VocabularyDetailView bare(plain);
    bare.show();
    // The word has no CEFR level, so that row is left out altogether, not shown empty.
    EXPECT_EQ(bare.rowTitles(), (QStringList{"Translation", "Part of Speech", "Mastery", "Reviews", "Date Added"}));
    shoot(bare, "04-detail-plain", {"maison", "Close", "house", "Noun", "Learning"});

    VocabularyItem full = plain;
    full.cefrLevel = CEFRLevel::a2;
    full.sourceContext = "La maison est grande.";
    full.notes = "Feminine noun.";
    for (int i = 0; i < 8; ++i) {
        Example e;
        e.id = Uuid::random();
        e.sentence = "Exemple numéro " + std::to_string(i + 1) + " avec la maison.";
        // Every other example gets a translation (sentences 1, 3, 5 and 7), so that both forms
        // stand in one list.
        if (i % 2 == 0) e.translation = "Example number " + std::to_string(i + 1) + " with the house.";
        full.examples.push_back(e);
    }
    // From here on this name hides the fixture's helper rich() within the test.
    VocabularyDetailView rich(full);
    rich.show();
    EXPECT_EQ(rich.rowTitles(),
              (QStringList{"Translation", "Part of Speech", "CEFR Level", "Mastery", "Reviews", "Date Added"}));
    // The sheet keeps this size however long its content, which is why the scroll bar must have
    // somewhere to go.
    EXPECT_EQ(rich.size(), QSize(500, 400));
    shoot(rich, "05-detail-long", {"maison", "Close", "CEFR Level", "A2", "Source Context"});
    auto* scroll = rich.findChild<QScrollArea*>();
    // findChild() returns null when there is no such child, so the pointer is checked before use.
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "long content scrolls";
}

TEST_F(VocabularyWindowsScreenshots, StatisticsView) {
    UserProfile p = repository().userProfile();
    // 125 minutes must read "2 h 5 min".
    p.statistics.totalSessionMinutes = 125;
    p.statistics.totalWordsLearned = 42;
    p.statistics.totalSegmentsViewed = 310;
    // A streak of 1 must give the singular "1 jour", next to "6 jours" for the longest one.
    p.statistics.currentStreak = 1;
    p.statistics.longestStreak = 6;
    repository().setUserProfile(p);
    auto mastered = word("chat", 1);
    mastered.masteryLevel = MasteryLevel::mastered;
    add({mastered, word("chien", 2), word("maison", 3)});
    // The counters are the profile's, counted, not derived from the list.
    p = repository().userProfile();
    // Adding words has changed the counters in the stored profile, so it is read again first;
    // writing the earlier copy back would undo them. One mastered word out of three gives the 33 %
    // checked below.
    p.statistics.vocabularyStatistics.masteredWords = 1;
    repository().setUserProfile(p);
    LanguageStatisticsViewModel model(repository(), queue, clipboard, panel, log);
    LanguageStatisticsView view(model);
    view.resize(550, 800);
    view.show();
    auto* mascot = uitest::findWidget<DivorView>(view.mascotSlot());
    ASSERT_NE(mascot, nullptr);
    EXPECT_EQ(mascot->divor(), (Divor{Divor::Expression::stoked, 30}));
    EXPECT_EQ(mascot->height(), 30);
    shoot(view, "06-statistics",
          {"Ma progression", "Niveau", "2 h 5 min", "1 jour", "6 jours", "Mes mots", "Mots maîtrisés", "33 %",
           "Partager ma progression", "Exporter (CSV)…"});
    model.shareProgress();
    // The export is cancelled at the save panel, so one picture shows both the copied message and
    // "Export annulé".
    model.exportStatistics();
    panel.cancel();
    shoot(view, "07-statistics-messages", {"Message copié ! Partagez-le sur vos réseaux.", "Export annulé"});
    // The toast goes away by the queue's clock, which the test moves on by 3 s without waiting.
    queue.advance(seconds(3));
    EXPECT_FALSE(model.flags().showShareToast);
}

TEST_F(VocabularyWindowsScreenshots, SessionRows) {
    TranscriptionSession session;
    session.id = Uuid::random();
    session.title = "Le Bureau des légendes, saison 2, épisode 4 : une très longue soirée à Paris et à Bakou";
    session.createdAt = Date::fromUnixSeconds(kNowUnix);
    // 4000 s are 1 h 6 min 40 s, shown as "1h 06m": minutes take two digits and the seconds are
    // dropped.
    session.duration = 4000;
    session.segments.resize(1);
    int deletes = 0, toggles = 0;
    QWidget list;
    // Widgets added to this layout become children of the list, which deletes them; the vector
    // merely points at them.
    auto* column = new QVBoxLayout(&list);
    std::vector<SessionRowView*> rows;
    for (auto source : allCases<TranscriptionSource>()) {
        TranscriptionSession s = session;
        s.source = source;
        // Only the live capture is a favourite. The checks below take it to be rows[0], so they
        // depend on the order of allCases().
        s.isFavorite = source == TranscriptionSource::liveCapture;
        auto* row = new SessionRowView(
            s, [&] { ++deletes; }, [&] { ++toggles; });
        column->addWidget(row);
        rows.push_back(row);
    }
    list.resize(420, 220);
    list.show();
    shoot(list, "08-session-rows", {"1h 06m", "1 segments"});
    EXPECT_TRUE(rows[0]->showsStar());
    EXPECT_FALSE(rows[1]->showsStar());
    EXPECT_EQ(SessionRowView::sourceSymbol(TranscriptionSource::audioFile), "waveform");
    // 0x2026 is the "…" character: the label's own text has been shortened, not just clipped when
    // painted.
    EXPECT_TRUE(rows[0]->titleLabel()->text().endsWith(QChar(0x2026))) << "cut to one line";

    // Made without a parent, so the caller owns the menu and the unique_ptr deletes it.
    std::unique_ptr<QMenu> favourite(rows[0]->makeContextMenu(nullptr));
    std::unique_ptr<QMenu> other(rows[1]->makeContextMenu(nullptr));
    EXPECT_EQ(favourite->actions()[0]->text(), "Retirer des favoris");
    EXPECT_EQ(other->actions()[0]->text(), "Ajouter aux favoris");
    EXPECT_EQ(other->actions()[2]->text(), "Supprimer");
    // The callbacks of all rows share two counters, so a count of 1 also shows that building the
    // menus triggered nothing.
    other->actions()[0]->trigger();
    other->actions()[2]->trigger();
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(deletes, 1);

    TranscriptionSession empty;
    empty.title = "Vide";
    empty.createdAt = session.createdAt;
    // An existing row can take another session, here one with just a title and a date, without
    // being made anew.
    rows[1]->setSession(empty);
    EXPECT_FALSE(rows[1]->showsStar());
}

}  // namespace
}  // namespace tessarine::ui
