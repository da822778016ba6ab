"""Seed inputs for the fuzz targets, taken from .xlsx packages.

    python3 fuzz/make_seeds.py OUT_DIR PACKAGE_OR_DIR...

Writes OUT_DIR/<target>/<hash>: for `archive` every package as it is and as
the text form the target also reads (one "==> name" line before each
entry), for the part targets every entry that target reads. Damaged
packages are skipped. Only the standard library is used, so seeds can be
made before anything is built.
"""
import hashlib
import os
import re
import sys
import zipfile
import zlib

# Which entries seed which part target, by name (folded to lower case).
PART_PATTERNS = [
    ("workbook", r"(^|/)workbook\d*\.xml$"),
    ("worksheet", r"(^|/)worksheets/[^/]+\.xml$"),
    ("sheet_scan", r"(^|/)worksheets/[^/]+\.xml$"),
    ("shared_strings", r"(^|/)sharedstrings\d*\.xml$"),
    ("styles", r"(^|/)styles\d*\.xml$"),
    ("drawing", r"(^|/)drawings/[^/]+\.xml$"),
    ("chart", r"(^|/)charts/chart[^/]*\.xml$"),
    ("comments", r"(^|/)comments[^/]*\.xml$"),
    ("table", r"(^|/)tables/table[^/]*\.xml$"),
    ("relationships", r"\.rels$|^\[content_types\]\.xml$"),
]
# Entries the text form leaves out: pictures and the like reach no reader
# but the one that sniffs image sizes, and only make inputs long.
TEXT_FORM_SKIP = re.compile(r"\.(png|jpe?g|gif|bmp|emf|wmf|tiff?|bin)$", re.I)
# Parts past this size make slow inputs and add little over smaller ones.
MAX_PART = 256 * 1024


def save(out_dir, target, data):
    folder = os.path.join(out_dir, target)
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def text_form(z):
    out = []
    for info in z.infolist():
        if info.is_dir() or TEXT_FORM_SKIP.search(info.filename):
            continue
        if info.file_size > MAX_PART:
            return None
        body = z.read(info)
        out.append(b"==> " + info.filename.encode() + b"\n" + body + b"\n")
    return b"".join(out)


def seed_package(out_dir, path):
    with open(path, "rb") as f:
        raw = f.read()
    try:
        z = zipfile.ZipFile(path)
        names = [i for i in z.infolist() if not i.is_dir()]
        text = text_form(z)
        parts = []
        for info in names:
            folded = info.filename.lower()
            for target, pattern in PART_PATTERNS:
                if re.search(pattern, folded) and info.file_size <= MAX_PART:
                    parts.append((target, z.read(info)))
    except (zipfile.BadZipFile, zlib.error, OSError, ValueError, EOFError, NotImplementedError,
            RuntimeError):
        return
    if len(raw) <= 4 * MAX_PART:
        save(out_dir, "archive", raw)
    if text is not None:
        save(out_dir, "archive", text)
    for target, data in parts:
        save(out_dir, target, data)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    out_dir = argv[1]
    for arg in argv[2:]:
        if os.path.isdir(arg):
            for root, _, files in os.walk(arg):
                for name in sorted(files):
                    if name.lower().endswith((".xlsx", ".xlsm")):
                        seed_package(out_dir, os.path.join(root, name))
        elif os.path.isfile(arg):
            seed_package(out_dir, arg)


if __name__ == "__main__":
    main(sys.argv)
