#pragma once
// Sentence translation with Apertium, the rule-based translation system that
// Debian packages one language pair (or a few) per package. A pair is
// installed when the `apertium` program and the pair's mode file
// (/usr/share/apertium/modes/<mode>.mode) are on the machine, supported when
// its package is in the table below but not installed, unsupported
// otherwise (Debian has no English-French or English-German pair, for one).
//
// A pair without a direct direction goes through a pivot language when both
// legs are installed, the first pivot of the table whose legs are: English
// to French as English to Catalan, then Catalan to French (apertium-eng-cat
// and apertium-fra-cat, whose French is the better), else through Spanish
// (apertium-eng-spa and apertium-fr-es). Catalan is no learner language: it
// serves only as a pivot. A pair with a direct direction always takes it.
//
// Each direction is kept running between batches (ApertiumPipeline: its
// programs started once in null-flush mode), so that a live line costs a few
// milliseconds. A direction whose programs cannot be kept running, or whose
// pipeline has stopped, is translated by one run of
// `apertium -u -f txt <mode> <input> <output>` per batch through the process
// runner: the texts go one per line into a temporary input file, and line i
// of the output file answers text i (the runner mixes the program's standard
// output and error, so the output goes to a file of its own). Line breaks
// inside a text become spaces, so that every text stays one line; an output
// of another number of lines fails the batch.
//
// Thread-safe; translate() blocks for the batch.

#include "platform/ProcessRunner.h"
#include "platform/TranslationBackend.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

class ApertiumPipeline;

// One translation direction Debian packages.
struct ApertiumPair {
    std::string_view source;  // two-letter codes of the languages
    std::string_view target;
    std::string_view package;  // the Debian package that brings it
    std::string_view mode;     // Apertium's name of the direction
};

class ApertiumTranslationBackend final : public TranslationBackend {
public:
    static constexpr std::string_view kDefaultModesFolder = "/usr/share/apertium/modes";

    explicit ApertiumTranslationBackend(ProcessRunner& processes,
                                        std::filesystem::path modesFolder = std::filesystem::path(kDefaultModesFolder));
    ~ApertiumTranslationBackend() override;

    // Every direction the backend knows, in table order.
    static std::span<const ApertiumPair> pairs();
    // The table's entry for the pair, none when Debian has no package for it.
    static std::optional<ApertiumPair> pair(std::string_view sourceCode, std::string_view targetCode);
    // The language a pair without a direction of its own goes through (the
    // first in table order with both legs in the table), none when the pair
    // has a direction or no pivot.
    static std::optional<std::string_view> pivot(std::string_view sourceCode, std::string_view targetCode);
    // The directions a batch of the pair runs through on this machine: the
    // pair's own when installed, else the two legs of a pivot whose legs are
    // both installed; empty when neither.
    std::vector<ApertiumPair> route(std::string_view sourceCode, std::string_view targetCode) const;
    // The two legs of a pair without a direction of its own: route()'s when
    // installed, else those of its first pivot in table order (the way a
    // batch takes once they are installed); empty when the pair has a
    // direction or no pivot.
    std::vector<ApertiumPair> pivotLegs(std::string_view sourceCode, std::string_view targetCode) const;

    TranslationAvailability availability(std::string_view sourceCode, std::string_view targetCode) const override;
    // pivotLegs' middle language and packages.
    std::optional<TranslationPivot> pivotFor(std::string_view sourceCode, std::string_view targetCode) const override;
    std::vector<TranslationBackendResponse> translate(std::string_view sourceCode, std::string_view targetCode,
                                                      const std::vector<TranslationBackendRequest>& requests,
                                                      Duration timeLimit, std::stop_token stop) override;

private:
    bool isInstalled(const ApertiumPair& pair) const;
    // The texts through one direction, kept running when it can be.
    std::vector<std::string> translateLeg(const ApertiumPair& leg, const std::vector<std::string>& texts,
                                          std::chrono::steady_clock::time_point deadline, Duration timeLimit,
                                          const std::stop_token& stop);
    // One run of the `apertium` program for the whole batch.
    std::vector<std::string> runBatch(const std::string& mode, const std::vector<std::string>& texts,
                                      Duration timeLimit, const std::stop_token& stop);
    // The direction's running pipeline, started on first use; none when its
    // programs cannot be kept running.
    ApertiumPipeline* pipeline(const std::string& mode);

    ProcessRunner& processes_;
    std::filesystem::path modesFolder_;
    std::mutex mutex_;  // one batch at a time; guards the pipelines
    std::map<std::string, std::unique_ptr<ApertiumPipeline>, std::less<>> pipelines_;
    std::map<std::string, bool, std::less<>> cannotKeepRunning_;
};

}  // namespace tessarine
