#pragma once
// Strict JSON coding shared by every stored or exchanged record.
//
// Decoding rules (one error type, DecodingError, naming the key path):
//   - a required key must be present, non-null and of the right JSON type;
//   - an optional key that is absent or null decodes as none; any other
//     value must decode strictly (an unknown enumeration string is an error,
//     not none);
//   - keys a record does not know are ignored;
//   - bool accepts only true/false; std::string only strings;
//   - double and float accept any JSON number, integral or not (JSON has a
//     single number type);
//   - integral types accept integral numbers within their range, including a
//     float with no fraction (3.0); 3.5 or 1e30 fail;
//   - enumerations (model/RawValueEnum.h) decode only from their exact raw
//     value string;
//   - Uuid must parse (hyphenated 36-character form, either case);
//   - std::vector<T> from an array, std::map<std::string, T> from an object.
// Encoding writes enumerations as raw values, Uuid upper-case, floats as
// their shortest decimal form, and leaves out absent optionals.
//
// A record type T takes part by providing
//     static T fromJson(const nlohmann::json& value);   // throws DecodingError
//     nlohmann::json toJson() const;
// and writing them with the helpers below, for example:
//     Idiom Idiom::fromJson(const nlohmann::json& v) {
//         coding::requireObject(v);
//         return Idiom{coding::required<Uuid>(v, "id"), ...,
//                      coding::optional<CEFRLevel>(v, "cefrLevel")};
//     }
// Errors from nested records and arrays are re-thrown with the outer key
// prepended, so the message reads "tokens[2].partOfSpeech: ...".
//
// All functions are pure and thread-safe.

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/RawValueEnum.h"
#include "platform/Uuid.h"

namespace tessarine {

class DecodingError : public std::runtime_error {
public:
    // `path` locates the failing value ("tokens[2].cefrLevel"; empty for the
    // value itself); `reason` says what is wrong with it.
    DecodingError(std::string path, std::string reason);

    const std::string& path() const { return path_; }
    const std::string& reason() const { return reason_; }

    // The same error seen from the enclosing object or array.
    DecodingError insideKey(std::string_view key) const;
    DecodingError insideIndex(std::size_t index) const;

private:
    std::string path_;
    std::string reason_;
};

namespace coding {

template <class T>
concept JsonRecord = requires(const T& t, const nlohmann::json& j) {
    { T::fromJson(j) } -> std::same_as<T>;
    { t.toJson() } -> std::convertible_to<nlohmann::json>;
};

// "a string", "an integer", ... for error messages.
std::string describeType(const nlohmann::json& value);

// Throws DecodingError unless `value` is a JSON object.
void requireObject(const nlohmann::json& value);

template <class T>
T decode(const nlohmann::json& value);

namespace detail {

[[noreturn]] void fail(std::string reason);
[[noreturn]] void failType(const nlohmann::json& value, std::string_view expected);

template <class T>
struct Coder;

template <>
struct Coder<bool> {
    static bool decode(const nlohmann::json& v) {
        if (!v.is_boolean()) failType(v, "a boolean");
        return v.get<bool>();
    }
    static nlohmann::json encode(bool b) { return b; }
};

template <>
struct Coder<std::string> {
    static std::string decode(const nlohmann::json& v) {
        if (!v.is_string()) failType(v, "a string");
        return v.get<std::string>();
    }
    static nlohmann::json encode(const std::string& s) { return s; }
};

template <>
struct Coder<double> {
    static double decode(const nlohmann::json& v) {
        if (!v.is_number()) failType(v, "a number");
        return v.get<double>();
    }
    static nlohmann::json encode(double d) { return d; }
};

template <>
struct Coder<float> {
    static float decode(const nlohmann::json& v) {
        if (!v.is_number()) failType(v, "a number");
        return static_cast<float>(v.get<double>());
    }
    // The double nearest to the float's shortest decimal form, so that 0.9f
    // is written 0.9 rather than 0.8999999761581421; reads back exactly.
    static nlohmann::json encode(float f) {
        char buffer[32];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, f);
        double d = static_cast<double>(f);
        if (ec == std::errc()) {
            double shortest = 0;
            auto parsed = std::from_chars(buffer, end, shortest);
            if (parsed.ec == std::errc() && static_cast<float>(shortest) == f) d = shortest;
        }
        return d;
    }
};

template <std::integral T>
requires(!std::same_as<T, bool>) struct Coder<T> {
    static T decode(const nlohmann::json& v) {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) fail("integer out of range");
            return static_cast<T>(u);
        }
        if (v.is_number_integer()) {
            auto i = v.get<std::int64_t>();
            if (!std::in_range<T>(i)) fail("integer out of range");
            return static_cast<T>(i);
        }
        if (v.is_number_float()) {
            double d = v.get<double>();
            if (std::trunc(d) != d) fail("expected an integer, found " + v.dump());
            // Both bounds are exact powers of two (or zero) as doubles.
            if (d < static_cast<double>(std::numeric_limits<T>::min()) ||
                d >= std::ldexp(1.0, std::numeric_limits<T>::digits))
                fail("integer out of range");
            return static_cast<T>(d);
        }
        failType(v, "an integer");
    }
    static nlohmann::json encode(T i) { return i; }
};

template <>
struct Coder<Uuid> {
    static Uuid decode(const nlohmann::json& v) {
        if (!v.is_string()) failType(v, "a UUID string");
        auto uuid = Uuid::parse(v.get_ref<const std::string&>());
        if (!uuid) fail("\"" + v.get<std::string>() + "\" is not a UUID");
        return *uuid;
    }
    static nlohmann::json encode(const Uuid& u) { return u.string(); }
};

template <RawValueEnum E>
struct Coder<E> {
    static E decode(const nlohmann::json& v) {
        if (!v.is_string()) failType(v, "a string");
        const auto& text = v.get_ref<const std::string&>();
        auto e = fromRawValue<E>(text);
        if (!e) fail(v.dump() + " is not a raw value of " + std::string(EnumTraits<E>::typeName));
        return *e;
    }
    static nlohmann::json encode(E e) { return std::string(rawValue(e)); }
};

template <JsonRecord T>
struct Coder<T> {
    static T decode(const nlohmann::json& v) { return T::fromJson(v); }
    static nlohmann::json encode(const T& t) { return t.toJson(); }
};

template <class T>
struct Coder<std::vector<T>> {
    static std::vector<T> decode(const nlohmann::json& v) {
        if (!v.is_array()) failType(v, "an array");
        std::vector<T> out;
        out.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            try {
                if (v[i].is_null()) fail("null is not allowed here");
                out.push_back(Coder<T>::decode(v[i]));
            } catch (const DecodingError& e) {
                throw e.insideIndex(i);
            }
        }
        return out;
    }
    static nlohmann::json encode(const std::vector<T>& values) {
        auto out = nlohmann::json::array();
        for (const auto& value : values) out.push_back(Coder<T>::encode(value));
        return out;
    }
};

template <class T>
struct Coder<std::map<std::string, T>> {
    static std::map<std::string, T> decode(const nlohmann::json& v) {
        if (!v.is_object()) failType(v, "an object");
        std::map<std::string, T> out;
        for (const auto& [key, value] : v.items()) {
            try {
                if (value.is_null()) fail("null is not allowed here");
                out.emplace(key, Coder<T>::decode(value));
            } catch (const DecodingError& e) {
                throw e.insideKey(key);
            }
        }
        return out;
    }
    static nlohmann::json encode(const std::map<std::string, T>& values) {
        auto out = nlohmann::json::object();
        for (const auto& [key, value] : values) out[key] = Coder<T>::encode(value);
        return out;
    }
};

}  // namespace detail

// Decodes `value` itself as a T.
template <class T>
T decode(const nlohmann::json& value) {
    if (value.is_null()) detail::fail("null is not allowed here");
    return detail::Coder<T>::decode(value);
}

// Encodes a T as a JSON value.
template <class T>
nlohmann::json encode(const T& value) {
    return detail::Coder<T>::encode(value);
}

// The value under `key` of `object`, which must be present and not null.
template <class T>
T required(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) throw DecodingError(std::string(key), "required key is missing");
    try {
        return decode<T>(*it);
    } catch (const DecodingError& e) {
        throw e.insideKey(key);
    }
}

// The value under `key` of `object`; none when the key is absent or null.
template <class T>
std::optional<T> optional(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    try {
        return detail::Coder<T>::decode(*it);
    } catch (const DecodingError& e) {
        throw e.insideKey(key);
    }
}

// Writes `value` under `key`.
template <class T>
void put(nlohmann::json& object, std::string_view key, const T& value) {
    object[std::string(key)] = encode(value);
}

// Writes `value` under `key` when present; leaves the key out when none.
template <class T>
void putOptional(nlohmann::json& object, std::string_view key, const std::optional<T>& value) {
    if (value) put(object, key, *value);
}

// Parses JSON text and decodes it as a T; malformed text is a DecodingError.
template <class T>
T parse(std::string_view text) {
    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) throw DecodingError("", "malformed JSON text");
    return decode<T>(value);
}

}  // namespace coding
}  // namespace tessarine
