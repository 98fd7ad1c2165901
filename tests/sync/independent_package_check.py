#!/usr/bin/python3
"""Reads a session package with Python's own libraries, independently of the
program: `signature FOLDER CREDENTIAL KEY` prints the expected signature;
`entries ARCHIVE` prints one line per entry: name, date and time, method,
flag bits, extra-field length, external attributes."""
import hashlib
import hmac
import os
import sys
import zipfile


def signature(folder, credential, key):
    digests = []
    for name in ("session_data.json", "session_data.csv"):
        with open(os.path.join(folder, name), "rb") as f:
            digests.append(hashlib.sha256(f.read()).hexdigest())
    report = os.path.join(folder, "session_report.pdf")
    if os.path.exists(report):
        with open(report, "rb") as f:
            digests.append(hashlib.sha256(f.read()).hexdigest())
    archive = os.path.join(folder, "session.zip")
    if os.path.exists(archive):
        with zipfile.ZipFile(archive) as z:
            clips = [(i.filename.encode(), z.read(i)) for i in z.infolist() if i.filename.endswith(".wav")]
        clips.sort(key=lambda c: c[0])
        digests += [hashlib.sha256(content).hexdigest() for _, content in clips]
    message = ":".join(digests).encode()
    derived = hmac.new(key.encode(), credential.encode(), hashlib.sha256).digest()
    return hmac.new(derived, message, hashlib.sha256).hexdigest()


def entries(archive):
    with zipfile.ZipFile(archive) as z:
        for i in z.infolist():
            method = {zipfile.ZIP_DEFLATED: "deflate", zipfile.ZIP_STORED: "store"}.get(i.compress_type, "other")
            date = "%04d-%02d-%02d %02d:%02d:%02d" % i.date_time
            print(i.filename, date, method, "flags=%d" % (i.flag_bits & 0x1), "extra=%d" % len(i.extra),
                  "crc_ok=%s" % (z.testzip() is None))


if __name__ == "__main__":
    if sys.argv[1] == "signature":
        print(signature(sys.argv[2], sys.argv[3], sys.argv[4]))
    else:
        entries(sys.argv[2])
