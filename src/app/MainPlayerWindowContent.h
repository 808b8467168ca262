#pragma once
// The player window's content as the shell hosts it in the floating window:
// the window's view model over the live-session coordinator, wired to the
// shared services (settings, main queue, the learner's profile, the
// companion link's model suggestion, the GPU engines, the URL opener), the
// floating window's geometry and placement, and the view drawing it with the
// pieces given in `parts`.
//
// makeProgramPlayerContent is what the program shows: the live subtitles'
// overlay and coordinator, the model suggestion banner, the three popovers
// and the four sheets made from the shared services, the quit entry asking
// for the application's termination.
//
// Main (GUI) thread only. The returned widget owns the view model; the
// coordinator, the services and the host must outlive it.

#include "app/AppServices.h"
#include "app/PlayerWindowHost.h"
#include "player/PlayerSession.h"
#include "ui/player/MainPlayerWindowView.h"

#include <functional>
#include <memory>

namespace tessarine {

class LiveSubtitlesContent;
class ShellWindows;
class PlayerViewModel;

struct MainPlayerWindowWiring {
    PlayerViewModel& coordinator;
    PlayerWindowHost& host;
    // Asks the application to terminate (its own sequence); none: the
    // services' termination request.
    std::function<void()> terminate;
    // Grows the floating window to a height; none: the window's own
    // geometry, keeping its bottom edge.
    std::function<void(double)> ensurePlayerWindowHeight;
    // The window's road to the coordinator; none: makePlayerSession over it.
    std::unique_ptr<PlayerSession> session;
};

// What the window uses of the shared services.
struct MainPlayerWindowServices {
    UserDefaults& defaults;
    MainQueue& mainQueue;
    VocabularyRepository& repository;
    PlayerLink& playerLink;
    UrlOpener& urlOpener;
    // Whether a model has a downloadable GPU engine.
    std::function<bool(ASRModel)> hasGPUEngine;
    // The quit entry, when the wiring gives none; none: quits the event loop.
    std::function<void()> terminate;
};

QWidget* makeMainPlayerWindowContent(MainPlayerWindowServices services, MainPlayerWindowWiring wiring,
                                     ui::MainPlayerWindowParts parts);
// The quit entry asks `windows` for the termination unless the wiring
// gives one.
QWidget* makeMainPlayerWindowContent(AppServices& services, ShellWindows& windows, MainPlayerWindowWiring wiring,
                                     ui::MainPlayerWindowParts parts);

// The pieces of the program's player window: the overlay of `subtitles`,
// the banner, the popovers and the sheets from the shared services (the
// settings sheet is the "Réglages" window's content).
ui::MainPlayerWindowParts programPlayerWindowParts(AppServices& services, ShellWindows& windows,
                                                   LiveSubtitlesContent& subtitles);

// The program's player window over `subtitles`' coordinator.
QWidget* makeProgramPlayerContent(AppServices& services, ShellWindows& windows, LiveSubtitlesContent& subtitles,
                                  PlayerWindowHost& host);

}  // namespace tessarine
