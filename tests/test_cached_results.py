"""What a loaded file's cells hold comes back from a save in the form
producers write it: formula results with their own type, shared strings
whole."""
import re
import zipfile

import tabrix
from oracles import calamine_values
from reader_fixtures import SHARED_STRINGS, basic_parts, rels, sst, write_package, WORKSHEET


def book(tmp_path, cells, strings=()):
    parts = basic_parts(1, f'<row r="1">{cells}</row>')
    if strings:
        parts["xl/sharedStrings.xml"] = sst(*strings)
        parts["xl/_rels/workbook.xml.rels"] = rels(
            ("rId1", WORKSHEET, "worksheets/sheet1.xml"),
            ("rId2", SHARED_STRINGS, "sharedStrings.xml"))
    return write_package(tmp_path / "in.xlsx", parts)


def saved_cells(path):
    with zipfile.ZipFile(path) as z:
        xml = z.read("xl/worksheets/sheet1.xml").decode()
    return re.findall(r"<c [^>]*?(?:/>|>.*?</c>)", xml)


def test_formula_results_keep_their_type(tmp_path):
    src = book(tmp_path,
               '<c r="A1" t="str"><f>"a"&amp;"b"</f><v>ab</v></c>'
               '<c r="B1" t="b"><f>1=1</f><v>1</v></c>'
               '<c r="C1" t="e"><f>1/0</f><v>#DIV/0!</v></c>'
               '<c r="D1"><f>1+1</f><v>2</v></c>'
               '<c r="E1" t="str"><f>""</f><v></v></c>'
               # An older save put a formula's text into the shared strings.
               '<c r="F1" t="s"><f>"x"</f><v>0</v></c>'
               '<c r="G1" t="s"><f>"y"</f><v>7</v></c>',
               strings=["<t>x &amp; y</t>"])
    out = str(tmp_path / "out.xlsx")
    tabrix.load_workbook(src).save(out)
    assert saved_cells(out) == [
        '<c r="A1" t="str"><f>&quot;a&quot;&amp;&quot;b&quot;</f><v>ab</v></c>',
        '<c r="B1" t="b"><f>1=1</f><v>1</v></c>',
        '<c r="C1" t="e"><f>1/0</f><v>#DIV/0!</v></c>',
        '<c r="D1"><f>1+1</f><v>2</v></c>',
        '<c r="E1" t="str"><f>&quot;&quot;</f><v></v></c>',
        '<c r="F1" t="str"><f>&quot;x&quot;</f><v>x &amp; y</v></c>',
        '<c r="G1"><f>&quot;y&quot;</f></c>',   # an index past the table names no text
    ]
    # (python-calamine shows an error result as empty.)
    assert calamine_values(out)["Sheet1"] == [["ab", True, "", 2.0, "", "x & y"]]
    # The formula texts do not go to the shared strings.
    with zipfile.ZipFile(out) as z:
        assert b">ab<" not in z.read("xl/sharedStrings.xml")
    back = tabrix.load_workbook(out)["Sheet1"]
    assert back["A1"].formula == '="a"&"b"' and back["F1"].formula == '="x"'


def test_plain_text_before_runs_is_kept(tmp_path):
    src = book(tmp_path, "".join(f'<c r="{c}1" t="s"><v>{i}</v></c>' for i, c in enumerate("ABC")),
               strings=["<t>a</t><r><t>b</t></r><r><rPr><b/></rPr><t>c</t></r>",
                        '<t xml:space="preserve">lead </t><r><t>run</t></r>'
                        '<rPh sb="0" eb="1"><t>ph</t></rPh>',
                        "<r><t>x</t></r><t>y</t>"])
    wb = tabrix.load_workbook(src)
    assert [wb["Sheet1"][f"{c}1"].value for c in "ABC"] == ["abc", "lead run", "xy"]
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    assert calamine_values(out)["Sheet1"] == [["abc", "lead run", "xy"]]


def test_value_that_is_no_number_stays_text_after_a_save(tmp_path):
    src = book(tmp_path, '<c r="A1"><v>2020-01-01</v></c><c r="B1"><v>12</v></c>')
    out = str(tmp_path / "out.xlsx")
    tabrix.load_workbook(src).save(out)
    assert calamine_values(out)["Sheet1"] == [["2020-01-01", 12.0]]
    back = tabrix.load_workbook(out)["Sheet1"]
    assert (back["A1"].value, back["B1"].value) == ("2020-01-01", 12)


def test_a_formula_texts_edge_blanks_are_marked_as_the_file_marked_them(tmp_path):
    # Readers trim a v without xml:space="preserve": each cell keeps the
    # marking it was read with, so every reader shows what it showed before.
    src = book(tmp_path,
               '<c r="A1" t="str"><f>" a"</f><v xml:space="preserve"> a</v></c>'
               '<c r="B1" t="str"><f>"b "</f><v>b </v></c>'
               '<c r="C1" t="str"><f>"c"</f><v>c</v></c>'
               '<c r="D1" t="str"><f>"d "</f><v xml:space="preserve">d </v></c>')
    wb = tabrix.load_workbook(src)
    assert [c.value for c in next(wb[0].iter_rows())] == [" a", "b ", "c", "d "]
    wb[0]["D1"] = '="d2 "'   # new contents: the marking the file gave is gone
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    values = [re.search(r"<v[^>]*>[^<]*</v>|$", c).group(0) for c in saved_cells(out)]
    assert values == ['<v xml:space="preserve"> a</v>', "<v>b </v>", "<v>c</v>", ""]
