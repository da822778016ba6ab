"""The sheet-data scanner against expat alone: every load with the scanner in
front gives what the expat path gives, values, formulas, styles, row settings,
warnings and error messages alike, on the corpus and on sheets written to
hold what XML allows in rows and cells."""
import glob
import io
import os
import warnings
import zipfile

import pytest

import _tabrix
import tabrix
from reader_fixtures import basic_parts, sheet

CORPUS = os.environ.get("TABRIX_CORPUS", "/work/shared/corpus")
CORPUS_FILES = sorted(glob.glob(os.path.join(CORPUS, "*.xlsx")))
MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def snapshot(path, tmp_path, tag):
    """What a load shows: values and types cell by cell, the saved sheet and
    string parts (formulas, styles, rows, runs), the warnings, or the error."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            wb = tabrix.load_workbook(path)
        except Exception as e:  # the message is part of what must agree
            return ("error", type(e).__name__, str(e))
    seen = [str(w.message) for w in caught]
    cells = []
    for ws in wb:
        for row in ws.iter_rows():
            for c in row:
                if c.value is not None or c.data_type != "n":
                    cells.append((ws.title, c.coordinate, c.data_type, repr(c.value),
                                  c.number_format))
    out = tmp_path / f"{tag}.xlsx"
    wb.save(str(out))
    with zipfile.ZipFile(out) as z:
        parts = {n: z.read(n) for n in z.namelist()
                 if n.startswith("xl/worksheets/") or n == "xl/sharedStrings.xml"}
    return ("ok", seen, cells, parts)


def both(path, tmp_path):
    was = _tabrix._set_sheet_scanner(False)
    try:
        expat = snapshot(path, tmp_path, "expat")
    finally:
        _tabrix._set_sheet_scanner(was)
    scanned = snapshot(path, tmp_path, "scan")
    return expat, scanned


def assert_same(path, tmp_path):
    expat, scanned = both(path, tmp_path)
    assert scanned[0] == expat[0], (scanned, expat)
    if expat[0] == "error":
        assert scanned == expat
        return expat
    assert scanned[1] == expat[1]  # warnings
    for a, b in zip(scanned[2], expat[2]):
        assert a == b
    assert len(scanned[2]) == len(expat[2])
    assert scanned[3].keys() == expat[3].keys()
    for name in expat[3]:
        assert scanned[3][name] == expat[3][name], name
    return expat


def test_switch_reports_and_restores():
    assert _tabrix._set_sheet_scanner(False) is True
    assert _tabrix._set_sheet_scanner(True) is False


@pytest.mark.skipif(not CORPUS_FILES, reason="no corpus")
@pytest.mark.parametrize("path", CORPUS_FILES, ids=os.path.basename)
def test_corpus_loads_agree(path, tmp_path):
    assert_same(path, tmp_path)


def write_book(tmp_path, data, name="s.xlsx", styles=True):
    parts = basic_parts(1)
    parts["xl/worksheets/sheet1.xml"] = data
    path = tmp_path / name
    with zipfile.ZipFile(path, "w") as z:
        for n, body in parts.items():
            z.writestr(n, body)
    return str(path)


STYLED = ('<c r="A1" s="1"><v>45000</v></c>')

# Rows and cells as XML allows them to be written: each is read by the
# scanner or handed to expat, and either way loads as the expat path does.
CONSTRUCTS = {
    "plain": '<row r="1"><c r="A1"><v>1.5</v></c><c r="B1" t="s"><v>0</v></c></row>',
    "prefix": '<x:row r="1"><x:c r="A1" t="b"><x:v>1</x:v></x:c></x:row>',
    "single quotes, blanks": "<row  r = '2' ><c\n\tt='str'  r='C2'><f>A1&amp;\"x\"</f>"
                             "<v> a &lt;b&gt; </v></c ></row >",
    "attribute order": '<row r="3"><c t="e" s="0" r="D3"><v>#N/A</v></c></row>',
    "entities": '<row r="1"><c r="A1" t="inlineStr"><is><t>&#65;&#x42;&#x1F600;&quot;'
                "&apos;&gt;</t></is></c></row>",
    "char ref CR": '<row r="1"><c r="A1" t="str"><v>a&#13;b&#xD;&#10;c</v></c></row>',
    "cdata": '<row r="1"><c r="A1" t="str"><v><![CDATA[<x> & ]]]></v></c></row>',
    "cdata with CR": '<row r="1"><c r="A1" t="str"><v><![CDATA[a\r\nb]]></v></c></row>',
    "comments, pis": '<!-- top --><?pi top?><row r="1"><!-- in row --><c r="A1">'
                     "<?p x?><v>1<!-- mid -->2</v></c></row><!---->",
    "CRLF text": '<row r="1">\r\n<c r="A1" t="str"><v>a\r\nb\rc</v></c>\r\n</row>\r\n',
    "CR in attribute": '<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row>'
                       '<row r="2" ht="1\r\n5" customHeight="1"/>',
    "utf8": '<row r="1"><c r="A1" t="inlineStr"><is><t>é€𝄞 ÿ</t></is></c></row>',
    "rich": '<row r="1"><c r="A1" t="inlineStr"><is><r><rPr><b/><sz val="12"/></rPr>'
            '<t xml:space="preserve"> bold </t></r><r><t>plain</t></r>'
            '<rPh sb="0" eb="1"><t>ph</t></rPh></is></c></row>',
    "shared and array formulas": '<row r="1"><c r="A1"><f t="shared" ref="A1:A3" si="0">B1*2'
                                 '</f><v>2</v></c><c r="B1"><f t="array" ref="B1:B2">C1:C2'
                                 '</f><v>0</v></c></row><row r="2"><c r="A2"><f t="shared" '
                                 'si="0"/><v>4</v></c></row>',
    "no r, gaps": "<row><c><v>1</v></c><c/><c><v>3</v></c></row><row><c><v>4</v></c></row>",
    "out of order": '<row r="5"><c r="B5"><v>1</v></c><c r="A5"><v>2</v></c></row>'
                    '<row r="2"><c r="A2"><v>3</v></c></row>',
    "row settings": '<row r="4" spans="1:2" ht="30" customHeight="1" hidden="1" '
                    'outlineLevel="2" collapsed="1"><c r="A4" s="1"/></row>',
    "extLst": '<row r="1"><c r="A1"><v>1</v><extLst><ext uri="x"><y/></ext></extLst></c>'
              "</row><extLst/>",
    "not numbers": '<row r="1"><c r="A1"><v>2020-01-01</v></c><c r="B1"><v> 7 </v></c>'
                   '<c r="C1"><v>0x10</v></c><c r="D1"><v>+1e3</v></c><c r="E1" t="d">'
                   "<v>2020-01-02T03:04:05</v></c></row>",
    "metadata": '<row r="1"><c r="A1" cm="1" vm="2"><f t="array" ref="A1">1</f><v>1</v></c></row>',
    "empty and self-closed": '<row r="1"/><row r="2"></row><row r="3"><c r="A3" t="s"/>'
                             '<c r="B3"><v/></c><c r="C3" t="str"><f>""</f><v></v></c></row>',
    "escapes": '<row r="1"><c r="A1" t="str"><v>_x0041__x000D_</v></c></row>',
    "nested unknown": '<row r="1"><foo><c r="A1"><v>1</v></c></foo><c r="B1"><bar><v>9'
                      "</v></bar></c></row>",
    "non-ascii name": '<row r="1"><é/><c r="A1"><v>1</v></c></row>',
    "stray row": '<row r="1"><row/><c r="A1"><v>1</v></c></row><c r="B2"><v>2</v></c>',
    "tab in value": '<row r="1"><c r="A1" t="str"><v>\ta\t</v></c></row>',
    "prefixed attributes": '<row r="1" x:r="9"><c r="A1" x:t="s" t="str"><v>k</v></c></row>',
    "past grid": '<row r="1048577"><c r="A1048577"><v>1</v></c></row>'
                 '<row r="1"><c r="XFE1"><v>1</v></c></row>',
}

# Not well formed: the load fails with expat's message either way.
BROKEN = {
    "mismatched end": '<row r="1"><c r="A1"><v>1</v></x></row>',
    "duplicate attribute": '<row r="1"><c r="A1" r="B1"><v>1</v></c></row>',
    "undefined entity": '<row r="1"><c r="A1" t="str"><v>&nbsp;</v></c></row>',
    "bad char ref": '<row r="1"><c r="A1" t="str"><v>&#0;</v></c></row>',
    "surrogate ref": '<row r="1"><c r="A1" t="str"><v>&#xD800;</v></c></row>',
    "control char": '<row r="1"><c r="A1" t="str"><v>a\x01b</v></c></row>',
    "bad utf8": '<row r="1"><c r="A1" t="str"><v>a\udcff</v></c></row>',
    "unquoted": '<row r=1><c r="A1"><v>1</v></c></row>',
    "no blank between": '<row r="1"><c r="A1"t="s"><v>1</v></c></row>',
    "lt in value": '<row r="1"><c r="A<1"><v>1</v></c></row>',
    "cdata end in text": '<row r="1"><c r="A1" t="str"><v>a]]>b</v></c></row>',
    "double dash": '<row r="1"><!-- a -- b --><c r="A1"><v>1</v></c></row>',
    "xml pi": '<row r="1"><?xml version="1.0"?><c r="A1"><v>1</v></c></row>',
    "unclosed row": '<row r="1"><c r="A1"><v>1</v></c>',
    "later row broken": '<row r="1"><c r="A1"><v>1</v></c></row>\n\n<row r="2"><c r="A2">'
                        "<v>2</v></c></row><row r=\"3\"><c r=\"A3\"><v>3</c></row>",
    "ufffe": '<row r="1"><c r="A1" t="str"><v>\ufffe</v></c></row>',
}


def encode(text):
    return text.encode("utf-8", "surrogateescape")


@pytest.mark.parametrize("name", CONSTRUCTS)
def test_constructs_load_agree(name, tmp_path):
    path = write_book(tmp_path, encode(sheet(CONSTRUCTS[name])))
    got = assert_same(path, tmp_path)
    assert got[0] == "ok"


# What the scanner leaves to expat: a carriage return in CDATA (expat
# normalises it) and a name outside ASCII. Everything else above it reads
# itself, to the last byte.
HANDED_ON = {"cdata with CR", "non-ascii name"}


@pytest.mark.parametrize("name", CONSTRUCTS)
def test_scanner_reads_what_it_takes(name, tmp_path):
    data = encode(CONSTRUCTS[name])
    path = write_book(tmp_path, encode(sheet(CONSTRUCTS[name])))
    before = _tabrix._sheet_scan_taken()
    tabrix.load_workbook(path)
    taken = _tabrix._sheet_scan_taken() - before
    if name in HANDED_ON:
        assert taken < len(data)
    else:
        assert taken == len(data)


@pytest.mark.parametrize("name", BROKEN)
def test_broken_rows_fail_alike(name, tmp_path):
    path = write_book(tmp_path, encode(sheet(BROKEN[name])))
    got = assert_same(path, tmp_path)
    # Either the load fails with expat's message, or the sheet is left
    # out with a warning that carries it.
    if got[0] == "ok":
        assert any("not well-formed" in w or "line " in w for w in got[1]), got[1]


def test_not_numbers_stay_text(tmp_path):
    path = write_book(tmp_path, sheet(CONSTRUCTS["not numbers"]).encode())
    ws = tabrix.load_workbook(path).active
    row = next(ws.iter_rows(values_only=True))
    assert row[:4] == ("2020-01-01", 7, "0x10", 1000)


def big_sheet(rows, odd=None):
    """A sheet large enough to be parsed in chunks, with an odd row at
    position `odd` that the scanner hands to expat."""
    out = []
    for r in range(1, rows + 1):
        if r == odd:
            out.append(f'<row r="{r}"><c r="A{r}" t="str"><v>&nbsp;x</v></c></row>')
            continue
        out.append(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}" t="str"><v>t{r}'
                   f'&amp;</v></c><c r="C{r}"><f>A{r}*2</f><v>{2 * r}</v></c>'
                   f'<c r="D{r}" t="inlineStr"><is><t>i{r}</t></is></c></row>')
    return sheet("".join(out))


@pytest.mark.parametrize("odd", [None, 30000, 59990])
def test_large_sheets_agree(odd, tmp_path):
    # 60,000 rows make a part of about 9 MB: the chunked parse runs, each
    # chunk through the scanner, and a broken row makes the chunks fall
    # back to the sequential parse.
    body = big_sheet(60000, odd)
    body = body.replace("&nbsp;", "&#160;") if odd == 59990 else body
    path = write_book(tmp_path, body.encode())
    got = assert_same(path, tmp_path)
    if odd == 30000:
        assert got[0] == "error" or any("nbsp" in w or "entity" in w for w in got[1])
    else:
        assert got[0] == "ok"
    if odd is None:
        # Every chunk went through the scanner whole.
        content = body.encode()
        content = content[content.index(b"<sheetData>") + 11:content.rindex(b"</sheetData>")]
        before = _tabrix._sheet_scan_taken()
        tabrix.load_workbook(path)
        assert _tabrix._sheet_scan_taken() - before == len(content)
