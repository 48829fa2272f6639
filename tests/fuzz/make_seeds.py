#!/usr/bin/env python3
"""Writes the hand-made starting inputs of each fuzz target into
tests/fuzz/corpus/<target>/seed-*. Inputs found by fuzzing (regressions) sit
beside them under other names and are never touched here."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
DECL = '<?xml version="1.0" encoding="utf-8"?>\n'


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def frame(command, request, body=b"", length=None):
    if isinstance(body, str):
        body = body.encode("utf-8")
    if length is None:
        length = len(body)
    return struct.pack(">iiii", length, 0, command, request) + body


# Receive buffer: flags byte, then the stream.
handshake = DECL + '<Root><HandShakeRequest marker="{G}" syncthread="1"/></Root>'
auth = DECL + '<Root><Device name="Phone" mac="AA:BB" type="1" os="2"/><AuthData pin="1234"/></Root>'
write("ReceiveDataBuffer_fuzz", "handshake", b"\x00" + frame(1001, 1, handshake) + frame(1002, 2, auth))
write("ReceiveDataBuffer_fuzz", "ping", b"\x00" + frame(1003, 3) + frame(1003, 4))
upload = DECL + '<Root><TransferInfo packetsize="5" hash="h"/><File relativepath="Photo/a.jpg"/></Root>'
write("ReceiveDataBuffer_fuzz", "upload", b"\x03" + frame(2005, 5, upload) + b"ABCDE" + frame(2010, 6, upload))
write("ReceiveDataBuffer_fuzz", "too-long", b"\x00" + frame(1001, 1, "x", length=70000))
write("ReceiveDataBuffer_fuzz", "short-body", b"\x01" + frame(2004, 1, "abc", length=10))

# Message parsers: selector byte, then the body.
bodies = [
    '<Root><SyncDate date="2024-01-31 12:34:56"/></Root>',
    '<Root><Device name="Phone" mac="AA:BB" displwidth="640" displheight="960" type="1" os="2" priority="3"/><AuthData pin="1234"/></Root>',
    '<Root><FileList><File absolutepath="/p/a.jpg" relativepath="a.jpg" lastmoddate="2024-01-31 12:34:56" filetype="1" lastreceivedbyte="10"/><File absolutepath="/p/b.mp4"/></FileList></Root>',
    '<Root><TransferInfo packetsize="100" hash="abc"/><File relativepath="Photo/a.jpg" lastmoddate="2024-01-31 12:34:56" filetype="1" lastreceivedbyte="0"/></Root>',
    '<Root><FileListInfo mac="AA:BB" filetypes="7"/></Root>',
    '<Root><FileExt ownermac="AA:BB" relativepath="Photo/a.jpg" filetype="1" lastmoddate="2024-01-31 12:34:56" lastreceivedbyte="0"/><FileScaleType type="1"/></Root>',
    '<Root><BalancedFile relp="s/t.txt" lrb="77"/></Root>',
    '<Root><PendingIntentResp lrb="5"/><StandardResponse code="0"/></Root>',
    '<Root><Save name="k" value="a &amp; b"/></Root>',
    '<Root><HandShakeRequest marker="{G}" syncthread="2"/></Root>',
    '<Root><HandShakeResponse versionmajor="1" versionminor="2" serverid="S"/></Root>',
    '<Root><StandardResponse code="0" text="OK"/></Root>',
    '<Root><Preferences name="Mac &amp; \u00e9" storage="/s" status="4" lang="fr"/></Root>',
    '<Root><Options enable="1"/></Root>',
    '<Root><StateInfo state="3"/></Root>',
    '<Root><NewFromDeviceInfo number="12" name="n" path="a/b"/></Root>',
    '<Root><MsgInfo id="m"><Param value="one"/><Param value="\u00e9"/></MsgInfo></Root>',
    '<Root><PendingFailedFinish deviceName="d" filesCnt="3" errFilesCnt="1"><Error errorCode="5"/><Error errorCode="7"/></PendingFailedFinish></Root>',
    '<Root><DeviceList><Device name="a" mac="m" type="1" os="2"/><Device name="b"/></DeviceList></Root>',
]
for index, body in enumerate(bodies):
    write("MessageParsers_fuzz", "%02d" % index, bytes([index]) + (DECL + body).encode("utf-8"))

# Settings file.
write("SettingsFile_fuzz", "basic",
      '[Root]\n[Settings]\n{Port}"8080"\n{Name}"My \\"server\\""\n[Inner]\n{Empty}""\n[/Inner]\n[/Settings]\n[/Root]\n')
write("SettingsFile_fuzz", "multiline", '[Root]\n[A]\n{Text}"line one\nline two"\n[/A]\n[/Root]\n')
write("SettingsFile_fuzz", "damaged", '[Root]\n[A]\n{V}"1"\n[/B]\n{W}"2"\n')

# Hash cache.
write("HashCache_fuzz", "basic", DECL + '<Root><Device mac="AA:BB"><File path="Photo/IMG_1.JPG" hash="0123abcd"/>'
      '<File path="Video/v.mp4" hash=""/></Device><Device mac="CC"><File path="a &amp; b.jpg" hash="x"/></Device></Root>')
write("HashCache_fuzz", "empty", DECL + "<Root/>")

# Browsed-files registry.
write("BrowsedRegistry_fuzz", "basic", DECL + '<Root><Device mac="AA:BB"><File path="Photo/IMG_1.JPG" lmd="2024-01-31 12:34:56"/>'
      '<File path="Video/v.mp4" lmd="2023-05-01 00:00:00"/></Device></Root>')
write("BrowsedRegistry_fuzz", "no-date", DECL + '<Root><Device mac="M"><File path="x.jpg"/></Device></Root>')
