// DataValidation and ConditionalFormattingRule value objects, and the
// worksheet members that copy them into the sheet and list them back.
//
// Both are plain values: adding one to a sheet copies it into the sheet's
// records, and the sheet's lists return new objects built from the records,
// so changing either side afterwards leaves the other alone.
#include "style_objects.h"
#include "../model/cellref.h"

// Texts the format allows for each enumerated attribute.
static constexpr const char *VALIDATION_TYPES[] = {
    "none", "whole", "decimal", "list", "date", "time", "textLength", "custom", nullptr};
static constexpr const char *VALIDATION_OPERATORS[] = {
    "between", "notBetween", "equal", "notEqual", "lessThan", "lessThanOrEqual", "greaterThan",
    "greaterThanOrEqual", nullptr};
static constexpr const char *ERROR_STYLES[] = {"stop", "warning", "information", nullptr};
static constexpr const char *RULE_TYPES[] = {
    "expression", "cellIs", "colorScale", "dataBar", "iconSet", "top10", "uniqueValues",
    "duplicateValues", "containsText", "notContainsText", "beginsWith", "endsWith",
    "containsBlanks", "notContainsBlanks", "containsErrors", "notContainsErrors", "timePeriod",
    "aboveAverage", nullptr};
static constexpr const char *RULE_OPERATORS[] = {
    "lessThan", "lessThanOrEqual", "equal", "notEqual", "greaterThanOrEqual", "greaterThan",
    "between", "notBetween", "containsText", "notContains", "beginsWith", "endsWith", nullptr};

// A range list as the format writes it: areas ("A1", "B2:C9", "D:D", "3:3")
// separated by single spaces, letters in either case, '$' allowed.
static bool sqref_valid(const char *text) {
    const char *p = text;
    do {
        const char *end = strchr(p, ' ');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        CellRange range;
        int shape;
        if (cellref_parse_area(p, n, CELLREF_ANY_CASE | CELLREF_DOLLAR, &range, &shape) !=
            CELLREF_OK)
            return false;
        p = end ? end + 1 : nullptr;
    } while (p);
    return true;
}

// ValueError naming the argument and its value; 0 when the value is a valid
// range list. Non-text values are left to the caller's type check.
static int check_sqref_value(const char *name, PyObject *value) {
    if (!PyUnicode_Check(value)) return 0;
    const char *text = text_from_str(value);
    if (!text) return -1;
    if (sqref_valid(text)) return 0;
    PyErr_Format(PyExc_ValueError,
                 "%s must be cell ranges within A1:" LAST_CELL_TEXT " separated by spaces, not %R",
                 name, value);
    return -1;
}

static int check_sqref(const ValueField *f, PyObject *value) {
    return check_sqref_value(f->name, value);
}

// ---------------------------------------------------------------- DataValidation

struct DataValidationObject {
    PyObject_HEAD
    char *type;
    char *formula1;
    char *formula2;
    char *sqref;
    char *error_title;
    char *error_message;
    char *error_style;
    char *prompt_title;
    char *prompt_message;
    char *operator_;
    uint8_t allow_blank;
    uint8_t show_drop_down;  // the file's value: set hides the in-cell drop-down
    uint8_t show_error_message;
    uint8_t show_input_message;
};

#define DV_FIELD(name, kind, member, form, doc)                                                \
    VALUE_MAPPED(DataValidationObject, ValidationRecord, name, kind, member, form, doc)

static constexpr ValueField DV_FIELDS[] = {
    DV_FIELD("type", VK_CHOICE, type, RF_TEXT, "What the cells may hold ('list', 'whole', ...)")
        .one_of(VALIDATION_TYPES).optional(),
    DV_FIELD("formula1", VK_TEXT, formula1, RF_TEXT, "First formula or value"),
    DV_FIELD("formula2", VK_TEXT, formula2, RF_TEXT,
             "Second formula or value (for between and notBetween)"),
    DV_FIELD("sqref", VK_TEXT, sqref, RF_TEXT, "The cells validated: ranges separated by spaces")
        .checked_by(check_sqref),
    DV_FIELD("allow_blank", VK_BOOL, allow_blank, RF_U8, "Empty cells pass").with_default(1),
    DV_FIELD("show_drop_down", VK_BOOL, show_drop_down, RF_U8,
             "Hide the in-cell drop-down of a list (the file's sense)"),
    DV_FIELD("error_title", VK_TEXT, error_title, RF_TEXT, "Title of the error box"),
    DV_FIELD("error_message", VK_TEXT, error_message, RF_TEXT, "Text of the error box"),
    DV_FIELD("error_style", VK_CHOICE, error_style, RF_TEXT, "Error box kind ('stop', ...)")
        .one_of(ERROR_STYLES).optional(),
    DV_FIELD("prompt_title", VK_TEXT, prompt_title, RF_TEXT, "Title of the input prompt"),
    DV_FIELD("prompt_message", VK_TEXT, prompt_message, RF_TEXT, "Text of the input prompt"),
    DV_FIELD("show_error_message", VK_BOOL, show_error_message, RF_U8, "Show the error box"),
    DV_FIELD("show_input_message", VK_BOOL, show_input_message, RF_U8, "Show the input prompt"),
    DV_FIELD("operator", VK_CHOICE, operator_, RF_TEXT, "Comparison ('between', ...)")
        .one_of(VALIDATION_OPERATORS).optional(),
};

static constexpr ValueTypeSpec DV_SPEC = value_spec(
    "tabrix.DataValidation", &DataValidationType, DV_FIELDS,
    "DataValidation(type=None, formula1=None, formula2=None, sqref=None, allow_blank=True,\n"
    "               show_drop_down=False, error_title=None, error_message=None,\n"
    "               error_style=None, prompt_title=None, prompt_message=None,\n"
    "               show_error_message=False, show_input_message=False, operator=None)\n--\n\n"
    "A data validation: what the cells of sqref may hold. type, operator and error_style\n"
    "take the format's names; sqref is ranges within A1:XFD1048576. A value: add it with\n"
    "ws.add_data_validation (which copies it); ws.data_validations returns copies.");

VALUE_TYPE(DataValidationType, DV_SPEC, DataValidationObject);

// ---------------------------------------------------------------- ConditionalFormattingRule

struct CondFormatRuleObject {
    PyObject_HEAD
    char *type;
    char *operator_;
    char *formula;
    char *formula2;
    char *text;
    int32_t priority;
    uint8_t stop_if_true;
    PyObject *font;  // a Font, PatternFill and Border, or null
    PyObject *fill;
    PyObject *border;
    uint8_t top10_top;
    uint8_t top10_percent;
    int32_t top10_rank;
    uint8_t above_average;
    uint8_t equal_average;
    PyObject *color_scale;  // list of colour texts, or null
    char *data_bar_color;
    uint8_t data_bar_show_value;
};

// The items of a list or tuple as colours; other values are left to the
// caller's type check.
static int check_colors(const char *name, PyObject *value) {
    if (!PyList_Check(value) && !PyTuple_Check(value)) return 0;
    for (Py_ssize_t i = 0; i < Py_SIZE(value); i++) {
        // Items stay alive with the sequence, which the caller holds.
        PyObject *item = PyList_Check(value) ? PyList_GET_ITEM(value, i) : PyTuple_GET_ITEM(value, i);
        if (!PyUnicode_Check(item)) {
            PyErr_Format(PyExc_TypeError, "%s items must be str, not %.200s", name,
                         Py_TYPE(item)->tp_name);
            return -1;
        }
        const char *text = text_from_str(item);
        if (!text) return -1;
        if (!value_is_color(text)) {
            PyErr_Format(PyExc_ValueError,
                         "%s items must be 6 or 8 hexadecimal digits (RRGGBB or AARRGGBB, an "
                         "optional '#' before them), not %R",
                         name, item);
            return -1;
        }
    }
    return 0;
}

static int check_color_items(const ValueField *f, PyObject *value) {
    return check_colors(f->name, value);
}

#define RULE_FIELD(name, kind, member, form, doc)                                              \
    VALUE_MAPPED(CondFormatRuleObject, CondFormatRecord, name, kind, member, form, doc)

// The style objects and the colours are copied by hand (RF_NONE).
static constexpr ValueField RULE_FIELDS[] = {
    RULE_FIELD("type", VK_CHOICE, type, RF_TEXT, "Rule kind ('cellIs', 'expression', ...)")
        .one_of(RULE_TYPES).optional(),
    RULE_FIELD("operator", VK_CHOICE, operator_, RF_TEXT, "Comparison of a cellIs rule")
        .one_of(RULE_OPERATORS).optional(),
    RULE_FIELD("formula", VK_TEXT, formula, RF_TEXT, "First formula"),
    RULE_FIELD("formula2", VK_TEXT, formula2, RF_TEXT, "Second formula"),
    RULE_FIELD("text", VK_TEXT, text, RF_TEXT, "Text of a text rule"),
    RULE_FIELD("priority", VK_INT, priority, RF_I32, "Priority (0: in the order added)"),
    RULE_FIELD("stop_if_true", VK_BOOL, stop_if_true, RF_U8, "Stop evaluating further rules"),
    value_field("font", VK_OBJECT, VALUE_AT(CondFormatRuleObject, font), "Font applied")
        .of(&FontType),
    value_field("fill", VK_OBJECT, VALUE_AT(CondFormatRuleObject, fill), "Fill applied")
        .of(&PatternFillType),
    value_field("border", VK_OBJECT, VALUE_AT(CondFormatRuleObject, border), "Border applied")
        .of(&BorderType),
    RULE_FIELD("top10_top", VK_BOOL, top10_top, RF_U8, "Top (not bottom) values").with_default(1),
    RULE_FIELD("top10_percent", VK_BOOL, top10_percent, RF_U8, "Rank as a percentage"),
    RULE_FIELD("top10_rank", VK_INT, top10_rank, RF_I32, "How many values")
        .with_default(10).range(0, 2147483647),
    RULE_FIELD("above_average", VK_BOOL, above_average, RF_U8, "Above (not below) the average")
        .with_default(1),
    RULE_FIELD("equal_average", VK_BOOL, equal_average, RF_U8, "The average itself included"),
    value_field("color_scale", VK_LIST, VALUE_AT(CondFormatRuleObject, color_scale),
                "Colours of a colour scale, 6 or 8 hex digits each")
        .optional().message("color_scale must be a list, tuple, or None")
        .checked_by(check_color_items),
    value_field("data_bar_color", VK_COLOR, VALUE_AT(CondFormatRuleObject, data_bar_color),
                "Colour of a data bar"),
    RULE_FIELD("data_bar_show_value", VK_BOOL, data_bar_show_value, RF_U8,
               "Show the value beside the bar").with_default(1),
};

static constexpr ValueTypeSpec RULE_SPEC = value_spec(
    "tabrix.ConditionalFormattingRule", &ConditionalFormattingRuleType, RULE_FIELDS,
    "ConditionalFormattingRule(type=None, operator=None, formula=None, formula2=None,\n"
    "                          text=None, priority=0, stop_if_true=False, font=None,\n"
    "                          fill=None, border=None, top10_top=True, top10_percent=False,\n"
    "                          top10_rank=10, above_average=True, equal_average=False,\n"
    "                          color_scale=None, data_bar_color=None,\n"
    "                          data_bar_show_value=True, formula1=None)\n--\n\n"
    "A conditional-format rule. type and operator take the format's names; formula may be\n"
    "a str or a list of one or two (formula1 and formula2 replace its parts); font, fill\n"
    "and border are style objects; colours are 6 or 8 hex digits. A value: add it with\n"
    "ws.add_conditional_formatting (which copies it); ws.conditional_formatting returns\n"
    "copies.");

// The constructor argument `formula`: a str, or a list or tuple of one or
// two str, into the first and second formula (borrowed from `formula`).
static int rule_formula_argument(PyObject *formula, PyObject **first, PyObject **second) {
    if (PyUnicode_Check(formula)) {
        *first = formula;
        return 0;
    }
    if (PyList_Check(formula) || PyTuple_Check(formula)) {
        // The stored size, not len(): a subclass may report another length
        // than the items it holds.
        Py_ssize_t n = Py_SIZE(formula);
        if (n != 1 && n != 2) {
            PyErr_SetString(PyExc_ValueError, "formula list/tuple must have 1 or 2 elements");
            return -1;
        }
        PyObject **out[2] = {first, second};
        for (Py_ssize_t i = 0; i < n; i++) {
            PyObject *item = PyList_Check(formula) ? PyList_GET_ITEM(formula, i)
                                                   : PyTuple_GET_ITEM(formula, i);
            if (!PyUnicode_Check(item)) {
                PyErr_SetString(PyExc_TypeError, "formula elements must be strings");
                return -1;
            }
            *out[i] = item;
        }
        return 0;
    }
    PyErr_SetString(PyExc_TypeError,
                    "formula must be a string, a list/tuple of strings, or None");
    return -1;
}

// The table's constructor, after `formula` is split and `formula1` (an
// argument only, after the table's fields) is folded into it.
static int rule_init(PyObject *self, PyObject *args, PyObject *kwds) {
    constexpr Py_ssize_t FORMULA1 = RULE_SPEC.count;
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (nargs > FORMULA1 + 1) {
        PyErr_Format(PyExc_TypeError,
                     "ConditionalFormattingRule() takes at most %zd arguments (%zd given)",
                     FORMULA1 + 1, nargs);
        return -1;
    }
    PyObject *named = kwds ? PyDict_Copy(kwds) : PyDict_New();
    if (!named) return -1;
    int rc = 0;
    for (Py_ssize_t i = 0; i < nargs && rc == 0; i++) {
        const char *name = i < FORMULA1 ? RULE_FIELDS[i].name : "formula1";
        PyObject *key = PyUnicode_FromString(name);
        rc = key ? PyDict_Contains(named, key) : -1;
        if (rc == 1) {
            PyErr_Format(PyExc_TypeError,
                         "argument for ConditionalFormattingRule() given by name ('%s') and "
                         "position (%zd)",
                         name, i + 1);
            rc = -1;
        } else if (rc == 0) {
            rc = PyDict_SetItem(named, key, PyTuple_GET_ITEM(args, i));
        }
        Py_XDECREF(key);
    }
    // Borrowed from the dict, which holds them until the end.
    PyObject *formula = nullptr, *formula1 = nullptr, *formula2 = nullptr;
    if (rc == 0) {
        formula = PyDict_GetItemString(named, "formula");
        formula1 = PyDict_GetItemString(named, "formula1");
        formula2 = PyDict_GetItemString(named, "formula2");
    }
    PyObject *first = nullptr, *second = nullptr;
    if (rc == 0 && formula && formula != Py_None)
        rc = rule_formula_argument(formula, &first, &second);
    if (rc == 0 && formula1 && formula1 != Py_None) first = formula1;
    if (rc == 0 && formula2 && formula2 != Py_None) second = formula2;
    // New references: the values may come from the entries replaced below.
    PyObject *parts[2] = {Py_NewRef(first ? first : Py_None), Py_NewRef(second ? second : Py_None)};
    if (rc == 0 && formula1) rc = PyDict_DelItemString(named, "formula1");
    if (rc == 0) rc = PyDict_SetItemString(named, "formula", parts[0]);
    if (rc == 0) rc = PyDict_SetItemString(named, "formula2", parts[1]);
    Py_DECREF(parts[0]);
    Py_DECREF(parts[1]);
    PyObject *none = rc == 0 ? PyTuple_New(0) : nullptr;
    if (none) rc = value_init(&RULE_SPEC, self, none, named);
    else rc = -1;
    Py_XDECREF(none);
    Py_DECREF(named);
    return rc;
}

static PyMethodDef rule_methods[] = {
    VALUE_METHODS(RULE_SPEC),
    {nullptr, nullptr, 0, nullptr},
};

VALUE_TYPE_EX(ConditionalFormattingRuleType, RULE_SPEC, CondFormatRuleObject, rule_init,
              nullptr, rule_methods);

// ---------------------------------------------------------------- Worksheet members

PyObject *worksheet_add_data_validation(PyObject *self, PyObject *args) {
    PyObject *value;
    if (!PyArg_ParseTuple(args, "O!", &DataValidationType, &value)) return nullptr;
    ValidationRecord v;
    memset(&v, 0, sizeof v);
    value_record_view<DV_SPEC>(value, &v);  // the sheet copies what it keeps
    if (sheet_add_validation(((WorksheetObject *)self)->sheet, &v) < 0) return PyErr_NoMemory();
    Py_RETURN_NONE;
}

// Up to three colours of the rule's scale into the record, with the
// thresholds a scale of that many colours has. The list is the rule's own
// and may have been changed since it was set, so it is checked again.
static int scale_into_record(PyObject *scale, CondFormatRecord *r) {
    if (check_colors("color_scale", scale) < 0) return -1;
    Py_ssize_t size = PyList_GET_SIZE(scale);
    uint32_t n = size > 3 ? 3 : (uint32_t)size;
    r->threshold_count = r->color_count = n;
    if (n >= 1) r->thresholds[0].type = (char *)"min";
    if (n >= 2) r->thresholds[n - 1].type = (char *)"max";
    if (n == 3) {
        r->thresholds[1].type = (char *)"percentile";
        r->thresholds[1].value = (char *)"50";
    }
    for (uint32_t i = 0; i < n; i++) {
        const char *text = text_from_str(PyList_GET_ITEM(scale, i));  // checked above
        if (!text) return -1;
        r->colors[i] = argb_from_text(text);
    }
    return 0;
}

PyObject *worksheet_add_conditional_formatting(PyObject *self, PyObject *args) {
    PyObject *sqref_obj, *value;
    if (!PyArg_ParseTuple(args, "UO!", &sqref_obj, &ConditionalFormattingRuleType, &value))
        return nullptr;
    const char *sqref = text_from_str(sqref_obj);
    if (!sqref || check_sqref_value("sqref", sqref_obj) < 0) return nullptr;
    const CondFormatRuleObject *rule = (const CondFormatRuleObject *)value;
    CondFormatRecord r;
    memset(&r, 0, sizeof r);
    r.dxf_id = -1;
    value_record_view<RULE_SPEC>(value, &r);
    // Records that borrow the style objects' texts; the sheet copies them.
    FontRecord font;
    FillRecord fill;
    BorderRecord border;
    if (rule->font) {
        font_record_view((const FontObject *)rule->font, &font);
        r.font = &font;
    }
    if (rule->fill) {
        fill_record_view((const PatternFillObject *)rule->fill, &fill);
        r.fill = &fill;
    }
    if (rule->border) {
        border_record_view((const BorderObject *)rule->border, &border);
        r.border = &border;
    }
    if (rule->color_scale && scale_into_record(rule->color_scale, &r) < 0)
        return nullptr;
    // A data bar has one colour over the lowest and highest value.
    if (rule->data_bar_color) {
        r.threshold_count = 2;
        r.thresholds[0].type = (char *)"min";
        r.thresholds[1].type = (char *)"max";
        r.color_count = 1;
        r.colors[0] = argb_from_text(rule->data_bar_color);
    }
    if (sheet_add_cond_format(((WorksheetObject *)self)->sheet, sqref, &r) < 0)
        return PyErr_NoMemory();
    Py_RETURN_NONE;
}

PyObject *worksheet_get_data_validations(PyObject *self, void *) {
    const SheetModel *sheet = ((WorksheetObject *)self)->sheet;
    return value_list_of(sheet->validation_count, [sheet](uint32_t i) {
        return value_from_record(&DV_SPEC, &sheet->validations[i]);
    });
}

// A rule's differential format is not turned back into style objects; a
// colour scale or data bar reads back as the list of its colours.
static PyObject *rule_from_record(const CondFormatRecord *r) {
    PyObject *rule = value_from_record(&RULE_SPEC, r);
    if (!rule || r->color_count < 1 || r->threshold_count < 1) return rule;
    uint32_t n = r->color_count > 3 ? 3 : r->color_count;
    PyObject *colors = value_list_of(n, [r](uint32_t i) {
        char text[9];
        argb_to_text(r->colors[i], text);
        return PyUnicode_FromString(text);
    });
    if (!colors) {
        Py_DECREF(rule);
        return nullptr;
    }
    ((CondFormatRuleObject *)rule)->color_scale = colors;
    return rule;
}

PyObject *worksheet_get_conditional_formatting(PyObject *self, void *) {
    const SheetModel *sheet = ((WorksheetObject *)self)->sheet;
    return value_list_of(sheet->cond_format_count, [sheet](uint32_t g) -> PyObject * {
        const CondFormatGroup *group = &sheet->cond_formats[g];
        PyObject *rules = value_list_of(group->rule_count, [group](uint32_t i) {
            return rule_from_record(&group->rules[i]);
        });
        if (!rules) return nullptr;
        return Py_BuildValue("(NN)", text_or_none(group->sqref ? group->sqref : ""), rules);
    });
}
