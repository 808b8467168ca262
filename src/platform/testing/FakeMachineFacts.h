/*
 * Each getter returns a copy of a public field, so assigning the field changes the next answer.
 * The three optional facts can be set to none, to play a machine that does not tell them; the
 * kernel release and architecture are always strings.
 */
#pragma once
// Machine facts that a test sets.

#include "platform/MachineFacts.h"

namespace tessarine::testing {

class FakeMachineFacts final : public MachineFacts {
public:
    std::optional<std::string> vendorName = std::string("LENOVO");
    std::optional<std::string> product = std::string("20KH006MFR");
    std::optional<std::string> distribution = std::string("Debian GNU/Linux 12 (bookworm)");
    std::string kernel = "6.1.0-18-amd64";
    std::string machine = "x86_64";

    std::optional<std::string> vendor() override { return vendorName; }
    std::optional<std::string> productName() override { return product; }
    std::optional<std::string> distributionName() override { return distribution; }
    std::string kernelRelease() override { return kernel; }
    std::string architecture() override { return machine; }
};

}  // namespace tessarine::testing
