#pragma once
// Sentence translation with Apertium, the rule-based translation system that
// Debian packages one language pair (or a few) per package. A pair is
// installed when the `apertium` program and the pair's mode file
// (/usr/share/apertium/modes/<mode>.mode) are on the machine, supported when
// its package is in the table below but not installed, unsupported
// otherwise (Debian has no English-French or English-German pair, for one).
//
// A batch is one run of `apertium -u -f txt <mode> <input> <output>`
// through the process runner: the texts go one per line into a temporary
// input file, and line i of the output file answers text i (the runner mixes
// the program's standard output and error, so the output goes to a file of
// its own). Line breaks inside a text become spaces, so that every text stays
// one line; an output of another number of lines fails the batch.
//
// Thread-safe; translate() blocks for the run of the program.

#include "platform/ProcessRunner.h"
#include "platform/TranslationBackend.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace tessarine {

// One translation direction Debian packages.
struct ApertiumPair {
    std::string_view source;   // two-letter codes of the languages
    std::string_view target;
    std::string_view package;  // the Debian package that brings it
    std::string_view mode;     // Apertium's name of the direction
};

class ApertiumTranslationBackend final : public TranslationBackend {
public:
    static constexpr std::string_view kDefaultModesFolder = "/usr/share/apertium/modes";

    explicit ApertiumTranslationBackend(ProcessRunner& processes,
                                        std::filesystem::path modesFolder = std::filesystem::path(kDefaultModesFolder));

    // Every direction the backend knows, in table order.
    static std::span<const ApertiumPair> pairs();
    // The table's entry for the pair, none when Debian has no package for it.
    static std::optional<ApertiumPair> pair(std::string_view sourceCode, std::string_view targetCode);

    TranslationAvailability availability(std::string_view sourceCode, std::string_view targetCode) const override;
    std::vector<TranslationBackendResponse> translate(std::string_view sourceCode, std::string_view targetCode,
                                                      const std::vector<TranslationBackendRequest>& requests,
                                                      Duration timeLimit, std::stop_token stop) override;

private:
    bool isInstalled(const ApertiumPair& pair) const;

    ProcessRunner& processes_;
    std::filesystem::path modesFolder_;
};

}  // namespace tessarine
