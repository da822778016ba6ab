// Drawing part and its relationships: picture and chart anchors of a sheet.
// A loaded drawing is written back as it was, every anchor in its place
// (moved where an edit moved its cells), with every relationship under its
// own id; what was added in code follows its anchors, numbered around them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "writer.h"
#include "../support/mem.h"
#include "../support/xmlscan.h"

namespace {

// The span of a chart whose lower right corner is not set; write_chart_anchor adds it to the upper
// left cell.
constexpr uint64_t AUTO_CHART_COLUMNS = 10;
constexpr uint64_t AUTO_CHART_ROWS = 15;

}  // namespace

// Anchor cells and offsets are never negative in a drawing.
static uint64_t non_negative(int32_t v) { return v < 0 ? 0 : (uint64_t)v; }

// Display size in EMU: the set size, else the picture's own pixels, else the
// default. Pixel sizes can be negative (a top-down BMP stores its height so),
// which still means that many pixels.
static uint64_t extent(int32_t emu, int32_t pixels) {
    // Widened before the sign is dropped, because the absolute value of the smallest 32-bit number
    // does not fit in 32 bits.
    if (emu) return (uint64_t)llabs((long long)emu);
    // The product is formed in 64 bits for the same reason: a large pixel count times the EMU
    // factor can exceed 32 bits. A height of -40 gives 40 * EMU_PER_PIXEL.
    if (pixels) return (uint64_t)llabs((long long)pixels) * (uint64_t)EMU_PER_PIXEL;
    return (uint64_t)DEFAULT_IMAGE_EMU;
}

// The tag is the bare name, "from" or "to", and is used for both the start and the end tag. The
// order of the four children is fixed by the drawing schema.
static void write_cell_marker(XmlBuffer *b, const char *tag, uint64_t col, uint64_t col_off,
                              uint64_t row, uint64_t row_off) {
    xmlbuf_append_str(b, "<xdr:");
    xmlbuf_append_str(b, tag);
    xmlbuf_append_str(b, "><xdr:col>");
    xmlbuf_append_uint(b, col);
    xmlbuf_append_str(b, "</xdr:col><xdr:colOff>");
    xmlbuf_append_uint(b, col_off);
    xmlbuf_append_str(b, "</xdr:colOff><xdr:row>");
    xmlbuf_append_uint(b, row);
    xmlbuf_append_str(b, "</xdr:row><xdr:rowOff>");
    xmlbuf_append_uint(b, row_off);
    xmlbuf_append_str(b, "</xdr:rowOff></xdr:");
    xmlbuf_append_str(b, tag);
    xmlbuf_append_str(b, ">");
}

// Here the tag comes with its opening bracket and prefix, so that one function serves both the
// anchor's xdr:ext and the shape's a:ext.
static void write_ext(XmlBuffer *b, const char *tag, uint64_t cx, uint64_t cy) {
    xmlbuf_append_str(b, tag);
    xmlbuf_append_str(b, " cx=\"");
    xmlbuf_append_uint(b, cx);
    xmlbuf_append_str(b, "\" cy=\"");
    xmlbuf_append_uint(b, cy);
    xmlbuf_append_str(b, "\"/>");
}

// Written into a loaded drawing, whose root may bind other prefixes, an
// anchor declares its own.
#define ANCHOR_NAMESPACES                                                                       \
    " xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\""          \
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" xmlns:r=\"" XMLNS_OFFICE_RELS "\""

// The name includes the opening bracket but not the closing one, which leaves room for the
// declarations.
static void open_anchor(XmlBuffer *b, const char *name, int declare) {
    xmlbuf_append_str(b, name);
    if (declare) LIT(b, ANCHOR_NAMESPACES);
    xmlbuf_append_str(b, ">");
}

// Both i and the name's number refer to the position among the sheet's images. The shape_id has to
// be unique within the drawing, and rid must be the number under which write_drawing_rels writes
// the picture's relationship.
static void write_picture_anchor(XmlBuffer *b, const ImageRecord *img, uint64_t i,
                                 uint64_t shape_id, uint64_t rid, int declare) {
    // The size is worked out once and written twice, as the anchor's extent and as the shape's
    // own, so the two agree.
    uint64_t cx = extent(img->width_emu, img->pixel_width);
    uint64_t cy = extent(img->height_emu, img->pixel_height);
    open_anchor(b, "<xdr:oneCellAnchor", declare);
    write_cell_marker(b, "from", non_negative(img->col), non_negative(img->col_offset),
                      non_negative(img->row), non_negative(img->row_offset));
    write_ext(b, "<xdr:ext", cx, cy);
    xmlbuf_append_str(b, "<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"");
    xmlbuf_append_uint(b, shape_id);
    xmlbuf_append_str(b, "\" name=\"Image ");
    xmlbuf_append_uint(b, i + 1);
    xmlbuf_append_str(b, "\"/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr>"
                         "</xdr:nvPicPr><xdr:blipFill><a:blip r:embed=\"rId");
    xmlbuf_append_uint(b, rid);
    xmlbuf_append_str(b, "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>"
                         "<xdr:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>");
    write_ext(b, "<a:ext", cx, cy);
    xmlbuf_append_str(b, "</a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr>"
                         "</xdr:pic><xdr:clientData/></xdr:oneCellAnchor>");
}

static void write_chart_anchor(XmlBuffer *b, const ChartRecord *chart, uint64_t j,
                               uint64_t shape_id, uint64_t rid, int declare) {
    uint64_t from_col = non_negative(chart->from_col);
    uint64_t from_row = non_negative(chart->from_row);
    // Zero means that the end is not set, so it cannot ask for column 0, and a negative value is
    // set but clamps to 0. A chart from column 2 and row 4 with no end reaches column 12 and row
    // 19.
    uint64_t to_col = chart->to_col ? non_negative(chart->to_col) : from_col + AUTO_CHART_COLUMNS;
    uint64_t to_row = chart->to_row ? non_negative(chart->to_row) : from_row + AUTO_CHART_ROWS;
    open_anchor(b, "<xdr:twoCellAnchor", declare);
    write_cell_marker(b, "from", from_col, 0, from_row, 0);
    write_cell_marker(b, "to", to_col, 0, to_row, 0);
    // The frame's own offset and extent are written as zeros, since the two cell markers already
    // fix its place and size. The c prefix is declared on the chart element itself, as neither the
    // root nor ANCHOR_NAMESPACES binds it.
    xmlbuf_append_str(b, "<xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"");
    xmlbuf_append_uint(b, shape_id);
    xmlbuf_append_str(b, "\" name=\"Chart ");
    xmlbuf_append_uint(b, j + 1);
    xmlbuf_append_str(b,
        "\"/><xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr>"
        "<xdr:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/></xdr:xfrm>"
        "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\">"
        "<c:chart xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" r:id=\"rId");
    xmlbuf_append_uint(b, rid);
    xmlbuf_append_str(b, "\"/></a:graphicData></a:graphic></xdr:graphicFrame>"
                         "<xdr:clientData/></xdr:twoCellAnchor>");
}


// ---------------------------------------------------------------- the plan

static int same_id(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }

static int ends_with(const char *text, const char *suffix) {
    size_t n = strlen(text), k = strlen(suffix);
    // The length test guards the subtraction: for a text shorter than the suffix, the pointer
    // would start before the text.
    return n >= k && strcmp(text + n - k, suffix) == 0;
}

// The saved name of a kept part the relationships of a loaded part point
// at, or null when the save does not write it.
static const char *saved_kept(const KeptSave *kept, const char *name) {
    // The names array runs parallel to the kept parts, so the part's offset from the first one is
    // its index there. A part that is not found, a missing names array and a null entry all give
    // null.
    const KeptPart *p = kept_part_find(&kept->wb->kept, name);
    return p && kept->names ? kept->names[p - kept->wb->kept.parts] : nullptr;
}

// The relationship ids an anchor's markup uses, by the attribute forms the
// drawing markup has for them.
static int anchor_uses(const KeptAnchor *a, const char *id) {
    static const char *const ATTRS[] = {"r:id", "r:embed", "r:link", "r:pict", "r:dm", "r:lo",
                                        "r:qs", "r:cs"};
    size_t pos = 0, n = strlen(id);
    XmlTag t;
    while (xmlscan_next(a->xml, a->size, &pos, &t)) {
        // End tags carry no attributes; start tags and self-closing tags are both examined.
        if (t.kind == XML_TAG_END) continue;
        for (const char *name : ATTRS) {
            const char *v;
            size_t len;
            // The value is a slice of the markup without a terminating zero, hence the comparison
            // by length and bytes. Comparing the length as well keeps "rId1" from matching
            // "rId12".
            if (xmlscan_attr(a->xml, &t, name, &v, &len) && len == n && memcmp(v, id, n) == 0)
                return 1;
        }
    }
    return 0;
}

// Every relationship id an anchor uses is written, else the anchor would
// point at nothing: an anchor of a chart or picture left out on load goes
// with it (the load warned of that).
static int anchor_complete(const KeptAnchor *a, const KeptRels *rels, const int32_t *rel_item) {
    // Only relationships marked -2 are searched for in the markup, so the marks must be in place
    // before this is called.
    for (uint32_t i = 0; i < rels->count; i++)
        if (rel_item[i] == -2 && anchor_uses(a, rels->items[i].id)) return 0;
    return 1;
}

static uint64_t max_shape_id(const KeptAnchor *a) {
    uint64_t most = 0;
    size_t pos = 0;
    XmlTag t;
    while (xmlscan_next(a->xml, a->size, &pos, &t)) {
        const char *v;
        size_t n;
        if (t.kind == XML_TAG_END || !xmlscan_is(&t, "cNvPr") || !xmlscan_attr(a->xml, &t, "id", &v, &n))
            continue;
        // The value is not terminated, but the number ends at the attribute's closing quote, where
        // strtoull stops. A value without leading digits counts as 0.
        uint64_t x = strtoull(v, nullptr, 10);
        if (x > most) most = x;
    }
    return most;
}

int chart_part_from_keep(const KeptSave *kept, const ChartRecord *c) {
    // This test comes first because c->kept is used right after it without a check of its own.
    if (!kept_chart_writable(c)) return 0;
    for (uint32_t i = 0; i < c->kept->rels.count; i++) {
        const KeptRel *r = &c->kept->rels.items[i];
        // One relationship inside the package whose part is not saved is enough to refuse the kept
        // chart, as its text would name an id that leads nowhere.
        if (!r->external && !saved_kept(kept, r->target)) return 0;
    }
    return 1;
}

// Also works on a half-made plan: drawing_plan_make clears the plan before it allocates, and free
// accepts null. Clearing it again at the end makes a second call harmless.
void drawing_plan_free(DrawingPlan *p) {
    free(p->anchor_written);
    free(p->chart_from_keep);
    free(p->carried);
    free(p->rid);
    free(p->rel_item);
    *p = {};
}

int sheet_has_drawing(const SheetModel *sheet) {
    // A loaded drawing without anchors does not count by itself; an image or a chart is then
    // needed for the sheet to have a drawing.
    return sheet->image_count || sheet->chart_count ||
           (sheet->drawing_keep && sheet->drawing_keep->anchor_count);
}

int drawing_plan_make(DrawingPlan *p, const KeptSave *kept, const SheetModel *sheet) {
    *p = {};
    // The plan is made in passes that depend on each other: first a guess at which items travel in
    // kept anchors, then the target of each kept relationship, then which anchors are complete,
    // then corrections to the first two, and last the new ids. On failure the result is -1 and an
    // empty plan. The plan is cleared at the start without being freed, so an earlier one must be
    // freed by the caller.
    const DrawingKeep *keep = sheet->drawing_keep;
    uint32_t anchors = keep ? keep->anchor_count : 0, rels = keep ? keep->rels.count : 0;
    // Images and charts share one numbering, images first. With 2 images and 1 chart, the images
    // are items 0 and 1 and the chart is item 2; carried, rid and rel_item all use it.
    uint32_t images = sheet->image_count, items = images + sheet->chart_count;
    // One element more than needed, because calloc may return null for a size of zero, which would
    // look like running out of memory.
    p->anchor_written = (uint8_t *)calloc(anchors + 1, 1);
    p->chart_from_keep = (uint8_t *)calloc(sheet->chart_count + 1, 1);
    p->carried = (uint8_t *)calloc(items + 1, 1);
    p->rid = (uint32_t *)calloc(items + 1, sizeof *p->rid);
    p->rel_item = (int32_t *)calloc(rels + 1, sizeof *p->rel_item);
    if (!p->anchor_written || !p->chart_from_keep || !p->carried || !p->rid || !p->rel_item) {
        drawing_plan_free(p);
        return -1;
    }
    for (uint32_t j = 0; j < sheet->chart_count; j++)
        p->chart_from_keep[j] = (uint8_t)chart_part_from_keep(kept, sheet->charts[j]);
    // Items whose anchor the drawing keeps travel in it.
    for (uint32_t k = 0; k < items; k++) {
        // The order is an index into the kept anchors as long as it is below their number. Without
        // a loaded drawing that number is 0, so nothing is carried.
        uint32_t order = k < images ? sheet->images[k]->drawing_order
                                    : sheet->charts[k - images]->drawing_order;
        p->carried[k] = order < anchors;
    }
    // Each kept relationship points at the item it was loaded for, at a
    // part the package keeps, or outside; one whose target is gone is not
    // written (-2).
    for (uint32_t i = 0; i < rels; i++) {
        const KeptRel *r = &keep->rels.items[i];
        // A result of 0 or more is an item, -1 a relationship written back with its own target,
        // and -2 one that is left out.
        int32_t item = -1;
        // kept_rel holds the relationship's position plus one, so a value of 0 matches none. The
        // search stops at the first match.
        for (uint32_t k = 0; k < images && item < 0; k++)
            if (p->carried[k] && sheet->images[k]->kept_rel == i + 1) item = (int32_t)k;
        // Runs only when no image matched. Charts are matched by relationship id instead of
        // position.
        for (uint32_t j = 0; j < sheet->chart_count && item < 0; j++) {
            const ChartRecord *c = sheet->charts[j];
            if (p->carried[images + j] && c->kept && same_id(c->kept->rel_id, r->id))
                item = (int32_t)(images + j);
        }
        // A picture or chart left out on load was read, so no kept part
        // holds it; links inside the workbook ("#Sheet!A1") and parts of
        // other kinds stay as written.
        if (item < 0 && !r->external && !saved_kept(kept, r->target) &&
            (ends_with(r->type, "/image") || ends_with(r->type, "/chart")))
            item = -2;
        p->rel_item[i] = item;
    }
    // Has to follow the loop above, since anchor_complete reads the finished rel_item values.
    for (uint32_t i = 0; i < anchors; i++) {
        p->anchor_written[i] = (uint8_t)anchor_complete(&keep->anchors[i], &keep->rels, p->rel_item);
        // Anchors that will not be written are counted as well; this can only leave gaps in the
        // numbering. Highest ids of 5 and 9 in two anchors give 10 as the next one.
        uint64_t most = max_shape_id(&keep->anchors[i]);
        if (most >= p->next_shape_id) p->next_shape_id = most + 1;
    }
    // An item whose anchor is not written is written from the model.
    for (uint32_t k = 0; k < items; k++) {
        uint32_t order = k < images ? sheet->images[k]->drawing_order
                                    : sheet->charts[k - images]->drawing_order;
        // carried is tested first because it proves that order is below the number of anchors and
        // so a valid index.
        if (p->carried[k] && !p->anchor_written[order]) p->carried[k] = 0;
    }
    // An item that lost its anchor gets a relationship of its own below, so the kept one that
    // pointed at it is dropped.
    for (uint32_t i = 0; i < rels; i++)
        if (p->rel_item[i] >= 0 && !p->carried[p->rel_item[i]]) p->rel_item[i] = -2;
    // The model's own relationships are numbered around the kept ones.
    KeptRels written = {};
    // Only relationships that will be written are collected, which makes the ids of dropped ones
    // free for new items.
    for (uint32_t i = 0; i < rels; i++) {
        const KeptRel *r = &keep->rels.items[i];
        if (p->rel_item[i] != -2 &&
            kept_rels_add(&written, r->id, r->type, r->target, r->external) < 0) {
            kept_rels_free(&written);
            drawing_plan_free(p);
            return -1;
        }
    }
    uint32_t next = 1;
    for (uint32_t k = 0; k < items; k++) {
        if (p->carried[k]) continue;
        // The list holds only kept ids, so next moves past each number given out. With rId1 and
        // rId3 written, three new items get 2, 4 and 5. The rid of a carried item stays 0, as its
        // anchor already names an id.
        next = kept_rels_next_free(&written, next);
        p->rid[k] = next++;
    }
    kept_rels_free(&written);
    // With no kept anchors the value is still 0, and numbering starts at 2.
    if (!p->next_shape_id) p->next_shape_id = 2;
    return 0;
}

// ---------------------------------------------------------------- writing

// A kept anchor, its corners' cells replaced where an edit moved them.
static void write_kept_anchor(XmlBuffer *b, const KeptAnchor *a) {
    // loaded and now hold four cells each: the from column, from row, to column and to row. When
    // none changed, the anchor's bytes are copied untouched.
    if (!memcmp(a->loaded, a->now, sizeof a->now)) {
        xmlbuf_append(b, a->xml, a->size);
        return;
    }
    // copied marks how far the markup has been written out, and text is where the current cell
    // value begins.
    size_t pos = 0, copied = 0, text = 0;
    XmlTag t;
    int corner = -1, field = -1;
    while (xmlscan_next(a->xml, a->size, &pos, &t)) {
        if (t.kind == XML_TAG_START && (xmlscan_is(&t, "from") || xmlscan_is(&t, "to"))) {
            corner = t.local[0] == 'f' ? 0 : 1;
        } else if (t.kind == XML_TAG_END && (xmlscan_is(&t, "from") || xmlscan_is(&t, "to"))) {
            corner = -1;
        } else if (corner >= 0 && t.kind == XML_TAG_START &&
                   (xmlscan_is(&t, "col") || xmlscan_is(&t, "row"))) {
            // Combined with the corner this gives the index corner * 2 + field, so the row of the
            // to corner is 1 * 2 + 1 = 3.
            field = t.local[0] == 'c' ? 0 : 1;
            text = t.end;
        } else if (corner >= 0 && field >= 0 && t.kind == XML_TAG_END) {
            int32_t v = a->now[corner * 2 + field];
            // A negative new value leaves the loaded one as it stands.
            if (v >= 0 && v != a->loaded[corner * 2 + field]) {
                // Writes everything up to and including the start tag, then the new number, and
                // goes on from the end tag, so only the old digits are skipped. Moving from column
                // 2 to 4 turns "<xdr:col>2</xdr:col>" into "<xdr:col>4</xdr:col>".
                xmlbuf_append(b, a->xml + copied, text - copied);
                xmlbuf_append_uint(b, (uint64_t)v);
                copied = t.begin;
            }
            // Without this, the end tag of the offset that follows would be taken for the end of
            // the same cell value; text would then lie before copied, and the length text - copied
            // would wrap around.
            field = -1;
        }
    }
    // The rest after the last replaced value.
    xmlbuf_append(b, a->xml + copied, a->size - copied);
}

void write_drawing(XmlBuffer *b, const SheetModel *sheet, const DrawingPlan *plan) {
    const DrawingKeep *keep = sheet->drawing_keep;
    uint32_t images = sheet->image_count;
    // A local copy, as the plan is const. It advances only for anchors written here, images before
    // charts, above the ids that the kept anchors use.
    uint64_t shape_id = plan->next_shape_id;
    if (keep) {
        xmlbuf_append(b, keep->head, keep->head_size);
        for (uint32_t i = 0; i < keep->anchor_count; i++)
            if (plan->anchor_written[i]) write_kept_anchor(b, &keep->anchors[i]);
    } else {
        LIT(b, XML_DECLARATION);
        xmlbuf_append_str(b,
            "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\""
            " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
            " xmlns:r=\"" XMLNS_OFFICE_RELS "\">");
    }
    // The plan must have been made from this same sheet, since carried and rid are indexed by its
    // images and then its charts. Kept anchors stand under a foreign root, so new ones declare
    // their namespaces when keep is set.
    for (uint32_t i = 0; i < images; i++)
        if (!plan->carried[i])
            write_picture_anchor(b, sheet->images[i], i, shape_id++, plan->rid[i], keep != nullptr);
    for (uint32_t j = 0; j < sheet->chart_count; j++)
        if (!plan->carried[images + j])
            write_chart_anchor(b, sheet->charts[j], j, shape_id++, plan->rid[images + j],
                               keep != nullptr);
    // The tail has to match the head written above: a loaded drawing closes its own root, and a
    // new one closes the root opened here.
    if (keep)
        xmlbuf_append(b, keep->tail, keep->tail_size);
    else
        xmlbuf_append_str(b, "</xdr:wsDr>");
}

// ---------------------------------------------------------------- relationships

// The target of a relationship from the part from to the part to, both
// package names without a leading slash: "../media/image1.png".
static void append_relative_target(XmlBuffer *b, const char *from, const char *to) {
    size_t common = 0;
    // common moves only at a slash, so names that merely begin alike are not cut in the middle.
    // For "xl/drawings/drawing1.xml" and "xl/media/image1.png" it ends at 3, after "xl/".
    for (size_t i = 0; from[i] && from[i] == to[i]; i++)
        if (from[i] == '/') common = i + 1;
    // One step up for each folder left in the source's path: "drawings/drawing1.xml" has one
    // slash, which gives "../" and then "media/image1.png".
    for (const char *p = from + common; *p; p++)
        if (*p == '/') xmlbuf_append_str(b, "../");
    xmlbuf_append_escaped_attr(b, to + common);
}

// Stops inside the open Target attribute. The caller must append the target and close the quote
// and the element.
static void write_relationship(XmlBuffer *b, const char *id, const char *type) {
    xmlbuf_append_str(b, "<Relationship Id=\"");
    xmlbuf_append_escaped_attr(b, id);
    xmlbuf_append_str(b, "\" Type=\"");
    xmlbuf_append_escaped_attr(b, type);
    xmlbuf_append_str(b, "\" Target=\"");
}

static void write_numbered_relationship(XmlBuffer *b, uint64_t rid, const char *kind) {
    // Large enough for "rId", the 20 digits a 64-bit number can have, and the terminating zero.
    char id[32];
    snprintf(id, sizeof id, "rId%llu", (unsigned long long)rid);
    char type[160];
    snprintf(type, sizeof type, "%s%s", REL_TYPE, kind);
    write_relationship(b, id, type);
}

// A kept relationship to a kept part or outside the package.
static void write_kept_relationship(XmlBuffer *b, const KeptSave *kept, const KeptRel *r,
                                    const char *saved_source) {
    write_relationship(b, r->id, r->type);
    // An external target is no part name, so it is written as it stands and not made relative.
    if (r->external) {
        xmlbuf_append_escaped_attr(b, r->target);
        xmlbuf_append_str(b, "\" TargetMode=\"External\"/>");
        return;
    }
    const char *saved = saved_kept(kept, r->target);
    append_relative_target(b, saved_source, saved ? saved : r->target);
    xmlbuf_append_str(b, "\"/>");
}

static void media_name(char *out, size_t size, const ImageRecord *img, uint64_t n) {
    char ext[MEDIA_EXT_SIZE];
    media_extension(img->format, ext);
    // The number n counts through the whole package, not the sheet; callers add the sheet's base
    // to the image's position.
    snprintf(out, size, "xl/media/image%llu.%s", (unsigned long long)n, ext);
}

void write_drawing_rels(XmlBuffer *b, const KeptSave *kept, const SheetModel *sheet,
                        const DrawingPlan *plan, const char *saved_name, uint32_t image_base,
                        uint32_t chart_base) {
    LIT(b, XML_DECLARATION);
    xmlbuf_append_str(b, "<Relationships xmlns=\"" XMLNS_PACKAGE_RELS "\">");
    uint32_t images = sheet->image_count;
    char name[128];
    const DrawingKeep *keep = sheet->drawing_keep;
    for (uint32_t i = 0; keep && i < keep->rels.count; i++) {
        const KeptRel *r = &keep->rels.items[i];
        int32_t item = plan->rel_item[i];
        // No written anchor is left without its target by this: anchor_complete has refused those
        // that use a relationship without one.
        if (item == -2) continue;
        if (item < 0) {
            write_kept_relationship(b, kept, r, saved_name);
            continue;
        }
        // Items below images are pictures, the others charts. The part's number follows from the
        // item's place in the sheet, whether it is carried or not: with image_base 4, image 1 is
        // image5.
        if ((uint32_t)item < images)
            media_name(name, sizeof name, sheet->images[item], (uint64_t)image_base + item);
        else
            snprintf(name, sizeof name, "xl/charts/chart%llu.xml",
                     (unsigned long long)chart_base + (uint32_t)item - images);
        // The loaded id is kept because the anchor's markup, written back as it was, refers to it.
        write_relationship(b, r->id, r->type);
        append_relative_target(b, saved_name, name);
        xmlbuf_append_str(b, "\"/>");
    }
    for (uint32_t k = 0; k < images; k++) {
        if (plan->carried[k]) continue;
        // The same rid that write_drawing puts into the new anchor, so both functions must be
        // given the same plan.
        write_numbered_relationship(b, plan->rid[k], "image");
        media_name(name, sizeof name, sheet->images[k], (uint64_t)image_base + k);
        append_relative_target(b, saved_name, name);
        xmlbuf_append_str(b, "\"/>");
    }
    for (uint32_t j = 0; j < sheet->chart_count; j++) {
        if (plan->carried[images + j]) continue;
        write_numbered_relationship(b, plan->rid[images + j], "chart");
        // Charts are numbered from chart_base by their place among the charts alone, without the
        // images in front of them.
        snprintf(name, sizeof name, "xl/charts/chart%llu.xml", (unsigned long long)chart_base + j);
        append_relative_target(b, saved_name, name);
        xmlbuf_append_str(b, "\"/>");
    }
    xmlbuf_append_str(b, "</Relationships>");
}

void write_chart_rels(XmlBuffer *b, const KeptSave *kept, const ChartRecord *chart,
                      const char *saved_name) {
    LIT(b, XML_DECLARATION);
    xmlbuf_append_str(b, "<Relationships xmlns=\"" XMLNS_PACKAGE_RELS "\">");
    // chart->kept is used without a check, so this may be called only for a chart that has its
    // loaded form, such as those marked in chart_from_keep.
    write_kept_rels(b, &chart->kept->rels, saved_name, kept);
    xmlbuf_append_str(b, "</Relationships>");
}
