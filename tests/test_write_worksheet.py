"""The saved worksheet part: frame and element order, view, columns, rows and
cells of every kind, merged ranges, and the feature elements."""
import datetime
import math
import re
import struct
import zipfile
import xml.etree.ElementTree as ET

import pytest

import tabrix
from model_xlsx import write_xlsx
from oracles import libreoffice_resave, needs_libreoffice
from reader_fixtures import basic_parts, sheet, write_package

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
HEAD = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<worksheet xmlns="{MAIN}" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">')
PNG = (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">II", 4, 3)
       + b"\x08\x02\x00\x00\x00" + b"\x00" * 4)
EMPTY_VIEW = '<sheetViews><sheetView workbookViewId="0"></sheetView></sheetViews>'


def sheet_xml(wb, path, part="xl/worksheets/sheet1.xml"):
    """Saves and returns the worksheet part, after checking every part parses."""
    wb.save(path)
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if name.endswith((".xml", ".rels")):
                ET.fromstring(z.read(name))
        return z.read(part).decode("utf-8")


def between(xml, start, end):
    i = xml.index(start)
    return xml[i:xml.index(end, i) + len(end)]


def sheet_data(xml):
    return between(xml, "<sheetData>", "</sheetData>")


def child_tags(xml):
    return [el.tag.split("}")[1] for el in ET.fromstring(xml.encode())]


def new_sheet():
    wb = tabrix.Workbook()
    return wb, wb.create_sheet("Data")


def test_empty_sheet_is_the_bare_frame(tmp_xlsx):
    wb, _ = new_sheet()
    assert sheet_xml(wb, tmp_xlsx) == (
        HEAD + EMPTY_VIEW + "<sheetData></sheetData></worksheet>")


@pytest.mark.parametrize("gridlines, zoom, view", [
    (True, 0, '<sheetView workbookViewId="0">'),
    (True, 100, '<sheetView workbookViewId="0">'),
    (False, 150, '<sheetView showGridLines="0" zoomScale="150" workbookViewId="0">'),
    (True, 75, '<sheetView zoomScale="75" workbookViewId="0">'),
])
def test_sheet_view_settings(tmp_xlsx, gridlines, zoom, view):
    wb, ws = new_sheet()
    ws.show_gridlines = gridlines
    ws.zoom_scale = zoom
    assert view + "</sheetView>" in sheet_xml(wb, tmp_xlsx)


@pytest.mark.parametrize("ref, pane", [
    ("B2", '<pane xSplit="1" ySplit="1" topLeftCell="B2" activePane="bottomLeft" state="frozen"/>'),
    ("A3", '<pane ySplit="2" topLeftCell="A3" activePane="bottomLeft" state="frozen"/>'),
    ("C1", '<pane xSplit="2" topLeftCell="C1" activePane="bottomLeft" state="frozen"/>'),
    ("A1", '<pane topLeftCell="A1" activePane="bottomLeft" state="frozen"/>'),
    ("b2", '<pane xSplit="1" ySplit="1" topLeftCell="b2" activePane="bottomLeft" state="frozen"/>'),
    ("AA10", '<pane xSplit="26" ySplit="9" topLeftCell="AA10" activePane="bottomLeft" state="frozen"/>'),
    ("", '<pane topLeftCell="" activePane="bottomLeft" state="frozen"/>'),
    ("$C$4", '<pane xSplit="2" ySplit="3" topLeftCell="$C$4" activePane="bottomLeft" state="frozen"/>'),
    # Past the grid: no split.
    ("XFE5", '<pane topLeftCell="XFE5" activePane="bottomLeft" state="frozen"/>'),
    # Unchecked text must not break the part.
    ('B2"<', '<pane xSplit="1" ySplit="1" topLeftCell="B2&quot;&lt;" activePane="bottomLeft" state="frozen"/>'),
])
def test_frozen_pane(tmp_xlsx, ref, pane):
    wb, ws = new_sheet()
    ws.freeze_panes = ref
    xml = sheet_xml(wb, tmp_xlsx)
    assert '<sheetView workbookViewId="0">' + pane + "</sheetView>" in xml


def test_tab_colour_is_escaped(tmp_xlsx):
    wb, ws = new_sheet()
    ws.tab_color = "FF00FF00"
    assert sheet_xml(wb, tmp_xlsx).startswith(
        HEAD + '<sheetPr><tabColor rgb="FF00FF00"/></sheetPr><sheetViews>')
    with pytest.raises(ValueError):  # no colour: refused before it can reach the file
        ws.tab_color = 'A"<&'
    assert '<tabColor rgb="FF00FF00"/>' in sheet_xml(wb, tmp_xlsx)


def test_columns_are_written_in_column_order(tmp_xlsx):
    # Spreadsheet programs reject column ranges out of order.
    wb, ws = new_sheet()
    ws.set_column_width("C", 12.5)
    ws.set_column_width("B", 0, hidden=True)
    ws.set_column_width("E", 8)
    xml = sheet_xml(wb, tmp_xlsx)
    assert ('</sheetViews><cols><col min="2" max="2" hidden="1"/>'
            '<col min="3" max="3" width="12.5" customWidth="1"/>'
            '<col min="5" max="5" width="8" customWidth="1"/></cols><sheetData>') in xml


def test_column_set_inside_a_loaded_range_splits_it(tmp_xlsx, tmp_path):
    src = write_package(tmp_path / "src.xlsx", {**basic_parts(), "xl/worksheets/sheet1.xml": sheet().replace(
        "<sheetData>", '<cols><col min="1" max="5" width="20" customWidth="1"/>'
                       '<col min="8" max="9" hidden="1"/></cols><sheetData>')})
    wb = tabrix.load_workbook(src)
    xml = sheet_xml(wb, tmp_xlsx)
    assert ('<cols><col min="1" max="5" width="20" customWidth="1"/>'
            '<col min="8" max="9" hidden="1"/></cols>') in xml
    ws = wb["Sheet1"]
    ws.set_column_width("C", 30)
    ws.set_column_width("F", 5)
    ws.set_column_width("I", 7)
    assert between(sheet_xml(wb, tmp_xlsx), "<cols>", "</cols>") == (
        '<cols><col min="1" max="2" width="20" customWidth="1"/>'
        '<col min="3" max="3" width="30" customWidth="1"/>'
        '<col min="4" max="5" width="20" customWidth="1"/>'
        '<col min="6" max="6" width="5" customWidth="1"/>'
        '<col min="8" max="8" hidden="1"/>'
        '<col min="9" max="9" width="7" customWidth="1"/></cols>')


def test_cells_of_every_kind(tmp_xlsx):
    wb, ws = new_sheet()
    ws["A1"] = 1.5
    ws["B1"] = "text"
    ws["C1"] = True
    ws["D1"] = False
    ws["E1"] = datetime.date(2024, 1, 1)
    ws["F1"] = datetime.datetime(2024, 1, 1, 12, 0)
    ws["G1"] = "=SUM(A1:A2)"
    ws["H1"] = 7
    ws["I1"].font = tabrix.Font(bold=True)  # a style and nothing else
    assert sheet_data(sheet_xml(wb, tmp_xlsx)) == (
        '<sheetData><row r="1">'
        '<c r="A1"><v>1.5</v></c>'
        '<c r="B1" t="s"><v>0</v></c>'
        '<c r="C1" t="b"><v>1</v></c>'
        '<c r="D1" t="b"><v>0</v></c>'
        '<c r="E1" s="1"><v>45292</v></c>'
        '<c r="F1" s="2"><v>45292.5</v></c>'
        '<c r="G1"><f>SUM(A1:A2)</f></c>'
        '<c r="H1"><v>7</v></c>'
        '<c r="I1" s="3"></c>'
        '</row></sheetData>')


def test_error_cells_and_unstyled_empty_cells(tmp_xlsx, tmp_path):
    src = str(tmp_path / "src.xlsx")
    write_xlsx(src, '<c r="A1" t="e"><v>#N/A</v></c><c r="B1"/><c r="C1" t="e"><f>1/0</f><v>#DIV/0!</v></c>')
    wb = tabrix.load_workbook(src)
    assert sheet_data(sheet_xml(wb, tmp_xlsx)) == (
        '<sheetData><row r="1"><c r="A1" t="e"><v>#N/A</v></c>'
        '<c r="C1" t="e"><f>1/0</f><v>#DIV/0!</v></c></row></sheetData>')


def test_rows_follow_the_cells_and_row_settings(tmp_xlsx):
    wb, ws = new_sheet()
    ws["A1"] = 1
    ws["B3"] = 2
    ws.set_row_height(3, 20.25)
    ws.set_row_height(2, 0, hidden=True)   # no cells in row 2
    ws.set_row_height(7, 30)               # past the last cell
    ws.set_row_height(5, 0)                # nothing to say about row 5
    assert sheet_data(sheet_xml(wb, tmp_xlsx)) == (
        '<sheetData><row r="1"><c r="A1"><v>1</v></c></row>'
        '<row r="2" hidden="1"></row>'
        '<row r="3" ht="20.25" customHeight="1"><c r="B3"><v>2</v></c></row>'
        '<row r="7" ht="30" customHeight="1"></row></sheetData>')


def test_row_settings_set_out_of_order_come_out_in_row_order(tmp_xlsx):
    wb, ws = new_sheet()
    for row in (9, 4, 6):
        ws.set_row_height(row, row)
    ws["A5"] = 1
    rows = re.findall(r'<row r="(\d+)"', sheet_xml(wb, tmp_xlsx))
    assert rows == ["4", "5", "6", "9"]


@pytest.mark.parametrize("value, text", [
    (3.0, "3"),
    (0.5, "0.5"),
    (0.1, "0.1"),
    (45292.5, "45292.5"),
    (100000, "100000"),
    (0.0001, "0.0001"),
    (1e-05, "1e-05"),
    (0.1 + 0.2, "0.30000000000000004"),
    (2 ** 53 - 1, "9.007199254740991e+15"),
    (2 ** 70, "1.1805916207174113e+21"),
    (1e20, "1e+20"),
    (1 / 3, "0.3333333333333333"),
    (-2.5e-300, "-2.5e-300"),
    (123456789012345.67, "123456789012345.67"),
    (1e15, "1e+15"),
    (999999999999999.0, "999999999999999"),
    (5e-324, "5e-324"),
])
def test_numbers_are_shortest_round_trip_text(tmp_xlsx, value, text):
    wb, ws = new_sheet()
    ws["A1"] = value
    v = re.search(r'<c r="A1"><v>([^<]*)</v>', sheet_xml(wb, tmp_xlsx)).group(1)
    assert v == text
    assert float(v) == float(value)


@pytest.mark.parametrize("value, error", [
    (math.nan, "#NUM!"), (math.inf, "#DIV/0!"), (-math.inf, "#DIV/0!"),
])
def test_non_finite_numbers_become_error_cells(tmp_xlsx, value, error):
    wb, ws = new_sheet()
    ws["B2"] = value
    assert f'<c r="B2" t="e"><v>{error}</v></c>' in sheet_xml(wb, tmp_xlsx)


def test_dates_use_the_workbook_date_system(tmp_xlsx, tmp_path):
    src = str(tmp_path / "src.xlsx")
    write_xlsx(src, '<c r="A1" s="1"><v>0</v></c>', date1904=True)
    wb = tabrix.load_workbook(src)
    wb["Sheet1"]["A2"] = datetime.date(1904, 1, 2)
    data = sheet_data(sheet_xml(wb, tmp_xlsx))
    assert '<c r="A1" s="1"><v>0</v></c>' in data
    assert re.search(r'<c r="A2" s="\d+"><v>1</v></c>', data)


def test_cell_references_reach_the_last_row_and_column(tmp_xlsx):
    wb, ws = new_sheet()
    ws["XFD1048576"] = 1
    ws["AA10"] = 2
    ws.cell(1048576, 3).value = 3
    ws.cell(1048576, 3).hyperlink = "http://x"
    xml = sheet_xml(wb, tmp_xlsx)
    data = sheet_data(xml)
    assert '<row r="10"><c r="AA10"><v>2</v></c></row>' in data
    assert '<row r="1048576"><c r="C1048576"><v>3</v></c><c r="XFD1048576"><v>1</v></c></row>' in data
    assert '<hyperlink ref="C1048576" r:id="rId1"/>' in xml


def test_texts_are_escaped_for_xml_and_survive_a_read(tmp_xlsx):
    wb, ws = new_sheet()
    ws["A1"] = '=IF(B1<>"a&b",1,0)'
    ws["A2"] = "tab\there\r\nctl\x01 _x0041_ <&>\"'"
    ws["A2"].hyperlink = "http://example.com/?a=1&b=2"
    xml = sheet_xml(wb, tmp_xlsx)
    assert '<f>IF(B1&lt;&gt;&quot;a&amp;b&quot;,1,0)</f>' in xml
    with zipfile.ZipFile(tmp_xlsx) as z:
        sst = z.read("xl/sharedStrings.xml").decode()
    # CR would be read back as LF, a control byte cannot be in XML at all,
    # and a literal escape sequence must not be decoded on the way back.
    assert "tab\there&#13;\nctl_x0001_ _x005F_x0041_ &lt;&amp;&gt;&quot;'" in sst
    assert tabrix.load_workbook(tmp_xlsx)["Data"]["A2"].value == "tab\there\r\nctl\x01 _x0041_ <&>\"'"


def test_texts_read_literally_keep_their_escape_lookalikes(tmp_xlsx):
    # Formulas and attribute values are not decoded on read, so a literal
    # _xHHHH_ in them must be written as it stands.
    wb, ws = new_sheet()
    ws["A1"] = '="_x0041_"&"\x01"'
    ws.add_data_validation(tabrix.DataValidation(
        type="custom", formula1='ISERR("_x0042_")', sqref="B1", error_title="_x0043_\t"))
    xml = sheet_xml(wb, tmp_xlsx)
    assert "<f>&quot;_x0041_&quot;&amp;&quot;_x0001_&quot;</f>" in xml
    assert 'errorTitle="_x0043_&#9;"' in xml
    assert "<formula1>ISERR(&quot;_x0042_&quot;)</formula1>" in xml
    dv = tabrix.load_workbook(tmp_xlsx)["Data"].data_validations[0]
    assert (dv.formula1, dv.error_title) == ('ISERR("_x0042_")', "_x0043_\t")


def test_invalid_xml_characters_leave_a_readable_part(tmp_xlsx):
    wb, ws = new_sheet()
    ws["A1"] = "\ufffe\uffff\x0b\x1f\u00e9\U0001F600"
    wb.save(tmp_xlsx)
    with zipfile.ZipFile(tmp_xlsx) as z:
        sst = z.read("xl/sharedStrings.xml").decode()
    ET.fromstring(sst.encode())
    assert "_xFFFE__xFFFF__x000B__x001F_\u00e9\U0001F600" in sst


def test_merged_ranges(tmp_xlsx):
    wb, ws = new_sheet()
    ws["A1"] = 1
    ws.merge_cells("A1:C2")
    ws.merge_cells("D4:E10")
    xml = sheet_xml(wb, tmp_xlsx)
    assert ('</sheetData><mergeCells count="2"><mergeCell ref="A1:C2"/>'
            '<mergeCell ref="D4:E10"/></mergeCells></worksheet>') in xml


def test_every_element_in_schema_order(tmp_xlsx):
    wb, ws = new_sheet()
    ws.tab_color = "FFFF0000"
    ws.freeze_panes = "A2"
    ws.set_column_width("A", 20)
    ws["A1"] = "x"
    ws["A1"].hyperlink = "http://a"
    ws.protection = tabrix.SheetProtection(sheet=1)
    ws.auto_filter_ref = "A1:B5"
    ws.merge_cells("C1:D1")
    ws.add_conditional_formatting("A1:A5", tabrix.ConditionalFormattingRule(formula="1"))
    ws.add_data_validation(tabrix.DataValidation(type="whole", sqref="B1:B5"))
    ws.print_options = tabrix.PrintOptions(grid_lines=1)
    ws.page_margins = tabrix.PageMargins()
    ws.page_setup = tabrix.PageSetup(orientation="landscape", fit_to_page=1)
    ws.add_image(tabrix.Image(PNG))
    ws["B1"].comment = tabrix.Comment("note", "me")
    xml = sheet_xml(wb, tmp_xlsx)
    assert child_tags(xml) == [
        "sheetPr", "sheetViews", "cols", "sheetData", "sheetProtection", "autoFilter",
        "mergeCells", "conditionalFormatting", "dataValidations", "hyperlinks",
        "printOptions", "pageMargins", "pageSetup", "drawing", "legacyDrawing"]
    assert [el.tag.split("}")[1] for el in ET.fromstring(xml.encode())[0]] == [
        "tabColor", "pageSetUpPr"]
    # drawing rId1, then VML and comments, then the hyperlink
    assert '<hyperlink ref="A1" r:id="rId4"/>' in xml
    assert xml.endswith('<drawing r:id="rId1"/><legacyDrawing r:id="rId2"/></worksheet>')


@pytest.mark.parametrize("protection, element", [
    (dict(sheet=1, select_unlocked=1),
     '<sheetProtection sheet="1" selectUnlockedCells="1"/>'),
    (dict(sheet=1, select_locked=0),
     '<sheetProtection sheet="1" selectLockedCells="1"/>'),
    (dict(sheet=1, objects=1, scenarios=1, format_cells=1, format_columns=1, format_rows=1,
          insert_columns=1, insert_rows=1, insert_hyperlinks=1, delete_columns=1,
          delete_rows=1, select_locked=1, sort=1, auto_filter=1, pivot_tables=1),
     '<sheetProtection sheet="1" objects="1" scenarios="1" formatCells="0" formatColumns="0"'
     ' formatRows="0" insertColumns="0" insertRows="0" insertHyperlinks="0" deleteColumns="0"'
     ' deleteRows="0" sort="0" autoFilter="0" pivotTables="0"/>'),
    (dict(sheet=1, algorithm_name="SHA-512", hash_value="h==", salt_value="s==", spin_count=100000),
     '<sheetProtection algorithmName="SHA-512" hashValue="h==" saltValue="s==" spinCount="100000"'
     ' sheet="1"/>'),
])
def test_sheet_protection(tmp_xlsx, protection, element):
    wb, ws = new_sheet()
    ws.protection = tabrix.SheetProtection(**protection)
    assert "</sheetData>" + element + "</worksheet>" in sheet_xml(wb, tmp_xlsx)


def test_sheet_protection_with_password_writes_its_hash(tmp_xlsx):
    wb, ws = new_sheet()
    ws.protection = tabrix.SheetProtection(password="secret")
    element = between(sheet_xml(wb, tmp_xlsx), "<sheetProtection", "/>")
    assert re.fullmatch(
        r'<sheetProtection algorithmName="SHA-512" hashValue="[A-Za-z0-9+/=]+"'
        r' saltValue="[A-Za-z0-9+/=]+" spinCount="100000" password="[0-9A-F]{4}" sheet="1"'
        r'/>',
        element)


def test_auto_filter(tmp_xlsx):
    wb, ws = new_sheet()
    ws.auto_filter_ref = "A1:C10"
    assert "</sheetData><autoFilter ref=\"A1:C10\"/></worksheet>" in sheet_xml(wb, tmp_xlsx)


@pytest.mark.parametrize("validation, element", [
    (dict(sqref="A1:A10"),
     '<dataValidation allowBlank="1" sqref="A1:A10"></dataValidation>'),
    (dict(type="list", formula1='"a,b,c"', sqref="B1", allow_blank=0, show_drop_down=1,
          show_error_message=1, error_style="stop", error_title="Bad", error_message="Line 1\r\nLine 2\t<x>",
          show_input_message=1, prompt_title="Pick", prompt_message="One of a, b & c"),
     '<dataValidation type="list" showDropDown="1" showErrorMessage="1" errorStyle="stop"'
     ' errorTitle="Bad" error="Line 1&#13;&#10;Line 2&#9;&lt;x&gt;" showInputMessage="1" promptTitle="Pick"'
     ' prompt="One of a, b &amp; c" sqref="B1"><formula1>&quot;a,b,c&quot;</formula1></dataValidation>'),
    (dict(type="whole", operator="between", formula1="1", formula2="10", sqref="C1:C5"),
     '<dataValidation type="whole" operator="between" allowBlank="1" sqref="C1:C5">'
     '<formula1>1</formula1><formula2>10</formula2></dataValidation>'),
])
def test_data_validations(tmp_xlsx, validation, element):
    wb, ws = new_sheet()
    ws.add_data_validation(tabrix.DataValidation(**validation))
    xml = sheet_xml(wb, tmp_xlsx)
    assert '<dataValidations count="1">' + element + "</dataValidations>" in xml
    if "error_message" in validation:
        dv = ET.fromstring(xml.encode()).find(f"{{{MAIN}}}dataValidations/{{{MAIN}}}dataValidation")
        assert dv.get("error") == validation["error_message"]


@pytest.mark.parametrize("rule, element", [
    (dict(formula="1"), '<cfRule type="cellIs" priority="1"><formula>1</formula></cfRule>'),
    (dict(type="cellIs", operator="between", formula=["1", "A1<5"], priority=4, stop_if_true=1),
     '<cfRule type="cellIs" priority="4" stopIfTrue="1" operator="between">'
     '<formula>1</formula><formula>A1&lt;5</formula></cfRule>'),
    (dict(type="top10", top10_rank=0, top10_top=0, top10_percent=1),
     '<cfRule type="top10" priority="1" rank="10" bottom="1" percent="1"></cfRule>'),
    (dict(type="top10", top10_rank=3),
     '<cfRule type="top10" priority="1" rank="3"></cfRule>'),
    (dict(type="aboveAverage", above_average=0, equal_average=1),
     '<cfRule type="aboveAverage" priority="1" aboveAverage="0" equalAverage="1"></cfRule>'),
    (dict(type="containsText", operator="containsText", text='a"b', formula='NOT(ISERROR(SEARCH("a",A1)))'),
     '<cfRule type="containsText" priority="1" operator="containsText" text="a&quot;b">'
     '<formula>NOT(ISERROR(SEARCH(&quot;a&quot;,A1)))</formula></cfRule>'),
    (dict(type="colorScale", color_scale=["FF0000", "00FF00", "0000FF"]),
     '<cfRule type="colorScale" priority="1"><colorScale><cfvo type="min"/>'
     '<cfvo type="percentile" val="50"/><cfvo type="max"/><color rgb="FFFF0000"/>'
     '<color rgb="FF00FF00"/><color rgb="FF0000FF"/></colorScale></cfRule>'),
    (dict(type="colorScale", color_scale=["FF0000"], formula="A1>0"),
     '<cfRule type="colorScale" priority="1"><formula>A1&gt;0</formula></cfRule>'),
    (dict(type="dataBar", data_bar_color="FF638EC6"),
     '<cfRule type="dataBar" priority="1"><dataBar><cfvo type="min"/><cfvo type="max"/>'
     '<color rgb="FF638EC6"/></dataBar></cfRule>'),
    # Without a colour or thresholds a data bar keeps its formula: the
    # schema wants a colour in every <dataBar>.
    (dict(type="dataBar", formula="1"),
     '<cfRule type="dataBar" priority="1"><formula>1</formula></cfRule>'),
    (dict(type="dataBar", data_bar_color="638EC6", data_bar_show_value=0),
     '<cfRule type="dataBar" priority="1"><dataBar showValue="0"><cfvo type="min"/><cfvo type="max"/>'
     '<color rgb="FF638EC6"/></dataBar></cfRule>'),
])
def test_conditional_formatting_rules(tmp_xlsx, rule, element):
    wb, ws = new_sheet()
    ws.add_conditional_formatting("A1:A10", tabrix.ConditionalFormattingRule(**rule))
    assert ('<conditionalFormatting sqref="A1:A10">' + element + "</conditionalFormatting>"
            in sheet_xml(wb, tmp_xlsx))


def test_conditional_formatting_groups_number_their_rules(tmp_xlsx):
    wb, ws = new_sheet()
    red = tabrix.Font(bold=True, color="FF9C0006")
    ws.add_conditional_formatting("A1:A5", tabrix.ConditionalFormattingRule(formula="1"))
    ws.add_conditional_formatting("A1:A5", tabrix.ConditionalFormattingRule(
        operator="greaterThan", formula="5", font=red))
    ws.add_conditional_formatting("B1:B5", tabrix.ConditionalFormattingRule(formula="2"))
    xml = sheet_xml(wb, tmp_xlsx)
    assert ('<conditionalFormatting sqref="A1:A5"><cfRule type="cellIs" priority="1">'
            '<formula>1</formula></cfRule><cfRule type="cellIs" priority="2" dxfId="0"'
            ' operator="greaterThan"><formula>5</formula></cfRule></conditionalFormatting>'
            '<conditionalFormatting sqref="B1:B5"><cfRule type="cellIs" priority="1">'
            '<formula>2</formula></cfRule></conditionalFormatting>') in xml


def test_hyperlinks_count_relationship_ids_in_cell_order(tmp_xlsx):
    wb, ws = new_sheet()
    ws["C2"].hyperlink = "http://c"
    ws["A1"].hyperlink = "http://a"
    ws["B2"] = "b"
    ws["B2"].hyperlink = "http://b"
    xml = sheet_xml(wb, tmp_xlsx)
    links = between(xml, "<hyperlinks>", "</hyperlinks>")
    refs = re.findall(r'<hyperlink ref="([A-Z]+\d+)" r:id="(rId\d+)"/>', links)
    assert [r for r, _ in refs] == ["A1", "B2", "C2"]
    ids = [int(i[3:]) for _, i in refs]
    assert ids == list(range(ids[0], ids[0] + 3))
    with zipfile.ZipFile(tmp_xlsx) as z:
        rels = ET.fromstring(z.read("xl/worksheets/_rels/sheet1.xml.rels"))
    targets = {r.get("Id"): r.get("Target") for r in rels}
    assert [targets[i] for _, i in refs] == ["http://a", "http://b", "http://c"]


def test_print_and_page_settings(tmp_xlsx):
    wb, ws = new_sheet()
    ws.print_options = tabrix.PrintOptions(grid_lines=1, headings=1, horizontal_centered=1,
                                           vertical_centered=1)
    ws.page_margins = tabrix.PageMargins()
    ws.page_setup = tabrix.PageSetup(orientation="landscape", paper_size=9, scale=80,
                                     fit_to_width=1, fit_to_height=2, fit_to_page=1)
    xml = sheet_xml(wb, tmp_xlsx)
    assert ('</sheetData><printOptions gridLines="1" headings="1" horizontalCentered="1"'
            ' verticalCentered="1"/><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75"'
            ' header="0.3" footer="0.3"/><pageSetup paperSize="9" orientation="landscape"'
            ' scale="80" fitToWidth="1" fitToHeight="2"/></worksheet>') in xml
    # The schema keeps fit-to-page in the sheet properties, after the tab colour.
    assert xml.startswith(HEAD + '<sheetPr><pageSetUpPr fitToPage="1"/></sheetPr><sheetViews>')
    ws.tab_color = "FF00FF00"
    assert sheet_xml(wb, tmp_xlsx).startswith(
        HEAD + '<sheetPr><tabColor rgb="FF00FF00"/><pageSetUpPr fitToPage="1"/></sheetPr>')
    assert tabrix.load_workbook(tmp_xlsx)["Data"].page_setup.fit_to_page


@needs_libreoffice
def test_fit_to_page_survives_libreoffice(tmp_xlsx, tmp_path):
    wb, ws = new_sheet()
    ws["A1"] = 1
    ws.page_setup = tabrix.PageSetup(orientation="landscape", fit_to_page=1, fit_to_width=1,
                                     fit_to_height=3)
    wb.save(tmp_xlsx)
    back = tabrix.load_workbook(libreoffice_resave(tmp_xlsx, str(tmp_path)))["Data"].page_setup
    assert (back.fit_to_page, back.fit_to_width, back.fit_to_height, back.orientation) == (
        True, 1, 3, "landscape")


def test_negative_counts_are_not_written_as_huge_numbers(tmp_xlsx):
    # Page setup and protection refuse them on the way in; in the file they are unsigned.
    wb, ws = new_sheet()
    for bad in (dict(paper_size=-1), dict(scale=-5), dict(fit_to_width=-2), dict(fit_to_height=-3)):
        with pytest.raises(ValueError):
            tabrix.PageSetup(**bad)
    with pytest.raises(ValueError):
        tabrix.SheetProtection(sheet=1, spin_count=-1)
    with pytest.raises(ValueError, match="^top10_rank must be from 0 to 2147483647, not -3$"):
        tabrix.ConditionalFormattingRule(type="top10", top10_rank=-3)
    ws.add_conditional_formatting("A1:A5", tabrix.ConditionalFormattingRule(type="top10"))
    xml = sheet_xml(wb, tmp_xlsx)
    assert '<cfRule type="top10" priority="1" rank="10"></cfRule>' in xml


def test_page_settings_without_values(tmp_xlsx):
    wb, ws = new_sheet()
    ws.print_options = tabrix.PrintOptions()
    ws.page_setup = tabrix.PageSetup()
    ws.page_margins = tabrix.PageMargins(left=1.0 / 3, right=0.25, top=1, bottom=1, header=0, footer=0)
    assert ('</sheetData><printOptions/><pageMargins left="0.3333333333333333" right="0.25"'
            ' top="1" bottom="1" header="0" footer="0"/><pageSetup/></worksheet>'
            ) in sheet_xml(wb, tmp_xlsx)


def test_large_sheet_reads_back_in_an_independent_reader(tmp_xlsx):
    calamine = pytest.importorskip("python_calamine")
    wb, ws = new_sheet()
    rows = []
    for r in range(3000):
        row = [r * 0.1, f"s{r % 97}<&>", r % 2 == 0, -r, r / 7]
        ws.append(row)
        rows.append(row)
    long_text = ("<&>\"'" + "x" * 997) * 40   # escapes spread over several growths
    ws["F1"] = long_text
    sheet_xml(wb, tmp_xlsx)
    got = calamine.CalamineWorkbook.from_path(tmp_xlsx).get_sheet_by_name("Data", load_merged_cells=False).to_python()
    assert got[0][5] == long_text
    for want, have in zip(rows, got):
        assert have[:5] == want
