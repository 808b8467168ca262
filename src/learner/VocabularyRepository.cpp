/*
 * Holds the learner's profile and word list in memory, publishes changes to both, and passes word
 * changes on to the shared files. A word change alters the list through changeVocabulary, which
 * also records what kind of change it was, adjusts the key counts and profile counters it affects,
 * and ends with a deposit; a failed deposit is reported, not rolled back. Profile edits work on a
 * copy that is then set as a whole. A reload replaces the list but puts off counting its word
 * keys, so code that uses the counts must call countReloadedKeys first.
 */
#include "learner/VocabularyRepository.h"

#include "learner/CsvWriter.h"
#include "model/ASRModel.h"
#include "model/ClickableToken.h"
#include "model/JsonCoding.h"
#include "model/Segment.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <span>
#include <string_view>

namespace tessarine {

namespace {

std::string name(Language language) { return std::string(englishName(language)); }

// A share as a whole percentage, the fraction dropped: 0.579 -> "57%".
std::string percent(double share) {
    const double value = share * 100;
    // Casting a double that does not fit into long long is undefined, so NaN, infinities and very
    // large values are answered before the cast.
    if (!std::isfinite(value) || std::fabs(value) > 1e15) return "0%";
    return std::to_string(static_cast<long long>(value)) + "%";
}

// A number as the console shows one: the shortest text that reads back as
// the same value, with ".0" on whole numbers (1.0, 0.45).
std::string number(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return "0.0";
    std::string text(buffer, end);
    // Only a text made of digits and a minus sign gets the suffix: 1 becomes "1.0", while 0.45 and
    // an exponent form such as "1e+20" stay as they are.
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

std::string quotedNames(const std::vector<Language>& languages) {
    std::string out = "[";
    for (std::size_t i = 0; i < languages.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + name(languages[i]) + "\"";
    }
    return out + "]";
}

// "2025-03-01 14:05:09 +0000".
std::string exportDate(Date date) {
    // Rounds down, not toward zero, so that a time before 1970 falls in the second it belongs to:
    // -0.5 becomes -1, which is 23:59:59 on 31 December 1969, where the cast alone would give 0.
    const auto whole = static_cast<std::time_t>(std::floor(date.unixSeconds()));
    std::tm tm{};
    gmtime_r(&whole, &tm);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d +0000", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

std::string proficiencyPairs(const std::map<std::string, double>& proficiencies) {
    // An empty map needs its own text, as the loop below would leave "[]". Pairs come out in the
    // order of their codes, because std::map is sorted by key.
    if (proficiencies.empty()) return "[:]";
    std::string out = "[";
    bool first = true;
    for (const auto& [code, value] : proficiencies) {
        if (!first) out += ", ";
        first = false;
        out += "\"" + code + "\": " + number(value);
    }
    return out + "]";
}

// Sorts `items` newest first, equal dates in their order. The order is found
// on the dates alone and then each item is moved once, in place: sorting the
// items themselves would move each of tens of thousands of them a dozen times
// through a buffer as large as the list.
void newestFirst(std::vector<VocabularyItem>& items) {
    const auto newer = [](const VocabularyItem& a, const VocabularyItem& b) { return a.dateAdded > b.dateAdded; };
    // The comparison is strict, so neighbours with equal dates count as sorted, and a list already
    // in order costs one pass and no moves.
    if (std::is_sorted(items.begin(), items.end(), newer)) return;
    std::vector<std::uint32_t> from(items.size());  // position i takes the item at from[i]
    for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<std::uint32_t>(i);
    // Only the indices are sorted. Stability keeps the indices of equal dates ascending, which is
    // what preserves their order in the list.
    std::stable_sort(from.begin(), from.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return newer(items[a], items[b]); });
    // Each cycle of the permutation in turn; a position done points to itself.
    for (std::size_t start = 0; start < from.size(); ++start) {
        if (from[start] == start) continue;
        // Taking one item out frees a place, and each step fills the free place from the position
        // it needs. With dates 1, 3, 2, `from` is 1, 2, 0: the item dated 1 is set aside, 3 moves
        // to place 0, 2 to place 1, and the item set aside ends in place 2, giving 3, 2, 1.
        VocabularyItem first = std::move(items[start]);
        std::size_t at = start;
        while (from[at] != start) {
            const std::size_t next = from[at];
            items[at] = std::move(items[next]);
            // Marks the place as done, so that the outer loop skips it instead of walking the same
            // cycle again.
            from[at] = static_cast<std::uint32_t>(at);
            at = next;
        }
        items[at] = std::move(first);
        from[at] = static_cast<std::uint32_t>(at);
    }
}

}  // namespace

VocabularyRepository::VocabularyRepository(UserDefaults& defaults, Log& log,
                                           ParetoProficiencyCalculator& proficiencyCalculator, WordTracker& wordTracker,
                                           SharedVocabularyFile& sharedVocabulary, CrossAppBus& bus,
                                           MainQueue& mainQueue, UserProfile defaultProfile)
    : defaults_(defaults),
      log_(log),
      proficiencyCalculator_(proficiencyCalculator),
      wordTracker_(wordTracker),
      sharedVocabulary_(sharedVocabulary),
      mainQueue_(mainQueue),
      userProfile_(std::move(defaultProfile)) {
    // Comes before the engine setting is read, because loading replaces the whole profile and
    // would undo the engine chosen below.
    loadProfile();

    if (auto engine = defaults_.stringValue(kSelectedEngineKey)) {
        // A setting that names no known model leaves the profile's engine as it is. The chosen
        // engine changes the profile in memory only; nothing is saved here.
        if (auto model = fromRawValue<ASRModel>(*engine)) {
            UserProfile profile = userProfile_.get();
            profile.enginePreferences.asrModel = *model;
            userProfile_.set(std::move(profile));
            log_.line("📋 VocabularyRepository: Loaded saved ASR engine: " + std::string(displayName(*model)));
        }
    }

    // Runs after the stored profile has been read, since that may have changed the target
    // language.
    proficiencyCalculator_.loadFrequencyList(userProfile_->targetLanguage);

    // Whoever sends it, whatever it carries: the store reloads, on the main
    // queue, if it still exists then. A burst of announcements makes one
    // reload: each reload reads everything anew, so the announcements that
    // arrive while one is waiting are all answered by it.
    WeakAlive alive = alive_.weak();
    vocabularyObserver_ = bus.observe(SharedVocabularyFile::kChangedNotification,
                                      [this, alive](const std::string&, const nlohmann::json&, const std::string&) {
                                          // exchange returns the previous value, so only the
                                          // announcement that finds the flag clear queues a
                                          // reload; later ones return at once.
                                          if (reloadQueued_.exchange(true)) return;
                                          mainQueue_.postAfter(kReloadCoalescing, [this, alive] {
                                              if (!alive) return;
                                              // Cleared before the reload, not after it, so that
                                              // an announcement arriving while the files are being
                                              // read queues another reload instead of being
                                              // dropped.
                                              reloadQueued_ = false;
                                              reload();
                                          });
                                      });
}

// Defined here, where nlohmann::json is a complete type, which the unique_ptr to it needs in order
// to delete its object.
VocabularyRepository::~VocabularyRepository() = default;

// Replaces and publishes the profile without saving it; the caller follows with saveProfile when
// the change is to last.
void VocabularyRepository::setUserProfile(UserProfile profile) {
    mainThread_.check();
    userProfile_.set(std::move(profile));
}

Subscription VocabularyRepository::subscribeToProfile(std::function<void(const UserProfile&)> handler) {
    mainThread_.check();
    return userProfile_.subscribe(std::move(handler));
}

Subscription VocabularyRepository::subscribeToVocabulary(
    std::function<void(const std::vector<VocabularyItem>&)> handler) {
    mainThread_.check();
    return vocabularyItems_.subscribe(std::move(handler));
}

void VocabularyRepository::loadProfile() {
    mainThread_.check();
    auto stored = defaults_.value(kUserProfileKey);
    if (!stored) {
        log_.line("📋 VocabularyRepository: No saved profile found, using default");
        return;
    }
    try {
        auto data = UserDefaults::decodeData(*stored);
        if (!data) throw DecodingError("", "the stored value is not data");
        const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
        // Parsed into a local first, so a record that fails partway leaves the current profile
        // untouched. `text` only points into `data`, which must outlive the parse.
        UserProfile profile = coding::parse<UserProfile>(text);
        userProfile_.set(std::move(profile));
    } catch (const std::exception& e) {
        log_.line(std::string("⚠️ VocabularyRepository: Failed to decode user profile: ") + e.what() +
                  ". Using default.");
        // Holds the record in memory until a save is about to overwrite it. Merely starting with
        // an unreadable record therefore writes nothing to the settings.
        unreadableRecord_ = std::make_unique<nlohmann::json>(std::move(*stored));
        return;
    }
    const UserProfile& p = userProfile_.get();
    log_.line("📋 VocabularyRepository: Loaded user profile - Target: " + name(p.targetLanguage) +
              ", Proficiency: " + percent(p.proficiencyLevel));
    log_.line("📋 VocabularyRepository: Target languages: " + quotedNames(p.targetLanguages));
    log_.line("📋 VocabularyRepository: Proficiencies: " + proficiencyPairs(p.languageProficiencies));
}

bool VocabularyRepository::saveProfile() {
    mainThread_.check();
    std::string text;
    try {
        // The replace handler writes a replacement character for invalid UTF-8, where the default
        // would throw and one bad byte would block the save. The indent of -1 gives compact text
        // on one line.
        text = userProfile_->toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        log_.line(std::string("⚠️ VocabularyRepository: Failed to encode user profile: ") + e.what());
        return false;
    }
    // Must come before setData, which overwrites the stored record, and comes after the encoding,
    // so that a profile that cannot be encoded leaves the settings unchanged.
    if (unreadableRecord_) keepUnreadableRecord();
    const auto written = defaults_.setData(kUserProfileKey, Bytes(text.begin(), text.end()));
    if (!written) {
        log_.line("⚠️ VocabularyRepository: Failed to save user profile: " + *written.failure);
        return false;
    }
    return true;
}

// Expects unreadableRecord_ to be set; saveProfile checks that. Copies from earlier occasions are
// kept: if the plain key and "-2" are taken, the loop stops at "-3".
void VocabularyRepository::keepUnreadableRecord() {
    std::string key = kUnreadableProfileKey;
    for (int n = 2; defaults_.contains(key); ++n) {
        key = kUnreadableProfileKey;
        key += '-';
        key += std::to_string(n);
    }
    defaults_.setValue(key, std::move(*unreadableRecord_));
    // With the record gone, later saves skip this step and make no further copies.
    unreadableRecord_.reset();
    log_.line("📦 VocabularyRepository: Kept the unreadable user profile under " + key);
}

void VocabularyRepository::updateProficiency(double level) {
    mainThread_.check();
    UserProfile profile = userProfile_.get();
    profile.setProficiency(profile.targetLanguage, level);
    userProfile_.set(std::move(profile));
    saveProfile();
    // Reads the language from userProfile_, because `profile` has been moved from.
    log_.line("📋 VocabularyRepository: Updated proficiency for " + name(userProfile_->targetLanguage) + " to " +
              percent(level));
}

void VocabularyRepository::switchTargetLanguage(Language language) {
    mainThread_.check();
    UserProfile profile = userProfile_.get();
    profile.switchTargetLanguage(language);
    userProfile_.set(std::move(profile));
    // The order matters: the estimate uses the list held by the calculator, so the new language's
    // list must be loaded first, and the save comes last so that the stored record holds the new
    // estimate.
    proficiencyCalculator_.loadFrequencyList(language);
    recomputeParetoProficiency();
    saveProfile();
    log_.line("📋 VocabularyRepository: Switched to " + name(language) + " with proficiency " +
              percent(userProfile_->proficiencyLevel));
}

void VocabularyRepository::recomputeParetoProficiency() {
    mainThread_.check();
    const Language language = userProfile_->targetLanguage;
    const auto& all = vocabularyItems_.get();
    // Most learners collect one language: then the list itself is its words.
    const bool onlyThisLanguage =
        std::all_of(all.begin(), all.end(), [&](const VocabularyItem& item) { return item.language == language; });
    // Filled only when the list mixes languages; otherwise the span below refers to the stored
    // list and nothing is copied. An empty list counts as being of one language and gives an empty
    // span. The span does not own its items, so this vector must live until the estimate is done.
    std::vector<VocabularyItem> items;
    if (!onlyThisLanguage) {
        for (const auto& item : all) {
            if (item.language == language) items.push_back(item);
        }
    }
    const TrackedLemmas lemmas = wordTracker_.knownLemmas(language);
    UserProfile profile = userProfile_.get();
    profile.applyParetoEstimate(
        onlyThisLanguage ? std::span<const VocabularyItem>(all) : std::span<const VocabularyItem>(items), lemmas,
        proficiencyCalculator_, log_);
    userProfile_.set(std::move(profile));
    log_.line("📊 VocabularyRepository: Pareto proficiency updated for " + name(language));
}

void VocabularyRepository::addTargetLanguage(Language language, double proficiency) {
    mainThread_.check();
    UserProfile profile = userProfile_.get();
    profile.addTargetLanguage(language, proficiency);
    userProfile_.set(std::move(profile));
    saveProfile();
    log_.line("📋 VocabularyRepository: Added target language " + name(language) + " with proficiency " +
              percent(proficiency));
}

void VocabularyRepository::removeTargetLanguage(Language language) {
    mainThread_.check();
    UserProfile profile = userProfile_.get();
    std::erase(profile.targetLanguages, language);
    userProfile_.set(std::move(profile));
    saveProfile();
    log_.line("📋 VocabularyRepository: Removed target language " + name(language));
}

// ---- Vocabulary ----

Date VocabularyRepository::now() const {
    // Without rounding, an item written to the shared files and read back would differ from the
    // one in memory, since equality compares dates to the instant: 14:05:09.8 would return as
    // 14:05:09.
    return Date::fromUnixSeconds(std::floor(mainQueue_.clock().wallNow().unixSeconds()));
}

void VocabularyRepository::updateCounters(const std::function<void(LearningStatistics&)>& change) {
    UserProfile profile = userProfile_.get();
    change(profile.statistics);
    userProfile_.set(std::move(profile));
}

// The change is recorded in the same callback that alters the list, so a subscriber told of the
// new list finds lastVocabularyChange already describing it. The revision rises by one on each
// call, even when the callback leaves the list as it was.
template <typename F>
void VocabularyRepository::changeVocabulary(VocabularyChange::Kind kind, std::size_t index, F&& change) {
    // In place: the list may hold tens of thousands of words.
    vocabularyItems_.modify([&](std::vector<VocabularyItem>& items) {
        change(items);
        lastVocabularyChange_ = VocabularyChange{kind, index, lastVocabularyChange_.revision + 1};
    });
}

void VocabularyRepository::countReloadedKeys() {
    // Both the queued task and the first user of the counts call this; whichever comes first does
    // the work and the other returns here.
    if (!keysUncounted_) return;
    keysUncounted_ = false;
    // Counts of the list before the reload are dropped, not merged, because the waiting keys
    // describe the whole new list.
    wordKeyCounts_.clear();
    wordKeyCounts_.reserve(uncountedKeys_.size());
    for (std::string& key : uncountedKeys_) ++wordKeyCounts_[std::move(key)];
    uncountedKeys_ = {};
}

void VocabularyRepository::countWordKey(std::string key, bool added) {
    // Pending keys are counted first, since counting them later would clear the table and lose the
    // change made here.
    countReloadedKeys();
    if (added) {
        ++wordKeyCounts_[std::move(key)];
        return;
    }
    const auto it = wordKeyCounts_.find(key);
    // An entry that reaches zero is erased, so that the presence of a key means the list holds
    // such a word. With two items of one key, the first removal leaves 1 and the second deletes
    // the entry.
    if (it != wordKeyCounts_.end() && --it->second == 0) wordKeyCounts_.erase(it);
}

void VocabularyRepository::addItem(const VocabularyItem& item) {
    mainThread_.check();
    append(item, false);
}

void VocabularyRepository::append(const VocabularyItem& item, bool fresh) {
    // The size is taken before the item is added, so it is the position the item gets: 3 in a list
    // of three.
    changeVocabulary(VocabularyChange::Kind::appended, vocabularyItems_->size(),
                     [&](std::vector<VocabularyItem>& items) { items.push_back(item); });
    countWordKey(SharedVocabularyFile::wordKey(item), true);
    // Counted, not derived from the list: the companion player keeps the
    // counters as they are.
    updateCounters([](LearningStatistics& statistics) {
        statistics.totalWordsLearned += 1;
        statistics.vocabularyStatistics.totalWords += 1;
        statistics.vocabularyStatistics.newWords += 1;
        statistics.vocabularyStatistics.wordsAddedToday += 1;
    });
    // Runs after the list has changed, so that the estimate includes the new word.
    recomputeParetoProficiency();
    // A failed deposit undoes nothing above: the item stays in the list and in the counters, and
    // only the write is still owed.
    const bool deposited = fresh ? sharedVocabulary_.depositNew(item) : sharedVocabulary_.depositChanges({item});
    if (!deposited)
        reportUnwritten(UnwrittenChange::Kind::added, item);
    else
        endUnwrittenRun();
}

void VocabularyRepository::addFromToken(const ClickableToken& token, const Segment* segment) {
    mainThread_.check();
    VocabularyItem item;
    // Lemma and language are set before the lookup because the key is built from the item; the
    // other fields wait until the word is known to be new.
    item.lemma = token.lemma;
    item.language = userProfile_->targetLanguage;
    // The key holds the language: an equal key is a word of this language.
    countReloadedKeys();
    // Relies on the count just made: a word from the latest reload might otherwise still be
    // waiting in uncountedKeys_ and be added a second time.
    if (wordKeyCounts_.count(SharedVocabularyFile::wordKey(item))) return;
    item.id = Uuid::random();
    item.translation = token.translation.value_or("");
    item.partOfSpeech = token.partOfSpeech;
    item.cefrLevel = token.cefrLevel;
    item.dateAdded = now();
    item.reviewCount = 0;
    // Starting at learning, the word skips the step from new. Its first two reviews leave the
    // level alone whatever the answers, and a correct third one makes it familiar.
    item.masteryLevel = MasteryLevel::learning;
    if (segment) {
        item.sourceSegmentId = segment->id;
        item.sourceContext = segment->originalText;
    }
    append(item, true);
}

void VocabularyRepository::removeItem(const VocabularyItem& given) {
    mainThread_.check();
    const VocabularyItem item = given;  // `given` may be an element of the list changed below
    const auto& current = vocabularyItems_.get();
    // One pass over the list: it may hold tens of thousands of words.
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < current.size(); ++i)
        if (current[i].id == item.id) found.push_back(i);
    // Done before the list changes, because `current` refers to the list itself and the positions
    // found hold only until the erase.
    for (std::size_t i : found) countWordKey(SharedVocabularyFile::wordKey(current[i]), false);
    const bool single = found.size() == 1;
    // One position can describe only one removal, so several matches are published as a reset: ids
    // found at 2 and 5 give a reset, not two removals. No match is also published as a reset, with
    // the list unchanged.
    changeVocabulary(single ? VocabularyChange::Kind::removed : VocabularyChange::Kind::reset,
                     found.empty() ? current.size() : found.front(), [&](std::vector<VocabularyItem>& items) {
                         if (single)
                             items.erase(items.begin() + static_cast<std::ptrdiff_t>(found.front()));
                         else if (!found.empty())
                             std::erase_if(items, [&](const VocabularyItem& stored) { return stored.id == item.id; });
                     });
    // The deposit carries the item as the caller gave it, not the stored one, which may not exist.
    if (!sharedVocabulary_.writeDeposit(SharedVocabularyFile::Deposit{
            1, SharedVocabularyFile::kSource, SharedVocabularyFile::Deposit::Kind::delete_, now(), {item}}))
        reportUnwritten(UnwrittenChange::Kind::removed, item);
    else
        endUnwrittenRun();
}

void VocabularyRepository::recordReview(const VocabularyItem& item, bool correct) {
    mainThread_.check();
    const auto& current = vocabularyItems_.get();
    auto it = std::find_if(current.begin(), current.end(),
                           [&](const VocabularyItem& stored) { return stored.id == item.id; });
    if (it == current.end()) return;
    const auto position = static_cast<std::size_t>(it - current.begin());
    // Starts from the stored item, not from the caller's, whose review count or level may be out
    // of date; the caller's copy serves only for its id.
    VocabularyItem updated = *it;
    updated.recordReview(correct, now());
    changeVocabulary(VocabularyChange::Kind::replaced, position,
                     [&](std::vector<VocabularyItem>& items) { items[position] = updated; });
    updateCounters([](LearningStatistics& statistics) { statistics.vocabularyStatistics.wordsReviewedToday += 1; });
    // Deposits the complete updated item, the same value that was put into the list.
    if (!sharedVocabulary_.depositChanges({updated}))
        reportUnwritten(UnwrittenChange::Kind::reviewed, updated);
    else
        endUnwrittenRun();
}

void VocabularyRepository::reportUnwritten(UnwrittenChange::Kind kind, const VocabularyItem& item) {
    log_.line("⚠️ VocabularyRepository: The change to '" + item.lemma +
              "' could not be written yet; it is kept and written again later");
    // Told once per run of failures: the changes that fail after it are
    // kept and written with it.
    if (unwrittenRun_) return;
    // The run has its own flag, apart from the published value, so that dismissing the message
    // does not make the next failure of the same run show it again.
    unwrittenRun_ = true;
    unwrittenChange_.set(UnwrittenChange{kind, item.lemma, sharedVocabulary_.lastWriteFailure()});
}

void VocabularyRepository::endUnwrittenRun() {
    // One successful write is not enough to end the run, as earlier changes may still be pending.
    if (!unwrittenRun_ || sharedVocabulary_.pendingDepositCount() > 0) return;
    unwrittenRun_ = false;
    // After a dismissal there is nothing left to withdraw, so subscribers are not told again.
    if (unwrittenChange_.get()) unwrittenChange_.set(std::nullopt);
}

bool VocabularyRepository::writePendingChanges() {
    mainThread_.check();
    if (sharedVocabulary_.writePendingDeposits()) {
        endUnwrittenRun();
        return true;
    }
    // A failure here is logged and returned but not published through unwrittenChange_, so the
    // caller has to act on the result.
    log_.line("⚠️ VocabularyRepository: " + std::to_string(sharedVocabulary_.pendingDepositCount()) +
              " vocabulary change(s) could not be written");
    return false;
}

void VocabularyRepository::reload() {
    mainThread_.check();
    SharedVocabularyFile::LoadResult loaded = sharedVocabulary_.load();
    // The load writes the kept changes first.
    endUnwrittenRun();
    if (loaded.snapshotUnreadable) {
        // The load result would lack the words of the unreadable snapshot, so a list already in
        // memory is worth more. Returning here leaves the list, its keys and the last change as
        // they were.
        if (!vocabularyItems_->empty()) {
            log_.line("⚠️ VocabularyRepository: The companion player's vocabulary could not be read; keeping the " +
                      std::to_string(vocabularyItems_->size()) + " word(s) in memory");
            return;
        }
        log_.line(
            "⚠️ VocabularyRepository: The companion player's vocabulary could not be read; showing this "
            "application's own changes only");
    }
    newestFirst(loaded.items);
    // Taken now, because the items are moved into the list before the log line is written.
    const std::size_t count = loaded.items.size();
    uncountedKeys_ = std::move(loaded.keys);
    // Set before the list is published, so that a subscriber that adds or looks up a word in
    // response counts the new keys first. The keys need no sorting along with the items, since
    // only their numbers matter.
    keysUncounted_ = true;
    WeakAlive alive = alive_.weak();
    // If another reload comes before this task runs, the task counts the newer keys, and the one
    // queued by that reload finds nothing left to do.
    mainQueue_.post([this, alive] {
        if (alive) countReloadedKeys();
    });
    changeVocabulary(VocabularyChange::Kind::reset, 0,
                     [&](std::vector<VocabularyItem>& items) { items = std::move(loaded.items); });
    log_.line("📖 VocabularyRepository: " + std::to_string(count) + " mot(s) dans le carnet");
}

std::string VocabularyRepository::exportCSV() const {
    mainThread_.check();
    CsvWriter csv;
    // The column names must stay in the order in which the loop below writes the fields.
    csv.row({"Lemma", "Translation", "Part of Speech", "CEFR Level", "Date Added", "Review Count", "Mastery Level"});
    for (const auto& item : vocabularyItems_.get()) {
        // A word without a CEFR level still writes an empty field, so that the later columns stay
        // under their headings.
        csv.text(item.lemma)
            .text(item.translation)
            .text(rawValue(item.partOfSpeech))
            .text(item.cefrLevel ? rawValue(*item.cefrLevel) : std::string_view())
            .text(exportDate(item.dateAdded))
            .number(item.reviewCount)
            .text(rawValue(item.masteryLevel))
            .endRow();
    }
    return csv.take();
}

std::string VocabularyRepository::exportAnki() const {
    mainThread_.check();
    if (vocabularyItems_->empty()) return {};
    CsvWriter cards(CsvWriter::Format::flashCards);
    // A missing source context becomes an empty third field, which keeps three fields on every
    // card.
    for (const auto& item : vocabularyItems_.get())
        cards.text(item.lemma).text(item.translation).text(item.sourceContext.value_or("")).endRow();
    return cards.take();
}

}  // namespace tessarine
