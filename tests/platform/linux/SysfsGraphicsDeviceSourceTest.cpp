/*
 * Lays out a fake DRM folder and a short PCI ID list on disk, then checks which cards are found,
 * which one is the default and how it is named. A name is looked up in the ID lists first and
 * built from the vendor and device numbers when no list helps.
 */
#include "platform/linux/SysfsGraphicsDeviceSource.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace tessarine {
namespace {

using Attributes = std::map<std::string, std::string>;

// Builds /sys/class/drm-like entries: entry -> device attribute -> text.
class DrmTree {
public:
    // An empty attribute map still creates the device folder, which gives an entry without PCI
    // ids. Each value ends in a newline, as sysfs writes it, so the reader has to cope with that.
    void card(const std::string& name, const Attributes& device) {
        const auto dir = dir_.path() / "drm" / name / "device";
        std::filesystem::create_directories(dir);
        for (const auto& [file, text] : device) std::ofstream(dir / file) << text << "\n";
    }
    std::filesystem::path root() const { return dir_.path() / "drm"; }
    // Written beside the drm folder, not inside it, so the list never shows up as an entry. A
    // second call overwrites the first text.
    std::filesystem::path pciIds(const std::string& text) const {
        const auto path = dir_.path() / "pci.ids";
        std::ofstream(path) << text;
        return path;
    }

private:
    testsupport::TempDir dir_;
};

// Indentation carries the meaning: vendors start at the margin, devices after one tab, sub-systems
// after two. The class section at the end has one-tab lines too, which belong to no vendor.
constexpr const char* kPciIds =
    "# List of PCI ID's\n"
    "#\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
    "\t73ff  Navi 23 [Radeon RX 6600/6600 XT/6600M]\n"
    "\t\t1458 2505  Radeon RX 6600 EAGLE\n"
    "10de  NVIDIA Corporation\n"
    "\t2504  GA106 [GeForce RTX 3060 Lite Hash Rate]\n"
    "8086  Intel Corporation\n"
    "\t46a6  Alder Lake-P GT2 [Iris Xe Graphics]\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

TEST(SysfsGraphicsDeviceSource, ReadsPciCardsOnlyInCardOrder) {
    DrmTree tree;
    // Created in reverse, so the order checked below has to come from the card number.
    tree.card("card1", {{"vendor", "0x1002"}, {"device", "0x73ff"}, {"mem_info_vram_total", "8573157376"}});
    tree.card("card0", {{"vendor", "0x8086"}, {"device", "0x46a6"}, {"boot_vga", "1"}});
    tree.card("card0-HDMI-A-1", {{"vendor", "0x8086"}, {"device", "0x46a6"}});  // a connector
    tree.card("renderD128", {{"vendor", "0x8086"}, {"device", "0x46a6"}});
    tree.card("card2", {});  // a plain framebuffer: no PCI ids
    // The device id is valid, but a vendor that is no number is enough to drop the card.
    tree.card("card3", {{"vendor", "junk"}, {"device", "0x1234"}});

    const auto cards = SysfsGraphicsDeviceSource::readCards(tree.root());
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].number, 0);
    EXPECT_EQ(cards[0].vendor, 0x8086);
    EXPECT_TRUE(cards[0].bootVga);
    // Without mem_info_vram_total the memory size is unknown, not zero.
    EXPECT_FALSE(cards[0].memoryBytes);
    EXPECT_EQ(cards[1].number, 1);
    EXPECT_EQ(cards[1].device, 0x73ff);
    EXPECT_EQ(cards[1].memoryBytes, 8573157376ull);
}

TEST(SysfsGraphicsDeviceSource, TheDisplayCardIsTheDefaultAndIsNamedFromThePciIdList) {
    DrmTree tree;
    tree.card("card0", {{"vendor", "0x8086"}, {"device", "0x46a6"}});
    tree.card("card1",
              {{"vendor", "0x1002"}, {"device", "0x73ff"}, {"boot_vga", "1"}, {"mem_info_vram_total", "8573157376"}});
    const auto ids = tree.pciIds(kPciIds);
    // The first list does not exist and is passed over for the second. card1 wins over the
    // lower-numbered card0 because it has boot_vga set.
    SysfsGraphicsDeviceSource source(tree.root(), {tree.root() / "missing.ids", ids});
    EXPECT_EQ(source.defaultDevice(),
              (GraphicsDevice{"Advanced Micro Devices, Inc. [AMD/ATI] Navi 23 [Radeon RX 6600/6600 XT/6600M]",
                              8573157376ull}));

    // With no list at all the name is built from the ids, and the memory size is still reported.
    SysfsGraphicsDeviceSource withoutIds(tree.root(), {});
    EXPECT_EQ(withoutIds.defaultDevice(), (GraphicsDevice{"AMD Radeon Graphics [1002:73ff]", 8573157376ull}));
}

TEST(SysfsGraphicsDeviceSource, NamesFallBackToTheVendorAndIds) {
    DrmTree tree;
    const auto ids = tree.pciIds(kPciIds);
    EXPECT_EQ(SysfsGraphicsDeviceSource::pciName(ids, 0x10de, 0x2504),
              "NVIDIA Corporation GA106 [GeForce RTX 3060 Lite Hash Rate]");
    // A known vendor with an unlisted device gives the vendor's name alone.
    EXPECT_EQ(SysfsGraphicsDeviceSource::pciName(ids, 0x10de, 0x9999), "NVIDIA Corporation");
    // 2505 appears in the list only within the two-tab line under 73ff, so a match there would be
    // wrong.
    EXPECT_EQ(SysfsGraphicsDeviceSource::pciName(ids, 0x1002, 0x2505), "Advanced Micro Devices, Inc. [AMD/ATI]")
        << "a sub-system line is no device";
    // An unlisted vendor and a missing file both give no name, which leaves the choice of another
    // list or the fallback to the caller.
    EXPECT_FALSE(SysfsGraphicsDeviceSource::pciName(ids, 0x1af4, 0x1050));
    EXPECT_FALSE(SysfsGraphicsDeviceSource::pciName(tree.root() / "none", 0x1002, 0x73ff));

    // Known vendors get a name of their own, others plain "GPU"; the ids follow as vendor:device
    // in hexadecimal.
    EXPECT_EQ(SysfsGraphicsDeviceSource::fallbackName(0x10de, 0x2504), "NVIDIA GPU [10de:2504]");
    EXPECT_EQ(SysfsGraphicsDeviceSource::fallbackName(0x8086, 0x46a6), "Intel Graphics [8086:46a6]");
    EXPECT_EQ(SysfsGraphicsDeviceSource::fallbackName(0x1af4, 0x1050), "GPU [1af4:1050]");
}

TEST(SysfsGraphicsDeviceSource, NoCardsNoDevice) {
    DrmTree tree;
    // A card without PCI ids counts as no card, the same as a missing folder.
    tree.card("card0", {});
    EXPECT_FALSE(SysfsGraphicsDeviceSource(tree.root(), {}).defaultDevice());
    EXPECT_FALSE(SysfsGraphicsDeviceSource(tree.root() / "absent", {}).defaultDevice());
}

}  // namespace
}  // namespace tessarine
