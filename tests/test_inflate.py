"""Deflated entries are inflated whole from their raw bytes; the streaming
read stays for what that path does not take. Both must give the same
workbook, and the same error for every damaged entry. The inflated part
then goes to expat in pieces, which must read as the whole part would."""
import glob
import os
import random
import zipfile
import zlib

import pytest

import _tabrix
import tabrix
from reader_fixtures import basic_parts, sst, write_package
from test_load_hostile import patch_entry

CORPUS = os.path.join(os.path.dirname(__file__), "..", "..", "shared", "corpus")


def outcome(source):
    """What a load gives: every sheet's values and formulas, or the error."""
    try:
        wb = tabrix.load_workbook(source)
    except (IOError, ValueError, MemoryError) as e:
        return type(e).__name__, str(e)
    return [(ws.title, [[(c.value, c.data_type) for c in row] for row in ws.iter_rows()])
            for ws in wb]


def both_ways(source):
    try:
        _tabrix._set_whole_inflate(False)
        streamed = outcome(source)
    finally:
        _tabrix._set_whole_inflate(True)
    return outcome(source), streamed


def rows(n):
    return "".join(f'<row r="{r}"><c r="A{r}"><v>{r * 7919 % 100003}</v></c>'
                   f'<c r="B{r}" t="s"><v>{r % 2}</v></c></row>' for r in range(1, n + 1))


def book(tmp_path, n=2000, compression=zipfile.ZIP_DEFLATED):
    parts = basic_parts(1, rows(n))
    parts["xl/sharedStrings.xml"] = sst("<t>even</t>", "<t>odd</t>")
    path = tmp_path / "b.xlsx"
    with zipfile.ZipFile(path, "w", compression) as z:
        for name, text in parts.items():
            z.writestr(name, text)
    return path


@pytest.mark.skipif(not os.path.isdir(CORPUS), reason="the corpus is not beside this checkout")
def test_corpus_reads_the_same_both_ways():
    files = sorted(glob.glob(os.path.join(CORPUS, "*.xlsx")))
    assert files
    for path in files:
        whole, streamed = both_ways(path)
        assert whole == streamed, path


@pytest.mark.parametrize("compression", [zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED,
                                         zipfile.ZIP_BZIP2])
def test_each_compression_reads_the_same(tmp_path, compression):
    whole, streamed = both_ways(book(tmp_path, compression=compression))
    assert whole == streamed
    assert whole[0][1][1999] == [(2000 * 7919 % 100003, "n"), ("even", "s")]


def entry_span(path, name):
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    start = info.header_offset + 30 + len(info.filename) + len(info.extra)
    return info, start


SHEET = "xl/worksheets/sheet1.xml"


@pytest.mark.parametrize("damage", ["crc", "longer", "shorter", "flipped", "cut", "trailing"])
def test_damaged_entries_fail_alike(tmp_path, damage):
    path = book(tmp_path)
    info, start = entry_span(path, SHEET)
    if damage == "crc":
        patch_entry(path, SHEET, crc=info.CRC ^ 1)
    elif damage in ("longer", "shorter"):
        patch_entry(path, SHEET, usize=info.file_size + (9 if damage == "longer" else -9))
    else:
        data = bytearray(open(path, "rb").read())
        if damage == "flipped":
            data[start + info.compress_size // 2] ^= 0x10
        elif damage == "cut":
            # The stream's last bytes are zeros: its end is never reached.
            data[start + info.compress_size - 8:start + info.compress_size] = bytes(8)
        else:
            # A stream that ends early, padded to the declared compressed size.
            body = zipfile.ZipFile(path).read(SHEET)[:-100]
            packed = zlib.compressobj(6, zlib.DEFLATED, -15)
            raw = packed.compress(body) + packed.flush()
            assert len(raw) <= info.compress_size
            data[start:start + info.compress_size] = raw + bytes(info.compress_size - len(raw))
        open(path, "wb").write(bytes(data))
    whole, streamed = both_ways(path)
    assert whole == streamed
    assert whole[0] == "OSError" and whole[1].endswith(": " + SHEET)


def test_random_damage_fails_alike(tmp_path):
    clean = open(book(tmp_path, 400), "rb").read()
    info, start = entry_span(tmp_path / "b.xlsx", SHEET)
    rng = random.Random(16)
    for _ in range(60):
        data = bytearray(clean)
        for _ in range(rng.randint(1, 3)):
            data[start + rng.randrange(info.compress_size)] ^= 1 << rng.randrange(8)
        (tmp_path / "r.xlsx").write_bytes(bytes(data))
        whole, streamed = both_ways(tmp_path / "r.xlsx")
        assert whole == streamed


def test_bytes_held_at_once_are_bounded_both_ways(tmp_path):
    # Each part fits the bound; the shared strings and the sheet together,
    # held at once, do not.
    parts = basic_parts(1, rows(12000))
    parts["xl/sharedStrings.xml"] = sst(*(f"<t>{i:0700d}</t>" for i in range(1000)))
    path = write_package(tmp_path / "big.xlsx", parts)
    with zipfile.ZipFile(path) as z:
        sizes = [z.getinfo(n).file_size for n in (SHEET, "xl/sharedStrings.xml")]
    bound = max(sizes) + 1000
    assert sum(sizes) > bound
    for way in (True, False):
        _tabrix._set_whole_inflate(way)
        try:
            with pytest.raises(MemoryError, match=f"exceed max_bytes={bound} at {SHEET}"):
                tabrix.load_workbook(path, max_bytes=bound)
        finally:
            _tabrix._set_whole_inflate(True)
    assert tabrix.load_workbook(path, max_bytes=sum(sizes) + 1000)[0]["A12000"].value == \
        12000 * 7919 % 100003


# ---------------------------------------------------------------- expat in pieces

def expat_only(fn):
    _tabrix._set_sheet_scanner(False)
    try:
        return fn()
    finally:
        _tabrix._set_sheet_scanner(True)


def test_text_across_the_parser_pieces_reads_whole(tmp_path):
    # Longer than a piece, on both sides of several boundaries.
    text = "".join(chr(0x41 + i % 26) for i in range(700_000))
    data = (f'<row r="1"><c r="A1" t="inlineStr"><is><t>{text}</t></is></c>'
            f'<c r="B1"><v>5</v></c></row>')
    path = write_package(tmp_path / "long.xlsx", basic_parts(1, data))
    ws = expat_only(lambda: tabrix.load_workbook(path))[0]
    assert ws["A1"].value == text and ws["B1"].value == 5


def test_error_far_into_a_part_is_placed_as_in_one_piece(tmp_path):
    # One row a line, so that the place is known; the fault sits well past
    # the first pieces.
    lines = [f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(1, 30001)]
    lines[24999] = '<row r="25000"><c r="A25000"><v>1</v></x></row>'
    parts = basic_parts(1, "\n".join(lines))
    body = parts[SHEET]
    before = body[:body.index("</x>")]
    line = before.count("\n") + 1
    column = len(before) - before.rindex("\n") + 2  # expat points at the name
    path = write_package(tmp_path / "bad.xlsx", parts)
    assert len(body) > 1 << 20
    with pytest.raises(IOError) as info:
        expat_only(lambda: tabrix.load_workbook(path))
    assert str(info.value) == (f"Failed to parse sheet: {SHEET}: line {line}, column {column}: "
                               "mismatched tag")
