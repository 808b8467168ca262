/*
 * Builds each engine error through a named factory, which fixes the case and passes on a text
 * where the case carries one; the constructor turns both into the what() message.
 */
#include "speech/ASREngineError.h"

namespace tessarine {

namespace {

std::string describe(ASREngineError::Case c, const std::string& detail) {
    switch (c) {
        case ASREngineError::Case::recognitionNotAvailable: return "Speech recognition not available: " + detail;
        case ASREngineError::Case::modelDownloadFailed: return "Failed to download model: " + detail;
        case ASREngineError::Case::engineNotLoaded: return "ASR engine not loaded. Please load the engine first.";
        case ASREngineError::Case::modelNotDownloaded: return "ASR model not downloaded. Please download it first.";
    }
    // Reached only by a value outside the enum, since each case returns above.
    return {};
}

}  // namespace

// The base class is initialized before the members, so describe() reads detail before it is moved
// into detail_.
ASREngineError::ASREngineError(Case c, std::string detail)
    : std::runtime_error(describe(c, detail)), case_(c), detail_(std::move(detail)) {}

ASREngineError ASREngineError::recognitionNotAvailable(std::string detail) {
    return ASREngineError(Case::recognitionNotAvailable, std::move(detail));
}
ASREngineError ASREngineError::modelDownloadFailed(std::string detail) {
    return ASREngineError(Case::modelDownloadFailed, std::move(detail));
}
ASREngineError ASREngineError::engineNotLoaded() { return ASREngineError(Case::engineNotLoaded, {}); }
ASREngineError ASREngineError::modelNotDownloaded() { return ASREngineError(Case::modelNotDownloaded, {}); }

}  // namespace tessarine
