#pragma once
// Why installing the virtual device or restarting the sound server failed:
// a French description and a recovery suggestion for the learner.

#include <exception>
#include <string>

namespace tessarine {

class DriverInstallationError final : public std::exception {
public:
    enum class Case {
        installationFailed,  // carries a message
        restartFailed,       // carries a message
        driverNotInBundle,
        scriptCreationFailed,
        // No sound server answers before the installation.
        noSoundServer,
        // The sound server did not answer again after its restart.
        soundServerNotBack,
    };

    static DriverInstallationError installationFailed(std::string message) {
        return DriverInstallationError(Case::installationFailed, std::move(message));
    }
    static DriverInstallationError restartFailed(std::string message) {
        return DriverInstallationError(Case::restartFailed, std::move(message));
    }
    static DriverInstallationError driverNotInBundle() { return DriverInstallationError(Case::driverNotInBundle); }
    static DriverInstallationError scriptCreationFailed() {
        return DriverInstallationError(Case::scriptCreationFailed);
    }
    static DriverInstallationError noSoundServer() { return DriverInstallationError(Case::noSoundServer); }
    static DriverInstallationError soundServerNotBack() { return DriverInstallationError(Case::soundServerNotBack); }

    Case kind() const { return case_; }
    const std::string& message() const { return message_; }
    std::string description() const;
    std::string recoverySuggestion() const;
    const char* what() const noexcept override { return what_.c_str(); }

    bool operator==(const DriverInstallationError& other) const {
        return case_ == other.case_ && message_ == other.message_;
    }

private:
    explicit DriverInstallationError(Case c, std::string message = {})
        : case_(c), message_(std::move(message)), what_(description()) {}

    Case case_;
    std::string message_;
    std::string what_;
};

}  // namespace tessarine
