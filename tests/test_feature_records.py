"""Sheet feature records: conditional-format groups, validations, comments,
pictures and charts, as the sheet keeps and saves them."""
import re
import zipfile

import pytest

import tabrix

Rule = tabrix.ConditionalFormattingRule


def part(path, name):
    with zipfile.ZipFile(path) as z:
        return z.read(name).decode()


def new_sheet():
    wb = tabrix.Workbook()
    return wb, wb.create_sheet("S")


def groups(ws):
    return [(sqref, [r.formula for r in rules]) for sqref, rules in ws.conditional_formatting]


def test_rules_are_grouped_by_exact_range_text():
    wb, ws = new_sheet()
    ws.add_conditional_formatting("A1:A5", Rule(type="cellIs", operator="greaterThan", formula="5"))
    ws.add_conditional_formatting("B1", Rule(type="cellIs", operator="lessThan", formula="0"))
    ws.add_conditional_formatting("A1:A5", Rule(type="cellIs", operator="lessThan", formula="1"))
    # Same cells, different text: a group of its own.
    ws.add_conditional_formatting("a1:a5", Rule(type="cellIs", operator="equal", formula="2"))
    ws.add_conditional_formatting("A1:A3 A4:A5", Rule(type="cellIs", operator="equal", formula="3"))
    assert groups(ws) == [
        ("A1:A5", ["5", "1"]),
        ("B1", ["0"]),
        ("a1:a5", ["2"]),
        ("A1:A3 A4:A5", ["3"]),
    ]


def test_rules_find_their_group_among_many(tmp_xlsx):
    wb, ws = new_sheet()
    refs = ["A%d" % i for i in range(1, 41)] + ["A1 B2", "a1"]
    for ref in refs:  # enough groups to grow the group list several times
        ws.add_conditional_formatting(ref, Rule(type="expression", formula=ref + "-first"))
    for ref in reversed(refs):
        ws.add_conditional_formatting(ref, Rule(type="expression", formula=ref + "-second"))
    assert groups(ws) == [(ref, [ref + "-first", ref + "-second"]) for ref in refs]
    wb.save(tmp_xlsx)
    back = tabrix.load_workbook(tmp_xlsx).active
    assert groups(back) == groups(ws)


def test_differential_formats_are_registered_once_across_saves(tmp_xlsx):
    wb, ws = new_sheet()
    ws["A1"] = 1
    ws.add_conditional_formatting("A1:A9", Rule(type="cellIs", operator="greaterThan",
                                                formula="5", font=tabrix.Font(bold=True)))
    ws.add_conditional_formatting("A1:A9", Rule(type="cellIs", operator="lessThan", formula="0"))
    ws.add_conditional_formatting("B1:B9", Rule(type="cellIs", operator="equal", formula="1",
                                                fill=tabrix.PatternFill("solid", fgColor="FFFF00")))
    for _ in range(2):
        wb.save(tmp_xlsx)
        styles = part(tmp_xlsx, "xl/styles.xml")
        sheet = part(tmp_xlsx, "xl/worksheets/sheet1.xml")
        assert re.search(r'<dxfs count="2">', styles)
        rules = re.findall(r"<cfRule [^>]*>", sheet)
        assert ['dxfId="0"' in rules[0], 'dxfId' in rules[1], 'dxfId="1"' in rules[2]] == \
            [True, False, True]


def test_added_records_are_copies():
    wb, ws = new_sheet()
    dv = tabrix.DataValidation(type="list", formula1='"a,b"', sqref="B1:B4",
                               prompt_title="Pick", prompt_message="one of a, b")
    ws.add_data_validation(dv)
    dv.sqref = "Z9"
    dv.formula1 = '"x"'
    ws.add_data_validation(tabrix.DataValidation(type="whole", operator="between",
                                                 formula1="1", formula2="9", sqref="C1"))
    got = ws.data_validations
    assert [(v.type, v.sqref, v.formula1) for v in got] == \
        [("list", "B1:B4", '"a,b"'), ("whole", "C1", "1")]
    assert (got[0].prompt_title, got[0].prompt_message) == ("Pick", "one of a, b")
    assert got[1].formula2 == "9"


def comments(ws):
    return [(c.text, c.author) for c in ws.comments]


def test_comment_replace_keeps_position_and_remove_keeps_order():
    wb, ws = new_sheet()
    for ref, text in (("A1", "one"), ("B2", "two"), ("C3", "three")):
        ws[ref].comment = tabrix.Comment(text, "me")
    ws["B2"].comment = tabrix.Comment("two again", "you")
    assert comments(ws) == [("one", "me"), ("two again", "you"), ("three", "me")]
    ws["B2"].comment = None
    assert comments(ws) == [("one", "me"), ("three", "me")]
    ws["D4"].comment = None  # a cell without a comment: nothing changes
    assert comments(ws) == [("one", "me"), ("three", "me")]
    assert ws["C3"].comment.text == "three" and ws["B2"].comment is None


def test_comment_lookups_in_any_order():
    wb, ws = new_sheet()
    expected = {}
    # Ascending by position, then out of order, then ascending again; removals
    # inside and after the ascending start; replacements in both parts.
    steps = [("set", r, c) for r in range(1, 30) for c in (1, 3)]
    steps += [("set", 2, 2), ("set", 40, 1), ("set", 1, 2), ("set", 41, 5), ("set", 10, 3)]
    steps += [("del", 5, 1), ("del", 1, 2), ("del", 40, 1), ("set", 5, 1), ("set", 1, 1)]
    steps += [("del", r, 3) for r in range(1, 30, 4)] + [("set", 3, 2), ("del", 99, 9)]
    for n, (op, r, c) in enumerate(steps):
        if op == "set":
            ws.cell(r, c).comment = tabrix.Comment("t%d" % n)
            expected[(r, c)] = "t%d" % n
        else:
            ws.cell(r, c).comment = None
            expected.pop((r, c), None)
        for (er, ec), text in expected.items():
            assert ws.cell(er, ec).comment.text == text
        assert ws.cell(r, c).comment is None if op == "del" else ws.cell(r, c).comment.text == "t%d" % n
    # First-added order is kept.
    assert [c.text for c in ws.comments] == list(expected.values())


PNG = b"\x89PNG\r\n\x1a\n" + b"\0\0\0\x0dIHDR" + bytes([0, 0, 0, 2, 0, 0, 0, 2]) + b"\0" * 9


def test_pictures_and_charts_keep_their_order():
    wb, ws = new_sheet()
    for col in range(5):  # the fifth addition grows the list past its first size
        ws.add_image(tabrix.Image(PNG, col=col, row=col * 2))
    assert [(im.col, im.row) for im in ws.images] == [(c, c * 2) for c in range(5)]
    assert all(im.ext == "png" and im.data == PNG for im in ws.images)
    for kind in ("bar", "line", "pie", "scatter", "area"):
        chart = tabrix.Chart(type=kind, title=kind.upper())
        for i in range(5):
            chart.add_series("S!$B$%d:$B$9" % (i + 1), title="s%d" % i)
        ws.add_chart(chart, "H1")
    charts = ws.charts
    assert [c.type for c in charts] == ["bar", "line", "pie", "scatter", "area"]
    assert [s["title"] for s in charts[0].series] == ["s%d" % i for i in range(5)]
    assert charts[0].bar_dir == "col" and charts[0].grouping == "clustered"


def _vml_shapes(path):
    with zipfile.ZipFile(path) as z:
        text = "".join(z.read(n).decode() for n in z.namelist() if n.endswith(".vml"))
    return re.findall(r"<v:shape .*?</v:shape>", text, re.S), text


def test_loaded_note_boxes_are_kept_until_their_comment_moves(tmp_path):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    src = tmp_path / "notes.xlsx"
    book = xlsxwriter.Workbook(str(src))
    sheet = book.add_worksheet()
    sheet.write_comment("C3", "shown", {"visible": True, "x_scale": 2, "author": "Ana"})
    sheet.write_comment("E9", "hidden")
    book.close()
    original, _ = _vml_shapes(src)

    wb = tabrix.load_workbook(src)
    ws = wb[0]
    ws["E9"].comment = tabrix.Comment("new text", "Bo")   # the box stays as it was
    out = tmp_path / "out.xlsx"
    wb.save(out)
    shapes, text = _vml_shapes(out)

    def without_ids(shape):
        return re.sub(r'(id|o:spid)="[^"]*"', "", shape)

    assert [without_ids(s) for s in shapes] == [without_ids(s) for s in original]
    assert "visibility:visible" in shapes[0] and text.count("<v:shapetype") == 1
    assert len({re.search(r' id="([^"]+)"', s).group(1) for s in shapes}) == 2

    # A moved comment gets a new box beside its new cell, as new ones do.
    ws.insert_rows(1, 2)
    ws["A1"].comment = tabrix.Comment("made here")
    wb.save(out)
    shapes, _ = _vml_shapes(out)
    anchors = {re.search(r"<x:Row>(\d+)</x:Row><x:Column>(\d+)", s).groups():
               re.search(r"<x:Anchor>([^<]*)", s).group(1) for s in shapes}
    assert anchors == {("4", "2"): "3, 15, 3, 10, 5, 15, 7, 16",
                       ("10", "4"): "5, 15, 9, 10, 7, 15, 13, 16",
                       ("0", "0"): "1, 15, 0, 2, 3, 15, 4, 16"}
    back = tabrix.load_workbook(out)[0]
    assert sorted(c.text for c in back.comments) == ["made here", "new text", "shown"]
