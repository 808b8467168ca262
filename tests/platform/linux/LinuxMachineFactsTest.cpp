/*
 * Checks what is reported about the machine and its distribution, using small system trees written
 * under a temporary folder. The os-release parser is tried directly on strings first. The later
 * tests pass the folder as the root, so the same lookups read the test's files in place of the
 * real ones, and an absent or blank value must come back as no value.
 */
#include "platform/linux/LinuxMachineFacts.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tessarine {
namespace {

TEST(LinuxMachineFacts, PrettyNameFromOsRelease) {
    struct Case {
        const char* text;
        std::optional<std::string> name;
    };
    // Covers double-quoted, single-quoted and bare values, and backslash escapes inside double
    // quotes. An empty value counts as missing, like an absent key.
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nPRETTY_NAME='Fedora Linux 40 (Workstation Edition)'\n", "Fedora Linux 40 (Workstation Edition)"},
        {"PRETTY_NAME=Arch\n", "Arch"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$HOME\"\n", "Say \"hi\" \\ $HOME"},
        {"PRETTY_NAME=\"\"\n", std::nullopt},
        {"NAME=Debian\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LinuxMachineFacts::prettyNameFromOsRelease(c.text), c.name) << c.text;
}

TEST(LinuxMachineFacts, ReadsTheFirmwareTableAndTheDistribution) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.path() / "sys/class/dmi/id");
    std::filesystem::create_directories(dir.path() / "etc");
    std::ofstream(dir.path() / "sys/class/dmi/id/sys_vendor") << "LENOVO\n";
    std::ofstream(dir.path() / "sys/class/dmi/id/product_name") << "  \n";
    std::ofstream(dir.path() / "etc/os-release") << "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
    LinuxMachineFacts facts(dir.path());
    // The file ends in a newline, which must not be part of the value.
    EXPECT_EQ(facts.vendor(), "LENOVO");
    EXPECT_EQ(facts.productName(), std::nullopt);  // blank counts as unknown
    EXPECT_EQ(facts.distributionName(), "Debian GNU/Linux 12 (bookworm)");
    // The folder holds nothing for these two, so they are just required to be non-empty.
    EXPECT_FALSE(facts.kernelRelease().empty());
    EXPECT_FALSE(facts.architecture().empty());

    // Without /etc/os-release the vendor's copy in /usr/lib is read.
    std::filesystem::remove(dir.path() / "etc/os-release");
    // The same object gave a name a moment ago, so the file is read at each call and not
    // remembered.
    EXPECT_EQ(facts.distributionName(), std::nullopt);
    std::filesystem::create_directories(dir.path() / "usr/lib");
    std::ofstream(dir.path() / "usr/lib/os-release") << "PRETTY_NAME=\"Ubuntu 24.04 LTS\"\n";
    EXPECT_EQ(facts.distributionName(), "Ubuntu 24.04 LTS");
}

TEST(LinuxMachineFacts, AMachineWithoutDmiHasNoVendorOrModel) {
    testsupport::TempDir dir;
    LinuxMachineFacts facts(dir.path());
    EXPECT_EQ(facts.vendor(), std::nullopt);
    EXPECT_EQ(facts.productName(), std::nullopt);
    EXPECT_EQ(facts.distributionName(), std::nullopt);
}

}  // namespace
}  // namespace tessarine
