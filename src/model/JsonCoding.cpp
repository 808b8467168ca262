/*
 * Builds the decoding errors and their wording for the coding templates. An error raised by fail
 * starts with an empty path; insideKey and insideIndex then make copies with the enclosing key or
 * index in front, so the path grows from the inside out while the reason stays the same.
 */
#include "model/JsonCoding.h"

#include <nlohmann/json.hpp>

namespace tessarine {
namespace {

// An index follows its head without a dot: "tokens" and "[2].lemma" give "tokens[2].lemma", while
// "[2]" and "lemma" give "[2].lemma".
std::string joinPath(std::string head, const std::string& rest) {
    if (rest.empty()) return head;
    if (rest.front() != '[') head += '.';
    return head + rest;
}

std::string makeMessage(const std::string& path, const std::string& reason) {
    return path.empty() ? reason : path + ": " + reason;
}

}  // namespace

// The base class is initialised before the members, so the message is built while path and reason
// still hold their text.
DecodingError::DecodingError(std::string path, std::string reason)
    : std::runtime_error(makeMessage(path, reason)), path_(std::move(path)), reason_(std::move(reason)) {}

DecodingError DecodingError::insideKey(std::string_view key) const {
    return DecodingError(joinPath(std::string(key), path_), reason_);
}

DecodingError DecodingError::insideIndex(std::size_t index) const {
    return DecodingError(joinPath("[" + std::to_string(index) + "]", path_), reason_);
}

namespace coding {

std::string describeType(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "a boolean";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "an integer";
        case nlohmann::json::value_t::number_float: return "a number";
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::array: return "an array";
        case nlohmann::json::value_t::object: return "an object";
        // Binary and discarded values end here.
        default: return "an unsupported value";
    }
}

void requireObject(const nlohmann::json& value) {
    if (!value.is_object()) detail::failType(value, "an object");
}

namespace detail {

void fail(std::string reason) { throw DecodingError("", std::move(reason)); }

void failType(const nlohmann::json& value, std::string_view expected) {
    fail("expected " + std::string(expected) + ", found " + describeType(value));
}

}  // namespace detail
}  // namespace coding
}  // namespace tessarine
