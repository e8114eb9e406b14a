#!/usr/bin/env python3
"""Writes the frame parser's seed corpus (corpus/frame_parser): valid frames of the wire protocol."""
import os
import struct
import sys


def frame(fid, data=b"", word=0, status=0, empty=False):
    length = 0 if empty else len(data) + 1
    head = b"ZUVA" + struct.pack("<HHHB", fid, length, word, status)
    x = 0
    for b in head:
        x ^= b
    head += bytes([x])
    if empty:
        return head
    d = 0
    for b in data:
        d ^= b
    return head + data + bytes([d])


def main(out):
    os.makedirs(out, exist_ok=True)
    spectrum = bytes((i * 13) & 0xFF for i in range(9116 - 13))
    discovery = b"O71-000123".ljust(10, b"\0") + b"127.0.0.1".ljust(16, b"\0") + b"".ljust(40, b"\0")
    seeds = {
        "serial_reply": b"\x00" + frame(9007, b"O71-0001", 1),
        "spectrum_event": b"\x40" + frame(9010, spectrum),
        "discovery_reply": b"\x00" + frame(8600, discovery),
        "empty_frame": b"\x03" + frame(2001, empty=True),
        "error_replies": b"\x05" + frame(0x3001, b"", 100) + frame(0x3002, b"", 100, 4),
        "two_frames": b"\x07" + frame(9013, bytes(84), 2) + frame(2109, b"\x01\x00\x00\x00"),
        "noise_and_frame": b"\x02" + b"ZZUVAZU" + frame(9007, b"KES-485C"),
    }
    for name, content in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(content)


if __name__ == "__main__":
    main(sys.argv[1])
