#!/usr/bin/env python3
"""Writes a few valid inputs as starting points for the fuzz targets.

usage: make_seeds.py OUT_DIR   (creates OUT_DIR/{safetensors,tokenizer,npy})
"""
import json
import os
import struct
import sys


def safetensors(header, data=b""):
    h = json.dumps(header).encode()
    return struct.pack("<Q", len(h)) + h + data


def varint(v):
    out = b""
    while v >= 0x80:
        out += bytes([(v & 0x7F) | 0x80])
        v >>= 7
    return out + bytes([v])


def field(num, wire, payload):
    key = varint((num << 3) | wire)
    if wire == 2:
        return key + varint(len(payload)) + payload
    return key + payload


def piece(text, score, kind):
    return field(1, 2, field(1, 2, text.encode()) + field(2, 5, struct.pack("<f", score)) + field(3, 0, varint(kind)))


def npy(descr, shape, payload, major=1):
    d = "{'descr': '%s', 'fortran_order': False, 'shape': %s, }" % (descr, shape)
    pre = 10 if major == 1 else 12
    d += " " * ((64 - (pre + len(d) + 1) % 64) % 64) + "\n"
    size = struct.pack("<H", len(d)) if major == 1 else struct.pack("<I", len(d))
    return b"\x93NUMPY" + bytes([major, 0]) + size + d.encode() + payload


def main():
    out = sys.argv[1]
    seeds = {
        "safetensors": [
            safetensors({"__metadata__": {"format": "tavlin-tts/1", "lm_config": "{}", "decoder_config": "[]"},
                         "a": {"dtype": "F32", "shape": [2], "data_offsets": [0, 8]},
                         "b": ["F16", [1, 2], [8, 12]]}, b"\x00" * 12),
            safetensors({}),
        ],
        "tokenizer": [
            bytes([3]) + b"a b" + piece("<unk>", 0.0, 2) + piece("\u2581", -1.0, 1) + piece("ab", -2.0, 1)
            + piece("<0x41>", 0.0, 6) + field(2, 2, field(3, 0, varint(1)) + field(35, 0, varint(0)))
            + field(3, 2, field(1, 2, b"identity") + field(3, 0, varint(1))),
        ],
        "npy": [
            npy("<f4", "(2, 3)", b"\x00" * 24),
            npy("<f8", "(1, 2)", b"\x00" * 16, major=2),
        ],
    }
    for kind, items in seeds.items():
        os.makedirs(os.path.join(out, kind), exist_ok=True)
        for i, data in enumerate(items):
            with open(os.path.join(out, kind, "seed%d" % i), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
