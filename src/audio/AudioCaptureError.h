/*
 * An exception value that pairs a reason with its finished text. Callers build one through the
 * static factories, since the constructor is private, so a device name can accompany
 * wrongInputDevice only. The text is composed during construction, and what() then just hands out
 * a pointer to it.
 */
#pragma once
// Why a capture could not start.

#include <exception>
#include <string>

namespace tessarine {

class AudioCaptureError final : public std::exception {
public:
    enum class Case {
        wrongInputDevice,  // carries the default input's name
        tessarineAudioNotInstalled,
        tessarineAudioDeviceNotFound,
        engineInitializationFailed,
        invalidAudioFormat,
    };

    static AudioCaptureError wrongInputDevice(std::string name) {
        return AudioCaptureError(Case::wrongInputDevice, std::move(name));
    }
    static AudioCaptureError tessarineAudioNotInstalled() {
        return AudioCaptureError(Case::tessarineAudioNotInstalled);
    }
    static AudioCaptureError tessarineAudioDeviceNotFound() {
        return AudioCaptureError(Case::tessarineAudioDeviceNotFound);
    }
    static AudioCaptureError engineInitializationFailed() {
        return AudioCaptureError(Case::engineInitializationFailed);
    }
    static AudioCaptureError invalidAudioFormat() { return AudioCaptureError(Case::invalidAudioFormat); }

    Case kind() const { return case_; }
    // The default input's name for wrongInputDevice, else empty.
    const std::string& deviceName() const { return deviceName_; }
    // The text shown to the learner.
    std::string description() const;
    const char* what() const noexcept override { return what_.c_str(); }

    // The text is not compared, because it follows entirely from the two fields that are.
    bool operator==(const AudioCaptureError& other) const {
        return case_ == other.case_ && deviceName_ == other.deviceName_;
    }

private:
    explicit AudioCaptureError(Case c, std::string name = {})
        : case_(c), deviceName_(std::move(name)), what_(description()) {}

    // Declaration order matters: members are initialised in this order, and what_ is built by
    // description(), which reads case_ and deviceName_. Moving what_ above them would read
    // uninitialised members.
    Case case_;
    std::string deviceName_;
    std::string what_;
};

}  // namespace tessarine
