"""Columns written from Arrow data and NumPy buffers (ws.write_arrow,
ws.write_array, tabrix.write_frame) give the cells that assigning the same
Python values gives: the saved sheet, strings and styles parts are compared
whole."""
import datetime as dt
import io
import sys
import zipfile

import pytest

import tabrix

pa = pytest.importorskip("pyarrow")

PARTS = ("xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml")


def saved_parts(wb):
    buffer = io.BytesIO()
    wb.save(buffer)
    with zipfile.ZipFile(buffer) as z:
        names = set(z.namelist())
        return {name: z.read(name) for name in PARTS if name in names}


def new_sheet():
    wb = tabrix.Workbook()
    return wb, wb.create_sheet("Data")


def grid(ws, rows, cols):
    return [tuple(ws.cell(r, c).value for c in range(1, cols + 1)) for r in range(1, rows + 1)]


def formatted(ws, rows, cols):
    return [[(ws.cell(r, c).value, ws.cell(r, c).number_format) for c in range(1, cols + 1)]
            for r in range(1, rows + 1)]


def assign(ws, rows, first_row=1, first_col=1):
    """The reference: every value assigned to its cell (None clears it)."""
    for i, row in enumerate(rows):
        for k, value in enumerate(row):
            ws.cell(first_row + i, first_col + k).value = value


def expected_rows(table, header=True):
    rows = [tuple(table.column_names)] if header else []
    columns = [table.column(k).to_pylist() for k in range(table.num_columns)]
    rows += list(zip(*columns))
    return rows


def assert_same_as_assigned(table, header=True, start="A1", first=(1, 1), prepare=None):
    wb, ws = new_sheet()
    ref_wb, ref_ws = new_sheet()
    if prepare:
        prepare(ws)
        prepare(ref_ws)
    ws.write_arrow(table, header=header, start=start)
    assign(ref_ws, expected_rows(table, header), *first)
    assert saved_parts(wb) == saved_parts(ref_wb)
    assert list(ws.values) == list(ref_ws.values)


def every_type_table():
    ts = [dt.datetime(2020, 1, 1, 12, 30, 5, 250000), None, dt.datetime(1999, 12, 31),
          dt.datetime(2024, 2, 29, 23, 59, 59, 999999)]
    return pa.table({
        "f64": pa.array([1.5, None, -0.1, 1e300], pa.float64()),
        "f32": pa.array([0.1, 2.5, None, -3.0], pa.float32()),
        "i8": pa.array([-128, 127, None, 0], pa.int8()),
        "i16": pa.array([-32768, None, 32767, 1], pa.int16()),
        "i32": pa.array([None, -2**31, 2**31 - 1, 7], pa.int32()),
        # Past 2**53 an int64 rounds as a Python int of the same value does.
        "i64": pa.array([2**53 + 1, -(2**63), 2**63 - 1, None], pa.int64()),
        "u8": pa.array([255, None, 0, 1], pa.uint8()),
        "u16": pa.array([65535, 0, None, 2], pa.uint16()),
        "u32": pa.array([2**32 - 1, None, 0, 3], pa.uint32()),
        "u64": pa.array([2**64 - 1, 2**53 + 3, None, 4], pa.uint64()),
        "bool": pa.array([True, False, None, True]),
        "date32": pa.array([dt.date(2020, 1, 1), None, dt.date(1900, 1, 1),
                            dt.date(9999, 12, 31)], pa.date32()),
        "date64": pa.array([dt.date(1970, 1, 1), dt.date(2021, 6, 30), None,
                            dt.date(1960, 3, 1)], pa.date64()),
        "ts_s": pa.array([x.replace(microsecond=0) if x else None for x in ts],
                         pa.timestamp("s")),
        "ts_ms": pa.array([x.replace(microsecond=x.microsecond // 1000 * 1000) if x else None
                           for x in ts], pa.timestamp("ms")),
        "ts_us": pa.array(ts, pa.timestamp("us")),
        "ts_ns": pa.array(ts, pa.timestamp("ns")),
        "time32": pa.array([dt.time(0, 0, 1), None, dt.time(23, 59, 59), dt.time(12)],
                           pa.time32("s")),
        "time64": pa.array([dt.time(1, 2, 3, 456789), dt.time(0), None, dt.time(23, 59)],
                           pa.time64("us")),
        "duration": pa.array([dt.timedelta(days=1, seconds=5), dt.timedelta(microseconds=-1),
                              None, dt.timedelta(hours=36)], pa.duration("us")),
        "utf8": pa.array(["a", None, "", "é≠𝄞"], pa.string()),
        "large": pa.array(["long text " * 5, "a", None, "x"], pa.large_string()),
        "view": pa.array(["short", "a text longer than twelve", None, "a"], pa.string_view()),
        "dict": pa.array(["red", "blue", None, "red"]).dictionary_encode(),
        "null": pa.nulls(4),
    })


def test_every_type_as_assigned():
    assert_same_as_assigned(every_type_table())


@pytest.mark.parametrize("header, start, first", [
    (True, "A1", (1, 1)),
    (False, "A1", (1, 1)),
    (True, "C5", (5, 3)),
    (False, "XEY1048573", (1048573, 16379)),
])
def test_header_and_start(header, start, first):
    assert_same_as_assigned(every_type_table().select(range(6)), header, start, first)


def test_sliced_and_chunked_input():
    table = every_type_table()
    # Offsets into the buffers and their validity bitmaps, and several batches.
    sliced = pa.concat_tables([table.slice(1, 2), table.slice(0, 4), table.slice(3, 1)])
    assert sliced.column(0).num_chunks == 3
    assert_same_as_assigned(sliced)
    reader = pa.RecordBatchReader.from_batches(table.schema, iter(table.slice(1).to_batches()))
    wb, ws = new_sheet()
    ws.write_arrow(reader)
    ref_wb, ref_ws = new_sheet()
    assign(ref_ws, expected_rows(table.slice(1)))
    assert saved_parts(wb) == saved_parts(ref_wb)


class ArrayOnly:
    """Arrow data offered only through __arrow_c_array__."""
    def __init__(self, data):
        self.data = data

    def __arrow_c_array__(self, requested_schema=None):
        return self.data.__arrow_c_array__(requested_schema)


def test_record_batch_and_single_array():
    batch = every_type_table().to_batches()[0]
    for data in (batch, ArrayOnly(batch)):
        wb, ws = new_sheet()
        assert ws.write_arrow(data) == "A1:Y5"
        ref_wb, ref_ws = new_sheet()
        assign(ref_ws, expected_rows(pa.Table.from_batches([batch])))
        assert saved_parts(wb) == saved_parts(ref_wb)
    # An array that is no struct is one column; a chunked one is a stream.
    wb, ws = new_sheet()
    assert ws.write_arrow(ArrayOnly(pa.array([1, None, 3])), header=False, start="B2") == "B2:B4"
    assert ws.write_arrow(pa.chunked_array([["a"], ["b", None]]), header=False, start="C2") \
        == "C2:C4"
    assert grid(ws, 4, 3) == [(None, None, None), (None, 1.0, "a"), (None, None, "b"),
                              (None, 3.0, None)]


def test_nanoseconds_are_cut_to_the_microsecond():
    wb, ws = new_sheet()
    ws.write_arrow(pa.table({"t": pa.array([1500, -1500], pa.timestamp("ns")),
                             "d": pa.array([1500, -1500], pa.duration("ns"))}), header=False)
    assert ws["A1"].value == dt.datetime(1970, 1, 1, 0, 0, 0, 1)
    assert ws["A2"].value == dt.datetime(1969, 12, 31, 23, 59, 59, 999998)
    assert ws["B1"].value == dt.timedelta(microseconds=1)
    assert ws["B2"].value == dt.timedelta(microseconds=-2)


def prefilled(ws):
    ws["A1"] = "old header"
    ws["B2"] = 5
    ws["B2"].font = tabrix.Font(bold=True)
    ws["B3"].number_format = "0.00%"
    ws["C3"] = dt.datetime(2000, 1, 1)
    ws["E2"] = "right of the block"
    ws["A9"] = "below"
    ws["B4"] = "=SUM(1,2)"


def test_into_a_sheet_with_cells_as_assigned():
    table = pa.table({"n": [1.0, None, 3.0], "when": pa.array(
        [dt.datetime(2020, 1, 1), dt.datetime(2021, 1, 1), None], pa.timestamp("us")),
        "s": ["x", "y", None]})
    # Stored cells inside the block take the new values (a null clears one,
    # formula and all) and keep their styles; cells around it stay.
    assert_same_as_assigned(table, prepare=prefilled)
    assert_same_as_assigned(table, start="B2", first=(2, 2), prepare=prefilled)
    assert_same_as_assigned(table, header=False, start="C1", first=(1, 3), prepare=prefilled)


def test_below_stored_cells_and_twice_side_by_side():
    table = pa.table({"a": [1, 2], "b": ["p", "q"]})
    wb, ws = new_sheet()
    ws["A1"] = "title"
    assert ws.write_arrow(table, start="A3") == "A3:B5"
    assert ws.write_arrow(table, start="D3") == "D3:E5"
    ws.append(["next"])
    assert grid(ws, 6, 5) == [
        ("title", None, None, None, None), (None,) * 5,
        ("a", "b", None, "a", "b"), (1.0, "p", None, 1.0, "p"), (2.0, "q", None, 2.0, "q"),
        ("next", None, None, None, None)]


def test_empty_data():
    wb, ws = new_sheet()
    empty = pa.table({"a": pa.array([], pa.int64()), "b": pa.array([], pa.string())})
    assert ws.write_arrow(empty, header=False) is None
    assert ws.write_arrow(empty) == "A1:B1"
    assert ws.write_arrow(pa.table({})) is None
    assert list(ws.values) == [("a", "b")]


def failing_batches(schema, good):
    yield good
    raise ValueError("the source broke")


@pytest.mark.parametrize("data, error, message", [
    (pa.table({"ok": [1], "raw": pa.array([b"x"])}), TypeError,
     "column 'raw' holds Arrow type 'z' (binary), which cells cannot hold"),
    (pa.table({"d": pa.array([1], pa.decimal128(5, 2))}), TypeError, "column 'd' holds Arrow type 'd:5,2' (decimal)"),
    (pa.table({"l": [[1, 2]]}), TypeError, "column 'l' holds Arrow type '+l' (list)"),
    (pa.table({"": pa.array([1], pa.float16())}), TypeError, "column 1 holds Arrow type 'e'"),
    (pa.table({"k": pa.array([1]).dictionary_encode()}), TypeError,
     "column 'k' is dictionary-encoded with values of Arrow type 'l'"),
    (pa.table({"t": pa.array([0], pa.timestamp("us", tz="UTC"))}), ValueError,
     "column 't': time zones cannot be stored; convert to naive local or UTC time"),
    (pa.table({"x": [1.0], "d": pa.array([dt.date(1899, 12, 31)])}), ValueError,
     "column 'd': dates before 1900-01-01 cannot be stored in a workbook using the 1900 date "
     "system (got 1899-12-31)"),
    (pa.table({"t": pa.array([2**62], pa.timestamp("us"))}), ValueError,
     "column 't': dates after 9999-12-31 cannot be stored"),
    (pa.table({"t": pa.array([-2**62], pa.timestamp("s"))}), ValueError,
     "column 't': dates before 1900-01-01 cannot be stored"),
    (pa.table({"t": pa.array([86400], pa.time32("s"))}), ValueError,
     "column 't': a time of day must lie within one day"),
    (pa.table({"s": ["fine", "nul\0inside"]}), ValueError, "column 's': embedded null character"),
    (pa.Array.from_buffers(pa.string(), 1, [None, pa.py_buffer(b"\0\0\0\0\2\0\0\0"),
                                            pa.py_buffer(b"\xff\xfe")]), ValueError,
     "column 1: a string is not valid UTF-8"),
])
def test_refused_data_leaves_the_sheet_as_it_was(data, error, message):
    wb, ws = new_sheet()
    ws["A1"] = "kept"
    ws["Z9"] = 1
    before = saved_parts(wb)
    with pytest.raises(error) as info:
        ws.write_arrow(data, start="A2")
    assert str(info.value).startswith(message)
    # Texts interned before the fault stay in the table, as append leaves them.
    assert saved_parts(wb)["xl/worksheets/sheet1.xml"] == before["xl/worksheets/sheet1.xml"]
    assert saved_parts(wb)["xl/styles.xml"] == before["xl/styles.xml"]


def test_refused_calls():
    wb, ws = new_sheet()
    table = pa.table({"a": [1, 2]})
    with pytest.raises(TypeError, match="takes Arrow data .* not list"):
        ws.write_arrow([[1, 2]])
    with pytest.raises(ValueError, match="Invalid cell reference: a1"):
        ws.write_arrow(table, start="a1")
    with pytest.raises(ValueError, match="would end past the last row"):
        ws.write_arrow(table, start="A1048576")
    ws.write_arrow(table, header=False, start="A1048575")
    wide = pa.table({f"c{i}": [1] for i in range(3)})
    with pytest.raises(ValueError, match="3 columns from column XFC would end past"):
        ws.write_arrow(wide, start="XFC1")
    schema = pa.schema([("a", pa.int64())])
    good = pa.record_batch([pa.array([1, 2])], schema=schema)
    wb, ws = new_sheet()
    reader = pa.RecordBatchReader.from_batches(schema, failing_batches(schema, good))
    # A source that fails after a batch leaves nothing behind.
    with pytest.raises(Exception, match="the source broke"):
        ws.write_arrow(reader)
    assert list(ws.values) == []
    capsule = good.__arrow_c_stream__()
    same_capsule = type("Twice", (), {"__arrow_c_stream__": lambda self: capsule})()
    ws.write_arrow(same_capsule)
    with pytest.raises(ValueError, match="the arrow_array_stream capsule was already consumed"):
        ws.write_arrow(same_capsule)


def test_polars_frame():
    pl = pytest.importorskip("polars")
    df = pl.DataFrame({
        "f": [1.5, None, float("inf")], "i": [1, None, 3], "s": ["a", "b", None],
        "c": pl.Series(["x", None, "x"], dtype=pl.Categorical),
        "d": [dt.date(2020, 1, 1), None, dt.date(2020, 1, 3)],
        "t": [dt.datetime(2020, 1, 1, 1), dt.datetime(2020, 1, 2), None],
        "b": [True, None, False], "long": ["a string past twelve bytes", "", "z"],
    })
    wb, ws = new_sheet()
    ws.write_arrow(df)
    ref_wb, ref_ws = new_sheet()
    assign(ref_ws, [tuple(df.columns)] + df.rows())
    assert saved_parts(wb) == saved_parts(ref_wb)


def test_pandas_frame():
    pd = pytest.importorskip("pandas")
    df = pd.DataFrame({
        "f": [1.5, float("nan"), 3.0], "i": [1, 2, 3], "s": ["a", None, "c"],
        "cat": pd.Categorical(["u", "v", "u"]),
        "t": pd.to_datetime(["2020-01-01 10:00", None, "2021-05-06 00:00"]),
        "b": [True, False, True],
    })
    wb, ws = new_sheet()
    ws.write_arrow(df)
    ref_wb, ref_ws = new_sheet()
    # pandas' missing values (NaN, None, NaT) are empty cells.
    rows = [[None if pd.isna(v) else v for v in row] for row in df.itertuples(index=False)]
    assign(ref_ws, [tuple(df.columns)] + rows)
    assert saved_parts(wb) == saved_parts(ref_wb)


# ---- write_array ----

np = pytest.importorskip("numpy")


@pytest.mark.parametrize("array", [
    np.arange(12, dtype=np.int64).reshape(3, 4) - 5,
    np.array([[0.5, -1e-300], [np.inf, 2.0**60]]),
    np.array([[True, False]]),
    np.arange(20, dtype=np.float32).reshape(4, 5)[::2, 1::2],
    np.arange(6, dtype=np.uint16).reshape(2, 3).T,
    np.array([2**63 - 1, -(2**63)], dtype=np.int64),
    np.array([2**64 - 1], dtype=np.uint64),
    np.array([1, -1], dtype=np.int8),
])
def test_write_array_as_assigned(array):
    wb, ws = new_sheet()
    ref_wb, ref_ws = new_sheet()
    ws["B2"] = "stored"
    ref_ws["B2"] = "stored"
    rows = array.tolist() if array.ndim == 2 else [[v] for v in array.tolist()]
    ws.write_array(array, start="B2")
    assign(ref_ws, rows, 2, 2)
    assert saved_parts(wb) == saved_parts(ref_wb)


def test_write_array_of_objects_as_appended():
    rows = [["text", 1, 2.5, None], [dt.date(2020, 1, 2), True, "=1+1", dt.datetime(2020, 1, 1)],
            [dt.time(12, 30), dt.timedelta(hours=5), None, "last"]]
    wb, ws = new_sheet()
    ref_wb, ref_ws = new_sheet()
    assert ws.write_array(np.array(rows, dtype=object)) == "A1:D3"
    for row in rows:
        ref_ws.append(row)
    assert saved_parts(wb) == saved_parts(ref_wb)
    with pytest.raises(TypeError, match="values of type list cannot be stored"):
        ws.write_array(np.array([[1, [2]]], dtype=object), start="F1")
    assert saved_parts(wb) == saved_parts(ref_wb)


def test_write_array_refusals():
    wb, ws = new_sheet()
    with pytest.raises(TypeError, match="format '1w'"):
        ws.write_array(np.array([["a"]]))
    with pytest.raises(TypeError, match="format '>q'"):
        ws.write_array(np.array([1], dtype=">i8"))
    with pytest.raises(ValueError, match="not 3-D"):
        ws.write_array(np.zeros((1, 1, 1)))
    with pytest.raises(TypeError, match="not list"):
        ws.write_array([1, 2])
    with pytest.raises(ValueError, match="past the last row"):
        ws.write_array(np.zeros(3), start="A1048575")
    assert ws.write_array(np.zeros((0, 3))) is None
    assert list(ws.values) == []


# ---- write_frame ----

def test_write_frame_to_a_path_and_into_a_sheet(tmp_path):
    table = pa.table({"x": [1.0, 2.0], "name": ["a", "b"]})
    path = tmp_path / "frame.xlsx"
    assert tabrix.write_frame(table, path, sheet_name="Out") == "A1:B3"
    back = tabrix.load_workbook(path)
    assert back.sheetnames == ["Out"]
    assert list(back["Out"].values) == [("x", "name"), (1.0, "a"), (2.0, "b")]
    wb, ws = new_sheet()
    assert tabrix.write_frame(table, ws, header=False, start="B2") == "B2:C3"
    assert grid(ws, 3, 3) == [(None, None, None), (None, 1.0, "a"), (None, 2.0, "b")]
    buffer = io.BytesIO()
    tabrix.write_frame(np.eye(2), buffer)
    assert list(tabrix.load_workbook(io.BytesIO(buffer.getvalue()))["Sheet1"].values) == [
        (1.0, 0.0), (0.0, 1.0)]
    with pytest.raises(TypeError, match="not int"):
        tabrix.write_frame(table, 3)


def pandas_frame(pd):
    return pd.DataFrame({
        "f": [1.5, float("nan"), 3.0], "i": [1, 2, 3], "s": ["a", None, "=not a formula"],
        "n": pd.array([1, None, 3], dtype="Int64"), "cat": pd.Categorical(["u", "v", "u"]),
        "t": pd.to_datetime(["2020-01-01 10:00", None, "2021-05-06 00:00"]),
        "b": [True, False, True],
    }, index=pd.Index([10, 20, 30], name="key"))


def test_write_frame_pandas_with_and_without_pyarrow(monkeypatch):
    pd = pytest.importorskip("pandas")
    df = pandas_frame(pd)
    wb, ws = new_sheet()
    assert tabrix.write_frame(df, ws, index=True) == "A1:H4"
    with_arrow = formatted(ws, 4, 8)
    assert grid(ws, 4, 8) == [
        ("key", "f", "i", "s", "n", "cat", "t", "b"),
        (10.0, 1.5, 1.0, "a", 1.0, "u", dt.datetime(2020, 1, 1, 10), True),
        (20.0, None, 2.0, None, None, "v", None, False),
        (30.0, 3.0, 3.0, "=not a formula", 3.0, "u", dt.datetime(2021, 5, 6), True)]
    wb, ws = new_sheet()
    assert tabrix.write_frame(df, ws) == "A1:G4"
    assert [row[1:] for row in with_arrow] == formatted(ws, 4, 7)
    # Without pyarrow the columns go through NumPy arrays: the same cells,
    # their texts interned column by column.
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    wb, ws = new_sheet()
    assert tabrix.write_frame(df, ws, index=True) == "A1:H4"
    assert formatted(ws, 4, 8) == with_arrow
    wb, ws = new_sheet()
    assert tabrix.write_frame(df["f"], ws, start="B3") == "B3:B6"
    assert grid(ws, 6, 2)[2:] == [(None, "f"), (None, 1.5), (None, None), (None, 3.0)]


def generated_batches(count, fail_at=None, bad_date_at=None):
    for i in range(count):
        if i == fail_at:
            raise ValueError("the source broke")
        day = dt.date(1800, 1, 1) if i == bad_date_at else dt.date(2020, 1, 1)
        yield pa.record_batch([pa.array([float(j) for j in range(2000)]),
                               pa.array([f"s{j}" for j in range(2000)]),
                               pa.array([day] * 2000)], names=["a", "b", "d"])


@pytest.mark.parametrize("fail_at, bad_date_at", [(None, None), (2, None), (None, 1)])
def test_every_batch_and_stream_is_released(fail_at, bad_date_at):
    schema = pa.schema([("a", pa.float64()), ("b", pa.string()), ("d", pa.date32())])
    before = pa.total_allocated_bytes()
    wb, ws = new_sheet()
    reader = pa.RecordBatchReader.from_batches(
        schema, generated_batches(4, fail_at, bad_date_at))
    if fail_at is None and bad_date_at is None:
        assert ws.write_arrow(reader) == "A1:C8001"
    else:
        with pytest.raises((RuntimeError, ValueError)):
            ws.write_arrow(reader)
        assert ws.max_row == 0
    del reader
    assert pa.total_allocated_bytes() == before


def malformed_arrays():
    import struct
    yield pa.Array.from_buffers(pa.string(), 2, [None, pa.py_buffer(struct.pack("<3i", 0, 5, 2)),
                                                 pa.py_buffer(b"hello")])
    for index_type, bad in ((pa.int32(), 7), (pa.int8(), -1)):
        yield pa.DictionaryArray.from_arrays(pa.array([0, bad], index_type), pa.array(["a", "b"]),
                                             safe=False)
    # A view into data buffer 3 of the one there is.
    yield pa.Array.from_buffers(pa.string_view(), 1, [
        None, pa.py_buffer(struct.pack("<i4sii", 20, b"abcd", 3, 0)), pa.py_buffer(b"x" * 30)])


@pytest.mark.parametrize("array", list(malformed_arrays()), ids=["offsets", "index", "negative",
                                                                 "view"])
def test_malformed_arrays_are_refused(array):
    wb, ws = new_sheet()
    with pytest.raises(ValueError, match=r"column 1: malformed Arrow data"):
        ws.write_arrow(array)
    assert ws.max_row == 0
