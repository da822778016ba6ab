"""Charts keep their data: series caches filled from the cells, and charts that
other programs draw with their data and colours."""
import datetime as dt
import os
import shutil
import subprocess
import xml.etree.ElementTree as ET

import pytest

import tabrix
from model_xlsx import saved_part
from oracles import SOFFICE, needs_libreoffice

C = "{http://schemas.openxmlformats.org/drawingml/2006/chart}"


def data_book():
    """Sales: texts in A, numbers in B (one gap), dates in C, booleans in D,
    a formula in E whose result is known, one whose result is not."""
    wb = tabrix.Workbook()
    ws = wb.create_sheet("Sales Data")
    for r, (name, units, day, ok) in enumerate([
            ("North", 120, dt.date(2026, 1, 5), True),
            ("South", None, dt.date(2026, 1, 6), False),
            ("East", 7.25, dt.date(2026, 1, 7), True)], start=2):
        ws.cell(row=r, column=1).value = name
        if units is not None:
            ws.cell(row=r, column=2).value = units
        ws.cell(row=r, column=3).value = day
        ws.cell(row=r, column=4).value = ok
    ws["B1"] = "Units"
    ws["B2"].number_format = "0.00"
    return wb, ws


def cache(ser, element):
    """(kind of reference, formatCode or None, ptCount, {idx: text}) of a series child."""
    ref = ser.find(f"{C}{element}/*")
    kind = ref.tag[len(C):]
    c = ref.find(C + ("numCache" if kind == "numRef" else "strCache"))
    points = {int(p.get("idx")): p.findtext(C + "v") for p in c.findall(C + "pt")}
    return kind, c.findtext(C + "formatCode"), int(c.find(C + "ptCount").get("val")), points


def saved_series(tmp_xlsx, wb, ws, kind, *series):
    chart = tabrix.Chart(type=kind)
    for s in series:
        chart.add_series(*s)
    ws.add_chart(chart, "H2")
    wb.save(tmp_xlsx)
    root = ET.fromstring(saved_part(tmp_xlsx, "xl/charts/chart1.xml"))
    return root.findall(f".//{C}ser")


@pytest.mark.parametrize("ref, element, expected", [
    # numbers with the first cell's format; the empty cell counts but has no point
    ("'Sales Data'!$B$2:$B$4", "val", ("numRef", "0.00", 3, {0: "120", 2: "7.25"})),
    # sheet names match in any case, as in formulas
    ("'SALES DATA'!$B$2:$B$4", "val", ("numRef", "0.00", 3, {0: "120", 2: "7.25"})),
    # dates are serials, shown through the default date format
    ("'Sales Data'!$C$2:$C$3", "val", ("numRef", "YYYY-MM-DD", 2, {0: "46027", 1: "46028"})),
    ("'Sales Data'!$D$2:$D$4", "val", ("numRef", "General", 3, {0: "1", 1: "0", 2: "1"})),
    # texts have no place among numbers
    ("'Sales Data'!$A$2:$A$4", "val", ("numRef", "General", 3, {})),
    # text categories are texts, numeric ones numbers (a date axis needs them so)
    ("'Sales Data'!$A$2:$A$4", "cat", ("strRef", None, 3, {0: "North", 1: "South", 2: "East"})),
    ("'Sales Data'!$C$2:$C$4", "cat", ("numRef", "YYYY-MM-DD", 3,
                                       {0: "46027", 1: "46028", 2: "46029"})),
    # a whole column reaches as far as the sheet's cells
    ("'Sales Data'!$A:$A", "cat", ("strRef", None, 4, {1: "North", 2: "South", 3: "East"})),
    # a two-column area is read row by row
    ("'Sales Data'!$A$2:$B$3", "cat", ("strRef", None, 4,
                                       {0: "North", 1: "120", 2: "South"})),
    # without a sheet the chart's own sheet is meant
    ("$B$2:$B$4", "val", ("numRef", "0.00", 3, {0: "120", 2: "7.25"})),
    # references that name no cells here keep an empty cache
    ("Elsewhere!$B$2:$B$4", "val", ("numRef", "General", 0, {})),
    ("[1]Sales!$B$2:$B$4", "val", ("numRef", "General", 0, {})),
    ("('Sales Data'!$B$2,'Sales Data'!$B$4)", "val", ("numRef", "General", 0, {})),
])
def test_series_caches_hold_the_cells(tmp_xlsx, ref, element, expected):
    wb, ws = data_book()
    values, categories = (ref, None) if element == "val" else ("'Sales Data'!$B$2:$B$4", ref)
    (ser,) = saved_series(tmp_xlsx, wb, ws, "bar", (values, categories))
    assert cache(ser, element) == expected


def test_title_formula_results_and_scatter_caches(tmp_xlsx):
    wb, ws = data_book()
    ws["E2"] = "=B2*2"
    ws["F2"] = 3
    (bar,) = saved_series(tmp_xlsx, wb, ws, "bar",
                          ("'Sales Data'!$E$2:$F$2", None, "'Sales Data'!$B$1"))
    # a formula without a known result has no point
    assert cache(bar, "val") == ("numRef", "General", 2, {1: "3"})
    assert cache(bar, "tx") == ("strRef", None, 1, {0: "Units"})

    wb, ws = data_book()
    (xy,) = saved_series(tmp_xlsx, wb, ws, "scatter", ("'Sales Data'!$B$2:$B$4",
                                                       "'Sales Data'!$C$2:$C$4"))
    assert cache(xy, "xVal")[:3] == ("numRef", "YYYY-MM-DD", 3)
    assert cache(xy, "yVal")[2:] == (3, {0: "120", 2: "7.25"})


def test_caches_follow_cells_changed_after_the_chart_was_added(tmp_xlsx):
    wb, ws = data_book()
    chart = tabrix.Chart(type="line")
    chart.add_series("'Sales Data'!$B$2:$B$4", "'Sales Data'!$A$2:$A$4")
    ws.add_chart(chart)
    ws["B3"] = 5
    ws["A2"] = "Nord"
    wb.save(tmp_xlsx)
    (ser,) = ET.fromstring(saved_part(tmp_xlsx, "xl/charts/chart1.xml")).findall(f".//{C}ser")
    assert cache(ser, "val")[3] == {0: "120", 1: "5", 2: "7.25"}
    assert cache(ser, "cat")[3] == {0: "Nord", 1: "South", 2: "East"}


@pytest.mark.parametrize("kind", ["pie", "doughnut"])
def test_each_slice_has_its_own_colour(tmp_xlsx, kind):
    wb, ws = data_book()
    (ser,) = saved_series(tmp_xlsx, wb, ws, kind,
                          ("'Sales Data'!$B$2:$B$4", "'Sales Data'!$A$2:$A$4"))
    colours = [p.find(".//{*}srgbClr").get("val") for p in ser.findall(C + "dPt")]
    assert len(colours) == 3 and len(set(colours)) == 3


# ---------------------------------------------------------------- LibreOffice draws them

SERIES_BLUE = (0x4F, 0x81, 0xBD)


def coloured_pixels(ppm, colour):
    """Pixels of a binary PPM close to colour."""
    parts = ppm.split(maxsplit=4)
    assert parts[0] == b"P6"
    width, height, pixels = int(parts[1]), int(parts[2]), parts[4]
    count = 0
    for i in range(0, width * height * 3, 3):
        r, g, b = pixels[i], pixels[i + 1], pixels[i + 2]
        if abs(r - colour[0]) < 40 and abs(g - colour[1]) < 40 and abs(b - colour[2]) < 40:
            count += 1
    return count


def rendered_blue(paths, work, colours=(SERIES_BLUE,)):
    """{path: [pixels of each colour on its first page]} as LibreOffice prints them."""
    profile = os.path.join(work, "profile")
    subprocess.run([SOFFICE, "--headless", "--norestore", f"-env:UserInstallation=file://{profile}",
                    "--convert-to", "pdf", "--outdir", work, *paths], cwd=work, check=True,
                   timeout=180, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = {}
    for p in paths:
        pdf = os.path.join(work, os.path.basename(p)[:-len(".xlsx")] + ".pdf")
        ppm = subprocess.run(["pdftoppm", "-r", "40", "-f", "1", "-l", "1", pdf],
                             check=True, stdout=subprocess.PIPE).stdout
        out[p] = [coloured_pixels(ppm, c) for c in colours]
    return out


@needs_libreoffice
@pytest.mark.skipif(shutil.which("pdftoppm") is None, reason="pdftoppm (poppler-utils) is missing")
def test_libreoffice_draws_charts_made_in_code_with_their_data(tmp_path):
    # A workbook made in code has no theme: series coloured through it were
    # drawn without any fill, so the charts showed axes only.
    paths = []
    for kind in ("bar", "line", "pie", "scatter"):
        wb = tabrix.Workbook()
        ws = wb.create_sheet("Data")
        for r, (name, units) in enumerate([("A", 3), ("B", 7), ("C", 5), ("D", 9)], start=1):
            ws.cell(row=r, column=1).value = name
            ws.cell(row=r, column=2).value = units
        chart = tabrix.Chart(type=kind, title=kind)
        chart.add_series("Data!$B$1:$B$4", "Data!$A$1:$A$4", "Units")
        ws.add_chart(chart, "A6")
        paths.append(str(tmp_path / f"{kind}.xlsx"))
        wb.save(paths[-1])
    drawn = rendered_blue(paths, str(tmp_path))
    assert all(n > 20 for (n,) in drawn.values()), drawn


# ---------------------------------------------------------------- loaded charts and drawings

XDR = "{http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing}"
PNG = (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + (4).to_bytes(4, "big") + (3).to_bytes(4, "big")
       + b"\x08\x02\x00\x00\x00" + b"\x00" * 16)


def xlsxwriter_book(path, textboxes=True, picture=False):
    """Data!A1:C5 with a column chart of B by A, and around it text boxes and a
    linked picture that the model does not represent."""
    xlsxwriter = pytest.importorskip("xlsxwriter")
    book = xlsxwriter.Workbook(str(path))
    ws = book.add_worksheet("Data")
    for r in range(5):
        ws.write_row(r, 0, [f"c{r}", r + 1, (r + 1) * 2])
    ws.write_formula("D1", "=B1*10", None, 10)
    if textboxes:
        ws.insert_textbox("E2", "Kept <text> & more", {"width": 200, "height": 60})
    chart = book.add_chart({"type": "column"})
    chart.add_series({"values": "=Data!$B$1:$B$5", "categories": "=Data!$A$1:$A$5",
                      "name": "=Data!$A$1", "fill": {"color": "#FF0000"}})
    chart.add_series({"values": "=Data!$C$1:$C$5", "data_labels": {"value": True}})
    chart.set_title({"name": "Kept title"})
    ws.insert_chart("E8", chart)
    if picture:
        import io
        ws.insert_image("M20", "p.png", {"image_data": io.BytesIO(PNG),
                                        "url": "https://example.com/"})
    if textboxes:
        # a link to a place in the workbook is a relationship without a part
        ws.insert_textbox("M2", "second box", {"url": "internal:Data!A1"})
    book.close()
    return str(path)


def parts(path):
    import zipfile
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist()}


def chart_and_drawing(path):
    p = parts(path)
    chart = next(v for k, v in p.items() if k.startswith("xl/charts/chart"))
    drawing = next(v for k, v in p.items() if k.startswith("xl/drawings/drawing"))
    return chart, drawing


def test_loaded_chart_and_drawing_come_back_byte_for_byte(tmp_path):
    src = xlsxwriter_book(tmp_path / "in.xlsx", picture=True)
    out = str(tmp_path / "out.xlsx")
    wb = tabrix.load_workbook(src)
    wb["Data"]["H30"] = "a cell the chart does not read"
    wb.save(out)
    assert chart_and_drawing(out) == chart_and_drawing(src)
    # the picture's link outside the package stays with its id
    rels = ET.fromstring(parts(out)["xl/drawings/_rels/drawing1.xml.rels"])
    link = [r for r in rels if r.get("TargetMode") == "External"]
    assert [r.get("Target") for r in link] == ["https://example.com/"]
    assert link[0].get("Id") in parts(out)["xl/drawings/drawing1.xml"].decode()
    assert "#Data!A1" in [r.get("Target") for r in rels]


def series_points(chart_xml):
    root = ET.fromstring(chart_xml)
    out = []
    for ser in root.iter(C + "ser"):
        caches = {}
        for child in ser:
            for cache in child.iter():
                if cache.tag in (C + "numCache", C + "strCache"):
                    name = child.tag[len(C):]
                    caches[name] = (cache.find(C + "ptCount").get("val"),
                                    {p.get("idx"): p.findtext(C + "v") for p in cache.iter(C + "pt")})
        out.append(caches)
    return out


def test_changed_cells_refresh_only_the_caches_that_read_them(tmp_path):
    src = xlsxwriter_book(tmp_path / "in.xlsx")
    wb = tabrix.load_workbook(src)
    ws = wb["Data"]
    ws["B2"] = 42
    ws["A1"] = "renamed"
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    before, after = (chart_and_drawing(p)[0] for p in (src, out))
    was, now = series_points(before), series_points(after)
    assert now[0]["val"] == ("5", {**was[0]["val"][1], "1": "42"})
    assert now[0]["cat"] == ("5", {**was[0]["cat"][1], "0": "renamed"})
    assert now[0]["tx"] == ("1", {"0": "renamed"})
    assert now[1] == was[1]
    # everything but the points is as the part had it: fill, labels, title
    strip = lambda x: re_points.sub(b"", x)
    assert strip(before) == strip(after)
    assert b'<a:srgbClr val="FF0000"/>' in after


import re
re_points = re.compile(rb"<c:pt idx=\"\d+\"><c:v>[^<]*</c:v></c:pt>")


def test_inserted_rows_move_the_references_anchors_and_shapes(tmp_path):
    src = xlsxwriter_book(tmp_path / "in.xlsx")
    wb = tabrix.load_workbook(src)
    wb["Data"].insert_rows(1, 2)
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    chart, drawing = chart_and_drawing(out)
    root = ET.fromstring(chart)
    assert [f.text for f in root.iter(C + "f")] == [
        "Data!$A$3", "Data!$A$3:$A$7", "Data!$B$3:$B$7", "Data!$C$3:$C$7"]
    # the cells moved with the references, so the points are the same
    assert series_points(chart) == series_points(chart_and_drawing(src)[0])
    rows = [(a.findtext(f"{XDR}from/{XDR}row"), a.findtext(f"{XDR}to/{XDR}row"))
            for a in ET.fromstring(drawing)]
    assert rows == [("9", "23"), ("3", "6"), ("3", "9")]
    texts = [t.text for t in ET.fromstring(drawing).iter("{http://schemas.openxmlformats.org/drawingml/2006/main}t")]
    assert texts == ["Kept <text> & more", "second box"]
    back = tabrix.load_workbook(out)["Data"].charts[0]
    assert back.series[0]["values"] == "Data!$B$3:$B$7" and back.from_row == 9


def test_pictures_and_charts_added_in_code_follow_the_kept_anchors(tmp_path):
    src = xlsxwriter_book(tmp_path / "in.xlsx", picture=True)
    wb = tabrix.load_workbook(src)
    ws = wb["Data"]
    ws.add_image(tabrix.Image(PNG), "A20")
    chart = tabrix.Chart("line")
    chart.add_series("Data!$C$1:$C$5")
    ws.add_chart(chart, "A30")
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    p = parts(out)
    drawing = ET.fromstring(p["xl/drawings/drawing1.xml"])
    kinds = [next(c.tag[len(XDR):] for c in a if c.tag[len(XDR):] in ("sp", "pic", "graphicFrame"))
             for a in drawing]
    assert kinds[-2:] == ["pic", "graphicFrame"]
    assert kinds[:-2] == ["pic", "graphicFrame", "sp", "sp"]  # as XlsxWriter placed them
    ids = [e.get("id") for e in drawing.iter(XDR + "cNvPr")]
    assert len(ids) == len(set(ids))
    rels = {r.get("Id"): r.get("Target") for r in ET.fromstring(p["xl/drawings/_rels/drawing1.xml.rels"])}
    used = [v for e in drawing.iter() for k, v in e.attrib.items()
            if k.endswith("}embed") or k.endswith("}id")]
    assert set(used) <= set(rels) and len(rels) == 6
    for target in rels.values():
        assert target.startswith(("https:", "#")) or "xl/" + target[3:] in p
    back = tabrix.load_workbook(out)["Data"]
    assert (len(back.images), len(back.charts)) == (2, 2)


def test_shapes_of_a_drawing_without_pictures_or_charts_are_kept(tmp_path):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    src = str(tmp_path / "in.xlsx")
    book = xlsxwriter.Workbook(src)
    book.add_worksheet("Only shapes").insert_textbox("B2", "alone")
    book.close()
    out = str(tmp_path / "out.xlsx")
    tabrix.load_workbook(src).save(out)
    assert chart_drawing_only(out) == chart_drawing_only(src)


def chart_drawing_only(path):
    return next(v for k, v in parts(path).items() if k.startswith("xl/drawings/drawing"))


def test_a_copied_sheet_keeps_the_drawing_and_charts(tmp_path):
    src = xlsxwriter_book(tmp_path / "in.xlsx", picture=True)
    wb = tabrix.load_workbook(src)
    wb.copy_worksheet(wb["Data"])
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    p = parts(out)
    charts = sorted(v for k, v in p.items() if k.startswith("xl/charts/chart"))
    drawings = [v for k, v in sorted(p.items()) if re.match(r"xl/drawings/drawing\d+\.xml$", k)]
    original_chart, original_drawing = chart_and_drawing(src)
    assert charts == [original_chart] * 2 and drawings == [original_drawing] * 2
    back = tabrix.load_workbook(out)
    assert [(len(s.images), len(s.charts)) for s in back] == [(1, 1), (1, 1)]


@needs_libreoffice
@pytest.mark.skipif(shutil.which("pdftoppm") is None, reason="pdftoppm (poppler-utils) is missing")
def test_libreoffice_draws_a_loaded_chart_with_its_data_and_colours(tmp_path):
    # The first series is red in the chart part, the second takes the
    # theme's second accent colour.
    src = xlsxwriter_book(tmp_path / "in.xlsx", textboxes=False)
    out = str(tmp_path / "out.xlsx")
    wb = tabrix.load_workbook(src)
    wb["Data"]["H30"] = "an edit elsewhere"
    wb.save(out)
    drawn = rendered_blue([src, out], str(tmp_path), colours=[(0xFF, 0, 0), (0xC0, 0x50, 0x4D)])
    for before, after in zip(drawn[src], drawn[out]):
        assert before > 50 and abs(after - before) <= before * 0.05, drawn


def test_a_chart_whose_related_parts_are_gone_is_saved_from_the_model_with_a_warning(tmp_path):
    import zipfile
    src = xlsxwriter_book(tmp_path / "in.xlsx", textboxes=False)
    broken = str(tmp_path / "broken.xlsx")
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(broken, "w") as zout:
        for item in zin.namelist():
            zout.writestr(item, zin.read(item))
        zout.writestr("xl/charts/_rels/chart1.xml.rels",
                      '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                      'relationships"><Relationship Id="rId1" Type="http://schemas.microsoft.com/'
                      'office/2011/relationships/chartColorStyle" Target="colors1.xml"/>'
                      '</Relationships>')
    wb = tabrix.load_workbook(broken)
    out = str(tmp_path / "out.xlsx")
    with pytest.warns(UserWarning, match="^chart formatting dropped on save: a chart of sheet 'Data'"):
        wb.save(out)
    chart, _ = chart_and_drawing(out)
    assert b"Kept title" in chart and b"FF0000" not in chart
    assert tabrix.load_workbook(out)["Data"].charts[0].title == "Kept title"


def test_a_chart_sheet_chart_follows_its_cells(tmp_path):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    src = str(tmp_path / "in.xlsx")
    book = xlsxwriter.Workbook(src)
    ws = book.add_worksheet("Data")
    ws.write_column("A1", [1, 2, 3])
    chart = book.add_chart({"type": "line"})
    chart.add_series({"values": "=Data!$A$1:$A$3"})
    book.add_chartsheet("Plot").set_chart(chart)
    book.close()
    wb = tabrix.load_workbook(src)
    same, changed = str(tmp_path / "same.xlsx"), str(tmp_path / "changed.xlsx")
    wb.save(same)
    wb["Data"]["A2"] = 20
    wb.save(changed)
    chart_of = lambda p: next(v for k, v in parts(p).items() if k.startswith("xl/charts/chart"))
    assert chart_of(same) == chart_of(src)
    assert series_points(chart_of(changed))[0]["val"] == ("3", {"0": "1", "1": "20", "2": "3"})
