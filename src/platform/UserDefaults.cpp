#include "platform/UserDefaults.h"

#include "platform/Base64.h"
#include "platform/Unicode.h"

#include <nlohmann/json.hpp>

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

bool UserDefaults::contains(const std::string& key) const { return value(key).has_value(); }

json UserDefaults::withValidText(json value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        text = unicode::toValidUtf8(text);
    } else if (value.is_array()) {
        for (auto& element : value) element = withValidText(std::move(element));
    } else if (value.is_object()) {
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
MemoryUserDefaults::MemoryUserDefaults(const MemoryUserDefaults& other)
    : values_(std::make_unique<Values>(*other.values_)) {}
MemoryUserDefaults& MemoryUserDefaults::operator=(const MemoryUserDefaults& other) {
    if (this != &other) *values_ = *other.values_;
    return *this;
}
MemoryUserDefaults::~MemoryUserDefaults() = default;

std::optional<json> MemoryUserDefaults::value(const std::string& key) const {
    auto it = values_->values.find(unicode::toValidUtf8(key));
    if (it == values_->values.end()) return std::nullopt;
    return *it;
}

UserDefaults::WriteResult MemoryUserDefaults::setValue(const std::string& key, json value) {
    values_->values[unicode::toValidUtf8(key)] = withValidText(std::move(value));
    return {};
}

void MemoryUserDefaults::remove(const std::string& key) { values_->values.erase(unicode::toValidUtf8(key)); }

}  // namespace tessarine
