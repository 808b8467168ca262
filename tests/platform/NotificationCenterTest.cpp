/*
 * Registers observers by name, posts notifications and checks who was called, with what and on
 * which thread. Delivery happens inside post, so results can be read as soon as it returns. An
 * observer lasts as long as the token that addObserver gave for it: the later tests reset, move
 * and outlive these tokens to check when delivery stops.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tessarine {

namespace {

TEST(NotificationCenter, DeliversByNameWithObjectAndUserInfoOnThePostingThread) {
    NotificationCenter center;
    std::vector<std::string> seen;
    std::thread::id deliveredOn;
    auto token = center.addObserver("TessarineAudioDeviceChanged", [&](const Notification& n) {
        seen.push_back(n.objectString().value_or("<none>"));
        deliveredOn = std::this_thread::get_id();
    });
    auto other = center.addObserver("CaptureStatusChanged", [&](const Notification& n) {
        seen.push_back(n.userInfo.at("isCapturing").get<bool>() ? "capturing" : "idle");
    });

    center.post("TessarineAudioDeviceChanged", std::string("stop"));
    center.post("TessarineAudioDeviceChanged");
    center.post("TessarineAudioDeviceChanged", 42);  // not text
    center.post("CaptureStatusChanged", {}, {{"isCapturing", false}});
    // The join comes before the checks, so the plain variables are not read while the other thread
    // writes them. This last delivery leaves that thread's id in deliveredOn.
    std::thread([&] { center.post("TessarineAudioDeviceChanged", std::string("start")); }).join();

    EXPECT_EQ(seen, (std::vector<std::string>{"stop", "<none>", "<none>", "idle", "start"}));
    EXPECT_NE(deliveredOn, std::this_thread::get_id());
}

TEST(NotificationCenter, DestroyedTokenStopsDeliveryEvenDuringAPost) {
    NotificationCenter center;
    int first = 0, second = 0;
    // Declared before the first observer so that its callback can reset it.
    NotificationCenter::Token b;
    auto a = center.addObserver("ClearTranslations", [&](const Notification&) {
        ++first;
        b.reset();  // the second observer goes away before it is reached
    });
    b = center.addObserver("ClearTranslations", [&](const Notification&) { ++second; });
    center.post("ClearTranslations");
    center.post("ClearTranslations");
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);
}

TEST(NotificationCenter, TokenOutlivingTheCenterIsHarmless) {
    int calls = 0;
    // Declared outside the block, so it still exists when the center has been destroyed.
    NotificationCenter::Token token;
    {
        NotificationCenter center;
        token = center.addObserver("x", [&](const Notification&) { ++calls; });
        center.post("x");
        EXPECT_TRUE(token);
    }
    token.reset();
    EXPECT_FALSE(token) << "reset empties the token even after the center went";
    token.reset();  // a second reset is as harmless
    EXPECT_EQ(calls, 1);

    // A token moved out of scope still removes its observer from a live center.
    NotificationCenter center;
    {
        NotificationCenter::Token moved;
        {
            auto original = center.addObserver("y", [&](const Notification&) { ++calls; });
            // The original is destroyed right after this move and must leave the observer in
            // place.
            moved = std::move(original);
        }
        center.post("y");
        EXPECT_EQ(calls, 2) << "the moved-from token did not remove the observer";
    }
    center.post("y");
    EXPECT_EQ(calls, 2) << "the moved-to token removed it when it went";
}

}  // namespace

}  // namespace tessarine
