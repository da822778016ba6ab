// The drawing part: anchors of pictures and charts, placed on cells.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "reader.h"
#include "../model/cellref.h"
#include "../support/mem.h"
#include "../support/xmlscan.h"

struct RelKey {
    // Both pointers are borrowed from the DrawingRelations being searched, which must therefore
    // outlive the keys. Freeing the key array does not free the texts.
    const char *id;
    const char *target;
    uint32_t order;
};

// Where the parser stands: outside an anchor, directly in one, in its from or to, or in one of
// their numbers. The values are compared for equality and not combined as flags.
enum { DRAW_OUTSIDE = 0, DRAW_ANCHOR = 1, DRAW_POSITION = 2, DRAW_NUMBER = 4 };

struct DrawingState {
    const DrawingRelations *relations;
    PendingImages *images;
    PendingCharts *charts;
    XmlAltFilter alt;
    int32_t context;
    int32_t field;       // 1 col, 2 row, 3 col offset, 4 row offset
    int32_t in_from;
    int32_t col, row, col_offset, row_offset;
    int32_t to_col, to_row;
    int32_t extent_x, extent_y;
    int32_t in_graphic_frame;
    int32_t two_cell;
    int32_t absolute;            // absoluteAnchor: the position is pos x, y in EMU
    uint32_t depth;              // element depth, to find an anchor's own children
    uint32_t anchor_depth;
    int64_t anchor_ext_x, anchor_ext_y;  // the anchor's own ext, -1 when absent
    // A picture inside the anchor, read at its end so that each picture of a
    // group is kept.
    int32_t in_pic;
    int32_t pics_done;           // pictures already taken from this anchor
    int64_t pic_off_x, pic_off_y;
    int64_t pic_ext_x, pic_ext_y;  // -1 when the picture gives none
    // The first group transform of the anchor: children's offsets and sizes
    // are in its child space (chOff, chExt), mapped onto off and ext.
    int32_t in_group_props;
    int32_t group_set;
    int64_t group_off_x, group_off_y, group_ext_x, group_ext_y;
    int64_t group_choff_x, group_choff_y, group_chext_x, group_chext_y;
    char *embed_id;
    char *chart_id;
    TextBuf number;
    // Every element counts here, markup compatibility included: anchors are
    // numbered by the root's child they lie in, as drawing_keep_split
    // numbers them.
    uint32_t raw_depth;
    uint32_t top;        // that child's index
    RelKey *rel_keys;   // relations sorted by id, or null
    PastGrid *past;     // or null
    int failed;         // memory ran out
};

// Called when an anchor opens and again when it closes, so nothing leaks from one anchor into the
// next, even if the earlier one never closed. The anchor kind and depth are not touched;
// drawing_start sets them right after the call.
static void reset_anchor(DrawingState *s) {
    free(s->embed_id);
    free(s->chart_id);
    s->embed_id = s->chart_id = nullptr;
    s->col = s->row = s->col_offset = s->row_offset = 0;
    // -1 means that no end cell was given, since 0 is a real column and row.
    s->to_col = s->to_row = -1;
    s->extent_x = s->extent_y = 0;
    s->in_from = s->in_graphic_frame = s->field = 0;
    s->absolute = 0;
    s->anchor_ext_x = s->anchor_ext_y = -1;
    s->in_pic = s->pics_done = 0;
    s->in_group_props = s->group_set = 0;
    textbuf_clear(&s->number);
}

// qsort does not keep the order of equal elements, so the list position decides between duplicate
// ids. This lets find_relation return the earliest one, just as its linear scan does.
static int compare_rel_keys(const void *pa, const void *pb) {
    const RelKey *a = (const RelKey *)pa, *b = (const RelKey *)pb;
    int c = strcmp(a->id, b->id);
    if (c) return c;
    return a->order < b->order ? -1 : a->order > b->order;
}

// The target of the first relationship with that id. The relationships are
// searched through a sorted copy when one could be made: a drawing may hold
// very many anchors.
static const char *find_relation(const DrawingState *s, const char *id) {
    if (!s->rel_keys) {
        const DrawingRelations *r = s->relations;
        for (uint32_t i = 0; i < r->count; i++)
            if (strcmp(r->items[i].id, id) == 0) return r->items[i].target;
        return nullptr;
    }
    // Finds the leftmost entry not below the id, so a hit does not stop the loop. With rId1, rId1,
    // rId2 and a search for rId1, hi goes 3, 1, 0 and the first duplicate is returned.
    uint32_t lo = 0, hi = s->relations->count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (strcmp(s->rel_keys[mid].id, id) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < s->relations->count && strcmp(s->rel_keys[lo].id, id) == 0)
        return s->rel_keys[lo].target;
    return nullptr;
}

// The extension of the part's own file name, lower-cased; "png" when the
// name has none (a dot only in a folder name does not count).
static void media_format(const char *part, char *out, size_t out_size) {
    // "xl/media/image1.JPEG" gives "jpeg", while "xl/media.old/image1" gives "png" because the
    // search starts after the last slash. A name that starts with its only dot, or ends in a dot,
    // also counts as having no extension.
    const char *base = strrchr(part, '/');
    base = base ? base + 1 : part;
    const char *dot = strrchr(base, '.');
    if (!dot || dot == base || !dot[1]) {
        snprintf(out, out_size, "%s", "png");
        return;
    }
    size_t i = 0;
    // The i + 1 bound keeps room for the terminator, so a longer extension is cut to fit. With the
    // 32-byte buffer used by add_picture, at most 31 characters are kept.
    for (const char *p = dot + 1; *p && i + 1 < out_size; p++, i++)
        out[i] = (*p >= 'A' && *p <= 'Z') ? (char)(*p - 'A' + 'a') : *p;
    out[i] = '\0';
}

// An absolute anchor knows only EMU; a chart is placed on cells, so its
// position is taken over default-sized columns and rows.
constexpr int64_t DEFAULT_COLUMN_EMU = 64 * EMU_PER_PIXEL;
constexpr int64_t DEFAULT_ROW_EMU = 20 * EMU_PER_PIXEL;

// Takes int64_t where clamp_i32 takes long, which is only 32 bits wide on some platforms and could
// not carry these sums.
static int32_t clamp_emu(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

// An anchor whose cell lies past the grid is left out; one whose far corner
// does ends at the grid's edge.
static int past_grid(DrawingState *s, int32_t col, int32_t row) {
    if ((uint32_t)col < MAX_COLUMNS && (uint32_t)row < MAX_ROWS) return 0;
    if (s->past) s->past->count[PAST_ANCHORS]++;
    return 1;
}

static int32_t within(int32_t v, uint32_t limit) {
    return v >= (int32_t)limit ? (int32_t)limit - 1 : v;
}

static void add_chart(DrawingState *s) {
    const char *target = find_relation(s, s->chart_id);
    if (!target) return;
    PendingChart c = {};
    c.col = s->col;
    c.row = s->row;
    c.to_col = s->two_cell ? s->to_col : -1;
    c.to_row = s->two_cell ? s->to_row : -1;
    if (s->absolute) {
        int64_t x = s->col_offset > 0 ? s->col_offset : 0;
        int64_t y = s->row_offset > 0 ? s->row_offset : 0;
        c.col = clamp_emu(x / DEFAULT_COLUMN_EMU);
        c.row = clamp_emu(y / DEFAULT_ROW_EMU);
        if (s->anchor_ext_x > 0) c.to_col = clamp_emu((x + s->anchor_ext_x) / DEFAULT_COLUMN_EMU);
        if (s->anchor_ext_y > 0) c.to_row = clamp_emu((y + s->anchor_ext_y) / DEFAULT_ROW_EMU);
    }
    if (past_grid(s, c.col, c.row)) return;
    c.to_col = within(c.to_col, MAX_COLUMNS);
    c.to_row = within(c.to_row, MAX_ROWS);
    c.order = s->top;
    if (array_reserve_one(&s->charts->items, s->charts->count, &s->charts->capacity, 4) != 0 ||
        !(c.part_name = text_copy(target)) || !(c.rel_id = text_copy(s->chart_id))) {
        free(c.part_name);
        s->failed = 1;
        return;
    }
    s->charts->items[s->charts->count++] = c;
}

// Maps a length of the group's child space onto the sheet.
static int64_t group_scale(int64_t v, int64_t ext, int64_t chext) {
    // Without a usable child extent there is no scale, so the length passes through unchanged;
    // this check also prevents a division by zero. Otherwise a length of 50 in a child space of
    // 100 drawn at 200 becomes 50 * 200 / 100 = 100.
    if (chext <= 0 || ext < 0) return v;
    double r = (double)v * (double)ext / (double)chext;
    // kept within what the int64 conversion takes; clamp_emu narrows it later
    if (r > 1e12) return (int64_t)1e12;
    if (r < -1e12) return (int64_t)-1e12;
    return (int64_t)r;
}

static void add_picture(DrawingState *s, int in_pic) {
    const char *target = find_relation(s, s->embed_id);
    if (!target || past_grid(s, s->col, s->row)) return;
    int64_t col_offset = s->col_offset, row_offset = s->row_offset;
    int64_t width = s->extent_x, height = s->extent_y;
    if (in_pic && s->pic_ext_x >= 0) width = s->pic_ext_x;
    if (in_pic && s->pic_ext_y >= 0) height = s->pic_ext_y;
    // Without a child extent the child space is unknown: the picture then
    // stays at the anchor's own position.
    if (in_pic && s->group_set) {
        if (s->group_chext_x > 0)
            col_offset += group_scale(s->pic_off_x - s->group_choff_x, s->group_ext_x,
                                      s->group_chext_x);
        if (s->group_chext_y > 0)
            row_offset += group_scale(s->pic_off_y - s->group_choff_y, s->group_ext_y,
                                      s->group_chext_y);
        width = group_scale(width, s->group_ext_x, s->group_chext_x);
        height = group_scale(height, s->group_ext_y, s->group_chext_y);
    }
    char format[32];
    media_format(target, format, sizeof format);
    ImageRecord *image = image_record_new(nullptr, 0, format);
    char *part = text_copy(target);
    char *rel_id = text_copy(s->embed_id);
    if (image && part && rel_id &&
        array_reserve_one(&s->images->items, s->images->count, &s->images->capacity, 4) == 0) {
        image->drawing_order = s->top;
        image->col = s->col;
        image->row = s->row;
        image->col_offset = clamp_emu(col_offset);
        image->row_offset = clamp_emu(row_offset);
        image->width_emu = clamp_emu(width > 0 ? width : 0);
        image->height_emu = clamp_emu(height > 0 ? height : 0);
        PendingImage *p = &s->images->items[s->images->count++];
        p->image = image;
        p->part_name = part;
        p->rel_id = rel_id;
        s->pics_done++;
    } else {
        s->failed = 1;
        image_record_free(image);
        free(part);
        free(rel_id);
    }
}

// Pictures were taken as each one closed; a chart, or a picture fill outside
// any picture element, is taken with the anchor.
static void finish_anchor(DrawingState *s) {
    // A chart takes precedence: when the anchor also holds a picture fill, that fill is not queued
    // separately.
    if (s->chart_id)
        add_chart(s);
    else if (s->embed_id && !s->pics_done)
        add_picture(s, 0);
    reset_anchor(s);
    s->context = DRAW_OUTSIDE;
}

// Limits values to the int32 range but returns int64_t, so that sums and differences of two such
// values cannot overflow. Text that is not a number reads as 0.
static int64_t read_emu(const char *v) {
    long long x = strtoll(v, nullptr, 10);
    if (x > INT32_MAX) return INT32_MAX;
    if (x < INT32_MIN) return INT32_MIN;
    return x;
}

// A size cannot be negative, so -5 becomes 0. Offsets use read_emu directly and keep their sign.
static int32_t read_extent(const char *v) {
    int64_t x = read_emu(v);
    return x < 0 ? 0 : (int32_t)x;
}

// The three names begin with different letters, which drawing_start relies on to tell the kinds
// apart.
static int is_anchor(const char *local) {
    return strcmp(local, "oneCellAnchor") == 0 || strcmp(local, "twoCellAnchor") == 0 ||
           strcmp(local, "absoluteAnchor") == 0;
}

// An attribute that is missing leaves its output alone, so the values the caller set beforehand
// act as defaults: 0 for offsets and -1 for extents.
static void read_pair(const char **attrs, const char *xn, const char *yn, int64_t *x, int64_t *y) {
    const char *xv = xml_attr(attrs, xn);
    const char *yv = xml_attr(attrs, yn);
    if (xv) *x = read_emu(xv);
    if (yv) *y = read_emu(yv);
}

static void drawing_anchor_child(DrawingState *s, const char *local, const char **attrs) {
    int own_child = s->depth == s->anchor_depth + 1;
    if (own_child && (strcmp(local, "from") == 0 || strcmp(local, "to") == 0)) {
        s->in_from = local[0] == 'f';
        textbuf_clear(&s->number);
        s->context = DRAW_POSITION;
    } else if (own_child && s->absolute && strcmp(local, "pos") == 0) {
        int64_t x = 0, y = 0;
        read_pair(attrs, "x", "y", &x, &y);
        s->col_offset = clamp_emu(x);
        s->row_offset = clamp_emu(y);
    } else if (s->in_group_props) {
        if (s->group_set) return;
        if (strcmp(local, "off") == 0)
            read_pair(attrs, "x", "y", &s->group_off_x, &s->group_off_y);
        else if (strcmp(local, "ext") == 0)
            read_pair(attrs, "cx", "cy", &s->group_ext_x, &s->group_ext_y);
        else if (strcmp(local, "chOff") == 0)
            read_pair(attrs, "x", "y", &s->group_choff_x, &s->group_choff_y);
        else if (strcmp(local, "chExt") == 0)
            read_pair(attrs, "cx", "cy", &s->group_chext_x, &s->group_chext_y);
    } else if (strcmp(local, "grpSpPr") == 0) {
        s->in_group_props = 1;
        if (!s->group_set) {
            s->group_off_x = s->group_off_y = s->group_choff_x = s->group_choff_y = 0;
            s->group_ext_x = s->group_ext_y = s->group_chext_x = s->group_chext_y = -1;
        }
    } else if (strcmp(local, "pic") == 0) {
        s->in_pic = 1;
        s->pic_off_x = s->pic_off_y = 0;
        s->pic_ext_x = s->pic_ext_y = -1;
        free(s->embed_id);
        s->embed_id = nullptr;
    } else if (strcmp(local, "off") == 0) {
        if (s->in_pic) read_pair(attrs, "x", "y", &s->pic_off_x, &s->pic_off_y);
    } else if (strcmp(local, "ext") == 0) {
        const char *cx = xml_attr(attrs, "cx");
        const char *cy = xml_attr(attrs, "cy");
        if (cx) s->extent_x = read_extent(cx);
        if (cy) s->extent_y = read_extent(cy);
        if (own_child) read_pair(attrs, "cx", "cy", &s->anchor_ext_x, &s->anchor_ext_y);
        if (s->in_pic) read_pair(attrs, "cx", "cy", &s->pic_ext_x, &s->pic_ext_y);
    } else if (strcmp(local, "blip") == 0) {
        const char *id = xml_attr_rel(attrs, "embed");
        if (id && text_replace(&s->embed_id, id) != 0) s->failed = 1;
    } else if (strcmp(local, "graphicFrame") == 0) {
        s->in_graphic_frame = 1;
    } else if (strcmp(local, "chart") == 0 && s->in_graphic_frame) {
        const char *id = xml_attr_rel(attrs, "id");
        if (id && text_replace(&s->chart_id, id) != 0) s->failed = 1;
    }
}

static void drawing_start(void *user, const char *name, const char **attrs) {
    DrawingState *s = (DrawingState *)user;
    const char *local = xml_local_name(name);
    if (++s->raw_depth == 2) s->top++;
    if (xml_alt_start(&s->alt, local)) return;
    s->depth++;
    if (is_anchor(local)) {
        reset_anchor(s);
        s->two_cell = local[0] == 't';
        s->absolute = local[0] == 'a';
        s->anchor_depth = s->depth;
        s->context = DRAW_ANCHOR;
        return;
    }
    if (s->context == DRAW_ANCHOR) {
        drawing_anchor_child(s, local, attrs);
    } else if (s->context == DRAW_POSITION) {
        textbuf_clear(&s->number);
        static const char *const fields[] = {"col", "row", "colOff", "rowOff"};
        for (int i = 0; i < 4; i++)
            if (strcmp(local, fields[i]) == 0) {
                s->field = i + 1;
                s->context = DRAW_NUMBER;
            }
    }
}

static void drawing_end(void *user, const char *name) {
    DrawingState *s = (DrawingState *)user;
    const char *local = xml_local_name(name);
    if (s->raw_depth) s->raw_depth--;
    if (xml_alt_end(&s->alt, local)) return;
    if (s->depth) s->depth--;
    if (s->context == DRAW_NUMBER) {
        long v = s->number.length ? strtol(s->number.data, nullptr, 10) : 0;
        int32_t x = xml_clamp_i32(v);
        if (s->field <= 2 && x < 0) x = 0;  // a cell position before A1 is A1
        if (s->in_from) {
            if (s->field == 1) s->col = x;
            else if (s->field == 2) s->row = x;
            else if (s->field == 3) s->col_offset = x;
            else if (s->field == 4) s->row_offset = x;
        } else {
            if (s->field == 1) s->to_col = x;
            else if (s->field == 2) s->to_row = x;
        }
        textbuf_clear(&s->number);
        s->context = DRAW_POSITION;
    } else if (s->context == DRAW_POSITION) {
        if (strcmp(local, "from") == 0 || strcmp(local, "to") == 0) s->context = DRAW_ANCHOR;
    } else if (s->context == DRAW_ANCHOR) {
        if (strcmp(local, "graphicFrame") == 0) {
            s->in_graphic_frame = 0;
        } else if (strcmp(local, "grpSpPr") == 0 && s->in_group_props) {
            s->in_group_props = 0;
            s->group_set = 1;
        } else if (strcmp(local, "pic") == 0 && s->in_pic) {
            if (s->embed_id) add_picture(s, 1);
            free(s->embed_id);
            s->embed_id = nullptr;
            s->in_pic = 0;
        } else if (is_anchor(local) && s->depth + 1 == s->anchor_depth) {
            finish_anchor(s);
        }
    }
}

static void drawing_chars(void *user, const char *data, int len) {
    DrawingState *s = (DrawingState *)user;
    if (s->context != DRAW_NUMBER || s->alt.skip_depth) return;
    if (textbuf_append(&s->number, data, (size_t)len) != 0) s->failed = 1;
}

int parse_drawing(const char *data, size_t size, const DrawingRelations *rels,
                  PendingImages *images, PendingCharts *charts, PastGrid *past,
                  XmlFailure *failure) {
    DrawingState s = {};
    s.relations = rels;
    s.images = images;
    s.charts = charts;
    s.past = past;
    s.to_col = s.to_row = -1;
    s.top = UINT32_MAX;  // the first child is 0
    if (rels->count) {
        s.rel_keys = (RelKey *)malloc((size_t)rels->count * sizeof *s.rel_keys);
        if (s.rel_keys) {
            for (uint32_t i = 0; i < rels->count; i++)
                s.rel_keys[i] = {rels->items[i].id, rels->items[i].target, i};
            qsort(s.rel_keys, rels->count, sizeof *s.rel_keys, compare_rel_keys);
        }
    }
    int rc = xml_parse(data, size, &s, drawing_start, drawing_end, drawing_chars, failure);
    free(s.rel_keys);
    free(s.embed_id);
    free(s.chart_id);
    textbuf_free(&s.number);
    return xml_finish(rc, s.failed, failure);
}

// ---------------------------------------------------------------- kept anchors

// The cells of an anchor's corners: the first from and to of an anchor
// element inside the fragment (a choice of markup compatibility holds the
// same anchor as its fallback).
static void anchor_cells(const char *data, size_t size, int32_t out[4]) {
    out[0] = out[1] = out[2] = out[3] = -1;
    size_t pos = 0;
    XmlTag t;
    int corner = -1;   // 0 from, 1 to
    int field = -1;    // 0 col, 1 row
    int done[2] = {0, 0};
    size_t text = 0;
    while (xmlscan_next(data, size, &pos, &t)) {
        if (t.kind == XML_TAG_START && (xmlscan_is(&t, "from") || xmlscan_is(&t, "to"))) {
            corner = t.local[0] == 'f' ? 0 : 1;
            if (done[corner]) corner = -1;
        } else if (t.kind == XML_TAG_END && corner >= 0 &&
                   (xmlscan_is(&t, "from") || xmlscan_is(&t, "to"))) {
            done[corner] = 1;
            corner = -1;
        } else if (corner >= 0 && t.kind == XML_TAG_START &&
                   (xmlscan_is(&t, "col") || xmlscan_is(&t, "row"))) {
            field = t.local[0] == 'c' ? 0 : 1;
            text = t.end;
        } else if (corner >= 0 && field >= 0 && t.kind == XML_TAG_END) {
            char digits[16];
            size_t n = t.begin - text;
            if (n >= sizeof digits) n = sizeof digits - 1;
            memcpy(digits, data + text, n);
            digits[n] = '\0';
            long v = strtol(digits, nullptr, 10);
            out[corner * 2 + field] = v < 0 ? 0 : xml_clamp_i32(v);
            field = -1;
        }
    }
}

static int take_bytes(char **out, size_t *out_size, const char *data, size_t n) {
    *out = (char *)malloc(n ? n : 1);
    if (!*out) return -1;
    memcpy(*out, data, n);
    *out_size = n;
    return 0;
}

int drawing_keep_split(const char *data, size_t size, DrawingKeep *keep) {
    size_t pos = 0, last = 0;
    uint32_t depth = 0;
    XmlTag t;
    size_t child_start = 0;
    while (xmlscan_next(data, size, &pos, &t)) {
        if (depth == 0) {
            // the root's start tag ends the head
            if (t.kind != XML_TAG_START) return 0;
            if (take_bytes(&keep->head, &keep->head_size, data, t.end) < 0) return -1;
            last = t.end;
            depth = 1;
            continue;
        }
        if (depth == 1 && t.kind == XML_TAG_END) {
            // the root's end tag: the rest is the tail
            return take_bytes(&keep->tail, &keep->tail_size, data + last, size - last);
        }
        if (depth == 1) child_start = last;
        if (t.kind == XML_TAG_START) depth++;
        else if (t.kind == XML_TAG_END) depth--;
        if (depth != 1) continue;
        // a child of the root ended, with the white space before it
        if (array_reserve_one(&keep->anchors, keep->anchor_count, &keep->anchor_capacity, 4) < 0)
            return -1;
        KeptAnchor *a = &keep->anchors[keep->anchor_count];
        *a = {};
        if (take_bytes(&a->xml, &a->size, data + child_start, t.end - child_start) < 0) return -1;
        anchor_cells(a->xml, a->size, a->loaded);
        memcpy(a->now, a->loaded, sizeof a->now);
        keep->anchor_count++;
        last = t.end;
    }
    return 0;
}
