#!/usr/bin/env python3
"""Edits one record of an HWIO trace: the value written by its last SetPortVal, xor 0x55.
Prints the record's number, what the edited trace now expects and what the unchanged
program sends, tab-separated, as a replay's divergence line names them."""
import struct
import sys

data = bytearray(open(sys.argv[1], "rb").read())
at = 8 + 6 + struct.unpack_from("<H", data, 12)[0]  # magic, version, width, build length
last = None
number = 0
while at < len(data):
    op, count, nin, nout, length = struct.unpack_from("<BIBBI", data, at)
    number += 1
    if op == 2:  # SetPortVal: inputs port, value, size
        last = (number, at + 11)
    at += 11 + 8 * (nin + nout) + length
number, inputs = last
port, value, size = struct.unpack_from("<3Q", data, inputs)
struct.pack_into("<Q", data, inputs + 8, value ^ 0x55)
open(sys.argv[2], "wb").write(data)
print(f"{number}\tSetPortVal(0x{port:X}, 0x{value ^ 0x55:X}, {size})\tSetPortVal(0x{port:X}, 0x{value:X}, {size})")
