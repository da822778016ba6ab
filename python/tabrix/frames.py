"""Sheets of a file as Arrow columns or a pandas DataFrame.

The columns are built by the extension (``Worksheet.to_arrow``); pyarrow and
pandas are needed only by what asks for their objects, never to import
tabrix.
"""
from __future__ import annotations

import importlib
from typing import Any

from . import load_workbook as _load_workbook


def _pick_sheet(wb: Any, sheet: int | str) -> Any:
    if isinstance(sheet, str):
        if sheet not in wb.sheetnames:
            raise KeyError(f"no sheet named {sheet!r}; the workbook has {wb.sheetnames!r}")
        return wb[sheet]
    if isinstance(sheet, bool) or not isinstance(sheet, int):
        raise TypeError(f"sheet must be an int or a str, not {type(sheet).__name__}")
    names = wb.sheetnames
    if not -len(names) <= sheet < len(names):
        raise IndexError(f"sheet index {sheet} is out of range: the workbook has "
                         f"{len(names)} sheet{'s' if len(names) != 1 else ''}")
    return wb[names[sheet]]


def read_arrow(path: Any, sheet: int | str = 0, *, header: bool = False,
               integers: bool = False, min_row: int = 0, max_row: int = -1,
               min_col: int = 0, max_col: int = -1) -> Any:
    """One sheet of a file (by index or name) as an ArrowTable.

    The keywords are those of ``Worksheet.to_arrow``. pyarrow.table(t),
    polars.DataFrame(t) and pandas.DataFrame.from_arrow(t) take the result
    without a copy; the workbook is not kept.
    """
    ws = _pick_sheet(_load_workbook(path), sheet)
    return ws.to_arrow(header=header, integers=integers, min_row=min_row, max_row=max_row,
                       min_col=min_col, max_col=max_col)


def read_frame(path: Any, sheet: int | str = 0, header: int | None = 0, *,
               integers: bool = False) -> Any:
    """One sheet of a file as a pandas DataFrame.

    header is the zero-based row where the names start: the first row at or
    below it that holds a cell names the columns and the rows above are
    skipped; None reads every row as data, named by column letters. Column
    types are those of ``Worksheet.to_arrow``. Needs pandas and pyarrow.
    """
    # Imported by name: neither is a dependency, nor typed for the checker.
    try:
        pd = importlib.import_module("pandas")
        pa = importlib.import_module("pyarrow")
    except ImportError as e:
        raise ImportError("read_frame needs pandas and pyarrow: pip install pandas pyarrow") \
            from e
    if header is None:
        table = read_arrow(path, sheet, integers=integers)
    else:
        if isinstance(header, bool) or not isinstance(header, int):
            raise TypeError(f"header must be an int or None, not {type(header).__name__}")
        if header < 0:
            raise ValueError("header must be >= 0")
        table = read_arrow(path, sheet, header=True, integers=integers, min_row=header)
    from_arrow = getattr(pd.DataFrame, "from_arrow", None)
    if from_arrow is not None:
        return from_arrow(table)
    return pa.table(table).to_pandas()
