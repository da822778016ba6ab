"""Damaged and hostile packages: every one fails with IOError or loads, none
crashes, hangs or reads outside the archive."""
import random
import struct
import zipfile

import pytest

import tabrix
from reader_fixtures import basic_parts, sheet, sst, write_package


def patch_entry(path, name, **fields):
    """Rewrites crc / usize of one entry in both its local and central header."""
    data = bytearray(open(path, "rb").read())
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    local = info.header_offset
    offsets = {"crc": (14, 16), "usize": (22, 24)}
    central = data.find(b"PK\x01\x02")
    while central >= 0:
        name_len = struct.unpack_from("<H", data, central + 28)[0]
        if data[central + 46:central + 46 + name_len] == name.encode():
            break
        central = data.find(b"PK\x01\x02", central + 4)
    assert central >= 0
    for field, value in fields.items():
        local_off, central_off = offsets[field]
        struct.pack_into("<I", data, local + local_off, value)
        struct.pack_into("<I", data, central + central_off, value)
    open(path, "wb").write(bytes(data))


def damaged_book(tmp_path, name="xl/worksheets/sheet1.xml", **fields):
    parts = basic_parts(1, '<row r="1"><c r="A1"><v>1</v></c></row>' * 1)
    path = write_package(tmp_path / "d.xlsx", parts)
    patch_entry(path, name, **fields)
    return path


def load_message(path):
    with pytest.raises(IOError) as info:
        tabrix.load_workbook(path)
    return str(info.value)


@pytest.mark.parametrize("name", ["xl/workbook.xml", "xl/worksheets/sheet1.xml"])
def test_entry_size_beyond_signed_32_bits(tmp_path, name):
    path = damaged_book(tmp_path, name, usize=0xF0000000)
    assert load_message(path) == f"Archive entry too large: {name}"


def test_checksum_mismatch(tmp_path):
    path = damaged_book(tmp_path, crc=0x12345678)
    assert load_message(path) == "Archive entry fails its checksum: xl/worksheets/sheet1.xml"


@pytest.mark.parametrize("delta", [-5, 7])
def test_data_not_matching_declared_size(tmp_path, delta):
    with zipfile.ZipFile(write_package(tmp_path / "probe.xlsx", basic_parts())) as z:
        size = z.getinfo("xl/worksheets/sheet1.xml").file_size
    path = damaged_book(tmp_path, usize=size + delta)
    message = load_message(path)
    assert message.startswith(("Damaged archive entry", "Archive entry shorter than declared",
                               "Archive entry fails its checksum"))
    assert message.endswith(": xl/worksheets/sheet1.xml")


def test_corrupt_deflate_stream(tmp_path):
    parts = basic_parts(1, "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>'
                                   for r in range(1, 500)))
    path = write_package(tmp_path / "c.xlsx", parts)
    with zipfile.ZipFile(path) as z:
        info = z.getinfo("xl/worksheets/sheet1.xml")
    data = bytearray(open(path, "rb").read())
    start = info.header_offset + 30 + len(info.filename) + len(info.extra)
    for i in range(start + 10, start + info.compress_size - 10, 7):
        data[i] ^= 0x5A
    open(path, "wb").write(bytes(data))
    assert load_message(path).endswith(": xl/worksheets/sheet1.xml")


LAUGHS = ('<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lollollollollollollollollollol">'
          + "".join(f'<!ENTITY lol{i} "{("&lol" + (str(i - 1) if i > 1 else "") + ";") * 10}">'
                    for i in range(1, 10))
          + ']>')


@pytest.mark.parametrize("part, message", [
    ("xl/workbook.xml", "Failed to parse workbook.xml"),
    ("xl/sharedStrings.xml", "Failed to parse sharedStrings.xml"),
    ("xl/worksheets/sheet1.xml", "Failed to parse sheet: xl/worksheets/sheet1.xml"),
])
def test_entity_expansion_is_refused(tmp_path, part, message):
    parts = basic_parts()
    body = {"xl/workbook.xml": "<workbook><sheets><sheet name='&lol9;' r:id='rId1'/></sheets>"
                               "</workbook>",
            "xl/sharedStrings.xml": "<sst><si><t>&lol9;</t></si></sst>",
            "xl/worksheets/sheet1.xml": "<worksheet><sheetData><row><c t='inlineStr'><is><t>"
                                        "&lol9;</t></is></c></row></sheetData></worksheet>"}[part]
    parts[part] = LAUGHS + body
    path = write_package(tmp_path / "laughs.xlsx", parts)
    assert load_message(path).startswith(message + ": line 1, column ")
    assert load_message(path).endswith(": limit on input amplification factor (from DTD and "
                                       "entities) breached")


def test_external_entities_are_not_read(tmp_path):
    parts = basic_parts(1, '<row r="1"><c r="A1" t="s"><v>0</v></c></row>')
    parts["xl/sharedStrings.xml"] = (
        '<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY x SYSTEM "file:///etc/passwd">]>'
        '<sst><si><t>a&x;b</t></si></sst>')
    path = write_package(tmp_path / "ext.xlsx", parts)
    try:
        value = tabrix.load_workbook(path)[0]["A1"].value
    except IOError:
        return
    assert "root:" not in (value or "")


def test_truncated_archive(tmp_path):
    path = write_package(tmp_path / "t.xlsx", basic_parts(3))
    data = open(path, "rb").read()
    open(path, "wb").write(data[:len(data) // 2])
    assert load_message(path).startswith(f"Cannot open file: {path}: ")


def test_deep_nesting(tmp_path):
    depth = 20000
    parts = basic_parts(1)
    parts["xl/worksheets/sheet1.xml"] = sheet(
        '<row r="1"><c r="A1"><v>4</v></c></row>',
        after="<x>" * depth + "</x>" * depth)
    parts["xl/sharedStrings.xml"] = sst("<r>" * depth + "<t>deep</t>" + "</r>" * depth)
    wb = tabrix.load_workbook(write_package(tmp_path / "deep.xlsx", parts))
    assert wb[0]["A1"].value == 4


def test_mutated_archives_never_crash(tmp_path):
    # A real saved workbook with every reader involved, then damaged at random.
    wb = tabrix.Workbook()
    ws = wb.create_sheet("Data")
    for r in range(1, 30):
        ws.cell(row=r, column=1).value = f"text {r}"
        ws.cell(row=r, column=2).value = r * 1.5
    ws["C1"].comment = tabrix.Comment("note", "me")
    chart = tabrix.Chart(type="line", title="t")
    chart.add_series("Data!$B$1:$B$29", "Data!$A$1:$A$29", "s")
    ws.add_chart(chart, "E2")
    ws["A1"].font = tabrix.Font(bold=1)
    source = tmp_path / "source.xlsx"
    wb.save(str(source))
    original = source.read_bytes()
    rng = random.Random(1234)
    outcomes = set()
    for i in range(150):
        data = bytearray(original)
        for _ in range(rng.randint(1, 8)):
            data[rng.randrange(len(data))] = rng.randrange(256)
        path = tmp_path / "m.xlsx"
        path.write_bytes(bytes(data))
        try:
            book = tabrix.load_workbook(str(path))
            for sheet_ in book:
                sheet_.images, sheet_.charts, sheet_.comments
            outcomes.add("loaded")
        except IOError as e:
            assert str(e)
            outcomes.add("error")
    assert outcomes  # reaching here without a crash is the point


def test_parts_referenced_too_many_times(tmp_path):
    # one incompressible picture placed by very many anchors: each reference
    # extracts a copy, so the load stops instead of exhausting memory
    from reader_fixtures import DRAWING, IMAGE, rels
    media = random.Random(5).randbytes(2 << 20)
    anchors = [f'<oneCellAnchor><from><col>0</col><row>{i}</row></from><pic><blipFill>'
               f'<blip r:embed="rId1"/></blipFill></pic></oneCellAnchor>' for i in range(40)]
    parts = basic_parts()
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = rels(("rId1", DRAWING, "../d.xml"))
    parts["xl/d.xml"] = f"<wsDr>{''.join(anchors)}</wsDr>"
    parts["xl/_rels/d.xml.rels"] = rels(("rId1", IMAGE, "media/big.bin"))
    parts["xl/media/big.bin"] = media
    path = write_package(tmp_path / "reuse.xlsx", parts)
    assert load_message(path) == "Archive parts referenced too many times: xl/media/big.bin"
    parts["xl/d.xml"] = f"<wsDr>{''.join(anchors[:5])}</wsDr>"  # a few copies are fine
    assert len(tabrix.load_workbook(write_package(tmp_path / "ok.xlsx", parts))[0].images) == 5


def test_mutated_parts_never_crash(tmp_path):
    # The archive stays sound; the XML inside the drawing, chart, comments,
    # styles and workbook parts is damaged at random, then loaded.
    import struct as _struct
    import zlib as _zlib

    def png(w, h):
        def chunk(kind, body):
            return (_struct.pack(">I", len(body)) + kind + body
                    + _struct.pack(">I", _zlib.crc32(kind + body)))
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", _struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IEND", b""))

    wb = tabrix.Workbook()
    ws = wb.create_sheet("Data")
    ws["A1"] = "x"
    ws["A1"].font = tabrix.Font(bold=1, size=14)
    ws["B2"].comment = tabrix.Comment("a note", "someone")
    ws.add_image(tabrix.Image(png(3, 2), col_offset=5), "C3")
    for kind in ("bar", "scatter"):
        ch = tabrix.Chart(type=kind, title="t", x_axis_title="x", y_axis_title="y")
        ch.add_series("Data!$A$1:$A$3", "Data!$B$1:$B$3", "name")
        ws.add_chart(ch, "E5", "J9")
    source = tmp_path / "source.xlsx"
    wb.save(str(source))
    with zipfile.ZipFile(source) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    targets = [n for n in parts if n.endswith(".xml") and any(
        k in n for k in ("drawing", "chart", "comments", "styles", "workbook", ".rels"))]
    assert len(targets) >= 6
    rng = random.Random(99)
    alphabet = b'<>/="\':& abcrxyz01-9\n'
    for i in range(300):
        name = rng.choice(targets)
        data = bytearray(parts[name])
        for _ in range(rng.randint(1, 6)):
            pos = rng.randrange(len(data))
            action = rng.randrange(3)
            if action == 0:
                data[pos] = rng.choice(alphabet)
            elif action == 1:
                del data[pos:pos + rng.randint(1, 40)]
            else:
                data[pos:pos] = data[rng.randrange(len(data)):][:rng.randint(1, 80)]
        path = write_package(tmp_path / "m.xlsx", {**parts, name: bytes(data)})
        try:
            book = tabrix.load_workbook(path)
            for sheet_ in book:
                for c in sheet_.charts:
                    c.series, c.title, c.x_axis_title
                for img in sheet_.images:
                    img.data, img.width
                sheet_.comments
        except IOError as e:
            assert str(e)
