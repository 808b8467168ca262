/*
 * Keeps the settings as one JSON object in memory and writes the whole of it to disk on each
 * change. The constructor loads the file once; value() then answers from memory. setValue() and
 * remove() change the object and call save() under one lock, so writes reach the file in the order
 * of the changes, and they report the outcome to unsavedWrite_ after releasing it.
 * unreadableFileInPlace_ links load() to save(): set when a bad file could not be moved away, it
 * makes save() try again before writing.
 */
#include "platform/JsonFileUserDefaults.h"

#include "platform/Unicode.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace tessarine {

using nlohmann::json;
namespace fs = std::filesystem;

struct JsonFileUserDefaults::Values {
    // An object from the start, never null: erasing by key throws on a null value.
    json values = json::object();
};

JsonFileUserDefaults::JsonFileUserDefaults(fs::path file, Log& log, const AtomicWriteFaults* writeFaults)
    : file_(std::move(file)), log_(log), writeFaults_(writeFaults), values_(std::make_unique<Values>()) {
    load();
}

// Defined here, where Values is complete, because unique_ptr needs the full type to delete it.
JsonFileUserDefaults::~JsonFileUserDefaults() = default;

fs::path JsonFileUserDefaults::defaultPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    // An empty or relative XDG_CONFIG_HOME counts as unset. With no HOME either, the path becomes
    // /tmp/.config/tessarine/settings.json.
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home && *home ? home : "/tmp") / ".config";
    }
    return base / "tessarine" / "settings.json";
}

namespace {

// The deepest nesting of arrays and objects in a JSON text (brackets inside
// strings aside), counted without parsing, so that a hostile file is refused
// before it is built in memory.
std::size_t nestingDepth(std::string_view text) {
    // For {"a":[1,{}]} the deepest level is 3; for {"a":"[["} it is 1, as the brackets are text.
    std::size_t depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so that an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The test of depth above keeps a stray closing bracket from wrapping the unsigned
            // count round to a huge value.
            --depth;
        }
    }
    return deepest;
}

}  // namespace

void JsonFileUserDefaults::load() {
    for (const fs::path& leftover : removeLeftoverWriteFiles(file_))
        log_.line("🧹 UserDefaults: Removed " + leftover.string() + ", left by an interrupted write");
    std::error_code ec;
    // No file is an ordinary first start: the settings stay empty and nothing is moved aside.
    if (!fs::exists(file_, ec)) return;
    const ForeignFile file = readStoreFile(file_, kMaxFileBytes);
    // Stays null when the file was not read or is nested too deep, and parse() without exceptions
    // returns a discarded value for bad JSON. The is_object() test below thus catches all of
    // these, and valid JSON of another kind such as [1].
    json parsed;
    if (file.status == ForeignFileStatus::ok && nestingDepth(file.bytes) <= kMaxNesting)
        parsed = json::parse(file.bytes, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
        values_->values = std::move(parsed);  // the parser accepts valid UTF-8 only
        return;
    }
    auto aside = moveAside(file_, writeFaults_);
    // Remembered so that save() does not replace a file whose content is still only there.
    unreadableFileInPlace_ = !aside;
    log_.line("⚠️ UserDefaults: Unreadable settings file " + file_.string() + " moved to " +
              (aside ? aside->string() : std::string("(move failed)")) + ", starting with defaults");
}

// {"a":1,"b":[2]} becomes four lines: an opening brace, "a": 1 with a comma, "b": [2], and a
// closing brace. The object iterates in key order, so the same settings give the same text.
std::string JsonFileUserDefaults::encode(const json& values) {
    // Stored texts are valid UTF-8; replacing is only a last guard, so that
    // no encoding error can ever leave the settings unwritable.
    const auto compact = [](const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); };
    if (values.empty()) return "{}\n";
    std::string text = "{\n";
    bool first = true;
    for (const auto& [key, value] : values.items()) {
        if (!first) text += ",\n";
        first = false;
        // Wrapping the key in json() gives it its quotes and escapes.
        text += "  " + compact(json(key)) + ": " + compact(value);
    }
    return text + "\n}\n";
}

// Called with mutex_ held. An empty result means success. `*refused` is set only for a text over
// the size limit; the other failures leave it alone, which tells setValue() to keep the change in
// memory.
UserDefaults::WriteResult JsonFileUserDefaults::save(bool* refused) {
    if (unreadableFileInPlace_) {
        std::error_code ec;
        // If the bad file has gone in the meantime, nothing needs moving and writing can resume.
        if (fs::exists(file_, ec)) {
            auto aside = moveAside(file_, writeFaults_);
            if (!aside) {
                std::string failure = "Could not write " + file_.string() +
                                      ": the unreadable settings file there could not be moved aside";
                log_.line("⚠️ UserDefaults: " + failure);
                return {std::move(failure)};
            }
            log_.line("⚠️ UserDefaults: Unreadable settings file " + file_.string() + " moved to " +
                      aside->string());
        }
        unreadableFileInPlace_ = false;
    }
    std::string text;
    try {
        text = encode(values_->values);
        // Tested before the write, so the file on disk stays as it was. A text of exactly
        // kMaxFileBytes (16,777,216) is still written, as load() accepts that size.
        if (text.size() > kMaxFileBytes) {
            // The reader would set such a file aside at the next start.
            if (refused) *refused = true;
            std::string failure = "Could not write " + file_.string() + ": the settings would take " +
                                  std::to_string(text.size()) + " bytes, more than the " +
                                  std::to_string(kMaxFileBytes) + " that are read back";
            log_.line("⚠️ UserDefaults: " + failure);
            return {std::move(failure)};
        }
        atomicWriteFile(file_, text, writeFaults_, FilePermissions::ownerOnly);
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
    // The key is converted just as in setValue() and remove(), so that all three reach the same
    // entry. The caller gets a copy, made under the lock.
    auto it = values_->values.find(unicode::toValidUtf8(key));
    if (it == values_->values.end()) return std::nullopt;
    return *it;
}

UserDefaults::WriteResult JsonFileUserDefaults::setValue(const std::string& key, json value) {
    // Declared before the lock's scope, so it is destroyed last, once the mutex is free and
    // unsavedWrite_ has been told.
    const ChangeNotice notice(*this, key);
    WriteResult result;
    {
        std::lock_guard lock(mutex_);
        const std::string validKey = unicode::toValidUtf8(key);
        // Copied before the assignment below overwrites it. An empty optional means the key was
        // absent, which differs from a stored null.
        std::optional<json> previous;
        if (auto it = values_->values.find(validKey); it != values_->values.end()) previous = *it;
        values_->values[validKey] = withValidText(std::move(value));
        bool refused = false;
        result = save(&refused);
        // Only an oversized change is undone: kept in memory, it would make later saves fail on
        // size too. After a disk failure the new value stays for the next write.
        if (refused) {
            if (previous)
                values_->values[validKey] = std::move(*previous);
            else
                values_->values.erase(validKey);
            log_.line("⚠️ UserDefaults: The change of \"" + validKey +
                      "\" was refused; the setting keeps its value");
        }
    }
    // Told outside the lock: a window that shows it may read the settings.
    if (result)
        unsavedWrite_.written();
    else
        unsavedWrite_.failed(*result.failure);
    return result;
}

void JsonFileUserDefaults::remove(const std::string& key) {
    const ChangeNotice notice(*this, key);
    WriteResult result;
    {
        std::lock_guard lock(mutex_);
        // Removing an absent key writes nothing and leaves unsavedWrite_ as it was, so an earlier
        // failure stays reported.
        if (!values_->values.erase(unicode::toValidUtf8(key))) return;
        result = save();
    }
    if (result)
        unsavedWrite_.written();
    else
        unsavedWrite_.failed(*result.failure);
}

}  // namespace tessarine
