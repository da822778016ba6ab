"""Rich text: a cell's text made of runs, each with its own font."""
import pytest

from tabrix import Font, Workbook, load_workbook


@pytest.mark.parametrize("font", [
    Font(strike=True),
    Font(vert_align="superscript"),
    Font(vert_align="subscript", bold=True, strike=True),
])
def test_cell_font_strike_and_vertical_alignment_round_trip(tmp_xlsx, font):
    wb = Workbook()
    ws = wb.create_sheet()
    ws["A1"] = "x"
    ws["A1"].font = font
    ws["A2"] = "plain"
    wb.save(tmp_xlsx)
    back = load_workbook(tmp_xlsx)[0]
    assert back["A1"].font == font
    assert back["A2"].font.strike is False and back["A2"].font.vert_align is None


def test_font_vert_align_is_checked():
    with pytest.raises(ValueError, match="vert_align"):
        Font(vert_align="up")


import zipfile

from tabrix import TextRun
from model_xlsx import saved_part, write_xlsx
from oracles import calamine_values, libreoffice_csv, needs_libreoffice


def sst_with(tmp_path, *items, cells=None):
    """A one-sheet book whose shared strings are the given si contents."""
    path = str(tmp_path / "in.xlsx")
    write_xlsx(path, cells or "".join(f'<c r="A{i}" t="s"><v>{i - 1}</v></c>'
                                      for i in range(1, len(items) + 1)))
    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    parts["xl/sharedStrings.xml"] = (
        '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
        + "".join(f"<si>{s}</si>" for s in items) + "</sst>").encode()
    with zipfile.ZipFile(path, "w") as z:
        for n, d in parts.items():
            z.writestr(n, d)
    return path


def reload(wb, tmp_path, name="out.xlsx"):
    out = str(tmp_path / name)
    wb.save(out)
    return out, load_workbook(out)


def test_runs_from_xlsxwriter_read_and_write_back(tmp_path):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    path = str(tmp_path / "xw.xlsx")
    book = xlsxwriter.Workbook(path)
    ws = book.add_worksheet("S")
    red = book.add_format({"bold": True, "font_color": "red"})
    sup = book.add_format({"font_script": 1, "italic": True, "font_strikeout": True,
                           "underline": 2, "font_size": 14, "font_name": "Arial"})
    sub = book.add_format({"font_script": 2})
    ws.write_rich_string("A1", "plain ", red, "bold", " and ", sup, "sup", sub, "2")
    ws.write("A2", "plain cell")
    book.close()

    wb = load_workbook(path)
    cell = wb["S"]["A1"]
    assert cell.value == "plain bold and sup2" and cell.data_type == "s"
    runs = cell.rich_text
    assert [r.text for r in runs] == ["plain ", "bold", " and ", "sup", "2"]
    assert runs[0].font is None
    assert (runs[1].font.bold, runs[1].font.color, runs[1].font.name) == (True, "FFFF0000", "Calibri")
    assert (runs[3].font.italic, runs[3].font.strike, runs[3].font.underline,
            runs[3].font.vert_align, runs[3].font.size, runs[3].font.name) == (
        True, True, "double", "superscript", 14.0, "Arial")
    assert runs[4].font.vert_align == "subscript"
    assert wb["S"]["A2"].rich_text is None

    out, back = reload(wb, tmp_path)
    assert back["S"]["A1"].rich_text == runs
    # What the font does not hold (theme colours, family, scheme) is kept.
    sst = saved_part(out, "xl/sharedStrings.xml")
    assert '<color theme="1"/>' in sst and '<scheme val="minor"/>' in sst
    assert calamine_values(out)["S"][0][0] == "plain bold and sup2"


def test_runs_set_from_python(tmp_path):
    wb = Workbook()
    ws = wb.create_sheet("S")
    ws["A1"].font = Font(name="Arial")
    ws["A1"] = "=B1"
    ws["A1"].rich_text = [TextRun("H"), ("2", Font(vert_align="subscript")), "O ",
                          TextRun("bold", Font(bold=True, color="FF0000"))]
    ws["A2"].rich_text = (TextRun("H"), ("2", Font(vert_align="subscript")), "O ",
                          TextRun("bold", Font(bold=True, color="FF0000")))
    want = (TextRun("H"), TextRun("2", Font(vert_align="subscript")), TextRun("O "),
            TextRun("bold", Font(bold=True, color="FFFF0000")))
    cell = ws["A1"]
    assert (cell.value, cell.formula, cell.data_type, cell.rich_text) == ("H2O bold", None, "s", want)
    assert cell.font.name == "Arial"  # the cell keeps its style
    out, back = reload(wb, tmp_path)
    assert [back["S"][r].rich_text for r in ("A1", "A2")] == [want, want]
    sst = saved_part(out, "xl/sharedStrings.xml")
    assert sst.count("<si>") == 1 and '<vertAlign val="subscript"/>' in sst  # one entry for both
    assert calamine_values(out)["S"] == [["H2O bold"], ["H2O bold"]]


@needs_libreoffice
def test_libreoffice_reads_the_runs_text(tmp_path):
    wb = Workbook()
    ws = wb.create_sheet("S")
    ws["A1"].rich_text = ["a", ("b", Font(italic=True)), "c"]
    out, _ = reload(wb, tmp_path)
    assert libreoffice_csv(out)["S"] == [["abc"]]


def test_plain_text_before_runs_and_reading_aids_are_kept(tmp_path):
    path = sst_with(tmp_path,
                    "<t>a</t><r><rPr><b/></rPr><t>b</t></r>",
                    '<t>東京</t><rPh sb="0" eb="2"><t>トウキョウ</t></rPh>'
                    '<phoneticPr fontId="0" type="noConversion"/>',
                    '<r><t>x</t></r><rPh sb="0" eb="1"><t>エックス</t></rPh>')
    wb = load_workbook(path)
    ws = wb[0]
    assert [ws[r].value for r in ("A1", "A2", "A3")] == ["ab", "東京", "x"]
    assert ws["A1"].rich_text == (TextRun("a"), TextRun("b", Font(bold=True, size=0)))
    assert ws["A2"].rich_text is None
    out, back = reload(wb, tmp_path)
    assert [back[0][r].value for r in ("A1", "A2", "A3")] == ["ab", "東京", "x"]
    assert back[0]["A1"].rich_text == ws["A1"].rich_text
    sst = saved_part(out, "xl/sharedStrings.xml")
    assert '<rPh sb="0" eb="2"><t>トウキョウ</t></rPh><phoneticPr fontId="0" type="noConversion"/>' in sst
    assert '<rPh sb="0" eb="1"><t>エックス</t></rPh>' in sst


def test_inline_runs_are_read_and_saved_as_shared_runs(tmp_path):
    path = str(tmp_path / "in.xlsx")
    write_xlsx(path, '<c r="A1" t="inlineStr"><is><r><rPr><i/><sz val="9"/></rPr><t>it</t></r>'
                     '<r><t xml:space="preserve"> alic</t></r><rPh sb="0" eb="1"><t>p</t></rPh>'
                     '</is></c><c r="A2" t="inlineStr"><is><t>plain</t></is></c>')
    wb = load_workbook(path)
    ws = wb[0]
    want = (TextRun("it", Font(italic=True, size=9)), TextRun(" alic"))
    assert (ws["A1"].value, ws["A1"].rich_text, ws["A2"].rich_text) == ("it alic", want, None)
    ws.insert_rows(1)
    copy = wb.copy_worksheet(ws)
    out, back = reload(wb, tmp_path)
    assert [back[0]["A2"].rich_text, back[1]["A2"].rich_text, back[0]["A3"].value] == [
        want, want, "plain"]
    assert '<rPh sb="0" eb="1"><t>p</t></rPh>' in saved_part(out, "xl/sharedStrings.xml")
    assert copy["A2"].rich_text == want


def test_new_contents_and_none_end_the_runs(tmp_path):
    wb = Workbook()
    ws = wb.create_sheet()
    ws["A1"].rich_text = ["=a", ("b", Font(bold=True))]
    ws["A2"].rich_text = ["x", ("y", Font(bold=True))]
    ws["A1"].rich_text = None                # the text stays, as plain text
    ws["A2"] = "new"
    ws["A3"].rich_text = None                # nothing to do on an empty cell
    assert [(ws[r].value, ws[r].formula, ws[r].rich_text) for r in ("A1", "A2", "A3")] == [
        ("=ab", None, None), ("new", None, None), (None, None, None)]
    _, back = reload(wb, tmp_path)
    assert [back[0][r].rich_text for r in ("A1", "A2")] == [None, None]
    assert back[0]["A1"].value == "=ab"


@pytest.mark.parametrize("value, error, message", [
    ("text", TypeError, "to set plain text, assign cell.value"),
    (5, TypeError, "rich_text must be a list"),
    ([1], TypeError, "items must be TextRun"),
    ([("a", "bold")], TypeError, "font must be a Font or None, not str"),
    ([(1, None)], TypeError, "text must be a str, not int"),
    ([("a", None, 1)], TypeError, "items must be TextRun"),
    ([], ValueError, "at least one run"),
    (["a\0b"], ValueError, "embedded null character"),
])
def test_bad_rich_text_is_refused_and_leaves_the_cell(value, error, message):
    wb = Workbook()
    ws = wb.create_sheet()
    ws["A1"].rich_text = ["keep ", ("me", Font(bold=True))]
    before = ws["A1"].rich_text
    with pytest.raises(error, match=message):
        ws["A1"].rich_text = value
    assert ws["A1"].rich_text == before and ws["A1"].value == "keep me"


def test_comment_runs_are_kept_until_the_text_changes(tmp_path):
    from tabrix import Comment
    path = str(tmp_path / "in.xlsx")
    write_xlsx(path, '<c r="A1"><v>1</v></c><c r="A2"><v>2</v></c>')
    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    parts["xl/comments1.xml"] = (
        f'<comments {ns}><authors><author>Ann</author></authors><commentList>'
        '<comment ref="A1" authorId="0"><text><r><rPr><b/><sz val="9"/><color indexed="81"/>'
        '<rFont val="Tahoma"/><family val="2"/></rPr><t>Ann:</t></r><r><rPr><sz val="9"/>'
        '<rFont val="Tahoma"/></rPr><t xml:space="preserve"> check</t></r></text></comment>'
        '<comment ref="A2" authorId="0"><text><t>plain</t></text></comment>'
        '</commentList></comments>').encode()
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = (
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        'relationships/comments" Target="../comments1.xml"/></Relationships>').encode()
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
        b"</Types>", b'<Override PartName="/xl/comments1.xml" ContentType="application/'
        b'vnd.openxmlformats-officedocument.spreadsheetml.comments+xml"/></Types>')
    with zipfile.ZipFile(path, "w") as z:
        for n, d in parts.items():
            z.writestr(n, d)

    wb = load_workbook(path)
    ws = wb[0]
    assert (ws["A1"].comment.text, ws["A2"].comment.text) == ("Ann: check", "plain")
    copy = wb.copy_worksheet(ws)
    ws.insert_rows(1)
    out, back = reload(wb, tmp_path)
    first = '<r><rPr><b/><sz val="9"/><color indexed="81"/><rFont val="Tahoma"/><family val="2"/></rPr>'
    for part in ("xl/comments/comments1.xml", "xl/comments/comments2.xml"):
        assert first in saved_part(out, part)
    assert back[0]["A2"].comment.text == "Ann: check"
    back[0]["A2"].comment = Comment("new text", "Ann")
    out2, _ = reload(back, tmp_path, "out2.xlsx")
    assert "Tahoma" not in saved_part(out2, "xl/comments/comments1.xml")
    assert copy["A1"].comment.text == "Ann: check"
