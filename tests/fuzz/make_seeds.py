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

# Picture sizes: run byte, where (2), length in KiB (2), then the picture.
def stretched(fill, at, kib, picture):
    return bytes([fill]) + struct.pack("<HH", at, kib) + picture


def sof(width, height):
    return b"\xff\xc0\x00\x0b\x08" + struct.pack(">HH", height, width) + b"\x01\x01\x11\x00"


exif = (b"\xff\xe1\x00\x22Exif\x00\x00MM\x00\x2a\x00\x00\x00\x08\x00\x01"
        b"\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00\x00\x00\x00\x00")
jpeg = b"\xff\xd8" + exif + b"\xff\xdb\x00\x04\x00\x00" + sof(4032, 3024)
write("ImageHeader_fuzz", "jpeg", stretched(0, 0, 0, jpeg))
# Fill bytes before the frame header carry it 70 KiB into the file.
write("ImageHeader_fuzz", "jpeg-far", stretched(0xFF, len(jpeg) - len(sof(1, 1)), 70, jpeg))
png = b"\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR" + struct.pack(">II", 640, 480) + b"\x08\x02\x00\x00\x00"
write("ImageHeader_fuzz", "png", stretched(0, 0, 0, png))
webp = b"RIFF" + struct.pack("<I", 100) + b"WEBPVP8X" + struct.pack("<I", 10) + b"\x00" * 4 + b"\xff\x07\x00\xff\x07\x00"
write("ImageHeader_fuzz", "webp", stretched(0, 0, 0, webp))
bmp = b"BM" + b"\x00" * 12 + struct.pack("<Iii", 40, 640, -480) + b"\x00" * 8
write("ImageHeader_fuzz", "bmp", stretched(0, 0, 0, bmp))


def tiff(directory, entries):
    body = b"II*\x00" + struct.pack("<I", directory)
    body += b"\x00" * (directory - len(body))
    body += struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        body += struct.pack("<HHII", tag, kind, 1, value)
    return body


write("ImageHeader_fuzz", "tiff", stretched(0, 0, 0, tiff(8, [(256, 3, 33), (257, 4, 17)])))
# A zero run before the directory, whose offset names where it lands.
write("ImageHeader_fuzz", "tiff-far", stretched(0, 8, 80, tiff(8 + 80 * 1024, [(256, 4, 20000), (257, 4, 20000), (256, 3, 33), (257, 3, 17)])[:8]
                                              + tiff(8, [(256, 4, 20000), (257, 4, 20000), (256, 3, 33), (257, 3, 17)])[8:]))
write("ImageHeader_fuzz", "tiff-big-endian", stretched(0, 0, 0, b"MM\x00*\x00\x00\x00\x08\x00\x02\x01\x00\x00\x03\x00\x00\x00\x01\x0f\xc0\x00\x00\x01\x01\x00\x03\x00\x00\x00\x01\x0b\xd0\x00\x00"))

# Transfer records (2005 and 2010 bodies).
write("TransferRecord_fuzz", "upload", upload)
write("TransferRecord_fuzz", "full", DECL + '<Root><TransferInfo packetsize="300000" hash="' + "ab" * 32 +
      '"/><File relativepath="DCIM/IMG&amp;1.JPG" lastmoddate="2024-01-31 12:34:56" filetype="1" '
      'lastreceivedbyte="1024"/></Root>')
write("TransferRecord_fuzz", "odd", '\ufeff<?xml version="1.0"?><!-- c --><Root a=\'1\'><File relativepath="&#x41;&#66;"/>'
      '<TransferInfo packetsize=" 7 " hash="h" hash="second"/><File relativepath="later"/></Root><!DOCTYPE x [<!ENTITY y "z">]>')
write("TransferRecord_fuzz", "empty-root", DECL + "<Root/>")

# Dates.
for name, text in [("plain", "2024-01-31 12:34:56"), ("month-name", "2024-Jan-31 10:00"),
                   ("rolled", "9999-12-30 47:59:59"), ("fraction", "1969-12-31 23:59:59.5"),
                   ("slashes", "2024/1/3 4:5:6"), ("before", "1400-01-02 -24:00:00")]:
    write("DateText_fuzz", name, text)

# Web requests: selector byte (0 query, 1 login, 2 host, 3 listing), text.
write("WebRequest_fuzz", "query", b"\x00" + b"Folder=%2FUsers%2FShared&Port=8084&a=1&b=&x&a=%zz")
write("WebRequest_fuzz", "query-number", b"\x00" + b"HttpPort= -42&n=2147483648&m=+7x")
write("WebRequest_fuzz", "login", b"\x01" + "admin:pa:ss \u00e9".encode("utf-8"))
write("WebRequest_fuzz", "host", b"\x02" + b"127.0.0.1:8084")
write("WebRequest_fuzz", "host-v6", b"\x02" + b"[::1]:8084")
write("WebRequest_fuzz", "listing", b"\x03" + b"")
write("WebRequest_fuzz", "listing-up", b"\x03" + b"%2Fup%2F..%2Flisted%2Fa'b")

# Task files: byte 0 even, the file; odd, MAC lines, a zero byte, path lines.
write("PendingTaskFile_fuzz", "file", b"\x00" + "AA:BB\nCC:DD\n==\n/home/u/a.jpg\n/home/u/Pictures/\n".encode("utf-8"))
write("PendingTaskFile_fuzz", "lists", b"\x01" + "AA:BB\nAA:BB\x00/home/u/\u00e9t\u00e9.jpg\n/tmp/x".encode("utf-8"))
write("PendingTaskFile_fuzz", "carriage-return", b"\x00" + b"AA:BB\r\n==\r\n/a\r\n")

# The previous version's settings: a folder's text, a zero byte, the file.
def wide(text):
    return "".join(ch + "\0\0\0" for ch in text).replace('"', '""')

old = '[Root]\n[Media]\n{MainFolder}"' + wide("/media/Old Storage") + '"\n[/Media]\n[Service]\n{Port}"0"\n[/Service]\n[/Root]\n'
write("OldSettingsFile_fuzz", "named", b"\x00" + old.encode("utf-8"))
write("OldSettingsFile_fuzz", "moved", "Users/Shared/VORTAN Sync/VORTANSyncStorage".encode("utf-8") + b"\x00" +
      b'[Root]\n[Service]\n{Port}"0"\n[/Service]\n[/Root]\n')
write("OldSettingsFile_fuzz", "damaged", b"\x00" + ('[Root]\n{MainFolder}"' + wide('/a "quoted" path') + '"\n[/B]\n').encode("utf-8"))
