// Layouts of the style value objects, shared by the cell style properties and
// the conditional-formatting rules that carry a font, fill or border.
#pragma once
#include "objects.h"

struct FontObject {
    PyObject_HEAD
    char *name;
    double size;
    char *color;
    uint8_t bold;
    uint8_t italic;
    uint8_t underline;  // 0 none, 1 single, 2 double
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
    PyObject *left;    // each a Side, or null (reads as None)
    PyObject *right;
    PyObject *top;
    PyObject *bottom;
};

struct AlignmentObject {
    PyObject_HEAD
    AlignmentRecord alignment;  // texts owned by the object
};

// Colour text as typed by the user ("FF0000", "#80FF0000") to ARGB; six or
// fewer digits get an opaque alpha byte. Absent or empty text gives 0.
uint32_t argb_from_text(const char *text);
// Eight upper-case hexadecimal digits into out (at least 9 bytes).
void argb_to_text(uint32_t value, char *out);

// Records that borrow the object's texts: valid while the object lives and
// is not changed; the style table copies what it keeps.
void font_record_view(const FontObject *font, FontRecord *out);
void fill_record_view(const PatternFillObject *fill, FillRecord *out);
void border_record_view(const BorderObject *border, BorderRecord *out);
