"""High-performance .xlsx reader/writer."""
from collections.abc import MutableMapping as _MutableMapping

from _tabrix import *  # noqa: F401,F403
from _tabrix import __doc__  # noqa: F401
from _tabrix import Workbook as _Workbook

from .frames import read_arrow, read_frame  # noqa: F401
from .types import (BarDirection, BorderStyle, CellValue, ChartGrouping,  # noqa: F401
                    ChartType, FillType, HorizontalAlignment, ImageFormat, Orientation,
                    RuleOperator, RuleType, StrPath, UnderlineStyle, ValidationErrorStyle,
                    ValidationOperator, ValidationType, VerticalAlignment, SheetState)

from .frame_writer import write_frame  # noqa: F401

# The extension does not export the types one reaches only through a
# workbook; user code annotates with them, so they are named here.
Worksheet = type(_Workbook().create_sheet())
RowIterator = type(Worksheet.iter_rows(_Workbook().create_sheet()))
DefinedNames = type(_Workbook().defined_names)
CustomProperties = type(_Workbook().custom_properties)
Tables = type(_Workbook().create_sheet().tables)
_MutableMapping.register(DefinedNames)
_MutableMapping.register(CustomProperties)

__all__ = [
    "StreamSheet", "StreamWriter", "iter_rows", "stream_writer",
    "Alignment", "Border", "Cell", "CellStyle", "Chart", "Color", "Comment", "ConditionalFormattingRule",
    "CustomProperties", "DataValidation", "DefinedNames", "DocumentProperties",
    "EncryptedFileError", "Font", "HeaderFooter", "Image", "NotAnXlsxError", "OdsFileError",
    "PageMargins", "PageSetup", "PatternFill",
    "PrintOptions", "RowIterator", "SheetProtection", "Side", "Table", "TableColumn", "Tables", "TextRun",
    "Workbook",
    "WorkbookProtection", "Worksheet", "XlsFileError", "column_index_from_string", "get_column_letter",
    "load_workbook", "write_frame", "__version__",
    "ArrowTable", "read_arrow", "read_frame",
]


def __getattr__(name: str) -> str:
    # The version is read from the package metadata only when asked:
    # importlib.metadata would cost every import tens of milliseconds.
    if name == "__version__":
        from ._version import __version__
        globals()["__version__"] = __version__
        return __version__
    raise AttributeError(f"module 'tabrix' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | {"__version__"})
