// Font, PatternFill, Side, Border and Alignment value objects, and the cell
// properties that read and register them in the workbook's style table.
#include "style_objects.h"

#include <atomic>

// Texts the format allows for each enumerated attribute.
static constexpr const char *UNDERLINES[] = {"single", "double", nullptr};
// Together with UNDERLINES this is a choice whose record member is a single byte (RF_CHOICE_U8),
// unlike the fill, border and alignment choices, which go into their records as text. The nullptr
// ends the list.
static constexpr const char *VERT_ALIGNS[] = {"superscript", "subscript", nullptr};
// "none" is a real entry here, because fill_type has no optional() and takes "none" as its default
// instead of None.
static constexpr const char *PATTERN_TYPES[] = {
    "none", "solid", "mediumGray", "darkGray", "lightGray", "darkHorizontal", "darkVertical",
    "darkDown", "darkUp", "darkGrid", "darkTrellis", "lightHorizontal", "lightVertical",
    "lightDown", "lightUp", "lightGrid", "lightTrellis", "gray125", "gray0625", nullptr};
// The text "none" and a null style are different things: border_from_record leaves out a side only
// when its style pointer is null.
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

// One spec serves both directions: font_record_view reads a Font into a FontRecord through it, and
// value_from_record builds a new Font from a record. A field without a record() mapping in
// FONT_FIELDS would therefore need handling by hand in both.
static constexpr ValueTypeSpec FONT_SPEC = value_spec(
    "tabrix.Font", &FontType, FONT_FIELDS,
    "Font(name=None, size=11.0, bold=False, italic=False, underline=None, color=None,\n"
    "     strike=False, vert_align=None)\n--\n\n"
    "A cell font. size is in points (1 to 409, or 0 for none); underline is None, 'single' or 'double';\n"
    "color is 6 or 8 hex digits (RRGGBB or AARRGGBB); vert_align is None, 'superscript' or\n"
    "'subscript'. cell.font returns a copy; assign it back to change the cell.");

VALUE_TYPE(FontType, FONT_SPEC, FontObject);

// The record is cleared first, so a member that no entry of FONT_FIELDS writes still has a
// definite value when the table looks the font up or a CellStyle copies it.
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

// Works as font_record_view does. The pattern type goes in as borrowed text, so the fill object
// has to outlive the use of the record.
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

// BORDER_FIELDS carry no record() mapping, because a side is an object of its own and not a plain
// value. border_record_view and border_from_record do the conversion by hand, side by side, with
// SIDE_SPEC.
static constexpr ValueTypeSpec BORDER_SPEC = value_spec(
    "tabrix.Border", &BorderType, BORDER_FIELDS,
    "Border(left=None, right=None, top=None, bottom=None)\n--\n\n"
    "A cell border of four Side objects (or None). cell.border returns a copy; assign it\n"
    "back to change the cell.");

VALUE_TYPE(BorderType, BORDER_SPEC, BorderObject);

// The sides in the order of the object's fields.
static const int BORDER_SIDE_ORDER[4] = {BORDER_LEFT, BORDER_RIGHT, BORDER_TOP, BORDER_BOTTOM};

// Returns the address of the slot, so the same helper serves reading a side and filling one in. i
// counts in the order left, right, top, bottom and must be 0 to 3; BORDER_SIDE_ORDER[i] gives the
// matching index in a BorderRecord, so the two orders have to change together.
static PyObject **border_slot(BorderObject *border, int i) {
    PyObject **slots[4] = {&border->left, &border->right, &border->top, &border->bottom};
    return slots[i];
}

// A side that is null is skipped and stays zeroed in the record, which border_from_record reads
// back as no side. The const is cast away only to share border_slot; nothing is written to the
// border.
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

// Styling cell after cell asks for the record after the one asked for
// last: that record and the next are tried before the search. A guess is
// checked against the position, so a stale one (another sheet, records
// moved) costs only the check.
static std::atomic<uint32_t> last_cell_index{0};

// Returns null when the sheet stores no record for the position. The result points into
// sheet->cells, so it must not be kept across a call that may add cells. The index is shared by
// all sheets and threads; relaxed order is enough because it is only a hint and no other data is
// published through it.
static CellRecord *find_cell_record(CellObject *cell) {
    SheetModel *sheet = cell->sheet;
    uint32_t guess = last_cell_index.load(std::memory_order_relaxed);
    // With a hint of 7 this tries records 7 and 8. The bound on cell_count comes first, so a hint
    // left by a larger sheet runs no iteration at all and falls through to the search.
    for (uint32_t i = guess; i < sheet->cell_count && i - guess < 2; i++) {
        CellRecord *c = &sheet->cells[i];
        if (c->row == cell->row && c->column == cell->column) {
            last_cell_index.store(i, std::memory_order_relaxed);
            return c;
        }
    }
    CellRecord *c = sheet_find_cell(sheet, cell->row, cell->column);
    // A search that finds nothing leaves the old hint in place, since there is no index to
    // remember.
    if (c) last_cell_index.store((uint32_t)(c - sheet->cells), std::memory_order_relaxed);
    return c;
}

// A position without a record has format 0, the default one, so reading a style property does not
// need to make a cell.
static uint16_t cell_style_id(CellObject *cell) {
    const CellRecord *rec = find_cell_record(cell);
    return rec ? rec->style_id : 0;
}

PyObject *cell_get_number_format(PyObject *self, void *) {
    CellObject *cell = (CellObject *)self;
    return text_or_none(style_format_code_of_xf(&cell->model->styles, cell_style_id(cell)));
}

// Gives the cell the format the change makes of its own.
static int cell_restyle(CellObject *cell, const StyleChange *change) {
    // The record stays put while the style table grows, so it is looked up once.
    CellRecord *rec = find_cell_record(cell);
    // The new format is built from the one the cell has now, or from format 0 when there is no
    // record. Whether the value is a date is passed along as well, because a date cell with no
    // format of its own is treated apart from other cells.
    uint16_t id = style_restyle(&cell->model->styles, rec ? rec->style_id : 0,
                                rec && rec->kind == CELL_DATE, change, 1);
    // An existing record only has its id replaced, which cannot fail.
    if (rec) {
        rec->style_id = id;
        return 0;
    }
    // The position holds nothing yet, so a cell has to be made to carry the format. This is the
    // step of an assignment that can run out of memory in the sheet, and it may move the records.
    if (sheet_set_cell_style(cell->sheet, cell->row, cell->column, id) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

// A number format changes only the format's number format: the font, fill,
// border, alignment and the rest a loaded format carries stay as they were.
// None and deleting reset the cell to the default format.
int cell_set_number_format(PyObject *self, PyObject *value, void *) {
    CellObject *cell = (CellObject *)self;
    // A null value is how CPython passes del cell.number_format to a setter. Both cases set the
    // whole format id to 0, so the font, fill, border and alignment go too. When there is no
    // record nothing is made, as an absent cell already reads as format 0.
    if (!value || value == Py_None) {
        CellRecord *rec = sheet_find_cell(cell->sheet, cell->row, cell->column);
        if (rec) rec->style_id = 0;
        return 0;
    }
    if (!PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "number_format must be a string");
        return -1;
    }
    // The text is borrowed from value, which the caller holds for the length of the call, so
    // change.code stays valid until cell_restyle returns.
    const char *code = text_from_str(value);
    if (!code) return -1;
    // Format 0 must exist before a change is built on top of it, so the defaults are put in before
    // cell_restyle runs.
    style_ensure_defaults(&cell->model->styles);
    StyleChange change = {};
    change.kind = STYLE_SET_NUMBER_FORMAT;
    change.code = code;
    return cell_restyle(cell, &change);
}

// One component of a cell format: its Python type, and how a value of it
// becomes the change an assignment makes.
struct StylePart {
    // Used in the message that refuses deletion; type_message is the complete text raised for a
    // value of the wrong type.
    const char *name;
    PyTypeObject *type;
    const char *type_message;
    // value null: none. `scratch` holds what the change points to.
    void (*change)(StyleTable *t, PyObject *value, StyleChange *out, AlignmentRecord *scratch);
};

// Registers the font and puts its id in the change. The view borrows texts from value, which is
// enough because the table copies what it keeps. None gives id 0, which is the default font only
// because cell_set_style_part has put the defaults in first.
static void font_change(StyleTable *t, PyObject *value, StyleChange *out, AlignmentRecord *) {
    FontRecord r;
    if (value) font_record_view((FontObject *)value, &r);
    out->kind = STYLE_SET_FONT;
    out->id = value ? (int32_t)style_find_or_add_font(t, &r) : 0;
}

// The same steps as font_change, for the fill list: a given fill is found or added, and None
// selects fill 0. The record r is filled and read only when there is a value.
static void fill_change(StyleTable *t, PyObject *value, StyleChange *out, AlignmentRecord *) {
    FillRecord r;
    if (value) fill_record_view((PatternFillObject *)value, &r);
    out->kind = STYLE_SET_FILL;
    out->id = value ? (int32_t)style_find_or_add_fill(t, &r) : 0;
}

// The same steps again for borders. The view reaches through the Border into its Side objects for
// the texts, so those must stay unchanged until the lookup has returned.
static void border_change(StyleTable *t, PyObject *value, StyleChange *out, AlignmentRecord *) {
    BorderRecord r;
    if (value) border_record_view((BorderObject *)value, &r);
    out->kind = STYLE_SET_BORDER;
    out->id = value ? (int32_t)style_find_or_add_border(t, &r) : 0;
}

static void alignment_view(PyObject *value, AlignmentRecord *out) {
    memset(out, 0, sizeof *out);
    value_record_view<ALIGNMENT_SPEC>(value, out);
}

// An alignment has no id to register, so the change carries a pointer instead. It points to
// scratch, which belongs to the caller and must live until the change has been applied. For None
// the pointer stays null, which asks for no alignment.
static void alignment_change(StyleTable *, PyObject *value, StyleChange *out,
                             AlignmentRecord *scratch) {
    out->kind = STYLE_SET_ALIGNMENT;
    out->alignment = nullptr;
    if (value) {
        alignment_view(value, scratch);
        out->alignment = scratch;
    }
}

// The table entries let one function, cell_set_style_part, serve four setters. The change function
// casts the value without checking it, so the type here must be the one that function expects.
static const StylePart FONT_PART = {"font", &FontType, "font must be a Font object or None",
                                    font_change};
static const StylePart FILL_PART = {"fill", &PatternFillType,
                                    "fill must be a PatternFill object or None", fill_change};
static const StylePart BORDER_PART = {"border", &BorderType,
                                      "border must be a Border object or None", border_change};
static const StylePart ALIGNMENT_PART = {"alignment", &AlignmentType,
                                         "alignment must be an Alignment object or None",
                                         alignment_change};

// Shared body of the font, fill, border and alignment setters. Deleting is refused here, unlike
// for number_format; assigning None is the way to reset one component while the others stay. The
// type check comes before anything touches the table, so a wrong value leaves the workbook as it
// was.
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
    StyleTable *t = &cell->model->styles;
    // The defaults go in first: a font registered into an empty table would
    // otherwise take the place of the default font.
    style_ensure_defaults(t);
    // change may point into scratch after part->change returns, so both are locals of this
    // function and outlive the call to cell_restyle.
    StyleChange change = {};
    AlignmentRecord scratch;
    part->change(t, value == Py_None ? nullptr : value, &change, &scratch);
    return cell_restyle(cell, &change);
}

// The result may be null, and the getters below test for that before they read an id from it.
static const XfRecord *cell_xf(PyObject *self) {
    CellObject *cell = (CellObject *)self;
    return style_get_xf(&cell->model->styles, cell_style_id(cell));
}

static const StyleTable *cell_styles(PyObject *self) {
    return &((CellObject *)self)->model->styles;
}

// The unstyled cell's font, for cells whose style has none.
static const FontRecord DEFAULT_FONT = {.name = (char *)"Calibri", .size = 11.0f};

// Goes from the cell to its format id, from there to the format, to the font id and to the font
// record, and builds a new Font from that. There are two fallbacks: without a format, font 0 is
// asked for, and when the table has no such font DEFAULT_FONT is used, so an unstyled cell still
// reads as Calibri 11.
PyObject *cell_get_font(PyObject *self, void *) {
    const XfRecord *xf = cell_xf(self);
    const FontRecord *r = style_get_font(cell_styles(self), xf ? (uint32_t)xf->font_id : 0);
    return value_from_record(&FONT_SPEC, r ? r : &DEFAULT_FONT);
}

// Follows the same path as cell_get_font. When the table has no such fill, a zeroed record stands
// in for it, so the caller still gets a PatternFill and not None.
PyObject *cell_get_fill(PyObject *self, void *) {
    const XfRecord *xf = cell_xf(self);
    const FillRecord *r = style_get_fill(cell_styles(self), xf ? (uint32_t)xf->fill_id : 0);
    static const FillRecord NO_FILL = {};
    return value_from_record(&FILL_SPEC, r ? r : &NO_FILL);
}

// A new Border of the record's four sides; a record null is no border.
static PyObject *border_from_record(const BorderRecord *r) {
    // A failed allocation and a null record leave by the same line: the first returns null with
    // the error, the second a Border with no sides.
    BorderObject *border = (BorderObject *)value_new(&BORDER_SPEC, &BorderType);
    if (!border || !r) return (PyObject *)border;
    for (int i = 0; i < 4; i++) {
        // A colour without a style is no side.
        const BorderSide *s = &r->sides[BORDER_SIDE_ORDER[i]];
        // The new Side goes straight into its slot, so the border owns it at once. If making one
        // fails, dropping the border is the only cleanup here, and the error is handed on.
        if (s->style && !(*border_slot(border, i) = value_from_record(&SIDE_SPEC, s))) {
            Py_DECREF(border);
            return nullptr;
        }
    }
    return (PyObject *)border;
}

// A null from style_get_border is passed on as it is; border_from_record turns it into an empty
// Border.
PyObject *cell_get_border(PyObject *self, void *) {
    const XfRecord *xf = cell_xf(self);
    return border_from_record(
        style_get_border(cell_styles(self), xf ? (uint32_t)xf->border_id : 0));
}

// The alignment is stored inside the format and not in a list of its own, so has_alignment decides
// whether it counts. Without it the cell reads as an Alignment made from a zeroed record.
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

// ---------------------------------------------------------------- CellStyle

// The components a bundle of styles gives, each null when not given; borrowed.
struct StyleParts {
    const FontRecord *font;
    const FillRecord *fill;
    const BorderRecord *border;
    const AlignmentRecord *alignment;
    const char *number_format;
};

// The changes the parts make, in the order a bundle applies them (font,
// fill, border, alignment, number format), registering the font, fill and
// border; returns how many. `out` has room for STYLE_CHANGE_KINDS.
static int style_parts_changes(StyleTable *t, const StyleParts *p, StyleChange *out) {
    // With nothing given the table is left untouched, not even the defaults are added. Callers
    // take a count of 0 as having nothing to do.
    if (!p->font && !p->fill && !p->border && !p->alignment && !p->number_format) return 0;
    // The defaults go in first, as a cell assignment puts them.
    style_ensure_defaults(t);
    // The entries are packed without gaps. For a font and a number format only, out[0] is the font
    // change, out[1] the number format change, and 2 is returned.
    int n = 0;
    if (p->font) out[n++] = {STYLE_SET_FONT, (int32_t)style_find_or_add_font(t, p->font), nullptr, nullptr};
    if (p->fill) out[n++] = {STYLE_SET_FILL, (int32_t)style_find_or_add_fill(t, p->fill), nullptr, nullptr};
    if (p->border)
        out[n++] = {STYLE_SET_BORDER, (int32_t)style_find_or_add_border(t, p->border), nullptr, nullptr};
    // This change and the next hold pointers taken from p, not copies. What p points to must
    // therefore live as long as the changes are used, whereas the font, fill and border are down
    // to plain ids by now.
    if (p->alignment) out[n++] = {STYLE_SET_ALIGNMENT, 0, p->alignment, nullptr};
    if (p->number_format) out[n++] = {STYLE_SET_NUMBER_FORMAT, 0, nullptr, p->number_format};
    return n;
}

// New cells of an appended row come in few formats (none, a date's); the
// last few a style turned into what are remembered with it.
static constexpr int CELL_STYLE_MAP = 4;

// A style made once and given to many cells: its components are copied when
// it is made, so it does not change afterwards, and what they are in a
// workbook's style table is worked out once per table.
struct CellStyleObject {
    PyObject_HEAD
    uint8_t has_font, has_fill, has_border, has_alignment;
    FontRecord font;  // owned copies
    FillRecord fill;
    BorderRecord border;
    AlignmentRecord alignment;
    char *number_format;  // owned, or null
    // The changes in the table whose serial this is (0: none worked out),
    // and the formats new cells get there.
    uint64_t serial;
    // The alignment and number format changes in here point at this object's own alignment and
    // number_format, so they stay valid for as long as the object does and need no release of
    // their own.
    StyleChange changes[STYLE_CHANGE_KINDS];
    int change_count;
    int mapped;  // entries of the map in use
    int next;    // the entry to replace when the map is full
    // The three arrays are read together: a cell whose format is map_from[i] and whose date flag
    // is map_date[i] gets the format map_to[i]. The ids mean something only in the table that
    // serial names.
    uint16_t map_from[CELL_STYLE_MAP];
    uint8_t map_date[CELL_STYLE_MAP];
    uint16_t map_to[CELL_STYLE_MAP];
};

// Turns the has_ flags back into null or non-null pointers. The flags are needed because the
// records are held by value and have no null of their own. The pointers borrow from cs, so the
// style must outlive the parts.
static StyleParts cell_style_parts(const CellStyleObject *cs) {
    StyleParts p = {};
    if (cs->has_font) p.font = &cs->font;
    if (cs->has_fill) p.fill = &cs->fill;
    if (cs->has_border) p.border = &cs->border;
    if (cs->has_alignment) p.alignment = &cs->alignment;
    p.number_format = cs->number_format;
    return p;
}

// The changes are kept for one table at a time. While the serial matches, a call is only a
// comparison; a style used in turn on two workbooks is worked out again at each switch. The
// pointer returned belongs to cs and is overwritten by the next call for a different table.
static const StyleChange *cell_style_changes(CellStyleObject *cs, StyleTable *t, int *count) {
    uint64_t serial = style_table_serial(t);
    if (cs->serial != serial) {
        StyleParts p = cell_style_parts(cs);
        cs->change_count = style_parts_changes(t, &p, cs->changes);
        cs->serial = serial;
        // The remembered formats are ids of the previous table and would give cells unrelated
        // formats in this one, so the map is emptied along with the change of serial.
        cs->mapped = cs->next = 0;
    }
    *count = cs->change_count;
    return cs->changes;
}

// Gives the format a cell of format id has after the style is applied, from the map where
// possible. It uses cs->changes as they stand, so cell_style_changes must have been called for the
// same table t beforehand.
static uint16_t cell_style_map(CellStyleObject *cs, StyleTable *t, uint16_t id, int is_date) {
    // A date is told apart only when the cell has format 0. So id 0 with and without a date take
    // two entries, while id 5 takes one for both. This counts on style_restyle giving the same
    // result either way for a format other than 0.
    uint8_t date = is_date && id == 0;
    for (int i = 0; i < cs->mapped; i++)
        if (cs->map_from[i] == id && cs->map_date[i] == date) return cs->map_to[i];
    uint16_t to = style_restyle(t, id, is_date, cs->changes, cs->change_count);
    // The first four results fill slots 0 to 3. After that next picks the slot to overwrite: the
    // fifth goes to slot 0, the sixth to slot 1, so the oldest entry is the one replaced.
    int slot = cs->mapped < CELL_STYLE_MAP ? cs->mapped++ : cs->next++ % CELL_STYLE_MAP;
    cs->map_from[slot] = id;
    cs->map_date[slot] = date;
    cs->map_to[slot] = to;
    return to;
}

// Has to come before cell_style_apply_row or a cast to CellStyleObject, as neither checks the type
// again. None passes because both users take it as no style.
int cell_style_check(PyObject *style, const char *where) {
    if (style == Py_None || PyObject_TypeCheck(style, &CellStyleType)) return 0;
    PyErr_Format(PyExc_TypeError, "%s: style must be a CellStyle or None, not %.200s", where,
                 Py_TYPE(style)->tp_name);
    return -1;
}

int cell_style_apply_row(PyObject *style, StyleTable *t, SheetModel *sheet, uint32_t row,
                         uint32_t count) {
    if (style == Py_None || !count) return 0;
    CellStyleObject *cs = (CellStyleObject *)style;
    int n;
    // Called for its effect on cs as much as for the count: it brings the changes and the map in
    // line with t before cell_style_map uses them. A style without components stops right after,
    // so no cells are made for the None items of the row.
    cell_style_changes(cs, t, &n);
    if (!n) return 0;
    // A row of values without None is the run of records that ends the array.
    CellRecord *cells = sheet->cells;
    // Walks back from the end of the array over the records of this row; k ends at the first of
    // them, or at end if the row stored nothing.
    uint32_t end = sheet->cell_count, k = end;
    while (k > 0 && cells[k - 1].row == row) k--;
    // As many records as items, the last in column count - 1, means no gaps, given that a row's
    // records are in column order. Appending (1, 2, 3) leaves 3 records ending in column 2 and
    // passes; (1, None, 3) leaves 2 and goes to the loop below. As count is at least 1 here, an
    // empty array fails the first test and cells[end - 1] is not read.
    if (end - k == count && cells[end - 1].column == count - 1) {
        for (uint32_t i = k; i < end; i++)
            cells[i].style_id = cell_style_map(cs, t, cells[i].style_id, cells[i].kind == CELL_DATE);
        return 0;
    }
    // None stored no record: the cell is made, as assigning to it would.
    for (uint32_t col = 0; col < count; col++) {
        // The record is looked up anew for each column, because making a cell for an earlier one
        // may have moved the array. The pointer cells from above must not be used in this loop.
        CellRecord *rec = sheet_find_cell(sheet, row, (uint16_t)col);
        if (rec) {
            rec->style_id = cell_style_map(cs, t, rec->style_id, rec->kind == CELL_DATE);
        } else if (sheet_set_cell_style(sheet, row, (uint16_t)col, cell_style_map(cs, t, 0, 0)) < 0) {
            // Columns handled before the failure keep the style they were given; nothing is
            // undone.
            PyErr_NoMemory();
            return -1;
        }
    }
    return 0;
}

// The value checks of a bundle's components: each None (not given) or of
// its type; `where` names the call in the message.
static int check_part(PyObject *value, PyTypeObject *type, const char *where, const char *name,
                      const char *type_name) {
    // PyObject_TypeCheck also accepts subtypes, so a subclass of str passes as a number format.
    if (value == Py_None || PyObject_TypeCheck(value, type)) return 0;
    PyErr_Format(PyExc_TypeError, "%s: %s must be %s or None, not %.200s", where, name, type_name,
                 Py_TYPE(value)->tp_name);
    return -1;
}

// Views of given components: records that borrow the objects' texts.
struct PartViews {
    // A StyleParts filled by view_parts points into these records, so the two have to be kept side
    // by side for the same lifetime.
    FontRecord font;
    FillRecord fill;
    BorderRecord border;
    AlignmentRecord alignment;
};

// Checks the components and puts a view of each given one into parts
// (leaving the others as they are); -1 with TypeError or ValueError.
static int view_parts(const char *where, PyObject *font, PyObject *fill, PyObject *border,
                      PyObject *alignment, PyObject *number_format, PartViews *views,
                      StyleParts *parts) {
    // The five type checks run before the first view is made, so a wrong type in a late argument
    // leaves parts as it was.
    if (check_part(font, &FontType, where, "font", "a Font") < 0 ||
        check_part(fill, &PatternFillType, where, "fill", "a PatternFill") < 0 ||
        check_part(border, &BorderType, where, "border", "a Border") < 0 ||
        check_part(alignment, &AlignmentType, where, "alignment", "an Alignment") < 0 ||
        check_part(number_format, &PyUnicode_Type, where, "number_format", "a str") < 0)
        return -1;
    // The text is borrowed from the str object, which must stay alive while parts is in use. A
    // null means the str could not be taken as text, and the exception is already set.
    if (number_format != Py_None && !(parts->number_format = text_from_str(number_format)))
        return -1;
    // None means not given, so parts->font keeps what the caller put there. worksheet_style_range
    // relies on this to lay named components over those of a style.
    if (font != Py_None) {
        font_record_view((FontObject *)font, &views->font);
        parts->font = &views->font;
    }
    if (fill != Py_None) {
        fill_record_view((PatternFillObject *)fill, &views->fill);
        parts->fill = &views->fill;
    }
    if (border != Py_None) {
        border_record_view((BorderObject *)border, &views->border);
        parts->border = &views->border;
    }
    if (alignment != Py_None) {
        alignment_view(alignment, &views->alignment);
        parts->alignment = &views->alignment;
    }
    return 0;
}

// Releases without looking at the has_ flags, since cell_style_new drops a part-made object before
// it sets them. Components that were not given are still zeroed from the allocation, and free
// accepts null.
static void cell_style_dealloc(PyObject *op) {
    CellStyleObject *cs = (CellStyleObject *)op;
    font_record_release(&cs->font);
    fill_record_release(&cs->fill);
    border_record_release(&cs->border);
    alignment_record_release(&cs->alignment);
    free(cs->number_format);
    Py_TYPE(op)->tp_free(op);
}

// The order is shared: cell_style_new parses by it, and cell_style_repr pairs entry i with item i
// of the tuple from cell_style_args. A new component has to take the same place in
// cell_style_getset.
static const char *const CELL_STYLE_KEYWORDS[] = {"font", "fill", "border", "alignment",
                                                  "number_format", nullptr};

static PyObject *cell_style_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    PyObject *font = Py_None, *fill = Py_None, *border = Py_None, *alignment = Py_None,
             *number_format = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OOOOO:CellStyle", (char **)CELL_STYLE_KEYWORDS,
                                     &font, &fill, &border, &alignment, &number_format))
        return nullptr;
    PartViews views;
    StyleParts parts = {};
    // The arguments are checked before the object is allocated, so a wrong value needs no cleanup.
    // The views borrow from the arguments and serve only until the copies below are made.
    if (view_parts("CellStyle()", font, fill, border, alignment, number_format, &views, &parts) < 0)
        return nullptr;
    // Every field starts zeroed, so one decref releases a part-made object.
    CellStyleObject *cs = (CellStyleObject *)type->tp_alloc(type, 0);
    if (!cs) return nullptr;
    // The copies are all attempted and failures gathered, so there is a single exit for running
    // out of memory. The record copies report failure with a negative result, text_copy with null.
    int failed = 0;
    if (parts.font) failed |= font_record_copy(&cs->font, parts.font) < 0;
    if (parts.fill) failed |= fill_record_copy(&cs->fill, parts.fill) < 0;
    if (parts.border) failed |= border_record_copy(&cs->border, parts.border) < 0;
    if (parts.alignment) failed |= alignment_record_copy(&cs->alignment, parts.alignment) < 0;
    if (parts.number_format) failed |= !(cs->number_format = text_copy(parts.number_format));
    if (failed) {
        Py_DECREF(cs);
        return PyErr_NoMemory();
    }
    // The flags are set last, when the copies are complete. serial stays 0 from the allocation, so
    // the first use on a table works the changes out.
    cs->has_font = parts.font != nullptr;
    cs->has_fill = parts.fill != nullptr;
    cs->has_border = parts.border != nullptr;
    cs->has_alignment = parts.alignment != nullptr;
    return (PyObject *)cs;
}

// Builds a new Font each time, so changing the one returned leaves the style as it is. That keeps
// the hash and the changes already worked out valid.
static PyObject *cell_style_get_font(PyObject *op, void *) {
    CellStyleObject *cs = (CellStyleObject *)op;
    if (!cs->has_font) Py_RETURN_NONE;
    return value_from_record(&FONT_SPEC, &cs->font);
}

static PyObject *cell_style_get_fill(PyObject *op, void *) {
    CellStyleObject *cs = (CellStyleObject *)op;
    if (!cs->has_fill) Py_RETURN_NONE;
    return value_from_record(&FILL_SPEC, &cs->fill);
}

// The border comes back through border_from_record, so a side that was given a colour but no style
// reads as None. Comparison, hash and repr go through this getter and see the same.
static PyObject *cell_style_get_border(PyObject *op, void *) {
    CellStyleObject *cs = (CellStyleObject *)op;
    if (!cs->has_border) Py_RETURN_NONE;
    return border_from_record(&cs->border);
}

static PyObject *cell_style_get_alignment(PyObject *op, void *) {
    CellStyleObject *cs = (CellStyleObject *)op;
    if (!cs->has_alignment) Py_RETURN_NONE;
    return value_from_record(&ALIGNMENT_SPEC, &cs->alignment);
}

static PyObject *cell_style_get_number_format(PyObject *op, void *) {
    return text_or_none(((CellStyleObject *)op)->number_format);
}

// No entry has a setter, so the attributes are read-only. The first five entries must stay in
// constructor order, because cell_style_args calls them by index.
static PyGetSetDef cell_style_getset[] = {
    {"font", cell_style_get_font, nullptr, "The Font given, or None", nullptr},
    {"fill", cell_style_get_fill, nullptr, "The PatternFill given, or None", nullptr},
    {"border", cell_style_get_border, nullptr, "The Border given, or None", nullptr},
    {"alignment", cell_style_get_alignment, nullptr, "The Alignment given, or None", nullptr},
    {"number_format", cell_style_get_number_format, nullptr, "The number format given, or None",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The components in constructor order, None where not given.
static PyObject *cell_style_args(PyObject *op) {
    // This tuple is the one view of a style that repr, comparison, hash and pickling share.
    // Passing its items as positional arguments to the constructor makes an equal style.
    PyObject *items[5] = {};
    for (int i = 0; i < 5; i++) {
        // On failure only the items before i are held, and those are dropped; the getter has set
        // the exception.
        if (!(items[i] = cell_style_getset[i].get(op, nullptr))) {
            for (int j = 0; j < i; j++) Py_DECREF(items[j]);
            return nullptr;
        }
    }
    // PyTuple_Pack takes references of its own, so the five held here are dropped whether or not
    // it succeeded. A null t goes to the caller with the error set.
    PyObject *t = PyTuple_Pack(5, items[0], items[1], items[2], items[3], items[4]);
    for (PyObject *o : items) Py_DECREF(o);
    return t;
}

// Shows only the components given, as in CellStyle(number_format='0.00'), and CellStyle() when
// there are none. Each value is written with its own repr.
static PyObject *cell_style_repr(PyObject *op) {
    PyObject *args = cell_style_args(op);
    if (!args) return nullptr;
    PyObject *parts = PyList_New(0);
    for (int i = 0; parts && i < 5; i++) {
        PyObject *v = PyTuple_GET_ITEM(args, i);
        if (v == Py_None) continue;
        PyObject *s = PyUnicode_FromFormat("%s=%R", CELL_STYLE_KEYWORDS[i], v);
        // Clearing parts both releases the list and ends the loop through its condition. s is
        // dropped on either path, since the list holds its own reference.
        if (!s || PyList_Append(parts, s) < 0) Py_CLEAR(parts);
        Py_XDECREF(s);
    }
    Py_DECREF(args);
    if (!parts) return nullptr;
    PyObject *sep = PyUnicode_FromString(", ");
    PyObject *joined = sep ? PyUnicode_Join(sep, parts) : nullptr;
    Py_XDECREF(sep);
    Py_DECREF(parts);
    if (!joined) return nullptr;
    PyObject *r = PyUnicode_FromFormat("CellStyle(%U)", joined);
    Py_DECREF(joined);
    return r;
}

// Two styles are equal when their component tuples are; the changes and map worked out for a table
// play no part. Ordering and comparison with other types are left to Python through
// NotImplemented. If one of the tuples cannot be made, r stays null and the error passes on.
static PyObject *cell_style_richcompare(PyObject *a, PyObject *b, int op) {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(b, &CellStyleType))
        Py_RETURN_NOTIMPLEMENTED;
    PyObject *x = cell_style_args(a);
    PyObject *y = x ? cell_style_args(b) : nullptr;
    PyObject *r = y ? PyObject_RichCompare(x, y, op) : nullptr;
    Py_XDECREF(x);
    Py_XDECREF(y);
    return r;
}

// Immutable, so it hashes by its components.
static Py_hash_t cell_style_hash(PyObject *op) {
    // Hashing the same tuple that comparison uses keeps equal styles at equal hashes. A component
    // that cannot be hashed makes this fail with that component's error, and -1 is the value that
    // signals it.
    PyObject *args = cell_style_args(op);
    if (!args) return -1;
    Py_hash_t h = PyObject_Hash(args);
    Py_DECREF(args);
    return h;
}

// Unpickling calls the type with the component tuple, so the copy starts without any changes
// worked out. The N format hands over the reference to args, which is why there is no decref here,
// while O takes a new one on the type.
static PyObject *cell_style_reduce(PyObject *op, PyObject *) {
    PyObject *args = cell_style_args(op);
    if (!args) return nullptr;
    return Py_BuildValue("(ON)", (PyObject *)Py_TYPE(op), args);
}

static PyMethodDef cell_style_methods[] = {
    {"__reduce__", cell_style_reduce, METH_NOARGS, "Pickling support."},
    {nullptr, nullptr, 0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the type cannot be subclassed, so a PyObject_TypeCheck against it
// accepts CellStyle objects only. The first part of the doc text, down to the dashes, is what
// CPython takes as the signature for help() and inspect.
PyTypeObject CellStyleType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.CellStyle",
    .tp_basicsize = sizeof(CellStyleObject),
    .tp_dealloc = cell_style_dealloc,
    .tp_repr = cell_style_repr,
    .tp_hash = cell_style_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "CellStyle(font=None, fill=None, border=None, alignment=None, number_format=None)\n"
              "--\n\n"
              "A style to give many cells at once, through ws.style_range(ref, style=...) or\n"
              "ws.append(row, style=...). Each cell gets the components given, as assigning\n"
              "cell.font, cell.fill, cell.border, cell.alignment and cell.number_format in that\n"
              "order would; the others stay as the cell has them. The components are copied\n"
              "when the style is made.",
    .tp_richcompare = cell_style_richcompare,
    .tp_methods = cell_style_methods,
    .tp_getset = cell_style_getset,
    .tp_new = cell_style_new,
};

// ---------------------------------------------------------------- style_range

// New cells one call may make: a style on whole columns makes a million a
// column, and more than this is sooner a mistake than a wish.
static constexpr uint64_t MAX_STYLED_NEW_CELLS = (uint64_t)1 << 27;

// Works in three stages: the style and the named components are gathered into one StyleParts, the
// range text is parsed and the number of new cells bounded, and only then are the changes
// registered and applied to the area. An error in the first two stages leaves the workbook
// unchanged.
PyObject *worksheet_style_range(PyObject *op, PyObject *args, PyObject *kwds) {
    WorksheetObject *self = (WorksheetObject *)op;
    static const char *keywords[] = {"cell_range", "font",          "fill",  "border",
                                     "alignment",  "number_format", "style", nullptr};
    PyObject *ref, *font = Py_None, *fill = Py_None, *border = Py_None, *alignment = Py_None,
                   *number_format = Py_None, *style = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|OOOOOO:style_range", (char **)keywords, &ref,
                                     &font, &fill, &border, &alignment, &number_format, &style))
        return nullptr;
    const char *where = "style_range()";
    if (!PyUnicode_Check(ref)) {
        PyErr_Format(PyExc_TypeError, "%s: cell_range must be a str, not %.200s", where,
                     Py_TYPE(ref)->tp_name);
        return nullptr;
    }
    if (cell_style_check(style, where) < 0) return nullptr;
    StyleParts parts = {};
    // The parts point into the style object, which the call's arguments keep alive until the
    // return.
    if (style != Py_None) parts = cell_style_parts((CellStyleObject *)style);
    // Components given by name take the place of the style's.
    PartViews views;
    // A named component replaces the style's whole: with a style giving a font and a fill,
    // font=Font(bold=True) sets that font entire and keeps the fill. Passing None does not remove
    // a component of the style, as None counts as not given.
    if (view_parts(where, font, fill, border, alignment, number_format, &views, &parts) < 0)
        return nullptr;
    Py_ssize_t n;
    const char *text = PyUnicode_AsUTF8AndSize(ref, &n);
    if (!text) return nullptr;
    CellRange area;
    int shape = RANGE_CELLS;
    // The length from Python counts embedded null characters, so a text with one inside, such as
    // an A1 followed by a null and more, is turned away before parsing.
    int rc = memchr(text, '\0', (size_t)n)
                 ? CELLREF_INVALID
                 : cellref_parse_area(text, (size_t)n, CELLREF_DOLLAR, &area, &shape);
    // A well-formed reference beyond the last cell gets a message of its own; other failures share
    // the general one below, which shows the accepted forms.
    if (rc == CELLREF_PAST_LIMIT) {
        PyErr_Format(PyExc_ValueError,
                     "%s: range outside the sheet: %R (the last cell is " LAST_CELL_TEXT ")",
                     where, ref);
        return nullptr;
    }
    if (rc != CELLREF_OK) {
        PyErr_Format(PyExc_ValueError,
                     "%s: invalid range %R (cells 'A1:B2', columns 'A:C' or rows '1:5')", where,
                     ref);
        return nullptr;
    }
    // Counts the positions of the area that have no cell yet, before anything is registered or
    // made. The limit, 1 shifted by 27, is 134217728: at 1048576 rows a column that is exactly 128
    // empty columns, which still pass, while 129 are refused. Cells that already exist do not
    // count.
    uint64_t missing = sheet_area_missing_cells(self->sheet, &area);
    if (missing > MAX_STYLED_NEW_CELLS) {
        PyErr_Format(PyExc_MemoryError,
                     "%s: styling %R would make %llu new cells; at most %llu can be made at once",
                     where, ref, (unsigned long long)missing,
                     (unsigned long long)MAX_STYLED_NEW_CELLS);
        return nullptr;
    }
    StyleTable *t = &self->model->styles;
    StyleChange changes[STYLE_CHANGE_KINDS];
    // The changes are worked out here for this call and not taken from the style's own cache,
    // since named components may have been mixed in. Their alignment and number format pointers
    // lead into views, the style or the argument str, which last until the function returns.
    int count = style_parts_changes(t, &parts, changes);
    // With no components the count is 0 and the area is left alone, so the call makes no empty
    // cells.
    if (count && sheet_restyle_area(self->sheet, t, &area, changes, count) < 0)
        return PyErr_NoMemory();
    Py_RETURN_NONE;
}
