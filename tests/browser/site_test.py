#!/usr/bin/python3
"""The administration site as a person uses it, in headless Chromium.

Starts vortan-sync in a fresh application folder, sees the page a browser
shows without a login say which login to use, logs in with the password it
printed (the page then asking for a login of one's own), reads the PIN at "#0" (and checks the terminal shows
the same one), pairs a device with that PIN through pair_device, sees it
appear at "#1" (its name shown as text, markup and all), switches its
browsing flag, renames the server, picks a folder in the folder picker and
moves the storage folder there, sees a refused move shown beside the folder
it refused, the storage folder renamed away shown as missing and, once it
is back, as ready without a phone connecting, a name over 255 bytes
refused as too long and the update check
answered on the page, Syncing in another colour than Ready, an unlinked
device told so when it connects again, five wrong PINs from one address
refusing it with the reason and shown in the terminal and on the PIN page,
a login name with ':' refused before it is sent (the old login still
working), a login of one's own ending the notice, and sees that another page cannot frame the
site. A screenshot of each view is written to --out.

Exit status: 0 passed, 1 failed, 77 skipped (a program this build did not
make).
"""

import argparse
import base64
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.request

from devtools import load_cancelling_login

SKIP = 77
TIMEOUT = 15


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Server:
    """vortan-sync as a child process; its output lines arrive on a queue."""

    def __init__(self, program, home):
        self.port = free_port()
        self.web_port = free_port()
        env = dict(os.environ, VORTAN_SYNC_HOME=home)
        self.process = subprocess.Popen(
            [program, "--loopback", "--port", str(self.port), "--web-port", str(self.web_port)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def wait_for(self, prefix, timeout=TIMEOUT):
        """The rest of the next line beginning with `prefix`."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("vortan-sync printed no %r line; it printed %r"
                                     % (prefix, self.seen))
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            self.seen.append(line)
            if line.startswith(prefix):
                return line[len(prefix):]

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        return self.process.returncode


def start_browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1100,900",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    return webdriver.Chrome(service=service, options=options)


def run(args):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ready
    from selenium.webdriver.support.ui import WebDriverWait
    from selenium.common.exceptions import StaleElementReferenceException

    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="vortan browser ")
    home = os.path.join(work, "home") + "/"
    # An existing storage folder, as after a first start.
    os.makedirs(os.path.join(home, "VORTANSyncStorage"))
    picked = os.path.join(work, "picked storage")
    os.makedirs(picked)
    server = Server(os.path.join(args.bin, "vortan-sync"), home)
    browser = None
    try:
        password = server.wait_for("Web administration login: admin / ")
        address = server.wait_for("Web site: ")
        first_pin = server.wait_for("PIN: ")
        if address != "http://127.0.0.1:%d/" % server.web_port:
            raise AssertionError("unexpected site address " + address)

        browser = start_browser(os.path.join(work, "profile"))
        wait = WebDriverWait(browser, TIMEOUT)

        def shot(name):
            browser.save_screenshot(os.path.join(args.out, name + ".png"))

        def text_of(element_id):
            return browser.find_element(By.ID, element_id).text

        def on_page(action):
            """What `action()` returns, tried again while the page draws anew
            what it touches: the devices table is drawn again every 5 s."""
            done = []

            def attempt(_):
                try:
                    done.append(action())
                    return True
                except StaleElementReferenceException:
                    return False
            wait.until(attempt)
            return done[0]

        def css(selector):
            return browser.find_element(By.CSS_SELECTOR, selector)

        def wait_text(element_id, pattern):
            wait.until(lambda _: re.fullmatch(pattern, text_of(element_id)))
            return text_of(element_id)

        # The generated password is long enough not to be guessed.
        if not re.fullmatch(r"[a-z]{12}", password):
            raise AssertionError("the generated password is %d letters" % len(password))

        # Without a login (the login box cancelled) the page says which
        # login to use and where its password is printed, never what it is.
        load_cancelling_login(browser, "http://127.0.0.1:%d/" % server.web_port)
        said = wait.until(lambda _: browser.find_element(By.TAG_NAME, "body").text)
        shot("login-asked")
        for words in ("Log in as admin", "Web administration login: admin /",
                      "Preferences", "set a login of your own"):
            if words not in said:
                raise AssertionError("the login page does not say %r: %r" % (words, said))
        if password in browser.page_source or "ERROR 401" in said:
            raise AssertionError("the login page shows %r" % said)

        # Log in as a person does: the browser asks once, then the session
        # cookie carries on.
        browser.get("http://admin:%s@127.0.0.1:%d/#0" % (password, server.web_port))
        pin = wait_text("pin", r"[1-9][0-9]{3}")
        wait_text("status-text", r"Ready")
        # While the generated login is in force every page asks for one of
        # the user's own.
        wait.until(lambda _: browser.find_element(By.ID, "login-notice").is_displayed())
        if "Set a login of your own" not in text_of("login-notice"):
            raise AssertionError("the login notice says %r" % text_of("login-notice"))
        shot("0-pin")
        if pin != first_pin:
            # The page made a new PIN; the terminal must follow it.
            printed = server.wait_for("PIN: ")
            if printed != pin:
                raise AssertionError("page shows PIN %s, terminal %s" % (pin, printed))

        pair = os.path.join(args.bin, "pair_device")
        for name, mac in (("Browser Phone", "02:00:00:00:0b:01"),
                          ("<b>Bold & 'Quote'", "02:00:00:00:0b:02")):
            result = subprocess.run([pair, str(server.port), pin, name, mac],
                                    capture_output=True, text=True, timeout=TIMEOUT)
            if result.returncode != 0:
                raise AssertionError("pairing %r failed: %s %s"
                                     % (name, result.stdout, result.stderr))

        # "#1": the devices appear, named as they named themselves.
        browser.find_element(By.ID, "nav-1").click()
        wait.until(ready.presence_of_element_located(
            (By.CSS_SELECTOR, "tr[data-mac='02:00:00:00:0b:01']")))
        wait.until(ready.presence_of_element_located(
            (By.CSS_SELECTOR, "tr[data-mac='02:00:00:00:0b:02']")))
        names = on_page(lambda: [cell.text for cell in browser.find_elements(
            By.CSS_SELECTOR, "#devices-body td:first-child")])
        if names != ["Browser Phone", "<b>Bold & 'Quote'"]:
            raise AssertionError("device names shown as %r" % names)
        if browser.find_elements(By.CSS_SELECTOR, "#devices-body b"):
            raise AssertionError("a device name was read as markup")

        browse = "tr[data-mac='02:00:00:00:0b:01'] input[data-property='Browse']"
        if not on_page(lambda: css(browse).is_selected()):
            raise AssertionError("a new device should allow browsing")
        on_page(lambda: css(browse).click())
        wait_text("devices-result", r"Done\.")
        shot("1-devices")
        browser.refresh()
        wait.until(ready.presence_of_element_located((By.CSS_SELECTOR, browse)))
        if on_page(lambda: css(browse).is_selected()):
            raise AssertionError("the browsing switch did not stay off")

        # "#2": rename the server.
        browser.find_element(By.ID, "nav-2").click()
        name_input = browser.find_element(By.ID, "server-name-input")
        wait.until(lambda _: name_input.get_attribute("value") != "")
        name_input.clear()
        name_input.send_keys("Living Room Mac")
        browser.find_element(By.CSS_SELECTOR, "#name-form button[type=submit]").click()
        wait_text("name-result", r"Done\.")
        wait_text("server-name", r"Living Room Mac")
        shot("2-settings")

        # The folder picker: up from the storage folder to the test folder,
        # into "picked storage", chosen, and the storage moved there.
        browser.find_element(By.ID, "storage-pick").click()
        wait_text("picker-path", re.escape(os.path.join(home, "VORTANSyncStorage")) + "/?")
        browser.find_element(By.ID, "picker-up").click()
        browser.find_element(By.ID, "picker-up").click()
        wait_text("picker-path", re.escape(work))
        target = wait.until(ready.element_to_be_clickable(
            (By.CSS_SELECTOR, "#picker-list button[data-name='picked storage']")))
        shot("2-picker")
        target.click()
        wait_text("picker-path", re.escape(picked))
        browser.find_element(By.ID, "picker-choose").click()
        if browser.find_element(By.ID, "storage-folder").get_attribute("value") != picked:
            raise AssertionError("the picker did not fill in the folder")
        browser.find_element(By.CSS_SELECTOR, "#storage-form button[type=submit]").click()
        wait_text("storage-result", r"Done\.")
        shot("2-storage-moved")
        if not os.path.isdir(os.path.join(picked, "Browser Phone")):
            raise AssertionError("the storage folder did not move: %r" % os.listdir(picked))

        # A refused move is shown beside the folder refused, which stays in
        # the field, with the reason and the folder the storage stays in.
        full = os.path.join(work, "full folder")
        os.makedirs(full)
        with open(os.path.join(full, "someone else's.txt"), "w") as other:
            other.write("not ours")
        field = browser.find_element(By.ID, "storage-folder")
        field.clear()
        field.send_keys(full)
        browser.find_element(By.CSS_SELECTOR, "#storage-form button[type=submit]").click()
        said = wait_text("storage-result", r"Not moved to .*")
        if said != ("Not moved to %s: That folder is not empty. The storage stays in %s."
                    % (full, picked)):
            raise AssertionError("the refused move says %r" % said)
        if field.get_attribute("value") != full:
            raise AssertionError("the refused folder left the field: %r"
                                 % field.get_attribute("value"))
        shot("2-storage-refused")

        # The storage folder goes (renamed away, as a disk that is unmounted
        # takes it along): the next phone is refused and the page says so.
        # Once it is back the page says Ready again by itself, with no
        # phone connecting meanwhile.
        os.rename(picked, picked + " away")
        refused = subprocess.run([pair, str(server.port), pin, "Late Phone", "02:00:00:00:0b:03"],
                                 capture_output=True, text=True, timeout=TIMEOUT)
        if refused.returncode == 0:
            raise AssertionError("a phone was served without its storage folder")
        wait_text("status-text", r"Storage folder missing")
        if not browser.find_element(By.ID, "storage-lost").is_displayed():
            raise AssertionError("\"Make it again\" is not offered")
        shot("2-storage-missing")
        os.rename(picked + " away", picked)
        wait_text("status-text", r"Ready")
        if browser.find_element(By.ID, "storage-lost").is_displayed():
            raise AssertionError("\"Make it again\" is still offered")
        shot("2-storage-back")

        # A name over 255 bytes of UTF-8 is refused saying so (128 two-byte
        # letters are 256 bytes, though only 128 characters).
        name_input.clear()
        name_input.send_keys("\u00e9" * 128)
        browser.find_element(By.CSS_SELECTOR, "#name-form button[type=submit]").click()
        said = wait_text("name-result", r"The name is too long.*")
        if "at most 255 bytes" not in said or "has 256" not in said:
            raise AssertionError("the long name's refusal says %r" % said)
        wait_text("server-name", r"Living Room Mac")
        shot("2-name-too-long")

        # "Check for updates" answers on the page.
        browser.find_element(By.ID, "check-updates").click()
        wait_text("updates-result", r"Updates of VORTAN Sync come from the system's package "
                                    r"manager.*")
        shot("2-check-for-updates")

        # Syncing does not look like Ready: the status dot has its own colour.
        colours = browser.execute_script(
            "var dot = document.createElement('span'); document.body.appendChild(dot);"
            "var seen = [0, 1].map(function (state) { dot.className = 'dot state-' + state;"
            "  return getComputedStyle(dot).backgroundColor; });"
            "dot.remove(); return seen;")
        if colours[0] == colours[1]:
            raise AssertionError("Ready and Syncing share the colour %s" % colours[0])

        # An unlinked device that connects again is told to pair again, not
        # only "Bad PIN".
        browser.find_element(By.ID, "nav-1").click()
        unlink = "tr[data-mac='02:00:00:00:0b:02'] button"
        wait.until(ready.presence_of_element_located((By.CSS_SELECTOR, unlink)))
        on_page(lambda: css(unlink).click())
        browser.find_element(By.ID, "unlink-keep").click()
        wait_text("devices-result", r"Done\.")
        again = subprocess.run([pair, str(server.port), "", "<b>Bold & 'Quote'",
                                "02:00:00:00:0b:02"], capture_output=True, text=True,
                               timeout=TIMEOUT)
        if again.returncode == 0 or "This device was unlinked from the server" not in again.stdout:
            raise AssertionError("the unlinked device was told %r" % again.stdout)

        # Back at "#0" the page makes a new PIN, and the terminal prints it.
        browser.find_element(By.ID, "nav-0").click()
        wait.until(lambda _: re.fullmatch(r"[1-9][0-9]{3}", text_of("pin")))
        again = text_of("pin")
        if again != pin and server.wait_for("PIN: ") != again:
            raise AssertionError("the terminal did not follow the new PIN")
        pin = again

        # Five wrong PINs from one address lock it out: the right PIN is then
        # refused saying why, the terminal names the address, and the page
        # says that pairing is refused for now.
        wrong = "1000" if pin != "1000" else "1001"
        for _ in range(5):
            subprocess.run([pair, str(server.port), wrong, "Guesser", "02:00:00:00:0b:09",
                            "127.0.0.9"], capture_output=True, text=True, timeout=TIMEOUT)
        locked = subprocess.run([pair, str(server.port), pin, "Guesser", "02:00:00:00:0b:09",
                                 "127.0.0.9"], capture_output=True, text=True, timeout=TIMEOUT)
        if locked.returncode == 0 or "Too many wrong PINs from this address" not in locked.stdout:
            raise AssertionError("the locked-out phone was told %r" % locked.stdout)
        server.wait_for("Pairing refused for 60 s to new devices from 127.0.0.9")
        wait_text("status-text", r"Ready · pairing refused")
        if "are refused for a minute" not in wait_text("pin-refused", r"New devices from one .*"):
            raise AssertionError("the PIN page says %r" % text_of("pin-refused"))
        shot("0-pairing-refused")

        # A login name holding ':' is refused before it is sent (Basic
        # authentication would split it there), and the login in force
        # still works.
        for element_id, value in (("login-name", "bo:ss"), ("login-password", "new secret"),
                                  ("login-password2", "new secret")):
            box = browser.find_element(By.ID, element_id)
            box.clear()
            box.send_keys(value)
        browser.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()
        wait_text("login-result", r"A login name cannot hold ':'.*")
        shot("0-login-colon-refused")
        request = urllib.request.Request(
            "http://127.0.0.1:%d/ajax_get_defaults" % server.web_port,
            headers={"X-Requested-With": "XMLHttpRequest", "Authorization": "Basic " +
                     base64.b64encode(("admin:" + password).encode()).decode()})
        with urllib.request.urlopen(request, timeout=TIMEOUT) as reply:
            if reply.status != 200:
                raise AssertionError("the login in force was refused: %d" % reply.status)

        # A login of one's own ends the notice, and the terminal no longer
        # needs to show the generated one.
        for element_id, value in (("login-name", "boss"), ("login-password", "new secret"),
                                  ("login-password2", "new secret")):
            box = browser.find_element(By.ID, element_id)
            box.clear()
            box.send_keys(value)
        browser.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()
        wait_text("login-result", r"Done\.")
        if browser.find_element(By.ID, "login-notice").is_displayed():
            raise AssertionError("the generated-login notice stayed")
        shot("0-own-login")

        # Another site's page cannot show the site in a frame (where a
        # transparent frame would lead a click onto "Unlink"): the browser
        # refuses to load it there.
        framing = os.path.join(work, "framing.html")
        with open(framing, "w") as page:
            page.write("<html><body><p>Another site</p><iframe id='framed' src='%s#1' "
                       "width='900' height='600'></iframe></body></html>" % address)
        browser.get("file://" + framing)
        frame = wait.until(ready.presence_of_element_located((By.ID, "framed")))

        def framed_location(_):
            browser.switch_to.frame(frame)
            try:
                href = browser.execute_script(
                    "return document.readyState === 'complete' ? location.href : ''")
            finally:
                browser.switch_to.default_content()
            return href if href and href != "about:blank" else False

        shown = wait.until(framed_location)
        shot("framed-elsewhere")
        if shown.startswith(address):
            raise AssertionError("another page framed the site at " + shown)

        code = server.stop()
        if code != 0:
            raise AssertionError("vortan-sync ended with %d" % code)
        return 0
    finally:
        if browser is not None:
            browser.quit()
        if server.process.poll() is None:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="folder holding vortan-sync and pair_device")
    parser.add_argument("--out", required=True, help="folder for the screenshots")
    args = parser.parse_args()
    for program in ("vortan-sync", "pair_device"):
        if not os.path.exists(os.path.join(args.bin, program)):
            print("skipped: %s was not built here" % program)
            return SKIP
    try:
        return run(args)
    except Exception:
        traceback.print_exc()
        return 1


if __name__ == "__main__":
    sys.exit(main())
