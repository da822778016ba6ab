import re
import struct
import threading

import pytest

import tabrix
from tabrix import Chart, Comment, Image

from model_xlsx import saved_part
from oracles import assert_parts_parse, libreoffice_resave, needs_libreoffice


def png(width=100, height=50):
    return (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR"
            + struct.pack(">II", width, height) + b"\x08\x02\x00\x00\x00" + b"\x00" * 4)


JPEG = b"\xff\xd8\xff\xe0" + b"\x00" * 16
GIF = b"GIF89a" + struct.pack("<HH", 7, 9) + b"\x00" * 8


# ---------------------------------------------------------------- Image

@pytest.mark.parametrize("data, fmt, ext", [
    (png(), None, "png"), (JPEG, None, "jpeg"), (GIF, None, "gif"),
    (b"BM" + b"\x00" * 30, "JPG", "jpeg"), (png(), "Png", "png"), (bytearray(GIF), "gif", "gif"),
])
def test_image_from_bytes(data, fmt, ext):
    img = Image(data, format=fmt) if fmt else Image(data)
    assert (img.ext, img.filename, img.data) == (ext, None, bytes(data))
    assert (img.col, img.row, img.width, img.height, img.col_offset, img.row_offset) == (0,) * 6


def test_image_from_memoryview_ignores_data_argument():
    img = Image(memoryview(png()), data=b"other")
    assert img.data == png()


@pytest.mark.parametrize("data, fmt, message", [
    (b"BM" + b"\x00" * 30, None, "Cannot determine image format from bytes-like input: unrecognised magic "
     "bytes. Pass a recognisable PNG/JPEG/GIF image, or supply an explicit "
     'format="png"|"jpeg"|"gif" keyword argument.'),
    (b"", None, "Cannot determine image format"),
    (png(), "bmp", 'Unsupported format bmp: expected one of "png", "jpeg", "gif"'),
    (png(), "TIFF", 'Unsupported format TIFF: expected one of "png", "jpeg", "gif"'),
])
def test_image_bytes_errors(data, fmt, message):
    kwargs = {"format": fmt} if fmt else {}
    with pytest.raises(ValueError, match=f"^{re.escape(message)}"):
        Image(data, **kwargs)


def test_image_failed_constructor_leaves_no_bytes():
    img = Image(png())
    with pytest.raises(ValueError):
        img.__init__(b"junk-bytes")
    assert img.data is None and img.ext == ""


def test_image_first_argument_type():
    with pytest.raises(TypeError, match=re.escape(
            "Image() first argument must be a str (file path) or a bytes-like object (raw image data)")):
        Image(12)
    with pytest.raises(TypeError):
        Image("x.png", data=None)
    with pytest.raises(TypeError):
        Image()


@pytest.mark.parametrize("name, ext", [
    ("photo.JPG", "jpeg"), ("a.b.Png", "png"), ("noext", ""), ("trailing.", ""),
    ("pic.extension", "extensi"), ("dir.v2/photo", ""),
    ("pic.ééééé", "ééé"),  # cut between characters, not inside one
])
def test_image_ext_from_path(tmp_path, name, ext):
    path = tmp_path / name
    path.parent.mkdir(exist_ok=True)
    path.write_bytes(png())
    img = Image(str(path))
    assert (img.ext, img.filename, img.data) == (ext, str(path), png())


def test_image_path_with_data_never_opens_the_file(tmp_path):
    path = str(tmp_path / "missing.gif")
    img = Image(path, data=GIF, col=3, row=4, width=10, height=20, col_offset=5, row_offset=6)
    assert (img.data, img.ext, img.filename) == (GIF, "gif", path)
    assert (img.col, img.row, img.width, img.height, img.col_offset, img.row_offset) == (3, 4, 10, 20, 5, 6)


def test_image_path_errors(tmp_path):
    missing = str(tmp_path / "missing.png")
    with pytest.raises(IOError, match=f"^Cannot open image file: {re.escape(missing)}$"):
        Image(missing)
    empty = tmp_path / "empty.png"
    empty.write_bytes(b"")
    with pytest.raises(ValueError, match=f"^Empty image file: {re.escape(str(empty))}$"):
        Image(str(empty))
    with pytest.raises(IOError, match=f"^Cannot open image file: {re.escape(str(tmp_path))}$"):
        Image(str(tmp_path))
    with pytest.raises(ValueError, match="embedded null character"):
        Image("a\0.png")
    img = Image(png())
    with pytest.raises(IOError):
        img.__init__(missing)
    assert (img.filename, img.ext, img.data) == (missing, "png", None)


def test_image_attributes():
    img = Image(png())
    img.col = 7
    assert img.col == 7
    for attr in ("data", "filename", "ext"):
        with pytest.raises(AttributeError):
            setattr(img, attr, None)


# ---------------------------------------------------------------- add_image

@pytest.mark.parametrize("anchor, col, row", [
    ("C5", 2, 4), ("c5", 2, 4), ("D", 3, 8), ("12", 6, 11), (None, 6, 8),
    ("$B$2", 1, 1), ("AA10", 26, 9),
])
def test_add_image_anchor(ws, anchor, col, row):
    ws.add_image(Image(png(), col=6, row=8), anchor)
    got = ws.images[0]
    assert (got.col, got.row) == (col, row)


def test_negative_position_is_refused(ws):
    with pytest.raises(ValueError, match="^col must be from 0 to 16383, not -4$"):
        Image(png(), col=-4, row=-2)
    img = Image(png())
    with pytest.raises(ValueError, match="^row must be from 0 to 1048575, not -2$"):
        img.row = -2
    ws.add_image(img)
    assert (ws.images[0].col, ws.images[0].row) == (0, 0)


def test_images_read_back(ws):
    img = Image(png(), width=100, col_offset=9525, row_offset=3)
    ws.add_image(img, anchor="B2")
    ws.add_image(Image(GIF))
    img.width = 5  # the sheet holds its own copy
    first, second = ws.images
    assert (first.col, first.row, first.width, first.height, first.col_offset, first.row_offset) == \
        (1, 1, 100, 0, 9525, 3)
    assert (first.ext, first.filename, first.data) == ("png", None, png())
    assert second.ext == "gif" and ws.images[0] is not first


def test_image_extent_in_the_drawing(wb, ws, tmp_xlsx):
    ws.add_image(Image(png(100, 50), width=100), "A1")
    wb.save(tmp_xlsx)
    drawing = saved_part(tmp_xlsx, "xl/drawings/drawing1.xml")
    assert re.search(r'<xdr:ext cx="%d" cy="%d"' % (100 * 9525, 50 * 9525), drawing)


def test_image_without_extension_is_saved_as_png(wb, ws, tmp_path, tmp_xlsx):
    path = tmp_path / "picture"
    path.write_bytes(png())
    ws.add_image(Image(str(path)))
    assert ws.images[0].ext == "png"
    wb.save(tmp_xlsx)
    import zipfile
    assert "xl/media/image1.png" in zipfile.ZipFile(tmp_xlsx).namelist()


def test_add_image_argument_errors(ws):
    with pytest.raises(TypeError):
        ws.add_image(png())
    with pytest.raises(TypeError):
        ws.add_image(image=Chart(), anchor="A1")


def test_image_without_bytes_is_refused(ws):
    for img in (Image(b"", format="png"), Image.__new__(Image)):
        with pytest.raises(ValueError, match="^Image has no data$"):
            ws.add_image(img)
    assert ws.images == []


def test_huge_display_size_does_not_wrap(ws):
    ws.add_image(Image(png(), width=2**31 - 1, height=300000))
    got = ws.images[0]
    assert got.width > 0 and got.height > 0


# ---------------------------------------------------------------- Comment

def test_comment_constructor():
    c = Comment("note")
    assert (c.text, c.author) == ("note", "")
    c = Comment("note", None)
    assert c.author == ""
    c = Comment(text="t", author="me")
    assert (c.text, c.author) == ("t", "me")
    with pytest.raises(TypeError):
        Comment()
    with pytest.raises(TypeError):
        Comment(3)
    with pytest.raises(ValueError, match="embedded null character"):
        Comment("a\0b")
    with pytest.raises(AttributeError):
        c.text = "x"


def test_cell_comment(ws):
    cell = ws["B3"]
    empty_extent = (ws.max_row, ws.max_column)
    assert cell.comment is None
    cell.comment = Comment("first", "ann")
    a, b = cell.comment, ws["B3"].comment
    assert a is not b and (a.text, a.author) == (b.text, b.author) == ("first", "ann")
    assert (ws.max_row, ws.max_column) == empty_extent  # no cell record is made
    cell.comment = Comment("second", "bob")
    ws["A1"].comment = Comment("other")
    assert [(c.text, c.author) for c in ws.comments] == [("second", "bob"), ("other", "")]
    cell.comment = None
    assert cell.comment is None and [c.text for c in ws.comments] == ["other"]
    del ws["A1"].comment
    assert ws.comments == []
    ws["C3"].comment = None  # nothing to remove


def test_cell_comment_type_error(ws):
    with pytest.raises(TypeError, match="^comment must be a Comment or None$"):
        ws["A1"].comment = "note"


def test_comments_survive_save_and_load(wb, ws, tmp_xlsx):
    ws["A1"] = 1
    ws["B2"].comment = Comment("hello <world> & co", "Ann")
    wb.save(tmp_xlsx)
    back = tabrix.load_workbook(tmp_xlsx).active
    c = back["B2"].comment
    assert (c.text, c.author) == ("hello <world> & co", "Ann")


# ---------------------------------------------------------------- Chart

def test_chart_defaults_and_constructor():
    c = Chart()
    assert (c.type, c.bar_dir, c.grouping, c.title, c.x_axis_title, c.y_axis_title) == \
        ("bar", "col", "clustered", None, None, None)
    assert (c.show_legend, c.from_col, c.from_row, c.to_col, c.to_row, c.series) == (1, 0, 0, 0, 0, [])
    assert Chart(type=None).type == "bar"
    c = Chart("line", "T", "bar", "stacked", 0, "X", "Y")
    assert (c.type, c.title, c.bar_dir, c.grouping, c.show_legend, c.x_axis_title, c.y_axis_title) == \
        ("line", "T", "bar", "stacked", 0, "X", "Y")
    c.__init__(title=None)  # the constructor replaces every field, as every value type's does
    assert (c.type, c.title, c.show_legend) == ("bar", None, 1)


@pytest.mark.parametrize("attr, value", [
    ("type", "radar"), ("title", "v"), ("bar_dir", "bar"), ("grouping", "standard"),
    ("x_axis_title", "v"), ("y_axis_title", "v"),
])
def test_chart_text_attributes(attr, value):
    c = Chart()
    setattr(c, attr, value)
    assert getattr(c, attr) == value
    setattr(c, attr, None)
    assert getattr(c, attr) is None
    with pytest.raises(TypeError, match=f"^{attr} must be a str or None$"):
        setattr(c, attr, 1)
    with pytest.raises(TypeError, match="^cannot delete attribute$"):
        delattr(c, attr)


def test_chart_series():
    c = Chart()
    assert c.add_series("Sheet!$B$1:$B$3") is None
    c.add_series("Sheet!$C$1:$C$3", categories="Sheet!$A$1:$A$3", title="Sales")
    c.add_series(None)
    assert c.series == [
        {"values": "Sheet!$B$1:$B$3", "categories": None, "title": None},
        {"values": "Sheet!$C$1:$C$3", "categories": "Sheet!$A$1:$A$3", "title": "Sales"},
        {"values": None, "categories": None, "title": None},
    ]
    c.series.clear()  # the chart's own list
    assert c.series == []
    with pytest.raises(AttributeError):
        c.series = []
    with pytest.raises(TypeError):
        c.add_series()


def test_add_chart_and_read_back(ws):
    c = Chart(type="pie", title="Share", show_legend=0)
    c.from_col, c.from_row, c.to_col, c.to_row = 1, 2, 8, 9
    c.add_series("Sheet!$B$1:$B$3", "Sheet!$A$1:$A$3", "S1")
    c.series.append({"values": "Sheet!$C$1:$C$3"})  # missing keys count as absent
    ws.add_chart(c)
    ws.add_chart(c, anchor="E5", to_anchor="K20")
    c.title = "changed"
    first, second = ws.charts
    assert (first.type, first.title, first.show_legend, first.bar_dir, first.grouping) == \
        ("pie", "Share", 0, "col", "clustered")
    assert (first.from_col, first.from_row, first.to_col, first.to_row) == (1, 2, 8, 9)
    assert (second.from_col, second.from_row, second.to_col, second.to_row) == (4, 4, 10, 19)
    assert first.series == [
        {"values": "Sheet!$B$1:$B$3", "categories": "Sheet!$A$1:$A$3", "title": "S1"},
        {"values": "Sheet!$C$1:$C$3", "categories": None, "title": None},
    ]


def test_chart_without_type_texts_uses_defaults(ws):
    c = Chart()
    c.type = None
    c.bar_dir = None
    c.grouping = None
    ws.add_chart(c)
    got = ws.charts[0]
    assert (got.type, got.bar_dir, got.grouping) == ("bar", "col", "clustered")


@pytest.mark.parametrize("bad, message", [
    ([1], "chart series must be dicts"),
    ([{"values": 5}], "series 'values' must be a str or None"),
    ([{"values": "A1", "title": b"x"}], "series 'title' must be a str or None"),
])
def test_add_chart_bad_series(ws, bad, message):
    c = Chart()
    c.series.extend(bad)
    with pytest.raises(TypeError, match=f"^{re.escape(message)}"):
        ws.add_chart(c)
    assert ws.charts == []


def test_chart_automatic_extent(wb, ws, tmp_xlsx):
    c = Chart()
    c.add_series("Sheet!$A$1:$A$3")
    ws.add_chart(c, "C4")
    wb.save(tmp_xlsx)
    drawing = saved_part(tmp_xlsx, "xl/drawings/drawing1.xml")
    assert re.search(r"<xdr:from><xdr:col>2</xdr:col>.*?<xdr:row>3</xdr:row>", drawing)
    assert re.search(r"<xdr:to><xdr:col>12</xdr:col>.*?<xdr:row>18</xdr:row>", drawing)


def test_save_refused_while_series_keys_compare(tmp_path):
    wb = tabrix.Workbook()
    ws = wb.create_sheet()
    for _ in range(60000):
        ws.append([1.5, "text", 3, "more text", 4.25, True, "x", 8, 9.5, "y"])
    errors = []

    def save():
        try:
            wb.save(str(tmp_path / "big.xlsx"))
        except RuntimeError as e:
            errors.append(e)

    worker = threading.Thread(target=save)

    class StartsASave(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            if worker.ident is None:
                worker.start()
                worker.join()
            return str.__eq__(self, other)

    c = Chart()
    c.series.append({StartsASave("values"): "Sheet!$A$1:$A$3"})
    ws.add_chart(c)
    assert len(errors) == 1 and "in use by a call" in str(errors[0])
    assert len(ws.charts) == 1


def test_add_chart_argument_errors(ws):
    with pytest.raises(TypeError):
        ws.add_chart(Image(png()))
    with pytest.raises(TypeError):
        ws.add_chart(Chart(), 5)


def test_pictures_and_charts_survive_save_and_load(wb, ws, tmp_xlsx):
    for r, v in enumerate([3, 5, 7], 1):
        ws.cell(r, 1).value = v
    ws.add_image(Image(png(20, 10), width=40), "D2")
    c = Chart(type="line", title="Trend")
    c.add_series("Sheet!$A$1:$A$3", title="T")
    ws.add_chart(c, "F2", "M15")
    wb.save(tmp_xlsx)
    back = tabrix.load_workbook(tmp_xlsx).active
    (img,) = back.images
    assert (img.col, img.row, img.width, img.ext, img.data) == (3, 1, 40, "png", png(20, 10))
    (chart,) = back.charts
    assert (chart.type, chart.title, chart.from_col, chart.from_row) == ("line", "Trend", 5, 1)
    assert chart.series[0]["values"] == "Sheet!$A$1:$A$3"


@needs_libreoffice
def test_libreoffice_keeps_pictures_charts_and_comments(wb, ws, tmp_xlsx, tmp_path):
    for r, v in enumerate([3, 5, 7], 1):
        ws.cell(r, 1).value = v
    ws.add_image(Image(png(20, 10)), "D2")
    c = Chart(type="bar", title="Totals")
    c.add_series("Sheet!$A$1:$A$3", title="T")
    ws.add_chart(c, "F2")
    ws["A1"].comment = Comment("check this", "Ann")
    wb.save(tmp_xlsx)
    assert_parts_parse(tmp_xlsx)
    back = tabrix.load_workbook(libreoffice_resave(tmp_xlsx, str(tmp_path))).active
    assert len(back.images) == 1 and back.images[0].data == png(20, 10)
    assert len(back.charts) == 1 and back.charts[0].series[0]["values"] == "Sheet!$A$1:$A$3"
    assert back["A1"].comment.text == "check this"
