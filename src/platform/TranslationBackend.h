#pragma once
// Sentence translation by a translation system installed on the machine,
// one language pair at a time. Languages are named by their two-letter
// codes ("en", "es", "no").
//
// Implementations: ApertiumTranslationBackend (platform/apertium/) and
// testing::FakeTranslationBackend. Thread-safe; translate() blocks its
// caller, so it is called from a worker thread, never the main thread.

#include "platform/Clock.h"

#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

// What the machine can do for a pair.
enum class TranslationAvailability {
    installed,    // translates now
    supported,    // would translate once its language pack is installed
    unsupported,  // cannot translate the pair at all
};

// One text of a batch, named by the identifier its response carries back.
struct TranslationBackendRequest {
    std::string clientIdentifier;
    std::string text;
};

struct TranslationBackendResponse {
    std::optional<std::string> clientIdentifier;  // none: the response names no request
    std::string targetText;
};

// A batch that failed as a whole; what() says why.
class TranslationBackendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A pair the system translates through a third language: that language's
// code and the packages of its two legs (one package may bring both).
struct TranslationPivot {
    std::string languageCode;
    std::vector<std::string> legPackages;
    friend bool operator==(const TranslationPivot&, const TranslationPivot&) = default;
};

class TranslationBackend {
public:
    virtual ~TranslationBackend() = default;

    virtual TranslationAvailability availability(std::string_view sourceCode, std::string_view targetCode) const = 0;

    // The way a pair without a direction of its own takes, installed or not;
    // none when the pair has a direction of its own, when no third language
    // links it, or when the system does not translate through one (the
    // default).
    virtual std::optional<TranslationPivot> pivotFor(std::string_view sourceCode, std::string_view targetCode) const {
        (void)sourceCode;
        (void)targetCode;
        return std::nullopt;
    }

    // Translates the batch from the source to the target language and
    // returns the responses, normally one per request; a request may go
    // without one. Throws TranslationBackendError when the batch fails, when
    // it takes longer than `timeLimit`, or when `stop` is requested before it
    // ends (its answers are then of no use to anyone).
    virtual std::vector<TranslationBackendResponse> translate(std::string_view sourceCode, std::string_view targetCode,
                                                              const std::vector<TranslationBackendRequest>& requests,
                                                              Duration timeLimit, std::stop_token stop) = 0;
};

}  // namespace tessarine
