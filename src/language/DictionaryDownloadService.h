#pragma once
// Common-word tables: for one language pair, direct translations of the
// source language's frequent words, one JSON object of strings per file
// "<source>-<target>.json". They are downloaded from a remote folder (the
// setting "commonWordsBaseURL"; while it is empty nothing is requested and
// every file fails) into a cache folder, and also looked for among the
// resources ("CommonWords/" first, then the top level). A table that cannot
// be fetched (no remote folder, or a failed fetch) is taken from the
// resources into the cache when they have it, so the first-launch step
// succeeds on a machine without a network; when not one table could be had,
// the error says whether that was for want of a remote folder and of
// built-in tables.
//
// A downloaded body is checked before it is kept: at most 16 MiB, a JSON
// object whose values are all strings; it is written atomically. A cached
// file that does not load as a table is fetched again.
//
// Threads: downloadAll() and download() belong to the main thread (their
// fetches run on the service's own worker thread, one at a time); the
// progress handler runs on the main thread. isAllDownloaded(), loadCached()
// and loadBundled() only read files and may be called from any thread.

#include "model/Language.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadChecker.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessarine {

class DictionaryDownloadError : public std::runtime_error {
public:
    enum class Case { downloadFailed, invalidJSON, allDownloadsFailed };

    DictionaryDownloadError(Case c, std::string fileName = {});
    // The same case with a description that names another cause.
    DictionaryDownloadError(Case c, std::string fileName, const std::string& description);
    // Whether the description is the case's own.
    bool hasStandardDescription() const;
    Case errorCase() const { return case_; }
    const std::string& fileName() const { return fileName_; }
    // "Failed to download dictionary: <name>", "Invalid dictionary format:
    // <name>", "Could not download any dictionaries. Please check your
    // internet connection."
    std::string description() const { return what(); }

private:
    Case case_;
    std::string fileName_;
};

class DictionaryDownloadService {
public:
    using Table = std::unordered_map<std::string, std::string>;
    using Progress = std::function<void(const std::string& fileName, double fraction)>;

    // The settings key of the remote folder's address.
    static constexpr const char* kBaseURLKey = "commonWordsBaseURL";
    // The largest body accepted.
    static constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

    struct Options {
        std::string baseURL;                                 // empty: no remote folder
        std::filesystem::path cacheDirectory;                // .../Tessarine/Dictionaries/CommonWords
        std::vector<std::filesystem::path> resourceFolders;  // searched in order
        Duration inactivityTimeout = seconds(60);            // of each fetch
    };

    // The cache folder under the application's support folder.
    static std::filesystem::path defaultCacheDirectory();

    DictionaryDownloadService(MainQueue& mainQueue, Log& log, HttpClient& http, Options options);
    ~DictionaryDownloadService();
    DictionaryDownloadService(const DictionaryDownloadService&) = delete;
    DictionaryDownloadService& operator=(const DictionaryDownloadService&) = delete;

    // The cache folder, created with its parents when missing (a failure is
    // ignored).
    std::filesystem::path cacheDirectory() const;

    // Fetches, one after the other, the table of every other language into
    // `native` ("<L>-<native>.json", languages in their order); before each
    // file `progress` gets its name and the share of successes so far, at
    // the end "Complete" and 1.0. Fails with allDownloadsFailed only when
    // not one file succeeded.
    Async<void> downloadAll(Language native, Progress progress = {});
    // Fetches one table unless a valid copy is cached. Fails with
    // downloadFailed (no remote folder, or a status other than 200),
    // invalidJSON, HttpError or FileWriteError.
    Async<void> download(Language source, Language target);
    // True when the cache holds a file for every other language into
    // `native` (names only; only valid tables are ever written).
    bool isAllDownloaded(Language native) const;
    // The other languages whose table into `native` is cached or among the
    // resources, in their order (names only).
    std::vector<Language> tableSources(Language native) const;

    // The cached table; none when missing or not a table.
    std::optional<Table> loadCached(Language source, Language target) const;
    // The table among the resources; none when missing or not a table.
    std::optional<Table> loadBundled(Language source, Language target) const;

    // A JSON object whose values are all strings, as a table; none otherwise.
    static std::optional<Table> parseTable(std::string_view bytes);
    static std::string fileName(Language source, Language target);

private:
    // Fetches, checks and stores one file, else stores the resources' copy;
    // on the worker.
    void fetch(const std::string& name);
    void fetchRemote(const std::string& name);
    // Stores the resources' valid copy of the file in the cache; false when none.
    bool copyBundled(const std::string& name);

    MainQueue& mainQueue_;
    Log& log_;
    HttpClient& http_;
    const Options options_;
    // Checks that downloadAll() and download() run on the main thread.
    ThreadChecker mainThread_;
    SerialQueue worker_{"dictionary fetch"};  // last: stops before the rest goes
};

}  // namespace tessarine
