#pragma once
// Whether the desktop has a tray for the program's item, watched while the
// program runs, since a panel may start after the program (at a login) or
// restart:
// - a StatusNotifierItem tray: an org.kde.StatusNotifierWatcher on the
//   session bus that says a host is registered (KDE Plasma, the Xfce
//   panel's status tray, GNOME's AppIndicator extension); followed through
//   the watcher's name owner and its host signals;
// - an XEmbed tray on X11: the owner of the screen's _NET_SYSTEM_TRAY_S<n>
//   selection; followed through the tray manager's MANAGER announcement on
//   the root window and the destruction of the owner's window.
//
// Qt decides once per process whether its tray icons go over D-Bus, the
// first time one is made or availability is asked; so the tray item asks Qt
// only once this says a tray is there.
//
// Main (GUI) thread only.

#include <QString>

#include <functional>
#include <memory>

namespace tessarine::ui {

class TrayPresence final {
public:
    static constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

    // `changed`: on the main queue, after what this reports may have changed.
    explicit TrayPresence(std::function<void()> changed);
    ~TrayPresence();
    TrayPresence(const TrayPresence&) = delete;
    TrayPresence& operator=(const TrayPresence&) = delete;

    // A watcher with a host on the session bus, as last read.
    bool hasStatusNotifierHost() const { return statusNotifierHost_; }
    // The watcher's unique bus name; empty without one.
    const QString& watcherOwner() const { return watcherOwner_; }
    // An XEmbed tray on the X11 display, as last read.
    bool hasXEmbedTray() const { return xembedTray_ != 0; }
    bool hasTray() const { return hasStatusNotifierHost() || hasXEmbedTray(); }

    // Reads both again now.
    void refresh();

private:
    struct Watch;
    void readStatusNotifier();
    void readXEmbed();

    std::function<void()> changed_;
    bool statusNotifierHost_ = false;
    QString watcherOwner_;
    std::uint32_t xembedTray_ = 0;
    std::unique_ptr<Watch> watch_;
};

}  // namespace tessarine::ui
