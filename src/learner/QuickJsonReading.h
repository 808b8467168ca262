#pragma once
// What the quick decoders of the learner's files (the vocabulary snapshot
// and deposits, the sessions file) read with: simdjson values into this
// program's fields, from a document (the sessions file) or straight from the
// text, On-Demand (the vocabulary files, see `od` below). Each reader sets
// its result and says whether the value was one it takes exactly as the
// thorough decoding does (false: the caller gives up and the thorough
// decoding takes over). Private to src/learner:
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

// ---- On-Demand ----
//
// The same readers over simdjson's On-Demand values, which read the text as
// they go instead of building a document first (a document of a snapshot of
// tens of megabytes is as large again, all of it new memory). On-Demand
// checks only what is read, so that these readers read everything: the
// value of a key nobody knows is checked whole (`readAny`) and the caller
// checks that nothing follows the root (`readDocumentFields`). Texts and keys
// without escapes are taken from the text itself; a key with an escape is
// left to the thorough decoding.
namespace od {

namespace ondemand = simdjson::ondemand;

// The characters between the quotes of the string at `value` when it holds
// no escape, without reading it (On-Demand skips a value not read); false
// when `value` is not a string or holds an escape.
inline bool plainString(ondemand::value& value, std::string_view& out) {
    const std::string_view token = value.raw_json_token();
    if (token.empty() || token.front() != '"') return false;
    // The token runs to the next structural character: the closing quote,
    // then perhaps blanks.
    const std::size_t close = token.find_last_of('"');
    if (close == 0) return false;
    out = token.substr(1, close - 1);
    return out.find('\\') == std::string_view::npos;
}

// Any string, unescaped when it has to be.
inline bool readString(ondemand::value& value, std::string_view& out) {
    if (plainString(value, out)) return true;
    return !value.get_string().get(out);
}

// The key of `field`; false when it holds an escape.
inline bool plainKey(ondemand::field& field, std::string_view& out) {
    const char* start = field.key().raw();
    const char* end = start;
    while (*end != '"') {
        if (*end == '\\') return false;
        ++end;
    }
    out = std::string_view(start, static_cast<std::size_t>(end - start));
    return true;
}

// Checks the whole of any value, as a parser that reads everything would.
inline bool readAny(ondemand::value value, int depth = 0) {
    if (depth > 256) return false;
    ondemand::json_type type;
    if (value.type().get(type)) return false;
    switch (type) {
        case ondemand::json_type::object: {
            ondemand::object object;
            if (value.get_object().get(object)) return false;
            for (auto member : object) {
                ondemand::field field;
                std::string_view key;
                if (std::move(member).get(field) || field.unescaped_key().get(key) ||
                    !readAny(field.value(), depth + 1))
                    return false;
            }
            return true;
        }
        case ondemand::json_type::array: {
            ondemand::array array;
            if (value.get_array().get(array)) return false;
            for (auto element : array) {
                ondemand::value item;
                // NOLINTNEXTLINE(performance-move-const-arg): get() is rvalue-qualified; the move selects it.
                if (std::move(element).get(item) || !readAny(item, depth + 1)) return false;
            }
            return true;
        }
        case ondemand::json_type::string: {
            std::string_view text;
            return !value.get_string().get(text);
        }
        case ondemand::json_type::number: {
            ondemand::number number;
            return !value.get_number().get(number);
        }
        case ondemand::json_type::boolean: {
            bool flag = false;
            return !value.get_bool().get(flag);
        }
        case ondemand::json_type::null: {
            bool null = false;
            return !value.is_null().get(null) && null;
        }
    }
    return false;
}

template <class ReadField>
bool readObjectFields(ondemand::object& object, ReadField&& readField) {
    for (auto member : object) {
        ondemand::field field;
        std::string_view key;
        if (std::move(member).get(field) || !plainKey(field, key) || !readField(key, ondemand::value(field.value())))
            return false;
    }
    return true;
}

// Calls `readField(key, value)` for each member of an object, in order;
// false when `value` is not an object or a call answers false. A value that
// `readField` does not read must go through readAny.
template <class ReadField>
bool readFields(ondemand::value value, ReadField&& readField) {
    ondemand::object object;
    if (value.get_object().get(object)) return false;
    return readObjectFields(object, readField);
}

// The same for a whole text: `json` must have SIMDJSON_PADDING bytes
// readable after its end (`padded`), or it is copied. Nothing but blanks
// may follow the root object.
template <class ReadField>
bool readDocumentFields(ondemand::parser& parser, std::string_view json, bool padded, ReadField&& readField) {
    simdjson::padded_string copy;
    if (!padded) copy = simdjson::padded_string(json);
    const simdjson::padded_string_view text =
        padded ? simdjson::padded_string_view(json, json.size() + simdjson::SIMDJSON_PADDING)
               : simdjson::padded_string_view(copy);
    ondemand::document document;
    ondemand::object object;
    if (parser.iterate(text).get(document) || document.get_object().get(object) || !readObjectFields(object, readField))
        return false;
    const char* rest = nullptr;
    return document.current_location().get(rest) == simdjson::OUT_OF_BOUNDS;
}

inline bool readText(ondemand::value value, std::string& out) {
    std::string_view text;
    if (!readString(value, text)) return false;
    out.assign(text);
    return true;
}

// A plain integer only; another spelling of a number goes the thorough way.
inline bool readInteger(ondemand::value value, std::int64_t& out) { return !value.get_int64().get(out); }

template <class T, class Parse>
bool readParsedText(ondemand::value value, T& out, Parse&& parse) {
    std::string_view text;
    if (!readString(value, text)) return false;
    auto parsed = parse(text);
    if (!parsed) return false;
    out = std::move(*parsed);
    return true;
}

template <class E>
bool readEnum(ondemand::value value, E& out) {
    return readParsedText(value, out, [](std::string_view text) { return fromRawValue<E>(text); });
}

inline bool readUuid(ondemand::value value, Uuid& out) {
    return readParsedText(value, out, [](std::string_view text) { return Uuid::parse(text); });
}

inline bool readDate(ondemand::value value, Date& out) {
    return readParsedText(value, out, [](std::string_view text) { return Date::parseIso8601(text); });
}

template <class T, class Read>
bool readOptional(ondemand::value value, std::optional<T>& out, Read&& read) {
    bool null = false;
    if (value.is_null().get(null)) return false;
    if (null) {
        out.reset();
        return true;
    }
    T parsed{};
    if (!read(value, parsed)) return false;
    out = std::move(parsed);
    return true;
}

inline bool readOptionalText(ondemand::value value, std::optional<std::string>& out) {
    return readOptional(value, out, [](ondemand::value v, std::string& text) { return readText(v, text); });
}

// An array, each element through `read`; `out` is replaced. `counted`: the
// elements are counted first (a pass over the array's text), so that a long
// list is made in one block.
template <class T, class Read>
bool readArray(ondemand::value value, std::vector<T>& out, Read&& read, bool counted = false) {
    ondemand::array array;
    if (value.get_array().get(array)) return false;
    out.clear();
    std::size_t count = 0;
    if (counted && array.count_elements().get(count)) return false;
    out.reserve(count);
    for (auto element : array) {
        ondemand::value item;
        // Made in place: an element may be a large record.
        // NOLINTNEXTLINE(performance-move-const-arg): get() is rvalue-qualified; the move selects it.
        if (std::move(element).get(item) || !read(item, out.emplace_back())) return false;
    }
    return true;
}

}  // namespace od

}  // namespace tessarine::quickjson
