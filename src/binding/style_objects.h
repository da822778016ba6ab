// Layouts of the style value objects, shared by the cell style properties and
// the conditional-formatting rules that carry a font, fill or border.
#pragma once
#include "value_type.h"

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
