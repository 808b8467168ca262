#pragma once
// The diagnostic's services for its tests: the audio manager over an
// in-memory device graph and a fake driver, the manual main queue, a speech
// engine that the test sets, fixed machine facts, a clipboard and a URL
// opener that record, and a file test that sees the fragments the driver
// wrote plus the paths the test adds.

#include "audio/TessarineAudioManager.h"
#include "diagnostics/DiagnosticViewModel.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeBuildInformation.h"
#include "platform/testing/FakeClipboard.h"
#include "platform/testing/FakeMachineFacts.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/FakeSystemInformation.h"
#include "platform/testing/FakeUrlOpener.h"
#include "platform/testing/FakeVirtualAudioDriver.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ManualMainQueue.h"

#include <algorithm>
#include <memory>
#include <set>

namespace tessarine::testsupport {

// A speech engine whose readiness the test sets; a selection loads for
// `loadTime` and then succeeds.
class FakeSpeechEngineStatus final : public SpeechEngineStatus {
public:
    explicit FakeSpeechEngineStatus(MainQueue& queue) : queue_(queue) {}

    ASRModel selected = ASRModel::parakeetV3;
    bool ready = false;
    std::optional<std::string> error;
    std::vector<ASRModel> selections;
    Duration loadTime = seconds(2);

    ASRModel selectedEngineType() const override { return selected; }
    bool isEngineReady() const override { return ready; }
    std::optional<std::string> errorMessage() const override { return error; }
    void selectEngine(ASRModel model, std::function<void()> completion) override {
        selections.push_back(model);
        selected = model;
        ready = false;
        error.reset();
        queue_.postAfter(loadTime, [this, completion = std::move(completion)] {
            ready = true;
            if (completion) completion();
        });
    }

private:
    MainQueue& queue_;
};

// What the diagnostic needs beside the audio manager: a speech engine,
// fixed machine facts, a clipboard and a URL opener that record, and the
// files the test adds.
struct DiagnosticDoubles {
    explicit DiagnosticDoubles(MainQueue& main) : speech(main) {}

    FakeSpeechEngineStatus speech;
    testing::FakeSystemInformation systemInformation;
    testing::FakeMachineFacts machine;
    testing::FakeBuildInformation build;
    testing::FakeClipboard clipboard;
    testing::FakeUrlOpener urls;
    std::set<std::filesystem::path> files;

    // A file test that sees the files added and the fragments the driver wrote.
    bool exists(const std::filesystem::path& path, const testing::FakeVirtualAudioDriver& fragments) const {
        if (files.count(path)) return true;
        const auto& written = fragments.writtenFragments();
        return std::any_of(written.begin(), written.end(),
                           [&](SoundServerKind kind) { return fragments.fragmentPath(kind) == path; });
    }
    DiagnosticDependencies dependencies(TessarineAudioManager& manager, VirtualAudioDriver& driver,
                                        const testing::FakeVirtualAudioDriver& fragments, UserDefaults& defaults,
                                        MainQueue& main) {
        return DiagnosticDependencies{
            manager,
            driver,
            speech,
            systemInformation,
            machine,
            build,
            clipboard,
            urls,
            defaults,
            main,
            [this, &fragments](const std::filesystem::path& path) { return exists(path, fragments); },
            "Europe/Paris"};
    }
};

// The main queue, made before the doubles that post to it.
struct DiagnosticMainQueue {
    testing::ManualMainQueue main;
};

struct DiagnosticRig : DiagnosticMainQueue, DiagnosticDoubles {
    testing::InMemoryAudioSystem system;
    testing::FakeVirtualAudioDriver driver{system};
    testing::FakeProcessRunner processes;
    AudioOperationQueue operations{main, BlockingCalls::onCallingThread};
    NotificationCenter notifications;
    MemoryUserDefaults defaults;
    testing::CapturingLog log;
    TessarineAudioManager manager{system, driver, processes, operations, notifications, defaults, main, log};

    AudioDeviceID speakers = system.addOutputDevice("Built-in Audio Analog Stereo", "alsa_output.analog-stereo");
    AudioDeviceID microphone = system.addInputDevice("Built-in Audio Microphone", "alsa_input.analog-stereo");

    DiagnosticRig() : DiagnosticDoubles(main) {
        system.setDefault(AudioScope::output, speakers);
        system.setDefault(AudioScope::input, microphone);
    }

    DiagnosticDependencies dependencies() {
        return DiagnosticDoubles::dependencies(manager, driver, driver, defaults, main);
    }
    std::unique_ptr<DiagnosticViewModel> makeModel() { return std::make_unique<DiagnosticViewModel>(dependencies()); }

    // The driver's fragment on disk and its device in the server.
    void installDriver() {
        files.insert(driver.fragmentPath(SoundServerKind::pulseAudio));
        addVirtualDevice();
    }
    void addVirtualDevice() {
        system.addOutputDevice("Tessarine Audio", "tessarine_audio");
        virtualInput = system.addInputDevice("Tessarine Audio", "tessarine_audio_input");
    }
    // A multi-output device of the speakers and the virtual device.
    AudioDeviceID addMultiOutput() {
        AggregateDeviceDescription description;
        description.name = "Tessarine Multi-Output";
        description.uid = "com.tessarine.multioutput.test";
        description.subDeviceUIDs = {"alsa_output.analog-stereo", "tessarine_audio"};
        description.masterUID = "alsa_output.analog-stereo";
        description.stacked = true;
        return system.createAggregateDevice(description).device;
    }
    // Everything in place: driver, multi-output as default output, the
    // virtual device as default input, a ready engine.
    void configureEverything() {
        installDriver();
        system.setDefault(AudioScope::output, addMultiOutput());
        system.setDefault(AudioScope::input, virtualInput);
        speech.ready = true;
    }

    void settle() { main.advance(seconds(30)); }

    AudioDeviceID virtualInput = 0;
};

}  // namespace tessarine::testsupport
