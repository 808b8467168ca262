#pragma once
// A quick way through the companion player's snapshot (tens of megabytes for
// a large vocabulary) and the deposits (a thousand files after a while): simdjson reads the file and the entries are made
// straight from its document, without building a JSON value per entry.
//
// It takes only what it can decode exactly as SharedVocabularyFile::
// decodeSnapshot would, and gives up (none) at anything else, from a
// malformed file to a number written in another form: the caller then
// decodes the file the thorough way, which gives the same result or the
// precise error. Thread-safe.

#include "learner/SharedVocabularyFile.h"

#include <optional>
#include <string_view>

namespace tessarine {

std::optional<SharedVocabularyFile::Snapshot> decodeSnapshotQuickly(std::string_view json);
// The same for a deposit (SharedVocabularyFile::decodeDeposit).
std::optional<SharedVocabularyFile::Deposit> decodeDepositQuickly(std::string_view json);

}  // namespace tessarine
