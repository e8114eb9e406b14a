#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_z67_decoders: one valid data part per Z67
event decoder, and some of the other members' decoders, prefixed by the
decoder's index in the target's list."""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "z67_decoders")
os.makedirs(out, exist_ok=True)

def spectrum(kind, n):
    d = bytearray(126 + 4 * n)
    struct.pack_into("<HIHH", d, 0, kind, n, 750, 9)
    struct.pack_into("<QQH", d, 108, 2000000, 1900000, 1234)
    for i in range(n):
        struct.pack_into("<I", d, 126 + 4 * i, i * 3)
    return bytes(d)

def record(size, leading=12):
    d = bytearray((i * 5 + 3) & 0xFF for i in range(size))
    struct.pack_into("<H", d, 0, leading)
    return bytes(d)

keyed = struct.pack("<I", 4294967295)
# Hook order: 10002, 10003, 10005, 10004, 10006, 10007, 10010, 10011,
#             10012, 10013, 10014, 10017, 10009, 10015, 10016, 10018.
seeds = {
    "spectrum_kind2": (0, spectrum(2, 16)),
    "spectrum_empty": (0, spectrum(1, 0)),
    "keyboard": (1, record(8)),
    "total": (2, record(50)),
    "gamma_20hz": (3, keyed),
    "pulse": (4, record(8220)),
    "status": (5, record(372)),
    "light_sensor": (6, keyed),
    "alarms": (7, keyed),
    "progress": (8, record(20)),
    "connman": (9, keyed),
    "assay": (10, record(676, 1200)),
    "onfly_assay": (11, record(676, 64600)),
    "identify": (12, record(1383)),
    "cs_stab": (13, keyed),
    "message": (14, record(259)),
    "bt_manager": (15, keyed),
}

# The other members' decoders follow the Z67's in the target's list: Z35
# from 16, Z31 from 32, Z58 from 46, Z46 from 55, Z43 from 64, Z93 from 77.
def z43_spectrum(n):
    d = bytearray(228 + 4 * n)
    struct.pack_into("<IHHI", d, 0, n, 750, 9, 123456)
    struct.pack_into("<III", d, 110, 2000000, 1900000, 0)
    struct.pack_into("<I", d, 164, 1234)
    for i in range(n):
        struct.pack_into("<I", d, 228 + 4 * i, i * 3)
    return bytes(d)

seeds.update({
    "z35_assay": (26, record(688, 5)),
    "z35_identify": (28, record(1463)),
    "z31_spectrum": (32, spectrum(1, 8)),
    "z31_connman": (41, record(638)),
    "z58_spectrum": (46, spectrum(3, 4)),
    "z46_status": (58, record(200)),
    "z43_spectrum": (64, z43_spectrum(8)),
    "z43_acc_spectrum": (65, z43_spectrum(0)),
    "z43_message": (75, keyed),
    "z93_spectra": (78, record(18960)),
})
for name, (index, data) in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([index]) + data)
