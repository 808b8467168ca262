/*
 * Checks how capture messages carry an on or off state in a JSON payload. Payload builders feed
 * the matching readers, and hand-made payloads show that a reader yields a value only for a real
 * JSON boolean. The last test combines the reader with the current state: a readable request wins,
 * otherwise the state is flipped.
 */
#include "model/CaptureNotifications.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tessarine::capture_notifications {
namespace {

TEST(CaptureNotificationsTest, TogglePayloadReadsOnlyABoolean) {
    struct Case {
        nlohmann::json info;
        std::optional<bool> expected;
    };
    // Text "true" and the number 1 are not converted to a boolean. A payload that is null instead
    // of an object also yields no value.
    const Case cases[] = {
        {nlohmann::json::object(), std::nullopt},     {nlohmann::json{{"start", true}}, true},
        {nlohmann::json{{"start", false}}, false},    {nlohmann::json{{"start", "true"}}, std::nullopt},
        {nlohmann::json{{"start", 1}}, std::nullopt}, {nlohmann::json(nullptr), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(requestedCaptureState(c.info), c.expected) << c.info.dump();
    }
    EXPECT_EQ(requestedCaptureState(toggleUserInfo(true)), true);
    // A toggle built without a desired state must read back as absent, not as false, because
    // absence means "flip" to the receiver.
    EXPECT_EQ(requestedCaptureState(toggleUserInfo(std::nullopt)), std::nullopt);
}

TEST(CaptureNotificationsTest, StatusGivenAsTextIsIgnored) {
    EXPECT_EQ(announcedCaptureState(nlohmann::json{{"isCapturing", "true"}}), std::nullopt);
    EXPECT_EQ(announcedCaptureState(nlohmann::json::object()), std::nullopt);
    EXPECT_EQ(announcedCaptureState(statusUserInfo(false)), false);
    EXPECT_EQ(announcedCaptureState(statusUserInfo(true)), true);
}

TEST(CaptureNotificationsTest, RequestGivesTheDesiredStateOrFlips) {
    struct Case {
        nlohmann::json info;
        bool isCapturing;
        bool expected;
    };
    // The last row holds text where a boolean belongs. It counts as no request, so a running
    // capture flips to stopped: info {"start": "yes"} with capturing true gives false.
    const Case cases[] = {
        {toggleUserInfo(true), true, true},  // asked to start while running: keeps running
        {toggleUserInfo(true), false, true},
        {toggleUserInfo(false), false, false},
        {toggleUserInfo(false), true, false},
        {toggleUserInfo(std::nullopt), true, false},  // no user info: flips
        {toggleUserInfo(std::nullopt), false, true},
        {nlohmann::json{{"start", "yes"}}, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(captureStateAfterRequest(c.info, c.isCapturing), c.expected)
            << c.info.dump() << " while capturing=" << c.isCapturing;
    }
}

}  // namespace
}  // namespace tessarine::capture_notifications
