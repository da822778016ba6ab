// A loaded chart written back from its own part. Every byte stays as the
// part gave it but for two things: a series reference that an edit moved
// (rows inserted, a sheet renamed) gets its new text, and a cache whose
// points no longer match the cells it caches is refilled from them, so
// programs that draw from the caches show the data as it is now.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include "chart_data.h"
#include "writer.h"
#include "../support/mem.h"
#include "../support/xmlscan.h"

namespace {

enum SeriesField { FIELD_NONE, FIELD_TITLE, FIELD_CATEGORIES, FIELD_VALUES };

// A cached point as the part wrote it.
struct OldPoint {
    uint64_t index;
    size_t text, text_end;  // the v element's text
};

// One numRef or strRef met while copying.
struct RefSpan {
    int numbers;
    size_t f_text, f_text_end;   // 0, 0 when it has no formula
    int has_cache;
    size_t cache_begin, cache_end;      // the whole cache element
    size_t points_begin, points_end;    // from ptCount (or the first pt) past the last pt
    int has_count;
    uint64_t count;
    OldPoint *points;
    uint32_t point_count, point_capacity;
    int failed;                         // 1 out of memory, 2 left as written
    char prefix[32];                    // of the cache (or the reference) element
};

struct KeepWriter {
    const char *data;
    size_t size;
    size_t copied;   // bytes of data already in the output
    XmlBuffer *b;
    const WorkbookModel *wb;  // where the caches are read from
    const SheetModel *host;
};

}  // namespace

static const char *series_text(const ChartSeries *s, SeriesField f) {
    return f == FIELD_TITLE ? s->title : f == FIELD_CATEGORIES ? s->categories : s->values;
}

static SeriesField field_of(const XmlTag *t) {
    if (xmlscan_is(t, "tx")) return FIELD_TITLE;
    if (xmlscan_is(t, "cat") || xmlscan_is(t, "xVal")) return FIELD_CATEGORIES;
    if (xmlscan_is(t, "val") || xmlscan_is(t, "yVal")) return FIELD_VALUES;
    return FIELD_NONE;
}

// The series of the part as the reader counts them: ser elements of the
// plot area that lie in no other series.
static uint32_t count_series(const char *data, size_t size) {
    size_t pos = 0;
    XmlTag t;
    uint32_t n = 0, in_plot = 0, in_ser = 0;
    while (xmlscan_next(data, size, &pos, &t)) {
        if (xmlscan_is(&t, "plotArea")) in_plot = t.kind == XML_TAG_START;
        if (!in_plot || !xmlscan_is(&t, "ser")) continue;
        if (t.kind == XML_TAG_START) {
            if (in_ser++ == 0) n++;
        } else if (t.kind == XML_TAG_END && in_ser) {
            in_ser--;
        } else if (t.kind == XML_TAG_EMPTY && !in_ser) {
            n++;
        }
    }
    return n;
}

int kept_chart_refs_changed(const ChartRecord *c) {
    const ChartRecord *was = c->kept->loaded;
    for (uint32_t k = 0; k < c->series_count && k < was->series_count; k++)
        for (int i = FIELD_TITLE; i <= FIELD_VALUES; i++) {
            SeriesField f = (SeriesField)i;
            const char *a = series_text(&c->series[k], f), *b = series_text(&was->series[k], f);
            if (a != b && (!a || !b || strcmp(a, b) != 0)) return 1;
        }
    return 0;
}

int kept_chart_writable(const ChartRecord *c) {
    if (!c->kept || !c->kept->loaded || !chart_record_same_look(c, c->kept->loaded)) return 0;
    // Moved references are put in place by counting series as the reader did.
    return !kept_chart_refs_changed(c) ||
           count_series(c->kept->part, c->kept->size) == c->kept->loaded->series_count;
}

static void copy_to(KeepWriter *w, size_t end) {
    if (end > w->copied) xmlbuf_append(w->b, w->data + w->copied, end - w->copied);
    if (end > w->copied) w->copied = end;
}

// Past bytes replaced: never back, whatever a damaged kept part holds.
static void skip_to(KeepWriter *w, size_t end) {
    if (end > w->copied) w->copied = end;
}

static int text_is_number(const char *text, double *out) {
    char *end;
    *out = strtod(text, &end);
    while (*end == ' ') end++;
    return end != text && *end == '\0';
}

static int same_number(double a, double b) {
    return a == b || fabs(a - b) <= 1e-9 * fmax(1.0, fmax(fabs(a), fabs(b)));
}

// 1 when the point the part cached says what the cell says now. A text
// cache shows numbers through their format, which is not worked out here:
// a cached text that is no number is taken as that number's display.
static int point_matches(const KeepWriter *w, const OldPoint *o, const ChartPoint *p, int numbers) {
    size_t n = o->text_end - o->text;
    char *text = (char *)malloc(n + 1);
    if (!text) return 0;
    xmlscan_decode(w->data + o->text, n, text);
    double v;
    int same;
    if (p->kind == POINT_TEXT)
        same = strcmp(text, p->text) == 0;
    else if (text_is_number(text, &v))
        same = same_number(v, p->number);
    else
        same = !numbers && (p->kind == POINT_NUMBER || strcmp(text, p->text) == 0);
    free(text);
    return same;
}

static int cache_matches(const KeepWriter *w, const RefSpan *r, const ChartData *d) {
    if (!r->has_count || r->count != d->count) return 0;
    uint32_t k = 0;
    for (uint32_t i = 0; i < d->point_count; i++) {
        const ChartPoint *p = &d->points[i];
        if (r->numbers && p->kind == POINT_TEXT) continue;
        if (k >= r->point_count || r->points[k].index != p->index ||
            !point_matches(w, &r->points[k], p, r->numbers))
            return 0;
        k++;
    }
    return k == r->point_count;
}

static void set_prefix(RefSpan *r, const XmlTag *t) {
    size_t n = (size_t)(t->local - t->name);
    if (n >= sizeof r->prefix) n = 0;
    memcpy(r->prefix, t->name, n);
    r->prefix[n] = '\0';
}

// At the end of a reference: its formula (new when an edit moved it) and
// its cache (refilled when the cells say otherwise), the rest as it was.
static void finish_ref(KeepWriter *w, RefSpan *r, const char *moved) {
    char *old = nullptr;
    if (r->f_text_end > r->f_text) {
        size_t n = r->f_text_end - r->f_text;
        if ((old = (char *)malloc(n + 1))) xmlscan_decode(w->data + r->f_text, n, old);
    }
    const char *ref = moved ? moved : old;
    if (moved && r->f_text_end >= r->f_text && r->f_text) {
        copy_to(w, r->f_text);
        xmlbuf_append_escaped_literal(w->b, moved);
        skip_to(w, r->f_text_end);
    }
    ChartData d = {};
    int rc = ref && r->has_cache && r->failed != 2 ? chart_data_read(&d, w->wb, w->host, ref) : 1;
    if (rc < 0 || (r->f_text_end > r->f_text && !old) || r->failed == 1) w->b->failed = 1;
    if (rc == 0 && r->has_cache && !cache_matches(w, r, &d)) {
        copy_to(w, r->points_begin);
        write_cache_points(w->b, &d, r->prefix, r->numbers);
        skip_to(w, r->points_end);
    }
    // A reference written without a cache stays so: the producer left the
    // cells to be read.
    chart_data_free(&d);
    free(old);
}

static void read_count(const char *data, const XmlTag *t, int *has, uint64_t *out) {
    const char *v;
    size_t n;
    if (!xmlscan_attr(data, t, "val", &v, &n) || n == 0 || n > 19) return;
    uint64_t x = 0;
    for (size_t i = 0; i < n; i++) {
        if (v[i] < '0' || v[i] > '9') return;
        x = x * 10 + (uint64_t)(v[i] - '0');
    }
    *has = 1;
    *out = x;
}

// The part copied with its caches refilled; with a chart, its moved
// references too.
static void copy_chart_part(XmlBuffer *b, const char *data, size_t size, const ChartRecord *chart,
                            const WorkbookModel *wb, const SheetModel *host) {
    const ChartKeep *k = chart ? chart->kept : nullptr;
    KeepWriter w = {data, size, 0, b, wb, host};
    int moved_refs = chart && kept_chart_refs_changed(chart);
    size_t pos = 0;
    XmlTag t;
    uint32_t depth = 0, ser_depth = 0, field_depth = 0, in_plot = 0;
    int64_t ser = -1;
    SeriesField field = FIELD_NONE;
    RefSpan r = {};
    uint32_t ref_depth = 0, cache_depth = 0;
    int in_v = 0;
    size_t v_text = 0;
    while (xmlscan_next(w.data, w.size, &pos, &t)) {
        int start = t.kind == XML_TAG_START, end = t.kind == XML_TAG_END;
        if (start) depth++;
        if (xmlscan_is(&t, "plotArea")) in_plot = start;
        if (in_plot && xmlscan_is(&t, "ser")) {
            if (start && !ser_depth) {
                ser++;
                ser_depth = depth;
            } else if (end && depth == ser_depth) {
                ser_depth = 0;
            } else if (t.kind == XML_TAG_EMPTY && !ser_depth) {
                ser++;
            }
        }
        if (ser_depth && start && depth == ser_depth + 1) {
            field = field_of(&t);
            field_depth = depth;
        } else if (ser_depth && end && depth == field_depth) {
            field = FIELD_NONE;
            field_depth = 0;
        }
        if (!ref_depth && start && (xmlscan_is(&t, "numRef") || xmlscan_is(&t, "strRef"))) {
            free(r.points);
            r = {};
            r.numbers = t.local[0] == 'n';
            set_prefix(&r, &t);
            ref_depth = depth;
        } else if (ref_depth && !cache_depth) {
            if (start && xmlscan_is(&t, "f")) {
                r.f_text = t.end;
            } else if (end && xmlscan_is(&t, "f")) {
                r.f_text_end = t.begin;
            } else if (t.kind == XML_TAG_EMPTY &&
                       (xmlscan_is(&t, "numCache") || xmlscan_is(&t, "strCache"))) {
                r.failed = 2;  // an empty element stays as written
            } else if (start && (xmlscan_is(&t, "numCache") || xmlscan_is(&t, "strCache"))) {
                r.has_cache = 1;
                r.cache_begin = t.begin;
                r.points_begin = r.points_end = t.end;
                set_prefix(&r, &t);
                cache_depth = depth;
            } else if (end && depth == ref_depth) {
                // Only a series' own references can have moved with an edit.
                const char *moved = nullptr;
                if (moved_refs && ser >= 0 && field != FIELD_NONE && depth == field_depth + 1 &&
                    (uint64_t)ser < chart->series_count && (uint64_t)ser < k->loaded->series_count) {
                    const char *now = series_text(&chart->series[ser], field);
                    const char *was = series_text(&k->loaded->series[ser], field);
                    if (now && was && strcmp(now, was) != 0) moved = now;
                }
                finish_ref(&w, &r, moved);
                ref_depth = 0;
            }
        } else if (cache_depth) {
            if (t.kind == XML_TAG_EMPTY && xmlscan_is(&t, "ptCount")) {
                read_count(w.data, &t, &r.has_count, &r.count);
                r.points_begin = t.begin;
                r.points_end = t.end;
            } else if (start && xmlscan_is(&t, "pt")) {
                if (!r.point_count && !r.has_count) r.points_begin = t.begin;
                if (array_reserve_one(&r.points, r.point_count, &r.point_capacity, 16) < 0) {
                    r.failed = 1;
                } else {
                    OldPoint *o = &r.points[r.point_count++];
                    *o = {};
                    const char *v;
                    size_t n;
                    if (xmlscan_attr(w.data, &t, "idx", &v, &n))
                        o->index = strtoull(v, nullptr, 10);
                }
            } else if (start && xmlscan_is(&t, "v")) {
                in_v = 1;
                v_text = t.end;
            } else if (end && xmlscan_is(&t, "v") && in_v && r.point_count) {
                r.points[r.point_count - 1].text = v_text;
                r.points[r.point_count - 1].text_end = t.begin;
                in_v = 0;
            } else if (end && xmlscan_is(&t, "pt")) {
                r.points_end = t.end;
            } else if (end && xmlscan_is(&t, "formatCode") && !r.has_count && !r.point_count) {
                // points follow the format
                r.points_begin = r.points_end = t.end;
            } else if (end && depth == cache_depth) {
                r.cache_end = t.end;
                cache_depth = 0;
            }
        }
        if (end) depth--;
    }
    free(r.points);
    copy_to(&w, w.size);
}

void write_kept_chart(XmlBuffer *b, const ChartRecord *chart, const WorkbookModel *wb,
                      const SheetModel *host) {
    copy_chart_part(b, chart->kept->part, chart->kept->size, chart, wb, host);
}

void write_kept_chart_part(XmlBuffer *b, const char *data, size_t size, const WorkbookModel *wb) {
    copy_chart_part(b, data, size, nullptr, wb, nullptr);
}
