/*
 * Gathers descriptive facts about the machine: maker and model from the firmware fields in /sys,
 * the distribution's name from os-release, and kernel release and architecture from uname. File
 * paths are resolved under a root given at construction, while uname describes the running kernel
 * whatever the root. Text is trimmed or unquoted where needed, then made valid UTF-8 before it is
 * returned.
 */
#include "platform/linux/LinuxMachineFacts.h"

#include "platform/Text.h"
#include "platform/Unicode.h"

#include <sys/utsname.h>

#include <fstream>
#include <iterator>

namespace tessarine {

namespace {

constexpr std::size_t kMaxRead = 64 * 1024;

// Reads at most kMaxRead bytes and ignores the rest. A shorter file makes the read fail at its
// end, but gcount still tells how much arrived, and the text is cut to that.
std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    text.resize(kMaxRead);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// What a fact's value is trimmed of: blanks and NULs.
constexpr std::string_view kFactBlanks(" \t\r\n\0", 5);

// An os-release value: double- or single-quoted with backslash escapes, or
// bare.
std::string unquoted(std::string_view value) {
    value = text::trimmed(value, kFactBlanks);
    // The length test keeps a lone quote character from serving as both opening and closing quote.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        const char quote = value.front();
        value = value.substr(1, value.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Escapes count only inside double quotes: "a\"b" loses its backslash, while in single
            // quotes it stays. A backslash at the very end is kept, as nothing follows it.
            if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) {
                out.push_back(value[++i]);
            } else {
                out.push_back(value[i]);
            }
        }
        return out;
    }
    return std::string(value);
}

}  // namespace

LinuxMachineFacts::LinuxMachineFacts(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<std::string> LinuxMachineFacts::dmiField(const char* name) const {
    // The path is relative on purpose: joining an absolute one would replace the root.
    const auto text = readSmallFile(root_ / "sys/class/dmi/id" / name);
    if (!text) return std::nullopt;
    const auto value = text::trimmed(*text, kFactBlanks);
    // A field holding only blanks counts as absent.
    if (value.empty()) return std::nullopt;
    return unicode::toValidUtf8(value);
}

std::optional<std::string> LinuxMachineFacts::vendor() { return dmiField("sys_vendor"); }

std::optional<std::string> LinuxMachineFacts::productName() { return dmiField("product_name"); }

std::optional<std::string> LinuxMachineFacts::distributionName() {
    for (const char* path : {"etc/os-release", "usr/lib/os-release"}) {
        // The first file that opens decides, even if it holds no usable name; the second is not
        // tried then.
        if (const auto text = readSmallFile(root_ / path)) return prettyNameFromOsRelease(*text);
    }
    return std::nullopt;
}

std::optional<std::string> LinuxMachineFacts::prettyNameFromOsRelease(std::string_view text) {
    static constexpr std::string_view key = "PRETTY_NAME=";
    std::optional<std::string> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text::trimmed(text.substr(0, end), kFactBlanks);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // The key must begin the trimmed line, so commented-out entries do not match. A later
        // entry replaces an earlier one, as a repeated assignment would in a shell.
        if (line.substr(0, key.size()) == key) found = unquoted(line.substr(key.size()));
    }
    // A quoted value may still hold nothing but blanks, so it is tested again after unquoting.
    if (!found || text::trimmed(*found, kFactBlanks).empty()) return std::nullopt;
    return unicode::toValidUtf8(*found);
}

// Empty when uname fails, unlike the file-based facts, which return no value.
std::string LinuxMachineFacts::kernelRelease() {
    utsname names{};
    if (uname(&names) != 0) return {};
    return unicode::toValidUtf8(names.release);
}

// The machine name as the kernel reports it, for example "x86_64".
std::string LinuxMachineFacts::architecture() {
    utsname names{};
    if (uname(&names) != 0) return {};
    return unicode::toValidUtf8(names.machine);
}

}  // namespace tessarine
