// The archive layer over libzip: entry lookup by part name, extraction with
// the checks a damaged or hostile archive needs (declared sizes, checksums,
// the load's extraction budget).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <atomic>
#include <new>
#include <zip.h>
#include "reader.h"
#include "../support/mem.h"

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

PackageArchive *package_open_shared(const char *path, PackageArchive *first) {
    PackageArchive *a = archive_open(path, 0);
    if (a) a->budget = first->budget;
    return a;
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
    char decoded[PART_NAME_SIZE];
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
