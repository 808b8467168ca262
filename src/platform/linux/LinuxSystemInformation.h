#pragma once
// Machine facts from the Linux kernel: the processor brand is the first
// "model name" entry of /proc/cpuinfo, the processor count and memory come
// from sysconf, the version is the kernel release of uname ("6.1.0-18-amd64"
// reads as 6.1.0). Thread-safe.

#include "platform/SystemInformation.h"

#include <filesystem>
#include <string_view>

namespace tessarine {

class LinuxSystemInformation final : public SystemInformation {
public:
    explicit LinuxSystemInformation(std::filesystem::path cpuinfo = "/proc/cpuinfo");

    std::optional<std::string> processorBrand() override;
    std::int64_t processorCount() override;
    std::uint64_t physicalMemory() override;
    OperatingSystemVersion operatingSystemVersion() override;

    // The value of the first "model name" line, without surrounding blanks,
    // invalid UTF-8 replaced by U+FFFD; none when there is no such line or
    // its value is empty.
    static std::optional<std::string> brandFromCpuinfo(std::string_view cpuinfo);
    // The leading numbers of a kernel release, missing ones as 0.
    static OperatingSystemVersion versionFromRelease(std::string_view release);

private:
    std::filesystem::path cpuinfo_;
};

}  // namespace tessarine
