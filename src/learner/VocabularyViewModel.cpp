/*
 * Keeps a copy of the repository's vocabulary with search and sort keys, and derives from it the
 * filtered, sorted rows of a list. A store change arrives through the subscription: followChange
 * carries a single step over to the copy and at most one item's row, and when it declines,
 * takeItems and filterInto rebuild everything. The keys run parallel to the copied items by index,
 * and filteredIndices_ holds, for each row, its item's index in that copy. The recorded revision
 * and query tell refresh what it can skip. A new filter, language or sort option refilters at
 * once, a new search text after a delay.
 */
#include "learner/VocabularyViewModel.h"

#include "learner/VocabularyRepository.h"
#include "platform/DateFormat.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <numeric>

namespace tessarine {

namespace {

// Wait between a new search text and the filtering it schedules; the rows may answer the previous
// query until then.
constexpr Duration kSearchDebounce = seconds(0.3);

// Tests the mastery level alone. For due words it lets everything through, since passes makes the
// time test itself afterwards.
bool passesLevelFilter(VocabularyFilter filter, MasteryLevel level) {
    switch (filter) {
        case VocabularyFilter::all: return true;
        case VocabularyFilter::new_: return level == MasteryLevel::new_;
        case VocabularyFilter::learning: return level == MasteryLevel::learning;
        case VocabularyFilter::familiar: return level == MasteryLevel::familiar;
        case VocabularyFilter::mastered: return level == MasteryLevel::mastered;
        case VocabularyFilter::dueForReview: return true;  // decided by the caller
    }
    // Reached only by a value outside the enumerators, which then hides nothing.
    return true;
}

}  // namespace

// Folds case and composition. Stored lemmas and translations and the typed query all go through
// here, so a plain substring search compares like with like: "HAUS" and "Haus" both give "haus".
// Empty text takes the ASCII path and gives an empty key.
std::string VocabularyViewModel::searchKey(std::string_view text) {
    // Plain ASCII, the usual case, lower-cases letter by letter and is
    // already composed.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string key(text);
        for (char& c : key)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return key;
    }
    // Composing comes last, so the key is composed whatever sequence lower-casing yields.
    return unicode::composeCanonical(unicode::toLower(text));
}

namespace {

// Sort form of a lemma: composed like the search key, but with its case kept. Strings compare by
// byte, so "Zug" sorts before "abend".
std::string composedLemma(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(text);
    return unicode::composeCanonical(text);
}

}  // namespace

// The profile's language is set before the closing refresh, so the first filtering already applies
// it.
VocabularyViewModel::VocabularyViewModel(VocabularyRepository& repository, MainQueue& mainQueue)
    : repository_(repository), mainQueue_(mainQueue) {
    const UserProfile& profile = repository_.userProfile();
    state_.modify([&](State& s) {
        s.statistics = profile.statistics.vocabularyStatistics;
        s.selectedLanguage = profile.targetLanguage;
    });
    WeakAlive alive = alive_.weak();
    vocabularySubscription_ =
        repository_.subscribeToVocabulary([this, alive](const std::vector<VocabularyItem>& items) {
            // The callback captures a raw pointer to this object, so the token has to be tested
            // before any member is touched.
            if (alive.expired()) return;
            const VocabularyChange& change = repository_.lastVocabularyChange();
            // A false result means nothing has been altered yet, so the full rebuild starts from a
            // consistent state.
            if (!followChange(items, change)) {
                state_.modify([&](State& s) {
                    takeItems(s, items);
                    filterInto(s);
                });
            }
            // Recorded after either path; otherwise the next change would not be exactly one
            // revision ahead and could not be followed.
            mirroredRevision_ = change.revision;
        });
    refresh();
}

// The token goes first, so a callback that still runs during the teardown finds it expired and
// returns.
VocabularyViewModel::~VocabularyViewModel() {
    alive_.reset();
    searchDebounce_.cancel();
    vocabularySubscription_.reset();
}

VocabularyViewModel::Keys VocabularyViewModel::keysOf(const VocabularyItem& item) {
    return {searchKey(item.lemma), searchKey(item.translation), composedLemma(item.lemma)};
}

// Replaces the copy and its keys together, since keys_[i] must describe vocabularyItems[i]. The
// row indices still refer to the old copy afterwards, so callers follow this with filterInto in
// the same modification.
void VocabularyViewModel::takeItems(State& s, const std::vector<VocabularyItem>& items) {
    std::vector<Keys> keys;
    keys.reserve(capacityWithRoom(items.size()));
    for (const auto& item : items) keys.push_back(keysOf(item));
    keys_ = std::move(keys);
    std::vector<VocabularyItem> copy;
    copy.reserve(capacityWithRoom(items.size()));
    copy.insert(copy.end(), items.begin(), items.end());
    s.vocabularyItems = std::move(copy);
}

// The text is stored at once and the rows follow later. In between, the stored query's key may
// differ from filteredQuery_, which makes followChange decline and refresh filter again.
void VocabularyViewModel::setSearchQuery(std::string query) {
    mainThread_.check();
    state_.modify([&](State& s) { s.searchQuery = std::move(query); });
    WeakAlive alive = alive_.weak();
    searchDebounce_ = mainQueue_.schedule(kSearchDebounce, false, [this, alive] {
        if (alive.expired()) return;
        applyFilters();
    });
}

void VocabularyViewModel::setSelectedFilter(VocabularyFilter filter) {
    mainThread_.check();
    state_.modify([&](State& s) {
        s.selectedFilter = filter;
        filterInto(s);
    });
}

// No language means that words of all languages pass.
void VocabularyViewModel::setSelectedLanguage(std::optional<Language> language) {
    mainThread_.check();
    state_.modify([&](State& s) {
        s.selectedLanguage = language;
        filterInto(s);
    });
}

void VocabularyViewModel::setSortOption(SortOption option) {
    mainThread_.check();
    state_.modify([&](State& s) {
        s.sortOption = option;
        filterInto(s);
    });
}

void VocabularyViewModel::refresh() {
    mainThread_.check();
    const auto& items = repository_.vocabularyItems();
    const std::uint64_t revision = repository_.lastVocabularyChange().revision;
    const VocabularyStatistics statistics = repository_.userProfile().statistics.vocabularyStatistics;
    const State& current = state_.get();
    // The copy follows the store change by change; when it is up to date the
    // list and the keys need not be made again, nor the filtering, which
    // would give the same rows (unless it depends on the time: due words).
    const bool mirrored = mirroredRevision_ == revision && current.vocabularyItems.size() == items.size();
    // For example, with rows filtered for "h" and the query now "ha", the copy may be current but
    // the rows are not, so only the filtering runs. A copy that is out of date also rules out
    // skipping it.
    const bool filtered = mirrored && current.selectedFilter != VocabularyFilter::dueForReview &&
                          filteredQuery_ == queryKey(current) &&
                          filteredIndices_.size() == current.filteredItems.size();
    state_.modify([&](State& s) {
        if (!mirrored) takeItems(s, items);
        // Taken over on every refresh, even when items and rows are left alone.
        s.statistics = statistics;
        if (!filtered) filterInto(s);
    });
    mirroredRevision_ = revision;
}

// A review time equal to the present counts as due.
bool VocabularyViewModel::isDue(const VocabularyItem& item) const {
    mainThread_.check();
    const Date now = mainQueue_.clock().wallNow();
    return !(item.nextReviewDate(now) > now);
}

// No value means no text test at all; passes then skips both substring searches.
std::optional<std::string> VocabularyViewModel::queryKey(const State& s) {
    if (s.searchQuery.empty()) return std::nullopt;
    return searchKey(s.searchQuery);
}

// An item must meet all conditions. The query may occur anywhere in the lemma or the translation,
// so "au" finds "Haus". The due test comes last, so the clock is read only for items that passed
// the rest.
bool VocabularyViewModel::passes(const State& s, const VocabularyItem& item, const Keys& keys,
                                 const std::optional<std::string>& query) const {
    if (s.selectedLanguage && item.language != *s.selectedLanguage) return false;
    if (query && keys.lemma.find(*query) == std::string::npos && keys.translation.find(*query) == std::string::npos)
        return false;
    if (!passesLevelFilter(s.selectedFilter, item.masteryLevel)) return false;
    if (s.selectedFilter == VocabularyFilter::dueForReview && !isDue(item)) return false;
    return true;
}

// Strict total order of two items, given by their indices in the copy. Both the full sort and the
// binary search in followChange use it, so they agree on where a row belongs.
bool VocabularyViewModel::before(const State& s, std::size_t a, std::size_t b) const {
    const auto& items = s.vocabularyItems;
    // An item without a level ranks as -1, and since higher ranks come first, it follows items of
    // rank 0 and above.
    auto levelRank = [](const std::optional<CEFRLevel>& level) { return level ? static_cast<int>(*level) : -1; };
    const VocabularyItem& x = items[a];
    const VocabularyItem& y = items[b];
    switch (s.sortOption) {
        case SortOption::dateAdded:
            if (x.dateAdded > y.dateAdded) return true;
            if (y.dateAdded > x.dateAdded) return false;
            break;
        case SortOption::alphabetical:
            if (keys_[a].sortLemma != keys_[b].sortLemma) return keys_[a].sortLemma < keys_[b].sortLemma;
            break;
        case SortOption::difficulty:
            if (levelRank(x.cefrLevel) != levelRank(y.cefrLevel))
                return levelRank(x.cefrLevel) > levelRank(y.cefrLevel);
            break;
        case SortOption::reviewCount:
            if (x.reviewCount != y.reviewCount) return x.reviewCount > y.reviewCount;
            break;
        case SortOption::mastery:
            if (rawValue(x.masteryLevel) != rawValue(y.masteryLevel))
                return rawValue(x.masteryLevel) < rawValue(y.masteryLevel);
            break;
    }
    // Equal items keep the store's order. No two distinct indices compare equal, so std::sort,
    // which is not stable, still has just one possible result.
    return a < b;
}

// Works on indices rather than items, so sorting moves no vocabulary entries. Three passing items
// added on days 3, 9 and 5 start as 0, 1, 2 and, by date added, end as 1, 2, 0.
std::vector<std::size_t> VocabularyViewModel::computeFiltered(const State& s,
                                                              const std::optional<std::string>& query) const {
    std::vector<std::size_t> kept;
    kept.reserve(capacityWithRoom(s.vocabularyItems.size()));
    for (std::size_t i = 0; i < s.vocabularyItems.size(); ++i)
        if (passes(s, s.vocabularyItems[i], keys_[i], query)) kept.push_back(i);
    // Ties are broken by the store's order, so this is the stable sort of
    // the kept items.
    const auto order = [&](std::size_t a, std::size_t b) { return before(s, a, b); };
    // The store keeps its words newest first: the usual order needs no sort.
    if (!std::is_sorted(kept.begin(), kept.end(), order)) std::sort(kept.begin(), kept.end(), order);
    return kept;
}

// Rebuilds all rows. The new rows are complete before the observer is told, so only the exchange
// of rows, indices and query lies between its two calls. Keeping the query lets later calls see
// whether the rows still answer the current one.
void VocabularyViewModel::filterInto(State& s) {
    const std::optional<std::string> query = queryKey(s);
    std::vector<std::size_t> kept = computeFiltered(s, query);
    std::vector<VocabularyItem> result;
    result.reserve(capacityWithRoom(kept.size()));
    for (std::size_t i : kept) result.push_back(s.vocabularyItems[i]);
    if (listObserver_) listObserver_->rowsWillReset();
    s.filteredItems = std::move(result);
    filteredIndices_ = std::move(kept);
    filteredQuery_ = query;
    if (listObserver_) listObserver_->rowsReset();
}

void VocabularyViewModel::applyFilters() {
    mainThread_.check();
    state_.modify([&](State& s) { filterInto(s); });
}

// Applies one store change without filtering everything again. All checks come before the first
// modification, so false leaves the copy, keys and rows untouched for the caller's rebuild.
bool VocabularyViewModel::followChange(const std::vector<VocabularyItem>& items, const VocabularyChange& change) {
    const State& current = state_.get();
    // With revision 7 mirrored only 8 can be followed; 9 would mean that a change in between was
    // missed and the indices may no longer match.
    if (!mirroredRevision_ || change.revision != *mirroredRevision_ + 1) return false;
    // The due test reads the clock for every word, and a search typed since
    // the last filtering applies to every word: both filter everything anew.
    if (current.selectedFilter == VocabularyFilter::dueForReview) return false;
    if (queryKey(current) != filteredQuery_ || filteredIndices_.size() != current.filteredItems.size()) return false;
    const std::size_t size = current.vocabularyItems.size();
    const std::size_t index = change.index;
    switch (change.kind) {
        case VocabularyChange::Kind::appended:
            // With 10 items copied, an append must bring 11 and point at index 10.
            if (items.size() != size + 1 || index != size) return false;
            break;
        case VocabularyChange::Kind::replaced:
            if (items.size() != size || index >= size) return false;
            break;
        case VocabularyChange::Kind::removed:
            if (items.size() + 1 != size || index >= size) return false;
            break;
        case VocabularyChange::Kind::reset: return false;
    }

    // The row that shows the item before the change, if any. It is looked up now because a removal
    // shifts the stored indices below.
    std::optional<std::size_t> oldRow;
    if (change.kind != VocabularyChange::Kind::appended) {
        const auto it = std::find(filteredIndices_.begin(), filteredIndices_.end(), index);
        if (it != filteredIndices_.end()) oldRow = static_cast<std::size_t>(it - filteredIndices_.begin());
    }

    state_.modify([&](State& s) {
        switch (change.kind) {
            case VocabularyChange::Kind::appended:
                s.vocabularyItems.push_back(items[index]);
                keys_.push_back(keysOf(items[index]));
                break;
            case VocabularyChange::Kind::replaced:
                s.vocabularyItems[index] = items[index];
                keys_[index] = keysOf(items[index]);
                break;
            case VocabularyChange::Kind::removed:
                s.vocabularyItems.erase(s.vocabularyItems.begin() + static_cast<std::ptrdiff_t>(index));
                keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(index));
                break;
            case VocabularyChange::Kind::reset: break;
        }
        // Erases the row from both parallel vectors between the observer's two calls, so neither
        // is seen by it without the other.
        const auto removeRow = [&](std::size_t row) {
            if (listObserver_) listObserver_->rowWillBeRemoved(row);
            s.filteredItems.erase(s.filteredItems.begin() + static_cast<std::ptrdiff_t>(row));
            filteredIndices_.erase(filteredIndices_.begin() + static_cast<std::ptrdiff_t>(row));
            if (listObserver_) listObserver_->rowRemoved();
        };
        if (change.kind == VocabularyChange::Kind::removed) {
            if (oldRow) removeRow(*oldRow);
            // Items behind the removed one moved down by one in the copy. Removing index 2 from
            // rows 4, 2, 0, 3 leaves 4, 0, 3, which becomes 3, 0, 2. This is needed even when the
            // removed item had no row.
            for (std::size_t& stored : filteredIndices_)
                if (stored > index) --stored;
            return;
        }
        // The stored query can stand in for the current one, as the two were found equal above.
        if (!passes(s, s.vocabularyItems[index], keys_[index], filteredQuery_)) {
            if (oldRow) removeRow(*oldRow);
            return;
        }
        // Where a whole filtering would put it: after every row that comes
        // before it, the item's old row left out.
        const std::size_t others = filteredIndices_.size() - (oldRow ? 1 : 0);
        // Maps a position among the other rows to a real row by stepping over the old one. With
        // old row 2, positions 0, 1, 2 become rows 0, 1, 3. The old row must be skipped because
        // its changed item may no longer fit the order the search relies on.
        const auto at = [&](std::size_t row) { return oldRow && row >= *oldRow ? row + 1 : row; };
        std::size_t low = 0, high = others;
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (before(s, filteredIndices_[at(middle)], index))
                low = middle + 1;
            else
                high = middle;
        }
        const std::size_t row = low;
        // The item stays in place, so its index entry is still right and only the row's content is
        // replaced.
        if (oldRow && row == *oldRow) {
            s.filteredItems[row] = s.vocabularyItems[index];
            if (listObserver_) listObserver_->rowChanged(row);
            return;
        }
        // The target was counted without the old row, so that row must go first. Moving from row 1
        // to target 3 erases row 1 and then inserts at 3 with no adjustment.
        if (oldRow) removeRow(*oldRow);
        if (listObserver_) listObserver_->rowWillBeInserted(row);
        s.filteredItems.insert(s.filteredItems.begin() + static_cast<std::ptrdiff_t>(row), s.vocabularyItems[index]);
        filteredIndices_.insert(filteredIndices_.begin() + static_cast<std::ptrdiff_t>(row), index);
        if (listObserver_) listObserver_->rowInserted();
    });
    return true;
}

// Reads the clock once, so the due flag and the relative time refer to the same moment. The due
// rule is that of isDue.
VocabularyViewModel::RowTexts VocabularyViewModel::rowTexts(const VocabularyItem& item) const {
    mainThread_.check();
    RowTexts texts;
    texts.reviews = std::to_string(item.reviewCount) + " reviews";
    const Date now = mainQueue_.clock().wallNow();
    const Date next = item.nextReviewDate(now);
    texts.due = !(next > now);
    texts.reviewState = texts.due ? "Due now" : "Review: " + formatRelative(next, now);
    return texts;
}

// If the subscription has already mirrored the change, the refresh finds the revision current and
// may do no more than update the statistics; otherwise it copies the items anew.
void VocabularyViewModel::markReviewed(const VocabularyItem& item) {
    mainThread_.check();
    repository_.recordReview(item, true);
    refresh();
}

// As after a review, the refresh brings in the statistics and whatever the subscription has not
// yet carried over.
void VocabularyViewModel::remove(const VocabularyItem& item) {
    mainThread_.check();
    repository_.removeItem(item);
    refresh();
}

}  // namespace tessarine
