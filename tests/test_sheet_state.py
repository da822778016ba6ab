"""Hidden and very hidden sheets: read from files, set from Python, saved."""
import re
import zipfile

import pytest

import tabrix
from oracles import libreoffice_resave, needs_libreoffice

xlsxwriter = pytest.importorskip("xlsxwriter")


def xlsxwriter_book(path):
    book = xlsxwriter.Workbook(path)
    book.add_worksheet("Shown").write("A1", 1)
    book.add_worksheet("Hidden").hide()
    book.add_worksheet("Secret").very_hidden()
    book.add_worksheet("Last").write("A1", 4)
    book.close()
    return path


def calamine_visibility(path):
    from python_calamine import CalamineWorkbook
    book = CalamineWorkbook.from_path(path)
    return {s.name: str(s.visible).rsplit(".", 1)[-1].lower() for s in book.sheets_metadata}


def states(wb):
    return [ws.sheet_state for ws in wb]


def test_states_survive_load_and_save(tmp_path):
    src = xlsxwriter_book(str(tmp_path / "xw.xlsx"))
    wb = tabrix.load_workbook(src)
    assert states(wb) == ["visible", "hidden", "veryHidden", "visible"]
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    assert states(tabrix.load_workbook(out)) == ["visible", "hidden", "veryHidden", "visible"]
    assert calamine_visibility(out) == {
        "Shown": "visible", "Hidden": "hidden", "Secret": "veryhidden", "Last": "visible"}


@needs_libreoffice
def test_libreoffice_keeps_the_sheets_hidden(tmp_path):
    wb = tabrix.Workbook()
    for name in ("A", "B", "C"):
        wb.create_sheet(name)["A1"] = name
    wb["B"].sheet_state = "hidden"
    wb["C"].sheet_state = "veryHidden"
    wb.save(str(tmp_path / "ours.xlsx"))
    lo = libreoffice_resave(str(tmp_path / "ours.xlsx"), str(tmp_path))
    with zipfile.ZipFile(lo) as z:
        sheets = re.findall(r"<sheet [^>]*>", z.read("xl/workbook.xml").decode())
    # LibreOffice has no very hidden sheets: it shows C as hidden.
    assert [re.search(r'state="(\w+)"', s).group(1) for s in sheets] == \
        ["visible", "hidden", "hidden"]


def test_set_from_python_and_refusals(tmp_path):
    wb = tabrix.Workbook()
    first, second, third = (wb.create_sheet(n) for n in ("A", "B", "C"))
    assert states(wb) == ["visible"] * 3
    second.sheet_state = "veryHidden"
    # The first sheet is the one that opens.
    with pytest.raises(ValueError, match="active sheet 'A'"):
        first.sheet_state = "hidden"
    wb.active = third
    first.sheet_state = "hidden"
    first.sheet_state = "visible"
    wb.active = 0
    third.sheet_state = "hidden"
    third.sheet_state = "veryHidden"   # already hidden: another kind of hidden is fine
    third.sheet_state = "visible"
    for bad in ("Hidden", "", "shown"):
        with pytest.raises(ValueError, match="'visible', 'hidden' or 'veryHidden'") as e:
            third.sheet_state = bad
        assert repr(bad) in str(e.value)
    with pytest.raises(TypeError, match="str, not int"):
        third.sheet_state = 1
    with pytest.raises(TypeError):
        del third.sheet_state
    assert states(wb) == ["visible", "veryHidden", "visible"]
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    assert states(tabrix.load_workbook(out)) == ["visible", "veryHidden", "visible"]


def test_active_sheet_from_a_file_cannot_be_hidden(tmp_path):
    src = str(tmp_path / "xw.xlsx")
    book = xlsxwriter.Workbook(src)
    book.add_worksheet("Front").hide()
    book.add_worksheet("Back").activate()
    book.close()
    wb = tabrix.load_workbook(src)
    assert states(wb) == ["hidden", "visible"] and wb.active.title == "Back"
    with pytest.raises(ValueError, match="active sheet 'Back'"):
        wb["Back"].sheet_state = "hidden"
    with pytest.raises(ValueError, match="hidden sheet 'Front' active"):
        wb.active = 0
    with pytest.raises(ValueError, match="hidden sheet 'Front' active"):
        wb.active = wb["Front"]
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    assert calamine_visibility(out) == {"Front": "hidden", "Back": "visible"}
    assert tabrix.load_workbook(out).active.title == "Back"


def test_last_visible_sheet_cannot_be_hidden(tmp_path):
    # A file may make a hidden sheet the one that opens; the save then opens
    # on the first visible sheet instead.
    from reader_fixtures import basic_parts, write_package
    parts = basic_parts(3)
    parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace(
        '<sheet name="Sheet1"', '<sheet state="hidden" name="Sheet1"').replace(
        "<sheets>", '<bookViews><workbookView activeTab="0"/></bookViews><sheets>')
    wb = tabrix.load_workbook(write_package(tmp_path / "in.xlsx", parts))
    wb["Sheet3"].sheet_state = "veryHidden"
    with pytest.raises(ValueError, match="last visible sheet"):
        wb["Sheet2"].sheet_state = "hidden"
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    with zipfile.ZipFile(out) as z:
        assert b'<workbookView activeTab="1"/>' in z.read("xl/workbook.xml")
    assert states(tabrix.load_workbook(out)) == ["hidden", "visible", "veryHidden"]


def test_unknown_state_in_a_file_shows_the_sheet(tmp_path):
    from reader_fixtures import basic_parts, write_package
    parts = basic_parts(2)
    parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace(
        '<sheet name="Sheet2"', '<sheet state="gone" name="Sheet2"')
    wb = tabrix.load_workbook(write_package(tmp_path / "in.xlsx", parts))
    assert states(wb) == ["visible", "visible"]


@pytest.mark.parametrize("tab, active", [("2", "Sheet3"), ("1", "Sheet3"), ("99", "Sheet1"),
                                         ("-1", "Sheet1")])
def test_active_tab_follows_the_sheets_kept(tmp_path, tab, active):
    # Chart sheets are left out at load; the active tab moves with its sheet.
    from reader_fixtures import (CHARTSHEET, WORKSHEET, rels, sheet, workbook,
                                 write_package)
    parts = {
        "xl/workbook.xml": workbook(
            (("Sheet1", "rId1"), ("Chart1", "rId2"), ("Sheet3", "rId3")),
            before_sheets=f'<bookViews><workbookView activeTab="{tab}"/></bookViews>'),
        "xl/_rels/workbook.xml.rels": rels(
            ("rId1", WORKSHEET, "worksheets/sheet1.xml"),
            ("rId2", CHARTSHEET, "chartsheets/sheet1.xml"),
            ("rId3", WORKSHEET, "worksheets/sheet3.xml")),
        "xl/worksheets/sheet1.xml": sheet(),
        "xl/worksheets/sheet3.xml": sheet(),
    }
    wb = tabrix.load_workbook(write_package(tmp_path / "in.xlsx", parts))
    assert wb.sheetnames == ["Sheet1", "Sheet3"] and wb.active.title == active
