// The workbook's style table: number formats, fonts, fills, borders, cell
// formats (xf) and differential formats (dxf). Operations never fail: on
// exhausted memory a find-or-add returns 0 and adds nothing.
#pragma once
#include <stddef.h>
#include <stdint.h>

// A colour as the file gives it: an ARGB value, a colour of the workbook's
// theme, an entry of the indexed palette, or the program's automatic colour;
// each lightened (tint > 0) or darkened (tint < 0) by a fraction up to 1.
enum ColorKind : uint8_t { COLOR_NONE, COLOR_RGB, COLOR_THEME, COLOR_INDEXED, COLOR_AUTO };

struct ColorRecord {
    uint8_t kind;
    uint32_t value;  // ARGB, theme index or palette index; 0 for the others
    double tint;
};

int color_equal(const ColorRecord *a, const ColorRecord *b);
// The text form the style objects hold a colour in: 6 or 8 hexadecimal
// digits (an optional '#' before them; six get an opaque alpha) for a plain
// ARGB colour, else "theme:N", "indexed:N", "auto" or "rgb:AARRGGBB", each
// with ":tint" when the tint is not 0. Absent or empty text is no colour.
// 0, or -1 when the text is none of these (*out is then no colour).
int color_from_text(const char *text, ColorRecord *out);
// Room for the longest form color_to_text writes, with its NUL.
constexpr size_t COLOR_TEXT_SIZE = 48;
// Whether the text is only hexadecimal digits (a '#' before them allowed):
// a plain colour, not one of the other forms.
int color_text_is_rgb(const char *text);
// Plain ARGB colours as eight upper-case digits; no colour as "".
void color_to_text(const ColorRecord *c, char *out);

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
    // Kept from a file; the Python side does not set them.
    int32_t relative_indent;
    uint8_t justify_last_line;
    uint8_t reading_order;  // 0 context, 1 left-to-right, 2 right-to-left
};

// What a cell format carries beside its components, kept as the file gave
// it; all zero is a plain format. Flags of the file are tri-state: 0 absent,
// 1 "0", 2 "1".
enum { XF_APPLY_NUMBER, XF_APPLY_FONT, XF_APPLY_FILL, XF_APPLY_BORDER, XF_APPLY_ALIGNMENT,
       XF_APPLY_PROTECTION, XF_APPLY_KINDS };
constexpr uint8_t FLAG_ABSENT = 0, FLAG_OFF = 1, FLAG_ON = 2;

struct XfExtras {
    int32_t style_xf;     // xfId: the named style's format (0, the first, by default)
    uint8_t apply[XF_APPLY_KINDS];
    uint8_t locked;       // protection, tri-state
    uint8_t hidden;
    uint8_t quote_prefix; // tri-state
    uint8_t pivot_button;
};

struct XfRecord {
    char *code;          // absent in formats made by style_set_xf
    uint32_t numfmt_id;
    int32_t font_id;
    int32_t fill_id;
    int32_t border_id;
    AlignmentRecord alignment;
    uint8_t has_alignment;
    XfExtras extras;
    char *kept;  // the <xf> element as a file wrote it, written back as it was
};

struct FontRecord {
    char *name;
    float size;          // points; 0 = not set
    ColorRecord color;
    uint8_t bold;
    uint8_t italic;
    uint8_t underline;   // 0 none, 1 single, 2 double, 3 singleAccounting, 4 doubleAccounting
    uint8_t strike;
    uint8_t vert_align;  // 0 baseline, 1 superscript, 2 subscript
    // Kept from a file: family and charset (when their has- flag is set),
    // scheme (0 none, 1 major, 2 minor), and the outline, shadow, condense and
    // extend flags (tri-state).
    int32_t family;
    int32_t charset;
    uint8_t has_family, has_charset;
    uint8_t scheme;
    uint8_t outline, shadow, condense, extend;
    // The <font> element as a file wrote it: the save writes it back as it
    // was. Records of the table are never changed, so it stays true.
    char *kept;
};

struct FillRecord {
    char *pattern_type;
    ColorRecord fg_color;
    ColorRecord bg_color;
    // A gradient fill read from a file, its <gradientFill> element as
    // written; when set it is the fill and the pattern is not written.
    char *gradient;
    char *kept;  // the <fill> element as a file wrote it, as for fonts
};

struct BorderSide {
    char *style;
    ColorRecord color;
};

// Vertical and horizontal are the inner lines of a range, which formats of
// rules and table styles carry.
enum { BORDER_LEFT, BORDER_RIGHT, BORDER_TOP, BORDER_BOTTOM, BORDER_DIAGONAL, BORDER_VERTICAL,
       BORDER_HORIZONTAL, BORDER_SIDES };

constexpr uint8_t BORDER_READ = 0x80;

struct BorderRecord {
    BorderSide sides[BORDER_SIDES];
    uint8_t diagonal_up;
    uint8_t diagonal_down;
    uint8_t diagonals_written;  // read from a file: 1 up, 2 down given there, even as 0
    uint8_t outline;  // tri-state
    // Read from a file (BORDER_READ set): bit i set when side i was written
    // there, and the save writes just those. 0: the first five sides are.
    uint8_t sides_read;
};

struct DxfRecord {
    FontRecord *font;      // owned, or null
    FillRecord *fill;
    BorderRecord *border;
    // A format read from a file: its <dxf> element as written, which the
    // save writes back in place of the parts above (it also holds what they
    // do not: number format, alignment, protection). Null for new formats.
    char *kept;
};

// Sections of the styles part the model does not edit, each kept as its
// element was written and put back in its place on save. The prefixes they
// use are declared by the root's namespace declarations, kept first as the
// attribute text ' xmlns:x14ac="..." mc:Ignorable="..."'.
enum { STYLES_KEPT_ROOT_NAMESPACES, STYLES_KEPT_CELL_STYLE_XFS, STYLES_KEPT_CELL_STYLES,
       STYLES_KEPT_TABLE_STYLES, STYLES_KEPT_COLORS, STYLES_KEPT_EXT_LST, STYLES_KEPT_KINDS };

struct StylesKept {
    char *section[STYLES_KEPT_KINDS];  // owned, or null
};

struct StyleHashIndex;  // private lookup accelerator of the find-or-add operations

// One remembered restyle: format `from` (`date`: an unstyled date) given
// component `id` of `kind` became format `to`. kind 0 is an empty entry.
struct StyleRestyled {
    uint16_t from, to;
    uint8_t kind;  // a StyleChangeKind + 1
    uint8_t date;
    int32_t id;
};
constexpr int STYLE_RESTYLED = 4;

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
    StylesKept kept;
    StyleHashIndex *hash;  // owned; rebuilt lazily, null is always valid
    // Names this table for the life of its entries (style_table_serial); 0
    // until first asked.
    uint64_t serial;
    // The last few formats a font, fill or border gave a format
    // (model/style_restyle.cpp); cleared when a format is rewritten.
    StyleRestyled restyled[STYLE_RESTYLED];
    uint32_t restyled_next;
};

struct BuiltinNumFmt {
    uint32_t id;
    const char *code;
};
extern const BuiltinNumFmt BUILTIN_NUMFMTS[];
extern const uint32_t BUILTIN_NUMFMT_COUNT;
constexpr uint32_t FIRST_CUSTOM_NUMFMT_ID = 164;

void style_table_init(StyleTable *t);
// The record counts of the table (formats, fonts, fills, borders, number
// formats, differential formats): records are only ever added, so equal
// counts mean the same table.
constexpr uint32_t STYLE_TABLE_SIZES = 6;
inline void style_table_sizes(const StyleTable *t, uint32_t out[STYLE_TABLE_SIZES]) {
    out[0] = t->xf_count;
    out[1] = t->font_count;
    out[2] = t->fill_count;
    out[3] = t->border_count;
    out[4] = t->numfmt_count;
    out[5] = t->dxf_count;
}
void style_table_free(StyleTable *t);
// A number no other table has had in this process, the same for as long as
// this one lives: ids it handed out stay valid while the serial is the same,
// since entries are only appended (a table freed and another made at the
// same address gets a new serial).
uint64_t style_table_serial(StyleTable *t);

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
// extras null: a plain format of the first named style (xfId 0).
uint16_t style_find_or_add_xf(StyleTable *t, const char *code, int32_t font_id, int32_t fill_id,
                              int32_t border_id, const AlignmentRecord *alignment,
                              const XfExtras *extras = nullptr);
uint16_t style_xf_for_format(StyleTable *t, const char *code);
// Number-format id of a cell-format slot; 0 when the slot is not covered.
uint32_t style_numfmt_id_of_xf(const StyleTable *t, uint16_t style_id);
// Find-or-add of a cell format that keeps a number-format id whose code the
// table does not know (built-in locale formats a file uses without listing
// them): matches only formats made here with the same id and components.
uint16_t style_find_or_add_xf_for_id(StyleTable *t, uint32_t numfmt_id, int32_t font_id,
                                     int32_t fill_id, int32_t border_id,
                                     const AlignmentRecord *alignment,
                                     const XfExtras *extras = nullptr);
void style_set_xf(StyleTable *t, uint32_t index, int32_t font_id, int32_t fill_id,
                  int32_t border_id, const AlignmentRecord *alignment,
                  const XfExtras *extras = nullptr);
uint32_t style_add_dxf(StyleTable *t, const FontRecord *font, const FillRecord *fill,
                       const BorderRecord *border, const char *kept = nullptr);
// Takes the text (malloc'ed, or null) as the kept element of a cell format.
void style_keep_xf(StyleTable *t, uint32_t index, char *text);
// Takes the text (malloc'ed) as the kept section; the old one is freed.
void style_keep_section(StyleTable *t, int kind, char *text);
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
