#pragma once
// Why routing through the multi-output device failed: a French description
// and a recovery suggestion for the learner. `unexpected` carries any other
// error an operation met, described by its own text, with no suggestion.

#include "platform/AudioSystem.h"

#include <exception>
#include <string>

namespace tessarine {

class DriverError final : public std::exception {
public:
    enum class Case {
        creationFailed,  // carries the server's status
        notInstalled,
        noOutputDevice,
        setDefaultFailed,
        manualActivationRequired,
        unexpected,  // carries the error's text
    };

    static DriverError creationFailed(AudioStatus status) { return DriverError(Case::creationFailed, status); }
    static DriverError notInstalled() { return DriverError(Case::notInstalled); }
    static DriverError noOutputDevice() { return DriverError(Case::noOutputDevice); }
    static DriverError setDefaultFailed() { return DriverError(Case::setDefaultFailed); }
    static DriverError manualActivationRequired() { return DriverError(Case::manualActivationRequired); }
    static DriverError unexpected(std::string message) { return DriverError(Case::unexpected, 0, std::move(message)); }

    Case kind() const { return case_; }
    // The status of creationFailed, else 0.
    AudioStatus status() const { return status_; }
    // The text of unexpected, else empty.
    const std::string& message() const { return message_; }
    std::string description() const;
    std::string recoverySuggestion() const;
    const char* what() const noexcept override { return what_.c_str(); }

    bool operator==(const DriverError& other) const {
        return case_ == other.case_ && status_ == other.status_ && message_ == other.message_;
    }

private:
    explicit DriverError(Case c, AudioStatus status = 0, std::string message = {})
        : case_(c), status_(status), message_(std::move(message)), what_(description()) {}

    Case case_;
    AudioStatus status_;
    std::string message_;
    std::string what_;
};

}  // namespace tessarine
