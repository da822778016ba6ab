"""What a worksheet part holds beyond the model comes back from a save as the
file wrote it, in its place among the sheet's elements, and what an edit
leaves wrong is dropped with a warning instead of written back stale."""
import io
import re
import warnings
import xml.etree.ElementTree as ET
import zipfile

import pytest

import tabrix
from reader_fixtures import DECL, MAIN_NS, REL_NS, basic_parts, rels, write_package

MC_NS = "http://schemas.openxmlformats.org/markup-compatibility/2006"
X14_NS = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"
XM_NS = "http://schemas.microsoft.com/office/excel/2006/main"

# The worksheet's children in the order the schema fixes them.
ORDER = ["sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols", "sheetData",
         "sheetCalcPr", "sheetProtection", "protectedRanges", "scenarios", "autoFilter",
         "sortState", "dataConsolidate", "customSheetViews", "mergeCells", "phoneticPr",
         "conditionalFormatting", "dataValidations", "hyperlinks", "printOptions",
         "pageMargins", "pageSetup", "headerFooter", "rowBreaks", "colBreaks",
         "customProperties", "cellWatches", "ignoredErrors", "smartTags", "drawing",
         "legacyDrawing", "legacyDrawingHF", "drawingHF", "picture", "oleObjects", "controls",
         "webPublishItems", "tableParts", "extLst"]

# Kept verbatim: each of these must appear byte for byte in the saved part.
CALC_PR = '<sheetCalcPr fullCalcOnLoad="1"/>'
PROTECTED = ('<protectedRanges><protectedRange sqref="B2:C3" name="Inputs"/>'
             '</protectedRanges>')
SORT_STATE = '<sortState ref="A2:A9"><sortCondition ref="A2:A9"/></sortState>'
CUSTOM_VIEWS = ('<customSheetViews><customSheetView guid="{1D4B2E3F-0000-4000-8000-00000000000A}">'
                '<pageMargins left="1" right="1" top="1" bottom="1" header="0" footer="0"/>'
                '</customSheetView></customSheetViews>')
PHONETIC = '<phoneticPr fontId="1" type="noConversion"/>'
IGNORED = '<ignoredErrors><ignoredError sqref="A1:A9" numberStoredAsText="1"/></ignoredErrors>'
ALTERNATE = (f'<mc:AlternateContent xmlns:mc="{MC_NS}"><mc:Choice Requires="x14">'
             '<controls><control shapeId="1025" r:id="rId7" name="Check 1"/></controls>'
             '</mc:Choice></mc:AlternateContent>')
PICTURE = '<picture r:id="rId9"/>'
EXT_LST = (f'<extLst><ext uri="{{05C60535-1F16-4fd2-B633-F4F36F0B64E0}}" xmlns:x14="{X14_NS}">'
           f'<x14:sparklineGroups xmlns:xm="{XM_NS}"><x14:sparklineGroup>'
           '<x14:sparklines><x14:sparkline><xm:f>Sheet1!A1:A9</xm:f><xm:sqref>B1</xm:sqref>'
           '</x14:sparkline></x14:sparklines></x14:sparklineGroup></x14:sparklineGroups>'
           '</ext></extLst>')
SELECTION = '<selection activeCell="C3" sqref="C3:D4"/>'
SECOND_VIEW = '<sheetView zoomScale="80" workbookViewId="1"/>'
FILTER_COLUMN = '<filterColumn colId="0"><filters><filter val="3"/></filters></filterColumn>'

ROWS = "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(1, 10))


def full_sheet(data=ROWS):
    return (
        f'{DECL}<worksheet xmlns="{MAIN_NS}" xmlns:r="{REL_NS}" xmlns:mc="{MC_NS}" '
        f'xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac" '
        f'mc:Ignorable="x14ac">'
        '<sheetPr codeName="Sheet1" filterMode="1"><outlinePr applyStyles="1" summaryBelow="0"/>'
        '<pageSetUpPr autoPageBreaks="0"/></sheetPr>'
        '<dimension ref="A1:A9"/>'
        f'<sheetViews><sheetView tabSelected="1" view="pageLayout" workbookViewId="0">'
        f'{SELECTION}</sheetView>{SECOND_VIEW}</sheetViews>'
        '<sheetFormatPr baseColWidth="10" defaultRowHeight="16" x14ac:dyDescent="0.2"/>'
        f'<sheetData>{data}</sheetData>'
        f'{CALC_PR}<sheetProtection sheet="1" foo:bar="1" xmlns:foo="urn:foo"/>{PROTECTED}'
        f'<autoFilter ref="A1:A9">{FILTER_COLUMN}</autoFilter>{SORT_STATE}{CUSTOM_VIEWS}'
        f'{PHONETIC}'
        '<printOptions gridLines="1" gridLinesSet="0"/>'
        '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
        '<pageSetup paperSize="9" orientation="landscape" horizontalDpi="600" r:id="rId3"/>'
        f'{IGNORED}{PICTURE}{ALTERNATE}{EXT_LST}'
        '</worksheet>')


def saved_sheet(wb, part="xl/worksheets/sheet1.xml"):
    buf = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # drop notes are checked on their own
        wb.save(buf)
    return zipfile.ZipFile(buf).read(part).decode()


def children(xml):
    return [c.tag.rsplit("}", 1)[-1] for c in ET.fromstring(xml)]


# The relationships the kept elements name, and their parts.
SHEET_RELS = rels(("rId3", REL_NS + "/printerSettings", "../printerSettings/printerSettings1.bin"),
                  ("rId7", REL_NS + "/ctrlProp", "../ctrlProps/ctrlProp1.xml"),
                  ("rId9", REL_NS + "/image", "../media/image1.png"))
REL_PARTS = {"xl/printerSettings/printerSettings1.bin": b"\0printer",
             "xl/ctrlProps/ctrlProp1.xml": DECL + '<formControlPr xmlns="http://schemas.'
             'microsoft.com/office/spreadsheetml/2009/9/main" objectType="CheckBox"/>',
             "xl/media/image1.png": b"\x89PNG\r\n\x1a\n"}


def load_full(tmp_path, data=ROWS):
    parts = basic_parts()
    parts["xl/worksheets/sheet1.xml"] = full_sheet(data)
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = SHEET_RELS
    parts.update(REL_PARTS)
    return tabrix.load_workbook(write_package(tmp_path / "kept.xlsx", parts))


def test_kept_elements_come_back_verbatim_in_schema_order(tmp_path):
    xml = saved_sheet(load_full(tmp_path))
    for fragment in (CALC_PR, PROTECTED, SORT_STATE, CUSTOM_VIEWS, PHONETIC, IGNORED,
                     ALTERNATE, PICTURE, EXT_LST, SELECTION, SECOND_VIEW, FILTER_COLUMN):
        assert fragment in xml
    names = [n for n in children(xml)]  # parses: every prefix the fragments use is declared
    positions = [ORDER.index(n) if n in ORDER else ORDER.index("oleObjects") for n in names]
    assert positions == sorted(positions), names
    # The wrapped controls stand where controls go, after the picture.
    assert xml.index(PICTURE) < xml.index(ALTERNATE) < xml.index(EXT_LST)


@pytest.mark.parametrize("pattern", [
    r'<worksheet [^>]*mc:Ignorable="x14ac"',
    r'<worksheet [^>]*xmlns:x14ac="',
    r'<sheetPr [^>]*codeName="Sheet1"[^>]*filterMode="1"',
    r'<outlinePr [^>]*summaryBelow="0"[^>]*applyStyles="1"',
    r'<pageSetUpPr autoPageBreaks="0"/>',
    r'<sheetView [^>]*view="pageLayout"',
    r'<sheetFormatPr [^>]*baseColWidth="10"[^>]*x14ac:dyDescent="0.2"[^>]*defaultRowHeight="16"',
    r'<sheetProtection [^>]*foo:bar="1"',
    r'<printOptions [^>]*gridLinesSet="0"',
    r'<pageSetup [^>]*horizontalDpi="600"[^>]*r:id="rId3"',
])
def test_attributes_beyond_the_model_are_kept(tmp_path, pattern):
    assert re.search(pattern, saved_sheet(load_full(tmp_path)))


def test_a_selected_tab_stays_selected_only_on_the_sheet_that_opens(tmp_path):
    wb = load_full(tmp_path)
    first_view = re.search(r"<sheetView [^>]*>", saved_sheet(wb)).group(0)
    assert 'tabSelected="1"' in first_view
    # Selected on a sheet that no longer opens, the tab would group the two.
    wb.create_sheet("Other")
    wb.active = 1
    first_view = re.search(r"<sheetView [^>]*>", saved_sheet(wb)).group(0)
    assert "tabSelected" not in first_view


def test_fragments_after_a_sheet_data_read_in_chunks_keep_their_bytes(tmp_path):
    # Large parts have their sheet data parsed in chunks, which the parser
    # of the rest never sees; the kept elements' offsets must allow for it.
    rows = "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}" t="inlineStr">'
                   f'<is><t>{"x" * 40}</t></is></c></row>' for r in range(1, 50001))
    wb = load_full(tmp_path, rows)
    xml = saved_sheet(wb)
    for fragment in (CALC_PR, PROTECTED, IGNORED, ALTERNATE, EXT_LST):
        assert fragment in xml
    assert wb["Sheet1"]["A50000"].value == 50000


def test_sheets_without_extras_are_written_as_before(tmp_path):
    wb = tabrix.Workbook()
    wb.create_sheet("Sheet1")["A1"] = 1
    xml = saved_sheet(wb)
    assert xml.startswith(DECL + f'<worksheet xmlns="{MAIN_NS}" xmlns:r="{REL_NS}"><sheetViews>')


def drop_warnings(wb):
    buf = io.BytesIO()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        wb.save(buf)
    return [str(w.message) for w in caught], zipfile.ZipFile(buf).read(
        "xl/worksheets/sheet1.xml").decode()


@pytest.mark.parametrize("edit", [
    lambda ws: ws.insert_rows(2),
    lambda ws: ws.delete_rows(3, 2),
    lambda ws: ws.insert_cols(1),
])
def test_row_and_column_edits_drop_elements_that_name_cells(tmp_path, edit):
    wb = load_full(tmp_path)
    edit(wb["Sheet1"])
    messages, xml = drop_warnings(wb)
    assert any(m.startswith("sheet elements naming cells") and "of sheet 'Sheet1'" in m
               for m in messages)
    for stale in (IGNORED, PROTECTED, SORT_STATE, EXT_LST, CUSTOM_VIEWS):
        assert stale not in xml
    # Elements that name no cells stay.
    for fragment in (CALC_PR, PHONETIC, PICTURE, ALTERNATE):
        assert fragment in xml


def test_filter_criteria_follow_inserted_rows_but_not_a_new_range(tmp_path):
    wb = load_full(tmp_path)
    ws = wb["Sheet1"]
    ws.insert_rows(1)
    xml = saved_sheet(wb)
    assert re.search(r'<autoFilter ref="A2:A10">' + re.escape(FILTER_COLUMN), xml)
    ws.auto_filter_ref = "A2:B10"
    messages, xml = drop_warnings(wb)
    assert '<autoFilter ref="A2:B10"/>' in xml
    assert any(m.startswith("auto-filter criteria") for m in messages)


def test_a_new_frozen_pane_drops_the_kept_selection(tmp_path):
    wb = load_full(tmp_path)
    ws = wb["Sheet1"]
    ws.freeze_panes = ws.freeze_panes  # unchanged: kept
    assert SELECTION in saved_sheet(wb)
    ws.freeze_panes = "B2"
    messages, xml = drop_warnings(wb)
    assert SELECTION not in xml and 'topLeftCell="B2"' in xml
    assert any(m.startswith("sheet view selection") for m in messages)
    assert SECOND_VIEW in xml


def test_a_copied_sheet_keeps_the_fragments_whose_relationships_it_shares(tmp_path):
    wb = load_full(tmp_path)
    wb.copy_worksheet(wb["Sheet1"])
    xml = saved_sheet(wb, "xl/worksheets/sheet2.xml")
    assert IGNORED in xml and EXT_LST in xml and PICTURE in xml
    # The form control's properties belong to the first sheet alone.
    assert ALTERNATE not in xml
    assert ALTERNATE in saved_sheet(wb)


def test_elements_naming_a_missing_relationship_are_not_written(tmp_path):
    parts = basic_parts()
    parts["xl/worksheets/sheet1.xml"] = full_sheet()  # no relationships part
    xml = saved_sheet(tabrix.load_workbook(write_package(tmp_path / "norels.xlsx", parts)))
    assert PICTURE not in xml and ALTERNATE not in xml and IGNORED in xml


def test_xlsxwriter_sheet_extras_survive_and_libreoffice_reads_the_result(tmp_path):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    src = tmp_path / "xw.xlsx"
    book = xlsxwriter.Workbook(str(src))
    ws = book.add_worksheet("Data")
    for r in range(10):
        ws.write_row(r, 0, [r, r * 2])
    ws.ignore_errors({"number_stored_as_text": "A1:B5"})
    ws.add_sparkline("D1", {"range": "Data!A1:B1"})
    ws.conditional_format("A1:A10", {"type": "data_bar", "data_bar_2010": True})
    ws.set_selection("B3")
    book.close()
    wb = tabrix.load_workbook(str(src))
    out = tmp_path / "out.xlsx"
    wb.save(str(out))
    xml = zipfile.ZipFile(out).read("xl/worksheets/sheet1.xml").decode()
    assert '<ignoredError sqref="A1:B5" numberStoredAsText="1"/>' in xml
    assert "<x14:sparkline><xm:f>Data!A1:B1</xm:f>" in xml
    assert '<selection activeCell="B3" sqref="B3"/>' in xml
    oracles = pytest.importorskip("oracles")
    if oracles.SOFFICE is None:
        pytest.skip("LibreOffice is not installed")
    rows = oracles.libreoffice_csv(str(out))["Data"]
    assert [r[:2] for r in rows[:3]] == [["0", "0"], ["1", "2"], ["2", "4"]]


@pytest.mark.parametrize("row, written", [
    ('<row r="2" s="1" customFormat="1">', '<row r="2" s="1" customFormat="1">'),
    ('<row r="2" s="1">', '<row r="2">'),  # a format without customFormat means nothing
    ('<row r="2" ht="20">', '<row r="2" ht="20">'),  # a height the application may refit
    ('<row r="2" ht="20" customHeight="1">', '<row r="2" ht="20" customHeight="1">'),
    ('<row r="2" outlineLevel="3" collapsed="1">', '<row r="2" outlineLevel="3" collapsed="1">'),
    ('<row r="2" thickTop="1" thickBot="true">', '<row r="2" thickTop="1" thickBot="1">'),
    ('<row r="2" outlineLevel="12">', '<row r="2" outlineLevel="7">'),
])
def test_row_attributes_round_trip(tmp_path, row, written):
    styles = (f'{DECL}<styleSheet xmlns="{MAIN_NS}"><fonts count="1"><font/></fonts>'
              '<fills count="1"><fill/></fills><borders count="1"><border/></borders>'
              '<cellXfs count="2"><xf/><xf numFmtId="10"/></cellXfs></styleSheet>')
    parts = basic_parts(sheet_data=f'{row}<c r="A2"><v>1</v></c></row>')
    parts["xl/styles.xml"] = styles
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>", f'<Relationship Id="rId9" Type="{REL_NS}/styles" '
        'Target="styles.xml"/></Relationships>')
    wb = tabrix.load_workbook(write_package(tmp_path / "rows.xlsx", parts))
    assert written in saved_sheet(wb)


def test_column_attributes_round_trip(tmp_path):
    cols = ('<cols><col min="2" max="4" width="9" customWidth="1" style="0" outlineLevel="2" '
            'collapsed="1" hidden="1"/></cols>')
    parts = basic_parts()
    parts["xl/worksheets/sheet1.xml"] = parts["xl/worksheets/sheet1.xml"].replace(
        "<sheetData>", cols + "<sheetData>")
    xml = saved_sheet(tabrix.load_workbook(write_package(tmp_path / "c.xlsx", parts)))
    assert ('<col min="2" max="4" width="9" customWidth="1" hidden="1" outlineLevel="2" '
            'collapsed="1"/>') in xml
    assert '<sheetFormatPr defaultRowHeight="15" outlineLevelCol="2"/>' in xml


ICON_SET = ('<iconSet iconSet="3Arrows" showValue="0"><cfvo type="percent" val="0"/>'
            '<cfvo type="percent" val="33"/><cfvo type="percent" val="67"/></iconSet>')
RULE_EXT = (f'<extLst><ext uri="{{B025F937-C7B1-47D3-B67F-A62EFF666E3E}}" xmlns:x14="{X14_NS}">'
            '<x14:id>{00000000-0000-4000-8000-000000000001}</x14:id></ext></extLst>')


def test_conditional_format_parts_beyond_the_model_are_kept(tmp_path):
    rules = ('<conditionalFormatting sqref="A1:A9">'
             f'<cfRule type="iconSet" priority="1">{ICON_SET}</cfRule>'
             '<cfRule type="timePeriod" priority="2" timePeriod="lastWeek" dxfId="0">'
             '<formula>FLOOR(A1,1)=TODAY()-1</formula></cfRule>'
             '<cfRule type="dataBar" priority="3"><dataBar minLength="10" maxLength="90">'
             '<cfvo type="min"/><cfvo type="max"/><color rgb="FF638EC6"/></dataBar>'
             f'{RULE_EXT}</cfRule></conditionalFormatting>')
    parts = basic_parts(sheet_data=ROWS)
    parts["xl/worksheets/sheet1.xml"] = parts["xl/worksheets/sheet1.xml"].replace(
        "</sheetData>", "</sheetData>" + rules)
    wb = tabrix.load_workbook(write_package(tmp_path / "cf.xlsx", parts))
    ws = wb["Sheet1"]
    # Kept parts go with the rule, also into a copied sheet; a rule made in
    # code has none.
    wb.copy_worksheet(ws)
    ws.add_conditional_formatting("B1:B9", tabrix.ConditionalFormattingRule(
        type="cellIs", operator="greaterThan", formula=["5"], font=tabrix.Font(bold=True)))
    for part in ("xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"):
        xml = saved_sheet(wb, part)
        assert f'<cfRule type="iconSet" priority="1">{ICON_SET}</cfRule>' in xml
        assert re.search(r'<cfRule type="timePeriod"[^>]* timePeriod="lastWeek">', xml)
        assert '<dataBar minLength="10" maxLength="90">' in xml
        assert RULE_EXT + "</cfRule>" in xml
    assert re.search(r'<cfRule type="cellIs" priority="1" dxfId="\d+" operator="greaterThan">'
                     r'<formula>5</formula></cfRule>', saved_sheet(wb))


def test_a_frozen_pane_comes_back_as_read_until_it_changes(tmp_path):
    pane = '<pane xSplit="1" ySplit="2" topLeftCell="B3" activePane="bottomRight" state="frozen"/>'
    select = '<selection pane="bottomRight" activeCell="C4" sqref="C4"/>'
    parts = basic_parts(sheet_data=ROWS)
    parts["xl/worksheets/sheet1.xml"] = parts["xl/worksheets/sheet1.xml"].replace(
        "<sheetData>", f'<sheetViews><sheetView workbookViewId="0">{pane}{select}</sheetView>'
        "</sheetViews><sheetData>")
    wb = tabrix.load_workbook(write_package(tmp_path / "pane.xlsx", parts))
    ws = wb["Sheet1"]
    assert ws.freeze_panes == "B3"
    assert pane + select in saved_sheet(wb)
    ws.freeze_panes = "C3"
    xml = saved_sheet(wb)
    assert pane not in xml and select not in xml and 'topLeftCell="C3"' in xml


def test_hyperlink_labels_and_tooltips_stay_with_their_link(tmp_path):
    links = ('<hyperlinks><hyperlink ref="A2" r:id="rId1" display="Home page" tooltip="Go"/>'
             '<hyperlink ref="A3" location="Sheet1!A9" display="Down"/></hyperlinks>')
    parts = basic_parts(sheet_data=ROWS)
    parts["xl/worksheets/sheet1.xml"] = parts["xl/worksheets/sheet1.xml"].replace(
        "</sheetData>", "</sheetData>" + links)
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = rels(
        ("rId1", REL_NS + "/hyperlink", "https://example.com/", "External"))
    wb = tabrix.load_workbook(write_package(tmp_path / "links.xlsx", parts))
    ws = wb["Sheet1"]
    xml = saved_sheet(wb)
    assert re.search(r'<hyperlink ref="A2" r:id="rId\d+" display="Home page" tooltip="Go"/>', xml)
    assert '<hyperlink ref="A3" location="Sheet1!A9" display="Down"/>' in xml
    ws.insert_rows(1)
    ws["A4"].hyperlink = "https://example.org/"  # a new link: the old label is not its own
    xml = saved_sheet(wb)
    assert re.search(r'<hyperlink ref="A3" r:id="rId\d+" display="Home page" tooltip="Go"/>', xml)
    assert re.search(r'<hyperlink ref="A4" r:id="rId\d+"/>', xml)


def test_the_drawing_of_form_controls_is_kept_and_the_comments_one_made_anew(tmp_path):
    vml = '<xml xmlns:v="urn:schemas-microsoft-com:vml"><v:shape id="_x0000_s1025"/></xml>'
    parts = basic_parts(sheet_data=ROWS)
    parts["xl/worksheets/sheet1.xml"] = parts["xl/worksheets/sheet1.xml"].replace(
        "</sheetData>", '</sheetData><legacyDrawing r:id="rId5"/>')
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = rels(
        ("rId5", REL_NS + "/vmlDrawing", "../drawings/vmlDrawing1.vml"))
    parts["xl/drawings/vmlDrawing1.vml"] = vml
    wb = tabrix.load_workbook(write_package(tmp_path / "vml.xlsx", parts))
    assert '<legacyDrawing r:id="rId5"/>' in saved_sheet(wb)
    # With a comment the sheet's one legacy drawing is the comments' own.
    wb["Sheet1"]["A1"].comment = tabrix.Comment("Note", "Ana")
    xml = saved_sheet(wb)
    assert xml.count("<legacyDrawing ") == 1 and '<legacyDrawing r:id="rId5"/>' not in xml
