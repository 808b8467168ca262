#include "platform/JsonFileUserDefaults.h"

#include "platform/Unicode.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace tessarine {

using nlohmann::json;
namespace fs = std::filesystem;

struct JsonFileUserDefaults::Values {
    json values = json::object();
};

JsonFileUserDefaults::JsonFileUserDefaults(fs::path file, Log& log, const AtomicWriteFaults* writeFaults)
    : file_(std::move(file)), log_(log), writeFaults_(writeFaults), values_(std::make_unique<Values>()) {
    load();
}

JsonFileUserDefaults::~JsonFileUserDefaults() = default;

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
        values_->values = std::move(parsed);  // the parser accepts valid UTF-8 only
        return;
    }
    auto aside = moveAside(file_, writeFaults_);
    unreadableFileInPlace_ = !aside;
    log_.line("⚠️ UserDefaults: Unreadable settings file " + file_.string() + " moved to " +
              (aside ? aside->string() : std::string("(move failed)")) + ", starting with defaults");
}

UserDefaults::WriteResult JsonFileUserDefaults::save() {
    if (unreadableFileInPlace_) {
        std::error_code ec;
        if (fs::exists(file_, ec)) {
            auto aside = moveAside(file_, writeFaults_);
            if (!aside) {
                std::string failure = "Could not write " + file_.string() +
                                      ": the unreadable settings file there could not be moved aside";
                log_.line("⚠️ UserDefaults: " + failure);
                return {std::move(failure)};
            }
            log_.line("⚠️ UserDefaults: Unreadable settings file " + file_.string() + " moved to " + aside->string());
        }
        unreadableFileInPlace_ = false;
    }
    std::string text;
    try {
        // Stored texts are valid UTF-8; replacing is only a last guard, so
        // that no encoding error can ever leave the settings unwritable.
        text = values_->values.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
        atomicWriteFile(file_, text, writeFaults_);
    } catch (const FileWriteError& e) {
        log_.line(std::string("⚠️ UserDefaults: ") + e.what());
        return {e.what()};
    } catch (const json::exception& e) {
        std::string failure = "Could not encode the settings for " + file_.string() + ": " + e.what();
        log_.line("⚠️ UserDefaults: " + failure);
        return {std::move(failure)};
    }
    return {};
}

std::optional<json> JsonFileUserDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_->values.find(unicode::toValidUtf8(key));
    if (it == values_->values.end()) return std::nullopt;
    return *it;
}

UserDefaults::WriteResult JsonFileUserDefaults::setValue(const std::string& key, json value) {
    const ChangeNotice notice(*this, key);
    std::lock_guard lock(mutex_);
    values_->values[unicode::toValidUtf8(key)] = withValidText(std::move(value));
    return save();
}

void JsonFileUserDefaults::remove(const std::string& key) {
    const ChangeNotice notice(*this, key);
    std::lock_guard lock(mutex_);
    if (values_->values.erase(unicode::toValidUtf8(key))) save();
}

}  // namespace tessarine
