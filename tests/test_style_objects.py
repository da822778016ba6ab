import datetime
import gc
import inspect
import re

import pytest

import tabrix
from tabrix import Alignment, Border, Font, PatternFill, Side

from model_xlsx import saved_part, write_xlsx
from oracles import assert_parts_parse, libreoffice_resave, needs_libreoffice


def styles_counts(path):
    """{block: count attribute} of the saved styles part."""
    xml = saved_part(path, "xl/styles.xml")
    return {tag: int(n) for tag, n in re.findall(r'<(fonts|fills|borders|cellXfs) count="(\d+)"', xml)}


# ---------------------------------------------------------------- value objects

def test_defaults_of_every_type():
    f = Font()
    assert (f.name, f.size, f.bold, f.italic, f.underline, f.color) == (None, 11.0, False, False, None, None)
    p = PatternFill()
    assert (p.fill_type, p.fgColor, p.bgColor) == ("none", None, None)
    s = Side()
    assert (s.style, s.color) == (None, None)
    b = Border()
    assert (b.left, b.right, b.top, b.bottom) == (None, None, None, None)
    a = Alignment()
    assert (a.horizontal, a.vertical, a.wrap_text, a.indent, a.text_rotation, a.shrink_to_fit) == \
        (None, None, False, 0, 0, False)


def test_positional_arguments_follow_the_documented_order():
    f = Font("Arial", 14.5, 2, 1, "double", "FF0000")
    assert (f.name, f.size, f.bold, f.italic, f.underline, f.color) == ("Arial", 14.5, True, True, "double", "FF0000")
    assert PatternFill("solid", "FF0000", "00FF00").bgColor == "00FF00"
    s = Side("thin", "123456")
    assert (s.style, s.color) == ("thin", "123456")
    b = Border(s, None, s, None)
    assert b.left is s and b.top is s and b.right is None
    a = Alignment("center", "top", 1, 3, 90, 7)
    assert (a.horizontal, a.vertical, a.wrap_text, a.indent, a.text_rotation, a.shrink_to_fit) == \
        ("center", "top", True, 3, 90, True)


@pytest.mark.parametrize("obj, text", [
    (Font(name="Arial", size=12, bold=1), "Font(name='Arial', size=12.0, bold=True)"),
    (Font(), "Font()"),
    (PatternFill("solid", fgColor="FF0000"), "PatternFill(fill_type='solid', fgColor='FF0000')"),
    (Border(left=Side("thin")), "Border(left=Side(style='thin'))"),
    (Alignment(indent=2), "Alignment(indent=2)"),
])
def test_repr_shows_the_arguments_that_differ_from_the_defaults(obj, text):
    assert repr(obj) == text


@pytest.mark.parametrize("value, reads", [
    (None, None), ("single", "single"), ("double", "double"),
])
def test_underline_values(value, reads):
    assert Font(underline=value).underline == reads
    f = Font()
    f.underline = value
    assert f.underline == reads


@pytest.mark.parametrize("make, message", [
    (lambda: Font(underline=1), "underline must be None, 'single', or 'double'"),
    (lambda: Font(color=5), "color must be a string or None"),
    (lambda: PatternFill(fgColor=5), "fgColor must be a string or None"),
    (lambda: PatternFill(bgColor=b"x"), "bgColor must be a string or None"),
    (lambda: Side(style=1), "style must be a string or None"),
    (lambda: Side(color=1), "color must be a string or None"),
    (lambda: Border(right=1), "right must be a Side or None"),
    (lambda: Border(bottom=Font()), "bottom must be a Side or None"),
    (lambda: Alignment(horizontal=1), "horizontal must be str or None"),
    (lambda: Alignment(vertical=1), "vertical must be str or None"),
])
def test_constructor_type_errors(make, message):
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        make()


def test_border_checks_all_sides_before_storing_any():
    b = Border(left=Side("thick"))
    with pytest.raises(TypeError, match="top must be a Side or None"):
        b.__init__(left=Side("thin"), top="thin")
    assert b.left.style == "thick"


def test_failed_constructor_leaves_the_object_as_it_was():
    f = Font(name="Arial", color="FF0000")
    with pytest.raises(ValueError):
        f.__init__(name="Verdana", bold=1, underline="wavy")
    assert f.name == "Arial" and f.bold is False and f.color == "FF0000"


@pytest.mark.parametrize("obj, attr, value, message", [
    (Font(), "name", 1, "name must be a string or None"),
    (Font(), "color", 1, "color must be a string or None"),
    (Font(), "underline", 2, "underline must be None, 'single', or 'double'"),
    (Side(), "style", 1, "style must be a string or None"),
    (Side(), "color", 1, "color must be a string or None"),
    (PatternFill(), "fgColor", 1, "fgColor must be a string or None"),
    (PatternFill(), "bgColor", 1, "bgColor must be a string or None"),
    (PatternFill(), "fill_type", None, "fill_type must be a string"),
    (Alignment(), "horizontal", 1, "horizontal must be str or None"),
    (Alignment(), "vertical", 1, "vertical must be str or None"),
    (Border(), "left", "thin", "left must be a Side or None"),
    (Border(), "top", Side, "top must be a Side or None"),
])
def test_setter_type_errors(obj, attr, value, message):
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        setattr(obj, attr, value)


@pytest.mark.parametrize("obj, attr", [
    (Font(), "name"), (Font(), "size"), (Font(), "bold"), (Font(), "underline"),
    (PatternFill(), "fill_type"), (PatternFill(), "fgColor"), (Side(), "style"),
    (Border(), "left"), (Alignment(), "indent"), (Alignment(), "wrap_text"),
])
def test_attributes_cannot_be_deleted(obj, attr):
    with pytest.raises(TypeError, match="^cannot delete attribute$"):
        delattr(obj, attr)


def test_setters_convert_values():
    f = Font()
    f.size = 9
    f.bold = "yes"
    f.italic = []
    f.name = "Arial"
    f.name = None
    assert (f.size, f.bold, f.italic, f.name) == (9.0, True, False, None)
    with pytest.raises(TypeError):
        f.size = "big"
    a = Alignment()
    a.indent = True
    a.text_rotation = 255
    assert (a.indent, a.text_rotation) == (1, 255)
    with pytest.raises(TypeError):
        a.indent = 1.5
    b = Border()
    s = Side("thin")
    b.left = s
    assert b.left is s
    b.left = None
    assert b.left is None


def test_embedded_nul_is_refused():
    with pytest.raises(ValueError, match="embedded null character"):
        Font(name="a\0b")
    with pytest.raises(ValueError, match="embedded null character"):
        Side(color="FF\0")
    f = PatternFill()
    with pytest.raises(ValueError, match="embedded null character"):
        f.fgColor = "00\0"
    assert f.fgColor is None


def test_types_are_final_and_border_is_collected():
    for t in (Font, PatternFill, Side, Border, Alignment):
        with pytest.raises(TypeError):
            type("Sub", (t,), {})
        assert t.__module__ == "tabrix" and (t is Side or "returns a copy" in t.__doc__)
    assert list(inspect.signature(Font).parameters) == ["name", "size", "bold", "italic", "underline", "color",
                                                    "strike", "vert_align"]
    assert Font.name.__doc__ == "Font name" and Alignment.shrink_to_fit.__doc__ == "Shrink to fit"
    assert tabrix.Cell.font.__doc__ == "Cell font"
    assert gc.is_tracked(Border()) and not gc.is_tracked(Font())

    class Holder:
        pass
    # A cycle through a Border's side is reclaimed by the collector.
    import weakref
    h = Holder()
    b = Border()
    h.b = b
    ref = weakref.ref(h)
    del h, b
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize("make, error, message", [
    (lambda: Font(color="red"), ValueError, "color must be 6 or 8 hexadecimal digits"),
    (lambda: Font(color="#abc"), ValueError, "not '#abc'"),
    (lambda: Font(color="FF00000"), ValueError, "color must be 6 or 8"),
    (lambda: Font(size=-1), ValueError, "size must be from 1 to 409 or 0, not -1"),
    (lambda: Font(size=410), ValueError, "size must be from 1 to 409"),
    (lambda: Font(size=float("nan")), ValueError, "size must be from 1 to 409"),
    (lambda: Font(size="big"), TypeError, "size must be a number"),
    (lambda: Font(underline="wavy"), ValueError,
     "underline must be one of 'single', 'double', None, not 'wavy'"),
    (lambda: Font(nmae="Arial"), TypeError, "Font() got an unexpected keyword argument 'nmae'"),
    (lambda: Font("Arial", name="Arial"), TypeError, "given by name ('name') and position (1)"),
    (lambda: Font(*range(9)), TypeError, "Font() takes at most 8 arguments (9 given)"),
    (lambda: Side(style="thik"), ValueError, "style must be one of 'none', 'thin',"),
    (lambda: PatternFill("solidd"), ValueError, "fill_type must be one of 'none', 'solid',"),
    (lambda: PatternFill(bgColor=""), ValueError, "bgColor must be 6 or 8"),
    (lambda: Alignment(horizontal="middle"), ValueError, "horizontal must be one of 'general',"),
    (lambda: Alignment(vertical="centre"), ValueError, "vertical must be one of 'top',"),
    (lambda: Alignment(indent=251), ValueError, "indent must be from 0 to 250, not 251"),
    (lambda: Alignment(indent=-1), ValueError, "indent must be from 0 to 250"),
    (lambda: Alignment(text_rotation=-91), ValueError, "text_rotation must be from -90 to 180 or 255"),
    (lambda: Alignment(text_rotation=2**32 + 45), ValueError, "not 4294967341"),
    (lambda: Alignment(text_rotation=2**70), ValueError, "text_rotation must be from"),
    (lambda: Alignment(indent=1.5), TypeError, "indent must be an integer"),
])
def test_values_the_format_cannot_hold_are_refused(make, error, message):
    with pytest.raises(error, match=re.escape(message)):
        make()


def test_refused_setter_keeps_the_old_value():
    f = Font(color="00FF00", size=12)
    for attr, bad in (("color", "green"), ("size", 0.5), ("underline", "dotted")):
        with pytest.raises(ValueError, match=f"^{attr} must be"):
            setattr(f, attr, bad)
    assert (f.color, f.size, f.underline) == ("00FF00", 12.0, None)
    a = Alignment()
    with pytest.raises(ValueError):
        a.text_rotation = 256
    assert a.text_rotation == 0


def test_equality_and_hash_follow_the_values():
    assert Font(bold=True) == Font(bold=True) and Font(bold=True) != Font(italic=True)
    assert Font(color="FF0000") == Font(color="#ffff0000")  # the same colour
    assert hash(Font(color="FF0000")) == hash(Font(color="#FFFF0000"))
    assert Border(left=Side("thin")) == Border(left=Side("thin"))
    assert Border(left=Side("thin")) != Border(left=Side("thick"))
    assert len({Font(bold=True), Font(bold=True), Font()}) == 2
    assert Side() != Font() and Font() != None  # noqa: E711
    assert Alignment(indent=2) == Alignment(indent=2)


@pytest.mark.parametrize("obj", [
    Font("Arial", 14.5, True, False, "double", "#80FF0000"),
    PatternFill("darkGrid", "FF0000", "0000FF"),
    Side("dashed", "123456"),
    Border(Side("thin"), None, Side("double", "FF0000"), None),
    Alignment("center", "top", True, 3, -45, True),
])
def test_copy_deepcopy_and_pickle(obj):
    import copy
    import pickle
    for twin in (copy.copy(obj), copy.deepcopy(obj), pickle.loads(pickle.dumps(obj))):
        assert twin == obj and twin is not obj and type(twin) is type(obj)
    if isinstance(obj, Border):
        assert copy.copy(obj).left is obj.left and copy.deepcopy(obj).left is not obj.left


def test_unknown_attributes_are_refused():
    with pytest.raises(AttributeError):
        Font().colour = "FF0000"
    with pytest.raises(TypeError, match="takes no|must be a tuple"):
        Font().__setstate__((1, 2))


# ---------------------------------------------------------------- cell properties

def test_unstyled_cell_reads_defaults(ws):
    c = ws["B2"]
    f = c.font
    assert (f.name, f.size, f.bold, f.color) == ("Calibri", 11.0, False, None)
    assert c.fill.fill_type == "none" and c.fill.fgColor is None
    assert c.border.left is None
    assert c.alignment.horizontal is None
    assert c.number_format is None


def test_font_round_trip_and_reuse(wb, ws, tmp_xlsx):
    ws["A1"] = 1
    ws["A1"].font = Font(name="Arial", size=13, bold=True, italic=True, underline="double", color="#00FF00")
    f = ws["A1"].font
    assert (f.name, f.size, f.bold, f.italic, f.underline, f.color) == \
        ("Arial", 13.0, True, True, "double", "FF00FF00")
    # The object read back is a copy: changing it leaves the cell alone.
    f.bold = False
    assert ws["A1"].font.bold is True
    bold = Font(bold=True)
    ws["B1"].font = bold
    ws["C1"].font = bold
    wb.save(tmp_xlsx)
    counts = styles_counts(tmp_xlsx)
    # default font + Arial + bold; General, date, Arial cell, bold cell
    assert counts["fonts"] == 3 and counts["cellXfs"] == 4


@pytest.mark.parametrize("size", [10.1, 8.25, 72, 1, 409])
def test_font_size_reads_back_as_given(ws, size):
    ws["A1"].font = Font(size=size)
    assert ws["A1"].font.size == size


def test_same_font_twice_on_a_new_workbook(wb, ws, tmp_xlsx):
    ws["A1"].font = Font(bold=True)
    ws["A2"].font = Font(bold=True)
    wb.save(tmp_xlsx)
    counts = styles_counts(tmp_xlsx)
    assert counts["fonts"] == 2 and counts["cellXfs"] == 3


@pytest.mark.parametrize("fg, expect", [
    ("FF0000", "FFFF0000"), ("#FF0000", "FFFF0000"), ("80FF0000", "80FF0000"),
    ("#abcdef", "FFABCDEF"), ("00000000", None), ("7fffffff", "7FFFFFFF"), (None, None),
])
def test_fill_colour_conversion(ws, fg, expect):
    ws["A1"].fill = PatternFill("solid", fgColor=fg)
    got = ws["A1"].fill
    assert got.fill_type == "solid" and got.fgColor == expect and got.bgColor is None


def test_fill_background_colour(ws):
    ws["A1"].fill = PatternFill("darkGray", fgColor="FF0000", bgColor="0000FF")
    got = ws["A1"].fill
    assert (got.fgColor, got.bgColor) == ("FFFF0000", "FF0000FF")


def test_border_sides_and_zero_colour(ws):
    ws["A1"].border = Border(left=Side("thin", "00000000"), right=Side("thick"),
                             top=Side(None, "FF0000"), bottom=None)
    b = ws["A1"].border
    assert (b.left.style, b.left.color) == ("thin", "00000000")
    assert (b.right.style, b.right.color) == ("thick", None)
    assert b.top is None  # a colour without a style is no side
    assert b.bottom is None


def test_alignment_round_trip(ws):
    ws["A1"].alignment = Alignment("center", "top", wrap_text=True, indent=2, text_rotation=45, shrink_to_fit=True)
    a = ws["A1"].alignment
    assert (a.horizontal, a.vertical, a.wrap_text, a.indent, a.text_rotation, a.shrink_to_fit) == \
        ("center", "top", True, 2, 45, True)
    ws["A1"].alignment = None
    assert ws["A1"].alignment.horizontal is None


@pytest.mark.parametrize("rotation, indent, stored", [
    (-90, 0, (180, 0)),    # clockwise angles take the file's 91..180 form
    (-1, 3, (91, 3)),
    (255, 250, (255, 250)),  # vertical text kept
    (180, 0, (180, 0)),      # the file's own form, as a loaded cell reads
])
def test_alignment_out_of_file_range_is_stored_as_the_file_keeps_it(tmp_xlsx, rotation, indent, stored):
    wb = tabrix.Workbook()
    ws = wb.create_sheet()
    ws["A1"].alignment = Alignment(text_rotation=rotation, indent=indent)
    a = ws["A1"].alignment
    assert (a.text_rotation, a.indent) == stored
    wb.save(tmp_xlsx)
    assert re.search(r'(indent|textRotation)="\d{4,}"', saved_part(tmp_xlsx, "xl/styles.xml")) is None
    a = tabrix.load_workbook(tmp_xlsx).active["A1"].alignment
    assert (a.text_rotation, a.indent) == stored


def test_components_are_kept_across_assignments(ws):
    c = ws["A1"]
    c.font = Font(bold=True)
    c.fill = PatternFill("solid", fgColor="FF0000")
    c.border = Border(left=Side("thin"))
    c.alignment = Alignment("right")
    assert c.font.bold and c.fill.fgColor == "FFFF0000" and c.border.left.style == "thin"
    c.fill = None
    assert c.font.bold and c.fill.fill_type == "none" and c.alignment.horizontal == "right"
    c.font = None
    assert c.font.bold is False and c.border.left.style == "thin"


def test_number_format_changes_only_the_number_format(ws):
    c = ws["A1"]
    c.value = 1.5
    c.font = Font(bold=True)
    c.fill = PatternFill(fill_type="solid", fgColor="FFFF00")
    c.number_format = "0.00"
    assert c.number_format == "0.00" and c.font.bold is True
    assert c.fill.fgColor.endswith("FFFF00")
    c.font = Font(italic=True)
    assert c.number_format == "0.00" and c.font.italic is True
    c.number_format = "#,##0.000"
    assert c.number_format == "#,##0.000" and c.font.italic is True
    # Another cell's format with the same code lends it nothing.
    plain = ws["B1"]
    plain.number_format = "0.00"
    assert plain.font.italic is False and plain.font.bold is False
    assert plain.fill == PatternFill()


def test_number_format_inserts_missing_cell(ws):
    ws["C7"].number_format = "0%"
    assert ws["C7"].number_format == "0%" and ws["C7"].value is None
    assert ws.max_row == 7 and ws.max_column == 3


def test_number_format_none_and_delete(ws):
    c = ws["A1"]
    c.value = 3
    c.font = Font(bold=True)
    del c.number_format
    assert c.font.bold is False and c.number_format is None
    c.number_format = "0.00"
    c.number_format = None
    assert c.number_format is None
    ws["Z9"].number_format = None  # no cell: nothing happens
    assert ws.max_row == 1


@pytest.mark.parametrize("attr, value, message", [
    ("font", PatternFill(), "font must be a Font object or None"),
    ("fill", Font(), "fill must be a PatternFill object or None"),
    ("border", Side(), "border must be a Border object or None"),
    ("alignment", "center", "alignment must be an Alignment object or None"),
    ("number_format", 14, "number_format must be a string"),
])
def test_cell_property_type_errors(ws, attr, value, message):
    ws["A1"] = 1
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        setattr(ws["A1"], attr, value)
    assert ws["A1"].number_format is None


@pytest.mark.parametrize("attr", ["font", "fill", "border", "alignment"])
def test_cell_properties_cannot_be_deleted(ws, attr):
    with pytest.raises(TypeError, match=f"^Cannot delete {attr}$"):
        delattr(ws["A1"], attr)


def test_nul_in_number_format_is_refused(ws):
    with pytest.raises(ValueError, match="embedded null character"):
        ws["A1"].number_format = "0\0.00"
    assert ws["A1"].number_format is None


def test_date_cell_keeps_date_format_when_styled(wb, ws, tmp_xlsx):
    ws["A1"] = datetime.date(2024, 3, 5)
    ws["A1"].font = Font(bold=True)
    assert ws["A1"].number_format == "YYYY-MM-DD"
    ws["A2"] = datetime.datetime(2024, 3, 5, 12, 30)
    ws["A2"].fill = PatternFill("solid", fgColor="FFFF00")
    wb.save(tmp_xlsx)
    back = tabrix.load_workbook(tmp_xlsx).active
    assert str(back["A1"].value).startswith("2024-03-05")
    assert back["A1"].font.bold and isinstance(back["A2"].value, datetime.datetime)


def test_loaded_date_format_survives_a_font(tmp_xlsx):
    write_xlsx(tmp_xlsx, '<c r="A1" s="1"><v>45292</v></c>')
    wb = tabrix.load_workbook(tmp_xlsx)
    c = wb.active["A1"]
    assert c.number_format == "m/d/yyyy"
    c.font = Font(bold=True)
    assert c.number_format == "m/d/yyyy" and c.font.bold
    assert str(c.value).startswith("2024-01-01")


def test_styles_survive_save_and_load(wb, ws, tmp_xlsx):
    c = ws["B3"]
    c.value = "x"
    c.number_format = "0.0%"
    c.font = Font(name="Arial", size=9, italic=True, color="112233")
    c.fill = PatternFill("solid", fgColor="FF0000")
    c.border = Border(bottom=Side("double", "0000FF"))
    c.alignment = Alignment("center", wrap_text=True)
    wb.save(tmp_xlsx)
    back = tabrix.load_workbook(tmp_xlsx).active["B3"]
    assert back.number_format == "0.0%"
    f = back.font
    assert (f.name, f.size, f.italic, f.color) == ("Arial", 9.0, True, "FF112233")
    assert (back.fill.fill_type, back.fill.fgColor) == ("solid", "FFFF0000")
    assert (back.border.bottom.style, back.border.bottom.color) == ("double", "FF0000FF")
    assert (back.alignment.horizontal, back.alignment.wrap_text) == ("center", True)


@needs_libreoffice
def test_libreoffice_keeps_cell_styles(wb, ws, tmp_xlsx, tmp_path):
    c = ws["A1"]
    c.value = 2.5
    c.number_format = "0.000"
    c.font = Font(name="Arial", bold=True, color="FF0000")
    c.fill = PatternFill("solid", fgColor="FFFF00")
    c.border = Border(left=Side("thin", "000000"))
    c.alignment = Alignment(horizontal="center")
    ws["A2"] = datetime.date(2024, 3, 5)
    ws["A2"].font = Font(italic=True)
    wb.save(tmp_xlsx)
    assert_parts_parse(tmp_xlsx)
    back = tabrix.load_workbook(libreoffice_resave(tmp_xlsx, str(tmp_path))).active
    a1 = back["A1"]
    assert a1.value == 2.5 and a1.number_format == "0.000"
    assert (a1.font.name, a1.font.bold, a1.font.color) == ("Arial", True, "FFFF0000")
    assert (a1.fill.fill_type, a1.fill.fgColor) == ("solid", "FFFFFF00")
    assert a1.border.left.style == "thin" and a1.alignment.horizontal == "center"
    assert str(back["A2"].value).startswith("2024-03-05") and back["A2"].font.italic
