#pragma once
// HttpClient on Qt Network. Each call runs its own network access manager
// and event loop on the calling thread, so calls from several threads do not
// meet. Redirects are followed only to addresses the https-or-loopback rule
// allows, at most HttpRequest::maxRedirects of them.
//
// A QCoreApplication (or QApplication) must exist while calls run; calls are
// made from background threads, never from the thread that runs the Qt
// main loop.

#include "platform/HttpClient.h"

namespace tessarine {

class QtHttpClient final : public HttpClient {
public:
    HttpResponse get(const HttpRequest& request, std::size_t maxBodyBytes, std::stop_token stop = {}) override;
    HttpResponse download(const HttpRequest& request, const std::function<void(std::span<const char>)>& onData,
                          std::stop_token stop = {}) override;
};

}  // namespace tessarine
