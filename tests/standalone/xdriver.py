#!/usr/bin/env python3
"""A small X11 driver for the standalone window tests, through libX11 and libXtst (ctypes only).

  xdriver.py prepare             creates the window-manager atoms (run before the application starts)
  xdriver.py wait NAME SECONDS   prints "x y width height" of the top-level window named NAME
  xdriver.py close NAME          asks the window to close, as its close button does
  xdriver.py click X Y           left click at screen position X, Y
  xdriver.py key KEYSYM          presses and releases a key ("Down", "Return", "Escape")
  xdriver.py menu SECONDS        waits until a pop-up menu (an override-redirect top-level window) shows
  xdriver.py nomenu SECONDS      waits until no pop-up menu shows
  xdriver.py focus NAME SECONDS  waits until the keyboard focus is in the top-level window named NAME
"""

import ctypes
import ctypes.util
import sys
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class ClientMessageData(ctypes.Union):
    _fields_ = [("l", ctypes.c_long * 5)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", ClientMessageData)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XTextProperty(ctypes.Structure):
    _fields_ = [("value", ctypes.c_void_p), ("encoding", Atom), ("format", ctypes.c_int), ("nitems", ctypes.c_ulong)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XGetWMName.argtypes = [ctypes.c_void_p, Window, ctypes.c_void_p]
x11.XInternAtom.restype = Atom
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XGetGeometry.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(ctypes.c_int),
                             ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_uint),
                             ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                             ctypes.POINTER(ctypes.c_uint)]
x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                      ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(Window)]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.c_void_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XAutoRepeatOff.argtypes = [ctypes.c_void_p]
x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(Window), ctypes.POINTER(ctypes.c_int)]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("xdriver: cannot open the display")

# A window listed by XQueryTree may be gone by the next request about it (an application's
# short-lived windows, one closing as another starts): Xlib's default handler ends the process on
# that BadWindow. Here the request just fails, and the window counts as not there.
XErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_errors = XErrorHandler(lambda _display, _event: 0)
x11.XSetErrorHandler.restype = ctypes.c_void_p
x11.XSetErrorHandler.argtypes = [XErrorHandler]
x11.XSetErrorHandler(ignore_errors)
root = x11.XDefaultRootWindow(display)


def children(window):
    root_return, parent_return = Window(), Window()
    kids, count = ctypes.POINTER(Window)(), ctypes.c_uint()
    if not x11.XQueryTree(display, window, ctypes.byref(root_return), ctypes.byref(parent_return),
                          ctypes.byref(kids), ctypes.byref(count)):
        return []
    result = [kids[i] for i in range(count.value)]
    if kids:
        x11.XFree(kids)
    return result


def name_of(window):
    # JUCE stores the title as UTF-8, which XFetchName does not return; the raw property is enough.
    prop = XTextProperty()
    if x11.XGetWMName(display, window, ctypes.byref(prop)) and prop.value:
        name = ctypes.string_at(prop.value, prop.nitems).decode("utf-8", "replace")
        x11.XFree(prop.value)
        return name
    return None


def find(title):
    for window in children(root):
        if name_of(window) == title:
            return window
    return None


def geometry(window):
    root_return = Window()
    x, y = ctypes.c_int(), ctypes.c_int()
    width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    x11.XGetGeometry(display, window, ctypes.byref(root_return), ctypes.byref(x), ctypes.byref(y),
                     ctypes.byref(width), ctypes.byref(height), ctypes.byref(border), ctypes.byref(depth))
    ax, ay, child = ctypes.c_int(), ctypes.c_int(), Window()
    x11.XTranslateCoordinates(display, window, root, 0, 0, ctypes.byref(ax), ctypes.byref(ay), ctypes.byref(child))
    return ax.value, ay.value, width.value, height.value


def is_viewable(window):
    attributes = XWindowAttributes()
    return bool(x11.XGetWindowAttributes(display, window, ctypes.byref(attributes))) \
        and attributes.map_state == 2  # IsViewable


def wait(title, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        window = find(title)
        if window and is_viewable(window):
            return window
        time.sleep(0.2)
    sys.exit(f"xdriver: no window named {title!r} within {seconds} s")


def menus():
    attributes = XWindowAttributes()
    found = []
    for window in children(root):
        if x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)) \
                and attributes.map_state == 2 and attributes.override_redirect:
            found.append(window)
    return found


def wait_for_menu(shown, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if bool(menus()) == shown:
            return
        time.sleep(0.05)
    sys.exit(f"xdriver: {'no pop-up menu showed' if shown else 'a pop-up menu stayed'} within {seconds} s")


def parent_of(window):
    root_return, parent_return = Window(), Window()
    kids, count = ctypes.POINTER(Window)(), ctypes.c_uint()
    if not x11.XQueryTree(display, window, ctypes.byref(root_return), ctypes.byref(parent_return),
                          ctypes.byref(kids), ctypes.byref(count)):
        return None
    if kids:
        x11.XFree(kids)
    return parent_return.value


def has_focus(window):
    focus, revert = Window(), ctypes.c_int()
    x11.XGetInputFocus(display, ctypes.byref(focus), ctypes.byref(revert))
    current = focus.value
    while current and current != root:
        if current == window:
            return True
        current = parent_of(current)
    return False


# Keys go to the window that has the keyboard focus: a dialog that shows takes it a moment later,
# once its owner's message loop has run, and a key sent before then lands in the window behind it.
def wait_for_focus(title, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        window = find(title)
        if window and is_viewable(window) and has_focus(window):
            return
        time.sleep(0.05)
    sys.exit(f"xdriver: the keyboard focus did not reach the window named {title!r} within {seconds} s")


def close(title):
    window = find(title)
    if not window:
        sys.exit(f"xdriver: no window named {title!r}")
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data.l[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data.l[1] = 0  # CurrentTime
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)


def click(x, y):
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    x11.XFlush(display)
    time.sleep(0.2)
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    x11.XFlush(display)
    time.sleep(0.1)
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    x11.XFlush(display)


# One key press, sent with its release in one go (and auto-repeat is off, see prepare): a driver
# descheduled between the two on a busy machine held the key past the server's auto-repeat delay
# (660 ms), and its repeats moved the menu's selection past the item the test meant.
def key(keysym_name):
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(keysym_name.encode()))
    if not code:
        sys.exit(f"xdriver: unknown key {keysym_name!r}")
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XFlush(display)


def prepare():
    # Without a window manager nobody has created these atoms, and JUCE only looks them up: its
    # windows would then announce no close protocol, and "close" could not reach them.
    for name in (b"WM_PROTOCOLS", b"WM_DELETE_WINDOW", b"WM_TAKE_FOCUS", b"_NET_WM_PING"):
        x11.XInternAtom(display, name, 0)
    # The display is the test's own: no key it presses repeats, however long the press takes. The
    # setting is the server's and outlives this client (the display runs with -noreset).
    x11.XAutoRepeatOff(display)
    x11.XFlush(display)


def main(argv):
    if len(argv) == 2 and argv[1] == "prepare":
        prepare()
    elif len(argv) >= 4 and argv[1] == "wait":
        print(*geometry(wait(argv[2], float(argv[3]))))
    elif len(argv) == 3 and argv[1] == "close":
        close(argv[2])
    elif len(argv) == 4 and argv[1] == "click":
        click(int(argv[2]), int(argv[3]))
    elif len(argv) == 3 and argv[1] == "key":
        key(argv[2])
    elif len(argv) == 4 and argv[1] == "focus":
        wait_for_focus(argv[2], float(argv[3]))
    elif len(argv) == 3 and argv[1] in ("menu", "nomenu"):
        wait_for_menu(argv[1] == "menu", float(argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
