// Sheet and drawing relationships, drawings, charts and comments: what a
// worksheet keeps outside its own part.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "reader.h"
#include "../support/mem.h"

// Reads the XML parts that hang off a worksheet into records. Each parser hands xml_parse a state
// struct and callbacks: start tags move its context inward, character data is collected in the
// contexts that want text, and end tags store the result and move back out. Relationships come
// first, because parse_drawing turns the ids in a drawing into part names through
// DrawingRelations, and source_part must be set before either relationship parser runs. Drawings
// yield pending images and charts that name their parts; parse_chart then reads one chart part.
// Comments are gathered in the state and attached to the sheet after the parse.
constexpr size_t NAME_SIZE = 1024;
// The worksheet size limits of the xlsx format, whose last cell is XFD1048576. comment_cell
// rejects references beyond them.
constexpr int32_t MAX_ROWS = 1048576;
constexpr int32_t MAX_COLUMNS = 16384;

// Relationship types are long URIs whose prefix differs between the transitional and strict forms,
// so just the last segment is compared. The slash in the suffix matters: a type ending in
// "/vmlDrawing" does not match "/drawing".
static int ends_with(const char *text, const char *suffix) {
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && memcmp(text + n - m, suffix, m) == 0;
}

// A relationship without TargetMode is internal, which is the default of the package format.
static int is_external(const char **attrs) {
    const char *mode = xml_attr(attrs, "TargetMode");
    return mode && strcmp(mode, "External") == 0;
}

static int32_t clamp_i32(long v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

// Stores its own copies of both texts. When a copy or the growth of the array fails, both are
// freed and the count stays unchanged, so the list never holds a half-filled pair.
static int rel_push(RelPair **items, uint32_t *count, uint32_t *capacity, const char *id,
                    const char *target) {
    char *id_copy = text_copy(id);
    char *target_copy = text_copy(target);
    if (!id_copy || !target_copy ||
        array_reserve_one(items, *count, capacity, 4) != 0) {
        free(id_copy);
        free(target_copy);
        return -1;
    }
    (*items)[*count].id = id_copy;
    (*items)[*count].target = target_copy;
    (*count)++;
    return 0;
}

static void rel_pairs_free(RelPair *items, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        free(items[i].id);
        free(items[i].target);
    }
    free(items);
}

// Zeroing the struct afterwards makes a second call harmless and leaves it ready for reuse. It
// also drops source_part, which must be set again before another parse.
void sheet_relations_free(SheetRelations *r) {
    rel_pairs_free(r->hyperlinks, r->hyperlink_count);
    free(r->drawing_target);
    free(r->comments_target);
    free(r->source_part);
    memset(r, 0, sizeof *r);
}

void drawing_relations_free(DrawingRelations *r) {
    rel_pairs_free(r->items, r->count);
    free(r->source_part);
    memset(r, 0, sizeof *r);
}

// ---------------------------------------------------------------- sheet relationships

static void sheet_rels_start(void *user, const char *name, const char **attrs) {
    SheetRelations *r = (SheetRelations *)user;
    if (strcmp(xml_local_name(name), "Relationship") != 0) return;
    const char *id = xml_attr(attrs, "Id");
    const char *type = xml_attr(attrs, "Type");
    const char *target = xml_attr(attrs, "Target");
    if (!id || !type || !target) return;
    // Handled ahead of the external check below, because hyperlinks usually are external and would
    // be lost there.
    if (ends_with(type, "/hyperlink")) {
        // Stored as written: an external address reaches the cell unchanged.
        rel_push(&r->hyperlinks, &r->hyperlink_count, &r->hyperlink_capacity, id, target);
        return;
    }
    char **slot = nullptr;
    if (ends_with(type, "/drawing"))
        slot = &r->drawing_target;
    else if (ends_with(type, "/comments"))
        slot = &r->comments_target;
    // The first drawing and the first comments relationship win; later ones of the same type are
    // ignored. An external target names no part of this package, so it is skipped.
    if (!slot || *slot || is_external(attrs)) return;
    char part[NAME_SIZE];
    package_resolve_target(r->source_part, target, part, sizeof part);
    *slot = text_copy(part);
}

// Relationship elements carry all their data in attributes, so closing tags need no work.
static void no_end(void *, const char *) {}

int parse_sheet_rels(const char *data, size_t size, SheetRelations *rels) {
    return xml_parse(data, size, rels, sheet_rels_start, no_end, nullptr);
}

// ---------------------------------------------------------------- drawing relationships

static void drawing_rels_start(void *user, const char *name, const char **attrs) {
    DrawingRelations *r = (DrawingRelations *)user;
    if (strcmp(xml_local_name(name), "Relationship") != 0) return;
    const char *id = xml_attr(attrs, "Id");
    const char *type = xml_attr(attrs, "Type");
    const char *target = xml_attr(attrs, "Target");
    // Unlike the hyperlinks of a sheet, the targets here must be parts in the package. A linked
    // picture outside it gets no entry, so a later look-up of its id finds nothing.
    if (!id || !type || !target || is_external(attrs)) return;
    if (!ends_with(type, "/image") && !ends_with(type, "/chart")) return;
    char part[NAME_SIZE];
    package_resolve_target(r->source_part, target, part, sizeof part);
    rel_push(&r->items, &r->count, &r->capacity, id, part);
}

int parse_drawing_rels(const char *data, size_t size, DrawingRelations *rels) {
    return xml_parse(data, size, rels, drawing_rels_start, no_end, nullptr);
}

// ---------------------------------------------------------------- drawing

struct RelKey {
    // Both pointers are borrowed from the DrawingRelations being searched, which must therefore
    // outlive the keys. Freeing the key array does not free the texts.
    const char *id;
    const char *target;
    // Position in the relationship list, used to break ties between equal ids.
    uint32_t order;
};

// Where the parser stands: outside an anchor, directly in one, in its from or to, or in one of
// their numbers. The values are compared for equality and not combined as flags.
enum { DRAW_OUTSIDE = 0, DRAW_ANCHOR = 1, DRAW_POSITION = 2, DRAW_NUMBER = 4 };

// Everything known about the anchor being read, plus the output lists. reset_anchor clears the
// per-anchor part, while depth and the alternate-content filter run through the whole document.
struct DrawingState {
    const DrawingRelations *relations;
    PendingImages *images;
    PendingCharts *charts;
    // Elements this filter claims are skipped in both the start and the end handler before depth
    // is touched, which keeps the count balanced.
    XmlAltFilter alt;
    int32_t context;
    int32_t field;       // 1 col, 2 row, 3 col offset, 4 row offset
    // Tells from and to apart while their numbers are read, since both use the same child names.
    int32_t in_from;
    int32_t col, row, col_offset, row_offset;
    int32_t to_col, to_row;
    // The last ext size met in the anchor outside group properties, never negative. It is the
    // fallback when a picture gives no size of its own.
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
    // Relationship ids copied from the open picture and chart. They belong to the state, because
    // attribute strings are not kept beyond their callback.
    char *embed_id;
    char *chart_id;
    TextBuf number;
    RelKey *rel_keys;   // relations sorted by id, or null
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

// Queues the anchor's chart by part name. An id without a relationship, or a failed allocation,
// drops this one chart and lets the rest of the drawing load.
static void add_chart(DrawingState *s) {
    const char *target = find_relation(s, s->chart_id);
    if (!target || array_reserve_one(&s->charts->items, s->charts->count,
                                     &s->charts->capacity, 4) != 0)
        return;
    // Copied before the count goes up, so each counted entry has a part name.
    char *part = text_copy(target);
    if (!part) return;
    PendingChart *c = &s->charts->items[s->charts->count++];
    c->part_name = part;
    c->col = s->col;
    c->row = s->row;
    // Only a two-cell anchor states where the chart ends. For the others -1 marks the end as
    // unknown, though the absolute case below may still fill it in.
    c->to_col = s->two_cell ? s->to_col : -1;
    c->to_row = s->two_cell ? s->to_row : -1;
    // Worked in pixels: a chart at x 130 and 200 wide starts in column 130 / 64 = 2 and ends in
    // column 330 / 64 = 5. Negative positions count as 0. A missing or zero size leaves the end at
    // -1.
    if (s->absolute) {
        int64_t x = s->col_offset > 0 ? s->col_offset : 0;
        int64_t y = s->row_offset > 0 ? s->row_offset : 0;
        c->col = clamp_emu(x / DEFAULT_COLUMN_EMU);
        c->row = clamp_emu(y / DEFAULT_ROW_EMU);
        if (s->anchor_ext_x > 0) c->to_col = clamp_emu((x + s->anchor_ext_x) / DEFAULT_COLUMN_EMU);
        if (s->anchor_ext_y > 0) c->to_row = clamp_emu((y + s->anchor_ext_y) / DEFAULT_ROW_EMU);
    }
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

// Queues one picture. in_pic is 1 when a pic element closes, and its own offset and size then
// count; it is 0 for a fill taken with the anchor, which uses just the anchor's position and
// extent.
static void add_picture(DrawingState *s, int in_pic) {
    const char *target = find_relation(s, s->embed_id);
    if (!target) return;
    int64_t col_offset = s->col_offset, row_offset = s->row_offset;
    int64_t width = s->extent_x, height = s->extent_y;
    // -1 means the picture gave no such size, and the anchor's extent stays. A stated size of 0 is
    // accepted.
    if (in_pic && s->pic_ext_x >= 0) width = s->pic_ext_x;
    if (in_pic && s->pic_ext_y >= 0) height = s->pic_ext_y;
    // Without a child extent the child space is unknown: the picture then
    // stays at the anchor's own position.
    if (in_pic && s->group_set) {
        // The picture's offset is measured from the origin of the child space, then scaled. With
        // chOff 100, chExt 1000 and ext 500, a picture at 300 lies (300 - 100) * 500 / 1000 = 100
        // into the group, and a width of 400 becomes 200. The result is added to the anchor's
        // offset.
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
    // The record starts without image bytes. The pending entry below pairs it with the name of the
    // part that holds them.
    ImageRecord *image = image_record_new(nullptr, 0, format);
    char *part = text_copy(target);
    // Image, name and array slot must all be available before anything is stored. On success the
    // pending list takes both pointers; otherwise they are released here and the picture is left
    // out.
    if (image && part &&
        array_reserve_one(&s->images->items, s->images->count, &s->images->capacity, 4) == 0) {
        image->col = s->col;
        image->row = s->row;
        image->col_offset = clamp_emu(col_offset);
        image->row_offset = clamp_emu(row_offset);
        image->width_emu = clamp_emu(width > 0 ? width : 0);
        image->height_emu = clamp_emu(height > 0 ? height : 0);
        PendingImage *p = &s->images->items[s->images->count++];
        p->image = image;
        p->part_name = part;
        // Tells finish_anchor that this anchor has delivered a picture, so a leftover fill is not
        // added as another one.
        s->pics_done++;
    } else {
        image_record_free(image);
        free(part);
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

// Handles a start tag at whatever depth inside an anchor. The order of the branches matters: group
// properties come before the general off and ext, because a group's transform uses the same names
// as a picture's and would otherwise be taken for one.
static void drawing_anchor_child(DrawingState *s, const char *local, const char **attrs) {
    // drawing_start has already counted this element, so a direct child of an anchor at depth 2 is
    // at depth 3.
    int own_child = s->depth == s->anchor_depth + 1;
    if (own_child && (strcmp(local, "from") == 0 || strcmp(local, "to") == 0)) {
        s->in_from = local[0] == 'f';
        textbuf_clear(&s->number);
        s->context = DRAW_POSITION;
    } else if (own_child && s->absolute && strcmp(local, "pos") == 0) {
        // An absolute anchor has no from cell. Its position is kept in the offset fields with
        // column and row at 0, where add_chart and add_picture pick it up.
        int64_t x = 0, y = 0;
        read_pair(attrs, "x", "y", &x, &y);
        s->col_offset = clamp_emu(x);
        s->row_offset = clamp_emu(y);
    } else if (s->in_group_props) {
        // Once the first group's properties have closed, those of a nested group are ignored, so
        // its pictures are scaled by the first group's transform.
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
            // Defaults for parts of the transform that are absent: offsets start at 0, and extents
            // of -1 make group_scale leave lengths unchanged.
            s->group_off_x = s->group_off_y = s->group_choff_x = s->group_choff_y = 0;
            s->group_ext_x = s->group_ext_y = s->group_chext_x = s->group_chext_y = -1;
        }
    } else if (strcmp(local, "pic") == 0) {
        s->in_pic = 1;
        // Each picture starts without position, size or id, so nothing carries over from the
        // previous picture of a group or from a fill seen before it.
        s->pic_off_x = s->pic_off_y = 0;
        s->pic_ext_x = s->pic_ext_y = -1;
        free(s->embed_id);
        s->embed_id = nullptr;
    } else if (strcmp(local, "off") == 0) {
        // Offsets of other shapes are ignored; only a picture's own matters for its place in a
        // group.
        if (s->in_pic) read_pair(attrs, "x", "y", &s->pic_off_x, &s->pic_off_y);
    } else if (strcmp(local, "ext") == 0) {
        const char *cx = xml_attr(attrs, "cx");
        const char *cy = xml_attr(attrs, "cy");
        // Entries of an extension list are also called ext but carry no cx or cy, so the
        // attributes are checked one by one and such entries change nothing.
        if (cx) s->extent_x = read_extent(cx);
        if (cy) s->extent_y = read_extent(cy);
        // One ext can serve several roles: the general extent above, the anchor's own size when it
        // is a direct child, and the picture's size inside pic.
        if (own_child) read_pair(attrs, "cx", "cy", &s->anchor_ext_x, &s->anchor_ext_y);
        if (s->in_pic) read_pair(attrs, "cx", "cy", &s->pic_ext_x, &s->pic_ext_y);
    } else if (strcmp(local, "blip") == 0) {
        const char *id = xml_attr_rel(attrs, "embed");
        // A blip without an embed id, such as one that only links to a file, leaves the id as it
        // was.
        if (id) text_replace(&s->embed_id, id);
    } else if (strcmp(local, "graphicFrame") == 0) {
        s->in_graphic_frame = 1;
    } else if (strcmp(local, "chart") == 0 && s->in_graphic_frame) {
        const char *id = xml_attr_rel(attrs, "id");
        if (id) text_replace(&s->chart_id, id);
    }
}

static void drawing_start(void *user, const char *name, const char **attrs) {
    DrawingState *s = (DrawingState *)user;
    const char *local = xml_local_name(name);
    if (xml_alt_start(&s->alt, local)) return;
    s->depth++;
    if (is_anchor(local)) {
        reset_anchor(s);
        // The first letter is enough: t for twoCellAnchor, a for absoluteAnchor, and o for
        // oneCellAnchor, which sets neither flag.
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
                // The index plus one gives the field codes 1 to 4 documented in DrawingState.
                // Other children of from and to leave the context alone, so their text is not
                // collected.
                s->field = i + 1;
                s->context = DRAW_NUMBER;
            }
    }
}

static void drawing_end(void *user, const char *name) {
    DrawingState *s = (DrawingState *)user;
    const char *local = xml_local_name(name);
    if (xml_alt_end(&s->alt, local)) return;
    // From here on depth is that of the parent, so the element being closed had depth + 1. The
    // anchor check further down depends on this.
    if (s->depth) s->depth--;
    if (s->context == DRAW_NUMBER) {
        // An empty element reads as 0. Text that is too large is limited twice, by strtol to the
        // range of long and then by clamp_i32.
        long v = s->number.length ? strtol(s->number.data, nullptr, 10) : 0;
        int32_t x = clamp_i32(v);
        if (s->field <= 2 && x < 0) x = 0;  // a cell position before A1 is A1
        if (s->in_from) {
            if (s->field == 1) s->col = x;
            else if (s->field == 2) s->row = x;
            else if (s->field == 3) s->col_offset = x;
            else if (s->field == 4) s->row_offset = x;
        } else {
            // The offsets inside the end cell are read but not stored; just its column and row are
            // used.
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
            // The transform is complete only when its element closes. Setting group_set here, and
            // not at the start tag, lets the children in between still be read.
            s->in_group_props = 0;
            s->group_set = 1;
        } else if (strcmp(local, "pic") == 0 && s->in_pic) {
            // A picture is queued at its closing tag, when its id, offset and size are all known,
            // whatever order they came in. Without an id there is nothing to load and it is
            // skipped.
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
    // Text inside a branch the alternate-content filter skips must not reach the number, because
    // its tags were not followed either.
    if (s->context != DRAW_NUMBER || s->alt.skip_depth) return;
    // Out of memory leaves the position at what was read so far.
    textbuf_append(&s->number, data, (size_t)len);
}

// Appends to the given lists and returns the result of xml_parse. When the parse fails partway,
// the entries already queued stay in the lists and remain the caller's to free.
int parse_drawing(const char *data, size_t size, const DrawingRelations *rels,
                  PendingImages *images, PendingCharts *charts) {
    DrawingState s = {};
    s.relations = rels;
    s.images = images;
    s.charts = charts;
    s.to_col = s.to_row = -1;
    if (rels->count) {
        // The sorted copy only speeds up the search. If it cannot be allocated, rel_keys stays
        // null and find_relation scans the list with the same results.
        s.rel_keys = (RelKey *)malloc((size_t)rels->count * sizeof *s.rel_keys);
        if (s.rel_keys) {
            for (uint32_t i = 0; i < rels->count; i++)
                s.rel_keys[i] = {rels->items[i].id, rels->items[i].target, i};
            qsort(s.rel_keys, rels->count, sizeof *s.rel_keys, compare_rel_keys);
        }
    }
    int rc = xml_parse(data, size, &s, drawing_start, drawing_end, drawing_chars);
    free(s.rel_keys);
    // Both are normally null after the last anchor closed. They still hold text when the document
    // ends or fails inside an anchor.
    free(s.embed_id);
    free(s.chart_id);
    textbuf_free(&s.number);
    return rc;
}

// ---------------------------------------------------------------- chart

enum ChartContext : uint32_t {
    // The numbers are part of the logic: a formula or text context is its parent plus one, so the
    // handlers step in with ++ and out with --. CH_VAL (10) leads to CH_VAL_F (11), and
    // CH_CAT_AX_T (18) steps back through 17 to 16. New contexts must not split these pairs.
    CH_NONE = 0,
    CH_CHART = 1,
    CH_TITLE = 2,
    CH_TITLE_T = 3,
    CH_PLOT = 4,
    CH_SER = 5,
    CH_SER_TX = 6,
    CH_SER_TX_F = 7,
    CH_CAT = 8,
    CH_CAT_F = 9,
    CH_VAL = 10,
    CH_VAL_F = 11,
    CH_XVAL = 12,
    CH_XVAL_F = 13,
    CH_YVAL = 14,
    CH_YVAL_F = 15,
    CH_CAT_AX = 16,
    CH_CAT_AX_TITLE = 17,
    CH_CAT_AX_T = 18,
    CH_VAL_AX = 19,
    CH_VAL_AX_TITLE = 20,
    CH_VAL_AX_T = 21,
    CH_SER_TX_V = 22,   // a cached or literal series name
};

// Collects one chart. Plain values go straight into the ChartRecord, while series texts and
// value-axis titles wait here until their element, or the whole plot area, has been read.
struct ChartState {
    ChartRecord *chart;
    XmlAltFilter alt;
    uint32_t context;
    uint32_t depth;       // element depth, to find the direct children of a series
    uint32_t ser_depth;   // depth of the open ser element
    uint32_t plot_depth;  // depth of plotArea
    int type_seen;
    // Used to keep the bar direction and grouping of later plots from replacing those of the
    // first.
    uint32_t plot_count;  // plots met in plotArea
    int32_t title_target; // 0 chart, 1 series, 2 category axis, 3 value axis
    // Texts of the open series, owned by the state until clear_series frees them. The title may be
    // a cell reference or rich text, and the y values of a scatter series land in ser_values.
    char *ser_title, *ser_values, *ser_categories, *ser_x_values;
    char *ser_name_value;  // first v inside the series' tx
    TextBuf formula;
    TextBuf title;
    // Value-axis titles are placed once the whole plot area is known: with a
    // category axis the value axis is the y axis; a scatter chart has two
    // value axes, told apart by their position.
    int cat_axis_seen;
    uint32_t val_axis_count;
    // 0 while the axis has not stated a position.
    char val_axis_pos;           // first letter of the open value axis' axPos
    char *val_axis_title;        // title of the open value axis
    char *last_val_title;        // of any value axis
    char *horizontal_val_title;  // of a value axis along the bottom or top
    char *vertical_val_title;
    // Set when a text cannot be copied or grown. Parsing runs on, but parse_chart then discards
    // the chart instead of returning one with parts missing.
    int failed;
};

// Called before a series opens, after it has been added and at the end of the parse, so an
// unfinished series is freed too. The null pointers keep a repeated call harmless.
static void clear_series(ChartState *s) {
    free(s->ser_title);
    free(s->ser_values);
    free(s->ser_categories);
    free(s->ser_x_values);
    free(s->ser_name_value);
    s->ser_title = s->ser_values = s->ser_categories = s->ser_x_values = nullptr;
    s->ser_name_value = nullptr;
}

// Replaces *slot by a copy of the buffer's text, or by nothing when it is empty.
static void take_text(ChartState *s, char **slot, const TextBuf *b) {
    char *copy = nullptr;
    // The copy is made before the old text is freed, so on failure the slot keeps its old value
    // and the failed flag records the loss.
    if (b->length && !(copy = text_copy_n(b->data, b->length))) {
        s->failed = 1;
        return;
    }
    free(*slot);
    *slot = copy;
}

static void chart_start(void *user, const char *name, const char **attrs) {
    ChartState *s = (ChartState *)user;
    const char *local = xml_local_name(name);
    if (xml_alt_start(&s->alt, local)) return;
    s->depth++;
    ChartRecord *c = s->chart;
    switch (s->context) {
    case CH_NONE:
        // A chart part wraps its chart element in an outer root, so tags before it, such as that
        // root, pass through without effect.
        if (strcmp(local, "chart") == 0) s->context = CH_CHART;
        break;
    case CH_CHART:
        if (strcmp(local, "title") == 0) {
            s->title_target = 0;
            textbuf_clear(&s->title);
            s->context = CH_TITLE;
        } else if (strcmp(local, "plotArea") == 0) {
            s->plot_depth = s->depth;
            s->context = CH_PLOT;
        } else if (strcmp(local, "legend") == 0) {
            c->show_legend = 1;
        }
        break;
    case CH_TITLE:
    case CH_SER_TX:
    case CH_CAT_AX_TITLE:
    case CH_VAL_AX_TITLE:
        // Rich text keeps all its runs, its paragraphs on lines of their
        // own: the title collects from its start.
        if (strcmp(local, "p") == 0) {
            // The line break goes between paragraphs and not before the first: "Sales" and "2024"
            // in two paragraphs become "Sales\n2024", while an empty leading paragraph adds
            // nothing.
            if (s->title.length && textbuf_append(&s->title, "\n", 1) != 0) s->failed = 1;
        } else if (strcmp(local, "t") == 0 ||
                   (s->context != CH_SER_TX && strcmp(local, "v") == 0)) {
            // A title linked to a cell has no rich text, only the cell's
            // cached value.
            if (local[0] == 'v') textbuf_clear(&s->title);
            // Rich text of a series name shares CH_TITLE_T with the chart title. This mark tells
            // chart_end which of the two to store and which context to return to.
            if (s->context == CH_SER_TX) s->title_target = 1;
            s->context = s->context == CH_TITLE       ? CH_TITLE_T
                         : s->context == CH_SER_TX    ? CH_TITLE_T
                         : s->context == CH_CAT_AX_TITLE ? CH_CAT_AX_T
                                                         : CH_VAL_AX_T;
        } else if (s->context == CH_SER_TX && strcmp(local, "f") == 0) {
            textbuf_clear(&s->formula);
            s->context = CH_SER_TX_F;
        } else if (s->context == CH_SER_TX && strcmp(local, "v") == 0) {
            // The cached name goes through the title buffer, so leftover text is removed first. It
            // is kept apart from the reference in ser_title, which chart_end prefers.
            textbuf_clear(&s->title);
            s->context = CH_SER_TX_V;
        }
        break;
    case CH_PLOT: {
        size_t n = strlen(local);
        // A plot is a direct child of plotArea with a name ending in "Chart". Requiring more than
        // five characters excludes the bare word, which would leave an empty kind.
        if (s->depth == s->plot_depth + 1 && n > 5 && strcmp(local + n - 5, "Chart") == 0) {
            // The first plot is the chart's kind; a combination chart's
            // later plots only add their series. 3-D plots read as their flat
            // kind, other kinds by their own name (area, doughnut, radar...).
            s->plot_count++;
            if (!s->type_seen) {
                // For "bar3DChart" the length is 10, k starts at 5, the two characters before it
                // are "3D" and k becomes 3, which leaves "bar". "lineChart" keeps k at 4. The k >
                // 2 test keeps the comparison inside the name.
                size_t k = n - 5;
                if (k > 2 && memcmp(local + k - 2, "3D", 2) == 0) k -= 2;
                char *type = text_copy_n(local, k);
                if (!type) {
                    s->failed = 1;
                } else {
                    // Replaces the kind the record was created with, which remains in place when
                    // no plot is found.
                    free(c->type);
                    c->type = type;
                    s->type_seen = 1;
                }
            }
        } else if (strcmp(local, "barDir") == 0 || strcmp(local, "grouping") == 0) {
            // like the kind, these belong to the first plot
            const char *v = xml_attr(attrs, "val");
            // The two names differ in their first letter, which selects the field.
            char **slot = local[0] == 'b' ? &c->bar_dir : &c->grouping;
            if (v && s->plot_count <= 1 && text_replace(slot, v) != 0) s->failed = 1;
        } else if (strcmp(local, "ser") == 0) {
            clear_series(s);
            s->ser_depth = s->depth;
            s->context = CH_SER;
        } else if (strcmp(local, "catAx") == 0 || strcmp(local, "dateAx") == 0) {
            // A date axis counts as a category axis. parse_chart later uses this flag to decide
            // where the value-axis titles belong.
            s->cat_axis_seen = 1;
            s->context = CH_CAT_AX;
        } else if (strcmp(local, "valAx") == 0) {
            // Position and title belong to one axis, so both are cleared before the next one is
            // read.
            s->val_axis_pos = 0;
            free(s->val_axis_title);
            s->val_axis_title = nullptr;
            s->context = CH_VAL_AX;
        }
        break;
    }
    case CH_SER:
        // Only the series' own children: data labels carry tx elements too.
        if (s->depth != s->ser_depth + 1) break;
        if (strcmp(local, "tx") == 0) {
            textbuf_clear(&s->title);
            s->context = CH_SER_TX;
        } else if (strcmp(local, "cat") == 0) {
            s->context = CH_CAT;
        } else if (strcmp(local, "val") == 0) {
            s->context = CH_VAL;
        } else if (strcmp(local, "xVal") == 0) {
            s->context = CH_XVAL;
        } else if (strcmp(local, "yVal") == 0) {
            s->context = CH_YVAL;
        }
        break;
    case CH_CAT:
    case CH_VAL:
    case CH_XVAL:
    case CH_YVAL:
        // Only the reference is taken; cached points beside it are skipped. Data written as
        // literals has no f element, so its slot stays null.
        if (strcmp(local, "f") == 0) {
            textbuf_clear(&s->formula);
            s->context++;
        }
        break;
    case CH_CAT_AX:
        if (strcmp(local, "title") == 0) {
            s->title_target = 2;
            textbuf_clear(&s->title);
            s->context = CH_CAT_AX_TITLE;
        }
        break;
    case CH_VAL_AX:
        if (strcmp(local, "title") == 0) {
            s->title_target = 3;
            textbuf_clear(&s->title);
            s->context = CH_VAL_AX_TITLE;
        } else if (strcmp(local, "axPos") == 0) {
            const char *v = xml_attr(attrs, "val");
            // The position codes b, t, l and r differ in their one letter, so nothing more is
            // stored.
            if (v) s->val_axis_pos = v[0];
        }
        break;
    default:
        break;
    }
}

static void chart_end(void *user, const char *name) {
    ChartState *s = (ChartState *)user;
    const char *local = xml_local_name(name);
    if (xml_alt_end(&s->alt, local)) return;
    if (s->depth) s->depth--;
    ChartRecord *c = s->chart;
    switch (s->context) {
    case CH_CHART:
        if (strcmp(local, "chart") == 0) s->context = CH_NONE;
        break;
    case CH_TITLE:
        if (strcmp(local, "title") == 0) s->context = CH_CHART;
        break;
    case CH_TITLE_T:
        if (strcmp(local, "t") == 0 || strcmp(local, "v") == 0) {
            // Written by chart_start: 1 means the text belonged to a series name. The remaining
            // use of this context is the chart's own title.
            if (s->title_target == 1) {
                take_text(s, &s->ser_title, &s->title);
                s->context = CH_SER_TX;
            } else {
                take_text(s, &c->title, &s->title);
                s->context = CH_TITLE;
            }
        }
        break;
    case CH_PLOT:
        if (strcmp(local, "plotArea") == 0) s->context = CH_CHART;
        break;
    case CH_SER:
        // chart_end has already lowered depth, so adding one gives the closing element's depth,
        // which must be that of the open series.
        if (strcmp(local, "ser") == 0 && s->depth + 1 == s->ser_depth) {
            // A scatter series plots against its x values; without
            // categories they stand in for them, so a saved copy keeps them.
            const char *categories = s->ser_categories ? s->ser_categories : s->ser_x_values;
            // A literal name has no reference, only its value (our own
            // files write it as an empty reference with one cached point).
            const char *title = s->ser_title ? s->ser_title : s->ser_name_value;
            if (chart_add_series(c, title, s->ser_values, categories) != 0) s->failed = 1;
            clear_series(s);
            s->context = CH_PLOT;
        }
        break;
    case CH_SER_TX:
    case CH_CAT:
    case CH_VAL:
    case CH_XVAL:
    case CH_YVAL:
        // After the decrement, depth equals ser_depth only for a direct child of the series. With
        // ser at depth 4, its tx closes back to 4, while an element of that name further down does
        // not and leaves the context alone.
        if (s->depth == s->ser_depth &&
            (strcmp(local, "tx") == 0 || strcmp(local, "cat") == 0 || strcmp(local, "val") == 0 ||
             strcmp(local, "xVal") == 0 || strcmp(local, "yVal") == 0))
            s->context = CH_SER;
        break;
    case CH_SER_TX_F:
    case CH_CAT_F:
    case CH_VAL_F:
    case CH_XVAL_F:
    case CH_YVAL_F:
        if (strcmp(local, "f") == 0) {
            // val and yVal share the last case, since both hold the plotted values. The decrement
            // below returns to the matching parent context.
            char **slot = s->context == CH_SER_TX_F ? &s->ser_title
                          : s->context == CH_CAT_F  ? &s->ser_categories
                          : s->context == CH_XVAL_F ? &s->ser_x_values
                                                    : &s->ser_values;
            take_text(s, slot, &s->formula);
            s->context--;
        }
        break;
    case CH_SER_TX_V:
        if (strcmp(local, "v") == 0) {
            // Keeps the first cached value; further points of the cache are read past without
            // replacing it.
            if (!s->ser_name_value) take_text(s, &s->ser_name_value, &s->title);
            s->context = CH_SER_TX;
        }
        break;
    case CH_CAT_AX:
        if (strcmp(local, "catAx") == 0 || strcmp(local, "dateAx") == 0) s->context = CH_PLOT;
        break;
    case CH_VAL_AX:
        if (strcmp(local, "valAx") == 0) {
            // A stated position decides: b or t is horizontal, anything else vertical. Without
            // one, the first value axis is taken as horizontal and later ones as vertical.
            int horizontal = s->val_axis_pos ? s->val_axis_pos == 'b' || s->val_axis_pos == 't'
                                             : s->val_axis_count == 0;
            s->val_axis_count++;
            // The title is filed both by direction and as the latest of all, because it is not yet
            // known whether a category axis exists; that axis may come after this one. An axis
            // without a title leaves earlier titles in place.
            if (s->val_axis_title) {
                char **slot = horizontal ? &s->horizontal_val_title : &s->vertical_val_title;
                if (text_replace(slot, s->val_axis_title) != 0 ||
                    text_replace(&s->last_val_title, s->val_axis_title) != 0)
                    s->failed = 1;
                free(s->val_axis_title);
                s->val_axis_title = nullptr;
            }
            s->context = CH_PLOT;
        }
        break;
    case CH_CAT_AX_TITLE:
    case CH_VAL_AX_TITLE:
        if (strcmp(local, "title") == 0) s->context--;
        break;
    case CH_CAT_AX_T:
    case CH_VAL_AX_T:
        if (strcmp(local, "t") == 0 || strcmp(local, "v") == 0) {
            // The category title goes straight to the x axis. A value-axis title waits in the
            // state until its axis closes, since axPos may follow the title.
            take_text(s, s->context == CH_CAT_AX_T ? &c->x_axis_title : &s->val_axis_title,
                      &s->title);
            s->context--;
        }
        break;
    default:
        break;
    }
}

static void chart_chars(void *user, const char *data, int len) {
    ChartState *s = (ChartState *)user;
    if (s->alt.skip_depth) return;
    // Stays unset only for contexts that return early, so text between elements and cached numbers
    // never enter a buffer.
    TextBuf *b = nullptr;
    switch (s->context) {
    case CH_SER_TX_F:
    case CH_CAT_F:
    case CH_VAL_F:
    case CH_XVAL_F:
    case CH_YVAL_F:
        b = &s->formula;
        break;
    case CH_TITLE_T:
    case CH_CAT_AX_T:
    case CH_VAL_AX_T:
    case CH_SER_TX_V:
        b = &s->title;
        break;
    default:
        return;
    }
    if (textbuf_append(b, data, (size_t)len) != 0) s->failed = 1;
}

// Returns a chart the caller owns, or null when the XML does not parse or memory runs out. A
// partly read chart is not returned.
ChartRecord *parse_chart(const char *data, size_t size) {
    ChartRecord *chart = chart_record_new("bar");
    if (!chart) return nullptr;
    // The record's default legend is for charts made in code; a chart read
    // from a file has one only when its part says so.
    chart->show_legend = 0;
    ChartState s = {};
    s.chart = chart;
    int rc = xml_parse(data, size, &s, chart_start, chart_end, chart_chars);
    // With a category axis, the value axis gives the y title wherever it lies, which matters for
    // horizontal bars with their values along the bottom. Without one, direction decides: a
    // scatter chart with "Time" at b and "Speed" at l gets x "Time" and y "Speed".
    if (s.cat_axis_seen) {
        if (s.last_val_title && text_replace(&chart->y_axis_title, s.last_val_title) != 0)
            s.failed = 1;
    } else {
        if (s.horizontal_val_title &&
            text_replace(&chart->x_axis_title, s.horizontal_val_title) != 0)
            s.failed = 1;
        if (s.vertical_val_title && text_replace(&chart->y_axis_title, s.vertical_val_title) != 0)
            s.failed = 1;
    }
    free(s.val_axis_title);
    free(s.last_val_title);
    free(s.horizontal_val_title);
    free(s.vertical_val_title);
    clear_series(&s);
    textbuf_free(&s.formula);
    textbuf_free(&s.title);
    if (rc != 0 || s.failed) {
        chart_record_free(chart);
        return nullptr;
    }
    return chart;
}

// ---------------------------------------------------------------- comments

enum CommentsContext : uint32_t {
    // The path runs from CM_NONE into the authors or into the comment list, and from a comment
    // through its text, optionally a run, to the t elements with the characters. Each end tag goes
    // back one step.
    CM_NONE,
    CM_AUTHORS,
    CM_AUTHOR,
    CM_LIST,
    CM_COMMENT,
    CM_TEXT,
    CM_RUN,
    CM_T,
};

struct CommentsState {
    SheetModel *sheet;
    uint32_t context;
    // A t element may stand directly in text or inside a run; this remembers which one to go back
    // to.
    uint32_t return_context;
    uint32_t phonetic_depth;  // >0 inside rPh: reading aids, not text
    char **authors;
    uint32_t author_count;
    uint32_t author_capacity;
    // Three buffers with different lifetimes: text holds the current element's characters and is
    // cleared at each start tag that is not skipped, while cell and comment last for the whole
    // comment.
    TextBuf text;
    TextBuf cell;
    int32_t author_id;
    TextBuf comment;
    CommentRecord *read;   // in document order, attached after the parse
    uint32_t read_count;
    uint32_t read_capacity;
};

// Column letters and row number of an A1 reference; 0 when it is no cell.
static int comment_cell(const char *ref, int32_t *row, int32_t *column) {
    // Letters are base 26 with A as 1, so "AA" is 27. The results are zero-based: "B3" gives row 2
    // and column 1. Lower-case letters and a leading $ are refused.
    int32_t col = 0;
    const char *p = ref;
    if (!(*p >= 'A' && *p <= 'Z')) return 0;
    for (; *p >= 'A' && *p <= 'Z'; p++) {
        col = col * 26 + (*p - 'A' + 1);
        // Checked after each letter, so a long run of letters is refused before the multiplication
        // can overflow.
        if (col > MAX_COLUMNS) return 0;
    }
    if (!*p) return 0;
    // strtol stops at the first character that is not a digit, so "A1:B2" is read as A1. A missing
    // number reads as 0 and fails the range check.
    long r = strtol(p, nullptr, 10);
    if (r < 1 || r > MAX_ROWS) return 0;
    *row = (int32_t)r - 1;
    *column = col - 1;
    return 1;
}

static void store_comment(CommentsState *s) {
    int32_t row, column;
    // A comment without a usable cell reference has nowhere to go and is dropped.
    if (!s->cell.length || !comment_cell(s->cell.data, &row, &column)) return;
    // An id that is negative or beyond the author list gives a comment without an author rather
    // than an error.
    const char *author = s->author_id >= 0 && (uint32_t)s->author_id < s->author_count
                             ? s->authors[s->author_id]
                             : nullptr;
    char *a = author ? text_copy(author) : nullptr;
    // An empty comment gets an empty string, not null. attach_comments treats a null text as a
    // removed record, so stored records must have one.
    char *t = text_copy_n(s->comment.length ? s->comment.data : "", s->comment.length);
    // An author that exists but could not be copied drops the whole comment, whereas one that is
    // absent is allowed.
    if ((author && !a) || !t ||
        array_reserve_one(&s->read, s->read_count, &s->read_capacity, 8) != 0) {
        free(a);
        free(t);
        return;
    }
    s->read[s->read_count++] = {row, column, a, t};
}

struct CommentKey {
    int32_t row, column;
    // Index into the read array, which leads back to the record and settles ties between equal
    // cells.
    uint32_t order;
};

// Sorts by row, then column, then reading order. The last makes the final entry of a group the
// latest comment for that cell, even though qsort is not stable.
static int compare_comment_keys(const void *pa, const void *pb) {
    const CommentKey *a = (const CommentKey *)pa, *b = (const CommentKey *)pb;
    if (a->row != b->row) return a->row < b->row ? -1 : 1;
    if (a->column != b->column) return a->column < b->column ? -1 : 1;
    return a->order < b->order ? -1 : a->order > b->order;
}

// A cell commented twice keeps its first place and the later comment, as
// setting it again would; merged by sorting so that many comments load in
// n log n rather than one search of the sheet's list per comment.
static void attach_comments(CommentsState *s) {
    SheetModel *sheet = s->sheet;
    uint32_t n = s->read_count;
    // The merge replaces the sheet's array, so it is used only when the sheet has no comments yet.
    // Otherwise, or when the keys cannot be allocated, the comments are set one at a time.
    CommentKey *keys = n && !sheet->comment_count
                           ? (CommentKey *)malloc((size_t)n * sizeof *keys)
                           : nullptr;
    if (!keys) {
        for (uint32_t i = 0; i < n; i++) {
            CommentRecord *c = &s->read[i];
            sheet_set_comment(sheet, c->row, c->column, c->author, c->text);
            free(c->author);
            free(c->text);
        }
        free(s->read);
        s->read = nullptr;
        return;
    }
    for (uint32_t i = 0; i < n; i++) keys[i] = {s->read[i].row, s->read[i].column, i};
    qsort(keys, n, sizeof *keys, compare_comment_keys);
    for (uint32_t g = 0; g < n;) {
        // Extends e to the end of the run of keys for one cell, so [g, e) is the group. Single
        // comments need no work.
        uint32_t e = g + 1;
        while (e < n && keys[e].row == keys[g].row && keys[e].column == keys[g].column) e++;
        // For A1, B2 and A1 again the keys sort to A1/0, A1/2, B2/1. Record 0 takes over the texts
        // of record 2, which is then marked as removed, leaving the newer A1 comment in first
        // place, followed by B2.
        if (e - g > 1) {
            CommentRecord *first = &s->read[keys[g].order];
            CommentRecord *last = &s->read[keys[e - 1].order];
            free(first->author);
            free(first->text);
            first->author = last->author;
            first->text = last->text;
            // The texts now belong to the first record. Clearing them here keeps the loop below,
            // which also visits the last record, from freeing them.
            last->author = last->text = nullptr;
            for (uint32_t k = g + 1; k < e; k++) {
                CommentRecord *c = &s->read[keys[k].order];
                free(c->author);
                free(c->text);
                c->author = c->text = nullptr;
            }
        }
        g = e;
    }
    free(keys);
    uint32_t kept = 0;
    // Closes the gaps in place and keeps the reading order. kept never passes i, so no record is
    // overwritten before it has been looked at.
    for (uint32_t i = 0; i < n; i++)
        if (s->read[i].text) s->read[kept++] = s->read[i];
    free(sheet->comments);
    sheet->comments = s->read;  // the sheet takes the array
    sheet->comment_count = kept;
    sheet->comment_capacity = s->read_capacity;
    s->read = nullptr;
}

static void comments_start(void *user, const char *name, const char **attrs) {
    CommentsState *s = (CommentsState *)user;
    const char *local = xml_local_name(name);
    // Counts nested elements inside a reading aid so that its end is recognised without comparing
    // names. For an rPh holding one t, the depth goes 1, 2, 1, 0.
    if (s->phonetic_depth) {
        s->phonetic_depth++;
        return;
    }
    textbuf_clear(&s->text);
    switch (s->context) {
    case CM_NONE:
        if (strcmp(local, "authors") == 0) s->context = CM_AUTHORS;
        else if (strcmp(local, "commentList") == 0) s->context = CM_LIST;
        break;
    case CM_AUTHORS:
        if (strcmp(local, "author") == 0) s->context = CM_AUTHOR;
        break;
    case CM_LIST:
        if (strcmp(local, "comment") == 0) {
            textbuf_clear(&s->cell);
            const char *ref = xml_attr(attrs, "ref");
            if (ref) textbuf_append(&s->cell, ref, strlen(ref));
            const char *id = xml_attr(attrs, "authorId");
            // -1 stands for a missing author id, because 0 is the first author.
            s->author_id = id ? clamp_i32(strtol(id, nullptr, 10)) : -1;
            textbuf_clear(&s->comment);
            s->context = CM_COMMENT;
        }
        break;
    case CM_COMMENT:
        if (strcmp(local, "text") == 0) s->context = CM_TEXT;
        break;
    case CM_TEXT:
    case CM_RUN:
        if (strcmp(local, "rPh") == 0) {
            s->phonetic_depth = 1;
        } else if (s->context == CM_TEXT && strcmp(local, "r") == 0) {
            s->context = CM_RUN;
        } else if (strcmp(local, "t") == 0) {
            s->return_context = s->context;
            s->context = CM_T;
        }
        break;
    default:
        break;
    }
}

static void comments_end(void *user, const char *name) {
    CommentsState *s = (CommentsState *)user;
    if (s->phonetic_depth) {
        s->phonetic_depth--;
        return;
    }
    const char *local = xml_local_name(name);
    switch (s->context) {
    case CM_AUTHORS:
        if (strcmp(local, "authors") == 0) s->context = CM_NONE;
        break;
    case CM_AUTHOR:
        if (strcmp(local, "author") == 0) {
            if (array_reserve_one(&s->authors, s->author_count, &s->author_capacity, 8) == 0) {
                // An author that cannot be copied stays in its place, absent,
                // so the ids of later authors still match.
                s->authors[s->author_count++] = text_copy_n(s->text.length ? s->text.data : "",
                                                            s->text.length);
            }
            // Removes the name, so that it does not remain as the text of what follows.
            textbuf_clear(&s->text);
            s->context = CM_AUTHORS;
        }
        break;
    case CM_LIST:
        if (strcmp(local, "commentList") == 0) s->context = CM_NONE;
        break;
    case CM_COMMENT:
        if (strcmp(local, "comment") == 0) {
            store_comment(s);
            textbuf_clear(&s->comment);
            s->context = CM_LIST;
        }
        break;
    case CM_TEXT:
        if (strcmp(local, "text") == 0) s->context = CM_COMMENT;
        break;
    case CM_RUN:
        if (strcmp(local, "r") == 0) s->context = CM_TEXT;
        break;
    case CM_T:
        if (strcmp(local, "t") == 0) {
            if (s->text.length) {
                // The decoded text is left in the same buffer and may be shorter, so the returned
                // length is used from here on.
                size_t n = xml_decode_escapes(s->text.data, s->text.length);
                // Runs are joined without a separator and their formatting is not kept: "Note: "
                // in bold followed by "check" becomes "Note: check".
                textbuf_append(&s->comment, s->text.data, n);  // dropped when it cannot grow
            }
            textbuf_clear(&s->text);
            s->context = s->return_context;
        }
        break;
    default:
        break;
    }
}

static void comments_chars(void *user, const char *data, int len) {
    CommentsState *s = (CommentsState *)user;
    // Only author names and t elements hold wanted text; the white space between other tags is
    // ignored.
    if (s->phonetic_depth || (s->context != CM_AUTHOR && s->context != CM_T)) return;
    textbuf_append(&s->text, data, (size_t)len);
}

int parse_comments(const char *data, size_t size, SheetModel *sheet) {
    CommentsState s = {};
    s.sheet = sheet;
    s.author_id = -1;
    int rc = xml_parse(data, size, &s, comments_start, comments_end, comments_chars);
    // Runs even when the parse failed, so the comments completed before the error still reach the
    // sheet while the return value reports the failure.
    attach_comments(&s);
    // Each comment has its own copy of its author's name, so the list can go once the comments are
    // attached.
    for (uint32_t i = 0; i < s.author_count; i++) free(s.authors[i]);
    free(s.authors);
    textbuf_free(&s.text);
    textbuf_free(&s.cell);
    textbuf_free(&s.comment);
    return rc;
}
