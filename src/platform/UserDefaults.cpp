#include "platform/UserDefaults.h"

#include "platform/Base64.h"

#include <cmath>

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

void UserDefaults::setData(const std::string& key, const Bytes& bytes) { setValue(key, encodeData(bytes)); }

std::optional<json> MemoryUserDefaults::value(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void MemoryUserDefaults::setValue(const std::string& key, json value) { values_[key] = std::move(value); }

void MemoryUserDefaults::remove(const std::string& key) { values_.erase(key); }

}  // namespace tessarine
