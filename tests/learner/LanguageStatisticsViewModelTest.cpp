// The statistics view's texts, share message and CSV export, over a real
// store on the manual clock, with the fake clipboard and save dialog.

#include "learner/LanguageStatisticsViewModel.h"

#include "StoreFixture.h"
#include "platform/testing/FakeClipboard.h"
#include "platform/testing/FakeSavePanel.h"
#include "support/ReadOnlyFolder.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using testing::FakeClipboard;
using testing::FakeSavePanel;

// Each test gets its own store, clock and log from StoreFixture. The view model is added lazily,
// so a test can prepare the profile first and can destroy the model before the fixture goes.
class LanguageStatisticsViewModelTest : public testfixtures::StoreFixture {
protected:
    // Builds the model on the first call and returns the same one afterwards, so flags set by one
    // action are still there for the next check. After model_.reset() a further call would build a
    // new one with fresh flags.
    LanguageStatisticsViewModel& model() {
        if (!model_) model_ = std::make_unique<LanguageStatisticsViewModel>(repository(), queue, clipboard, panel, log);
        return *model_;
    }
    // Copies the profile, edits the copy and stores it whole. Statistics changed this way reach a
    // model that already exists, which the loops below rely on.
    void changeStatistics(const std::function<void(LearningStatistics&)>& change) {
        UserProfile p = repository().userProfile();
        change(p.statistics);
        repository().setUserProfile(p);
    }
    std::string value(const std::string& label) {
        for (const auto& row : model().statRows())
            if (row.label == label) return row.value;
        return "<none>";
    }

    // The fakes stand before model_, which is built with them: members are destroyed in reverse
    // order, so the model goes first.
    FakeClipboard clipboard;
    FakeSavePanel panel;
    std::unique_ptr<LanguageStatisticsViewModel> model_;
};

TEST_F(LanguageStatisticsViewModelTest, WatchTimeStreakAndLevelTexts) {
    // Hours are whole and the rest stays in minutes: 125 = 2 × 60 + 5. A full hour still shows its
    // zero minutes.
    const std::pair<std::int64_t, std::string> minutes[] = {
        {0, "0 min"}, {59, "59 min"}, {60, "1 h 0 min"}, {125, "2 h 5 min"}};
    for (const auto& [m, text] : minutes) {
        changeStatistics([&](LearningStatistics& s) { s.totalSessionMinutes = m; });
        EXPECT_EQ(model().watchTimeText(), text);
        EXPECT_EQ(value("Temps de visionnage"), text);
    }
    // French uses the singular for zero as well as for one.
    EXPECT_EQ(LanguageStatisticsViewModel::daysText(0), "0 jour");
    EXPECT_EQ(LanguageStatisticsViewModel::daysText(1), "1 jour");
    EXPECT_EQ(LanguageStatisticsViewModel::daysText(2), "2 jours");

    // A level's lower limit lies above the value in the row before it and no higher than its own:
    // 0.1 still reads A1, 0.2 already A2.
    const std::pair<double, std::string> levels[] = {{0.1, "A1 · débutant"},       {0.2, "A2 · élémentaire"},
                                                     {0.35, "B1 · intermédiaire"}, {0.5, "B2 · intermédiaire avancé"},
                                                     {0.7, "C1 · avancé"},         {0.85, "C2 · maîtrise"}};
    for (const auto& [level, text] : levels) {
        UserProfile p = repository().userProfile();
        p.proficiencyLevel = level;
        repository().setUserProfile(p);
        EXPECT_EQ(model().levelText(), text) << level;
    }
}

TEST_F(LanguageStatisticsViewModelTest, MasteryRateOnScreenInTheShareTextAndInTheCsv) {
    struct Case {
        int mastered, others;
        std::string screen, share, csv;
    };
    // The rate is mastered / (mastered + others): 2 of 3 is 66.67, rounded to 67 on screen and in
    // the share text and to 66.7 in the CSV. The row with no words expects zero, so the division
    // by a zero total must be avoided.
    const Case cases[] = {
        {0, 0, "0 %", "0%", "0.0%"},
        {1, 2, "33 %", "33%", "33.3%"},
        {2, 1, "67 %", "67%", "66.7%"},
        {1, 7, "13 %", "12%", "12.5%"}};  // 12.5: halves away from zero on screen, printf's in the text
    for (const auto& c : cases) {
        // From the profile's counters, as stored (they are not derived from
        // the list).
        changeStatistics([&](LearningStatistics& s) {
            // totalWords has to include the mastered words, since it is the divisor. No vocabulary
            // item is added, so a rate computed from the list would stay at zero and fail here.
            s.vocabularyStatistics.masteredWords = c.mastered;
            s.vocabularyStatistics.totalWords = c.mastered + c.others;
        });
        EXPECT_EQ(model().masteryRateText(), c.screen);
        EXPECT_NE(model().shareMessage().find("✅ Taux de maîtrise : " + c.share + "\n"), std::string::npos);
        // The line breaks on both sides pin the whole CSV row, so extra text before or after it
        // would fail.
        EXPECT_NE(model().statisticsCSV().find("\nVocabulary,Mastery Rate," + c.csv + "\n"), std::string::npos);
    }
}

TEST_F(LanguageStatisticsViewModelTest, TheShareMessageIsExactAndGoesToTheClipboard) {
    // 125 minutes are 2.083 hours, which the message gives as 2.1h and not in the hours and
    // minutes of the screen.
    changeStatistics([](LearningStatistics& s) {
        s.totalSessionMinutes = 125;
        s.totalWordsLearned = 42;
        s.currentStreak = 1;
    });
    model().shareProgress();
    EXPECT_EQ(clipboard.text,
              "🎬 Ma progression sur Tessarine 🌍\n"
              "\n"
              "📚 Langue : French\n"
              "⏱️ Heures d'écoute : 2.1h\n"
              "📖 Mots appris : 42\n"
              "🔥 Série en cours : 1 jours\n"
              "✅ Taux de maîtrise : 0%\n"
              "\n"
              "Apprenez des langues en regardant des vidéos avec Tessarine !\n"
              "#Tessarine #LanguageLearning #French");
    EXPECT_TRUE(model().flags().showShareToast);
}

TEST_F(LanguageStatisticsViewModelTest, TwoPressesTwoSecondsApartHideOneSecondAfterTheSecond) {
    model().shareProgress();
    // The first press falls at 0 s and its hide at 3 s. The second press, at 2 s, does not
    // postpone that hide.
    queue.advance(seconds(2));
    model().shareProgress();
    // The two steps stop at 2.999 s and 3.001 s, just before and just after the hide, so the check
    // does not depend on what happens at exactly 3 s.
    queue.advance(seconds(0.999));
    EXPECT_TRUE(model().flags().showShareToast);
    queue.advance(seconds(0.002));
    EXPECT_FALSE(model().flags().showShareToast) << "the first press's hide";
    EXPECT_EQ(clipboard.writes, 2);
}

TEST_F(LanguageStatisticsViewModelTest, TheFileNameCarriesTheLanguageAndTheShortestSeconds) {
    // A quarter second is exact in binary, so its shortest decimal form is .25 with no rounding
    // digits. The whole second below still keeps its .0.
    queue.setWallNow(Date::fromUnixSeconds(1767225600.25));
    EXPECT_EQ(model().exportFileName(), "language_statistics_fr_1767225600.25.csv");
    queue.setWallNow(Date::fromUnixSeconds(1767225600.0));
    EXPECT_EQ(model().exportFileName(), "language_statistics_fr_1767225600.0.csv");
}

TEST_F(LanguageStatisticsViewModelTest, TheCsvHasEveryRowInOrder) {
    // The counters all differ, so a row that read another counter would show. The 17 comes out as
    // Total Sessions, and 125 minutes as 2.1 hours.
    changeStatistics([](LearningStatistics& s) {
        s.totalSessionMinutes = 125;
        s.totalSegmentsViewed = 17;
        s.sessionsToday = 3;
        s.minutesToday = 12;
        s.totalWordsLearned = 5;
        s.currentStreak = 1;
        s.longestStreak = 2;
    });
    // The Generated line can be compared literally because the clock is manual and this test does
    // not move it.
    EXPECT_EQ(model().statisticsCSV(),
              "Language Statistics Report - French\n"
              "Generated: 2025-03-01 14:05:09 +0000\n"
              "\n"
              "Category,Metric,Value\n"
              "General,Target Language,French\n"
              "General,Native Language,French\n"
              "General,Proficiency Level,0.10\n"
              "General,Proficiency Text,A1 · débutant\n"
              "General,Auto Proficiency,Enabled\n"
              "Time,Total Hours Watched,2.1\n"
              "Time,Total Sessions,17\n"
              "Time,Minutes Today,12\n"
              "Vocabulary,Total Words Learned,5\n"
              "Vocabulary,New Words,0\n"
              "Vocabulary,Learning Words,0\n"
              "Vocabulary,Familiar Words,0\n"
              "Vocabulary,Mastered Words,0\n"
              "Vocabulary,Mastery Rate,0.0%\n"
              "Vocabulary,Words Added Today,0\n"
              "Vocabulary,Words Reviewed Today,0\n"
              "Streaks,Current Streak,1 days\n"
              "Streaks,Longest Streak,2 days\n"
              "Goals,Daily Vocabulary Target,10\n"
              "Goals,Weekly Minutes Target,300\n"
              "Goals,Target Proficiency,B2\n");
}

TEST_F(LanguageStatisticsViewModelTest, ExportWritesTheCsvThatPythonReadsBack) {
    // This opens the save dialog and returns; the file is written when the panel answers.
    model().exportStatistics();
    ASSERT_TRUE(panel.isOpen());
    EXPECT_EQ(panel.requests[0].fileExtension, "csv");
    EXPECT_TRUE(
        std::regex_match(panel.requests[0].proposedFileName, std::regex(R"(language_statistics_fr_\d+\.\d+\.csv)")));
    // Taken before the dialog answers. The clock stands still in between, so the Generated line in
    // the file must be the same.
    const std::string expected = model().statisticsCSV();
    // The test does not create the out folder itself.
    const fs::path file = home.root() / "out" / "stats.csv";
    panel.choose(file);
    EXPECT_TRUE(model().flags().exportSuccess);
    EXPECT_EQ(model().flags().exportError, std::nullopt);
    EXPECT_EQ(readFile(file), expected);
    EXPECT_TRUE(log.contains("✅ Exported statistics to: " + file.string()));

    const auto python = testsupport::findExecutable("python3");
    ASSERT_TRUE(python) << "python3 is a build dependency";
    // A second CSV reader checks the quoting independently of the writer. Title, Generated line
    // and blank line are rows 0 to 2, so the column heads are row 3 and the 21 metrics follow.
    // With newline='' Python leaves line ends inside fields to the csv module.
    const std::string script =
        "import csv,sys\n"
        "rows=list(csv.reader(open(sys.argv[1],encoding='utf-8',newline='')))\n"
        "assert rows[3]==['Category','Metric','Value'],rows[3]\n"
        "body=rows[4:]\n"
        "assert len(body)==21,len(body)\n"
        "assert all(len(r)==3 for r in body),body\n"
        "assert body[3]==['General','Proficiency Text','A1 · débutant'],body[3]\n"
        "assert body[6]==['Time','Total Sessions','0'],body[6]\n"
        "print('ok')\n";
    const auto result = testsupport::runProcess({python->string(), "-c", script, file.string()});
    EXPECT_TRUE(result.succeeded()) << result.output;
}

TEST_F(LanguageStatisticsViewModelTest, CancellingShowsExportAnnuleUntilTheNextExport) {
    model().exportStatistics();
    panel.cancel();
    // Cancelling uses the same field as a failed write, but without the "Failed to save file: "
    // prefix.
    EXPECT_EQ(model().flags().exportError, "Export annulé");
    model().exportStatistics();
    EXPECT_EQ(model().flags().exportError, std::nullopt) << "cleared before the dialog answers";
    EXPECT_TRUE(panel.isOpen());
}

TEST_F(LanguageStatisticsViewModelTest, AFailedWriteShowsTheReasonAndKeepsTheOldFile) {
    const fs::path file = home.root() / "stats.csv";
    atomicWriteFile(file, "old");
    // A fault at any of these steps comes before the new content has taken the old file's place,
    // so "old" must survive all four rounds. Each round adds one error line to the log, hence the
    // four counted at the end.
    for (auto step :
         {AtomicWriteStep::createTemp, AtomicWriteStep::write, AtomicWriteStep::flush, AtomicWriteStep::rename}) {
        // The fault has to be in place before the panel answers, because the write happens then.
        model().setWriteFaults(AtomicWriteFaults{step});
        model().exportStatistics();
        panel.choose(file);
        ASSERT_TRUE(model().flags().exportError.has_value());
        // rfind with position 0 can match at the start alone, so this tests for a prefix and
        // leaves the system's reason open.
        EXPECT_EQ(model().flags().exportError->rfind("Failed to save file: ", 0), 0u) << *model().flags().exportError;
        EXPECT_FALSE(model().flags().exportSuccess);
        EXPECT_EQ(readFile(file), "old");
    }
    EXPECT_EQ(log.linesStartingWith("❌ Export error: ").size(), 4u);
}

TEST_F(LanguageStatisticsViewModelTest, AReadOnlyFolderShowsTheFailure) {
    const fs::path folder = home.root() / "locked";
    fs::create_directories(folder);
    // The old file must exist before the folder becomes read-only, or the setup itself would fail.
    atomicWriteFile(folder / "stats.csv", "old");
    // A failing ASSERT leaves the lambda and not the test. The returned flag tells whether the
    // body could run; if not, the test is reported as skipped instead of passed.
    const bool ran = testsupport::runWithReadOnlyFolder(folder, [&](const auto&) {
        model().exportStatistics();
        panel.choose(folder / "stats.csv");
        ASSERT_TRUE(model().flags().exportError.has_value());
        EXPECT_EQ(model().flags().exportError->rfind("Failed to save file: ", 0), 0u);
        EXPECT_EQ(readFile(folder / "stats.csv"), "old");
    });
    if (!ran) GTEST_SKIP() << "root cannot mount a read-only folder here";
}

TEST_F(LanguageStatisticsViewModelTest, AnAnswerAfterTheViewIsGoneDoesNothing) {
    model().exportStatistics();
    model().shareProgress();
    // The model goes while the dialog is open and the toast's hide is still queued. Both answers
    // then arrive late: the choice must write no file, and the 4 seconds run past the hide due at
    // 3.
    model_.reset();
    panel.choose(home.root() / "late.csv");
    queue.advance(seconds(4));
    EXPECT_FALSE(fs::exists(home.root() / "late.csv"));
}

}  // namespace
}  // namespace tessarine
