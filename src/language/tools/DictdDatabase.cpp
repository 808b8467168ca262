/*
 * Loads a dictd dictionary: the index is read as plain bytes, the articles are decompressed, and
 * parse() cuts the articles out by the offsets and lengths in the index. A failure on the way is
 * thrown as a DictdError, so a caller gets a whole database or none.
 */
#include "language/tools/DictdDatabase.h"

#include "platform/Text.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace tessarine::dictionaries {

namespace {

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DictdError("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// gzread returns the byte count, 0 at the end and a negative number on failure. Data that breaks
// off early can also end the loop with 0, so the stored error is tested as well.
std::string readGzip(const std::filesystem::path& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) throw DictdError("cannot read " + path.string());
    std::string out;
    char buffer[1 << 16];
    int n;
    while ((n = gzread(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    int error = Z_OK;
    const char* message = gzerror(file, &error);
    const bool failed = n < 0 || (error != Z_OK && error != Z_STREAM_END);
    // The message belongs to the open file, so it is copied before gzclose.
    const std::string detail = failed && message ? message : "";
    gzclose(file);
    if (failed) throw DictdError("cannot decompress " + path.string() + ": " + detail);
    return out;
}

bool isDatabaseEntry(std::string_view headword) {
    return headword.starts_with("00database") || headword.starts_with("00-database");
}

}  // namespace

std::optional<std::uint64_t> decodeDictdNumber(std::string_view digits) {
    static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Ten digits carry 60 bits and fit the result; eleven could overflow it. "BA" is 1 * 64 + 0 =
    // 64.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const std::size_t d = kDigits.find(c);
        if (d == std::string_view::npos) return std::nullopt;
        value = value * 64 + d;
    }
    return value;
}

DictdDatabase DictdDatabase::parse(std::string_view index, std::string_view text) {
    DictdDatabase db;
    // Sorted by offset, the map gives the articles in file order and merges index lines that share
    // an offset; the first length seen stays.
    std::map<std::uint64_t, std::uint64_t> spans;  // offset -> length
    std::size_t start = 0;
    while (start < index.size()) {
        std::size_t end = index.find('\n', start);
        if (end == std::string_view::npos) end = index.size();
        const std::string_view line = index.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const std::size_t tab1 = line.find('\t');
        const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) throw DictdError("malformed index line: " + std::string(line));
        const std::string_view headword = line.substr(0, tab1);
        const auto offset = decodeDictdNumber(line.substr(tab1 + 1, tab2 - tab1 - 1));
        // The rest of the line must be digits alone: a further column makes the number unreadable
        // and the line an error.
        const auto length = decodeDictdNumber(line.substr(tab2 + 1));
        // The offset is tested first so that the subtraction cannot wrap. With 100 bytes of text,
        // offset 90 and length 20, 20 exceeds the 10 left and the line is refused.
        if (!offset || !length || *offset > text.size() || *length > text.size() - *offset)
            throw DictdError("index line outside the articles: " + std::string(line));
        const std::string_view article = text.substr(*offset, *length);
        if (isDatabaseEntry(headword)) {
            if (headword == "00databaseshort" || headword == "00-database-short") {
                // "<name>\n", in some older files after a line "00-database-short".
                std::string_view name = article;
                if (name.starts_with("00-database-short"))
                    name.remove_prefix(std::min(name.size(), name.find('\n') + 1));
                db.shortName = std::string(text::trimmed(name, " \t\n"));
            }
            continue;
        }
        spans.emplace(*offset, *length);
    }
    db.articles.reserve(spans.size());
    for (const auto& [offset, length] : spans) db.articles.emplace_back(text.substr(offset, length));
    return db;
}

DictdDatabase DictdDatabase::read(const std::filesystem::path& index, const std::filesystem::path& dict) {
    return parse(readText(index), readGzip(dict));
}

}  // namespace tessarine::dictionaries
