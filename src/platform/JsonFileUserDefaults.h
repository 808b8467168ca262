#pragma once
// Settings kept in one JSON file (by default
// $XDG_CONFIG_HOME/tessarine/settings.json), rewritten atomically on every
// change, readable by its owner only (it may hold the remote service's key
// while no keyring is there): one setting a line, each value compact. A file
// that cannot be read as a JSON object (not a regular file, larger than
// kMaxFileBytes, nested deeper than kMaxNesting, not JSON) is moved aside,
// never overwritten, and the settings start empty; when it cannot be moved
// aside it is left in place and no change is written over it.
//
// The file never grows past what it reads back: a change whose settings
// would take more than kMaxFileBytes is refused (the setting keeps its
// previous value and the file stays as it was), logged and told like a
// failed write. A write that fails (a full disk, a folder that cannot be
// written) keeps the change in memory, is written again with the next change
// and at quit (the profile's save), and is told through unsavedWrite().
// Thread-safe.

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/UnsavedWrite.h"
#include "platform/UserDefaults.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace tessarine {

class JsonFileUserDefaults final : public UserDefaults {
public:
    static constexpr std::size_t kMaxFileBytes = 16u << 20;
    static constexpr std::size_t kMaxNesting = 64;

    // `writeFaults`, when given, is handed to every write and move of the
    // file (tests make them fail through it); it must outlive the settings.
    JsonFileUserDefaults(std::filesystem::path file, Log& log, const AtomicWriteFaults* writeFaults = nullptr);
    ~JsonFileUserDefaults() override;

    // The file's text for `values` (a JSON object).
    static std::string encode(const nlohmann::json& values);

    // $XDG_CONFIG_HOME/tessarine/settings.json (default ~/.config/...).
    static std::filesystem::path defaultPath();

    std::optional<nlohmann::json> value(const std::string& key) const override;
    // Fails when the file cannot be written; the value is kept in memory all
    // the same and written with the next change. Fails too, and keeps the
    // previous value, when the settings with it would be larger than
    // kMaxFileBytes.
    WriteResult setValue(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;

    const std::filesystem::path& path() const { return file_; }
    // The failed write to tell the learner of.
    UnsavedWrite* unsavedWrite() override { return &unsavedWrite_; }

private:
    struct Values;

    void load();
    // `refused`: set when the text was too large to write.
    WriteResult save(bool* refused = nullptr);

    std::filesystem::path file_;
    Log& log_;
    const AtomicWriteFaults* writeFaults_;
    mutable std::mutex mutex_;
    std::unique_ptr<Values> values_;
    bool unreadableFileInPlace_ = false;
    UnsavedWrite unsavedWrite_;
};

}  // namespace tessarine
