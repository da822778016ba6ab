import base64
import hashlib
import re
import struct
import threading

import pytest

import tabrix
from tabrix import PageMargins, PageSetup, PrintOptions, SheetProtection, WorkbookProtection

from model_xlsx import saved_part
from oracles import assert_parts_parse, libreoffice_resave, needs_libreoffice

SHEET_FLAGS = ["objects", "scenarios", "format_cells", "format_columns", "format_rows",
               "insert_columns", "insert_rows", "insert_hyperlinks", "delete_columns",
               "delete_rows", "select_locked", "sort", "auto_filter", "pivot_tables",
               "select_unlocked"]


def legacy_hash(password):
    h = 0
    data = password.encode("utf-8")
    for b in reversed(data):
        h = (((h << 1) & 0x7FFF) | ((h >> 14) & 1)) ^ b
    h = (((h << 1) & 0x7FFF) | ((h >> 14) & 1)) ^ (len(data) & 0xFFFF) ^ 0xCE4B
    return "%04X" % h


def sha512_spin(password, salt_b64):
    salt = base64.b64decode(salt_b64)
    h = hashlib.sha512(salt + password.encode("utf-16-le")).digest()
    for i in range(100000):
        h = hashlib.sha512(h + struct.pack("<I", i)).digest()
    return base64.b64encode(h).decode()


def sheet_xml(wb, path):
    wb.save(path)
    return saved_part(path, "xl/worksheets/sheet1.xml")


# ---------------------------------------------------------------- objects

def test_type_names():
    for t in (PageSetup, PageMargins, PrintOptions, SheetProtection, WorkbookProtection):
        assert t.__module__ == "tabrix" and f"tabrix.{t.__name__}" == t.__module__ + "." + t.__qualname__
    assert repr(PageSetup) == "<class 'tabrix.PageSetup'>"


def test_defaults():
    p = PageSetup()
    assert (p.orientation, p.paper_size, p.scale, p.fit_to_width, p.fit_to_height, p.fit_to_page) == \
        (None, 0, 0, 0, 0, False)
    m = PageMargins()
    assert (m.left, m.right, m.top, m.bottom, m.header, m.footer) == (0.7, 0.7, 0.75, 0.75, 0.3, 0.3)
    o = PrintOptions()
    assert (o.grid_lines, o.headings, o.horizontal_centered, o.vertical_centered) == (False,) * 4
    s = SheetProtection()
    assert s.sheet is True and s.select_locked is True
    assert not any(getattr(s, f) for f in SHEET_FLAGS if f != "select_locked")
    assert (s.password, s.algorithm_name, s.hash_value, s.salt_value, s.spin_count) == (None,) * 4 + (0,)
    w = WorkbookProtection()
    assert (w.lock_structure, w.lock_windows, w.workbook_password, w.revisions_password,
            w.algorithm_name, w.hash_value, w.salt_value, w.spin_count) == (False, False) + (None,) * 5 + (0,)


def test_positional_arguments():
    p = PageSetup("landscape", 9, 80, 1, 2, 1)
    assert (p.orientation, p.paper_size, p.scale, p.fit_to_width, p.fit_to_height, p.fit_to_page) == \
        ("landscape", 9, 80, 1, 2, True)
    m = PageMargins(1, 2, 3, 4, 5, 6)
    assert (m.left, m.right, m.top, m.bottom, m.header, m.footer) == (1, 2, 3, 4, 5, 6)
    assert PrintOptions(0, 1, 0, 1).headings is True
    flags = [1] * len(SHEET_FLAGS)
    s = SheetProtection(0, None, *flags, "alg", "h", "s", 7)
    assert s.sheet is False and all(getattr(s, f) is True for f in SHEET_FLAGS)
    assert (s.algorithm_name, s.hash_value, s.salt_value, s.spin_count) == ("alg", "h", "s", 7)
    w = WorkbookProtection(1, 1, None, None, "alg", "h", "s", 3)
    assert (w.lock_structure, w.lock_windows, w.algorithm_name, w.spin_count) == (True, True, "alg", 3)


@pytest.mark.parametrize("flag", SHEET_FLAGS)
def test_each_sheet_flag_keeps_its_own_place(tmp_xlsx, flag):
    # Each flag turned from its default (selecting locked cells is allowed
    # by default, nothing else is) and back.
    default = {f: f == "select_locked" for f in SHEET_FLAGS}
    changed = lambda p: [f for f in SHEET_FLAGS if bool(getattr(p, f)) != default[f]]
    by_keyword = SheetProtection(**{flag: not default[flag]})
    by_position = SheetProtection(1, None, *[default[f] != (f == flag) for f in SHEET_FLAGS])
    wb = tabrix.Workbook()
    wb.create_sheet().protection = by_keyword
    wb.save(tmp_xlsx)
    for p in (by_keyword, by_position, wb.active.protection):
        assert changed(p) == [flag] and p.sheet is True
    back = tabrix.load_workbook(tmp_xlsx).active.protection
    assert changed(back) == [flag] and back.sheet is True


def test_sheet_password_is_hashed():
    s = SheetProtection(password="secret", algorithm_name="MD5", hash_value="x", salt_value="y", spin_count=5)
    assert s.password == legacy_hash("secret")
    assert s.algorithm_name == "SHA-512" and s.spin_count == 100000
    assert len(s.hash_value) == 88 and len(s.salt_value) == 24
    assert s.hash_value == sha512_spin("secret", s.salt_value)
    s.password = ""
    assert (s.password, s.algorithm_name, s.hash_value, s.salt_value, s.spin_count) == (None,) * 4 + (0,)
    s.password = "é"
    assert s.password == legacy_hash("é")
    first_salt = s.salt_value
    s.password = "é"
    assert s.salt_value != first_salt
    s.password = None
    assert s.hash_value is None


def test_workbook_passwords_are_hashed():
    w = WorkbookProtection(workbook_password="pw", revisions_password="rev", hash_value="ignored")
    assert w.workbook_password == legacy_hash("pw") and w.algorithm_name == "SHA-512"
    assert w.revisions_password == legacy_hash("rev") and w.hash_value != "ignored"
    w.revisions_password = ""
    assert w.revisions_password is None and w.workbook_password is not None
    del w.workbook_password
    assert (w.workbook_password, w.hash_value, w.salt_value, w.spin_count) == (None, None, None, 0)
    with pytest.raises(TypeError):
        w.workbook_password = 5
    with pytest.raises(TypeError):
        w.revisions_password = b"pw"


@pytest.mark.parametrize("attr", ["algorithm_name", "hash_value", "salt_value", "spin_count"])
def test_workbook_hash_fields_are_read_only(attr):
    with pytest.raises(AttributeError):
        setattr(WorkbookProtection(), attr, "x")


@pytest.mark.parametrize("obj, attr, value, message", [
    (PageSetup(), "orientation", 1, "orientation must be a string or None"),
    (SheetProtection(), "password", 1, "password must be a string or None"),
    (SheetProtection(), "algorithm_name", 1, "algorithm_name must be a string or None"),
    (SheetProtection(), "hash_value", 1, "hash_value must be a string or None"),
    (SheetProtection(), "salt_value", 1, "salt_value must be a string or None"),
])
def test_text_setter_errors(obj, attr, value, message):
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        setattr(obj, attr, value)


@pytest.mark.parametrize("obj, attr", [
    (PageSetup(), "orientation"), (PageSetup(), "scale"), (PageSetup(), "fit_to_page"),
    (PageMargins(), "left"), (PrintOptions(), "headings"), (SheetProtection(), "sheet"),
    (SheetProtection(), "password"), (SheetProtection(), "spin_count"),
    (WorkbookProtection(), "lock_structure"),
])
def test_deletion_refused(obj, attr):
    with pytest.raises(TypeError, match="^cannot delete attribute$"):
        delattr(obj, attr)


def test_setter_conversions():
    p = PageSetup()
    p.scale = 75
    p.fit_to_page = "yes"
    assert (p.scale, p.fit_to_page) == (75, True)
    with pytest.raises(ValueError, match=r"^scale must be from 10 to 400 or 0, not 4294967371$"):
        p.scale = 2**32 + 75  # was kept in 32 bits as 75
    assert p.scale == 75
    with pytest.raises(TypeError):
        p.paper_size = "A4"
    m = PageMargins()
    m.left = 1
    assert m.left == 1.0 and isinstance(m.left, float)
    with pytest.raises(TypeError):
        m.top = "wide"
    o = PrintOptions()
    o.grid_lines = [1]
    assert o.grid_lines is True
    with pytest.raises(ValueError, match="embedded null character"):
        p.orientation = "land\0scape"
    with pytest.raises(ValueError, match="embedded null character"):
        SheetProtection().password = "a\0b"


# ---------------------------------------------------------------- sheet attributes

def test_page_setup_is_copied_both_ways(wb, ws, tmp_xlsx):
    got = ws.page_setup
    got.orientation = "landscape"
    assert ws.page_setup.orientation is None
    assert "<pageSetup" not in sheet_xml(wb, tmp_xlsx)
    ws.page_setup = got
    got.orientation = "portrait"
    assert ws.page_setup.orientation == "landscape"
    xml = sheet_xml(wb, tmp_xlsx)
    assert re.search(r'<pageSetup[^>]*orientation="landscape"', xml)


def test_margins_default_but_are_written_only_when_assigned(wb, ws, tmp_xlsx):
    m = ws.page_margins
    assert (m.left, m.right, m.top, m.bottom, m.header, m.footer) == (0.7, 0.7, 0.75, 0.75, 0.3, 0.3)
    assert "<pageMargins" not in sheet_xml(wb, tmp_xlsx)
    ws.page_margins = PageMargins(left=1.25)
    assert ws.page_margins.left == 1.25
    assert re.search(r'<pageMargins left="1.25"', sheet_xml(wb, tmp_xlsx))


def test_print_options(wb, ws, tmp_xlsx):
    ws.print_options = PrintOptions(grid_lines=5, vertical_centered=1)
    o = ws.print_options
    assert (o.grid_lines, o.headings, o.vertical_centered) == (True, False, True)
    assert "<printOptions" in sheet_xml(wb, tmp_xlsx)


@pytest.mark.parametrize("attr, value, message", [
    ("page_setup", None, "page_setup must be a PageSetup object"),
    ("page_setup", PageMargins(), "page_setup must be a PageSetup object"),
    ("page_margins", PageSetup(), "page_margins must be a PageMargins object"),
    ("print_options", None, "print_options must be a PrintOptions object"),
    ("protection", PageSetup(), "protection must be a SheetProtection object or None"),
])
def test_sheet_attribute_type_errors(ws, attr, value, message):
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        setattr(ws, attr, value)


@pytest.mark.parametrize("attr", ["page_setup", "page_margins", "print_options"])
def test_sheet_layout_attributes_cannot_be_deleted(ws, attr):
    with pytest.raises(TypeError, match=f"^Cannot delete {attr}$"):
        delattr(ws, attr)


def test_sheet_protection_is_a_copy(wb, ws, tmp_xlsx):
    p = ws.protection
    assert ws.protection is not p and p.sheet is False  # read from the unprotected sheet
    p.sheet = True
    p.sort = True
    assert ws.protection.sort is False  # a copy: nothing reaches the sheet
    assert "<sheetProtection" not in sheet_xml(wb, tmp_xlsx)
    ws.protection = p
    p.sort = False  # the sheet keeps what was assigned
    assert ws.protection.sort is True and wb.active.protection == ws.protection
    assert re.search(r'<sheetProtection[^>]*sheet="1"', sheet_xml(wb, tmp_xlsx))
    with pytest.raises(TypeError):
        del ws.protection
    ws.protection = None
    assert "<sheetProtection" not in sheet_xml(wb, tmp_xlsx)
    assert ws.protection.sort is False and ws.protection.sheet is False


def test_sheet_protection_assignment_is_saved_and_read_back(wb, ws, tmp_xlsx):
    new = SheetProtection(password="pw", format_cells=1)
    ws.protection = new
    assert ws.protection == new
    xml = sheet_xml(wb, tmp_xlsx)
    assert f'password="{legacy_hash("pw")}"' in xml and 'algorithmName="SHA-512"' in xml
    back = tabrix.load_workbook(tmp_xlsx).active.protection
    assert back.password == new.password and back.format_cells is True and back.hash_value == new.hash_value
    with pytest.raises(TypeError):
        ws.protection = PageSetup()
    assert ws.protection == new


def test_workbook_protection_is_a_copy(wb, ws, tmp_xlsx):
    first = wb.protection
    assert wb.protection is not first
    first.lock_structure = True
    wb.save(tmp_xlsx)
    assert "<workbookProtection" not in saved_part(tmp_xlsx, "xl/workbook.xml")  # not assigned
    wb.protection = first
    wb.save(tmp_xlsx)
    assert re.search(r'<workbookProtection[^>]*lockStructure="1"', saved_part(tmp_xlsx, "xl/workbook.xml"))
    first.workbook_password = "pw"
    assert wb.protection.workbook_password is None
    wb.protection = first
    wb.save(tmp_xlsx)
    back = tabrix.load_workbook(tmp_xlsx).protection
    assert back.workbook_password == legacy_hash("pw") and back.lock_structure is True

    wb.protection = WorkbookProtection(lock_windows=1)
    second = wb.protection
    assert second.lock_windows is True and second.lock_structure is False
    wb.save(tmp_xlsx)
    back = tabrix.load_workbook(tmp_xlsx).protection
    assert back.lock_windows is True and back.lock_structure is False and back.workbook_password is None


def test_workbook_protection_none_clears(wb, ws, tmp_xlsx):
    wb.protection = WorkbookProtection(lock_structure=1, revisions_password="r")
    wb.save(tmp_xlsx)
    assert "<workbookProtection" in saved_part(tmp_xlsx, "xl/workbook.xml")
    wb.protection = None
    wb.save(tmp_xlsx)
    assert "<workbookProtection" not in saved_part(tmp_xlsx, "xl/workbook.xml")
    assert wb.protection.lock_structure is False


def test_workbook_protection_errors_leave_it_alone(wb):
    wb.protection = WorkbookProtection(lock_windows=1)
    with pytest.raises(TypeError, match="^protection must be a WorkbookProtection object or None$"):
        wb.protection = SheetProtection()
    assert wb.protection.lock_windows is True
    with pytest.raises(TypeError):
        del wb.protection


def test_clearing_a_password_still_marks_protected(wb, tmp_xlsx):
    wb.create_sheet()
    p = wb.protection
    p.workbook_password = None
    wb.protection = p
    wb.save(tmp_xlsx)
    assert "<workbookProtection" in saved_part(tmp_xlsx, "xl/workbook.xml")


def test_copy_outlives_its_workbook():
    wb = tabrix.Workbook()
    p = wb.protection
    del wb
    import gc
    gc.collect()
    p.lock_structure = True
    p.workbook_password = "x"
    assert p.lock_structure is True


@pytest.mark.parametrize("make, message", [
    (lambda: PageSetup(orientation="sideways"),
     "orientation must be one of 'default', 'portrait', 'landscape', None, not 'sideways'"),
    (lambda: PageSetup(paper_size=119), "paper_size must be from 1 to 118 or 0, not 119"),
    (lambda: PageSetup(scale=9), "scale must be from 10 to 400 or 0, not 9"),
    (lambda: PageSetup(scale=401), "scale must be from 10 to 400 or 0, not 401"),
    (lambda: PageMargins(left=float("inf")), "left must be a finite number, not inf"),
    (lambda: PageMargins(top=float("nan")), "top must be a finite number, not nan"),
    (lambda: SheetProtection(spin_count=-1), "spin_count must be from 0 to 2147483647, not -1"),
])
def test_layout_values_the_format_cannot_hold_are_refused(make, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        make()


@pytest.mark.parametrize("obj", [
    PageSetup("landscape", 9, 80, 1, 2, 1), PageMargins(1, 2, 3, 4, 5, 6), PrintOptions(1, 0, 1, 0),
    SheetProtection(password="pw", sort=1), WorkbookProtection(1, 0, "pw", "rev"),
])
def test_layout_objects_compare_copy_and_pickle(obj):
    import copy
    import pickle
    for twin in (copy.copy(obj), copy.deepcopy(obj), pickle.loads(pickle.dumps(obj))):
        assert twin == obj and hash(twin) == hash(obj) and twin is not obj
    # the stored hashes survive a pickle as they are, not hashed again
    if hasattr(obj, "hash_value"):
        assert pickle.loads(pickle.dumps(obj)).hash_value == obj.hash_value
    assert repr(obj).startswith(type(obj).__name__ + "(")


def test_constructor_type_names_and_signatures():
    import inspect
    assert list(inspect.signature(PageSetup).parameters)[:2] == ["orientation", "paper_size"]
    assert "returns a copy" in SheetProtection.__doc__ and "returns a copy" in WorkbookProtection.__doc__
    with pytest.raises(TypeError, match="unexpected keyword argument 'colour'"):
        PrintOptions(colour=1)


@needs_libreoffice
def test_libreoffice_keeps_layout_and_protection(wb, ws, tmp_xlsx, tmp_path):
    ws["A1"] = "x"
    ws.page_setup = PageSetup(orientation="landscape", paper_size=9)
    ws.page_margins = PageMargins(left=1.5, right=1.25)
    ws.print_options = PrintOptions(grid_lines=1)
    ws.protection = SheetProtection(password="pw")
    wb.protection = WorkbookProtection(lock_structure=1)
    wb.save(tmp_xlsx)
    assert_parts_parse(tmp_xlsx)
    out = libreoffice_resave(tmp_xlsx, str(tmp_path))
    back = tabrix.load_workbook(out)
    sheet = back.active
    assert sheet.page_setup.orientation == "landscape" and sheet.page_setup.paper_size == 9
    assert (sheet.page_margins.left, sheet.page_margins.right) == (1.5, 1.25)
    assert sheet.print_options.grid_lines is True
    assert sheet.protection.sheet is True
    # LibreOffice keeps the workbook protected but writes no lock attributes
    assert "<workbookProtection" in saved_part(out, "xl/workbook.xml")
