"""The tabrix command line: inspect a workbook, export sheets as CSV, build a
workbook from CSV files, and run the demonstration.

    tabrix info FILE
    tabrix csv FILE [--sheet NAME|INDEX] [--output OUT] [--all-sheets DIR]
    tabrix from-csv IN.csv... -o OUT.xlsx [--header] [--fit-widths]
    tabrix demo [OUT]

Errors are one line on stderr and a non-zero exit status: 1 for a file that
cannot be read or written, 2 for a wrong command line (argparse's own).
"""
from __future__ import annotations

import argparse
import csv
import datetime as dt
import math
import os
import re
import sys
import time
import warnings
from collections.abc import Iterator, Sequence
from typing import IO, Any, TextIO

import tabrix

PROG = "tabrix"


class CommandError(Exception):
    """A failure to report as one line, without a traceback."""


# -- progress ----------------------------------------------------------------

class Progress:
    """A one-line counter on stderr, drawn only when stderr is a terminal.

    A few lines of our own rather than a dependency: the commands only count
    rows against a known total, and a redirected stderr (a log, a pipe, the
    tests) must stay free of carriage-return noise."""

    def __init__(self, label: str, total: int, stream: TextIO | None = None) -> None:
        self.stream = sys.stderr if stream is None else stream
        self.enabled = total > 0 and _isatty(self.stream)
        self.label = label
        self.total = total
        self.shown = 0.0
        self.drawn = False

    def update(self, done: int) -> None:
        if not self.enabled:
            return
        now = time.monotonic()
        if now - self.shown < 0.1 and done < self.total:
            return
        self.shown = now
        width = 30
        filled = min(width, done * width // self.total)
        self.stream.write(f"\r{self.label} [{'#' * filled}{'.' * (width - filled)}] "
                          f"{done}/{self.total}")
        self.stream.flush()
        self.drawn = True

    def close(self) -> None:
        if self.drawn:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.drawn = False


def _isatty(stream: IO[str]) -> bool:
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False


# -- loading -----------------------------------------------------------------

def _load(path: str) -> tabrix.Workbook:
    if not os.path.exists(path):
        raise CommandError(f"{path}: no such file")
    if os.path.isdir(path):
        raise CommandError(f"{path}: is a directory")
    # A load that leaves something out says so with a warning: one line each.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            wb = tabrix.load_workbook(path)
        except MemoryError as exc:
            raise CommandError(f"{path}: out of memory: {exc}") from exc
        except (OSError, ValueError, TypeError, RuntimeError) as exc:
            raise CommandError(f"{path}: {_message(exc)}") from exc
    for w in caught:
        print(f"{PROG}: warning: {w.message}", file=sys.stderr)
    return wb


def _message(exc: BaseException) -> str:
    if isinstance(exc, OSError) and exc.strerror and not exc.args[1:]:
        return exc.strerror
    text = str(exc) or type(exc).__name__
    return " ".join(text.split())


def _pick_sheet(wb: tabrix.Workbook, which: str | None) -> tabrix.Worksheet:
    sheets = list(wb)
    if not sheets:
        raise CommandError("the workbook has no sheets")
    if which is None:
        return sheets[0]
    for ws in sheets:
        if ws.title == which:
            return ws
    if re.fullmatch(r"-?\d+", which):
        index = int(which)
        if -len(sheets) <= index < len(sheets):
            return sheets[index]
        raise CommandError(f"no sheet at index {index} (the workbook has {len(sheets)})")
    names = ", ".join(repr(ws.title) for ws in sheets)
    raise CommandError(f"no sheet named {which!r} (sheets: {names})")


# -- info --------------------------------------------------------------------

def _dimensions(ws: tabrix.Worksheet) -> str:
    rows, cols = ws.max_row, ws.max_column
    if rows == 0 or cols == 0:
        return "empty"
    return f"A1:{tabrix.get_column_letter(cols)}{rows} ({rows} rows x {cols} columns)"


def _count_formulas(ws: tabrix.Worksheet, progress: Progress, done: int) -> int:
    count = 0
    for row in ws.iter_rows():
        for cell in row:
            if cell.data_type == "f":
                count += 1
        done += 1
        progress.update(done)
    return count


def _sheet_info(ws: tabrix.Worksheet, progress: Progress, done: int) -> dict[str, object]:
    protection = ws.protection
    rules = sum(len(group) for _, group in ws.conditional_formatting)
    return {
        "dimensions": _dimensions(ws),
        "state": ws.sheet_state,
        "formulas": _count_formulas(ws, progress, done),
        "merges": len(ws.merged_cells),
        "tables": len(getattr(ws, "tables", ())),
        "pictures": len(ws.images),
        "charts": len(ws.charts),
        "comments": len(ws.comments),
        "validations": len(ws.data_validations),
        "conditional formats": f"{rules} in {len(ws.conditional_formatting)} ranges",
        "protected": "yes" if protection.sheet else "no",
    }


def cmd_info(args: argparse.Namespace) -> int:
    wb = _load(args.file)
    sheets = list(wb)
    out = sys.stdout
    total = sum(ws.max_row for ws in sheets)
    progress = Progress("reading", total)
    print(f"{args.file}: {len(sheets)} sheet{'s' if len(sheets) != 1 else ''}", file=out)
    done = 0
    try:
        for i, ws in enumerate(sheets):
            info = _sheet_info(ws, progress, done)
            done += ws.max_row
            progress.close()
            print(f"  [{i}] {ws.title}", file=out)
            for key, value in info.items():
                print(f"      {key + ':':<21}{value}", file=out)
    finally:
        progress.close()
    names = wb.defined_names
    print(f"  defined names: {len(names)}", file=out)
    for name in names:
        print(f"      {name} = {names[name]}", file=out)
    wp = wb.protection
    locks = [what for what, on in (("structure", wp.lock_structure),
                                   ("windows", wp.lock_windows)) if on]
    print(f"  workbook protection: {', '.join(locks) if locks else 'none'}", file=out)
    # Parts the model does not hold, written back as they were loaded.
    for name, content_type in wb._kept_parts():
        print(f"  kept: {name} ({content_type or 'no content type'})", file=out)
    return 0


# -- csv ---------------------------------------------------------------------

def format_value(value: object) -> str:
    """The CSV text of a cell value: ISO dates and times, whole numbers
    without '.0', TRUE/FALSE for booleans, '' for an empty cell."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, float):
        if math.isfinite(value) and value.is_integer() and abs(value) < 1e16:
            return str(int(value))
        return repr(value)
    if isinstance(value, dt.datetime):
        if value.time() == dt.time(0) and value.tzinfo is None:
            return value.date().isoformat()
        return value.isoformat(timespec="seconds" if value.microsecond == 0 else "auto")
    if isinstance(value, (dt.date, dt.time)):
        return value.isoformat()
    if isinstance(value, dt.timedelta):
        return str(value)
    return str(value)


def _csv_format(args: argparse.Namespace) -> dict[str, Any]:
    fmt: dict[str, Any] = {"dialect": args.dialect}
    if args.delimiter is not None:
        fmt["delimiter"] = _one_char(args.delimiter, "--delimiter")
    if args.quotechar is not None:
        fmt["quotechar"] = _one_char(args.quotechar, "--quotechar")
    if args.escapechar is not None:
        fmt["escapechar"] = _one_char(args.escapechar, "--escapechar")
    if getattr(args, "quoting", None) is not None:
        fmt["quoting"] = QUOTING[args.quoting]
    if getattr(args, "lineterminator", None) is not None:
        fmt["lineterminator"] = args.lineterminator.encode().decode("unicode_escape")
    return fmt


def _one_char(text: str, option: str) -> str:
    text = {"\\t": "\t", "tab": "\t"}.get(text, text)
    if len(text) != 1:
        raise CommandError(f"{option} must be one character, not {text!r}")
    return text


QUOTING = {"minimal": csv.QUOTE_MINIMAL, "all": csv.QUOTE_ALL,
           "nonnumeric": csv.QUOTE_NONNUMERIC, "none": csv.QUOTE_NONE}


def _write_sheet_csv(ws: tabrix.Worksheet, stream: TextIO, fmt: dict[str, Any]) -> int:
    try:
        writer = csv.writer(stream, **fmt)
    except (TypeError, csv.Error) as exc:
        raise CommandError(f"bad CSV format: {exc}") from exc
    progress = Progress(f"{ws.title}", ws.max_row)
    rows = 0
    width = ws.max_column
    blank = [""] * width
    try:
        # The sheet's rows come sparse (only rows that hold something): the
        # gaps are written as empty lines of the same width, so line N of
        # the output is always row N of the sheet.
        for row in ws.iter_rows():
            if not row:
                continue
            number = row[0].row
            while rows < number - 1:
                writer.writerow(blank)
                rows += 1
            writer.writerow([format_value(cell.value) for cell in row])
            rows += 1
            progress.update(rows)
    except csv.Error as exc:
        raise CommandError(f"cannot write row {rows + 1} of {ws.title!r}: {exc}") from exc
    finally:
        progress.close()
    return rows


def _safe_file_name(title: str) -> str:
    name = re.sub(r"[\x00-\x1f/\\:*?\"<>|]", "_", title).strip(" .")
    return name or "sheet"


def cmd_csv(args: argparse.Namespace) -> int:
    fmt = _csv_format(args)
    wb = _load(args.file)
    if args.all_sheets is not None:
        if args.sheet is not None or args.output is not None:
            raise CommandError("--all-sheets writes one file per sheet: "
                               "it takes neither --sheet nor --output")
        os.makedirs(args.all_sheets, exist_ok=True)
        used: set[str] = set()
        for i, ws in enumerate(wb):
            base = _safe_file_name(ws.title)
            if base.lower() in used:
                base = f"{base}_{i}"
            used.add(base.lower())
            path = os.path.join(args.all_sheets, base + ".csv")
            with _open_out(path) as f:
                _write_sheet_csv(ws, f, fmt)
        return 0
    ws = _pick_sheet(wb, args.sheet)
    if args.output is None or args.output == "-":
        _write_sheet_csv(ws, sys.stdout, fmt)
        sys.stdout.flush()
    else:
        with _open_out(args.output) as f:
            _write_sheet_csv(ws, f, fmt)
    return 0


def _open_out(path: str) -> TextIO:
    try:
        return open(path, "w", newline="", encoding="utf-8")
    except OSError as exc:
        raise CommandError(f"{path}: cannot write: {_message(exc)}") from exc


# -- from-csv ----------------------------------------------------------------

_INT = re.compile(r"[-+]?(0|[1-9]\d*)")
_FLOAT = re.compile(r"[-+]?(\d+\.\d*|\.\d+|\d+)([eE][-+]?\d+)?")
_DATE = re.compile(r"\d{4}-\d{2}-\d{2}")
_DATETIME = re.compile(r"\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(:\d{2}(\.\d{1,6})?)?")


def parse_value(text: str) -> "tabrix.CellValue":
    """A CSV field as a cell value: whole numbers as int, decimals as float,
    ISO dates and date-times as date and datetime, anything else the text
    itself. Numbers with a leading zero ('007', a code) stay text."""
    if text == "":
        return None
    s = text.strip()
    if _INT.fullmatch(s):
        n = int(s)
        # Past 15 digits a spreadsheet number loses digits: keep the text.
        return n if abs(n) < 10**15 else text
    if _FLOAT.fullmatch(s) and not re.match(r"[-+]?0\d", s):
        return float(s)
    if _DATE.fullmatch(s):
        try:
            return dt.date.fromisoformat(s)
        except ValueError:
            return text
    if _DATETIME.fullmatch(s):
        try:
            return dt.datetime.fromisoformat(s)
        except ValueError:
            return text
    return text


def _display_width(value: object) -> int:
    if value is None:
        return 0
    if isinstance(value, dt.datetime):
        return 19
    if isinstance(value, dt.date):
        return 10
    return max((len(line) for line in format_value(value).splitlines()), default=0)


def _read_csv_rows(path: str, fmt: dict[str, Any]) -> Iterator[list[str]]:
    try:
        f = open(path, newline="", encoding="utf-8-sig")
    except OSError as exc:
        raise CommandError(f"{path}: {_message(exc)}") from exc
    with f:
        try:
            yield from csv.reader(f, **fmt)
        except UnicodeDecodeError as exc:
            raise CommandError(f"{path}: not UTF-8 text ({exc.reason} at byte {exc.start})") from exc
        except csv.Error as exc:
            raise CommandError(f"{path}: bad CSV: {exc}") from exc


def _sheet_title(path: str, used: set[str]) -> str:
    base = os.path.splitext(os.path.basename(path))[0]
    base = re.sub(r"[\[\]:*?/\\]", "_", base).strip("'") or "Sheet"
    base = base[:31]
    title, n = base, 1
    while title.lower() in used:
        n += 1
        suffix = f" ({n})"
        title = base[:31 - len(suffix)] + suffix
    used.add(title.lower())
    return title


def cmd_from_csv(args: argparse.Namespace) -> int:
    fmt = _csv_format(args)
    wb = tabrix.Workbook()
    used: set[str] = set()
    header_font = tabrix.Font(bold=True, color="FFFFFF")
    header_fill = tabrix.PatternFill("solid", fgColor="305496")
    for path in args.inputs:
        ws = wb.create_sheet(_sheet_title(path, used))
        widths: dict[int, int] = {}
        r = 0
        for r, fields in enumerate(_read_csv_rows(path, fmt), start=1):
            header = args.header and r == 1
            values: list[tabrix.CellValue] = [(t or None) if header else parse_value(t)
                                              for t in fields]
            # append stores every str as text: a field "=1+2" stays data.
            ws.append(values)
            for c, value in enumerate(values, start=1):
                widths[c] = max(widths.get(c, 0), _display_width(value))
                if header:
                    cell = ws.cell(row=r, column=c)
                    cell.font, cell.fill = header_font, header_fill
                elif isinstance(value, dt.date):
                    ws.cell(row=r, column=c).number_format = (
                        "yyyy-mm-dd hh:mm:ss" if isinstance(value, dt.datetime)
                        else "yyyy-mm-dd")
        if args.header and r > 0:
            ws.freeze_panes = "A2"
        if args.fit_widths:
            for c, w in widths.items():
                if w > 0:
                    # About one unit per character plus a margin, kept to a
                    # readable width for long texts.
                    ws.set_column_width(c, float(min(max(w + 2, 8), 80)))
    try:
        wb.save(args.output)
    except MemoryError as exc:
        raise CommandError(f"{args.output}: out of memory") from exc
    except (OSError, ValueError) as exc:
        raise CommandError(f"{args.output}: cannot write: {_message(exc)}") from exc
    return 0


# -- demo --------------------------------------------------------------------

def cmd_demo(args: argparse.Namespace) -> int:
    from . import demo

    try:
        demo.main(args.output)
    except OSError as exc:
        raise CommandError(f"{args.output}: cannot write: {_message(exc)}") from exc
    return 0


# -- the parser ---------------------------------------------------------------

def _add_csv_format(p: argparse.ArgumentParser, writing: bool) -> None:
    g = p.add_argument_group("CSV format (the csv module's dialect options)")
    g.add_argument("--dialect", default="excel", choices=csv.list_dialects(),
                   help="the base dialect (default: excel)")
    g.add_argument("--delimiter", metavar="CHAR", help="field separator ('\\t' for tab)")
    g.add_argument("--quotechar", metavar="CHAR", help="quote character")
    g.add_argument("--escapechar", metavar="CHAR", help="escape character")
    if writing:
        g.add_argument("--quoting", choices=sorted(QUOTING), help="which fields to quote")
        g.add_argument("--lineterminator", metavar="TEXT",
                       help="line end (escapes such as \\n are read)")


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG, description="Inspect, export and build .xlsx workbooks with tabrix.")
    parser.add_argument("--version", action="version", version=f"{PROG} {tabrix.__version__}")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    p = sub.add_parser("info", help="what a workbook holds, sheet by sheet")
    p.add_argument("file", metavar="FILE")
    p.set_defaults(run=cmd_info)

    p = sub.add_parser("csv", help="export a sheet (or every sheet) as CSV")
    p.add_argument("file", metavar="FILE")
    p.add_argument("--sheet", metavar="NAME|INDEX",
                   help="the sheet by name, or by 0-based index (default: the first)")
    p.add_argument("--output", "-o", metavar="OUT", help="the CSV file (default: stdout)")
    p.add_argument("--all-sheets", metavar="DIR",
                   help="write every sheet to DIR/<sheet title>.csv")
    _add_csv_format(p, writing=True)
    p.set_defaults(run=cmd_csv)

    p = sub.add_parser("from-csv", help="build a workbook, one sheet per CSV file")
    p.add_argument("inputs", nargs="+", metavar="IN.csv")
    p.add_argument("--output", "-o", required=True, metavar="OUT.xlsx")
    p.add_argument("--header", action="store_true",
                   help="the first row is a header: bold on a fill, kept as text, frozen")
    p.add_argument("--fit-widths", action="store_true",
                   help="fit column widths to their content")
    _add_csv_format(p, writing=False)
    p.set_defaults(run=cmd_from_csv)

    p = sub.add_parser("demo", help="build the demonstration workbook")
    p.add_argument("output", nargs="?", metavar="OUT",
                   help="also save the workbook here")
    p.set_defaults(run=cmd_demo)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        status: int = args.run(args)
    except CommandError as exc:
        print(f"{PROG}: error: {exc}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader of stdout went away (| head): not an error of ours.
        try:
            sys.stdout = open(os.devnull, "w")
        except OSError:
            pass
        return 0
    return status


__all__ = ["main", "build_parser", "format_value", "parse_value"]
