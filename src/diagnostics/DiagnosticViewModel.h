#pragma once
// The diagnostic window's model: three checks of what the live subtitles
// depend on (the virtual device's installation, the default devices, the
// speech engine) and a summary, each kept as a DiagnosticStep with its
// explanation, its instructions and its fixes, and the feedback report built
// from them.
//
// The checks only read: the device tests through the audio manager's
// readings, made on its worker thread, the driver's file test through
// DiagnosticDependencies::pathExists on the sound server's configuration
// fragment. The fixes ask the audio manager (installation, routing, default
// input) and the engine manager (selection), then check their own step again.
//
// An outcome writes only the fields its case names; the others keep what an
// earlier outcome of the same window set (a manual action may so stand beside
// a later fix). The window decides from the status what it shows.
//
// One run or one fix at a time: while either is under way, isBusy() is true
// and the other actions are ignored, so no outcome of one is overwritten
// by another started meanwhile.
//
// Main thread only. Destroying the model drops the work under way; the
// audio manager finishes what it was asked on its own.

#include "platform/ThreadChecker.h"
#include "platform/AliveToken.h"
#include "diagnostics/DiagnosticDependencies.h"
#include "diagnostics/DiagnosticStep.h"
#include "platform/Async.h"
#include "platform/Observable.h"
#include "platform/VirtualAudioDriver.h"

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

namespace tessarine {

class DiagnosticViewModel {
public:
    static constexpr Duration kAudioFixSettleTime = seconds(1);
    static constexpr Duration kSpeechFixSettleTime = seconds(0.5);

    struct State {
        DiagnosticStep driverStep{"Driver Tessarine Audio", "Vérification de l'installation du driver"};
        DiagnosticStep audioMidiStep{"Configuration audio", "Vérification des périphériques audio"};
        DiagnosticStep asrStep{"Reconnaissance vocale (ASR)", "Vérification du moteur de transcription"};
        DiagnosticStep testStep{"Test final", "Vérification du fonctionnement global"};
        bool isRunning = false;
        bool hasRunOnce = false;
        // The step (1 to 3) whose fix or manual reinstallation runs.
        std::optional<int> fixingStep;

        // The run, fix and manual-action buttons are disabled meanwhile.
        bool isBusy() const { return isRunning || fixingStep.has_value(); }
        // Steps 1 to 4.
        const DiagnosticStep& step(int number) const;
    };

    explicit DiagnosticViewModel(DiagnosticDependencies dependencies);
    ~DiagnosticViewModel();
    DiagnosticViewModel(const DiagnosticViewModel&) = delete;
    DiagnosticViewModel& operator=(const DiagnosticViewModel&) = delete;

    const State& state() const { return state_.get(); }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        return state_.subscribe(std::move(handler));
    }

    // ---- The window's actions; each is ignored while isBusy(), and its
    // `finished` runs when it has ended (not when it was ignored).

    // Every step to checking, then the four steps in order.
    void runAll(std::function<void()> finished = {});
    void installDriverFix(std::function<void()> finished = {});
    void reinstallDriverFix(std::function<void()> finished = {});
    void fixAudioMidi(std::function<void()> finished = {});
    void fixASR(std::function<void()> finished = {});
    // The fix operation of card 1 to 4 (4: the summary).
    void fix(int stepNumber, std::function<void()> finished = {});

    // ---- The checks, one step each. The two device checks show their step
    // checking until the audio manager's reading (made on its worker) comes
    // back; `finished` runs once the step shows the outcome.
    void checkDriver(std::function<void()> finished = {});
    void checkAudioMidi(std::function<void()> finished = {});
    void checkASR();
    void finalizeSummary();

    // ---- The feedback report.
    // The report for `comment`, from the steps as they are now.
    std::string generateReport(const std::string& comment) const;
    // Four lines: computer, processor, system, version.
    std::string systemInfo() const;

    const DiagnosticDependencies& dependencies() const { return deps_; }

private:
    Async<void> runAllAsync();
    Async<void> checkDriverAsync();
    Async<void> checkAudioMidiAsync();
    Async<void> driverFixAsync(std::string errorPrefix);
    Async<void> fixAudioMidiAsync();
    Async<void> fixASRAsync();
    // Starts `body` unless busy; `fixing` names the step a fix works on.
    void launch(Async<void> body, std::optional<int> fixing, std::function<void()> finished);
    // Runs `body`, owned by the model, then `finished`.
    void track(Async<void> body, std::function<void()> finished);

    template <typename F>
    void modifyStep(DiagnosticStep State::*step, F&& change) {
        state_.modify([&](State& s) { change(s.*step); });
    }
    bool driverFileExists(const std::optional<SoundServerKind>& server);

    DiagnosticDependencies deps_;
    Observable<State> state_;
    std::list<Async<void>> tasks_;
    AliveToken alive_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
