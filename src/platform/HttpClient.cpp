/*
 * Applies the address rules for HTTP requests and compares origins, working on the text alone with
 * no name lookup. isAllowedHttpUrl() and originOf() parse separately: the first reads past user
 * information to find the host, the second gives up on it, so an address can be allowed and still
 * match no origin. Both lower-case scheme and host before comparing. The rest builds the messages
 * of HttpError and looks up response headers.
 */
#include "platform/HttpClient.h"

#include <algorithm>
#include <cctype>

namespace tessarine {

namespace {

// tolower() is undefined for negative values other than EOF, hence the unsigned char parameter: a
// plain char above 0x7f can be negative.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

std::string describe(HttpError::Case c, const std::string& detail) {
    switch (c) {
        case HttpError::Case::refusedAddress: return "Adresse refusée : " + detail;
        case HttpError::Case::network: return "Erreur réseau : " + detail;
        case HttpError::Case::tooLarge: return "Réponse trop longue : " + detail;
        case HttpError::Case::cancelled: return "Requête annulée";
    }
    return detail;
}

// Judged as written, without the short forms some resolvers take: "127.1" has two parts and is
// refused.
bool isIPv4Loopback(std::string_view host) {
    // Four decimal parts of at most three digits, the first one 127.
    int parts = 0;
    std::size_t i = 0;
    std::string first;
    // `<=` gives a trailing dot one last, empty part: for "127.0.0.1." i reaches 10, the size, and
    // the empty part refuses the host.
    while (i <= host.size()) {
        const std::size_t dot = std::min(host.find('.', i), host.size());
        const std::string_view part = host.substr(i, dot - i);
        if (part.empty() || part.size() > 3) return false;
        if (!std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
        // At most three digits are left here, so stoi() cannot throw.
        if (std::stoi(std::string(part)) > 255) return false;
        if (parts == 0) first = part;
        ++parts;
        i = dot + 1;
        if (dot == host.size()) break;
    }
    return parts == 4 && first == "127";
}

struct Origin {
    std::string scheme;
    std::string host;
    int port = 0;

    bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(std::string_view url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    Origin origin;
    origin.scheme = lower(url.substr(0, schemeEnd));
    if (origin.scheme != "https" && origin.scheme != "http") return std::nullopt;

    const std::string_view rest = url.substr(schemeEnd + 3);
    const std::string_view authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    // Where readers of addresses disagree on the host, there is none.
    if (std::any_of(authority.begin(), authority.end(),
                    [](unsigned char c) { return c <= ' ' || c >= 0x7f || c == '@' || c == '\\' || c == '%'; }))
        return std::nullopt;

    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        origin.host = lower(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        // Only a port may follow the bracket: "[::1]:8080" gives port 8080, "[::1]x" has no
        // origin.
        if (!after.empty() && after.front() != ':') return std::nullopt;
        if (!after.empty()) port = after.substr(1);
    } else {
        const std::size_t colon = authority.find(':');
        origin.host = lower(authority.substr(0, std::min(colon, authority.size())));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (origin.host.empty()) return std::nullopt;

    origin.port = origin.scheme == "https" ? 443 : 80;
    if (!port.empty()) {
        // Five digits at most keep stoi() within int; the range check below then refuses 65536 to
        // 99999.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
            return std::nullopt;
        origin.port = std::stoi(std::string(port));
        if (origin.port > 65535) return std::nullopt;
    }
    return origin;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

// The base class is initialised first, so describe() reads `detail` before it is moved into
// detail_.
HttpError::HttpError(Case c, std::string detail)
    : std::runtime_error(describe(c, detail)), case_(c), detail_(std::move(detail)) {}

bool isAllowedHttpUrl(std::string_view url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return false;
    const std::string scheme = lower(url.substr(0, schemeEnd));
    if (scheme != "https" && scheme != "http") return false;

    std::string_view rest = url.substr(schemeEnd + 3);
    std::string_view authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

    std::string_view host;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, std::min(authority.find(':'), authority.size()));
    }
    if (host.empty()) return false;
    if (scheme == "https") return true;

    const std::string h = lower(host);
    return h == "localhost" || h == "::1" || isIPv4Loopback(h);
}

bool isSameHttpOrigin(std::string_view url, std::string_view other) {
    const std::optional<Origin> a = originOf(url);
    // Two empty optionals compare equal, so without the first test two addresses that have no
    // origin would match.
    return a && a == originOf(other);
}

}  // namespace tessarine
