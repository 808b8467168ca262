#pragma once
// Permission to record the sound the computer plays. Linux has no such
// permission: LinuxAudioCapturePermission answers "authorised" at once. The
// interface stays so that the capture start keeps its permission step and
// tests can play a refusal.

#include <functional>

namespace tessarine {

enum class AudioCaptureAuthorization { notDetermined, authorized, denied, restricted };

class AudioCapturePermission {
public:
    virtual ~AudioCapturePermission() = default;
    virtual AudioCaptureAuthorization status() const = 0;
    // Asks the user; `completion` receives the answer, possibly at once on the
    // calling thread.
    virtual void request(std::function<void(bool granted)> completion) = 0;
};

class LinuxAudioCapturePermission final : public AudioCapturePermission {
public:
    AudioCaptureAuthorization status() const override { return AudioCaptureAuthorization::authorized; }
    void request(std::function<void(bool granted)> completion) override { completion(true); }
};

}  // namespace tessarine
