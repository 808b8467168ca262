#pragma once
// The services the diagnostic window and the troubleshooting tab are made
// from, all owned elsewhere (the composition root) and outliving them.

#include "diagnostics/SpeechEngineStatus.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace tessarine {

class BuildInformation;
class Clipboard;
class MachineFacts;
class MainQueue;
class SystemInformation;
class TessarineAudioManager;
class UrlOpener;
class UserDefaults;
class VirtualAudioDriver;

struct DiagnosticDependencies {
    // Reads the sound server on its worker for the device checks.
    TessarineAudioManager& audioManager;
    VirtualAudioDriver& virtualAudioDriver;
    SpeechEngineStatus& speech;
    SystemInformation& systemInformation;
    MachineFacts& machineFacts;
    BuildInformation& buildInformation;
    Clipboard& clipboard;
    UrlOpener& urlOpener;
    UserDefaults& defaults;
    MainQueue& mainQueue;  // its clock dates the report
    // The file test of the driver check.
    std::function<bool(const std::filesystem::path&)> pathExists = existsOnDisk;
    // The report's time zone (an Olson name); empty for the system's own.
    std::string timeZone;
    // The learner's home folder, written "~" in the report.
    std::string homeFolder = homeFolderOfThisProcess();

    static std::string homeFolderOfThisProcess() {
        const char* home = std::getenv("HOME");
        return home ? std::string(home) : std::string();
    }

    static bool existsOnDisk(const std::filesystem::path& path) {
        std::error_code ignored;
        return std::filesystem::exists(path, ignored);
    }
};

}  // namespace tessarine
