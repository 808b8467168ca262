/*
 * Turns a batch of texts into translations by mapping a language pair to one or two Apertium
 * directions and passing the texts through each in turn. pair() and pivot() consult the table
 * alone, while route() also asks what the machine has. translate() fixes a deadline, finds the
 * route, takes the mutex and hands the texts to translateLeg() once per leg, the answers of the
 * first leg being the input of the second. A leg prefers the running pipeline and falls back to
 * runBatch(). The pipelines outlive the batch, so pipeline() must be called with the mutex held.
 */
#include "platform/apertium/ApertiumTranslationBackend.h"

#include "platform/Files.h"
#include "platform/Unicode.h"
#include "platform/apertium/ApertiumPipeline.h"

#include <algorithm>
#include <chrono>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tessarine {

namespace {

// A pivot is looked for in this order: the Catalan legs first.
constexpr std::array<ApertiumPair, 23> kPairs{{
    {"en", "ca", "apertium-eng-cat", "eng-cat"},    {"ca", "en", "apertium-eng-cat", "cat-eng"},
    {"fr", "ca", "apertium-fra-cat", "fra-cat"},    {"ca", "fr", "apertium-fra-cat", "cat-fra"},
    {"en", "es", "apertium-eng-spa", "eng-spa"},    {"es", "en", "apertium-eng-spa", "spa-eng"},
    {"fr", "es", "apertium-fr-es", "fr-es"},        {"es", "fr", "apertium-fr-es", "es-fr"},
    {"es", "pt", "apertium-es-pt", "es-pt"},        {"pt", "es", "apertium-es-pt", "pt-es"},
    {"es", "it", "apertium-spa-ita", "spa-ita"},    {"it", "es", "apertium-spa-ita", "ita-spa"},
    {"ro", "es", "apertium-es-ro", "ro-es"},        {"da", "no", "apertium-dan-nor", "dan-nob"},
    {"no", "da", "apertium-dan-nor", "nob-dan"},    {"sv", "da", "apertium-swe-dan", "swe-dan"},
    {"da", "sv", "apertium-swe-dan", "dan-swe"},    {"sv", "no", "apertium-swe-nor", "swe-nob"},
    {"no", "sv", "apertium-swe-nor", "nob-swe"},    {"hr", "en", "apertium-hbs-eng", "hbs-eng"},
    {"en", "hr", "apertium-hbs-eng", "eng-hbs_HR"}, {"hr", "sl", "apertium-hbs-slv", "hbs-slv"},
    {"sl", "hr", "apertium-hbs-slv", "slv-hbs_HR"},
}};

// A private folder for one batch's files, removed with them.
class BatchFolder {
public:
    // mkdtemp replaces the six X in place, so the pattern must be a writable string, and it holds
    // the real folder name only after the call.
    BatchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessarine-apertium-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw TranslationBackendError("Could not create a temporary folder for Apertium");
        path_ = pattern;
    }
    ~BatchFolder() {
        // The overload with an error code is used because a destructor must not throw while
        // another exception is under way; a folder that cannot be removed is left behind.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, perhaps while the other object still uses
    // it.
    BatchFolder(const BatchFolder&) = delete;
    BatchFolder& operator=(const BatchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The text on one line: each line break becomes a space.
std::string asOneLine(const std::string& text) {
    std::string line = text;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return line;
}

// The views point into the caller's buffer, which must outlive them. Empty output gives no lines,
// but a lone line break gives one empty line, the answer to one empty text.
std::vector<std::string_view> outputLines(std::string_view output) {
    std::vector<std::string_view> lines;
    if (output.empty()) return lines;
    // Only one final line break is the end of the last line; any before it stand for empty answers
    // and must be counted. "a\n\nb\n" gives "a", "" and "b".
    if (output.back() == '\n') output.remove_suffix(1);
    std::size_t start = 0;
    while (true) {
        const auto end = output.find('\n', start);
        lines.push_back(output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// The first line the program said, for an error message.
std::string firstLine(std::string_view output) {
    // Trimming comes first, so that output beginning with a blank line still yields its first line
    // with words in it.
    const auto trimmed = ApertiumPipeline::trimmed(output);
    return std::string(trimmed.substr(0, trimmed.find('\n')));
}

}  // namespace

// The runner is kept by reference and must outlive the backend.
ApertiumTranslationBackend::ApertiumTranslationBackend(ProcessRunner& processes, std::filesystem::path modesFolder)
    : processes_(processes), modesFolder_(std::move(modesFolder)) {}

// Defined here because the header only declares ApertiumPipeline, and destroying the map's
// unique_ptrs needs the complete type.
ApertiumTranslationBackend::~ApertiumTranslationBackend() = default;

std::span<const ApertiumPair> ApertiumTranslationBackend::pairs() { return kPairs; }

std::optional<ApertiumPair> ApertiumTranslationBackend::pair(std::string_view sourceCode, std::string_view targetCode) {
    for (const auto& p : kPairs)
        if (p.source == sourceCode && p.target == targetCode) return p;
    return std::nullopt;
}

std::optional<std::string_view> ApertiumTranslationBackend::pivot(std::string_view sourceCode,
                                                                  std::string_view targetCode) {
    // A direction of its own rules out a pivot, installed or not. Otherwise the first entry whose
    // target leads on wins: "en" to "it" passes over "ca", which has no entry to "it", and gives
    // "es".
    if (pair(sourceCode, targetCode)) return std::nullopt;
    for (const auto& first : kPairs)
        if (first.source == sourceCode && first.target != targetCode && pair(first.target, targetCode))
            return first.target;
    return std::nullopt;
}

bool ApertiumTranslationBackend::isInstalled(const ApertiumPair& pair) const {
    if (!processes_.findExecutable("apertium")) return false;
    // With the error code, a folder that cannot be examined counts as not installed instead of
    // throwing. Nothing is remembered, so a package added while the program runs is seen at the
    // next call.
    std::error_code ec;
    return std::filesystem::is_regular_file(modesFolder_ / (std::string(pair.mode) + ".mode"), ec);
}

std::vector<ApertiumPair> ApertiumTranslationBackend::route(std::string_view sourceCode,
                                                            std::string_view targetCode) const {
    if (const auto direct = pair(sourceCode, targetCode)) {
        // A known direction that is not installed ends the search with no route; a pivot is not
        // tried in its place.
        if (isInstalled(*direct)) return {*direct};
        return {};
    }
    for (const auto& first : kPairs) {
        // Unlike pivot(), this passes over legs that are not installed, so the middle language may
        // differ: "en" to "fr" goes through "es" when the Catalan legs are absent and the Spanish
        // ones present.
        if (first.source != sourceCode || first.target == targetCode || !isInstalled(first)) continue;
        if (const auto second = pair(first.target, targetCode); second && isInstalled(*second)) return {first, *second};
    }
    return {};
}

std::vector<ApertiumPair> ApertiumTranslationBackend::pivotLegs(std::string_view sourceCode,
                                                                std::string_view targetCode) const {
    if (pair(sourceCode, targetCode)) return {};
    if (auto legs = route(sourceCode, targetCode); !legs.empty()) return legs;
    const auto middle = pivot(sourceCode, targetCode);
    if (!middle) return {};
    // Both lookups can be dereferenced, since pivot() returns only a language for which the table
    // has both legs.
    return {*pair(sourceCode, *middle), *pair(*middle, targetCode)};
}

std::optional<TranslationPivot> ApertiumTranslationBackend::pivotFor(std::string_view sourceCode,
                                                                     std::string_view targetCode) const {
    const auto legs = pivotLegs(sourceCode, targetCode);
    // The legs are either none or two, so this covers pairs with a direction of their own and
    // pairs without a pivot.
    if (legs.size() != 2) return std::nullopt;
    return TranslationPivot{.languageCode = std::string(legs[0].target),
                            .legPackages = {std::string(legs[0].package), std::string(legs[1].package)}};
}

TranslationAvailability ApertiumTranslationBackend::availability(std::string_view sourceCode,
                                                                 std::string_view targetCode) const {
    // The order matters: an installed route is also in the table and would otherwise be reported
    // as merely supported.
    if (!route(sourceCode, targetCode).empty()) return TranslationAvailability::installed;
    if (pair(sourceCode, targetCode) || pivot(sourceCode, targetCode)) return TranslationAvailability::supported;
    return TranslationAvailability::unsupported;
}

// The pointer belongs to the map and holds until the mode's entry is erased, which happens when a
// later call finds the pipeline stopped.
ApertiumPipeline* ApertiumTranslationBackend::pipeline(const std::string& mode) {
    if (cannotKeepRunning_.count(mode)) return nullptr;
    if (auto found = pipelines_.find(mode); found != pipelines_.end() && found->second->isRunning())
        return found->second.get();
    // Removes a stopped pipeline before its successor is started; with the old entry still there,
    // emplace would keep it and drop the new one.
    pipelines_.erase(mode);
    const auto text = readFile(modesFolder_ / (mode + ".mode"));
    const auto stages = text ? ApertiumPipeline::parseMode(*text) : std::nullopt;
    if (!stages || !ApertiumPipeline::canKeepRunning(*stages)) {
        // Remembered for the life of the backend, also when the mode file could not be read, so
        // that the file is not parsed again for every batch. A failed start below is not
        // remembered.
        cannotKeepRunning_[mode] = true;
        return nullptr;
    }
    try {
        auto started = std::make_unique<ApertiumPipeline>(mode, *stages, processes_);
        return pipelines_.emplace(mode, std::move(started)).first->second.get();
    } catch (const TranslationBackendError&) {
        return nullptr;  // run per batch this time, tried again next time
    }
}

std::vector<std::string> ApertiumTranslationBackend::translateLeg(const ApertiumPair& leg,
                                                                  const std::vector<std::string>& texts,
                                                                  std::chrono::steady_clock::time_point deadline,
                                                                  Duration timeLimit, const std::stop_token& stop) {
    const std::string mode(leg.mode);
    if (auto* running = pipeline(mode)) {
        std::vector<std::string> out;
        out.reserve(texts.size());
        try {
            for (const auto& text : texts) {
                // Cancellation is looked at between texts; the one being translated runs until its
                // answer or the deadline.
                if (stop.stop_requested()) throw TranslationBackendError("Apertium " + mode + ": batch cancelled");
                out.push_back(unicode::toValidUtf8(running->translate(text, deadline)));
            }
            return out;
        } catch (const TranslationBackendError&) {
            // Another attempt needs time left and a batch still wanted. When it goes ahead, the
            // answers gathered so far are dropped and the whole batch is translated again.
            if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) throw;
            // The pipeline stopped by itself: this batch runs the program once.
        }
    }
    // The fallback gets only what is left of the batch's time: with a limit of 10 s and 4 s
    // already spent, 6 s. A deadline already past gives zero, not a negative limit.
    const auto left = std::chrono::duration_cast<Duration>(deadline - std::chrono::steady_clock::now());
    return runBatch(mode, texts, std::min(timeLimit, std::max(left, Duration::zero())), stop);
}

std::vector<std::string> ApertiumTranslationBackend::runBatch(const std::string& mode,
                                                              const std::vector<std::string>& texts, Duration timeLimit,
                                                              const std::stop_token& stop) {
    BatchFolder folder;
    const auto input = folder.path() / "input.txt";
    const auto output = folder.path() / "output.txt";
    {
        // The inner block closes the file before Apertium opens it. The flush comes before the
        // test because a full disk may show only when buffered bytes are written.
        std::ofstream file(input, std::ios::binary);
        for (const auto& text : texts) file << asOneLine(text) << '\n';
        file.flush();
        if (!file) throw TranslationBackendError("Apertium " + mode + ": could not write the batch's input");
    }

    const auto result =
        processes_.run({"apertium", "-u", "-f", "txt", mode, input.string(), output.string()}, timeLimit);
    // Tested before the outcome, so that a batch cancelled during the run is reported as cancelled
    // even if the program also failed or timed out.
    if (stop.stop_requested()) throw TranslationBackendError("Apertium " + mode + ": batch cancelled");
    if (!result.started) throw TranslationBackendError("Apertium could not be started");
    if (result.timedOut) throw TranslationBackendError("Apertium " + mode + " did not answer in time");
    if (result.exitCode != 0) {
        std::string message = "Apertium " + mode + " failed (exit code " + std::to_string(result.exitCode) + ")";
        if (const auto said = firstLine(result.output); !said.empty()) message += ": " + said;
        throw TranslationBackendError(message);
    }

    const auto translated = readFile(output);
    if (!translated) throw TranslationBackendError("Apertium " + mode + " wrote no output");
    const std::string text = unicode::toValidUtf8(*translated);  // the lines below point into it
    const auto lines = outputLines(text);
    // Answers are matched to texts by position alone. Two lines for three texts could not be
    // assigned, so the whole batch fails.
    if (lines.size() != texts.size())
        throw TranslationBackendError("Apertium " + mode + " answered " + std::to_string(lines.size()) + " lines for " +
                                      std::to_string(texts.size()) + " texts");
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const auto line : lines) out.emplace_back(ApertiumPipeline::trimmed(line));
    return out;
}

std::vector<TranslationBackendResponse> ApertiumTranslationBackend::translate(
    std::string_view sourceCode, std::string_view targetCode, const std::vector<TranslationBackendRequest>& requests,
    Duration timeLimit, std::stop_token stop) {
    // Taken before the mutex, so the wait for another batch counts against this one's limit.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeLimit);
    // Looked up before the test for an empty batch: a pair without an installed route throws even
    // with no requests.
    const auto legs = route(sourceCode, targetCode);
    if (legs.empty())
        throw TranslationBackendError("Apertium cannot translate from " + std::string(sourceCode) + " to " +
                                      std::string(targetCode) + " on this machine");
    if (requests.empty()) return {};
    if (stop.stop_requested())
        throw TranslationBackendError("Apertium " + std::string(legs.front().mode) + ": batch cancelled");

    // Held through both legs, because the pipelines carry one text at a time and their map may
    // change in pipeline().
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    texts.reserve(requests.size());
    for (const auto& request : requests) texts.push_back(asOneLine(request.text));
    for (const auto& leg : legs) texts = translateLeg(leg, texts, deadline, timeLimit, stop);

    std::vector<TranslationBackendResponse> responses;
    responses.reserve(requests.size());
    // Indexing by request holds because each leg returns as many texts as it was given: the
    // pipeline path adds one per text and runBatch() checks its count.
    for (std::size_t i = 0; i < requests.size(); ++i) responses.push_back({requests[i].clientIdentifier, texts[i]});
    return responses;
}

}  // namespace tessarine
