/*
 * Turns the profile's figures into display rows, a share message and a CSV report. Two actions
 * build on these: shareProgress() copies the message and raises a flag that a delayed task lowers,
 * and exportStatistics() renders the report before the save dialog opens and writes it in the
 * dialog's callback. Outcomes reach the view through flags_, whose changes subscribe() forwards
 * together with those of the profile. Both deferred tasks hold a weak alive token and do nothing
 * once the destructor has reset it.
 */
#include "learner/LanguageStatisticsViewModel.h"

#include "learner/CsvWriter.h"
#include "learner/VocabularyRepository.h"
#include "model/Language.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace tessarine {

namespace {

// snprintf keeps within the buffer and ends the text with a zero, so a result longer than 63
// characters is cut short.
std::string printed(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// A level outside the five tested here, C2 among them, gets the last label.
std::string_view frenchLevelLabel(std::string_view level) {
    if (level == "A1") return "débutant";
    if (level == "A2") return "élémentaire";
    if (level == "B1") return "intermédiaire";
    if (level == "B2") return "intermédiaire avancé";
    if (level == "C1") return "avancé";
    return "maîtrise";
}

// The shortest decimal text that reads back as `value`, always with a
// fraction ("1767225600.0", "1767225600.25").
std::string shortestDecimal(double value) {
    char buffer[64];
    // The fixed format keeps large values free of an exponent; without a precision argument,
    // to_chars picks the fewest digits that read back exactly.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // A whole number comes out without a point: 1767225600 becomes "1767225600.0" here.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string utcTimestamp(Date date) {
    // Rounds down before 1970 as well: -0.5 becomes -1, where the cast alone would give 0.
    const std::time_t t = static_cast<std::time_t>(std::floor(date.unixSeconds()));
    std::tm tm{};
    // Fills the local tm instead of a shared static one, and in UTC, which is what the literal
    // "+0000" below states.
    gmtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

}  // namespace

LanguageStatisticsViewModel::LanguageStatisticsViewModel(VocabularyRepository& repository, MainQueue& mainQueue,
                                                         Clipboard& clipboard, SavePanel& savePanel, Log& log)
    : repository_(repository), mainQueue_(mainQueue), clipboard_(clipboard), savePanel_(savePanel), log_(log) {}

// Resets the token before the members are destroyed, so a late toast timer or dialog callback sees
// it expired and leaves this object alone.
LanguageStatisticsViewModel::~LanguageStatisticsViewModel() { alive_.reset(); }

const UserProfile& LanguageStatisticsViewModel::profile() const { return repository_.userProfile(); }

Subscription LanguageStatisticsViewModel::subscribe(std::function<void()> handler) {
    mainThread_.check();
    // The handler is shared because two subscriptions call it, one for the profile and one for the
    // flags.
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    auto profileSub = repository_.subscribeToProfile([shared](const UserProfile&) { (*shared)(); });
    auto flagsSub = flags_.subscribe([shared](const Flags&) { (*shared)(); });
    // Both subscriptions live as long as the closure below, which ends them together; the caller
    // keeps a single handle for the two sources.
    auto both = std::make_shared<std::pair<Subscription, Subscription>>(std::move(profileSub), std::move(flagsSub));
    return Subscription([both] {
        both->first.reset();
        both->second.reset();
    });
}

std::string LanguageStatisticsViewModel::languageTitle() const {
    mainThread_.check();
    const Language language = profile().targetLanguage;
    return std::string(flag(language)) + " " + displayName(language);
}

std::string LanguageStatisticsViewModel::levelText() const {
    mainThread_.check();
    const std::string_view level = profile().cefrLevel();
    return std::string(level) + " \u00B7 " + std::string(frenchLevelLabel(level));
}

std::string LanguageStatisticsViewModel::watchTimeText() const {
    mainThread_.check();
    const std::int64_t m = profile().statistics.totalSessionMinutes;
    // Below an hour the hour part is left out; from there on, 125 minutes give 125 / 60 = 2 and
    // 125 % 60 = 5, so "2 h 5 min".
    if (m < 60) return std::to_string(m) + " min";
    return std::to_string(m / 60) + " h " + std::to_string(m % 60) + " min";
}

// French uses the singular for zero as well as for one, hence the test for more than 1.
std::string LanguageStatisticsViewModel::daysText(std::int64_t n) {
    return std::to_string(n) + (n > 1 ? " jours" : " jour");
}

double LanguageStatisticsViewModel::masteryRate() const {
    mainThread_.check();
    const VocabularyStatistics& v = profile().statistics.vocabularyStatistics;
    // Keeps the division below from a zero divisor when there are no words yet.
    if (v.totalWords < 1) return 0.0;
    // Converted before dividing, since integer division would turn 1 mastered word of 3 into 0
    // instead of 33.3.
    return static_cast<double>(v.masteredWords) / static_cast<double>(v.totalWords) * 100.0;
}

std::string LanguageStatisticsViewModel::masteryRateText() const {
    mainThread_.check();
    // std::round takes halves away from zero: 1 mastered word of 8 is 12.5, shown as "13 %".
    return std::to_string(static_cast<std::int64_t>(std::round(masteryRate()))) + " %";
}

std::vector<LanguageStatisticsViewModel::StatRow> LanguageStatisticsViewModel::statRows() const {
    mainThread_.check();
    const LearningStatistics& s = profile().statistics;
    return {
        {"Niveau", levelText(), "chart.line.uptrend.xyaxis"},
        {"Temps de visionnage", watchTimeText(), "clock.fill"},
        {"Mots appris", std::to_string(s.totalWordsLearned), "book.fill"},
        {"Répliques vues", std::to_string(s.totalSegmentsViewed), "list.bullet"},
        {"Série en cours", daysText(s.currentStreak), "flame.fill"},
        {"Meilleure série", daysText(s.longestStreak), "trophy.fill"},
    };
}

std::vector<LanguageStatisticsViewModel::MasteryRow> LanguageStatisticsViewModel::masteryRows() const {
    mainThread_.check();
    // The counts come ready from the stored statistics; the words are not counted again here.
    const VocabularyStatistics& v = profile().statistics.vocabularyStatistics;
    return {
        {MasteryLevel::new_, v.newWords, "Nouveaux", "star"},
        {MasteryLevel::learning, v.learningWords, "En cours", "book"},
        {MasteryLevel::familiar, v.familiarWords, "Familiers", "checkmark.circle"},
        {MasteryLevel::mastered, v.masteredWords, "Maîtrisés", "checkmark.circle.fill"},
    };
}

std::string LanguageStatisticsViewModel::shareMessage() const {
    mainThread_.check();
    const UserProfile& p = profile();
    const LearningStatistics& s = p.statistics;
    const std::string name(englishName(p.targetLanguage));
    // A space would end the hashtag, so a language name of several words is joined into one.
    std::string tag;
    for (char c : name)
        if (c != ' ') tag += c;
    // Minutes as hours with one decimal: 90 gives "1.5".
    const std::string hours = printed("%.1f", static_cast<double>(s.totalSessionMinutes) / 60.0);
    const std::string rate = printed("%.0f", masteryRate());
    return "🎬 Ma progression sur Tessarine 🌍\n"
           "\n"
           "📚 Langue : " +
           name +
           "\n"
           "⏱️ Heures d'écoute : " +
           hours +
           "h\n"
           "📖 Mots appris : " +
           std::to_string(s.totalWordsLearned) +
           "\n"
           "🔥 Série en cours : " +
           std::to_string(s.currentStreak) +
           " jours\n"
           "✅ Taux de maîtrise : " +
           rate +
           "%\n"
           "\n"
           "Apprenez des langues en regardant des vidéos avec Tessarine !\n"
           "#Tessarine #LanguageLearning #" +
           tag;
}

// Each figure is one row of category, metric and value. Values with a unit or fixed decimals are
// formatted first and go in as text; plain counts go in as numbers.
std::string LanguageStatisticsViewModel::statisticsCSV() const {
    mainThread_.check();
    const UserProfile& p = profile();
    const LearningStatistics& s = p.statistics;
    const VocabularyStatistics& v = s.vocabularyStatistics;
    CsvWriter csv;
    csv.row({"Language Statistics Report - " + std::string(englishName(p.targetLanguage))});
    csv.row({"Generated: " + utcTimestamp(mainQueue_.clock().wallNow())});
    // No cell has been written since the last row, so this adds an empty line between the heading
    // and the table.
    csv.endRow();
    csv.row({"Category", "Metric", "Value"});
    auto textRow = [&](std::string_view category, std::string_view metric, const std::string& value) {
        csv.text(category).text(metric).text(value).endRow();
    };
    // number() skips the formula guard, so a negative count would keep its minus sign without an
    // apostrophe in front.
    auto numberRow = [&](std::string_view category, std::string_view metric, std::int64_t value) {
        csv.text(category).text(metric).number(value).endRow();
    };
    textRow("General", "Target Language", std::string(englishName(p.targetLanguage)));
    textRow("General", "Native Language", std::string(englishName(p.nativeLanguage)));
    textRow("General", "Proficiency Level", printed("%.2f", p.proficiencyLevel));
    textRow("General", "Proficiency Text", levelText());
    textRow("General", "Auto Proficiency", p.autoProficiencyEnabled ? "Enabled" : "Disabled");
    textRow("Time", "Total Hours Watched", printed("%.1f", static_cast<double>(s.totalSessionMinutes) / 60.0));
    // The report's row keeps its established name; its value is the lines-viewed counter.
    numberRow("Time", "Total Sessions", s.totalSegmentsViewed);
    numberRow("Time", "Minutes Today", s.minutesToday);
    numberRow("Vocabulary", "Total Words Learned", s.totalWordsLearned);
    numberRow("Vocabulary", "New Words", v.newWords);
    numberRow("Vocabulary", "Learning Words", v.learningWords);
    numberRow("Vocabulary", "Familiar Words", v.familiarWords);
    numberRow("Vocabulary", "Mastered Words", v.masteredWords);
    textRow("Vocabulary", "Mastery Rate", printed("%.1f", masteryRate()) + "%");
    numberRow("Vocabulary", "Words Added Today", v.wordsAddedToday);
    numberRow("Vocabulary", "Words Reviewed Today", v.wordsReviewedToday);
    textRow("Streaks", "Current Streak", std::to_string(s.currentStreak) + " days");
    textRow("Streaks", "Longest Streak", std::to_string(s.longestStreak) + " days");
    numberRow("Goals", "Daily Vocabulary Target", p.learningGoals.dailyVocabularyTarget);
    numberRow("Goals", "Weekly Minutes Target", p.learningGoals.weeklyMinutes);
    textRow("Goals", "Target Proficiency", std::string(rawValue(p.learningGoals.targetProficiencyLevel)));
    // Moves the text out of the writer, which is not used again.
    return csv.take();
}

std::string LanguageStatisticsViewModel::exportFileName() const {
    mainThread_.check();
    // The fraction of the second stays in the name, so two exports within one second can still get
    // different names.
    return "language_statistics_" + std::string(rawValue(profile().targetLanguage)) + "_" +
           shortestDecimal(mainQueue_.clock().wallNow().unixSeconds()) + ".csv";
}

void LanguageStatisticsViewModel::shareProgress() {
    mainThread_.check();
    clipboard_.setText(shareMessage());
    flags_.modify([](Flags& f) { f.showShareToast = true; });
    // The task may run after this object is gone; it holds only a weak token and tests it before
    // touching flags_.
    WeakAlive alive = alive_.weak();
    mainQueue_.postAfter(seconds(3.0), [this, alive] {
        if (alive.expired()) return;
        flags_.modify([](Flags& f) { f.showShareToast = false; });
    });
}

void LanguageStatisticsViewModel::exportStatistics() {
    mainThread_.check();
    // The result of an earlier export is cleared first, so it cannot be taken for that of this one
    // while the dialog is open.
    flags_.modify([](Flags& f) {
        f.exportSuccess = false;
        f.exportError.reset();
    });
    // Rendered before the dialog opens: the file holds the figures as they were when the export
    // was asked for, even if the profile changes while the learner chooses a place.
    std::string text = statisticsCSV();
    WeakAlive alive = alive_.weak();
    savePanel_.begin(
        {exportFileName(), "csv"}, [this, alive, text = std::move(text)](std::optional<std::filesystem::path> path) {
            // Must stay the first test, since everything after it uses members.
            if (alive.expired()) return;
            // No path and an empty path both count as cancelled: nothing is written, and the
            // message goes to exportError.
            if (!path || path->empty()) {
                flags_.modify([](Flags& f) { f.exportError = "Export annulé"; });
                return;
            }
            try {
                // The pointer is null unless setWriteFaults() has stored a value. An exception
                // from the write skips the success flag and is turned into a log line and a
                // message for the view.
                atomicWriteFile(*path, text, writeFaults_ ? &*writeFaults_ : nullptr);
                log_.line("✅ Exported statistics to: " + path->string());
                flags_.modify([](Flags& f) { f.exportSuccess = true; });
            } catch (const std::exception& error) {
                log_.line(std::string("❌ Export error: ") + error.what());
                flags_.modify([&](Flags& f) { f.exportError = std::string("Failed to save file: ") + error.what(); });
            }
        });
}

}  // namespace tessarine
