#pragma once
// The power source as the kernel's power supply class tells it
// (/sys/class/power_supply/<name>/{type,scope,online,status}).
//
// Mains-type supplies (Mains, USB, Wireless) say with `online` whether they
// feed the machine; batteries and UPSes say with `status` whether they are
// discharging. Supplies of scope "Device" (the batteries of a wireless mouse,
// keyboard or headset) are not the machine's and are left out. A machine with
// no battery runs on mains power.
// Main thread only.

#include "platform/ThreadChecker.h"
#include "platform/PowerSource.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class SysfsPowerSource final : public PowerSource {
public:
    // What one entry of the power supply class holds; absent files are none.
    struct Supply {
        std::string name;
        std::string type;                   // "Mains", "Battery", "USB", "UPS", ...
        std::optional<std::string> scope;   // "System", "Device" or "Unknown"
        std::optional<bool> online;         // mains-type supplies
        std::optional<std::string> status;  // batteries: "Charging", "Discharging", "Full", ...
    };

    explicit SysfsPowerSource(std::filesystem::path root = "/sys/class/power_supply");

    std::optional<PowerState> currentState() override;

    // The entries under `root`, in name order; an unreadable folder gives none.
    static std::vector<Supply> readSupplies(const std::filesystem::path& root);
    // The machine's power state from the entries; none when no entry is the
    // machine's own.
    static std::optional<PowerState> decide(const std::vector<Supply>& supplies);

private:
    std::filesystem::path root_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
