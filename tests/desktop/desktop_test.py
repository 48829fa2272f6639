#!/usr/bin/python3
"""The desktop shell as a person meets it, under Xvfb in a D-Bus session.

Starts an X server, the stand-in status-notifier watcher and notification
service, and vortan-sync in a fresh application folder (named by
VORTAN_SYNC_HOME, with a space, '%' and '$' in it) and home. Then:
the status item registers with the watcher and publishes its menu of eight
items; a phone uploads a photo and the upload notification arrives, and a
click on it is taken (the shell closes it) and, with no file manager
registered, an alert names the folder to open by hand; "Show PIN",
"Manage Devices" and "Open Storage Folder", with no browser or file manager
registered, name what to open by hand; the login entry the first start
wrote, started as the desktop starts it at login, runs on the same
application folder (so it meets the running instance and says so);
"Preferences" opens its window and shows its Storage page, where a half-typed
folder left with Tab moves nothing, Enter and the "Move Storage Here" button
move the storage (the page saying so), and a folder typed but not confirmed
when the window closes moves nothing and is said not to have moved;
"Send to Device" asks files or folders, offers the chooser, then the device
selection, and queues the chosen file for the phone, which is not connected
to receive it (an alert says so); "Check for Updates" answers in an alert;
"Quit" ends the process. A second start, whose remembered device is not
paired, offers no device checked and Send disabled until one is picked;
then phones named with markup characters upload, and their names reach a
notification service that reads body markup escaped (and one that does not
as they are). A third start, whose web port is taken, opens its alert, and "Quit" chosen
from the menu meanwhile ends the process. Screenshots of each window go to
the --out folder.

Run as: dbus-run-session -- python3 desktop_test.py --program P --device D --out DIR
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import dbus

WAIT_S = 20

MENU_LABELS = [
    "Open Storage Folder", "Stop Server", "Show PIN", "Manage Devices", "Preferences",
    "Send to Device", "Check for Updates", "Quit VORTAN Sync",
]


class Failure(Exception):
    pass


class WindowGone(Failure):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok: " + what, flush=True)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(predicate, what, timeout=WAIT_S):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


class Desktop:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="vortan desktop ")
        # Characters the login entry must quote or escape for the desktop.
        self.home = os.path.join(self.tmp, "app 100% $HOME") + "/"
        self.config = os.path.join(self.tmp, "config")
        self.events_file = os.path.join(self.tmp, "events.jsonl")
        self.processes = []
        self.screenshot_dir = args.out
        shutil.rmtree(self.screenshot_dir, ignore_errors=True)
        os.makedirs(self.screenshot_dir)
        self.env = dict(os.environ)
        self.app = None
        self.app_err = None

    # ----- processes -----

    def start_x(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
             "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                raise Failure("Xvfb did not start")
            number += chunk
        os.close(read_end)
        display = ":" + number.decode().strip()
        self.env.update({
            "DISPLAY": display, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
            "HOME": self.tmp, "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "XDG_DATA_DIRS": self.shared_data_without_applications(),
            "VORTAN_SYNC_HOME": self.home,
        })
        os.environ["DISPLAY"] = display

    def shared_data_without_applications(self):
        """/usr/share as the desktop reads it, less its applications: no browser
        and no file manager is registered to open an address or a folder."""
        shared = os.path.join(self.tmp, "share")
        os.makedirs(shared)
        for name in os.listdir("/usr/share"):
            if name != "applications":
                os.symlink(os.path.join("/usr/share", name), os.path.join(shared, name))
        return shared

    def start_services(self):
        here = os.path.dirname(os.path.abspath(__file__))
        self.processes.append(subprocess.Popen(
            ["/usr/bin/python3", os.path.join(here, "standin_services.py"), self.events_file]))
        wait_for(lambda: self.events("ready"), "the stand-in services")

    def start_app(self, web_port=None, wait_for_pin=True):
        if not os.path.isdir(os.path.join(self.home, "VORTANSyncStorage")):
            # An existing storage folder, as after a first start.
            os.makedirs(os.path.join(self.home, "VORTANSyncStorage"))
        self.port = free_port()
        self.items_before = len(self.events("item"))
        if self.app_err is not None:
            self.app_err.close()
        self.app_err = open(os.path.join(self.tmp, "vortan-sync.err"), "a")
        self.app = subprocess.Popen(
            [self.args.program, "--loopback", "--port", str(self.port), "--web-port",
             str(web_port or free_port())], env=self.env,
            cwd=self.tmp, stdout=subprocess.PIPE, stderr=self.app_err, text=True)
        self.processes.append(self.app)
        if not wait_for_pin:
            return
        self.pin = None
        deadline = time.monotonic() + WAIT_S
        while self.pin is None and time.monotonic() < deadline:
            line = self.app.stdout.readline()
            if not line:
                break
            if line.startswith("PIN: "):
                self.pin = line[5:].strip()
        check(self.pin is not None and len(self.pin) == 4, "vortan-sync prints its PIN")

    def quit_app(self):
        self.choose("Quit VORTAN Sync")
        try:
            code = self.app.wait(WAIT_S)
        except subprocess.TimeoutExpired:
            raise Failure("Quit did not end the process")
        check(code == 0, "Quit ends the process with status 0")

    def stop_all(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    # ----- what the stand-ins saw -----

    def events(self, kind):
        try:
            with open(self.events_file) as lines:
                return [e for e in map(json.loads, lines) if e["event"] == kind]
        except FileNotFoundError:
            return []

    # ----- the status item and its menu over D-Bus -----

    def status_item(self):
        """The status item of the instance started last."""
        items = wait_for(lambda: self.events("item")[self.items_before:],
                         "the status item to register")
        item = items[-1]
        bus = dbus.SessionBus()
        obj = bus.get_object(item["service"], item["path"])
        self.item_props = dbus.Interface(obj, dbus.PROPERTIES_IFACE)
        props = self.item_props.GetAll("org.kde.StatusNotifierItem")
        self.menu = dbus.Interface(bus.get_object(item["service"], props["Menu"]),
                                   "com.canonical.dbusmenu")
        return props

    def menu_items(self):
        layout = self.menu.GetLayout(0, -1, [])
        items = []
        for child in layout[1][2]:
            props = dict(child[1])
            if props.get("type") == "separator":
                continue
            items.append((int(child[0]), str(props.get("label", "")),
                          bool(props.get("enabled", True))))
        return items

    def choose(self, label):
        for item_id, item_label, _ in self.menu_items():
            if item_label == label:
                self.menu.Event(item_id, "clicked", dbus.String("", variant_level=1),
                                dbus.UInt32(0))
                return
        raise Failure("no menu item " + label)

    # ----- windows -----

    def windows(self, title):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                               capture_output=True, text=True, env=self.env)
        return [line for line in found.stdout.split() if line]

    def wait_window(self, title):
        return wait_for(lambda: self.windows(title), "the window " + title)[0]

    def wait_window_gone(self, window, title):
        wait_for(lambda: window not in self.windows(title), "the window %s to close" % title)

    def window_pid(self, window):
        found = subprocess.run(["xdotool", "getwindowpid", window], capture_output=True,
                               text=True, env=self.env)
        return int(found.stdout.strip() or 0)

    def keys(self, window, *keys):
        """Each key to `window`, focused anew for each: a key sent after its
        window has closed would reach whichever window the shell opens next
        (an alert, which it would close unseen). A window that has closed
        before one of its keys is a failure."""
        for key in keys:
            focused = subprocess.run(["xdotool", "windowfocus", "--sync", window],
                                     env=self.env, stderr=subprocess.DEVNULL)
            if focused.returncode != 0:
                raise WindowGone("the window %s closed before the key %s" % (window, key))
            if key.startswith("type:"):
                subprocess.run(["xdotool", "type", "--delay", "30", key[5:]], env=self.env,
                               check=True)
            else:
                subprocess.run(["xdotool", "key", key], env=self.env, check=True)
            time.sleep(0.2)

    def screenshot(self, name, window):
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk
        time.sleep(0.5)  # let the window finish drawing
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                  capture_output=True, text=True, env=self.env).stdout
        values = dict(line.split("=", 1) for line in geometry.split())
        x, y = int(values["X"]), int(values["Y"])
        width, height = int(values["WIDTH"]), int(values["HEIGHT"])
        root = Gdk.get_default_root_window()
        picture = Gdk.pixbuf_get_from_window(root, max(x, 0), max(y, 0), width, height)
        path = os.path.join(self.screenshot_dir, name + ".png")
        picture.savev(path, "png", [], [])
        check(os.path.getsize(path) > 0, "screenshot " + path)

    # ----- the server's files -----

    def log_text(self):
        try:
            with open(os.path.join(self.home, "VOZorerAvodAra.log"), errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def queued(self, path):
        """True once a task file sends `path` to the phone (or the server has read it)."""
        pending = os.path.join(self.home, "Pending")
        for name in os.listdir(pending) if os.path.isdir(pending) else []:
            with open(os.path.join(pending, name)) as task:
                if task.read() == "02:00:00:00:0D:01\n==\n%s\n" % path:
                    return True
        return path in self.log_text()

    def new_file(self, name):
        path = os.path.join(self.tmp, "to send", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(b"\xff\xd8 not much of a picture")
        return path

    def choose_file_to_send(self, path):
        """Send to Device, files, the chooser with `path`: the device selection."""
        self.choose("Send to Device")
        question = self.wait_window("Choose What to Send")
        self.screenshot("send-question", question)
        self.keys(question, "Return")
        self.wait_window_gone(question, "Choose What to Send")
        chooser = self.wait_window("Choose What to Send")
        self.screenshot("send-chooser", chooser)
        self.keys(chooser, "ctrl+l", "type:" + path, "Return")
        try:
            wait_for(lambda: self.windows("Send to Devices"), "the device selection", timeout=5)
        except Failure:
            # The first Return may only have completed the typed name. A
            # second one reaches the chooser or nothing: it is focused, and
            # a chooser that took the first one closes without reading more.
            if chooser in self.windows("Choose What to Send"):
                try:
                    self.keys(chooser, "Return")
                except WindowGone:
                    pass
        return self.wait_window("Send to Devices")

    def close_alert(self, name):
        """The application's alert: a screenshot, then Enter closes it."""
        alert = wait_for(lambda: [w for w in self.windows("VORTAN Sync")
                                  if self.window_pid(w) == self.app.pid], "the alert " + name)[0]
        self.screenshot(name, alert)
        self.keys(alert, "Return")
        self.wait_window_gone(alert, "VORTAN Sync")

    def close_not_connected_alert(self, name):
        # The phone has no pending-push connection open, so the server reads
        # the task and tells the user that the phone is not connected.
        self.close_alert(name)

    def upload(self, *device):
        """A phone (`device`: name and MAC, or the default one) pairs and uploads."""
        result = subprocess.run([self.args.device, str(self.port), self.pin] + list(device),
                                capture_output=True, text=True, timeout=WAIT_S)
        check(result.returncode == 0,
              "a phone paired and uploaded a photo " + result.stderr.strip())


def check_login_entry(desktop):
    """The login entry runs the application on this application folder."""
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
    entry = os.path.join(desktop.config, "autostart", "vortan-sync.desktop")
    check(os.path.isfile(entry), "the first start made a login entry")
    info = Gio.DesktopAppInfo.new_from_filename(entry)
    check(info is not None, "the login entry is a valid desktop entry")
    # At login the session's environment knows nothing of VORTAN_SYNC_HOME.
    context = Gio.AppLaunchContext()
    for name, value in desktop.env.items():
        context.setenv(name, value)
    context.unsetenv("VORTAN_SYNC_HOME")
    pids = []
    info.launch_uris_as_manager(
        [], context, GLib.SpawnFlags.SEARCH_PATH | GLib.SpawnFlags.DO_NOT_REAP_CHILD, None, None,
        lambda launched, pid, data: pids.append(pid), None)
    check(len(pids) == 1, "the desktop started the login entry")
    pid = pids[0]

    def program_arguments():
        # Once env(1) has made way for the program, in the same process.
        with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
            arguments = cmdline.read().split(b"\0")[:-1]
        return arguments if arguments and arguments[0].endswith(b"/vortan-sync") else None

    try:
        arguments = wait_for(program_arguments, "the login entry's program to run")
        with open("/proc/%d/environ" % pid, "rb") as environ:
            environment = dict(item.split(b"=", 1) for item in environ.read().split(b"\0")
                               if b"=" in item)
        check([os.path.basename(a) for a in arguments] == [b"vortan-sync"],
              "it runs vortan-sync without this run's options: %r" % arguments)
        check(environment.get(b"VORTAN_SYNC_HOME") == os.fsencode(desktop.home),
              "on the same application folder: %r" % environment.get(b"VORTAN_SYNC_HOME"))
        # So it meets the instance that runs there, and says so.
        alert = wait_for(lambda: [w for w in desktop.windows("VORTAN Sync")
                                  if desktop.window_pid(w) == pid], "its alert")[0]
        desktop.screenshot("login-entry-already-running", alert)
        desktop.keys(alert, "Return")
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                break
            time.sleep(0.1)
        else:
            raise Failure("the instance started from the login entry did not end")
        check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1,
              "it ends with status 1, as a second instance on the same folder")
    finally:
        try:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass


def check_storage_field(desktop, window):
    """On the Storage page only Enter, the move button or Browse moves the
    storage, and the page says what became of a move."""
    old_storage = os.path.join(desktop.home, "VORTANSyncStorage")
    photo = os.path.join("Desktop Phone", "Photo", "IMG_0001.JPG")
    check(os.path.isfile(os.path.join(old_storage, photo)), "the uploaded photo is in the storage")
    half = os.path.join(desktop.tmp, "moved")
    whole = os.path.join(desktop.tmp, "moved storage")
    def into_field():
        # The field lies below its label, left of the Browse button.
        subprocess.run(["xdotool", "mousemove", "--window", window, "200", "96", "click", "1"],
                       env=desktop.env, check=True)
        desktop.keys(window, "ctrl+a")

    # Half a path typed over the field's text, then Tab on to the Browse
    # button, as a person would leave it to look up the rest.
    into_field()
    desktop.keys(window, "type:" + half, "Tab")
    desktop.screenshot("preferences-storage-half-typed", window)
    # Space on the Browse button opens its folder chooser, which the shell
    # reaches only after it has handled the Tab that left the field.
    desktop.keys(window, "space")
    chooser = wait_for(lambda: [w for w in desktop.windows("Storage") if w != window],
                       "the Browse button's folder chooser")[0]
    check(not os.path.exists(half) and os.path.isfile(os.path.join(old_storage, photo)),
          "leaving a half-typed storage folder moves nothing")
    desktop.keys(chooser, "Escape")
    desktop.wait_window_gone(chooser, "Storage")
    into_field()
    desktop.keys(window, "type:" + whole, "Return")
    wait_for(lambda: os.path.isfile(os.path.join(whole, photo)), "the storage to move")
    # The move ends by removing the old folder; the page then says so.
    wait_for(lambda: not os.path.exists(old_storage), "the move to end")
    check(not os.path.exists(half), "Enter moved the storage to the folder typed")
    desktop.screenshot("preferences-storage-moved", window)

    # The button beside the field moves it too: Tab past Browse to it.
    by_button = os.path.join(desktop.tmp, "moved by button")
    into_field()
    desktop.keys(window, "type:" + by_button, "Tab", "Tab", "space")
    wait_for(lambda: os.path.isfile(os.path.join(by_button, photo)), "the button's move")
    wait_for(lambda: not os.path.exists(whole), "the button's move to end")
    desktop.screenshot("preferences-storage-moved-by-button", window)

    # A folder typed and never confirmed is not moved to when the window
    # closes, and the user is told so.
    forgotten = os.path.join(desktop.tmp, "typed then closed")
    into_field()
    desktop.keys(window, "type:" + forgotten)
    # The pointer leaves the field, whose tooltip (a window of the same
    # title) would otherwise show again and again.
    subprocess.run(["xdotool", "mousemove", "0", "0"], env=desktop.env, check=True)
    close_window(desktop, window)
    desktop.close_alert("preferences-storage-not-confirmed")
    check(not os.path.exists(forgotten) and os.path.isfile(os.path.join(by_button, photo)),
          "closing with an unconfirmed folder moves nothing")


def close_window(desktop, window):
    """The window manager's close button: WM_DELETE_WINDOW to `window`
    (Xvfb runs no window manager, so libX11 sends it)."""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                    ("pad", ctypes.c_long * 24)]  # an XEvent is 24 longs at most

    display = x11.XOpenDisplay(desktop.env["DISPLAY"].encode())
    check(display is not None, "the X display opens for the close button")
    try:
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = int(window)
        event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def check_names_in_notifications(desktop):
    """A name is text: a service that reads bodies as markup gets it escaped,
    one that does not gets it as it is."""
    stand_in = dbus.Interface(
        dbus.SessionBus().get_object("org.freedesktop.Notifications",
                                     "/org/freedesktop/Notifications"), "org.vortan.Test")
    for markup, name, mac, body in (
            (True, "R&D <Phone> &amp; Co", "02:00:00:00:0D:02",
             "R&amp;D &lt;Phone&gt; &amp;amp; Co has added 1 item."),
            (False, "Plain <Pad> & Co", "02:00:00:00:0D:03", "Plain <Pad> & Co has added 1 item.")):
        stand_in.SetBodyMarkup(dbus.Boolean(markup))
        before = len(desktop.events("notification"))
        desktop.upload(name, mac)
        shown = wait_for(lambda: desktop.events("notification")[before:],
                         "the notification of " + name)[0]
        check(shown["body"] == body, "the body for a service %s markup: %r"
              % ("reading" if markup else "not reading", shown["body"]))
    stand_in.SetBodyMarkup(dbus.Boolean(True))


def run(desktop):
    desktop.start_x()
    desktop.start_services()
    desktop.start_app()

    props = desktop.status_item()
    check(str(props["IconName"]) in ("icon_running", "icon_stopped"),
          "the status item shows the server's icon (%s)" % props["IconName"])
    theme = str(props["IconThemePath"])
    check(all(os.path.isfile(os.path.join(theme, name + ".png"))
              for name in ("icon_running", "icon_stopped", "animation01", "animation02",
                           "animation03")),
          "its icon and animation frames are PNG files in " + theme)
    check(str(props["Title"]).startswith("VORTAN Sync"), "its title names the application")
    items = desktop.menu_items()
    check([label for _, label, _ in items] == MENU_LABELS,
          "the menu holds the eight items: " + ", ".join(label for _, label, _ in items))

    # A phone uploads; the notification arrives and a click on it is taken.
    desktop.upload()
    shown = wait_for(lambda: desktop.events("notification"), "the upload notification")[0]
    check(shown["summary"] == "New Items Uploaded" and "Desktop Phone" in shown["body"]
          and "default" in shown["actions"], "the notification names the phone: " + shown["body"])
    stand_in = dbus.Interface(
        dbus.SessionBus().get_object("org.freedesktop.Notifications",
                                     "/org/freedesktop/Notifications"), "org.vortan.Test")
    stand_in.Click(dbus.UInt32(shown["id"]))
    wait_for(lambda: [e for e in desktop.events("closed") if e["id"] == shown["id"]],
             "the clicked notification to be taken away")
    check(True, "the click on the notification was taken")
    # No file manager is registered: an alert names the phone's folder.
    desktop.close_alert("notification-click-open-by-hand")

    # No browser either: "Show PIN" and "Manage Devices" name the address,
    # "Open Storage Folder" the folder, each to open by hand.
    for label, name in (("Show PIN", "show-pin-open-by-hand"),
                        ("Manage Devices", "manage-devices-open-by-hand"),
                        ("Open Storage Folder", "storage-folder-open-by-hand")):
        desktop.choose(label)
        desktop.close_alert(name)

    check_login_entry(desktop)

    # Preferences.
    desktop.choose("Preferences")
    preferences = desktop.wait_window("General")
    desktop.screenshot("preferences", preferences)
    # The page switcher's second button (centred above the page) shows the Storage
    # page; the window's title follows the page.
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", preferences],
                              capture_output=True, text=True, env=desktop.env).stdout
    width = int(dict(line.split("=", 1) for line in geometry.split())["WIDTH"])
    subprocess.run(["xdotool", "mousemove", "--window", preferences, str(width // 2 + 50), "28",
                    "click", "1"], env=desktop.env, check=True)
    storage = desktop.wait_window("Storage")
    check(storage == preferences, "the Storage page shows in the same window")
    desktop.screenshot("preferences-storage", storage)
    check_storage_field(desktop, storage)

    # Send to Device: files or folders, the chooser, the device selection,
    # where nothing was chosen before; the phone's app is not connected, so
    # it is not offered (its row says so): space ticks its focused box, and
    # Enter sends.
    photo = desktop.new_file("holiday.jpg")
    selection = desktop.choose_file_to_send(photo)
    desktop.screenshot("device-selection", selection)
    desktop.keys(selection, "space", "Return")
    desktop.wait_window_gone(selection, "Send to Devices")
    wait_for(lambda: desktop.queued(photo), "the task file for the phone")
    check(True, "the chosen file was queued for the phone")
    desktop.close_not_connected_alert("send-not-connected")

    # Updates come from the system's packages: the item says so in an alert.
    desktop.choose("Check for Updates")
    updates = desktop.wait_window("VORTAN Sync")
    desktop.screenshot("check-for-updates", updates)
    desktop.keys(updates, "Return")
    desktop.wait_window_gone(updates, "VORTAN Sync")

    desktop.quit_app()

    # The device chosen last time is no longer paired: nothing is checked,
    # so Enter sends nothing until a device is picked.
    defaults = os.path.join(desktop.config, "VORTAN Sync", "user-defaults.conf")
    with open(defaults) as lines:
        kept = [line for line in lines if not line.startswith("SelectedDevices=")]
    with open(defaults, "w") as out:
        out.writelines(kept + ["SelectedDevices=02:00:00:00:0D:99;\n"])
    desktop.start_app()
    desktop.status_item()
    second = desktop.new_file("second.jpg")
    selection = desktop.choose_file_to_send(second)
    desktop.screenshot("device-selection-none-chosen", selection)
    # Enter, then Tab and space: had Enter ticked the phone (its check box
    # has the focus), Send would be enabled, Tab would reach it and space
    # press it. Escape then closes the window.
    desktop.keys(selection, "Return", "Tab", "space", "Escape")
    desktop.wait_window_gone(selection, "Send to Devices")
    # The next Send to Device runs on the same thread after this one has
    # ended, so once its windows show, a send would have written its task.
    selection = desktop.choose_file_to_send(second)
    check(not desktop.queued(second), "with no device checked Enter sends nothing")
    # The phone's check box has the focus: tick it, and Enter sends.
    desktop.keys(selection, "space", "Return")
    desktop.wait_window_gone(selection, "Send to Devices")
    wait_for(lambda: desktop.queued(second), "the task file for the phone picked")
    check(True, "the phone picked by hand receives the file")
    desktop.close_not_connected_alert("send-not-connected-second")
    check_names_in_notifications(desktop)
    desktop.quit_app()

    # The web port is taken: the launch's alert says so, and Quit chosen
    # from the menu while it is open ends the process.
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        desktop.start_app(web_port=taken.getsockname()[1], wait_for_pin=False)
        desktop.status_item()
        alert = wait_for(lambda: [w for w in desktop.windows("VORTAN Sync")
                                  if desktop.window_pid(w) == desktop.app.pid],
                         "the web site's alert")[0]
        desktop.screenshot("web-site-failed", alert)
        desktop.quit_app()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--device", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    desktop = Desktop(args)
    try:
        run(desktop)
    except Failure as failure:
        print("FAILED: %s" % failure, flush=True)
        desktop.app_err.flush() if hasattr(desktop, "app_err") else None
        err = os.path.join(desktop.tmp, "vortan-sync.err")
        if os.path.exists(err):
            print("--- vortan-sync standard error:\n" + open(err).read())
        return 1
    finally:
        desktop.stop_all()
        shutil.rmtree(desktop.tmp, ignore_errors=True)
    print("desktop shell: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
