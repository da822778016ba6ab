"""Checks and Python-object manners of the sheet feature objects:
DataValidation, ConditionalFormattingRule, Image, Comment and Chart."""
import copy
import gc
import inspect
import pickle
import re
import struct
import weakref

import pytest

import tabrix
from tabrix import (Border, Chart, Comment, ConditionalFormattingRule as Rule, DataValidation, Font, Image,
                    PatternFill, Side)

PNG = (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">II", 4, 3)
       + b"\x08\x02\x00\x00\x00" + b"\x00" * 4)

TYPES = [DataValidation, Rule, Image, Comment, Chart]


def samples():
    ch = Chart("line", "Trend", grouping="stacked", x_axis_title="x")
    ch.add_series("Sheet!$A$1:$A$3", "Sheet!$B$1:$B$3", "S")
    return [
        DataValidation("list", '"a,b"', sqref="A1:A5", error_style="warning", operator="between",
                       show_error_message=1),
        Rule(type="cellIs", operator="greaterThan", formula=["1", "5"], priority=2,
             font=Font(bold=True), fill=PatternFill("solid", fgColor="FF0000"),
             border=Border(left=Side("thin")), color_scale=["FF0000", "#00FF00"]),
        Image(PNG, col=2, row=3, width=40),
        Comment("a note", "Ann"),
        ch,
    ]


# ---------------------------------------------------------------- refused values

@pytest.mark.parametrize("make, error, message", [
    (lambda: DataValidation(type="lst"), ValueError,
     "type must be one of 'none', 'whole', 'decimal', 'list', 'date', 'time', 'textLength', "
     "'custom', None, not 'lst'"),
    (lambda: DataValidation(operator="eq"), ValueError, "operator must be one of 'between',"),
    (lambda: DataValidation(error_style="fatal"), ValueError,
     "error_style must be one of 'stop', 'warning', 'information', None, not 'fatal'"),
    (lambda: DataValidation(type=3), TypeError, "type must be a string or None"),
    (lambda: DataValidation(sqref="A1:A5,C1"), ValueError,
     "sqref must be cell ranges within A1:XFD1048576 separated by spaces, not 'A1:A5,C1'"),
    (lambda: DataValidation(sqref="A0"), ValueError, "sqref must be cell ranges"),
    (lambda: DataValidation(sqref="XFE1:XFE2"), ValueError, "sqref must be cell ranges"),
    (lambda: tabrix.Workbook().create_sheet().add_conditional_formatting("A1  B2", Rule()), ValueError,
     "sqref must be cell ranges within A1:XFD1048576 separated by spaces, not 'A1  B2'"),
    (lambda: Rule(type="cellls"), ValueError, "type must be one of 'expression', 'cellIs',"),
    (lambda: Rule(operator="bigger"), ValueError, "operator must be one of 'lessThan',"),
    (lambda: Rule(color_scale=["FF0000", "red"]), ValueError,
     "color_scale items must be 6 or 8 hexadecimal digits"),
    (lambda: Rule(color_scale="FF0000"), TypeError, "color_scale must be a list, tuple, or None"),
    (lambda: Rule(data_bar_color="12345"), ValueError,
     "data_bar_color must be 6 or 8 hexadecimal digits"),
    (lambda: Rule(top10_rank=-1), ValueError, "top10_rank must be from 0 to"),
    (lambda: Chart("donut"), ValueError,
     "type must be one of 'bar', 'line', 'pie', 'scatter', 'area', 'doughnut', 'radar', None, "
     "not 'donut'"),
    (lambda: Chart(bar_dir="row"), ValueError, "bar_dir must be one of 'col', 'bar', None, not 'row'"),
    (lambda: Chart(grouping="piled"), ValueError, "grouping must be one of 'clustered', 'stacked',"),
    (lambda: Chart(show_legend=1, title=5), TypeError, "title must be a str or None"),
    (lambda: Image(PNG, col=-1), ValueError, "col must be from 0 to 16383, not -1"),
    (lambda: Image(PNG, col=16384), ValueError, "col must be from 0 to 16383"),
    (lambda: Image(PNG, row=1048576), ValueError, "row must be from 0 to 1048575"),
    (lambda: Image(PNG, width=-5), ValueError, "width must be from 0 to"),
    (lambda: Comment(None), TypeError, "must be str, not None"),
])
def test_values_the_format_cannot_hold_are_refused(make, error, message):
    with pytest.raises(error, match=re.escape(message)):
        make()


@pytest.mark.parametrize("obj, attr, good, bad", [
    (DataValidation(), "type", "whole", "integer"),
    (DataValidation(), "operator", "notBetween", "between "),
    (DataValidation(), "error_style", "information", "info"),
    (DataValidation(), "sqref", "$A$1:B9 c3 D:D 4:4", "A1:"),
    (Rule(), "type", "dataBar", "databar"),
    (Rule(), "operator", "notContains", "contains"),
    (Rule(), "data_bar_color", "#638EC6", "638EC"),
    (Chart(), "type", "scatter", "bubble"),
    (Chart(), "grouping", "percentStacked", "percent"),
    (Image(PNG), "row", 1048575, 1048576),
    (Image(PNG), "height", 0, -1),
])
def test_a_refused_value_leaves_the_attribute_as_it_was(obj, attr, good, bad):
    setattr(obj, attr, good)
    with pytest.raises(ValueError, match=f"^{attr}"):
        setattr(obj, attr, bad)
    assert getattr(obj, attr) == good


def test_a_refused_constructor_leaves_the_object_as_it_was():
    dv = DataValidation("list", '"a"', sqref="A1")
    with pytest.raises(ValueError):
        dv.__init__("whole", "1", operator="around")
    assert (dv.type, dv.formula1, dv.operator) == ("list", '"a"', None)
    ch = Chart("pie", "T")
    with pytest.raises(ValueError):
        ch.__init__("line", "U", grouping="heaped")
    assert (ch.type, ch.title, ch.grouping) == ("pie", "T", "clustered")


@pytest.mark.parametrize("anchor", ["!!!", "B0", "B-3", "B 3", "XFE1", "A1048577", "C5:D6", "5C", "C$", "\u00e91"])
def test_anchors_that_name_no_cell_are_refused(ws, anchor):
    with pytest.raises(ValueError, match=re.escape(f"anchor must be a cell reference within A1:XFD1048576, "
                                                   f"not {anchor!r}")):
        ws.add_image(Image(PNG), anchor)
    with pytest.raises(ValueError, match="anchor must be a cell reference"):
        ws.add_chart(Chart(), anchor)
    with pytest.raises(ValueError, match="to_anchor must be a cell reference"):
        ws.add_chart(Chart(), "A1", anchor)
    assert (ws.images, ws.charts) == ([], [])


@pytest.mark.parametrize("anchor, col, row", [
    ("$B$2", 1, 1), ("xfd1048576", 16383, 1048575), ("AA10", 26, 9),
])
def test_anchors_within_the_sheet(ws, anchor, col, row):
    ws.add_image(Image(PNG), anchor)
    ws.add_chart(Chart(), anchor, anchor)
    assert (ws.images[0].col, ws.images[0].row) == (col, row)
    ch = ws.charts[0]
    assert (ch.from_col, ch.from_row, ch.to_col, ch.to_row) == (col, row, col, row)


def test_colour_scale_and_bar_colours_are_read_as_colours(ws):
    ws.add_conditional_formatting("A1", Rule(type="colorScale", color_scale=("#FF0000", "800000FF")))
    ws.add_conditional_formatting("B1", Rule(type="dataBar", data_bar_color="#638ec6"))
    (_, (scale,)), (_, (bar,)) = ws.conditional_formatting
    assert scale.color_scale == ["FFFF0000", "800000FF"]  # six digits get an opaque alpha
    assert bar.color_scale == ["FF638EC6"]


def test_colour_scale_items_added_to_the_list_later_are_checked(ws):
    rule = Rule(type="colorScale", color_scale=["FF0000"])
    rule.color_scale.append("blue")
    with pytest.raises(ValueError, match="color_scale items must be 6 or 8 hexadecimal digits"):
        ws.add_conditional_formatting("A1", rule)
    assert ws.conditional_formatting == []


# ---------------------------------------------------------------- manners

def test_types_are_named_and_documented():
    for t in TYPES:
        assert repr(t) == f"<class 'tabrix.{t.__name__}'>"
        assert t.__doc__ and len(t.__doc__) > 40
    for t, getter in [(DataValidation, "ws.data_validations"), (Rule, "ws.conditional_formatting"),
                      (Image, "ws.images"), (Chart, "ws.charts"), (Comment, "ws.comments")]:
        assert getter + " return" in " ".join(t.__doc__.split()) and "copies" in t.__doc__
    assert list(inspect.signature(Image).parameters)[:2] == ["filename", "data"]
    assert list(inspect.signature(Rule).parameters)[-2:] == ["data_bar_show_value", "formula1"]
    assert "cell.comment and ws.comments return copies" in Comment.__doc__


@pytest.mark.parametrize("index", range(len(TYPES)))
def test_equality_copy_and_pickle(index):
    obj, twin = samples()[index], samples()[index]
    assert obj == twin and not obj != twin
    for c in (copy.copy(obj), copy.deepcopy(obj), pickle.loads(pickle.dumps(obj))):
        assert c == obj and c is not obj and type(c) is type(obj)
    assert obj != type(obj).__new__(type(obj))


def test_equality_follows_the_values():
    assert DataValidation("list") != DataValidation("whole")
    assert Rule(color_scale=["FF0000"]) == Rule(color_scale=("FF0000",))
    assert Rule(font=Font(bold=True)) != Rule(font=Font())
    assert Comment("a", "me") == Comment("a", "me") != Comment("a", "you")
    assert hash(Comment("a", "me")) == hash(Comment("a", "me"))
    assert hash(DataValidation("list", sqref="A1")) == hash(DataValidation("list", sqref="A1"))
    assert Image(PNG) == Image(PNG) != Image(PNG, col=1)
    a, b = Chart(), Chart()
    a.add_series("S!A1:A3")
    assert a != b
    b.add_series("S!A1:A3")
    assert a == b


def test_deepcopy_of_a_chart_owns_its_series():
    ch = samples()[4]
    deep, flat = copy.deepcopy(ch), copy.copy(ch)
    deep.series[0]["title"] = "changed"
    assert ch.series[0]["title"] == "S"
    flat.series.append({"values": "S!C1:C3"})
    assert len(ch.series) == 1


@pytest.mark.parametrize("obj, text", [
    (DataValidation("list", '"a,b"', sqref="A1:A5"), "DataValidation(type='list', formula1='\"a,b\"', sqref='A1:A5')"),
    (DataValidation(), "DataValidation()"),
    (Rule(type="cellIs", formula="1"), "ConditionalFormattingRule(type='cellIs', formula='1')"),
    (Comment("hi"), "Comment(text='hi', author='')"),
    (Chart("pie"), "Chart(type='pie')"),
])
def test_repr_shows_what_differs_from_the_defaults(obj, text):
    assert repr(obj) == text


def test_image_repr_gives_the_size_of_its_bytes():
    assert repr(Image(PNG, col=2)) == f"Image(ext='png', data=<{len(PNG)} bytes>, col=2)"


def test_unknown_attributes_are_refused():
    for obj in samples():
        with pytest.raises(AttributeError):
            obj.colour = "FF0000"


# ---------------------------------------------------------------- the copy rule

def test_sheet_attributes_return_copies(ws):
    ch = Chart()
    ch.add_series("Sheet!$A$1:$A$3")
    ws.add_chart(ch)
    ws.charts[0].series.clear()
    ws.charts[0].title = "changed"
    assert (len(ws.charts[0].series), ws.charts[0].title) == (1, None)
    ws.add_conditional_formatting("A1", Rule(type="colorScale", color_scale=["FF0000", "00FF00"]))
    ws.conditional_formatting[0][1][0].color_scale.append("0000FF")
    assert len(ws.conditional_formatting[0][1][0].color_scale) == 2
    ws["A1"].comment = Comment("one")
    assert ws["A1"].comment == ws.comments[0] == Comment("one")
    assert ws["A1"].comment is not ws["A1"].comment


# ---------------------------------------------------------------- cycles

class Marker:
    """Rides in a cycle: it is freed exactly when the cycle is."""


def _series_holds_chart(m):
    ch = Chart()
    ch.series.extend([ch, m])
    return ch


def _series_dict_holds_chart(m):
    ch = Chart()
    ch.series.append({"values": ch, "marker": m})
    return ch


def _scale_holds_rule(m):
    rule = Rule(color_scale=["FF0000"])
    rule.color_scale.extend([rule, m])
    return rule


@pytest.mark.parametrize("make_cycle", [_series_holds_chart, _series_dict_holds_chart, _scale_holds_rule])
def test_cycles_through_held_lists_are_collected(make_cycle):
    m = Marker()
    ref = weakref.ref(m)
    obj = make_cycle(m)
    assert gc.is_tracked(obj)
    del obj, m
    gc.collect()
    assert ref() is None


def test_objects_that_hold_themselves_copy_and_hash_without_end():
    ch = Chart()
    ch.series.append(ch)
    deep = copy.deepcopy(ch)
    assert deep.series[0] is deep
    rule = Rule(color_scale=["FF0000"])
    rule.color_scale.append(rule)
    with pytest.raises(RecursionError):
        hash(rule)
    assert "ConditionalFormattingRule(...)" in repr(rule)
