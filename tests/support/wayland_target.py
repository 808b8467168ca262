# A native Wayland window (GTK 4) as large as the monitor, undecorated,
# that logs "mapped" once shown, "pressed <x> <y>" for each button press on
# it (its own coordinates), and "enter <x> <y>" / "leave" as the pointer
# comes and goes.
import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402

window = Gtk.Window(title="wayland-target")
window.set_decorated(False)
window.set_default_size(4000, 4000)
window.maximize()

press = Gtk.GestureClick()
press.set_button(0)
press.connect("pressed", lambda gesture, n, x, y: print("pressed %d %d" % (x, y), flush=True))
window.add_controller(press)
motion = Gtk.EventControllerMotion()
motion.connect("enter", lambda controller, x, y: print("enter %d %d" % (x, y), flush=True))
motion.connect("leave", lambda controller: print("leave", flush=True))
window.add_controller(motion)
window.connect("map", lambda *_: print("mapped", flush=True))

loop = GLib.MainLoop()
window.connect("close-request", lambda *_: loop.quit())
window.present()
loop.run()
