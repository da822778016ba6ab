// The load driver and the archive layer: opens the package, follows its
// relationships from the root to the workbook, its sheets and their drawings,
// and hands every part to its reader.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thread>
#include <atomic>
#include <new>
#include <pthread.h>
#include <zip.h>
#include "reader.h"
#include "../support/mem.h"

constexpr size_t NAME_SIZE = 1024;

// ---------------------------------------------------------------- paths

// Folds "." and ".." segments of a slash-separated path in place. ".." at the
// package root is dropped: no part lives above it.
static void fold_segments(char *path) {
    char *w = path;  // never passes r: each segment moves left or stays
    const char *r = path;
    while (*r) {
        const char *seg = r;
        while (*r && *r != '/') r++;
        size_t n = (size_t)(r - seg);
        if (*r == '/') r++;
        if (n == 0 || (n == 1 && seg[0] == '.')) continue;
        if (n == 2 && seg[0] == '.' && seg[1] == '.') {
            while (w > path && w[-1] != '/') w--;  // drop the last segment
            if (w > path) w--;                     // and its separator
            continue;
        }
        if (w > path) *w++ = '/';
        memmove(w, seg, n);
        w += n;
    }
    *w = '\0';
}

void package_resolve_target(const char *source_part, const char *target, char *out,
                            size_t out_size) {
    if (!out_size) return;
    out[0] = '\0';
    if (!target) return;
    size_t used = 0;
    int absolute = target[0] == '/' || target[0] == '\\';
    if (!absolute && source_part) {
        const char *slash = strrchr(source_part, '/');
        if (slash) {
            size_t n = (size_t)(slash - source_part) + 1;
            if (n >= out_size) n = out_size - 1;
            memcpy(out, source_part, n);
            used = n;
        }
    }
    size_t tn = strlen(target);
    if (tn > out_size - 1 - used) tn = out_size - 1 - used;
    memcpy(out + used, target, tn);
    out[used + tn] = '\0';
    for (char *p = out; *p; p++)
        if (*p == '\\') *p = '/';
    fold_segments(out);
}

void package_rels_name(const char *part, char *out, size_t out_size) {
    const char *slash = strrchr(part, '/');
    if (slash)
        snprintf(out, out_size, "%.*s/_rels/%s.rels", (int)(slash - part), part, slash + 1);
    else
        snprintf(out, out_size, "_rels/%s.rels", part);
}

// ---------------------------------------------------------------- archive

// Parts may be referenced many times (one media entry by every picture, one
// worksheet by every sheet), and each reference extracts a copy: a small
// hostile package could make the load hold terabytes. Every handle of one
// load draws on one budget: the package's own content a few times over.
struct ExtractBudget {
    std::atomic<uint64_t> used;
    uint64_t limit;
};

constexpr uint64_t BUDGET_FACTOR = 4;
constexpr uint64_t BUDGET_SLACK = 64ull << 20;

// An entry name folded for lookup: ASCII lower case, '\\' as '/'.
struct FoldedName {
    char *name;
    zip_uint64_t index;
};

struct PackageArchive {
    zip_t *zip;
    ExtractBudget *budget;   // owned by the handle that made it
    ExtractBudget own;
    FoldedName *folded;      // sorted by (name, index); built on the first inexact lookup
    zip_uint64_t folded_count;
    int folded_built;
};

// A handle that will share another's budget skips measuring the content:
// every entry stat costs a time-zone lookup inside libzip.
static PackageArchive *archive_open(const char *path, int measure) {
    PackageArchive *a = (PackageArchive *)calloc(1, sizeof *a);
    if (!a) return nullptr;
    int error = 0;
    a->zip = zip_open(path, ZIP_RDONLY, &error);
    if (!a->zip) {
        free(a);
        return nullptr;
    }
    uint64_t content = 0;
    zip_int64_t n = measure ? zip_get_num_entries(a->zip, 0) : 0;
    for (zip_int64_t i = 0; i < n; i++) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(a->zip, (zip_uint64_t)i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
            st.size <= (zip_uint64_t)INT32_MAX)
            content += st.size;
    }
    new (&a->own.used) std::atomic<uint64_t>(0);
    a->own.limit = content * BUDGET_FACTOR + BUDGET_SLACK;
    a->budget = &a->own;
    return a;
}

PackageArchive *package_open(const char *path) {
    return archive_open(path, 1);
}

// Makes worker draw on the budget of the load's first handle.
static void package_share_budget(PackageArchive *worker, PackageArchive *first) {
    worker->budget = first->budget;
}

void package_close(PackageArchive *a) {
    if (!a) return;
    if (a->zip) zip_discard(a->zip);  // read-only: nothing to write back
    for (zip_uint64_t i = 0; i < a->folded_count; i++) free(a->folded[i].name);
    free(a->folded);
    free(a);
}

static void fold_name(char *p) {
    for (; *p; p++) {
        if (*p == '\\') *p = '/';
        else if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
    }
}

static int compare_folded(const void *pa, const void *pb) {
    const FoldedName *a = (const FoldedName *)pa, *b = (const FoldedName *)pb;
    int c = strcmp(a->name, b->name);
    if (c) return c;
    return a->index < b->index ? -1 : a->index > b->index;
}

// Entry names are matched without regard to ASCII case, and some producers
// store them with backslashes: one sorted table of folded names serves every
// such lookup (libzip's own case-blind lookup scans the whole directory).
static void build_folded(PackageArchive *a) {
    a->folded_built = 1;
    zip_int64_t n = zip_get_num_entries(a->zip, 0);
    if (n <= 0) return;
    FoldedName *t = (FoldedName *)calloc((size_t)n, sizeof *t);
    if (!t) return;
    zip_uint64_t used = 0;
    for (zip_int64_t i = 0; i < n; i++) {
        const char *stored = zip_get_name(a->zip, (zip_uint64_t)i, ZIP_FL_ENC_RAW);
        char *copy = stored ? text_copy(stored) : nullptr;
        if (!copy) continue;
        fold_name(copy);
        t[used].name = copy;
        t[used].index = (zip_uint64_t)i;
        used++;
    }
    qsort(t, used, sizeof *t, compare_folded);
    a->folded = t;
    a->folded_count = used;
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Relationship targets are URIs, so a part named "my image.png" may be
// referred to as "my%20image.png" while the archive stores the plain name.
static int percent_decode(const char *in, char *out, size_t out_size) {
    size_t w = 0;
    int changed = 0;
    for (size_t r = 0; in[r] && w + 1 < out_size; r++) {
        int h, l;
        if (in[r] == '%' && (h = hex_digit(in[r + 1])) >= 0 && (l = hex_digit(in[r + 2])) >= 0 &&
            (h || l)) {
            out[w++] = (char)(h << 4 | l);
            r += 2;
            changed = 1;
        } else {
            out[w++] = in[r];
        }
    }
    out[w] = '\0';
    return changed;
}

static zip_int64_t locate_folded(PackageArchive *a, const char *name);

static zip_int64_t locate_entry(PackageArchive *a, const char *name) {
    zip_int64_t i = zip_name_locate(a->zip, name, 0);
    if (i >= 0) return i;
    i = locate_folded(a, name);
    if (i >= 0 || !strchr(name, '%')) return i;
    char decoded[NAME_SIZE];
    if (!percent_decode(name, decoded, sizeof decoded)) return -1;
    i = zip_name_locate(a->zip, decoded, 0);
    return i >= 0 ? i : locate_folded(a, decoded);
}

static zip_int64_t locate_folded(PackageArchive *a, const char *name) {
    if (!a->folded_built) build_folded(a);
    if (!a->folded_count) return -1;
    char *wanted = text_copy(name);
    if (!wanted) return -1;
    fold_name(wanted);
    zip_uint64_t lo = 0, hi = a->folded_count;
    while (lo < hi) {
        zip_uint64_t mid = lo + (hi - lo) / 2;
        if (strcmp(a->folded[mid].name, wanted) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    zip_int64_t found = -1;
    if (lo < a->folded_count && strcmp(a->folded[lo].name, wanted) == 0)
        found = (zip_int64_t)a->folded[lo].index;
    free(wanted);
    return found;
}

static int damaged(char *err, size_t err_size, const char *what, const char *name) {
    if (err && err_size) snprintf(err, err_size, "%s: %s", what, name);
    return -2;
}

int package_extract(PackageArchive *a, const char *name, char **data, size_t *size, char *err,
                    size_t err_size) {
    *data = nullptr;
    *size = 0;
    if (!a || !a->zip || !name) return -1;
    zip_int64_t index = locate_entry(a, name);
    if (index < 0) return -1;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(a->zip, (zip_uint64_t)index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return -1;
    // The declared size comes from an untrusted directory: bound it before
    // allocating, and hold the data to it afterwards.
    if (st.size > (zip_uint64_t)INT32_MAX)
        return damaged(err, err_size, "Archive entry too large", name);
    if (a->budget->used.fetch_add(st.size) + st.size > a->budget->limit)
        return damaged(err, err_size, "Archive parts referenced too many times", name);
    zip_file_t *f = zip_fopen_index(a->zip, (zip_uint64_t)index, 0);
    if (!f) {
        zip_error_t *ze = zip_get_error(a->zip);
        int code = ze ? zip_error_code_zip(ze) : 0;
        // Encrypted or unsupported compression: treated like an absent entry.
        if (code == ZIP_ER_ENCRNOTSUPP || code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_NOPASSWD ||
            code == ZIP_ER_WRONGPASSWD)
            return -1;
        return damaged(err, err_size, "Damaged archive entry", name);
    }
    size_t want = (size_t)st.size;
    char *buf = (char *)malloc(want + 1);
    if (!buf) {
        zip_fclose(f);
        return -1;
    }
    size_t got = 0;
    int bad = 0;
    while (got < want) {
        zip_int64_t n = zip_fread(f, buf + got, want - got);
        if (n < 0) { bad = 1; break; }
        if (n == 0) break;
        got += (size_t)n;
    }
    if (!bad && got == want) {
        // Data running on past the declared size is as damaged as data
        // falling short of it; this read also lets the checksum be verified.
        char extra;
        zip_int64_t n = zip_fread(f, &extra, 1);
        if (n != 0) bad = 1;
    }
    int close_rc = zip_fclose(f);
    if (bad || got != want || close_rc != 0) {
        free(buf);
        zip_error_t *ze = zip_get_error(a->zip);
        int code = ze ? zip_error_code_zip(ze) : 0;
        if (code == ZIP_ER_CRC || close_rc == ZIP_ER_CRC)
            return damaged(err, err_size, "Archive entry fails its checksum", name);
        if (!bad && got != want)
            return damaged(err, err_size, "Archive entry shorter than declared", name);
        return damaged(err, err_size, "Damaged archive entry", name);
    }
    buf[want] = '\0';
    *data = buf;
    *size = want;
    return 0;
}

// ---------------------------------------------------------------- driver

static void set_error(char *err, size_t err_size, const char *fmt, const char *arg) {
    if (err && err_size) snprintf(err, err_size, fmt, arg);
}

// Finds the workbook part through the package relationships: the target of
// the officeDocument relationship, resolved from the package root.
struct RootRelsState {
    char found[NAME_SIZE];
};

static void root_rels_start(void *user, const char *name, const char **attrs) {
    RootRelsState *s = (RootRelsState *)user;
    if (s->found[0] || strcmp(xml_local_name(name), "Relationship") != 0) return;
    const char *type = xml_attr(attrs, "Type");
    const char *target = xml_attr(attrs, "Target");
    if (!type || !target) return;
    size_t n = strlen(type);
    static const char suffix[] = "/officeDocument";
    if (n < sizeof suffix - 1 || strcmp(type + n - (sizeof suffix - 1), suffix) != 0) return;
    const char *mode = xml_attr(attrs, "TargetMode");
    if (mode && strcmp(mode, "External") == 0) return;
    package_resolve_target("", target, s->found, sizeof s->found);
}

static void root_rels_end(void *, const char *) {}

static void find_workbook_part(PackageArchive *a, char *out, size_t out_size) {
    snprintf(out, out_size, "%s", "xl/workbook.xml");
    char *data = nullptr;
    size_t size = 0;
    if (package_extract(a, "_rels/.rels", &data, &size, nullptr, 0) != 0) return;
    RootRelsState *s = (RootRelsState *)calloc(1, sizeof *s);
    if (s) {
        xml_parse(data, size, s, root_rels_start, root_rels_end, nullptr);
        if (s->found[0]) snprintf(out, out_size, "%s", s->found);
        free(s);
    }
    free(data);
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
    char name[NAME_SIZE];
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
        if (w->next.load() >= w->count || !(a = archive_open(w->path, 0))) return;
        package_share_budget(a, w->driver_archive);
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
    char name[NAME_SIZE];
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
    char wb_part[NAME_SIZE], name[NAME_SIZE];
    char *data = nullptr, *styles_part = nullptr, *sst_part = nullptr;
    size_t size = 0;
    int rc;
    find_workbook_part(a, wb_part, sizeof wb_part);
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
