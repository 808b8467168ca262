#pragma once
// Fetching a model repository from the model hub into a folder of its own.
//
// A download lists the repository's files at a revision, fetches those whose
// names match the request's patterns into a staging folder inside the hub
// folder, checks each file's size (and its SHA-256 where the hub gives one),
// writes the completion record (ModelSnapshot) last, and only then moves the
// staging folder into place as the destination folder, replacing an older
// one. A failed or cancelled download removes its staging folder and leaves
// the destination as it was.
//
// File names in the listing are data from outside: a listing holding an
// absolute path, a "." or ".." component, a backslash, an empty component or
// a control character fails the download as a whole. Any other listing that
// is not in the expected shape fails it with invalidListing.
//
// Threading: download() blocks the calling thread (never the main thread)
// for the whole transfer. The progress callback runs on that thread.
//
// Implementations: HuggingFaceHubClient (platform/hub/), over an HttpClient;
// testing::FakeModelHubClient.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

// A hub repository: owner, a slash, name. Each part is 1 to 96 letters,
// digits, '_', '-' or '.', neither starting nor ending with '-' or '.', and
// without "--" or "..".
struct HubRepositoryId {
    std::string owner;
    std::string name;

    static std::optional<HubRepositoryId> parse(std::string_view text);
    // "owner/name".
    std::string text() const { return owner + "/" + name; }
    // The hub cache's folder of the repository: "models--owner--name".
    std::string cacheFolderName() const { return "models--" + owner + "--" + name; }

    bool operator==(const HubRepositoryId&) const = default;
};

struct ModelDownloadRequest {
    HubRepositoryId repository;
    // Branch, tag or commit; the download resolves it to one commit and
    // fetches every file at that commit.
    std::string revision = "main";
    // The folder the model ends up in; replaced as a whole on success.
    std::filesystem::path destination;
    // Root of the hub cache. The repository's hub folder (cacheRoot /
    // cacheFolderName()) holds the staging folder while the download runs and
    // the reference "refs/<revision>" (the commit) afterwards. Must be on the
    // same file system as the destination.
    std::filesystem::path cacheRoot;
    // Top-level file names to fetch: '*' stands for any run of characters
    // and '?' for one, neither crossing a '/'; case matters.
    std::vector<std::string> patterns;
    // At least one fetched file must end in "." + this; none required when empty.
    std::string requiredExtension;
    // Fractions of the bytes to fetch, 0 to 1, never decreasing; 1 once every
    // file is in.
    std::function<void(double fraction)> progress;
    // Called as each file is in and checked: how many of the files to fetch
    // are, of how many.
    std::function<void(int completedFiles, int totalFiles)> fileCompleted;
    std::stop_token stop;
};

struct ModelDownloadResult {
    std::string commit;
    std::vector<std::string> files;  // as listed, in the order fetched
};

class ModelHubError : public std::runtime_error {
public:
    enum class Case {
        refusedEndpoint,  // the hub address is not https:// (nor loopback), or a listing page is not on it
        network,          // the transfer failed
        httpStatus,       // the hub answered with an error status
        invalidListing,   // the listing is not in the expected shape
        unsafeFileName,   // a listed name would land outside the folder
        noModelFiles,     // nothing matched, or no file with the required extension
        sizeMismatch,     // a file's size differs from the listing
        hashMismatch,     // a file's SHA-256 differs from the listing
        fileSystem,       // writing or moving the files failed
        cancelled,
    };

    ModelHubError(Case c, std::string detail = {});

    Case errorCase() const { return case_; }
    const std::string& detail() const { return detail_; }
    // French, as shown in the download failure alert.
    std::string description() const { return what(); }

private:
    Case case_;
    std::string detail_;
};

class ModelHubClient {
public:
    virtual ~ModelHubClient() = default;
    // Throws ModelHubError.
    virtual ModelDownloadResult download(const ModelDownloadRequest& request) = 0;
};

// True for a relative path of non-empty components, none "." or "..", with
// no backslash, no control character and no leading '/'.
bool isSafeRepositoryPath(std::string_view path);
// The pattern rule of ModelDownloadRequest::patterns.
bool matchesFilePattern(std::string_view pattern, std::string_view name);

}  // namespace tessarine
