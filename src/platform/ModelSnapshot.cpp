/*
 * Stores a model folder's completion record as JSON and judges the folder by it. write() goes
 * through the atomic file helper, and read() gives up at the first departure from the expected
 * shape, so a partly filled record is not returned. isComplete() builds on read() and compares the
 * listed sizes with the disk; hashes are carried along but not recomputed.
 */
#include "platform/ModelSnapshot.h"

#include "platform/Files.h"
#include "platform/ModelHubClient.h"

#include <nlohmann/json.hpp>

namespace tessarine {

namespace {
// A record is a few hundred bytes per file; anything far larger is not one.
constexpr std::uintmax_t kMaximumRecordBytes = 4 * 1024 * 1024;
}  // namespace

void ModelSnapshot::write(const std::filesystem::path& folder) const {
    nlohmann::json list = nlohmann::json::array();
    for (const File& f : files) {
        nlohmann::json entry{{"path", f.path}, {"size", f.size}};
        // The key is left out when there is no hash, and read() leaves sha256 empty when the key
        // is absent, so a record survives the round trip unchanged.
        if (!f.sha256.empty()) entry["sha256"] = f.sha256;
        list.push_back(std::move(entry));
    }
    const nlohmann::json record{
        {"repository", repository}, {"revision", revision}, {"commit", commit}, {"files", std::move(list)}};
    atomicWriteFile(folder / kFileName, record.dump(2) + "\n");
}

std::optional<ModelSnapshot> ModelSnapshot::read(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / kFileName;
    std::error_code ec;
    // symlink_status() describes the link itself, so a symbolic link is refused even when it
    // points to a regular file. An absent file fails the same test.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    // Tested before reading, so that an oversized file is not loaded into memory.
    if (ec || size > kMaximumRecordBytes) return std::nullopt;
    const std::optional<std::string> text = readFile(path);
    if (!text) return std::nullopt;

    // The false turns parse exceptions off: malformed text gives a discarded value, which the
    // is_object() test then rejects.
    const nlohmann::json json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    auto string = [&json](const char* key) -> std::optional<std::string> {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto repository = string("repository"), revision = string("revision"), commit = string("commit");
    const auto files = json.find("files");
    if (!repository || !revision || !commit || files == json.end() || !files->is_array()) return std::nullopt;

    ModelSnapshot snapshot{*repository, *revision, *commit, {}};
    for (const nlohmann::json& entry : *files) {
        if (!entry.is_object()) return std::nullopt;
        const auto p = entry.find("path");
        const auto s = entry.find("size");
        if (p == entry.end() || !p->is_string() || s == entry.end() || !s->is_number_integer()) return std::nullopt;
        File file{p->get<std::string>(), s->get<std::int64_t>(), {}};
        // isComplete() joins these paths to the folder, so "../x" or an absolute path would make
        // it look at files elsewhere. One such entry rejects the whole record.
        if (!isSafeRepositoryPath(file.path) || file.size < 0) return std::nullopt;
        // A missing hash is accepted, but one that is not a string rejects the record.
        if (const auto h = entry.find("sha256"); h != entry.end()) {
            if (!h->is_string()) return std::nullopt;
            file.sha256 = h->get<std::string>();
        }
        snapshot.files.push_back(std::move(file));
    }
    return snapshot;
}

bool ModelSnapshot::isComplete(const std::filesystem::path& folder) {
    const std::optional<ModelSnapshot> snapshot = read(folder);
    if (!snapshot) return false;
    // A record with an empty file list passes this loop, so the folder then counts as complete on
    // the record alone.
    for (const File& file : snapshot->files) {
        std::error_code ec;
        const std::filesystem::path path = folder / file.path;
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return false;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec || static_cast<std::int64_t>(size) != file.size) return false;
    }
    return true;
}

}  // namespace tessarine
