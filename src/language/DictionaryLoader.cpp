/*
 * Looks up translations by chaining callbacks on one worker thread. A step that needs a file goes
 * on at once when its data is resident, or else leaves its callback with the waiters of a load.
 * Loads run on a second queue and post their result back to the worker, which stores it and runs
 * the waiters. A file that is missing becomes an empty table, not a null pointer, so the steps
 * test for emptiness only.
 */
#include "language/DictionaryLoader.h"

#include "language/NormalizeWord.h"
#include "platform/Files.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <future>
#include <system_error>

namespace tessarine {

namespace {

std::string packPairKey(Language source, Language target) {
    return std::string(rawValue(source)) + "-" + std::string(rawValue(target));
}

bool isWeak(const LexiconEntry& e) { return e.flags.contains(LexiconFlags::weak); }
bool isCurated(const LexiconEntry& e) { return e.flags.contains(LexiconFlags::curated); }

// The pointer leads into a lexicon that may be evicted later, so the answer takes a copy of its
// own.
std::optional<LexiconEntry> copy(const LexiconEntry* e) {
    if (!e) return std::nullopt;
    return *e;
}

}  // namespace

DictionaryLoader::DictionaryLoader(MainQueue& mainQueue, Log& log, std::vector<std::filesystem::path> resourceFolders,
                                   DictionaryDownloadService& commonWords, SharedDictionaries& packs)
    : mainQueue_(mainQueue),
      log_(log),
      resourceFolders_(std::move(resourceFolders)),
      commonWords_(commonWords),
      packs_(packs),
      worker_(std::make_unique<SerialQueue>("dictionaries")),
      loads_(std::make_unique<SerialQueue>("dictionary load")) {}

DictionaryLoader::~DictionaryLoader() {
    // The reader finishes what it was given (its results go to the worker),
    // then the worker runs what is left; a load asked for meanwhile is
    // dropped.
    runOnWorkerAndWait([this] { stopping_ = true; });
    // The readers go first because a load ends by posting to worker_. stopping_ was set on the
    // worker, so no later task there reaches for loads_ once it is gone.
    loads_.reset();
    worker_.reset();
}

Async<std::optional<LexiconEntry>> DictionaryLoader::lookup(std::string word, Language source, Language target,
                                                            std::optional<PartOfSpeech> partOfSpeech) {
    Signal<Result> answer;
    worker_->post([this, word = std::move(word), source, target, partOfSpeech, answer]() mutable {
        lookupOnWorker(std::move(word), source, target, partOfSpeech, [this, answer](Result result) mutable {
            mainQueue_.post([answer, result = std::move(result)]() mutable { answer.set(std::move(result)); });
        });
    });
    co_return co_await answer.wait();
}

void DictionaryLoader::prepare(Language source, Language target) {
    worker_->post([this, source, target] {
        // Any word reads the pair's table of common words.
        commonWord(std::string(), source, target);
        lexicon(source, target, [this, source](LexiconPtr lexicon) {
            // The lemmas wait for the lexicon because a lookup that finds it empty does not
            // consult them; the empty callback only starts the read.
            if (source == Language::english && !lexicon->table.empty()) ensureLemmas([](LemmasPtr) {});
        });
    });
}

// Calling this from the worker would deadlock: the queue runs one task at a time, and the wait
// would block the task that has to end first. The lambda can capture locals by reference because
// this frame stays until the task has run.
void DictionaryLoader::runOnWorkerAndWait(std::function<void()> task) {
    std::promise<void> finished;
    auto future = finished.get_future();
    worker_->post([&] {
        task();
        finished.set_value();
    });
    future.wait();
}

std::vector<std::string> DictionaryLoader::residentPairs() const {
    return {recentlyUsed_.begin(), recentlyUsed_.end()};
}

void DictionaryLoader::lookupOnWorker(std::string word, Language source, Language target,
                                      std::optional<PartOfSpeech> partOfSpeech, Done done) {
    std::string n = normalizeWord(word);
    // A word of nothing but punctuation, such as "...", normalises to nothing and has no entry.
    if (n.empty()) return done(std::nullopt);
    if (auto translation = commonWord(n, source, target)) {
        LexiconEntry entry{{std::move(*translation)},
                           partOfSpeech.value_or(PartOfSpeech::unknown),
                           std::nullopt,
                           LexiconFlags::curated,
                           std::nullopt};
        // The common-word table does not tell parts of speech apart, so the part asked for is
        // taken as given and the lexicon is not read.
        if (partOfSpeech) return done(std::move(entry));
        // Without a part of speech asked for, the card still shows one: that
        // of the pair's lexicon entry listing the same translation.
        return lexicon(
            source, target,
            [n = std::move(n), entry = std::move(entry), done = std::move(done)](LexiconPtr lexicon) mutable {
                if (const auto found = lexicon->table.find(n); found != lexicon->table.end())
                    for (const LexiconEntry& e : found->second)
                        if (std::find(e.glosses.begin(), e.glosses.end(), entry.glosses.front()) != e.glosses.end()) {
                            // The first entry with exactly this gloss decides; without one, or
                            // with an empty lexicon, the part keeps its unknown value.
                            entry.partOfSpeech = e.partOfSpeech;
                            break;
                        }
                done(std::move(entry));
            });
    }
    lexicon(source, target,
            [this, n = std::move(n), word = std::move(word), source, target, partOfSpeech,
             done = std::move(done)](LexiconPtr lexicon) mutable {
                if (lexicon->table.empty()) {
                    if (auto entry = packEntry(word, source, target, partOfSpeech)) return done(std::move(entry));
                    return pivotLookup(n, source, target, partOfSpeech, std::move(done));
                }
                // For other source languages a lexicon with words in it settles the matter: a miss
                // here ends the lookup without asking the packs.
                if (source != Language::english) return done(copy(lexicon->entry(n, partOfSpeech)));
                // Capturing the shared pointer keeps the lexicon alive while the lemmas load, even
                // if other lookups evict it meanwhile.
                ensureLemmas([this, lexicon, n, word, target, partOfSpeech, done = std::move(done)](LemmasPtr lemmas) {
                    done(englishRules(*lexicon, *lemmas, n, word, target, partOfSpeech));
                });
            });
}

// Weighs the word's own entry against those of its lemmas; the pointer returned leads into the
// lexicon and is valid only while that lives. Say "left" has an entry neither curated nor weak,
// and "leave" is its verb lemma: with no part asked, a strong verb entry of "leave" is returned
// first, but with adjective asked, a strong adjective entry of "left" wins.
const LexiconEntry* englishLexiconEntry(const Lexicon& lexicon, const LemmaTable& lemmas, std::string_view n,
                                        std::optional<PartOfSpeech> p) {
    const LexiconEntry* d = lexicon.entry(n, p);
    bool toRule4 = false;
    if (!p) {
        if (d && isCurated(*d)) {
            if (!isWeak(*d)) return d;
            // A curated but weak entry skips the verb preference and goes straight to rule 4,
            // where only a strong entry can displace it.
            toRule4 = true;
        }
        if (!toRule4) {
            if (const std::string* verb = lemmas.lemma(n, PartOfSpeech::verb)) {
                const LexiconEntry* e = lexicon.entry(*verb, PartOfSpeech::verb);
                if (e && !isWeak(*e)) return e;
            }
            if (d && !isWeak(*d)) return d;
        }
    } else if (d && !isWeak(*d)) {
        return d;
    }
    // Rule 4: the lemma for the part of speech.
    if (const std::string* lemma = lemmas.lemma(n, p)) {
        const LexiconEntry* e = lexicon.entry(*lemma, p);
        if (e && !isWeak(*e)) return e;
    }
    // From here strength no longer counts: a weak entry of the word itself comes before the
    // entries of its other lemmas.
    if (d) return d;
    for (const std::string& lemma : lemmas.lemmas(n)) {
        const auto it = lexicon.table.find(lemma);
        // The last resort ignores the part of speech too and takes the first entry of the first
        // lemma that has one.
        if (it != lexicon.table.end() && !it->second.empty()) return &it->second.front();
    }
    return nullptr;
}

DictionaryLoader::Result DictionaryLoader::englishRules(const Lexicon& lexicon, const LemmaTable& lemmas,
                                                        const std::string& n, const std::string& word, Language target,
                                                        std::optional<PartOfSpeech> p) {
    if (const LexiconEntry* e = englishLexiconEntry(lexicon, lemmas, n, p)) return *e;
    return packEntry(word, Language::english, target, p);
}

DictionaryLoader::Result DictionaryLoader::packEntry(const std::string& word, Language source, Language target,
                                                     std::optional<PartOfSpeech> pos) {
    const auto result = packs_.lookup(word, source, target);
    if (!result || result->translations.empty()) return std::nullopt;
    LexiconEntry entry;
    const std::size_t count = std::min<std::size_t>(3, result->translations.size());
    entry.glosses.assign(result->translations.begin(),
                         result->translations.begin() + static_cast<std::ptrdiff_t>(count));
    // The packs are not asked about the part, so the entry repeats the one wanted without checking
    // it.
    entry.partOfSpeech = pos.value_or(PartOfSpeech::unknown);
    return entry;
}

void DictionaryLoader::pivotLookup(const std::string& n, Language source, Language target,
                                   std::optional<PartOfSpeech> pos, Done done) {
    if (source == Language::english || target == Language::english) return done(std::nullopt);
    lexicon(source, Language::english, [this, n, target, pos, done = std::move(done)](LexiconPtr toEnglish) mutable {
        const LexiconEntry* first = toEnglish->entry(n, pos);
        if (!first) return done(std::nullopt);
        // Only the first gloss is followed, copied because the first lexicon may be gone by the
        // time the second has loaded. From French to German, the pair's own empty lexicon, French
        // to English and English to German together fill all three resident places.
        const std::string gloss = first->glosses.empty() ? std::string() : first->glosses.front();
        if (gloss.empty()) return done(std::nullopt);
        lexicon(Language::english, target, [gloss, pos, done = std::move(done)](LexiconPtr fromEnglish) {
            const LexiconEntry* second = fromEnglish->entry(normalizeWord(gloss), pos);
            if (!second) return done(std::nullopt);
            LexiconEntry entry = *second;
            entry.flags.insert(LexiconFlags::weak);
            done(std::move(entry));
        });
    });
}

// Callers must expect both orders: the callback runs before this returns when the lexicon is
// resident, and later when it has to be read.
void DictionaryLoader::lexicon(Language source, Language target, std::function<void(LexiconPtr)> then) {
    const std::string key = packPairKey(source, target);
    if (const auto it = lexicons_.find(key); it != lexicons_.end()) {
        LexiconPtr resident = it->second;
        touch(key);
        return then(std::move(resident));
    }
    if (const auto it = loading_.find(key); it != loading_.end()) {
        it->second.waiters.push_back(std::move(then));
        return;
    }
    loading_[key].waiters.push_back(std::move(then));
    auto finish = [this, key](LexiconPtr loaded) {
        // The load is closed and the lexicon stored before the waiters run: a waiter may call
        // lexicon() again for the same pair and must find it resident, not join a list that is
        // already being emptied.
        auto waiters = std::move(loading_[key].waiters);
        loading_.erase(key);
        lexicons_[key] = loaded;
        touch(key);
        for (auto& waiter : waiters) waiter(loaded);
    };
    if (source != Language::english && target != Language::english) {
        // No file for pairs without English: an empty lexicon, nothing read.
        auto empty = std::make_shared<Lexicon>();
        empty->sourceCode = rawValue(source);
        empty->targetCode = rawValue(target);
        return finish(std::move(empty));
    }
    if (stopping_) return;
    loads_->post([this, source, target, finish] {
        LexiconPtr loaded = loadLexicon(source, target);
        worker_->post([finish, loaded] { finish(loaded); });
    });
}

void DictionaryLoader::touch(const std::string& key) {
    recentlyUsed_.remove(key);
    recentlyUsed_.push_back(key);
    // With pairs 1, 2 and 3 resident, touching 1 leaves the order 2, 3, 1; storing 4 then evicts
    // 2. Callbacks that hold the evicted lexicon keep it until they are done.
    while (recentlyUsed_.size() > kMaxResident) {
        lexicons_.erase(recentlyUsed_.front());
        recentlyUsed_.pop_front();
    }
}

void DictionaryLoader::ensureLemmas(std::function<void(LemmasPtr)> then) {
    if (lemmas_) return then(lemmas_);
    lemmaWaiters_.push_back(std::move(then));
    if (lemmasLoading_ || stopping_) return;
    lemmasLoading_ = true;
    loads_->post([this] {
        LemmasPtr loaded = loadLemmas();
        worker_->post([this, loaded] {
            // A failed read also stores a table, empty but not null, so the file is not tried
            // again.
            lemmas_ = loaded;
            lemmasLoading_ = false;
            auto waiters = std::move(lemmaWaiters_);
            lemmaWaiters_.clear();
            for (auto& waiter : waiters) waiter(loaded);
        });
    });
}

std::optional<std::string> DictionaryLoader::commonWord(const std::string& n, Language source, Language target) {
    const std::string key = packPairKey(source, target);
    auto it = commonWordTables_.find(key);
    if (it == commonWordTables_.end()) {
        // A cached table replaces the bundled one entirely; the two are not merged. When neither
        // exists an empty table is stored, which spares later words the search.
        auto table = commonWords_.loadCached(source, target);
        if (!table) table = commonWords_.loadBundled(source, target);
        it = commonWordTables_.emplace(key, table ? std::move(*table) : DictionaryDownloadService::Table{}).first;
    }
    const auto found = it->second.find(n);
    if (found == it->second.end()) return std::nullopt;
    return found->second;
}

std::optional<std::filesystem::path> DictionaryLoader::resource(const std::string& fileName) const {
    for (const std::filesystem::path& folder : resourceFolders_) {
        std::error_code error;
        // The overload with an error code makes a folder that is missing or unreadable count as no
        // match instead of throwing.
        if (std::filesystem::is_regular_file(folder / fileName, error)) return folder / fileName;
    }
    return std::nullopt;
}

// Runs on the load queue, so it reads only what does not change, such as resourceFolders_, and
// must leave the worker's state alone.
DictionaryLoader::LexiconPtr DictionaryLoader::loadLexicon(Language source, Language target) const {
    auto lexicon = std::make_shared<Lexicon>();
    lexicon->sourceCode = rawValue(source);
    lexicon->targetCode = rawValue(target);
    const std::string name = "dict-" + lexicon->sourceCode + "-" + lexicon->targetCode;
    const auto path = resource(name + ".tsv");
    if (!path) {
        log_.line("⚠️ DictionaryLoader: " + name + ".tsv absent du bundle");
        return lexicon;
    }
    const auto bytes = readFile(*path);
    if (!bytes) return lexicon;
    lexicon->table.reserve(Lexicon::kExpectedHeadwords);
    parseLexicon(unicode::toValidUtf8(*bytes), '\n', '#', lexicon->table);
    log_.line("✅ DictionaryLoader: " + name + " chargé, " + std::to_string(lexicon->table.size()) + " mots");
    return lexicon;
}

DictionaryLoader::LemmasPtr DictionaryLoader::loadLemmas() const {
    const auto path = resource("lemma-en.tsv");
    const auto bytes = path ? readFile(*path) : std::nullopt;
    // An absent file and an unreadable one end alike: English lookups go on without lemmas, with
    // the word's own entry or the packs.
    if (!bytes) {
        log_.line("⚠️ DictionaryLoader: lemma-en.tsv absent du bundle");
        return std::make_shared<LemmaTable>();
    }
    return std::make_shared<LemmaTable>(parseLemmaTable(unicode::toValidUtf8(*bytes)));
}

}  // namespace tessarine
