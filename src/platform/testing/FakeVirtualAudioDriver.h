#pragma once
// A virtual driver over an InMemoryAudioSystem: loading the device adds the
// sink and the source "Tessarine Audio" to that system (unless there), the
// fragment is only recorded, and the server kind, the failures and the
// restart commands are what the test sets. Thread-safe: the audio manager
// calls it from its worker thread while the test sets and reads it.

#include "platform/VirtualAudioDriver.h"
#include "platform/testing/InMemoryAudioSystem.h"

#include <mutex>

namespace tessarine::testing {

class FakeVirtualAudioDriver final : public VirtualAudioDriver {
public:
    explicit FakeVirtualAudioDriver(InMemoryAudioSystem& system) : system_(system) {}

    void setRunningServer(std::optional<SoundServerKind> kind) {
        locked([&] { server_ = kind; });
    }
    // Makes writeFragment throw FileWriteError with this text.
    void setWriteFailure(std::optional<std::string> message) {
        locked([&] { writeFailure_ = std::move(message); });
    }
    // Makes writeFragment throw std::runtime_error with this text, as an
    // error the caller does not expect would.
    void setUnexpectedFailure(std::optional<std::string> message) {
        locked([&] { unexpectedFailure_ = std::move(message); });
    }
    void setLoadStatus(AudioStatus status) {
        locked([&] { loadStatus_ = status; });
    }
    void setRestartCommands(std::vector<std::vector<std::string>> commands) {
        locked([&] { restart_ = std::move(commands); });
    }
    void setStillRunningCommand(std::optional<std::vector<std::string>> command) {
        locked([&] { stillRunning_ = std::move(command); });
    }

    // Kinds the fragment was written for, in order.
    std::vector<SoundServerKind> writtenFragments() const {
        std::lock_guard lock(mutex_);
        return written_;
    }
    int loads() const {
        std::lock_guard lock(mutex_);
        return loads_;
    }

    std::optional<SoundServerKind> runningServer() override {
        std::lock_guard lock(mutex_);
        return server_;
    }
    std::filesystem::path fragmentPath(SoundServerKind kind) const override;
    void writeFragment(SoundServerKind kind) override;
    AudioStatus loadVirtualDevice() override;
    std::vector<std::vector<std::string>> restartCommands(SoundServerKind) override {
        std::lock_guard lock(mutex_);
        return restart_;
    }
    std::optional<std::vector<std::string>> stillRunningCommand(SoundServerKind) override {
        std::lock_guard lock(mutex_);
        return stillRunning_;
    }

private:
    template <typename Change>
    void locked(Change change) {
        std::lock_guard lock(mutex_);
        change();
    }

    mutable std::mutex mutex_;
    InMemoryAudioSystem& system_;
    std::optional<SoundServerKind> server_ = SoundServerKind::pulseAudio;
    std::optional<std::string> writeFailure_;
    std::optional<std::string> unexpectedFailure_;
    AudioStatus loadStatus_ = kAudioStatusOK;
    std::vector<std::vector<std::string>> restart_{{"systemctl", "--user", "restart", "pulseaudio.service"}};
    std::optional<std::vector<std::string>> stillRunning_;
    std::vector<SoundServerKind> written_;
    int loads_ = 0;
};

}  // namespace tessarine::testing
