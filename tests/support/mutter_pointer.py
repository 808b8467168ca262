# Holds a remote-desktop session of Mutter (tied to a screen cast of its
# virtual monitor) on the session bus, and moves and clicks the pointer as
# told, one command a line on standard input:
#   move <x> <y> <n>   click <x> <y> <n>   press <x> <y> <n>   release <x> <y> <n>
# (press and release: the first button held down there, and let go there)
# answering "done <n>" once Mutter has taken it. Prints "ready" first.
import sys

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
REMOTE = "org.gnome.Mutter.RemoteDesktop"
CAST = "org.gnome.Mutter.ScreenCast"
BUTTON_LEFT = 0x110


def call(name, path, interface, method, args=None, reply=None):
    result = bus.call_sync(name, path, interface, method, args,
                           GLib.VariantType(reply) if reply else None,
                           Gio.DBusCallFlags.NONE, 20000, None)
    return result.unpack() if reply else None


session = call(REMOTE, "/org/gnome/Mutter/RemoteDesktop", REMOTE, "CreateSession", None, "(o)")[0]
session_id = call(REMOTE, session, "org.freedesktop.DBus.Properties", "Get",
                  GLib.Variant("(ss)", (REMOTE + ".Session", "SessionId")), "(v)")[0]
cast = call(CAST, "/org/gnome/Mutter/ScreenCast", CAST, "CreateSession",
            GLib.Variant("(a{sv})", ({"remote-desktop-session-id": GLib.Variant("s", session_id)},)), "(o)")[0]
# The primary (and only) monitor.
stream = call(CAST, cast, CAST + ".Session", "RecordMonitor", GLib.Variant("(sa{sv})", ("", {})), "(o)")[0]
call(REMOTE, session, REMOTE + ".Session", "Start")
print("ready", flush=True)

for line in sys.stdin:
    words = line.split()
    if len(words) != 4 or words[0] not in ("move", "click", "press", "release"):
        print("unknown " + line.strip(), flush=True)
        continue
    x, y = float(words[1]), float(words[2])
    call(REMOTE, session, REMOTE + ".Session", "NotifyPointerMotionAbsolute", GLib.Variant("(sdd)", (stream, x, y)))
    if words[0] != "move":
        states = {"click": (True, False), "press": (True,), "release": (False,)}[words[0]]
        for pressed in states:
            call(REMOTE, session, REMOTE + ".Session", "NotifyPointerButton",
                 GLib.Variant("(ib)", (BUTTON_LEFT, pressed)))
    # A round trip: Mutter has handled the calls before it answers this one.
    call(REMOTE, session, "org.freedesktop.DBus.Peer", "Ping")
    print("done " + words[3], flush=True)
