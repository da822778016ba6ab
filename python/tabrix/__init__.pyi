"""Types of the tabrix API (the classes and functions of the _tabrix extension
that tabrix re-exports)."""
import datetime as _dt
import os
from collections.abc import (ItemsView, Iterable, Iterator, KeysView, Mapping, MutableMapping,
                             Sequence, ValuesView)
from types import TracebackType
from typing import IO, Any, Generic, Literal, Self, TypeAlias, TypeVar, final, overload

from typing_extensions import disjoint_base


__version__: str

_T = TypeVar("_T")

from .types import (BarDirection as BarDirection, BorderStyle as BorderStyle,
                    CellValue as CellValue, ChartGrouping as ChartGrouping,
                    ChartType as ChartType, FillType as FillType,
                    HorizontalAlignment as HorizontalAlignment, ImageFormat as ImageFormat,
                    Orientation as Orientation, RuleOperator as RuleOperator,
                    RuleType as RuleType, StrPath as StrPath, UnderlineStyle as UnderlineStyle,
                    ValidationErrorStyle as ValidationErrorStyle,
                    ValidationOperator as ValidationOperator, ValidationType as ValidationType,
                    VerticalAlignment as VerticalAlignment, SheetState as SheetState)

# ---------------------------------------------------------------- functions

def load_workbook(path: StrPath | bytes | os.PathLike[bytes] | IO[bytes],
                  max_bytes: int | None = None, max_ratio: float | None = None) -> Workbook:
    """Load a workbook from a .xlsx file: a path or a binary file object."""

def iter_rows(path: StrPath | bytes | os.PathLike[bytes], sheet: int | str = 0,
              values_only: bool = True, *, min_row: int | None = None,
              max_row: int | None = None) -> Iterator[tuple[CellValue, ...]]:
    """The rows of a sheet of the file at path as tuples of values, read while the file inflates."""

def stream_writer(path: StrPath | bytes | os.PathLike[bytes]) -> StreamWriter:
    """A workbook written row by row to path, in memory bounded by its shared strings and styles."""

def write_frame(df: Any, path_or_ws: StrPath | bytes | os.PathLike[bytes] | IO[bytes] | Worksheet,
                sheet_name: str = "Sheet1", index: bool = False, header: bool = True,
                start: str = "A1") -> str | None:
    """Write a data frame (pandas, polars, pyarrow, or any Arrow data) to a
    new file at a path or file object, or into the given worksheet."""

def get_column_letter(idx: int, /) -> str:
    """The letters of a 1-based column index: get_column_letter(28) == 'AB'."""

def column_index_from_string(s: str, /) -> int:
    """The 1-based index of a column's letters: column_index_from_string('AB') == 28."""

def read_arrow(path: StrPath | bytes | os.PathLike[bytes] | IO[bytes], sheet: int | str = 0,
               *, header: bool = False, integers: bool = False, min_row: int = 0,
               max_row: int = -1, min_col: int = 0, max_col: int = -1) -> ArrowTable:
    """One sheet of a file (by index or name) as an ArrowTable."""

def read_frame(path: StrPath | bytes | os.PathLike[bytes] | IO[bytes], sheet: int | str = 0,
               header: int | None = 0, *, integers: bool = False) -> Any:
    """One sheet of a file as a pandas DataFrame (needs pandas and pyarrow)."""

@final
class ArrowTable:
    """Columns of a sheet in Arrow memory, from Worksheet.to_arrow() or
    read_arrow(), taken by pyarrow, polars and pandas without a copy."""
    @property
    def num_rows(self) -> int: ...
    @property
    def num_columns(self) -> int: ...
    @property
    def column_names(self) -> list[str]: ...
    def to_pyarrow(self) -> Any:
        """The columns as a pyarrow.Table, without a copy (needs pyarrow)."""
    def __arrow_c_schema__(self) -> object: ...
    def __arrow_c_array__(self, requested_schema: object | None = None
                          ) -> tuple[object, object]: ...
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...

# ---------------------------------------------------------------- errors

class NotAnXlsxError(OSError):
    """The content is not an .xlsx package: no ZIP archive, or another kind of file."""

class EncryptedFileError(NotAnXlsxError):
    """The workbook is encrypted with a password, which tabrix cannot open."""

class XlsFileError(NotAnXlsxError):
    """The file is a legacy .xls workbook; only .xlsx is supported."""

class OdsFileError(NotAnXlsxError):
    """The file is an OpenDocument spreadsheet (.ods); only .xlsx is supported."""

# ---------------------------------------------------------------- workbook

@disjoint_base
class Workbook:
    """A workbook: its sheets in order, defined names and protection."""
    def __init__(self) -> None: ...
    def __iter__(self) -> Iterator[Worksheet]: ...
    def __len__(self) -> int: ...
    def __getitem__(self, key: str, /) -> Worksheet: ...
    def __delitem__(self, key: str, /) -> None: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __enter__(self) -> Self: ...
    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 tb: TracebackType | None, /) -> None: ...
    def create_sheet(self, title: str | None = None, index: int | None = None) -> Worksheet: ...
    def save(self, path: StrPath | bytes | os.PathLike[bytes] | IO[bytes], /) -> None: ...
    def _kept_parts(self) -> list[tuple[str, str | None]]: ...
    def close(self) -> None: ...
    def add_defined_name(self, name: str, value: str, local_sheet_id: int = -1,
                         hidden: bool = False) -> None: ...
    def copy_worksheet(self, worksheet: Worksheet, /) -> Worksheet: ...
    def index(self, worksheet: Worksheet, /) -> int: ...
    def move_sheet(self, sheet: Worksheet | str, offset: int = 0) -> None: ...
    def remove(self, worksheet: Worksheet, /) -> None: ...
    @property
    def active(self) -> Worksheet | None: ...
    @active.setter
    def active(self, value: Worksheet | int) -> None: ...
    @property
    def sheetnames(self) -> list[str]: ...
    @property
    def defined_names(self) -> DefinedNames: ...
    @property
    def protection(self) -> WorkbookProtection: ...
    @protection.setter
    def protection(self, value: WorkbookProtection | None) -> None: ...
    properties: DocumentProperties
    @property
    def custom_properties(self) -> CustomProperties: ...

# ---------------------------------------------------------------- worksheet

@final
class RowIterator(Generic[_T]):
    """The rows (or columns) of a sheet's window, one tuple at a time."""
    def __iter__(self) -> Self: ...
    def __next__(self) -> _T: ...

@final
class Worksheet:
    """A sheet of a workbook: its cells and its features. Made by
    Workbook.create_sheet, never directly."""
    def __iter__(self) -> Iterator[tuple[Cell, ...]]: ...
    @overload
    def __getitem__(self, key: tuple[int, int], /) -> Cell: ...
    @overload
    def __getitem__(self, key: str, /) -> Any:
        """A Cell for a reference ('A1'), rows of cells for a range ('A1:C3')."""
    def __setitem__(self, key: str | tuple[int, int], value: CellValue, /) -> None: ...
    def __delitem__(self, key: str | tuple[int, int], /) -> None: ...
    def to_arrow(self, *, header: bool = False, integers: bool = False, min_row: int = 0,
                 max_row: int = -1, min_col: int = 0, max_col: int = -1) -> ArrowTable:
        """The values of a window of the sheet as Arrow columns."""
    @overload
    def iter_rows(self, min_row: int = 0, max_row: int = -1, min_col: int = 0,
                  max_col: int = -1, *, values_only: Literal[True]
                  ) -> RowIterator[tuple[CellValue, ...]]: ...
    @overload
    def iter_rows(self, min_row: int = 0, max_row: int = -1, min_col: int = 0,
                  max_col: int = -1, values_only: Literal[False] = False
                  ) -> RowIterator[tuple[Cell, ...]]: ...
    @overload
    def iter_rows(self, min_row: int = 0, max_row: int = -1, min_col: int = 0,
                  max_col: int = -1, values_only: bool = False
                  ) -> RowIterator[tuple[Cell, ...]] | RowIterator[tuple[CellValue, ...]]: ...
    @overload
    def iter_cols(self, min_row: int = 0, max_row: int = -1, min_col: int = 0,
                  max_col: int = -1, *, values_only: Literal[True]
                  ) -> RowIterator[tuple[CellValue, ...]]: ...
    @overload
    def iter_cols(self, min_row: int = 0, max_row: int = -1, min_col: int = 0,
                  max_col: int = -1, values_only: Literal[False] = False
                  ) -> RowIterator[tuple[Cell, ...]]: ...
    @overload
    def iter_cols(self, min_row: int = 0, max_row: int = -1, min_col: int = 0,
                  max_col: int = -1, values_only: bool = False
                  ) -> RowIterator[tuple[Cell, ...]] | RowIterator[tuple[CellValue, ...]]: ...
    def append(self, row: Iterable[CellValue], /, style: CellStyle | None = None) -> None: ...
    def style_range(self, cell_range: str, font: Font | None = None,
                    fill: PatternFill | None = None, border: Border | None = None,
                    alignment: Alignment | None = None, number_format: str | None = None,
                    style: CellStyle | None = None) -> None: ...
    def write_arrow(self, data: Any, header: bool = True, start: str = "A1") -> str | None: ...
    def write_array(self, array: Any, start: str = "A1") -> str | None: ...
    def cell(self, row: int = 1, column: int = 1, value: CellValue = None) -> Cell: ...
    def merge_cells(self, range_string: str, /) -> None: ...
    def set_array_formula(self, ref: str, formula: str) -> None: ...
    def unmerge_cells(self, range_string: str, /) -> None: ...
    def set_column_width(self, col: int | str, width: float, hidden: bool = False) -> None: ...
    def set_row_height(self, row: int, height: float, hidden: bool = False) -> None: ...
    def column_width(self, col: int | str, /) -> float | None: ...
    def row_height(self, row: int, /) -> float | None: ...
    def group_rows(self, first: int, last: int, level: int = 1, hidden: bool = False) -> None: ...
    def group_columns(self, first: int | str, last: int | str, level: int = 1,
                      hidden: bool = False) -> None: ...
    def row_outline_level(self, row: int, /) -> int: ...
    def row_hidden(self, row: int, /) -> bool: ...
    def row_collapsed(self, row: int, /) -> bool: ...
    def column_outline_level(self, col: int | str, /) -> int: ...
    def column_hidden(self, col: int | str, /) -> bool: ...
    def column_collapsed(self, col: int | str, /) -> bool: ...
    def insert_rows(self, idx: int, amount: int = 1) -> None: ...
    def delete_rows(self, idx: int, amount: int = 1) -> None: ...
    def insert_cols(self, idx: int, amount: int = 1) -> None: ...
    def delete_cols(self, idx: int, amount: int = 1) -> None: ...
    def move_range(self, cell_range: str, rows: int = 0, cols: int = 0,
                   translate: bool = False) -> None: ...
    def add_data_validation(self, dv: DataValidation, /) -> None: ...
    def add_conditional_formatting(self, sqref: str, rule: ConditionalFormattingRule, /
                                   ) -> None: ...
    def add_image(self, image: Image, anchor: str | None = None) -> None: ...
    def add_chart(self, chart: Chart, anchor: str | None = None,
                  to_anchor: str | None = None) -> None: ...
    def add_table(self, ref: str, name: str | None = None,
                  style: str | None = "TableStyleMedium9", header_row: bool = True,
                  totals_row: bool = False,
                  columns: Sequence[str | TableColumn] | None = None,
                  auto_filter: bool = True, show_first_column: bool = False,
                  show_last_column: bool = False, show_row_stripes: bool = True,
                  show_column_stripes: bool = False,
                  display_name: str | None = None) -> Table: ...
    @property
    def max_row(self) -> int: ...
    @property
    def max_column(self) -> int: ...
    @property
    def min_row(self) -> int: ...
    @property
    def min_column(self) -> int: ...
    @property
    def dimensions(self) -> str: ...
    @property
    def values(self) -> RowIterator[tuple[CellValue, ...]]: ...
    sheet_state: SheetState
    title: str
    @property
    def merged_cells(self) -> tuple[str, ...]: ...
    freeze_panes: str | None
    zoom_scale: int
    show_gridlines: bool
    tab_color: str | Color | None
    auto_filter_ref: str | None
    page_setup: PageSetup
    page_margins: PageMargins
    print_options: PrintOptions
    @property
    def header_footer(self) -> HeaderFooter: ...
    @header_footer.setter
    def header_footer(self, value: HeaderFooter | None) -> None: ...
    @property
    def row_breaks(self) -> list[int]: ...
    @row_breaks.setter
    def row_breaks(self, value: Iterable[int] | None) -> None: ...
    @property
    def col_breaks(self) -> list[int]: ...
    @col_breaks.setter
    def col_breaks(self, value: Iterable[int] | None) -> None: ...
    outline_summary_below: bool
    outline_summary_right: bool
    @property
    def default_row_height(self) -> float | None: ...
    @default_row_height.setter
    def default_row_height(self, value: float | None) -> None: ...
    @property
    def default_column_width(self) -> float | None: ...
    @default_column_width.setter
    def default_column_width(self, value: float | None) -> None: ...
    @property
    def protection(self) -> SheetProtection: ...
    @protection.setter
    def protection(self, value: SheetProtection | None) -> None: ...
    @property
    def data_validations(self) -> list[DataValidation]: ...
    @property
    def conditional_formatting(self) -> list[tuple[str, list[ConditionalFormattingRule]]]: ...
    @property
    def images(self) -> list[Image]: ...
    @property
    def comments(self) -> list[Comment]: ...
    @property
    def charts(self) -> list[Chart]: ...
    @property
    def defined_names(self) -> DefinedNames: ...
    print_area: str | None
    print_title_rows: str | None
    print_title_cols: str | None
    @property
    def tables(self) -> Tables: ...

@final
class DefinedNames(MutableMapping[str, str]):
    """A live mapping of the defined names of a workbook or of one sheet."""
    def __getitem__(self, key: str, /) -> str: ...
    def __setitem__(self, key: str, value: str, /) -> None: ...
    def __delitem__(self, key: str, /) -> None: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...
    def __contains__(self, key: object, /) -> bool: ...
    def keys(self) -> KeysView[str]: ...
    def values(self) -> ValuesView[str]: ...
    def items(self) -> ItemsView[str, str]: ...
    @overload
    def get(self, name: str, default: None = None, /) -> str | None: ...
    @overload
    def get(self, name: str, default: str | _T, /) -> str | _T: ...
    @overload
    def pop(self, name: str, /) -> str: ...
    @overload
    def pop(self, name: str, default: str | _T, /) -> str | _T: ...
    def popitem(self) -> tuple[str, str]: ...
    def setdefault(self, name: str, value: str, /) -> str: ...
    def update(self, other: Mapping[str, str] | Iterable[tuple[str, str]] = (), /,  # type: ignore[override]
               **names: str) -> None: ...
    def clear(self) -> None: ...
    def copy(self) -> dict[str, str]: ...

@final
class Cell:
    """One cell of a sheet: its value and its style. Reached through
    ws['A1'], ws.cell(...) or the rows of iter_rows."""
    @property
    def value(self) -> CellValue: ...
    @value.setter
    def value(self, value: CellValue) -> None: ...
    @property
    def row(self) -> int: ...
    @property
    def column(self) -> int: ...
    @property
    def coordinate(self) -> str: ...
    @property
    def column_letter(self) -> str: ...
    @property
    def data_type(self) -> Literal["n", "s", "b", "d", "e", "f"]: ...
    @property
    def formula(self) -> str | None: ...
    @property
    def rich_text(self) -> tuple[TextRun, ...] | None: ...
    @rich_text.setter
    def rich_text(self, value: Iterable[TextRun | tuple[str, Font | None] | str] | None) -> None: ...
    @property
    def array_range(self) -> str | None: ...
    hyperlink: str | None
    @property
    def comment(self) -> Comment | None: ...
    @comment.setter
    def comment(self, value: Comment | None) -> None: ...
    number_format: str | None
    font: Font
    fill: PatternFill
    border: Border
    alignment: Alignment

# ---------------------------------------------------------------- values

class _Value:
    """What every value type shares: equality by fields, hash, copies, pickling."""
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any], /) -> Self: ...
    def __reduce__(self) -> tuple[Any, ...]: ...

@final
class Color:
    """A colour as a file gives it; style attributes read plain RGB as hex text."""
    def __new__(cls, rgb: str | None = None, theme: int | None = None,
                indexed: int | None = None, auto: bool = False, tint: float = 0.0) -> Self: ...
    @property
    def rgb(self) -> str | None: ...
    @property
    def theme(self) -> int | None: ...
    @property
    def indexed(self) -> int | None: ...
    @property
    def auto(self) -> bool: ...
    @property
    def tint(self) -> float: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any], /) -> Self: ...
    def __reduce__(self) -> tuple[Any, ...]: ...

@final
class Font(_Value):
    def __init__(self, name: str | None = None, size: float = 11.0, bold: bool = False,
                 italic: bool = False, underline: UnderlineStyle | None = None,
                 color: str | Color | None = None, strike: bool = False,
                 vert_align: Literal["superscript", "subscript"] | None = None) -> None: ...
    name: str | None
    size: float
    bold: bool
    italic: bool
    underline: UnderlineStyle | None
    color: str | Color | None
    strike: bool
    vert_align: Literal["superscript", "subscript"] | None

@final
class TextRun(_Value):
    def __init__(self, text: str | None = "", font: Font | None = None) -> None: ...
    text: str | None
    font: Font | None

@final
class PatternFill(_Value):
    def __init__(self, fill_type: FillType | None = "none", fgColor: str | Color | None = None,
                 bgColor: str | Color | None = None) -> None: ...
    fill_type: FillType | None
    fgColor: str | Color | None
    bgColor: str | Color | None

@final
class Side(_Value):
    def __init__(self, style: BorderStyle | None = None,
                 color: str | Color | None = None) -> None: ...
    style: BorderStyle | None
    color: str | Color | None

@final
class Border(_Value):
    def __init__(self, left: Side | None = None, right: Side | None = None,
                 top: Side | None = None, bottom: Side | None = None) -> None: ...
    left: Side | None
    right: Side | None
    top: Side | None
    bottom: Side | None

@final
class Alignment(_Value):
    def __init__(self, horizontal: HorizontalAlignment | None = None,
                 vertical: VerticalAlignment | None = None, wrap_text: bool = False,
                 indent: int = 0, text_rotation: int = 0, shrink_to_fit: bool = False) -> None: ...
    horizontal: HorizontalAlignment | None
    vertical: VerticalAlignment | None
    wrap_text: bool
    indent: int
    text_rotation: int
    shrink_to_fit: bool

@final
class CellStyle:
    """A style to give many cells at once: ws.style_range(ref, style=...), ws.append(row, style=...)."""
    def __new__(cls, font: Font | None = None, fill: PatternFill | None = None,
                border: Border | None = None, alignment: Alignment | None = None,
                number_format: str | None = None) -> Self: ...
    @property
    def font(self) -> Font | None: ...
    @property
    def fill(self) -> PatternFill | None: ...
    @property
    def border(self) -> Border | None: ...
    @property
    def alignment(self) -> Alignment | None: ...
    @property
    def number_format(self) -> str | None: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...
    def __reduce__(self) -> tuple[Any, ...]: ...

@final
class DataValidation(_Value):
    def __init__(self, type: ValidationType | None = None, formula1: str | None = None,
                 formula2: str | None = None, sqref: str | None = None,
                 allow_blank: bool = True, show_drop_down: bool = False,
                 error_title: str | None = None, error_message: str | None = None,
                 error_style: ValidationErrorStyle | None = None,
                 prompt_title: str | None = None, prompt_message: str | None = None,
                 show_error_message: bool = False, show_input_message: bool = False,
                 operator: ValidationOperator | None = None) -> None: ...
    type: ValidationType | None
    formula1: str | None
    formula2: str | None
    sqref: str | None
    allow_blank: bool
    show_drop_down: bool
    error_title: str | None
    error_message: str | None
    error_style: ValidationErrorStyle | None
    prompt_title: str | None
    prompt_message: str | None
    show_error_message: bool
    show_input_message: bool
    operator: ValidationOperator | None

@final
class ConditionalFormattingRule(_Value):
    def __init__(self, type: RuleType | None = None, operator: RuleOperator | None = None,
                 formula: str | Sequence[str] | None = None, formula2: str | None = None,
                 text: str | None = None, priority: int = 0, stop_if_true: bool = False,
                 font: Font | None = None, fill: PatternFill | None = None,
                 border: Border | None = None, top10_top: bool = True,
                 top10_percent: bool = False, top10_rank: int = 10,
                 above_average: bool = True, equal_average: bool = False,
                 color_scale: Sequence[str] | None = None, data_bar_color: str | None = None,
                 data_bar_show_value: bool = True, formula1: str | None = None) -> None: ...
    type: RuleType | None
    operator: RuleOperator | None
    formula: str | None
    formula2: str | None
    text: str | None
    priority: int
    stop_if_true: bool
    font: Font | None
    fill: PatternFill | None
    border: Border | None
    top10_top: bool
    top10_percent: bool
    top10_rank: int
    above_average: bool
    equal_average: bool
    color_scale: list[str] | None
    data_bar_color: str | None
    data_bar_show_value: bool

@final
class PageSetup(_Value):
    def __init__(self, orientation: Orientation | None = None, paper_size: int = 0,
                 scale: int = 0, fit_to_width: int = 0, fit_to_height: int = 0,
                 fit_to_page: bool = False) -> None: ...
    orientation: Orientation | None
    paper_size: int
    scale: int
    fit_to_width: int
    fit_to_height: int
    fit_to_page: bool

@final
class HeaderFooter(_Value):
    def __init__(self, odd_header: str | None = None, odd_footer: str | None = None,
                 even_header: str | None = None, even_footer: str | None = None,
                 first_header: str | None = None, first_footer: str | None = None,
                 different_odd_even: bool = False, different_first: bool = False,
                 scale_with_doc: bool = True, align_with_margins: bool = True) -> None: ...
    odd_header: str | None
    odd_footer: str | None
    even_header: str | None
    even_footer: str | None
    first_header: str | None
    first_footer: str | None
    different_odd_even: bool
    different_first: bool
    scale_with_doc: bool
    align_with_margins: bool

@final
class PageMargins(_Value):
    def __init__(self, left: float = 0.7, right: float = 0.7, top: float = 0.75,
                 bottom: float = 0.75, header: float = 0.3, footer: float = 0.3) -> None: ...
    left: float
    right: float
    top: float
    bottom: float
    header: float
    footer: float

@final
class PrintOptions(_Value):
    def __init__(self, grid_lines: bool = False, headings: bool = False,
                 horizontal_centered: bool = False, vertical_centered: bool = False) -> None: ...
    grid_lines: bool
    headings: bool
    horizontal_centered: bool
    vertical_centered: bool

@final
class SheetProtection(_Value):
    def __init__(self, sheet: bool = True, password: str | None = None, objects: bool = False,
                 scenarios: bool = False, format_cells: bool = False,
                 format_columns: bool = False, format_rows: bool = False,
                 insert_columns: bool = False, insert_rows: bool = False,
                 insert_hyperlinks: bool = False, delete_columns: bool = False,
                 delete_rows: bool = False, select_locked: bool = False, sort: bool = False,
                 auto_filter: bool = False, pivot_tables: bool = False,
                 select_unlocked: bool = False, algorithm_name: str | None = None,
                 hash_value: str | None = None, salt_value: str | None = None,
                 spin_count: int = 0) -> None: ...
    sheet: bool
    password: str | None
    objects: bool
    scenarios: bool
    format_cells: bool
    format_columns: bool
    format_rows: bool
    insert_columns: bool
    insert_rows: bool
    insert_hyperlinks: bool
    delete_columns: bool
    delete_rows: bool
    select_locked: bool
    sort: bool
    auto_filter: bool
    pivot_tables: bool
    select_unlocked: bool
    algorithm_name: str | None
    hash_value: str | None
    salt_value: str | None
    spin_count: int

@final
class WorkbookProtection(_Value):
    def __init__(self, lock_structure: bool = False, lock_windows: bool = False,
                 workbook_password: str | None = None, revisions_password: str | None = None,
                 algorithm_name: str | None = None, hash_value: str | None = None,
                 salt_value: str | None = None, spin_count: int = 0) -> None: ...
    lock_structure: bool
    lock_windows: bool
    workbook_password: str | None
    revisions_password: str | None
    algorithm_name: str | None
    hash_value: str | None
    salt_value: str | None
    spin_count: int

@final
class DocumentProperties(_Value):
    def __init__(self, title: str | None = None, subject: str | None = None,
                 creator: str | None = None, keywords: str | None = None,
                 description: str | None = None, category: str | None = None,
                 last_modified_by: str | None = None, created: _dt.datetime | None = None,
                 modified: _dt.datetime | None = None, company: str | None = None,
                 application: str | None = None) -> None: ...
    title: str | None
    subject: str | None
    creator: str | None
    keywords: str | None
    description: str | None
    category: str | None
    last_modified_by: str | None
    created: _dt.datetime | None
    modified: _dt.datetime | None
    company: str | None
    application: str | None

_CustomValue: TypeAlias = str | int | float | bool | _dt.datetime

@final
class CustomProperties(MutableMapping[str, _CustomValue]):
    """A live mapping of the workbook's custom document properties."""
    def __getitem__(self, key: str, /) -> _CustomValue: ...
    def __setitem__(self, key: str, value: _CustomValue, /) -> None: ...
    def __delitem__(self, key: str, /) -> None: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...
    def __contains__(self, key: object, /) -> bool: ...
    def keys(self) -> KeysView[str]: ...
    def values(self) -> ValuesView[_CustomValue]: ...
    def items(self) -> ItemsView[str, _CustomValue]: ...
    @overload
    def get(self, name: str, default: None = None, /) -> _CustomValue | None: ...
    @overload
    def get(self, name: str, default: _CustomValue | _T, /) -> _CustomValue | _T: ...
    @overload
    def pop(self, name: str, /) -> _CustomValue: ...
    @overload
    def pop(self, name: str, default: _CustomValue | _T, /) -> _CustomValue | _T: ...
    def popitem(self) -> tuple[str, _CustomValue]: ...
    def setdefault(self, name: str, value: _CustomValue, /) -> _CustomValue: ...
    def update(self, other: Mapping[str, _CustomValue] |  # type: ignore[override]
               Iterable[tuple[str, _CustomValue]] = (), /,
               **properties: _CustomValue) -> None: ...
    def clear(self) -> None: ...
    def copy(self) -> dict[str, _CustomValue]: ...

@final
class Comment(_Value):
    def __init__(self, text: str, author: str | None = None) -> None: ...
    text: str
    author: str

@final
class Image(_Value):
    def __init__(self, filename: StrPath | bytes | None, data: bytes | None = None,
                 col: int = 0, row: int = 0, width: int = 0, height: int = 0,
                 col_offset: int = 0, row_offset: int = 0,
                 format: ImageFormat | None = None) -> None: ...
    filename: str | None
    ext: str
    data: bytes
    col: int
    row: int
    width: int
    height: int
    col_offset: int
    row_offset: int

@final
class Chart(_Value):
    def __init__(self, type: ChartType = "bar", title: str | None = None,
                 bar_dir: BarDirection = "col", grouping: ChartGrouping = "clustered",
                 show_legend: bool = True, x_axis_title: str | None = None,
                 y_axis_title: str | None = None, from_col: int = 0, from_row: int = 0,
                 to_col: int = 0, to_row: int = 0,
                 series: Sequence[Mapping[str, str | None]] = ...) -> None: ...
    def add_series(self, values: str, categories: str | None = None,
                   title: str | None = None) -> None: ...
    type: ChartType
    title: str | None
    bar_dir: BarDirection
    grouping: ChartGrouping
    show_legend: bool
    x_axis_title: str | None
    y_axis_title: str | None
    from_col: int
    from_row: int
    to_col: int
    to_row: int
    series: list[dict[str, str | None]]

_TotalsFunction: TypeAlias = Literal["sum", "min", "max", "average", "count", "countNums",
                                     "stdDev", "var", "custom"]

@final
class TableColumn(_Value):
    def __init__(self, name: str | None = None, totals_function: _TotalsFunction | None = None,
                 totals_formula: str | None = None,
                 totals_label: str | None = None) -> None: ...
    name: str | None
    totals_function: _TotalsFunction | None
    totals_formula: str | None
    totals_label: str | None

@final
class Table(_Value):
    def __init__(self, name: str | None = None, ref: str | None = None,
                 display_name: str | None = None, header_row_count: int = 1,
                 totals_row: bool = False, columns: Sequence[TableColumn] | None = None,
                 auto_filter: bool = True, style: str | None = "TableStyleMedium9",
                 show_first_column: bool = False, show_last_column: bool = False,
                 show_row_stripes: bool = True, show_column_stripes: bool = False) -> None: ...
    name: str | None
    ref: str | None
    display_name: str | None
    header_row_count: int
    totals_row: bool
    columns: list[TableColumn] | None
    auto_filter: bool
    style: str | None
    show_first_column: bool
    show_last_column: bool
    show_row_stripes: bool
    show_column_stripes: bool

@final
class Tables:
    """The tables of a sheet by name, in sheet order (ws.tables)."""
    def __len__(self) -> int: ...
    def __getitem__(self, name: str, /) -> Table: ...
    def __setitem__(self, name: str, table: Table, /) -> None: ...
    def __delitem__(self, name: str, /) -> None: ...
    def __contains__(self, name: object, /) -> bool: ...
    def __iter__(self) -> Iterator[str]: ...
    def keys(self) -> list[str]: ...
    def values(self) -> list[Table]: ...
    def items(self) -> list[tuple[str, Table]]: ...
    @overload
    def get(self, name: str, /) -> Table | None: ...
    @overload
    def get(self, name: str, default: _T, /) -> Table | _T: ...

__all__ = [
    "StreamSheet", "StreamWriter", "iter_rows", "stream_writer",
    "Alignment", "Border", "Cell", "CellStyle", "Chart", "Color", "Comment", "ConditionalFormattingRule",
    "CustomProperties", "DataValidation", "DefinedNames", "DocumentProperties",
    "EncryptedFileError", "Font", "HeaderFooter", "Image", "NotAnXlsxError", "OdsFileError",
    "PageMargins", "PageSetup", "PatternFill",
    "PrintOptions", "RowIterator", "SheetProtection", "Side", "Table", "TableColumn", "Tables",
    "TextRun", "Workbook",
    "WorkbookProtection", "Worksheet", "XlsFileError", "column_index_from_string", "get_column_letter",
    "load_workbook", "write_frame", "__version__",
    "ArrowTable", "read_arrow", "read_frame",
]

@final
class StreamWriter:
    """A workbook written row by row; made by tabrix.stream_writer(path)."""
    @property
    def closed(self) -> bool: ...
    def add_sheet(self, title: str | None = None) -> StreamSheet: ...
    def close(self) -> None: ...
    def __enter__(self) -> Self: ...
    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 tb: TracebackType | None, /) -> bool: ...

@final
class StreamSheet:
    """A sheet of a StreamWriter; rows are written in order with append()."""
    @property
    def title(self) -> str: ...
    freeze_panes: str | None
    def append(self, row: Iterable[CellValue], /, style: CellStyle | None = None, *,
               formulas: bool = False) -> None: ...
    def set_column_width(self, col: int | str, width: float) -> None: ...
