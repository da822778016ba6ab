// Font, PatternFill, Side, Border and Alignment value objects, and the cell
// properties that read and register them in the workbook's style table.
#include "style_objects.h"

// Texts the format allows for each enumerated attribute.
static constexpr const char *UNDERLINES[] = {"single", "double", nullptr};
static constexpr const char *VERT_ALIGNS[] = {"superscript", "subscript", nullptr};
static constexpr const char *PATTERN_TYPES[] = {
    "none", "solid", "mediumGray", "darkGray", "lightGray", "darkHorizontal", "darkVertical",
    "darkDown", "darkUp", "darkGrid", "darkTrellis", "lightHorizontal", "lightVertical",
    "lightDown", "lightUp", "lightGrid", "lightTrellis", "gray125", "gray0625", nullptr};
static constexpr const char *BORDER_STYLES[] = {
    "none", "thin", "medium", "dashed", "dotted", "thick", "double", "hair", "mediumDashed",
    "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot", nullptr};
static constexpr const char *HORIZONTALS[] = {
    "general", "left", "center", "right", "fill", "justify", "centerContinuous", "distributed",
    nullptr};
static constexpr const char *VERTICALS[] = {"top", "center", "bottom", "justify",
                                            "distributed", nullptr};

// ---------------------------------------------------------------- Font

static constexpr ValueField FONT_FIELDS[] = {
    value_field("name", VK_TEXT, VALUE_AT(FontObject, name), "Font name")
        .record(RF_TEXT, offsetof(FontRecord, name)),
    // 0 leaves the size unset: a rule's font that keeps the cell's size.
    value_field("size", VK_FLOAT, VALUE_AT(FontObject, size), "Font size")
        .with_default(11.0).range(1, 409).or_value(0).record(RF_F32, offsetof(FontRecord, size)),
    value_field("bold", VK_BOOL, VALUE_AT(FontObject, bold), "Bold")
        .record(RF_U8, offsetof(FontRecord, bold)),
    value_field("italic", VK_BOOL, VALUE_AT(FontObject, italic), "Italic")
        .record(RF_U8, offsetof(FontRecord, italic)),
    value_field("underline", VK_CHOICE, VALUE_AT(FontObject, underline), "Underline")
        .one_of(UNDERLINES).optional().message("underline must be None, 'single', or 'double'")
        .record(RF_CHOICE_U8, offsetof(FontRecord, underline)),
    value_field("color", VK_COLOR, VALUE_AT(FontObject, color), "Color: ARGB hex, or a Color")
        .with_flags(VF_ZERO_NONE | VF_COLOR_FORMS).record(RF_COLOR, offsetof(FontRecord, color)),
    value_field("strike", VK_BOOL, VALUE_AT(FontObject, strike), "Struck through")
        .record(RF_U8, offsetof(FontRecord, strike)),
    value_field("vert_align", VK_CHOICE, VALUE_AT(FontObject, vert_align),
                "Superscript or subscript")
        .one_of(VERT_ALIGNS).optional()
        .message("vert_align must be None, 'superscript', or 'subscript'")
        .record(RF_CHOICE_U8, offsetof(FontRecord, vert_align)),
};

static constexpr ValueTypeSpec FONT_SPEC = value_spec(
    "tabrix.Font", &FontType, FONT_FIELDS,
    "Font(name=None, size=11.0, bold=False, italic=False, underline=None, color=None,\n"
    "     strike=False, vert_align=None)\n--\n\n"
    "A cell font. size is in points (1 to 409, or 0 for none); underline is None, 'single' or 'double';\n"
    "color is 6 or 8 hex digits (RRGGBB or AARRGGBB); vert_align is None, 'superscript' or\n"
    "'subscript'. cell.font returns a copy; assign it back to change the cell.");

VALUE_TYPE(FontType, FONT_SPEC, FontObject);

void font_record_view(const FontObject *font, FontRecord *out) {
    memset(out, 0, sizeof *out);
    value_record_view<FONT_SPEC>((PyObject *)font, out);
}

// ---------------------------------------------------------------- PatternFill

static constexpr ValueField FILL_FIELDS[] = {
    value_field("fill_type", VK_CHOICE, VALUE_AT(PatternFillObject, fill_type), "Fill type")
        .one_of(PATTERN_TYPES).with_default("none")
        .record(RF_TEXT, offsetof(FillRecord, pattern_type)),
    value_field("fgColor", VK_COLOR, VALUE_AT(PatternFillObject, fgColor),
                "Foreground color ARGB hex")
        .with_flags(VF_ZERO_NONE)
        .with_flags(VF_COLOR_FORMS).record(RF_COLOR, offsetof(FillRecord, fg_color)),
    value_field("bgColor", VK_COLOR, VALUE_AT(PatternFillObject, bgColor),
                "Background color ARGB hex")
        .with_flags(VF_ZERO_NONE)
        .with_flags(VF_COLOR_FORMS).record(RF_COLOR, offsetof(FillRecord, bg_color)),
};

static constexpr ValueTypeSpec FILL_SPEC = value_spec(
    "tabrix.PatternFill", &PatternFillType, FILL_FIELDS,
    "PatternFill(fill_type='none', fgColor=None, bgColor=None)\n--\n\n"
    "A cell fill: a pattern type of the format ('solid', 'gray125', ...) and its colours\n"
    "as 6 or 8 hex digits. cell.fill returns a copy; assign it back to change the cell.");

VALUE_TYPE(PatternFillType, FILL_SPEC, PatternFillObject);

void fill_record_view(const PatternFillObject *fill, FillRecord *out) {
    memset(out, 0, sizeof *out);
    value_record_view<FILL_SPEC>((PyObject *)fill, out);
}

// ---------------------------------------------------------------- Side

static constexpr ValueField SIDE_FIELDS[] = {
    value_field("style", VK_CHOICE, VALUE_AT(SideObject, style), "Line style")
        .one_of(BORDER_STYLES).optional().record(RF_TEXT, offsetof(BorderSide, style)),
    value_field("color", VK_COLOR, VALUE_AT(SideObject, color), "Color: ARGB hex, or a Color")
        .with_flags(VF_COLOR_FORMS).record(RF_COLOR, offsetof(BorderSide, color)),
};

static constexpr ValueTypeSpec SIDE_SPEC = value_spec(
    "tabrix.Side", &SideType, SIDE_FIELDS,
    "Side(style=None, color=None)\n--\n\n"
    "One side of a cell border: a line style of the format ('thin', 'double', ...) and a\n"
    "colour as 6 or 8 hex digits. A side without a style draws nothing.");

VALUE_TYPE(SideType, SIDE_SPEC, SideObject);

// ---------------------------------------------------------------- Border

static constexpr ValueField BORDER_FIELDS[] = {
    value_field("left", VK_OBJECT, VALUE_AT(BorderObject, left), "Left side").of(&SideType),
    value_field("right", VK_OBJECT, VALUE_AT(BorderObject, right), "Right side").of(&SideType),
    value_field("top", VK_OBJECT, VALUE_AT(BorderObject, top), "Top side").of(&SideType),
    value_field("bottom", VK_OBJECT, VALUE_AT(BorderObject, bottom), "Bottom side").of(&SideType),
};

static constexpr ValueTypeSpec BORDER_SPEC = value_spec(
    "tabrix.Border", &BorderType, BORDER_FIELDS,
    "Border(left=None, right=None, top=None, bottom=None)\n--\n\n"
    "A cell border of four Side objects (or None). cell.border returns a copy; assign it\n"
    "back to change the cell.");

VALUE_TYPE(BorderType, BORDER_SPEC, BorderObject);

// The sides in the order of the object's fields.
static const int BORDER_SIDE_ORDER[4] = {BORDER_LEFT, BORDER_RIGHT, BORDER_TOP, BORDER_BOTTOM};

static PyObject **border_slot(BorderObject *border, int i) {
    PyObject **slots[4] = {&border->left, &border->right, &border->top, &border->bottom};
    return slots[i];
}

void border_record_view(const BorderObject *border, BorderRecord *out) {
    memset(out, 0, sizeof *out);
    for (int i = 0; i < 4; i++) {
        PyObject *side = *border_slot((BorderObject *)border, i);
        if (side) value_record_view<SIDE_SPEC>(side, &out->sides[BORDER_SIDE_ORDER[i]]);
    }
}

// ---------------------------------------------------------------- Alignment

static constexpr ValueField ALIGNMENT_FIELDS[] = {
    value_field("horizontal", VK_CHOICE, VALUE_AT(AlignmentObject, horizontal),
                "Horizontal alignment")
        .one_of(HORIZONTALS).optional().message("horizontal must be str or None")
        .record(RF_TEXT, offsetof(AlignmentRecord, horizontal)),
    value_field("vertical", VK_CHOICE, VALUE_AT(AlignmentObject, vertical), "Vertical alignment")
        .one_of(VERTICALS).optional().message("vertical must be str or None")
        .record(RF_TEXT, offsetof(AlignmentRecord, vertical)),
    value_field("wrap_text", VK_BOOL, VALUE_AT(AlignmentObject, wrap_text), "Wrap text")
        .record(RF_U8, offsetof(AlignmentRecord, wrap_text)),
    value_field("indent", VK_INT, VALUE_AT(AlignmentObject, indent), "Indent")
        .range(0, 250).record(RF_I32, offsetof(AlignmentRecord, indent)),
    // -90..-1 are the Python side's clockwise angles; 91..180 the file's form
    // of them, as a loaded cell reads; 255 is vertical text.
    value_field("text_rotation", VK_INT, VALUE_AT(AlignmentObject, text_rotation),
                "Text rotation")
        .range(-90, 180).or_value(255).record(RF_I32, offsetof(AlignmentRecord, text_rotation)),
    value_field("shrink_to_fit", VK_BOOL, VALUE_AT(AlignmentObject, shrink_to_fit),
                "Shrink to fit")
        .record(RF_U8, offsetof(AlignmentRecord, shrink_to_fit)),
};

static constexpr ValueTypeSpec ALIGNMENT_SPEC = value_spec(
    "tabrix.Alignment", &AlignmentType, ALIGNMENT_FIELDS,
    "Alignment(horizontal=None, vertical=None, wrap_text=False, indent=0, text_rotation=0,\n"
    "          shrink_to_fit=False)\n--\n\n"
    "Cell text alignment. indent is 0 to 250; text_rotation is -90 to 180 degrees, or 255\n"
    "for vertical text. cell.alignment returns a copy; assign it back to change the cell.");

VALUE_TYPE(AlignmentType, ALIGNMENT_SPEC, AlignmentObject);

// ---------------------------------------------------------------- Cell properties

static uint16_t cell_style_id(CellObject *cell) {
    const CellRecord *rec = sheet_find_cell(cell->sheet, cell->row, cell->column);
    return rec ? rec->style_id : 0;
}

PyObject *cell_get_number_format(PyObject *self, void *) {
    CellObject *cell = (CellObject *)self;
    return text_or_none(style_format_code_of_xf(&cell->model->styles, cell_style_id(cell)));
}

// The components of a cell's current format that a style assignment keeps.
// Texts are borrowed from the table; they stay valid while entries are
// appended because each text is its own allocation.
struct CellStyleParts {
    const char *code;
    uint32_t numfmt_id;  // set when the format's id has no code the table knows
    int32_t font_id, fill_id, border_id;
    AlignmentRecord alignment;
    XfExtras extras;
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
        out->extras = xf->extras;
    }
    // An unstyled date shows as a date only through the default date style;
    // keep it a date once it carries a format of its own.
    if (rec && rec->kind == CELL_DATE && id == 0) {
        out->code = "YYYY-MM-DD";
        out->numfmt_id = 0;
    }
}

// A number format changes only the format's number format: the font, fill,
// border, alignment and the rest a loaded format carries stay as they were.
// None and deleting reset the cell to the default format.
int cell_set_number_format(PyObject *self, PyObject *value, void *) {
    CellObject *cell = (CellObject *)self;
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
    CellRecord *rec = sheet_find_cell(cell->sheet, cell->row, cell->column);
    CellStyleParts parts;
    cell_style_parts(cell, rec, &parts);
    StyleTable *t = &cell->model->styles;
    style_ensure_defaults(t);
    parts.code = code;
    parts.numfmt_id = 0;
    if (parts.extras.apply[XF_APPLY_NUMBER] == FLAG_OFF) parts.extras.apply[XF_APPLY_NUMBER] = FLAG_ON;
    uint16_t id = style_find_or_add_xf(t, parts.code, parts.font_id, parts.fill_id,
                                       parts.border_id, &parts.alignment, &parts.extras);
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

// One component of a cell format: its Python type, and how a value of it is
// registered into the parts a style assignment builds.
struct StylePart {
    const char *name;
    PyTypeObject *type;
    const char *type_message;
    void (*put)(StyleTable *t, PyObject *value, CellStyleParts *parts);  // value null: none
    int apply;  // XF_APPLY_* of the component
};

static void put_font(StyleTable *t, PyObject *value, CellStyleParts *parts) {
    FontRecord r;
    if (value) font_record_view((FontObject *)value, &r);
    parts->font_id = value ? (int32_t)style_find_or_add_font(t, &r) : 0;
}

static void put_fill(StyleTable *t, PyObject *value, CellStyleParts *parts) {
    FillRecord r;
    if (value) fill_record_view((PatternFillObject *)value, &r);
    parts->fill_id = value ? (int32_t)style_find_or_add_fill(t, &r) : 0;
}

static void put_border(StyleTable *t, PyObject *value, CellStyleParts *parts) {
    BorderRecord r;
    if (value) border_record_view((BorderObject *)value, &r);
    parts->border_id = value ? (int32_t)style_find_or_add_border(t, &r) : 0;
}

static void put_alignment(StyleTable *, PyObject *value, CellStyleParts *parts) {
    memset(&parts->alignment, 0, sizeof parts->alignment);
    if (value) value_record_view<ALIGNMENT_SPEC>(value, &parts->alignment);
}

static const StylePart FONT_PART = {"font", &FontType, "font must be a Font object or None",
                                    put_font, XF_APPLY_FONT};
static const StylePart FILL_PART = {"fill", &PatternFillType,
                                    "fill must be a PatternFill object or None", put_fill,
                                    XF_APPLY_FILL};
static const StylePart BORDER_PART = {"border", &BorderType,
                                      "border must be a Border object or None", put_border,
                                      XF_APPLY_BORDER};
static const StylePart ALIGNMENT_PART = {"alignment", &AlignmentType,
                                         "alignment must be an Alignment object or None",
                                         put_alignment, XF_APPLY_ALIGNMENT};

static int cell_set_style_part(PyObject *self, PyObject *value, const StylePart *part) {
    CellObject *cell = (CellObject *)self;
    if (!value) {
        PyErr_Format(PyExc_TypeError, "Cannot delete %s", part->name);
        return -1;
    }
    if (value != Py_None && !PyObject_TypeCheck(value, part->type)) {
        PyErr_SetString(PyExc_TypeError, part->type_message);
        return -1;
    }
    // The record stays put while the style table grows, so it is looked up once.
    CellRecord *rec = sheet_find_cell(cell->sheet, cell->row, cell->column);
    CellStyleParts parts;
    cell_style_parts(cell, rec, &parts);
    StyleTable *t = &cell->model->styles;
    style_ensure_defaults(t);
    part->put(t, value == Py_None ? nullptr : value, &parts);
    // A component the file said not to apply is applied once it is assigned.
    if (parts.extras.apply[part->apply] == FLAG_OFF) parts.extras.apply[part->apply] = FLAG_ON;
    // A format read from a file may use a built-in locale format (currency,
    // accounting) by id alone; keep that id rather than falling back to General.
    uint16_t id = parts.numfmt_id
                      ? style_find_or_add_xf_for_id(t, parts.numfmt_id, parts.font_id,
                                                    parts.fill_id, parts.border_id,
                                                    &parts.alignment, &parts.extras)
                      : style_find_or_add_xf(t, parts.code, parts.font_id, parts.fill_id,
                                             parts.border_id, &parts.alignment, &parts.extras);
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

static const XfRecord *cell_xf(PyObject *self) {
    CellObject *cell = (CellObject *)self;
    return style_get_xf(&cell->model->styles, cell_style_id(cell));
}

static const StyleTable *cell_styles(PyObject *self) {
    return &((CellObject *)self)->model->styles;
}

// The unstyled cell's font, for cells whose style has none.
static const FontRecord DEFAULT_FONT = {.name = (char *)"Calibri", .size = 11.0f};

PyObject *cell_get_font(PyObject *self, void *) {
    const XfRecord *xf = cell_xf(self);
    const FontRecord *r = style_get_font(cell_styles(self), xf ? (uint32_t)xf->font_id : 0);
    return value_from_record(&FONT_SPEC, r ? r : &DEFAULT_FONT);
}

PyObject *cell_get_fill(PyObject *self, void *) {
    const XfRecord *xf = cell_xf(self);
    const FillRecord *r = style_get_fill(cell_styles(self), xf ? (uint32_t)xf->fill_id : 0);
    static const FillRecord NO_FILL = {};
    return value_from_record(&FILL_SPEC, r ? r : &NO_FILL);
}

PyObject *cell_get_border(PyObject *self, void *) {
    const XfRecord *xf = cell_xf(self);
    const BorderRecord *r = style_get_border(cell_styles(self), xf ? (uint32_t)xf->border_id : 0);
    BorderObject *border = (BorderObject *)value_new(&BORDER_SPEC, &BorderType);
    if (!border || !r) return (PyObject *)border;
    for (int i = 0; i < 4; i++) {
        // A colour without a style is no side.
        const BorderSide *s = &r->sides[BORDER_SIDE_ORDER[i]];
        if (s->style && !(*border_slot(border, i) = value_from_record(&SIDE_SPEC, s))) {
            Py_DECREF(border);
            return nullptr;
        }
    }
    return (PyObject *)border;
}

PyObject *cell_get_alignment(PyObject *self, void *) {
    const XfRecord *xf = cell_xf(self);
    static const AlignmentRecord NO_ALIGNMENT = {};
    return value_from_record(&ALIGNMENT_SPEC,
                             xf && xf->has_alignment ? &xf->alignment : &NO_ALIGNMENT);
}

int cell_set_font(PyObject *self, PyObject *value, void *) {
    return cell_set_style_part(self, value, &FONT_PART);
}

int cell_set_fill(PyObject *self, PyObject *value, void *) {
    return cell_set_style_part(self, value, &FILL_PART);
}

int cell_set_border(PyObject *self, PyObject *value, void *) {
    return cell_set_style_part(self, value, &BORDER_PART);
}

int cell_set_alignment(PyObject *self, PyObject *value, void *) {
    return cell_set_style_part(self, value, &ALIGNMENT_PART);
}
