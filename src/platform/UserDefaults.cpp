#include "platform/UserDefaults.h"

#include "platform/Base64.h"

#include <cmath>
#include <map>
#include <mutex>

namespace tessarine {

using nlohmann::json;

namespace {

const char* kDataKey = "$data";

}  // namespace

json UserDefaults::encodeData(const Bytes& bytes) { return json{{kDataKey, base64Encode(bytes)}}; }

std::optional<Bytes> UserDefaults::decodeData(const json& v) {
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
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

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
        observers->handlers.emplace(id, std::make_pair(key, std::make_shared<std::function<void()>>(std::move(handler))));
    }
    std::weak_ptr<KeyObservers> weak = observers;
    return Subscription([weak, id] {
        if (auto o = weak.lock()) {
            std::lock_guard lock(o->mutex);
            o->handlers.erase(id);
        }
    });
}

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
            std::lock_guard lock(observers->mutex);
            stillObserving = observers->handlers.count(id) > 0;
        }
        if (stillObserving) (*handler)();
    }
}

void UserDefaults::setData(const std::string& key, const Bytes& bytes) { setValue(key, encodeData(bytes)); }

std::optional<json> MemoryUserDefaults::value(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void MemoryUserDefaults::setValue(const std::string& key, json value) {
    values_[key] = std::move(value);
    notifyChanged(key);
}

void MemoryUserDefaults::remove(const std::string& key) {
    values_.erase(key);
    notifyChanged(key);
}

}  // namespace tessarine
