/*
 * Checks two decisions about the windowing system: which Qt platform plugin to ask for, given the
 * environment, and what to print about the platform in use. Both tests walk a table of cases. The
 * first feeds the environment through a lookup function, so the real variables of the machine play
 * no part; the second passes platform names directly.
 */
#include "app/WindowPlatform.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tessarine {
namespace {

TEST(WindowPlatformTest, AsksForXWaylandOnWaylandSessions) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, "xcb"},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, std::nullopt},  // no XWayland: Wayland it is
        {{{"DISPLAY", ":0"}}, std::nullopt},                 // plain X11 session
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}}, std::nullopt},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}}, std::nullopt},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", ""}}, "xcb"},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Keeps an unset variable (no value) apart from one set to an empty string. The table
        // covers both: an empty DISPLAY gives no plugin, and an empty QT_QPA_PLATFORM still gives
        // "xcb".
        const auto plugin = preferredPlatformPlugin([&](const char* name) -> std::optional<std::string> {
            const auto it = c.environment.find(name);
            if (it == c.environment.end()) return std::nullopt;
            return it->second;
        });
        std::string described;
        // Spells out the environment, since the rows have no names to tell a failure by.
        for (const auto& [k, v] : c.environment) described += k + "=" + v + " ";
        EXPECT_EQ(plugin, c.expected) << described;
    }
}

TEST(WindowPlatformTest, ConsoleNamesThePlatformAndWhatWaylandItselfLacks) {
    struct Case {
        const char* platform;
        bool waylandItself;
    };
    const Case cases[] = {
        {"xcb", false},
        {"offscreen", false},
        {"wayland", true},
        {"wayland-egl", true},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines = platformLines(c.platform);
        ASSERT_FALSE(lines.empty()) << c.platform;
        EXPECT_NE(lines.front().find(c.platform), std::string::npos) << lines.front();
        std::string all;
        for (const std::string& line : lines) all += line + "\n";
        // Both sides are booleans, so this also fails when the Wayland text turns up for "xcb" or
        // "offscreen".
        EXPECT_EQ(all.find("Wayland itself") != std::string::npos, c.waylandItself) << all;
        // Windows place themselves exactly where the platform is not Wayland itself; "wayland-egl"
        // counts as Wayland just as "wayland" does.
        EXPECT_EQ(windowsPlaceThemselves(c.platform), !c.waylandItself) << c.platform;
        if (c.waylandItself) {
            EXPECT_NE(all.find("QT_QPA_PLATFORM=xcb"), std::string::npos) << all;
        }
    }
}

}  // namespace
}  // namespace tessarine
