// The load driver: opens the package, follows its relationships from the
// root to the workbook, its sheets and their drawings, hands every part to
// its reader, and parses the sheets in parallel.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thread>
#include <atomic>
#include <pthread.h>
#include "reader.h"
#include "../support/mem.h"

static void set_error(char *err, size_t err_size, const char *fmt, const char *arg) {
    if (err && err_size) snprintf(err, err_size, fmt, arg);
}

// One worksheet on its way through the load: its relationships and how far
// it got. Steps run out of order on workers; the driver reports the first
// failure in workbook order, so messages match a sequential load.
enum { JOB_PARSED, JOB_NOT_EXTRACTED, JOB_DAMAGED, JOB_PARSE_FAILED };

struct SheetJob {
    SheetRelations rels;
    int outcome;
    char message[256];   // for JOB_DAMAGED
};

// Each worker reads the archive through a handle of its own (libzip handles
// are not shared between threads) and touches only its own SheetModel; the
// shared strings and styles are only read.
struct SheetWork {
    SheetJob *jobs;
    WorkbookModel *wb;
    const char *path;
    PackageArchive *driver_archive;
    const char *sst_data;   // shared strings to parse alongside, or null
    size_t sst_size;
    int sst_result;
    uint32_t count;
    std::atomic<uint32_t> next;
};

static void run_sheet_job(SheetWork *w, PackageArchive *a, uint32_t i) {
    SheetJob *j = &w->jobs[i];
    SheetModel *sheet = w->wb->sheets[i];
    char *data = nullptr, *rels_data = nullptr;
    size_t size = 0, rels_size = 0;
    int rc = package_extract(a, sheet->part_path, &data, &size, j->message, sizeof j->message);
    if (rc != 0) {
        j->outcome = rc == -2 ? JOB_DAMAGED : JOB_NOT_EXTRACTED;
        return;
    }
    j->rels.source_part = text_copy(sheet->part_path);
    char name[PART_NAME_SIZE];
    package_rels_name(sheet->part_path, name, sizeof name);
    rc = package_extract(a, name, &rels_data, &rels_size, j->message, sizeof j->message);
    if (rc == -2) {
        free(data);
        j->outcome = JOB_DAMAGED;
        return;
    }
    if (rc == 0) {
        parse_sheet_rels(rels_data, rels_size, &j->rels);
        free(rels_data);
    }
    rc = parse_sheet(data, size, sheet, w->wb, &j->rels);
    free(data);
    j->outcome = rc == 0 ? JOB_PARSED : JOB_PARSE_FAILED;
}

// A worker whose own handle cannot be opened (out of memory or file
// handles) takes no sheet: the driver thread, which has one, does the rest.
static void sheet_jobs(SheetWork *w, PackageArchive *own) {
    PackageArchive *a = own;
    if (!a) {
        if (w->next.load() >= w->count ||
            !(a = package_open_shared(w->path, w->driver_archive)))
            return;
    }
    for (;;) {
        uint32_t i = w->next.fetch_add(1);
        if (i >= w->count) break;
        run_sheet_job(w, a, i);
    }
    if (a != own) package_close(a);
}

static void *sheet_worker(void *arg) {
    sheet_jobs((SheetWork *)arg, nullptr);
    return nullptr;
}

constexpr uint32_t MAX_SHEET_THREADS = 16;

// Workers are plain pthreads: a thread that cannot be started is simply not
// used (std::thread would abort the process with exceptions off), and the
// driver thread always takes part, so the work finishes with any count.
static void parse_sheets(SheetWork *w) {
    uint32_t tasks = w->count + (w->sst_data ? 1 : 0);
    uint32_t threads = std::thread::hardware_concurrency();
    if (threads > tasks) threads = tasks;
    if (threads > MAX_SHEET_THREADS) threads = MAX_SHEET_THREADS;
    pthread_t pool[MAX_SHEET_THREADS];
    uint32_t started = 0;
    for (uint32_t t = 1; t < threads; t++) {
        if (pthread_create(&pool[started], nullptr, sheet_worker, w) != 0) break;
        started++;
    }
    if (w->sst_data)
        w->sst_result = parse_shared_strings(w->sst_data, w->sst_size, &w->wb->shared_strings);
    sheet_jobs(w, w->driver_archive);
    for (uint32_t t = 0; t < started; t++) pthread_join(pool[t], nullptr);
}

// Drawing, pictures and charts of one sheet. Returns -2 (message written)
// only for a damaged archive entry; a missing or malformed part is skipped.
static int load_drawing(PackageArchive *a, SheetModel *sheet, const char *drawing_part,
                        char *err, size_t err_size) {
    char name[PART_NAME_SIZE];
    char *data = nullptr;
    size_t size = 0;
    int rc;
    DrawingRelations drels = {};
    drels.source_part = text_copy(drawing_part);
    if (!drels.source_part) return 0;
    package_rels_name(drawing_part, name, sizeof name);
    rc = package_extract(a, name, &data, &size, err, err_size);
    if (rc == -2) {
        drawing_relations_free(&drels);
        return -2;
    }
    if (rc == 0) {
        parse_drawing_rels(data, size, &drels);
        free(data);
    }
    rc = package_extract(a, drawing_part, &data, &size, err, err_size);
    if (rc != 0) {
        drawing_relations_free(&drels);
        return rc == -2 ? -2 : 0;
    }
    PendingImages images = {};
    PendingCharts charts = {};
    parse_drawing(data, size, &drels, &images, &charts);
    free(data);
    drawing_relations_free(&drels);
    int failed = 0;
    for (uint32_t i = 0; i < images.count; i++) {
        PendingImage *p = &images.items[i];
        if (!failed && p->part_name) {
            rc = package_extract(a, p->part_name, &data, &size, err, err_size);
            if (rc == -2) failed = 1;
            if (rc == 0 && size > 0) {
                p->image->data = (uint8_t *)data;  // the record takes the bytes
                p->image->size = size;
                image_detect_size(p->image);
            } else {
                free(data);
            }
            data = nullptr;
        }
        if (failed || sheet_add_image(sheet, p->image) != 0) image_record_free(p->image);
        free(p->part_name);
    }
    for (uint32_t i = 0; i < charts.count; i++) {
        PendingChart *p = &charts.items[i];
        if (!failed) {
            rc = package_extract(a, p->part_name, &data, &size, err, err_size);
            if (rc == -2) failed = 1;
            if (rc == 0) {
                ChartRecord *c = parse_chart(data, size);
                free(data);
                if (c) {
                    c->from_col = p->col;
                    c->from_row = p->row;
                    // An anchor's own far corner; without one the size is automatic.
                    if (p->to_col >= 0) c->to_col = p->to_col;
                    if (p->to_row >= 0) c->to_row = p->to_row;
                    if (sheet_add_chart(sheet, c) != 0) chart_record_free(c);
                }
            }
        }
        free(p->part_name);
    }
    free(images.items);
    free(charts.items);
    return failed ? -2 : 0;
}

// Sheet steps after the worksheet part: drawing, then comments.
static int load_sheet_extras(PackageArchive *a, SheetModel *sheet, const SheetRelations *rels,
                             char *err, size_t err_size) {
    if (rels->drawing_target &&
        load_drawing(a, sheet, rels->drawing_target, err, err_size) == -2)
        return -2;
    if (rels->comments_target) {
        char *data = nullptr;
        size_t size = 0;
        int rc = package_extract(a, rels->comments_target, &data, &size, err, err_size);
        if (rc == -2) return -2;
        if (rc == 0) {
            parse_comments(data, size, sheet);
            free(data);
        }
    }
    return 0;
}

static WorkbookModel *load_fail(PackageArchive *a, WorkbookModel *wb, char *data) {
    free(data);
    workbook_free(wb);
    package_close(a);
    return nullptr;
}

WorkbookModel *package_load(const char *path, char *err, size_t err_size) {
    if (err && err_size) err[0] = '\0';
    PackageArchive *a = package_open(path);
    if (!a) {
        set_error(err, err_size, "Cannot open file: %s", path);
        return nullptr;
    }
    WorkbookModel *wb = workbook_new();
    if (!wb) {
        package_close(a);
        set_error(err, err_size, "%s", "Out of memory");
        return nullptr;
    }
    char wb_part[PART_NAME_SIZE], name[PART_NAME_SIZE];
    char *data = nullptr, *styles_part = nullptr, *sst_part = nullptr;
    size_t size = 0;
    int rc;
    package_find_workbook_part(a, wb_part, sizeof wb_part);
    package_rels_name(wb_part, name, sizeof name);

    rc = package_extract(a, name, &data, &size, err, err_size);
    if (rc != 0) {
        if (rc == -1) set_error(err, err_size, "Missing required entry: %s", name);
        return load_fail(a, wb, nullptr);
    }
    if (parse_workbook_rels(data, size, wb, wb_part, &styles_part, &sst_part) != 0) {
        set_error(err, err_size, "%s", "Failed to parse workbook.xml.rels");
        free(styles_part);
        free(sst_part);
        return load_fail(a, wb, data);
    }
    char *rels_data = data;  // parsed again once the sheets exist
    size_t rels_size = size;

    rc = package_extract(a, wb_part, &data, &size, err, err_size);
    if (rc != 0) {
        if (rc == -1) set_error(err, err_size, "Missing required entry: %s", wb_part);
        free(styles_part);
        free(sst_part);
        return load_fail(a, wb, rels_data);
    }
    rc = parse_workbook(data, size, wb);
    free(data);
    if (rc != 0) {
        set_error(err, err_size, "%s", "Failed to parse workbook.xml");
        free(styles_part);
        free(sst_part);
        return load_fail(a, wb, rels_data);
    }
    rc = parse_workbook_rels(rels_data, rels_size, wb, wb_part, nullptr, nullptr);
    free(rels_data);
    if (rc != 0) {
        set_error(err, err_size, "%s", "Failed to parse workbook rels");
        free(styles_part);
        free(sst_part);
        return load_fail(a, wb, nullptr);
    }

    // Styles come before any worksheet: cell formats decide which numbers
    // are dates.
    if (!styles_part) {
        package_resolve_target(wb_part, "styles.xml", name, sizeof name);
        styles_part = text_copy(name);
    }
    rc = styles_part ? package_extract(a, styles_part, &data, &size, err, err_size) : -1;
    free(styles_part);
    if (rc == -2) {
        free(sst_part);
        return load_fail(a, wb, nullptr);
    }
    if (rc == 0) {
        parse_styles(data, size, &wb->styles);  // a damaged styles part keeps what it gave
        free(data);
    }
    if (!sst_part) {
        package_resolve_target(wb_part, "sharedStrings.xml", name, sizeof name);
        sst_part = text_copy(name);
    }
    char *sst_data = nullptr;
    size_t sst_size = 0;
    rc = sst_part ? package_extract(a, sst_part, &sst_data, &sst_size, err, err_size) : -1;
    free(sst_part);
    if (rc == -2) return load_fail(a, wb, nullptr);

    // The worksheet reader keeps shared-string cells as positions and never
    // reads the table, so the shared strings are parsed while the sheets are.
    uint32_t n = wb->sheet_count;
    SheetJob *jobs = n ? (SheetJob *)calloc(n, sizeof *jobs) : nullptr;
    if (n && !jobs) {
        free(sst_data);
        set_error(err, err_size, "%s", "Out of memory");
        return load_fail(a, wb, nullptr);
    }
    // Sheets after the first one without a part name are never reached.
    uint32_t reachable = 0;
    while (reachable < n && wb->sheets[reachable]->part_path) reachable++;
    SheetWork work;
    work.jobs = jobs;
    work.wb = wb;
    work.path = path;
    work.driver_archive = a;
    work.count = reachable;
    work.next.store(0);
    work.sst_data = sst_data;
    work.sst_size = sst_size;
    work.sst_result = 0;
    parse_sheets(&work);
    free(sst_data);
    if (work.sst_result != 0) {
        set_error(err, err_size, "%s", "Failed to parse sharedStrings.xml");
        for (uint32_t i = 0; i < n; i++) sheet_relations_free(&jobs[i].rels);
        free(jobs);
        return load_fail(a, wb, nullptr);
    }

    int failed = 0;
    for (uint32_t i = 0; i < reachable && !failed; i++) {
        SheetModel *sheet = wb->sheets[i];
        SheetJob *j = &jobs[i];
        if (j->outcome == JOB_NOT_EXTRACTED)
            set_error(err, err_size, "Cannot extract sheet: %s", sheet->part_path);
        else if (j->outcome == JOB_DAMAGED)
            set_error(err, err_size, "%s", j->message);
        else if (j->outcome == JOB_PARSE_FAILED)
            set_error(err, err_size, "Failed to parse sheet: %s", sheet->part_path);
        if (j->outcome == JOB_PARSED)
            sheet_drop_missing_strings(sheet, wb->shared_strings.count);
        if (j->outcome != JOB_PARSED ||
            load_sheet_extras(a, sheet, &j->rels, err, err_size) == -2)
            failed = 1;
    }
    if (!failed && reachable < n) {
        if (err && err_size) snprintf(err, err_size, "Sheet %u has no path", reachable);
        failed = 1;
    }
    for (uint32_t i = 0; i < n; i++) sheet_relations_free(&jobs[i].rels);
    free(jobs);
    if (failed) return load_fail(a, wb, nullptr);
    package_close(a);
    return wb;
}
