#pragma once
// Facts about the machine the program runs on: processor brand, processor
// count, physical memory and the version of the running system. Each call
// asks afresh; the calls are short and synchronous.
//
// Implementations: LinuxSystemInformation (platform/linux/, from
// /proc/cpuinfo, sysconf and uname) and testing::FakeSystemInformation.
// Thread-safe.

#include <cstdint>
#include <optional>
#include <string>

namespace tessarine {

// The running system's release numbers (for Linux, the kernel release).
struct OperatingSystemVersion {
    std::int64_t majorVersion = 0;
    std::int64_t minorVersion = 0;
    std::int64_t patchVersion = 0;

    bool operator==(const OperatingSystemVersion&) const = default;
};

class SystemInformation {
public:
    virtual ~SystemInformation() = default;

    // The processor's brand text as the system reports it, in UTF-8 (invalid
    // bytes replaced); none when there is none or it cannot be read.
    virtual std::optional<std::string> processorBrand() = 0;
    // Processors the system has (configured, online or not).
    virtual std::int64_t processorCount() = 0;
    // Physical memory in bytes.
    virtual std::uint64_t physicalMemory() = 0;
    virtual OperatingSystemVersion operatingSystemVersion() = 0;
};

}  // namespace tessarine
