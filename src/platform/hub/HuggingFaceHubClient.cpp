/*
 * Downloads the wanted files of one repository into a staging folder and moves that folder to its
 * destination only after each file has passed its checks. fetch() pins the revision to a commit,
 * joins the name listing with the size and hash listing by path, then streams the files while
 * counting, hashing and reporting their bytes. The helpers turn HTTP and JSON failures into
 * ModelHubError, and download() does the same for JSON values of the wrong type. RemovalGuard
 * objects clean up on exit, so code that hands a folder on has to clear the guard's path.
 */
#include "platform/hub/HuggingFaceHubClient.h"

#include "platform/Files.h"
#include "platform/ModelSnapshot.h"
#include "platform/Uuid.h"
#include "platform/hub/Sha256.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>

namespace tessarine {

namespace {

namespace fs = std::filesystem;

// Listings of even very large repositories stay far below this.
constexpr std::size_t kMaximumListingBytes = 32 * 1024 * 1024;
// Bounds a listing whose "next" links run in a circle: 100 pages are read, and a link to one more
// ends the download.
constexpr int kMaximumListingPages = 100;

struct ListedFile {
    std::string path;
    std::int64_t size = 0;
    std::string sha256;  // empty unless the hub stores the file in large-file storage
};

// Deletes the folder at the end of the scope, also when an exception leaves it. An empty path
// disarms it. Errors are swallowed because a destructor must not throw.
struct RemovalGuard {
    fs::path path;
    ~RemovalGuard() {
        if (path.empty()) return;
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

HttpRequest getRequest(const std::string& url) {
    HttpRequest request;
    request.url = url;
    return request;
}

bool isHex(std::string_view text) {
    // An empty text does not count as hex. The unsigned char matters: std::isxdigit is undefined
    // for negative values, which a plain char may hold for non-ASCII bytes.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string lowerHex(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) throw ModelHubError(ModelHubError::Case::cancelled);
}

// Runs an HTTP call, turning its errors into the hub client's.
template <typename Call>
HttpResponse request(Call&& call) {
    try {
        // Only HttpError is translated; a ModelHubError thrown by the chunk callback in fetch() is
        // not caught here and keeps its own case.
        return call();
    } catch (const HttpError& error) {
        if (error.errorCase() == HttpError::Case::cancelled) throw ModelHubError(ModelHubError::Case::cancelled);
        throw ModelHubError(ModelHubError::Case::network, error.description());
    }
}

void requireSuccess(const HttpResponse& response, const std::string& what) {
    if (!response.isSuccess())
        throw ModelHubError(ModelHubError::Case::httpStatus, std::to_string(response.status) + " pour " + what);
}

nlohmann::json parseJson(const HttpResponse& response, const std::string& what) {
    // The last argument turns parse exceptions off; bad input then gives a discarded value, tested
    // on the next line.
    nlohmann::json json = nlohmann::json::parse(response.body, nullptr, false);
    if (json.is_discarded()) throw ModelHubError(ModelHubError::Case::invalidListing, what);
    return json;
}

// The address of the next page from a "Link" header, if any.
std::optional<std::string> nextPage(const HttpResponse& response) {
    const std::optional<std::string> link = response.header("Link");
    if (!link) return std::nullopt;
    std::size_t at = 0;
    while (at < link->size()) {
        const std::size_t open = link->find('<', at);
        if (open == std::string::npos) break;
        const std::size_t close = link->find('>', open);
        if (close == std::string::npos) break;
        // Without a further comma find() gives npos, the largest size_t, and min() cuts it to the
        // end of the header. For <A>; rel="prev", <B>; rel="next" the first round sees only the
        // "prev" parameters, the second returns B.
        const std::size_t end = std::min(link->find(',', close), link->size());
        const std::string params = link->substr(close + 1, end - close - 1);
        if (params.find("rel=\"next\"") != std::string::npos || params.find("rel=next") != std::string::npos)
            return link->substr(open + 1, close - open - 1);
        at = end + 1;
    }
    return std::nullopt;
}

bool matchesAny(const std::vector<std::string>& patterns, std::string_view name) {
    // An empty pattern list matches nothing, which later ends in noModelFiles.
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return matchesFilePattern(p, name); });
}

void removeStaleStaging(const fs::path& hubFolder) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(hubFolder, ec)) {
        const std::string name = entry.path().filename().string();
        // Comparing rfind() from position 0 with 0 is a prefix test. It also catches the
        // "previous-" folders that fetch() sets aside, as they carry the same prefix.
        if (name.rfind(HuggingFaceHubClient::kStagingPrefix, 0) == 0) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}

// Progress in whole thousandths, never going back, 1 exactly once at the end.
class ProgressReporter {
public:
    // Keeps a reference to the callback, not a copy, so the request it comes from must outlive the
    // reporter.
    ProgressReporter(const std::function<void(double)>& callback, std::int64_t total)
        : callback_(callback), total_(total) {}

    void add(std::int64_t bytes) {
        done_ += bytes;
        if (!callback_ || total_ <= 0) return;
        // With a total of 2000 bytes, 1 byte gives 0 and is not reported, 2 bytes give 1 and
        // report 0.001, and all 2000 give 1000, capped to 999 and reported as 0.999. The value 1
        // is left to finish(), as the files are not in place yet.
        const std::int64_t permille = std::min<std::int64_t>(999, done_ * 1000 / total_);
        if (permille > reported_) {
            reported_ = permille;
            callback_(std::min(0.999, static_cast<double>(done_) / static_cast<double>(total_)));
        }
    }
    void finish() {
        if (callback_) callback_(1.0);
    }

private:
    const std::function<void(double)>& callback_;
    std::int64_t total_;
    std::int64_t done_ = 0;
    std::int64_t reported_ = 0;
};

}  // namespace

std::string percentEncodePath(std::string_view path, bool keepSlashes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Works on bytes, so UTF-8 text comes out as one escape per byte: "é" becomes %C3%A9. "a b/c"
    // gives "a%20b/c" with slashes kept, else "a%20b%2Fc". A signed char would make the shift
    // below index outside the table.
    for (unsigned char c : path) {
        const bool unreserved = std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
        if (unreserved || (keepSlashes && c == '/')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xf]);
        }
    }
    return out;
}

HuggingFaceHubClient::HuggingFaceHubClient(HttpClient& http) : HuggingFaceHubClient(http, Configuration{}) {}

HuggingFaceHubClient::HuggingFaceHubClient(HttpClient& http, Configuration configuration)
    : http_(http), configuration_(std::move(configuration)) {
    // Paths are appended with their own leading slash, so trailing ones would double it.
    while (!configuration_.endpoint.empty() && configuration_.endpoint.back() == '/')
        configuration_.endpoint.pop_back();
}

ModelDownloadResult HuggingFaceHubClient::download(const ModelDownloadRequest& req) {
    try {
        return fetch(req);
    } catch (const nlohmann::json::exception&) {
        // A listing whose values are not of the types read: its shape is wrong.
        throw ModelHubError(ModelHubError::Case::invalidListing, "valeur d'un type inattendu");
    }
}

ModelDownloadResult HuggingFaceHubClient::fetch(const ModelDownloadRequest& req) {
    const std::string& endpoint = configuration_.endpoint;
    // Checked before the first request, so nothing is sent to a refused endpoint.
    if (!isAllowedHttpUrl(endpoint)) throw ModelHubError(ModelHubError::Case::refusedEndpoint, endpoint);
    const std::string repo =
        percentEncodePath(req.repository.owner, false) + "/" + percentEncodePath(req.repository.name, false);
    checkStop(req.stop);

    // 1. The commit the revision stands for, and the file names.
    const std::string revisionUrl =
        endpoint + "/api/models/" + repo + "/revision/" + percentEncodePath(req.revision, false);
    const HttpResponse revisionResponse =
        request([&] { return http_.get(getRequest(revisionUrl), kMaximumListingBytes, req.stop); });
    requireSuccess(revisionResponse, req.repository.text());
    const nlohmann::json info = parseJson(revisionResponse, "révision " + req.revision);
    // The order counts: operator[] on a const json object is undefined for a missing key, so
    // contains() has to come first.
    if (!info.is_object() || !info.contains("sha") || !info["sha"].is_string() ||
        !isHex(info["sha"].get<std::string>()) || !info.contains("siblings") || !info["siblings"].is_array())
        throw ModelHubError(ModelHubError::Case::invalidListing, "révision " + req.revision);
    // Later requests use this commit instead of the revision, so a branch that moves during the
    // download cannot mix files of two versions.
    const std::string commit = lowerHex(info["sha"].get<std::string>());

    std::vector<std::string> names;
    for (const nlohmann::json& sibling : info["siblings"]) {
        if (!sibling.is_object() || !sibling.contains("rfilename") || !sibling["rfilename"].is_string())
            throw ModelHubError(ModelHubError::Case::invalidListing, "siblings");
        std::string name = sibling["rfilename"].get<std::string>();
        // The names become paths below the staging folder. One bad name refuses the whole listing,
        // even if no pattern would have picked that file.
        if (!isSafeRepositoryPath(name)) throw ModelHubError(ModelHubError::Case::unsafeFileName, name);
        names.push_back(std::move(name));
    }

    // 2. Sizes and hashes at that commit.
    std::map<std::string, ListedFile> tree;
    std::optional<std::string> pageUrl = endpoint + "/api/models/" + repo + "/tree/" + commit + "?recursive=true";
    for (int page = 0; pageUrl; ++page) {
        if (page == kMaximumListingPages) throw ModelHubError(ModelHubError::Case::invalidListing, "trop de pages");
        // A page elsewhere than on the hub itself is not followed: whoever
        // answers the listing must not send the client to another server.
        if (!isAllowedHttpUrl(*pageUrl) || !isSameHttpOrigin(*pageUrl, endpoint))
            throw ModelHubError(ModelHubError::Case::refusedEndpoint, *pageUrl);
        const std::string url = *pageUrl;
        const HttpResponse response =
            request([&] { return http_.get(getRequest(url), kMaximumListingBytes, req.stop); });
        requireSuccess(response, req.repository.text());
        const nlohmann::json entries = parseJson(response, "tree");
        if (!entries.is_array()) throw ModelHubError(ModelHubError::Case::invalidListing, "tree");
        for (const nlohmann::json& entry : entries) {
            if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string())
                throw ModelHubError(ModelHubError::Case::invalidListing, "tree");
            const std::string path = entry["path"].get<std::string>();
            if (!isSafeRepositoryPath(path)) throw ModelHubError(ModelHubError::Case::unsafeFileName, path);
            if (entry.contains("type") && !entry["type"].is_string())
                throw ModelHubError(ModelHubError::Case::invalidListing, "type de " + path);
            // Directories and other kinds are skipped; an entry without a type counts as a file.
            if (entry.value("type", std::string("file")) != "file") continue;
            // A size of -1 means none was listed; it is refused below unless one of the two size
            // fields replaces it.
            ListedFile file{path, -1, {}};
            if (entry.contains("size") && entry["size"].is_number_integer())
                file.size = entry["size"].get<std::int64_t>();
            if (entry.contains("lfs") && entry["lfs"].is_object()) {
                const nlohmann::json& lfs = entry["lfs"];
                if (lfs.contains("oid") && lfs["oid"].is_string()) {
                    std::string oid = lfs["oid"].get<std::string>();
                    // The hash may carry the 7-character prefix "sha256:". What remains must be 64
                    // hex digits, the 32 bytes of a SHA-256, and is lowered for the comparison
                    // with the computed digest.
                    if (oid.rfind("sha256:", 0) == 0) oid = oid.substr(7);
                    if (oid.size() != 64 || !isHex(oid)) throw ModelHubError(ModelHubError::Case::invalidListing, path);
                    file.sha256 = lowerHex(oid);
                }
                // The size given under "lfs" wins over the entry's own.
                if (lfs.contains("size") && lfs["size"].is_number_integer())
                    file.size = lfs["size"].get<std::int64_t>();
            }
            if (file.size < 0) throw ModelHubError(ModelHubError::Case::invalidListing, "taille de " + path);
            tree[path] = std::move(file);
        }
        pageUrl = nextPage(response);
    }

    // 3. The files wanted.
    std::vector<ListedFile> wanted;
    std::int64_t total = 0;
    bool hasRequired = req.requiredExtension.empty();
    for (const std::string& name : names) {
        if (!matchesAny(req.patterns, name)) continue;
        const auto it = tree.find(name);
        // A wanted name must appear in both listings, since without a size its download could not
        // be checked.
        if (it == tree.end()) throw ModelHubError(ModelHubError::Case::invalidListing, "taille de " + name);
        wanted.push_back(it->second);
        total += it->second.size;
        const std::string suffix = "." + req.requiredExtension;
        // For "gguf" the suffix is ".gguf": "a.gguf" passes, while a file named just ".gguf" does
        // not, as something must precede the suffix. Only files that matched a pattern get this
        // far.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            hasRequired = true;
    }
    if (wanted.empty() || !hasRequired) throw ModelHubError(ModelHubError::Case::noModelFiles, req.repository.text());

    // 4. Fetch into a staging folder next to the destination.
    const fs::path hubFolder = req.cacheRoot / req.repository.cacheFolderName();
    std::error_code ec;
    fs::create_directories(hubFolder, ec);
    if (ec) throw ModelHubError(ModelHubError::Case::fileSystem, ec.message());
    // Runs before this download makes its own staging folder, which would otherwise be deleted as
    // well. This is also why two downloads of one repository must not overlap.
    removeStaleStaging(hubFolder);
    // The guard is set before the folder is created, so each throw from here on removes whatever
    // was staged.
    RemovalGuard staging{hubFolder / (std::string(kStagingPrefix) + Uuid::random().string())};
    fs::create_directories(staging.path, ec);
    if (ec) throw ModelHubError(ModelHubError::Case::fileSystem, ec.message());

    ProgressReporter progress(req.progress, total);
    ModelSnapshot snapshot{req.repository.text(), req.revision, commit, {}};
    for (const ListedFile& file : wanted) {
        checkStop(req.stop);
        const fs::path target = staging.path / fs::path(file.path);
        fs::create_directories(target.parent_path(), ec);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) throw ModelHubError(ModelHubError::Case::fileSystem, file.path);

        Sha256 hash;
        std::int64_t received = 0;
        const std::string url = endpoint + "/" + repo + "/resolve/" + commit + "/" + percentEncodePath(file.path, true);
        const HttpResponse response = request([&] {
            return http_.download(
                getRequest(url),
                [&](std::span<const char> data) {
                    received += static_cast<std::int64_t>(data.size());
                    // Checked before writing, so an overlong answer cannot fill the disk: for a
                    // listed size of 10, chunks of 6 and 6 stop at 12 with only the first written.
                    // Too short an answer shows only after the transfer, in the comparison with
                    // file.size below.
                    if (received > file.size) throw ModelHubError(ModelHubError::Case::sizeMismatch, file.path);
                    out.write(data.data(), static_cast<std::streamsize>(data.size()));
                    if (!out) throw ModelHubError(ModelHubError::Case::fileSystem, file.path);
                    if (!file.sha256.empty()) hash.update(data);
                    progress.add(static_cast<std::int64_t>(data.size()));
                },
                req.stop);
        });
        requireSuccess(response, file.path);
        out.flush();
        out.close();
        // Buffered data may fail to reach the disk only on flush or close, so the stream is tested
        // once more after both.
        if (!out) throw ModelHubError(ModelHubError::Case::fileSystem, file.path);
        if (received != file.size) throw ModelHubError(ModelHubError::Case::sizeMismatch, file.path);
        // Files without a listed hash are checked by size alone.
        if (!file.sha256.empty() && hash.hexDigest() != file.sha256)
            throw ModelHubError(ModelHubError::Case::hashMismatch, file.path);
        snapshot.files.push_back(ModelSnapshot::File{file.path, file.size, file.sha256});
        if (req.fileCompleted)
            req.fileCompleted(static_cast<int>(snapshot.files.size()), static_cast<int>(wanted.size()));
    }
    // The last point where a stop is honoured; the steps that swap the folders run through without
    // asking again.
    checkStop(req.stop);

    // 5. The completion record last, then the folder into place.
    try {
        snapshot.write(staging.path);
    } catch (const FileWriteError& error) {
        throw ModelHubError(ModelHubError::Case::fileSystem, error.what());
    }
    fs::create_directories(req.destination.parent_path(), ec);
    RemovalGuard previous;
    // symlink_status() does not follow links, so a dangling link at the destination is also found
    // and moved aside.
    if (fs::exists(fs::symlink_status(req.destination, ec))) {
        // The earlier model is renamed rather than deleted, so it can be put back if the next
        // rename fails. On success its guard deletes it when the function returns.
        previous.path = hubFolder / (std::string(kStagingPrefix) + "previous-" + Uuid::random().string());
        fs::rename(req.destination, previous.path, ec);
        if (ec) {
            // Nothing was moved, so there is nothing for this guard to remove.
            previous.path.clear();
            throw ModelHubError(ModelHubError::Case::fileSystem, ec.message());
        }
    }
    fs::rename(staging.path, req.destination, ec);
    if (ec) {
        // Put the earlier model back rather than leave none.
        std::error_code ignored;
        if (!previous.path.empty()) {
            fs::rename(previous.path, req.destination, ignored);
            if (!ignored) previous.path.clear();
        }
        throw ModelHubError(ModelHubError::Case::fileSystem, ec.message());
    }
    // The folder now lives at the destination, so its guard is disarmed.
    staging.path.clear();

    // The revision is used as a relative path here, so one that is not a safe path gets no
    // reference file; the download still succeeds.
    if (isSafeRepositoryPath(req.revision)) {
        try {
            atomicWriteFile(hubFolder / "refs" / req.revision, commit);
        } catch (const FileWriteError&) {
            // The reference only mirrors the completion record.
        }
    }

    // Reported only now, so a progress of 1 means the model is in place.
    progress.finish();
    ModelDownloadResult result{commit, {}};
    for (const ListedFile& file : wanted) result.files.push_back(file.path);
    return result;
}

}  // namespace tessarine
