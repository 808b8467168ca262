#pragma once
// The model behind the vocabulary window: a copy of the store's whole
// vocabulary, the learner's search text, level filter, language and sort
// order, the list the window shows, and the profile's vocabulary counters.
//
// It changes no learner data itself: the window's row actions (reviewed,
// delete) call the store and then refresh(). The search text re-filters 300 ms
// after its last change (a wait restarted by every change, on the main
// queue); the other three selections re-filter at once. A change of the
// store's list re-filters it but leaves the counters as they were read by
// the last refresh().
//
// The lists follow the store's changes one item at a time: an added, a
// reviewed or a deleted word changes its own entry and its own row (placed
// where a whole filtering would put it), and the search keys of the other
// words are not made again; a reload, a new selection or a refresh that
// finds the store changed otherwise filters the whole list again. A list
// observer (the window's list) is told about each change of filteredItems
// around it, row by row.
//
// Each window makes its own; its subscriptions and its timer end with it.
// Main thread only.

#include "learner/MasteryLevel.h"
#include "learner/VocabularyChange.h"
#include "learner/VocabularyItem.h"
#include "model/Language.h"
#include "model/RawValueEnum.h"
#include "model/UserProfile.h"
#include "platform/AliveToken.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"
#include "platform/ThreadChecker.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

class VocabularyRepository;

enum class VocabularyFilter { all, new_, learning, familiar, mastered, dueForReview };

template <>
struct EnumTraits<VocabularyFilter> {
    static constexpr std::string_view typeName = "VocabularyFilter";
    static constexpr std::array cases{VocabularyFilter::all,      VocabularyFilter::new_,
                                      VocabularyFilter::learning, VocabularyFilter::familiar,
                                      VocabularyFilter::mastered, VocabularyFilter::dueForReview};
};

constexpr std::string_view rawValue(VocabularyFilter filter) {
    switch (filter) {
        case VocabularyFilter::all: return "All";
        case VocabularyFilter::new_: return "New";
        case VocabularyFilter::learning: return "Learning";
        case VocabularyFilter::familiar: return "Familiar";
        case VocabularyFilter::mastered: return "Mastered";
        case VocabularyFilter::dueForReview: return "Due for Review";
    }
    return {};
}

enum class SortOption { dateAdded, alphabetical, difficulty, reviewCount, mastery };

template <>
struct EnumTraits<SortOption> {
    static constexpr std::string_view typeName = "SortOption";
    static constexpr std::array cases{SortOption::dateAdded, SortOption::alphabetical, SortOption::difficulty,
                                      SortOption::reviewCount, SortOption::mastery};
};

constexpr std::string_view rawValue(SortOption option) {
    switch (option) {
        case SortOption::dateAdded: return "Date Added";
        case SortOption::alphabetical: return "Alphabetical";
        case SortOption::difficulty: return "Difficulty";
        case SortOption::reviewCount: return "Review Count";
        case SortOption::mastery: return "Mastery Level";
    }
    return {};
}

class VocabularyViewModel {
public:
    struct State {
        std::vector<VocabularyItem> vocabularyItems;  // the store's, all languages, in its order
        std::vector<VocabularyItem> filteredItems;    // what the window lists
        std::string searchQuery;
        VocabularyFilter selectedFilter = VocabularyFilter::all;
        std::optional<Language> selectedLanguage;  // none: every language
        SortOption sortOption = SortOption::dateAdded;
        VocabularyStatistics statistics;
    };

    // Told about every change of filteredItems: the "will" call comes before
    // the list changes, the other one after it (both before the state is
    // published).
    class ListObserver {
    public:
        virtual ~ListObserver() = default;
        virtual void rowsWillReset() = 0;
        virtual void rowsReset() = 0;
        virtual void rowWillBeInserted(std::size_t row) = 0;
        virtual void rowInserted() = 0;
        virtual void rowWillBeRemoved(std::size_t row) = 0;
        virtual void rowRemoved() = 0;
        virtual void rowChanged(std::size_t row) = 0;
    };

    // Reads the counters and the learner language from the store's profile,
    // subscribes to the store's list, then refreshes.
    VocabularyViewModel(VocabularyRepository& repository, MainQueue& mainQueue);
    ~VocabularyViewModel();
    VocabularyViewModel(const VocabularyViewModel&) = delete;
    VocabularyViewModel& operator=(const VocabularyViewModel&) = delete;

    const State& state() const {
        mainThread_.check();
        return state_.get();
    }
    [[nodiscard]] Subscription subscribe(std::function<void(const State&)> handler) {
        mainThread_.check();
        return state_.subscribe(std::move(handler));
    }
    VocabularyRepository& repository() const {
        mainThread_.check();
        return repository_;
    }
    // One observer at a time; nullptr for none.
    void setListObserver(ListObserver* observer) {
        mainThread_.check();
        listObserver_ = observer;
    }

    // The four selections; each is the whole request.
    void setSearchQuery(std::string query);
    void setSelectedFilter(VocabularyFilter filter);
    void setSelectedLanguage(std::optional<Language> language);
    void setSortOption(SortOption option);

    // Copies the store's list and the profile's counters, then filters.
    void refresh();
    // Recomputes filteredItems from vocabularyItems and the four selections.
    void applyFilters();

    // The item is due when its next review is not later than now; a word never
    // reviewed always is.
    bool isDue(const VocabularyItem& item) const;

    // The texts of a row's review column.
    struct RowTexts {
        std::string reviews;      // "3 reviews"
        std::string reviewState;  // "Due now" or "Review: " and the time until the next review
        bool due = false;
    };
    RowTexts rowTexts(const VocabularyItem& item) const;

    // Row actions: a correct review, a removal; each then refreshes.
    void markReviewed(const VocabularyItem& item);
    void remove(const VocabularyItem& item);

    // The search form of a text: full lower-casing, then canonical
    // composition, so that canonically equivalent texts compare equal.
    static std::string searchKey(std::string_view text);

private:
    struct Keys {
        std::string lemma;        // searchKey of the lemma
        std::string translation;  // searchKey of the translation
        std::string sortLemma;    // the lemma, composed, for plain text order
    };
    static Keys keysOf(const VocabularyItem& item);
    // Copies the store's list and makes every search key; publishes nothing.
    void takeItems(State& s, const std::vector<VocabularyItem>& items);
    // The store's change `change` applied to the copy and to filteredItems,
    // when it is the one change since the copy was taken; false otherwise.
    bool followChange(const std::vector<VocabularyItem>& items, const VocabularyChange& change);
    // The indices in vocabularyItems of what passes the four selections, in
    // the order of the sort.
    std::vector<std::size_t> computeFiltered(const State& s, const std::optional<std::string>& query) const;
    // Recomputes filteredItems into `s` (the lists of `s` and keys_ agree).
    void filterInto(State& s);
    static std::optional<std::string> queryKey(const State& s);
    bool passes(const State& s, const VocabularyItem& item, const Keys& keys,
                const std::optional<std::string>& query) const;
    // True when the item at index a comes before the one at index b in the
    // sort order of `s`, ties kept in the store's order.
    bool before(const State& s, std::size_t a, std::size_t b) const;

    VocabularyRepository& repository_;
    MainQueue& mainQueue_;
    Observable<State> state_;
    std::vector<Keys> keys_;  // parallel to state_->vocabularyItems
    // Parallel to state_->filteredItems: each row's index in vocabularyItems.
    std::vector<std::size_t> filteredIndices_;
    // The searchKey of the search text the filtered list was made with; none
    // for an empty search.
    std::optional<std::string> filteredQuery_;
    // The store's revision that vocabularyItems mirrors; none before the
    // first copy.
    std::optional<std::uint64_t> mirroredRevision_;
    ListObserver* listObserver_ = nullptr;
    Timer searchDebounce_;
    AliveToken alive_;
    Subscription vocabularySubscription_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
