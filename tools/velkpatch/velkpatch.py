#!/usr/bin/env python3
"""Makes the update library's test fixtures: patches and delta files.

  velkpatch.py convert BSDIFF_PATCH OUT
      Turns a bsdiff 4.3 patch (BSDIFF40: three bzip2 blocks, 8-byte
      sign-magnitude numbers) into this system's patch: the same add, copy
      and seek entries, as uvarints (seek zig-zag), with raw DEFLATE streams.
  velkpatch.py delta OLD_DIR NEW_DIR FROM VERSION OUT
      Writes a delta file that rebuilds NEW_DIR from OLD_DIR: folders, links,
      files copied when equal at the same path, patched (through bsdiff) when
      they differ, sent whole otherwise.
  velkpatch.py fixtures
      Writes the committed fixtures of velk/internal/update/testdata/ again
      (needs Debian's bsdiff; the tests need neither it nor this script).
"""
import bz2
import hashlib
import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import zlib

MAGIC = b"velk delta 1\n"


def uvarint(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def varint(v):
    return uvarint((v << 1) ^ -1 if v < 0 else v << 1) if v >= 0 else uvarint(((-v - 1) << 1) | 1)


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def offtin(b):
    """bsdiff's 8-byte sign-magnitude little-endian number."""
    y = int.from_bytes(b[:7] + bytes([b[7] & 0x7F]), "little")
    return -y if b[7] & 0x80 else y


def convert(bsdiff_patch):
    if bsdiff_patch[:8] != b"BSDIFF40":
        raise SystemExit("not a BSDIFF40 patch")
    ctrl_len, diff_len = offtin(bsdiff_patch[8:16]), offtin(bsdiff_patch[16:24])
    new_size = offtin(bsdiff_patch[24:32])
    body = bsdiff_patch[32:]
    ctrl = bz2.decompress(body[:ctrl_len])
    diff = bz2.decompress(body[ctrl_len:ctrl_len + diff_len])
    extra = bz2.decompress(body[ctrl_len + diff_len:])
    entries = [tuple(offtin(ctrl[i + k * 8:i + k * 8 + 8]) for k in range(3)) for i in range(0, len(ctrl), 24)]
    out_ctrl = b"".join(uvarint(a) + uvarint(c) + varint(s) for a, c, s in entries)
    zc, zd, ze = deflate(out_ctrl), deflate(diff), deflate(extra)
    return uvarint(len(entries)) + uvarint(len(zc)) + uvarint(len(zd)) + zc + zd + ze, new_size


def bsdiff(old_path, new_path):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "p")
        subprocess.run(["bsdiff", old_path, new_path, out], check=True)
        with open(out, "rb") as f:
            return convert(f.read())[0]


def walk(root):
    """Every entry below root, sorted by path, without following links."""
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            out.append(os.path.relpath(full, root).replace(os.sep, "/"))
    return sorted(out)


def delta(old_dir, new_dir, from_version, version):
    entries, payloads = [], []
    for path in walk(new_dir):
        full = os.path.join(new_dir, path)
        st = os.lstat(full)
        e = {"path": path}
        payload = b""
        if stat.S_ISLNK(st.st_mode):
            e["link"] = os.readlink(full)
        elif stat.S_ISDIR(st.st_mode):
            e["dir"] = True
        else:
            data = open(full, "rb").read()
            e["mode"] = st.st_mode & 0o777
            e["size"] = len(data)
            e["sha256"] = hashlib.sha256(data).hexdigest()
            old = os.path.join(old_dir, path)
            if os.path.isfile(old) and not os.path.islink(old):
                e["from"] = path
                if open(old, "rb").read() != data:
                    payload = bsdiff(old, full)
            else:
                payload = deflate(data)
            if payload:
                e["data"] = len(payload)
        # Zero and empty values are left out, in the record's field order.
        order = ["path", "dir", "link", "mode", "size", "sha256", "from", "data"]
        entries.append({k: e[k] for k in order if e.get(k)})
        payloads.append(payload)
    index = json.dumps({"from": from_version, "version": version, "entries": entries or None},
                       separators=(",", ":"), ensure_ascii=False).encode()
    zi = deflate(index)
    return MAGIC + uvarint(len(zi)) + zi + b"".join(payloads)


# Pairs of real binaries: an old and a new file that share most of their bytes.
PAIRS = [
    ("small", "/usr/bin/bspatch", "/usr/bin/bsdiff"),
    ("medium", "/usr/bin/sha1sum", "/usr/bin/sha256sum"),
    ("large", "/usr/lib/x86_64-linux-gnu/libcurl-gnutls.so.4.8.0", "/usr/lib/x86_64-linux-gnu/libcurl.so.4.8.0"),
]


def fixtures():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "..", "velk", "internal", "update", "testdata")
    patches = os.path.join(out, "patches")
    os.makedirs(patches, exist_ok=True)
    for name, old, new in PAIRS:
        shutil.copyfile(old, os.path.join(patches, name + ".old"))
        shutil.copyfile(new, os.path.join(patches, name + ".new"))
        with open(os.path.join(patches, name + ".patch"), "wb") as f:
            f.write(bsdiff(old, new))
    # A small bundle in two versions and the delta between them.
    with tempfile.TemporaryDirectory() as tmp:
        old_app, new_app = os.path.join(tmp, "old"), os.path.join(tmp, "new")
        for d in (old_app, new_app):
            os.makedirs(os.path.join(d, "Contents", "MacOS"))
            os.makedirs(os.path.join(d, "Contents", "Resources"))
        shutil.copyfile(PAIRS[0][1], os.path.join(old_app, "Contents", "MacOS", "tool"))
        shutil.copyfile(PAIRS[0][2], os.path.join(new_app, "Contents", "MacOS", "tool"))
        for d in (old_app, new_app):
            with open(os.path.join(d, "Contents", "Resources", "same.txt"), "w") as f:
                f.write("unchanged\n" * 20)
        with open(os.path.join(new_app, "Contents", "Resources", "notes.md"), "w") as f:
            f.write("# 2.0\n\nNew in this version.\n")
        os.makedirs(os.path.join(new_app, "Contents", "Empty"))
        os.symlink("../Resources/same.txt", os.path.join(new_app, "Contents", "MacOS", "same"))
        for d in (old_app, new_app):
            for dirpath, _, filenames in os.walk(d):
                for name in filenames:
                    if not os.path.islink(os.path.join(dirpath, name)):
                        os.chmod(os.path.join(dirpath, name), 0o644)
        os.chmod(os.path.join(new_app, "Contents", "MacOS", "tool"), 0o755)
        # The tests build the old bundle again from small.old and this text.
        with open(os.path.join(out, "bundle.delta"), "wb") as f:
            f.write(delta(old_app, new_app, "1.0", "2.0"))


def main(argv):
    if len(argv) == 3 and argv[0] == "convert":
        patch, size = convert(open(argv[1], "rb").read())
        open(argv[2], "wb").write(patch)
        print(size)
    elif len(argv) == 6 and argv[0] == "delta":
        open(argv[5], "wb").write(delta(argv[1], argv[2], argv[3], argv[4]))
    elif argv == ["fixtures"]:
        fixtures()
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
