#pragma once
// What the quick decoders of the learner's files (the vocabulary snapshot
// and deposits, the sessions file) read with: simdjson values into this
// program's fields. Each reader sets its result and says whether the value
// was one it takes exactly as the thorough decoding does (false: the caller
// gives up and the thorough decoding takes over). Private to src/learner:
// only the decoders' sources include it.

#include "model/RawValueEnum.h"
#include "platform/Date.h"
#include "platform/Uuid.h"

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarine::quickjson {

namespace dom = simdjson::dom;

// Parses `json` (copied into a padded buffer when it has to be).
inline bool parse(dom::parser& parser, std::string_view json, dom::element& root) {
    return !parser.parse(json.data(), json.size(), true).get(root);
}

// Calls `readField(key, value)` for each member of an object, in order;
// false when `value` is not an object or a call answers false.
template <class ReadField>
bool readFields(dom::element value, ReadField&& readField) {
    dom::object object;
    if (value.get_object().get(object)) return false;
    for (const auto field : object)
        if (!readField(std::string_view(field.key), dom::element(field.value))) return false;
    return true;
}

inline bool readText(dom::element value, std::string& out) {
    std::string_view text;
    if (value.get_string().get(text)) return false;
    out.assign(text);
    return true;
}

// Any JSON number, as a double.
inline bool readNumber(dom::element value, double& out) {
    if (value.is_double()) return !value.get_double().get(out);
    std::int64_t integer = 0;
    if (value.is_int64() && !value.get_int64().get(integer)) {
        out = static_cast<double>(integer);
        return true;
    }
    std::uint64_t unsignedInteger = 0;
    if (value.is_uint64() && !value.get_uint64().get(unsignedInteger)) {
        out = static_cast<double>(unsignedInteger);
        return true;
    }
    return false;
}

// A plain integer only; another spelling of a number goes the thorough way.
inline bool readInteger(dom::element value, std::int64_t& out) {
    return value.is_int64() && !value.get_int64().get(out);
}

inline bool readBool(dom::element value, bool& out) { return !value.get_bool().get(out); }

// A text that `parse` turns into an optional value.
template <class T, class Parse>
bool readParsedText(dom::element value, T& out, Parse&& parse) {
    std::string_view text;
    if (value.get_string().get(text)) return false;
    auto parsed = parse(text);
    if (!parsed) return false;
    out = std::move(*parsed);
    return true;
}

template <class E>
bool readEnum(dom::element value, E& out) {
    return readParsedText(value, out, [](std::string_view text) { return fromRawValue<E>(text); });
}

inline bool readUuid(dom::element value, Uuid& out) {
    return readParsedText(value, out, [](std::string_view text) { return Uuid::parse(text); });
}

// Any ISO-8601 form Date::parseIso8601 reads.
inline bool readDate(dom::element value, Date& out) {
    return readParsedText(value, out, [](std::string_view text) { return Date::parseIso8601(text); });
}

// Whole seconds only ("2025-03-14T09:26:53Z"), as the session store writes
// its dates.
inline bool readWholeSecondDate(dom::element value, Date& out) {
    return readParsedText(value, out, [](std::string_view text) -> std::optional<Date> {
        if (text.size() >= 20 && text[19] == '.') return std::nullopt;
        return Date::parseIso8601(text);
    });
}

// Null is none; anything else goes through `read`.
template <class T, class Read>
bool readOptional(dom::element value, std::optional<T>& out, Read&& read) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    T parsed{};
    if (!read(value, parsed)) return false;
    out = std::move(parsed);
    return true;
}

inline bool readOptionalText(dom::element value, std::optional<std::string>& out) {
    return readOptional(value, out, readText);
}

// An array, each element through `read`; `out` is replaced.
template <class T, class Read>
bool readArray(dom::element value, std::vector<T>& out, Read&& read) {
    dom::array array;
    if (value.get_array().get(array)) return false;
    out.clear();
    out.reserve(array.size());
    for (const dom::element element : array) {
        T parsed{};
        if (!read(element, parsed)) return false;
        out.push_back(std::move(parsed));
    }
    return true;
}

}  // namespace tessarine::quickjson
