#include "platform/JsonFileUserDefaults.h"

#include "platform/Files.h"

#include <cstdlib>

namespace tessarine {

using nlohmann::json;
namespace fs = std::filesystem;

JsonFileUserDefaults::JsonFileUserDefaults(fs::path file, Log& log) : file_(std::move(file)), log_(log) { load(); }

fs::path JsonFileUserDefaults::defaultPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home && *home ? home : "/tmp") / ".config";
    }
    return base / "tessarine" / "settings.json";
}

void JsonFileUserDefaults::load() {
    std::error_code ec;
    if (!fs::exists(file_, ec)) return;
    auto text = readFile(file_);
    json parsed = text ? json::parse(*text, nullptr, /*allow_exceptions=*/false) : json();
    if (parsed.is_object()) {
        values_ = std::move(parsed);
        return;
    }
    auto aside = moveAside(file_);
    log_.line("⚠️ UserDefaults: Unreadable settings file " + file_.string() + " moved to " +
              (aside ? aside->string() : std::string("(move failed)")) + ", starting with defaults");
}

void JsonFileUserDefaults::save() {
    try {
        atomicWriteFile(file_, values_.dump(2) + "\n");
    } catch (const FileWriteError& e) {
        log_.line(std::string("⚠️ UserDefaults: ") + e.what());
    }
}

std::optional<json> JsonFileUserDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void JsonFileUserDefaults::setValue(const std::string& key, json value) {
    const ChangeNotice notice(*this, key);
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    save();
}

void JsonFileUserDefaults::remove(const std::string& key) {
    const ChangeNotice notice(*this, key);
    std::lock_guard lock(mutex_);
    if (values_.erase(key)) save();
}

}  // namespace tessarine
