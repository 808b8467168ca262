#pragma once
// What the audio setup screens show about the virtual device.

#include <ostream>

namespace tessarine {

enum class DriverStatus {
    checking,                // nothing known yet
    notInstalled,            // no virtual device in the system
    installedNotConfigured,  // virtual device present, routing not in place
    configured,              // a routing device exists and the default output goes through the virtual device
};

inline const char* driverStatusName(DriverStatus status) {
    switch (status) {
        case DriverStatus::checking: return "checking";
        case DriverStatus::notInstalled: return "notInstalled";
        case DriverStatus::installedNotConfigured: return "installedNotConfigured";
        case DriverStatus::configured: return "configured";
    }
    return "checking";
}

inline std::ostream& operator<<(std::ostream& out, DriverStatus status) { return out << driverStatusName(status); }

}  // namespace tessarine
