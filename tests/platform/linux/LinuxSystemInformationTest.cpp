/*
 * Feeds literal text to the static parsers for the processor name and the kernel version, so those
 * results do not depend on the machine. The last test builds an instance on a made-up cpuinfo file
 * and reads the other values from the running system.
 */
#include "platform/linux/LinuxSystemInformation.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tessarine {
namespace {

TEST(LinuxSystemInformation, BrandIsTheFirstModelNameLine) {
    // Blanks after the name are trimmed, and the second processor's differing name must not win.
    const std::string cpuinfo =
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i5-1135G7 @ 2.40GHz  \n\n"
        "processor\t: 1\nmodel name\t: Something else\n";
    EXPECT_EQ(LinuxSystemInformation::brandFromCpuinfo(cpuinfo), "Intel(R) Core(TM) i5-1135G7 @ 2.40GHz");
}

TEST(LinuxSystemInformation, NoOrEmptyModelNameGivesNone) {
    // arm64 kernels list no model name.
    EXPECT_EQ(LinuxSystemInformation::brandFromCpuinfo("processor\t: 0\nCPU implementer\t: 0x61\n"), std::nullopt);
    // A value of blanks alone is empty once trimmed, which counts as no name.
    EXPECT_EQ(LinuxSystemInformation::brandFromCpuinfo("model name\t:   \n"), std::nullopt);
    EXPECT_EQ(LinuxSystemInformation::brandFromCpuinfo(""), std::nullopt);
}

TEST(LinuxSystemInformation, InvalidUtf8IsReplaced) {
    // 0xFF never occurs in UTF-8 and becomes U+FFFD (EF BF BD), while the valid pair C3 A9 passes
    // unchanged.
    EXPECT_EQ(LinuxSystemInformation::brandFromCpuinfo("model name : AMD\xff Ryzen \xc3\xa9\n"),
              "AMD\xEF\xBF\xBD Ryzen \xC3\xA9");
    // A truncated sequence and an overlong encoding.
    EXPECT_EQ(LinuxSystemInformation::brandFromCpuinfo("model name : a\xe2\x82\n"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
    // C0 AF would be an overlong slash; each of its two bytes gets a replacement of its own.
    EXPECT_EQ(LinuxSystemInformation::brandFromCpuinfo("model name : \xc0\xafx\n"), "\xEF\xBF\xBD\xEF\xBF\xBDx");
}

TEST(LinuxSystemInformation, VersionFromKernelRelease) {
    struct Case {
        const char* release;
        OperatingSystemVersion version;
    };
    // Parts after the third are dropped, missing ones count as 0, and text with no leading number
    // gives 0.0.0.
    const Case cases[] = {
        {"6.1.0-18-amd64", {6, 1, 0}},
        {"5.15.133.1-microsoft-standard-WSL2", {5, 15, 133}},
        {"6.8", {6, 8, 0}},
        {"7", {7, 0, 0}},
        {"", {0, 0, 0}},
        {"rc-1", {0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LinuxSystemInformation::versionFromRelease(c.release), c.version) << c.release;
    }
}

TEST(LinuxSystemInformation, ReadsTheMachine) {
    testsupport::TempDir dir;
    const auto file = dir.path() / "cpuinfo";
    std::ofstream(file) << "processor : 0\nmodel name : Test CPU\n";
    LinuxSystemInformation info(file);
    EXPECT_EQ(info.processorBrand(), "Test CPU");
    // These values come from the real machine, so only lower bounds can be checked.
    EXPECT_GE(info.processorCount(), 1);
    EXPECT_GT(info.physicalMemory(), 0u);
    EXPECT_GT(info.operatingSystemVersion().majorVersion, 0);
    EXPECT_EQ(LinuxSystemInformation(dir.path() / "missing").processorBrand(), std::nullopt);
}

}  // namespace
}  // namespace tessarine
