// The archive layer over libzip: entry lookup by part name, extraction with
// the checks a damaged or hostile archive needs (declared sizes, checksums,
// the load's extraction budget). A deflated entry is inflated whole by
// libdeflate from its raw compressed bytes, about three times as fast as
// zlib; anything that path does not take, or that fails on it, goes through
// libzip's own streaming read, whose errors are the messages.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <new>
#include <libdeflate.h>
#include <zip.h>
#include "reader.h"
#include "../support/mem.h"
#include "../support/textbuf.h"

// Parts may be referenced many times (one media entry by every picture, one
// worksheet by every sheet), and each reference extracts a copy: a small
// hostile package could make the load hold terabytes. Every handle of one
// load draws on one budget: the package's own content a few times over.
// Beside it, the bounds of LoadOptions: bytes held at once and the ratio of
// one entry, both checked while the entry inflates.
struct ExtractBudget {
    std::atomic<uint64_t> used;
    uint64_t limit;
    std::atomic<uint64_t> held;
    uint64_t max_bytes;
    uint64_t max_ratio;
    // Set once a bound is passed; from then on every extraction of the load
    // fails with the same error, so the driver reports it whichever sheet
    // comes first and parallel workers stop inflating.
    std::atomic<int> stopped;
    pthread_mutex_t stop_lock;
    int stop_kind;
    char *stop_message;
    // One flag per archive entry, set once any handle of the load extracted
    // it: what the readers never took is what the load keeps aside. Null
    // when it could not be made (nothing is then kept).
    std::atomic<uint8_t> *taken;
    zip_uint64_t entry_count;
};

constexpr uint64_t BUDGET_FACTOR = 4;
constexpr uint64_t BUDGET_SLACK = 64ull << 20;
// Entries inflate in steps of this size, so that a bound is seen early.
constexpr size_t INFLATE_STEP = 1u << 20;

// An entry name folded for lookup: ASCII lower case, '\\' as '/'.
struct FoldedName {
    char *name;
    zip_uint64_t index;
};

struct PackageArchive {
    zip_t *zip;
    ExtractBudget *budget;   // owned by the handle that made it
    ExtractBudget own;
    int owns_budget;
    FoldedName *folded;      // sorted by (name, index); built on the first inexact lookup
    zip_uint64_t folded_count;
    int folded_built;
    // Where the package is read from, for the handles of worker threads:
    // a file (path) or the caller's bytes (data, size). Both are borrowed
    // for the load; name is what messages call the package.
    const char *path;
    const unsigned char *data;
    size_t size;
    const char *name;
    // The handle's own decompressor (handles are used by one thread at a
    // time), made on the first whole-entry inflate.
    libdeflate_decompressor *inflater;
};

static std::atomic<bool> whole_inflate{true};

void package_set_whole_inflate(bool on) { whole_inflate.store(on); }

static const unsigned char OLE_MAGIC[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t OLE_LAST_SECTOR = 0xFFFFFFF9u;  // larger numbers mark chain ends and free sectors
constexpr uint32_t OLE_HEADER_FAT_SECTORS = 109;
constexpr int OLE_MAX_DIRECTORY_SECTORS = 4096;
constexpr size_t OLE_ENTRY_SIZE = 128;

static uint32_t read_le32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A compound-file directory entry's name: UTF-16LE, its byte length
// (with the terminating NUL) at offset 64.
static int ole_entry_named(const unsigned char *entry, const char *name) {
    size_t n = strlen(name);
    size_t bytes = (size_t)entry[64] | (size_t)entry[65] << 8;
    if (bytes != (n + 1) * 2) return 0;
    for (size_t i = 0; i < n; i++)
        if (entry[2 * i] != (unsigned char)name[i] || entry[2 * i + 1] != 0) return 0;
    return 1;
}

// Whether a compound file holds an encrypted package: Office writes a
// password-protected workbook as such a file with the streams
// EncryptionInfo and EncryptedPackage in its directory. The directory is
// followed through the sectors the header's own allocation table reaches,
// which covers every file of a few megabytes; anything out of range ends
// the walk.
static int ole_is_encrypted(const unsigned char *d, size_t n) {
    if (n < 512) return 0;
    unsigned shift = (unsigned)d[30] | (unsigned)d[31] << 8;
    if (shift < 7 || shift > 16) return 0;
    size_t sector = (size_t)1 << shift;
    uint32_t per_fat = (uint32_t)(sector / 4);
    auto sector_at = [&](uint32_t s) -> const unsigned char * {
        size_t off = ((size_t)s + 1) << shift;
        return s <= OLE_LAST_SECTOR && off <= n && sector <= n - off ? d + off : nullptr;
    };
    uint32_t dir = read_le32(d + 48);
    for (int steps = 0; steps < OLE_MAX_DIRECTORY_SECTORS; steps++) {
        const unsigned char *p = sector_at(dir);
        if (!p) break;
        for (size_t off = 0; off + OLE_ENTRY_SIZE <= sector; off += OLE_ENTRY_SIZE)
            if (ole_entry_named(p + off, "EncryptedPackage") ||
                ole_entry_named(p + off, "EncryptionInfo"))
                return 1;
        uint32_t fat_index = dir / per_fat;
        if (fat_index >= OLE_HEADER_FAT_SECTORS) break;
        const unsigned char *fat = sector_at(read_le32(d + 76 + 4 * fat_index));
        if (!fat) break;
        dir = read_le32(fat + 4 * (dir % per_fat));
    }
    return 0;
}

// The error for content that libzip cannot open as an archive: a compound
// file is named for what it is (an encrypted workbook or a legacy .xls),
// anything else is not an .xlsx package. d holds the whole content, or at
// least its first bytes when n_whole says it could not be read.
static void not_a_package(ErrorInfo *err, const char *name, const unsigned char *d, size_t n) {
    if (n >= sizeof OLE_MAGIC && memcmp(d, OLE_MAGIC, sizeof OLE_MAGIC) == 0) {
        if (ole_is_encrypted(d, n))
            error_set(err, ERROR_ENCRYPTED,
                      "%s is encrypted with a password; tabrix cannot open encrypted workbooks",
                      name);
        else
            error_set(err, ERROR_XLS, "%s is an .xls file; only .xlsx is supported", name);
        return;
    }
    error_set(err, ERROR_NOT_XLSX, "Cannot open file: %s: not an .xlsx package (%s)", name,
              n ? "not a ZIP archive" : "empty");
}

// The same for a file: its content is read whole only when it begins as a
// compound file, whose directory may lie anywhere in it.
static void file_not_a_package(ErrorInfo *err, const char *path) {
    unsigned char head[sizeof OLE_MAGIC] = {0};
    size_t got = 0;
    FILE *f = fopen(path, "rb");
    if (f) got = fread(head, 1, sizeof head, f);
    unsigned char *whole = nullptr;
    size_t size = 0;
    if (f && got == sizeof head && memcmp(head, OLE_MAGIC, sizeof head) == 0) {
        struct stat st;
        if (fstat(fileno(f), &st) == 0 && st.st_size > 0 && (uint64_t)st.st_size < SIZE_MAX) {
            whole = (unsigned char *)malloc((size_t)st.st_size);
            if (whole && fseek(f, 0, SEEK_SET) == 0)
                size = fread(whole, 1, (size_t)st.st_size, f);
        }
    }
    if (f) fclose(f);
    if (whole && size >= got)
        not_a_package(err, path, whole, size);
    else
        not_a_package(err, path, head, got);
    free(whole);
}

// The file is opened here rather than by libzip so that the system's
// reason reaches the caller unchanged.
static zip_t *open_zip(const char *path, ErrorInfo *err) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        error_set_errno(err, e, path, "Cannot open file: %s", path);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        error_set_errno(err, EISDIR, path, "Cannot open file: %s", path);
        return nullptr;
    }
    int code = 0;
    zip_t *zip = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (zip) return zip;  // it owns fd now
    close(fd);
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    if (code == ZIP_ER_MEMORY) {
        error_set(err, ERROR_MEMORY, "Out of memory opening %s", path);
    } else if (zip_error_system_type(&ze) == ZIP_ET_SYS) {
        int e = zip_error_code_system(&ze);
        error_set_errno(err, e, path, "Cannot open file: %s", path);
    } else if (code == ZIP_ER_NOZIP) {
        file_not_a_package(err, path);
    } else {
        error_set(err, ERROR_FORMAT, "Cannot open file: %s: %s", path, zip_error_strerror(&ze));
    }
    zip_error_fini(&ze);
    return nullptr;
}

// An archive over the caller's bytes; libzip reads them in place.
static zip_t *open_zip_memory(const unsigned char *data, size_t size, const char *name,
                              ErrorInfo *err) {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_t *zip = nullptr;
    zip_source_t *src = zip_source_buffer_create(data, size, 0, &ze);
    if (src) {
        zip = zip_open_from_source(src, ZIP_RDONLY, &ze);
        if (!zip) zip_source_free(src);  // the archive owns it only once open
    }
    if (!zip && err) {
        int code = zip_error_code_zip(&ze);
        if (code == ZIP_ER_MEMORY)
            error_set(err, ERROR_MEMORY, "Out of memory opening %s", name);
        else if (code == ZIP_ER_NOZIP)
            not_a_package(err, name, data, size);
        else
            error_set(err, ERROR_FORMAT, "Cannot open file: %s: %s", name, zip_error_strerror(&ze));
    }
    zip_error_fini(&ze);
    return zip;
}

static PackageArchive *archive_open(const PackageArchive *from, ErrorInfo *err) {
    PackageArchive *a = (PackageArchive *)calloc(1, sizeof *a);
    if (!a) {
        error_set(err, ERROR_MEMORY, "Out of memory opening %s", from->name);
        return nullptr;
    }
    a->path = from->path;
    a->data = from->data;
    a->size = from->size;
    a->name = from->name;
    a->zip = a->path ? open_zip(a->path, err) : open_zip_memory(a->data, a->size, a->name, err);
    if (!a->zip) {
        free(a);
        return nullptr;
    }
    a->budget = &a->own;
    return a;
}

// An archive whose "mimetype" entry names an OpenDocument spreadsheet is
// one: said so, rather than that the workbook part is missing.
static int is_opendocument(zip_t *zip) {
    static const char ODS[] = "application/vnd.oasis.opendocument.spreadsheet";
    zip_int64_t i = zip_name_locate(zip, "mimetype", 0);
    if (i < 0) return 0;
    zip_file_t *f = zip_fopen_index(zip, (zip_uint64_t)i, 0);
    if (!f) return 0;
    char text[sizeof ODS + 16];
    zip_int64_t n = zip_fread(f, text, sizeof text - 1);
    zip_fclose(f);
    if (n < (zip_int64_t)(sizeof ODS - 1)) return 0;
    text[n] = 0;
    // The entry holds the media type alone, maybe with a trailing newline.
    size_t rest = strspn(text + sizeof ODS - 1, "\r\n");
    return memcmp(text, ODS, sizeof ODS - 1) == 0 && sizeof ODS - 1 + rest == (size_t)n;
}

static PackageArchive *open_first(const PackageArchive *from, const LoadOptions *options,
                                  ErrorInfo *err) {
    PackageArchive *a = archive_open(from, err);
    if (!a) return nullptr;
    zip_int64_t n = zip_get_num_entries(a->zip, 0);
    // libzip takes an empty file for an empty archive.
    if (n <= 0 || is_opendocument(a->zip)) {
        if (n <= 0)
            error_set(err, ERROR_NOT_XLSX, "Cannot open file: %s: not an .xlsx package (empty)",
                      a->name);
        else
            error_set(err, ERROR_ODS,
                      "%s is an OpenDocument spreadsheet (.ods); only .xlsx is supported",
                      a->name);
        zip_discard(a->zip);
        free(a);
        return nullptr;
    }
    // Only the load's first handle measures the content: every entry stat
    // costs a time-zone lookup inside libzip.
    ExtractBudget *b = &a->own;
    uint64_t content = 0;
    for (zip_int64_t i = 0; i < n; i++) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(a->zip, (zip_uint64_t)i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
            st.size <= (zip_uint64_t)INT32_MAX)
            content += st.size;
    }
    new (&b->used) std::atomic<uint64_t>(0);
    new (&b->held) std::atomic<uint64_t>(0);
    new (&b->stopped) std::atomic<int>(0);
    b->limit = content * BUDGET_FACTOR + BUDGET_SLACK;
    b->max_bytes = options && options->max_bytes ? options->max_bytes : LOAD_DEFAULT_MAX_BYTES;
    b->max_ratio = options && options->max_ratio ? options->max_ratio : LOAD_DEFAULT_MAX_RATIO;
    pthread_mutex_init(&b->stop_lock, nullptr);
    b->taken = (std::atomic<uint8_t> *)calloc((size_t)n, sizeof *b->taken);
    b->entry_count = b->taken ? (zip_uint64_t)n : 0;
    a->owns_budget = 1;
    return a;
}

PackageArchive *package_open(const char *path, const LoadOptions *options, ErrorInfo *err) {
    PackageArchive from = {};
    from.path = path;
    from.name = path;
    return open_first(&from, options, err);
}

PackageArchive *package_open_memory(const void *data, size_t size, const char *name,
                                    const LoadOptions *options, ErrorInfo *err) {
    PackageArchive from = {};
    from.data = (const unsigned char *)data;
    from.size = size;
    from.name = name;
    return open_first(&from, options, err);
}

PackageArchive *package_open_shared(PackageArchive *first) {
    PackageArchive *a = archive_open(first, nullptr);
    if (a) a->budget = first->budget;
    return a;
}

void package_close(PackageArchive *a) {
    if (!a) return;
    if (a->zip) zip_discard(a->zip);  // read-only: nothing to write back
    if (a->inflater) libdeflate_free_decompressor(a->inflater);
    for (zip_uint64_t i = 0; i < a->folded_count; i++) free(a->folded[i].name);
    free(a->folded);
    if (a->owns_budget) {
        pthread_mutex_destroy(&a->own.stop_lock);
        free(a->own.stop_message);
        free((void *)a->own.taken);
    }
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

static int damaged(ErrorInfo *err, const char *what, const char *name) {
    error_set(err, ERROR_FORMAT, "%s: %s", what, name);
    return -2;
}

// Records the first bound passed and fails with it; a later caller gets the
// same error.
static int stop(ExtractBudget *b, ErrorInfo *err, int kind, const char *message) {
    pthread_mutex_lock(&b->stop_lock);
    if (!b->stopped.load()) {
        b->stop_kind = kind;
        b->stop_message = text_copy(message);
        b->stopped.store(1);
    }
    if (b->stop_message)
        error_set(err, b->stop_kind, "%s", b->stop_message);
    else
        error_set_memory(err);
    pthread_mutex_unlock(&b->stop_lock);
    return -2;
}

static int stopped(ExtractBudget *b, ErrorInfo *err) {
    return b->stopped.load() ? stop(b, err, 0, nullptr) : 0;
}

static int over_bytes(ExtractBudget *b, ErrorInfo *err, const char *name) {
    ErrorInfo e = {};
    error_set(&e, ERROR_MEMORY,
              "Uncompressed parts held at once exceed max_bytes=%llu at %s; pass a larger "
              "max_bytes to load_workbook to read this file",
              (unsigned long long)b->max_bytes, name);
    int rc = stop(b, err, e.kind, e.message);
    error_clear(&e);
    return rc;
}

static int over_ratio(ExtractBudget *b, ErrorInfo *err, const char *name) {
    ErrorInfo e = {};
    error_set(&e, ERROR_VALUE,
              "Archive entry %s inflates to more than max_ratio=%llu times its compressed "
              "size; pass a larger max_ratio to load_workbook to read it",
              name, (unsigned long long)b->max_ratio);
    int rc = stop(b, err, e.kind, e.message);
    error_clear(&e);
    return rc;
}

constexpr size_t HUGE_PAGE = 2u << 20;

void memory_fill_hint(void *p, size_t n) {
    if (!p || n < 4 * HUGE_PAGE) return;
    uintptr_t from = ((uintptr_t)p + HUGE_PAGE - 1) & ~(uintptr_t)(HUGE_PAGE - 1);
    uintptr_t to = ((uintptr_t)p + n) & ~(uintptr_t)(HUGE_PAGE - 1);
    if (to > from) madvise((void *)from, to - from, MADV_HUGEPAGE);
}

static void *alloc_filled(size_t n) {
    void *p = malloc(n);
    memory_fill_hint(p, n);
    return p;
}

// A scratch buffer that goes back to the system when freed: mapped apart
// when large, where the C library might otherwise leave it resident in its
// heap below whatever the load allocates next.
constexpr size_t MAPPED_SCRATCH_MIN = 128u << 10;

static void *scratch_alloc(size_t n) {
    if (n < MAPPED_SCRATCH_MIN) return malloc(n);
    void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    memory_fill_hint(p, n);
    return p;
}

static void scratch_free(void *p, size_t n) {
    if (!p) return;
    if (n < MAPPED_SCRATCH_MIN)
        free(p);
    else
        munmap(p, n);
}

// Inflates a deflated entry whole from its raw bytes and checks its size
// and checksum: 0 with *data set, -2 with err set when a bound of the load
// is passed or memory runs out, 1 when the entry is left to the streaming
// read (not deflated, encrypted, or failing here: that read then finds the
// fault and says what it is).
static int extract_whole(PackageArchive *a, zip_uint64_t index, const zip_stat_t *st,
                         const char *name, char **data, ErrorInfo *err) {
    const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if (!whole_inflate.load(std::memory_order_relaxed) || (st->valid & needed) != needed ||
        st->comp_method != ZIP_CM_DEFLATE || st->encryption_method != ZIP_EM_NONE ||
        st->comp_size == 0 || st->comp_size > (zip_uint64_t)INT32_MAX)
        return 1;
    if (!a->inflater && !(a->inflater = libdeflate_alloc_decompressor())) return 1;
    zip_file_t *f = zip_fopen_index(a->zip, index, ZIP_FL_COMPRESSED);
    if (!f) return 1;
    size_t packed = (size_t)st->comp_size;
    char *in = (char *)scratch_alloc(packed);
    zip_int64_t got = in ? zip_fread(f, in, packed) : -1;
    zip_fclose(f);
    if (got != (zip_int64_t)packed) {
        scratch_free(in, packed);
        return 1;
    }
    ExtractBudget *b = a->budget;
    size_t want = (size_t)st->size;
    // The declared size is held from the start: the buffer is made whole.
    if (b->held.fetch_add(want) + want > b->max_bytes) {
        b->held.fetch_sub(want);
        scratch_free(in, packed);
        return over_bytes(b, err, name);
    }
    char *out = (char *)alloc_filled(want + 1);
    if (!out) {
        b->held.fetch_sub(want);
        scratch_free(in, packed);
        error_set(err, ERROR_MEMORY, "Out of memory extracting %s", name);
        return -2;
    }
    size_t out_size = 0;
    enum libdeflate_result r =
        libdeflate_deflate_decompress(a->inflater, in, packed, out, want, &out_size);
    scratch_free(in, packed);
    if (r != LIBDEFLATE_SUCCESS || out_size != want ||
        libdeflate_crc32(0, out, want) != st->crc) {
        package_release(a, out, want);
        return 1;
    }
    if (stopped(b, err)) {
        package_release(a, out, want);
        return -2;
    }
    out[want] = '\0';
    *data = out;
    return 0;
}

int package_extract(PackageArchive *a, const char *name, char **data, size_t *size,
                    ErrorInfo *err) {
    *data = nullptr;
    *size = 0;
    if (!a || !a->zip || !name) return -1;
    ExtractBudget *b = a->budget;
    if (stopped(b, err)) return -2;
    zip_int64_t index = locate_entry(a, name);
    if (index < 0) return -1;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(a->zip, (zip_uint64_t)index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return -1;
    // The declared size comes from an untrusted directory: bound it before
    // allocating, and hold the data to it afterwards.
    if (st.size > (zip_uint64_t)INT32_MAX) return damaged(err, "Archive entry too large", name);
    if (b->used.fetch_add(st.size) + st.size > b->limit)
        return damaged(err, "Archive parts referenced too many times", name);
    // Reads stop at the declared size, so the declared sizes bound what the
    // entry can give: its ratio is known before it inflates. An empty
    // compressed stream counts as one byte.
    uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size ? st.comp_size : 1;
    if (st.size > RATIO_FREE_BYTES && st.size / compressed >= b->max_ratio)
        return over_ratio(b, err, name);
    if (st.size > b->max_bytes) return over_bytes(b, err, name);
    int whole = extract_whole(a, (zip_uint64_t)index, &st, name, data, err);
    if (whole <= 0) {
        if (whole == 0) {
            *size = (size_t)st.size;
            if ((zip_uint64_t)index < b->entry_count)
                b->taken[index].store(1, std::memory_order_relaxed);
        }
        return whole;
    }
    zip_file_t *f = zip_fopen_index(a->zip, (zip_uint64_t)index, 0);
    if (!f) {
        zip_error_t *ze = zip_get_error(a->zip);
        int code = ze ? zip_error_code_zip(ze) : 0;
        // Encrypted or unsupported compression: treated like an absent entry.
        if (code == ZIP_ER_ENCRNOTSUPP || code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_NOPASSWD ||
            code == ZIP_ER_WRONGPASSWD)
            return -1;
        if (code == ZIP_ER_MEMORY) {
            error_set(err, ERROR_MEMORY, "Out of memory extracting %s", name);
            return -2;
        }
        return damaged(err, "Damaged archive entry", name);
    }
    size_t want = (size_t)st.size;
    // The buffer grows as the entry inflates, so memory is taken only for
    // what the entry really gives.
    size_t capacity = want < INFLATE_STEP * 4 ? want : INFLATE_STEP * 4;
    char *buf = (char *)malloc(capacity + 1);
    if (!buf) {
        zip_fclose(f);
        error_set(err, ERROR_MEMORY, "Out of memory extracting %s", name);
        return -2;
    }
    size_t got = 0;
    int bad = 0, rc = 0;
    while (got < want) {
        if (got == capacity) {
            size_t grown = capacity > want / 2 ? want : capacity * 2;
            char *p = (char *)realloc(buf, grown + 1);
            if (!p) {
                error_set(err, ERROR_MEMORY, "Out of memory extracting %s", name);
                rc = -2;
                break;
            }
            buf = p;
            capacity = grown;
        }
        size_t step = capacity - got < INFLATE_STEP ? capacity - got : INFLATE_STEP;
        zip_int64_t n = zip_fread(f, buf + got, step);
        if (n < 0) { bad = 1; break; }
        if (n == 0) break;
        uint64_t held = b->held.fetch_add((uint64_t)n) + (uint64_t)n;
        got += (size_t)n;
        if (held > b->max_bytes) {
            rc = over_bytes(b, err, name);
            break;
        }
        if (stopped(b, err)) {
            rc = -2;
            break;
        }
    }
    if (rc != 0) {
        zip_fclose(f);
        package_release(a, buf, got);
        return rc;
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
        package_release(a, buf, got);
        zip_error_t *ze = zip_get_error(a->zip);
        int code = ze ? zip_error_code_zip(ze) : 0;
        if (code == ZIP_ER_CRC || close_rc == ZIP_ER_CRC)
            return damaged(err, "Archive entry fails its checksum", name);
        if (!bad && got != want) return damaged(err, "Archive entry shorter than declared", name);
        return damaged(err, "Damaged archive entry", name);
    }
    buf[want] = '\0';
    *data = buf;
    *size = want;
    if ((zip_uint64_t)index < b->entry_count) b->taken[index].store(1, std::memory_order_relaxed);
    return 0;
}

uint64_t package_entry_count(const PackageArchive *a) {
    return a && a->zip ? a->budget->entry_count : 0;
}

const char *package_entry_name(PackageArchive *a, uint64_t index) {
    if (!a || !a->zip || index >= a->budget->entry_count) return nullptr;
    return zip_get_name(a->zip, (zip_uint64_t)index, ZIP_FL_ENC_RAW);
}

int package_entry_taken(const PackageArchive *a, uint64_t index) {
    if (!a || !a->zip || index >= a->budget->entry_count) return 1;
    return a->budget->taken[index].load(std::memory_order_relaxed);
}

int package_name_taken(PackageArchive *a, const char *name) {
    if (!a || !a->zip || !name) return 0;
    zip_int64_t index = locate_entry(a, name);
    return index >= 0 && (zip_uint64_t)index < a->budget->entry_count &&
           a->budget->taken[index].load(std::memory_order_relaxed);
}

int package_stopped(const PackageArchive *a) {
    return a && a->budget->stopped.load() ? 1 : 0;
}

void package_mark_taken(PackageArchive *a, const char *name) {
    if (!a || !a->zip || !name) return;
    zip_int64_t index = locate_entry(a, name);
    if (index >= 0 && (zip_uint64_t)index < a->budget->entry_count)
        a->budget->taken[index].store(1, std::memory_order_relaxed);
}

void package_release(PackageArchive *a, char *data, size_t size) {
    free(data);
    if (a && size) a->budget->held.fetch_sub(size);
}
