"""Tables (list objects): making them, their rules, the ws.tables mapping,
saving and reading their parts, structured references in other programs,
and what row and column edits do to them."""
import io
import xml.etree.ElementTree as ET
import zipfile

import pytest

from tabrix import Table, TableColumn, Workbook, load_workbook

from oracles import (SOFFICE, calamine_values, libreoffice_csv, libreoffice_resave,
                     needs_libreoffice)


MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def sales_sheet(wb=None, name="Data"):
    wb = wb or Workbook()
    ws = wb.create_sheet(name)
    ws.append(["Region", "Amount", "Price"])
    for row in [["north", 1, 2], ["south", 3, 4], ["east", 5, 6]]:
        ws.append(row)
    return wb, ws


def totals_table(ws):
    return ws.add_table("A1:D5", name="Sales", totals_row=True, columns=[
        TableColumn("Region", totals_label="Total"),
        TableColumn("Amount", totals_function="sum"),
        TableColumn("Price", totals_function="average"),
        TableColumn("Double", totals_formula="=SUM(Sales[Double])"),
    ])


def roundtrip(wb):
    out = io.BytesIO()
    wb.save(out)
    return load_workbook(io.BytesIO(out.getvalue()))


def test_column_names_come_from_the_header_cells_made_unique():
    wb = Workbook()
    ws = wb.create_sheet("Data")
    ws.append(["Amount", "amount", None, 7, "Amount"])
    ws.append([1, 2, 3, 4, 5])
    t = ws.add_table("A1:E2")
    assert t.name == "Table1" and t.display_name == "Table1"
    assert [c.name for c in t.columns] == ["Amount", "amount2", "Column3", "7", "Amount3"]
    # The header cells hold the names the table has.
    assert [ws.cell(1, c).value for c in range(1, 6)] == ["Amount", "amount2", "Column3", "7",
                                                           "Amount3"]
    assert (t.header_row_count, t.totals_row, t.auto_filter, t.style) == (1, False, True,
                                                                          "TableStyleMedium9")
    assert (t.show_first_column, t.show_last_column, t.show_row_stripes,
            t.show_column_stripes) == (False, False, True, False)
    no_header = ws.add_table("G1:H3", header_row=False)
    assert [c.name for c in no_header.columns] == ["Column1", "Column2"]
    assert no_header.auto_filter is False  # its buttons would sit on the header row
    assert no_header.name == "Table2"
    assert ws.cell(1, 7).value is None


def test_a_totals_row_gets_its_labels_and_formulas():
    wb, ws = sales_sheet()
    totals_table(ws)
    assert ws["A5"].value == "Total"
    t = ws.tables["Sales"]
    assert [(c.totals_function, c.totals_formula, c.totals_label) for c in t.columns] == [
        (None, None, "Total"), ("sum", None, None), ("average", None, None),
        ("custom", "SUM(Sales[Double])", None)]


@pytest.mark.parametrize("kwargs, error, message", [
    ({"ref": "A1"}, ValueError, "ref must be a range"),
    ({"ref": "A1:B1"}, ValueError, "has 1 row; a table with a header row and no totals row needs at least 2"),
    ({"ref": "A1:B2", "totals_row": True}, ValueError, "needs at least 3"),
    ({"ref": "A1:B3", "name": "1abc"}, ValueError, "name must start with a letter"),
    ({"ref": "A1:B3", "name": "has space"}, ValueError, "name must start with a letter"),
    ({"ref": "A1:B3", "name": "B12"}, ValueError, "no cell reference"),
    ({"ref": "A1:B3", "name": "R1C1"}, ValueError, "no cell reference"),
    ({"ref": "A1:B3", "name": "c"}, ValueError, "no cell reference"),
    ({"ref": "A1:B3", "name": "x" * 256}, ValueError, "at most 255"),
    ({"ref": "A1:B3", "name": "taken"}, ValueError, "'taken' is taken"),
    ({"ref": "A1:B3", "name": "TAKEN"}, ValueError, "'TAKEN' is taken"),
    ({"ref": "A1:B3", "name": "Total"}, ValueError, "'Total' is taken"),
    ({"ref": "A1:B3", "columns": ["a"]}, ValueError, "columns has 1 item; ref 'A1:B3' has 2 columns"),
    ({"ref": "A1:B3", "columns": ["a", "A"]}, ValueError, "'A' comes twice"),
    ({"ref": "A1:B3", "columns": ["a", ""]}, ValueError, "column 2 of the table has no name"),
    ({"ref": "A1:B3", "columns": ["a", 3]}, TypeError, "columns items must be str or TableColumn"),
    ({"ref": "A1:B3", "columns": "ab"}, TypeError, "columns must be a list"),
    ({"ref": "A1:B3", "columns": ["a", TableColumn("b", totals_function="custom")]},
     ValueError, "'custom' but no totals_formula"),
    ({"ref": "H8:J12"}, ValueError, "overlaps table 'taken'"),
    ({"ref": "M1:N4"}, ValueError, "overlaps merged cells"),
])
def test_refused_tables_leave_the_sheet_as_it_was(kwargs, error, message):
    wb = Workbook()
    ws = wb.create_sheet("Data")
    ws.add_table("J10:K12", name="taken")
    wb.add_defined_name("Total", "Data!$A$1")
    ws.merge_cells("N2:O3")
    ws["A1"] = "kept"
    with pytest.raises(error, match=message.replace("(", r"\(").replace("[", r"\[")):
        ws.add_table(**kwargs)
    assert list(ws.tables) == ["taken"]
    assert ws["A1"].value == "kept"


def test_bad_argument_types_name_the_argument():
    ws = Workbook().create_sheet("Data")
    with pytest.raises(ValueError, match="totals_function must be one of"):
        TableColumn("a", totals_function="median")
    with pytest.raises(ValueError, match="header_row_count must be from 0 to 1"):
        Table("T", "A1:B3", header_row_count=2)
    with pytest.raises(TypeError, match="a table must be a Table, not int"):
        ws.tables["T"] = 3
    with pytest.raises(KeyError):
        ws.tables["missing"]
    with pytest.raises(TypeError, match="table names are str"):
        del ws.tables[1]


def test_names_are_unique_across_the_workbook_and_against_defined_names():
    wb, ws = sales_sheet()
    ws.add_table("A1:C4", name="Sales")
    other = wb.create_sheet("Other")
    with pytest.raises(ValueError, match="'sales' is taken"):
        other.add_table("A1:B3", name="sales")
    assert other.add_table("A1:B3").name == "Table1"
    for names in (wb.defined_names, other.defined_names):
        with pytest.raises(ValueError, match="defined name 'SALES' is the name of a table"):
            names["SALES"] = "Data!$A$1"
        with pytest.raises(ValueError, match="is the name of a table"):
            names.update({"Fine": "Data!$A$1", "table1": "Data!$A$1"})
        assert "Fine" not in names


def test_the_mapping_reads_copies_and_takes_them_back():
    wb, ws = sales_sheet()
    ws.add_table("A1:C4", name="Sales")
    ws.add_table("F1:G3", name="Other")
    assert list(ws.tables) == ["Sales", "Other"]
    assert [t.name for t in ws.tables.values()] == ["Sales", "Other"]
    assert [k for k, _ in ws.tables.items()] == ["Sales", "Other"]
    assert ws.tables.get("nope") is None and "sales" in ws.tables
    t = ws.tables["Sales"]
    t.show_row_stripes = False
    t.style = "TableStyleLight1"
    assert ws.tables["Sales"].show_row_stripes is True  # a copy
    ws.tables["Sales"] = t
    assert ws.tables["Sales"].style == "TableStyleLight1"
    assert ws.tables["Sales"].show_row_stripes is False
    t.name = "Renamed"
    with pytest.raises(ValueError, match="must keep that name"):
        ws.tables["Sales"] = t
    # Growing a table over its neighbour is refused; over free cells it is not.
    t = ws.tables["Sales"]
    t.ref, t.columns = "A1:F4", None
    with pytest.raises(ValueError, match="overlaps table 'Other'"):
        ws.tables["Sales"] = t
    t.ref = "A1:D4"
    ws.tables["Sales"] = t
    assert [c.name for c in ws.tables["Sales"].columns] == ["Region", "Amount", "Price",
                                                           "Column4"]
    del ws.tables["Other"]
    assert list(ws.tables) == ["Sales"]
    assert ws.add_table("F1:G3", name="Other").name == "Other"


def test_a_saved_table_reads_back():
    wb, ws = sales_sheet()
    totals_table(ws)
    ws.add_table("F1:G3", name="Plain", header_row=False, style=None, auto_filter=False,
                 show_first_column=True, show_column_stripes=True)
    back = roundtrip(wb)["Data"]
    assert list(back.tables) == ["Sales", "Plain"]
    assert back.tables["Sales"] == ws.tables["Sales"]
    assert back.tables["Plain"] == ws.tables["Plain"]


def test_saved_parts_and_references():
    wb, ws = sales_sheet()
    totals_table(ws)
    ws["D2"] = "=Sales[@Amount]*2"
    ws["D3"] = "=[@Amount]*2"
    wb.create_sheet("Second").add_table("A1:B3", name="More")
    out = io.BytesIO()
    wb.save(out)
    with zipfile.ZipFile(out) as z:
        names = z.namelist()
        assert "xl/tables/table1.xml" in names and "xl/tables/table2.xml" in names
        types = z.read("[Content_Types].xml").decode()
        assert types.count("spreadsheetml.table+xml") == 2
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
        assert '<tableParts count="1"><tablePart r:id="rId1"/></tableParts>' in sheet
        # Other programs read neither '@' nor a column without its table.
        assert "<f>Sales[[#This Row],[Amount]]*2</f>" in sheet
        assert "<f>Sales[[#This Row],[Amount]]*2</f>" in sheet.split('r="D3"')[1]
        assert "<f>SUBTOTAL(109,Sales[Amount])</f>" in sheet
        part = z.read("xl/tables/table1.xml").decode()
        assert '<autoFilter ref="A1:D4"/>' in part
        assert "<totalsRowFormula>SUM(Sales[Double])</totalsRowFormula>" in part
    back = load_workbook(io.BytesIO(out.getvalue()))["Data"]
    assert back["D2"].formula == "=Sales[@Amount]*2"
    assert back["D3"].formula == "=Sales[@Amount]*2"


@needs_libreoffice
def test_structured_references_compute_in_libreoffice(tmp_path):
    wb, ws = sales_sheet()
    totals_table(ws)
    for r in (2, 3, 4):
        ws[f"D{r}"] = "=Sales[@Amount]*2"
    ws["F1"] = "=SUM(Sales[Amount])"
    ws["F2"] = "=Sales[[#Totals],[Price]]"
    ws["F3"] = "=SUM(Amounts)"
    wb.add_defined_name("Amounts", "Sales[Amount]")
    path = str(tmp_path / "t.xlsx")
    wb.save(path)
    rows = libreoffice_csv(path)["Data"]
    assert [r[3] for r in rows[1:5]] == ["2", "6", "10", "18"]
    assert rows[4][:3] == ["Total", "9", "4"]
    assert [rows[0][5], rows[1][5], rows[2][5]] == ["9", "4", "9"]
    assert calamine_values(path)["Data"][1][:3] == ["north", 1.0, 2.0]


@pytest.mark.parametrize("edit, ref, names", [
    (("insert_rows", 3, 2), "A1:C6", ["Region", "Amount", "Price"]),
    (("insert_rows", 1, 1), "A2:C5", ["Region", "Amount", "Price"]),
    (("insert_rows", 5, 1), "A1:C4", ["Region", "Amount", "Price"]),
    (("delete_rows", 2, 2), "A1:C2", ["Region", "Amount", "Price"]),
    (("insert_cols", 2, 1), "A1:D4", ["Region", "Column1", "Amount", "Price"]),
    (("insert_cols", 1, 2), "C1:E4", ["Region", "Amount", "Price"]),
    (("delete_cols", 2, 1), "A1:B4", ["Region", "Price"]),
    (("delete_cols", 1, 1), "A1:B4", ["Amount", "Price"]),
])
def test_row_and_column_edits_move_and_resize_tables(edit, ref, names):
    wb, ws = sales_sheet()
    ws.add_table("A1:C4", name="Sales")
    getattr(ws, edit[0])(*edit[1:])
    t = ws.tables["Sales"]
    assert (t.ref, [c.name for c in t.columns]) == (ref, names)
    first_row = int(ref.split(":")[0][1:])
    first_col = ord(ref[0]) - ord("A") + 1
    # The header row holds the names, of inserted columns too.
    assert [ws.cell(first_row, first_col + i).value for i in range(len(names))] == names
    assert roundtrip(wb)["Data"].tables["Sales"].ref == ref


@pytest.mark.parametrize("edit", [("delete_rows", 1, 1), ("delete_rows", 2, 3),
                                  ("delete_cols", 1, 3)])
def test_deleting_the_header_or_all_data_deletes_the_table(edit):
    wb, ws = sales_sheet()
    ws.add_table("A1:C4", name="Sales")
    getattr(ws, edit[0])(*edit[1:])
    assert list(ws.tables) == []


def test_sheet_rename_and_removal():
    wb, ws = sales_sheet()
    ws.add_table("A1:C4", name="Sales")
    ws.title = "Renamed"
    assert list(roundtrip(wb)["Renamed"].tables) == ["Sales"]
    wb.remove(ws)
    other = wb.create_sheet("Other")
    assert other.add_table("A1:B3", name="Sales").name == "Sales"


@pytest.fixture
def xlsxwriter_table(tmp_path):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    path = str(tmp_path / "xw.xlsx")
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet("Data")
    sheet.add_table("B2:E6", {
        "name": "Items", "total_row": True, "style": "Table Style Light 11",
        "data": [["a", 1, 2], ["b", 3, 4], ["c", 5, 6]],
        "columns": [{"header": "Name", "total_string": "Total"},
                    {"header": "Amount", "total_function": "sum"},
                    {"header": "Unit Price", "total_function": "average"},
                    {"header": "Double", "formula": "=[@Amount]*2", "total_function": "max"}]})
    sheet.write_formula("G2", "=SUM(Items[Amount])")
    book.close()
    return path


def test_a_table_from_xlsxwriter_loads_edits_and_saves(xlsxwriter_table, tmp_path):
    wb = load_workbook(xlsxwriter_table)
    ws = wb["Data"]
    t = ws.tables["Items"]
    assert (t.ref, t.totals_row, t.style) == ("B2:E6", True, "TableStyleLight11")
    assert [(c.name, c.totals_function, c.totals_label) for c in t.columns] == [
        ("Name", None, "Total"), ("Amount", "sum", None), ("Unit Price", "average", None),
        ("Double", "max", None)]
    assert ws["E3"].formula == "=[@Amount]*2"
    with zipfile.ZipFile(xlsxwriter_table) as z:
        original = z.read("xl/tables/table1.xml")
    out = str(tmp_path / "same.xlsx")
    wb.save(out)
    with zipfile.ZipFile(out) as z:
        assert z.read("xl/tables/table1.xml") == original  # the calculated column is kept
    t.show_column_stripes = True
    ws.tables["Items"] = t
    ws.insert_rows(4)
    ws["B4"], ws["C4"], ws["D4"], ws["E4"] = "d", 7, 8, "=Items[@Amount]*2"
    wb.save(out)
    back = load_workbook(out)["Data"].tables["Items"]
    assert (back.ref, back.show_column_stripes) == ("B2:E7", True)
    assert calamine_values(out)["Data"][2][:3] == ["d", 7.0, 8.0]
    if SOFFICE:
        # The other formulas keep the results XlsxWriter cached; the new one
        # is computed.
        assert libreoffice_csv(out)["Data"][3][4] == "14"


def test_a_damaged_table_part_is_left_out_with_a_warning(tmp_path):
    wb, ws = sales_sheet()
    ws.add_table("A1:C4", name="Sales")
    path = str(tmp_path / "t.xlsx")
    wb.save(path)
    broken = str(tmp_path / "broken.xlsx")
    with zipfile.ZipFile(path) as src, zipfile.ZipFile(broken, "w") as dst:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename == "xl/tables/table1.xml":
                data = data.replace(b'<tableColumn id="3" name="Price"/>', b"")
            dst.writestr(item, data)
    with pytest.warns(UserWarning, match="table1.xml: the table has fewer columns than its "
                                         "range; the table is left out"):
        back = load_workbook(broken)
    assert list(back["Data"].tables) == [] and back["Data"]["B2"].value == 1


def test_a_header_cell_renames_its_column():
    wb, ws = sales_sheet()
    ws.add_table("A1:C4", name="Sales")
    ws["B1"] = "Quantity"
    ws["C1"] = "region"  # taken by column 1 (letter case aside): the name stays
    assert [c.name for c in ws.tables["Sales"].columns] == ["Region", "Quantity", "Price"]
    back = roundtrip(wb)["Data"]
    assert [c.name for c in back.tables["Sales"].columns] == ["Region", "Quantity", "Price"]


def test_merging_cells_of_a_table_is_refused():
    wb, ws = sales_sheet()
    ws.add_table("A1:C4", name="Sales")
    with pytest.raises(ValueError, match="cannot merge cells of table 'Sales'"):
        ws.merge_cells("C4:D5")
    ws.merge_cells("D4:E5")
    assert ws.merged_cells == ("D4:E5",)


KEPT_TABLE = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    ' xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="xr xr3"'
    ' xmlns:xr="http://schemas.microsoft.com/office/spreadsheetml/2014/revision"'
    ' xmlns:xr3="http://schemas.microsoft.com/office/spreadsheetml/2016/revision3" id="3"'
    ' xr:uid="{6E1E3B1B-0000-0000-0000-000000000000}" name="Sales" displayName="Sales"'
    ' ref="A1:C5" totalsRowCount="1" headerRowDxfId="2" dataDxfId="1">'
    '<autoFilter ref="A1:C4" xr:uid="{00000000-0000-0000-0000-000000000001}">'
    '<filterColumn colId="1"><filters><filter val="3"/></filters></filterColumn></autoFilter>'
    '<sortState ref="A2:C4"><sortCondition ref="B2:B4"/></sortState>'
    '<tableColumns count="3"><tableColumn id="1" xr3:uid="{A}" name="Region"'
    ' totalsRowLabel="Total" dataDxfId="0"/>'
    '<tableColumn id="2" name="Amount" totalsRowFunction="custom">'
    '<calculatedColumnFormula>Sales[[#This Row],[Price]]*2</calculatedColumnFormula>'
    '<totalsRowFormula>SUM(Sales[[#This Row],[Amount]])</totalsRowFormula></tableColumn>'
    '<tableColumn id="3" name="Price"><xmlColumnPr mapId="1" xpath="/a/b" xmlDataType="string"/>'
    '</tableColumn></tableColumns>'
    '<tableStyleInfo name="TableStyleLight1" showFirstColumn="1" showLastColumn="0"'
    ' showRowStripes="0" showColumnStripes="1"/>'
    '<extLst><ext uri="{504A1905-F514-4f6f-8877-14C23A59335A}"'
    ' xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">'
    '<x14:table altText="Sales table"/></ext></extLst></table>')


def same_xml(a, b):
    def norm(e):
        return (e.tag, dict(e.attrib), (e.text or "").strip(), [norm(c) for c in e])
    return norm(ET.fromstring(a)) == norm(ET.fromstring(b))


def save_noting_drops(wb, path, message):
    with pytest.warns(UserWarning, match=message):
        wb.save(path)


def test_a_loaded_table_keeps_what_the_model_does_not_hold(tmp_path):
    wb, ws = sales_sheet()
    ws.add_table("A1:C5", name="Sales", totals_row=True)
    path, fixture = str(tmp_path / "t.xlsx"), str(tmp_path / "kept.xlsx")
    wb.save(path)
    with zipfile.ZipFile(path) as src, zipfile.ZipFile(fixture, "w") as dst:
        for item in src.infolist():
            data = src.read(item.filename)
            dst.writestr(item, KEPT_TABLE if item.filename == "xl/tables/table1.xml" else data)
    wb = load_workbook(fixture)
    t = wb["Data"].tables["Sales"]
    assert (t.style, t.show_first_column, t.show_row_stripes, t.show_column_stripes) == (
        "TableStyleLight1", True, False, True)
    assert t.columns[1].totals_formula == "SUM(Sales[@Amount])"
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    with zipfile.ZipFile(out) as z:
        assert same_xml(z.read("xl/tables/table1.xml"), KEPT_TABLE)
    # An edit keeps the rest; the filter follows the new range, and the sort
    # state, which names the old cells, is dropped with a warning.
    t.show_row_stripes = True
    wb["Data"].tables["Sales"] = t
    wb["Data"].insert_rows(3)
    save_noting_drops(wb, out, "sort state of table 'Sales' was left out")
    with zipfile.ZipFile(out) as z:
        part = z.read("xl/tables/table1.xml").decode()
    assert 'ref="A1:C6"' in part and '<autoFilter ref="A1:C5"' in part
    assert 'showRowStripes="1"' in part and 'dataDxfId="0"' in part and "x14:table" in part
    assert "<filterColumn" in part and "sortState" not in part
    wb["Data"].insert_cols(2)
    save_noting_drops(wb, out, "filter settings of table 'Sales' were left out")
    with zipfile.ZipFile(out) as z:
        assert "<filterColumn" not in z.read("xl/tables/table1.xml").decode()


def test_a_query_table_stays_linked_to_its_table(tmp_path):
    wb, ws = sales_sheet()
    ws.add_table("A1:C4", name="Sales")
    path, fixture = str(tmp_path / "t.xlsx"), str(tmp_path / "query.xlsx")
    wb.save(path)
    query = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<queryTable xmlns='
             b'"http://schemas.openxmlformats.org/spreadsheetml/2006/main" name="Sales query"'
             b' connectionId="1" autoFormatId="16" applyNumberFormats="0"/>')
    rels = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns='
            b'"http://schemas.openxmlformats.org/package/2006/relationships"><Relationship '
            b'Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
            b'relationships/queryTable" Target="../queryTables/queryTable1.xml"/></Relationships>')
    with zipfile.ZipFile(path) as src, zipfile.ZipFile(fixture, "w") as dst:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename == "[Content_Types].xml":
                data = data.replace(b"</Types>", b'<Override PartName="/xl/queryTables/'
                                    b'queryTable1.xml" ContentType="application/vnd.'
                                    b'openxmlformats-officedocument.spreadsheetml.'
                                    b'queryTable+xml"/></Types>')
            dst.writestr(item, data)
        dst.writestr("xl/tables/_rels/table1.xml.rels", rels)
        dst.writestr("xl/queryTables/queryTable1.xml", query)
    wb = load_workbook(fixture)
    wb["Data"].add_table("F1:G3", name="Before")  # the saved parts are numbered anew
    wb.move_sheet(wb.create_sheet("First"), -1)
    first = wb["First"]
    first.add_table("A1:B3", name="Early")
    wb.save(path)
    with zipfile.ZipFile(path) as z:
        sales = next(n for n in z.namelist() if n.startswith("xl/tables/table")
                     and b'name="Sales"' in z.read(n))
        number = sales[len("xl/tables/table"):-len(".xml")]
        links = z.read(f"xl/tables/_rels/table{number}.xml.rels").decode()
        assert 'Id="rId7"' in links and 'Target="../queryTables/queryTable1.xml"' in links
        assert z.read("xl/queryTables/queryTable1.xml") == query
        assert "queryTable+xml" in z.read("[Content_Types].xml").decode()


def test_a_copied_sheet_gets_its_own_tables():
    wb, ws = sales_sheet()
    totals_table(ws)
    ws["F1"] = "=SUM(Sales[Amount])+ROWS(Sales)+SALES(1)"
    ws["F2"] = '="Sales[Amount]"'
    copy = wb.copy_worksheet(ws)
    assert list(copy.tables) == ["Sales2"]
    t = copy.tables["Sales2"]
    assert (t.ref, t.display_name) == ("A1:D5", "Sales2")
    assert t.columns[3].totals_formula == "SUM(Sales2[Double])"
    assert copy["F1"].formula == "=SUM(Sales2[Amount])+ROWS(Sales2)+SALES(1)"
    assert copy["F2"].formula == '="Sales[Amount]"'
    assert ws["F1"].formula == "=SUM(Sales[Amount])+ROWS(Sales)+SALES(1)"
    assert wb.copy_worksheet(ws).tables.keys() == ["Sales3"]
    back = roundtrip(wb)
    assert [list(back[n].tables) for n in back.sheetnames] == [["Sales"], ["Sales2"], ["Sales3"]]


@needs_libreoffice
def test_a_table_libreoffice_saved_reads_back(tmp_path):
    wb, ws = sales_sheet()
    totals_table(ws)
    ws["F1"] = "=SUM(Sales[Amount])"
    path = str(tmp_path / "ours.xlsx")
    wb.save(path)
    book = load_workbook(libreoffice_resave(path, str(tmp_path)))
    theirs = book["Data"]
    t = theirs.tables["Sales"]
    assert (t.ref, t.totals_row, [c.name for c in t.columns]) == (
        "A1:D5", True, ["Region", "Amount", "Price", "Double"])
    assert theirs["F1"].formula == "=SUM(Sales[Amount])"
    assert roundtrip(book)["Data"].tables["Sales"] == t


@pytest.mark.parametrize("typed, in_file", [
    ("=Sales[@Amount]*2", "Sales[[#This Row],[Amount]]*2"),
    ("=Sales[@[Unit Price]]", "Sales[[#This Row],[Unit Price]]"),
    ("=SUM(Sales[@[Amount]:[Unit Price]])", "SUM(Sales[[#This Row],[Amount]:[Unit Price]])"),
    ("=ROWS(Sales[@])", "ROWS(Sales[#This Row])"),
    ("=[@Amount]+[Amount]", "Sales[[#This Row],[Amount]]+Sales[Amount]"),
    ("=Sales[[#Totals],[Amount]]", "Sales[[#Totals],[Amount]]"),
    ('="[@Amount]"&Sales[#Headers]', '"[@Amount]"&Sales[#Headers]'),
    ("=[1]Other!A1+'[x]'!B2", "[1]Other!A1+'[x]'!B2"),
])
def test_structured_references_in_the_file_and_back(typed, in_file):
    wb = Workbook()
    ws = wb.create_sheet("Data")
    ws.append(["Amount", "Unit Price"])
    ws.append([1, 2])
    ws.add_table("A1:B3", name="Sales")
    ws["A3"] = typed
    out = io.BytesIO()
    wb.save(out)
    with zipfile.ZipFile(out) as z:
        sheet = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
    assert [f.text for f in sheet.iter(f"{{{MAIN}}}f")] == [in_file]
    back = load_workbook(io.BytesIO(out.getvalue()))["Data"]["A3"].formula
    assert back == typed.replace("=[@Amount]+[Amount]", "=Sales[@Amount]+Sales[Amount]")


def test_a_new_table_by_assignment_and_escaped_column_names():
    wb = Workbook()
    ws = wb.create_sheet("Data")
    ws.tables["New"] = Table("New", "A1:B4", totals_row=True, columns=[
        TableColumn("#Units", totals_function="sum"), TableColumn("[x]'", totals_function="count")])
    assert [ws.cell(1, c).value for c in (1, 2)] == ["#Units", "[x]'"]
    assert ws["A4"].formula == "=SUBTOTAL(109,New['#Units])"
    assert ws["B4"].formula == "=SUBTOTAL(103,New['[x']''])"
    with pytest.raises(ValueError, match="a new table stored as 'Other' must have that name"):
        ws.tables["Other"] = Table("New2", "D1:E3")
