// tessarine-ai: the program entry.
//
// The application shell (tray item, player window, companion link) is not
// assembled yet. What runs now is its audio gate: the audio setup window on
// the user's real sound server, opened as at first launch. Its continue
// button ends the program, since no main window exists yet to go on to; a
// launch whose audio setup is already done opens the window as a request to
// reopen it would.

#include "app/AppServices.h"
#include "app/AudioSetupHost.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessarine AI"));
    QApplication::setDesktopFileName(QStringLiteral("tessarine-ai"));

    tessarine::AppServices services;
    bool setupWindowShown = false;
    tessarine::AudioSetupHost host(
        {{services.audioManager(), services.mainQueue(), services.defaults(), services.systemInformation(),
          [&services] { return services.detectGPUTier(); }},
         services.notifications(),
         services.log()},
        [&] {
            if (setupWindowShown) {
                services.log().line("ℹ️ Tessarine: the main window is not built yet, quitting");
                QApplication::quit();
                return;
            }
            // Nothing to go on to yet: show the setup window anyway.
            setupWindowShown = true;
            services.notifications().post(tessarine::AudioSetupHost::reopenNotification);
        });
    host.applicationDidFinishLaunching();
    setupWindowShown = !host.hasCompletedAudioDriverSetup() &&
                       !services.defaults().boolForKey(tessarine::AudioSetupHost::skipAudioSetupOnLaunchKey);
    host.proceedAfterOnboarding();
    return QApplication::exec();
}
