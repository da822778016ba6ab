import datetime as dt
import decimal
import fractions
import random

import pytest

from tabrix import Font, Workbook, load_workbook
from model_xlsx import saved_cells, write_xlsx


@pytest.fixture
def ws():
    return Workbook().create_sheet()


class MyInt(int):
    pass


class MyFloat(float):
    pass


class MyStr(str):
    pass


class Indexed:
    def __index__(self):
        return 12


class Stringly:
    def __str__(self):
        return "custom text"


class UTC(dt.tzinfo):
    def utcoffset(self, d):
        return dt.timedelta(hours=5)


@pytest.mark.parametrize("value, expected, data_type", [
    (5, 5.0, "n"),
    (-2.5, -2.5, "n"),
    (2**53 + 1, float(2**53 + 1), "n"),
    (MyInt(7), 7.0, "n"),
    (MyFloat(1.25), 1.25, "n"),
    (True, True, "b"),
    (False, False, "b"),
    ("text", "text", "s"),
    ("", "", "s"),
    ("日本語 ✓ \U0001F600", "日本語 ✓ \U0001F600", "s"),
    (MyStr("sub"), "sub", "s"),
    (" =A1", " =A1", "s"),
    (dt.date(2024, 1, 1), dt.date(2024, 1, 1), "d"),
    (dt.datetime(2024, 1, 1, 12, 0, 0, 500000), dt.datetime(2024, 1, 1, 12, 0, 0, 500000), "d"),
    (dt.datetime(2024, 1, 1), dt.datetime(2024, 1, 1), "d"),
    (dt.datetime(9999, 12, 31, 23, 59, 59), dt.datetime(9999, 12, 31, 23, 59, 59), "d"),
    (dt.date(1900, 1, 1), dt.date(1900, 1, 1), "d"),
    (dt.time(10, 30), dt.time(10, 30), "d"),
    (dt.time(23, 59, 59, 999999), dt.time(23, 59, 59, 999999), "d"),
    (dt.timedelta(days=2, hours=3), dt.timedelta(days=2, hours=3), "n"),
    (dt.timedelta(minutes=-90), dt.timedelta(minutes=-90), "n"),
    (decimal.Decimal("1.50"), 1.5, "n"),
    (fractions.Fraction(3, 8), 0.375, "n"),
    (Indexed(), 12.0, "n"),
    (Stringly(), "custom text", "s"),
])
def test_value_conversion(ws, value, expected, data_type):
    ws["B2"] = value
    c = ws["B2"]
    got = c.value
    assert got == expected and type(got) is type(expected)
    assert c.data_type == data_type
    assert c.formula is None


@pytest.mark.parametrize("text, formula", [
    ("=SUM(A1:A3)", "=SUM(A1:A3)"),
    ("=", "="),
    ("==1", "==1"),
])
def test_formula_from_text(ws, text, formula):
    ws["A1"] = text
    c = ws["A1"]
    assert (c.value, c.formula, c.data_type) == (None, formula, "f")


def test_new_value_replaces_formula_and_keeps_record(ws):
    c = ws["A1"]
    c.hyperlink = "https://example.com/"
    c.number_format = "0.00"
    for v in (5, "=A1*2", None):
        c.value = v
    assert (c.value, c.formula, c.data_type) == (None, None, "n")
    assert c.hyperlink == "https://example.com/"
    assert c.number_format == "0.00"
    assert ws.max_row == 1 and ws.max_column == 1
    assert list(ws.iter_rows(values_only=True)) == [(None,)]
    ws["A1"] = "x"
    assert (c.value, c.formula, c.hyperlink) == ("x", None, "https://example.com/")


def test_none_on_missing_cell_stores_nothing(ws):
    ws["C5"] = None
    ws.cell(row=9, column=9).value = None
    assert (ws.max_row, ws.max_column) == (0, 0)
    assert list(ws.iter_rows()) == []


@pytest.mark.parametrize("bad, error, message", [
    ("a\0b", ValueError, "embedded null character"),
    ("=A1\0", ValueError, "embedded null character"),
    (MyStr("\0"), ValueError, "embedded null character"),
    (10**400, OverflowError, None),
    ("\ud800", UnicodeEncodeError, None),
    (dt.date(1899, 12, 31), ValueError, "dates before 1900-01-01 cannot be stored in a "
     "workbook using the 1900 date system (got 1899-12-31)"),
    (dt.datetime(1, 1, 1), ValueError, "dates before 1900-01-01 cannot be stored in a "
     "workbook using the 1900 date system (got 0001-01-01)"),
    (dt.datetime(2024, 3, 1, 8, 30, tzinfo=UTC()), ValueError,
     "time zones cannot be stored; convert to naive local or UTC time"),
    (dt.datetime(2024, 3, 1, tzinfo=dt.timezone.utc), ValueError,
     "time zones cannot be stored; convert to naive local or UTC time"),
    (dt.time(8, 30, tzinfo=dt.timezone.utc), ValueError,
     "time zones cannot be stored; convert to naive local or UTC time"),
    ([1, 2], TypeError, "values of type list cannot be stored in a cell"),
    ((1,), TypeError, "values of type tuple cannot be stored in a cell"),
    ({"a": 1}, TypeError, "values of type dict cannot be stored in a cell"),
    ({1}, TypeError, "values of type set cannot be stored in a cell"),
    (frozenset(), TypeError, "values of type frozenset cannot be stored in a cell"),
    (b"ab", TypeError, "values of type bytes cannot be stored in a cell"),
    (bytearray(b"ab"), TypeError, "values of type bytearray cannot be stored in a cell"),
    (decimal.Decimal("sNaN"), ValueError, None),
])
def test_failed_conversion_leaves_cell_alone(ws, bad, error, message):
    with pytest.raises(error) as e:
        ws["B1"] = bad
    if message:
        assert str(e.value) == message
    assert ws.max_row == 0
    ws["A1"] = "keep"
    with pytest.raises(error):
        ws["A1"] = bad
    assert ws["A1"].value == "keep"


def test_object_with_null_in_its_text_is_refused(ws):
    class Nul:
        def __str__(self):
            return "x\0y"

    class Broken:
        def __str__(self):
            raise RuntimeError("no text")

    with pytest.raises(ValueError, match="embedded null character"):
        ws["A1"] = Nul()
    with pytest.raises(RuntimeError, match="no text"):
        ws["A1"] = Broken()
    assert ws.max_row == 0


def test_conversion_may_edit_the_same_sheet(ws):
    # str() runs Python code that inserts cells before the one being set.
    class Meddler:
        def __str__(self):
            for r in range(1, 200):
                ws.cell(row=r, column=1).value = r
            return "done"

    ws["B300"] = 1
    ws["B150"] = Meddler()
    assert ws["B150"].value == "done"
    assert ws["A199"].value == 199.0
    assert ws["B300"].value == 1.0


def test_cells_come_out_sorted_whatever_the_insertion_order(ws):
    ws["C1"] = 3
    ws["A1"] = 1
    ws["B1"] = 2
    assert list(ws.iter_rows(values_only=True)) == [(1.0, 2.0, 3.0)]

    rng = random.Random(7)
    expected = {}
    for _ in range(3000):
        r, c = rng.randint(1, 60), rng.randint(1, 40)
        v = rng.randint(0, 10**6)
        ws.cell(row=r, column=c).value = v
        expected[(r, c)] = float(v)
    expected.setdefault((1, 1), 1.0)
    expected.setdefault((1, 2), 2.0)
    expected.setdefault((1, 3), 3.0)
    for (r, c), v in expected.items():
        assert ws.cell(row=r, column=c).value == v
    seen = [(c.row, c.column) for row in ws.iter_rows() for c in row if c.value is not None]
    assert seen == sorted(expected)


def test_maxima_only_grow(ws):
    ws.cell(row=4, column=2).value = 1
    ws.cell(row=11, column=5).value = 1
    assert (ws.max_row, ws.max_column) == (11, 5)
    ws.cell(row=6, column=1).value = 1
    ws.cell(row=11, column=1).value = None
    assert (ws.max_row, ws.max_column) == (11, 5)


@pytest.mark.parametrize("touch", [
    lambda c: setattr(c, "hyperlink", "https://example.com/"),
    lambda c: setattr(c, "value", 0),
    lambda c: setattr(c, "number_format", "0.00"),
])
def test_first_store_covers_cell(ws, touch):
    touch(ws["B2"])
    assert (ws.max_row, ws.max_column) == (2, 2)
    assert len(list(ws.iter_rows())) == 1


def test_hyperlink_store_and_clear(ws):
    c = ws["B2"]
    c.hyperlink = "https://a.example/"
    c.hyperlink = "https://b.example/"
    assert c.hyperlink == "https://b.example/"
    assert c.value is None and c.data_type == "n"
    c.hyperlink = None
    assert c.hyperlink is None
    assert ws.max_row == 2
    ws["D4"].hyperlink = None
    assert ws.max_row == 2
    with pytest.raises(ValueError, match="embedded null character"):
        ws["E5"].hyperlink = "a\0b"
    assert ws.max_row == 2


def test_many_cells_appended_in_order(ws):
    for r in range(1, 3001):
        ws.append([r, f"s{r % 100}", r * 0.5])
    assert (ws.max_row, ws.max_column) == (3000, 3)
    assert ws["B1234"].value == "s34"
    assert ws.cell(row=3000, column=3).value == 1500.0
    # Inserting before appended cells keeps the store ordered.
    ws["D1"] = "late"
    rows = list(ws.iter_rows(values_only=True))
    assert rows[0] == (1.0, "s1", 0.5, "late")
    assert rows[2999] == (3000.0, "s0", 1500.0, None)


# Date serials as the package holds them.

def saved_serial(tmp_xlsx, value):
    wb = Workbook()
    wb.create_sheet()["A1"] = value
    wb.save(tmp_xlsx)
    return float(saved_cells(tmp_xlsx)["A1"][1])


@pytest.mark.parametrize("value, serial", [
    (dt.datetime(2024, 1, 1, 12, 0, 0, 500000), 45292.5 + 0.5 / 86400),
    (dt.datetime(2024, 1, 1, 0, 0, 0, 1), 45292 + 1e-6 / 86400),
    (dt.datetime(2024, 1, 1, 18, 0), 45292.75),
    (dt.date(1900, 3, 1), 61),
    (dt.date(1900, 2, 28), 59),
    (dt.date(1900, 1, 1), 1),
    (dt.datetime(1900, 1, 1, 6, 0), 1.25),
    (dt.date(9999, 12, 31), 2958465),
])
def test_date_to_serial(tmp_xlsx, value, serial):
    assert saved_serial(tmp_xlsx, value) == pytest.approx(serial, abs=1e-9)


def loaded_values(path, serials, date1904=False):
    cells = "".join(f'<c r="A{i}" s="1"><v>{s!r}</v></c>' for i, s in enumerate(serials, 1))
    write_xlsx(path, cells, date1904=date1904)
    ws = load_workbook(path)[0]
    return [ws.cell(row=i, column=1).value for i in range(1, len(serials) + 1)]


SERIALS_1900 = [
    (45292.75, dt.datetime(2024, 1, 1, 18, 0)),
    (45292.0, dt.date(2024, 1, 1)),
    (0.0, dt.date(1899, 12, 31)),
    (0.5, dt.datetime(1899, 12, 31, 12, 0)),
    (1.0, dt.date(1900, 1, 1)),
    (59.0, dt.date(1900, 2, 28)),
    (60.0, dt.date(1900, 2, 28)),
    (61.0, dt.date(1900, 3, 1)),
    (36526.0, dt.date(2000, 1, 1)),
    (2958465.0, dt.date(9999, 12, 31)),
    # Fractions read to the nearest microsecond...
    (45292.999999, dt.datetime(2024, 1, 1, 23, 59, 59, 913600)),
    (45292.0000057, dt.datetime(2024, 1, 1, 0, 0, 0, 492480)),
    (59.9999999, dt.datetime(1900, 2, 28, 23, 59, 59, 991360)),
    (45292.5 + 0.25 / 86400, dt.datetime(2024, 1, 1, 12, 0, 0, 250000)),
    # ... but within half a unit of the 15th significant digit of a whole
    # second (4 microseconds here), as producers writing 15 digits leave
    # them, a serial is that second; one that rounds to a whole day carries.
    (45292.50000000003, dt.datetime(2024, 1, 1, 12, 0)),
    (45292.99999999999, dt.date(2024, 1, 2)),
    (60.99999999999999, dt.date(1900, 3, 1)),
]


def test_date_from_serial_1900(tmp_xlsx):
    serials = [s for s, _ in SERIALS_1900]
    assert loaded_values(tmp_xlsx, serials) == [v for _, v in SERIALS_1900]


def test_date_from_serial_1904(tmp_xlsx):
    got = loaded_values(tmp_xlsx, [0.0, 1.0, 59.0, 60.0, 1462.5, 2957003.0], date1904=True)
    assert got == [dt.date(1904, 1, 1), dt.date(1904, 1, 2), dt.date(1904, 2, 29),
                   dt.date(1904, 3, 1), dt.datetime(1908, 1, 2, 12, 0), dt.date(9999, 12, 31)]


def test_serials_that_are_not_dates_stay_numbers(tmp_xlsx):
    serials = [-1.0, -0.25, 2958466.0, 1e300]
    assert loaded_values(tmp_xlsx, serials) == serials
    assert loaded_values(tmp_xlsx, [2957004.0, -1.0], date1904=True) == [2957004.0, -1.0]


def test_dates_round_trip(tmp_xlsx):
    values = [dt.date(1900, 1, 1), dt.date(1900, 3, 1), dt.date(2024, 2, 29),
              dt.datetime(2024, 6, 30, 23, 59, 59), dt.datetime(1999, 12, 31, 0, 0, 1),
              dt.date(9999, 12, 31), dt.datetime(2024, 1, 1, 12, 0, 0, 500000)]
    wb = Workbook()
    ws = wb.create_sheet()
    for i, v in enumerate(values, 1):
        ws.cell(row=i, column=1).value = v
    wb.save(tmp_xlsx)
    back = load_workbook(tmp_xlsx)[0]
    got = [back.cell(row=i, column=1).value for i in range(1, len(values) + 1)]
    assert got == values


def test_date_1904_workbook_saves_its_own_serials(tmp_xlsx):
    write_xlsx(tmp_xlsx, '<c r="A1"><v>1</v></c>', date1904=True)
    wb = load_workbook(tmp_xlsx)
    wb[0]["A2"] = dt.date(1904, 1, 1)
    wb[0]["A3"] = dt.datetime(1904, 1, 2, 6, 0)
    wb.save(tmp_xlsx)
    cells = saved_cells(tmp_xlsx)
    assert float(cells["A2"][1]) == 0.0
    assert float(cells["A3"][1]) == 1.25
    assert load_workbook(tmp_xlsx)[0]["A3"].value == dt.datetime(1904, 1, 2, 6, 0)


def test_datetime_at_midnight_reads_back_as_a_datetime(tmp_xlsx):
    # One column mixing midnight and other times reads as one type.
    wb = Workbook()
    ws = wb.create_sheet()
    ws["A1"] = dt.datetime(2020, 1, 1)
    ws["A2"] = dt.datetime(2020, 1, 1, 6, 30)
    ws["A3"] = dt.date(2020, 1, 1)
    ws["B1"].font = Font(bold=True)
    ws["B1"] = dt.datetime(2021, 5, 6)
    ws["C1"] = 45292.0
    ws["C1"].number_format = "[h]:mm"  # elapsed: a duration
    ws["C2"] = 45292.0
    ws["C2"].number_format = 'yyyy-mm-dd "h"'  # a quoted h shows no time
    assert ws["A1"].number_format == "yyyy-mm-dd hh:mm:ss"
    assert (ws["B1"].number_format, ws["B1"].font.bold) == ("yyyy-mm-dd hh:mm:ss", True)
    wb.save(tmp_xlsx)
    back = load_workbook(tmp_xlsx)[0]
    assert [back[k].value for k in ("A1", "A2", "A3", "B1", "C1", "C2")] == [
        dt.datetime(2020, 1, 1), dt.datetime(2020, 1, 1, 6, 30), dt.date(2020, 1, 1),
        dt.datetime(2021, 5, 6), dt.timedelta(days=45292), dt.date(2024, 1, 1)]
    assert back["B1"].font.bold is True


def test_dates_before_the_1904_system_are_refused(tmp_xlsx):
    write_xlsx(tmp_xlsx, '<c r="A1"><v>1</v></c>', date1904=True)
    ws = load_workbook(tmp_xlsx)[0]
    with pytest.raises(ValueError) as e:
        ws["A2"] = dt.date(1903, 12, 31)
    assert str(e.value) == ("dates before 1904-01-01 cannot be stored in a workbook using "
                            "the 1904 date system (got 1903-12-31)")
    with pytest.raises(ValueError):
        ws.append([1, dt.datetime(1900, 6, 1)])
    assert ws.max_row == 1
    ws["A2"] = dt.date(1904, 1, 1)
    assert ws["A2"].value == dt.date(1904, 1, 1)


def test_times_and_durations_read_back_as_they_went_in(tmp_xlsx):
    wb = Workbook()
    ws = wb.create_sheet()
    values = [dt.time(0, 0), dt.time(10, 30, 5, 250000), dt.timedelta(days=3, seconds=7),
              dt.timedelta(hours=-2), dt.timedelta(0)]
    ws.append(values)
    (row,) = ws.iter_rows()
    assert [c.number_format for c in row] == ["hh:mm:ss"] * 2 + ["[h]:mm:ss"] * 3
    assert [c.value for c in row] == values
    wb.save(tmp_xlsx)
    assert list(load_workbook(tmp_xlsx)[0].iter_rows(values_only=True)) == [tuple(values)]
    assert [float(saved_cells(tmp_xlsx)[k][1]) for k in ("A1", "B1", "C1")] == [
        0.0, pytest.approx((10 * 3600 + 30 * 60 + 5.25) / 86400), pytest.approx(3 + 7 / 86400)]


def test_times_in_a_1904_workbook_sit_on_its_first_day(tmp_xlsx):
    write_xlsx(tmp_xlsx, '<c r="A1"><v>1</v></c>', date1904=True)
    wb = load_workbook(tmp_xlsx)
    wb[0]["A2"] = dt.time(6, 0)
    assert wb[0]["A2"].value == dt.time(6, 0)
    wb.save(tmp_xlsx)
    assert float(saved_cells(tmp_xlsx)["A2"][1]) == 0.25
    assert load_workbook(tmp_xlsx)[0]["A2"].value == dt.time(6, 0)


def test_numpy_values_are_stored_as_their_kind(ws):
    np = pytest.importorskip("numpy")
    cases = [
        (np.int64(5), 5.0), (np.uint8(7), 7.0), (np.float32(1.5), 1.5),
        (np.bool_(True), True), (np.bool_(False), False),
        (np.datetime64("2020-01-02T03:04:05.123456789"), dt.datetime(2020, 1, 2, 3, 4, 5, 123456)),
        (np.datetime64("2020-01-02"), dt.datetime(2020, 1, 2)),
        (np.datetime64("NaT", "us"), None),
    ]
    for i, (value, expected) in enumerate(cases, 1):
        c = ws.cell(i, 1, value)
        assert c.value == expected and type(c.value) is type(expected), value
    with pytest.raises(TypeError, match="^values of type numpy.ndarray cannot be stored in a cell$"):
        ws["B1"] = np.array([1, 2])
    with pytest.raises(ValueError, match="^dates before 1900-01-01"):
        ws["B1"] = np.datetime64("1800-01-01")
    assert ws["B1"].value is None


def test_pandas_values_are_stored_as_their_kind(ws):
    pd = pytest.importorskip("pandas")
    ws.append([pd.Timestamp("2021-03-04 05:06:07"), pd.NaT, 1])
    assert [c.value for c in next(ws.iter_rows())] == [dt.datetime(2021, 3, 4, 5, 6, 7), None, 1.0]
    with pytest.raises(ValueError, match="^time zones cannot be stored"):
        ws["D1"] = pd.Timestamp("2021-03-04", tz="UTC")
