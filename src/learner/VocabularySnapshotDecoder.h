#pragma once
// A quick way through the companion player's snapshot (tens of megabytes for
// a large vocabulary) and the deposits (a thousand files after a while):
// simdjson On-Demand reads the text and the entries are made straight from
// it, without building a document or a JSON value per entry.
//
// It takes only what it can decode exactly as SharedVocabularyFile::
// decodeSnapshot would, and gives up (none) at anything else, from a
// malformed file to a number written in another form: the caller then
// decodes the file the thorough way, which gives the same result or the
// precise error. Thread-safe.
//
// simdjson's kernel for the processor it runs on is chosen at the first
// call (see the source).

#include "learner/SharedVocabularyFile.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

std::optional<SharedVocabularyFile::Snapshot> decodeSnapshotQuickly(std::string_view json);
// simdjson's name of the kernel the quick decoders run ("haswell",
// "westmere", "fallback", ...).
const char* quickDecodingKernel();
// The same for a deposit (SharedVocabularyFile::decodeDeposit).
std::optional<SharedVocabularyFile::Deposit> decodeDepositQuickly(std::string_view json);
// The same, read in place, without a copy, when `text` has at least
// kQuickDecodingSpareBytes of room after its end (a file read with that much
// spare room, readForeignFile); copied otherwise.
inline constexpr std::size_t kQuickDecodingSpareBytes = 64;
std::optional<SharedVocabularyFile::Snapshot> decodeSnapshotQuicklyInPlace(const std::string& text);
std::optional<SharedVocabularyFile::Deposit> decodeDepositQuicklyInPlace(const std::string& text);

}  // namespace tessarine
