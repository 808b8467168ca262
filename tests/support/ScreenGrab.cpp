// tessarine-screen-grab FILE.png: writes what the first screen of $DISPLAY
// shows, the whole of it, to FILE.png. Exit status 0 once written; 1 when
// there is no screen or the file cannot be written; 2 on a wrong call.

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Only X11 has a screen to grab here.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) return 2;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return 1;
    const QPixmap shot = screen->grabWindow(0);
    return !shot.isNull() && shot.save(arguments[1], "PNG") ? 0 : 1;
}
