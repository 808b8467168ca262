#pragma once
// Word-data services for tests that must not reach anything: an HTTP client
// whose every request fails at once as a network error, and no dictionary
// packs at all.

#include "platform/DictionaryPacks.h"
#include "platform/HttpClient.h"

namespace tessarine::testsupport {

class OfflineHttpClient final : public HttpClient {
public:
    HttpResponse get(const HttpRequest&, std::size_t, std::stop_token) override {
        throw HttpError(HttpError::Case::network, "offline");
    }
    HttpResponse download(const HttpRequest&, const std::function<void(std::span<const char>)>&,
                          std::stop_token) override {
        throw HttpError(HttpError::Case::network, "offline");
    }
};

class NoDictionaryPacks final : public DictionaryPacks {
public:
    std::optional<DictionaryPackRow> query(std::string_view, std::string_view) override { return std::nullopt; }
    bool hasPack(std::string_view) override { return false; }
};

}  // namespace tessarine::testsupport
