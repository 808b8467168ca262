#pragma once
// The composition root: the one place where the program's shared services
// are made, each on first use, from the Linux implementations of the
// platform interfaces, and handed to each other. Nothing else creates them;
// every service reaches the others through its constructor.
//
// Main (GUI) thread only. Make it after the QApplication: the main queue
// runs on Qt's event loop.

#include "audio/AudioOperationQueue.h"
#include "audio/SystemCapabilities.h"
#include "audio/TessarineAudioManager.h"
#include "platform/AudioSystem.h"
#include "platform/Clock.h"
#include "platform/GraphicsDevice.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/ProcessRunner.h"
#include "platform/SystemInformation.h"
#include "platform/UserDefaults.h"
#include "platform/VirtualAudioDriver.h"

#include <memory>

namespace tessarine {

class AppServices {
public:
    AppServices();
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    Clock& clock();
    MainQueue& mainQueue();
    Log& log();
    UserDefaults& defaults();
    NotificationCenter& notifications();
    ProcessRunner& processes();
    SystemInformation& systemInformation();
    GraphicsDeviceSource& graphics();

    AudioSystem& audioSystem();
    VirtualAudioDriver& virtualAudioDriver();
    AudioOperationQueue& audioOperations();
    TessarineAudioManager& audioManager();
    SystemCapabilities::GPUTier detectGPUTier();

private:
    template <typename T, typename Make>
    T& lazily(std::unique_ptr<T>& slot, Make make) {
        if (!slot) slot = make();
        return *slot;
    }

    // Declared in the order they may depend on each other, so that they
    // are destroyed the other way round.
    std::unique_ptr<Clock> clock_;
    std::unique_ptr<Log> log_;
    std::unique_ptr<MainQueue> mainQueue_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<NotificationCenter> notifications_;
    std::unique_ptr<ProcessRunner> processes_;
    std::unique_ptr<SystemInformation> systemInformation_;
    std::unique_ptr<GraphicsDeviceSource> graphics_;
    std::unique_ptr<AudioSystem> audioSystem_;
    std::unique_ptr<VirtualAudioDriver> virtualAudioDriver_;
    std::unique_ptr<AudioOperationQueue> audioOperations_;
    std::unique_ptr<TessarineAudioManager> audioManager_;
};

}  // namespace tessarine
