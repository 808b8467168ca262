/*
 * Checks that an engine error keeps its kind, its detail and its full message, both when read
 * directly and when thrown and caught as a std::exception. Each error is made by a named factory,
 * and those that take a text put it after a fixed prefix.
 */
#include "speech/ASREngineError.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

TEST(ASREngineError, Descriptions) {
    EXPECT_EQ(ASREngineError::recognitionNotAvailable("Qwen3-ASR").description(),
              "Speech recognition not available: Qwen3-ASR");
    // The detail may be a whole message with its own colon and accents; it is appended unchanged.
    EXPECT_EQ(ASREngineError::modelDownloadFailed("Failed to load Parakeet 600M: réseau indisponible").description(),
              "Failed to download model: Failed to load Parakeet 600M: réseau indisponible");
    EXPECT_EQ(ASREngineError::engineNotLoaded().description(), "ASR engine not loaded. Please load the engine first.");
    EXPECT_EQ(ASREngineError::modelNotDownloaded().description(),
              "ASR model not downloaded. Please download it first.");
}

TEST(ASREngineError, CaseAndTextSurviveAThrow) {
    try {
        throw ASREngineError::recognitionNotAvailable("clé absente");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Speech recognition not available: clé absente");
        // Catching by reference keeps the thrown object whole, so the cast can recover its case
        // and detail; catching by value would slice them off.
        const auto* error = dynamic_cast<const ASREngineError*>(&e);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->errorCase(), ASREngineError::Case::recognitionNotAvailable);
        EXPECT_EQ(error->detail(), "clé absente");
    }
    EXPECT_EQ(ASREngineError::engineNotLoaded(), ASREngineError::engineNotLoaded());
    // Equality covers the detail as well as the case.
    EXPECT_FALSE(ASREngineError::modelDownloadFailed("a") == ASREngineError::modelDownloadFailed("b"));
}

}  // namespace
}  // namespace tessarine
