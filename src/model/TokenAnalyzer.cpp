#include "model/TokenAnalyzer.h"

#include <algorithm>

#include "platform/Text.h"
#include "platform/Unicode.h"

namespace tessarine {
namespace {

constexpr char32_t kRightSingleQuotationMark = U'\u2019';
constexpr char32_t kApostrophe = U'\'';

// ASCII only: the letters and digits are the only ASCII letters, marks and
// numbers, lower-casing is the ASCII mapping and folding changes nothing.
std::string normalizeAscii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'') {
            out.push_back(c);
        }
    }
    out = std::string(text::trimmed(out, "'"));
    return out;
}

// Length in bytes of the UTF-8 sequence that starts with `lead`; 1 for a byte
// that cannot start one (it then stands alone, as the decoder's U+FFFD would).
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    return 1;
}

// The same steps as normalizeReference() with fewer copies: the apostrophe
// replacement and the filter work on the UTF-8 bytes directly, copying kept
// characters without re-encoding them.
std::string normalizeUnicode(std::string_view text) {
    std::string lowered = unicode::toLower(text);
    static constexpr std::string_view kRightQuote = "\u2019";
    if (lowered.find(kRightQuote) != std::string::npos) {
        std::string replaced;
        replaced.reserve(lowered.size());
        std::string_view rest = lowered;
        for (std::size_t at; (at = rest.find(kRightQuote)) != std::string_view::npos;) {
            replaced.append(rest.substr(0, at)).push_back('\'');
            rest.remove_prefix(at + kRightQuote.size());
        }
        replaced.append(rest);
        lowered = std::move(replaced);
    }
    std::string folded = unicode::foldDiacritics(lowered, "en_US");
    std::string out;
    out.reserve(folded.size());
    for (std::size_t i = 0; i < folded.size();) {
        auto lead = static_cast<unsigned char>(folded[i]);
        if (lead < 0x80) {
            char c = folded[i];
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'')
                out.push_back(c);
            ++i;
            continue;
        }
        std::size_t length = std::min(sequenceLength(lead), folded.size() - i);
        std::string_view sequence(folded.data() + i, length);
        // The Unicode library's output is well formed, so one sequence is one scalar.
        std::u32string scalar = unicode::decode(sequence);
        if (scalar.size() == 1 && unicode::isAlphanumeric(scalar[0])) out.append(sequence);
        i += length;
    }
    out = std::string(text::trimmed(out, "'"));
    return out;
}

}  // namespace

std::string TokenAnalyzer::normalizeReference(std::string_view text) {
    std::string lowered = unicode::toLower(text);
    std::u32string scalars = unicode::decode(lowered);
    for (char32_t& c : scalars) {
        if (c == kRightSingleQuotationMark) c = kApostrophe;
    }
    std::string folded = unicode::foldDiacritics(unicode::encode(scalars), "en_US");
    std::u32string kept;
    for (char32_t c : unicode::decode(folded)) {
        if (c == kApostrophe || unicode::isAlphanumeric(c)) kept.push_back(c);
    }
    std::string out = unicode::encode(kept);
    out = std::string(text::trimmed(out, "'"));
    return out;
}

std::string TokenAnalyzer::normalize(std::string_view text) {
    if (text::isAscii(text)) return normalizeAscii(text);
    return normalizeUnicode(text);
}

const TokenAnalyzer::CharacterSet& TokenAnalyzer::sentenceEndingPunctuation() {
    static const CharacterSet set{".", "!", "?", "\u2026", "\u3002", "\uFF01", "\uFF1F"};
    return set;
}

const TokenAnalyzer::CharacterSet& TokenAnalyzer::clausePunctuation() {
    static const CharacterSet set{",", ";", ":", "\u2014", "\u2013", "\u3001", "\uFF0C", "\uFF1B", "\uFF1A"};
    return set;
}

std::string TokenAnalyzer::stripTrailingPunctuation(std::string_view text) {
    const auto& sentence = sentenceEndingPunctuation();
    const auto& clause = clausePunctuation();
    while (!text.empty()) {
        // Every mark of the two sets is a single scalar, so the last character
        // can only be a mark when the last scalar is one.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::string_view last = text.substr(start);
        if (!sentence.contains(last) && !clause.contains(last)) break;
        // A mark is a character of its own after an ASCII character (nothing in
        // ASCII joins a following character); otherwise ask the break rules.
        bool alone = start == 0 || static_cast<unsigned char>(text[start - 1]) < 0x80 ||
                     unicode::lastGrapheme(text).size() == last.size();
        if (!alone) break;
        text.remove_suffix(last.size());
    }
    return std::string(text);
}

}  // namespace tessarine
