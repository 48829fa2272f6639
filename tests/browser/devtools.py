"""Cancels a page's login box the way a person does, through Chromium's
DevTools protocol.

Headless Chromium has no login box to cancel: a page answered 401 with a
Basic challenge stays blank while the browser waits for credentials. This
opens the browser's DevTools WebSocket (standard library only: RFC 6455
frames, client side), loads the page with authentication requests handled,
and answers each challenge "CancelAuth", after which Chromium shows the
reply's own page, as it does once a person presses Cancel.
"""

import base64
import json
import os
import select
import socket
import struct
import time
import urllib.request


class _WebSocket:
    def __init__(self, url, timeout):
        rest = url[len("ws://"):]
        hostport, _, path = rest.partition("/")
        host, _, port = hostport.partition(":")
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /%s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n" % (path, hostport, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise AssertionError("the DevTools socket closed during its handshake")
            head += chunk
        if not head.startswith(b"HTTP/1.1 101"):
            raise AssertionError("DevTools refused the WebSocket: %r" % head)

    def _read(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise AssertionError("the DevTools socket closed")
            data += chunk
        return data

    def send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        head = bytes([0x81])
        if len(payload) < 126:
            head += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            head += bytes([0x80 | 126]) + struct.pack("!H", len(payload))
        else:
            head += bytes([0x80 | 127]) + struct.pack("!Q", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def receive(self):
        """The next whole text message."""
        message = b""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self._read(8))[0]
            payload = self._read(length)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise AssertionError("DevTools closed the WebSocket")
            if opcode in (0x9, 0xA):
                continue  # ping or pong: nothing to read
            message += payload
            if first & 0x80:
                return message.decode()

    def close(self):
        self.sock.close()


def load_cancelling_login(browser, url, timeout=30):
    """Loads `url` in the browser's page, cancelling every login box.

    Done once a challenge has been cancelled and the page that follows has
    loaded at `url`. The load is read off the page itself, not only off its
    load event: that event can come before the challenge is seen, or not at
    all once the reply's own page is shown, so an unanswered second is spent
    asking the page where it stands.
    """
    address = browser.capabilities["goog:chromeOptions"]["debuggerAddress"]
    with urllib.request.urlopen("http://%s/json" % address, timeout=timeout) as reply:
        targets = json.load(reply)
    page = next(t for t in targets if t.get("type") == "page")
    ws = _WebSocket(page["webSocketDebuggerUrl"], timeout)
    ids = iter(range(1, 1000000))
    asked = set()

    def call(method, **params):
        number = next(ids)
        ws.send(json.dumps({"id": number, "method": method, "params": params}))
        return number

    def ask_where_the_page_stands():
        asked.add(call("Runtime.evaluate", returnByValue=True,
                       expression="document.readyState + ' ' + location.href"))

    try:
        call("Page.enable")
        call("Fetch.enable", handleAuthRequests=True)
        call("Page.navigate", url=url)
        cancelled = False
        loaded = False
        deadline = time.monotonic() + timeout
        while not loaded:
            if time.monotonic() > deadline:
                raise AssertionError("the page did not load with its login box cancelled")
            # Waits at the frame's start only, so a frame is never cut short.
            readable, _, _ = select.select([ws.sock], [], [], 1)
            if not readable:
                if cancelled:
                    ask_where_the_page_stands()
                continue
            message = json.loads(ws.receive())
            method = message.get("method")
            if method == "Fetch.requestPaused":
                call("Fetch.continueRequest", requestId=message["params"]["requestId"])
            elif method == "Fetch.authRequired":
                cancelled = True
                call("Fetch.continueWithAuth", requestId=message["params"]["requestId"],
                     authChallengeResponse={"response": "CancelAuth"})
            elif method == "Page.loadEventFired" and cancelled:
                loaded = True
            elif message.get("id") in asked:
                state = message.get("result", {}).get("result", {}).get("value", "")
                loaded = state == "complete " + url
        call("Fetch.disable")
        call("Page.disable")
    finally:
        ws.close()
