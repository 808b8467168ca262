#pragma once
// The error of every speech engine and of the engine manager. The
// descriptions are English; the texts some cases carry may be French.

#include <stdexcept>
#include <string>

namespace tessarine {

class ASREngineError : public std::runtime_error {
public:
    enum class Case {
        recognitionNotAvailable,  // carries a text
        modelDownloadFailed,      // carries a text
        engineNotLoaded,
        modelNotDownloaded,
    };

    static ASREngineError recognitionNotAvailable(std::string detail);
    static ASREngineError modelDownloadFailed(std::string detail);
    static ASREngineError engineNotLoaded();
    static ASREngineError modelNotDownloaded();

    Case errorCase() const { return case_; }
    // The text the case carries; empty for the cases without one.
    const std::string& detail() const { return detail_; }
    // "Speech recognition not available: …", "Failed to download model: …",
    // "ASR engine not loaded. Please load the engine first.",
    // "ASR model not downloaded. Please download it first."
    std::string description() const { return what(); }

    bool operator==(const ASREngineError& other) const { return case_ == other.case_ && detail_ == other.detail_; }

private:
    ASREngineError(Case c, std::string detail);

    Case case_;
    std::string detail_;
};

}  // namespace tessarine
