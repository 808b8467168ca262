/*
 * Obtains word tables as JSON files, keeps them in a cache folder and reads them back. download()
 * checks the cache on the main thread, then hands fetch() to the worker, which tries the remote
 * folder and falls back to the resource folders. The outcome travels back through the main queue
 * as an exception pointer, null meaning success. downloadAll() runs download() for one language
 * after another, tolerating single failures. parseTable() decides what counts as a table, both
 * when a file is loaded and before one is stored.
 */
#include "language/DictionaryDownloadService.h"

#include "platform/Files.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <memory>
#include <system_error>

namespace tessarine {

namespace {

std::string describe(const DictionaryDownloadError::Case c, const std::string& name) {
    switch (c) {
        case DictionaryDownloadError::Case::downloadFailed: return "Failed to download dictionary: " + name;
        case DictionaryDownloadError::Case::invalidJSON: return "Invalid dictionary format: " + name;
        case DictionaryDownloadError::Case::allDownloadsFailed:
            return "Could not download any dictionaries. Please check your internet connection.";
    }
    return {};
}

// Rethrows the stored exception to learn its type. The specific handlers must stand before
// std::exception, which would otherwise catch DictionaryDownloadError first. The pointer must not
// be null; downloadAll() calls this only after a failure.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DictionaryDownloadError& e) {
        return e.description();
    } catch (const HttpError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// The error_code overload makes an inaccessible path count as missing instead of throwing.
// Missing, unreadable and malformed files all give none, so callers need not tell them apart.
std::optional<DictionaryDownloadService::Table> loadFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    const auto bytes = readFile(path);
    if (!bytes) return std::nullopt;
    return DictionaryDownloadService::parseTable(*bytes);
}

}  // namespace

// The base class is initialized first, so describe() reads the name before it is moved into
// fileName_.
DictionaryDownloadError::DictionaryDownloadError(Case c, std::string fileName)
    : std::runtime_error(describe(c, fileName)), case_(c), fileName_(std::move(fileName)) {}

DictionaryDownloadError::DictionaryDownloadError(Case c, std::string fileName, const std::string& description)
    : std::runtime_error(description), case_(c), fileName_(std::move(fileName)) {}

// Builds the case's text again and compares it with the stored one, so no extra flag is needed.
// The comparison is of characters, as the right side is a std::string.
bool DictionaryDownloadError::hasStandardDescription() const { return what() == describe(case_, fileName_); }

std::filesystem::path DictionaryDownloadService::defaultCacheDirectory() {
    return applicationSupportDirectory() / "Dictionaries" / "CommonWords";
}

DictionaryDownloadService::DictionaryDownloadService(MainQueue& mainQueue, Log& log, HttpClient& http, Options options)
    : mainQueue_(mainQueue), log_(log), http_(http), options_(std::move(options)) {}

DictionaryDownloadService::~DictionaryDownloadService() = default;

// Even callers that only read create the folder this way. If that fails, reads find no file.
std::filesystem::path DictionaryDownloadService::cacheDirectory() const {
    std::error_code ignored;
    std::filesystem::create_directories(options_.cacheDirectory, ignored);
    return options_.cacheDirectory;
}

std::string DictionaryDownloadService::fileName(Language source, Language target) {
    return std::string(rawValue(source)) + "-" + std::string(rawValue(target)) + ".json";
}

// With exceptions off, malformed input yields a discarded value, which is not an object and so
// gives none. A single value that is not a string rejects the whole table: {"chat":"cat","n":3}
// gives none. An empty object is a valid, empty table, which differs from none.
std::optional<DictionaryDownloadService::Table> DictionaryDownloadService::parseTable(std::string_view bytes) {
    const nlohmann::json value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt;
    Table table;
    table.reserve(value.size());
    for (const auto& [key, translation] : value.items()) {
        if (!translation.is_string()) return std::nullopt;
        table.emplace(key, translation.get<std::string>());
    }
    return table;
}

std::optional<DictionaryDownloadService::Table> DictionaryDownloadService::loadCached(Language source,
                                                                                      Language target) const {
    return loadFile(cacheDirectory() / fileName(source, target));
}

// Every folder's "CommonWords" is tried before any top level, so a table there in the last folder
// wins over a top-level one in the first. A malformed file does not end the search.
std::optional<DictionaryDownloadService::Table> DictionaryDownloadService::loadBundled(Language source,
                                                                                       Language target) const {
    const std::string name = fileName(source, target);
    for (const std::filesystem::path& folder : options_.resourceFolders)
        if (auto table = loadFile(folder / "CommonWords" / name)) return table;
    for (const std::filesystem::path& folder : options_.resourceFolders)
        if (auto table = loadFile(folder / name)) return table;
    return std::nullopt;
}

// Stops at the first missing file. The native language is skipped because no table leads from a
// language into itself.
bool DictionaryDownloadService::isAllDownloaded(Language native) const {
    const std::filesystem::path folder = cacheDirectory();
    for (Language other : allLanguages()) {
        if (other == native) continue;
        std::error_code error;
        if (!std::filesystem::exists(folder / fileName(other, native), error)) return false;
    }
    return true;
}

std::vector<Language> DictionaryDownloadService::tableSources(Language native) const {
    std::vector<Language> out;
    const std::filesystem::path cache = cacheDirectory();
    for (Language other : allLanguages()) {
        if (other == native) continue;
        const std::string name = fileName(other, native);
        std::error_code error;
        bool found = std::filesystem::is_regular_file(cache / name, error);
        for (const std::filesystem::path& folder : options_.resourceFolders) {
            // A cached file settles the question, and each language is listed once however many
            // folders have its table.
            if (found) break;
            found = std::filesystem::is_regular_file(folder / "CommonWords" / name, error) ||
                    std::filesystem::is_regular_file(folder / name, error);
        }
        if (found) out.push_back(other);
    }
    return out;
}

// Searches in the same order as loadBundled(), so both settle on the same table. The original
// bytes are stored, not the parsed table written out again.
bool DictionaryDownloadService::copyBundled(const std::string& name) {
    // The empty name stands for the top level of each folder.
    for (const char* sub : {"CommonWords", ""})
        for (const std::filesystem::path& folder : options_.resourceFolders) {
            const auto path = std::string(sub).empty() ? folder / name : folder / sub / name;
            std::error_code error;
            if (!std::filesystem::is_regular_file(path, error)) continue;
            const auto bytes = readFile(path);
            if (!bytes || !parseTable(*bytes)) continue;
            atomicWriteFile(cacheDirectory() / name, *bytes);
            return true;
        }
    return false;
}

// The resources are a fallback only: with a remote folder set, they are consulted after the fetch
// has failed.
void DictionaryDownloadService::fetch(const std::string& name) {
    if (options_.baseURL.empty()) {
        if (copyBundled(name)) return;
        throw DictionaryDownloadError(DictionaryDownloadError::Case::downloadFailed, name);
    }
    try {
        fetchRemote(name);
    } catch (...) {
        if (copyBundled(name)) return;
        // Passes on the original fetch error, which says more than the absence of a built-in copy.
        throw;
    }
}

void DictionaryDownloadService::fetchRemote(const std::string& name) {
    HttpRequest request;
    request.url = options_.baseURL + "/" + name;
    request.inactivityTimeout = options_.inactivityTimeout;
    const HttpResponse response = http_.get(request, kMaxBodyBytes);
    // The status is tested before the body, so a server's error page is reported as a failed
    // download and not as invalid JSON.
    if (response.status != 200) throw DictionaryDownloadError(DictionaryDownloadError::Case::downloadFailed, name);
    // Checked before the write, so a bad body never replaces what the cache holds.
    if (!parseTable(response.body)) throw DictionaryDownloadError(DictionaryDownloadError::Case::invalidJSON, name);
    atomicWriteFile(cacheDirectory() / name, response.body);
}

// Runs on the main thread up to the wait and again after it; only fetch() runs on the worker.
Async<void> DictionaryDownloadService::download(Language source, Language target) {
    mainThread_.check();
    const std::string name = fileName(source, target);
    // Loads the file instead of merely testing that it exists, so a damaged copy leads to a new
    // fetch.
    if (loadFile(cacheDirectory() / name)) co_return;
    Signal<std::exception_ptr> outcome;
    // The lambda holds its own copies of the name and the signal, because it runs after this
    // function has suspended. It catches everything, so that an error reaches the awaiting caller
    // rather than escaping on the worker.
    worker_.post([this, name, outcome]() mutable {
        std::exception_ptr error;
        try {
            fetch(name);
        } catch (...) {
            error = std::current_exception();
        }
        // Set from the main queue so that the waiting coroutine is signalled there and not on the
        // worker.
        mainQueue_.post([outcome, error]() mutable { outcome.set(error); });
    });
    if (const std::exception_ptr error = co_await outcome.wait()) std::rethrow_exception(error);
}

// Uses log_ and options_ after its waits, so the service must outlive the coroutine. A table
// already cached counts as a success.
Async<void> DictionaryDownloadService::downloadAll(Language native, Progress progress) {
    mainThread_.check();
    std::vector<Language> others;
    for (Language l : allLanguages())
        if (l != native) others.push_back(l);
    const std::size_t count = others.size();
    log_.line("📥 DictionaryDownloadService: Downloading " + std::to_string(count) + " dictionaries for " +
              std::string(englishName(native)));
    std::size_t successes = 0, failures = 0;
    for (Language other : others) {
        const std::string name = fileName(other, native);
        // Failures do not advance the share: with 10 files, 3 successes and 1 failure, the fifth
        // file is announced with 0.3. The loop does not run when count is 0, so there is no
        // division by zero.
        if (progress) progress(name, static_cast<double>(successes) / static_cast<double>(count));
        std::exception_ptr error;
        try {
            co_await download(other, native);
        } catch (...) {
            // Kept instead of rethrown, so one failed table does not stop the others.
            error = std::current_exception();
        }
        if (!error) {
            ++successes;
            log_.line("✅ Downloaded: " + name + " (" + std::to_string(successes) + "/" + std::to_string(count) + ")");
        } else {
            ++failures;
            log_.line("⚠️ Failed to download " + name + ": " + describe(error));
        }
    }
    // Sent even when every file failed; the error follows it, so "Complete" means the run is over,
    // not that it succeeded.
    if (progress) progress("Complete", 1.0);
    log_.line("📥 DictionaryDownloadService: Downloaded " + std::to_string(successes) + "/" + std::to_string(count) +
              " dictionaries");
    // Testing failures as well keeps an empty list of languages from counting as an error.
    if (successes == 0 && failures != 0) {
        // Without a remote folder the standard text, which advises checking the connection, would
        // mislead, so another description is given under the same case.
        if (options_.baseURL.empty())
            throw DictionaryDownloadError(
                DictionaryDownloadError::Case::allDownloadsFailed, "",
                "Could not get any dictionaries: no dictionary server is set and no built-in table translates into " +
                    std::string(englishName(native)) + ".");
        throw DictionaryDownloadError(DictionaryDownloadError::Case::allDownloadsFailed);
    }
}

}  // namespace tessarine
