#pragma once
// The in-process notifications that carry capture control and capture state
// between the shell (tray menu, URL commands), the companion link, the
// live-session coordinator and the capture's recovery (audio/CaptureRecovery).
// All are posted on the shared NotificationCenter.
//
//   "MenuBarToggleCapture"  no object; user info none, or {"start": Bool}
//   "CaptureStatusChanged"  no object; user info {"isCapturing": Bool}
//   "CapturePauseChanged"   no object; user info {"isPaused": Bool}: the
//                           running capture was paused or resumed (a stop
//                           ends a pause too)
//   "MenuBarResumeCapture"  no object; user info none: resume a paused capture
//
// Between the live session and the capture's recovery, the object a text:
//   "TessarineAudioCaptureLost"           the recording ended by itself and
//                                         the session stopped; the server's reason
//   "TessarineAudioCaptureStartFailed"    a start of the capture failed; its text
//   "TessarineAudioDefaultOutputChanged"  while capturing, the server's default
//                                         output is another device; its name
//   "TessarineAudioRoutingLost"           the routing could not follow a new
//                                         output; no object
//   "TessarineAudioOutputRemoved"         while listening or paused, an output
//                                         of the server went away; no object
//
// Every poster and observer reads and writes the payloads through the
// functions below, so the rules live in one place.

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace tessarine::capture_notifications {

inline constexpr const char* kToggleCapture = "MenuBarToggleCapture";
inline constexpr const char* kCaptureStatusChanged = "CaptureStatusChanged";
inline constexpr const char* kCaptureLost = "TessarineAudioCaptureLost";
inline constexpr const char* kCaptureStartFailed = "TessarineAudioCaptureStartFailed";
inline constexpr const char* kDefaultOutputChanged = "TessarineAudioDefaultOutputChanged";
inline constexpr const char* kRoutingLost = "TessarineAudioRoutingLost";
inline constexpr const char* kOutputRemoved = "TessarineAudioOutputRemoved";
inline constexpr const char* kCapturePauseChanged = "CapturePauseChanged";
inline constexpr const char* kResumeCapture = "MenuBarResumeCapture";

// The capture state a "MenuBarToggleCapture" asks for: the Boolean under
// "start"; none (flip the current state) without it or when it is not a Boolean.
std::optional<bool> requestedCaptureState(const nlohmann::json& userInfo);

// The capture state once a "MenuBarToggleCapture" is handled while capture
// runs (`isCapturing`) or not: the state asked for, else the other one.
bool captureStateAfterRequest(const nlohmann::json& userInfo, bool isCapturing);

// User info of a "MenuBarToggleCapture": {"start": start}, or empty for a flip.
nlohmann::json toggleUserInfo(std::optional<bool> start);

// The state a "CaptureStatusChanged" announces: the Boolean under
// "isCapturing"; none (the receiver changes nothing) otherwise.
std::optional<bool> announcedCaptureState(const nlohmann::json& userInfo);

// User info of a "CaptureStatusChanged".
nlohmann::json statusUserInfo(bool isCapturing);

// The pause state a "CapturePauseChanged" announces; none otherwise.
std::optional<bool> announcedPauseState(const nlohmann::json& userInfo);
nlohmann::json pauseUserInfo(bool isPaused);

}  // namespace tessarine::capture_notifications
