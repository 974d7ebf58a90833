#!/usr/bin/env python3
"""Writes the largest inputs the decoders accept, in shapes that cost them most, one folder
per fuzz target: replay a target over its folder to time them, e.g.

    tests/fuzz/make-limit-inputs.py out/limits
    out/ci/tests/fuzz/fuzz_plist_xml out/limits/plist_xml

The replay prints the slowest input and its time. Sizes: property lists 64 MiB (the reader's
cap), manifests 256 KiB (the manifest cap), a command line of 2 MiB with single arguments of
128 KiB (the kernel's limits for a process's arguments)."""
import os
import sys

PLIST = 64 * 1024 * 1024
MANIFEST = 256 * 1024
ARGUMENT = 128 * 1024 - 1
COMMAND_LINE = 2 * 1024 * 1024
SEP = b"\n#%#\n"


def put(root, target, name, data):
    folder = os.path.join(root, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def fill(head, unit, tail, size):
    return head + unit * ((size - len(head) - len(tail)) // len(unit)) + tail


def bplist(objects, ref_size, offset_size=4, top=0):
    data = bytearray(b"bplist00")
    offsets = []
    for obj in objects:
        offsets.append(len(data))
        data += obj
    table = len(data)
    for offset in offsets:
        data += offset.to_bytes(offset_size, "big")
    data += bytes(6) + bytes([offset_size, ref_size])
    data += len(objects).to_bytes(8, "big") + top.to_bytes(8, "big") + table.to_bytes(8, "big")
    return bytes(data)


def main(root):
    # XML: one array of many values; a dictionary of many keys; text of entities.
    put(root, "plist_xml", "array-of-true", fill(b"<plist><array>", b"<true/>", b"</array></plist>", PLIST))
    keys = b"".join(b"<key>k%d</key><integer>%d</integer>" % (i, i) for i in range(1_600_000))
    put(root, "plist_xml", "dictionary-1.6M-keys", b"<plist><dict>" + keys[: PLIST - 40] .rsplit(b"<key>", 1)[0] + b"</dict></plist>")
    put(root, "plist_xml", "entities", fill(b"<plist><string>", b"&amp;", b"</string></plist>", PLIST))
    put(root, "plist_xml", "deep-then-refused", fill(b"<plist>", b"<array>", b"", PLIST))

    # Binary: an array of 16M references to one string (each object decoded once); an
    # array of many distinct strings; a dictionary of many keys.
    count = (PLIST - 200) // 4
    array = bytes([0xAF, 0x12]) + count.to_bytes(4, "big") + (b"\x00\x00\x00\x01" * count)
    put(root, "plist_binary", "16M-references", bplist([array, bytes([0x51]) + b"x"], 4))
    n = PLIST // 16
    header = bytes([0xAF, 0x12]) + n.to_bytes(4, "big")
    strings = [bytes([0x54]) + b"%04x" % (i & 0xFFFF) for i in range(n)]
    refs = b"".join((i + 1).to_bytes(4, "big") for i in range(n))
    put(root, "plist_binary", "4M-strings", bplist([header + refs] + strings, 4))
    n = PLIST // 24
    header = bytes([0xDF, 0x12]) + n.to_bytes(4, "big")
    refs = b"".join((i + 1).to_bytes(4, "big") for i in range(n)) + (b"\x00\x00\x00\x01" * n)
    keys = [bytes([0x58]) + b"%08x" % i for i in range(n)]
    put(root, "plist_binary", "2.8M-keys", bplist([header + refs] + keys, 4))

    # Manifests at their cap.
    put(root, "gradle_settings", "includes", b"\x01" + fill(b"", b"include ':a', ':b:c'\n", b"", MANIFEST))
    put(root, "gradle_settings", "one-string", b"\x01" + fill(b"def s = '", b"x", b"'\ninclude ':z'\n", MANIFEST))
    put(root, "gradle_settings", "comment-openers", b"\x01" + fill(b"", b"/*", b"", MANIFEST))
    put(root, "gradle_settings", "braces", b"\x01" + fill(b"", b"{", b"", MANIFEST // 2) + b"}" * (MANIFEST // 2))
    put(root, "maven_project", "modules", fill(b"<project><modules>", b"<module>m</module>", b"</modules></project>", MANIFEST))
    put(root, "maven_project", "deep", b"<project>" + b"<a>" * (MANIFEST // 8) + b"</a>" * (MANIFEST // 8) + b"</project>")
    put(root, "go_work", "uses", fill(b"go 1.22\nuse (\n", b"./m\n", b")\n", MANIFEST))
    put(root, "go_work", "one-string", fill(b'go 1.22\nuse "', b"m", b'"\n', MANIFEST))
    put(root, "pnpm_workspace", "items", fill(b"packages:\n", b"  - 'a/*'\n", b"", MANIFEST))
    put(root, "workspace_glob", "stars", ("*a" * 511 + "\n" + "a" * 4095 + "\n").encode())

    # Command lines at the kernel's limits.
    long_path = b"/a" * (ARGUMENT // 2)
    put(root, "proc_command", "derived-data-128k", b"xcodebuild\0-derivedDataPath\0" + long_path + b"\0" + SEP)
    put(root, "proc_command", "package-path-128k", b"swift\0build\0--package-path\0" + long_path + b"\0" + SEP + SEP + b"/" + SEP)
    many = b"\0".join([b"xcodebuild"] + [b"-derivedDataPath=/x"] * (COMMAND_LINE // 20)) + b"\0"
    put(root, "proc_command", "2M-of-options", many + SEP)
    env = b"\0".join([b"A=" + b"b" * 100] * (COMMAND_LINE // 104)) + b"\0"
    put(root, "proc_command", "swift-build-2M-environment", b"swift-build\0" + SEP + env + SEP + b"/" + SEP)
    put(root, "proc_stat", "large", fill(b"", b"cpu0 1 2 3 4 5 6 7 8 9 10\n", b"btime 1700000000\n", 4 * 1024 * 1024))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "out/limits")
