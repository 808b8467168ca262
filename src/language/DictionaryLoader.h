#pragma once
// What a word means for a language pair. The sources, in order: the pair's
// common-word table (a hit is trusted: flagged curated), the pair's lexicon
// "dict-<source>-<target>.tsv" (for an English source with the help of the
// lemma table "lemma-en.tsv"), the companion player's dictionary packs, and
// for pairs without English a way through English (flagged weak). Words are
// looked up in the form normalizeWord gives.
//
// At most three lexicons stay in memory (the least recently used goes); a
// lexicon is read once per residency however many lookups ask for it at the
// same time; the lemma table and the common-word tables, once read, stay.
//
// Threads: lookup() is called on the main thread and answers there. All the
// loader's state lives on its own worker thread; lexicons and the lemma
// table are read and parsed on threads of their own, so lookups of resident
// pairs go on meanwhile. The packs are read on the worker.

#include "language/DictionaryDownloadService.h"
#include "language/LemmaTable.h"
#include "language/Lexicon.h"
#include "language/LexiconEntry.h"
#include "platform/SerialQueue.h"
#include "language/SharedDictionaries.h"
#include "model/Language.h"
#include "model/PartOfSpeech.h"
#include "platform/Async.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

// The English rules on the lexicon and the lemma table alone: what the
// loader answers for the normalised English word `n` before it asks the
// dictionary packs (nothing then). The build's common-word tables are made
// with it too, so a table agrees with the lexicon it comes from.
const LexiconEntry* englishLexiconEntry(const Lexicon& lexicon, const LemmaTable& lemmas, std::string_view n,
                                        std::optional<PartOfSpeech> partOfSpeech);

class DictionaryLoader {
public:
    using Result = std::optional<LexiconEntry>;
    using Done = std::function<void(Result)>;

    static constexpr std::size_t kMaxResident = 3;

    // `resourceFolders` are searched in order for "dict-*.tsv" and
    // "lemma-en.tsv" (the application's resources, then the dictionaries the
    // build made).
    DictionaryLoader(MainQueue& mainQueue, Log& log, std::vector<std::filesystem::path> resourceFolders,
                     DictionaryDownloadService& commonWords, SharedDictionaries& packs);
    ~DictionaryLoader();
    DictionaryLoader(const DictionaryLoader&) = delete;
    DictionaryLoader& operator=(const DictionaryLoader&) = delete;

    // The entry of `word` from `source` into `target`, or none; never fails.
    Async<std::optional<LexiconEntry>> lookup(std::string word, Language source, Language target,
                                              std::optional<PartOfSpeech> partOfSpeech = std::nullopt);

    // Reads what a lookup from `source` into `target` needs (the pair's
    // common-word table, its lexicon and, for an English source, the lemma
    // table) ahead of the first lookup, on the loader's threads; returns at
    // once. A lookup made meanwhile waits for the same reads.
    void prepare(Language source, Language target);

    // The same on the worker thread: `done` runs on the worker, at once when
    // everything the lookup needs is in memory. Call it only from a task on
    // the worker (runOnWorker).
    void lookupOnWorker(std::string word, Language source, Language target, std::optional<PartOfSpeech> partOfSpeech,
                        Done done);
    // Runs `task` on the worker thread and waits for it to end. For tools
    // and benchmarks; never on the main thread.
    void runOnWorkerAndWait(std::function<void()> task);

    // The pairs whose lexicons are in memory, least recently used first.
    // Worker only (runOnWorker).
    std::vector<std::string> residentPairs() const;

    // The English rules, on an English-source lexicon that is not empty: the
    // entry for the normalised word `n` (`word` as given, for the packs);
    // englishLexiconEntry, else the dictionary packs.
    Result englishRules(const Lexicon& lexicon, const LemmaTable& lemmas, const std::string& n, const std::string& word,
                        Language target, std::optional<PartOfSpeech> partOfSpeech);

private:
    using LexiconPtr = std::shared_ptr<const Lexicon>;
    using LemmasPtr = std::shared_ptr<const LemmaTable>;

    struct Loading {
        std::vector<std::function<void(LexiconPtr)>> waiters;
    };

    void lexicon(Language source, Language target, std::function<void(LexiconPtr)> then);
    void touch(const std::string& key);
    void ensureLemmas(std::function<void(LemmasPtr)> then);
    std::optional<std::string> commonWord(const std::string& n, Language source, Language target);
    void pivotLookup(const std::string& n, Language source, Language target, std::optional<PartOfSpeech> pos,
                     Done done);
    Result packEntry(const std::string& word, Language source, Language target, std::optional<PartOfSpeech> pos);

    // Background loads (off the worker).
    LexiconPtr loadLexicon(Language source, Language target) const;
    LemmasPtr loadLemmas() const;
    std::optional<std::filesystem::path> resource(const std::string& fileName) const;

    MainQueue& mainQueue_;
    Log& log_;
    const std::vector<std::filesystem::path> resourceFolders_;
    DictionaryDownloadService& commonWords_;
    SharedDictionaries& packs_;

    // Worker state.
    std::map<std::string, LexiconPtr> lexicons_;
    std::list<std::string> recentlyUsed_;
    std::map<std::string, Loading> loading_;
    LemmasPtr lemmas_;
    std::vector<std::function<void(LemmasPtr)>> lemmaWaiters_;
    bool lemmasLoading_ = false;
    bool stopping_ = false;  // no new reads once the destructor has begun
    std::map<std::string, DictionaryDownloadService::Table> commonWordTables_;

    // The worker that owns the state above, and the thread that reads and
    // parses files; both stopped by the destructor, the readers first.
    std::unique_ptr<SerialQueue> worker_;
    std::unique_ptr<SerialQueue> loads_;
};

}  // namespace tessarine
