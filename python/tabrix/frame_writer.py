"""Data frames into a sheet: write_frame."""
from __future__ import annotations

import importlib
import os
from typing import Any

import tabrix


def _is_pandas(df: Any) -> bool:
    module = type(df).__module__ or ""
    return module.split(".", 1)[0] == "pandas"


def _pandas_frame(df: Any, index: bool) -> Any:
    # A Series is a frame of one column; the index becomes columns of its own.
    if hasattr(df, "to_frame") and not hasattr(df, "columns"):
        df = df.to_frame()
    return df.reset_index() if index else df


def _write_pandas_by_columns(ws: tabrix.Worksheet, df: Any, header: bool,
                             start: str) -> str | None:
    """Without pyarrow: each column through a NumPy array, numbers as they
    are, the rest as objects with pandas' missing values made None (the
    items converted as append converts them)."""
    import numpy as np
    corner = ws[start]
    first_row, first_col = corner.row, corner.column
    ncols = len(df.columns)
    if header and ncols:
        ws.write_array(np.array([[str(name) for name in df.columns]], dtype=object), start=start)
    row = first_row + (1 if header else 0)
    for k in range(ncols):
        column = df.iloc[:, k]
        missing = column.isna().to_numpy()
        if column.dtype.kind in "biuf" and not missing.any():
            values = column.to_numpy()
        else:
            values = column.to_numpy(dtype=object)
            values[missing] = None
        ws.write_array(values, start=f"{tabrix.get_column_letter(first_col + k)}{row}")
    rows = len(df) + (1 if header else 0)
    if not rows or not ncols:
        return None
    return (f"{tabrix.get_column_letter(first_col)}{first_row}:"
            f"{tabrix.get_column_letter(first_col + ncols - 1)}{first_row + rows - 1}")


def _write(ws: tabrix.Worksheet, df: Any, index: bool, header: bool, start: str) -> str | None:
    if _is_pandas(df):
        df = _pandas_frame(df, index)
        try:
            pa = importlib.import_module("pyarrow")
        except ImportError:
            return _write_pandas_by_columns(ws, df, header, start)
        # The frame's own export adds an index other than a plain range as
        # a last column; the index is wanted only when asked for, first.
        df = pa.Table.from_pandas(df, preserve_index=False)
    elif not (hasattr(df, "__arrow_c_stream__") or hasattr(df, "__arrow_c_array__")):
        if hasattr(df, "__buffer__") or type(df).__name__ == "ndarray":
            return ws.write_array(df, start=start)
    return ws.write_arrow(df, header=header, start=start)


def write_frame(df: Any, path_or_ws: Any, sheet_name: str = "Sheet1", index: bool = False,
                header: bool = True, start: str = "A1") -> str | None:
    """Write a data frame (pandas, polars, pyarrow, or any Arrow data) to a
    new file at a path or file object, on a sheet named sheet_name, or into
    the given worksheet; the column names first when header is true, a
    pandas index as leading columns when index is true. Returns the range
    written, or None."""
    if isinstance(path_or_ws, tabrix.Worksheet):
        return _write(path_or_ws, df, index, header, start)
    if not isinstance(path_or_ws, (str, bytes, os.PathLike)) and not hasattr(path_or_ws, "write"):
        raise TypeError("write_frame() writes to a path, a file object or a Worksheet, not "
                        f"{type(path_or_ws).__name__}")
    wb = tabrix.Workbook()
    ws = wb.create_sheet(sheet_name)
    written = _write(ws, df, index, header, start)
    wb.save(path_or_ws)
    return written
