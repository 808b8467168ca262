#pragma once
// A model hub on 127.0.0.1 for the download tests: it serves one fake
// repository in the hub's URL and JSON shapes (revision info with
// "siblings", the recursive tree with sizes and large-file hashes, paged with
// a "Link" header, and files under "resolve/<commit>/", the weights by way
// of a redirect), and can be told to misbehave: an error status for a file,
// a body cut short, a wrong listed hash or size, a hostile listed name, a
// file held back until released.
//
// Threading: the server answers on its own threads; the test configures it
// from the test thread between requests (members are thread-safe).

#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tessarine::testsupport {

class LocalHubServer {
public:
    static constexpr const char* kRepository = "acme/tiny-model";
    static constexpr const char* kCommit = "4a1bd2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9";

    LocalHubServer();
    ~LocalHubServer();

    // "http://127.0.0.1:<port>".
    std::string endpoint() const;

    // The repository's files (name → contents); files ending in
    // ".safetensors" are listed as large-file storage with their SHA-256.
    void setFiles(std::map<std::string, std::string> files);
    // Answers this status for the file.
    void failFile(std::string name, int status);
    // Announces the whole length but sends only half of the file, then drops
    // the connection.
    void truncateFile(std::string name);
    // Lists this hash (large-file files) or size for the file.
    void listHash(std::string name, std::string sha256);
    void listSize(std::string name, std::int64_t size);
    // Adds a name to the revision's siblings (and the tree) that is not a file.
    void addListedName(std::string name, bool inSiblings, bool inTree);
    // Sends the first 64 KiB of the file, then waits for release() (at most a
    // minute).
    void holdFile(std::string name);
    void release();
    // Cuts the tree listing into pages of this many entries.
    void setTreePageSize(std::size_t entries);
    // Starts the next-page links with this instead of endpoint(), e.g. the
    // address of another server.
    void setNextPageOrigin(std::string origin);
    // Sets `key` of the file's tree entry to `json` (raw JSON text), e.g. a
    // value of the wrong type; "lfs.oid" reaches into the entry's "lfs".
    void setTreeField(std::string name, std::string key, std::string json);

    // Paths asked for, in order.
    std::vector<std::string> requestedPaths() const;

private:
    struct Listed {
        std::string path;
        std::int64_t size;
        std::optional<std::string> sha256;
    };
    std::vector<Listed> treeEntries() const;
    std::string revisionJson() const;
    void serveFile(const std::string& name, httplib::Response& res);

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool holdReleased_ = false;
    std::map<std::string, std::string> files_;
    std::map<std::string, int> failures_;
    std::set<std::string> truncated_;
    std::map<std::string, std::string> hashes_;
    std::map<std::string, std::int64_t> sizes_;
    std::vector<std::string> extraSiblings_;
    std::vector<std::string> extraTree_;
    std::set<std::string> held_;
    std::size_t pageSize_ = 0;
    std::optional<std::string> nextPageOrigin_;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> treeFields_;
    std::vector<std::string> requested_;
};

// SHA-256 of the bytes, lower-case hex.
std::string sha256Hex(const std::string& bytes);

}  // namespace tessarine::testsupport
