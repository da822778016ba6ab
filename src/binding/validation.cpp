// DataValidation and ConditionalFormattingRule value objects, and the
// worksheet members that copy them into the sheet and list them back.
#include <stdio.h>
#include "style_objects.h"
#include "value_attrs.h"

// ---------------------------------------------------------------- DataValidation

enum {
    // These values index texts, and two lists depend on the same order by position: DV_TEXT_ATTRS
    // and the texts array in worksheet_get_data_validations. A new text goes before DV_TEXTS,
    // which has to stay last because it doubles as the count, and both lists need a matching entry
    // at the same place.
    DV_TYPE, DV_OPERATOR, DV_FORMULA1, DV_FORMULA2, DV_SQREF, DV_ERROR_MESSAGE, DV_ERROR_TITLE,
    DV_ERROR_STYLE, DV_PROMPT_MESSAGE, DV_PROMPT_TITLE, DV_TEXTS
};

// The object owns its strings: dv_init and worksheet_get_data_validations fill the slots through
// copy_all, and dv_dealloc frees them. A null slot means the text was not given. The flags are
// int32_t because the flag getters and setters in dv_getset work on that width.
struct DataValidationObject {
    PyObject_HEAD
    char *texts[DV_TEXTS];  // in the order of the enum above
    int32_t allow_blank;
    int32_t show_drop_down;
    int32_t show_error_message;
    int32_t show_input_message;
};

static void dv_free_texts(DataValidationObject *self) {
    // The loop variable is a reference to the slot, so the null lands in the object itself. That
    // leaves it valid for another fill or a second call, since free accepts null.
    for (char *&t : self->texts) {
        free(t);
        t = nullptr;
    }
}

static PyObject *dv_alloc(PyTypeObject *type) {
    // tp_alloc returns zeroed memory, so the texts start as null and the flags as 0; allow_blank
    // is the one default that differs. The getter for a sheet's validations also builds its
    // objects here, without running dv_init.
    DataValidationObject *self = (DataValidationObject *)type->tp_alloc(type, 0);
    if (self) self->allow_blank = 1;
    return (PyObject *)self;
}

static PyObject *dv_new(PyTypeObject *type, PyObject *, PyObject *) {
    return dv_alloc(type);
}

static void dv_dealloc(PyObject *op) {
    // The texts have to go before tp_free, which releases the memory that holds their pointers.
    dv_free_texts((DataValidationObject *)op);
    Py_TYPE(op)->tp_free(op);
}

// Copies of n texts, all or nothing; MemoryError set on failure.
static int copy_all(char **out, const char *const *in, int n) {
    // A null input stays null in the output and is not an error. If the copy at i = 3 fails, slots
    // 0 to 2 are freed and nulled, slot 3 is already null, and the slots after it were never
    // written. Callers that pass an object's own texts rely on those having been zeroed by the
    // allocation.
    for (int i = 0; i < n; i++) {
        out[i] = nullptr;
        if (in[i] && !(out[i] = text_copy(in[i]))) {
            for (int j = 0; j < i; j++) {
                free(out[j]);
                out[j] = nullptr;
            }
            PyErr_NoMemory();
            return -1;
        }
    }
    return 0;
}

static int dv_init(PyObject *op, PyObject *args, PyObject *kwds) {
    DataValidationObject *self = (DataValidationObject *)op;
    // This order is the positional order seen from Python and differs from the enum: titles come
    // before messages here, and operator is last. The format string and the pointer list below
    // have to follow this array, not the enum.
    static const char *kwlist[] = {"type", "formula1", "formula2", "sqref", "allow_blank",
                                   "show_drop_down", "error_title", "error_message",
                                   "error_style", "prompt_title", "prompt_message",
                                   "show_error_message", "show_input_message", "operator",
                                   nullptr};
    // The z conversions store pointers into the argument strings, or null for None. They belong to
    // the arguments, so nothing here frees them and they must be copied before the call ends.
    const char *t[DV_TEXTS] = {nullptr};
    int allow_blank = 1, show_drop_down = 0, show_error = 0, show_input = 0;
    if (!PyArg_ParseTupleAndKeywords(
            args, kwds, "|zzzziizzzzziiz", (char **)kwlist, &t[DV_TYPE], &t[DV_FORMULA1],
            &t[DV_FORMULA2], &t[DV_SQREF], &allow_blank, &show_drop_down, &t[DV_ERROR_TITLE],
            &t[DV_ERROR_MESSAGE], &t[DV_ERROR_STYLE], &t[DV_PROMPT_TITLE], &t[DV_PROMPT_MESSAGE],
            &show_error, &show_input, &t[DV_OPERATOR]))
        return -1;
    // The copies are made into a local array first, so a failed allocation returns with the object
    // unchanged. The old texts are freed only after that, which also keeps a repeated __init__
    // call from leaking them.
    char *copies[DV_TEXTS];
    if (copy_all(copies, t, DV_TEXTS) < 0) return -1;
    dv_free_texts(self);
    memcpy(self->texts, copies, sizeof copies);
    // The flags are reduced to 0 or 1 here, so passing 5 stores 1.
    self->allow_blank = allow_blank != 0;
    self->show_drop_down = show_drop_down != 0;
    self->show_error_message = show_error != 0;
    self->show_input_message = show_input != 0;
    return 0;
}

// The offset points at one slot inside texts, which lets one getter and setter pair serve every
// text. The name has to be a string literal, because it is joined to the message at compile time.
#define DV_TEXT(i, name) {offsetof(DataValidationObject, texts) + (i) * sizeof(char *), \
                          name " must be a string or None"}

// The entries are placed by position but looked up by enum value in dv_getset. Swapping two lines
// here would make one attribute read and write another one's slot.
static TextAttr DV_TEXT_ATTRS[DV_TEXTS] = {
    DV_TEXT(DV_TYPE, "type"),
    DV_TEXT(DV_OPERATOR, "operator"),
    DV_TEXT(DV_FORMULA1, "formula1"),
    DV_TEXT(DV_FORMULA2, "formula2"),
    DV_TEXT(DV_SQREF, "sqref"),
    DV_TEXT(DV_ERROR_MESSAGE, "error_message"),
    DV_TEXT(DV_ERROR_TITLE, "error_title"),
    DV_TEXT(DV_ERROR_STYLE, "error_style"),
    DV_TEXT(DV_PROMPT_MESSAGE, "prompt_message"),
    DV_TEXT(DV_PROMPT_TITLE, "prompt_title"),
};

// The last field is the closure handed to the getter and setter. For texts it is the address of a
// TextAttr, for flags it is the field's offset, so a closure must stay paired with the matching
// kind of accessor.
static PyGetSetDef dv_getset[] = {
    {"type", attr_get_text, attr_set_text, nullptr, &DV_TEXT_ATTRS[DV_TYPE]},
    {"operator", attr_get_text, attr_set_text, nullptr, &DV_TEXT_ATTRS[DV_OPERATOR]},
    {"formula1", attr_get_text, attr_set_text, nullptr, &DV_TEXT_ATTRS[DV_FORMULA1]},
    {"formula2", attr_get_text, attr_set_text, nullptr, &DV_TEXT_ATTRS[DV_FORMULA2]},
    {"sqref", attr_get_text, attr_set_text, nullptr, &DV_TEXT_ATTRS[DV_SQREF]},
    {"error_message", attr_get_text, attr_set_text, nullptr, &DV_TEXT_ATTRS[DV_ERROR_MESSAGE]},
    {"error_title", attr_get_text, attr_set_text, nullptr, &DV_TEXT_ATTRS[DV_ERROR_TITLE]},
    {"error_style", attr_get_text, attr_set_text, nullptr, &DV_TEXT_ATTRS[DV_ERROR_STYLE]},
    {"prompt_message", attr_get_text, attr_set_text, nullptr, &DV_TEXT_ATTRS[DV_PROMPT_MESSAGE]},
    {"prompt_title", attr_get_text, attr_set_text, nullptr, &DV_TEXT_ATTRS[DV_PROMPT_TITLE]},
    {"allow_blank", attr_get_flag_i32, attr_set_flag_i32, nullptr,
     ATTR_OFFSET(DataValidationObject, allow_blank)},
    {"show_drop_down", attr_get_flag_i32, attr_set_flag_i32, nullptr,
     ATTR_OFFSET(DataValidationObject, show_drop_down)},
    {"show_error_message", attr_get_flag_i32, attr_set_flag_i32, nullptr,
     ATTR_OFFSET(DataValidationObject, show_error_message)},
    {"show_input_message", attr_get_flag_i32, attr_set_flag_i32, nullptr,
     ATTR_OFFSET(DataValidationObject, show_input_message)},
    {nullptr},
};

// Py_TPFLAGS_DEFAULT does not include Py_TPFLAGS_BASETYPE, so Python code cannot derive from this
// type.
PyTypeObject DataValidationType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.DataValidation",
    .tp_basicsize = sizeof(DataValidationObject),
    .tp_dealloc = dv_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_getset = dv_getset,
    .tp_init = dv_init,
    .tp_new = dv_new,
};

// ---------------------------------------------------------------- ConditionalFormattingRule

enum { CF_TYPE, CF_OPERATOR, CF_FORMULA, CF_FORMULA2, CF_TEXT, CF_DATA_BAR_COLOR, CF_TEXTS };

// The texts are owned copies, while the object fields hold counted references to what the caller
// passed. Later changes to such an object therefore show through the rule until it is added to a
// sheet. The numbers are plain int because cf_members exposes them as Py_T_INT.
struct CondFormatRuleObject {
    PyObject_HEAD
    char *texts[CF_TEXTS];  // in the order of the enum above
    int priority;
    int stop_if_true;
    PyObject *font;         // owned references, or null (reads as None); the
    PyObject *fill;         // constructor does not check their kinds
    PyObject *border;
    int top10_top;
    int top10_percent;
    int top10_rank;
    int above_average;
    int equal_average;
    PyObject *color_scale;  // list or tuple, stored by reference
    int data_bar_show_value;
};

// Sets the defaults that are not zero and leaves the rest to the zeroed memory from tp_alloc. The
// same values are repeated as starting values in cf_init, which overwrites these fields, so a
// changed default has to be changed in both places.
static PyObject *cf_alloc(PyTypeObject *type) {
    CondFormatRuleObject *self = (CondFormatRuleObject *)type->tp_alloc(type, 0);
    if (!self) return nullptr;
    self->top10_top = 1;
    self->top10_rank = 10;
    self->above_average = 1;
    self->data_bar_show_value = 1;
    return (PyObject *)self;
}

static PyObject *cf_new(PyTypeObject *type, PyObject *, PyObject *) {
    return cf_alloc(type);
}

static void cf_dealloc(PyObject *op) {
    CondFormatRuleObject *self = (CondFormatRuleObject *)op;
    // Slots may be null, as may the four references below, for example when a rule is dropped
    // halfway through cf_rule_from_record; free and Py_XDECREF both accept that.
    for (char *t : self->texts) free(t);
    Py_XDECREF(self->font);
    Py_XDECREF(self->fill);
    Py_XDECREF(self->border);
    Py_XDECREF(self->color_scale);
    Py_TYPE(op)->tp_free(op);
}

// The `formula` argument: a str, or a list or tuple of one or two str.
static int cf_formula_argument(PyObject *formula, const char **first, const char **second) {
    // A single string fills *first and leaves *second as the caller set it, which is null in
    // cf_init.
    if (PyUnicode_Check(formula)) return (*first = text_from_str(formula)) ? 0 : -1;
    if (PyList_Check(formula) || PyTuple_Check(formula)) {
        // The stored size, not len(): a subclass may report another length
        // than the items it holds.
        Py_ssize_t n = Py_SIZE(formula);
        if (n != 1 && n != 2) {
            PyErr_SetString(PyExc_ValueError, "formula list/tuple must have 1 or 2 elements");
            return -1;
        }
        // Pairs the item index with its destination: ["1", "5"] gives first "1" and second "5",
        // and a one-item list leaves second untouched.
        const char **out[2] = {first, second};
        for (Py_ssize_t i = 0; i < n; i++) {
            // The items stay alive with the sequence, which the caller holds.
            PyObject *item = PyList_Check(formula) ? PyList_GET_ITEM(formula, i)
                                                   : PyTuple_GET_ITEM(formula, i);
            if (!PyUnicode_Check(item)) {
                PyErr_SetString(PyExc_TypeError, "formula elements must be strings");
                return -1;
            }
            if (!(*out[i] = text_from_str(item))) return -1;
        }
        return 0;
    }
    PyErr_SetString(PyExc_TypeError,
                    "formula must be a string, a list/tuple of strings, or None");
    return -1;
}

static void cf_replace_ref(PyObject **slot, PyObject *value) {
    // Missing and None are treated alike and keep the current reference. Calling __init__ again
    // therefore does not clear a font; assigning None to the attribute does, through cf_set_ref.
    if (!value || value == Py_None) return;
    // Py_XSETREF stores the new reference before it releases the old one, so code run by that
    // release never finds a dangling pointer in the slot.
    Py_XSETREF(*slot, Py_NewRef(value));
}

static int cf_init(PyObject *op, PyObject *args, PyObject *kwds) {
    CondFormatRuleObject *self = (CondFormatRuleObject *)op;
    // The names, the format string and the pointer list below must stay in step. The formula1
    // keyword sits at the end and has no attribute of its own: its value goes into the formula
    // slot.
    static const char *kwlist[] = {"type", "operator", "formula", "formula2", "text", "priority",
                                   "stop_if_true", "font", "fill", "border", "top10_top",
                                   "top10_percent", "top10_rank", "above_average",
                                   "equal_average", "color_scale", "data_bar_color",
                                   "data_bar_show_value", "formula1", nullptr};
    const char *type = nullptr, *op_text = nullptr, *formula2 = nullptr, *text = nullptr,
               *bar_color = nullptr, *formula1 = nullptr;
    PyObject *formula = nullptr, *font = nullptr, *fill = nullptr, *border = nullptr,
             *color_scale = nullptr;
    int priority = 0, stop_if_true = 0, top10_top = 1, top10_percent = 0, top10_rank = 10,
        above_average = 1, equal_average = 0, bar_show_value = 1;
    if (!PyArg_ParseTupleAndKeywords(
            args, kwds, "|zzOzziiOOOiiiiiOziz", (char **)kwlist, &type, &op_text, &formula,
            &formula2, &text, &priority, &stop_if_true, &font, &fill, &border, &top10_top,
            &top10_percent, &top10_rank, &above_average, &equal_average, &color_scale,
            &bar_color, &bar_show_value, &formula1))
        return -1;
    const char *first = nullptr, *second = nullptr;
    if (formula && formula != Py_None && cf_formula_argument(formula, &first, &second) < 0)
        return -1;
    // The separate keywords win over the sequence. With formula=["A1", "B1"] and formula2="C1",
    // the rule gets "A1" and "C1".
    if (formula1) first = formula1;
    if (formula2) second = formula2;
    // Listed in the order of the CF_ enum, since copy_all and the loop below match slots by index.
    const char *given[CF_TEXTS] = {type, op_text, first, second, text, bar_color};
    char *copies[CF_TEXTS];
    // This is the last step that can fail, and the object has not been touched yet, so an error
    // leaves the rule as it was.
    if (copy_all(copies, given, CF_TEXTS) < 0) return -1;
    for (int i = 0; i < CF_TEXTS; i++) {
        free(self->texts[i]);
        self->texts[i] = copies[i];
    }
    self->priority = priority;
    // The flags are kept as given, unlike in dv_init. They become 0 or 1 when
    // worksheet_add_conditional_formatting builds its record.
    self->stop_if_true = stop_if_true;
    self->top10_top = top10_top;
    self->top10_percent = top10_percent;
    self->top10_rank = top10_rank;
    self->above_average = above_average;
    self->equal_average = equal_average;
    self->data_bar_show_value = bar_show_value;
    cf_replace_ref(&self->font, font);
    cf_replace_ref(&self->fill, fill);
    cf_replace_ref(&self->border, border);
    cf_replace_ref(&self->color_scale, color_scale);
    return 0;
}

#define CF_TEXT(i, name) {offsetof(CondFormatRuleObject, texts) + (i) * sizeof(char *), \
                          name " must be a string or None"}

// Must follow the CF_ enum line by line, because cf_getset picks its closures from this table by
// enum value.
static TextAttr CF_TEXT_ATTRS[CF_TEXTS] = {
    CF_TEXT(CF_TYPE, "type"),
    CF_TEXT(CF_OPERATOR, "operator"),
    CF_TEXT(CF_FORMULA, "formula"),
    CF_TEXT(CF_FORMULA2, "formula2"),
    CF_TEXT(CF_TEXT, "text"),
    CF_TEXT(CF_DATA_BAR_COLOR, "data_bar_color"),
};

// An object reference attribute: where it lives, its accepted type and the
// TypeError message for anything else.
struct RefAttr {
    size_t offset;
    PyTypeObject *type;  // null: a list or a tuple
    const char *message;
};

// These descriptors need static storage: cf_getset keeps their addresses as closures for as long
// as the type exists.
static RefAttr CF_FONT = {offsetof(CondFormatRuleObject, font), &FontType,
                          "font must be a Font or None"};
static RefAttr CF_FILL = {offsetof(CondFormatRuleObject, fill), &PatternFillType,
                          "fill must be a PatternFill or None"};
static RefAttr CF_BORDER = {offsetof(CondFormatRuleObject, border), &BorderType,
                            "border must be a Border or None"};
static RefAttr CF_COLOR_SCALE = {offsetof(CondFormatRuleObject, color_scale), nullptr,
                                 "color_scale must be a list, tuple, or None"};

static PyObject *cf_get_ref(PyObject *self, void *closure) {
    const RefAttr *a = (const RefAttr *)closure;
    // The offset leads to the PyObject pointer inside the rule. The caller receives a new
    // reference to the stored object itself, not a copy, so appending to a returned color_scale
    // list changes the rule.
    PyObject *v = *(PyObject **)((char *)self + a->offset);
    return Py_NewRef(v ? v : Py_None);
}

static int cf_set_ref(PyObject *self, PyObject *value, void *closure) {
    // Python calls a setter with a null value for del. That has to be turned away first, as the
    // type checks below read the value.
    if (refuse_delete(value) < 0) return -1;
    const RefAttr *a = (const RefAttr *)closure;
    // PyObject_TypeCheck also accepts subclasses. These checks cover attribute assignment but not
    // the constructor, which is why the worksheet member tests the kinds again.
    bool ok = value == Py_None ||
              (a->type ? PyObject_TypeCheck(value, a->type)
                       : (PyList_Check(value) || PyTuple_Check(value)));
    if (!ok) {
        PyErr_SetString(PyExc_TypeError, a->message);
        return -1;
    }
    PyObject **slot = (PyObject **)((char *)self + a->offset);
    // None is stored as null, the same state as a field that was never set, so there is one form
    // of "absent" to test for.
    Py_XSETREF(*slot, value == Py_None ? nullptr : Py_NewRef(value));
    return 0;
}

static PyGetSetDef cf_getset[] = {
    {"type", attr_get_text, attr_set_text, nullptr, &CF_TEXT_ATTRS[CF_TYPE]},
    {"operator", attr_get_text, attr_set_text, nullptr, &CF_TEXT_ATTRS[CF_OPERATOR]},
    {"formula", attr_get_text, attr_set_text, nullptr, &CF_TEXT_ATTRS[CF_FORMULA]},
    {"formula2", attr_get_text, attr_set_text, nullptr, &CF_TEXT_ATTRS[CF_FORMULA2]},
    {"text", attr_get_text, attr_set_text, nullptr, &CF_TEXT_ATTRS[CF_TEXT]},
    {"data_bar_color", attr_get_text, attr_set_text, nullptr, &CF_TEXT_ATTRS[CF_DATA_BAR_COLOR]},
    {"font", cf_get_ref, cf_set_ref, nullptr, &CF_FONT},
    {"fill", cf_get_ref, cf_set_ref, nullptr, &CF_FILL},
    {"border", cf_get_ref, cf_set_ref, nullptr, &CF_BORDER},
    {"color_scale", cf_get_ref, cf_set_ref, nullptr, &CF_COLOR_SCALE},
    {nullptr},
};

// The attribute name and the field name come from the same token, so renaming a field in the
// struct also renames it for Python code.
#define CF_INT(name) {#name, Py_T_INT, offsetof(CondFormatRuleObject, name), 0, nullptr}

static PyMemberDef cf_members[] = {
    CF_INT(priority), CF_INT(stop_if_true), CF_INT(top10_top), CF_INT(top10_percent),
    CF_INT(top10_rank), CF_INT(above_average), CF_INT(equal_average),
    CF_INT(data_bar_show_value),
    {nullptr},
};

PyTypeObject ConditionalFormattingRuleType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.ConditionalFormattingRule",
    .tp_basicsize = sizeof(CondFormatRuleObject),
    .tp_dealloc = cf_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_members = cf_members,
    .tp_getset = cf_getset,
    .tp_init = cf_init,
    .tp_new = cf_new,
};

// ---------------------------------------------------------------- Worksheet members

static WorksheetObject *worksheet_entry(PyObject *self) {
    // Shared entry check for the worksheet members below. A null return means the model refused
    // access, and callers pass the failure on without touching the sheet.
    WorksheetObject *ws = (WorksheetObject *)self;
    return model_check_idle(ws->model) < 0 ? nullptr : ws;
}

PyObject *worksheet_add_data_validation(PyObject *self, PyObject *args) {
    PyObject *value;
    if (!PyArg_ParseTuple(args, "O!", &DataValidationType, &value)) return nullptr;
    WorksheetObject *ws = worksheet_entry(self);
    if (!ws) return nullptr;
    const DataValidationObject *dv = (const DataValidationObject *)value;
    // The record borrows the text pointers of the Python object and frees none of them. They stay
    // valid during the call because the argument tuple holds the object.
    ValidationRecord v;
    memset(&v, 0, sizeof v);
    v.type = dv->texts[DV_TYPE];
    v.operator_ = dv->texts[DV_OPERATOR];
    v.formula1 = dv->texts[DV_FORMULA1];
    v.formula2 = dv->texts[DV_FORMULA2];
    v.sqref = dv->texts[DV_SQREF];
    v.error_message = dv->texts[DV_ERROR_MESSAGE];
    v.error_title = dv->texts[DV_ERROR_TITLE];
    v.error_style = dv->texts[DV_ERROR_STYLE];
    v.prompt_message = dv->texts[DV_PROMPT_MESSAGE];
    v.prompt_title = dv->texts[DV_PROMPT_TITLE];
    v.allow_blank = dv->allow_blank != 0;
    v.show_drop_down = dv->show_drop_down != 0;
    v.show_error_message = dv->show_error_message != 0;
    v.show_input_message = dv->show_input_message != 0;
    if (sheet_add_validation(ws->sheet, &v) < 0) return PyErr_NoMemory();
    Py_RETURN_NONE;
}

// Colour-scale colours are given as plain hexadecimal ARGB ("FFFF0000"):
// no "#" and no implied alpha byte.
static int scale_color(PyObject *item, uint32_t *out) {
    // Items are checked here because neither the constructor nor the attribute setter looks inside
    // the sequence.
    if (!PyUnicode_Check(item)) {
        PyErr_Format(PyExc_TypeError, "color_scale items must be strings, not %.200s",
                     Py_TYPE(item)->tp_name);
        return -1;
    }
    const char *text = text_from_str(item);
    if (!text) return -1;
    *out = (uint32_t)strtoul(text, nullptr, 16);
    return 0;
}

PyObject *worksheet_add_conditional_formatting(PyObject *self, PyObject *args) {
    const char *sqref;
    PyObject *value;
    if (!PyArg_ParseTuple(args, "sO!", &sqref, &ConditionalFormattingRuleType, &value))
        return nullptr;
    WorksheetObject *ws = worksheet_entry(self);
    if (!ws) return nullptr;
    const CondFormatRuleObject *rule = (const CondFormatRuleObject *)value;
    CondFormatRecord r;
    // Zeroing first means the pointers for font, fill and border stay null unless set below.
    // dxf_id must be written after this, since its starting value is -1 and not 0.
    memset(&r, 0, sizeof r);
    r.dxf_id = -1;
    r.type = rule->texts[CF_TYPE];
    r.operator_ = rule->texts[CF_OPERATOR];
    r.formula = rule->texts[CF_FORMULA];
    r.formula2 = rule->texts[CF_FORMULA2];
    r.text = rule->texts[CF_TEXT];
    r.priority = rule->priority;
    r.stop_if_true = rule->stop_if_true != 0;
    r.top10_top = rule->top10_top != 0;
    r.top10_percent = rule->top10_percent != 0;
    r.top10_rank = rule->top10_rank;
    r.above_average = rule->above_average != 0;
    r.equal_average = rule->equal_average != 0;
    r.data_bar_show_value = rule->data_bar_show_value != 0;

    // These locals back the pointers put into r, so they are declared at function level: they have
    // to outlive the blocks below, up to the sheet_add_cond_format call.
    FontRecord font;
    FillRecord fill;
    BorderRecord border;
    // The constructor stores objects of whatever kind it is given, so the cast is made only after
    // this check. An object of another kind is left out of the record without an error.
    if (rule->font && PyObject_TypeCheck(rule->font, &FontType)) {
        font_record_view((const FontObject *)rule->font, &font);
        r.font = &font;
    }
    if (rule->fill && PyObject_TypeCheck(rule->fill, &PatternFillType)) {
        fill_record_view((const PatternFillObject *)rule->fill, &fill);
        r.fill = &fill;
    }
    if (rule->border && PyObject_TypeCheck(rule->border, &BorderType)) {
        border_record_view((const BorderObject *)rule->border, &border);
        r.border = &border;
    }

    // Tuples are read like lists: the attribute accepts both.
    PyObject *scale = rule->color_scale;
    if (scale && (PyList_Check(scale) || PyTuple_Check(scale))) {
        Py_ssize_t size = PySequence_Fast_GET_SIZE(scale);
        // At most three colours are used; a list of five contributes its first three and the rest
        // are not looked at. The comparison is done on the signed size before narrowing to
        // uint32_t.
        uint32_t n = size > 3 ? 3 : (uint32_t)size;
        r.threshold_count = r.color_count = n;
        // One colour gives just "min", two give "min" and "max", and three put the 50 percentile
        // between them. An empty sequence leaves both counts at 0. The types are string literals,
        // so nothing may free them through this record.
        if (n >= 1) r.thresholds[0].type = (char *)"min";
        if (n >= 2) r.thresholds[n - 1].type = (char *)"max";
        if (n == 3) {
            r.thresholds[1].type = (char *)"percentile";
            r.thresholds[1].value = (char *)"50";
        }
        for (uint32_t i = 0; i < n; i++) {
            // A bad item ends the call before the sheet is reached, so no partial rule is added.
            if (scale_color(PySequence_Fast_GET_ITEM(scale, i), &r.colors[i]) < 0) return nullptr;
        }
    }
    const char *bar_color = rule->texts[CF_DATA_BAR_COLOR];
    if (bar_color) {
        r.threshold_count = 2;
        r.thresholds[0].type = (char *)"min";
        r.thresholds[1].type = (char *)"max";
        r.color_count = 1;
        r.colors[0] = (uint32_t)strtoul(bar_color, nullptr, 16);
    }
    if (sheet_add_cond_format(ws->sheet, sqref, &r) < 0) return PyErr_NoMemory();
    Py_RETURN_NONE;
}

PyObject *worksheet_get_data_validations(PyObject *self, void *) {
    WorksheetObject *ws = worksheet_entry(self);
    if (!ws) return nullptr;
    const SheetModel *sheet = ws->sheet;
    // The new list has null slots until they are filled. Releasing it early is fine because list
    // deallocation skips null entries, so the error paths below just drop the list.
    PyObject *list = PyList_New(sheet->validation_count);
    if (!list) return nullptr;
    for (uint32_t i = 0; i < sheet->validation_count; i++) {
        const ValidationRecord *v = &sheet->validations[i];
        DataValidationObject *dv = (DataValidationObject *)dv_alloc(&DataValidationType);
        if (!dv) {
            Py_DECREF(list);
            return nullptr;
        }
        // SET_ITEM takes over the reference, and it happens before the texts are copied. If
        // copy_all then fails, releasing the list releases this object too, and a separate
        // Py_DECREF would be one too many.
        PyList_SET_ITEM(list, i, (PyObject *)dv);
        // In the order of the DV_ enum. The texts are copied, so the returned objects are
        // independent of the sheet and editing them does not change it.
        const char *texts[DV_TEXTS] = {v->type, v->operator_, v->formula1, v->formula2,
                                       v->sqref, v->error_message, v->error_title,
                                       v->error_style, v->prompt_message, v->prompt_title};
        if (copy_all(dv->texts, texts, DV_TEXTS) < 0) {
            Py_DECREF(list);
            return nullptr;
        }
        dv->allow_blank = v->allow_blank;
        dv->show_drop_down = v->show_drop_down;
        dv->show_error_message = v->show_error_message;
        dv->show_input_message = v->show_input_message;
    }
    return list;
}

static PyObject *cf_rule_from_record(const CondFormatRecord *r) {
    // Starts from cf_alloc rather than the constructor, so the texts and references are null and
    // every early return can simply drop the rule.
    CondFormatRuleObject *rule = (CondFormatRuleObject *)cf_alloc(&ConditionalFormattingRuleType);
    if (!rule) return nullptr;
    const char *texts[CF_TEXTS] = {r->type, r->operator_, r->formula, r->formula2, r->text,
                                   nullptr};
    if (copy_all(rule->texts, texts, CF_TEXTS) < 0) {
        Py_DECREF(rule);
        return nullptr;
    }
    rule->priority = r->priority;
    rule->stop_if_true = r->stop_if_true;
    rule->top10_top = r->top10_top;
    rule->top10_percent = r->top10_percent;
    rule->top10_rank = r->top10_rank;
    rule->above_average = r->above_average;
    rule->equal_average = r->equal_average;
    rule->data_bar_show_value = r->data_bar_show_value;
    if (r->color_count >= 1 && r->threshold_count >= 1) {
        // Capped at three, the same limit that worksheet_add_conditional_formatting applies when
        // it reads a scale.
        uint32_t n = r->color_count > 3 ? 3 : r->color_count;
        PyObject *colors = PyList_New(n);
        if (!colors) {
            Py_DECREF(rule);
            return nullptr;
        }
        // The rule owns the list from here on, before it is filled. A failure in the loop then
        // needs one Py_DECREF on the rule to release the list and the strings made so far.
        rule->color_scale = colors;
        for (uint32_t i = 0; i < n; i++) {
            // Room for eight characters and the terminating null.
            char text[9];
            argb_to_text(r->colors[i], text);
            PyObject *s = PyUnicode_FromString(text);
            if (!s) {
                Py_DECREF(rule);
                return nullptr;
            }
            PyList_SET_ITEM(colors, i, s);
        }
    }
    return (PyObject *)rule;
}

PyObject *worksheet_get_conditional_formatting(PyObject *self, void *) {
    WorksheetObject *ws = worksheet_entry(self);
    if (!ws) return nullptr;
    const SheetModel *sheet = ws->sheet;
    PyObject *list = PyList_New(sheet->cond_format_count);
    if (!list) return nullptr;
    for (uint32_t g = 0; g < sheet->cond_format_count; g++) {
        const CondFormatGroup *group = &sheet->cond_formats[g];
        // Until it is handed to the pair, rules is a separate reference, so the failure path
        // inside the inner loop has to drop both lists.
        PyObject *rules = PyList_New(group->rule_count);
        if (!rules) {
            Py_DECREF(list);
            return nullptr;
        }
        for (uint32_t i = 0; i < group->rule_count; i++) {
            // On failure the helper has already released its partial rule, so only the two lists
            // remain to be cleaned up here.
            PyObject *rule = cf_rule_from_record(&group->rules[i]);
            if (!rule) {
                Py_DECREF(rules);
                Py_DECREF(list);
                return nullptr;
            }
            PyList_SET_ITEM(rules, i, rule);
        }
        // The N format hands over both references, even when building the tuple fails. That is why
        // the error path drops the outer list but not rules.
        PyObject *pair = Py_BuildValue("(NN)", text_or_none(group->sqref ? group->sqref : ""), rules);
        if (!pair) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, g, pair);
    }
    return list;
}
