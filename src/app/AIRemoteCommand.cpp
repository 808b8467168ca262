/*
 * Turns a command URL into a typed command or refuses it with an empty optional. split() cuts the
 * text into views; parse() checks the scheme, lower-cases the host into the command word, and
 * builds the matching variant alternative. Arguments come from queryItems(), which decodes the
 * query, and are looked up by name with queryValue(); overlay coordinates also pass through
 * number().
 */
#include "app/AIRemoteCommand.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>  // NOLINT(modernize-deprecated-headers): newlocale() and locale_t are POSIX, from <locale.h>

namespace tessarine {

namespace {

// Changes only A to Z, whatever the locale, so the bytes of a multi-byte character pass through
// untouched.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded; none when an escape is malformed.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two characters must follow the sign: in "a%4" it stands at 1, and 1 + 2 reaches the size
        // 3, so the text is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%C3" gives 12 * 16 + 3 = 195, one raw byte; whether the bytes form valid UTF-8 is not
        // checked.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// Views into the URL given to split(), still percent-encoded, so they must not outlive its
// storage. An absent query differs from an empty one, while an empty host is left absent.
struct UrlParts {
    std::string_view scheme;
    std::optional<std::string_view> host;
    std::optional<std::string_view> query;
};

UrlParts split(std::string_view url) {
    UrlParts parts;
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return parts;
    parts.scheme = url.substr(0, colon);
    std::string_view rest = url.substr(colon + 1);
    // The fragment goes first, so that a "?" behind the "#" is not taken for the start of the
    // query.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        parts.query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) != "//") return parts;
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find('/'));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    // A bracketed IPv6 address has colons of its own, so its port is not cut off.
    if (!authority.empty() && authority.front() != '[') {
        if (const std::size_t port = authority.find(':'); port != std::string_view::npos) {
            authority = authority.substr(0, port);
        }
    }
    if (!authority.empty()) parts.host = authority;
    return parts;
}

std::optional<ASRModel> modelWithRawValue(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    return fromRawValue<ASRModel>(*raw);
}

// The models `install` accepts; `model` takes every known raw value.
bool isDownloadableGPUModel(ASRModel model) {
    return model == ASRModel::qwen3ASR || model == ASRModel::nbWhisperMedium || model == ASRModel::kbWhisperMedium ||
           model == ASRModel::kotobaWhisper;
}

}  // namespace

// The search stops at the first match even if it has no value, so "id&id=x" gives none for "id".
std::optional<std::string> AIRemoteCommand::queryValue(std::string_view name, const std::vector<QueryItem>& items) {
    for (const auto& [itemName, itemValue] : items) {
        if (itemName == name) return itemValue;
    }
    return std::nullopt;
}

// Splits at "&" before decoding, so an escaped "%26" stays inside its value. "a=1&b&c=" gives a
// with "1", b with no value and c with an empty one; an empty piece between two "&" becomes an
// item with an empty name. A "+" is kept as it is.
std::vector<AIRemoteCommand::QueryItem> AIRemoteCommand::queryItems(std::string_view url) {
    const UrlParts parts = split(url);
    std::vector<QueryItem> items;
    if (!parts.query) return items;
    std::string_view query = *parts.query;
    if (query.empty()) return items;
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        const std::size_t equals = item.find('=');
        auto name = percentDecoded(item.substr(0, equals));
        // One malformed escape discards the whole list, not just its item, so the command is then
        // read as if it had no arguments.
        if (!name) return {};
        std::optional<std::string> value;
        if (equals != std::string_view::npos) {
            value = percentDecoded(item.substr(equals + 1));
            if (!value) return {};
        }
        items.emplace_back(std::move(*name), std::move(value));
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return items;
}

std::optional<double> AIRemoteCommand::number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char first = text.front();
    // strtod would skip this white space silently, so it has to be refused beforehand.
    if (first == ' ' || first == '\t' || first == '\n' || first == '\v' || first == '\f' || first == '\r') {
        return std::nullopt;
    }
    // Created once and kept for the process. With the program's own locale, a decimal comma would
    // make "12.5" stop at the point and be refused.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale == static_cast<locale_t>(nullptr)) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = ::strtod_l(text.c_str(), &end, cLocale);
    // The end must match the full size, which refuses "12px" and also a text with a decoded zero
    // byte inside.
    if (end != text.c_str() + text.size()) return std::nullopt;
    // strtod accepts "inf" and "nan" and turns an overflow such as "1e999" into infinity; all of
    // these are refused here.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<AIRemoteCommand> AIRemoteCommand::parse(std::string_view url) {
    const UrlParts parts = split(url);
    // Schemes compare without case (RFC 3986, 3.1).
    std::string scheme;
    for (const char c : parts.scheme) scheme.push_back(lowerAscii(c));
    if (scheme != kScheme) return std::nullopt;
    if (!parts.host) return std::nullopt;
    std::string word;
    for (const char c : *parts.host) word.push_back(lowerAscii(c));

    const std::vector<QueryItem> items = queryItems(url);
    // Only the exact value "1" counts: "start=true", a bare "start" and "start=0&start=1" all
    // leave it false.
    const bool start = queryValue("start", items) == std::optional<std::string>("1");

    if (word == "start") return Start{};
    if (word == "stop") return Stop{};
    if (word == "toggle") return Toggle{};
    if (word == "show") return Show{};
    if (word == "hide") return Hide{};
    if (word == "settings") return Settings{};
    if (word == "vocabulary") return Vocabulary{};
    if (word == "quit") return Quit{};
    if (word == "update") return Update{};
    if (word == "model") {
        if (const auto model = modelWithRawValue(queryValue("id", items))) return Model{*model};
        return std::nullopt;
    }
    if (word == "install") {
        const auto model = modelWithRawValue(queryValue("id", items));
        if (model && isDownloadableGPUModel(*model)) return Install{*model};
        return std::nullopt;
    }
    if (word == "watch") {
        Watch watch;
        if (const auto platform = queryValue("platform", items)) {
            // An unknown platform falls back to standard instead of refusing the command, unlike
            // an unknown model id; likewise any layout but "windowed" means fullscreen.
            watch.platform = fromRawValue<StreamingPlatform>(*platform).value_or(StreamingPlatform::standard);
        }
        watch.layout = queryValue("layout", items) == std::optional<std::string>("windowed")
                           ? PlaybackLayout::windowed
                           : PlaybackLayout::fullscreen;
        watch.start = start;
        return watch;
    }
    if (word == "overlay") {
        auto read = [&](const char* name) -> std::optional<double> {
            const auto text = queryValue(name, items);
            return text ? number(*text) : std::nullopt;
        };
        const auto x = read("x");
        const auto y = read("y");
        const auto w = read("w");
        const auto h = read("h");
        if (!x || !y || !w || !h) return std::nullopt;
        // Both sizes must exceed 100, so exactly 100 is refused; x and y may be negative.
        if (!(*w > 100) || !(*h > 100)) return std::nullopt;
        // No arrangement of screens reaches this far; beyond it a frame no
        // longer fits a window's integer geometry.
        for (const double value : {*x, *y, *w, *h})
            if (std::fabs(value) > kMaxOverlayCoordinate) return std::nullopt;
        return Overlay{CompanionRect{*x, *y, *w, *h}, start};
    }
    return std::nullopt;
}

std::string_view AIRemoteCommand::word() const {
    // The order must be that of the alternatives in Value, since the variant's index picks the
    // word: Watch is alternative 2 and gives "watch". A new alternative needs its word at the same
    // position.
    static constexpr std::string_view words[] = {"model",      "install", "watch", "overlay", "start",
                                                 "stop",       "toggle",  "show",  "hide",    "settings",
                                                 "vocabulary", "quit",    "update"};
    return words[value_.index()];
}

}  // namespace tessarine
