"""Type aliases of the tabrix API, for annotating code that uses it: the
values a cell holds, paths, and the texts each enumerated attribute takes."""
import datetime as _dt
import os
from typing import Literal, TypeAlias

StrPath: TypeAlias = str | os.PathLike[str]
"""A file system path: a str or a path-like object."""

CellValue: TypeAlias = (
    str | int | float | bool | _dt.datetime | _dt.date | _dt.time | _dt.timedelta | None
)
"""What a cell holds. A str starting with "=" set through ws[...] or
cell.value is a formula."""

UnderlineStyle: TypeAlias = Literal["single", "double"]
FillType: TypeAlias = Literal[
    "none", "solid", "mediumGray", "darkGray", "lightGray", "darkHorizontal", "darkVertical",
    "darkDown", "darkUp", "darkGrid", "darkTrellis", "lightHorizontal", "lightVertical",
    "lightDown", "lightUp", "lightGrid", "lightTrellis", "gray125", "gray0625"]
BorderStyle: TypeAlias = Literal[
    "none", "thin", "medium", "dashed", "dotted", "thick", "double", "hair", "mediumDashed",
    "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"]
HorizontalAlignment: TypeAlias = Literal[
    "general", "left", "center", "right", "fill", "justify", "centerContinuous", "distributed"]
VerticalAlignment: TypeAlias = Literal["top", "center", "bottom", "justify", "distributed"]
ValidationType: TypeAlias = Literal[
    "none", "whole", "decimal", "list", "date", "time", "textLength", "custom"]
ValidationOperator: TypeAlias = Literal[
    "between", "notBetween", "equal", "notEqual", "lessThan", "lessThanOrEqual", "greaterThan",
    "greaterThanOrEqual"]
ValidationErrorStyle: TypeAlias = Literal["stop", "warning", "information"]
RuleType: TypeAlias = Literal[
    "expression", "cellIs", "colorScale", "dataBar", "iconSet", "top10", "uniqueValues",
    "duplicateValues", "containsText", "notContainsText", "beginsWith", "endsWith",
    "containsBlanks", "notContainsBlanks", "containsErrors", "notContainsErrors", "timePeriod",
    "aboveAverage"]
RuleOperator: TypeAlias = Literal[
    "lessThan", "lessThanOrEqual", "equal", "notEqual", "greaterThanOrEqual", "greaterThan",
    "between", "notBetween", "containsText", "notContains", "beginsWith", "endsWith"]
ChartType: TypeAlias = Literal["bar", "line", "pie", "scatter", "area", "doughnut", "radar"]
BarDirection: TypeAlias = Literal["col", "bar"]
ChartGrouping: TypeAlias = Literal["clustered", "stacked", "percentStacked", "standard"]
Orientation: TypeAlias = Literal["default", "portrait", "landscape"]
ImageFormat: TypeAlias = Literal["png", "jpeg", "gif"]
SheetState: TypeAlias = Literal["visible", "hidden", "veryHidden"]

__all__ = [
    "SheetState",
    "StrPath",
    "CellValue",
    "UnderlineStyle",
    "FillType",
    "BorderStyle",
    "HorizontalAlignment",
    "VerticalAlignment",
    "ValidationType",
    "ValidationOperator",
    "ValidationErrorStyle",
    "RuleType",
    "RuleOperator",
    "ChartType",
    "BarDirection",
    "ChartGrouping",
    "Orientation",
    "ImageFormat",
]
