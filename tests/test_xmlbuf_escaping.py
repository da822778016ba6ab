"""Texts and numbers as the saved parts carry them, checked over many values:
every text survives XML and a read, every double reads back exactly and looks
as "%.15g" prints it whenever that is already exact."""
import math
import random
import re
import struct
import zipfile
import xml.etree.ElementTree as ET

import tabrix

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"

# Pieces that each stress one rule of the escaping: entities, the whitespace
# that parsers normalise, bytes XML cannot carry, escape lookalikes in both
# cases, non-characters and text outside the basic plane.
PIECES = ["<", ">", "&", '"', "'", "\t", "\n", "\r", "\r\n", "\x01", "\x08", "\x0b",
          "\x0c", "\x1f", "\x7f", "_x0041_", "_X0041_", "_x00e9_", "_x005F_", "_x12", "_",
          "x", " ", "\u00e9", "\u20ac", "\ufffd", "\ufffe", "\uffff", "\U0001F600", "&amp;",
          "&#13;", "]]>"]


def random_texts(count, seed):
    rng = random.Random(seed)
    return ["".join(rng.choice(PIECES) for _ in range(rng.randint(1, 12)))
            for _ in range(count)]


def test_cell_texts_survive_save_and_load(tmp_xlsx):
    texts = random_texts(400, 7)
    wb = tabrix.Workbook()
    ws = wb.create_sheet("T")
    for i, t in enumerate(texts, 1):
        ws.cell(i, 1).value = t
    wb.save(tmp_xlsx)
    with zipfile.ZipFile(tmp_xlsx) as z:
        for name in z.namelist():
            if name.endswith(".xml"):
                ET.fromstring(z.read(name))
    back = tabrix.load_workbook(tmp_xlsx)["T"]
    assert [back.cell(i, 1).value for i in range(1, len(texts) + 1)] == texts


def test_attribute_and_formula_texts_survive_save_and_load(tmp_xlsx):
    # Everything but the bytes XML cannot carry at all comes back as it was.
    texts = [t for t in random_texts(150, 11) if not re.search("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]", t)]
    wb = tabrix.Workbook()
    ws = wb.create_sheet("T")
    for i, t in enumerate(texts, 1):
        ws.add_data_validation(tabrix.DataValidation(
            type="custom", formula1=t, sqref=f"A{i}", prompt_message=t, error_title=t))
    wb.save(tmp_xlsx)
    back = tabrix.load_workbook(tmp_xlsx)["T"].data_validations
    assert [(v.formula1, v.prompt_message, v.error_title) for v in back] == [
        (t, t, t) for t in texts]


def random_doubles(count, seed):
    rng = random.Random(seed)
    out = []
    while len(out) < count:
        kind = len(out) % 4
        if kind == 0:
            v = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        elif kind == 1:
            v = rng.randint(-10 ** 12, 10 ** 12) / 10 ** rng.randint(0, 12)
        elif kind == 2:
            v = math.ldexp(rng.getrandbits(53), rng.randint(-110, 10))
        else:
            v = rng.randint(0, 99999) * 10.0 ** rng.randint(-25, 25)
        if math.isfinite(v):
            out.append(v)
    return out


def test_doubles_are_shortest_and_laid_out_as_printf_does(tmp_xlsx):
    values = random_doubles(4000, 3) + [0.0, -0.0, 1e-4, -1e-4, 1.5e-5, 1e14, 1e15 - 1,
                                        1e15, 2.0 ** 53, 2.2250738585072014e-308]
    wb = tabrix.Workbook()
    ws = wb.create_sheet("N")
    for i, v in enumerate(values, 1):
        ws.cell(i, 1).value = v
    wb.save(tmp_xlsx)
    with zipfile.ZipFile(tmp_xlsx) as z:
        root = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
    texts = [c.find(MAIN + "v").text for c in root.iter(MAIN + "c")]
    assert len(texts) == len(values)
    for v, text in zip(values, texts):
        assert float(text) == v and math.copysign(1, float(text)) == math.copysign(1, v), text
        digits = re.sub(r"e.*|[-.]", "", text).lstrip("0") or "0"
        assert len(digits.rstrip("0")) <= 17, text
        printf = "%.15g" % v
        if float(printf) == v and abs(v) >= 2.2250738585072014e-308:
            assert text == printf
        else:
            exponent = int(("%.16e" % v).split("e")[1])
            assert ("e" in text) == (exponent < -4 or exponent >= 15), text
