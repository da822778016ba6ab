"""Files written by other producers (XlsxWriter, LibreOffice) load with what
was written, survive load, save, load unchanged, and our saves of them read
the same in python-calamine and LibreOffice."""
import datetime as dt
import io
import math
import re
import struct
import zipfile
import zlib

import pytest

import tabrix
from oracles import calamine_values, libreoffice_csv, libreoffice_resave, needs_libreoffice

xlsxwriter = pytest.importorskip("xlsxwriter")


def png(w, h):
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    raw = b"".join(b"\x00" + b"\xff\x00\x00" * w for _ in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def gif(w, h):
    return (b"GIF89a" + struct.pack("<HH", w, h) + b"\x80\x00\x00\x00\x00\x00\xff\xff\xff"
            b"\x2c\x00\x00\x00\x00" + struct.pack("<HH", w, h) + b"\x00\x02\x02\x44\x01\x00"
            b"\x21\xfe\x20" + b"c" * 32 + b"\x00\x3b")


def bmp(w, h):
    data = b"\x00" * (((w * 3 + 3) & ~3) * h)
    return (b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54)
            + struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0) + data)


def jpeg(w, h):
    return (b"\xff\xd8\xff\xe0" + struct.pack(">H", 16) + b"JFIF\x00\x01\x01\x01\x00\x60\x00\x60\x00\x00"
            b"\xff\xc0" + struct.pack(">HBHHB", 11, 8, h, w, 1) + b"\x01\x11\x00"
            b"\xff\xfe" + struct.pack(">H", 42) + b"x" * 40)


CHART_KINDS = [("bar", None), ("column", "stacked"), ("bar", "percent_stacked"), ("line", None),
               ("pie", None), ("scatter", None), ("area", None), ("doughnut", None)]


def write_xlsxwriter(path, date_1904):
    wb = xlsxwriter.Workbook(path, {"date_1904": date_1904})
    ws = wb.add_worksheet("Data")
    fmt = wb.add_format
    ws.write_string("A1", "hello")
    ws.write_number("A2", 3.25)
    ws.write_number("A3", -1e-300)
    ws.write_boolean("A4", True)
    ws.write_formula("A5", "=A2*2", None, 6.5)
    ws.write_formula("A6", '=A1&"x"', None, "hellox")
    ws.write_formula("A7", "=1/0", None, "#DIV/0!")
    ws.write_array_formula("A8", "{=SUM(A2:A3*2)}", None, 6.5)
    ws.write_datetime("A9", dt.datetime(2024, 2, 29), fmt({"num_format": "yyyy-mm-dd"}))
    ws.write_datetime("A10", dt.datetime(1999, 12, 31, 23, 59, 58),
                      fmt({"num_format": "yyyy-mm-dd hh:mm:ss"}))
    ws.write_string("A11", "bold", fmt({"bold": True, "italic": True, "underline": 1,
                                         "font_color": "#FF0000", "font_name": "Arial",
                                         "font_size": 14}))
    ws.write_string("A12", "fill", fmt({"bg_color": "#123456", "fg_color": "#654321", "pattern": 6}))
    ws.write_string("A13", "border", fmt({"left": 1, "right": 2, "top": 5, "bottom": 6,
                                           "border_color": "#0000FF"}))
    ws.write_string("A14", "align", fmt({"align": "center", "valign": "top", "text_wrap": True,
                                          "rotation": 45}))
    ws.write_rich_string("A15", "plain ", fmt({"bold": True}), "bold", " tail")
    ws.write_string("A16", " lead & <tags> \"q\" \u00e9\u4e2d\U0001F600 \nnext")
    ws.write_url("A17", "https://example.com/a?b=1&c=2", string="link")
    for i in range(50):
        ws.write_number(i, 3, 1234.5, fmt({"num_format": i}))
    for i, code in enumerate(["0.000", "#,##0.00 [$EUR]", '"x"0;[Red]-0', "[h]:mm:ss", "# ?/?"]):
        ws.write_number(i, 4, 44000.25, fmt({"num_format": code}))
    ws.merge_range("B1:C2", "merged")
    ws.freeze_panes(1, 1)
    ws.set_zoom(150)
    ws.hide_gridlines(2)
    ws.set_tab_color("#FF8800")
    ws.set_column("B:B", 25)
    ws.set_column("F:H", 8.5, None, {"hidden": True})
    ws.set_row(3, 30)
    ws.set_row(4, None, None, {"hidden": True})
    ws.autofilter("D1:E10")
    ws.write_comment("A1", "a note", {"author": "Ann"})
    ws.write_comment("A2", "other <note> & \"x\"", {"author": "Bob"})
    ws.set_landscape()
    ws.set_paper(9)
    ws.fit_to_pages(1, 2)
    ws.set_margins(left=0.5, right=0.6, top=0.7, bottom=0.8)
    ws.print_row_col_headers()
    ws.center_horizontally()
    ws.protect("secret", {"format_cells": True, "insert_rows": True, "sort": True})

    v = wb.add_worksheet("Checks")
    v.data_validation("A1", {"validate": "integer", "criteria": "between", "minimum": 1,
                             "maximum": 10, "input_title": "Int", "input_message": "1-10",
                             "error_title": "Bad", "error_message": "no", "error_type": "warning"})
    v.data_validation("A2", {"validate": "decimal", "criteria": ">", "value": 0.5})
    v.data_validation("A3", {"validate": "list", "source": ["a", "b", "c"]})
    v.data_validation("A4", {"validate": "list", "source": "=$B$1:$B$3", "dropdown": False})
    v.data_validation("A5", {"validate": "date", "criteria": "between",
                             "minimum": dt.date(2020, 1, 1), "maximum": dt.date(2021, 1, 1)})
    v.data_validation("A6", {"validate": "time", "criteria": "<", "value": dt.time(12, 0)})
    v.data_validation("A7", {"validate": "length", "criteria": "<=", "value": 5})
    v.data_validation("A8:A9", {"validate": "custom", "value": "=ISNUMBER(A8)"})
    red = fmt({"font_color": "#9C0006", "bg_color": "#FFC7CE", "bold": True})
    for r in range(10):
        v.write_number(r, 3, r)
    for rng, rule in [
            ("D1:D10", {"type": "cell", "criteria": "between", "minimum": 2, "maximum": 4}),
            ("D1:D10", {"type": "cell", "criteria": ">", "value": 8, "stop_if_true": True}),
            ("D1:D10", {"type": "top", "value": 3}),
            ("D1:D10", {"type": "bottom", "value": 20, "criteria": "%"}),
            ("D1:D10", {"type": "average", "criteria": "below"}),
            ("E1:E10", {"type": "2_color_scale", "min_color": "#FF0000", "max_color": "#00FF00"}),
            ("F1:F10", {"type": "3_color_scale"}),
            ("G1:G10", {"type": "data_bar", "bar_color": "#638EC6", "bar_only": True}),
            ("H1:H10", {"type": "text", "criteria": "containing", "value": "ab"}),
            ("H1:H10", {"type": "text", "criteria": "begins with", "value": "x"}),
            ("I1:I10", {"type": "formula", "criteria": "=$D1>5"})]:
        if "color" not in rule["type"] and rule["type"] != "data_bar":
            rule["format"] = red
        v.conditional_format(rng, rule)

    p = wb.add_worksheet("Pics")
    for cell, data, opts in [("B2", png(10, 7), {}), ("E2", jpeg(12, 9), {"x_offset": 5}),
                             ("H2", gif(4, 5), {"x_scale": 2}), ("K2", bmp(6, 3), {})]:
        p.insert_image(cell, "p", dict(opts, image_data=io.BytesIO(data)))
    for r in range(5):
        p.write_row(20 + r, 0, ["c%d" % r, r + 1, (r + 1) ** 2])
    for n, (kind, sub) in enumerate(CHART_KINDS):
        ch = wb.add_chart(dict(type=kind, **({"subtype": sub} if sub else {})))
        for col in "BC":
            ch.add_series({"name": "=Pics!$%s$20" % col, "categories": "=Pics!$A$21:$A$25",
                           "values": "=Pics!$%s$21:$%s$25" % (col, col)})
        ch.set_title({"name": "T " + kind})
        if kind not in ("pie", "doughnut"):
            ch.set_x_axis({"name": "X " + kind})
            ch.set_y_axis({"name": "Y " + kind})
        p.insert_chart(30 + n * 16, 1, ch)
    wb.define_name("MyRange", "=Data!$A$1:$A$5")
    wb.close()


def view(o):
    """The public attributes of a value object, nested objects included."""
    if o is None or isinstance(o, (str, int, float, bytes, tuple)):
        return o
    if isinstance(o, list):
        return [view(x) for x in o]
    out = {}
    for name in dir(o):
        if not name.startswith("_") and not callable(value := getattr(o, name)):
            out[name] = view(value)
    return out


def rule_view(rule):
    v = view(rule)
    if v["type"] != "aboveAverage":
        del v["above_average"], v["equal_average"]
    return v


def snapshot(wb):
    """Everything the interface shows of a workbook, as plain values.

    Zoom 100 is the default and is not written; the average flags mean
    nothing outside average rules, where other producers write them anyway."""
    book = {"names": wb.defined_names}
    for ws in wb:
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                cells[c.coordinate] = (c.data_type, c.value, c.formula, c.hyperlink,
                                       view(c.comment), c.number_format, view(c.font),
                                       view(c.fill), view(c.border), view(c.alignment))
        sheet = {name: view(getattr(ws, name)) for name in (
            "auto_filter_ref", "freeze_panes", "merged_cells", "show_gridlines", "tab_color",
            "zoom_scale", "max_row", "max_column", "page_margins", "page_setup",
            "print_options", "protection", "data_validations", "images", "charts", "comments")}
        sheet["zoom_scale"] = sheet["zoom_scale"] or 100
        sheet["conditional_formatting"] = [
            (r, [rule_view(x) for x in rules]) for r, rules in ws.conditional_formatting]
        book[ws.title] = (cells, sheet)
    return book


@pytest.fixture(scope="module", params=[False, True], ids=["1900", "1904"])
def produced(request, tmp_path_factory):
    d = tmp_path_factory.mktemp("xw")
    src, ours = str(d / "xw.xlsx"), str(d / "ours.xlsx")
    write_xlsxwriter(src, request.param)
    tabrix.load_workbook(src).save(ours)
    return src, ours


def test_xlsxwriter_file_loads_with_what_was_written(produced):
    wb = tabrix.load_workbook(produced[0])
    ws = wb["Data"]
    assert [(ws[r].data_type, ws[r].value, ws[r].formula) for r in ("A1", "A2", "A3", "A4")] == [
        ("s", "hello", None), ("n", 3.25, None), ("n", -1e-300, None), ("b", True, None)]
    assert [(ws[r].value, ws[r].formula) for r in ("A5", "A6", "A7", "A8")] == [
        (6.5, "=A2*2"), ("hellox", '=A1&"x"'), ("#DIV/0!", "=1/0"), (6.5, "=SUM(A2:A3*2)")]
    assert ws["A9"].value == dt.date(2024, 2, 29)
    assert ws["A10"].value == dt.datetime(1999, 12, 31, 23, 59, 58)
    f = ws["A11"].font
    assert (f.name, f.size, f.bold, f.italic, f.underline, f.color) == \
        ("Arial", 14.0, True, True, "single", "FFFF0000")
    assert view(ws["A12"].fill) == {"fill_type": "darkVertical", "fgColor": "FF654321",
                                     "bgColor": "FF123456"}
    assert {k: (s.style, s.color) for k, s in view_sides(ws["A13"].border)} == {
        "left": ("thin", "FF0000FF"), "right": ("medium", "FF0000FF"),
        "top": ("thick", "FF0000FF"), "bottom": ("double", "FF0000FF")}
    a = ws["A14"].alignment
    assert (a.horizontal, a.vertical, a.wrap_text, a.text_rotation) == ("center", "top", True, 45)
    assert ws["A15"].value == "plain bold tail"
    assert ws["A16"].value == " lead & <tags> \"q\" \u00e9\u4e2d\U0001F600 \nnext"
    assert ws["A17"].hyperlink == "https://example.com/a?b=1&c=2"
    assert [ws.cell(r, 5).number_format for r in range(1, 6)] == [
        "0.000", "#,##0.00 [$EUR]", '"x"0;[Red]-0', "[h]:mm:ss", "# ?/?"]
    assert (ws.merged_cells, ws.freeze_panes, ws.zoom_scale, ws.show_gridlines, ws.tab_color,
            ws.auto_filter_ref) == (("B1:C2",), "B2", 150, False, "FFFF8800", "D1:E10")
    assert sorted((c.author, c.text) for c in ws.comments) == [
        ("Ann", "a note"), ("Bob", "other <note> & \"x\"")]
    ps, pm = ws.page_setup, ws.page_margins
    assert (ps.orientation, ps.paper_size, ps.fit_to_page, ps.fit_to_width, ps.fit_to_height) == \
        ("landscape", 9, True, 1, 2)
    assert (pm.left, pm.right, pm.top, pm.bottom) == (0.5, 0.6, 0.7, 0.8)
    assert (ws.print_options.headings, ws.print_options.horizontal_centered) == (True, True)
    pr = ws.protection
    assert (pr.sheet, pr.password, pr.format_cells, pr.insert_rows, pr.sort, pr.delete_rows) == \
        (True, "DAA7", True, True, True, False)

    checks = wb["Checks"]
    assert [(d.type, d.operator, d.formula1, d.formula2, d.sqref) for d in checks.data_validations] == [
        ("whole", None, "1", "10", "A1"), ("decimal", "greaterThan", "0.5", None, "A2"),
        ("list", None, '"a,b,c"', None, "A3"), ("list", None, "$B$1:$B$3", None, "A4"),
        ("date", None, "43831" if not wb_1904(produced) else "42369", "44197"
         if not wb_1904(produced) else "42735", "A5"),
        ("time", "lessThan", "0.5", None, "A6"), ("textLength", "lessThanOrEqual", "5", None, "A7"),
        ("custom", None, "ISNUMBER(A8)", None, "A8:A9")]
    first = checks.data_validations[0]
    assert (first.prompt_title, first.prompt_message, first.error_title, first.error_style) == \
        ("Int", "1-10", "Bad", "warning")
    rules = [(r, x.type) for r, group in checks.conditional_formatting for x in group]
    assert rules == [("D1:D10", "cellIs")] * 2 + [("D1:D10", "top10")] * 2 + [
        ("D1:D10", "aboveAverage"), ("E1:E10", "colorScale"), ("F1:F10", "colorScale"),
        ("G1:G10", "dataBar"), ("H1:H10", "containsText"), ("H1:H10", "beginsWith"),
        ("I1:I10", "expression")]
    bottom = checks.conditional_formatting[0][1][3]
    assert (bottom.top10_rank, bottom.top10_percent, bottom.top10_top) == (20, 1, 0)
    assert checks.conditional_formatting[1][1][0].color_scale == ["FFFF0000", "FF00FF00"]

    pics = wb["Pics"]
    assert [(i.ext, i.col, i.row, i.width, i.height) for i in pics.images] == [
        ("png", 1, 1, 10, 7), ("jpeg", 4, 1, 12, 9), ("gif", 7, 1, 8, 5), ("bmp", 10, 1, 6, 3)]
    assert pics.images[0].data == png(10, 7)
    got = [(c.type, c.bar_dir, c.grouping, c.title, len(c.series)) for c in pics.charts]
    assert [g[0] for g in got] == ["bar", "bar", "bar", "line", "pie", "scatter", "area", "doughnut"]
    assert got[2][1:3] == ("bar", "percentStacked") and got[1][1:3] == ("col", "stacked")
    assert all(g[3] == "T " + kind for g, (kind, _) in zip(got, CHART_KINDS))
    assert pics.charts[3].series[1] == {"values": "Pics!$C$21:$C$25",
                                        "categories": "Pics!$A$21:$A$25", "title": "Pics!$C$20"}
    assert (pics.charts[3].x_axis_title, pics.charts[3].y_axis_title) == ("X line", "Y line")
    assert wb.defined_names["MyRange"] == "Data!$A$1:$A$5"


def wb_1904(produced):
    with zipfile.ZipFile(produced[0]) as z:
        return b'date1904="1"' in z.read("xl/workbook.xml")


def view_sides(border):
    return [(k, getattr(border, k)) for k in ("left", "right", "top", "bottom")]


def test_our_save_loads_back_the_same(produced):
    assert snapshot(tabrix.load_workbook(produced[1])) == snapshot(tabrix.load_workbook(produced[0]))


def test_our_save_keeps_rule_formats(produced):
    def dxfs(path):
        with zipfile.ZipFile(path) as z:
            xml = z.read("xl/styles.xml").decode()
        return xml[xml.index("<dxfs"):xml.index("</dxfs>")]
    ours = dxfs(produced[1])
    assert 'rgb="FF9C0006"' in ours and 'rgb="FFFFC7CE"' in ours and "<b/>" in ours
    counts = []
    for path in produced:
        with zipfile.ZipFile(path) as z:
            counts.append(z.read("xl/worksheets/sheet2.xml").decode().count('dxfId="0"'))
    assert counts == [8, 8]


def test_our_save_keeps_sheet_layout(produced):
    def layout(path):
        with zipfile.ZipFile(path) as z:
            xml = z.read("xl/worksheets/sheet1.xml").decode()
        cols = xml[xml.index("<cols>"):xml.index("</cols>")]
        return ('width="25.7109375"' in cols, 'min="6" max="8"' in cols and 'hidden="1"' in cols,
                '<row r="4"' in xml and 'ht="30"' in xml, 'r="5"' in xml and xml.count('hidden="1"') >= 2)
    assert layout(produced[1]) == layout(produced[0]) == (True, True, True, True)


def same_cell(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-300)
    if isinstance(a, (dt.datetime, dt.timedelta)):
        # date cells are held to the second
        return abs(a - b) < dt.timedelta(seconds=1)
    return a == b


def test_calamine_reads_our_save_like_the_original(produced):
    want, got = calamine_values(produced[0]), calamine_values(produced[1])
    assert list(got) == list(want)
    for name in want:
        assert len(got[name]) == len(want[name])
        for i, (w, g) in enumerate(zip(want[name], got[name])):
            assert len(w) == len(g) and all(map(same_cell, w, g)), (name, i + 1, w, g)


@needs_libreoffice
def test_libreoffice_reads_our_save_like_the_original(produced):
    want, got = libreoffice_csv(produced[0]), libreoffice_csv(produced[1])
    assert list(got) == list(want)
    for name in want:
        for w, g in zip(want[name], got[name]):
            # texts of seconds below the second differ: date cells are held to the second
            assert [x.split(".")[0] if ":" in x else x for x in w] == \
                [x.split(".")[0] if ":" in x else x for x in g]


@needs_libreoffice
def test_libreoffice_files_load_and_survive_our_round_trip(produced, tmp_path):
    lo_src = libreoffice_resave(produced[0], str(tmp_path))
    lo_ours = libreoffice_resave(produced[1], str(tmp_path))
    a, b = tabrix.load_workbook(lo_src), tabrix.load_workbook(lo_ours)
    for wb in (a, b):
        ws = wb["Data"]
        assert (ws["A1"].value, ws["A8"].formula, ws["A9"].value, ws.merged_cells) == \
            ("hello", "=SUM(A2:A3*2)", dt.date(2024, 2, 29), ("B1:C2",))
        assert len(wb["Checks"].data_validations) == 8 and len(wb["Pics"].images) == 4
        assert len(wb["Pics"].charts) == len(CHART_KINDS)
    # The default font of our file is the workbook's, not LibreOffice's own.
    assert (b["Data"]["A1"].font.name, b["Data"]["A1"].font.size) == ("Calibri", 11.0)
    again = str(tmp_path / "again.xlsx")
    a.save(again)
    assert snapshot(tabrix.load_workbook(again)) == snapshot(a)
    want, got = calamine_values(lo_src), calamine_values(again)
    for name in want:
        for w, g in zip(want[name], got[name]):
            assert all(map(same_cell, w, g)), (name, w, g)


@pytest.mark.parametrize("pages, want", [
    ((1, 0), (1, 0, ' fitToWidth="1" fitToHeight="0"')),   # one page wide, as tall as it takes
    ((0, 3), (0, 3, ' fitToWidth="0" fitToHeight="3"')),
    ((2, 1), (2, 1, ' fitToWidth="2" fitToHeight="1"')),   # the file leaves the 1 out
    ((1, 1), (0, 0, '"/>')),
])
def test_fit_to_pages_keeps_its_page_counts(tmp_path, pages, want):
    src, ours = str(tmp_path / "xw.xlsx"), str(tmp_path / "ours.xlsx")
    wb = xlsxwriter.Workbook(src)
    wb.add_worksheet("S").fit_to_pages(*pages)
    wb.close()
    tabrix.load_workbook(src).save(ours)
    for path in (src, ours):
        ps = tabrix.load_workbook(path)["S"].page_setup
        assert (ps.fit_to_page, ps.fit_to_width, ps.fit_to_height) == (True,) + want[:2]
    with zipfile.ZipFile(ours) as z:
        xml = z.read("xl/worksheets/sheet1.xml").decode()
    assert want[2] + "/>" in xml if want[2] != '"/>' else "fitTo" not in xml.split("<pageSetup")[1]


def test_bottom_rule_is_saved_as_bottom(produced):
    with zipfile.ZipFile(produced[1]) as z:
        xml = z.read("xl/worksheets/sheet2.xml").decode()
    rules = re.findall(r'<cfRule type="top10"[^>]*>', xml)
    assert len(rules) == 2 and ' bottom="1"' not in rules[0] and ' top="' not in "".join(rules)
    assert 'rank="20" bottom="1" percent="1"' in rules[1]


def test_links_within_the_workbook_survive(tmp_path):
    src, ours = str(tmp_path / "xw.xlsx"), str(tmp_path / "ours.xlsx")
    wb = xlsxwriter.Workbook(src)
    ws = wb.add_worksheet("Data")
    wb.add_worksheet("Two")
    ws.write_url("A1", "internal:Two!B3", string="jump")
    ws.write_url("A2", "internal:'Data'!A1")
    ws.write_url("A3", "https://example.com/#frag")
    ws.write_url("A4", "external:other.xlsx#Sheet1!A1")
    wb.close()
    links = [tabrix.load_workbook(src)["Data"][c].hyperlink for c in ("A1", "A2", "A3", "A4")]
    assert links == ["#Two!B3", "#'Data'!A1", "https://example.com/#frag", "other.xlsx#Sheet1!A1"]
    tabrix.load_workbook(src).save(ours)
    assert [tabrix.load_workbook(ours)["Data"][c].hyperlink for c in ("A1", "A2", "A3", "A4")] == links
    with zipfile.ZipFile(ours) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
        rels = z.read("xl/worksheets/_rels/sheet1.xml.rels").decode()
    assert '<hyperlink ref="A1" location="Two!B3" display="jump"/>' in sheet
    assert "Two!B3" not in rels and rels.count('TargetMode="External"') == 2


def with_scale_colors(src, dst, colors, bar_color):
    """XlsxWriter's file with the colours of its scale and bar given another way."""
    with zipfile.ZipFile(src) as zi, zipfile.ZipFile(dst, "w") as zo:
        for item in zi.infolist():
            data = zi.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                text = data.decode()
                text = re.sub(r'(<colorScale>(?:<cfvo[^>]*/>)+)(?:<color [^>]*/>)+', r"\1" + colors, text, count=1)
                text = re.sub(r'(<dataBar>(?:<cfvo[^>]*/>)+)<color [^>]*/>', r"\1" + bar_color, text)
                data = text.encode()
            zo.writestr(item, data)


@pytest.mark.parametrize("colors, bar_color, want", [
    # theme colours come from the default theme
    ('<color theme="4"/><color theme="5"/><color theme="1"/>', '<color theme="6"/>',
     [["FF4F81BD", "FFC0504D", "FF000000"], ["FF9BBB59"], ["FF0000FF"]]),
    # colours the rule cannot hold leave the scale or bar out, never half written
    ('<color indexed="10"/><color indexed="11"/><color indexed="12"/>', '<color indexed="10"/>',
     [["FF0000FF"]]),
])
def test_scales_and_bars_are_saved_whole(tmp_path, colors, bar_color, want):
    src, themed, ours = (str(tmp_path / n) for n in ("xw.xlsx", "themed.xlsx", "ours.xlsx"))
    wb = xlsxwriter.Workbook(src)
    ws = wb.add_worksheet("S")
    ws.conditional_format("A1:A5", {"type": "3_color_scale"})
    ws.conditional_format("B1:B5", {"type": "data_bar"})
    ws.conditional_format("C1:C5", {"type": "2_color_scale", "min_color": "#0000FF",
                                    "max_color": "#0000FF"})
    wb.close()
    with_scale_colors(src, themed, colors, bar_color)
    tabrix.load_workbook(themed).save(ours)
    with zipfile.ZipFile(ours) as z:
        xml = z.read("xl/worksheets/sheet1.xml").decode()
    for scale in re.findall(r"<colorScale>.*?</colorScale>", xml):
        assert scale.count("<cfvo") == scale.count("<color ") >= 2
    for bar in re.findall(r"<dataBar>.*?</dataBar>", xml):
        assert bar.count("<cfvo") == 2 and bar.count("<color ") == 1
    back = tabrix.load_workbook(ours)["S"].conditional_formatting
    assert [sorted(set(rule.color_scale)) if len(set(rule.color_scale)) == 1 else rule.color_scale
            for _, rules in back for rule in rules] == want
