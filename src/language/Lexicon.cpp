/*
 * Reads dictionary text into entries grouped by headword, and finds an entry by headword and part
 * of speech. parseLexicon cuts the bytes into lines and passes each to parseLexiconLine, which
 * checks the encoding, splits the fields and uses partOfSpeech and parseFlags for the two tagged
 * ones. A rejected line yields no value and leaves the table as it was, so one bad line does not
 * affect its neighbours.
 */
#include "language/Lexicon.h"

#include <array>

namespace tessarine {

namespace {

struct FlagTag {
    std::string_view tag;
    LexiconFlags flag;
};

constexpr std::array<FlagTag, 16> kFlagTags{{
    {"gm", LexiconFlags::masculine},
    {"gf", LexiconFlags::feminine},
    {"gn", LexiconFlags::neuterOrCommon},
    {"gc", LexiconFlags::neuterOrCommon},
    {"pl", LexiconFlags::plural},
    {"ipf", LexiconFlags::imperfective},
    {"pf", LexiconFlags::perfective},
    {"slang", LexiconFlags::slang},
    {"vulg", LexiconFlags::vulgar},
    {"offens", LexiconFlags::vulgar},
    {"informal", LexiconFlags::informal},
    {"formal", LexiconFlags::formal},
    {"weak", LexiconFlags::weak},
    {"alt-src", LexiconFlags::alternateSource},
    {"curated", LexiconFlags::curated},
    {"grammatical", LexiconFlags::grammatical},
}};

// Calls `piece` with each piece of `text` between separators, empty ones
// included.
template <typename Piece>
void forEachPiece(std::string_view text, char separator, Piece piece) {
    // "a,,b" gives "a", "" and "b"; a separator at the very end gives one more empty piece, and an
    // empty text gives a single empty piece. parseLexiconLine relies on this: a line whose last
    // fields are empty still counts six.
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            piece(text.substr(start));
            return;
        }
        piece(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

const LexiconEntry* Lexicon::entry(std::string_view headword, std::optional<PartOfSpeech> wanted) const {
    const auto it = table.find(headword);
    if (it == table.end() || it->second.empty()) return nullptr;
    if (wanted && *wanted != PartOfSpeech::unknown) {
        for (const LexiconEntry& e : it->second)
            if (e.partOfSpeech == *wanted) return &e;
    }
    // Also the answer when no entry has the wanted part of speech, so a caller that needs an exact
    // match must compare the result's partOfSpeech itself.
    return &it->second.front();
}

PartOfSpeech partOfSpeech(std::string_view tag) {
    if (tag == "n") return PartOfSpeech::noun;
    if (tag == "v") return PartOfSpeech::verb;
    if (tag == "adj") return PartOfSpeech::adjective;
    if (tag == "adv") return PartOfSpeech::adverb;
    if (tag == "pron") return PartOfSpeech::pronoun;
    if (tag == "prep") return PartOfSpeech::preposition;
    if (tag == "conj") return PartOfSpeech::conjunction;
    if (tag == "intj") return PartOfSpeech::interjection;
    if (tag == "det") return PartOfSpeech::article;
    return PartOfSpeech::unknown;
}

LexiconFlags parseFlags(std::string_view field) {
    LexiconFlags flags;
    if (field.empty()) return flags;
    forEachPiece(field, ',', [&](std::string_view piece) {
        if (piece.empty()) return;
        // Flags add up: "gm,pl" sets bits 0 and 3, a raw value of 9. Two tags may share a flag, as
        // "gn" and "gc" do, and repeating a tag changes nothing.
        for (const FlagTag& t : kFlagTags)
            if (t.tag == piece) {
                flags.insert(t.flag);
                break;
            }
    });
    return flags;
}

std::optional<std::pair<std::string, LexiconEntry>> parseLexiconLine(std::string_view line) {
    // Checked before splitting; the separators are ASCII, so in valid UTF-8 they cannot fall
    // inside a character.
    if (!isValidUtf8(line)) return std::nullopt;
    std::array<std::string_view, 6> fields;
    std::size_t count = 0;
    bool tooMany = false;
    forEachPiece(line, '\t', [&](std::string_view piece) {
        // A seventh piece must not be written to the array; it only marks the line as rejected.
        if (count < fields.size())
            fields[count] = piece;
        else
            tooMany = true;
        ++count;
    });
    if (tooMany || count != fields.size()) return std::nullopt;
    if (fields[0].empty()) return std::nullopt;

    LexiconEntry entry;
    forEachPiece(fields[2], '|', [&](std::string_view gloss) {
        if (!gloss.empty()) entry.glosses.emplace_back(gloss);
    });
    // This keeps the rule that an entry's glosses are never empty; a field such as "||" has only
    // empty pieces and rejects the line.
    if (entry.glosses.empty()) return std::nullopt;
    entry.partOfSpeech = partOfSpeech(fields[1]);
    if (!fields[3].empty()) entry.romanization.emplace(fields[3]);
    entry.flags = parseFlags(fields[4]);
    if (!fields[5].empty()) entry.alternateScript.emplace(fields[5]);
    return std::make_pair(std::string(fields[0]), std::move(entry));
}

void parseLexicon(std::string_view bytes, char lineSeparator, char commentByte, Lexicon::Table& table) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find(lineSeparator, start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line.front() == commentByte) continue;
        // Done after the comment test, so a line holding only a CR becomes empty here and is
        // dropped by the next test.
        if (line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (auto parsed = parseLexiconLine(line)) {
            auto [it, inserted] = table.try_emplace(std::move(parsed->first));
            (void)inserted;
            it->second.push_back(std::move(parsed->second));
        }
    }
}

bool isValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        // The smallest scalar that needs this length; a lower result means an overlong form.
        char32_t scalar, minimum;
        if ((b & 0xE0) == 0xC0) {
            length = 2, scalar = b & 0x1F, minimum = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, scalar = b & 0x0F, minimum = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, scalar = b & 0x07, minimum = 0x10000;
        } else {
            // A continuation byte (10xxxxxx) or a byte from 0xF8 up cannot start a character.
            return false;
        }
        // Must come before the loop below, which would otherwise read past the end on a cut-off
        // character.
        if (static_cast<std::size_t>(end - p) < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            // Each following byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 =
            // 0xE9.
            scalar = (scalar << 6) | (p[i] & 0x3F);
        }
        // C0 80, for example, decodes to 0, below its minimum of 0x80, and is refused.
        if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return false;
        p += length;
    }
    return true;
}

}  // namespace tessarine
