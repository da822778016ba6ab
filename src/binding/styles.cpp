// Font, PatternFill, Side, Border and Alignment value objects, and the cell
// properties that read and register them in the workbook's style table.
#include <charconv>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include "style_objects.h"
#include "value_attrs.h"

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

uint32_t argb_from_text(const char *text) {
    if (!text || !text[0]) return 0;
    if (*text == '#') text++;
    // Plain colours ("FF0000", "80FF0000") are read here, since this runs for
    // every styled cell; anything else gets strtoul's reading (blanks, 0x, a
    // sign, trailing text).
    uint32_t v = 0;
    size_t n = 0;
    int d;
    while (n < 8 && (d = hex_digit(text[n])) >= 0) {
        v = (v << 4) | (uint32_t)d;
        n++;
    }
    if (text[n] != '\0') {
        v = (uint32_t)strtoul(text, nullptr, 16);
        n = strlen(text);
    }
    return n <= 6 ? v | 0xFF000000u : v;
}

void argb_to_text(uint32_t value, char *out) {
    snprintf(out, 9, "%08X", (unsigned)value);
}

// Sizes are kept in single precision; a double beyond its range becomes an
// infinity (which is never written) instead of an undefined conversion.
static float font_size_as_float(double size) {
    if (size > FLT_MAX) return HUGE_VALF;
    if (size < -FLT_MAX) return -HUGE_VALF;
    return (float)size;
}

void font_record_view(const FontObject *font, FontRecord *out) {
    memset(out, 0, sizeof *out);
    out->name = font->name;
    out->size = font_size_as_float(font->size);
    out->color = argb_from_text(font->color);
    out->bold = font->bold;
    out->italic = font->italic;
    out->underline = font->underline;
}

void fill_record_view(const PatternFillObject *fill, FillRecord *out) {
    memset(out, 0, sizeof *out);
    out->pattern_type = fill->fill_type;
    out->fg_color = argb_from_text(fill->fgColor);
    out->has_fg = out->fg_color != 0;
    out->bg_color = argb_from_text(fill->bgColor);
    out->has_bg = out->bg_color != 0;
}

static void side_record_view(PyObject *side, BorderSide *out) {
    if (!side || !PyObject_TypeCheck(side, &SideType)) return;
    const SideObject *s = (const SideObject *)side;
    out->style = s->style;
    if (s->color) {
        out->color = argb_from_text(s->color);
        out->has_color = 1;
    }
}

void border_record_view(const BorderObject *border, BorderRecord *out) {
    memset(out, 0, sizeof *out);
    side_record_view(border->left, &out->sides[BORDER_LEFT]);
    side_record_view(border->right, &out->sides[BORDER_RIGHT]);
    side_record_view(border->top, &out->sides[BORDER_TOP]);
    side_record_view(border->bottom, &out->sides[BORDER_BOTTOM]);
}

// ---------------------------------------------------------------- Font

static PyObject *font_alloc(PyTypeObject *type) {
    FontObject *self = (FontObject *)type->tp_alloc(type, 0);
    if (!self) return nullptr;
    self->size = 11.0;
    return (PyObject *)self;
}

static PyObject *font_new(PyTypeObject *type, PyObject *, PyObject *) {
    return font_alloc(type);
}

static void font_dealloc(PyObject *op) {
    FontObject *self = (FontObject *)op;
    free(self->name);
    free(self->color);
    Py_TYPE(op)->tp_free(op);
}

static int underline_from_value(PyObject *value, uint8_t *out) {
    if (value == Py_None) {
        *out = 0;
        return 0;
    }
    if (PyUnicode_Check(value)) {
        *out = PyUnicode_CompareWithASCIIString(value, "double") == 0 ? 2 : 1;
        return 0;
    }
    PyErr_SetString(PyExc_TypeError, "underline must be None, 'single', or 'double'");
    return -1;
}

static int font_init(PyObject *op, PyObject *args, PyObject *kwds) {
    FontObject *self = (FontObject *)op;
    static const char *kwlist[] = {"name", "size", "bold", "italic", "underline", "color", nullptr};
    const char *name = nullptr;
    double size = 11.0;
    int bold = 0, italic = 0;
    PyObject *underline = Py_None, *color = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|zdiiOO", (char **)kwlist, &name, &size, &bold,
                                     &italic, &underline, &color))
        return -1;
    if (text_replace(&self->name, name) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    self->size = size;
    self->bold = bold != 0;
    self->italic = italic != 0;
    if (underline_from_value(underline, &self->underline) < 0) return -1;
    return store_text_value(&self->color, color, "color must be a string or None");
}

static PyObject *font_repr(PyObject *op) {
    FontObject *self = (FontObject *)op;
    char size[64];
    snprintf(size, sizeof size, "%.6g", self->size);
    return PyUnicode_FromFormat("<Font name='%s' size=%s bold=%s>", self->name ? self->name : "",
                                size, self->bold ? "True" : "False");
}

static PyObject *font_get_underline(PyObject *op, void *) {
    switch (((FontObject *)op)->underline) {
    case 0: Py_RETURN_NONE;
    case 2: return PyUnicode_FromString("double");
    default: return PyUnicode_FromString("single");
    }
}

static int font_set_underline(PyObject *op, PyObject *value, void *) {
    if (refuse_delete(value) < 0) return -1;
    return underline_from_value(value, &((FontObject *)op)->underline);
}

static TextAttr FONT_NAME = {offsetof(FontObject, name), "name must be a string or None"};
static TextAttr FONT_COLOR = {offsetof(FontObject, color), "color must be a string or None"};

static PyGetSetDef font_getset[] = {
    {"name", attr_get_text, attr_set_text, "Font name", &FONT_NAME},
    {"size", attr_get_double, attr_set_double, "Font size", ATTR_OFFSET(FontObject, size)},
    {"bold", attr_get_flag_u8, attr_set_flag_u8, "Bold", ATTR_OFFSET(FontObject, bold)},
    {"italic", attr_get_flag_u8, attr_set_flag_u8, "Italic", ATTR_OFFSET(FontObject, italic)},
    {"underline", font_get_underline, font_set_underline, "Underline", nullptr},
    {"color", attr_get_text, attr_set_text, "Color ARGB hex", &FONT_COLOR},
    {nullptr},
};

PyTypeObject FontType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.Font",
    .tp_basicsize = sizeof(FontObject),
    .tp_dealloc = font_dealloc,
    .tp_repr = font_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_getset = font_getset,
    .tp_init = font_init,
    .tp_new = font_new,
};

// ---------------------------------------------------------------- PatternFill

static PyObject *fill_alloc(PyTypeObject *type) {
    PatternFillObject *self = (PatternFillObject *)type->tp_alloc(type, 0);
    if (!self) return nullptr;
    if (!(self->fill_type = text_copy("none"))) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return (PyObject *)self;
}

static PyObject *fill_new(PyTypeObject *type, PyObject *, PyObject *) {
    return fill_alloc(type);
}

static void fill_dealloc(PyObject *op) {
    PatternFillObject *self = (PatternFillObject *)op;
    free(self->fill_type);
    free(self->fgColor);
    free(self->bgColor);
    Py_TYPE(op)->tp_free(op);
}

static int fill_init(PyObject *op, PyObject *args, PyObject *kwds) {
    PatternFillObject *self = (PatternFillObject *)op;
    static const char *kwlist[] = {"fill_type", "fgColor", "bgColor", nullptr};
    const char *fill_type = "none";
    PyObject *fg = Py_None, *bg = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|sOO", (char **)kwlist, &fill_type, &fg, &bg))
        return -1;
    if (text_replace(&self->fill_type, fill_type) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    if (store_text_value(&self->fgColor, fg, "fgColor must be a string or None") < 0) return -1;
    return store_text_value(&self->bgColor, bg, "bgColor must be a string or None");
}

static PyObject *fill_get_fill_type(PyObject *op, void *) {
    const char *t = ((PatternFillObject *)op)->fill_type;
    return PyUnicode_FromString(t ? t : "none");
}

static int fill_set_fill_type(PyObject *op, PyObject *value, void *) {
    if (refuse_delete(value) < 0) return -1;
    if (!PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "fill_type must be a string");
        return -1;
    }
    return store_text_value(&((PatternFillObject *)op)->fill_type, value, "");
}

static TextAttr FILL_FG = {offsetof(PatternFillObject, fgColor), "fgColor must be a string or None"};
static TextAttr FILL_BG = {offsetof(PatternFillObject, bgColor), "bgColor must be a string or None"};

static PyGetSetDef fill_getset[] = {
    {"fill_type", fill_get_fill_type, fill_set_fill_type, "Fill type", nullptr},
    {"fgColor", attr_get_text, attr_set_text, "Foreground color ARGB hex", &FILL_FG},
    {"bgColor", attr_get_text, attr_set_text, "Background color ARGB hex", &FILL_BG},
    {nullptr},
};

PyTypeObject PatternFillType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.PatternFill",
    .tp_basicsize = sizeof(PatternFillObject),
    .tp_dealloc = fill_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_getset = fill_getset,
    .tp_init = fill_init,
    .tp_new = fill_new,
};

// ---------------------------------------------------------------- Side

static PyObject *side_new(PyTypeObject *type, PyObject *, PyObject *) {
    return type->tp_alloc(type, 0);
}

static void side_dealloc(PyObject *op) {
    SideObject *self = (SideObject *)op;
    free(self->style);
    free(self->color);
    Py_TYPE(op)->tp_free(op);
}

static int side_init(PyObject *op, PyObject *args, PyObject *kwds) {
    SideObject *self = (SideObject *)op;
    static const char *kwlist[] = {"style", "color", nullptr};
    PyObject *style = Py_None, *color = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OO", (char **)kwlist, &style, &color))
        return -1;
    if (store_text_value(&self->style, style, "style must be a string or None") < 0) return -1;
    return store_text_value(&self->color, color, "color must be a string or None");
}

static TextAttr SIDE_STYLE = {offsetof(SideObject, style), "style must be a string or None"};
static TextAttr SIDE_COLOR = {offsetof(SideObject, color), "color must be a string or None"};

static PyGetSetDef side_getset[] = {
    {"style", attr_get_text, attr_set_text, "Border style", &SIDE_STYLE},
    {"color", attr_get_text, attr_set_text, "Color ARGB hex", &SIDE_COLOR},
    {nullptr},
};

PyTypeObject SideType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.Side",
    .tp_basicsize = sizeof(SideObject),
    .tp_dealloc = side_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_getset = side_getset,
    .tp_init = side_init,
    .tp_new = side_new,
};

// ---------------------------------------------------------------- Border

static PyObject *border_new(PyTypeObject *type, PyObject *, PyObject *) {
    return type->tp_alloc(type, 0);
}

static int border_traverse(PyObject *op, visitproc visit, void *arg) {
    BorderObject *self = (BorderObject *)op;
    Py_VISIT(self->left);
    Py_VISIT(self->right);
    Py_VISIT(self->top);
    Py_VISIT(self->bottom);
    return 0;
}

static int border_clear(PyObject *op) {
    BorderObject *self = (BorderObject *)op;
    Py_CLEAR(self->left);
    Py_CLEAR(self->right);
    Py_CLEAR(self->top);
    Py_CLEAR(self->bottom);
    return 0;
}

static void border_dealloc(PyObject *op) {
    PyObject_GC_UnTrack(op);
    border_clear(op);
    Py_TYPE(op)->tp_free(op);
}

static const char *const BORDER_SIDE_MESSAGES[4] = {
    "left must be a Side or None",
    "right must be a Side or None",
    "top must be a Side or None",
    "bottom must be a Side or None",
};

static PyObject **border_slot(BorderObject *self, int which) {
    switch (which) {
    case 0: return &self->left;
    case 1: return &self->right;
    case 2: return &self->top;
    default: return &self->bottom;
    }
}

static void border_store(BorderObject *self, int which, PyObject *value) {
    PyObject **slot = border_slot(self, which);
    PyObject *old = *slot;
    *slot = value == Py_None ? nullptr : Py_NewRef(value);
    Py_XDECREF(old);
}

static int border_init(PyObject *op, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"left", "right", "top", "bottom", nullptr};
    PyObject *sides[4] = {Py_None, Py_None, Py_None, Py_None};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OOOO", (char **)kwlist, &sides[0], &sides[1],
                                     &sides[2], &sides[3]))
        return -1;
    for (int i = 0; i < 4; i++) {
        if (sides[i] != Py_None && !PyObject_TypeCheck(sides[i], &SideType)) {
            PyErr_SetString(PyExc_TypeError, BORDER_SIDE_MESSAGES[i]);
            return -1;
        }
    }
    for (int i = 0; i < 4; i++) border_store((BorderObject *)op, i, sides[i]);
    return 0;
}

static PyObject *border_get_side(PyObject *op, void *closure) {
    PyObject *side = *border_slot((BorderObject *)op, (int)(intptr_t)closure);
    return Py_NewRef(side ? side : Py_None);
}

static int border_set_side(PyObject *op, PyObject *value, void *closure) {
    if (refuse_delete(value) < 0) return -1;
    int which = (int)(intptr_t)closure;
    if (value != Py_None && !PyObject_TypeCheck(value, &SideType)) {
        PyErr_SetString(PyExc_TypeError, BORDER_SIDE_MESSAGES[which]);
        return -1;
    }
    border_store((BorderObject *)op, which, value);
    return 0;
}

static PyGetSetDef border_getset[] = {
    {"left", border_get_side, border_set_side, "Left side", (void *)0},
    {"right", border_get_side, border_set_side, "Right side", (void *)1},
    {"top", border_get_side, border_set_side, "Top side", (void *)2},
    {"bottom", border_get_side, border_set_side, "Bottom side", (void *)3},
    {nullptr},
};

PyTypeObject BorderType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.Border",
    .tp_basicsize = sizeof(BorderObject),
    .tp_dealloc = border_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = border_traverse,
    .tp_clear = border_clear,
    .tp_getset = border_getset,
    .tp_init = border_init,
    .tp_new = border_new,
};

// ---------------------------------------------------------------- Alignment

static PyObject *alignment_new(PyTypeObject *type, PyObject *, PyObject *) {
    return type->tp_alloc(type, 0);
}

static void alignment_dealloc(PyObject *op) {
    AlignmentObject *self = (AlignmentObject *)op;
    free(self->alignment.horizontal);
    free(self->alignment.vertical);
    Py_TYPE(op)->tp_free(op);
}

static int alignment_init(PyObject *op, PyObject *args, PyObject *kwds) {
    AlignmentRecord *a = &((AlignmentObject *)op)->alignment;
    static const char *kwlist[] = {"horizontal", "vertical", "wrap_text", "indent",
                                   "text_rotation", "shrink_to_fit", nullptr};
    PyObject *horizontal = Py_None, *vertical = Py_None;
    int wrap_text = 0, indent = 0, text_rotation = 0, shrink_to_fit = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OOiiii", (char **)kwlist, &horizontal,
                                     &vertical, &wrap_text, &indent, &text_rotation,
                                     &shrink_to_fit))
        return -1;
    if (store_text_value(&a->horizontal, horizontal, "horizontal must be str or None") < 0)
        return -1;
    if (store_text_value(&a->vertical, vertical, "vertical must be str or None") < 0) return -1;
    a->wrap_text = wrap_text != 0;
    a->indent = indent;
    a->text_rotation = text_rotation;
    a->shrink_to_fit = shrink_to_fit != 0;
    return 0;
}

static TextAttr ALIGN_HORIZONTAL = {offsetof(AlignmentObject, alignment.horizontal),
                                    "horizontal must be str or None"};
static TextAttr ALIGN_VERTICAL = {offsetof(AlignmentObject, alignment.vertical),
                                  "vertical must be str or None"};

static PyGetSetDef alignment_getset[] = {
    {"horizontal", attr_get_text, attr_set_text, "Horizontal alignment", &ALIGN_HORIZONTAL},
    {"vertical", attr_get_text, attr_set_text, "Vertical alignment", &ALIGN_VERTICAL},
    {"wrap_text", attr_get_flag_u8, attr_set_flag_u8, "Wrap text",
     ATTR_OFFSET(AlignmentObject, alignment.wrap_text)},
    {"indent", attr_get_i32, attr_set_i32, "Indent", ATTR_OFFSET(AlignmentObject, alignment.indent)},
    {"text_rotation", attr_get_i32, attr_set_i32, "Text rotation",
     ATTR_OFFSET(AlignmentObject, alignment.text_rotation)},
    {"shrink_to_fit", attr_get_flag_u8, attr_set_flag_u8, "Shrink to fit",
     ATTR_OFFSET(AlignmentObject, alignment.shrink_to_fit)},
    {nullptr},
};

PyTypeObject AlignmentType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.Alignment",
    .tp_basicsize = sizeof(AlignmentObject),
    .tp_dealloc = alignment_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_getset = alignment_getset,
    .tp_init = alignment_init,
    .tp_new = alignment_new,
};

// ---------------------------------------------------------------- Cell properties

// Font sizes are kept in single precision; read back, 10.1 should be 10.1
// and not 10.100000381469727, so go through the float's shortest digits.
static double font_size_as_double(float size) {
    char digits[32];
    std::to_chars_result r = std::to_chars(digits, digits + sizeof digits - 1, size);
    if (r.ec != std::errc()) return size;
    *r.ptr = '\0';
    return strtod(digits, nullptr);
}

static CellObject *cell_entry(PyObject *self) {
    CellObject *cell = (CellObject *)self;
    if (model_check_idle(cell->model) < 0) return nullptr;
    return cell;
}

static uint16_t cell_style_id(CellObject *cell) {
    const CellRecord *rec = sheet_find_cell(cell->sheet, cell->row, cell->column);
    return rec ? rec->style_id : 0;
}

PyObject *cell_get_number_format(PyObject *self, void *) {
    CellObject *cell = cell_entry(self);
    if (!cell) return nullptr;
    return text_or_none(style_format_code_of_xf(&cell->model->styles, cell_style_id(cell)));
}

int cell_set_number_format(PyObject *self, PyObject *value, void *) {
    CellObject *cell = cell_entry(self);
    if (!cell) return -1;
    if (!value || value == Py_None) {
        CellRecord *rec = sheet_find_cell(cell->sheet, cell->row, cell->column);
        if (rec) rec->style_id = 0;
        return 0;
    }
    if (!PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "number_format must be a string");
        return -1;
    }
    const char *code = text_from_str(value);
    if (!code) return -1;
    StyleTable *t = &cell->model->styles;
    style_ensure_defaults(t);
    uint16_t id = style_xf_for_format(t, code);
    if (sheet_set_cell_style(cell->sheet, cell->row, cell->column, id) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

// The components of a cell's current format that a style assignment keeps.
// Texts are borrowed from the table; they stay valid while entries are
// appended because each text is its own allocation.
struct CellStyleParts {
    const char *code;
    uint32_t numfmt_id;  // set when the format's id has no code the table knows
    int32_t font_id, fill_id, border_id;
    AlignmentRecord alignment;
};

static void cell_style_parts(CellObject *cell, const CellRecord *rec, CellStyleParts *out) {
    memset(out, 0, sizeof *out);
    const StyleTable *t = &cell->model->styles;
    uint16_t id = rec ? rec->style_id : 0;
    const XfRecord *xf = style_get_xf(t, id);
    if (xf) {
        out->code = xf->code ? xf->code : style_format_code_of_xf(t, id);
        if (!out->code) out->numfmt_id = style_numfmt_id_of_xf(t, id);
        out->font_id = xf->font_id;
        out->fill_id = xf->fill_id;
        out->border_id = xf->border_id;
        out->alignment = xf->alignment;
    }
    // An unstyled date shows as a date only through the default date style;
    // keep it a date once it carries a format of its own.
    if (rec && rec->kind == CELL_DATE && id == 0) {
        out->code = "YYYY-MM-DD";
        out->numfmt_id = 0;
    }
}

enum StylePart { PART_FONT, PART_FILL, PART_BORDER, PART_ALIGNMENT };

static int cell_set_style_part(PyObject *self, PyObject *value, StylePart part) {
    static const char *const DELETE_MESSAGES[] = {"Cannot delete font", "Cannot delete fill",
                                                  "Cannot delete border",
                                                  "Cannot delete alignment"};
    static const char *const TYPE_MESSAGES[] = {
        "font must be a Font object or None", "fill must be a PatternFill object or None",
        "border must be a Border object or None",
        "alignment must be an Alignment object or None"};
    static PyTypeObject *const TYPES[] = {&FontType, &PatternFillType, &BorderType,
                                          &AlignmentType};
    CellObject *cell = cell_entry(self);
    if (!cell) return -1;
    if (!value) {
        PyErr_SetString(PyExc_TypeError, DELETE_MESSAGES[part]);
        return -1;
    }
    // The record stays put while the style table grows, so it is looked up once.
    CellRecord *rec = sheet_find_cell(cell->sheet, cell->row, cell->column);
    CellStyleParts parts;
    cell_style_parts(cell, rec, &parts);
    StyleTable *t = &cell->model->styles;
    style_ensure_defaults(t);
    if (value != Py_None && !PyObject_TypeCheck(value, TYPES[part])) {
        PyErr_SetString(PyExc_TypeError, TYPE_MESSAGES[part]);
        return -1;
    }
    bool given = value != Py_None;
    switch (part) {
    case PART_FONT: {
        parts.font_id = 0;
        if (given) {
            FontRecord r;
            font_record_view((FontObject *)value, &r);
            parts.font_id = (int32_t)style_find_or_add_font(t, &r);
        }
        break;
    }
    case PART_FILL: {
        parts.fill_id = 0;
        if (given) {
            FillRecord r;
            fill_record_view((PatternFillObject *)value, &r);
            parts.fill_id = (int32_t)style_find_or_add_fill(t, &r);
        }
        break;
    }
    case PART_BORDER: {
        parts.border_id = 0;
        if (given) {
            BorderRecord r;
            border_record_view((BorderObject *)value, &r);
            parts.border_id = (int32_t)style_find_or_add_border(t, &r);
        }
        break;
    }
    case PART_ALIGNMENT:
        memset(&parts.alignment, 0, sizeof parts.alignment);
        if (given) parts.alignment = ((AlignmentObject *)value)->alignment;
        break;
    }
    // A format read from a file may use a built-in locale format (currency,
    // accounting) by id alone; keep that id rather than falling back to General.
    uint16_t id = parts.numfmt_id
                      ? style_find_or_add_xf_for_id(t, parts.numfmt_id, parts.font_id,
                                                    parts.fill_id, parts.border_id,
                                                    &parts.alignment)
                      : style_find_or_add_xf(t, parts.code, parts.font_id, parts.fill_id,
                                             parts.border_id, &parts.alignment);
    if (rec) {
        rec->style_id = id;
        return 0;
    }
    if (sheet_set_cell_style(cell->sheet, cell->row, cell->column, id) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

PyObject *cell_get_font(PyObject *self, void *) {
    CellObject *cell = cell_entry(self);
    if (!cell) return nullptr;
    const StyleTable *t = &cell->model->styles;
    const XfRecord *xf = style_get_xf(t, cell_style_id(cell));
    const FontRecord *r = style_get_font(t, xf ? (uint32_t)xf->font_id : 0);
    FontObject *font = (FontObject *)font_alloc(&FontType);
    if (!font) return nullptr;
    const char *name = r ? r->name : "Calibri";
    if (name && !(font->name = text_copy(name))) {
        Py_DECREF(font);
        return PyErr_NoMemory();
    }
    if (r) {
        font->size = r->size > 0 ? font_size_as_double(r->size) : 11.0;
        font->bold = r->bold;
        font->italic = r->italic;
        font->underline = r->underline;
        if (r->color) {
            char text[9];
            argb_to_text(r->color, text);
            if (!(font->color = text_copy(text))) {
                Py_DECREF(font);
                return PyErr_NoMemory();
            }
        }
    }
    return (PyObject *)font;
}

int cell_set_font(PyObject *self, PyObject *value, void *) {
    return cell_set_style_part(self, value, PART_FONT);
}

static int copy_argb_text(char **slot, uint32_t value) {
    char text[9];
    argb_to_text(value, text);
    return (*slot = text_copy(text)) ? 0 : -1;
}

PyObject *cell_get_fill(PyObject *self, void *) {
    CellObject *cell = cell_entry(self);
    if (!cell) return nullptr;
    const StyleTable *t = &cell->model->styles;
    const XfRecord *xf = style_get_xf(t, cell_style_id(cell));
    const FillRecord *r = style_get_fill(t, xf ? (uint32_t)xf->fill_id : 0);
    PatternFillObject *fill = (PatternFillObject *)fill_alloc(&PatternFillType);
    if (!fill) return nullptr;
    if (r) {
        int failed = r->pattern_type && text_replace(&fill->fill_type, r->pattern_type) < 0;
        if (!failed && r->has_fg && r->fg_color) failed = copy_argb_text(&fill->fgColor, r->fg_color);
        if (!failed && r->has_bg && r->bg_color) failed = copy_argb_text(&fill->bgColor, r->bg_color);
        if (failed) {
            Py_DECREF(fill);
            return PyErr_NoMemory();
        }
    }
    return (PyObject *)fill;
}

int cell_set_fill(PyObject *self, PyObject *value, void *) {
    return cell_set_style_part(self, value, PART_FILL);
}

// A new Side for a stored side, or null with no error when the side has no style.
static int side_from_record(const BorderSide *s, PyObject **out) {
    *out = nullptr;
    if (!s->style) return 0;
    SideObject *side = (SideObject *)SideType.tp_alloc(&SideType, 0);
    if (!side) return -1;
    if (!(side->style = text_copy(s->style)) ||
        (s->has_color && copy_argb_text(&side->color, s->color) < 0)) {
        Py_DECREF(side);
        PyErr_NoMemory();
        return -1;
    }
    *out = (PyObject *)side;
    return 0;
}

PyObject *cell_get_border(PyObject *self, void *) {
    CellObject *cell = cell_entry(self);
    if (!cell) return nullptr;
    const StyleTable *t = &cell->model->styles;
    const XfRecord *xf = style_get_xf(t, cell_style_id(cell));
    const BorderRecord *r = style_get_border(t, xf ? (uint32_t)xf->border_id : 0);
    BorderObject *border = (BorderObject *)BorderType.tp_alloc(&BorderType, 0);
    if (!border) return nullptr;
    if (r) {
        for (int i = 0; i < 4; i++) {
            static const int SIDES[4] = {BORDER_LEFT, BORDER_RIGHT, BORDER_TOP, BORDER_BOTTOM};
            if (side_from_record(&r->sides[SIDES[i]], border_slot(border, i)) < 0) {
                Py_DECREF(border);
                return nullptr;
            }
        }
    }
    return (PyObject *)border;
}

int cell_set_border(PyObject *self, PyObject *value, void *) {
    return cell_set_style_part(self, value, PART_BORDER);
}

PyObject *cell_get_alignment(PyObject *self, void *) {
    CellObject *cell = cell_entry(self);
    if (!cell) return nullptr;
    const XfRecord *xf = style_get_xf(&cell->model->styles, cell_style_id(cell));
    AlignmentObject *obj = (AlignmentObject *)AlignmentType.tp_alloc(&AlignmentType, 0);
    if (!obj) return nullptr;
    if (xf && xf->has_alignment) {
        if (alignment_record_copy(&obj->alignment, &xf->alignment) < 0) {
            Py_DECREF(obj);
            return PyErr_NoMemory();
        }
    }
    return (PyObject *)obj;
}

int cell_set_alignment(PyObject *self, PyObject *value, void *) {
    return cell_set_style_part(self, value, PART_ALIGNMENT);
}
