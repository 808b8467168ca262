/*
 * Builds fake power supply folders and checks two steps: reading the entries into records, and
 * deciding from them whether the machine runs on mains or battery. The decision is tested by a
 * table of machines, each laid out on disk and read back through currentState(). No state at all
 * is a result of its own, given when nothing there tells about the machine.
 */
#include "platform/linux/SysfsPowerSource.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace tessarine {
namespace {

using Files = std::map<std::string, std::string>;

// Builds /sys/class/power_supply-like entries: name -> attribute -> text.
class PowerSupplyTree {
public:
    // Each attribute becomes a file ending in a newline, as in sysfs; an empty map leaves a folder
    // without files.
    void add(const std::string& name, const Files& attributes) {
        auto dir = dir_.path() / name;
        std::filesystem::create_directories(dir);
        for (const auto& [file, text] : attributes) std::ofstream(dir / file) << text << "\n";
    }
    const std::filesystem::path& root() const { return dir_.path(); }

private:
    testsupport::TempDir dir_;
};

TEST(SysfsPowerSource, ReadsEntriesInNameOrderWithTrimmedAttributes) {
    PowerSupplyTree tree;
    // Added before AC, so the order checked below has to come from sorting by name.
    tree.add("BAT0", {{"type", "Battery"}, {"scope", "System"}, {"status", "Discharging"}});
    tree.add("AC", {{"type", "Mains"}, {"online", "0"}});
    tree.add("not-a-supply", {});  // no type file: skipped

    auto supplies = SysfsPowerSource::readSupplies(tree.root());
    ASSERT_EQ(supplies.size(), 2u);
    EXPECT_EQ(supplies[0].name, "AC");
    EXPECT_EQ(supplies[0].type, "Mains");
    // An online file holding "0" gives false, which is kept apart from a missing file, as for BAT0
    // below.
    EXPECT_EQ(supplies[0].online, false);
    EXPECT_FALSE(supplies[0].status.has_value());
    EXPECT_EQ(supplies[1].name, "BAT0");
    EXPECT_EQ(supplies[1].scope, "System");
    EXPECT_EQ(supplies[1].status, "Discharging");
    EXPECT_FALSE(supplies[1].online.has_value());
}

TEST(SysfsPowerSource, MissingFolderGivesNoState) {
    testsupport::TempDir dir;
    SysfsPowerSource source(dir / "absent");
    EXPECT_EQ(source.currentState(), std::nullopt);
}

// One machine of the table. The name becomes part of the test's name, so it may hold only letters,
// digits and underscores and must be unique.
struct DecideCase {
    const char* name;
    std::map<std::string, Files> supplies;
    std::optional<PowerState> expected;
};

class SysfsPowerSourceDecide : public ::testing::TestWithParam<DecideCase> {};

// Goes through real files instead of ready-made records, so reading and deciding are tested
// together.
TEST_P(SysfsPowerSourceDecide, ReadsTheMachineState) {
    PowerSupplyTree tree;
    for (const auto& [name, files] : GetParam().supplies) tree.add(name, files);
    SysfsPowerSource source(tree.root());
    EXPECT_EQ(source.currentState(), GetParam().expected);
}

// Short names that keep the table below readable.
const PowerState ac = PowerState::acPower;
const PowerState battery = PowerState::battery;

// The rows fix an order of precedence. Any supply online means mains, even with the battery
// draining: in UsbCChargerOnline ADP1 says 0, but the USB source says 1. With the adapter offline,
// a battery of the machine's own means battery power, even when it reads Full. With no adapter
// listed, the battery's status decides: Discharging is battery, Not charging is mains. Batteries
// with scope Device are left out first, so an offline adapter beside a mouse's battery still gives
// mains, and the mouse's battery alone gives no state.
INSTANTIATE_TEST_SUITE_P(
    Cases, SysfsPowerSourceDecide,
    ::testing::Values(
        DecideCase{"Empty", {}, std::nullopt},
        DecideCase{"DesktopWithMainsOnly", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, ac},
        DecideCase{
            "LaptopPluggedIn",
            {{"AC", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Charging"}}}},
            ac},
        DecideCase{
            "LaptopUnplugged",
            {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}},
            battery},
        // Just unplugged with a full battery: the adapter says it is offline.
        DecideCase{"UnpluggedFullBattery",
                   {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Full"}}}},
                   battery},
        // An underpowered charger: online wins even while the battery drains.
        DecideCase{
            "MainsOnlineWhileDischarging",
            {{"AC", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}},
            ac},
        DecideCase{"UsbCChargerOnline",
                   {{"ADP1", {{"type", "Mains"}, {"online", "0"}}},
                    {"ucsi-source-psy-1", {{"type", "USB"}, {"online", "1"}}},
                    {"BAT1", {{"type", "Battery"}, {"status", "Charging"}}}},
                   ac},
        DecideCase{"BatteryOnlyNotDischarging", {{"BAT0", {{"type", "Battery"}, {"status", "Not charging"}}}}, ac},
        DecideCase{"BatteryOnlyDischarging", {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}}, battery},
        // A wireless mouse's battery is not the machine's.
        DecideCase{"PeripheralBatteryIgnored",
                   {{"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}}}},
                   std::nullopt},
        DecideCase{"PeripheralBatteryBesideDesktop",
                   {{"AC", {{"type", "Mains"}, {"online", "0"}}},
                    {"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}}}},
                   ac},
        DecideCase{"UpsDischarging", {{"ups", {{"type", "UPS"}, {"status", "Discharging"}}}}, battery}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine
