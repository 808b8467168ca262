// The diagnostic's checks and fixes over the audio manager as the program
// runs it, its calls on the operation queue's worker, over doubles that note
// every call made on the main thread: each action ends with the outcome the
// server's state gives and with no call to the server or a program on the
// main thread; a step shows checking until the manager's reading is back.

#include "diagnostics/DiagnosticViewModel.h"

#include "support/DiagnosticRig.h"
#include "support/WatchedAudioRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tessarine {
namespace {

using testsupport::Gate;
using testsupport::settle;

struct DiagnosticOnWorkerRig : testsupport::WatchedAudioRig, testsupport::DiagnosticDoubles {
    std::unique_ptr<DiagnosticViewModel> model;

    DiagnosticOnWorkerRig() : DiagnosticDoubles(main) {
        speech.ready = true;
        files.insert(fakeDriver.fragmentPath(SoundServerKind::pulseAudio));
        // The routing's handshake with the capture: stopped at once.
        captureStopper =
            notifications.addObserver(TessarineAudioManager::kDeviceChangedNotification, [this](const Notification& n) {
                if (n.objectString() == "stop") notifications.post(TessarineAudioManager::kCaptureStoppedNotification);
            });
        model = std::make_unique<DiagnosticViewModel>(dependencies(m(), driver, fakeDriver, defaults, main));
    }
    ~DiagnosticOnWorkerRig() { model.reset(); }

    // Runs `action` with a completion and the main queue until it has ended.
    bool finish(const std::function<void(std::function<void()>)>& action) {
        auto done = std::make_shared<bool>(false);
        action([done] { *done = true; });
        return settle(main, [done] { return *done; });
    }
    const DiagnosticStep& step(int n) const { return model->state().step(n); }

    NotificationCenter::Token captureStopper;
};

TEST(DiagnosticOnWorker, EveryCheckAndFixReadsAndChangesTheServerOffTheMainThread) {
    struct Case {
        const char* name;
        std::function<void(DiagnosticOnWorkerRig&)> before;
        std::function<void(DiagnosticOnWorkerRig&, std::function<void()>)> action;
        std::function<void(DiagnosticOnWorkerRig&)> check;
    };
    const std::vector<Case> cases = {
        {"the whole run, nothing routed",
         {},
         [](auto& r, auto done) { r.model->runAll(done); },
         [](auto& r) {
             EXPECT_EQ(r.step(1).status, DiagnosticStatus::success);
             EXPECT_EQ(r.step(2).status, DiagnosticStatus::warning);
             EXPECT_EQ(r.step(2).autoFixLabel, "Créer le Multi-Output");
             EXPECT_EQ(r.step(4).status, DiagnosticStatus::warning);
         }},
        {"the whole run, everything in place", [](auto& r) { EXPECT_FALSE(r.routeTo(r.speakers)); },
         [](auto& r, auto done) { r.model->runAll(done); },
         [](auto& r) {
             for (int n = 1; n <= 4; ++n) EXPECT_EQ(r.step(n).status, DiagnosticStatus::success) << n;
         }},
        {"the driver's installation", [](auto& r) { r.files.clear(); },
         [](auto& r, auto done) { r.model->installDriverFix(done); },
         [](auto& r) {
             EXPECT_EQ(r.fakeDriver.writtenFragments(), (std::vector<SoundServerKind>{SoundServerKind::pulseAudio}));
             EXPECT_EQ(r.step(1).status, DiagnosticStatus::success);
         }},
        {"the manual reinstallation",
         [](auto& r) {
             EXPECT_TRUE(r.finish([&r](auto done) { r.model->checkDriver(done); }));
             ASSERT_TRUE(r.step(1).manualAction);
         },
         [](auto& r, auto done) {
             // It runs as the step's fix: the test waits until nothing is fixed.
             r.step(1).manualAction->action();
             EXPECT_EQ(r.model->state().fixingStep, 1);
             done();
         },
         [](auto& r) {
             EXPECT_EQ(r.fakeDriver.writtenFragments(), (std::vector<SoundServerKind>{SoundServerKind::pulseAudio}));
             EXPECT_EQ(r.step(1).status, DiagnosticStatus::success);
         }},
        {"the audio fix that routes and sets the input",
         {},
         [](auto& r, auto done) { r.model->fixAudioMidi(done); },
         [](auto& r) {
             EXPECT_EQ(r.step(2).status, DiagnosticStatus::success) << r.step(2).details.value_or("");
             EXPECT_TRUE(r.isCombinedDefault());
             EXPECT_EQ(r.graph.defaultDevice(AudioScope::input), r.virtualSource);
         }},
        {"the audio fix that only sets the input",
         [](auto& r) {
             EXPECT_FALSE(r.routeTo(r.speakers));
             r.graph.setDefault(AudioScope::input, r.microphone);
         },
         [](auto& r, auto done) { r.model->fixAudioMidi(done); },
         [](auto& r) {
             EXPECT_EQ(r.step(2).status, DiagnosticStatus::success) << r.step(2).details.value_or("");
             EXPECT_EQ(r.graph.defaultDevice(AudioScope::input), r.virtualSource);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticOnWorkerRig rig;
        if (c.before) c.before(rig);
        rig.onMain.clear();
        ASSERT_TRUE(rig.finish([&](auto done) { c.action(rig, done); })) << "the action did not end";
        ASSERT_TRUE(settle(rig.main, [&] { return !rig.model->state().isBusy(); }));
        if (c.check) c.check(rig);
        EXPECT_EQ(rig.onMain.calls(), std::vector<std::string>{}) << "calls made on the main thread";
    }
}

TEST(DiagnosticOnWorker, TheDriverStepShowsCheckingUntilTheReadingIsBack) {
    DiagnosticOnWorkerRig rig;
    Gate gate;
    rig.driver.gate = &gate;
    bool finished = false;
    rig.model->runAll([&] { finished = true; });
    ASSERT_TRUE(settle(rig.main, [&] { return gate.hasArrived(); }));
    // The server's answer is awaited on the worker: the window goes on.
    rig.main.advance(seconds(1));
    EXPECT_EQ(rig.step(1).status, DiagnosticStatus::checking);
    EXPECT_EQ(rig.step(2).status, DiagnosticStatus::checking);
    EXPECT_TRUE(rig.model->state().isRunning);
    gate.open();
    ASSERT_TRUE(settle(rig.main, [&] { return finished; }));
    EXPECT_EQ(rig.step(1).status, DiagnosticStatus::success);
    EXPECT_EQ(rig.step(1).details, "Le driver Tessarine Audio est installé et reconnu par le système.");
    EXPECT_EQ(rig.onMain.calls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessarine
