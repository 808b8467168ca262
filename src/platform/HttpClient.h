#pragma once
// Plain HTTP(S) GET requests made from a background thread: a small answer
// kept in memory, or a large body handed over chunk by chunk as it arrives.
//
// Only https:// addresses are fetched, except on the loopback interface
// (127.0.0.0/8, ::1, "localhost"), where http:// is allowed too; the rule
// holds for every redirect followed as well.
//
// Threading: the calls block the calling thread until the answer is complete,
// so they are never made on the main thread. A client may serve several
// threads at once. Cancellation through the stop token ends a call with
// HttpError::Case::cancelled within a fraction of a second.
//
// Implementations: QtHttpClient (platform/qtnet/).

#include "platform/Clock.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarine {

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // A transfer that receives nothing for this long fails.
    Duration inactivityTimeout = seconds(60);
    // Redirects followed at most.
    int maxRedirects = 10;
};

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    // The body for get(); for download() the start of the body of an answer
    // that was not a success (its first few kilobytes), empty otherwise.
    std::string body;
    // Address of the answer, after redirects.
    std::string finalUrl;

    bool isSuccess() const { return status >= 200 && status < 300; }
    // First header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

class HttpError : public std::runtime_error {
public:
    enum class Case {
        refusedAddress,  // not https:// and not loopback, or not an address at all
        network,         // connection, TLS, time-out or transfer failure
        tooLarge,        // a get() body beyond its limit
        cancelled,
    };

    HttpError(Case c, std::string detail);

    Case errorCase() const { return case_; }
    const std::string& detail() const { return detail_; }
    // "Adresse refusée : …", "Erreur réseau : …", "Réponse trop longue : …",
    // "Requête annulée".
    std::string description() const { return what(); }

private:
    Case case_;
    std::string detail_;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // GET with the body kept in memory; a body longer than `maxBodyBytes`
    // fails with tooLarge. Answers of any status are returned; transport
    // failures throw HttpError.
    virtual HttpResponse get(const HttpRequest& request, std::size_t maxBodyBytes, std::stop_token stop = {}) = 0;

    // GET whose body, for a success status, goes to `onData` in order as it
    // arrives, on the calling thread; `onData` may throw to abort the
    // transfer, and its exception comes out of the call. `onData` is not
    // called for an answer that is not a success. A body cut short (fewer
    // bytes than announced) throws HttpError network.
    virtual HttpResponse download(const HttpRequest& request, const std::function<void(std::span<const char>)>& onData,
                                  std::stop_token stop = {}) = 0;
};

// The address rule above: https://host…, or http:// on a loopback host.
bool isAllowedHttpUrl(std::string_view url);

// Whether both are http(s) addresses of one origin: the same scheme, host and
// port (the scheme's own when none is written), without regard to case. An
// address with user information ("…@host"), a backslash, a percent sign, a
// space or a control character before its path has no origin, so it matches
// nothing.
bool isSameHttpOrigin(std::string_view url, std::string_view other);

}  // namespace tessarine
