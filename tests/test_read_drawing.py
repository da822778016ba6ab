"""Pictures, charts and comments read from a sheet's drawing and comments parts."""
import struct
import zlib

import pytest

import tabrix
from reader_fixtures import (CHART, COMMENTS, DECL, DRAWING, HYPERLINK, IMAGE, basic_parts, rels,
                             write_package)

XDR = 'xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"'
A = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"'
R = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
C = 'xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart"'
MC = 'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"'


def png(width, height):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body)))
    rows = b"".join(b"\0" + b"\xff\0\0" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PNG = png(2, 3)


def anchor_pos(tag, col, row, col_off=0, row_off=0):
    return (f"<xdr:{tag}><xdr:col>{col}</xdr:col><xdr:colOff>{col_off}</xdr:colOff>"
            f"<xdr:row>{row}</xdr:row><xdr:rowOff>{row_off}</xdr:rowOff></xdr:{tag}>")


def picture(rid, col=0, row=0, col_off=0, row_off=0, cx=952500, cy=476250, embed_attr="r:embed",
            to=(9, 9)):
    return ("<xdr:twoCellAnchor>" + anchor_pos("from", col, row, col_off, row_off)
            + anchor_pos("to", *to)
            + '<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="2" name="P"/></xdr:nvPicPr>'
            f'<xdr:blipFill><a:blip {embed_attr}="{rid}"/></xdr:blipFill>'
            f'<xdr:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{cx}" cy="{cy}"/></a:xfrm>'
            "</xdr:spPr></xdr:pic><xdr:clientData/></xdr:twoCellAnchor>")


def chart_frame(rid, col, row, id_attr="r:id"):
    return ("<xdr:oneCellAnchor>" + anchor_pos("from", col, row)
            + '<xdr:ext cx="100" cy="100"/><xdr:graphicFrame><a:graphic><a:graphicData>'
            f'<c:chart {id_attr}="{rid}"/></a:graphicData></a:graphic></xdr:graphicFrame>'
            "<xdr:clientData/></xdr:oneCellAnchor>")


def drawing(*anchors):
    return f'{DECL}<xdr:wsDr {XDR} {A} {R} {C} {MC}>' + "".join(anchors) + "</xdr:wsDr>"


def book(tmp_path, sheet_rels, extra_parts):
    parts = basic_parts(1, '<row r="1"><c r="A1"><v>1</v></c></row>')
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = sheet_rels
    parts.update(extra_parts)
    return tabrix.load_workbook(write_package(tmp_path / "d.xlsx", parts))[0]


def drawing_book(tmp_path, drawing_xml, drawing_rels, extra=None):
    parts = {"xl/drawings/drawing1.xml": drawing_xml,
             "xl/drawings/_rels/drawing1.xml.rels": drawing_rels}
    parts.update(extra or {})
    return book(tmp_path, rels(("rId1", DRAWING, "../drawings/drawing1.xml")), parts)


def test_picture_anchor_size_and_bytes(tmp_path):
    ws = drawing_book(
        # a position written with many leading zeros is read whole
        tmp_path, drawing(picture("rId5", col="0" * 80 + "1", row=2, col_off=9525, row_off=19050)),
        rels(("rId5", IMAGE, "../media/image1.png")), {"xl/media/image1.png": PNG})
    [img] = ws.images
    assert (img.col, img.row, img.col_offset, img.row_offset) == (1, 2, 9525, 19050)
    assert (img.width, img.height) == (100, 50)
    assert (img.ext, img.data) == ("png", PNG)


@pytest.mark.parametrize("target, media, ext", [
    ("../media/image3.JPG", "xl/media/image3.JPG", "jpg"),
    ("image1.png", "xl/drawings/image1.png", "png"),
    ("/xl/media/abs.gif", "xl/media/abs.gif", "gif"),
    ("../media.v2/picture", "xl/media.v2/picture", "png"),
    ("..\\media\\back.png", "xl/media/back.png", "png"),
    ("../media/my%20pic.PNG", "xl/media/my pic.PNG", "png"),
])
def test_media_targets_and_formats(tmp_path, target, media, ext):
    ws = drawing_book(tmp_path, drawing(picture("rId1")), rels(("rId1", IMAGE, target)),
                      {media: PNG})
    [img] = ws.images
    assert img.ext == ext and img.data == PNG


def test_missing_media_keeps_picture_and_missing_relationship_drops_it(tmp_path):
    ws = drawing_book(tmp_path, drawing(picture("rId1", col=3), picture("rId404", col=4)),
                      rels(("rId1", IMAGE, "../media/gone.png")))
    [img] = ws.images
    assert img.col == 3 and img.data is None


@pytest.mark.parametrize("attr", ["embed", "ns:embed"])
def test_embed_id_under_any_prefix(tmp_path, attr):
    ws = drawing_book(tmp_path, drawing(picture("rId1", embed_attr=attr)),
                      rels(("rId1", IMAGE, "../media/i.png")), {"xl/media/i.png": PNG})
    assert len(ws.images) == 1


def test_alternate_content_reads_first_choice_only(tmp_path):
    alt = ('<mc:AlternateContent><mc:Choice Requires="a14">' + picture("rId1", col=1)
           + '</mc:Choice><mc:Choice Requires="x">' + picture("rId1", col=2)
           + "</mc:Choice><mc:Fallback>" + picture("rId1", col=3)
           + "</mc:Fallback></mc:AlternateContent>")
    inner = ("<xdr:twoCellAnchor>" + anchor_pos("from", 5, 5) + anchor_pos("to", 6, 6)
             + "<mc:AlternateContent><mc:Choice>"
             + '<xdr:pic><xdr:blipFill><a:blip r:embed="rId1"/></xdr:blipFill></xdr:pic>'
             + "</mc:Choice><mc:Fallback>"
             + '<xdr:pic><xdr:blipFill><a:blip r:embed="rId2"/></xdr:blipFill></xdr:pic>'
             + "</mc:Fallback></mc:AlternateContent><xdr:clientData/></xdr:twoCellAnchor>")
    ws = drawing_book(tmp_path, drawing(alt, inner),
                      rels(("rId1", IMAGE, "../media/i.png"), ("rId2", IMAGE, "../media/j.png")),
                      {"xl/media/i.png": PNG, "xl/media/j.png": PNG})
    assert [(i.col, i.row) for i in ws.images] == [(1, 0), (5, 5)]


def test_first_drawing_relationship_wins_and_hyperlinks_stay_as_written(tmp_path):
    sheet_rels = rels(("rId1", DRAWING, "../drawings/drawing1.xml"),
                      ("rId2", DRAWING, "../drawings/drawing2.xml"),
                      ("rId3", HYPERLINK, "https://example.com/a?b=1&amp;c=2", "External"))
    parts = basic_parts(1, '<row r="1"><c r="A1"><v>1</v></c></row>')
    parts["xl/worksheets/sheet1.xml"] = parts["xl/worksheets/sheet1.xml"].replace(
        "</worksheet>", '<hyperlinks><hyperlink ref="A1" r:id="rId3"/></hyperlinks></worksheet>')
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = sheet_rels
    parts["xl/drawings/drawing1.xml"] = drawing(picture("rId1", col=1))
    parts["xl/drawings/drawing2.xml"] = drawing(picture("rId1", col=2))
    for n in (1, 2):
        parts[f"xl/drawings/_rels/drawing{n}.xml.rels"] = rels(("rId1", IMAGE, "../media/i.png"))
    parts["xl/media/i.png"] = PNG
    ws = tabrix.load_workbook(write_package(tmp_path / "h.xlsx", parts))[0]
    assert [i.col for i in ws.images] == [1]
    assert ws["A1"].hyperlink == "https://example.com/a?b=1&c=2"


LINE_CHART = f"""{DECL}<c:chartSpace {C} {A}><c:chart>
<c:title><c:tx><c:rich><a:p><a:r><a:t>Sales </a:t></a:r><a:r><a:t>2024</a:t></a:r></a:p><a:p><a:r><a:t>by month</a:t></a:r></a:p></c:rich></c:tx><c:txPr><a:p><a:pPr/></a:p></c:txPr></c:title>
<c:plotArea><c:lineChart><c:grouping val="standard"/>
<c:ser><c:idx val="0"/><c:tx><c:strRef><c:f>Sheet1!$B$1</c:f><c:strCache><c:pt idx="0"><c:v>cached</c:v></c:pt></c:strCache></c:strRef></c:tx>
<c:dLbls><c:dLbl><c:tx><c:rich><a:p><a:r><a:t>label</a:t></a:r></a:p></c:rich></c:tx></c:dLbl></c:dLbls>
<c:cat><c:strRef><c:f>Sheet1!$A$2:$A$5</c:f></c:strRef></c:cat>
<c:val><c:numRef><c:f>Sheet1!$B$2:$B$5</c:f></c:numRef></c:val></c:ser>
<c:ser><c:idx val="1"/><c:tx><c:v>literal</c:v></c:tx>
<c:val><c:numRef><c:f>Sheet1!$C$2:$C$5</c:f></c:numRef></c:val></c:ser>
</c:lineChart>
<c:catAx><c:title><c:tx><c:rich><a:p><a:r><a:t>Month</a:t></a:r></a:p></c:rich></c:tx></c:title></c:catAx>
<c:valAx><c:title><c:tx><c:rich><a:p><a:r><a:t>Units</a:t></a:r></a:p></c:rich></c:tx></c:title></c:valAx>
</c:plotArea>{{legend}}</c:chart></c:chartSpace>"""

SCATTER_CHART = f"""{DECL}<c:chartSpace {C}><c:chart><c:plotArea><c:scatterChart>
<c:ser><c:tx><c:v>named</c:v></c:tx><c:xVal><c:numRef><c:f>S!$A$1:$A$3</c:f></c:numRef></c:xVal>
<c:yVal><c:numRef><c:f>S!$B$1:$B$3</c:f></c:numRef></c:yVal></c:ser>
</c:scatterChart></c:plotArea></c:chart></c:chartSpace>"""


def chart_book(tmp_path, chart_xml, target="../charts/chart1.xml", part="xl/charts/chart1.xml"):
    extra = {part: chart_xml} if chart_xml is not None else {}
    return drawing_book(tmp_path, drawing(chart_frame("rId2", 3, 5)),
                        rels(("rId2", CHART, target)), extra)


@pytest.mark.parametrize("legend, shown", [("", 0), ('<c:legend><c:legendPos val="r"/></c:legend>', 1)])
def test_line_chart(tmp_path, legend, shown):
    ws = chart_book(tmp_path, LINE_CHART.replace("{legend}", legend))
    [ch] = ws.charts
    # every run of the title, each paragraph on a line of its own
    assert (ch.type, ch.grouping, ch.title) == ("line", "standard", "Sales 2024\nby month")
    assert (ch.x_axis_title, ch.y_axis_title, ch.show_legend) == ("Month", "Units", shown)
    assert (ch.from_col, ch.from_row, ch.to_col, ch.to_row) == (3, 5, 0, 0)
    assert ch.series == [
        {"title": "Sheet1!$B$1", "categories": "Sheet1!$A$2:$A$5", "values": "Sheet1!$B$2:$B$5"},
        {"title": "literal", "categories": None, "values": "Sheet1!$C$2:$C$5"},
    ]


def test_scatter_keeps_x_values_as_categories(tmp_path):
    ws = chart_book(tmp_path, SCATTER_CHART)
    [ch] = ws.charts
    assert ch.type == "scatter"
    assert ch.series == [{"title": "named", "values": "S!$B$1:$B$3",
                          "categories": "S!$A$1:$A$3"}]


def test_long_formula_and_title_kept_whole(tmp_path):
    ref = ",".join(f"Sheet1!$A${i}" for i in range(1, 200))
    title = "T" * 2000
    xml = LINE_CHART.replace("{legend}", "").replace("Sheet1!$B$2:$B$5", ref).replace(
        "<a:t>2024</a:t>", f"<a:t>{title}</a:t>")
    [ch] = chart_book(tmp_path, xml).charts
    assert ch.title == f"Sales {title}\nby month" and ch.series[0]["values"] == ref


@pytest.mark.parametrize("xml", [None, "<c:chartSpace><c:chart>"])
def test_missing_or_malformed_chart_is_skipped(tmp_path, xml):
    assert chart_book(tmp_path, xml).charts == []


def test_chart_id_under_other_prefix_and_absolute_target(tmp_path):
    ws = drawing_book(tmp_path, drawing(chart_frame("rId2", 0, 0, id_attr="x:id")),
                      rels(("rId2", CHART, "/xl/charts/c.xml")),
                      {"xl/charts/c.xml": SCATTER_CHART})
    assert len(ws.charts) == 1


def comments_part(authors, *comments):
    a = "".join(f"<author>{x}</author>" for x in authors)
    return (f'{DECL}<comments xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            f"<authors>{a}</authors><commentList>" + "".join(comments)
            + "</commentList></comments>")


def comment(ref, author_id, text_xml):
    aid = f' authorId="{author_id}"' if author_id is not None else ""
    return f'<comment ref="{ref}"{aid}><text>{text_xml}</text></comment>'


def comments_book(tmp_path, part):
    return book(tmp_path, rels(("rId1", COMMENTS, "../comments1.xml")), {"xl/comments1.xml": part})


def test_comments(tmp_path):
    long_text = "x" * 10000
    authors = [f"author{i}" for i in range(70)]
    ws = comments_book(tmp_path, comments_part(
        authors,
        comment("B2", 1, '<r><rPr><b/></rPr><t>author1:</t></r><r><t xml:space="preserve"> hi</t></r>'),
        comment("b3", 0, "<t>lower case ref</t>"),
        comment("C3", 5, "<t>plain</t>"),
        comment("D4", 69, f"<t>{long_text}</t>"),
        comment("E5", None, "<t>line_x000A_two</t>"),
        comment("F6", 0, "<t>\u6f22</t><rPh><t>kan</t></rPh>"),
        comment("AA0", 0, "<t>row zero</t>"),
        comment("XFE1", 0, "<t>beyond the last column</t>"),
        comment("G7", 0, ""),
        comment("C3", 2, "<t>replaced</t>"),
    ))
    got = {ref: (ws[ref].comment.text, ws[ref].comment.author)
           for ref in ("B2", "C3", "D4", "E5", "F6", "G7")}
    assert got == {
        "B2": ("author1: hi", "author1"),
        "C3": ("replaced", "author2"),
        "D4": (long_text, "author69"),
        "E5": ("line\ntwo", ""),
        "F6": ("\u6f22", "author0"),
        "G7": ("", "author0"),
    }
    assert ws["B3"].comment is None
    assert len(ws.comments) == 6


def test_comment_author_beyond_list_is_empty_and_stays_so(tmp_path):
    parts = basic_parts(1, '<row r="1"><c r="A1"><v>1</v></c></row>')
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = rels(("rId1", COMMENTS, "../comments1.xml"))
    parts["xl/comments1.xml"] = comments_part(["a", "b"], comment("B2", 5, "<t>x</t>"))
    wb = tabrix.load_workbook(write_package(tmp_path / "d.xlsx", parts))
    assert (wb[0]["B2"].comment.author, wb[0]["B2"].comment.text) == ("", "x")
    wb.save(str(tmp_path / "again.xlsx"))
    again = tabrix.load_workbook(str(tmp_path / "again.xlsx"))[0]["B2"].comment
    assert (again.author, again.text) == ("", "x")


def test_comments_and_anchors_past_the_grid_are_left_out_with_a_warning(tmp_path):
    parts = {"xl/drawings/drawing1.xml": drawing(
                 picture("rId1", col=16384), picture("rId1", row=1048576),
                 picture("rId1", col=16383, row=1048575, to=(20000, 2000000)),
                 chart_frame("rId2", 16384, 0)),
             "xl/drawings/_rels/drawing1.xml.rels": rels(("rId1", IMAGE, "../media/i.png"),
                                                         ("rId2", CHART, "../charts/c.xml")),
             "xl/media/i.png": PNG,
             "xl/comments1.xml": comments_part(["a"], comment("XFD1048576", 0, "<t>last</t>"),
                                               comment("XFE1", 0, "<t>past</t>"),
                                               comment("A1048577", 0, "<t>past</t>"))}
    with pytest.warns(UserWarning) as caught:
        ws = book(tmp_path, rels(("rId1", DRAWING, "../drawings/drawing1.xml"),
                                 ("rId2", COMMENTS, "../comments1.xml")), parts)
    assert sorted(str(w.message) for w in caught) == [
        "2 comments past XFD1048576 left out (the first in xl/comments1.xml)",
        "3 pictures and charts past XFD1048576 left out (the first in xl/drawings/drawing1.xml)"]
    assert [c.text for c in ws.comments] == ["last"]
    assert [(i.col, i.row) for i in ws.images] == [(16383, 1048575)]
    assert ws.charts == []


def test_round_trip_of_loaded_pictures_charts_and_comments(tmp_path):
    parts = {"xl/drawings/drawing1.xml": drawing(picture("rId5", col=2, row=1),
                                                 chart_frame("rId6", 4, 4)),
             "xl/drawings/_rels/drawing1.xml.rels": rels(("rId5", IMAGE, "../media/image1.png"),
                                                         ("rId6", CHART, "../charts/chart1.xml")),
             "xl/media/image1.png": PNG,
             "xl/charts/chart1.xml": SCATTER_CHART,
             "xl/comments1.xml": comments_part(["me"], comment("A1", 0, "<t>note</t>"))}
    sheet_rels = rels(("rId1", DRAWING, "../drawings/drawing1.xml"),
                      ("rId2", COMMENTS, "../comments1.xml"))
    book(tmp_path, sheet_rels, parts)
    wb_path = tmp_path / "again.xlsx"
    wb = tabrix.load_workbook(str(tmp_path / "d.xlsx"))
    wb.save(str(wb_path))
    ws = tabrix.load_workbook(str(wb_path))[0]
    [img] = ws.images
    assert (img.col, img.row, img.data) == (2, 1, PNG)
    [ch] = ws.charts
    assert ch.type == "scatter" and ch.series[0]["values"] == "S!$B$1:$B$3"
    assert ch.series[0]["title"] == "named"
    assert ch.series[0]["categories"] == "S!$A$1:$A$3"
    assert (ch.from_col, ch.from_row) == (4, 4)
    assert (ws["A1"].comment.text, ws["A1"].comment.author) == ("note", "me")


@pytest.mark.parametrize("plots, kind", [
    ("barChart", "bar"), ("pie3DChart", "pie"), ("line3DChart", "line"), ("bar3DChart", "bar"),
    ("barChart lineChart", "bar"), ("lineChart barChart", "line"), ("areaChart", "area"),
    ("area3DChart", "area"), ("doughnutChart", "doughnut"),
])
def test_chart_type_from_plot(tmp_path, plots, kind):
    body = "".join(f'<c:{p}><c:barDir val="bar"/><c:ser><c:val><c:numRef><c:f>S!$A$1</c:f>'
                   f"</c:numRef></c:val></c:ser></c:{p}>" for p in plots.split())
    xml = f"{DECL}<c:chartSpace {C}><c:chart><c:plotArea>{body}</c:plotArea></c:chart></c:chartSpace>"
    [ch] = chart_book(tmp_path, xml).charts
    assert (ch.type, ch.bar_dir, len(ch.series)) == (kind, "bar", len(plots.split()))


def test_xlsxwriter_pictures_charts_and_comments(tmp_path):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    path = str(tmp_path / "xw.xlsx")
    image = tmp_path / "dot.png"
    image.write_bytes(PNG)
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Data")
    for r in range(5):
        ws.write_row(r, 0, [f"c{r}", r * 2, r * 3])
    ws.insert_image("E2", str(image), {"x_offset": 4, "y_offset": 6})
    ws.write_comment("A1", "first\nnote", {"author": "Ann"})
    ws.write_comment("B3", "second")
    for kind, anchor in (("column", "H2"), ("line", "H20"), ("pie", "P2"), ("scatter", "P20")):
        chart = wb.add_chart({"type": kind})
        chart.add_series({"name": "=Data!$B$1", "categories": "=Data!$A$1:$A$5",
                          "values": "=Data!$B$1:$B$5"})
        chart.set_title({"name": f"{kind} chart"})
        ws.insert_chart(anchor, chart)
    other = wb.add_worksheet("Other")
    other.write("A1", 1)
    wb.close()

    book = tabrix.load_workbook(path)
    ws = book["Data"]
    [img] = ws.images
    assert (img.col, img.row, img.data, img.ext) == (4, 1, PNG, "png")
    assert (img.col_offset, img.row_offset) == (4 * 9525, 6 * 9525)
    assert (img.width, img.height) == (2, 3)
    kinds = [(c.type, c.title, c.from_col, c.from_row) for c in ws.charts]
    assert kinds == [("bar", "column chart", 7, 1), ("line", "line chart", 7, 19),
                     ("pie", "pie chart", 15, 1), ("scatter", "scatter chart", 15, 19)]
    for c in ws.charts:
        assert c.series == [{"title": "Data!$B$1", "categories": "Data!$A$1:$A$5",
                             "values": "Data!$B$1:$B$5"}]
    assert (ws["A1"].comment.text, ws["A1"].comment.author) == ("first\nnote", "Ann")
    assert ws["B3"].comment.text == "second"
    assert book["Other"].images == [] and book["Other"]["A1"].value == 1


def test_deeply_nested_alternate_content(tmp_path):
    depth = 70
    nested = ("<mc:AlternateContent><mc:Choice>" * depth + picture("rId1", col=7)
              + "</mc:Choice></mc:AlternateContent>" * depth)
    ws = drawing_book(tmp_path, drawing(nested, picture("rId1", col=8)),
                      rels(("rId1", IMAGE, "../media/i.png")), {"xl/media/i.png": PNG})
    # nesting beyond any real document is skipped whole, and the reader is
    # back in step for the next anchor
    assert [i.col for i in ws.images] == [8]


def test_every_drawing_object_saves_and_loads_back_equal(tmp_path):
    wb = tabrix.Workbook()
    ws = wb.create_sheet("Sheet")
    for r in range(1, 6):
        ws.cell(row=r, column=1).value = r
        ws.cell(row=r, column=2).value = r * r
    ws.add_image(tabrix.Image(PNG, width=40, height=30, col_offset=9525, row_offset=19050), "C4")
    ws.add_image(tabrix.Image(png(5, 7)), "J2")
    kinds = [
        dict(type="bar", bar_dir="bar", grouping="stacked", x_axis_title="Cat", y_axis_title="Val"),
        dict(type="line", grouping="standard", x_axis_title="Month", y_axis_title="Units"),
        dict(type="pie", show_legend=0),
        dict(type="scatter", x_axis_title="Size", y_axis_title="Weight"),
        dict(type="area", grouping="percentStacked", x_axis_title="A", y_axis_title="B"),
        dict(type="doughnut"),
        dict(type="radar", x_axis_title="Spoke", y_axis_title="Reach"),
    ]
    anchors = [("B10", "H25"), ("J10", None), ("B30", "E33"), ("J30", "P44"), ("B50", None),
               ("J50", "L60"), ("B70", "K90")]
    for n, (kw, (frm, to)) in enumerate(zip(kinds, anchors)):
        ch = tabrix.Chart(title=f"chart {n}", **kw)
        ch.add_series("Sheet!$B$1:$B$5", "Sheet!$A$1:$A$5", "Sheet!$B$1")
        ch.add_series("Sheet!$A$1:$A$5", None if kw["type"] != "scatter" else "Sheet!$B$1:$B$5",
                      "literal name")
        ws.add_chart(ch, frm, to)
    ws["A1"].comment = tabrix.Comment("first note", "Ann")
    ws["C3"].comment = tabrix.Comment("second\nline", "Bob")
    ws["D9"].comment = tabrix.Comment("no author")

    def drawing_objects(sheet):
        images = [(i.col, i.row, i.col_offset, i.row_offset, i.width, i.height, i.ext, i.data)
                  for i in sheet.images]
        charts = [(c.type, c.bar_dir, c.grouping, c.title, c.x_axis_title, c.y_axis_title,
                   c.show_legend, c.from_col, c.from_row, c.to_col, c.to_row, c.series)
                  for c in sheet.charts]
        comments = sorted((c.row, c.column, c.comment.text, c.comment.author)
                          for c in (sheet[ref] for ref in ("A1", "C3", "D9")))
        return images, charts, comments

    before = drawing_objects(ws)
    assert before[0][0][4:6] == (40, 30) and before[1][1][9:11] == (0, 0)
    path = str(tmp_path / "all.xlsx")
    wb.save(path)
    loaded = tabrix.load_workbook(path)
    # a picture at its natural size is written with that size, and a chart of
    # automatic size with the corner that size gives (ten columns, 15 rows on)
    before[0][1] = before[0][1][:4] + (5, 7) + before[0][1][6:]
    before[1][:] = [c if c[9] else c[:9] + (c[7] + 10, c[8] + 15) + c[11:] for c in before[1]]
    assert drawing_objects(loaded["Sheet"]) == before
    # and once more, from a loaded workbook
    loaded.save(path)
    assert drawing_objects(tabrix.load_workbook(path)["Sheet"]) == before


GROUP = ("<xdr:{kind}>{position}<xdr:grpSp><xdr:nvGrpSpPr/><xdr:grpSpPr><a:xfrm>"
         '<a:off x="1000" y="2000"/><a:ext cx="200000" cy="100000"/>'
         '<a:chOff x="1000" y="2000"/><a:chExt cx="100000" cy="50000"/></a:xfrm></xdr:grpSpPr>'
         '{pics}</xdr:grpSp><xdr:clientData/></xdr:{kind}>')


def group_pic(rid, x, y, cx, cy):
    return (f'<xdr:pic><xdr:blipFill><a:blip r:embed="{rid}"/></xdr:blipFill><xdr:spPr><a:xfrm>'
            f'<a:off x="{x}" y="{y}"/><a:ext cx="{cx}" cy="{cy}"/></a:xfrm></xdr:spPr></xdr:pic>')


def test_group_keeps_every_picture_and_absolute_anchor_is_read(tmp_path):
    pics = group_pic("rId1", 1000, 2000, 40000, 20000) + group_pic("rId2", 51000, 12000, 10000, 10000)
    grouped = GROUP.format(kind="twoCellAnchor", pics=pics,
                           position=anchor_pos("from", 2, 3, 100, 200) + anchor_pos("to", 9, 9))
    absolute = ('<xdr:absoluteAnchor><xdr:pos x="1905000" y="381000"/>'
                '<xdr:ext cx="952500" cy="476250"/>'
                + group_pic("rId2", 1905000, 381000, 952500, 476250)
                + "<xdr:clientData/></xdr:absoluteAnchor>")
    ws = drawing_book(tmp_path, drawing(grouped, absolute),
                      rels(("rId1", IMAGE, "../media/a.png"), ("rId2", IMAGE, "../media/b.png")),
                      {"xl/media/a.png": PNG, "xl/media/b.png": png(4, 4)})
    got = [(i.col, i.row, i.col_offset, i.row_offset, i.width, i.height, len(i.data))
           for i in ws.images]
    # group children are in the group's child space, here scaled by 2
    assert got == [(2, 3, 100, 200, 80000 // 9525, 40000 // 9525, len(PNG)),
                   (2, 3, 100 + 100000, 200 + 20000, 20000 // 9525, 20000 // 9525, len(png(4, 4))),
                   (0, 0, 1905000, 381000, 100, 50, len(png(4, 4)))]


def test_chart_two_cell_anchor_keeps_its_far_corner(tmp_path):
    frame = ("<xdr:twoCellAnchor>" + anchor_pos("from", 3, 5) + anchor_pos("to", 11, 22)
             + '<xdr:graphicFrame><a:graphic><a:graphicData><c:chart r:id="rId2"/>'
             "</a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor>")
    absolute = ('<xdr:absoluteAnchor><xdr:pos x="1219200" y="381000"/>'
                '<xdr:ext cx="3048000" cy="1905000"/><xdr:graphicFrame><xdr:xfrm>'
                '<a:off x="0" y="0"/><a:ext cx="0" cy="0"/></xdr:xfrm><a:graphic><a:graphicData>'
                '<c:chart r:id="rId2"/></a:graphicData></a:graphic></xdr:graphicFrame>'
                "<xdr:clientData/></xdr:absoluteAnchor>")
    ws = drawing_book(tmp_path, drawing(frame, absolute), rels(("rId2", CHART, "../charts/c.xml")),
                      {"xl/charts/c.xml": SCATTER_CHART})
    # an absolute position is placed over default-sized cells (64 by 20 pixels)
    assert [(c.from_col, c.from_row, c.to_col, c.to_row) for c in ws.charts] == [
        (3, 5, 11, 22), (2, 2, 7, 12)]


def title_xml(title):
    if title.startswith("="):  # linked to a cell: only its cached value
        return (f'<c:title><c:tx><c:strRef><c:f>S!$A$1</c:f><c:strCache><c:ptCount val="1"/>'
                f'<c:pt idx="0"><c:v>{title[1:]}</c:v></c:pt></c:strCache></c:strRef></c:tx></c:title>')
    return f"<c:title><c:tx><c:rich><a:p><a:r><a:t>{title}</a:t></a:r></a:p></c:rich></c:tx></c:title>"


def axis(tag, pos, title):
    t = title_xml(title) if title else ""
    p = f'<c:axPos val="{pos}"/>' if pos else ""
    return f"<c:{tag}><c:axId/>{p}{t}</c:{tag}>"


@pytest.mark.parametrize("axes, titles", [
    # scatter: two value axes, placed by their position, else by their order
    (axis("valAx", "b", "X") + axis("valAx", "l", "Y"), ("X", "Y")),
    (axis("valAx", "l", "Y") + axis("valAx", "b", "X"), ("X", "Y")),
    (axis("valAx", None, "X") + axis("valAx", None, "Y"), ("X", "Y")),
    (axis("valAx", "l", "Y") + axis("valAx", "b", None), (None, "Y")),
    # a category axis is the x axis, even along the left of a horizontal bar chart
    (axis("catAx", "l", "C") + axis("valAx", "b", "V"), ("C", "V")),
    (axis("valAx", "b", "V") + axis("dateAx", "b", "D"), ("D", "V")),
    (axis("catAx", "b", "=Linked") + axis("valAx", "l", "=Cell"), ("Linked", "Cell")),
])
def test_axis_titles(tmp_path, axes, titles):
    xml = (f"{DECL}<c:chartSpace {C} {A}><c:chart><c:plotArea><c:scatterChart><c:ser><c:yVal>"
           f"<c:numRef><c:f>S!$B$1</c:f></c:numRef></c:yVal></c:ser></c:scatterChart>{axes}"
           "</c:plotArea></c:chart></c:chartSpace>")
    [ch] = chart_book(tmp_path, xml).charts
    assert (ch.x_axis_title, ch.y_axis_title) == titles
    linked = xml.replace("<c:chart><c:plotArea>", "<c:chart>" + title_xml("=Top") + "<c:plotArea>")
    assert chart_book(tmp_path, linked).charts[0].title == "Top"


def test_group_transform_with_extreme_values(tmp_path):
    grouped = GROUP.format(kind="oneCellAnchor", position=anchor_pos("from", 1, 1),
                           pics=group_pic("rId1", -2147483648, 2147483647, 2147483647, 5))
    grouped = grouped.replace('cx="100000" cy="50000"', 'cx="1" cy="0"').replace(
        'cx="200000" cy="100000"', 'cx="2147483647" cy="2147483647"')
    [img] = drawing_book(tmp_path, drawing(grouped), rels(("rId1", IMAGE, "../media/a.png")),
                         {"xl/media/a.png": PNG}).images
    assert (img.col, img.row) == (1, 1)
    assert img.col_offset == -2147483648 and img.width == 2147483647 // 9525
    assert img.row_offset == 0  # no child height: the child space is unknown
