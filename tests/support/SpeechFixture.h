#pragma once
// Speech recordings made on the spot with espeak-ng, so tests need no stored
// audio: the same text and voice give the same samples every time.

#include <filesystem>
#include <optional>
#include <string>

namespace tessarine::testsupport {

inline constexpr const char* kEspeakMissingMessage =
    "espeak-ng is not installed; scripts/setup installs it (package espeak-ng)";

std::optional<std::filesystem::path> espeakBinary();

// Writes `text` spoken with `voice` to `<folder>/<name>.wav` (espeak-ng's own
// format: 22050 Hz mono, 16 bit) and returns the path. Throws
// std::runtime_error when espeak-ng fails.
std::filesystem::path makeSpokenWav(const std::filesystem::path& folder, const std::string& name,
                                    const std::string& text, const std::string& voice = "en");

}  // namespace tessarine::testsupport
