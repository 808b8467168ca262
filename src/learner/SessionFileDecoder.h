#pragma once
// A quick way through the sessions file (tens of megabytes after a few
// hundred recordings), read at every start: simdjson reads the file and the
// sessions are made straight from its document.
//
// It takes only what it decodes exactly as the store's own decoding
// (TranscriptionSession::fromJson over the array) would, and gives up (none)
// at anything else; the store then decodes the file the thorough way, which
// gives the same result or the precise error. Thread-safe.

#include "learner/TranscriptionSession.h"

#include <optional>
#include <string_view>
#include <vector>

namespace tessarine {

std::optional<std::vector<TranscriptionSession>> decodeSessionsQuickly(std::string_view json);

}  // namespace tessarine
