// The vocabulary window's model over a real store on the manual clock.

#include "learner/VocabularyViewModel.h"

#include "StoreFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace tessarine {
namespace {

using testfixtures::word;

// Drives the vocabulary window's model through its setters and row actions, and compares the
// lemmas it lists with written-out expectations. Words go into the store before the fixture builds
// the model on first use, so its first state already reflects them. The model filters and sorts
// the store's words into filteredItems, which shown() reads. A typed search takes effect only
// after a wait on the queue, so tests advance that queue by hand. Later tests attach a
// RecordingListObserver to tell single-row changes from a full reset, and detach it before it goes
// out of scope.
constexpr double kDay = 86400.0;

// Keeps the order of the items, so comparing the result checks the sorting as well as which words
// are present.
std::vector<std::string> lemmas(const std::vector<VocabularyItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.lemma);
    return out;
}

// Overwrites all three fields: leaving out the last two arguments clears the CEFR level and sets
// the review count to 0, whatever the item held.
VocabularyItem at(VocabularyItem item, MasteryLevel level, std::optional<CEFRLevel> cefr = std::nullopt,
                  std::int64_t reviews = 0) {
    item.masteryLevel = level;
    item.cefrLevel = cefr;
    item.reviewCount = reviews;
    return item;
}

class VocabularyViewModelTest : public testfixtures::StoreFixture {
protected:
    // Built on the first call, with the store as it is then. A test that wants to see a later
    // store change arrive must call this before making the change; after model_.reset() the next
    // call builds a fresh model with default settings.
    VocabularyViewModel& model() {
        if (!model_) model_ = std::make_unique<VocabularyViewModel>(repository(), queue);
        return *model_;
    }
    // Returns copies of the lemmas, so a saved result can be compared with the list after a later
    // filtering.
    std::vector<std::string> shown() { return lemmas(model().state().filteredItems); }
    // Belongs to the derived fixture, so it is destroyed before the base fixture's repository_, on
    // which the model was built.
    std::unique_ptr<VocabularyViewModel> model_;
};

TEST_F(VocabularyViewModelTest, ANewWindowShowsTheLearnerLanguageNewestFirstWithTheDefaults) {
    add({word("chat", 1), word("dog", 5, Language::english), word("chien", 3), word("maison", 2)});
    const auto& s = model().state();
    EXPECT_EQ(s.selectedFilter, VocabularyFilter::all);
    EXPECT_EQ(s.sortOption, SortOption::dateAdded);
    EXPECT_EQ(s.searchQuery, "");
    EXPECT_EQ(s.selectedLanguage, Language::french);
    // The English word is counted here too: the language setting narrows filteredItems, while
    // vocabularyItems keeps all the words.
    EXPECT_EQ(s.vocabularyItems.size(), 4u);
    // The number given to word() sets the age, a higher one being newer: 3, 2, 1 here, with "dog"
    // (5) left out as English.
    EXPECT_EQ(shown(), (std::vector<std::string>{"chien", "maison", "chat"}));

    model().setSelectedLanguage(std::nullopt);
    EXPECT_EQ(shown(), (std::vector<std::string>{"dog", "chien", "maison", "chat"}));
    EXPECT_EQ(s.statistics.totalWords, 4) << "the counters cover every language, whatever the filters";
}

TEST_F(VocabularyViewModelTest, RawValuesReadBackExactlyAndInDeclarationOrder) {
    std::vector<std::string> filters, sorts;
    for (auto f : allCases<VocabularyFilter>()) filters.emplace_back(rawValue(f));
    for (auto o : allCases<SortOption>()) sorts.emplace_back(rawValue(o));
    EXPECT_EQ(filters, (std::vector<std::string>{"All", "New", "Learning", "Familiar", "Mastered", "Due for Review"}));
    EXPECT_EQ(sorts,
              (std::vector<std::string>{"Date Added", "Alphabetical", "Difficulty", "Review Count", "Mastery Level"}));
    EXPECT_EQ(fromRawValue<VocabularyFilter>("Due for Review"), VocabularyFilter::dueForReview);
    // Reading back is case-sensitive, and the next check shows that the beginning of a name,
    // "Mastery" for "Mastery Level", is not enough.
    EXPECT_EQ(fromRawValue<VocabularyFilter>("due for review"), std::nullopt);
    EXPECT_EQ(fromRawValue<SortOption>("Mastery"), std::nullopt);
}

TEST_F(VocabularyViewModelTest, SortsAreStableAndFollowTheirOrders) {
    // The values repeat on purpose: two words at B1, two with no CEFR level, three with 2 reviews,
    // two learning and two familiar. These ties are what show whether a sort is stable.
    add({at(word("zoo", 1), MasteryLevel::new_, CEFRLevel::a1, 2),
         at(word("apple", 2), MasteryLevel::mastered, std::nullopt, 5),
         at(word("Zebra", 3), MasteryLevel::learning, CEFRLevel::c2, 0),
         at(word("zèbre", 4), MasteryLevel::familiar, std::nullopt, 2),
         at(word("b1-first", 5), MasteryLevel::learning, CEFRLevel::b1, 1),
         at(word("b1-second", 6), MasteryLevel::familiar, CEFRLevel::b1, 2)});
    struct Case {
        SortOption option;
        std::vector<std::string> expected;
    };
    // Ties keep the order of adding, except that dates run newest first. Alphabetical order goes
    // by character code, so "Z" precedes "a" and "è" follows "o". Difficulty runs from C2 down,
    // with unlevelled words last. Mastery follows the alphabetical order of the level names
    // (familiar, learning, mastered, new), not the learner's progress.
    const Case cases[] = {
        {SortOption::dateAdded, {"b1-second", "b1-first", "zèbre", "Zebra", "apple", "zoo"}},
        {SortOption::alphabetical, {"Zebra", "apple", "b1-first", "b1-second", "zoo", "zèbre"}},
        {SortOption::difficulty, {"Zebra", "b1-first", "b1-second", "zoo", "apple", "zèbre"}},
        {SortOption::reviewCount, {"apple", "zoo", "zèbre", "b1-second", "b1-first", "Zebra"}},
        {SortOption::mastery, {"zèbre", "b1-second", "Zebra", "b1-first", "apple", "zoo"}},
    };
    model().setSelectedLanguage(std::nullopt);
    // One model goes through all the sorts, so each must start from the store's order and not from
    // the previous result. After difficulty, the words with 2 reviews stand as b1-second, zoo,
    // zèbre; the review count sort must still give zoo, zèbre, b1-second.
    for (const auto& c : cases) {
        model().setSortOption(c.option);
        EXPECT_EQ(shown(), c.expected) << rawValue(c.option);
    }
}

TEST_F(VocabularyViewModelTest, DecomposedLemmasSortAsTheirComposedForm) {
    // The literal is split because a hex escape takes every hex digit that follows: without the
    // break, the "b" of "bre" would become part of \x80.
    add({word("ze\xcc\x80"
              "bre",
              1),
         word("zoo", 2)});  // "zèbre" with a combining grave accent
    model().setSortOption(SortOption::alphabetical);
    // Compared as stored, "e" would put this word before "zoo"; composed, "è" puts it after. The
    // lemma itself comes back with its original bytes, as only the comparison uses the composed
    // form.
    EXPECT_EQ(shown(), (std::vector<std::string>{"zoo",
                                                 "ze\xcc\x80"
                                                 "bre"}));
}

TEST_F(VocabularyViewModelTest, LevelFiltersKeepTheirLevelOnly) {
    add({at(word("n", 1), MasteryLevel::new_), at(word("l", 2), MasteryLevel::learning),
         at(word("f", 3), MasteryLevel::familiar), at(word("m", 4), MasteryLevel::mastered)});
    const std::pair<VocabularyFilter, std::vector<std::string>> cases[] = {
        {VocabularyFilter::new_, {"n"}},
        {VocabularyFilter::learning, {"l"}},
        {VocabularyFilter::familiar, {"f"}},
        {VocabularyFilter::mastered, {"m"}},
        {VocabularyFilter::all, {"m", "f", "l", "n"}},
    };
    // The same model takes each filter in turn. Ending with "all" shows that words hidden by the
    // earlier filters come back, newest first.
    for (const auto& [filter, expected] : cases) {
        model().setSelectedFilter(filter);
        EXPECT_EQ(shown(), expected) << rawValue(filter);
    }
}

TEST_F(VocabularyViewModelTest, DueForReviewFollowsTheIntervalOfTheReviewCount) {
    const Date now = Date::fromUnixSeconds(kNowUnix);
    // Builds a word last reviewed the given number of days before the fixture's present time, so
    // each case can sit just inside or exactly on its interval.
    auto reviewed = [&](const std::string& lemma, int n, std::int64_t count, double daysAgo) {
        VocabularyItem item = word(lemma, n);
        item.reviewCount = count;
        item.lastReviewed = now + (-daysAgo * kDay);
        return item;
    };
    // Two reviews give an interval of 7 days and nine give 90, and a word is due once exactly that
    // time has passed: 7 days is due, 6 is not. A word never reviewed is due, and so is one
    // reviewed a day ago whose count is 0.
    add({word("never", 1), reviewed("twice-6d", 2, 2, 6), reviewed("twice-7d", 3, 2, 7), reviewed("nine-89d", 4, 9, 89),
         reviewed("nine-90d", 5, 9, 90), reviewed("none-1d", 6, 0, 1)});
    model().setSelectedFilter(VocabularyFilter::dueForReview);
    EXPECT_EQ(shown(), (std::vector<std::string>{"none-1d", "nine-90d", "twice-7d", "never"}));

    // One more day takes "twice-6d" to 7 days and "nine-89d" to 90, so both join the list.
    queue.advance(seconds(kDay));  // the clock is read at each filtering
    model().applyFilters();
    EXPECT_EQ(shown(), (std::vector<std::string>{"none-1d", "nine-90d", "nine-89d", "twice-7d", "twice-6d", "never"}));
}

TEST_F(VocabularyViewModelTest, TypingFiltersOnce300msAfterTheLastKey) {
    add({word("Maison", 1, Language::french, "house"), word("demeure", 2, Language::french, "la maison"),
         word("chat", 3, Language::french, "cat")});
    int publishedLists = 0;
    std::size_t lastSize = 0;
    // Counts a publication only when the list's size differs from the last one seen, so states
    // published for other reasons do not add to the count.
    auto sub = model().subscribe([&](const VocabularyViewModel::State& s) {
        if (s.filteredItems.size() != lastSize) ++publishedLists;
        lastSize = s.filteredItems.size();
    });
    // Starts the comparison at the three words already listed. Left at 0, the first publication of
    // that unchanged list would count as a change.
    lastSize = model().state().filteredItems.size();
    model().setSearchQuery("M");
    queue.advance(seconds(0.1));
    model().setSearchQuery("MA");
    queue.advance(seconds(0.1));
    model().setSearchQuery("MAI");
    // The keys fall at 0, 0.1 and 0.2 s and each restarts the wait, so filtering is due at 0.5 s.
    // This stops at 0.499 s, well past 300 ms from the first key; the next step reaches 0.501 s.
    queue.advance(seconds(0.299));
    EXPECT_EQ(shown().size(), 3u) << "not yet filtered";
    queue.advance(seconds(0.002));
    EXPECT_EQ(shown(), (std::vector<std::string>{"demeure", "Maison"}));
    EXPECT_EQ(publishedLists, 1);

    // Lower case finds the same two words as "MAI", one by its lemma and one by its translation.
    // Advancing by exactly 0.3 s is enough for the wait to end.
    model().setSearchQuery("mai");
    queue.advance(seconds(0.3));
    EXPECT_EQ(shown(), (std::vector<std::string>{"demeure", "Maison"}));
}

TEST_F(VocabularyViewModelTest, SearchIsASubstringTestOnCanonicalFormsWithoutFolding) {
    const std::string decomposed = "e\xcc\x81te\xcc\x81";  // "été" with combining acute accents
    // The two forms of "été" differ in bytes but are canonically equal. No translation here
    // contains an "e", so a search for "e" is decided by the lemmas alone.
    add({word("été", 1, Language::french, "sun"), word(decomposed, 2, Language::french, "x"),
         word("pomme de terre", 3, Language::french, "potato"), word("ÉCOLE", 4, Language::french, "x")});
    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"e", {"ÉCOLE", "pomme de terre"}},  // "e" finds neither form of "été"
        {"été", {decomposed, "été"}},        // canonically equivalent forms match
        {decomposed, {decomposed, "été"}},   // a decomposed query too
        {" ", {"pomme de terre"}},           // not trimmed
        {"école", {"ÉCOLE"}},                // full lower-casing
        {"SUN", {"été"}},                    // the translation
    };
    // Each query needs its own full wait; without the advance, shown() would still give the result
    // of the previous query.
    for (const auto& c : cases) {
        model().setSearchQuery(c.query);
        queue.advance(seconds(0.3));
        EXPECT_EQ(shown(), c.expected) << c.query;
    }
}

TEST_F(VocabularyViewModelTest, StoreChangesUpdateTheListsButNotTheCounters) {
    add({word("chat", 1)});
    // Creates the model while the store holds one word, so that the word added below reaches it as
    // a change and not as part of its first state.
    model();
    const auto before = model().state().statistics;
    repository().addItem(word("chien", 2));
    EXPECT_EQ(shown(), (std::vector<std::string>{"chien", "chat"}));
    EXPECT_EQ(model().state().statistics, before);
    // The store's own counter is already at 2. The model keeps its earlier copy of the statistics
    // until refresh() reads them again.
    EXPECT_EQ(repository().userProfile().statistics.vocabularyStatistics.totalWords, 2);
    model().refresh();
    EXPECT_EQ(model().state().statistics.totalWords, 2);
}

TEST_F(VocabularyViewModelTest, RowActionsCallTheStoreThenRefresh) {
    add({word("chat", 1), word("chien", 2)});
    // A copy, which does not follow the store: after the review below it still has its old count,
    // so the later check of isDue takes the item from the model's list instead.
    const VocabularyItem chat = repository().vocabularyItems()[0];
    model().setSelectedFilter(VocabularyFilter::dueForReview);
    EXPECT_TRUE(model().isDue(chat));

    model().markReviewed(chat);
    EXPECT_EQ(repository().vocabularyItems()[0].reviewCount, 1);
    // The reviewed word is no longer due, so it leaves the filtered list at once, without another
    // call to applyFilters().
    EXPECT_EQ(shown(), (std::vector<std::string>{"chien"}));
    EXPECT_FALSE(model().isDue(model().state().vocabularyItems[0]));
    EXPECT_EQ(model().state().statistics.wordsReviewedToday, 1);

    // Index 1 is "chien": vocabularyItems keeps the order of adding, whatever the filter in use.
    model().remove(model().state().vocabularyItems[1]);
    EXPECT_EQ(shown(), std::vector<std::string>{});
    EXPECT_EQ(repository().vocabularyItems().size(), 1u);
    EXPECT_EQ(model().state().statistics.totalWords, 2) << "a removal changes no counter";
}

// Gives two words an equal date, which makes a tie when sorting by date added.
VocabularyItem sameDayAs(VocabularyItem item, const VocabularyItem& other) {
    item.dateAdded = other.dateAdded;
    return item;
}

// What the window's list hears: each change of filteredItems, row by row.
class RecordingListObserver final : public VocabularyViewModel::ListObserver {
public:
    void rowsWillReset() override { events.push_back("will reset"); }
    void rowsReset() override { events.push_back("reset"); }
    void rowWillBeInserted(std::size_t row) override { events.push_back("will insert " + std::to_string(row)); }
    void rowInserted() override { events.push_back("inserted"); }
    void rowWillBeRemoved(std::size_t row) override { events.push_back("will remove " + std::to_string(row)); }
    void rowRemoved() override { events.push_back("removed"); }
    void rowChanged(std::size_t row) override { events.push_back("changed " + std::to_string(row)); }
    // The calls in the order they came, as text. The row number appears only in the "will" and
    // "changed" entries, since the calls that end an insertion or removal carry none.
    std::vector<std::string> events;
};

// A change of one word changes its own row only, and the list is then the
// one a whole filtering gives, whatever the sort and the level filter.
TEST_F(VocabularyViewModelTest, OneWordsChangeMovesOnlyItsRowToWhereAWholeFilteringPutsIt) {
    // The actions capture the fixture and ask for model() and repository() when run, so they work
    // on the objects rebuilt for each combination.
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    // The indexes follow the order of adding below: 2 is "Zebra", 4 is "b1-first", 1 is "apple"
    // and the last is "same-day". The English "bear" stays out of the shown list, as French is
    // selected, but must still enter vocabularyItems.
    const Step steps[] = {
        {"add", [this] { repository().addItem(at(word("ours", 9), MasteryLevel::learning, CEFRLevel::b2, 3)); }},
        {"add elsewhere", [this] { repository().addItem(word("bear", 9, Language::english)); }},
        {"review", [this] { model().markReviewed(repository().vocabularyItems()[2]); }},
        {"review twice",
         [this] {
             // Copied because the first review changes the stored word; both calls then pass the
             // same earlier item.
             const VocabularyItem item = repository().vocabularyItems()[4];
             repository().recordReview(item, true);
             repository().recordReview(item, true);
         }},
        {"remove", [this] { model().remove(repository().vocabularyItems()[1]); }},
        {"remove the last", [this] { model().remove(repository().vocabularyItems().back()); }},
    };
    // Five sorts, three filters and six steps make 90 combinations, each on a newly filled store
    // so that no step sees the effects of another.
    for (const SortOption sort : allCases<SortOption>()) {
        for (const VocabularyFilter filter :
             {VocabularyFilter::all, VocabularyFilter::learning, VocabularyFilter::familiar}) {
            for (const Step& step : steps) {
                SCOPED_TRACE(std::string(rawValue(sort)) + " / " + std::string(rawValue(filter)) + " / " + step.name);
                // The model goes first, since it was built on the repository and must not outlive
                // it.
                model_.reset();
                repository_.reset();  // a store with an empty list again
                // "same-day" shares its date, B1 level and review count with "b1-second", and its
                // mastery level with "apple", "Zebra" and "b1-first". Placing a changed row among
                // equals is thus tried in every sort but the alphabetical one. The word "x" only
                // lends its date.
                add({at(word("zoo", 1), MasteryLevel::new_, CEFRLevel::a1, 2),
                     at(word("apple", 2), MasteryLevel::learning, std::nullopt, 5),
                     at(word("Zebra", 3), MasteryLevel::learning, CEFRLevel::c2, 0),
                     at(word("zèbre", 4), MasteryLevel::familiar, std::nullopt, 2),
                     at(word("b1-first", 5), MasteryLevel::learning, CEFRLevel::b1, 1),
                     at(word("b1-second", 6), MasteryLevel::familiar, CEFRLevel::b1, 2),
                     sameDayAs(at(word("same-day", 7), MasteryLevel::learning, CEFRLevel::b1, 2), word("x", 6))});
                model().setSortOption(sort);
                model().setSelectedFilter(filter);
                RecordingListObserver observer;
                model().setListObserver(&observer);
                step.act();
                // Taken before applyFilters() below rebuilds the list; read afterwards, it would
                // be compared with itself.
                const std::vector<std::string> incremental = shown();
                // Matches both "will reset" and "reset", so the change must have been reported by
                // rows alone.
                for (const auto& event : observer.events) EXPECT_EQ(event.find("reset"), std::string::npos) << event;
                // Detached before the whole filtering, and before the observer goes out of scope:
                // the model lives on until the next combination resets it.
                model().setListObserver(nullptr);
                model().applyFilters();
                EXPECT_EQ(incremental, shown());
                EXPECT_EQ(lemmas(model().state().vocabularyItems), lemmas(repository().vocabularyItems()));
            }
        }
    }
}

TEST_F(VocabularyViewModelTest, ASearchTypedBeforeAChangeFiltersEverythingAgain) {
    add({word("chat", 1), word("chien", 2)});
    model().setSearchQuery("ch");
    queue.advance(seconds(0.3));
    RecordingListObserver observer;
    model().setListObserver(&observer);
    // The list still shows the result for "ch", which includes "chat". Placing only the new word
    // would leave "chat" there although the text now reads "chi", so the store change below has to
    // filter the whole list.
    model().setSearchQuery("chi");  // not yet applied
    repository().addItem(word("chiot", 3));
    EXPECT_EQ(shown(), (std::vector<std::string>{"chiot", "chien"})) << "the whole list with the text as it stands";
    EXPECT_EQ(observer.events, (std::vector<std::string>{"will reset", "reset"}));
    model().setListObserver(nullptr);
}

TEST_F(VocabularyViewModelTest, ARefreshWithNothingChangedKeepsTheRows) {
    add({word("chat", 1), word("chien", 2)});
    model();
    RecordingListObserver observer;
    model().setListObserver(&observer);
    model().refresh();
    EXPECT_TRUE(observer.events.empty());
    model().setSelectedFilter(VocabularyFilter::dueForReview);
    // Drops whatever the change of filter reported, leaving only the events of the refresh that
    // follows.
    observer.events.clear();
    model().refresh();
    EXPECT_EQ(observer.events, (std::vector<std::string>{"will reset", "reset"})) << "due words depend on the time";
    model().setListObserver(nullptr);
}

TEST_F(VocabularyViewModelTest, RowTextsShowTheReviewCountAndTheNextReview) {
    add({word("chat", 1)});
    const VocabularyItem never = repository().vocabularyItems()[0];
    auto texts = model().rowTexts(never);
    EXPECT_EQ(texts.reviews, "0 reviews");
    EXPECT_EQ(texts.reviewState, "Due now");
    EXPECT_TRUE(texts.due);

    model().markReviewed(never);
    // Takes the reviewed word from the model, as "never" is a copy that still has 0 reviews.
    texts = model().rowTexts(model().state().vocabularyItems[0]);
    EXPECT_EQ(texts.reviews, "1 reviews") << "no singular form";
    EXPECT_FALSE(texts.due);
    // rfind with position 0 tests for a prefix. The date after it is checked only for being there,
    // not for its wording.
    EXPECT_EQ(texts.reviewState.rfind("Review: ", 0), 0u);
    EXPECT_GT(texts.reviewState.size(), std::string("Review: ").size());
}

TEST_F(VocabularyViewModelTest, SubscriptionsAndTheSearchWaitEndWithTheModel) {
    add({word("chat", 1)});
    model();
    // Other work may already be waiting on the queue, so the checks compare with this count and
    // not with zero.
    const std::size_t pendingBefore = queue.pendingCount();
    model().setSearchQuery("x");
    EXPECT_EQ(queue.pendingCount(), pendingBefore + 1);
    model_.reset();
    // Destroying the model withdraws its pending search wait; left on the queue, that wait would
    // run in the advance below, after the model is gone.
    EXPECT_EQ(queue.pendingCount(), pendingBefore);
    repository().addItem(word("chien", 2));  // no delivery reaches the gone model
    queue.advance(seconds(1));
}

}  // namespace
}  // namespace tessarine
