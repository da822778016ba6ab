"""Sheets as Arrow columns: ws.to_arrow(), read_arrow() and read_frame().

The columns must hold what iter_rows(values_only=True) gives, typed per
column, and every export must be released exactly once, whoever consumes it.
"""
import ctypes
import datetime as dt
import gc
import math
import sys
import warnings
from pathlib import Path

import pytest

import tabrix

CORPUS = Path("/work/shared/corpus")


def arrow_value(v, typ, pa):
    """What a value of iter_rows becomes in a column of Arrow type typ."""
    if v is None:
        return None
    if pa.types.is_string(typ) or pa.types.is_large_string(typ):
        return v if isinstance(v, str) else str(v)
    if pa.types.is_timestamp(typ) and not isinstance(v, dt.datetime):
        return dt.datetime.combine(v, dt.time())
    return v


def nan_free(values):
    return ["NaN" if isinstance(v, float) and math.isnan(v) else v for v in values]


def assert_matches_iter_rows(ws, pa, header=False, **window):
    """The table's columns against iter_rows over the same window."""
    rows = list(ws.iter_rows(values_only=True, **window))
    table = pa.table(ws.to_arrow(header=header, **window))
    if header and rows:
        rows = rows[1:]
    assert table.num_rows == len(rows)
    for j, name in enumerate(table.column_names):
        column = table.column(name)
        want = [arrow_value(r[j], column.type, pa) for r in rows]
        assert nan_free(column.to_pylist()) == nan_free(want), (ws.title, name, column.type)
    return table


@pytest.fixture
def pa():
    return pytest.importorskip("pyarrow")


def typed_sheet(ws):
    """One column per kind of value, with gaps, and the mixed ones."""
    ws.append(["float", "int", "bool", "text", "date", "datetime", "time", "elapsed",
               "mixed", "empty", "error"])
    ws.append([1.5, 3, True, "a", dt.date(2024, 1, 31), dt.datetime(1900, 3, 1, 12, 30, 15, 250),
               dt.time(6, 7, 8, 9), dt.timedelta(days=2, seconds=5), 1.0, None, "x"])
    ws.append([None, -4, False, "", dt.date(1960, 2, 29), dt.datetime(2100, 12, 31, 23, 59, 59),
               None, dt.timedelta(microseconds=-1), "two", None, None])
    ws.append([-0.0, 2**53, None, "é漢😀", None, None, dt.time(0, 0), None, True, None, None])
    ws.append([float("inf"), 0, True, None, dt.date(9999, 12, 31), dt.datetime(1900, 1, 1),
               dt.time(23, 59, 59, 999999), dt.timedelta(days=-3), dt.date(2020, 1, 1),
               None, None])
    ws["K3"].value = "=1/0"    # a formula without a cached value reads as None
    return ws


@pytest.mark.parametrize("integers, int_type", [(False, "double"), (True, "int64")])
def test_column_types_and_values(ws, pa, integers, int_type):
    typed_sheet(ws)
    table = pa.table(ws.to_arrow(header=True, integers=integers))
    types = {f.name: str(f.type) for f in table.schema}
    assert types == {"float": "double", "int": int_type, "bool": "bool", "text": "string",
                     "date": "timestamp[us]", "datetime": "timestamp[us]", "time": "time64[us]",
                     "elapsed": "duration[us]", "mixed": "string", "empty": "null",
                     "error": "string"}
    assert all(f.nullable for f in table.schema)
    assert_matches_iter_rows(ws, pa, header=True)
    assert table.column("mixed").to_pylist() == ["1.0", "two", "True", "2020-01-01"]
    if integers:
        assert table.column("int").to_pylist() == [3, -4, 2**53, 0]


@pytest.mark.parametrize("values, arrow_type", [
    ([1.0, 2.5], "double"),
    ([2.0**63], "double"),                      # past int64: stays a float
    ([-(2.0**63), 7.0], "int64"),
    ([float("nan")], "double"),
    ([1.0, True], "string"),                    # two kinds: str() of each
    ([None, None], "null"),
])
def test_integers_only_when_every_number_fits(ws, pa, values, arrow_type):
    for v in values:
        ws.append([v])
    table = pa.table(ws.to_arrow(integers=True))
    assert str(table.schema.field("A").type) == arrow_type
    assert_matches_iter_rows(ws, pa)


def test_error_codes_and_loaded_values_match(tmp_xlsx, pa):
    wb = tabrix.Workbook()
    typed_sheet(wb.create_sheet("Types"))
    wb.save(tmp_xlsx)
    back = tabrix.load_workbook(tmp_xlsx)
    assert_matches_iter_rows(back["Types"], pa, header=True)
    assert_matches_iter_rows(back["Types"], pa)


@pytest.mark.parametrize("header_row, names", [
    (["a", "b", "c"], ["a", "b", "c"]),
    (["a", "a", "a.1", "a"], ["a", "a.1", "a.1.1", "a.2"]),
    ([None, "", "B"], ["A", "B", "B.1"]),
    ([1.0, True, dt.date(2024, 5, 6)], ["1.0", "True", "2024-05-06"]),
])
def test_header_names_are_unique(ws, pa, header_row, names):
    ws.append(header_row)
    ws.append([1.0] * len(header_row))
    t = ws.to_arrow(header=True)
    assert t.column_names == names
    assert pa.table(t).column_names == names
    assert t.num_rows == 1


def test_names_without_header_are_letters(ws):
    ws["C2"] = 1.0
    ws["AB3"] = 2.0
    t = ws.to_arrow()
    assert t.num_columns == 28 and t.num_rows == 2
    assert t.column_names[:3] == ["A", "B", "C"] and t.column_names[-1] == "AB"
    assert ws.to_arrow(min_col=26).column_names == ["AA", "AB"]


def gappy_sheet(ws):
    ws["B2"] = "b2"
    ws["D2"] = 4.0
    ws["A4"] = 1.0        # row 3 holds no cell: iter_rows skips it
    ws["F5"] = "f5"       # outside a narrow window: an all-null row
    ws["C7"] = True
    ws["C7"].number_format = "0"
    ws["E9"].font = tabrix.Font(bold=True)   # a styled cell without a value
    return ws


@pytest.mark.parametrize("window", [
    {},
    {"min_row": 1},
    {"min_row": 3, "max_row": 6},
    {"min_col": 1, "max_col": 3},
    {"min_col": 2},
    {"max_row": 100, "max_col": 40},
    {"min_row": 50},                     # past the last row
    {"min_row": 5, "max_row": 2},        # maximum below minimum
    {"min_col": 4, "max_col": 1},
])
@pytest.mark.parametrize("header", [False, True])
def test_window_matches_iter_rows(ws, pa, window, header):
    gappy_sheet(ws)
    assert_matches_iter_rows(ws, pa, header=header, **window)


def test_empty_sheet(ws, pa):
    t = ws.to_arrow(header=True)
    assert (t.num_rows, t.num_columns) == (0, 1)
    assert pa.table(t).num_rows == 0


@pytest.mark.parametrize("kwargs, error, message", [
    ({"min_row": -1}, ValueError, "min_row must be >= 0"),
    ({"min_col": -1}, ValueError, "min_col must be >= 0"),
    ({"max_row": "x"}, TypeError, "integer"),
])
def test_bad_window(ws, kwargs, error, message):
    with pytest.raises(error, match=message):
        ws.to_arrow(**kwargs)
    with pytest.raises(TypeError):
        ws.to_arrow(True)                # the options are keywords


def corpus_sheets():
    files = sorted(CORPUS.glob("*.xlsx")) if CORPUS.is_dir() else []
    return [pytest.param(f, id=f.name) for f in files]


@pytest.mark.parametrize("path", corpus_sheets())
def test_corpus_matches_iter_rows(path, pa):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            wb = tabrix.load_workbook(str(path))
        except (OSError, ValueError) as e:
            pytest.skip(f"does not load: {e}")
    for name in wb.sheetnames:
        ws = wb[name]
        if not hasattr(ws, "to_arrow"):
            continue                       # a chart sheet
        assert_matches_iter_rows(ws, pa)
        assert_matches_iter_rows(ws, pa, header=True)


def test_large_generated_sheet(ws, pa):
    # Enough records to be built in several row ranges at once: values,
    # gaps and text must join up across them.
    words = [f"word{i}" for i in range(50)]
    for i in range(40000):
        ws.append([i * 0.5, words[i % 50], i % 3 == 0, dt.datetime(2020, 1, 1) +
                   dt.timedelta(minutes=i), None if i % 7 else "gap", i if i % 5 else "five"])
        if i % 1000 == 0:        # a row whose one record holds no value
            ws.cell(row=ws.max_row + 1, column=9).font = tabrix.Font(bold=True)
    ws["H70000"].value = "far"
    table = assert_matches_iter_rows(ws, pa)
    assert table.column("E").null_count == table.num_rows - len(range(0, 40000, 7))
    assert str(table.schema.field("F").type) == "string"
    assert_matches_iter_rows(ws, pa, header=True, min_row=5, max_col=4)


# ---- consumers ----

def test_pyarrow_takes_every_form(ws, pa):
    typed_sheet(ws)
    t = ws.to_arrow(header=True)
    want = pa.table(t)
    assert pa.RecordBatchReader.from_stream(t).read_all().equals(want)
    assert pa.record_batch(t).to_pylist() == want.to_pylist()
    schema = pa.schema(t)
    assert schema == want.schema
    assert t.to_pyarrow().equals(want)
    # The buffers are borrowed, not copied: they sit where the table is.
    assert want.column("float").chunk(0).buffers()[1].address == \
        pa.table(t).column("float").chunk(0).buffers()[1].address


def test_polars(ws):
    pl = pytest.importorskip("polars")
    typed_sheet(ws)
    df = pl.DataFrame(ws.to_arrow(header=True, integers=True))
    assert df.columns[:4] == ["float", "int", "bool", "text"]
    assert df["int"].dtype == pl.Int64 and df["datetime"].dtype == pl.Datetime("us")
    assert df["text"].to_list() == ["a", "", "é漢😀", None]


def test_pandas(ws):
    pd = pytest.importorskip("pandas")
    pytest.importorskip("pyarrow")
    typed_sheet(ws)
    df = pd.DataFrame.from_arrow(ws.to_arrow(header=True)) if hasattr(
        pd.DataFrame, "from_arrow") else None
    if df is None:
        pytest.skip("pandas has no DataFrame.from_arrow")
    assert list(df.columns)[:3] == ["float", "int", "bool"]
    assert str(df["date"].dtype).startswith("datetime64")
    assert df["float"].iloc[0] == 1.5


# ---- release ----

class ArrowSchema(ctypes.Structure):
    pass


ArrowSchema._fields_ = [("format", ctypes.c_char_p), ("name", ctypes.c_char_p),
                        ("metadata", ctypes.c_char_p), ("flags", ctypes.c_int64),
                        ("n_children", ctypes.c_int64),
                        ("children", ctypes.POINTER(ctypes.POINTER(ArrowSchema))),
                        ("dictionary", ctypes.c_void_p), ("release", ctypes.c_void_p),
                        ("private_data", ctypes.c_void_p)]


class ArrowArray(ctypes.Structure):
    pass


ArrowArray._fields_ = [("length", ctypes.c_int64), ("null_count", ctypes.c_int64),
                       ("offset", ctypes.c_int64), ("n_buffers", ctypes.c_int64),
                       ("n_children", ctypes.c_int64),
                       ("buffers", ctypes.POINTER(ctypes.c_void_p)),
                       ("children", ctypes.POINTER(ctypes.POINTER(ArrowArray))),
                       ("dictionary", ctypes.c_void_p), ("release", ctypes.c_void_p),
                       ("private_data", ctypes.c_void_p)]

_get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_get_pointer.restype = ctypes.c_void_p
_get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def release(record):
    fn = ctypes.CFUNCTYPE(None, ctypes.c_void_p)(record.release)
    fn(ctypes.addressof(record))
    assert not record.release


def test_every_export_is_released(ws, pa):
    alive = tabrix.ArrowTable._alive()
    typed_sheet(ws)
    t = ws.to_arrow(header=True)
    assert tabrix.ArrowTable._alive() == alive + 1
    t.__arrow_c_schema__()
    t.__arrow_c_array__()
    t.__arrow_c_stream__()                # capsules never imported release themselves
    table = pa.table(t)
    reader = pa.RecordBatchReader.from_stream(t)
    del t
    gc.collect()
    assert tabrix.ArrowTable._alive() == alive + 1    # pyarrow still holds the buffers
    assert table.column("text").to_pylist()[0] == "a"
    del table, reader
    gc.collect()
    assert tabrix.ArrowTable._alive() == alive


def test_children_moved_out_outlive_their_parent(ws):
    alive = tabrix.ArrowTable._alive()
    ws.append([1.5, "x"])
    ws.append([None, "yz"])
    schema_cap, array_cap = ws.to_arrow().__arrow_c_array__()
    parent = ArrowArray.from_address(_get_pointer(array_cap, b"arrow_array"))
    schema = ArrowSchema.from_address(_get_pointer(schema_cap, b"arrow_schema"))
    assert (schema.format, schema.n_children, parent.length, parent.n_children) == \
        (b"+s", 2, 2, 2)
    assert [schema.children[j].contents.format for j in range(2)] == [b"g", b"u"]
    child = ArrowArray()
    ctypes.memmove(ctypes.addressof(child), parent.children[1], ctypes.sizeof(ArrowArray))
    parent.children[1].contents.release = None        # moved: the parent skips it
    release(parent)
    del schema_cap, array_cap, parent, schema
    gc.collect()
    assert tabrix.ArrowTable._alive() == alive + 1
    offsets = ctypes.cast(child.buffers[1], ctypes.POINTER(ctypes.c_int32))
    text = ctypes.string_at(child.buffers[2], offsets[2])
    assert (child.length, child.null_count, child.n_buffers, text) == (2, 0, 3, b"xyz")
    release(child)
    assert tabrix.ArrowTable._alive() == alive


def test_table_outlives_the_workbook(pa):
    wb = tabrix.Workbook()
    ws = wb.create_sheet()
    ws.append(["keep", 2.0])
    t = ws.to_arrow()
    ws["A1"] = "changed"
    del ws, wb
    gc.collect()
    assert pa.table(t).to_pylist() == [{"A": "keep", "B": 2.0}]


# ---- read_arrow and read_frame ----

@pytest.fixture
def two_sheets(tmp_xlsx):
    wb = tabrix.Workbook()
    first = wb.create_sheet("First")
    first.append(["title row"])
    first.append(["n", "s"])
    first.append([1, "a"])
    first.append([2, "b"])
    second = wb.create_sheet("Second")
    second.append(["only"])
    second.append([True])
    wb.save(tmp_xlsx)
    return tmp_xlsx


@pytest.mark.parametrize("sheet, names", [
    (0, ["A", "B"]), ("First", ["A", "B"]), (1, ["A"]), (-1, ["A"]), ("Second", ["A"]),
])
def test_read_arrow_picks_the_sheet(two_sheets, sheet, names):
    t = tabrix.read_arrow(two_sheets, sheet)
    assert t.column_names == names
    assert tabrix.read_arrow(two_sheets, sheet=sheet, header=True).num_rows == t.num_rows - 1


@pytest.mark.parametrize("sheet, error, message", [
    (2, IndexError, "sheet index 2 is out of range: the workbook has 2 sheets"),
    (-3, IndexError, "out of range"),
    ("Third", KeyError, "no sheet named 'Third'"),
    (1.0, TypeError, "sheet must be an int or a str, not float"),
    (True, TypeError, "not bool"),
])
def test_read_arrow_bad_sheet(two_sheets, sheet, error, message):
    with pytest.raises(error, match=message):
        tabrix.read_arrow(two_sheets, sheet)


def test_read_arrow_bad_file(tmp_path):
    with pytest.raises(FileNotFoundError):
        tabrix.read_arrow(tmp_path / "missing.xlsx")


def test_read_frame(two_sheets):
    pd = pytest.importorskip("pandas")
    pytest.importorskip("pyarrow")
    df = tabrix.read_frame(two_sheets, header=1)
    assert list(df.columns) == ["n", "s"]
    assert df["n"].tolist() == [1.0, 2.0] and df["s"].tolist() == ["a", "b"]
    assert tabrix.read_frame(two_sheets, header=1, integers=True)["n"].dtype == "int64"
    assert list(tabrix.read_frame(two_sheets).columns) == ["title row", "B"]
    whole = tabrix.read_frame(two_sheets, header=None)
    assert list(whole.columns) == ["A", "B"] and len(whole) == 4
    assert isinstance(tabrix.read_frame(two_sheets, "Second"), pd.DataFrame)
    with pytest.raises(ValueError, match="header must be >= 0"):
        tabrix.read_frame(two_sheets, header=-1)
    with pytest.raises(TypeError, match="header must be an int or None"):
        tabrix.read_frame(two_sheets, header="0")


def test_read_frame_without_pandas(two_sheets, monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match="read_frame needs pandas and pyarrow"):
        tabrix.read_frame(two_sheets)
