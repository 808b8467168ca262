#include "app/AppServices.h"

#include "platform/JsonFileUserDefaults.h"
#include "platform/linux/LinuxSystemInformation.h"
#include "platform/linux/PosixProcessRunner.h"
#include "platform/linux/SysfsGraphicsDeviceSource.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "platform/pulse/PulseVirtualAudioDriver.h"
#include "platform/qt/QtMainQueue.h"

namespace tessarine {

AppServices::AppServices() = default;

AppServices::~AppServices() {
    // The manager's pending operations go before what they use.
    audioManager_.reset();
    audioOperations_.reset();
}

Clock& AppServices::clock() {
    return lazily(clock_, [] { return std::make_unique<SystemClock>(); });
}

Log& AppServices::log() {
    return lazily(log_, [] { return std::make_unique<StderrLog>(); });
}

MainQueue& AppServices::mainQueue() {
    return lazily(mainQueue_, [this] { return std::make_unique<QtMainQueue>(clock()); });
}

UserDefaults& AppServices::defaults() {
    return lazily(defaults_,
                  [this] { return std::make_unique<JsonFileUserDefaults>(JsonFileUserDefaults::defaultPath(), log()); });
}

NotificationCenter& AppServices::notifications() {
    return lazily(notifications_, [] { return std::make_unique<NotificationCenter>(); });
}

ProcessRunner& AppServices::processes() {
    return lazily(processes_, [] { return std::make_unique<PosixProcessRunner>(); });
}

SystemInformation& AppServices::systemInformation() {
    return lazily(systemInformation_, [] { return std::make_unique<LinuxSystemInformation>(); });
}

GraphicsDeviceSource& AppServices::graphics() {
    return lazily(graphics_, [] { return std::make_unique<SysfsGraphicsDeviceSource>(); });
}

AudioSystem& AppServices::audioSystem() {
    return lazily(audioSystem_, [] { return std::make_unique<PulseAudioSystem>(); });
}

VirtualAudioDriver& AppServices::virtualAudioDriver() {
    return lazily(virtualAudioDriver_, [this] { return std::make_unique<PulseVirtualAudioDriver>(processes()); });
}

AudioOperationQueue& AppServices::audioOperations() {
    return lazily(audioOperations_, [this] { return std::make_unique<AudioOperationQueue>(mainQueue()); });
}

TessarineAudioManager& AppServices::audioManager() {
    return lazily(audioManager_, [this] {
        return std::make_unique<TessarineAudioManager>(audioSystem(), virtualAudioDriver(), processes(),
                                                       audioOperations(), notifications(), defaults(), mainQueue(),
                                                       log());
    });
}

SystemCapabilities::GPUTier AppServices::detectGPUTier() { return SystemCapabilities::detectGPUTier(graphics(), log()); }

}  // namespace tessarine
