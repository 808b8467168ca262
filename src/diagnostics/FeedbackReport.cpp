/*
 * Builds the text of a feedback report and the mailto link that carries it. The text of
 * systemFacts goes into feedbackReport with the comment and the four steps, and home paths in the
 * facts and step details are shortened on the way; feedbackMailUrl then checks the address and
 * percent-encodes the finished report. The functions share no mutable state.
 */
#include "diagnostics/FeedbackReport.h"

#include "platform/BuildInformation.h"
#include "platform/DateFormat.h"
#include "platform/MachineFacts.h"
#include "platform/SystemInformation.h"
#include "platform/Text.h"

#include <cctype>

namespace tessarine {

namespace {

// A byte that may continue a file name: the home folder followed by one is
// another folder ("/home/al" and "/home/alice"). Bytes of non-ASCII letters
// count too.
bool continuesName(char c) {
    return text::isAsciiAlphanumeric(c) || c == '.' || c == '_' || c == '-' ||
           (static_cast<unsigned char>(c) & 0x80) != 0;
}

}  // namespace

const std::array<DataCollectionItem, 5>& dataCollectionItems() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid;
    // the views inside point at string literals.
    static const std::array<DataCollectionItem, 5> items{{
        {"desktopcomputer", "Modèle de l'ordinateur et processeur (CPU)"},
        {"gear", "Version de Linux (distribution et noyau)"},
        {"app.badge", "Version de Tessarine"},
        {"checkmark.circle", "Résultats du diagnostic (driver, audio, ASR)"},
        {"exclamationmark.triangle", "Logs d'erreurs éventuels"},
    }};
    return items;
}

std::string systemFacts(SystemInformation& system, MachineFacts& machine, const BuildInformation& build) {
    std::string computer;
    // Either name may be missing or empty. The space goes in only when something stands before it,
    // so a lone product name gets no leading blank.
    for (const auto& part : {machine.vendor(), machine.productName()}) {
        if (!part || part->empty()) continue;
        if (!computer.empty()) computer += ' ';
        computer += *part;
    }
    std::string processor;
    if (const auto brand = system.processorBrand(); brand && !brand->empty())
        processor = *brand;
    else
        processor = machine.architecture();
    std::string os;
    if (const auto distribution = machine.distributionName(); distribution && !distribution->empty())
        os = *distribution;
    // The separator depends on what came before: "Debian" and "6.1.0" give "Debian, noyau 6.1.0",
    // while a missing distribution gives "noyau 6.1.0".
    if (const auto kernel = machine.kernelRelease(); !kernel.empty())
        os += (os.empty() ? "noyau " : ", noyau ") + kernel;
    return "Ordinateur: " + computer + "\nCPU: " + processor + "\nLinux: " + os +
           "\nTessarine: " + displayVersion(build).value_or("?");
}

// Copies the text in stretches: from marks the first byte not yet copied, and each accepted match
// appends what lies before it, then "~". With home "/home/al/", cut to "/home/al", the text
// "/home/alice /home/al/x" has a match at 0, refused because "i" follows, and one at 12, accepted,
// which gives "/home/alice ~/x".
std::string withHomeAsTilde(std::string_view text, std::string_view home) {
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
    if (home.size() < 2 || home.front() != '/') return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(home); at != std::string_view::npos; at = text.find(home, at + 1)) {
        // A match that overlaps the folder just replaced is passed over, since at - from would
        // wrap around.
        if (at < from) continue;
        const std::size_t end = at + home.size();
        const bool startsPath = at == 0 || !(continuesName(text[at - 1]) || text[at - 1] == '/');
        const bool endsFolder = end == text.size() || !continuesName(text[end]);
        if (!startsPath || !endsFolder) continue;
        out.append(text.substr(from, at - from));
        out += '~';
        from = end;
    }
    out.append(text.substr(from));
    return out;
}

std::string feedbackReport(const std::string& comment, Date now, std::string_view timeZone, const std::string& facts,
                           const std::array<const DiagnosticStep*, 4>& steps, std::string_view homeFolder) {
    static constexpr std::array<std::string_view, 4> prefixes{
        "1. Driver: ", "2. Audio: ", "3. ASR: ", "4. Test final: "};
    std::string report = "=== Tessarine Feedback Report ===\n";
    report += "Date: " + formatDatePattern(now, "yyyy-MM-dd HH:mm:ss", timeZone) + "\n\n";
    // Trimming only decides whether the section appears; the comment itself is written untrimmed.
    if (!text::trimmed(comment).empty()) report += "## Commentaire utilisateur\n" + comment + "\n\n";
    report += "## Informations système\n" + withHomeAsTilde(facts, homeFolder) + "\n\n";
    report += "## Résultats du diagnostic\n";
    // prefixes and steps run in parallel, so the caller must pass driver, audio, ASR and final
    // test in that order, each as a valid pointer.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        report += prefixes[i];
        report += label(steps[i]->status);
        report += '\n';
        if (steps[i]->details) report += "   \u2192 " + withHomeAsTilde(*steps[i]->details, homeFolder) + "\n";
    }
    report += "\n---\nRapport généré automatiquement par Tessarine Diagnostic\n";
    return report;
}

std::string percentEncodeForMailto(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        if (text::isAsciiAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            // Works byte by byte, so a multi-byte character becomes several escapes: "é" is C3 A9
            // and gives "%C3%A9". The cast keeps the shift from yielding a negative index where
            // char is signed.
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    return out;
}

bool isPlainEmailAddress(std::string_view address) {
    const auto at = address.find('@');
    if (at == std::string_view::npos || at == 0 || address.find('@', at + 1) != std::string_view::npos) return false;
    const std::string_view local = address.substr(0, at);
    const std::string_view domain = address.substr(at + 1);
    if (local.size() > 64 || domain.size() > 253) return false;
    // Starting from a dot makes a leading dot fail the same test as a doubled one.
    char previous = '.';
    for (char c : local) {
        if (!(text::isAsciiAlphanumeric(c) || c == '.' || c == '_' || c == '+' || c == '-')) return false;
        if (c == '.' && previous == '.') return false;
        previous = c;
    }
    if (local.back() == '.') return false;
    std::size_t labels = 0;
    std::size_t start = 0;
    // The bound includes domain.size() so that a trailing dot yields one last empty label, which
    // is refused: "a.b." is read as "a", "b" and an empty part.
    while (start <= domain.size()) {
        const auto dot = domain.find('.', start);
        const std::string_view part = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty() || part.size() > 63 || part.front() == '-' || part.back() == '-') return false;
        for (char c : part)
            if (!(text::isAsciiAlphanumeric(c) || c == '-')) return false;
        ++labels;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return labels >= 2;
}

std::optional<std::string> feedbackMailUrl(std::string_view supportAddress, std::string_view report) {
    if (!isPlainEmailAddress(supportAddress)) return std::nullopt;
    // The address goes in unencoded, which the check above allows: "?", "&" and "%" cannot occur
    // in it.
    return "mailto:" + std::string(supportAddress) +
           "?subject=Feedback%20Tessarine&body=" + percentEncodeForMailto(report);
}

}  // namespace tessarine
