#include "platform/apertium/ApertiumTranslationBackend.h"

#include "platform/Files.h"
#include "platform/Unicode.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tessarine {

namespace {

constexpr std::array<ApertiumPair, 19> kPairs{{
    {"en", "es", "apertium-eng-spa", "eng-spa"},
    {"es", "en", "apertium-eng-spa", "spa-eng"},
    {"fr", "es", "apertium-fr-es", "fr-es"},
    {"es", "fr", "apertium-fr-es", "es-fr"},
    {"es", "pt", "apertium-es-pt", "es-pt"},
    {"pt", "es", "apertium-es-pt", "pt-es"},
    {"es", "it", "apertium-spa-ita", "spa-ita"},
    {"it", "es", "apertium-spa-ita", "ita-spa"},
    {"ro", "es", "apertium-es-ro", "ro-es"},
    {"da", "no", "apertium-dan-nor", "dan-nob"},
    {"no", "da", "apertium-dan-nor", "nob-dan"},
    {"sv", "da", "apertium-swe-dan", "swe-dan"},
    {"da", "sv", "apertium-swe-dan", "dan-swe"},
    {"sv", "no", "apertium-swe-nor", "swe-nob"},
    {"no", "sv", "apertium-swe-nor", "nob-swe"},
    {"hr", "en", "apertium-hbs-eng", "hbs-eng"},
    {"en", "hr", "apertium-hbs-eng", "eng-hbs_HR"},
    {"hr", "sl", "apertium-hbs-slv", "hbs-slv"},
    {"sl", "hr", "apertium-hbs-slv", "slv-hbs_HR"},
}};

// A private folder for one batch's files, removed with them.
class BatchFolder {
public:
    BatchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessarine-apertium-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw TranslationBackendError("Could not create a temporary folder for Apertium");
        path_ = pattern;
    }
    ~BatchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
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

std::string_view trimmedSpaces(std::string_view text) {
    constexpr std::string_view kSpaces = " \t\r\n";
    const auto first = text.find_first_not_of(kSpaces);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpaces);
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> outputLines(std::string_view output) {
    std::vector<std::string_view> lines;
    if (output.empty()) return lines;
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
    const auto trimmed = trimmedSpaces(output);
    return std::string(trimmed.substr(0, trimmed.find('\n')));
}

}  // namespace

ApertiumTranslationBackend::ApertiumTranslationBackend(ProcessRunner& processes, std::filesystem::path modesFolder)
    : processes_(processes), modesFolder_(std::move(modesFolder)) {}

std::span<const ApertiumPair> ApertiumTranslationBackend::pairs() { return kPairs; }

std::optional<ApertiumPair> ApertiumTranslationBackend::pair(std::string_view sourceCode, std::string_view targetCode) {
    for (const auto& p : kPairs)
        if (p.source == sourceCode && p.target == targetCode) return p;
    return std::nullopt;
}

bool ApertiumTranslationBackend::isInstalled(const ApertiumPair& pair) const {
    if (!processes_.findExecutable("apertium")) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(modesFolder_ / (std::string(pair.mode) + ".mode"), ec);
}

TranslationAvailability ApertiumTranslationBackend::availability(std::string_view sourceCode,
                                                                 std::string_view targetCode) const {
    const auto entry = pair(sourceCode, targetCode);
    if (!entry) return TranslationAvailability::unsupported;
    return isInstalled(*entry) ? TranslationAvailability::installed : TranslationAvailability::supported;
}

std::vector<TranslationBackendResponse> ApertiumTranslationBackend::translate(
    std::string_view sourceCode, std::string_view targetCode, const std::vector<TranslationBackendRequest>& requests,
    Duration timeLimit, std::stop_token stop) {
    const auto entry = pair(sourceCode, targetCode);
    if (!entry || !isInstalled(*entry))
        throw TranslationBackendError("Apertium cannot translate from " + std::string(sourceCode) + " to " +
                                      std::string(targetCode) + " on this machine");
    const std::string mode(entry->mode);
    if (requests.empty()) return {};
    if (stop.stop_requested()) throw TranslationBackendError("Apertium " + mode + ": batch cancelled");

    BatchFolder folder;
    const auto input = folder.path() / "input.txt";
    const auto output = folder.path() / "output.txt";
    {
        std::ofstream file(input, std::ios::binary);
        for (const auto& request : requests) file << asOneLine(request.text) << '\n';
        file.flush();
        if (!file) throw TranslationBackendError("Apertium " + mode + ": could not write the batch's input");
    }

    const auto result = processes_.run({"apertium", "-u", "-f", "txt", mode, input.string(), output.string()}, timeLimit);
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
    if (lines.size() != requests.size())
        throw TranslationBackendError("Apertium " + mode + " answered " + std::to_string(lines.size()) +
                                      " lines for " + std::to_string(requests.size()) + " texts");
    std::vector<TranslationBackendResponse> responses;
    responses.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i)
        responses.push_back({requests[i].clientIdentifier, std::string(trimmedSpaces(lines[i]))});
    return responses;
}

}  // namespace tessarine
