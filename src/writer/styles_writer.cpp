// The styles part: number formats, fonts, fills, borders, cell formats and
// differential formats, with indexes exactly as the table holds them so the
// ids stored in cells and rules stay valid; the sections the model keeps
// from a loaded file go back in their places as they were read.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "writer.h"

// The start tag is left open so that write_styles can put the kept namespace declarations in
// before the closing bracket.
static const char STYLESHEET_OPEN[] = XML_DECLARATION "<styleSheet xmlns=\"" XMLNS_MAIN "\"";

// Writes one empty element with the colour as its attribute, or nothing for COLOR_NONE, so callers
// can pass an unset colour. Each case of the switch leaves its attribute value open, and the
// shared line after the switch adds the closing quote; a new case must do the same.
void append_color(XmlBuffer *b, const char *element, const ColorRecord *c) {
    if (c->kind == COLOR_NONE) return;
    LIT(b, "<");
    xmlbuf_append_str(b, element);
    switch (c->kind) {
    case COLOR_RGB:
        LIT(b, " rgb=\"");
        xmlbuf_append_hex8(b, c->value);
        break;
    case COLOR_THEME:
        LIT(b, " theme=\"");
        xmlbuf_append_uint(b, c->value);
        break;
    case COLOR_INDEXED:
        LIT(b, " indexed=\"");
        xmlbuf_append_uint(b, c->value);
        break;
    default:
        LIT(b, " auto=\"1");
        break;
    }
    LIT(b, "\"");
    if (c->tint != 0) {
        LIT(b, " tint=\"");
        xmlbuf_append_double(b, c->tint);
        LIT(b, "\"");
    }
    LIT(b, "/>");
}

// Indexed by the flag itself, so the order has to follow the values for absent, off and on.
static const char *const FLAG_TEXT[] = {"", "0", "1"};

// A tri-state flag of the file, written only when the file gave it.
static void append_flag(XmlBuffer *b, const char *attr, uint8_t flag) {
    // attr brings its leading space and opening quote along, and only the value and closing quote
    // are added here. The upper bound keeps an unexpected value from reading past FLAG_TEXT.
    if (flag == FLAG_ABSENT || flag > FLAG_ON) return;
    xmlbuf_append_str(b, attr);
    xmlbuf_append_str(b, FLAG_TEXT[flag]);
    LIT(b, "\"");
}

// Ids are stored signed; a negative one names nothing and falls back to
// the default entry.
static void append_id(XmlBuffer *b, int32_t id) {
    xmlbuf_append_uint(b, id < 0 ? 0 : (uint32_t)id);
}

static void write_num_fmts(XmlBuffer *b, const StyleTable *t) {
    // The section is left out when empty. Cell formats name a number format by the id written
    // here, not by its position as with fonts, fills and borders.
    if (t->numfmt_count == 0) return;
    LIT(b, "<numFmts count=\"");
    xmlbuf_append_uint(b, t->numfmt_count);
    LIT(b, "\">");
    for (uint32_t i = 0; i < t->numfmt_count; i++) {
        LIT(b, "<numFmt numFmtId=\"");
        xmlbuf_append_uint(b, t->numfmts[i].id);
        LIT(b, "\" formatCode=\"");
        xmlbuf_append_escaped_attr(b, t->numfmts[i].code ? t->numfmts[i].code : "");
        LIT(b, "\"/>");
    }
    LIT(b, "</numFmts>");
}

// Whole sizes print as integers, others with two decimals (10.5 as 10.50).
static void font_size(XmlBuffer *b, float size) {
    // Written as a negated comparison so that NaN is turned away too. Infinity has no usable text
    // form, and the element is then left out.
    if (!(size > 0) || !isfinite(size)) return;
    char out[64];
    double d = size;
    // The upper bound keeps the cast to int in range; a larger whole size takes the two-decimal
    // form, and even the largest float fits the buffer that way.
    if (d == floor(d) && d < 2147483647.0) snprintf(out, sizeof out, "%d", (int)d);
    else snprintf(out, sizeof out, "%.2f", d);
    LIT(b, "<sz val=\"");
    xmlbuf_append_str(b, out);
    LIT(b, "\"/>");
}

static void font_name(XmlBuffer *b, const char *name) {
    if (!name) return;
    LIT(b, "<name val=\"");
    xmlbuf_append_escaped_attr(b, name);
    LIT(b, "\"/>");
}

static void font_toggle(XmlBuffer *b, const char *element, uint8_t flag) {
    // Absent writes nothing and off writes val="0". On is the bare element, because a missing val
    // means true.
    if (flag == FLAG_ABSENT) return;
    LIT(b, "<");
    xmlbuf_append_str(b, element);
    if (flag == FLAG_OFF) LIT(b, " val=\"0\"");
    LIT(b, "/>");
}

static void font_flags(XmlBuffer *b, const FontRecord *f) {
    static const char *const UNDERLINES[] = {nullptr, "single", "double", "singleAccounting",
                                             "doubleAccounting"};
    if (f->bold) LIT(b, "<b/>");
    if (f->italic) LIT(b, "<i/>");
    // The range check guards the lookup: 0 means no underline, and the null at that position is
    // never read.
    if (f->underline >= 1 && f->underline <= 4) {
        LIT(b, "<u val=\"");
        xmlbuf_append_str(b, UNDERLINES[f->underline]);
        LIT(b, "\"/>");
    }
    if (f->strike) LIT(b, "<strike/>");
    font_toggle(b, "outline", f->outline);
    font_toggle(b, "shadow", f->shadow);
    font_toggle(b, "condense", f->condense);
    font_toggle(b, "extend", f->extend);
    if (f->vert_align == 1) LIT(b, "<vertAlign val=\"superscript\"/>");
    else if (f->vert_align == 2) LIT(b, "<vertAlign val=\"subscript\"/>");
}

static void append_int(XmlBuffer *b, int32_t v) {
    if (v < 0) LIT(b, "-");
    // The sign is written apart because the buffer's integer call takes unsigned values. Widening
    // before the negation matters for the lowest value: -2147483648 has no positive 32-bit
    // counterpart, but gives 2147483648 in 64 bits.
    xmlbuf_append_uint(b, v < 0 ? (uint64_t)-(int64_t)v : (uint64_t)v);
}

static void font_int(XmlBuffer *b, const char *element, int32_t v) {
    LIT(b, "<");
    xmlbuf_append_str(b, element);
    LIT(b, " val=\"");
    append_int(b, v);
    LIT(b, "\"/>");
}

// What fonts read from a file carry beyond the model's fields.
static void font_kept(XmlBuffer *b, const FontRecord *f) {
    // A separate marker is needed because 0 is a valid family and charset, and has to stay
    // distinct from a font that gave none.
    if (f->has_family) font_int(b, "family", f->family);
    if (f->has_charset) font_int(b, "charset", f->charset);
    if (f->scheme == 1) LIT(b, "<scheme val=\"major\"/>");
    else if (f->scheme == 2) LIT(b, "<scheme val=\"minor\"/>");
}

static void write_font(XmlBuffer *b, const FontRecord *f) {
    // Kept markup replaces the record completely, so a change to the other fields shows in the
    // part only when kept is null.
    if (f->kept) {
        xmlbuf_append_str(b, f->kept);
        return;
    }
    LIT(b, "<font>");
    font_size(b, f->size);
    font_name(b, f->name);
    font_flags(b, f);
    append_color(b, "color", &f->color);
    font_kept(b, f);
    LIT(b, "</font>");
}

// Differential fonts list the flags first, the order spreadsheet programs
// themselves write them in.
static void write_dxf_font(XmlBuffer *b, const FontRecord *f) {
    LIT(b, "<font>");
    font_flags(b, f);
    font_size(b, f->size);
    font_name(b, f->name);
    append_color(b, "color", &f->color);
    font_kept(b, f);
    LIT(b, "</font>");
}

static void write_fonts(XmlBuffer *b, const StyleTable *t) {
    // Formats fall back to font 0 through append_id, so the part needs at least one font even when
    // the table has none.
    if (t->font_count == 0) {
        LIT(b, "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>");
        return;
    }
    LIT(b, "<fonts count=\"");
    xmlbuf_append_uint(b, t->font_count);
    LIT(b, "\">");
    for (uint32_t i = 0; i < t->font_count; i++) write_font(b, &t->fonts[i]);
    LIT(b, "</fonts>");
}

// The background colour is the fill's own when it has one, else the
// indexed system colour 64 spreadsheet programs write for "automatic".
static void fill_background(XmlBuffer *b, const FillRecord *f) {
    // Called only where a background is wanted, since it writes an element in either case.
    if (f->bg_color.kind != COLOR_NONE) append_color(b, "bgColor", &f->bg_color);
    else LIT(b, "<bgColor indexed=\"64\"/>");
}

static void write_fill(XmlBuffer *b, const FillRecord *f) {
    // As with fonts, kept markup goes out as it is and the other fields are not looked at.
    if (f->kept) {
        xmlbuf_append_str(b, f->kept);
        return;
    }
    LIT(b, "<fill>");
    // A gradient wins over a pattern, and a fill with neither is written as "none" so that it
    // still takes up its index.
    if (f->gradient) {
        xmlbuf_append_str(b, f->gradient);
    } else if (f->pattern_type && f->pattern_type[0]) {
        LIT(b, "<patternFill patternType=\"");
        xmlbuf_append_escaped_attr(b, f->pattern_type);
        LIT(b, "\">");
        // With a foreground colour, a background always follows. Without one, the background is
        // written only if the fill has its own or the pattern is "solid"; a pattern such as
        // "gray125" with no colours stays empty.
        if (f->fg_color.kind != COLOR_NONE) {
            append_color(b, "fgColor", &f->fg_color);
            fill_background(b, f);
        } else if (f->bg_color.kind != COLOR_NONE || strcmp(f->pattern_type, "solid") == 0) {
            fill_background(b, f);
        }
        LIT(b, "</patternFill>");
    } else {
        LIT(b, "<patternFill patternType=\"none\"/>");
    }
    LIT(b, "</fill>");
}

static void write_fills(XmlBuffer *b, const StyleTable *t) {
    // Spreadsheet programs treat the first two fills as reserved for "none" and "gray125", so an
    // empty table gets both.
    if (t->fill_count == 0) {
        LIT(b, "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
               "<fill><patternFill patternType=\"gray125\"/></fill></fills>");
        return;
    }
    LIT(b, "<fills count=\"");
    xmlbuf_append_uint(b, t->fill_count);
    LIT(b, "\">");
    for (uint32_t i = 0; i < t->fill_count; i++) write_fill(b, &t->fills[i]);
    LIT(b, "</fills>");
}

// The position is the side's index in a border record and also its bit in sides_read. It is the
// order the elements are written in as well, so the names cannot be rearranged alone.
static const char *const SIDE_NAMES[BORDER_SIDES] = {"left", "right", "top", "bottom",
                                                     "diagonal", "vertical", "horizontal"};

// A colour without a style has nothing to colour and is dropped.
static void write_side(XmlBuffer *b, const BorderSide *side, const char *name) {
    LIT(b, "<");
    xmlbuf_append_str(b, name);
    // A side without a style is still written, as an empty element; whether it appears at all is
    // for write_border to decide.
    if (side->style && side->style[0]) {
        LIT(b, " style=\"");
        xmlbuf_append_escaped_attr(b, side->style);
        LIT(b, "\">");
        append_color(b, "color", &side->color);
        LIT(b, "</");
        xmlbuf_append_str(b, name);
        LIT(b, ">");
    } else {
        LIT(b, "/>");
    }
}

// The diagonal flags say which diagonals the diagonal side draws; without
// them spreadsheet programs draw none, so a loaded diagonal would vanish.
// The inner lines of a range are written only when they have a style.
static void write_border(XmlBuffer *b, const BorderRecord *r, int sides) {
    LIT(b, "<border");
    // sides is the number of leading sides written even without a style. The table's borders pass
    // BORDER_VERTICAL, which includes the diagonal; differential ones pass BORDER_DIAGONAL and so
    // get no diagonal attributes.
    if (sides > BORDER_DIAGONAL) {
        // Bits 1 and 2 of diagonals_written mark an attribute to write even when its diagonal is
        // off, so that it comes out as "0" and is not lost.
        if (r->diagonal_up || (r->diagonals_written & 1))
            append_flag(b, " diagonalUp=\"", r->diagonal_up ? FLAG_ON : FLAG_OFF);
        if (r->diagonal_down || (r->diagonals_written & 2))
            append_flag(b, " diagonalDown=\"", r->diagonal_down ? FLAG_ON : FLAG_OFF);
    }
    append_flag(b, " outline=\"", r->outline);
    LIT(b, ">");
    for (int s = 0; s < BORDER_SIDES; s++) {
        bool styled = r->sides[s].style && r->sides[s].style[0];
        // A nonzero sides_read is a bit mask that alone decides which sides appear: 5, binary 101,
        // writes left and top and skips the rest, styled or not. At zero, the leading sides and
        // those with a style are written.
        bool wanted = r->sides_read ? (r->sides_read >> s) & 1 : s < sides || styled;
        if (wanted) write_side(b, &r->sides[s], SIDE_NAMES[s]);
    }
    LIT(b, "</border>");
}

static void write_borders(XmlBuffer *b, const StyleTable *t) {
    if (t->border_count == 0) {
        LIT(b, "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/>"
               "</border></borders>");
        return;
    }
    LIT(b, "<borders count=\"");
    xmlbuf_append_uint(b, t->border_count);
    LIT(b, "\">");
    for (uint32_t i = 0; i < t->border_count; i++) write_border(b, &t->borders[i], BORDER_VERTICAL);
    LIT(b, "</borders>");
}

static void write_alignment(XmlBuffer *b, const AlignmentRecord *a) {
    LIT(b, "<alignment");
    // Attributes at null or zero are left out here and below, since that is what a reader assumes
    // when they are missing.
    if (a->horizontal) {
        LIT(b, " horizontal=\"");
        xmlbuf_append_escaped_attr(b, a->horizontal);
        LIT(b, "\"");
    }
    if (a->vertical) {
        LIT(b, " vertical=\"");
        xmlbuf_append_escaped_attr(b, a->vertical);
        LIT(b, "\"");
    }
    if (a->wrap_text) LIT(b, " wrapText=\"1\"");
    if (a->indent) {
        LIT(b, " indent=\"");
        xmlbuf_append_uint(b, (uint32_t)a->indent);
        LIT(b, "\"");
    }
    if (a->text_rotation) {
        LIT(b, " textRotation=\"");
        xmlbuf_append_uint(b, (uint32_t)a->text_rotation);
        LIT(b, "\"");
    }
    if (a->shrink_to_fit) LIT(b, " shrinkToFit=\"1\"");
    if (a->relative_indent) {
        LIT(b, " relativeIndent=\"");
        // This indent can be negative, so it needs the signed form, unlike the plain indent above.
        append_int(b, a->relative_indent);
        LIT(b, "\"");
    }
    if (a->justify_last_line) LIT(b, " justifyLastLine=\"1\"");
    // 1 is left to right and 2 right to left. 0 leaves the direction to the text and is not
    // written.
    if (a->reading_order == 1) LIT(b, " readingOrder=\"1\"");
    else if (a->reading_order == 2) LIT(b, " readingOrder=\"2\"");
    LIT(b, "/>");
}

// Indexed by the apply kinds, so the order must match theirs. Each text has the leading space and
// open quote that append_flag expects.
static const char *const APPLY_ATTRS[XF_APPLY_KINDS] = {
    " applyNumberFormat=\"", " applyFont=\"", " applyFill=\"", " applyBorder=\"",
    " applyAlignment=\"", " applyProtection=\""};

// style_xfs: how many named-style formats the part holds, which xfId must
// stay below.
static void write_xf(XmlBuffer *b, uint32_t numfmt_id, int32_t font_id, int32_t fill_id,
                     int32_t border_id, const AlignmentRecord *alignment, const XfExtras *e,
                     uint32_t style_xfs) {
    LIT(b, "<xf numFmtId=\"");
    xmlbuf_append_uint(b, numfmt_id);
    LIT(b, "\" fontId=\"");
    append_id(b, font_id);
    LIT(b, "\" fillId=\"");
    append_id(b, fill_id);
    LIT(b, "\" borderId=\"");
    append_id(b, border_id);
    LIT(b, "\" xfId=\"");
    // An xfId that names no existing style format falls back to 0: with 3 style formats, 2 is kept
    // while 3 and -1 both become 0.
    append_id(b, e && e->style_xf >= 0 && (uint32_t)e->style_xf < style_xfs ? e->style_xf : 0);
    LIT(b, "\"");
    // An explicit "off" is nonzero too and must count, because cells are locked by default and
    // unlocking one takes a written locked="0".
    int protection = e && (e->locked || e->hidden);
    if (e) {
        append_flag(b, " quotePrefix=\"", e->quote_prefix);
        append_flag(b, " pivotButton=\"", e->pivot_button);
        for (int i = 0; i < XF_APPLY_KINDS; i++) {
            if (i == XF_APPLY_ALIGNMENT && alignment && e->apply[i] == FLAG_ABSENT) continue;
            append_flag(b, APPLY_ATTRS[i], e->apply[i]);
        }
    }
    // Without this, an alignment whose format gave no apply flag might be ignored. A flag that was
    // given, even "0", has been written by the loop above, and a second copy of the attribute
    // would make the XML invalid.
    if (alignment && (!e || e->apply[XF_APPLY_ALIGNMENT] == FLAG_ABSENT))
        LIT(b, " applyAlignment=\"1\"");
    // With no child elements the tag closes itself; otherwise it stays open for the alignment and
    // then the protection.
    if (!alignment && !protection) {
        LIT(b, "/>");
        return;
    }
    LIT(b, ">");
    if (alignment) write_alignment(b, alignment);
    if (protection) {
        LIT(b, "<protection");
        append_flag(b, " locked=\"", e->locked);
        append_flag(b, " hidden=\"", e->hidden);
        LIT(b, "/>");
    }
    LIT(b, "</xf>");
}

// Formats read from a file keep their number-format id only in the index
// array; formats beyond the records (a file with more ids than records)
// are written as plain formats so every stored style id stays valid.
static void write_cell_xfs(XmlBuffer *b, const StyleTable *t, uint32_t style_xfs) {
    // The record count decides when there are records. With none, the index array's length does,
    // so 12 indexed ids give 12 plain formats; with neither, two plain formats are written.
    uint32_t n = t->xf_count;
    if (n == 0) n = t->indexed_xf_count;
    if (n == 0) n = 2;
    LIT(b, "<cellXfs count=\"");
    xmlbuf_append_uint(b, n);
    LIT(b, "\">");
    for (uint32_t i = 0; i < n; i++) {
        // The array may be missing or shorter than the list, so it is checked for each format.
        int indexed = t->xf_numfmt_ids && i < t->indexed_xf_count;
        if (i < t->xf_count) {
            const XfRecord *x = &t->xfs[i];
            if (x->kept) {
                xmlbuf_append_str(b, x->kept);
                continue;
            }
            // The index array wins over the record's own number format where it reaches.
            uint32_t numfmt = indexed ? t->xf_numfmt_ids[i] : x->numfmt_id;
            write_xf(b, numfmt, x->font_id, x->fill_id, x->border_id,
                     x->has_alignment ? &x->alignment : nullptr, &x->extras, style_xfs);
        } else {
            write_xf(b, indexed ? t->xf_numfmt_ids[i] : 0, 0, 0, 0, nullptr, nullptr, style_xfs);
        }
    }
    LIT(b, "</cellXfs>");
}

static void write_dxf_fill(XmlBuffer *b, const FillRecord *f) {
    // Differs from write_fill: kept is not consulted, a missing pattern becomes "solid" rather
    // than "none", and an unset background is left out instead of written as automatic.
    if (f->gradient) {
        LIT(b, "<fill>");
        xmlbuf_append_str(b, f->gradient);
        LIT(b, "</fill>");
        return;
    }
    LIT(b, "<fill><patternFill patternType=\"");
    if (f->pattern_type && f->pattern_type[0]) xmlbuf_append_escaped_attr(b, f->pattern_type);
    else LIT(b, "solid");
    LIT(b, "\">");
    append_color(b, "fgColor", &f->fg_color);
    append_color(b, "bgColor", &f->bg_color);
    LIT(b, "</patternFill></fill>");
}

static void write_dxfs(XmlBuffer *b, const StyleTable *t) {
    if (t->dxf_count == 0) return;
    LIT(b, "<dxfs count=\"");
    xmlbuf_append_uint(b, t->dxf_count);
    LIT(b, "\">");
    // Rules refer to these by position, so each record writes exactly one dxf, an empty one if it
    // holds nothing.
    for (uint32_t i = 0; i < t->dxf_count; i++) {
        const DxfRecord *d = &t->dxfs[i];
        if (d->kept) {
            xmlbuf_append_str(b, d->kept);
            continue;
        }
        if (!d->font && !d->fill && !d->border) {
            LIT(b, "<dxf/>");
            continue;
        }
        LIT(b, "<dxf>");
        // Font, fill, border is the order the file format sets for these elements.
        if (d->font) write_dxf_font(b, d->font);
        if (d->fill) write_dxf_fill(b, d->fill);
        if (d->border) write_border(b, d->border, BORDER_DIAGONAL);
        LIT(b, "</dxf>");
    }
    LIT(b, "</dxfs>");
}

// How many <xf> elements a kept cellStyleXfs holds: xfId of a cell format
// must name one of them.
static uint32_t count_style_xfs(const char *kept) {
    uint32_t n = 0;
    // Looks at the text after each opening bracket. A closing tag has a slash there and cannot
    // match, so an element with children counts once.
    for (const char *p = kept; (p = strchr(p, '<')) != nullptr; p++) {
        const char *name = p + 1;
        const char *colon = name;
        while (*colon && *colon != ':' && *colon != ' ' && *colon != '>' && *colon != '/') colon++;
        // Skips a namespace prefix, so that "x:xf" counts like "xf". The scan stops at the end of
        // the tag name, which keeps colons in attribute values out of it.
        if (*colon == ':') name = colon + 1;
        // The character after the name must end it, or a longer name that begins with "xf" would
        // count as well.
        if (strncmp(name, "xf", 2) == 0 && strchr(" \t\r\n/>", name[2])) n++;
    }
    return n;
}

static void write_kept(XmlBuffer *b, const StyleTable *t, int kind) {
    // A section that was not kept writes nothing, so callers need no check of their own unless
    // they have a default to put in its place.
    if (t->kept.section[kind]) xmlbuf_append_str(b, t->kept.section[kind]);
}

// The file format fixes the order of the sections, and spreadsheet programs may reject a part that
// breaks it, so a new section has to go in at its proper place.
void write_styles(XmlBuffer *b, const StyleTable *table) {
    const StylesKept *kept = &table->kept;
    LIT(b, STYLESHEET_OPEN);
    // Kept sections are copied as text and may use prefixes declared only on the root, so the
    // declarations have to be restored with them.
    write_kept(b, table, STYLES_KEPT_ROOT_NAMESPACES);
    LIT(b, ">");
    write_num_fmts(b, table);
    write_fonts(b, table);
    write_fills(b, table);
    write_borders(b, table);
    // Matches the single style format written below when none were kept. With kept ones the count
    // comes from their markup, so that write_xf can check each xfId against it.
    uint32_t style_xfs = 1;
    if (kept->section[STYLES_KEPT_CELL_STYLE_XFS]) {
        style_xfs = count_style_xfs(kept->section[STYLES_KEPT_CELL_STYLE_XFS]);
        write_kept(b, table, STYLES_KEPT_CELL_STYLE_XFS);
    } else {
        LIT(b, "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
               "borderId=\"0\"/></cellStyleXfs>");
    }
    write_cell_xfs(b, table, style_xfs ? style_xfs : 1);
    // Without a named style over the first style format, LibreOffice keeps
    // its own default font for every cell that does not name a font of its own;
    // a file's own style formats go without, as the file went.
    if (kept->section[STYLES_KEPT_CELL_STYLES])
        write_kept(b, table, STYLES_KEPT_CELL_STYLES);
    else if (!kept->section[STYLES_KEPT_CELL_STYLE_XFS])
        LIT(b, "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
               "builtinId=\"0\"/></cellStyles>");
    write_dxfs(b, table);
    // The remaining sections have no default and appear only if the table kept them.
    write_kept(b, table, STYLES_KEPT_TABLE_STYLES);
    write_kept(b, table, STYLES_KEPT_COLORS);
    write_kept(b, table, STYLES_KEPT_EXT_LST);
    LIT(b, "</styleSheet>");
}
