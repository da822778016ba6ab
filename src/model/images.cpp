// Pictures and charts placed on a sheet. The sheet owns every record in its
// two lists once the add has succeeded.
#include "images.h"

#include <stdlib.h>
#include <string.h>

#include "support/imagefmt.h"
#include "support/mem.h"
#include "workbook.h"

// Creates, copies, frees and attaches the picture and chart records of a sheet, along with the
// kept drawing parts that go with them. Records start zeroed, so the free functions can also clean
// up one that is half built, and the copy functions rely on this when an allocation fails. A chart
// may hold a kept part, which may hold another chart record, so copying and freeing run back and
// forth between the two types. Copies are deep and share no text or byte buffers with their
// source.
ImageRecord *image_record_new(const uint8_t *bytes, uint64_t count, const char *format) {
    ImageRecord *r = (ImageRecord *)calloc(1, sizeof *r);
    if (!r) return nullptr;
    if (bytes && count) {
        // Where size_t has 32 bits, a count of 4294967297 would be cast to 1 and the record would
        // claim far more bytes than it holds.
        if (count > SIZE_MAX) {
            free(r);
            return nullptr;
        }
        r->data = (uint8_t *)malloc((size_t)count);
        if (!r->data) {
            free(r);
            return nullptr;
        }
        memcpy(r->data, bytes, (size_t)count);
        r->size = count;
    }
    r->drawing_order = UINT32_MAX;
    r->format = text_copy(format ? format : "png");
    if (!r->format) {
        free(r->data);
        free(r);
        return nullptr;
    }
    return r;
}

// Accepts null. A record already added belongs to the sheet's list and must not be freed while the
// list still points to it.
void image_record_free(ImageRecord *r) {
    if (!r) return;
    free(r->data);
    free(r->format);
    free(r);
}

void image_detect_size(ImageRecord *r) {
    if (!r || !r->data || !r->size) return;
    size_t len = r->size > SIZE_MAX ? SIZE_MAX : (size_t)r->size;
    int32_t w, h;
    // When the header gives no size, the pixel fields keep the values they had.
    if (image_header_size(r->data, len, &w, &h)) {
        r->pixel_width = w;
        r->pixel_height = h;
    }
}

// On -1 the list is unchanged and the record still belongs to the caller, who has to free it.
int sheet_add_image(SheetModel *sheet, ImageRecord *r) {
    if (array_reserve_one(&sheet->images, sheet->image_count, &sheet->image_capacity, 4) < 0)
        return -1;
    sheet->images[sheet->image_count++] = r;
    return 0;
}

ChartRecord *chart_record_new(const char *type) {
    ChartRecord *r = (ChartRecord *)calloc(1, sizeof *r);
    if (!r) return nullptr;
    r->type = text_copy(type ? type : "bar");
    r->bar_dir = text_copy("col");
    r->grouping = text_copy("clustered");
    // The three defaults are checked together, as chart_record_free copes with those that are
    // still null.
    if (!r->type || !r->bar_dir || !r->grouping) {
        chart_record_free(r);
        return nullptr;
    }
    r->show_legend = 1;
    r->drawing_order = UINT32_MAX;
    return r;
}

// Releases the texts inside each series before the array that holds them. chart_keep_free empties
// the kept part but not its own block, so that is freed separately.
void chart_record_free(ChartRecord *r) {
    if (!r) return;
    free(r->type);
    free(r->bar_dir);
    free(r->grouping);
    free(r->title);
    free(r->x_axis_title);
    free(r->y_axis_title);
    for (uint32_t i = 0; i < r->series_count; i++) {
        free(r->series[i].title);
        free(r->series[i].values);
        free(r->series[i].categories);
    }
    free(r->series);
    chart_keep_free(r->kept);
    free(r->kept);
    free(r);
}

// A series whose text cannot be copied fails the add rather than being
// stored with a missing range.
int chart_add_series(ChartRecord *r, const char *title, const char *values,
                     const char *categories) {
    // Room is made before the texts are copied, so once they exist nothing can fail and the count
    // rises last. After an error the series already there are untouched.
    if (array_reserve_one(&r->series, r->series_count, &r->series_capacity, 4) < 0) return -1;
    ChartSeries s = {text_copy(title), text_copy(values), text_copy(categories)};
    // A null argument is a series without that text, not a failure; an error is a text that was
    // given and has no copy.
    if ((title && !s.title) || (values && !s.values) || (categories && !s.categories)) {
        free(s.title);
        free(s.values);
        free(s.categories);
        return -1;
    }
    r->series[r->series_count++] = s;
    return 0;
}

// Ownership passes as in sheet_add_image: to the sheet on 0, not at all on -1.
int sheet_add_chart(SheetModel *sheet, ChartRecord *r) {
    if (array_reserve_one(&sheet->charts, sheet->chart_count, &sheet->chart_capacity, 4) < 0)
        return -1;
    sheet->charts[sheet->chart_count++] = r;
    return 0;
}

// ---------------------------------------------------------------- kept parts

void kept_anchor_free(KeptAnchor *a) {
    // The anchor itself usually sits in an array, so just its text is freed. The reset makes a
    // second call harmless.
    free(a->xml);
    a->xml = nullptr;
    a->size = 0;
}

int kept_anchor_copy(KeptAnchor *dst, const KeptAnchor *src) {
    *dst = *src;
    // Drops the pointer taken over by the struct copy at once, so a failure cannot leave two
    // anchors owning one buffer. What dst held before is not freed.
    dst->xml = nullptr;
    if (!src->xml) return 0;
    // malloc(0) may return null, which would look like running out of memory, so at least one byte
    // is requested.
    dst->xml = (char *)malloc(src->size ? src->size : 1);
    if (!dst->xml) {
        dst->size = 0;
        return -1;
    }
    memcpy(dst->xml, src->xml, src->size);
    return 0;
}

// Empties the struct without freeing it; callers that allocated it free the block afterwards. The
// loaded chart goes through chart_record_free, which may come back here for its own kept part.
void chart_keep_free(ChartKeep *k) {
    if (!k) return;
    free(k->part);
    kept_rels_free(&k->rels);
    free(k->rel_id);
    free(k->loaded_part);
    chart_record_free(k->loaded);
    *k = {};
}

static int copy_text(char **dst, const char *src) {
    *dst = nullptr;
    // A null source gives a null copy and success, so optional texts need no test by the caller.
    return src && !(*dst = text_copy(src)) ? -1 : 0;
}

static ChartKeep *chart_keep_copy(const ChartKeep *k) {
    ChartKeep *c = (ChartKeep *)calloc(1, sizeof *c);
    if (!c) return nullptr;
    int failed = 0;
    if (k->part) {
        c->part = (char *)malloc(k->size ? k->size : 1);
        if (c->part) {
            memcpy(c->part, k->part, k->size);
            c->size = k->size;
        } else {
            failed = 1;
        }
    }
    // The chain stops at the first failure; fields not reached are still zero from calloc, which
    // lets chart_keep_free run on the partial copy.
    failed = failed || kept_rels_copy(&c->rels, &k->rels) < 0 ||
             copy_text(&c->rel_id, k->rel_id) < 0 || copy_text(&c->loaded_part, k->loaded_part) < 0;
    if (!failed && k->loaded && !(c->loaded = chart_record_copy(k->loaded))) failed = 1;
    if (failed) {
        chart_keep_free(c);
        free(c);
        return nullptr;
    }
    return c;
}

ChartRecord *chart_record_copy(const ChartRecord *o) {
    ChartRecord *r = (ChartRecord *)calloc(1, sizeof *r);
    if (!r) return nullptr;
    *r = *o;
    // After the struct copy these pointers still belong to the source. They are cleared before
    // anything can fail, or chart_record_free would release the source's memory. The plain values,
    // such as show_legend, stay copied.
    r->type = r->bar_dir = r->grouping = r->title = r->x_axis_title = r->y_axis_title = nullptr;
    r->series = nullptr;
    r->series_count = r->series_capacity = 0;
    r->kept = nullptr;
    int failed = copy_text(&r->type, o->type) < 0 || copy_text(&r->bar_dir, o->bar_dir) < 0 ||
                 copy_text(&r->grouping, o->grouping) < 0 || copy_text(&r->title, o->title) < 0 ||
                 copy_text(&r->x_axis_title, o->x_axis_title) < 0 ||
                 copy_text(&r->y_axis_title, o->y_axis_title) < 0;
    // The series count and capacity were reset to 0, so chart_add_series builds a new array and
    // the count shows how many are complete.
    for (uint32_t k = 0; k < o->series_count && !failed; k++)
        failed = chart_add_series(r, o->series[k].title, o->series[k].values,
                                  o->series[k].categories) < 0;
    if (!failed && o->kept && !(r->kept = chart_keep_copy(o->kept))) failed = 1;
    if (failed) {
        chart_record_free(r);
        return nullptr;
    }
    return r;
}

static int same_text(const char *a, const char *b) {
    return a == b || (a && b && strcmp(a, b) == 0);
}

// Series are compared by count alone: two charts with three series each can match whatever ranges
// they use. Kept parts and the drawing order play no part.
int chart_record_same_look(const ChartRecord *a, const ChartRecord *b) {
    return same_text(a->type, b->type) && same_text(a->bar_dir, b->bar_dir) &&
           same_text(a->grouping, b->grouping) && same_text(a->title, b->title) &&
           same_text(a->x_axis_title, b->x_axis_title) &&
           same_text(a->y_axis_title, b->y_axis_title) && a->show_legend == b->show_legend &&
           a->series_count == b->series_count;
}

// Frees the contents and zeroes the struct, whose own block stays with its owner.
void drawing_keep_free(DrawingKeep *d) {
    if (!d) return;
    for (uint32_t i = 0; i < d->anchor_count; i++) kept_anchor_free(&d->anchors[i]);
    free(d->anchors);
    kept_rels_free(&d->rels);
    free(d->head);
    free(d->tail);
    *d = {};
}

// Keeps null apart from empty: a null source gives null, while a source of size 0 gives a buffer
// of its own.
static int copy_bytes(char **dst, size_t *dst_size, const char *src, size_t size) {
    *dst = nullptr;
    *dst_size = 0;
    if (!src) return 0;
    if (!(*dst = (char *)malloc(size ? size : 1))) return -1;
    memcpy(*dst, src, size);
    *dst_size = size;
    return 0;
}

int drawing_keep_copy(DrawingKeep *dst, const DrawingKeep *src) {
    *dst = {};
    int failed = copy_bytes(&dst->head, &dst->head_size, src->head, src->head_size) < 0 ||
                 copy_bytes(&dst->tail, &dst->tail_size, src->tail, src->tail_size) < 0 ||
                 kept_rels_copy(&dst->rels, &src->rels) < 0;
    if (!failed && src->anchor_count) {
        dst->anchors = (KeptAnchor *)calloc(src->anchor_count, sizeof *dst->anchors);
        failed = !dst->anchors;
        if (!failed) dst->anchor_capacity = src->anchor_count;
    }
    for (uint32_t i = 0; !failed && i < src->anchor_count; i++) {
        failed = kept_anchor_copy(&dst->anchors[i], &src->anchors[i]) < 0;
        // Counting after each success means the cleanup visits finished anchors only; the one that
        // failed has a null xml and nothing to release.
        if (!failed) dst->anchor_count++;
    }
    if (failed) {
        drawing_keep_free(dst);
        return -1;
    }
    return 0;
}

// Creates the zeroed struct on first use and returns the same one later. Null means that memory
// ran out, and the next call tries again.
DrawingKeep *sheet_drawing_keep(SheetModel *sheet) {
    if (!sheet->drawing_keep) sheet->drawing_keep = (DrawingKeep *)calloc(1, sizeof(DrawingKeep));
    return sheet->drawing_keep;
}
