#pragma once
// The feedback report: the system facts, the report text built from the
// learner's comment and the diagnostic's four steps, the list of what it
// holds, and the mail link that hands it to the learner's mail program.
// Pure functions.

#include "diagnostics/DiagnosticStep.h"
#include "platform/Date.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

class BuildInformation;
class MachineFacts;
class SystemInformation;

// The setting that holds the support address, and its value when unset.
inline constexpr const char* kSupportEmailAddressKey = "supportEmailAddress";
inline constexpr const char* kDefaultSupportEmailAddress = "support@tessarine.app";

struct DataCollectionItem {
    std::string_view icon;
    std::string_view text;
};

// What a report holds, in the order the feedback section lists it.
const std::array<DataCollectionItem, 5>& dataCollectionItems();

// "Ordinateur: <maker> <model>", "CPU: <brand, else the architecture>",
// "Linux: <distribution>, noyau <release>", "Tessarine: <version, or ?>",
// joined by line breaks, without a final one.
std::string systemFacts(SystemInformation& system, MachineFacts& machine, const BuildInformation& build);

// The report text at `now` in `timeZone` (empty: the system's own). Every
// path under `homeFolder` in the system facts and the steps' details is
// written as "~/…" (withHomeAsTilde); the comment stays as typed.
std::string feedbackReport(const std::string& comment, Date now, std::string_view timeZone,
                           const std::string& systemFacts, const std::array<const DiagnosticStep*, 4>& steps,
                           std::string_view homeFolder = {});

// `text` with the home folder written "~" wherever it begins a path: the
// folder itself, or followed by "/" (but not "/home/al" in "/home/alice",
// nor inside another path such as "/mnt/home/al"). A home of "/" or none
// changes nothing.
std::string withHomeAsTilde(std::string_view text, std::string_view homeFolder);

// `text` in UTF-8 with every byte outside RFC 3986's unreserved characters
// (letters, digits, "-", ".", "_", "~") written as %XX, so that it decodes
// back to itself from any field of a mailto address.
std::string percentEncodeForMailto(std::string_view text);

// An address a mailto link can carry as it is: a local part of letters,
// digits and ".", "_", "+", "-" (no leading, trailing or doubled dot), "@",
// and a domain of at least two dot-separated labels of letters, digits and
// inner "-".
bool isPlainEmailAddress(std::string_view address);

// "mailto:<address>?subject=Feedback%20Tessarine&body=<encoded report>";
// none when the address is not a plain one.
std::optional<std::string> feedbackMailUrl(std::string_view supportAddress, std::string_view report);

}  // namespace tessarine
