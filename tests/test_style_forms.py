"""Styles as the file gives them: colour forms, named styles, what cell formats
and differential formats carry beyond the model, and the sections of the
styles part that are kept as written."""
import copy
import glob
import os
import pickle
import zipfile
import xml.etree.ElementTree as ET

import pytest

import tabrix
from tabrix import Border, Color, Font, PatternFill, Side
from reader_fixtures import MAIN_NS, basic_parts, styles, write_package

NS = {"m": MAIN_NS}
X14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"
CORPUS = os.path.join(os.path.dirname(__file__), "..", "..", "shared", "corpus")

# A styles part with every colour form, a gradient, named styles, formats
# that carry protection, flags and alignment beyond the model, differential
# formats with a number format and alignment, and the kept sections.
STYLES_BODY = (
    '<numFmts count="1"><numFmt numFmtId="164" formatCode="0.0%"/></numFmts>'
    '<fonts count="4">'
    '<font><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/>'
    '<scheme val="minor"/></font>'
    '<font><b/><sz val="12"/><color theme="4" tint="-0.249977111117893"/><name val="Cambria"/>'
    '<family val="1"/><charset val="204"/><scheme val="major"/></font>'
    '<font><u val="doubleAccounting"/><outline/><shadow val="0"/><sz val="9"/><color indexed="10"/>'
    '<name val="Arial"/></font>'
    '<font><i/><sz val="10"/><color auto="1"/><name val="Arial"/></font>'
    '</fonts>'
    '<fills count="5">'
    '<fill><patternFill patternType="none"/></fill>'
    '<fill><patternFill patternType="gray125"/></fill>'
    '<fill><patternFill patternType="solid"><fgColor theme="5" tint="0.7999816888943144"/>'
    '<bgColor indexed="64"/></patternFill></fill>'
    '<fill><patternFill patternType="lightGrid"><fgColor indexed="22"/><bgColor auto="1"/>'
    '</patternFill></fill>'
    '<fill><gradientFill degree="90"><stop position="0"><color theme="0"/></stop>'
    '<stop position="1"><color theme="4"/></stop></gradientFill></fill>'
    '</fills>'
    '<borders count="2">'
    '<border><left/><right/><top/><bottom/><diagonal/></border>'
    '<border diagonalUp="1" outline="0"><left style="thin"><color theme="3" tint="0.5"/></left>'
    '<right style="medium"><color indexed="8"/></right><top style="thin"><color auto="1"/></top>'
    '<bottom style="double"><color rgb="FF00B050"/></bottom><diagonal style="hair"/></border>'
    '</borders>'
    '<cellStyleXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>'
    '<xf numFmtId="0" fontId="1" fillId="2" borderId="0" applyFill="0"/></cellStyleXfs>'
    '<cellXfs count="4">'
    '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
    '<xf numFmtId="164" fontId="1" fillId="2" borderId="1" xfId="1" applyNumberFormat="1" '
    'applyFont="1" applyProtection="1" quotePrefix="1"><alignment horizontal="right" '
    'readingOrder="2" justifyLastLine="1" relativeIndent="-1"/><protection locked="0" hidden="1"/></xf>'
    '<xf numFmtId="0" fontId="2" fillId="3" borderId="0" xfId="0" applyFont="0"/>'
    '<xf numFmtId="0" fontId="3" fillId="4" borderId="1" xfId="0" pivotButton="1"/>'
    '</cellXfs>'
    '<cellStyles count="2"><cellStyle name="Normal" xfId="0" builtinId="0"/>'
    '<cellStyle name="Heading" xfId="1" customBuiltin="1"/></cellStyles>'
    '<dxfs count="2">'
    '<dxf><font><b/><color theme="9" tint="-0.5"/></font><numFmt numFmtId="165" formatCode="0.00"/>'
    '<fill><patternFill><bgColor theme="6"/></patternFill></fill>'
    '<alignment horizontal="center"/><border><left style="thin"><color indexed="12"/></left>'
    '<vertical style="thin"/></border></dxf>'
    '<dxf><fill><patternFill patternType="solid"><fgColor rgb="FFFFEB9C"/></patternFill></fill></dxf>'
    '</dxfs>'
    '<tableStyles count="1" defaultTableStyle="TableStyleMedium2" defaultPivotStyle="PivotStyleLight16">'
    '<tableStyle name="Mine" pivot="0" count="1"><tableStyleElement type="wholeTable" dxfId="1"/>'
    '</tableStyle></tableStyles>'
    '<colors><indexedColors><rgbColor rgb="FF000000"/><rgbColor rgb="FFFFFFFF"/></indexedColors>'
    '<mruColors><color rgb="FF7030A0"/></mruColors></colors>'
    '<extLst><ext uri="{EB79DEF2-80B8-43e5-95BD-54CBDDF9020C}" xmlns:x14="' + X14 + '">'
    '<x14:slicerStyles defaultSlicerStyle="SlicerStyleLight1"/></ext>'
    '<ext uri="{46F421CA-312F-682f-3DD2-61675219B42D}" xmlns:x14="' + X14 + '">'
    '<x14:dxfs count="1"><dxf><font><b/></font></dxf></x14:dxfs></ext></extLst>'
)

ROW = ('<row r="1"><c r="A1" s="1"><v>0.5</v></c><c r="B1" s="2"><v>2</v></c>'
       '<c r="C1" s="3"><v>3</v></c></row>')


@pytest.fixture
def styled_path(tmp_path):
    parts = basic_parts(1, ROW)
    parts["xl/styles.xml"] = styles(STYLES_BODY)
    return write_package(tmp_path / "forms.xlsx", parts)


def saved_styles(wb, tmp_path, name="out.xlsx"):
    out = str(tmp_path / name)
    wb.save(out)
    with zipfile.ZipFile(out) as z:
        return ET.fromstring(z.read("xl/styles.xml")), out


# ---------------------------------------------------------------- comparing parts

def _local(tag):
    return tag.rsplit("}", 1)[-1]


_TRUE = {"1", "true"}
_FALSE = {"0", "false"}
_FLAG_ELEMENTS = {"b", "i", "strike", "outline", "shadow", "condense", "extend"}


def _number(text):
    try:
        return float(text)
    except ValueError:
        return text


def _color(attrs):
    out = {}
    for k, v in attrs.items():
        if k == "rgb":
            out[k] = v.upper().rjust(8, "F") if len(v) <= 6 else v.upper()
        elif k == "tint":
            if float(v) != 0:
                out[k] = float(v)
        elif k == "auto":
            out[k] = v in _TRUE
        else:
            out[k] = _number(v)
    return out


def canonical(el, in_dxf=False):
    """What an element of the styles part means, in a form that compares equal
    for the ways of writing it that mean the same: counts, the order of a
    font's children, flags written as val="1", empty border sides, colour
    digits in lower case or without alpha, bgColor "automatic" (indexed 64),
    the pattern a fill means without a pattern type."""
    tag = _local(el.tag)
    # knownFonts only tells one program its fonts need no checking
    attrs = {k: v for k, v in el.attrib.items() if k != "count" and not k.endswith("}knownFonts")}
    in_dxf = in_dxf or tag == "dxf"
    if tag == "patternFill":
        attrs.setdefault("patternType", "solid" if in_dxf else "none")
    if tag in ("color", "fgColor", "bgColor", "rgbColor"):
        attrs = _color(attrs)
    elif tag in _FLAG_ELEMENTS:
        if attrs.get("val", "1") in _FALSE:
            return None
        attrs = {}
    elif tag == "u":
        if attrs.get("val") == "none":
            return None
        attrs = {"val": attrs.get("val", "single")}
    elif tag == "sz":
        attrs = {"val": _number(attrs["val"])}
    elif tag in ("alignment", "protection", "border", "xf"):
        attrs = {k: ("1" if v in _TRUE else "0" if v in _FALSE else v) for k, v in attrs.items()}
        if tag in ("alignment", "border"):
            attrs = {k: v for k, v in attrs.items()
                     if v != "0" or k in ("readingOrder",) or (tag == "border" and k == "outline")}
        if tag == "xf":
            # the writer marks every format that has an alignment
            for k in ("numFmtId", "fontId", "fillId", "borderId", "xfId"):
                attrs.setdefault(k, "0")
            if attrs.get("applyAlignment") == "1":
                del attrs["applyAlignment"]
    children = [c for c in (canonical(ch, in_dxf) for ch in el) if c is not None]
    if tag in ("left", "right", "top", "bottom", "diagonal", "vertical", "horizontal", "start",
               "end") and "style" not in attrs and not children:
        return None
    if tag == "bgColor" and attrs == {"indexed": 64.0}:
        return None
    if tag == "font":
        children.sort(key=repr)
    return (tag, tuple(sorted(attrs.items(), key=lambda kv: kv[0])), tuple(children))


SECTIONS = ["numFmts", "fonts", "fills", "borders", "cellStyleXfs", "cellXfs", "cellStyles",
            "dxfs", "tableStyles", "colors", "extLst"]


def sections(root):
    """The sections of a styles part by name; an empty one says nothing."""
    out = {}
    for el in root:
        c = canonical(el)
        if c[0] in SECTIONS and (c[1] or c[2]):
            out[c[0]] = c
    return out


# ---------------------------------------------------------------- the parts kept

def test_styles_part_keeps_its_meaning_through_load_and_save(styled_path, tmp_path):
    with zipfile.ZipFile(styled_path) as z:
        before = sections(ET.fromstring(z.read("xl/styles.xml")))
    root, out = saved_styles(tabrix.load_workbook(styled_path), tmp_path)
    after = sections(root)
    assert after.keys() == before.keys()
    for name in SECTIONS:
        assert after.get(name) == before.get(name), name
    # the saved part reads back the same again
    root, _ = saved_styles(tabrix.load_workbook(out), tmp_path, "again.xlsx")
    assert sections(root) == after


def test_kept_sections_are_written_as_read(styled_path, tmp_path):
    root, _ = saved_styles(tabrix.load_workbook(styled_path), tmp_path)
    ext = root.find("m:extLst", NS)
    assert ext.find(f"m:ext/{{{X14}}}slicerStyles", NS) is not None
    # the extension's own dxfs are not read as formats of the part
    assert len(root.findall("m:dxfs/m:dxf", NS)) == 2
    assert ext.find(f"m:ext/{{{X14}}}dxfs", NS) is not None
    assert [_local(e.tag) for e in root][-3:] == ["tableStyles", "colors", "extLst"]


MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"


@pytest.mark.parametrize("prefix", ["", "s:"])
def test_prefixes_of_kept_sections_stay_declared(tmp_path, prefix):
    # the kept extension uses a prefix the root declares, and may itself be prefixed
    p = prefix
    ns = f'xmlns{":" + p[:-1] if p else ""}="{MAIN_NS}"'
    part = (f'<?xml version="1.0"?><{p}styleSheet {ns} xmlns:x14="{X14}" xmlns:mc="{MC}" '
            f'mc:Ignorable="x14"><{p}cellXfs count="1"><{p}xf numFmtId="0"/></{p}cellXfs>'
            f'<{p}extLst><{p}ext uri="{{X}}"><x14:slicerStyles defaultSlicerStyle="S"/></{p}ext>'
            f'</{p}extLst></{p}styleSheet>')
    parts = basic_parts(1, '<row r="1"><c r="A1"><v>1</v></c></row>')
    parts["xl/styles.xml"] = part
    root, _ = saved_styles(tabrix.load_workbook(write_package(tmp_path / "p.xlsx", parts)),
                           tmp_path)
    assert root.find(f"m:extLst/m:ext/{{{X14}}}slicerStyles", NS).get("defaultSlicerStyle") == "S"


@pytest.mark.parametrize("section, element", [
    ("fonts", '<font><b val="0"/><u/><sz val="11"/><color rgb="ff000000"/><name val="Calibri"/>'
              '<family val="2"/><charset val="1"/></font>'),
    ("fills", '<fill><patternFill/></fill>'),
    ("fills", '<fill><patternFill patternType="solid"><fgColor theme="4"/></patternFill></fill>'),
    ("borders", '<border diagonalUp="0" diagonalDown="0"><left/><right/><top/><bottom/>'
                '<diagonal/></border>'),
    ("borders", '<border><top style="thin"><color theme="1"/></top></border>'),
    ("dxfs", '<dxf><font><b val="0"/><name val="A"/></font><numFmt numFmtId="170" '
             'formatCode="0.0"/><fill><patternFill><bgColor rgb="FFFFC7CE"/></patternFill></fill>'
             '<alignment wrapText="1"/><protection hidden="1"/></dxf>'),
])
def test_loaded_records_are_written_as_the_file_wrote_them(tmp_path, section, element):
    body = f'<{section} count="1">{element}</{section}>'
    if section != "fonts":
        body = '<fonts count="1"><font><sz val="11"/></font></fonts>' + body
    parts = basic_parts(1, '<row r="1"><c r="A1"><v>1</v></c></row>')
    parts["xl/styles.xml"] = styles(body + '<cellXfs count="1"><xf numFmtId="0" xfId="0" '
                                    'applyFont="true"/></cellXfs>')
    wb = tabrix.load_workbook(write_package(tmp_path / "rec.xlsx", parts))
    root, _ = saved_styles(wb, tmp_path)
    saved = root.find(f"m:{section}", NS)[0]
    want = ET.fromstring(f'<x xmlns="{MAIN_NS}">{element}</x>')[0]
    assert ET.tostring(saved) == ET.tostring(want)
    xf = root.find("m:cellXfs/m:xf", NS)
    assert xf.attrib == {"numFmtId": "0", "xfId": "0", "applyFont": "true"}


# ---------------------------------------------------------------- Python's view

def test_loaded_colours_read_in_their_form(styled_path):
    ws = tabrix.load_workbook(styled_path)[0]
    a1, b1, c1 = ws["A1"], ws["B1"], ws["C1"]
    assert a1.font.color == Color(theme=4, tint=-0.249977111117893)
    assert repr(a1.font.color) == "Color(theme=4, tint=-0.249977111117893)"
    assert a1.fill.fgColor == Color(theme=5, tint=0.7999816888943144)
    assert a1.fill.bgColor is None  # automatic
    assert b1.font.color == Color(indexed=10)
    assert (b1.fill.fgColor, b1.fill.bgColor) == (Color(indexed=22), Color(auto=True))
    left, right, top, bottom = (a1.border.left, a1.border.right, a1.border.top, a1.border.bottom)
    assert left.color == Color(theme=3, tint=0.5) and right.color == Color(indexed=8)
    assert top.color == Color(auto=True)
    assert bottom.color == "FF00B050"  # plain RGB reads as its hex text, as it always has
    assert c1.font.color == Color(auto=True)


def test_style_assigned_to_a_loaded_cell_changes_only_that_part(styled_path, tmp_path):
    wb = tabrix.load_workbook(styled_path)
    a1 = wb[0]["A1"]
    a1.fill = PatternFill("solid", fgColor="FFFF00")
    root, out = saved_styles(wb, tmp_path)
    ws = tabrix.load_workbook(out)[0]
    a1 = ws["A1"]
    assert a1.font.bold and a1.font.color == Color(theme=4, tint=-0.249977111117893)
    assert a1.fill.fgColor == "FFFFFF00"
    assert a1.number_format == "0.0%" and a1.alignment.horizontal == "right"
    with zipfile.ZipFile(out) as z:
        sheet_xml = z.read("xl/worksheets/sheet1.xml").decode()
    style = int(sheet_xml.split('r="A1" s="', 1)[1].split('"', 1)[0])
    xf = root.findall("m:cellXfs/m:xf", NS)[style]
    # the named style, the protection and the flags stay with the cell
    assert (xf.get("xfId"), xf.get("quotePrefix")) == ("1", "1")
    assert xf.find("m:protection", NS).attrib == {"locked": "0", "hidden": "1"}
    align = xf.find("m:alignment", NS).attrib
    assert (align["readingOrder"], align["justifyLastLine"], align["relativeIndent"]) == ("2", "1", "-1")
    font = root.findall("m:fonts/m:font", NS)[int(xf.get("fontId"))]
    assert font.find("m:color", NS).attrib == {"theme": "4", "tint": "-0.249977111117893"}
    assert font.find("m:scheme", NS).get("val") == "major"


def test_loaded_font_assigned_back_keeps_its_colour(styled_path, tmp_path):
    wb = tabrix.load_workbook(styled_path)
    ws = wb[0]
    ws["D1"].font = ws["A1"].font
    ws["E1"].border = ws["A1"].border
    _, out = saved_styles(wb, tmp_path)
    ws = tabrix.load_workbook(out)[0]
    assert ws["D1"].font.color == Color(theme=4, tint=-0.249977111117893)
    assert ws["E1"].border.left.color == Color(theme=3, tint=0.5)


@pytest.mark.parametrize("color, element", [
    (Color(theme=4, tint=-0.25), {"theme": "4", "tint": "-0.25"}),
    (Color(indexed=12), {"indexed": "12"}),
    (Color(auto=True), {"auto": "1"}),
    (Color(rgb="00B050"), {"rgb": "FF00B050"}),
    (Color(rgb="#80123456", tint=0.5), {"rgb": "80123456", "tint": "0.5"}),
])
def test_colour_given_as_color_is_written_in_its_form(tmp_path, color, element):
    wb = tabrix.Workbook()
    ws = wb.create_sheet()
    ws["A1"].font = Font(color=color)
    ws["A2"].fill = PatternFill("solid", fgColor=color, bgColor=color)
    ws["A3"].border = Border(left=Side("thin", color))
    root, out = saved_styles(wb, tmp_path)
    font = root.findall("m:fonts/m:font", NS)[-1]
    assert font.find("m:color", NS).attrib == element
    fill = root.findall("m:fills/m:fill/m:patternFill", NS)[-1]
    assert fill.find("m:fgColor", NS).attrib == element
    assert fill.find("m:bgColor", NS).attrib == element
    side = root.findall("m:borders/m:border/m:left", NS)[-1]
    assert side.find("m:color", NS).attrib == element
    # a plain RGB colour of a file reads as its hex text
    loaded = color.rgb if color.rgb and not color.tint else color
    ws = tabrix.load_workbook(out)[0]
    assert ws["A1"].font.color == loaded and ws["A3"].border.left.color == loaded


def test_colour_attributes_take_text_or_a_color():
    f = Font(color=Color(theme=2))
    assert f.color == Color(theme=2) and repr(f) == "Font(color=Color(theme=2))"
    f.color = "FF0000"
    assert f.color == "FF0000"
    # a Color given by RGB stays a Color, and means the same as the text
    p = PatternFill("solid", fgColor=Color(rgb="FF0000"))
    assert p.fgColor == Color(rgb="FFFF0000")
    assert p == PatternFill("solid", fgColor="FF0000")
    assert hash(p) == hash(PatternFill("solid", fgColor="#FFFF0000"))
    assert Side("thin", Color(theme=1)) != Side("thin", Color(theme=1, tint=0.1))
    for obj in (f, p, Side("thin", Color(indexed=3, tint=-0.1))):
        assert pickle.loads(pickle.dumps(obj)) == obj
        assert copy.deepcopy(obj) == obj
    # a rule's data bar takes text only
    with pytest.raises(TypeError):
        tabrix.ConditionalFormattingRule(type="dataBar", data_bar_color=Color(theme=1))


def test_color_value():
    c = Color(theme=4, tint=-0.25)
    assert (c.rgb, c.theme, c.indexed, c.auto, c.tint) == (None, 4, None, False, -0.25)
    assert Color(rgb="#00ff00").rgb == "FF00FF00"
    assert repr(Color(rgb="00FF00")) == "Color(rgb='FF00FF00')"
    assert repr(Color(auto=True)) == "Color(auto=True)"
    assert repr(Color(indexed=64)) == "Color(indexed=64)"
    assert Color(theme=1) == Color(theme=1, tint=0.0) and Color(theme=1) != Color(indexed=1)
    assert len({Color(theme=1), Color(theme=1), Color(indexed=1)}) == 2
    assert pickle.loads(pickle.dumps(c)) == c and copy.copy(c) is c
    with pytest.raises(AttributeError):
        c.theme = 2


@pytest.mark.parametrize("make, error, message", [
    (lambda: Color(), ValueError, "exactly one of rgb, theme, indexed or auto"),
    (lambda: Color(rgb="FF0000", theme=1), ValueError, "exactly one"),
    (lambda: Color(theme=1, auto=True), ValueError, "exactly one"),
    (lambda: Color(rgb="red"), ValueError, "rgb must be 6 or 8 hexadecimal digits"),
    (lambda: Color(rgb=5), TypeError, "rgb must be a string or None"),
    (lambda: Color(theme="1"), TypeError, "theme must be an integer or None"),
    (lambda: Color(theme=True), TypeError, "theme must be an integer"),
    (lambda: Color(indexed=-1), ValueError, "indexed must be from 0 to 2147483647"),
    (lambda: Color(theme=2**40), ValueError, "theme must be from 0"),
    (lambda: Color(theme=1, tint=1.5), ValueError, "tint must be from -1 to 1"),
    (lambda: Color(theme=1, tint=float("nan")), ValueError, "tint must be from -1 to 1"),
    (lambda: Color(theme=1, tint="x"), TypeError, "must be real number"),
])
def test_color_refuses(make, error, message):
    with pytest.raises(error, match=message):
        make()


@pytest.mark.parametrize("element, color", [
    ('<tabColor theme="4" tint="0.39997558519241921"/>', Color(theme=4, tint=0.3999755851924192)),
    ('<tabColor indexed="10"/>', Color(indexed=10)),
    ('<tabColor auto="1"/>', Color(auto=True)),
    ('<tabColor rgb="ff7f2700"/>', "ff7f2700"),
])
def test_tab_colour_keeps_its_form(tmp_path, element, color):
    parts = basic_parts(1)
    parts["xl/worksheets/sheet1.xml"] = parts["xl/worksheets/sheet1.xml"].replace(
        "<sheetData>", f"<sheetPr>{element}</sheetPr><sheetData>")
    wb = tabrix.load_workbook(write_package(tmp_path / "tab.xlsx", parts))
    assert wb[0].tab_color == color
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    with zipfile.ZipFile(out) as z:
        tab = ET.fromstring(z.read("xl/worksheets/sheet1.xml")).find("m:sheetPr/m:tabColor", NS)
    want = ET.fromstring(element.replace("<tabColor", f'<tabColor xmlns="{MAIN_NS}"'))
    assert _color(tab.attrib) == _color(want.attrib)
    assert tabrix.load_workbook(out)[0].tab_color == color


def test_tab_colour_set_as_color(tmp_path):
    wb = tabrix.Workbook()
    ws = wb.create_sheet()
    ws.tab_color = Color(theme=5, tint=-0.5)
    assert ws.tab_color == Color(theme=5, tint=-0.5)
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    assert tabrix.load_workbook(out)[0].tab_color == Color(theme=5, tint=-0.5)
    ws.tab_color = "00FF00"
    assert ws.tab_color == "FF00FF00"


# ---------------------------------------------------------------- hostile parts

@pytest.mark.parametrize("color", [
    '<color theme="x"/>', '<color tint="0.5"/>', '<color theme="1" tint="nan"/>',
    '<color theme="1" tint="5"/>', '<color indexed="99999999999"/>', '<color rgb="zz"/>',
    '<color/>',
])
def test_odd_colours_load_and_save(tmp_path, color):
    body = (f'<fonts count="1"><font><sz val="11"/>{color}<name val="Calibri"/></font></fonts>'
            '<cellXfs count="1"><xf numFmtId="0" fontId="0"/></cellXfs>')
    parts = basic_parts(1, '<row r="1"><c r="A1" s="0"><v>1</v></c></row>')
    parts["xl/styles.xml"] = styles(body)
    wb = tabrix.load_workbook(write_package(tmp_path / "odd.xlsx", parts))
    wb[0]["A1"].font  # reads without error
    _, out = saved_styles(wb, tmp_path)
    tabrix.load_workbook(out)[0]["A1"].font


# ---------------------------------------------------------------- real files

def corpus_files():
    return sorted(glob.glob(os.path.join(CORPUS, "*.xlsx")))


@pytest.mark.skipif(not corpus_files(), reason="corpus not present")
def test_corpus_styles_keep_their_meaning(tmp_path):
    checked = 0
    for path in corpus_files():
        with zipfile.ZipFile(path) as z:
            names = [n for n in z.namelist() if n.lower().endswith("styles.xml")]
            if not names:
                continue
            before = sections(ET.fromstring(z.read(names[0])))
        try:
            wb = tabrix.load_workbook(path)
        except tabrix.EncryptedFileError:
            continue
        root, _ = saved_styles(wb, tmp_path, os.path.basename(path))
        after = sections(root)
        for name in SECTIONS:
            if name in before:
                assert after.get(name) == before[name], (os.path.basename(path), name)
        checked += 1
    assert checked > 10
