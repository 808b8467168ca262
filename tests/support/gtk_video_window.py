# Another program's window standing in for a video player: a GTK 3 window on
# X11, maximized, titled by its first argument (else "video"). It prints
# "mapped <window>" (its X11 window, in decimal) once shown and "pressed
# <x> <y>" for each button press on it (its own coordinates).
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, Gtk  # noqa: E402,F401

window = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "video")
window.set_default_size(640, 480)
area = Gtk.EventBox()
window.add(area)
area.connect("button-press-event", lambda _, event: print("pressed %d %d" % (event.x, event.y), flush=True))
window.connect("map-event", lambda *_: print("mapped %d" % window.get_window().get_xid(), flush=True))
window.connect("destroy", Gtk.main_quit)
window.maximize()
window.show_all()
Gtk.main()
