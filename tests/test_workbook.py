import os
import threading
import zipfile

import pytest

import _tabrix
import tabrix
from tabrix import Workbook, load_workbook

MODULE_TYPES = [
    "Workbook", "Cell", "Color", "Font", "PatternFill", "Side", "Border", "Alignment", "CellStyle",
    "DataValidation", "PageSetup", "HeaderFooter", "PageMargins", "PrintOptions",
    "SheetProtection", "WorkbookProtection", "ConditionalFormattingRule", "Image", "Comment", "Chart",
    "TableColumn", "Table",
    "DocumentProperties", "TextRun", "ArrowTable",
    "StreamWriter", "StreamSheet",
]


def test_module_surface():
    assert _tabrix.__doc__ == "High-performance .xlsx reader/writer"
    assert tabrix.__doc__ == _tabrix.__doc__
    types = [n for n, v in vars(_tabrix).items()
             if isinstance(v, type) and not issubclass(v, BaseException)]
    assert types == MODULE_TYPES
    for name in MODULE_TYPES:
        assert getattr(tabrix, name) is getattr(_tabrix, name)
    assert not hasattr(_tabrix, "Worksheet") and not hasattr(_tabrix, "RowIterator")
    # The functions carry text signatures, so inspect and editors see their arguments.
    assert _tabrix.load_workbook.__text_signature__ == "(path, max_bytes=None, max_ratio=None)"
    assert _tabrix.get_column_letter.__text_signature__ == "(idx, /)"
    assert _tabrix.column_index_from_string.__text_signature__ == "(s, /)"


def test_view_types_are_not_constructible():
    ws = Workbook().create_sheet()
    assert type(ws).__name__ == "Worksheet"
    assert type(ws).__module__ == "tabrix"
    assert type(ws["A1"]) is _tabrix.Cell
    assert type(ws.iter_rows()).__name__ == "RowIterator"
    for t in (type(ws), _tabrix.Cell, type(ws.iter_rows())):
        with pytest.raises(TypeError):
            t()


def test_empty_workbook():
    wb = Workbook()
    assert wb.active is None
    assert list(wb) == []
    assert len(wb) == 0 and wb.__len__() == 0
    with pytest.raises(IndexError, match="^Sheet index out of range$"):
        wb[0]


def test_constructor_refuses_arguments_and_can_be_subclassed():
    class Book(Workbook):
        def __init__(self, title):
            self.title = title

    b = Book("x")
    assert b.title == "x" and len(b) == 0
    b.create_sheet("S")["A1"] = 1
    assert b["S"]["A1"].value == 1.0
    for args, kwds in (((1, 2, 3), {}), ((), {"key": 3})):
        with pytest.raises(TypeError, match=r"Workbook\(\) takes no arguments"):
            Workbook(*args, **kwds)


def test_create_sheet_default_names():
    wb = Workbook()
    first = wb.create_sheet()
    wb.create_sheet()
    wb.create_sheet()
    assert [ws.title for ws in wb] == ["Sheet", "Sheet1", "Sheet2"]
    first["A1"] = "first"
    assert wb["Sheet"]["A1"].value == "first"
    assert wb.active["A1"].value == "first"
    assert wb[1]["A1"].value is None
    with pytest.raises(TypeError):
        wb.create_sheet(1)
    assert len(wb) == 3


def test_each_access_makes_a_new_view_of_the_same_sheet():
    wb = Workbook()
    wb.create_sheet("S")
    a, b = wb["S"], wb["S"]
    assert a is not b
    a["B2"] = 7
    assert b["B2"].value == 7.0 and b.max_row == 2


@pytest.mark.parametrize("key, error, message", [
    (-1, IndexError, "Sheet index out of range"),
    (2, IndexError, "Sheet index out of range"),
    (2**32, IndexError, "Sheet index out of range"),
    (-(2**32), IndexError, "Sheet index out of range"),
    (2**70, IndexError, "Sheet index out of range"),
    ("Nope", KeyError, "'Nope'"),
    ("sheet", KeyError, "'sheet'"),
    ("Sheet\0", KeyError, "'Sheet\\x00'"),
    (1.5, TypeError, None),
    (None, TypeError, None),
])
def test_workbook_key_errors(key, error, message):
    wb = Workbook()
    wb.create_sheet()
    wb.create_sheet("Two")
    with pytest.raises(error) as e:
        wb[key]
    if message is not None:
        assert str(e.value) == message


def test_int_subclass_key_and_no_item_assignment():
    wb = Workbook()
    wb.create_sheet("A")
    wb.create_sheet("B")
    assert wb[True].title == "B"
    with pytest.raises(TypeError):
        wb["A"] = 1
    del wb["A"]
    assert wb.sheetnames == ["B"]


def test_iteration_takes_the_sheets_present_at_the_start():
    wb = Workbook()
    wb.create_sheet("a")
    wb.create_sheet("b")
    seen = []
    for ws in wb:
        seen.append(ws.title)
        wb.create_sheet()
    assert seen == ["a", "b"] and len(wb) == 4


def test_with_block_binds_the_workbook_and_keeps_it_usable():
    with Workbook() as wb:
        inner = wb
        wb.create_sheet()
    assert inner is wb
    assert wb.close() is None
    wb.create_sheet()
    assert len(wb) == 2
    with pytest.raises(KeyError):
        with Workbook():
            raise KeyError("propagates")


def test_defined_names():
    wb = Workbook()
    assert wb.defined_names == {}
    assert wb.add_defined_name("X", "Sheet!$A$1") is None
    wb.add_defined_name("X", "Sheet!$B$2")
    assert wb.defined_names == {"X": "Sheet!$B$2"}
    wb.create_sheet()
    wb.create_sheet()
    wb.add_defined_name(name="L", value="Sheet!$C$3", local_sheet_id=0, hidden=1)
    wb.add_defined_name("L", "Sheet!$D$4", 1)
    assert wb.defined_names == {"X": "Sheet!$B$2"}
    assert (wb[0].defined_names, wb[1].defined_names) == ({"L": "Sheet!$C$3"}, {"L": "Sheet!$D$4"})
    # A copy is detached from the workbook; the mapping itself is live.
    d = wb.defined_names.copy()
    d["new"] = "x"
    assert "new" not in wb.defined_names
    with pytest.raises(TypeError):
        wb.add_defined_name("X")
    with pytest.raises(TypeError):
        wb.add_defined_name("X", 1)
    with pytest.raises(ValueError, match="embedded null character"):
        wb.add_defined_name("X", "a\0b")
    assert wb.defined_names["X"] == "Sheet!$B$2"


def test_read_only_attributes():
    wb = Workbook()
    for name in ("sheetnames", "defined_names"):
        with pytest.raises(AttributeError):
            setattr(wb, name, None)
    assert type(wb).active.__doc__.startswith("The sheet shown")
    assert type(wb).defined_names.__doc__.startswith("The workbook-scoped defined names")
    assert type(wb).protection.__doc__.startswith("Workbook-level protection (returns a copy")
    assert wb.create_sheet.__doc__.startswith("A new sheet")
    assert wb.save.__text_signature__ == "($self, path, /)"
    assert wb.add_defined_name.__text_signature__ == \
        "($self, name, value, local_sheet_id=-1, hidden=False)"


def test_views_keep_the_workbook_alive():
    ws = Workbook().create_sheet("kept")
    ws["A1"] = "alive"
    cell = ws["A1"]
    rows = ws.iter_rows(values_only=True)
    del ws
    assert cell.value == "alive"
    assert next(rows) == ("alive",)


# ---- save and load entry points ----

def test_save_and_load_round_trip(tmp_xlsx):
    wb = Workbook()
    ws = wb.create_sheet("Data")
    ws.append([1, "two", True])
    wb.create_sheet("Other")["B2"] = "=Data!A1*2"
    wb.add_defined_name("First", "Data!$A$1")
    assert wb.save(tmp_xlsx) is None
    wb.save(tmp_xlsx)  # any number of times
    back = load_workbook(tmp_xlsx)
    assert type(back) is Workbook
    assert [s.title for s in back] == ["Data", "Other"]
    assert list(back["Data"]) == [(1.0, "two", True)]
    assert back["Other"]["B2"].formula == "=Data!A1*2"
    assert back.defined_names == {"First": "Data!$A$1"}
    back["Data"]["A2"] = 5
    back.save(tmp_xlsx)
    assert load_workbook(tmp_xlsx)["Data"]["A2"].value == 5.0


@pytest.mark.parametrize("bad", [1, None, 1.5])
def test_entry_points_refuse_what_is_no_path_or_file(bad):
    with pytest.raises(TypeError):
        Workbook().save(bad)
    with pytest.raises(TypeError):
        load_workbook(bad)


def test_save_failure_raises_ioerror_and_keeps_old_file(tmp_path):
    wb = Workbook()
    wb.create_sheet()
    with pytest.raises(IOError) as e:
        wb.save(str(tmp_path / "missing" / "book.xlsx"))
    assert str(e.value)
    target = tmp_path / "old.xlsx"
    target.write_bytes(b"old contents")
    os.chmod(tmp_path, 0o500)
    try:
        if os.access(tmp_path, os.W_OK):
            pytest.skip("running with permissions that ignore the directory mode")
        with pytest.raises(IOError):
            wb.save(str(target))
    finally:
        os.chmod(tmp_path, 0o700)
    assert target.read_bytes() == b"old contents"


def test_load_failure_messages(tmp_path):
    missing = str(tmp_path / "nope.xlsx")
    with pytest.raises(FileNotFoundError) as e:
        load_workbook(missing)
    assert (e.value.strerror, e.value.filename) == (
        f"Cannot open file: {missing}: No such file or directory", missing)
    not_zip = tmp_path / "plain.xlsx"
    not_zip.write_bytes(b"this is not an archive at all, not at all")
    with pytest.raises(IOError) as e:
        load_workbook(str(not_zip))
    assert str(e.value) == (f"Cannot open file: {not_zip}: "
                            "not an .xlsx package (not a ZIP archive)")
    with pytest.raises(ValueError, match="embedded null character"):
        load_workbook("a\0b")


def test_archive_without_workbook_raises_ioerror_with_a_message(tmp_path):
    path = tmp_path / "other.xlsx"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("hello.txt", "no workbook here")
    with pytest.raises(IOError) as e:
        load_workbook(str(path))
    assert str(e.value)


def _big_workbook():
    wb = Workbook()
    ws = wb.create_sheet()
    row = [1.5, "text", 3, "more text", 4.25, True, "x", 8, 9.5, "y"]
    for _ in range(60000):
        ws.append(row)
    return wb, ws


def test_workbook_is_busy_while_it_is_saved(tmp_path):
    wb, ws = _big_workbook()
    cell = ws["A1"]
    rows = ws.iter_rows()
    operations = [
        lambda: wb.active, lambda: len(wb), lambda: wb["Sheet"], lambda: list(wb),
        lambda: wb.create_sheet(), lambda: wb.add_defined_name("a", "b"),
        lambda: wb.defined_names, lambda: wb.save(str(tmp_path / "second.xlsx")),
        lambda: ws["A1"], lambda: ws.__setitem__("A1", 1), lambda: ws.append([1]),
        lambda: ws.max_row, lambda: ws.title, lambda: ws.iter_cols(max_row=0),
        lambda: ws.merge_cells("A1:B2"), lambda: ws.set_row_height(1, 20),
        lambda: setattr(ws, "zoom_scale", 50),
        lambda: cell.value, lambda: setattr(cell, "value", 2), lambda: cell.coordinate,
        lambda: cell.hyperlink, lambda: repr(cell), lambda: next(rows),
    ]
    errors = []
    started, done = threading.Event(), threading.Event()

    def save():
        started.set()
        try:
            wb.save(str(tmp_path / "big.xlsx"))
        except BaseException as e:  # reported below
            errors.append(e)
        done.set()

    worker = threading.Thread(target=save)
    worker.start()
    started.wait()
    while True:  # until the save has begun
        if done.is_set():
            worker.join()
            pytest.skip("the save finished before another thread could run")
        try:
            wb.active
        except RuntimeError:
            break
    refused = []
    for i, op in enumerate(operations):
        try:
            op()
        except RuntimeError as e:
            assert "being saved" in str(e)
            refused.append(i)
    worker.join()
    assert not errors
    assert refused and refused[0] == 0
    back = load_workbook(str(tmp_path / "big.xlsx"))
    assert back.active.max_row >= 60000 and back.active["B1"].value == "text"
    # The flag is cleared afterwards.
    assert wb.active.max_row >= 60000
    wb.save(str(tmp_path / "again.xlsx"))


def test_different_workbooks_save_in_parallel(tmp_path):
    books = [_big_workbook()[0] for _ in range(2)]
    errors = []

    def save(wb, i):
        try:
            wb.save(str(tmp_path / f"b{i}.xlsx"))
        except BaseException as e:
            errors.append(e)

    threads = [threading.Thread(target=save, args=(wb, i)) for i, wb in enumerate(books)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for i in range(2):
        assert load_workbook(str(tmp_path / f"b{i}.xlsx")).active.max_row == 60000


def test_subclass_keeping_its_views_is_collected():
    import gc
    import weakref

    class Book(Workbook):
        pass

    b = Book()
    b.sheet = b.create_sheet()
    b.cell = b.sheet["A1"]
    b.rows = b.sheet.iter_rows()
    gone = weakref.ref(b)
    del b
    gc.collect()
    assert gone() is None


@pytest.mark.parametrize("text, message", [
    ("A" * 16, "Column string outside the sheet: AAAAAAAAAAAAAAAA (the last column is XFD)"),
    ("AAAAAAAAAAAAAAA1", "Invalid column string: AAAAAAAAAAAAAAA1"),
])
def test_column_text_is_read_whole(text, message):
    # Taking only a prefix would name a different column.
    with pytest.raises(ValueError) as e:
        tabrix.column_index_from_string(text)
    assert str(e.value) == message


class _SaveOnAnotherThread:
    """Runs a save of the workbook on another thread and waits for its end."""

    def __init__(self, wb, path):
        self.errors = []

        def save():
            try:
                wb.save(path)
            except BaseException as e:  # reported by the test
                self.errors.append(e)

        self.worker = threading.Thread(target=save)

    def run(self):
        self.worker.start()
        self.worker.join()


@pytest.mark.parametrize("store", [
    lambda ws, v: ws.append([v]),
    lambda ws, v: ws.__setitem__("B60001", v),
    lambda ws, v: setattr(ws["B60001"], "value", v),
], ids=["append", "item", "cell"])
def test_save_refused_while_python_code_runs_inside_an_operation(tmp_path, store):
    # The operation has counted itself in before its Python code runs, so a
    # save begun meanwhile is refused and the operation completes.
    wb, ws = _big_workbook()
    path = tmp_path / "big.xlsx"
    saver = _SaveOnAnotherThread(wb, str(path))

    class StartsASave:
        def __str__(self):
            saver.run()
            return "stored"

    store(ws, StartsASave())
    assert len(saver.errors) == 1 and isinstance(saver.errors[0], RuntimeError)
    assert str(saver.errors[0]) == ("Workbook is in use by a call that has not returned; "
                                    "it cannot be saved until that call finishes")
    assert not path.exists()
    assert ws["B60001"].value == "stored" or ws["A60001"].value == "stored"
    wb.save(str(path))
    assert load_workbook(str(path)).active.max_row == 60001
