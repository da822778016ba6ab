// The load driver: opens the package, follows its relationships from the
// root to the workbook, its sheets and their drawings, hands every part to
// its reader, and parses the sheets in parallel.
//
// What a part that cannot be read does to the load: the workbook, its
// relationships, the shared strings and the worksheets decide what the
// cells hold, so any of them failing fails the load. Every other part is
// dropped whole with a warning, never kept half read: the styles (the
// workbook then has the default styles), the relationships of a sheet or a
// drawing, a drawing, a chart and a comments part. Running out of memory
// always fails the load.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <atomic>
#include "reader.h"
#include "../support/mem.h"
#include "../support/thread_pool.h"

// ---------------------------------------------------------------- reports

int load_warn_part(WarningList *w, const char *part, const XmlFailure *f,
                   const char *consequence) {
    if (f->line)
        return warning_add(w, "Cannot read %s: line %lu, column %lu: %s; %s", part, f->line,
                           f->column, f->reason, consequence);
    return warning_add(w, "Cannot read %s%s%s; %s", part, f->reason ? ": " : "",
                       f->reason ? f->reason : "", consequence);
}

// Moves every warning of from to the end of to; -1 when memory runs out.
static int take_warnings(WarningList *to, WarningList *from) {
    if (!to) {
        warning_list_free(from);
        return 0;
    }
    int rc = 0;
    for (uint32_t i = 0; i < from->count; i++) {
        if (rc == 0 && array_reserve_one(&to->items, to->count, &to->capacity, 4) == 0) {
            to->items[to->count++] = from->items[i];
        } else {
            free(from->items[i]);
            rc = -1;
        }
    }
    free(from->items);
    *from = {};
    return rc;
}

static void out_of_memory(ErrorInfo *err, const char *what) {
    error_set(err, ERROR_MEMORY, "Out of memory reading %s", what);
}

// The error for a required part its reader could not read: where the
// syntax breaks, or memory. The message is label followed by named.
static void part_failed(ErrorInfo *err, const XmlFailure *f, const char *label,
                        const char *named, const char *part) {
    if (f->out_of_memory) {
        out_of_memory(err, part);
    } else if (f->line) {
        error_set(err, ERROR_FORMAT, "%s%s: line %lu, column %lu: %s", label, named, f->line,
                  f->column, f->reason);
    } else {
        error_set(err, ERROR_FORMAT, "%s%s%s%s", label, named, f->reason ? ": " : "",
                  f->reason ? f->reason : "");
    }
}

// An optional part that failed: a warning, unless memory ran out.
static int part_dropped(WarningList *w, ErrorInfo *err, const XmlFailure *f, const char *part,
                        const char *consequence) {
    if (f->out_of_memory || load_warn_part(w, part, f, consequence) != 0) {
        out_of_memory(err, part);
        return -1;
    }
    return 0;
}

// An archive entry that could not be taken stops the load, even for an
// optional part: damage to the archive is no damage to one part's markup.
static int entry_failed(ErrorInfo *err, ErrorInfo *entry) {
    error_move(err, entry);
    return -1;
}

enum { PART_READ, PART_ABSENT, PART_DROPPED };

// A part reader behind one signature: its state in ctx, 0 or -1 with
// failure filled.
typedef int (*PartReader)(void *ctx, const char *data, size_t size, XmlFailure *failure);

// One optional part through its reader: PART_READ, PART_ABSENT, or
// PART_DROPPED with a warning (the caller then drops what the reader left
// half made), or -1 with err set when the load must stop.
static int read_optional(PackageArchive *a, const char *part, PartReader read, void *ctx,
                         const char *consequence, WarningList *w, ErrorInfo *err) {
    char *data = nullptr;
    size_t size = 0;
    ErrorInfo entry = {};
    int rc = package_extract(a, part, &data, &size, &entry);
    if (rc == -2) return entry_failed(err, &entry);
    if (rc != 0) return PART_ABSENT;
    XmlFailure failure;
    rc = read(ctx, data, size, &failure);
    package_release(a, data, size);
    if (rc == 0) return PART_READ;
    return part_dropped(w, err, &failure, part, consequence) == 0 ? PART_DROPPED : -1;
}

// ---------------------------------------------------------------- sheets

// One worksheet on its way through the load: its relationships and how far
// it got. Steps run out of order on workers; the driver reports the first
// failure in workbook order, so messages match a sequential load.
enum { JOB_PARSED, JOB_NOT_EXTRACTED, JOB_FAILED };

struct SheetJob {
    SheetRelations rels;
    int outcome;
    ErrorInfo error;        // for JOB_FAILED
    WarningList warnings;  // the sheet's own, in the order met
    PastGrid past;         // what the sheet held past the grid
};

// Each worker reads the archive through a handle of its own (libzip handles
// are not shared between threads) and touches only its own SheetModel; the
// shared strings and styles are only read.
struct SheetWork {
    SheetJob *jobs;
    WorkbookModel *wb;
    PackageArchive *driver_archive;
    const char *sst_data;   // shared strings to parse alongside, or null
    size_t sst_size;
    int sst_result;
    XmlFailure sst_failure;
    uint32_t count;
    std::atomic<uint32_t> next;
};

static int read_sheet_rels(void *ctx, const char *data, size_t size, XmlFailure *failure) {
    return parse_sheet_rels(data, size, (SheetRelations *)ctx, failure);
}

// The relationships of a sheet, dropped whole when their part is damaged.
static int load_sheet_rels(PackageArchive *a, SheetJob *j, const char *sheet_part) {
    char name[PART_NAME_SIZE];
    package_rels_name(sheet_part, name, sizeof name);
    int rc = read_optional(a, name, read_sheet_rels, &j->rels,
                           "the sheet's links, drawing and comments are left out", &j->warnings,
                           &j->error);
    if (rc != PART_DROPPED) return rc < 0 ? -1 : 0;
    char *source = j->rels.source_part;
    j->rels.source_part = nullptr;
    sheet_relations_free(&j->rels);
    j->rels.source_part = source;
    return 0;
}

static void run_sheet_job(SheetWork *w, PackageArchive *a, uint32_t i) {
    SheetJob *j = &w->jobs[i];
    SheetModel *sheet = w->wb->sheets[i];
    char *data = nullptr;
    size_t size = 0;
    int rc = package_extract(a, sheet->part_path, &data, &size, &j->error);
    if (rc != 0) {
        j->outcome = rc == -2 ? JOB_FAILED : JOB_NOT_EXTRACTED;
        return;
    }
    j->rels.source_part = text_copy(sheet->part_path);
    if (!j->rels.source_part) out_of_memory(&j->error, sheet->part_path);
    if (!j->rels.source_part || load_sheet_rels(a, j, sheet->part_path) != 0) {
        package_release(a, data, size);
        j->outcome = JOB_FAILED;
        return;
    }
    XmlFailure failure;
    rc = parse_sheet(data, size, sheet, w->wb, &j->rels, &j->past, &failure);
    if (rc != 0)
        part_failed(&j->error, &failure, "Failed to parse sheet: ", sheet->part_path,
                    sheet->part_path);
    package_release(a, data, size);
    j->outcome = rc == 0 ? JOB_PARSED : JOB_FAILED;
}

// One lane of the sheet work: it takes jobs until none is left, the shared
// strings being job 0 when there are any. Lane 0 reads through the driver's
// handle; the others open their own (libzip handles are not shared between
// threads), and one that cannot (out of memory or file handles) takes no
// job: lane 0 always runs, so the work finishes with any count.
static void sheet_lane(void *ctx, uint32_t lane) {
    SheetWork *w = (SheetWork *)ctx;
    uint32_t first = w->sst_data ? 1 : 0;
    uint32_t jobs = w->count + first;
    PackageArchive *a = w->driver_archive;
    if (lane > 0 && (w->next.load() >= jobs || !(a = package_open_shared(a)))) return;
    for (;;) {
        uint32_t i = w->next.fetch_add(1);
        if (i >= jobs) break;
        if (i < first)
            w->sst_result = parse_shared_strings(w->sst_data, w->sst_size,
                                                 &w->wb->shared_strings, &w->sst_failure);
        else
            run_sheet_job(w, a, i - first);
    }
    if (lane > 0) package_close(a);
}

// The lanes run on the process's thread pool, never more than it has cores:
// a sheet's own chunked parse draws on the same pool.
static void parse_sheets(SheetWork *w) {
    uint32_t lanes = w->count + (w->sst_data ? 1 : 0);
    uint32_t cores = pool_cores();
    if (lanes > cores) lanes = cores;
    if (lanes) pool_parallel_for(lanes, sheet_lane, w, lanes);
}

// The sheet takes the relationships its reader left aside; the VML drawing
// of its comments counts as read, since the writer makes it anew.
static void keep_sheet_rels(PackageArchive *a, SheetModel *sheet, SheetRelations *rels) {
    kept_rels_free(&sheet->kept_rels);
    sheet->kept_rels = rels->kept;
    rels->kept = {};
    if (rels->comments_vml) package_mark_taken(a, rels->comments_vml);
}

// ---------------------------------------------------------------- drawings

// The chart keeps its part's bytes, so that the save can write it back as
// it was.
static int read_chart(void *ctx, const char *data, size_t size, XmlFailure *failure) {
    ChartRecord **chart = (ChartRecord **)ctx;
    *chart = parse_chart(data, size, failure);
    if (*chart && chart_keep_part(*chart, data, size) != 0) {
        chart_record_free(*chart);
        *chart = nullptr;
        *failure = {1, 0, 0, nullptr};
    }
    return *chart ? 0 : -1;
}

static int read_chart_rels(void *ctx, const char *data, size_t size, XmlFailure *failure) {
    ChartRecord *c = (ChartRecord *)ctx;
    return parse_kept_rels(data, size, c->kept->loaded_part, &c->kept->rels, failure);
}

// The chart's own relationships (style, colours, shapes drawn over it,
// pictures, an embedded workbook), whose targets stay in the package. A
// chart whose relationships cannot be read is written from the model.
static int load_chart_keep(PackageArchive *a, ChartRecord *c, const PendingChart *p,
                           WarningList *w, ErrorInfo *err) {
    c->drawing_order = p->order;
    if (!(c->kept->rel_id = text_copy(p->rel_id)) ||
        !(c->kept->loaded_part = text_copy(p->part_name))) {
        out_of_memory(err, p->part_name);
        return -1;
    }
    char name[PART_NAME_SIZE];
    package_rels_name(p->part_name, name, sizeof name);
    int rc = read_optional(a, name, read_chart_rels, c, "the chart is saved from what is read of it",
                           w, err);
    if (rc == PART_DROPPED) {
        chart_keep_free(c->kept);
        free(c->kept);
        c->kept = nullptr;
    }
    return rc < 0 ? -1 : 0;
}

// A chart of a drawing, attached at its anchor or dropped with a warning.
static int load_chart(PackageArchive *a, SheetModel *sheet, const PendingChart *p,
                      WarningList *w, ErrorInfo *err) {
    ChartRecord *c = nullptr;
    int rc = read_optional(a, p->part_name, read_chart, &c, "the chart is left out", w, err);
    if (rc != PART_READ) return rc < 0 ? -1 : 0;
    if (load_chart_keep(a, c, p, w, err) != 0) {
        chart_record_free(c);
        return -1;
    }
    c->from_col = p->col;
    c->from_row = p->row;
    // An anchor's own far corner; without one the size is automatic.
    if (p->to_col >= 0) c->to_col = p->to_col;
    if (p->to_row >= 0) c->to_row = p->to_row;
    if (sheet_add_chart(sheet, c) != 0) {
        chart_record_free(c);
        out_of_memory(err, p->part_name);
        return -1;
    }
    return 0;
}

// The pictures of a drawing take their media entries; a damaged entry
// drops its picture.
static int load_picture(PackageArchive *a, SheetModel *sheet, PendingImage *p,
                        ErrorInfo *err) {
    char *data = nullptr;
    size_t size = 0;
    ErrorInfo entry = {};
    int rc = p->part_name ? package_extract(a, p->part_name, &data, &size, &entry) : -1;
    if (rc == -2) {
        image_record_free(p->image);
        return entry_failed(err, &entry);
    }
    if (rc == 0 && size > 0) {
        p->image->data = (uint8_t *)data;  // the record takes the bytes
        p->image->size = size;
        image_detect_size(p->image);
    } else {
        package_release(a, data, size);
    }
    if (sheet_add_image(sheet, p->image) != 0) {
        image_record_free(p->image);
        out_of_memory(err, p->part_name ? p->part_name : "a picture");
        return -1;
    }
    return 0;
}

static void pending_free(PendingImages *images, PendingCharts *charts, uint32_t first_image) {
    for (uint32_t i = first_image; i < images->count; i++)
        image_record_free(images->items[i].image);
    for (uint32_t i = 0; i < images->count; i++) {
        free(images->items[i].part_name);
        free(images->items[i].rel_id);
    }
    for (uint32_t i = 0; i < charts->count; i++) {
        free(charts->items[i].part_name);
        free(charts->items[i].rel_id);
    }
    free(images->items);
    free(charts->items);
    *images = {};
    *charts = {};
}

struct DrawingRead {
    DrawingRelations rels;
    PendingImages images;
    PendingCharts charts;
    PastGrid past;
    DrawingKeep keep;  // the part as written, with every relationship
};

static int read_drawing_rels(void *ctx, const char *data, size_t size, XmlFailure *failure) {
    DrawingRead *d = (DrawingRead *)ctx;
    if (parse_drawing_rels(data, size, &d->rels, failure) != 0) return -1;
    return parse_kept_rels(data, size, d->rels.source_part, &d->keep.rels, failure);
}

static int read_drawing(void *ctx, const char *data, size_t size, XmlFailure *failure) {
    DrawingRead *d = (DrawingRead *)ctx;
    if (parse_drawing(data, size, &d->rels, &d->images, &d->charts, &d->past, failure) != 0)
        return -1;
    return xml_finish(0, drawing_keep_split(data, size, &d->keep) != 0, failure);
}

// The sheet takes the drawing as written; each picture learns which of its
// relationships it came through.
static int keep_drawing(SheetModel *sheet, DrawingRead *d, PendingImages *images) {
    for (uint32_t i = 0; i < images->count; i++) {
        const PendingImage *p = &images->items[i];
        for (uint32_t k = 0; p->rel_id && k < d->keep.rels.count; k++)
            if (strcmp(d->keep.rels.items[k].id, p->rel_id) == 0) {
                p->image->kept_rel = k + 1;
                break;
            }
    }
    if (!d->keep.head) return 0;
    DrawingKeep *keep = sheet_drawing_keep(sheet);
    if (!keep) return -1;
    drawing_keep_free(keep);
    *keep = d->keep;
    d->keep = {};
    return 0;
}

// Drawing, pictures and charts of one sheet: -1 (err set) when the load
// must stop; a damaged part is dropped whole with a warning.
static int load_drawing(PackageArchive *a, SheetModel *sheet, const char *drawing_part,
                        PastGrid *past, WarningList *w, ErrorInfo *err) {
    static const char consequence[] = "the sheet's pictures and charts are left out";
    char name[PART_NAME_SIZE];
    DrawingRead d = {};
    d.rels.source_part = text_copy(drawing_part);
    if (!d.rels.source_part) {
        out_of_memory(err, drawing_part);
        return -1;
    }
    package_rels_name(drawing_part, name, sizeof name);
    int rc = read_optional(a, name, read_drawing_rels, &d.rels, consequence, w, err);
    if (rc == -1 || rc == PART_DROPPED) {
        drawing_relations_free(&d.rels);
        drawing_keep_free(&d.keep);
        return rc < 0 ? -1 : 0;
    }
    rc = read_optional(a, drawing_part, read_drawing, &d, consequence, w, err);
    drawing_relations_free(&d.rels);
    PendingImages images = d.images;
    PendingCharts charts = d.charts;
    if (rc == PART_READ && keep_drawing(sheet, &d, &images) != 0) {
        out_of_memory(err, drawing_part);
        rc = -1;
    }
    drawing_keep_free(&d.keep);
    if (rc != PART_READ) {
        pending_free(&images, &charts, 0);
        return rc < 0 ? -1 : 0;
    }
    past_grid_add(past, &d.past, drawing_part);
    for (uint32_t i = 0; i < images.count; i++) {
        if (load_picture(a, sheet, &images.items[i], err) != 0) {
            pending_free(&images, &charts, i + 1);
            return -1;
        }
    }
    for (uint32_t i = 0; i < charts.count; i++) {
        if (load_chart(a, sheet, &charts.items[i], w, err) != 0) {
            pending_free(&images, &charts, images.count);
            return -1;
        }
    }
    pending_free(&images, &charts, images.count);
    return 0;
}

struct CommentsRead {
    SheetModel *sheet;
    PastGrid past;
};

static int read_comments(void *ctx, const char *data, size_t size, XmlFailure *failure) {
    CommentsRead *c = (CommentsRead *)ctx;
    return parse_comments(data, size, c->sheet, &c->past, failure);
}

static int read_comment_vml(void *ctx, const char *data, size_t size, XmlFailure *failure) {
    return parse_comment_vml(data, size, (SheetModel *)ctx, failure);
}

static int read_table(void *ctx, const char *data, size_t size, XmlFailure *failure) {
    return parse_table(data, size, (TableRecord *)ctx, failure);
}

struct TableRelsRead {
    KeptRels *rels;
    const char *part;  // the table part, which targets resolve against
};

static int read_table_rels(void *ctx, const char *data, size_t size, XmlFailure *failure) {
    TableRelsRead *r = (TableRelsRead *)ctx;
    return parse_kept_rels(data, size, r->part, r->rels, failure);
}

// The sheet's tables, each dropped with a warning when its part is damaged.
static int load_tables(PackageArchive *a, SheetModel *sheet, const SheetRelations *rels,
                       WarningList *w, ErrorInfo *err) {
    for (uint32_t i = 0; i < rels->table_count; i++) {
        TableRecord t = {};
        const RelPair *p = &rels->tables[i];
        int rc = read_optional(a, p->target, read_table, &t, "the table is left out", w, err);
        if (rc < 0) return -1;
        if (rc != PART_READ) continue;
        char name[PART_NAME_SIZE];
        package_rels_name(p->target, name, sizeof name);
        TableRelsRead links = {&t.rels, p->target};
        rc = read_optional(a, name, read_table_rels, &links, "the table's links are left out", w,
                           err);
        if (rc == PART_DROPPED) kept_rels_free(&t.rels);
        if (rc < 0) {
            table_record_free(&t);
            return -1;
        }
        kept_rels_remove(&sheet->kept_rels, p->id);
        if (sheet_add_table(sheet, &t) != 0) {
            table_record_free(&t);
            out_of_memory(err, p->target);
            return -1;
        }
    }
    return 0;
}

// Sheet steps after the worksheet part: drawing, then comments.
// What lies past the grid is counted in past.
static int load_sheet_extras(PackageArchive *a, SheetModel *sheet, const SheetRelations *rels,
                             PastGrid *past, WarningList *w, ErrorInfo *err) {
    if (rels->drawing_target &&
        load_drawing(a, sheet, rels->drawing_target, past, w, err) != 0)
        return -1;
    if (load_tables(a, sheet, rels, w, err) != 0) return -1;
    if (!rels->comments_target) return 0;
    // The comments reader attaches nothing from a part it cannot read whole.
    CommentsRead c = {sheet, {}};
    int rc = read_optional(a, rels->comments_target, read_comments, &c,
                           "the sheet's comments are left out", w, err);
    if (rc == PART_READ) past_grid_add(past, &c.past, rels->comments_target);
    if (rc == PART_READ && rels->comments_vml && sheet->comment_count)
        rc = read_optional(a, rels->comments_vml, read_comment_vml, sheet,
                           "the notes are drawn anew", w, err);
    return rc < 0 ? -1 : 0;
}

// ---------------------------------------------------------------- workbook

// A required part: 0 and its data, or -1 with err set.
static int extract_required(PackageArchive *a, const char *name, char **data, size_t *size,
                            ErrorInfo *err) {
    int rc = package_extract(a, name, data, size, err);
    if (rc == -1) error_set(err, ERROR_FORMAT, "Missing required entry: %s", name);
    return rc == 0 ? 0 : -1;
}

// The styles come before any worksheet: cell formats decide which numbers
// are dates. A part that cannot be read leaves the default table, never a
// half-read one whose date flags and formats disagree.
static int read_styles(void *ctx, const char *data, size_t size, XmlFailure *failure) {
    return parse_styles(data, size, (StyleTable *)ctx, failure);
}

static int load_styles(PackageArchive *a, WorkbookModel *wb, const char *part, WarningList *w,
                       ErrorInfo *err) {
    int rc = read_optional(a, part, read_styles, &wb->styles,
                           "the workbook has the default styles", w, err);
    if (rc == PART_DROPPED) {
        style_table_free(&wb->styles);
        style_table_init(&wb->styles);
    }
    if (rc == PART_ABSENT) {
        wb->no_styles_part = 1;
        style_table_sizes(&wb->styles, wb->loaded_style_sizes);
    }
    return rc < 0 ? -1 : 0;
}

struct LoadState {
    PackageArchive *archive;
    WorkbookModel *wb;
    SheetJob *jobs;
    uint32_t job_count;
    char *styles_part;
    char *sst_part;
    char *rels_data;
    size_t rels_size;
    char *sst_data;
    size_t sst_size;
};

static WorkbookModel *load_finish(LoadState *s, int failed) {
    for (uint32_t i = 0; i < s->job_count; i++) {
        sheet_relations_free(&s->jobs[i].rels);
        error_clear(&s->jobs[i].error);
        warning_list_free(&s->jobs[i].warnings);
    }
    free(s->jobs);
    free(s->styles_part);
    free(s->sst_part);
    package_release(s->archive, s->rels_data, s->rels_size);
    package_release(s->archive, s->sst_data, s->sst_size);
    package_close(s->archive);
    if (!failed) return s->wb;
    workbook_free(s->wb);
    return nullptr;
}

// The part named by a relationship, or its usual name beside the workbook.
static char *part_or_default(char *found, const char *wb_part, const char *usual) {
    if (found) return found;
    char name[PART_NAME_SIZE];
    package_resolve_target(wb_part, usual, name, sizeof name);
    return text_copy(name);
}

// The load of the package open in archive, which it closes.
static WorkbookModel *load_package(PackageArchive *archive, WarningList *warnings,
                                   ErrorInfo *err) {
    LoadState s = {};
    s.archive = archive;
    s.wb = workbook_new();
    if (!s.wb) {
        error_set_memory(err);
        return load_finish(&s, 1);
    }
    PackageArchive *a = s.archive;
    WorkbookModel *wb = s.wb;
    char wb_part[PART_NAME_SIZE], name[PART_NAME_SIZE];
    char *data = nullptr;
    size_t size = 0;
    XmlFailure failure;
    if (package_find_workbook_part(a, wb_part, sizeof wb_part, warnings, err) != 0)
        return load_finish(&s, 1);
    package_rels_name(wb_part, name, sizeof name);

    if (extract_required(a, name, &s.rels_data, &s.rels_size, err) != 0)
        return load_finish(&s, 1);
    if (parse_workbook_rels(s.rels_data, s.rels_size, wb, wb_part, &s.styles_part, &s.sst_part,
                            &failure) != 0) {
        part_failed(err, &failure, "Failed to parse workbook.xml.rels", "", name);
        return load_finish(&s, 1);
    }
    // The relationships are parsed again once the sheets exist.
    if (extract_required(a, wb_part, &data, &size, err) != 0) return load_finish(&s, 1);
    int rc = parse_workbook(data, size, wb, &failure);
    package_release(a, data, size);
    if (rc != 0) {
        part_failed(err, &failure, "Failed to parse workbook.xml", "", wb_part);
        return load_finish(&s, 1);
    }
    rc = parse_workbook_rels(s.rels_data, s.rels_size, wb, wb_part, nullptr, nullptr, &failure);
    package_release(a, s.rels_data, s.rels_size);
    s.rels_data = nullptr;
    s.rels_size = 0;
    if (rc != 0) {
        part_failed(err, &failure, "Failed to parse workbook rels", "", name);
        return load_finish(&s, 1);
    }

    s.styles_part = part_or_default(s.styles_part, wb_part, "styles.xml");
    s.sst_part = part_or_default(s.sst_part, wb_part, "sharedStrings.xml");
    if (!s.styles_part || !s.sst_part) {
        out_of_memory(err, wb_part);
        return load_finish(&s, 1);
    }
    if (load_styles(a, wb, s.styles_part, warnings, err) != 0) return load_finish(&s, 1);
    rc = package_extract(a, s.sst_part, &s.sst_data, &s.sst_size, err);
    if (rc == -2) return load_finish(&s, 1);

    // The worksheet reader keeps shared-string cells as positions and never
    // reads the table, so the shared strings are parsed while the sheets are.
    uint32_t n = wb->sheet_count;
    s.jobs = n ? (SheetJob *)calloc(n, sizeof *s.jobs) : nullptr;
    if (n && !s.jobs) {
        error_set_memory(err);
        return load_finish(&s, 1);
    }
    s.job_count = n;
    // Sheets after the first one without a part name are never reached.
    uint32_t reachable = 0;
    while (reachable < n && wb->sheets[reachable]->part_path) reachable++;
    SheetWork work;
    work.jobs = s.jobs;
    work.wb = wb;
    work.driver_archive = a;
    work.count = reachable;
    work.next.store(0);
    work.sst_data = s.sst_data;
    work.sst_size = s.sst_size;
    work.sst_result = 0;
    work.sst_failure = {};
    parse_sheets(&work);
    package_release(a, s.sst_data, s.sst_size);
    s.sst_data = nullptr;
    s.sst_size = 0;
    if (work.sst_result != 0) {
        part_failed(err, &work.sst_failure, "Failed to parse sharedStrings.xml", "",
                    s.sst_part);
        return load_finish(&s, 1);
    }

    PastGrid past = {};
    for (uint32_t i = 0; i < reachable; i++) {
        SheetModel *sheet = wb->sheets[i];
        SheetJob *j = &s.jobs[i];
        if (j->outcome == JOB_NOT_EXTRACTED) {
            error_set(err, ERROR_FORMAT, "Cannot extract sheet: %s", sheet->part_path);
            return load_finish(&s, 1);
        }
        if (j->outcome == JOB_FAILED) {
            error_move(err, &j->error);
            return load_finish(&s, 1);
        }
        sheet_drop_missing_strings(sheet, wb->shared_strings.count);
        keep_sheet_rels(a, sheet, &j->rels);
        past_grid_add(&past, &j->past, sheet->part_path);
        if (take_warnings(warnings, &j->warnings) != 0) {
            error_set_memory(err);
            return load_finish(&s, 1);
        }
        if (load_sheet_extras(a, sheet, &j->rels, &past, warnings, err) != 0)
            return load_finish(&s, 1);
    }
    if (reachable < n) {
        error_set(err, ERROR_FORMAT, "Sheet %u has no path", reachable);
        return load_finish(&s, 1);
    }
    if (past_grid_warn(&past, warnings) != 0) {
        error_set_memory(err);
        return load_finish(&s, 1);
    }
    if (load_docprops(a, wb, warnings, err) != 0) return load_finish(&s, 1);
    if (load_kept_parts(a, wb, wb_part, warnings, err) != 0) return load_finish(&s, 1);
    return load_finish(&s, 0);
}

static WorkbookModel *load_opened(PackageArchive *a, WarningList *warnings, ErrorInfo *err) {
    if (!a) return nullptr;
    if (warnings) return load_package(a, warnings, err);
    WarningList ignored = {};
    WorkbookModel *wb = load_package(a, &ignored, err);
    warning_list_free(&ignored);
    return wb;
}

WorkbookModel *package_load(const char *path, const LoadOptions *options, WarningList *warnings,
                            ErrorInfo *err) {
    return load_opened(package_open(path, options, err), warnings, err);
}

WorkbookModel *package_load_memory(const void *data, size_t size, const char *name,
                                   const LoadOptions *options, WarningList *warnings,
                                   ErrorInfo *err) {
    return load_opened(package_open_memory(data, size, name, options, err), warnings, err);
}
