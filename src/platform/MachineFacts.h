#pragma once
// Facts about the machine that a problem report names: its maker and model,
// the Linux distribution, the kernel release and the processor architecture.
// Each call reads afresh; the reads are short and synchronous.
//
// Implementations: LinuxMachineFacts (platform/linux/, from the firmware's
// DMI table in /sys, /etc/os-release and uname) and testing::FakeMachineFacts.
// Thread-safe.

#include <optional>
#include <string>

namespace tessarine {

class MachineFacts {
public:
    virtual ~MachineFacts() = default;

    // The machine's maker ("LENOVO"), without surrounding blanks; none when
    // the firmware does not say or it cannot be read.
    virtual std::optional<std::string> vendor() = 0;
    // The machine's model ("20KH006MFR"), the same way.
    virtual std::optional<std::string> productName() = 0;
    // The distribution's name as it presents itself ("Debian GNU/Linux 12
    // (bookworm)"); none when it cannot be read.
    virtual std::optional<std::string> distributionName() = 0;
    // The running kernel's release ("6.1.0-18-amd64"); empty when unknown.
    virtual std::string kernelRelease() = 0;
    // The machine architecture the kernel reports ("x86_64"); empty when
    // unknown.
    virtual std::string architecture() = 0;
};

}  // namespace tessarine
