#pragma once
// The program itself, run as a learner runs it, for the tests that start it
// as a process: a private X server with a window manager, a private session
// bus, a private sound server (of a kind the test chooses), and a temporary
// home with its own data, configuration, cache and runtime folders. The
// program finds the stand-in companion's desktop entry on XDG_DATA_DIRS, as
// make run puts it, and the sound server through PULSE_SERVER.
//
//   if (const auto missing = ProgramOnX11Rig::missing()) GTEST_SKIP() << *missing;
//   ProgramOnX11Rig rig({.display = {.windowManager = true}});
//   rig.writeSettings(R"({"hasCompletedOnboarding": true})");
//   ASSERT_TRUE(rig.startCompanion(PlayerLink::kCompanionIdentifier));
//   rig.startProgram();
//   ASSERT_TRUE(rig.waitForOutput("✅ AppDelegate: Ready for commands", 30s));
//
// What the sound server is given of the program's way to restart it:
// stubProcessesOnPath() puts stand-ins for `pulseaudio` and `systemctl`
// first on the program's PATH, which record their calls and change
// nothing, so that an installation of the virtual device never ends the
// private server.
//
// Test thread only. The program is stopped (SIGTERM, then SIGKILL) and the
// companion too when the rig goes.

#include "support/ChildProcess.h"
#include "support/PrivateSessionBus.h"
#include "support/SoundServer.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "support/XvfbDisplay.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessarine::testsupport {

class ProgramOnX11Rig {
public:
    struct Options {
        XvfbDisplay::Options display{.windowManager = true};
        const PrivateSoundServer* sound = &pulseAudioServer();
        // Another build folder whose program and stand-in companion run
        // instead of this build's (a benchmark comparing two builds); none:
        // this build's.
        std::optional<std::filesystem::path> build = std::nullopt;
        // Shell commands run inside the session bus before it counts as
        // ready (PrivateSessionBus), e.g. PrivateKeyringSession::kStartKeyring
        // for a desktop keyring on it.
        std::string busSession = "";
    };

    // Why the rig cannot run here (Xvfb, the bus or the sound server
    // missing, or xdotool for a test that `clicks`), or none.
    static std::optional<std::string> missing(const PrivateSoundServer& sound = pulseAudioServer(),
                                              bool clicks = false);

    // How long a start of the program may take until it is ready for
    // commands: seconds on a quiet machine, far more when the whole suite
    // runs beside it, two tests a core, with other builds (over 120 s seen
    // at a load of 90 on eight cores).
    static constexpr std::chrono::seconds kLongestStart{180};

    explicit ProgramOnX11Rig(Options options);
    ProgramOnX11Rig() : ProgramOnX11Rig(Options{}) {}
    ~ProgramOnX11Rig();
    ProgramOnX11Rig(const ProgramOnX11Rig&) = delete;
    ProgramOnX11Rig& operator=(const ProgramOnX11Rig&) = delete;

    const std::filesystem::path& root() const { return root_.path(); }
    XvfbDisplay& display() { return *display_; }
    PrivateSessionBus& bus() { return *bus_; }
    const SoundServer& sound() const { return *sound_; }
    SoundServer& sound() { return *sound_; }

    // The program's settings file (config/tessarine/settings.json).
    void writeSettings(const std::string& json) const;
    std::string settingsText() const;
    // The synthetic transducer in the program's models folder, as a download
    // through the hub leaves the Parakeet V3 model: its files and the
    // completion record.
    void installSyntheticSpeechModel() const;
    // The spoken `text` (espeak-ng) as a 16 kHz WAV file with half a second
    // of silence before and a second after; throws std::exception when it
    // cannot be made (espeak-ng missing).
    static void writeSpeech(const std::filesystem::path& wav, const std::string& text);
    // Plays `wav` to the default output again and again, on a thread of its
    // own, until stopTalking() (or the rig's end).
    void keepTalking(const std::filesystem::path& wav);
    void stopTalking();

    // See the header's comment; the calls go to stubbedCalls().
    void stubProcessesOnPath();
    std::vector<std::string> stubbedCalls() const;

    // Starts the stand-in companion and waits, at most 60 s, until it owns
    // `busName`; false (its log in companionLog()) otherwise.
    bool startCompanion(const std::string& busName);
    std::string companionLog() const;

    // The program's environment. `dataDirs`: where the desktop entries of
    // installed programs are; by default the stand-in companion's.
    Environment environment(std::optional<std::filesystem::path> dataDirs = std::nullopt) const;
    // Starts the program with `argv` (by default the program alone),
    // replacing an earlier one (stopped first); its output goes to
    // programLog(): program.log for the first run, program-<n>.log after.
    ChildProcess& startProgram(std::optional<std::vector<std::string>> argv = std::nullopt,
                               std::optional<std::filesystem::path> dataDirs = std::nullopt);
    ChildProcess* program() { return program_.get(); }
    // The program file the rig starts (this build's or the one given).
    const std::filesystem::path& programFile() const { return programFile_; }
    // Waits, at most `limit`, until the program has ended; its exit status
    // (-1 when it did not end or was killed).
    int waitForExit(std::chrono::milliseconds limit);
    std::filesystem::path programLog() const;
    // Everything this run of the program has written.
    std::string output() const;
    // Waits, at most `limit`, until this run's output holds `text`; false when
    // it does not or the program ended first.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit);

    // Windows of a process (the program by default), by what the X server
    // knows of them.
    std::vector<std::uint32_t> windowsOf(const std::function<bool(std::uint32_t)>& keep,
                                         std::optional<pid_t> pid = std::nullopt);
    std::vector<std::uint32_t> windowsTitled(const std::string& title, std::optional<pid_t> pid = std::nullopt);
    // The floating window: kept above the others and out of the taskbar.
    bool isFloating(std::uint32_t window);
    std::vector<std::uint32_t> floatingWindows(std::optional<pid_t> pid = std::nullopt);

    // Clicks the left button at a point of the screen (xdotool; under KWin
    // on Wayland through KWin's own pointer); what went wrong, none when
    // clicked.
    std::optional<std::string> click(int x, int y);
    // Turns the mouse wheel down over the middle of a window (a scrolling
    // screen shows its end); what went wrong, none when done.
    std::optional<std::string> scrollDown(std::uint32_t window, int steps = 15);
    // Clicks the middle of the lowest prominent (accent-coloured) button of
    // a window, as found in a grab of the screen; what went wrong, none when
    // clicked.
    std::optional<std::string> clickProminentButton(std::uint32_t window);
    // The menu's stand-in window "Tessarine AI" (no tray on this desktop)
    // and a click on its last entry, "Quitter Tessarine AI"; false when the
    // window does not show within `limit`.
    bool clickMenuQuitEntry(std::chrono::milliseconds limit);

private:
    TempDir root_;
    std::unique_ptr<XvfbDisplay> display_;
    std::unique_ptr<PrivateSessionBus> bus_;
    std::unique_ptr<SoundServer> sound_;
    std::unique_ptr<ChildProcess> companion_;
    std::unique_ptr<ChildProcess> program_;
    std::optional<std::filesystem::path> stubs_;
    std::thread talker_;
    std::atomic<bool> talking_{false};
    int runs_ = 0;
    std::filesystem::path programFile_;
    std::filesystem::path companionFile_;
    std::filesystem::path companionData_;
};

}  // namespace tessarine::testsupport
