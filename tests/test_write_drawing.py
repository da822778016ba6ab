"""Saving pictures, charts and comments: drawing, chart, comments and VML parts."""
import re
import zipfile
import xml.etree.ElementTree as ET

import pytest

import tabrix
from model_xlsx import saved_part
from oracles import assert_parts_parse, libreoffice_resave, needs_libreoffice

XDR = "{http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing}"
C = "{http://schemas.openxmlformats.org/drawingml/2006/chart}"


def png(width, height):
    return (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + width.to_bytes(4, "big")
            + height.to_bytes(4, "big") + b"\x08\x02\x00\x00\x00" + b"\x00" * 16)


GIF = b"GIF89a" + (3).to_bytes(2, "little") + (4).to_bytes(2, "little") + b"\x00" * 8


def entries(path):
    with zipfile.ZipFile(path) as z:
        return z.namelist()


def rels(path, name):
    root = ET.fromstring(saved_part(path, name))
    return [(r.get("Id"), r.get("Type").rsplit("/", 1)[1], r.get("Target")) for r in root]


def book():
    wb = tabrix.Workbook()
    return wb, wb.create_sheet("Sheet1")


def anchors(path, n=1):
    """[(kind, from (col, colOff, row, rowOff), to or ext, cNvPr id, rId)] of a drawing."""
    root = ET.fromstring(saved_part(path, f"xl/drawings/drawing{n}.xml"))
    out = []
    for a in root:
        frm = tuple(int(a.find(f"{XDR}from/{XDR}{k}").text) for k in ("col", "colOff", "row", "rowOff"))
        if a.tag == XDR + "oneCellAnchor":
            ext = a.find(XDR + "ext")
            size = (int(ext.get("cx")), int(ext.get("cy")))
        else:
            size = tuple(int(a.find(f"{XDR}to/{XDR}{k}").text) for k in ("col", "row"))
        cnv = next(e for e in a.iter() if e.tag == XDR + "cNvPr")
        rid = next(v for e in a.iter() for k, v in e.attrib.items() if k.endswith("}embed") or k.endswith("}id"))
        out.append((a.tag[len(XDR):], frm, size, int(cnv.get("id")), rid))
    return out


def test_pictures_and_chart_share_one_drawing(tmp_xlsx):
    wb, ws = book()
    ws.add_image(tabrix.Image(png(40, 30)), "B3")
    ws.add_image(tabrix.Image(png(40, 30), width=100, col_offset=-5, row_offset=7))
    chart = tabrix.Chart(type="line")
    chart.add_series("Sheet1!$A$1:$A$3")
    ws.add_chart(chart, "C4")
    wb.save(tmp_xlsx)
    assert anchors(tmp_xlsx) == [
        ("oneCellAnchor", (1, 0, 2, 0), (40 * 9525, 30 * 9525), 2, "rId1"),
        ("oneCellAnchor", (0, 0, 0, 7), (100 * 9525, 30 * 9525), 3, "rId2"),
        ("twoCellAnchor", (2, 0, 3, 0), (12, 18), 4, "rId3")]
    assert rels(tmp_xlsx, "xl/drawings/_rels/drawing1.xml.rels") == [
        ("rId1", "image", "../media/image1.png"),
        ("rId2", "image", "../media/image2.png"),
        ("rId3", "chart", "../charts/chart1.xml")]
    with zipfile.ZipFile(tmp_xlsx) as z:
        assert z.read("xl/media/image1.png") == png(40, 30)
    assert_parts_parse(tmp_xlsx)


def test_picture_without_known_size_uses_default_extent(tmp_xlsx):
    wb, ws = book()
    ws.add_image(tabrix.Image(b"\x00\x01not an image", format="png"))
    wb.save(tmp_xlsx)
    assert anchors(tmp_xlsx)[0][2] == (2743200, 2743200)


def test_numbering_across_sheets(tmp_xlsx):
    wb = tabrix.Workbook()
    plain, first, second = (wb.create_sheet(n) for n in ("Plain", "First", "Second"))
    plain["A1"] = 1
    first.add_image(tabrix.Image(png(1, 1)))
    first.add_image(tabrix.Image(GIF))
    second.add_image(tabrix.Image(png(2, 2)))
    second.add_chart(tabrix.Chart())
    second.add_chart(tabrix.Chart(type="pie"))
    wb.save(tmp_xlsx)
    names = entries(tmp_xlsx)
    assert names[5:] == [
        "xl/worksheets/sheet1.xml",
        "xl/worksheets/sheet2.xml", "xl/worksheets/_rels/sheet2.xml.rels",
        "xl/media/image1.png", "xl/media/image2.gif",
        "xl/drawings/drawing2.xml", "xl/drawings/_rels/drawing2.xml.rels",
        "xl/worksheets/sheet3.xml", "xl/worksheets/_rels/sheet3.xml.rels",
        "xl/media/image3.png", "xl/charts/chart1.xml", "xl/charts/chart2.xml",
        "xl/drawings/drawing3.xml", "xl/drawings/_rels/drawing3.xml.rels",
        "xl/workbook.xml", "docProps/core.xml", "docProps/app.xml"]
    assert rels(tmp_xlsx, "xl/drawings/_rels/drawing3.xml.rels") == [
        ("rId1", "image", "../media/image3.png"),
        ("rId2", "chart", "../charts/chart1.xml"),
        ("rId3", "chart", "../charts/chart2.xml")]
    assert rels(tmp_xlsx, "xl/worksheets/_rels/sheet3.xml.rels") == [
        ("rId1", "drawing", "../drawings/drawing3.xml")]
    assert '<drawing r:id="rId1"/>' in saved_part(tmp_xlsx, "xl/worksheets/sheet3.xml")
    ct = saved_part(tmp_xlsx, "[Content_Types].xml")
    overrides = re.findall(r'PartName="(/xl/(?:drawings|charts)/[^"]+)"', ct)
    assert overrides == ["/xl/drawings/drawing2.xml", "/xl/drawings/drawing3.xml",
                         "/xl/charts/chart1.xml", "/xl/charts/chart2.xml"]


@pytest.mark.parametrize("filename, media, default", [
    ("photo.JPG", "image1.jpeg", '<Default Extension="jpeg" ContentType="image/jpeg"/>'),
    ("pic.gif", "image1.gif", '<Default Extension="gif"  ContentType="image/gif"/>'),
    ("pic.bmp", "image1.bmp", '<Default Extension="bmp"  ContentType="image/bmp"/>'),
    ("pic.webp", "image1.webp", '<Default Extension="webp" ContentType="image/webp"/>'),
    ("noextension", "image1.png", '<Default Extension="png"  ContentType="image/png"/>'),
    ("odd.dat", "image1.dat", '<Default Extension="dat" ContentType="application/octet-stream"/>'),
    # Extensions the package itself uses, or no plain token, must not clash.
    ("clash.xml", "image1.bin", '<Default Extension="bin" ContentType="application/octet-stream"/>'),
    ("bad.a&b", "image1.bin", '<Default Extension="bin" ContentType="application/octet-stream"/>'),
])
def test_every_media_extension_has_a_content_type(tmp_xlsx, filename, media, default):
    wb, ws = book()
    ws.add_image(tabrix.Image(filename, data=png(5, 5)))
    ws.add_image(tabrix.Image(filename, data=png(6, 6)))
    wb.save(tmp_xlsx)
    assert "xl/media/" + media in entries(tmp_xlsx)
    ct = saved_part(tmp_xlsx, "[Content_Types].xml")
    assert ct.count(default) == 1
    assert rels(tmp_xlsx, "xl/drawings/_rels/drawing1.xml.rels")[0][2] == "../media/" + media
    assert_parts_parse(tmp_xlsx)


def chart_part(tmp_xlsx, chart, anchor=None):
    wb, ws = book()
    ws.add_chart(chart, anchor)
    wb.save(tmp_xlsx)
    return saved_part(tmp_xlsx, "xl/charts/chart1.xml")


@pytest.mark.parametrize("kind, plot, axes", [
    ("bar", "barChart", ["catAx", "valAx"]),
    ("line", "lineChart", ["catAx", "valAx"]),
    ("pie", "pieChart", []),
    ("scatter", "scatterChart", ["valAx", "valAx"]),
    # Kinds that only come from other producers' files keep their series.
    ("area", "areaChart", ["catAx", "valAx"]),
    ("radar", "radarChart", ["catAx", "valAx"]),
    ("doughnut", "doughnutChart", []),
])
def test_chart_kinds(tmp_xlsx, kind, plot, axes):
    chart = tabrix.Chart(type=kind, title="Sales & costs", x_axis_title="X", y_axis_title="Y")
    chart.add_series("Sheet1!$B$2:$B$5", "Sheet1!$A$2:$A$5", "Sheet1!$B$1")
    chart.add_series("Sheet1!$C$2:$C$5", title="Literal <name>")
    root = ET.fromstring(chart_part(tmp_xlsx, chart))
    area = root.find(f"{C}chart/{C}plotArea")
    assert [e.tag[len(C):] for e in area] == [plot] + axes
    assert root.find(f"{C}chart/{C}title").findtext(".//{*}t") == "Sales & costs"
    sers = area.find(C + plot).findall(C + "ser")
    assert [s.find(C + "idx").get("val") for s in sers] == ["0", "1"]
    ref, literal = (s.find(C + "tx") for s in sers)
    assert ref.findtext(f"{C}strRef/{C}f") == "Sheet1!$B$1"
    assert ref.find(f".//{C}ptCount").get("val") == "1"  # one cell, empty
    assert literal.find(C + "strRef") is None
    assert literal.findtext(C + "v") == "Literal <name>"
    vary = area.find(f"{C}{plot}/{C}varyColors").get("val")
    assert vary == ("1" if kind in ("pie", "doughnut") else "0")
    if kind == "scatter":
        assert sers[0].findtext(f"{C}xVal//{C}f") == "Sheet1!$A$2:$A$5"
        # Without categories the values serve as x values as well.
        assert sers[1].findtext(f"{C}xVal//{C}f") == sers[1].findtext(f"{C}yVal//{C}f") \
            == "Sheet1!$C$2:$C$5"
    else:
        assert sers[0].findtext(f"{C}cat//{C}f") == "Sheet1!$A$2:$A$5"
        assert sers[1].find(C + "cat") is None
        assert sers[1].findtext(f"{C}val//{C}f") == "Sheet1!$C$2:$C$5"
    titles = [ax.findtext(".//{*}t") for ax in area.findall("*") if ax.tag[len(C):] in axes]
    assert titles == (["X", "Y"] if axes else [])
    assert root.find(f"{C}chart/{C}legend") is not None


def test_unknown_chart_type_is_refused():
    # it was once written as an empty bar chart
    with pytest.raises(ValueError, match="^type must be one of 'bar', "):
        tabrix.Chart(type="surface", show_legend=0)


@pytest.mark.parametrize("grouping, written", [
    (None, "standard"), ("clustered", "standard"), ("stacked", "stacked"),
    ("percentStacked", "percentStacked"), ("standard", "standard"),
])
@pytest.mark.parametrize("kind", ["line", "area"])
def test_line_chart_grouping_is_one_a_line_can_have(tmp_xlsx, kind, grouping, written):
    chart = tabrix.Chart(type=kind)
    if grouping:
        chart.grouping = grouping
    root = ET.fromstring(chart_part(tmp_xlsx, chart))
    plot = root.find(f"{C}chart/{C}plotArea/{C}{kind}Chart")
    assert plot.find(C + "grouping").get("val") == written


def test_bar_direction_and_grouping_are_escaped(tmp_xlsx, tmp_path):
    # Only a file brings texts the format does not list: Chart refuses them.
    part = chart_part(tmp_xlsx, tabrix.Chart())
    part = part.replace('<c:barDir val="col"/>', '<c:barDir val="bar&quot;/&gt;&lt;x"/>')
    part = part.replace('<c:grouping val="clustered"/>', '<c:grouping val="stacked&amp;"/>')
    damaged = str(tmp_path / "damaged.xlsx")
    with zipfile.ZipFile(tmp_xlsx) as src, zipfile.ZipFile(damaged, "w") as dst:
        for item in src.infolist():
            dst.writestr(item, part if item.filename == "xl/charts/chart1.xml" else src.read(item))
    tabrix.load_workbook(damaged).save(tmp_xlsx)
    root = ET.fromstring(saved_part(tmp_xlsx, "xl/charts/chart1.xml"))
    bar = root.find(f"{C}chart/{C}plotArea/{C}barChart")
    assert bar.find(C + "barDir").get("val") == 'bar"/><x'
    assert bar.find(C + "grouping").get("val") == "stacked&"


def test_comments_and_notes(tmp_xlsx):
    wb, ws = book()
    ws["B3"].comment = tabrix.Comment("first\nline <b>", "A")
    ws["A1"].comment = tabrix.Comment("bell\x07 & _x0041_", "B")
    ws["C1"].comment = tabrix.Comment("third", "A")
    ws["D4"].comment = tabrix.Comment("no author")
    wb.save(tmp_xlsx)
    assert_parts_parse(tmp_xlsx)
    ns = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
    root = ET.fromstring(saved_part(tmp_xlsx, "xl/comments/comments1.xml"))
    assert [a.text or "" for a in root.find(ns + "authors")] == ["A", "B", ""]
    got = [(c.get("ref"), c.get("authorId"), c.findtext(f".//{ns}t"))
           for c in root.find(ns + "commentList")]
    assert got == [("B3", "0", "first\nline <b>"), ("A1", "1", "bell_x0007_ & _x005F_x0041_"),
                   ("C1", "0", "third"), ("D4", "2", "no author")]
    vml = saved_part(tmp_xlsx, "xl/drawings/vmlDrawing1.vml")
    assert not vml.startswith("<?xml")
    shapes = re.findall(r'<v:shape id="(_x0000_s\d+)".*?<x:Row>(\d+)</x:Row><x:Column>(\d+)</x:Column>', vml)
    assert shapes == [("_x0000_s1025", "2", "1"), ("_x0000_s1026", "0", "0"),
                      ("_x0000_s1027", "0", "2"), ("_x0000_s1028", "3", "3")]
    ct = saved_part(tmp_xlsx, "[Content_Types].xml")
    assert '<Default Extension="vml" ContentType="application/vnd.openxmlformats-officedocument.vmlDrawing"/>' in ct
    assert ('<Override PartName="/xl/comments/comments1.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.spreadsheetml.comments+xml"/>') in ct
    sheet = saved_part(tmp_xlsx, "xl/worksheets/sheet1.xml")
    assert sheet.endswith('<legacyDrawing r:id="rId1"/></worksheet>')
    back = tabrix.load_workbook(tmp_xlsx).active
    assert back["A1"].comment.text == "bell\x07 & _x0041_"
    assert back["B3"].comment.author == "A"


def vml_ids(path, n):
    vml = saved_part(path, f"xl/drawings/vmlDrawing{n}.vml")
    idmap = re.search(r'<o:idmap v:ext="edit" data="([0-9,]+)"/>', vml).group(1)
    shapes = [int(i) for i in re.findall(r'<v:shape id="_x0000_s(\d+)"', vml)]
    return idmap, shapes


# Every sheet's note shapes take blocks of 1024 ids of their own, named by
# the id map, as spreadsheet programs number them across the workbook.
@pytest.mark.parametrize("notes, idmaps", [
    ((1, 2), ("1", "2")),
    ((1023, 1), ("1", "2")),
    ((1024, 1), ("1,2", "3")),
    ((2100, 0, 5), ("1,2,3", None, "4")),
])
def test_vml_shape_ids_are_unique_across_the_workbook(tmp_xlsx, notes, idmaps):
    wb = tabrix.Workbook()
    for k, count in enumerate(notes):
        ws = wb.create_sheet("S%d" % k)
        for r in range(1, count + 1):
            ws.cell(row=r, column=1).comment = tabrix.Comment("n%d" % r)
    wb.save(tmp_xlsx)
    for n, (count, idmap) in enumerate(zip(notes, idmaps), 1):
        if idmap is None:
            assert f"xl/drawings/vmlDrawing{n}.vml" not in entries(tmp_xlsx)
            continue
        got_map, shapes = vml_ids(tmp_xlsx, n)
        first = int(idmap.split(",")[0]) * 1024 + 1
        assert (got_map, shapes) == (idmap, list(range(first, first + count)))


@needs_libreoffice
def test_libreoffice_keeps_pictures_charts_and_comments(tmp_path):
    wb, ws = book()
    for r in range(1, 5):
        ws.cell(row=r, column=1).value = r
    ws.add_image(tabrix.Image(png(10, 10)), "C2")
    chart = tabrix.Chart(type="bar", title="T")
    chart.add_series("Sheet1!$A$1:$A$4", title="Sales")
    ws.add_chart(chart, "E2")
    ws["A1"].comment = tabrix.Comment("hello", "me")
    wb.create_sheet("Notes")["B2"].comment = tabrix.Comment("second sheet", "me")
    ours = str(tmp_path / "ours.xlsx")
    wb.save(ours)
    theirs = libreoffice_resave(ours, str(tmp_path))
    names = entries(theirs)
    assert any(n.startswith("xl/media/") for n in names)
    chart_name = next(n for n in names if n.startswith("xl/charts/chart"))
    # The literal series name is kept (LibreOffice writes it as a quoted text).
    tx = ET.fromstring(saved_part(theirs, chart_name)).find(f".//{C}ser/{C}tx")
    assert [v.text for v in tx.iter(C + "v")] == ["Sales"]
    assert any(n.startswith("xl/comments") for n in names)
    loaded = tabrix.load_workbook(theirs)
    back = loaded.active
    assert back["A1"].comment.text == "hello"
    assert loaded[1]["B2"].comment.text == "second sheet"
    assert len(back.images) == 1 and len(back.charts) == 1


def test_chart_texts_and_authors_keep_escape_lookalikes(tmp_xlsx):
    # Nothing decodes _xHHHH_ in these texts on reading, so none may gain
    # _x005F_ on writing; note texts do get it (see test_comments_and_notes).
    wb, ws = book()
    look = "_x0041_"
    chart = tabrix.Chart(type="bar", title="T" + look, x_axis_title="X" + look,
                         y_axis_title="Y" + look)
    chart.add_series("'S" + look + "'!$B$2:$B$5", "'S" + look + "'!$A$2:$A$5", "Name" + look)
    chart.add_series("Sheet1!$C$2:$C$5", title="Sheet1!$C$1" + look)
    ws.add_chart(chart)
    ws["A1"].comment = tabrix.Comment("note", "Au" + look)
    wb.save(tmp_xlsx)
    for part in ("xl/charts/chart1.xml", "xl/comments/comments1.xml"):
        assert "_x005F_" not in saved_part(tmp_xlsx, part)
    back = tabrix.load_workbook(tmp_xlsx).active
    got = back.charts[0]
    assert (got.title, got.x_axis_title, got.y_axis_title) == ("T" + look, "X" + look, "Y" + look)
    assert got.series == [
        {"values": "'S" + look + "'!$B$2:$B$5", "categories": "'S" + look + "'!$A$2:$A$5",
         "title": "Name" + look},
        {"values": "Sheet1!$C$2:$C$5", "categories": None, "title": "Sheet1!$C$1" + look}]
    assert back["A1"].comment.author == "Au" + look
