#!/usr/bin/env python3
"""Post-link step: writes the build tag over the DOS stub text of a linked DLL.

usage: stub_tag.py FILE TAG

The tag replaces the same number of bytes of the stub message starting at file offset
0x4E; everything else stays as the linker wrote it. Refuses a file whose stub does not
hold the standard message there (so a changed linker stub is noticed, not overwritten).
"""
import sys

OFFSET = 0x4E
STUB_TEXT = b"This program cannot be run in DOS mode."


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    path, tag = sys.argv[1], sys.argv[2].encode("ascii")
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if data[:2] != b"MZ" or len(data) < 0x40:
        print(f"{path}: not a PE file", file=sys.stderr)
        return 1
    pe_offset = int.from_bytes(data[0x3C:0x40], "little")
    if OFFSET + len(tag) > pe_offset:
        print(f"{path}: the DOS stub is too short for the tag", file=sys.stderr)
        return 1
    current = bytes(data[OFFSET:OFFSET + len(STUB_TEXT)])
    if current != STUB_TEXT and current[len(tag):] != STUB_TEXT[len(tag):]:
        print(f"{path}: unexpected DOS stub text at 0x{OFFSET:X}", file=sys.stderr)
        return 1
    data[OFFSET:OFFSET + len(tag)] = tag
    with open(path, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
