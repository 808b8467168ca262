/*
 * Each query asks the system afresh and keeps no result; the stored path to the cpuinfo text is
 * the one piece of state. Two public parsers hold the text handling: processorBrand() reads the
 * whole file and gives it to brandFromCpuinfo(), and operatingSystemVersion() gives the release
 * from uname to versionFromRelease(). Failure shows differently by query: no brand, one processor,
 * zero bytes of memory, or a default-made version.
 */
#include "platform/linux/LinuxSystemInformation.h"

#include "platform/Text.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tessarine {

namespace {

// Copies well-formed UTF-8 sequences and puts U+FFFD for each byte that does
// not start one.
std::string validUtf8(std::string_view bytes) {
    // The UTF-8 bytes of U+FFFD. One bad byte becomes three, so the result can outgrow the space
    // reserved.
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        char32_t minimum = 0;
        if (b < 0x80) {
            length = 1;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2, minimum = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000;
        }
        // A length still 0 here means a stray continuation byte or a lead byte of 0xF8 and above.
        // The bounds test keeps the loop below from reading past the end of a cut-off sequence.
        bool valid = length > 0 && i + length <= bytes.size();
        char32_t code = length == 1 ? b : (length == 2 ? b & 0x1F : (length == 3 ? b & 0x0F : b & 0x07));
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) valid = false;
            code = (code << 6) | (c & 0x3F);
        }
        // Refuses overlong forms, surrogates and codes past U+10FFFF. For example C0 AF decodes to
        // 0x2F, which is below the two-byte minimum 0x80.
        if (valid && length > 1 && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
            valid = false;
        }
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append(replacement);
            // Moves on by one byte, not by the announced length, so a good character right after a
            // broken lead byte is kept.
            i += 1;
        }
    }
    return out;
}

}  // namespace

LinuxSystemInformation::LinuxSystemInformation(std::filesystem::path cpuinfo) : cpuinfo_(std::move(cpuinfo)) {}

std::optional<std::string> LinuxSystemInformation::brandFromCpuinfo(std::string_view cpuinfo) {
    std::size_t start = 0;
    while (start < cpuinfo.size()) {
        std::size_t end = cpuinfo.find('\n', start);
        if (end == std::string_view::npos) end = cpuinfo.size();
        const std::string_view line = cpuinfo.substr(start, end - start);
        // Set before the tests below, since their continue statements rely on it to reach the next
        // line.
        start = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (text::trimmed(line.substr(0, colon), " \t\r\n") != "model name") continue;
        const std::string_view value = text::trimmed(line.substr(colon + 1), " \t\r\n");
        if (value.empty()) return std::nullopt;
        return validUtf8(value);
    }
    return std::nullopt;
}

OperatingSystemVersion LinuxSystemInformation::versionFromRelease(std::string_view release) {
    std::int64_t parts[3] = {0, 0, 0};
    std::size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        if (i >= release.size() || release[i] < '0' || release[i] > '9') break;
        std::int64_t value = 0;
        while (i < release.size() && release[i] >= '0' && release[i] <= '9') {
            // Stops adding digits once the value has ten of them, so it stays below 10'000'000'000
            // and cannot overflow; the remaining digits are still skipped so that the dot after
            // them is found.
            if (value < 1'000'000'000) value = value * 10 + (release[i] - '0');
            ++i;
        }
        parts[part] = value;
        // In "6.1.0-18-amd64" the third number ends at '-', while "6.1-rc3" leaves the loop after
        // 1 and keeps 0 as its third part.
        if (i >= release.size() || release[i] != '.') break;
        ++i;
    }
    return {parts[0], parts[1], parts[2]};
}

std::optional<std::string> LinuxSystemInformation::processorBrand() {
    std::ifstream in(cpuinfo_);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return brandFromCpuinfo(text.str());
}

std::int64_t LinuxSystemInformation::processorCount() {
    // Counts configured processors, so ones that are offline are included. sysconf gives -1 on
    // failure, which becomes 1.
    const long count = ::sysconf(_SC_NPROCESSORS_CONF);
    return count > 0 ? count : 1;
}

std::uint64_t LinuxSystemInformation::physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

OperatingSystemVersion LinuxSystemInformation::operatingSystemVersion() {
    struct utsname names {};
    if (::uname(&names) != 0) return {};
    return versionFromRelease(names.release);
}

}  // namespace tessarine
