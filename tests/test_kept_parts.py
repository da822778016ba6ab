"""Parts and workbook elements the model does not hold come back from a save
as they were loaded: byte for byte, with their content types and
relationships, re-pointed at the parts as saved."""
import datetime as dt
import io
import posixpath
import re
import warnings
import xml.etree.ElementTree as ET
import zipfile

import pytest

import tabrix
from tabrix import cli
from reader_fixtures import (CHARTSHEET, DECL, MAIN_NS, PKG_REL_NS, REL_NS, WORKSHEET, rels,
                             sheet, workbook, write_package)

CT_NS = "http://schemas.openxmlformats.org/package/2006/content-types"
THEME = REL_NS + "/theme"
PIVOT_TABLE = REL_NS + "/pivotTable"
PIVOT_CACHE = REL_NS + "/pivotCacheDefinition"
PIVOT_RECORDS = REL_NS + "/pivotCacheRecords"
PRINTER = REL_NS + "/printerSettings"
CUSTOM_XML = REL_NS + "/customXml"
CUSTOM_XML_PROPS = REL_NS + "/customXmlProps"
DRAWING = REL_NS + "/drawing"
CHART = REL_NS + "/chart"
VBA = "http://schemas.microsoft.com/office/2006/relationships/vbaProject"
THUMBNAIL = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail"
OFFICE_DOCUMENT = REL_NS + "/officeDocument"

PIVOT_CACHE_XML = ('<pivotCacheDefinition xmlns="%s" xmlns:r="%s" r:id="rId1">'
                   '<cacheSource type="worksheet"><worksheetSource ref="A1:B3" sheet="Data"/>'
                   '</cacheSource></pivotCacheDefinition>' % (MAIN_NS, REL_NS))


def content_types(overrides, defaults=()):
    out = [DECL, f'<Types xmlns="{CT_NS}">',
           '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>',
           '<Default Extension="xml" ContentType="application/xml"/>']
    out += [f'<Default Extension="{e}" ContentType="{t}"/>' for e, t in defaults]
    out += [f'<Override PartName="/{n}" ContentType="{t}"/>' for n, t in overrides.items()]
    out.append("</Types>")
    return "".join(out)


def ct(kind):
    return f"application/vnd.openxmlformats-officedocument.{kind}"


class Package:
    """A saved package read back: parts, content types and relationships."""

    def __init__(self, data):
        self.zip = zipfile.ZipFile(io.BytesIO(data))
        self.names = {n.lower(): n for n in self.zip.namelist()}
        types = ET.fromstring(self.zip.read("[Content_Types].xml"))
        self.defaults = {e.get("Extension").lower(): e.get("ContentType")
                         for e in types if e.tag.endswith("Default")}
        self.overrides = {e.get("PartName").lstrip("/").lower(): e.get("ContentType")
                          for e in types if e.tag.endswith("Override")}

    def read(self, name):
        return self.zip.read(self.names[name.lower()])

    def content_type(self, name):
        ext = name.rsplit(".", 1)[-1].lower()
        return self.overrides.get(name.lower(), self.defaults.get(ext))

    def rels(self, source):
        folder, file = posixpath.split(source)
        name = posixpath.join(folder, "_rels", file + ".rels")
        if name.lower() not in self.names:
            return {}
        out = {}
        for r in ET.fromstring(self.read(name)):
            target = r.get("Target")
            if r.get("TargetMode") != "External":
                target = posixpath.normpath(posixpath.join(folder, target)).lstrip("/")
            out[r.get("Id")] = (r.get("Type"), target)
        return out

    def follow(self, source, rtype):
        """The target of the first relationship of rtype from source."""
        found = [t for ty, t in self.rels(source).values() if ty == rtype]
        assert found, f"{source} has no {rtype} relationship"
        return found[0]


def save(wb):
    out = io.BytesIO()
    wb.save(out)
    return Package(out.getvalue())


def rich_package(tmp_path):
    """Data (with a pivot table and printer settings), a chart sheet, Tail;
    theme, custom XML, a thumbnail and a part nothing points at."""
    workbook_xml = (
        f'{DECL}<workbook xmlns="{MAIN_NS}" xmlns:r="{REL_NS}" '
        'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" '
        'xmlns:x15="http://schemas.microsoft.com/office/spreadsheetml/2010/11/main" mc:Ignorable="x15">'
        '<fileVersion appName="xl" lastEdited="7" rupBuild="22228"/>'
        '<workbookPr date1904="0" codeName="ThisWorkbook" defaultThemeVersion="166925"/>'
        '<mc:AlternateContent><mc:Choice Requires="x15"><x15ac:absPath xmlns:x15ac="urn:ac" url="C:\\"/>'
        '</mc:Choice></mc:AlternateContent><xr:revisionPtr xmlns:xr="urn:xr" documentId="8"/>'
        '<bookViews><workbookView xWindow="240" yWindow="120" windowWidth="16095" activeTab="2"/></bookViews>'
        '<sheets><sheet name="Data" sheetId="4" r:id="rId1"/><sheet name="Chart" sheetId="7" r:id="rId2"/>'
        '<sheet name="Tail" sheetId="9" state="hidden" r:id="rId3"/></sheets>'
        '<definedNames><definedName name="f" comment="a note" function="1" localSheetId="2">Tail!$A$1</definedName>'
        '<definedName name="_xlnm.Print_Area" localSheetId="1" hidden="1">Data!$A$1:$B$2</definedName></definedNames>'
        '<calcPr calcId="191029" fullCalcOnLoad="1"/>'
        '<pivotCaches><pivotCache cacheId="5" r:id="rId8"/></pivotCaches>'
        '<extLst><ext uri="{140A7094-0E35-4892-8432-C4D2E57EDEB5}" xmlns:x15="http://schemas.microsoft.com/office/spreadsheetml/2010/11/main">'
        '<x15:workbookPr chartTrackingRefBase="1"/></ext></extLst></workbook>')
    parts = {
        "[Content_Types].xml": content_types({
            "xl/workbook.xml": ct("spreadsheetml.sheet.main+xml"),
            "xl/worksheets/sheet1.xml": ct("spreadsheetml.worksheet+xml"),
            "xl/worksheets/sheet2.xml": ct("spreadsheetml.worksheet+xml"),
            "xl/chartsheets/sheet1.xml": ct("spreadsheetml.chartsheet+xml"),
            "xl/drawings/drawing1.xml": ct("drawing+xml"),
            "xl/charts/chart1.xml": ct("drawingml.chart+xml"),
            "xl/theme/theme1.xml": ct("theme+xml"),
            "xl/pivotTables/pivotTable1.xml": ct("spreadsheetml.pivotTable+xml"),
            "xl/pivotCache/pivotCacheDefinition1.xml": ct("spreadsheetml.pivotCacheDefinition+xml"),
            "xl/pivotCache/pivotCacheRecords1.xml": ct("spreadsheetml.pivotCacheRecords+xml"),
            "customXml/itemProps1.xml": ct("customXmlProperties+xml"),
            "xl/stray.dat": "application/x-stray",
        }, defaults=[("bin", ct("spreadsheetml.printerSettings")), ("jpeg", "image/jpeg")]),
        "_rels/.rels": rels(("rId1", OFFICE_DOCUMENT, "xl/workbook.xml"),
                            ("rId2", THUMBNAIL, "docProps/thumbnail.jpeg")),
        "docProps/thumbnail.jpeg": b"\xff\xd8\xff\xe0 not really a picture",
        "xl/workbook.xml": workbook_xml,
        "xl/_rels/workbook.xml.rels": rels(
            ("rId1", WORKSHEET, "worksheets/sheet1.xml"),
            ("rId2", CHARTSHEET, "chartsheets/sheet1.xml"),
            ("rId3", WORKSHEET, "/xl/worksheets/sheet2.xml"),
            ("rId4", THEME, "theme/theme1.xml"),
            ("rId5", CUSTOM_XML, "../customXml/item1.xml"),
            ("rId8", PIVOT_CACHE, "pivotCache/pivotCacheDefinition1.xml"),
            ("rId9", REL_NS + "/calcChain", "calcChain.xml")),
        "xl/worksheets/sheet1.xml": sheet('<row r="1"><c r="A1"><v>1</v></c></row>'),
        "xl/worksheets/_rels/sheet1.xml.rels": rels(
            ("rId1", PRINTER, "../printerSettings/printerSettings1.bin"),
            ("rId2", PIVOT_TABLE, "../pivotTables/pivotTable1.xml")),
        "xl/worksheets/sheet2.xml": sheet(),
        "xl/printerSettings/printerSettings1.bin": bytes(range(256)),
        "xl/chartsheets/sheet1.xml": (f'{DECL}<chartsheet xmlns="{MAIN_NS}" xmlns:r="{REL_NS}">'
                                      '<drawing r:id="rId1"/></chartsheet>'),
        "xl/chartsheets/_rels/sheet1.xml.rels": rels(("rId1", DRAWING, "../drawings/drawing1.xml")),
        "xl/drawings/drawing1.xml": '<xdr:wsDr xmlns:xdr="urn:x"><!-- the chart sheet drawing --></xdr:wsDr>',
        "xl/drawings/_rels/drawing1.xml.rels": rels(("rId1", CHART, "../charts/chart1.xml")),
        "xl/charts/chart1.xml": ('<c:chartSpace xmlns:c="urn:c"><!-- kept chart -->'
                                 '<c:val><c:numRef><c:f>Data!$A$1:$A$3</c:f></c:numRef></c:val></c:chartSpace>'),
        "xl/theme/theme1.xml": '<a:theme xmlns:a="urn:a" name="Office"/>',
        "xl/pivotTables/pivotTable1.xml": '<pivotTableDefinition name="P" cacheId="5"/>',
        "xl/pivotTables/_rels/pivotTable1.xml.rels": rels(
            ("rId1", PIVOT_CACHE, "../pivotCache/pivotCacheDefinition1.xml")),
        "xl/pivotCache/pivotCacheDefinition1.xml": PIVOT_CACHE_XML,
        "xl/pivotCache/_rels/pivotCacheDefinition1.xml.rels": rels(
            ("rId1", PIVOT_RECORDS, "pivotCacheRecords1.xml")),
        "xl/pivotCache/pivotCacheRecords1.xml": '<pivotCacheRecords count="0"/>',
        "customXml/item1.xml": "<root>custom</root>",
        "customXml/_rels/item1.xml.rels": rels(("rId1", CUSTOM_XML_PROPS, "itemProps1.xml")),
        "customXml/itemProps1.xml": '<ds:datastoreItem xmlns:ds="urn:ds" ds:itemID="{1}"/>',
        "xl/stray.dat": b"nothing points here",
        "xl/calcChain.xml": f'<calcChain xmlns="{MAIN_NS}"><c r="A1" i="1"/></calcChain>',
    }
    return write_package(tmp_path / "rich.xlsx", parts), parts


KEPT = ["docProps/thumbnail.jpeg", "xl/printerSettings/printerSettings1.bin",
        "xl/chartsheets/sheet1.xml", "xl/drawings/drawing1.xml", "xl/charts/chart1.xml",
        "xl/theme/theme1.xml", "xl/pivotTables/pivotTable1.xml",
        "xl/pivotCache/pivotCacheDefinition1.xml", "xl/pivotCache/pivotCacheRecords1.xml",
        "customXml/item1.xml", "customXml/itemProps1.xml", "xl/stray.dat"]


def as_bytes(data):
    return data.encode() if isinstance(data, str) else data


def test_unmodelled_parts_come_back_byte_for_byte(tmp_path):
    path, parts = rich_package(tmp_path)
    wb = tabrix.load_workbook(path)
    wb["Data"]["B2"] = "edited"
    pkg = save(wb)
    for name in KEPT:
        assert pkg.read(name) == as_bytes(parts[name]), name
    # Content types from the Overrides and Defaults the file gave.
    assert pkg.content_type("xl/printerSettings/printerSettings1.bin") == ct("spreadsheetml.printerSettings")
    assert pkg.content_type("xl/stray.dat") == "application/x-stray"
    assert pkg.content_type("xl/pivotTables/pivotTable1.xml") == ct("spreadsheetml.pivotTable+xml")
    assert pkg.content_type("docProps/thumbnail.jpeg") == "image/jpeg"
    # The calculation chain is left for the application to rebuild.
    assert "xl/calcchain.xml" not in pkg.names
    assert not any("calcChain" in t for t, _ in pkg.rels("xl/workbook.xml").values())
    # Every relationship still reaches its part, with the ids kept fragments use.
    assert pkg.follow("", THUMBNAIL) == "docProps/thumbnail.jpeg"
    wb_rels = pkg.rels("xl/workbook.xml")
    assert wb_rels["rId8"] == (PIVOT_CACHE, "xl/pivotCache/pivotCacheDefinition1.xml")
    assert wb_rels["rId2"] == (CHARTSHEET, "xl/chartsheets/sheet1.xml")
    assert pkg.follow("xl/workbook.xml", THEME) == "xl/theme/theme1.xml"
    assert pkg.follow("customXml/item1.xml", CUSTOM_XML_PROPS) == "customXml/itemProps1.xml"
    data_rels = pkg.rels("xl/worksheets/sheet1.xml")
    assert data_rels["rId1"] == (PRINTER, "xl/printerSettings/printerSettings1.bin")
    assert data_rels["rId2"] == (PIVOT_TABLE, "xl/pivotTables/pivotTable1.xml")
    assert pkg.follow("xl/pivotCache/pivotCacheDefinition1.xml", PIVOT_RECORDS) == \
        "xl/pivotCache/pivotCacheRecords1.xml"
    # The workbook's own ids stay clear of the kept ones.
    ids = list(wb_rels)
    assert len(ids) == len(set(ids))
    assert [t for t, _ in wb_rels.values()].count(WORKSHEET) == 2
    back = tabrix.load_workbook(io.BytesIO(pkg.zip.fp.getvalue()))
    assert back["Data"]["B2"].value == "edited"


def test_workbook_part_keeps_what_the_model_does_not_hold(tmp_path):
    path, _ = rich_package(tmp_path)
    wb = tabrix.load_workbook(path)
    xml = save(wb).read("xl/workbook.xml").decode()
    for kept in ['<fileVersion appName="xl" lastEdited="7" rupBuild="22228"/>',
                 '<calcPr calcId="191029" fullCalcOnLoad="1"/>',
                 '<pivotCaches><pivotCache cacheId="5" r:id="rId8"/></pivotCaches>',
                 '<x15:workbookPr chartTrackingRefBase="1"/>', 'mc:Ignorable="x15"',
                 '<workbookPr date1904="0" codeName="ThisWorkbook" defaultThemeVersion="166925"/>'
                 '<mc:AlternateContent>', '<xr:revisionPtr xmlns:xr="urn:xr" documentId="8"/>',
                 'windowWidth="16095"']:
        assert kept in xml
    root = ET.fromstring(xml)
    order = [child.tag.split("}")[1] for child in root]
    assert order == ["fileVersion", "workbookPr", "AlternateContent", "revisionPtr", "bookViews",
                     "sheets", "definedNames", "calcPr", "pivotCaches", "extLst"]
    sheets = [(s.get("name"), s.get("sheetId"), s.get("state")) for s in root.iter(f"{{{MAIN_NS}}}sheet")]
    assert sheets == [("Data", "4", None), ("Chart", "7", None), ("Tail", "9", "hidden")]
    # Tail is hidden, so the first visible sheet opens.
    assert root.find(f"{{{MAIN_NS}}}bookViews")[0].get("activeTab") == "0"
    names = root.find(f"{{{MAIN_NS}}}definedNames")
    assert (names[0].get("localSheetId"), names[0].get("comment"), names[0].get("function")) == \
        ("2", "a note", "1")
    # A name scoped to the chart sheet stays with it.
    assert (names[1].get("name"), names[1].get("localSheetId"), names[1].get("hidden"), names[1].text) == \
        ("_xlnm.Print_Area", "1", "1", "Data!$A$1:$B$2")


def test_chart_sheet_that_opened_opens_again(tmp_path):
    path, parts = rich_package(tmp_path)
    parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace('activeTab="2"', 'activeTab="1"')
    wb = tabrix.load_workbook(write_package(tmp_path / "c.xlsx", parts))
    views = ET.fromstring(save(wb).read("xl/workbook.xml")).find(f"{{{MAIN_NS}}}bookViews")
    assert views[0].get("activeTab") == "1"
    wb.active = wb["Data"]
    views = ET.fromstring(save(wb).read("xl/workbook.xml")).find(f"{{{MAIN_NS}}}bookViews")
    assert views[0].get("activeTab") == "0"


@pytest.mark.parametrize("edit, titles, tab, local, chart_local", [
    (None, ["Data", "Chart", "Tail"], "2", "2", "1"),
    # With Data gone the chart sheet comes first and Tail is the second tab.
    ("remove", ["Chart", "Tail"], "1", "1", "0"),
    # A sheet added at the end goes after everything kept.
    ("add", ["Data", "Chart", "Tail", "New"], "2", "2", "1"),
])
def test_chart_sheets_keep_their_place(tmp_path, edit, titles, tab, local, chart_local):
    path, _ = rich_package(tmp_path)
    wb = tabrix.load_workbook(path)
    wb["Tail"].sheet_state = "visible"
    wb.active = wb["Tail"]
    if edit == "remove":
        wb.remove(wb["Data"])
    elif edit == "add":
        wb.create_sheet("New")
    xml = save(wb).read("xl/workbook.xml").decode()
    root = ET.fromstring(xml)
    assert [s.get("name") for s in root.iter(f"{{{MAIN_NS}}}sheet")] == titles
    assert root.find(f"{{{MAIN_NS}}}bookViews")[0].get("activeTab") == tab
    names = root.find(f"{{{MAIN_NS}}}definedNames")
    assert names[0].get("localSheetId") == local and names[1].get("localSheetId") == chart_local
    assert names[1].text == ("#REF!" if edit == "remove" else "Data!$A$1:$B$2")
    ids = [s.get("sheetId") for s in root.iter(f"{{{MAIN_NS}}}sheet")]
    assert len(set(ids)) == len(ids)


def test_kept_part_renamed_when_the_save_makes_one_of_its_name(tmp_path):
    """The chart sheet's drawing and chart are named as the save names the
    drawing and chart of the first worksheet; they move aside and the
    relationships follow them."""
    path, parts = rich_package(tmp_path)
    wb = tabrix.load_workbook(path)
    ws = wb["Data"]
    chart = tabrix.Chart("bar")
    chart.add_series(values="Data!$A$1:$A$1")
    ws.add_chart(chart, "D2")
    pkg = save(wb)
    drawing = pkg.follow("xl/chartsheets/sheet1.xml", DRAWING)
    assert drawing != "xl/drawings/drawing1.xml"
    assert pkg.read(drawing) == as_bytes(parts["xl/drawings/drawing1.xml"])
    kept_chart = pkg.follow(drawing, CHART)
    assert kept_chart != "xl/charts/chart1.xml"
    assert pkg.read(kept_chart) == as_bytes(parts["xl/charts/chart1.xml"])
    assert pkg.content_type(drawing) == ct("drawing+xml")
    assert pkg.content_type(kept_chart) == ct("drawingml.chart+xml")
    # The worksheet's own drawing is the one the save made.
    own = pkg.follow("xl/worksheets/sheet1.xml", DRAWING)
    assert b"<!--" not in pkg.read(own)


def test_sheet_relationship_ids_stay_clear_of_kept_ones(tmp_path):
    path, _ = rich_package(tmp_path)
    wb = tabrix.load_workbook(path)
    ws = wb["Data"]
    ws["A2"].hyperlink = "https://example.com/"
    ws["A3"].comment = tabrix.Comment("note", "me")
    pkg = save(wb)
    sheet_rels = pkg.rels("xl/worksheets/sheet1.xml")
    assert sheet_rels["rId1"][0] == PRINTER and sheet_rels["rId2"][0] == PIVOT_TABLE
    xml = pkg.read("xl/worksheets/sheet1.xml").decode()
    link_id = re.search(r'<hyperlink [^>]*r:id="(\w+)"', xml).group(1)
    assert sheet_rels[link_id] == (REL_NS + "/hyperlink", "https://example.com/")
    legacy_id = re.search(r'<legacyDrawing r:id="(\w+)"', xml).group(1)
    assert sheet_rels[legacy_id][0] == REL_NS + "/vmlDrawing"


def test_macro_enabled_workbook_keeps_its_type_and_project(tmp_path):
    macro_type = "application/vnd.ms-excel.sheet.macroEnabled.main+xml"
    project = b"\xd0\xcf\x11\xe0 a VBA project"
    parts = {
        "[Content_Types].xml": content_types(
            {"xl/workbook.xml": macro_type,
             "xl/worksheets/sheet1.xml": ct("spreadsheetml.worksheet+xml")},
            defaults=[("bin", "application/vnd.ms-office.vbaProject")]),
        "_rels/.rels": rels(("rId1", OFFICE_DOCUMENT, "xl/workbook.xml")),
        "xl/workbook.xml": workbook([("Sheet1", "rId1")],
                                    before_sheets='<workbookPr codeName="ThisWorkbook"/>'),
        "xl/_rels/workbook.xml.rels": rels(("rId1", WORKSHEET, "worksheets/sheet1.xml"),
                                           ("rId2", VBA, "vbaProject.bin")),
        "xl/worksheets/sheet1.xml": sheet(),
        "xl/vbaProject.bin": project,
    }
    wb = tabrix.load_workbook(write_package(tmp_path / "m.xlsm", parts))
    wb.save(tmp_path / "out.xlsm")
    pkg = Package((tmp_path / "out.xlsm").read_bytes())
    assert pkg.content_type("xl/workbook.xml") == macro_type
    assert pkg.read(pkg.follow("xl/workbook.xml", VBA)) == project
    assert pkg.content_type("xl/vbaProject.bin") == "application/vnd.ms-office.vbaProject"
    assert b'codeName="ThisWorkbook"' in pkg.read("xl/workbook.xml")
    # A file object has no extension: the type stays the one loaded.
    assert save(wb).content_type("xl/workbook.xml") == macro_type
    # An .xlsx cannot hold macros: the application refuses one whose type says otherwise.
    with pytest.warns(UserWarning, match="VBA project dropped on save: .*out.xlsx names a workbook without macros"):
        wb.save(tmp_path / "out.xlsx")
    pkg = Package((tmp_path / "out.xlsx").read_bytes())
    assert pkg.content_type("xl/workbook.xml") == ct("spreadsheetml.sheet.main+xml")
    assert "xl/vbaproject.bin" not in pkg.names
    assert not any(t == VBA for t, _ in pkg.rels("xl/workbook.xml").values())


def test_workbook_made_in_code_keeps_nothing():
    wb = tabrix.Workbook()
    wb.create_sheet("Sheet1")["A1"] = 1
    pkg = save(wb)
    assert sorted(pkg.names) == sorted(n.lower() for n in [
        "[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
        "xl/sharedStrings.xml", "xl/styles.xml", "xl/worksheets/sheet1.xml",
        "docProps/core.xml", "docProps/app.xml"])


def test_copied_sheet_shares_what_it_may_and_warns_once_for_the_rest(tmp_path):
    path, _ = rich_package(tmp_path)
    wb = tabrix.load_workbook(path)
    wb.copy_worksheet(wb["Data"])
    with pytest.warns(UserWarning, match=r"pivotTable dropped on save: the copy 'Data Copy' of sheet 'Data'"):
        pkg = save(wb)
    copy_rels = pkg.rels("xl/worksheets/sheet3.xml")
    assert [t for t, _ in copy_rels.values()].count(PRINTER) == 1
    assert PIVOT_TABLE not in [t for t, _ in copy_rels.values()]
    # The source keeps its pivot table; a second save has nothing to report.
    assert pkg.follow("xl/worksheets/sheet1.xml", PIVOT_TABLE) == "xl/pivotTables/pivotTable1.xml"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        save(wb)


@pytest.mark.parametrize("edit, source, formula", [
    (lambda wb: setattr(wb["Data"], "title", "Q&A 1"),
     ('sheet="Q&amp;A 1"', 'ref="A1:B3"'), "'Q&amp;A 1'!$A$1:$A$3"),
    (lambda wb: wb["Data"].insert_rows(1, 2), ('sheet="Data"', 'ref="A3:B5"'), "Data!$A$3:$A$5"),
    (lambda wb: wb["Tail"].insert_rows(1), ('sheet="Data"', 'ref="A1:B3"'), "Data!$A$1:$A$3"),
])
def test_kept_charts_and_pivot_caches_follow_sheet_edits(tmp_path, edit, source, formula):
    path, _ = rich_package(tmp_path)
    wb = tabrix.load_workbook(path)
    edit(wb)
    pkg = save(wb)
    cache = pkg.read("xl/pivotCache/pivotCacheDefinition1.xml").decode()
    assert all(attr in cache for attr in source)
    assert f"<c:f>{formula}</c:f>" in pkg.read("xl/charts/chart1.xml").decode()


def test_info_lists_kept_parts(tmp_path, capsys):
    path, _ = rich_package(tmp_path)
    assert cli.main(["info", path]) == 0
    out = capsys.readouterr().out
    assert "  kept: xl/theme/theme1.xml (application/vnd.openxmlformats-officedocument.theme+xml)" in out
    assert "  kept: xl/stray.dat (application/x-stray)" in out


@pytest.mark.parametrize("odd, reason", [
    ("xl/odd\x01.bin", "control character"),
    ("xl//twice.bin", "empty or dot segment"),
    ("xl/./here.bin", "empty or dot segment"),
])
def test_entries_that_cannot_be_part_names_are_left_out_with_a_warning(odd, reason):
    # A load that succeeds must give a workbook that saves: an entry whose
    # name the archive cannot write back is told and left out.
    wb = tabrix.Workbook()
    wb.create_sheet("Data")["A1"] = 1
    made = io.BytesIO()
    wb.save(made)
    src = zipfile.ZipFile(io.BytesIO(made.getvalue()))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for info in src.infolist():
            z.writestr(info, src.read(info))
        z.writestr(odd, b"data")
        z.writestr("xl/fine.bin", b"kept")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        loaded = tabrix.load_workbook(io.BytesIO(out.getvalue()))
    assert [str(w.message) for w in caught if reason in str(w.message)], caught
    saved = io.BytesIO()
    loaded.save(saved)
    names = zipfile.ZipFile(saved).namelist()
    assert "xl/fine.bin" in names and odd not in names
    assert tabrix.load_workbook(io.BytesIO(saved.getvalue()))["Data"]["A1"].value == 1


def test_a_package_without_styles_is_saved_without_them_until_a_style_is_needed(tmp_path):
    from reader_fixtures import basic_parts
    src = write_package(tmp_path / "bare.xlsx", basic_parts(
        sheet_data='<row r="1"><c r="A1"><v>1.5</v></c><c r="B1" t="inlineStr"><is><t>x</t></is></c></row>'))

    def saved_names(wb):
        out = tmp_path / "out.xlsx"
        wb.save(out)
        with zipfile.ZipFile(out) as z:
            return set(z.namelist()), z.read("[Content_Types].xml") + z.read("xl/_rels/workbook.xml.rels")

    wb = tabrix.load_workbook(src)
    wb[0]["C1"] = "more text"            # cells and strings need no styles part
    names, index = saved_names(wb)
    assert "xl/styles.xml" not in names and b"styles" not in index
    assert tabrix.load_workbook(tmp_path / "out.xlsx")[0]["A1"].value == 1.5

    for edit in (lambda ws: setattr(ws["A1"], "font", tabrix.Font(bold=True)),
                 lambda ws: ws.cell(2, 1, dt.date(2026, 1, 5)),
                 lambda ws: ws.add_conditional_formatting("A1:A9", tabrix.ConditionalFormattingRule(
                     type="cellIs", operator="greaterThan", formula=["1"], font=tabrix.Font(bold=True)))):
        wb = tabrix.load_workbook(src)
        edit(wb[0])
        names, index = saved_names(wb)
        assert "xl/styles.xml" in names and b"styles.xml" in index
