"""Large sheet data is parsed in pieces on several threads. Whatever the
pieces, the sheet must come out exactly as one parser reading the part from
start to end makes it: each generated part is loaded as is and once more
with a comment at the end of its sheet data, which keeps it on the single
parser, and the two loads must save the same worksheet."""
import zipfile

import pytest

import tabrix
from test_read_worksheet import write_book

MIN_BYTES = 8 << 20  # well past the size from which the pieces are used


def rows_until(make_row, size=MIN_BYTES):
    """Rows make_row(1), make_row(2)... until they hold size bytes."""
    out, total, i = [], 0, 0
    while total < size:
        i += 1
        row = make_row(i)
        out.append(row)
        total += len(row)
    return "".join(out), i


def saved_sheet(book, path):
    book.save(path)
    with zipfile.ZipFile(path) as z:
        return z.read("xl/worksheets/sheet1.xml").decode()


def load_both(tmp_path, sheet_data, after="", **kw):
    """Loads the part as written and as one parser reads it; returns both
    worksheets after checking that they save the same worksheet part."""
    sheets = []
    for name, tail in (("pieces", ""), ("single", "<!-- one parser -->")):
        path = str(tmp_path / f"{name}.xlsx")
        write_book(path, f"<sheetData>{sheet_data}{tail}</sheetData>{after}",
                   strings=list("abcde"), **kw)
        book = tabrix.load_workbook(path)
        sheets.append((book["Data"], saved_sheet(book, str(tmp_path / f"{name}-saved.xlsx"))))
    (ws, xml), (ws_single, xml_single) = sheets
    assert xml == xml_single
    return ws, ws_single


def plain_row(i):
    return (f'<row r="{i}" spans="1:6"><c r="A{i}"><v>{i * 1.5}</v></c>'
            f'<c r="B{i}" t="s"><v>{i % 5}</v></c>'
            f'<c r="C{i}" s="1"><v>{45000 + i % 900}</v></c>'
            f'<c r="D{i}" t="inlineStr"><is><r><t>t{i}</t></r><r><t>&amp;&#x41;_x0009_</t></r></is></c>'
            f'<c r="E{i}" t="b"><v>{i % 2}</v></c>'
            f'<c r="F{i}" t="str"><f>"x"&amp;{i}</f><v>x{i}</v></c></row>')


def test_plain_cells(tmp_path):
    body, n = rows_until(plain_row)
    ws, _ = load_both(tmp_path, body, after='<hyperlinks><hyperlink ref="D3" r:id="rId1"/>'
                                            '</hyperlinks>',
                      rels={"rId1": "https://example.com/"})
    assert (ws.max_row, ws.max_column) == (n, 6)
    last = [ws.cell(row=n, column=k).value for k in range(1, 7)]
    assert last[1] == "abcde"[n % 5] and last[3] == f"t{n}&A\t" and last[5] == f"x{n}"
    assert ws["D3"].hyperlink == "https://example.com/"


def shared_row(i):
    # One block down column A whose master is restated every 9000 rows, so
    # followers find masters in earlier pieces, in their own piece, or none.
    if i == 2:
        return '<row r="2"><c r="A2"><f t="shared" ref="A2:A999999" si="0">B2*2+$C$1</f>' \
               '<v>1</v></c><c r="B2"><v>1</v></c></row>'
    if i % 9000 == 0:
        return (f'<row r="{i}"><c r="A{i}"><f t="shared" ref="A{i}:A999999" si="0">B{i}-{i}</f>'
                f'</c><c r="B{i}"><f t="shared" ref="B{i}:B999999" si="{i}">A{i}</f></c></row>')
    if i == 1:
        # Before any master: without a value the cell is not stored at all.
        return '<row r="1"><c r="A1"><f t="shared" si="0"/></c><c r="B1"><f t="shared" si="0"/>' \
               '<v>5</v></c></row>'
    extra = f'<c r="B{i}"><f t="shared" si="{i - i % 9000}"/></c>' if i > 9000 else ""
    value = f"<v>{i}</v>" if i % 3 else ""
    return f'<row r="{i}"><c r="A{i}"><f t="shared" si="0"/>{value}</c>{extra}</row>'


def test_shared_formulas_across_pieces(tmp_path):
    body, n = rows_until(shared_row)
    assert n > 3 * 9000
    ws, _ = load_both(tmp_path, body)
    assert ws["A1"].value is None and ws["A1"].formula is None
    assert (ws["B1"].formula, ws["B1"].value) == (None, 5.0)
    assert ws["A8999"].formula == "=B8999*2+$C$1"
    assert ws["A9001"].formula == "=B9001-9000"
    assert ws["A27005"].formula == "=B27005-27000"
    assert ws["B27005"].formula == "=A27005"
    assert ws[f"A{n}"].formula is not None


def unnumbered_row(i):
    # Every 7th row and every second cell say nothing of where they are.
    r = f' r="{i}"' if i % 7 else ""
    return (f'<row{r} ht="{10 + i % 5}" customHeight="1"{" hidden=\"1\"" if i % 11 == 0 else ""}>'
            f'<c><v>{i}</v></c><c r="C{i}" t="inlineStr"><is><t>x{i}</t></is></c><c><v>-{i}</v></c>'
            '</row>')


def test_rows_and_cells_without_r(tmp_path):
    body, n = rows_until(unnumbered_row)
    ws, _ = load_both(tmp_path, body)
    assert [ws.cell(row=n, column=k).value for k in range(1, 5)] == [
        float(n), None, f"x{n}", float(-n)]


def unordered_row(i):
    # Pieces of the part list rows backwards and repeat cells of other
    # pieces; the last cell written for a position wins.
    k = (i * 7919) % 50000 + 1
    return (f'<row r="{k}" ht="{i % 40 + 1}"><c r="B{k}"><v>{i}</v></c><c r="A{k}"><v>{-i}</v></c>'
            f'<c r="A{k}" t="inlineStr"><is><t>{i}</t></is></c></row>')


def test_rows_out_of_order_and_repeated(tmp_path):
    body, n = rows_until(unordered_row)
    assert n > 50000
    ws, _ = load_both(tmp_path, body)
    assert ws.max_row == 50000
    last_for_1 = max(i for i in range(1, n + 1) if (i * 7919) % 50000 == 0)
    assert ws["A1"].value == str(last_for_1)


def test_damaged_piece_fails_like_one_parser(tmp_path):
    body, n = rows_until(plain_row)
    middle = body.index(f'<row r="{n // 2}"')
    broken = body[:middle] + f'<row r="{n // 2}"><c r="A{n // 2}"><v>1</v></row>' + body[middle:]
    for name, tail in (("pieces", ""), ("single", "<!---->")):
        path = str(tmp_path / f"{name}.xlsx")
        write_book(path, f"<sheetData>{broken}{tail}</sheetData>", strings=list("abcde"))
        with pytest.raises(IOError, match=r"^Failed to parse sheet: xl/worksheets/sheet1.xml: "
                                          r"line \d+, column \d+: mismatched tag$"):
            tabrix.load_workbook(path)


@pytest.mark.parametrize("between", [
    # The sheet data ends and starts again.
    '<row r="{0}"><c r="G{0}"><v>1</v></c></row></sheetData><sheetData>',
    # Its end inside another element closes it for good.
    '<x><sheetData/></x>',
    '<row r="{0}"><c r="G{0}" t="inlineStr"><is><t><![CDATA[<row r="1">]]></t></is></c></row>',
    '<extLst><row r="1"><c r="Z1"><v>1</v></c></row></extLst>',
])
def test_content_left_to_one_parser(tmp_path, between):
    body, n = rows_until(plain_row)
    middle = body.index(f'<row r="{n // 2}"')
    load_both(tmp_path, body[:middle] + between.format(n // 2) + body[middle:])


def test_entities_declared_by_the_part(tmp_path):
    body, n = rows_until(plain_row)
    middle = body.index(f'<row r="{n // 2}"')
    odd = f'<row r="{n // 2}"><c r="G{n // 2}" t="inlineStr"><is><t>&e;</t></is></c></row>'
    raw = ('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE worksheet [<!ENTITY e "ent">]>'
           '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
           f"<sheetData>{body[:middle]}{odd}{body[middle:]}</sheetData></worksheet>")
    write_book(str(tmp_path / "dtd.xlsx"), "", raw_sheet=raw, strings=list("abcde"))
    ws = tabrix.load_workbook(str(tmp_path / "dtd.xlsx"))["Data"]
    assert ws[f"G{n // 2}"].value == "ent"
    assert ws.max_row == n


@pytest.mark.parametrize("where", ["in a later piece", "after the sheet data"])
def test_damage_is_placed_where_one_parser_finds_it(tmp_path, where):
    import xml.parsers.expat
    body, n = rows_until(lambda i: plain_row(i) + "\n")
    if where == "in a later piece":
        cut = body.index(f'<row r="{n * 3 // 4}"')
        body = body[:cut] + "<row><c></row>\n" + body[cut:]
        after = ""
    else:
        after = "\n<hyperlinks>\n<hyperlink ref='A1'></hyperlinks>"
    raw = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">\n'
           f"<sheetData>\n{body}</sheetData>{after}</worksheet>")
    parser = xml.parsers.expat.ParserCreate()
    with pytest.raises(xml.parsers.expat.ExpatError) as expected:
        parser.Parse(raw.encode(), True)
    path = str(tmp_path / "broken.xlsx")
    write_book(path, "", raw_sheet=raw, strings=list("abcde"))
    with pytest.raises(IOError) as info:
        tabrix.load_workbook(path)
    e = expected.value
    assert str(info.value) == (f"Failed to parse sheet: xl/worksheets/sheet1.xml: line {e.lineno}, "
                               f"column {e.offset + 1}: mismatched tag")


def test_cells_past_the_grid_are_counted_in_every_piece(tmp_path):
    import warnings
    body, n = rows_until(plain_row)
    past = "".join(f'<row r="{2000000 + k}"><c r="A{2000000 + k}"><v>1</v></c>'
                   f'<c r="XFE{k + 1}"><v>2</v></c></row>' for k in range(3))
    quarter = body.index(f'<row r="{n // 4}"')
    late = body.index(f'<row r="{n * 3 // 4}"')
    body = body[:quarter] + past + body[quarter:late] + past + body[late:]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ws, _ = load_both(tmp_path, body)
    messages = [str(w.message) for w in caught]
    assert messages == ["12 cells past XFD1048576 left out "
                        "(the first in xl/worksheets/sheet1.xml)"] * 2
    assert ws.max_row == n
