/*
 * Turns typed settings into JSON values and back, on top of the value(), setValue() and remove()
 * that an implementation supplies. A typed read fetches the raw value and answers none unless its
 * JSON type fits; a typed write converts and goes through setValue(). Handlers registered with
 * observe() are run by notifyChanged(), which an implementation calls once its change is stored.
 * The in-memory implementation at the end keeps its settings in one JSON object.
 */
#include "platform/UserDefaults.h"

#include "platform/Base64.h"
#include "platform/Unicode.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <mutex>

namespace tessarine {

using nlohmann::json;

namespace {

const char* kDataKey = "$data";

}  // namespace

// The double braces build an object with one member, not an array: the bytes 1 and 2 become
// {"$data": "AQI="}.
json UserDefaults::encodeData(const Bytes& bytes) { return json{{kDataKey, base64Encode(bytes)}}; }

std::optional<Bytes> UserDefaults::decodeData(const json& v) {
    // An object with any further member is an ordinary value, not data.
    if (!v.is_object() || v.size() != 1 || !v.contains(kDataKey) || !v[kDataKey].is_string()) return std::nullopt;
    return base64Decode(v[kDataKey].get<std::string>());
}

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::int64_t> UserDefaults::intValue(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        // Only whole numbers convert: 3.0 reads as 3, 2.5 as none. The bound stays below 2^63
        // (about 9.22e18), since casting a double outside the integer's range is undefined; NaN
        // and infinity are ruled out first.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<std::string> UserDefaults::stringValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<Bytes> UserDefaults::dataValue(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    return decodeData(*v);
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (auto& e : *v) {
        // One element of another type makes the whole read none; an empty array reads as an empty
        // list.
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Held by shared_ptr so that subscriptions can refer to it weakly. Each handler is stored under
// its id with the key it watches, and has its own shared_ptr so that a running handler outlives
// its removal.
struct UserDefaults::KeyObservers {
    std::mutex mutex;
    std::uint64_t next = 1;
    std::map<std::uint64_t, std::pair<std::string, std::shared_ptr<std::function<void()>>>> handlers;
};

std::shared_ptr<UserDefaults::KeyObservers> UserDefaults::makeKeyObservers() {
    return std::make_shared<KeyObservers>();
}

Subscription UserDefaults::observe(const std::string& key, std::function<void()> handler) {
    auto& observers = keyObservers_;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(observers->mutex);
        id = observers->next++;
        observers->handlers.emplace(id,
                                    std::make_pair(key, std::make_shared<std::function<void()>>(std::move(handler))));
    }
    // A weak reference lets a subscription end harmlessly after the settings are gone.
    std::weak_ptr<KeyObservers> weak = observers;
    return Subscription([weak, id] {
        if (auto o = weak.lock()) {
            std::lock_guard lock(o->mutex);
            o->handlers.erase(id);
        }
    });
}

// Collects the matching handlers under the lock but calls them without it, because a handler may
// itself observe or unsubscribe and the mutex is not recursive. They run in order of registration;
// one added meanwhile waits for the next change.
void UserDefaults::notifyChanged(const std::string& key) const {
    const auto& observers = keyObservers_;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> matching;
    {
        std::lock_guard lock(observers->mutex);
        for (auto& [id, entry] : observers->handlers)
            if (entry.first == key) matching.emplace_back(id, entry.second);
    }
    for (auto& [id, handler] : matching) {
        bool stillObserving = false;
        {
            // Looked up again before each call, as an earlier handler may have ended this
            // subscription.
            std::lock_guard lock(observers->mutex);
            stillObserving = observers->handlers.count(id) > 0;
        }
        if (stillObserving) (*handler)();
    }
}

UserDefaults::WriteResult UserDefaults::setBool(const std::string& key, bool v) { return setValue(key, v); }
UserDefaults::WriteResult UserDefaults::setInt(const std::string& key, std::int64_t v) { return setValue(key, v); }
UserDefaults::WriteResult UserDefaults::setDouble(const std::string& key, double v) { return setValue(key, v); }
UserDefaults::WriteResult UserDefaults::setString(const std::string& key, const std::string& v) {
    return setValue(key, v);
}
UserDefaults::WriteResult UserDefaults::setData(const std::string& key, const Bytes& bytes) {
    return setValue(key, encodeData(bytes));
}
UserDefaults::WriteResult UserDefaults::setStringArray(const std::string& key, const std::vector<std::string>& v) {
    return setValue(key, v);
}

// A stored JSON null counts as present, though every typed read of it gives none.
bool UserDefaults::contains(const std::string& key) const { return value(key).has_value(); }

json UserDefaults::withValidText(json value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        text = unicode::toValidUtf8(text);
    } else if (value.is_array()) {
        for (auto& element : value) element = withValidText(std::move(element));
    } else if (value.is_object()) {
        // Rebuilt because keys cannot be changed in place. If two keys become equal once repaired,
        // the one visited later wins.
        json out = json::object();
        for (auto& [k, v] : value.items()) out[unicode::toValidUtf8(k)] = withValidText(std::move(v));
        return out;
    }
    return value;
}

struct MemoryUserDefaults::Values {
    json values = json::object();
};

MemoryUserDefaults::MemoryUserDefaults() : values_(std::make_unique<Values>()) {}
// NOLINTNEXTLINE(bugprone-copy-constructor-init): a copy has change observers of its own, not the original's.
MemoryUserDefaults::MemoryUserDefaults(const MemoryUserDefaults& other)
    : values_(std::make_unique<Values>(*other.values_)) {}
MemoryUserDefaults& MemoryUserDefaults::operator=(const MemoryUserDefaults& other) {
    if (this != &other) *values_ = *other.values_;
    return *this;
}
MemoryUserDefaults::~MemoryUserDefaults() = default;

std::optional<json> MemoryUserDefaults::value(const std::string& key) const {
    // The key gets the same repair as in setValue(), or a value stored under a repaired key would
    // not be found.
    auto it = values_->values.find(unicode::toValidUtf8(key));
    if (it == values_->values.end()) return std::nullopt;
    return *it;
}

UserDefaults::WriteResult MemoryUserDefaults::setValue(const std::string& key, json value) {
    values_->values[unicode::toValidUtf8(key)] = withValidText(std::move(value));
    // Comes after the store, so that a handler reading the key sees the new value.
    notifyChanged(key);
    return {};
}

void MemoryUserDefaults::remove(const std::string& key) {
    values_->values.erase(unicode::toValidUtf8(key));
    // Runs even when the key was absent.
    notifyChanged(key);
}

}  // namespace tessarine
