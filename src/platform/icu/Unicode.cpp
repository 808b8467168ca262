/*
 * Unicode operations on UTF-8 text, built on ICU. Most functions decode to UTF-16, let ICU change
 * or split that copy, and encode the result back, while the code point functions work on UTF-8
 * directly. Both routes turn ill-formed bytes into U+FFFD. The grapheme functions share one break
 * iterator per thread, which has to be given its text before each walk.
 */
#include "platform/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <mutex>

namespace tessarine::unicode {

namespace {

// Every function reads the text through this one decoder, so that a bad
// byte sequence is the same U+FFFD everywhere. `unitOffsets`, when given,
// receives for each UTF-16 unit of the result the byte offset in `s` of the
// sequence it comes from, and the size of `s` after the last one.
icu::UnicodeString fromUtf8(std::string_view s, std::vector<int32_t>* unitOffsets = nullptr) {
    icu::UnicodeString out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    if (unitOffsets) unitOffsets->reserve(s.size() + 1);
    for (int32_t i = 0; i < n;) {
        const int32_t start = i;
        UChar32 c;
        // Moves `i` past one sequence, and yields a negative value when the bytes are ill-formed;
        // `start` keeps where it began.
        U8_NEXT(bytes, i, n, c);
        if (c < 0) c = 0xFFFD;
        out.append(c);
        // A character beyond U+FFFF takes two UTF-16 units, and both get the same offset. For "é😀"
        // (2 and 4 bytes) the list is 0, 2, 2, and then 6 from the final entry.
        if (unitOffsets) unitOffsets->insert(unitOffsets->end(), U16_LENGTH(c), start);
    }
    if (unitOffsets) unitOffsets->push_back(n);
    return out;
}

std::string toUtf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Combining marks that are diacritics on Latin, Greek and Cyrillic letters.
bool isFoldableDiacritic(UChar32 c) {
    // Marks outside these ranges are kept, such as the Japanese voicing mark U+3099, whose removal
    // would change the letter itself.
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0487) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// ICU owns this shared instance, so callers must not delete it; the same holds for the NFC one.
const icu::Normalizer2& nfd() {
    UErrorCode status = U_ZERO_ERROR;
    return *icu::Normalizer2::getNFDInstance(status);
}

const icu::Normalizer2& nfc() {
    UErrorCode status = U_ZERO_ERROR;
    return *icu::Normalizer2::getNFCInstance(status);
}

// Break iterators are costly to create; each thread keeps its own clone.
icu::BreakIterator& characterIterator() {
    // Built on a thread's first call and kept until the thread ends. Callers must call setText
    // before moving it and keep that string alive during the walk, since the iterator refers to
    // it. The reference must not be handed to another thread.
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<icu::BreakIterator>(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    }();
    return *it;
}

}  // namespace

// Lowers by the root locale's rules, so the result does not depend on the user's language: "I"
// becomes "i" even on a Turkish system.
std::string toLower(std::string_view text) {
    // Plain ASCII needs no round trip through UTF-16.
    std::string ascii(text);
    bool onlyAscii = true;
    for (char& c : ascii) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) {
            onlyAscii = false;
            break;
        }
        if (b >= 'A' && b <= 'Z') c = static_cast<char>(b + ('a' - 'A'));
    }
    if (onlyAscii) return ascii;
    // Starts again from the original text; the partly lowered copy is dropped.
    auto u = fromUtf8(text);
    u.toLower(icu::Locale::getRoot());
    return toUtf8(u);
}

// Brings canonically equal spellings to one form: "e" followed by U+0301 becomes the single "é".
// If ICU fails, the input comes back unchanged.
std::string composeCanonical(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString composed = nfc().normalize(fromUtf8(text), status);
    if (U_FAILURE(status)) return std::string(text);
    return toUtf8(composed);
}

std::string capitalizeFirst(std::string_view text) {
    if (text.empty()) return {};
    auto u = fromUtf8(text);
    auto& it = characterIterator();
    it.setText(u);
    // The end of the first grapheme, not of the first code point, so a letter is raised together
    // with its combining marks. The head may grow: "ß" becomes "SS".
    int32_t end = it.next();
    if (end == icu::BreakIterator::DONE) return std::string(text);
    icu::UnicodeString head(u, 0, end), rest(u, end);
    head.toUpper(icu::Locale::getRoot());
    return toUtf8(head + rest);
}

// Splits letters from their marks, drops the marks, then recomposes: "é" becomes "e" and U+0301,
// and "e" is left. Letters with no canonical decomposition, such as "ø", stay as they are.
std::string foldDiacritics(std::string_view text, std::string_view /*locale*/) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString decomposed = nfd().normalize(fromUtf8(text), status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        if (!isFoldableDiacritic(c)) kept.append(c);
        // Steps by one or two units, so that a surrogate pair is never read from its middle.
        i += U16_LENGTH(c);
    }
    // Joins again what the decomposition split but the loop kept, such as Korean syllables.
    icu::UnicodeString composed = nfc().normalize(kept, status);
    if (U_FAILURE(status)) return std::string(text);
    return toUtf8(composed);
}

std::u32string decode(std::string_view text) {
    std::u32string out;
    // Each code point takes at least one byte, so the byte count is enough room.
    out.reserve(text.size());
    int32_t i = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

std::string toValidUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        // The first bad sequence sends the whole text through decoding and encoding, which puts
        // U+FFFD in its place. Well-formed text is copied as it is.
        if (c < 0) return encode(decode(text));
    }
    return std::string(text);
}

std::string encode(char32_t c) {
    char buf[4];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, static_cast<UChar32>(c), error);
    // The UTF-8 bytes of U+FFFD, returned for values with no encoding: surrogates and anything
    // above U+10FFFF.
    if (error) return "\xEF\xBF\xBD";
    return std::string(buf, static_cast<std::size_t>(len));
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) out += encode(c);
    return out;
}

bool isLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }
bool isMark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }
bool isNumber(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }
// Marks count too, so a letter written with separate combining accents passes at each of its code
// points.
bool isAlphanumeric(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}
// Follows the Unicode White_Space property, which includes the no-break space.
bool isWhitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool isPunctuation(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0; }

std::vector<std::string> graphemes(std::string_view text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    auto u = fromUtf8(text);
    auto& it = characterIterator();
    it.setText(u);
    int32_t start = it.first();
    // Each piece runs from the previous break to the next, so the pieces in order cover the whole
    // decoded text.
    for (int32_t end = it.next(); end != icu::BreakIterator::DONE; start = end, end = it.next())
        out.push_back(toUtf8(icu::UnicodeString(u, start, end - start)));
    return out;
}

// The result is a view into `text`, valid only as long as the caller's bytes are.
std::string_view lastGrapheme(std::string_view text) {
    if (text.empty()) return {};
    std::vector<int32_t> offsets;
    auto u = fromUtf8(text, &offsets);
    auto& it = characterIterator();
    it.setText(u);
    // The iterator must stand at the end first; previous() then gives the start of the last
    // grapheme.
    it.last();
    int32_t start = it.previous();
    if (start == icu::BreakIterator::DONE) start = 0;
    // The break is between UTF-16 units of the decoded copy; cut the text
    // at the byte where that unit's sequence starts.
    return text.substr(static_cast<std::size_t>(offsets[static_cast<std::size_t>(start)]));
}

// Makes its own iterator on each call, because word rules depend on the locale. The result is
// empty if ICU cannot make one.
std::vector<std::string> words(std::string_view text, std::string_view locale) {
    std::vector<std::string> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createWordInstance(icu::Locale(std::string(locale).c_str()), status));
    if (U_FAILURE(status) || !it) return out;
    auto u = fromUtf8(text);
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        // Statuses below this limit mark spaces and punctuation, so "Hi, you" gives "Hi" and
        // "you".
        if (it->getRuleStatus() >= UBRK_WORD_NONE_LIMIT)
            out.push_back(toUtf8(icu::UnicodeString(u, start, end - start)));
    }
    return out;
}

// An empty result means that ICU knows no name, which lets the caller choose its own fallback.
std::string languageDisplayName(std::string_view code, std::string_view displayLocale) {
    icu::Locale language(std::string(code).c_str());
    icu::Locale display =
        displayLocale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(displayLocale).c_str());
    icu::UnicodeString name;
    language.getDisplayLanguage(display, name);
    std::string out = toUtf8(name);
    // ICU answers with the code itself when it has no name for it.
    if (out.empty() || out == code) return {};
    return out;
}

// ICU's form of the name, with an underscore as in "fr_FR".
std::string defaultLocale() { return icu::Locale::getDefault().getName(); }

}  // namespace tessarine::unicode
