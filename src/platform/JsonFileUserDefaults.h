#pragma once
// Settings kept in one JSON file (by default
// $XDG_CONFIG_HOME/tessarine/settings.json), rewritten atomically on every
// change. A file that cannot be read as a JSON object is moved aside, never
// overwritten, and the settings start empty.
// Thread-safe.

#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <filesystem>
#include <mutex>

namespace tessarine {

class JsonFileUserDefaults final : public UserDefaults {
public:
    JsonFileUserDefaults(std::filesystem::path file, Log& log);

    // $XDG_CONFIG_HOME/tessarine/settings.json (default ~/.config/...).
    static std::filesystem::path defaultPath();

    std::optional<nlohmann::json> value(const std::string& key) const override;
    void setValue(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;

    const std::filesystem::path& path() const { return file_; }

private:
    void load();
    void save();

    std::filesystem::path file_;
    Log& log_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace tessarine
