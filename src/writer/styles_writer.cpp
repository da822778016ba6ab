// The styles part: number formats, fonts, fills, borders, cell formats and
// differential formats, with indexes exactly as the table holds them so the
// ids stored in cells and rules stay valid.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "writer.h"

static const char STYLESHEET_OPEN[] =
    XML_DECLARATION "<styleSheet xmlns=\"" XMLNS_MAIN "\">";

static void append_rgb(XmlBuffer *b, const char *element, uint32_t color) {
    xmlbuf_append_str(b, element);
    xmlbuf_append_hex8(b, color);
    LIT(b, "\"/>");
}

// Ids are stored signed; a negative one names nothing and falls back to
// the default entry.
static void append_id(XmlBuffer *b, int32_t id) {
    xmlbuf_append_uint(b, id < 0 ? 0 : (uint32_t)id);
}

static void write_num_fmts(XmlBuffer *b, const StyleTable *t) {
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
    if (!(size > 0) || !isfinite(size)) return;
    char out[64];
    double d = size;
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

static void font_flags(XmlBuffer *b, const FontRecord *f) {
    if (f->bold) LIT(b, "<b/>");
    if (f->italic) LIT(b, "<i/>");
    if (f->underline == 1) LIT(b, "<u val=\"single\"/>");
    else if (f->underline == 2) LIT(b, "<u val=\"double\"/>");
    if (f->strike) LIT(b, "<strike/>");
    if (f->vert_align == 1) LIT(b, "<vertAlign val=\"superscript\"/>");
    else if (f->vert_align == 2) LIT(b, "<vertAlign val=\"subscript\"/>");
}

static void write_font(XmlBuffer *b, const FontRecord *f) {
    LIT(b, "<font>");
    font_size(b, f->size);
    font_name(b, f->name);
    font_flags(b, f);
    if (f->color) append_rgb(b, "<color rgb=\"", f->color);
    LIT(b, "</font>");
}

// Differential fonts list the flags first, the order spreadsheet programs
// themselves write them in.
static void write_dxf_font(XmlBuffer *b, const FontRecord *f) {
    LIT(b, "<font>");
    font_flags(b, f);
    font_size(b, f->size);
    font_name(b, f->name);
    if (f->color) append_rgb(b, "<color rgb=\"", f->color);
    LIT(b, "</font>");
}

static void write_fonts(XmlBuffer *b, const StyleTable *t) {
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
    if (f->has_bg) append_rgb(b, "<bgColor rgb=\"", f->bg_color);
    else LIT(b, "<bgColor indexed=\"64\"/>");
}

static void write_fill(XmlBuffer *b, const FillRecord *f) {
    LIT(b, "<fill>");
    if (f->pattern_type && f->pattern_type[0]) {
        LIT(b, "<patternFill patternType=\"");
        xmlbuf_append_escaped_attr(b, f->pattern_type);
        LIT(b, "\">");
        if (f->has_fg) {
            append_rgb(b, "<fgColor rgb=\"", f->fg_color);
            fill_background(b, f);
        } else if (f->has_bg || strcmp(f->pattern_type, "solid") == 0) {
            fill_background(b, f);
        }
        LIT(b, "</patternFill>");
    } else {
        LIT(b, "<patternFill patternType=\"none\"/>");
    }
    LIT(b, "</fill>");
}

static void write_fills(XmlBuffer *b, const StyleTable *t) {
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

static const char *const SIDE_NAMES[BORDER_SIDES] = {"left", "right", "top", "bottom",
                                                     "diagonal"};

// A colour without a style has nothing to colour and is dropped.
static void write_side(XmlBuffer *b, const BorderSide *side, const char *name) {
    LIT(b, "<");
    xmlbuf_append_str(b, name);
    if (side->style && side->style[0]) {
        LIT(b, " style=\"");
        xmlbuf_append_escaped_attr(b, side->style);
        LIT(b, "\">");
        if (side->has_color) append_rgb(b, "<color rgb=\"", side->color);
        LIT(b, "</");
        xmlbuf_append_str(b, name);
        LIT(b, ">");
    } else {
        LIT(b, "/>");
    }
}

// The diagonal flags say which diagonals the diagonal side draws; without
// them spreadsheet programs draw none, so a loaded diagonal would vanish.
static void write_border(XmlBuffer *b, const BorderRecord *r, int sides) {
    LIT(b, "<border");
    if (sides > BORDER_DIAGONAL) {
        if (r->diagonal_up) LIT(b, " diagonalUp=\"1\"");
        if (r->diagonal_down) LIT(b, " diagonalDown=\"1\"");
    }
    LIT(b, ">");
    for (int s = 0; s < sides; s++) write_side(b, &r->sides[s], SIDE_NAMES[s]);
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
    for (uint32_t i = 0; i < t->border_count; i++) write_border(b, &t->borders[i], BORDER_SIDES);
    LIT(b, "</borders>");
}

static void write_alignment(XmlBuffer *b, const AlignmentRecord *a) {
    LIT(b, "<alignment");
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
    LIT(b, "/>");
}

static void write_xf(XmlBuffer *b, uint32_t numfmt_id, int32_t font_id, int32_t fill_id,
                     int32_t border_id, const AlignmentRecord *alignment) {
    LIT(b, "<xf numFmtId=\"");
    xmlbuf_append_uint(b, numfmt_id);
    LIT(b, "\" fontId=\"");
    append_id(b, font_id);
    LIT(b, "\" fillId=\"");
    append_id(b, fill_id);
    LIT(b, "\" borderId=\"");
    append_id(b, border_id);
    LIT(b, "\" xfId=\"0\"");
    if (alignment) {
        LIT(b, " applyAlignment=\"1\">");
        write_alignment(b, alignment);
        LIT(b, "</xf>");
    } else {
        LIT(b, "/>");
    }
}

// Formats read from a file keep their number-format id only in the index
// array; formats beyond the records (a file with more ids than records)
// are written as plain formats so every stored style id stays valid.
static void write_cell_xfs(XmlBuffer *b, const StyleTable *t) {
    uint32_t n = t->xf_count;
    if (n == 0) n = t->indexed_xf_count;
    if (n == 0) n = 2;
    LIT(b, "<cellXfs count=\"");
    xmlbuf_append_uint(b, n);
    LIT(b, "\">");
    for (uint32_t i = 0; i < n; i++) {
        int indexed = t->xf_numfmt_ids && i < t->indexed_xf_count;
        if (i < t->xf_count) {
            const XfRecord *x = &t->xfs[i];
            uint32_t numfmt = indexed ? t->xf_numfmt_ids[i] : x->numfmt_id;
            write_xf(b, numfmt, x->font_id, x->fill_id, x->border_id,
                     x->has_alignment ? &x->alignment : nullptr);
        } else {
            write_xf(b, indexed ? t->xf_numfmt_ids[i] : 0, 0, 0, 0, nullptr);
        }
    }
    LIT(b, "</cellXfs>");
}

static void write_dxf_fill(XmlBuffer *b, const FillRecord *f) {
    LIT(b, "<fill><patternFill patternType=\"");
    if (f->pattern_type && f->pattern_type[0]) xmlbuf_append_escaped_attr(b, f->pattern_type);
    else LIT(b, "solid");
    LIT(b, "\">");
    if (f->has_fg) append_rgb(b, "<fgColor rgb=\"", f->fg_color);
    if (f->has_bg) append_rgb(b, "<bgColor rgb=\"", f->bg_color);
    LIT(b, "</patternFill></fill>");
}

static void write_dxfs(XmlBuffer *b, const StyleTable *t) {
    if (t->dxf_count == 0) return;
    LIT(b, "<dxfs count=\"");
    xmlbuf_append_uint(b, t->dxf_count);
    LIT(b, "\">");
    for (uint32_t i = 0; i < t->dxf_count; i++) {
        const DxfRecord *d = &t->dxfs[i];
        if (!d->font && !d->fill && !d->border) {
            LIT(b, "<dxf/>");
            continue;
        }
        LIT(b, "<dxf>");
        if (d->font) write_dxf_font(b, d->font);
        if (d->fill) write_dxf_fill(b, d->fill);
        if (d->border) write_border(b, d->border, BORDER_DIAGONAL);
        LIT(b, "</dxf>");
    }
    LIT(b, "</dxfs>");
}

void write_styles(XmlBuffer *b, const StyleTable *table) {
    LIT(b, STYLESHEET_OPEN);
    write_num_fmts(b, table);
    write_fonts(b, table);
    write_fills(b, table);
    write_borders(b, table);
    LIT(b, "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\"/></cellStyleXfs>");
    write_cell_xfs(b, table);
    // Without a named style over the first style format, LibreOffice keeps
    // its own default font for every cell that does not name a font of its own.
    LIT(b, "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
           "builtinId=\"0\"/></cellStyles>");
    write_dxfs(b, table);
    LIT(b, "</styleSheet>");
}
