#pragma once
// The player window's content as the shell hosts it in the floating window:
// the window's view model over the live-session coordinator, wired to the
// shared services (settings, main queue, the learner's profile, the
// companion link's model suggestion, the GPU engines, the URL opener), the
// floating window's geometry and placement, and the view drawing it with the
// pieces given in `parts`.
//
// Main (GUI) thread only. The returned widget owns the view model; the
// coordinator, the services and the host must outlive it.

#include "app/AppServices.h"
#include "app/PlayerWindowHost.h"
#include "ui/player/MainPlayerWindowView.h"

#include <functional>

namespace tessarine {

class PlayerViewModel;

struct MainPlayerWindowWiring {
    PlayerViewModel& coordinator;
    PlayerWindowHost& host;
    // Asks the application to terminate (its own sequence); none: quits the
    // event loop.
    std::function<void()> terminate;
    // Grows the floating window to a height; none: the window's own
    // geometry, keeping its bottom edge.
    std::function<void(double)> ensurePlayerWindowHeight;
};

QWidget* makeMainPlayerWindowContent(AppServices& services, MainPlayerWindowWiring wiring, ui::MainPlayerWindowParts parts);

}  // namespace tessarine
