"""Moving the relative references of a shared formula to each cell of its
block, seen through the loader: the master cell carries the text, the
follower only the block's si."""
import zipfile

import pytest

import tabrix
from test_read_worksheet import data, write_book

CASES = [
    # master, follower, master formula, follower formula
    ("A1", "A2", "B1+C1", "B2+C2"),
    ("A1", "C1", "B1+C1", "D1+E1"),
    ("A1", "B2", "$B$1+B$1+$B1+b1", "$B$1+C$1+$B2+C2"),
    ("A1", "A3", "SUM(B1:B3)", "SUM(B3:B5)"),
    ("A1", "B1", "SUM(A:B)+SUM($A:A)", "SUM(B:C)+SUM($A:B)"),
    ("A1", "A2", "SUM(1:2)+SUM($1:1)", "SUM(2:3)+SUM($1:2)"),
    # Texts, sheet names, functions, names and errors stay as written.
    ("A1", "A2", '"B1"&B1&"say ""C1"""', '"B1"&B2&"say ""C1"""'),
    ("A1", "A2", "Sheet2!B1+'My Sheet'!B1+'It''s'!B1", "Sheet2!B2+'My Sheet'!B2+'It''s'!B2"),
    ("A1", "A2", "LOG10(B1)+ATAN2(B1,C1)", "LOG10(B2)+ATAN2(B2,C2)"),
    ("A1", "A2", "_xlfn.NOSUCHFN(B1,C:C,D:D)", "_xlfn.NOSUCHFN(B2,C:C,D:D)"),
    ("A1", "A2", "Rate*B1+A1B+ABCD1+TRUE", "Rate*B2+A1B+ABCD1+TRUE"),
    ("A1", "A2", "IFERROR(B1,#N/A)+#REF!", "IFERROR(B2,#N/A)+#REF!"),
    # [#This Row] reads back as the '@' it is typed as (test_tables.py).
    ("A1", "A2", "Table1[[#Totals],[B1]]*B1", "Table1[[#Totals],[B1]]*B2"),
    ("A1", "A2", "[1]Sheet1!B1", "[1]Sheet1!B2"),
    ("A1", "A2", "1.5E+3*B1+.5", "1.5E+3*B2+.5"),
    ("A1", "A2", "Sheet1:Sheet3!B1", "Sheet1:Sheet3!B2"),
    ("A1", "A2", "B1 C1:D1", "B2 C2:D2"),
    ("A1", "A2", "{1,2;3,4}", "{1,2;3,4}"),
    ("A1", "B1", "XFC1+XFD$1", "XFD1+#REF!"),
    ("A1", "A2", "B1048575", "B1048576"),
    ("A1", "A3", "B1048575", "#REF!"),
    # Moved before the first row or column.
    ("B2", "A1", "B2-A1", "A1-#REF!"),
    ("B2", "A1", "SUM(A1:B2)+$A1", "SUM(#REF!)+#REF!"),
    ("B2", "A1", "Data!A2", "Data!#REF!"),
    ("A2", "A1", "SUM(2:3)", "SUM(1:2)"),
    ("A2", "A1", "SUM(1:3)", "SUM(#REF!)"),
    # Text that is not a well-formed formula is moved as far as it reads.
    ("A1", "A2", "B1&\"open", "B2&\"open"),
    ("A1", "A2", "'Open!B1", "'Open!B1"),
    ("A1", "A2", "B1:+$$C1+C$+$", "B2:+$$C1+C$+$"),
    ("A1", "A2", "SUM(A1#)+B1%", "SUM(A2#)+B2%"),
]


@pytest.mark.parametrize("master, follower, formula, expected", CASES)
def test_shared_formula_shift(tmp_xlsx, master, follower, formula, expected):
    esc = formula.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")
    # The master comes first in the document even where it sits below or
    # right of the follower, so that negative offsets are reached as well.
    cells = [(master, f'<c r="{master}"><f t="shared" ref="{master}:{follower}" si="0">'
                      f"{esc}</f><v>1</v></c>"),
             (follower, f'<c r="{follower}"><f t="shared" si="0"/><v>2</v></c>')]
    rows = []
    for ref, c in cells:
        if rows and rows[-1][0] == ref[1:]:
            rows[-1][1].append(c)
        else:
            rows.append((ref[1:], [c]))
    body = data("".join(f'<row r="{r}">{"".join(cs)}</row>' for r, cs in rows))
    write_book(tmp_xlsx, body)
    ws = tabrix.load_workbook(tmp_xlsx)["Data"]
    assert ws[master].formula == "=" + formula
    assert ws[follower].formula == "=" + expected
    assert ws[follower].value == 2.0


def test_blocks_keep_their_own_masters(tmp_xlsx, tmp_path):
    # Block ids are usually 0, 1, 2...; any number has to work.
    ids = {"A": 7, "B": 1000000000, "C": -2}
    rows = []
    for r in range(1, 5):
        cs = []
        for k, col in enumerate("ABC"):
            if r == 1:
                cs.append(f'<c r="{col}1"><f t="shared" ref="{col}1:{col}4" si="{ids[col]}">'
                          f"{col}1*{k + 1}+$D$1</f></c>")
            else:
                cs.append(f'<c r="{col}{r}"><f t="shared" si="{ids[col]}"/></c>')
        rows.append(f'<row r="{r}">{"".join(cs)}</row>')
    write_book(tmp_xlsx, data("".join(rows)))
    book = tabrix.load_workbook(tmp_xlsx)
    ws = book["Data"]
    assert [ws[f"{c}4"].formula for c in "ABC"] == ["=A4*1+$D$1", "=B4*2+$D$1", "=C4*3+$D$1"]
    # Every cell carries its own formula once saved.
    out = str(tmp_path / "saved.xlsx")
    book.save(out)
    with zipfile.ZipFile(out) as z:
        xml = z.read("xl/worksheets/sheet1.xml").decode()
    assert "<f>B3*2+$D$1</f>" in xml
