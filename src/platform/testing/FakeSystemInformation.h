/*
 * Answers each system query with the current value of a public field, so a test can change a fact
 * between two queries; there is no locking.
 */
#pragma once
// System facts that a test sets; counts nothing, reads nothing.

#include "platform/SystemInformation.h"

#include <utility>

namespace tessarine::testing {

class FakeSystemInformation final : public SystemInformation {
public:
    std::optional<std::string> brand = std::string("Intel(R) Core(TM) i7-8565U CPU @ 1.80GHz");
    std::int64_t processors = 8;
    // 16 × 2^30 = 17179869184; the ull suffix matters because this shift would overflow a 32-bit
    // int.
    std::uint64_t memory = 16ull << 30;
    OperatingSystemVersion version{6, 1, 0};

    std::optional<std::string> processorBrand() override { return brand; }
    std::int64_t processorCount() override { return processors; }
    std::uint64_t physicalMemory() override { return memory; }
    OperatingSystemVersion operatingSystemVersion() override { return version; }
};

}  // namespace tessarine::testing
