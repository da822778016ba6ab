"""The data every contender writes and reads, and the check of what a writer
wrote.

One sheet is a header row and `rows` rows of ten columns: five floats (one of
them needs all 17 significant digits to round-trip), two ints, two pooled
strings and a date. Values depend only on the row number, so a checker can
regenerate any row without holding the sheet.
"""
import datetime
import math

HEADER = ["half", "row", "mod", "neg", "seventh", "word", "ident", "big", "tag", "day"]
COLS = len(HEADER)
WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
TAGS = ["north", "south", "east", "west", "centre"]
EPOCH = datetime.datetime(2000, 1, 1)
DATE_COL = HEADER.index("day")
STR_COLS = (HEADER.index("word"), HEADER.index("ident"), HEADER.index("tag"))
INT_COLS = (HEADER.index("row"), HEADER.index("neg"))
FLOAT_COLS = tuple(c for c in range(COLS) if c not in STR_COLS + INT_COLS + (DATE_COL,))
_DAYS = [datetime.timedelta(days=d) for d in range(9000)]


def row_values(r):
    return [r * 1.5, r, r % 97 + 0.25, -3 * r, r / 7.0,
            WORDS[r % 8], f"id{r % 1000}", r * 1e6 + 0.125, TAGS[(r * 7) % 5],
            EPOCH + _DAYS[r % 9000]]


def header(width=1):
    """The header of a row of `width` copies of the ten columns."""
    if width == 1:
        return list(HEADER)
    return [f"{h}{k + 1}" for k in range(width) for h in HEADER]


def wide_row(r, width=1):
    return row_values(r) * width if width > 1 else row_values(r)


def rows_list(rows):
    return [row_values(r) for r in range(rows)]


def records(rows):
    """The rows as dicts keyed by the header (for writers that take records)."""
    return [dict(zip(HEADER, row_values(r))) for r in range(rows)]


def columns(rows):
    """The rows as ten Python lists, one per column."""
    out = [[] for _ in range(COLS)]
    for r in range(rows):
        for c, v in enumerate(row_values(r)):
            out[c].append(v)
    return out


def pandas_frame(rows):
    import pandas as pd
    cols = columns(rows)
    return pd.DataFrame({name: pd.Series(cols[c], dtype=_pandas_dtype(c))
                         for c, name in enumerate(HEADER)})


def _pandas_dtype(c):
    if c == DATE_COL:
        return "datetime64[us]"
    if c in STR_COLS:
        return object
    return "int64" if c in INT_COLS else "float64"


def polars_frame(rows):
    import polars as pl
    return pl.from_pandas(pandas_frame(rows))


# Checking ---------------------------------------------------------------

def _as_date(v):
    if isinstance(v, datetime.datetime):
        return v.date() if v.time() == datetime.time() else v
    return v


class Checker:
    """Compares cells one by one and sums up what differs.

    Floats that differ are tested against the expected value rounded to 15
    or 16 significant digits, so a writer that shortens floats is told apart
    from one that writes other numbers."""

    def __init__(self, accept_digits=17):
        # Readers are checked on a file made by XlsxWriter, which writes 16
        # digits: a reader given such a file reads 16-digit floats.
        self.accept_digits = accept_digits
        self.cells = 0
        self.wrong = 0
        self.inexact = 0
        self.digits = 17
        self.first = None

    def _bad(self, where, want, got):
        self.wrong += 1
        if self.first is None:
            self.first = f"{where}: expected {want!r}, got {got!r}"

    def cell(self, where, want, got):
        self.cells += 1
        if type(got).__module__ == "numpy":
            got = got.item()
        if isinstance(want, datetime.datetime):
            if _as_date(got) != _as_date(want):
                self._bad(where, want, got)
            return
        if isinstance(want, str):
            if got != want:
                self._bad(where, want, got)
            return
        if isinstance(got, bool) or not isinstance(got, (int, float)):
            self._bad(where, want, got)
            return
        if got == want:
            return
        if isinstance(want, float) and math.isfinite(want):
            for d in (16, 15):
                if float(f"{want:.{d}g}") == got:
                    if d >= self.accept_digits:
                        return
                    self.inexact += 1
                    self.digits = min(self.digits, d)
                    if self.first is None:
                        self.first = f"{where}: {want!r} written as {got!r}"
                    return
        self._bad(where, want, got)

    def row(self, r, want, got):
        got = list(got)
        got += [None] * (len(want) - len(got))
        for c, w in enumerate(want):
            self.cell(f"row {r + 1} col {c + 1}", w, got[c])
        for c in range(len(want), len(got)):
            if got[c] not in (None, ""):
                self._bad(f"row {r + 1} col {c + 1}", None, got[c])

    def verdict(self):
        if self.wrong:
            also = f"; {self.inexact:,} floats cut to {self.digits} digits" if self.inexact else ""
            return f"WRONG: {self.wrong:,} of {self.cells:,} cells differ ({self.first}){also}"
        if self.inexact:
            return f"inexact: {self.inexact:,} floats cut to {self.digits} digits ({self.first})"
        return "ok"

    def status(self):
        return "wrong" if self.wrong else "inexact" if self.inexact else "ok"


def check_sheet_rows(checker, got_rows, rows, width=1):
    """Checks an iterable of row sequences against the header and data rows."""
    it = iter(got_rows)
    checker.row(0, header(width), next(it, []))
    n = 0
    for r, got in enumerate(it):
        if r >= rows:
            checker._bad(f"row {r + 2}", "no row", list(got))
            break
        checker.row(r + 1, wide_row(r, width), got)
        n += 1
    if n < rows:
        checker._bad(f"row {n + 2}", "a row", "end of sheet")
