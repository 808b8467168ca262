#pragma once
// A private Wayland compositor for tests: Weston on its headless backend
// (no screen, no input devices, no seat needed, and it starts as root),
// with its debug protocol on so that its scene graph (every surface it
// shows, with its owner and place) can be read back. Stopped when the
// object goes. The test's own environment is left alone: clients get
// clientEnvironment().
//
//   if (const auto missing = WestonDisplay::missing()) GTEST_SKIP() << *missing;
//   WestonDisplay wayland;
//   … start a client with wayland.clientEnvironment() …
//   waitUntil([&] { return !wayland.toplevelsOf(pid).empty(); }, 30s);

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessarine::testsupport {

class WestonDisplay {
public:
    // Why it cannot run here (weston, weston-debug or Qt's Wayland plugin
    // missing; scripts/setup installs them), or none.
    static std::optional<std::string> missing();

    struct Options {
        int width = 1280;
        int height = 800;
    };

    // Starts Weston and waits, at most 20 s, until its scene graph shows
    // its output; throws std::runtime_error with its log otherwise.
    explicit WestonDisplay(Options options);
    WestonDisplay() : WestonDisplay(Options{}) {}
    ~WestonDisplay();
    WestonDisplay(const WestonDisplay&) = delete;
    WestonDisplay& operator=(const WestonDisplay&) = delete;

    // WAYLAND_DISPLAY (the socket's full path, so any XDG_RUNTIME_DIR
    // does), QT_QPA_PLATFORM=wayland; X11 cleared.
    Environment clientEnvironment() const;

    // The compositor's scene graph as it describes it now; empty when it
    // does not answer.
    std::string sceneGraph();
    // A surface the compositor shows: a view with its owner's process and
    // its place on the output, and whether a picture (a buffer) was given.
    struct View {
        pid_t pid = 0;
        std::string role;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool drawn = false;
    };
    std::vector<View> views();
    // The top-level windows (xdg_toplevel) of a process that show a picture.
    std::vector<View> toplevelsOf(pid_t pid);

    std::string log() const;

private:
    TempDir dir_;
    std::string socket_;
    std::unique_ptr<ChildProcess> weston_;
};

}  // namespace tessarine::testsupport
