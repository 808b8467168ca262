/*
 * Answers revision, tree and file requests over HTTP from maps in memory that the setters fill,
 * working in the faults a test asked for as each answer is built. Both listings start from files_,
 * and serveFile() sends the bytes for the resolve and cdn routes. mutex_ guards this state and the
 * request log. It is not recursive, so the handlers let go of it before they call treeEntries(),
 * revisionJson() or serveFile(), which lock it again.
 */
#include "support/LocalHubServer.h"

#include "platform/hub/Sha256.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace tessarine::testsupport {

std::string sha256Hex(const std::string& bytes) {
    Sha256 hash;
    hash.update(std::span<const char>(bytes.data(), bytes.size()));
    return hash.hexDigest();
}

LocalHubServer::LocalHubServer() {
    server_.Get(R"(/api/models/([^/]+)/([^/]+)/revision/([^/]+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                    {
                        std::lock_guard lock(mutex_);
                        requested_.push_back(req.path);
                    }
                    // Only the repository is compared. The revision asked for is not looked at, so
                    // a branch name such as "main" is answered with kCommit too.
                    if (req.matches[1].str() + "/" + req.matches[2].str() != kRepository) {
                        res.status = 404;
                        res.set_content(R"({"error":"Repository not found"})", "application/json");
                        return;
                    }
                    res.set_content(revisionJson(), "application/json");
                });
    server_.Get(
        R"(/api/models/([^/]+)/([^/]+)/tree/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::size_t pageSize;
            std::map<std::string, std::vector<std::pair<std::string, std::string>>> treeFields;
            std::string nextPageOrigin;
            {
                std::lock_guard lock(mutex_);
                // req.path comes without the query, so the cursor is added to let a test tell the
                // pages apart in requestedPaths().
                requested_.push_back(req.path +
                                     (req.params.count("cursor") ? "?cursor=" + req.get_param_value("cursor") : ""));
                pageSize = pageSize_;
                treeFields = treeFields_;
                nextPageOrigin = nextPageOrigin_.value_or(endpoint());
            }
            if (req.matches[3].str() != kCommit || req.get_param_value("recursive") != "true") {
                res.status = 404;
                return;
            }
            const std::vector<Listed> entries = treeEntries();
            std::size_t begin = 0, end = entries.size();
            // The cursor is the index of the next entry. With 5 entries and a page size of 2, the
            // first page holds 0 and 1 and links to cursor=2, the next links to cursor=4, and the
            // last holds entry 4 without a link. Page size 0 lists everything at once.
            if (pageSize > 0) {
                begin = req.params.count("cursor") ? std::stoul(req.get_param_value("cursor")) : 0;
                end = std::min(entries.size(), begin + pageSize);
                if (end < entries.size())
                    res.set_header("Link", "<" + nextPageOrigin + req.path +
                                               "?recursive=true&cursor=" + std::to_string(end) + ">; rel=\"next\"");
            }
            nlohmann::json list = nlohmann::json::array();
            for (std::size_t i = begin; i < end; ++i) {
                const Listed& e = entries[i];
                nlohmann::json entry{{"type", "file"},
                                     {"oid", "0000000000000000000000000000000000000000"},
                                     {"size", e.size},
                                     {"path", e.path}};
                if (e.sha256) entry["lfs"] = {{"oid", *e.sha256}, {"size", e.size}, {"pointerSize", 134}};
                // Applied last, so these fields replace the ones built above. The key "lfs.oid"
                // sets "oid" inside "lfs", which is created if the entry has none.
                if (const auto fields = treeFields.find(e.path); fields != treeFields.end())
                    for (const auto& [key, json] : fields->second) {
                        if (key.rfind("lfs.", 0) == 0)
                            entry["lfs"][key.substr(4)] = nlohmann::json::parse(json);
                        else
                            entry[key] = nlohmann::json::parse(json);
                    }
                list.push_back(std::move(entry));
            }
            // The directory comes on the first page only and on top of the page size: with a size
            // of 2, that page can hold three entries.
            if (begin == 0)
                list.push_back({{"type", "directory"},
                                {"oid", "1111111111111111111111111111111111111111"},
                                {"size", 0},
                                {"path", "onnx"}});
            res.set_content(list.dump(), "application/json");
        });
    server_.Get(R"(/([^/]+)/([^/]+)/resolve/([^/]+)/(.+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                    {
                        std::lock_guard lock(mutex_);
                        requested_.push_back(req.path);
                    }
                    const std::string name = req.matches[4].str();
                    if (req.matches[3].str() != kCommit) {
                        res.status = 404;
                        return;
                    }
                    // Large files live elsewhere, as on the real hub.
                    if (name.size() > 12 && name.compare(name.size() - 12, 12, ".safetensors") == 0) {
                        // The target is this same server, so one download of such a file leaves
                        // two requests in the log, the resolve path and then the cdn path.
                        res.set_redirect(endpoint() + "/cdn/" + name);
                        return;
                    }
                    serveFile(name, res);
                });
    server_.Get(R"(/cdn/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex_);
            requested_.push_back(req.path);
        }
        serveFile(req.matches[1].str(), res);
    });
    // Bound before the thread starts, so port_ is set before any handler runs and endpoint() can
    // read it without the lock.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only ends a server that is already listening (at most a minute
    // to get there, for a loaded machine).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!server_.is_running() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
}

LocalHubServer::~LocalHubServer() {
    // Must come before stop(): a handler still waiting on a held file would keep the server's
    // thread, and so the join, from ending for up to a minute.
    release();
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string LocalHubServer::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

// An unknown name gives 404 before a set failure is looked at, and a failure status wins over
// truncating or holding. The state is copied under the lock, so sending does not block the
// setters.
void LocalHubServer::serveFile(const std::string& name, httplib::Response& res) {
    std::string contents;
    int failure = 0;
    bool truncated = false, held = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = files_.find(name);
        if (it == files_.end()) {
            res.status = 404;
            return;
        }
        contents = it->second;
        if (const auto f = failures_.find(name); f != failures_.end()) failure = f->second;
        truncated = truncated_.count(name) > 0;
        held = held_.count(name) > 0;
    }
    if (failure) {
        res.status = failure;
        res.set_content("Internal Error", "text/plain");
        return;
    }
    if (!truncated && !held) {
        res.set_content(contents, "application/octet-stream");
        return;
    }
    const std::size_t size = contents.size();
    // Announces the full size, then httplib calls the lambda with a growing offset until all bytes
    // are written or it returns false. That happens after serveFile() has returned, hence the
    // captures by value.
    res.set_content_provider(
        size, "application/octet-stream",
        [this, contents, truncated, held](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // Truncating wins over holding. A truncated file of 1000 bytes sends 500 and fails on
            // the next call. A held file of 200 KiB sends 65536 bytes, waits, then sends the other
            // 139264; one of 64 KiB or less goes out whole at once, without a wait.
            const std::size_t limit = truncated ? contents.size() / 2 : 64 * 1024;
            if (offset >= limit) {
                if (truncated) return false;  // drops the connection
                std::unique_lock lock(mutex_);
                // The wait gives up mutex_, so other requests and release() itself can go on;
                // after a minute without a release the connection is dropped.
                released_.wait_for(lock, std::chrono::seconds(60), [this] { return holdReleased_; });
                if (!holdReleased_) return false;
                lock.unlock();
                sink.write(contents.data() + offset, contents.size() - offset);
                return true;
            }
            (void)held;
            sink.write(contents.data() + offset, std::min(limit, contents.size()) - offset);
            return true;
        });
}

void LocalHubServer::setFiles(std::map<std::string, std::string> files) {
    std::lock_guard lock(mutex_);
    files_ = std::move(files);
}

void LocalHubServer::failFile(std::string name, int status) {
    std::lock_guard lock(mutex_);
    failures_[std::move(name)] = status;
}

void LocalHubServer::truncateFile(std::string name) {
    std::lock_guard lock(mutex_);
    truncated_.insert(std::move(name));
}

void LocalHubServer::listHash(std::string name, std::string sha256) {
    std::lock_guard lock(mutex_);
    hashes_[std::move(name)] = std::move(sha256);
}

void LocalHubServer::listSize(std::string name, std::int64_t size) {
    std::lock_guard lock(mutex_);
    sizes_[std::move(name)] = size;
}

void LocalHubServer::addListedName(std::string name, bool inSiblings, bool inTree) {
    std::lock_guard lock(mutex_);
    if (inSiblings) extraSiblings_.push_back(name);
    if (inTree) extraTree_.push_back(name);
}

// One flag serves all held files: release() frees them together, and a later holdFile() holds the
// earlier names again as well.
void LocalHubServer::holdFile(std::string name) {
    std::lock_guard lock(mutex_);
    held_.insert(std::move(name));
    holdReleased_ = false;
}

void LocalHubServer::release() {
    std::lock_guard lock(mutex_);
    holdReleased_ = true;
    released_.notify_all();
}

// Fields are applied in the order they were added, so the last one set for a key wins.
void LocalHubServer::setTreeField(std::string name, std::string key, std::string json) {
    std::lock_guard lock(mutex_);
    treeFields_[std::move(name)].emplace_back(std::move(key), std::move(json));
}

void LocalHubServer::setTreePageSize(std::size_t entries) {
    std::lock_guard lock(mutex_);
    pageSize_ = entries;
}

void LocalHubServer::setNextPageOrigin(std::string origin) {
    std::lock_guard lock(mutex_);
    nextPageOrigin_ = std::move(origin);
}

std::vector<std::string> LocalHubServer::requestedPaths() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

// files_ is sorted by name and the extra names follow in the order added, so a cursor means the
// same entry on each request while the setup stays unchanged.
std::vector<LocalHubServer::Listed> LocalHubServer::treeEntries() const {
    std::lock_guard lock(mutex_);
    std::vector<Listed> entries;
    for (const auto& [name, contents] : files_) {
        Listed e{name, static_cast<std::int64_t>(contents.size()), std::nullopt};
        if (name.size() > 12 && name.compare(name.size() - 12, 12, ".safetensors") == 0) e.sha256 = sha256Hex(contents);
        // A set hash replaces the computed one and also gives an "lfs" part to a file without the
        // .safetensors ending. Only the listing changes; serveFile() still sends the real bytes.
        if (const auto h = hashes_.find(name); h != hashes_.end()) e.sha256 = h->second;
        if (const auto s = sizes_.find(name); s != sizes_.end()) e.size = s->second;
        entries.push_back(std::move(e));
    }
    for (const std::string& name : extraTree_) entries.push_back({name, 10, std::nullopt});
    return entries;
}

// Takes its extra names from extraSiblings_, not extraTree_, so a test can make the two listings
// disagree.
std::string LocalHubServer::revisionJson() const {
    std::lock_guard lock(mutex_);
    nlohmann::json siblings = nlohmann::json::array();
    for (const auto& [name, contents] : files_) siblings.push_back({{"rfilename", name}});
    for (const std::string& name : extraSiblings_) siblings.push_back({{"rfilename", name}});
    return nlohmann::json{{"id", kRepository}, {"sha", kCommit}, {"private", false}, {"siblings", siblings}}.dump();
}

}  // namespace tessarine::testsupport
