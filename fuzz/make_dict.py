"""Writes the fuzzing dictionary from the markup of .xlsx packages.

    python3 fuzz/make_dict.py PACKAGE_OR_DIR... > fuzz/xlsx.dict

Every element name becomes an entry "<name", every attribute name
' name="', with the namespace prefixes as the packages use them; names met
in fewer than two parts are left out, so one producer's oddities stay out.
A few values the readers decide on follow.
"""
import os
import re
import sys
import zipfile
from collections import Counter

ELEMENT = re.compile(rb"<([A-Za-z_][\w.:-]*)")
ATTRIBUTE = re.compile(rb"\s([A-Za-z_][\w.:-]*)=\"")
VALUES = [
    "inlineStr", "str", "shared", "array", "true", "false", "1", "0", "-1",
    "1E+308", "NaN", "#N/A", "#REF!", "#DIV/0!", "_x000D_", "_x0041_", "&amp;", "&#10;",
    "4294967295", "65536", "2147483648", "XFD1048576", "A1:XFD1048576", "$A$1",
    "yyyy-mm-dd", "hh:mm:ss", "[h]:mm", "General", "solid", "gray125", "none",
    "TargetMode=\"External\"", "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink",
    "==> ", "\n==> xl/worksheets/sheet1.xml\n", "\n==> xl/styles.xml\n",
    "\n==> xl/sharedStrings.xml\n",
]


def packages(args):
    for arg in args:
        if os.path.isdir(arg):
            for root, _, files in os.walk(arg):
                for name in sorted(files):
                    if name.lower().endswith((".xlsx", ".xlsm")):
                        yield os.path.join(root, name)
        else:
            yield arg


def quote(text):
    out = []
    for b in text:
        if b in (0x22, 0x5C) or b < 0x20 or b > 0x7E:
            out.append("\\x%02X" % b)
        else:
            out.append(chr(b))
    return '"' + "".join(out) + '"'


def main(args):
    seen = Counter()
    for path in packages(args):
        try:
            z = zipfile.ZipFile(path)
            for info in z.infolist():
                if info.filename.endswith((".xml", ".rels", ".vml")):
                    data = z.read(info)
                    names = {b"<" + m for m in ELEMENT.findall(data)}
                    names |= {b" " + m + b'="' for m in ATTRIBUTE.findall(data)}
                    seen.update(names)
        except (zipfile.BadZipFile, OSError, ValueError):
            continue
    entries = sorted(k for k, n in seen.items() if n >= 2)
    print("# Element and attribute names of the format, then values the readers decide on.")
    print("# Made by make_dict.py from the packages of the shared corpus.")
    for k in entries:
        print(quote(k))
    for v in VALUES:
        print(quote(v.encode()))


if __name__ == "__main__":
    main(sys.argv[1:])
