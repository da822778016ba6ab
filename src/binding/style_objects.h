// Layouts of the style value objects, shared by the cell style properties and
// the conditional-formatting rules that carry a font, fill or border.
#pragma once
#include "value_type.h"
#include "../model/style_restyle.h"

struct FontObject {
    PyObject_HEAD
    char *name;
    double size;
    char *color;
    char *underline;  // "single", "double", or null
    char *vert_align;  // "superscript", "subscript", or null
    uint8_t bold;
    uint8_t italic;
    uint8_t strike;
};

struct PatternFillObject {
    PyObject_HEAD
    char *fill_type;
    char *fgColor;
    char *bgColor;
};

struct SideObject {
    PyObject_HEAD
    char *style;
    char *color;
};

struct BorderObject {
    PyObject_HEAD
    PyObject *left;  // each a Side, or null (reads as None)
    PyObject *right;
    PyObject *top;
    PyObject *bottom;
};

struct AlignmentObject {
    PyObject_HEAD
    char *horizontal;
    char *vertical;
    int32_t indent;
    int32_t text_rotation;
    uint8_t wrap_text;
    uint8_t shrink_to_fit;
};

// Records that borrow the object's texts: valid while the object lives and
// is not changed; the style table copies what it keeps.
void font_record_view(const FontObject *font, FontRecord *out);
void fill_record_view(const PatternFillObject *fill, FillRecord *out);
void border_record_view(const BorderObject *border, BorderRecord *out);

// A style bundle given to many cells at once (styles.cpp).
extern PyTypeObject CellStyleType;
PyObject *worksheet_style_range(PyObject *self, PyObject *args, PyObject *kwds);
// TypeError (-1) unless style is a CellStyle or None; `where` names the call.
int cell_style_check(PyObject *style, const char *where);
// Gives columns 0..count-1 of the row just appended to `sheet` the style
// (None: none), with formats of the table t, making a cell for each item that
// stored none. -1 with MemoryError.
int cell_style_apply_row(PyObject *style, StyleTable *t, SheetModel *sheet, uint32_t row,
                         uint32_t count);
