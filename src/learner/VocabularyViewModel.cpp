#include "learner/VocabularyViewModel.h"

#include "learner/VocabularyRepository.h"
#include "platform/DateFormat.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <numeric>

namespace tessarine {

namespace {

constexpr Duration kSearchDebounce = seconds(0.3);

bool passesLevelFilter(VocabularyFilter filter, MasteryLevel level) {
    switch (filter) {
        case VocabularyFilter::all: return true;
        case VocabularyFilter::new_: return level == MasteryLevel::new_;
        case VocabularyFilter::learning: return level == MasteryLevel::learning;
        case VocabularyFilter::familiar: return level == MasteryLevel::familiar;
        case VocabularyFilter::mastered: return level == MasteryLevel::mastered;
        case VocabularyFilter::dueForReview: return true;  // decided by the caller
    }
    return true;
}

}  // namespace

std::string VocabularyViewModel::searchKey(std::string_view text) {
    return unicode::composeCanonical(unicode::toLower(text));
}

VocabularyViewModel::VocabularyViewModel(VocabularyRepository& repository, MainQueue& mainQueue)
    : repository_(repository), mainQueue_(mainQueue) {
    const UserProfile& profile = repository_.userProfile();
    state_.modify([&](State& s) {
        s.statistics = profile.statistics.vocabularyStatistics;
        s.selectedLanguage = profile.targetLanguage;
    });
    std::weak_ptr<bool> alive = alive_;
    vocabularySubscription_ = repository_.subscribeToVocabulary([this, alive](const std::vector<VocabularyItem>& items) {
        if (alive.expired()) return;
        takeItems(items);
        applyFilters();
    });
    refresh();
}

VocabularyViewModel::~VocabularyViewModel() {
    alive_.reset();
    searchDebounce_.cancel();
    vocabularySubscription_.reset();
}

void VocabularyViewModel::takeItems(const std::vector<VocabularyItem>& items) {
    std::vector<Keys> keys;
    keys.reserve(items.size());
    for (const auto& item : items)
        keys.push_back({searchKey(item.lemma), searchKey(item.translation), unicode::composeCanonical(item.lemma)});
    keys_ = std::move(keys);
    state_.modify([&](State& s) { s.vocabularyItems = items; });
}

void VocabularyViewModel::setSearchQuery(std::string query) {
    state_.modify([&](State& s) { s.searchQuery = std::move(query); });
    std::weak_ptr<bool> alive = alive_;
    searchDebounce_ = mainQueue_.schedule(kSearchDebounce, false, [this, alive] {
        if (alive.expired()) return;
        applyFilters();
    });
}

void VocabularyViewModel::setSelectedFilter(VocabularyFilter filter) {
    state_.modify([&](State& s) { s.selectedFilter = filter; });
    applyFilters();
}

void VocabularyViewModel::setSelectedLanguage(std::optional<Language> language) {
    state_.modify([&](State& s) { s.selectedLanguage = language; });
    applyFilters();
}

void VocabularyViewModel::setSortOption(SortOption option) {
    state_.modify([&](State& s) { s.sortOption = option; });
    applyFilters();
}

void VocabularyViewModel::refresh() {
    takeItems(repository_.vocabularyItems());
    const VocabularyStatistics statistics = repository_.userProfile().statistics.vocabularyStatistics;
    state_.modify([&](State& s) { s.statistics = statistics; });
    applyFilters();
}

bool VocabularyViewModel::isDue(const VocabularyItem& item) const {
    const Date now = mainQueue_.clock().wallNow();
    return !(item.nextReviewDate(now) > now);
}

std::vector<VocabularyItem> VocabularyViewModel::computeFiltered() const {
    const State& s = state_.get();
    const std::string query = s.searchQuery.empty() ? std::string() : searchKey(s.searchQuery);
    std::vector<std::size_t> kept;
    kept.reserve(s.vocabularyItems.size());
    for (std::size_t i = 0; i < s.vocabularyItems.size(); ++i) {
        const VocabularyItem& item = s.vocabularyItems[i];
        if (s.selectedLanguage && item.language != *s.selectedLanguage) continue;
        if (!s.searchQuery.empty() && keys_[i].lemma.find(query) == std::string::npos &&
            keys_[i].translation.find(query) == std::string::npos)
            continue;
        if (!passesLevelFilter(s.selectedFilter, item.masteryLevel)) continue;
        if (s.selectedFilter == VocabularyFilter::dueForReview && !isDue(item)) continue;
        kept.push_back(i);
    }

    const auto& items = s.vocabularyItems;
    auto levelRank = [](const std::optional<CEFRLevel>& level) { return level ? static_cast<int>(*level) : -1; };
    switch (s.sortOption) {
        case SortOption::dateAdded:
            std::stable_sort(kept.begin(), kept.end(),
                             [&](std::size_t a, std::size_t b) { return items[a].dateAdded > items[b].dateAdded; });
            break;
        case SortOption::alphabetical:
            std::stable_sort(kept.begin(), kept.end(),
                             [&](std::size_t a, std::size_t b) { return keys_[a].sortLemma < keys_[b].sortLemma; });
            break;
        case SortOption::difficulty:
            std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
                return levelRank(items[a].cefrLevel) > levelRank(items[b].cefrLevel);
            });
            break;
        case SortOption::reviewCount:
            std::stable_sort(kept.begin(), kept.end(),
                             [&](std::size_t a, std::size_t b) { return items[a].reviewCount > items[b].reviewCount; });
            break;
        case SortOption::mastery:
            std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
                return rawValue(items[a].masteryLevel) < rawValue(items[b].masteryLevel);
            });
            break;
    }

    std::vector<VocabularyItem> result;
    result.reserve(kept.size());
    for (std::size_t i : kept) result.push_back(items[i]);
    return result;
}

void VocabularyViewModel::applyFilters() {
    auto filtered = computeFiltered();
    state_.modify([&](State& s) { s.filteredItems = std::move(filtered); });
}

VocabularyViewModel::RowTexts VocabularyViewModel::rowTexts(const VocabularyItem& item) const {
    RowTexts texts;
    texts.reviews = std::to_string(item.reviewCount) + " reviews";
    const Date now = mainQueue_.clock().wallNow();
    const Date next = item.nextReviewDate(now);
    texts.due = !(next > now);
    texts.reviewState = texts.due ? "Due now" : "Review: " + formatRelative(next, now);
    return texts;
}

void VocabularyViewModel::markReviewed(const VocabularyItem& item) {
    repository_.recordReview(item, true);
    refresh();
}

void VocabularyViewModel::remove(const VocabularyItem& item) {
    repository_.removeItem(item);
    refresh();
}

}  // namespace tessarine
