/*
 * Builds the lookups from a token's id to its symbol and shown text, and from a shown text back to
 * the id, out of the contents of tokens.txt. Reading a file only guards its size and loads its
 * bytes; parsing then goes from lines to entries, from entries to slots by id, through checks on
 * the whole vocabulary, and last to the shown texts and their reverse map. Each stage leans on the
 * one before, and a broken rule throws TokenTableError, so a table is returned complete or not at
 * all.
 */
#include "platform/sherpa/TransducerTokenTable.h"

#include "platform/Text.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tessarine {

namespace {

constexpr std::string_view kWordStart = "\xE2\x96\x81";  // ▁
constexpr std::string_view kWhitespace = " \t\n\r\f\v";
constexpr int kMaximumTokens = 1'000'000;

std::string lineError(std::size_t line, const std::string& why) {
    return "tokens.txt line " + std::to_string(line) + ": " + why;
}

// The test is a round trip: text passes only if decoding it and encoding it again gives back the
// same bytes.
bool isValidUtf8(std::string_view text) { return unicode::encode(unicode::decode(text)) == text; }

std::string upperHex(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", value);
    return buffer;
}

// The library's test for a byte-level BPE vocabulary (every byte of every
// symbol, a leading "▁" aside, at most 0xC6, and 0xC6 seen).
bool looksByteLevel(const std::vector<std::string>& symbols) {
    unsigned char highest = 0;
    for (const std::string& symbol : symbols) {
        std::string_view rest = symbol;
        while (rest.starts_with(kWordStart)) rest.remove_prefix(kWordStart.size());
        for (const char ch : rest)
            if (static_cast<unsigned char>(ch) > 0xC6) return false;
        // Only one marker comes off here, while the loop above strips them all. A symbol of two
        // markers therefore passes that loop but lifts highest to 0xE2, and the result is false.
        std::string_view measured = symbol;
        if (measured.starts_with(kWordStart)) measured.remove_prefix(kWordStart.size());
        for (const char ch : measured) highest = std::max(highest, static_cast<unsigned char>(ch));
    }
    return highest == 0xC6;
}

bool parseId(std::string_view text, int& id) {
    // Nine digits keep the value at 999999999 or below, which fits a 32-bit int, and the digit
    // test refuses signs, so an accepted id is never negative. Leading zeros pass: "007" is 7.
    if (text.empty() || text.size() > 9) return false;
    for (const char ch : text)
        if (ch < '0' || ch > '9') return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

TransducerTokenTable TransducerTokenTable::parse(std::string_view contents) {
    if (contents.find('\0') != std::string_view::npos) throw TokenTableError("tokens.txt holds a NUL byte");

    struct Entry {
        std::string symbol;
        int id;
        std::size_t line;
    };
    std::vector<Entry> entries;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < contents.size()) {
        std::size_t stop = contents.find('\n', start);
        // After a closing newline start equals the size and the loop ends, so one newline at the
        // end adds no empty line; a second one does and is refused.
        if (stop == std::string_view::npos) stop = contents.size();
        std::string_view line = contents.substr(start, stop - start);
        start = stop + 1;
        ++lineNumber;

        line = text::trimmed(line, kWhitespace);
        if (line.empty()) throw TokenTableError(lineError(lineNumber, "empty line"));

        std::vector<std::string_view> fields;
        std::size_t at = 0;
        while (at < line.size()) {
            const std::size_t fieldEnd = std::min(line.find_first_of(kWhitespace, at), line.size());
            fields.push_back(line.substr(at, fieldEnd - at));
            at = line.find_first_not_of(kWhitespace, fieldEnd);
            if (at == std::string_view::npos) break;
        }

        Entry entry{{}, 0, lineNumber};
        if (fields.size() == 1) {
            // The library reads a lone id as the token of a space.
            entry.symbol = " ";
            if (!parseId(fields[0], entry.id))
                throw TokenTableError(lineError(lineNumber, "a line holds a token and its id"));
        } else if (fields.size() == 2) {
            entry.symbol = std::string(fields[0]);
            if (!parseId(fields[1], entry.id))
                throw TokenTableError(lineError(lineNumber, "the id is not a whole number"));
        } else {
            throw TokenTableError(lineError(lineNumber, "a line holds a token and its id, nothing more"));
        }
        if (!isValidUtf8(entry.symbol)) throw TokenTableError(lineError(lineNumber, "the token is not valid UTF-8"));
        entries.push_back(std::move(entry));
        if (entries.size() > static_cast<std::size_t>(kMaximumTokens)) throw TokenTableError("tokens.txt is too long");
    }
    if (entries.size() < 2) throw TokenTableError("tokens.txt holds fewer than two tokens");

    TransducerTokenTable table;
    const std::size_t n = entries.size();
    // Lines count from 1, so 0 marks an id not seen yet. With n entries, ids below n and no
    // repeats, every slot ends up filled, which is why no gap is looked for: ids 0, 1, 3 fail on 3
    // being outside 0 to 2, and 0, 1, 1 on the repeat.
    std::vector<std::size_t> lineOfId(n, 0);
    table.symbols_.assign(n, {});
    for (Entry& entry : entries) {
        if (entry.id < 0 || static_cast<std::size_t>(entry.id) >= n)
            throw TokenTableError(
                lineError(entry.line, "id " + std::to_string(entry.id) + " is outside 0 to " + std::to_string(n - 1)));
        if (lineOfId[entry.id] != 0)
            throw TokenTableError(lineError(entry.line, "id " + std::to_string(entry.id) + " is also on line " +
                                                            std::to_string(lineOfId[entry.id])));
        lineOfId[entry.id] = entry.line;
        table.symbols_[entry.id] = std::move(entry.symbol);
    }
    // blankId() is simply size − 1, so the blank must hold the highest id.
    if (table.symbols_.back() != kBlank)
        throw TokenTableError(std::string("tokens.txt: the last id is not the blank ") + kBlank);
    for (std::size_t id = 0; id + 1 < n; ++id)
        if (table.symbols_[id] == kBlank)
            throw TokenTableError(lineError(lineOfId[id], std::string("a second blank ") + kBlank));
    if (looksByteLevel(table.symbols_))
        throw TokenTableError("tokens.txt is a byte-level vocabulary, which this toolkit does not read");

    // Byte fallback: "<0x00>" … "<0xFF>" on consecutive ids.
    const auto find = [&](const std::string& symbol) -> int {
        const auto it = std::find(table.symbols_.begin(), table.symbols_.end(), symbol);
        return it == table.symbols_.end() ? -1 : static_cast<int>(it - table.symbols_.begin());
    };
    const int zero = find("<0x00>");
    const int ff = find("<0xFF>");
    // Only the two ends are compared here, for example ids 3 and 258; the loop below tests each
    // symbol in between before treating it as a byte.
    if (zero >= 0 && ff >= 0 && ff - zero == 255) table.byteZeroId_ = zero;

    table.display_.resize(n);
    std::vector<bool> isByte(n, false);
    for (std::size_t id = 0; id < n; ++id) {
        std::string text = table.symbols_[id];
        if (text.size() >= 3 && std::string_view(text).starts_with(kWordStart)) text.replace(0, 3, " ");
        const int byteValue = static_cast<int>(id) - table.byteZeroId_;
        // With "<0x00>" at id 3, id 68 gives byteValue 65, hex 41; if its symbol is "<0x41>" it is
        // shown as "A". The symbol must match its position, so an ordinary token inside the range
        // keeps its own text.
        if (table.byteZeroId_ >= 0 && text.size() == 6 && text.starts_with("<0x") && text[5] == '>' && byteValue >= 0 &&
            byteValue <= 255 && text.substr(3, 2) == upperHex(static_cast<unsigned>(byteValue))) {
            isByte[id] = true;
            const auto byte = static_cast<unsigned char>(byteValue);
            // Shown as the character when printable ASCII, else by its symbol.
            text =
                (byte >= 0x20 && byte <= 0x7E) ? std::string(1, static_cast<char>(byte)) : "<0x" + upperHex(byte) + ">";
        }
        table.display_[id] = std::move(text);
    }

    for (std::size_t id = 0; id + 1 < n; ++id) {  // the blank never appears in a result
        const std::string& text = table.display_[id];
        // emplace leaves an existing entry alone, so the lower id holds the text unless replaced
        // below. If byte token 68 holds "A" and ordinary token 500 also reads "A", 500 takes over;
        // in the reverse order the ordinary token simply stays. A lone-id space and a bare "▁"
        // both read as " " and keep the lower id.
        const auto [it, inserted] = table.ids_.emplace(text, static_cast<int>(id));
        if (inserted) continue;
        const auto other = static_cast<std::size_t>(it->second);
        if (isByte[other] && !isByte[id]) {
            it->second = static_cast<int>(id);
        } else if (!isByte[other] && !isByte[id] && text.find_first_not_of(kWhitespace) != std::string::npos) {
            throw TokenTableError("tokens.txt: tokens " + std::to_string(other) + " and " + std::to_string(id) +
                                  " both read as \"" + text + "\"");
        }
    }
    return table;
}

TransducerTokenTable TransducerTokenTable::read(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) throw TokenTableError("tokens.txt is missing");
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) throw TokenTableError("tokens.txt cannot be read");
    // Checked before loading, so an oversized file is never pulled into memory.
    if (size > kMaximumFileBytes) throw TokenTableError("tokens.txt is too large to be a token list");
    std::ifstream in(file, std::ios::binary);
    std::ostringstream contents;
    // An empty file sets the fail bit on contents, not on in, so it passes the test below and
    // parse refuses it for having fewer than two tokens. A failed open is caught through in.
    contents << in.rdbuf();
    if (!in) throw TokenTableError("tokens.txt cannot be read");
    return parse(contents.str());
}

// The match is exact, leading space included: " the" and "the" are different keys. The blank was
// left out of the map, so its text finds nothing.
std::optional<int> TransducerTokenTable::idOf(std::string_view text) const {
    const auto it = ids_.find(std::string(text));
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

}  // namespace tessarine
