#pragma once
// A dictionary in the dictd format as Debian's FreeDict packages install it
// (/usr/share/dictd/freedict-<src>-<tgt>.index and .dict.dz): the index lines
// "headword TAB offset TAB length" (numbers in dictd's base-64 digits) and
// the articles, gzip-compressed (dictzip is plain gzip to a reader).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::dictionaries {

class DictdError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DictdDatabase {
    // Every article once (several index lines may name one), in the order
    // the dictionary holds them; the database's own entries are left out.
    std::vector<std::string> articles;
    // The "00-database-short" entry: the dictionary's one-line name.
    std::string shortName;

    // Throws DictdError when a file cannot be read or the index is malformed.
    static DictdDatabase read(const std::filesystem::path& index, const std::filesystem::path& dict);
    // From the two files' contents (the articles uncompressed).
    static DictdDatabase parse(std::string_view index, std::string_view articles);
};

// A number in dictd's base-64 digits ("A" is 0, "/" is 63); none when a
// digit is not one of them.
std::optional<std::uint64_t> decodeDictdNumber(std::string_view digits);

}  // namespace tessarine::dictionaries
