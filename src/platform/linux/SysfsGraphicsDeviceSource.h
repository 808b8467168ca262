#pragma once
// The graphics processor as the kernel's DRM class tells it
// (/sys/class/drm/card<N>/device/{vendor,device,boot_vga,mem_info_vram_total}).
//
// Only PCI graphics devices count (a card whose device has a vendor and a
// device id); a plain framebuffer tells nothing about a GPU. The default
// device is the one the firmware booted the display on (boot_vga 1), else the
// lowest-numbered card. Its name comes from the PCI id list (pci.ids) when one
// is installed, else from the vendor; its video memory from amdgpu's
// mem_info_vram_total, the only driver that tells it here (none otherwise).

#include "platform/GraphicsDevice.h"

#include <filesystem>
#include <vector>

namespace tessarine {

class SysfsGraphicsDeviceSource final : public GraphicsDeviceSource {
public:
    // What one card of the DRM class holds.
    struct Card {
        int number = 0;
        std::uint16_t vendor = 0;
        std::uint16_t device = 0;
        bool bootVga = false;
        std::optional<std::uint64_t> memoryBytes;
    };

    // The PCI id lists looked for, first found wins.
    static std::vector<std::filesystem::path> defaultPciIdFiles();

    explicit SysfsGraphicsDeviceSource(std::filesystem::path root = "/sys/class/drm",
                                       std::vector<std::filesystem::path> pciIdFiles = defaultPciIdFiles());

    std::optional<GraphicsDevice> defaultDevice() override;

    // The PCI cards under `root`, by card number; none readable gives empty.
    static std::vector<Card> readCards(const std::filesystem::path& root);
    // The name of a vendor's device from a pci.ids file: "<vendor> <device>",
    // or just the vendor when the device is not listed; none when the vendor
    // is not listed or the file cannot be read.
    static std::optional<std::string> pciName(const std::filesystem::path& pciIds, std::uint16_t vendor,
                                              std::uint16_t device);
    // A name without the id list: the vendor's own word ("AMD Radeon
    // Graphics", "NVIDIA GPU", "Intel Graphics") or "GPU", followed by the
    // ids in brackets ("[1002:73ff]").
    static std::string fallbackName(std::uint16_t vendor, std::uint16_t device);

private:
    std::filesystem::path root_;
    std::vector<std::filesystem::path> pciIdFiles_;
};

}  // namespace tessarine
