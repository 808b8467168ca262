#pragma once
// Machine facts on Linux: maker and model from the firmware's DMI table
// (/sys/class/dmi/id/sys_vendor and product_name, which machines without
// DMI, many ARM boards among them, lack), the distribution's PRETTY_NAME
// from /etc/os-release (else /usr/lib/os-release), and the kernel release and
// architecture from uname. Thread-safe.

#include "platform/MachineFacts.h"

#include <filesystem>
#include <string_view>

namespace tessarine {

class LinuxMachineFacts final : public MachineFacts {
public:
    // `root` is prepended to the paths read (tests point it at a folder of
    // their own); uname is asked in any case.
    explicit LinuxMachineFacts(std::filesystem::path root = "/");

    std::optional<std::string> vendor() override;
    std::optional<std::string> productName() override;
    std::optional<std::string> distributionName() override;
    std::string kernelRelease() override;
    std::string architecture() override;

    // The value of PRETTY_NAME in an os-release text, its quotes removed and
    // its backslash escapes resolved; none when absent or empty.
    static std::optional<std::string> prettyNameFromOsRelease(std::string_view text);

private:
    std::optional<std::string> dmiField(const char* name) const;

    std::filesystem::path root_;
};

}  // namespace tessarine
