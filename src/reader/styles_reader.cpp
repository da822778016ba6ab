// The styles part: number formats, fonts, fills, borders, cell formats and
// differential formats, each kept at its position in the file so that the
// style ids of cells and the dxf ids of rules stay valid. What the model does
// not edit (named styles, table styles, the palette, extensions, gradient
// fills, whole differential formats) is kept as the file wrote it: the
// parser says where each such element starts and ends in the part.
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include "reader.h"
#include "../support/hash_table.h"
#include "../support/mem.h"

// Turns the styles part into entries of a StyleTable with a state machine driven by expat's tag
// callbacks. styles_start uses the current context to decide which scratch record in StylesState
// an element fills; styles_end hands the finished record to the table and steps the context back
// to the enclosing list. Number formats take another path: they are collected in an indexed list,
// consulted as cell formats open, and passed to the table after a successful parse. A custom date
// format is therefore recognised only if its numFmt comes before the xf that uses it.
enum StylesContext : uint32_t {
    CTX_NONE,
    CTX_NUMFMTS,
    CTX_FONTS,
    CTX_FONT,
    CTX_FILLS,
    CTX_FILL,
    CTX_BORDERS,
    CTX_BORDER,
    CTX_CELL_XFS,
    CTX_XF,
    CTX_DXFS,
    CTX_DXF,
    CTX_DXF_FONT,
    CTX_DXF_FILL,
    CTX_DXF_BORDER,
};

// Owns code, which parse_styles frees. is_date is worked out once on recording, so cell formats
// sharing the id need no further look at the code.
struct RecordedFormat {
    int32_t id;
    int32_t is_date;
    char *code;
};

// A kept element being read: where it starts in the part, its depth, and
// what it becomes.
enum KeptTarget : uint8_t { KEEP_NONE, KEEP_SECTION, KEEP_GRADIENT };

struct StylesState {
    StyleTable *table;
    XML_Parser parser;
    const char *data;
    size_t size;
    uint32_t depth;          // of the element being started or ended, root 1
    uint32_t keep_depth;     // of the kept element open, 0 when none
    size_t keep_start;
    KeptTarget keep_target;
    int keep_section;        // STYLES_KEPT_*, for KEEP_SECTION
    // A font, fill, border, cell format or differential format is read as
    // usual and its element kept as well, so the save writes it as the file
    // did.
    uint32_t record_depth;   // 0 when none is open
    size_t record_start;
    char *record_kept;       // of the element just ended, until it is added
    uint8_t can_keep;        // the part is UTF-8, so its bytes can be copied
    RecordedFormat *formats;
    uint32_t format_count;
    uint32_t format_capacity;
    // From id to the position of the first format recorded with it, so
    // cell formats and repeated ids cost no search of the whole list.
    HashTable<uint32_t> format_index;
    uint32_t context;
    uint32_t xf_index;
    FontRecord font;
    FillRecord fill;
    BorderRecord border;
    BorderSide *side;
    int32_t xf_font, xf_fill, xf_border;
    AlignmentRecord alignment;
    int has_alignment;
    XfExtras xf_extras;
    FontRecord dxf_font;
    FillRecord dxf_fill;
    BorderRecord dxf_border;
    int has_font, has_fill, has_border;
    // Set when the table could not take an entry: later entries would land
    // at the wrong positions, so none is added after it.
    int fonts_full, fills_full, borders_full, dxfs_full;
    int failed;   // memory ran out: the part is not read whole
};

// Missing or non-numeric text gives 0, and values outside the range are clamped: "3000000000"
// becomes 2147483647, whether strtol or the tests below do the limiting.
static int32_t read_i32(const char *v) {
    if (!v) return 0;
    long x = strtol(v, nullptr, 10);
    if (x > INT32_MAX) return INT32_MAX;
    if (x < INT32_MIN) return INT32_MIN;
    return (int32_t)x;
}

// Styles use their own flag rule: exactly "1" or "true".
static int strict_bool(const char *v) {
    return v && (strcmp(v, "1") == 0 || strcmp(v, "true") == 0);
}

static void set_text(char **slot, const char *v, int *failed) {
    if (text_replace(slot, v) != 0) *failed = 1;
}

static uint8_t tri_state(const char *v) {
    if (!v) return FLAG_ABSENT;
    return strict_bool(v) ? FLAG_ON : FLAG_OFF;
}

// The colour a <color>, <fgColor> or <bgColor> gives; an element with none
// of the attributes leaves *c as it was.
void read_color_attrs(const char **attrs, ColorRecord *c) {
    const char *rgb = xml_attr(attrs, "rgb");
    const char *theme = xml_attr(attrs, "theme");
    const char *indexed = xml_attr(attrs, "indexed");
    const char *tint = xml_attr(attrs, "tint");
    ColorRecord r = {};
    if (rgb) {
        r.kind = COLOR_RGB;
        r.value = (uint32_t)strtoul(rgb, nullptr, 16);
        // Six digits say nothing of alpha: the colour is opaque.
        if (strlen(rgb) <= 6) r.value |= 0xFF000000u;
    } else if (theme) {
        r.kind = COLOR_THEME;
        r.value = (uint32_t)strtoul(theme, nullptr, 10);
    } else if (indexed) {
        r.kind = COLOR_INDEXED;
        r.value = (uint32_t)strtoul(indexed, nullptr, 10);
    } else if (strict_bool(xml_attr(attrs, "auto"))) {
        r.kind = COLOR_AUTO;
    } else {
        return;
    }
    if (tint) {
        double v = strtod(tint, nullptr);
        if (isfinite(v) && v >= -1 && v <= 1) r.tint = v;
    }
    *c = r;
}

// The bytes of the element whose end is being read, from keep_start; null
// with failed set when memory runs out.
static char *kept_bytes(StylesState *s) {
    XML_Index at = XML_GetCurrentByteIndex(s->parser);
    int count = XML_GetCurrentByteCount(s->parser);
    if (at < 0 || (size_t)at + (size_t)count > s->size || (size_t)at + (size_t)count < s->keep_start)
        return nullptr;
    size_t end = (size_t)at + (size_t)count;
    char *text = (char *)malloc(end - s->keep_start + 1);
    if (!text) {
        s->failed = 1;
        return nullptr;
    }
    memcpy(text, s->data + s->keep_start, end - s->keep_start);
    text[end - s->keep_start] = '\0';
    return text;
}

static void record_begin(StylesState *s) {
    XML_Index at = s->can_keep ? XML_GetCurrentByteIndex(s->parser) : -1;
    if (at < 0) return;
    s->record_depth = s->depth;
    s->record_start = (size_t)at;
}

// At the end of the element record_begin was called for.
static void record_end(StylesState *s) {
    s->record_depth = 0;
    size_t start = s->keep_start;
    s->keep_start = s->record_start;
    free(s->record_kept);
    s->record_kept = kept_bytes(s);
    s->keep_start = start;
}

static void keep_begin(StylesState *s, KeptTarget target, int section) {
    if (!s->can_keep) return;
    XML_Index at = XML_GetCurrentByteIndex(s->parser);
    if (at < 0) return;
    s->keep_depth = s->depth;
    s->keep_start = (size_t)at;
    s->keep_target = target;
    s->keep_section = section;
}

// Appends ' name="value"' to a growing text, the value escaped as an attribute.
// The root's prefixed namespace declarations and what it says may be
// ignored, which the kept elements may rely on.
static void keep_root_namespaces(StylesState *s, const char **attrs) {
    TextBuf b = {};
    for (int i = 0; attrs[i]; i += 2) {
        const char *name = attrs[i];
        int wanted = strncmp(name, "xmlns:", 6) == 0 || strcmp(xml_local_name(name), "Ignorable") == 0;
        if (wanted) textbuf_append_attr(&b, name, attrs[i + 1]);
    }
    if (b.failed) s->failed = 1;
    if (b.length && !b.failed)
        style_keep_section(s->table, STYLES_KEPT_ROOT_NAMESPACES, textbuf_take(&b, nullptr));
    textbuf_free(&b);
}

static int kept_section_of(const char *local) {
    if (strcmp(local, "cellStyleXfs") == 0) return STYLES_KEPT_CELL_STYLE_XFS;
    if (strcmp(local, "cellStyles") == 0) return STYLES_KEPT_CELL_STYLES;
    if (strcmp(local, "tableStyles") == 0) return STYLES_KEPT_TABLE_STYLES;
    if (strcmp(local, "colors") == 0) return STYLES_KEPT_COLORS;
    if (strcmp(local, "extLst") == 0) return STYLES_KEPT_EXT_LST;
    return -1;
}

// Zeroing after the release drops the stale pointers, so the same record can be cleared again, as
// parse_styles does at the end.
static void clear_font(FontRecord *f) {
    font_record_release(f);
    memset(f, 0, sizeof *f);
}

static void clear_fill(FillRecord *f) {
    fill_record_release(f);
    memset(f, 0, sizeof *f);
}

static void clear_border(BorderRecord *b) {
    border_record_release(b);
    memset(b, 0, sizeof *b);
}

static void clear_alignment(AlignmentRecord *a) {
    alignment_record_release(a);
    memset(a, 0, sizeof *a);
}

static const RecordedFormat *find_format(const StylesState *s, int32_t id) {
    const uint32_t *at = s->format_index.find(hash_u64((uint64_t)(uint32_t)id),
                                              [&](uint32_t k) { return s->formats[k].id == id; });
    return at ? &s->formats[*at] : nullptr;
}

// A file that gives one id twice means the first: it decides which cells
// are dates, and only it is kept.
static void record_numfmt(StylesState *s, const char **attrs) {
    const char *idv = xml_attr(attrs, "numFmtId");
    const char *code = xml_attr(attrs, "formatCode");
    if (!idv || !code) return;
    int32_t id = read_i32(idv);
    if (find_format(s, id)) return;
    char *copy = nullptr;
    if (s->format_index.reserve(1) != 0 ||
        array_reserve_one(&s->formats, s->format_count, &s->format_capacity, 16) != 0 ||
        !(copy = text_copy(code))) {
        s->failed = 1;
        return;
    }
    RecordedFormat *f = &s->formats[s->format_count];
    f->id = id;
    f->is_date = style_is_date_format(code);
    f->code = copy;
    s->format_index.insert(hash_u64((uint64_t)(uint32_t)id), s->format_count++);  // reserved
}

// A font flag without val is on; val turns it off only by saying so.
static uint8_t font_flag(const char **attrs) {
    const char *v = xml_attr(attrs, "val");
    // Text other than these three counts as on, unlike strict_bool, where unknown text is off.
    return !(v && (strcmp(v, "0") == 0 || strcmp(v, "false") == 0 || strcmp(v, "off") == 0));
}

static void font_child(FontRecord *f, const char *local, const char **attrs, int *failed) {
    if (strcmp(local, "b") == 0) {
        f->bold = font_flag(attrs);
    } else if (strcmp(local, "i") == 0) {
        f->italic = font_flag(attrs);
    } else if (strcmp(local, "u") == 0) {
        const char *v = xml_attr(attrs, "val");
        if (v && strcmp(v, "none") == 0) f->underline = 0;
        else if (v && strcmp(v, "double") == 0) f->underline = 2;
        else if (v && strcmp(v, "singleAccounting") == 0) f->underline = 3;
        else if (v && strcmp(v, "doubleAccounting") == 0) f->underline = 4;
        else f->underline = 1;
    } else if (strcmp(local, "strike") == 0) {
        f->strike = font_flag(attrs);
    } else if (strcmp(local, "vertAlign") == 0) {
        const char *v = xml_attr(attrs, "val");
        f->vert_align = !v ? 0 : strcmp(v, "superscript") == 0 ? 1 : strcmp(v, "subscript") == 0 ? 2 : 0;
    } else if (strcmp(local, "outline") == 0) {
        f->outline = font_flag(attrs) ? FLAG_ON : FLAG_OFF;
    } else if (strcmp(local, "shadow") == 0) {
        f->shadow = font_flag(attrs) ? FLAG_ON : FLAG_OFF;
    } else if (strcmp(local, "condense") == 0) {
        f->condense = font_flag(attrs) ? FLAG_ON : FLAG_OFF;
    } else if (strcmp(local, "extend") == 0) {
        f->extend = font_flag(attrs) ? FLAG_ON : FLAG_OFF;
    } else if (strcmp(local, "family") == 0) {
        const char *v = xml_attr(attrs, "val");
        if (v) {
            f->family = read_i32(v);
            f->has_family = 1;
        }
    } else if (strcmp(local, "charset") == 0) {
        const char *v = xml_attr(attrs, "val");
        if (v) {
            f->charset = read_i32(v);
            f->has_charset = 1;
        }
    } else if (strcmp(local, "scheme") == 0) {
        const char *v = xml_attr(attrs, "val");
        f->scheme = !v ? 0 : strcmp(v, "major") == 0 ? 1 : strcmp(v, "minor") == 0 ? 2 : 0;
    } else if (strcmp(local, "sz") == 0) {
        const char *v = xml_attr(attrs, "val");
        double size = v ? strtod(v, nullptr) : 0;
        // NaN or infinity would be written back as text no reader accepts.
        if (v && isfinite(size) && fabs(size) < 1e6) f->size = (float)size;
    } else if (strcmp(local, "name") == 0) {
        set_text(&f->name, xml_attr(attrs, "val"), failed);
    } else if (strcmp(local, "color") == 0) {
        read_color_attrs(attrs, &f->color);
    }
}

static void fill_child(FillRecord *f, const char *local, const char **attrs,
                       const char *default_pattern, int *failed) {
    if (strcmp(local, "patternFill") == 0) {
        const char *v = xml_attr(attrs, "patternType");
        set_text(&f->pattern_type, v ? v : default_pattern, failed);
    } else if (strcmp(local, "fgColor") == 0) {
        read_color_attrs(attrs, &f->fg_color);
    } else if (strcmp(local, "bgColor") == 0) {
        // Indexed 64 is "automatic", what the writer puts for no colour.
        read_color_attrs(attrs, &f->bg_color);
        if (f->bg_color.kind == COLOR_INDEXED && f->bg_color.value == 64 && f->bg_color.tint == 0)
            memset(&f->bg_color, 0, sizeof f->bg_color);
    }
}

// Newer files name the left and right sides by reading direction.
static int side_index(const char *local) {
    static const char *const names[BORDER_SIDES] = {"left", "right", "top", "bottom",
                                                    "diagonal", "vertical", "horizontal"};
    for (int i = 0; i < BORDER_SIDES; i++)
        if (strcmp(local, names[i]) == 0) return i;
    if (strcmp(local, "start") == 0) return BORDER_LEFT;
    if (strcmp(local, "end") == 0) return BORDER_RIGHT;
    return -1;
}

static void border_start(StylesState *s, BorderRecord *b, const char **attrs) {
    clear_border(b);
    s->side = nullptr;
    b->diagonal_up = (uint8_t)strict_bool(xml_attr(attrs, "diagonalUp"));
    b->diagonal_down = (uint8_t)strict_bool(xml_attr(attrs, "diagonalDown"));
    b->outline = tri_state(xml_attr(attrs, "outline"));
    b->diagonals_written = (uint8_t)((xml_attr(attrs, "diagonalUp") ? 1 : 0) |
                                     (xml_attr(attrs, "diagonalDown") ? 2 : 0));
    b->sides_read = BORDER_READ;
}

static void border_child(StylesState *s, BorderRecord *b, const char *local, const char **attrs) {
    int side = side_index(local);
    if (side >= 0) {
        s->side = &b->sides[side];
        b->sides_read |= (uint8_t)(1u << side);
        const char *style = xml_attr(attrs, "style");
        if (style) set_text(&s->side->style, style, &s->failed);
    } else if (strcmp(local, "color") == 0 && s->side) {
        read_color_attrs(attrs, &s->side->color);
    }
}

static void xf_start(StylesState *s, const char **attrs) {
    const char *idv = xml_attr(attrs, "numFmtId");
    int32_t id = idv ? read_i32(idv) : 0;
    int is_date = style_is_builtin_date_id(id);
    if (!is_date) {
        const RecordedFormat *f = find_format(s, id);
        if (f) is_date = f->is_date;
    }
    if (is_date)
        style_mark_date_xf(s->table, s->xf_index);
    else
        style_resize_xf_index(s->table, s->xf_index + 1);
    style_set_xf_numfmt(s->table, s->xf_index, id);
    s->xf_font = read_i32(xml_attr(attrs, "fontId"));
    s->xf_fill = read_i32(xml_attr(attrs, "fillId"));
    s->xf_border = read_i32(xml_attr(attrs, "borderId"));
    XfExtras *e = &s->xf_extras;
    memset(e, 0, sizeof *e);
    e->style_xf = read_i32(xml_attr(attrs, "xfId"));
    static const char *const APPLY[XF_APPLY_KINDS] = {
        "applyNumberFormat", "applyFont", "applyFill", "applyBorder", "applyAlignment",
        "applyProtection"};
    for (int i = 0; i < XF_APPLY_KINDS; i++) e->apply[i] = tri_state(xml_attr(attrs, APPLY[i]));
    e->quote_prefix = tri_state(xml_attr(attrs, "quotePrefix"));
    e->pivot_button = tri_state(xml_attr(attrs, "pivotButton"));
    clear_alignment(&s->alignment);
    s->has_alignment = 0;
    s->context = CTX_XF;
}

static void alignment_start(StylesState *s, const char **attrs) {
    AlignmentRecord *a = &s->alignment;
    const char *h = xml_attr(attrs, "horizontal");
    const char *v = xml_attr(attrs, "vertical");
    if (h) set_text(&a->horizontal, h, &s->failed);
    if (v) set_text(&a->vertical, v, &s->failed);
    a->wrap_text = (uint8_t)strict_bool(xml_attr(attrs, "wrapText"));
    a->shrink_to_fit = (uint8_t)strict_bool(xml_attr(attrs, "shrinkToFit"));
    const char *indent = xml_attr(attrs, "indent");
    const char *rotation = xml_attr(attrs, "textRotation");
    if (indent) a->indent = read_i32(indent);
    if (rotation) a->text_rotation = read_i32(rotation);
    const char *relative = xml_attr(attrs, "relativeIndent");
    if (relative) a->relative_indent = read_i32(relative);
    a->justify_last_line = (uint8_t)strict_bool(xml_attr(attrs, "justifyLastLine"));
    const char *order = xml_attr(attrs, "readingOrder");
    int32_t o = order ? read_i32(order) : 0;
    a->reading_order = (uint8_t)(o == 1 || o == 2 ? o : 0);
    s->has_alignment = 1;
}

static void styles_start(void *user, const char *name, const char **attrs) {
    StylesState *s = (StylesState *)user;
    s->depth++;
    // A kept element is copied whole; nothing inside it is read.
    if (s->keep_depth) return;
    const char *local = xml_local_name(name);
    if (s->depth == 1) {
        keep_root_namespaces(s, attrs);
        return;
    }
    if (s->depth == 2) {
        int section = kept_section_of(local);
        if (section >= 0) {
            keep_begin(s, KEEP_SECTION, section);
            return;
        }
    }
    // Section elements switch context from anywhere.
    if (strcmp(local, "numFmts") == 0) { s->context = CTX_NUMFMTS; return; }
    if (strcmp(local, "fonts") == 0) { s->context = CTX_FONTS; return; }
    if (strcmp(local, "fills") == 0) { s->context = CTX_FILLS; return; }
    if (strcmp(local, "borders") == 0) { s->context = CTX_BORDERS; return; }
    if (strcmp(local, "cellXfs") == 0) {
        s->context = CTX_CELL_XFS;
        s->xf_index = 0;
        return;
    }
    if (strcmp(local, "dxfs") == 0) { s->context = CTX_DXFS; return; }
    switch (s->context) {
    case CTX_NUMFMTS:
        if (strcmp(local, "numFmt") == 0) record_numfmt(s, attrs);
        break;
    case CTX_FONTS:
        if (strcmp(local, "font") == 0) {
            clear_font(&s->font);
            s->context = CTX_FONT;
            record_begin(s);
        }
        break;
    case CTX_FONT:
        font_child(&s->font, local, attrs, &s->failed);
        break;
    case CTX_FILLS:
        if (strcmp(local, "fill") == 0) {
            clear_fill(&s->fill);
            s->context = CTX_FILL;
            record_begin(s);
        }
        break;
    case CTX_FILL:
        if (strcmp(local, "gradientFill") == 0) keep_begin(s, KEEP_GRADIENT, 0);
        else fill_child(&s->fill, local, attrs, "none", &s->failed);
        break;
    case CTX_BORDERS:
        if (strcmp(local, "border") == 0) {
            border_start(s, &s->border, attrs);
            s->context = CTX_BORDER;
        }
        break;
    case CTX_BORDER:
    case CTX_DXF_BORDER:
        border_child(s, s->context == CTX_BORDER ? &s->border : &s->dxf_border, local, attrs);
        break;
    case CTX_CELL_XFS:
        if (strcmp(local, "xf") == 0) {
            xf_start(s, attrs);
            record_begin(s);
        }
        break;
    case CTX_XF:
        if (strcmp(local, "alignment") == 0) {
            alignment_start(s, attrs);
        } else if (strcmp(local, "protection") == 0) {
            s->xf_extras.locked = tri_state(xml_attr(attrs, "locked"));
            s->xf_extras.hidden = tri_state(xml_attr(attrs, "hidden"));
        }
        break;
    case CTX_DXFS:
        if (strcmp(local, "dxf") == 0) {
            clear_font(&s->dxf_font);
            clear_fill(&s->dxf_fill);
            clear_border(&s->dxf_border);
            s->has_font = s->has_fill = s->has_border = 0;
            s->context = CTX_DXF;
            record_begin(s);
        }
        break;
    case CTX_DXF:
        if (strcmp(local, "font") == 0) {
            clear_font(&s->dxf_font);
            s->context = CTX_DXF_FONT;
        } else if (strcmp(local, "fill") == 0) {
            clear_fill(&s->dxf_fill);
            s->context = CTX_DXF_FILL;
        } else if (strcmp(local, "border") == 0) {
            border_start(s, &s->dxf_border, attrs);
            s->context = CTX_DXF_BORDER;
        }
        break;
    case CTX_DXF_FONT:
        font_child(&s->dxf_font, local, attrs, &s->failed);
        break;
    case CTX_DXF_FILL:
        if (strcmp(local, "gradientFill") == 0) keep_begin(s, KEEP_GRADIENT, 0);
        else fill_child(&s->dxf_fill, local, attrs, "solid", &s->failed);
        break;
    default:
        break;
    }
}

// Ends the kept element whose end this is: its bytes go where they belong.
static void keep_end(StylesState *s) {
    s->keep_depth = 0;
    char *text = kept_bytes(s);
    if (!text) return;
    switch (s->keep_target) {
    case KEEP_SECTION: style_keep_section(s->table, s->keep_section, text); break;
    case KEEP_GRADIENT: {
        FillRecord *f = s->context == CTX_DXF_FILL ? &s->dxf_fill : &s->fill;
        free(f->gradient);
        f->gradient = text;
        break;
    }
    default: free(text); break;
    }
}

static void styles_end(void *user, const char *name) {
    StylesState *s = (StylesState *)user;
    uint32_t depth = s->depth--;
    if (s->keep_depth) {
        if (depth == s->keep_depth) keep_end(s);
        return;
    }
    if (s->record_depth && depth == s->record_depth) record_end(s);
    const char *local = xml_local_name(name);
    if (strcmp(local, "numFmts") == 0 || strcmp(local, "fonts") == 0 ||
        strcmp(local, "fills") == 0 || strcmp(local, "borders") == 0 ||
        strcmp(local, "cellXfs") == 0 || strcmp(local, "dxfs") == 0) {
        s->context = CTX_NONE;
        return;
    }
    switch (s->context) {
    case CTX_FONT:
        if (strcmp(local, "font") == 0) {
            s->font.kept = s->record_kept;
            s->record_kept = nullptr;
            if (!s->fonts_full) {
                uint32_t before = s->table->font_count;
                style_add_font(s->table, &s->font);
                s->fonts_full = s->table->font_count == before;
                if (s->fonts_full) s->failed = 1;
            }
            clear_font(&s->font);
            s->context = CTX_FONTS;
        }
        break;
    case CTX_FILL:
        if (strcmp(local, "fill") == 0) {
            s->fill.kept = s->record_kept;
            s->record_kept = nullptr;
            if (!s->fills_full) {
                uint32_t before = s->table->fill_count;
                style_add_fill(s->table, &s->fill);
                s->fills_full = s->table->fill_count == before;
                if (s->fills_full) s->failed = 1;
            }
            clear_fill(&s->fill);
            s->context = CTX_FILLS;
        }
        break;
    case CTX_BORDER:
    case CTX_DXF_BORDER:
        if (side_index(local) >= 0) {
            s->side = nullptr;
        } else if (strcmp(local, "border") == 0) {
            if (s->context == CTX_BORDER) {
                if (!s->borders_full) {
                    uint32_t before = s->table->border_count;
                    style_add_border(s->table, &s->border);
                    s->borders_full = s->table->border_count == before;
                    if (s->borders_full) s->failed = 1;
                }
                clear_border(&s->border);
                s->context = CTX_BORDERS;
            } else {
                s->has_border = 1;
                s->context = CTX_DXF;
            }
            s->side = nullptr;
        }
        break;
    case CTX_XF:
        if (strcmp(local, "xf") == 0) {
            style_set_xf(s->table, s->xf_index, s->xf_font, s->xf_fill, s->xf_border,
                         s->has_alignment ? &s->alignment : nullptr, &s->xf_extras);
            style_keep_xf(s->table, s->xf_index, s->record_kept);
            s->record_kept = nullptr;
            clear_alignment(&s->alignment);
            s->has_alignment = 0;
            s->xf_index++;
            s->context = CTX_CELL_XFS;
        }
        break;
    case CTX_DXF_FONT:
        if (strcmp(local, "font") == 0) {
            s->has_font = 1;
            s->context = CTX_DXF;
        }
        break;
    case CTX_DXF_FILL:
        if (strcmp(local, "fill") == 0) {
            s->has_fill = 1;
            s->context = CTX_DXF;
        }
        break;
    case CTX_DXF:
        if (strcmp(local, "dxf") == 0) {
            if (!s->dxfs_full) {
                uint32_t before = s->table->dxf_count;
                style_add_dxf(s->table, s->has_font ? &s->dxf_font : nullptr,
                              s->has_fill ? &s->dxf_fill : nullptr,
                              s->has_border ? &s->dxf_border : nullptr, s->record_kept);
                s->dxfs_full = s->table->dxf_count == before;
                if (s->dxfs_full) s->failed = 1;
            }
            clear_font(&s->dxf_font);
            clear_fill(&s->dxf_fill);
            clear_border(&s->dxf_border);
            free(s->record_kept);
            s->record_kept = nullptr;
            s->has_font = s->has_fill = s->has_border = 0;
            s->context = CTX_DXFS;
        }
        break;
    default:
        break;
    }
}

int parse_styles(const char *data, size_t size, StyleTable *table, XmlFailure *failure) {
    StylesState *s = (StylesState *)calloc(1, sizeof *s);
    if (!s) return xml_finish(-1, 1, failure);
    s->table = table;
    s->data = data;
    s->size = size;
    // A part in UTF-16 (rare, but allowed) cannot be copied into ours.
    s->can_keep = !(size >= 2 && ((uint8_t)data[0] == 0xFE || (uint8_t)data[0] == 0xFF ||
                                  data[0] == '\0' || data[1] == '\0'));
    int rc = xml_parse_at(data, size, s, styles_start, styles_end, nullptr, failure, &s->parser);
    // Every number format of the file is kept with its id, below 164 too:
    // locale formats live there and cells would lose them on save.
    for (uint32_t i = 0; i < s->format_count; i++) {
        if (rc == 0 && s->formats[i].id >= 0) {
            uint32_t before = table->numfmt_count;
            style_add_numfmt(table, s->formats[i].id, s->formats[i].code);
            if (table->numfmt_count == before) s->failed = 1;
        }
        free(s->formats[i].code);
    }
    free(s->formats);
    hash_table_free(&s->format_index);
    clear_font(&s->font);
    clear_fill(&s->fill);
    clear_border(&s->border);
    clear_alignment(&s->alignment);
    clear_font(&s->dxf_font);
    clear_fill(&s->dxf_fill);
    clear_border(&s->dxf_border);
    free(s->record_kept);
    int failed = s->failed;
    free(s);
    return xml_finish(rc, failed, failure);
}
