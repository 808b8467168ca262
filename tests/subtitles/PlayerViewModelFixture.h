#pragma once
// The live-session coordinator over the real capture service (on a scripted
// audio engine and an in-memory device graph), the real engine manager with
// scripted engines (the on-device transducer is timed, the remote one is
// not), a scripted translator and a session store in a temporary folder. The
// main queue is manual; work that other threads post (the engine manager's
// selection, the capture stop) is waited for with a bounded wait while the
// queue runs.

#include "audio/AudioCaptureEngine.h"
#include "language/DifficultyScorer.h"
#include "learner/ParetoProficiencyCalculator.h"
#include "learner/TranscriptionRepository.h"
#include "learner/WordTracker.h"
#include "model/testing/InMemoryUserProfileHolder.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeSampleRateConverter.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ScriptedAudioEngine.h"
#include "speech/ASREngineManager.h"
#include "speech/testing/ScriptedASREngine.h"
#include "speech/testing/ScriptedTimedASREngine.h"
#include "subtitles/PlayerViewModel.h"
#include "subtitles/testing/ScriptedTranslator.h"
#include "subtitles/testing/TableWordLookup.h"
#include "support/RunningAsync.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessarine::testsupport {

// A permission the test answers.
class ScriptedPermission final : public AudioCapturePermission {
public:
    AudioCaptureAuthorization status() const override { return status_; }
    void request(std::function<void(bool granted)> completion) override {
        ++requests;
        if (holdAnswer)
            held = std::move(completion);
        else
            completion(grantOnRequest);
    }
    // Gives the held answer.
    void answer(bool granted) {
        if (auto completion = std::exchange(held, nullptr)) completion(granted);
    }
    AudioCaptureAuthorization status_ = AudioCaptureAuthorization::authorized;
    bool grantOnRequest = true;
    bool holdAnswer = false;
    std::function<void(bool)> held;
    int requests = 0;
};

// The remote engine slot of the manager, holding a scripted engine.
class ScriptedRemoteEngine final : public RemoteEngineProvider {
public:
    explicit ScriptedRemoteEngine(std::shared_ptr<ASREngine> engine) : engine_(std::move(engine)) {}
    std::shared_ptr<ASREngine> engine() override { return engine_; }
    void loadStoredKey() override {}

private:
    std::shared_ptr<ASREngine> engine_;
};

// A timed engine whose recognition start can be made to fail.
class FailingStartTimedEngine final : public testing::ScriptedTimedASREngine {
public:
    using ScriptedTimedASREngine::ScriptedTimedASREngine;
    void startRecognition(Language language) override {
        if (failStart) throw ASREngineError::recognitionNotAvailable("no recogniser");
        ScriptedTimedASREngine::startRecognition(language);
    }
    bool failStart = false;
};

// Every "CaptureStatusChanged" and "TessarineAudioCaptureStopped", in order.
class NotificationRecorder {
public:
    explicit NotificationRecorder(NotificationCenter& center) {
        tokens_.push_back(center.addObserver("CaptureStatusChanged", [this](const Notification& n) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::string("CaptureStatusChanged:") +
                              (n.userInfo.value("isCapturing", false) ? "true" : "false"));
        }));
        tokens_.push_back(center.addObserver("TessarineAudioCaptureStopped", [this](const Notification&) {
            std::lock_guard lock(mutex_);
            events_.push_back("TessarineAudioCaptureStopped");
        }));
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<NotificationCenter::Token> tokens_;
};

// The scripted engines, made through a gate: while it is held, making an
// engine (the capture start's first step on the audio engine) waits until it
// is released (at most a minute), as a sound server that is slow to
// answer makes it wait. Records the thread each engine was made on.
class GatedAudioEngineFactory final : public AudioEngineFactory {
public:
    explicit GatedAudioEngineFactory(testing::ScriptedAudioEngineFactory& engines) : engines_(engines) {}
    std::unique_ptr<AudioEngine> makeEngine() override {
        std::unique_lock lock(mutex_);
        makers_.push_back(std::this_thread::get_id());
        ++waiting_;
        released_.wait_for(lock, std::chrono::seconds(60), [this] { return !held_; });
        --waiting_;
        lock.unlock();
        return engines_.makeEngine();
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    bool isWaiting() const {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }
    std::vector<std::thread::id> makers() const {
        std::lock_guard lock(mutex_);
        return makers_;
    }

private:
    testing::ScriptedAudioEngineFactory& engines_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    int waiting_ = 0;
    std::vector<std::thread::id> makers_;
};

class PlayerViewModelFixture : public ::testing::Test {
public:
    static constexpr AudioFormat kNative{48000.0, 2};

    void SetUp() override {
        audioSystem.addOutputDevice("Speakers", "speakers");
        audioSystem.addOutputDevice("Tessarine Audio", "tessarine_audio");
        virtualInput = audioSystem.addInputDevice("Tessarine Audio", "tessarine_audio_input");
        audioSystem.setDefault(AudioScope::input, virtualInput);
        // The store reads its folder on a thread of its own; taken in here,
        // so what that read logs never lands in the middle of a test.
        store.flush();
    }
    void TearDown() override {
        coordinator.reset();
        capture.stop();
    }

    // The remote engine as the learner's choice (the default is the
    // on-device transducer).
    void chooseRemoteEngine() { defaults.setValue(ASREngineManager::kSelectedEngineKey, "gpt-live-transcribe"); }

    PlayerViewModel& make() {
        manager = std::make_unique<ASREngineManager>(ASREngineManager::Engines{transducer, &remoteSlot, nullptr},
                                                     defaults, queue, log);
        coordinator = std::make_unique<PlayerViewModel>(
            PlayerViewModel::Services{profile, tracker, capture, permission, *manager, translator, store, notifications,
                                      queue, log, words, scorer, defaults});
        statuses.clear();
        statusObserver = coordinator->observe([this](const PlayerViewModel::State& state) {
            if (statuses.empty() || !(statuses.back() == state.captureStatus)) statuses.push_back(state.captureStatus);
        });
        return *coordinator;
    }
    PlayerViewModel& vm() { return *coordinator; }

    // Runs the main queue until `condition` holds (at most a minute, for a
    // loaded machine).
    bool waitUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            queue.runPending();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
    }
    // Runs a coroutine of the coordinator to its end.
    void run(Async<void> body) {
        RunningAsync<void> running(std::move(body));
        ASSERT_TRUE(waitUntil([&] { return running.isFinished(); })) << "the operation did not finish";
        queue.runPending();
    }
    void start() {
        run(vm().performCaptureLifecycle([this] { return vm().startCapture(); }));
    }
    void stop() {
        run(vm().performCaptureLifecycle([this] { return vm().stopCapture(); }));
    }
    // Runs the main queue until the starts, stops, pauses and resumes asked
    // so far have ended (their audio steps run on a worker).
    void finishCaptureSteps() {
        queue.runPending();  // those asked through a turn of the queue take their place first
        run(vm().performCaptureLifecycle([]() -> Async<void> { co_return; }));
    }
    // One 4096-frame tap buffer of the native format.
    bool deliverTap() {
        const auto input = audioEngines.latest();
        if (!input) return false;
        const bool delivered = input->deliver(testing::constantBuffer(kNative, 4096), tapSampleTime);
        tapSampleTime += 4096;
        return delivered;
    }
    // A final text from the remote engine, placed on the rolling line.
    void sayFinal(const std::string& text) {
        remote->emitText(text, true);
        queue.runPending();
        queue.runPending();
    }
    std::vector<std::string> historyTexts() const {
        std::vector<std::string> out;
        for (const auto& s : coordinator->state().segmentHistory) out.push_back(s.originalText);
        return out;
    }
    static std::vector<std::string> texts(const TranscriptionSession& session) {
        std::vector<std::string> out;
        for (const auto& s : session.segments) out.push_back(s.text);
        return out;
    }

    testing::ManualMainQueue queue;
    testing::CapturingLog log;
    NotificationCenter notifications;
    NotificationRecorder recorded{notifications};
    testing::InMemoryAudioSystem audioSystem;
    testing::ScriptedAudioEngineFactory audioEngines;
    GatedAudioEngineFactory engineGate{audioEngines};
    testing::FakeSampleRateConverterFactory converters;
    ScriptedPermission permission;
    AudioCaptureEngine capture{audioSystem, engineGate, converters, permission, queue, log};
    AudioDeviceID virtualInput = 0;
    std::int64_t tapSampleTime = 0;

    MemoryUserDefaults defaults;
    std::shared_ptr<FailingStartTimedEngine> transducer = std::make_shared<FailingStartTimedEngine>(queue);
    std::shared_ptr<testing::ScriptedASREngine> remote = std::make_shared<testing::ScriptedASREngine>(queue);
    ScriptedRemoteEngine remoteSlot{remote};
    std::unique_ptr<ASREngineManager> manager;

    TempDir dir;
    testing::InMemoryUserProfileHolder profile;
    WordTracker tracker{queue, log, dir / "word_encounters.json"};
    testing::ScriptedTranslator translator{queue};
    AtomicWriteFaults storeFaults;  // none until a test sets one
    TranscriptionRepository store{queue, log, dir.path(), &storeFaults};
    // Frequency lists (none unless a test writes one) and word glosses.
    TempDir resources;
    ParetoProficiencyCalculator calculator{queue, log, resources.path()};
    DifficultyScorer scorer{calculator, log};
    testing::TableWordLookup words{queue};

    std::unique_ptr<PlayerViewModel> coordinator;
    std::vector<PlayerViewModel::CaptureStatus> statuses;
    Subscription statusObserver;
};

}  // namespace tessarine::testsupport
