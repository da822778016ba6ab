import re

import pytest

import tabrix
from tabrix import Border, ConditionalFormattingRule as Rule, DataValidation, Font, PatternFill, Side

from model_xlsx import saved_part
from oracles import assert_parts_parse, libreoffice_resave, needs_libreoffice

DV_TEXTS = ["type", "operator", "formula1", "formula2", "sqref", "error_message", "error_title",
            "error_style", "prompt_message", "prompt_title"]
DV_FLAGS = ["allow_blank", "show_drop_down", "show_error_message", "show_input_message"]
RULE_TEXTS = ["type", "operator", "formula", "formula2", "text", "data_bar_color"]
# A value each text attribute takes (enumerations, ranges and colours are checked).
GOOD_TEXT = {"type": "list", "operator": "equal", "error_style": "stop", "sqref": "A1:B2"}
GOOD_RULE_TEXT = {"type": "cellIs", "operator": "equal", "data_bar_color": "FF0000"}


# ---------------------------------------------------------------- DataValidation

def test_data_validation_defaults():
    dv = DataValidation()
    assert all(getattr(dv, t) is None for t in DV_TEXTS)
    assert (dv.allow_blank, dv.show_drop_down, dv.show_error_message, dv.show_input_message) == \
        (True, False, False, False)
    assert DataValidation(allow_blank=0).allow_blank is False


def test_data_validation_positional_order():
    dv = DataValidation("list", '"a,b"', "f2", "A1:A5", 0, 1, "et", "em", "stop", "pt", "pm", 1, 1, "between")
    assert (dv.type, dv.formula1, dv.formula2, dv.sqref, dv.error_title, dv.error_message,
            dv.error_style, dv.prompt_title, dv.prompt_message, dv.operator) == \
        ("list", '"a,b"', "f2", "A1:A5", "et", "em", "stop", "pt", "pm", "between")
    assert (dv.allow_blank, dv.show_drop_down, dv.show_error_message, dv.show_input_message) == \
        (False, True, True, True)


def test_data_validation_constructor_resets_omitted_fields():
    dv = DataValidation(type="whole", sqref="B2", allow_blank=0)
    dv.__init__(type="list")
    assert (dv.type, dv.sqref, dv.allow_blank) == ("list", None, True)


@pytest.mark.parametrize("attr", DV_TEXTS)
def test_data_validation_text_attributes(attr):
    dv = DataValidation()
    setattr(dv, attr, GOOD_TEXT.get(attr, "x"))
    assert getattr(dv, attr) == GOOD_TEXT.get(attr, "x")
    setattr(dv, attr, None)
    assert getattr(dv, attr) is None
    with pytest.raises(TypeError, match=f"^{attr} must be a string or None$"):
        setattr(dv, attr, 3)
    with pytest.raises(TypeError, match="^cannot delete attribute$"):
        delattr(dv, attr)


def test_data_validation_flags():
    dv = DataValidation()
    dv.show_drop_down = "yes"
    dv.allow_blank = 0
    assert (dv.show_drop_down, dv.allow_blank) == (True, False)
    with pytest.raises(TypeError, match="^cannot delete attribute$"):
        del dv.allow_blank

    class Bad:
        def __bool__(self):
            raise RuntimeError("no truth")
    with pytest.raises(RuntimeError, match="no truth"):
        dv.show_error_message = Bad()


def test_add_and_list_validations(ws):
    dv = DataValidation("list", '"a,b,c"', sqref="A1:A10", show_error_message=1, error_title="Bad",
                        operator="equal")
    ws.add_data_validation(dv)
    ws.add_data_validation(DataValidation("whole", "1", "9", "B1", allow_blank=0))
    dv.sqref = "Z1"  # the sheet holds its own copy
    got = ws.data_validations
    assert [v.sqref for v in got] == ["A1:A10", "B1"]
    first = got[0]
    assert (first.type, first.formula1, first.error_title, first.operator, first.show_error_message,
            first.allow_blank) == ("list", '"a,b,c"', "Bad", "equal", True, True)
    assert (got[1].formula2, got[1].allow_blank) == ("9", False)
    got[0].sqref = "C1"
    assert ws.data_validations[0].sqref == "A1:A10"


def test_add_data_validation_argument_errors(ws):
    with pytest.raises(TypeError):
        ws.add_data_validation(Rule())
    with pytest.raises(TypeError):
        ws.add_data_validation()


def test_validation_is_saved_and_loaded(wb, ws, tmp_xlsx):
    ws.add_data_validation(DataValidation("list", '"x,y"', sqref="C1:C4", prompt_title="Pick",
                                          show_input_message=1))
    wb.save(tmp_xlsx)
    assert re.search(r'<dataValidation [^>]*sqref="C1:C4"', saved_part(tmp_xlsx, "xl/worksheets/sheet1.xml"))
    back = tabrix.load_workbook(tmp_xlsx).active.data_validations
    assert len(back) == 1
    assert (back[0].type, back[0].formula1, back[0].prompt_title, back[0].show_input_message) == \
        ("list", '"x,y"', "Pick", True)


# ---------------------------------------------------------------- ConditionalFormattingRule

def test_rule_defaults():
    r = Rule()
    assert all(getattr(r, t) is None for t in RULE_TEXTS)
    assert (r.font, r.fill, r.border, r.color_scale) == (None,) * 4
    assert (r.priority, r.stop_if_true, r.top10_top, r.top10_percent, r.top10_rank, r.above_average,
            r.equal_average, r.data_bar_show_value) == (0, 0, 1, 0, 10, 1, 0, 1)


@pytest.mark.parametrize("kwargs, first, second", [
    ({"formula": "A1>1"}, "A1>1", None),
    ({"formula": ["1", "5"]}, "1", "5"),
    ({"formula": ("7",)}, "7", None),
    ({"formula": ["1", "5"], "formula1": "2"}, "2", "5"),
    ({"formula": ["1", "5"], "formula2": "9"}, "1", "9"),
    ({"formula1": "3"}, "3", None),
    ({"formula": None, "formula2": "4"}, None, "4"),
])
def test_rule_formula_arguments(kwargs, first, second):
    r = Rule(**kwargs)
    assert (r.formula, r.formula2) == (first, second)


@pytest.mark.parametrize("kind", [list, tuple])
def test_rule_formula_sequence_that_misreports_its_length(kind):
    class Lying(kind):
        def __len__(self):
            return 2
    r = Rule(formula=Lying(["only"]))
    assert (r.formula, r.formula2) == ("only", None)
    with pytest.raises(ValueError, match="^formula list/tuple must have 1 or 2 elements$"):
        Rule(formula=Lying(["a", "b", "c"]))


@pytest.mark.parametrize("formula, exc, message", [
    (["1", "2", "3"], ValueError, "formula list/tuple must have 1 or 2 elements"),
    ([], ValueError, "formula list/tuple must have 1 or 2 elements"),
    (["1", 2], TypeError, "formula elements must be strings"),
    (5, TypeError, "formula must be a string, a list/tuple of strings, or None"),
])
def test_rule_formula_errors_leave_previous_content(formula, exc, message):
    r = Rule(type="cellIs", formula="old")
    with pytest.raises(exc, match=f"^{re.escape(message)}$"):
        r.__init__(type="expression", formula=formula)
    assert (r.type, r.formula) == ("cellIs", "old")


def test_rule_constructor_replaces_every_field():
    f = Font(bold=True)
    scale = ["FF0000", "00FF00"]
    r = Rule(font=f, color_scale=scale)
    assert r.font is f and r.color_scale == scale and r.color_scale is not scale
    r.__init__(type="top10")
    assert (r.type, r.font, r.color_scale) == ("top10", None, None)


@pytest.mark.parametrize("attr", RULE_TEXTS)
def test_rule_text_attributes(attr):
    r = Rule()
    setattr(r, attr, GOOD_RULE_TEXT.get(attr, "v"))
    assert getattr(r, attr) == GOOD_RULE_TEXT.get(attr, "v")
    with pytest.raises(TypeError, match=f"^{attr} must be a string or None$"):
        setattr(r, attr, ["v"])
    with pytest.raises(TypeError, match="^cannot delete attribute$"):
        delattr(r, attr)


@pytest.mark.parametrize("attr, good, bad, message", [
    ("font", Font(), PatternFill(), "font must be a Font or None"),
    ("fill", PatternFill(), Font(), "fill must be a PatternFill or None"),
    ("border", Border(), Side(), "border must be a Border or None"),
    ("color_scale", ("FF0000",), "FF0000", "color_scale must be a list, tuple, or None"),
])
def test_rule_object_attributes(attr, good, bad, message):
    r = Rule()
    setattr(r, attr, good)
    stored = getattr(r, attr)
    # a colour scale is kept as the rule's own list
    assert stored == list(good) if attr == "color_scale" else stored is good
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        setattr(r, attr, bad)
    assert getattr(r, attr) is stored
    with pytest.raises(TypeError, match="^cannot delete attribute$"):
        delattr(r, attr)
    setattr(r, attr, None)
    assert getattr(r, attr) is None


def test_rule_integer_members():
    r = Rule(priority=3, top10_rank=5)
    r.stop_if_true = 1
    assert (r.priority, r.top10_rank, r.stop_if_true) == (3, 5, 1)
    with pytest.raises(TypeError):
        r.priority = "high"


def test_rules_group_by_sqref_text(ws):
    ws.add_conditional_formatting("A1:A5", Rule(type="cellIs", operator="greaterThan", formula="5"))
    ws.add_conditional_formatting("B1:B5", Rule(type="top10", top10_rank=3, top10_percent=1))
    ws.add_conditional_formatting("A1:A5", Rule(type="aboveAverage", above_average=0, equal_average=1))
    ws.add_conditional_formatting("a1:a5", Rule(type="expression", formula="TRUE"))
    got = ws.conditional_formatting
    assert [(sqref, [r.type for r in rules]) for sqref, rules in got] == [
        ("A1:A5", ["cellIs", "aboveAverage"]), ("B1:B5", ["top10"]), ("a1:a5", ["expression"])]
    cell_is, avg = got[0][1]
    assert (cell_is.operator, cell_is.formula) == ("greaterThan", "5")
    assert (avg.above_average, avg.equal_average) == (0, 1)
    top = got[1][1][0]
    assert (top.top10_rank, top.top10_percent, top.top10_top) == (3, 1, 1)
    assert isinstance(got[0], tuple)


def test_colour_scale_six_digits_get_an_opaque_alpha(wb, ws, tmp_xlsx):
    ws.add_conditional_formatting("A1:A9", Rule(type="colorScale", color_scale=["FF0000", "00FF00", "0000FF"]))
    (sqref, (rule,)), = ws.conditional_formatting
    assert rule.color_scale == ["FFFF0000", "FF00FF00", "FF0000FF"]
    assert (rule.font, rule.data_bar_color) == (None, None)
    wb.save(tmp_xlsx)
    xml = saved_part(tmp_xlsx, "xl/worksheets/sheet1.xml")
    cfvo = re.findall(r'<cfvo type="(\w+)"(?: val="(\w+)")?', xml)
    assert cfvo == [("min", ""), ("percentile", "50"), ("max", "")]
    # the file always carries an opaque alpha
    assert re.findall(r'<color rgb="(\w+)"', xml) == ["FFFF0000", "FF00FF00", "FF0000FF"]


@pytest.mark.parametrize("colors, thresholds", [
    (["FF0000"], []),  # one threshold is no scale the file can show
    (["FF0000", "00FF00"], [("min", ""), ("max", "")]),
    (["000001", "000002", "000003", "000004"], [("min", ""), ("percentile", "50"), ("max", "")]),
])
def test_colour_scale_lengths(wb, ws, tmp_xlsx, colors, thresholds):
    ws.add_conditional_formatting("A1", Rule(type="colorScale", color_scale=colors))
    rule = ws.conditional_formatting[0][1][0]
    assert rule.color_scale == ["FF" + c for c in colors[:3]]
    wb.save(tmp_xlsx)
    xml = saved_part(tmp_xlsx, "xl/worksheets/sheet1.xml")
    assert re.findall(r'<cfvo type="(\w+)"(?: val="(\w+)")?', xml) == thresholds


def test_colour_scale_tuple_and_bad_items(ws):
    ws.add_conditional_formatting("A1", Rule(type="colorScale", color_scale=("FF0000", "0000FF")))
    assert ws.conditional_formatting[0][1][0].color_scale == ["FFFF0000", "FF0000FF"]
    with pytest.raises(TypeError, match="color_scale items must be str, not int"):
        Rule(type="colorScale", color_scale=["FF0000", 255])
    rule = Rule(type="colorScale", color_scale=["FF0000"])
    rule.color_scale.append(255)  # the rule's own list, checked again when added
    with pytest.raises(TypeError, match="color_scale items must be str, not int"):
        ws.add_conditional_formatting("B1", rule)
    assert len(ws.conditional_formatting) == 1


def test_data_bar_overrides_the_scale(wb, ws, tmp_xlsx):
    ws.add_conditional_formatting("A1:A9", Rule(type="dataBar", data_bar_color="ff638ec6",
                                                data_bar_show_value=0))
    rule = ws.conditional_formatting[0][1][0]
    assert rule.color_scale == ["FF638EC6"] and rule.data_bar_color is None
    assert rule.data_bar_show_value == 0
    wb.save(tmp_xlsx)
    xml = saved_part(tmp_xlsx, "xl/worksheets/sheet1.xml")
    assert re.findall(r'<cfvo type="(\w+)"', xml) == ["min", "max"]
    assert re.findall(r'<color rgb="(\w+)"', xml) == ["FF638EC6"]


def test_rule_style_goes_to_a_differential_format(wb, ws, tmp_xlsx):
    rule = Rule(type="cellIs", operator="lessThan", formula="0",
                font=Font(bold=True, color="#FF0000"),
                fill=PatternFill("solid", fgColor="FFFF00"),
                border=Border(left=Side("thin", "00000000")))
    ws.add_conditional_formatting("A1:A3", rule)
    got = ws.conditional_formatting[0][1][0]
    assert (got.font, got.fill, got.border) == (None, None, None)
    wb.save(tmp_xlsx)
    styles = saved_part(tmp_xlsx, "xl/styles.xml")
    dxfs = re.search(r"<dxfs[^>]*>(.*)</dxfs>", styles).group(1)
    assert '<color rgb="FFFF0000"/>' in dxfs and "<b" in dxfs
    assert 'rgb="FFFFFF00"' in dxfs
    assert re.search(r'<left style="thin"><color rgb="00000000"/>', dxfs)
    assert 'dxfId="0"' in saved_part(tmp_xlsx, "xl/worksheets/sheet1.xml")


@pytest.mark.parametrize("kwargs, message", [
    ({"font": "bold"}, "font must be a Font or None"),
    ({"fill": Font()}, "fill must be a PatternFill or None"),
    ({"border": 42}, "border must be a Border or None"),
])
def test_rule_refuses_wrong_style_objects(kwargs, message):
    # once stored and silently left out of the saved rule
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        Rule(type="expression", formula="TRUE", **kwargs)


def test_add_conditional_formatting_argument_errors(ws):
    with pytest.raises(TypeError):
        ws.add_conditional_formatting(None, Rule())
    with pytest.raises(TypeError):
        ws.add_conditional_formatting("A1", DataValidation())
    with pytest.raises(ValueError, match="embedded null character"):
        ws.add_conditional_formatting("A1\0", Rule())
    assert ws.conditional_formatting == []


def test_rules_survive_save_and_load(wb, ws, tmp_xlsx):
    ws.add_conditional_formatting("C1:C9", Rule(type="cellIs", operator="between", formula=["1", "5"],
                                                fill=PatternFill("solid", fgColor="FF0000")))
    ws.add_conditional_formatting("D1:D9", Rule(type="containsText", operator="containsText",
                                                text="err", formula='NOT(ISERROR(SEARCH("err",D1)))'))
    wb.save(tmp_xlsx)
    back = tabrix.load_workbook(tmp_xlsx).active.conditional_formatting
    assert [s for s, _ in back] == ["C1:C9", "D1:D9"]
    between = back[0][1][0]
    assert (between.type, between.operator, between.formula, between.formula2) == ("cellIs", "between", "1", "5")
    assert back[1][1][0].text == "err"


@needs_libreoffice
def test_libreoffice_keeps_validations_and_rules(wb, ws, tmp_xlsx, tmp_path):
    for r in range(1, 6):
        ws.cell(r, 1).value = r
    ws.add_data_validation(DataValidation("list", '"red,green"', sqref="B1:B5", show_error_message=1))
    ws.add_conditional_formatting("A1:A5", Rule(type="cellIs", operator="greaterThan", formula="3",
                                                font=Font(bold=True), fill=PatternFill("solid", fgColor="FFC7CE")))
    ws.add_conditional_formatting("A1:A5", Rule(type="colorScale", color_scale=["F8696B", "FFEB84", "63BE7B"]))
    wb.save(tmp_xlsx)
    assert_parts_parse(tmp_xlsx)
    back = tabrix.load_workbook(libreoffice_resave(tmp_xlsx, str(tmp_path))).active
    (dv,) = back.data_validations
    assert (dv.type, dv.formula1, dv.sqref) == ("list", '"red,green"', "B1:B5")
    rules = [r for _, group in back.conditional_formatting for r in group]
    by_type = {r.type: r for r in rules}
    assert by_type["cellIs"].operator == "greaterThan" and by_type["cellIs"].formula == "3"
    assert [c[2:] for c in by_type["colorScale"].color_scale] == ["F8696B", "FFEB84", "63BE7B"]
