// The workbook's style table: number formats, fonts, fills, borders, cell
// formats (xf) and differential formats (dxf). Operations never fail: on
// exhausted memory a find-or-add returns 0 and adds nothing.
#pragma once
#include <stdint.h>

struct NumFmtRecord {
    uint32_t id;
    char *code;
};

struct AlignmentRecord {
    char *horizontal;
    char *vertical;
    int32_t indent;
    int32_t text_rotation;
    uint8_t wrap_text;
    uint8_t shrink_to_fit;
};

struct XfRecord {
    char *code;          // absent in formats made by style_set_xf
    uint32_t numfmt_id;
    int32_t font_id;
    int32_t fill_id;
    int32_t border_id;
    AlignmentRecord alignment;
    uint8_t has_alignment;
};

struct FontRecord {
    char *name;
    float size;          // points; 0 = not set
    uint32_t color;      // ARGB; 0 = no colour
    uint8_t bold;
    uint8_t italic;
    uint8_t underline;   // 0 none, 1 single, 2 double
    uint8_t strike;
    uint8_t vert_align;  // 0 baseline, 1 superscript, 2 subscript
};

struct FillRecord {
    char *pattern_type;
    uint32_t fg_color;
    uint32_t bg_color;
    uint8_t has_fg;
    uint8_t has_bg;
};

struct BorderSide {
    char *style;
    uint32_t color;
    uint8_t has_color;
};

enum { BORDER_LEFT, BORDER_RIGHT, BORDER_TOP, BORDER_BOTTOM, BORDER_DIAGONAL, BORDER_SIDES };

struct BorderRecord {
    BorderSide sides[BORDER_SIDES];  // left, right, top, bottom, diagonal
    uint8_t diagonal_up;
    uint8_t diagonal_down;
};

struct DxfRecord {
    FontRecord *font;      // owned, or null
    FillRecord *fill;
    BorderRecord *border;
};

struct StyleHashIndex;  // private lookup accelerator of the find-or-add operations

struct StyleTable {
    uint8_t *date_flags;
    uint32_t indexed_xf_count;
    uint32_t *xf_numfmt_ids;
    NumFmtRecord *numfmts;
    uint32_t numfmt_count, numfmt_capacity;
    XfRecord *xfs;
    uint32_t xf_count, xf_capacity;
    FontRecord *fonts;
    uint32_t font_count, font_capacity;
    FillRecord *fills;
    uint32_t fill_count, fill_capacity;
    BorderRecord *borders;
    uint32_t border_count, border_capacity;
    DxfRecord *dxfs;
    uint32_t dxf_count, dxf_capacity;
    StyleHashIndex *hash;  // owned; rebuilt lazily, null is always valid
};

struct BuiltinNumFmt {
    uint32_t id;
    const char *code;
};
extern const BuiltinNumFmt BUILTIN_NUMFMTS[];
extern const uint32_t BUILTIN_NUMFMT_COUNT;
constexpr uint32_t FIRST_CUSTOM_NUMFMT_ID = 164;

void style_table_init(StyleTable *t);
void style_table_free(StyleTable *t);

int style_is_date_format(const char *code);
int style_is_builtin_date_id(int32_t id);
const char *style_builtin_code(uint32_t id);  // null when not listed
// Id of the built-in format whose code this is, in any case: 1 when there
// is one, else 0.
int style_builtin_id_of_code(const char *code, uint32_t *id);
void style_resize_xf_index(StyleTable *t, uint32_t n);
void style_mark_date_xf(StyleTable *t, uint32_t i);
void style_set_xf_numfmt(StyleTable *t, uint32_t i, int32_t id);
int style_xf_is_date(const StyleTable *t, uint16_t style_id);
const char *style_format_code_of_xf(const StyleTable *t, uint16_t style_id);
void style_add_numfmt(StyleTable *t, int32_t id, const char *code);

uint32_t style_add_font(StyleTable *t, const FontRecord *r);
uint32_t style_add_fill(StyleTable *t, const FillRecord *r);
uint32_t style_add_border(StyleTable *t, const BorderRecord *r);
const FontRecord *style_get_font(const StyleTable *t, uint32_t i);
const FillRecord *style_get_fill(const StyleTable *t, uint32_t i);
const BorderRecord *style_get_border(const StyleTable *t, uint32_t i);
const DxfRecord *style_get_dxf(const StyleTable *t, uint32_t i);
const XfRecord *style_get_xf(const StyleTable *t, uint16_t style_id);

uint32_t style_find_or_add_font(StyleTable *t, const FontRecord *r);
uint32_t style_find_or_add_fill(StyleTable *t, const FillRecord *r);
uint32_t style_find_or_add_border(StyleTable *t, const BorderRecord *r);
uint16_t style_find_or_add_xf(StyleTable *t, const char *code, int32_t font_id, int32_t fill_id,
                              int32_t border_id, const AlignmentRecord *alignment);
uint16_t style_xf_for_format(StyleTable *t, const char *code);
// Number-format id of a cell-format slot; 0 when the slot is not covered.
uint32_t style_numfmt_id_of_xf(const StyleTable *t, uint16_t style_id);
// Find-or-add of a cell format that keeps a number-format id whose code the
// table does not know (built-in locale formats a file uses without listing
// them): matches only formats made here with the same id and components.
uint16_t style_find_or_add_xf_for_id(StyleTable *t, uint32_t numfmt_id, int32_t font_id,
                                     int32_t fill_id, int32_t border_id,
                                     const AlignmentRecord *alignment);
void style_set_xf(StyleTable *t, uint32_t index, int32_t font_id, int32_t fill_id,
                  int32_t border_id, const AlignmentRecord *alignment);
uint32_t style_add_dxf(StyleTable *t, const FontRecord *font, const FillRecord *fill,
                       const BorderRecord *border);
void style_ensure_defaults(StyleTable *t);
// A deep copy into an uninitialised dst, whose lookups are rebuilt when
// first used; 0, or -1 with dst left empty when memory runs out.
int style_table_copy(StyleTable *dst, const StyleTable *src);

// Deep-copy and release helpers for records that live outside the table
// (conditional-format rules, Python style objects). A copy returns 0, or -1
// with *dst left zeroed when memory runs out.
int font_record_copy(FontRecord *dst, const FontRecord *src);
int fill_record_copy(FillRecord *dst, const FillRecord *src);
int border_record_copy(BorderRecord *dst, const BorderRecord *src);
int alignment_record_copy(AlignmentRecord *dst, const AlignmentRecord *src);
void font_record_release(FontRecord *r);
void fill_record_release(FillRecord *r);
void border_record_release(BorderRecord *r);
void alignment_record_release(AlignmentRecord *r);
