"""The workbook's style table as users see it: through cell style properties
and the styles part of saved and loaded files."""
import datetime
import re
import zipfile

import pytest

import tabrix

MAIN = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def styles_of(path):
    with zipfile.ZipFile(path) as z:
        return z.read("xl/styles.xml").decode()


def numfmts(xml):
    return [(int(i), c) for i, c in
            re.findall(r'<numFmt numFmtId="(\d+)" formatCode="([^"]*)"/>', xml)]


def section(xml, name):
    m = re.search(r"<%s count=\"(\d+)\">(.*?)</%s>" % (name, name), xml)
    return int(m.group(1)), m.group(2)


def cell_xfs(xml):
    _, body = section(xml, "cellXfs")
    return [dict(re.findall(r'(\w+)="([^"]*)"', x)) for x in re.findall(r"<xf [^>]*>", body)]


def style_ids(path):
    with zipfile.ZipFile(path) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
    return {r: int(s) for r, s in re.findall(r'<c r="([A-Z]+\d+)" s="(\d+)"', sheet)}


def write_book(path, styles, cells):
    """One sheet with the given <c> elements (all in row 1) and styles part."""
    ct = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
          '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
          '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
          '<Default Extension="xml" ContentType="application/xml"/></Types>')
    rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/>'
            '</Relationships>')
    wb_rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
               f'<Relationship Id="rId2" Type="{REL}/styles" Target="styles.xml"/>'
               '</Relationships>')
    workbook = (f'<workbook {MAIN} xmlns:r="{REL}"><sheets>'
                '<sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>')
    sheet = f'<worksheet {MAIN}><sheetData><row r="1">{cells}</row></sheetData></worksheet>'
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("[Content_Types].xml", ct)
        z.writestr("_rels/.rels", rels)
        z.writestr("xl/workbook.xml", workbook)
        z.writestr("xl/_rels/workbook.xml.rels", wb_rels)
        z.writestr("xl/styles.xml", f'<styleSheet {MAIN}>{styles}</styleSheet>')
        z.writestr("xl/worksheets/sheet1.xml", sheet)


BASE_FONTS = '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
BASE_REST = ('<fills count="2"><fill><patternFill patternType="none"/></fill>'
             '<fill><patternFill patternType="gray125"/></fill></fills>'
             '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>')


def styles_with(numfmt_defs, xf_ids, fonts=BASE_FONTS):
    nf = ""
    if numfmt_defs:
        nf = '<numFmts count="%d">%s</numFmts>' % (len(numfmt_defs), "".join(
            f'<numFmt numFmtId="{i}" formatCode="{c}"/>' for i, c in numfmt_defs))
    xfs = "".join(f'<xf numFmtId="{i}" fontId="0" fillId="0" borderId="0" xfId="0"/>'
                  for i in xf_ids)
    return nf + fonts + BASE_REST + f'<cellXfs count="{len(xf_ids)}">{xfs}</cellXfs>'


def new_sheet():
    wb = tabrix.Workbook()
    return wb, wb.create_sheet("Sheet1")


def test_new_workbook_gets_default_entries(tmp_xlsx):
    wb, ws = new_sheet()
    ws["A1"] = 1.5
    ws["A2"] = datetime.date(2024, 5, 6)
    wb.save(tmp_xlsx)
    xml = styles_of(tmp_xlsx)
    assert numfmts(xml) == [(164, "YYYY-MM-DD")]
    assert [x["numFmtId"] for x in cell_xfs(xml)] == ["0", "164"]
    count, fonts = section(xml, "fonts")
    assert count == 1 and "Calibri" in fonts and 'val="11"' in fonts
    count, fills = section(xml, "fills")
    assert count == 2 and fills.index('"none"') < fills.index('"gray125"')
    assert section(xml, "borders")[0] == 1
    assert style_ids(tmp_xlsx).get("A2") == 1
    # Saving again registers nothing new.
    wb.save(tmp_xlsx)
    assert styles_of(tmp_xlsx) == xml


def test_repeated_styling_reuses_entries(tmp_xlsx):
    wb, ws = new_sheet()
    font = tabrix.Font(name="Arial", size=10, bold=True)
    fill = tabrix.PatternFill("solid", fgColor="FFFF00")
    for r in range(1, 401):
        c = ws.cell(row=r, column=1)
        c.value = r
        c.font = font
        c.fill = fill
        c.font = tabrix.Font(name="Arial", size=10, bold=True)  # equal, not the same object
    wb.save(tmp_xlsx)
    xml = styles_of(tmp_xlsx)
    assert section(xml, "fonts")[0] == 2
    assert section(xml, "fills")[0] == 3
    # General, the default date, font only, font and fill.
    assert len(cell_xfs(xml)) == 4
    assert set(style_ids(tmp_xlsx).values()) == {3}


def test_fonts_differing_in_one_field_are_distinct(tmp_xlsx):
    wb, ws = new_sheet()
    variants = [
        tabrix.Font(name="Arial", size=10),
        tabrix.Font(name="Arial", size=10, color="FF0000"),
        tabrix.Font(name="Arial", size=10, color="00FF00"),
        tabrix.Font(name="Arial", size=10.5),
        tabrix.Font(name="Arial", size=10, italic=True),
        tabrix.Font(name="Arial", size=10, underline="double"),
        tabrix.Font(name="Verdana", size=10),
        tabrix.Font(size=10),
    ]
    for i, f in enumerate(variants * 2):
        ws.cell(row=1, column=i + 1).font = f
    wb.save(tmp_xlsx)
    xml = styles_of(tmp_xlsx)
    assert section(xml, "fonts")[0] == 1 + len(variants)
    ids = style_ids(tmp_xlsx)
    n = len(variants)
    for i in range(n):
        col = tabrix.get_column_letter
        assert ids[col(i + 1) + "1"] == ids[col(i + 1 + n) + "1"]


@pytest.mark.parametrize("code, numfmt_id, listed", [
    ("0.00", 2, False),
    ("#,##0.00", 4, False),
    ("M/D/YYYY", 14, False),    # built-in codes match ignoring case
    ("@", 49, False),
    ("0.000", 165, True),       # 164 is the default date format
    ("general", 165, True),     # General itself is matched case-sensitively
])
def test_number_format_ids(tmp_xlsx, code, numfmt_id, listed):
    wb, ws = new_sheet()
    ws["A1"] = 2
    ws["A1"].number_format = code
    wb.save(tmp_xlsx)
    xml = styles_of(tmp_xlsx)
    xfs = cell_xfs(xml)
    assert xfs[style_ids(tmp_xlsx)["A1"]]["numFmtId"] == str(numfmt_id)
    assert ((numfmt_id, code) in numfmts(xml)) == listed


def test_custom_code_is_registered_once(tmp_xlsx):
    wb, ws = new_sheet()
    ws["A1"].number_format = "0.000"
    ws["B1"].font = tabrix.Font(bold=True)
    ws["B1"].number_format = "0.000"
    ws["C1"].number_format = "0.000"
    ws["D1"].number_format = "0.0000"
    # A new cell format for a registered code, through another font, finds its id.
    ws["E1"].number_format = "0.000"
    ws["E1"].font = tabrix.Font(italic=True)
    wb.save(tmp_xlsx)
    xml = styles_of(tmp_xlsx)
    codes = numfmts(xml)
    assert codes == [(164, "YYYY-MM-DD"), (165, "0.000"), (166, "0.0000")]
    e1 = cell_xfs(xml)[style_ids(tmp_xlsx)["E1"]]
    assert e1["numFmtId"] == "165" and e1["fontId"] != "0"
    assert ws["C1"].number_format == "0.000"
    assert ws["A1"].number_format == "0.000"


def test_date_styling_is_classified_for_loading(tmp_xlsx):
    wb, ws = new_sheet()
    ws["A1"] = 45000
    ws["A1"].number_format = "d-mmm-yy"
    ws["B1"] = 45000
    ws["B1"].number_format = "0.00"
    ws["C1"] = 45000
    ws["C1"].number_format = 'yyyy"h"'
    wb.save(tmp_xlsx)
    back = tabrix.load_workbook(tmp_xlsx)["Sheet1"]
    assert isinstance(back["A1"].value, datetime.date)
    assert back["B1"].value == 45000
    assert isinstance(back["C1"].value, datetime.date)


# Which codes make a number a date, seen through the loader's use of the
# classification of each cell format.
@pytest.mark.parametrize("code, is_date", [
    ("yyyy-mm-dd", True),
    ("[h]:mm:ss", True),
    ("[$-409]d-mmm", True),
    ("mm:ss", True),
    ("HH:MM", True),
    ('"on "dddd', True),
    ("0.00E+00", False),
    ("[Red]0.00", False),
    ('0"h"', False),             # date letters between quotes are text
    ('0" days"', False),
    (r"0\h", False),             # an escaped letter is shown literally
    ("#,##0_m", False),          # underscore pads to the width of the next byte
    ("0*d", False),              # asterisk repeats the next byte
    (r"\[h]0 yy", True),          # the escaped bracket opens no bracket
    ("0]h", True),               # a stray closing bracket is ignored
    ("[ss]", True),              # elapsed seconds: a duration
    ("0.0%", False),
])
def test_date_classification_of_codes(tmp_xlsx, code, is_date):
    esc = code.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")
    write_book(tmp_xlsx, styles_with([(170, esc)], [0, 170]),
               '<c r="A1" s="1"><v>45000.5</v></c>')
    value = tabrix.load_workbook(tmp_xlsx)["Sheet1"]["A1"].value
    # An elapsed format shows a duration: the serial reads as a timedelta.
    assert isinstance(value, (datetime.date, datetime.timedelta)) == is_date


def test_loaded_ids_with_gaps_get_fresh_custom_ids(tmp_xlsx, tmp_path):
    # A locale format below 164 and one custom format with a gap before it.
    write_book(tmp_xlsx, styles_with([(100, "0.0000"), (166, "#,##0.000")], [0, 100, 166]),
               '<c r="A1" s="1"><v>1</v></c><c r="B1" s="2"><v>2</v></c>')
    wb = tabrix.load_workbook(tmp_xlsx)
    ws = wb["Sheet1"]
    assert ws["A1"].number_format == "0.0000"
    assert ws["B1"].number_format == "#,##0.000"
    ws["C1"] = 3
    ws["C1"].number_format = "0.0%;[Red]-0.0%"
    # A loaded code is found by its text, so it is not registered again.
    ws["D1"].number_format = "#,##0.000"
    out = str(tmp_path / "again.xlsx")
    wb.save(out)
    codes = numfmts(styles_of(out))
    assert (100, "0.0000") in codes and (166, "#,##0.000") in codes
    assert (167, "0.0%;[Red]-0.0%") in codes
    assert [c for _, c in codes].count("#,##0.000") == 1
    assert len({i for i, _ in codes}) == len(codes)
    back = tabrix.load_workbook(out)["Sheet1"]
    assert [back[k].number_format for k in ("A1", "B1", "C1", "D1")] == \
        ["0.0000", "#,##0.000", "0.0%;[Red]-0.0%", "#,##0.000"]


def test_first_equal_loaded_font_is_reused(tmp_xlsx, tmp_path):
    fonts = ('<fonts count="3"><font><sz val="11"/><name val="Calibri"/></font>'
             '<font><sz val="10"/><name val="Arial"/></font>'
             '<font><sz val="10"/><name val="Arial"/></font></fonts>')
    write_book(tmp_xlsx, styles_with([], [0], fonts=fonts), '<c r="A1"><v>1</v></c>')
    wb = tabrix.load_workbook(tmp_xlsx)
    ws = wb["Sheet1"]
    ws["A1"].font = tabrix.Font(name="Arial", size=10)
    ws["B1"].font = tabrix.Font(name="Arial", size=10)
    out = str(tmp_path / "again.xlsx")
    wb.save(out)
    xml = styles_of(out)
    assert section(xml, "fonts")[0] == 3
    ids = style_ids(out)
    assert ids["A1"] == ids["B1"]
    assert cell_xfs(xml)[ids["A1"]]["fontId"] == "1"


def test_many_distinct_entries_keep_first_match(tmp_xlsx):
    wb, ws = new_sheet()
    for i in range(1, 301):
        ws.cell(row=i, column=1).font = tabrix.Font(name="Arial", size=float(i))
    ws["B1"].font = tabrix.Font(name="Arial", size=150.0)
    ws["B2"].font = tabrix.Font(name="Arial", size=1.0)
    wb.save(tmp_xlsx)
    xml = styles_of(tmp_xlsx)
    assert section(xml, "fonts")[0] == 301
    ids = style_ids(tmp_xlsx)
    assert ids["B1"] == ids["A150"] and ids["B2"] == ids["A1"]
    assert ws["B1"].font.size == 150.0


def test_random_styling_matches_a_plain_model(tmp_xlsx):
    # Entries are found through a hash index; compare with the first-match
    # rule of a plain list over a small domain with many collisions.
    import random
    rng = random.Random(7)
    wb, ws = new_sheet()
    fonts = [("Calibri", 11.0, False, None)]  # the default font comes first
    expected = {}
    for i in range(3000):
        key = (rng.choice(["Arial", "Calibri", None]), rng.choice([0.0, 8.0, 11.0, 11.5]),
               rng.random() < 0.5, rng.choice([None, "FF0000", "00FF00"]))
        ref = "A%d" % (i % 700 + 1)
        ws[ref].font = tabrix.Font(name=key[0], size=key[1], bold=key[2], color=key[3])
        if key not in fonts:
            fonts.append(key)
        expected[ref] = key
    wb.save(tmp_xlsx)
    assert section(styles_of(tmp_xlsx), "fonts")[0] == len(fonts)
    for ref, (name, size, bold, color) in expected.items():
        f = ws[ref].font
        assert (f.name, f.bold) == (name, bold)
        assert f.size == (size if size > 0 else 11.0)
        assert f.color == (None if color is None else "FF" + color)


def test_loaded_locale_format_without_code_keeps_its_id(tmp_xlsx, tmp_path):
    # Files use locale built-ins such as accounting (44) and currency (5) by
    # id alone; restyling such a cell must not turn it into General.
    write_book(tmp_xlsx, styles_with([], [0, 44, 5]),
               '<c r="A1" s="1"><v>1</v></c><c r="B1" s="1"><v>2</v></c>'
               '<c r="C1" s="2"><v>3</v></c>')
    wb = tabrix.load_workbook(tmp_xlsx)
    ws = wb["Sheet1"]
    ws["A1"].font = tabrix.Font(bold=True)
    ws["B1"].font = tabrix.Font(bold=True)
    ws["C1"].fill = tabrix.PatternFill("solid", fgColor="FF0000")
    ws["C1"].border = tabrix.Border(left=tabrix.Side("thin"))
    assert ws["A1"].number_format is None and ws["A1"].font.bold
    out = str(tmp_path / "again.xlsx")
    wb.save(out)
    xml = styles_of(out)
    xfs, ids = cell_xfs(xml), style_ids(out)
    assert ids["A1"] == ids["B1"] and len(xfs) == 6  # 3 read, 1 font, fill, fill + border
    assert (xfs[ids["A1"]]["numFmtId"], xfs[ids["A1"]]["fontId"]) == ("44", "1")
    c1 = xfs[ids["C1"]]
    assert (c1["numFmtId"], c1["fillId"], c1["borderId"]) == ("5", "2", "1")
    assert numfmts(xml) == []
    # The kept id is no code of its own: a number format replaces it, and
    # only it.
    ws["A1"].number_format = "0.00"
    assert ws["A1"].number_format == "0.00" and ws["A1"].font.bold is True
