/*
 * Payloads of the capture notifications are built and read here, in pairs that share a key. The
 * readers go through one strict lookup, so a malformed payload counts as no answer rather than an
 * error.
 */
#include "model/CaptureNotifications.h"

#include <nlohmann/json.hpp>

namespace tessarine::capture_notifications {

namespace {

std::optional<bool> booleanUnder(const nlohmann::json& userInfo, const char* key) {
    if (!userInfo.is_object()) return std::nullopt;
    const auto it = userInfo.find(key);
    // The type test comes before get<bool>, which would throw on another type. A 1 or a "true"
    // therefore gives none, as a missing key does.
    if (it == userInfo.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace

std::optional<bool> requestedCaptureState(const nlohmann::json& userInfo) { return booleanUnder(userInfo, "start"); }

bool captureStateAfterRequest(const nlohmann::json& userInfo, bool isCapturing) {
    // While capturing, {"start": true} keeps true, whereas an empty payload gives false, the flip.
    return requestedCaptureState(userInfo).value_or(!isCapturing);
}

nlohmann::json toggleUserInfo(std::optional<bool> start) {
    // A default json value is null; starting from object() makes the flip payload {}.
    nlohmann::json info = nlohmann::json::object();
    if (start) info["start"] = *start;
    return info;
}

std::optional<bool> announcedCaptureState(const nlohmann::json& userInfo) {
    return booleanUnder(userInfo, "isCapturing");
}

nlohmann::json statusUserInfo(bool isCapturing) { return nlohmann::json{{"isCapturing", isCapturing}}; }

std::optional<bool> announcedPauseState(const nlohmann::json& userInfo) { return booleanUnder(userInfo, "isPaused"); }

nlohmann::json pauseUserInfo(bool isPaused) { return nlohmann::json{{"isPaused", isPaused}}; }

}  // namespace tessarine::capture_notifications
