// The save driver, the archive layer and the package-level parts: content
// types, package and workbook relationships, shared strings, the workbook.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <atomic>
#include "writer.h"
#include "../model/cellref.h"
#include "../model/formula.h"
#include "../support/mem.h"

namespace {

const char XML_DECL[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char NS_CONTENT_TYPES[] = "http://schemas.openxmlformats.org/package/2006/content-types";
const char NS_PACKAGE_RELS[] = "http://schemas.openxmlformats.org/package/2006/relationships";
const char NS_OFFICE_RELS[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char NS_MAIN[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
#define REL_TYPE "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"

// Chunk in which the finished archive is copied from libzip to the file.
constexpr size_t OUTPUT_CHUNK = 1u << 20;

}  // namespace

// ---------------------------------------------------------------------------
// Archive layer. Entries are deflated (level 1) by a small pool of threads
// while the driver renders the next part: a large part is cut into pieces
// that are compressed in parallel into one deflate stream, each piece primed
// with the 32 KiB before it so the ratio stays that of a single stream.
// libzip takes the finished streams as they are and builds the archive in
// memory; the archive goes to a temporary file next to the target, which
// replaces the target only once everything was written, so a failed save
// never leaves a damaged or truncated workbook.

namespace {

constexpr size_t DEFLATE_PIECE = 1u << 20;  // uncompressed bytes per piece
constexpr size_t DEFLATE_WINDOW = 32768;
constexpr int DEFLATE_LEVEL = 1;
constexpr uint32_t MAX_DEFLATE_THREADS = 8;

struct DeflatedPiece {
    unsigned char *out;
    size_t length;
    uint32_t crc;
};

struct ZipEntry {
    char *name;
    const unsigned char *data;
    size_t size;
    unsigned char *owned;     // freed as soon as every piece is compressed
    DeflatedPiece *pieces;
    uint32_t piece_count;
    uint32_t pieces_left;     // guarded by the pool's lock
    int failed;
    // Reading position while libzip copies the stream.
    uint32_t read_piece;
    size_t read_offset;
    zip_error_t error;
};

}  // namespace

struct ZipWriter {
    zip_t *archive;
    zip_source_t *output;  // our own reference, kept across zip_close
    int fd;                // the temporary file, -1 once closed
    int valid;             // 0 after a failed add: nothing more is written
    char *target;          // where the finished file goes
    char *temp_path;
    ZipEntry **entries;    // in archive order; handed to libzip at close
    uint32_t entry_count;
    uint32_t entry_capacity;
    // The deflate pool takes pieces in entry order through a cursor.
    pthread_mutex_t lock;
    pthread_cond_t work;   // a piece was queued, or the pool stops
    uint32_t next_entry;
    uint32_t next_piece;
    uint64_t bytes_queued;
    int stopping;
    int cancelled;
    int threads_started;
    uint32_t thread_count;
    pthread_t threads[MAX_DEFLATE_THREADS];
};

static std::atomic<unsigned> temp_counter{0};

static void set_error(char *err, size_t err_size, const char *fmt, const char *arg,
                      const char *reason = nullptr) {
    if (!err || !err_size) return;
    if (reason)
        snprintf(err, err_size, "%s%s (%s)", fmt, arg, reason);
    else
        snprintf(err, err_size, "%s%s", fmt, arg);
}

// The file that a save to path must replace: the target of a symbolic link,
// so that saving through a link updates the linked file and keeps the link.
static char *resolve_target(const char *path) {
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char *real = realpath(path, nullptr);
        if (real) return real;
    }
    return text_copy(path);
}

// Creates a fresh file in the directory of target; fills *temp_path.
static int create_temp_file(const char *target, char **temp_path) {
    const char *slash = strrchr(target, '/');
    size_t dir_len = slash ? (size_t)(slash - target) + 1 : 0;
    size_t cap = dir_len + 64;
    char *name = (char *)malloc(cap);
    if (!name) return -1;
    if (dir_len) memcpy(name, target, dir_len);
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned n = temp_counter.fetch_add(1, std::memory_order_relaxed);
        snprintf(name + dir_len, cap - dir_len, ".tabrix-%ld-%u.tmp", (long)getpid(), n);
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *temp_path = name;
            return fd;
        }
        if (errno != EEXIST) break;
    }
    free(name);
    return -1;
}

static size_t piece_length(const ZipEntry *e, uint32_t k) {
    size_t start = (size_t)k * DEFLATE_PIECE;
    return e->size - start < DEFLATE_PIECE ? e->size - start : DEFLATE_PIECE;
}

static void zip_entry_free(ZipEntry *e) {
    if (!e) return;
    for (uint32_t i = 0; i < e->piece_count; i++) free(e->pieces[i].out);
    free(e->pieces);
    free(e->owned);
    free(e->name);
    zip_error_fini(&e->error);
    free(e);
}

// Compresses one piece as raw deflate. Every piece but the last ends in a
// sync flush (byte-aligned, no final block), so the pieces join into one
// valid stream.
static int deflate_piece(ZipEntry *e, uint32_t k) {
    size_t start = (size_t)k * DEFLATE_PIECE;
    size_t len = piece_length(e, k);
    int last = k + 1 == e->piece_count;
    DeflatedPiece *piece = &e->pieces[k];
    const unsigned char *in = e->data ? e->data + start : nullptr;  // empty entries have none
    piece->crc = (uint32_t)crc32(0, in, (uInt)len);

    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (deflateInit2(&zs, DEFLATE_LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return -1;
    if (start) {
        size_t dict = start < DEFLATE_WINDOW ? start : DEFLATE_WINDOW;
        if (deflateSetDictionary(&zs, e->data + start - dict, (uInt)dict) != Z_OK) {
            deflateEnd(&zs);
            return -1;
        }
    }
    // The bound covers the worst case of Z_FINISH; the margin covers the
    // empty stored block of a sync flush.
    size_t cap = deflateBound(&zs, (uLong)len) + 64;
    unsigned char *out = (unsigned char *)malloc(cap);
    if (!out) {
        deflateEnd(&zs);
        return -1;
    }
    zs.next_in = (Bytef *)in;
    zs.avail_in = (uInt)len;
    zs.next_out = out;
    zs.avail_out = (uInt)cap;
    int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
    int ok = last ? rc == Z_STREAM_END : (rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0);
    size_t produced = cap - zs.avail_out;
    deflateEnd(&zs);
    if (!ok) {
        free(out);
        return -1;
    }
    unsigned char *shrunk = (unsigned char *)realloc(out, produced ? produced : 1);
    piece->out = shrunk ? shrunk : out;
    piece->length = produced;
    return 0;
}

// Takes the next queued piece; called with the lock held.
static int pool_take(ZipWriter *w, ZipEntry **entry, uint32_t *piece) {
    while (w->next_entry < w->entry_count) {
        ZipEntry *e = w->entries[w->next_entry];
        if (w->next_piece < e->piece_count) {
            *entry = e;
            *piece = w->next_piece++;
            return 1;
        }
        w->next_entry++;
        w->next_piece = 0;
    }
    return 0;
}

// Runs queued pieces: a worker until the pool stops, the closing thread
// until nothing is left to take.
static void pool_run(ZipWriter *w, int closing) {
    pthread_mutex_lock(&w->lock);
    for (;;) {
        ZipEntry *e;
        uint32_t k;
        if (w->cancelled || !pool_take(w, &e, &k)) {
            if (closing || w->stopping || w->cancelled) break;
            pthread_cond_wait(&w->work, &w->lock);
            continue;
        }
        pthread_mutex_unlock(&w->lock);
        int rc = deflate_piece(e, k);
        pthread_mutex_lock(&w->lock);
        if (rc < 0) e->failed = 1;
        if (--e->pieces_left == 0) {
            free(e->owned);
            e->owned = nullptr;
            e->data = nullptr;
        }
    }
    pthread_mutex_unlock(&w->lock);
}

static void *pool_worker(void *arg) {
    pool_run((ZipWriter *)arg, 0);
    return nullptr;
}

// Starts the workers once there is work to share. A thread that cannot be
// started is simply not used: the closing thread finishes whatever is left.
static void pool_start(ZipWriter *w) {
    w->threads_started = 1;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    uint32_t want = cpus > 1 ? (uint32_t)(cpus - 1) : 0;
    if (want > MAX_DEFLATE_THREADS) want = MAX_DEFLATE_THREADS;
    for (uint32_t i = 0; i < want; i++) {
        if (pthread_create(&w->threads[w->thread_count], nullptr, pool_worker, w) != 0) break;
        w->thread_count++;
    }
}

// Finishes (or with cancel abandons) the queued pieces and joins the
// workers; afterwards no other thread touches the entries.
static void pool_stop(ZipWriter *w, int cancel) {
    pthread_mutex_lock(&w->lock);
    w->stopping = 1;
    if (cancel) w->cancelled = 1;
    pthread_cond_broadcast(&w->work);
    pthread_mutex_unlock(&w->lock);
    if (!cancel) pool_run(w, 1);
    for (uint32_t i = 0; i < w->thread_count; i++) pthread_join(w->threads[i], nullptr);
    w->thread_count = 0;
}

static void zipw_free(ZipWriter *w) {
    pool_stop(w, 1);
    for (uint32_t i = 0; i < w->entry_count; i++) zip_entry_free(w->entries[i]);
    free(w->entries);
    if (w->archive) zip_discard(w->archive);
    if (w->output) zip_source_free(w->output);
    if (w->fd >= 0) close(w->fd);
    if (w->temp_path) unlink(w->temp_path);
    free(w->temp_path);
    free(w->target);
    pthread_cond_destroy(&w->work);
    pthread_mutex_destroy(&w->lock);
    free(w);
}

// Opens the temporary file and an empty in-memory archive; null on failure.
static ZipWriter *zipw_create(const char *path) {
    // An empty path names no file; the temporary file would be made in the
    // working directory and only the final rename would fail.
    if (!path || !path[0]) return nullptr;
    ZipWriter *w = (ZipWriter *)calloc(1, sizeof *w);
    if (!w) return nullptr;
    w->fd = -1;
    pthread_mutex_init(&w->lock, nullptr);
    pthread_cond_init(&w->work, nullptr);
    w->target = resolve_target(path);
    if (!w->target) {
        zipw_free(w);
        return nullptr;
    }
    struct stat st;
    int exists = stat(w->target, &st) == 0;
    // Replacing by rename would get past a read-only target, which opening
    // it for writing would not: refuse it the same way.
    if (exists && (S_ISDIR(st.st_mode) || access(w->target, W_OK) < 0)) {
        zipw_free(w);
        return nullptr;
    }
    w->fd = create_temp_file(w->target, &w->temp_path);
    if (w->fd < 0) {
        zipw_free(w);
        return nullptr;
    }
    // Replacing a file keeps its permissions; a new one gets the usual 0666
    // less the umask from open().
    if (exists && S_ISREG(st.st_mode)) (void)fchmod(w->fd, st.st_mode & 07777);

    zip_error_t error;
    zip_error_init(&error);
    w->output = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (w->output) {
        zip_source_keep(w->output);
        w->archive = zip_open_from_source(w->output, ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!w->archive) zip_source_free(w->output);  // drops the reference open did not take
    }
    zip_error_fini(&error);
    if (!w->archive) {
        zipw_free(w);
        return nullptr;
    }
    w->valid = 1;
    return w;
}

// Queues one entry for compression. With owned set the entry takes data
// (freed with free() once compressed, or here on failure); otherwise data
// must stay alive until zipw_close.
static int zipw_add(ZipWriter *w, const char *name, void *data, size_t size, int owned) {
    uint64_t pieces = size ? ((uint64_t)size + DEFLATE_PIECE - 1) / DEFLATE_PIECE : 1;
    ZipEntry *e = nullptr;
    // The workers read the entry array under the lock, so it grows under it.
    pthread_mutex_lock(&w->lock);
    int room = array_reserve_one(&w->entries, w->entry_count, &w->entry_capacity, 16);
    pthread_mutex_unlock(&w->lock);
    if (w->valid && pieces < UINT32_MAX && room == 0) e = (ZipEntry *)calloc(1, sizeof *e);
    if (e) {
        zip_error_init(&e->error);
        e->piece_count = (uint32_t)pieces;
        e->name = text_copy(name);
        e->pieces = (DeflatedPiece *)calloc((size_t)pieces, sizeof *e->pieces);
    }
    if (!e || !e->name || !e->pieces) {
        zip_entry_free(e);
        if (owned) free(data);
        w->valid = 0;
        return -1;
    }
    e->data = (const unsigned char *)data;
    e->size = size;
    e->owned = owned ? (unsigned char *)data : nullptr;
    e->pieces_left = e->piece_count;
    pthread_mutex_lock(&w->lock);
    w->entries[w->entry_count++] = e;
    w->bytes_queued += size;
    pthread_cond_broadcast(&w->work);
    pthread_mutex_unlock(&w->lock);
    // Small packages are compressed by the closing thread alone.
    if (!w->threads_started && w->bytes_queued > DEFLATE_PIECE) pool_start(w);
    return 0;
}

// libzip reads a finished entry through this source. Its stat names the
// stream as deflated with known sizes and checksum, so libzip stores the
// bytes as they are instead of compressing them again.
static zip_int64_t entry_source(void *userdata, void *data, zip_uint64_t len,
                                zip_source_cmd_t cmd) {
    ZipEntry *e = (ZipEntry *)userdata;
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        e->read_piece = 0;
        e->read_offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        unsigned char *dst = (unsigned char *)data;
        zip_uint64_t n = 0;
        while (n < len && e->read_piece < e->piece_count) {
            const DeflatedPiece *p = &e->pieces[e->read_piece];
            size_t avail = p->length - e->read_offset;
            if (!avail) {
                e->read_piece++;
                e->read_offset = 0;
                continue;
            }
            size_t step = (zip_uint64_t)avail < len - n ? avail : (size_t)(len - n);
            memcpy(dst + n, p->out + e->read_offset, step);
            e->read_offset += step;
            n += step;
        }
        return (zip_int64_t)n;
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        if (len < sizeof(zip_stat_t)) {
            zip_error_set(&e->error, ZIP_ER_INVAL, 0);
            return -1;
        }
        zip_stat_t *st = (zip_stat_t *)data;
        zip_stat_init(st);
        uint64_t comp = 0;
        uLong crc = 0;
        for (uint32_t i = 0; i < e->piece_count; i++) {
            comp += e->pieces[i].length;
            crc = i ? crc32_combine(crc, e->pieces[i].crc, (z_off_t)piece_length(e, i))
                    : e->pieces[i].crc;
        }
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
        st->size = e->size;
        st->comp_size = comp;
        st->crc = (zip_uint32_t)crc;
        st->comp_method = ZIP_CM_DEFLATE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&e->error, data, len);
    case ZIP_SOURCE_FREE:
        zip_entry_free(e);
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        zip_error_set(&e->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Hands every compressed entry to libzip, in order.
static int add_entries(ZipWriter *w, char *err, size_t err_size) {
    for (uint32_t i = 0; i < w->entry_count; i++) {
        ZipEntry *e = w->entries[i];
        if (e->failed) {
            set_error(err, err_size, "ZIP write failed: ", e->name, "cannot compress");
            return -1;
        }
        zip_source_t *src = zip_source_function(w->archive, entry_source, e);
        if (!src) {
            set_error(err, err_size, "ZIP write failed: ", e->name);
            return -1;
        }
        w->entries[i] = nullptr;  // the source owns it now
        zip_int64_t index = zip_file_add(w->archive, e->name, src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            set_error(err, err_size, "ZIP write failed: ", e->name);
            zip_source_free(src);
            return -1;
        }
        if (zip_set_file_compression(w->archive, (zip_uint64_t)index, ZIP_CM_DEFLATE,
                                     DEFLATE_LEVEL) < 0) {
            set_error(err, err_size, "ZIP write failed: ", e->name);
            return -1;
        }
    }
    return 0;
}

static int write_all(int fd, const char *p, size_t n) {
    while (n) {
        ssize_t k = write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += k;
        n -= (size_t)k;
    }
    return 0;
}

// Copies the finished archive out of libzip's buffer into the file; on
// failure *reason says why.
static int copy_output(ZipWriter *w, const char **reason) {
    *reason = "cannot read the archive";
    if (zip_source_open(w->output) < 0) return -1;
    char *chunk = (char *)malloc(OUTPUT_CHUNK);
    int rc = 0;
    if (!chunk) {
        *reason = "out of memory";
        rc = -1;
    }
    while (rc == 0) {
        zip_int64_t k = zip_source_read(w->output, chunk, OUTPUT_CHUNK);
        if (k < 0) rc = -1;
        if (k <= 0) break;
        if (write_all(w->fd, chunk, (size_t)k) < 0) {
            *reason = strerror(errno);
            rc = -1;
        }
    }
    free(chunk);
    zip_source_close(w->output);
    return rc;
}

// Finishes the compression, builds the archive and moves it over the
// target; frees the writer. 0, or -1 with the message written (the target
// is then untouched).
static int zipw_close(ZipWriter *w, char *err, size_t err_size) {
    if (!w) return -1;
    if (!w->valid) {
        zipw_free(w);
        return -1;
    }
    pool_stop(w, 0);
    if (add_entries(w, err, err_size) < 0) {
        zipw_free(w);
        return -1;
    }
    if (zip_close(w->archive) < 0) {
        set_error(err, err_size, "ZIP write failed: ", w->target,
                  zip_error_strerror(zip_get_error(w->archive)));
        zipw_free(w);  // discards the archive
        return -1;
    }
    w->archive = nullptr;
    const char *reason = nullptr;
    if (copy_output(w, &reason) < 0) {
        set_error(err, err_size, "ZIP write failed: ", w->target, reason);
        zipw_free(w);
        return -1;
    }
    int fd = w->fd;
    w->fd = -1;
    // The data must be on disk before the rename makes it the workbook, or a
    // crash could leave an empty file where the old one was.
    int rc = fdatasync(fd);
    if (rc < 0 && (errno == EINVAL || errno == EROFS)) rc = 0;  // files that cannot sync
    if (close(fd) < 0) rc = -1;
    if (rc == 0 && rename(w->temp_path, w->target) < 0) rc = -1;
    if (rc < 0) {
        set_error(err, err_size, "ZIP write failed: ", w->target, strerror(errno));
        zipw_free(w);
        return -1;
    }
    free(w->temp_path);
    w->temp_path = nullptr;
    zipw_free(w);
    return 0;
}

// ---------------------------------------------------------------------------
// Media extensions. The extension of a media part must be a plain token that
// does not clash with the package's own Defaults, so odd format texts from
// other producers (or none) still give a valid part name and content type.

static int ext_is_reserved(const char *e) {
    return !strcmp(e, "xml") || !strcmp(e, "rels") || !strcmp(e, "vml");
}

void media_extension(const char *format, char out[MEDIA_EXT_SIZE]) {
    size_t n = 0;
    int ok = format && format[0];
    for (const char *p = format; ok && *p; p++) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) || n + 1 >= MEDIA_EXT_SIZE) {
            ok = 0;
            break;
        }
        out[n++] = c;
    }
    out[n] = '\0';
    if (!format || !format[0]) {
        strcpy(out, "png");
    } else if (!ok || ext_is_reserved(out)) {
        strcpy(out, "bin");
    }
}

static const char *media_content_type(const char *ext) {
    static const struct { const char *ext, *type; } TYPES[] = {
        {"png", "image/png"},       {"jpeg", "image/jpeg"},   {"jpg", "image/jpeg"},
        {"gif", "image/gif"},       {"bmp", "image/bmp"},     {"tif", "image/tiff"},
        {"tiff", "image/tiff"},     {"emf", "image/x-emf"},   {"wmf", "image/x-wmf"},
        {"svg", "image/svg+xml"},   {"webp", "image/webp"},   {"ico", "image/x-icon"},
    };
    for (const auto &t : TYPES)
        if (!strcmp(t.ext, ext)) return t.type;
    return "application/octet-stream";
}

// ---------------------------------------------------------------------------
// Package-level parts.

static void rel_start(XmlBuffer *b) {
    xmlbuf_append_str(b, XML_DECL);
    xmlbuf_append_str(b, "<Relationships xmlns=\"");
    xmlbuf_append_str(b, NS_PACKAGE_RELS);
    xmlbuf_append_str(b, "\">");
}

static void rel_id(XmlBuffer *b, uint64_t id, const char *type) {
    xmlbuf_append_str(b, "<Relationship Id=\"rId");
    xmlbuf_append_uint(b, id);
    xmlbuf_append_str(b, "\" Type=\"" REL_TYPE);
    xmlbuf_append_str(b, type);
    xmlbuf_append_str(b, "\" Target=\"");
}

static int sheet_has_hyperlink(const SheetModel *s) {
    for (uint32_t i = 0; i < s->cell_count; i++)
        if (s->cells[i].hyperlink && !hyperlink_is_local(s->cells[i].hyperlink)) return 1;
    return 0;
}

static void write_override(XmlBuffer *b, const char *part, uint64_t n, const char *suffix,
                           const char *type) {
    xmlbuf_append_str(b, "<Override PartName=\"");
    xmlbuf_append_str(b, part);
    xmlbuf_append_uint(b, n);
    xmlbuf_append_str(b, suffix);
    xmlbuf_append_str(b, "\" ContentType=\"application/vnd.openxmlformats-officedocument.");
    xmlbuf_append_str(b, type);
    xmlbuf_append_str(b, "\"/>");
}

// True when an earlier image of the workbook (before sheet s, image k) has
// the same media extension, so each extension gets one Default.
static int extension_seen_before(const WorkbookModel *wb, uint32_t s, uint32_t k,
                                 const char *ext) {
    char other[MEDIA_EXT_SIZE];
    for (uint32_t i = 0; i <= s; i++) {
        const SheetModel *sheet = wb->sheets[i];
        uint32_t end = i == s ? k : sheet->image_count;
        for (uint32_t j = 0; j < end; j++) {
            media_extension(sheet->images[j]->format, other);
            if (!strcmp(other, ext)) return 1;
        }
    }
    return 0;
}

static void write_content_types(XmlBuffer *b, const WorkbookModel *wb) {
    int has_png = 0, has_jpeg = 0, has_gif = 0, has_bmp = 0, has_vml = 0, has_other = 0;
    uint64_t chart_total = 0;
    char ext[MEDIA_EXT_SIZE];
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const SheetModel *s = wb->sheets[i];
        if (s->comment_count) has_vml = 1;
        chart_total += s->chart_count;
        for (uint32_t k = 0; k < s->image_count; k++) {
            media_extension(s->images[k]->format, ext);
            if (!strcmp(ext, "png")) has_png = 1;
            else if (!strcmp(ext, "jpeg")) has_jpeg = 1;
            else if (!strcmp(ext, "gif")) has_gif = 1;
            else if (!strcmp(ext, "bmp")) has_bmp = 1;
            else has_other = 1;
        }
    }

    xmlbuf_append_str(b, XML_DECL);
    xmlbuf_append_str(b, "<Types xmlns=\"");
    xmlbuf_append_str(b, NS_CONTENT_TYPES);
    xmlbuf_append_str(b, "\">");
    xmlbuf_append_str(b,
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>");
    if (has_png) xmlbuf_append_str(b, "<Default Extension=\"png\"  ContentType=\"image/png\"/>");
    if (has_jpeg) xmlbuf_append_str(b, "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>");
    if (has_gif) xmlbuf_append_str(b, "<Default Extension=\"gif\"  ContentType=\"image/gif\"/>");
    if (has_bmp) xmlbuf_append_str(b, "<Default Extension=\"bmp\"  ContentType=\"image/bmp\"/>");
    // Every other extension in order of first use; a media part without a
    // Default would have no content type at all.
    // A few distinct extensions are remembered; past that the earlier images
    // are searched again.
    char seen[16][MEDIA_EXT_SIZE];
    uint32_t seen_count = 0;
    for (uint32_t i = 0; has_other && i < wb->sheet_count; i++) {
        const SheetModel *s = wb->sheets[i];
        for (uint32_t k = 0; k < s->image_count; k++) {
            media_extension(s->images[k]->format, ext);
            if (!strcmp(ext, "png") || !strcmp(ext, "jpeg") || !strcmp(ext, "gif") ||
                !strcmp(ext, "bmp"))
                continue;
            int known = 0;
            for (uint32_t j = 0; j < seen_count && !known; j++) known = !strcmp(seen[j], ext);
            if (known || (seen_count == 16 && extension_seen_before(wb, i, k, ext))) continue;
            if (seen_count < 16) memcpy(seen[seen_count++], ext, MEDIA_EXT_SIZE);
            xmlbuf_append_str(b, "<Default Extension=\"");
            xmlbuf_append_str(b, ext);
            xmlbuf_append_str(b, "\" ContentType=\"");
            xmlbuf_append_str(b, media_content_type(ext));
            xmlbuf_append_str(b, "\"/>");
        }
    }
    if (has_vml)
        xmlbuf_append_str(b, "<Default Extension=\"vml\" ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>");
    xmlbuf_append_str(b,
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>");
    for (uint32_t i = 0; i < wb->sheet_count; i++)
        write_override(b, "/xl/worksheets/sheet", i + 1, ".xml", "spreadsheetml.worksheet+xml");
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const SheetModel *s = wb->sheets[i];
        if (s->image_count || s->chart_count)
            write_override(b, "/xl/drawings/drawing", i + 1, ".xml", "drawing+xml");
    }
    for (uint64_t k = 1; k <= chart_total; k++)
        write_override(b, "/xl/charts/chart", k, ".xml", "drawingml.chart+xml");
    for (uint32_t i = 0; i < wb->sheet_count; i++)
        if (wb->sheets[i]->comment_count)
            write_override(b, "/xl/comments/comments", i + 1, ".xml", "spreadsheetml.comments+xml");
    xmlbuf_append_str(b, "</Types>");
}

static void write_package_rels(XmlBuffer *b) {
    rel_start(b);
    rel_id(b, 1, "officeDocument");
    xmlbuf_append_str(b, "xl/workbook.xml\"/></Relationships>");
}

static void write_workbook_rels(XmlBuffer *b, const WorkbookModel *wb) {
    rel_start(b);
    rel_id(b, 0, "sharedStrings");
    xmlbuf_append_str(b, "sharedStrings.xml\"/>");
    rel_id(b, 1, "styles");
    xmlbuf_append_str(b, "styles.xml\"/>");
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        rel_id(b, (uint64_t)i + 2, "worksheet");
        xmlbuf_append_str(b, "worksheets/sheet");
        xmlbuf_append_uint(b, (uint64_t)i + 1);
        xmlbuf_append_str(b, ".xml\"/>");
    }
    xmlbuf_append_str(b, "</Relationships>");
}

static void write_shared_strings(XmlBuffer *b, const SharedStringTable *t) {
    xmlbuf_append_str(b, XML_DECL);
    xmlbuf_append_str(b, "<sst xmlns=\"");
    xmlbuf_append_str(b, NS_MAIN);
    xmlbuf_append_str(b, "\" count=\"");
    xmlbuf_append_uint(b, t->count);
    xmlbuf_append_str(b, "\" uniqueCount=\"");
    xmlbuf_append_uint(b, t->count);
    xmlbuf_append_str(b, "\">");
    static const char OPEN[] = "<si><t xml:space=\"preserve\">";
    static const char CLOSE[] = "</t></si>";
    for (uint32_t i = 0; i < t->count; i++) {
        xmlbuf_append(b, OPEN, sizeof OPEN - 1);
        if (t->strings[i]) xmlbuf_append_escaped(b, t->strings[i]);
        xmlbuf_append(b, CLOSE, sizeof CLOSE - 1);
    }
    xmlbuf_append_str(b, "</sst>");
}

// Worksheet relationships: drawing, then VML and comments, then hyperlinks
// in cell order, numbered as write_worksheet numbers its references.
static void write_sheet_rels(XmlBuffer *b, const SheetModel *s, uint32_t n) {
    rel_start(b);
    uint64_t next = 1;
    if (s->image_count || s->chart_count) {
        rel_id(b, next++, "drawing");
        xmlbuf_append_str(b, "../drawings/drawing");
        xmlbuf_append_uint(b, n);
        xmlbuf_append_str(b, ".xml\"/>");
    }
    if (s->comment_count) {
        rel_id(b, next++, "vmlDrawing");
        xmlbuf_append_str(b, "../drawings/vmlDrawing");
        xmlbuf_append_uint(b, n);
        xmlbuf_append_str(b, ".vml\"/>");
        rel_id(b, next++, "comments");
        xmlbuf_append_str(b, "../comments/comments");
        xmlbuf_append_uint(b, n);
        xmlbuf_append_str(b, ".xml\"/>");
    }
    for (uint32_t i = 0; i < s->cell_count; i++) {
        const CellRecord *c = &s->cells[i];
        if (!c->hyperlink || hyperlink_is_local(c->hyperlink)) continue;
        rel_id(b, next++, "hyperlink");
        xmlbuf_append_escaped_attr(b, c->hyperlink);
        xmlbuf_append_str(b, "\" TargetMode=\"External\"/>");
    }
    xmlbuf_append_str(b, "</Relationships>");
}

static void protection_attr(XmlBuffer *b, const char *name, const char *value) {
    if (!value) return;
    xmlbuf_append_str(b, name);
    xmlbuf_append_escaped_attr(b, value);
    xmlbuf_append(b, "\"", 1);
}

static void write_workbook_protection(XmlBuffer *b, const WorkbookProtectionRecord *p) {
    xmlbuf_append_str(b, "<workbookProtection");
    if (p->lock_structure) xmlbuf_append_str(b, " lockStructure=\"1\"");
    if (p->lock_windows) xmlbuf_append_str(b, " lockWindows=\"1\"");
    protection_attr(b, " workbookAlgorithmName=\"", p->algorithm_name);
    protection_attr(b, " workbookHashValue=\"", p->hash_value);
    protection_attr(b, " workbookSaltValue=\"", p->salt_value);
    if (p->spin_count > 0) {
        xmlbuf_append_str(b, " workbookSpinCount=\"");
        xmlbuf_append_uint(b, (uint64_t)p->spin_count);
        xmlbuf_append(b, "\"", 1);
    }
    protection_attr(b, " workbookPassword=\"", p->workbook_password);
    protection_attr(b, " revisionsPassword=\"", p->revisions_password);
    xmlbuf_append_str(b, "/>");
}

// Name under which spreadsheet programs keep the range of a sheet's
// auto-filter; LibreOffice drops a filter that has none.
static const char FILTER_DATABASE[] = "_xlnm._FilterDatabase";
// Room for "$" letters "$" row and its terminator, whatever the column.
constexpr size_t CORNER_SIZE = 24;

// One corner of an auto-filter range in absolute form; 0, or -1 when the
// text is no cell inside the grid those programs address.
static int absolute_corner(const char *text, size_t n, char out[CORNER_SIZE]) {
    char plain[32];
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (c == '$') continue;
        if (k + 1 >= sizeof plain) return -1;
        plain[k++] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
    }
    plain[k] = '\0';
    CellRef ref;
    if (parse_cell_ref(plain, &ref) < 0 || ref.row >= FORMULA_MAX_ROWS ||
        ref.column >= FORMULA_MAX_COLUMNS)
        return -1;
    char letters[8];
    column_to_letters(ref.column, letters);
    snprintf(out, CORNER_SIZE, "$%s$%llu", letters, (unsigned long long)ref.row + 1);
    return 0;
}

// The filter range of the sheet at position index, as the hidden name
// needs it ("$A$1:$D$10"): 1 when the sheet has a filter inside the grid,
// else 0.
static int filter_range(const WorkbookModel *wb, uint32_t index, char out[2 * CORNER_SIZE]) {
    const char *ref = wb->sheets[index]->auto_filter_ref;
    if (!ref || !ref[0]) return 0;
    const char *colon = strchr(ref, ':');
    size_t first_len = colon ? (size_t)(colon - ref) : strlen(ref);
    if (absolute_corner(ref, first_len, out) < 0) return 0;
    if (colon) {
        size_t len = strlen(out);
        out[len] = ':';
        if (absolute_corner(colon + 1, strlen(colon + 1), out + len + 1) < 0) return 0;
    }
    return 1;
}

// The sheet whose filter name the record is, or -1 when it is another name.
static int64_t filter_name_sheet(const WorkbookModel *wb, const DefinedNameRecord *d) {
    if (!d->name || d->local_sheet_id < 0 || (uint32_t)d->local_sheet_id >= wb->sheet_count ||
        strcasecmp(d->name, FILTER_DATABASE))
        return -1;
    return d->local_sheet_id;
}

static int is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
static int is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a formula must quote the sheet name: anything but a plain word,
// and words that read as a cell reference (A1, R1C1) or a truth value.
static int sheet_name_needs_quotes(const char *name) {
    if (!name[0] || is_digit(name[0]) || name[0] == '.') return 1;
    for (const char *p = name; *p; p++)
        if (!is_letter(*p) && !is_digit(*p) && *p != '_' && *p != '.') return 1;
    const char *p = name;
    while (is_letter(*p)) p++;
    size_t letters = (size_t)(p - name);
    const char *digits = p;
    while (is_digit(*p)) p++;
    if (!*p && p > digits && letters <= 3) return 1;  // A1 style
    p = name;
    if (*p == 'R' || *p == 'r') {
        p++;
        while (is_digit(*p)) p++;
    }
    if (*p == 'C' || *p == 'c') {
        p++;
        while (is_digit(*p)) p++;
    }
    if (!*p && p > name) return 1;  // R1C1 style, R and C included
    return !strcasecmp(name, "TRUE") || !strcasecmp(name, "FALSE");
}

static void write_filter_name(XmlBuffer *b, const WorkbookModel *wb, uint32_t index,
                              const char *range) {
    const char *name = wb->sheets[index]->name ? wb->sheets[index]->name : "Sheet";
    xmlbuf_append_str(b, "<definedName name=\"");
    xmlbuf_append_str(b, FILTER_DATABASE);
    xmlbuf_append_str(b, "\" localSheetId=\"");
    xmlbuf_append_uint(b, index);
    xmlbuf_append_str(b, "\" hidden=\"1\">");
    if (sheet_name_needs_quotes(name)) {
        // A quote inside a quoted name is doubled.
        size_t len = strlen(name), quotes = 0;
        for (const char *p = name; *p; p++) quotes += *p == '\'';
        char *quoted = (char *)malloc(len + quotes + 3);
        if (!quoted) {
            b->failed = 1;
            return;
        }
        char *q = quoted;
        *q++ = '\'';
        for (const char *p = name; *p; p++) {
            *q++ = *p;
            if (*p == '\'') *q++ = '\'';
        }
        *q++ = '\'';
        *q = '\0';
        xmlbuf_append_escaped_literal(b, quoted);
        free(quoted);
    } else {
        xmlbuf_append_escaped_literal(b, name);
    }
    xmlbuf_append_str(b, "!");
    xmlbuf_append_str(b, range);
    xmlbuf_append_str(b, "</definedName>");
}

static void write_defined_name(XmlBuffer *b, const DefinedNameRecord *d) {
    xmlbuf_append_str(b, "<definedName name=\"");
    if (d->name) xmlbuf_append_escaped_attr(b, d->name);
    if (d->local_sheet_id >= 0) {
        xmlbuf_append_str(b, "\" localSheetId=\"");
        xmlbuf_append_uint(b, (uint64_t)d->local_sheet_id);
    }
    if (d->hidden) xmlbuf_append_str(b, "\" hidden=\"1");
    xmlbuf_append_str(b, "\">");
    // A formula is read back as it stands: no _x005F_ protection.
    if (d->value) xmlbuf_append_escaped_literal(b, d->value);
    xmlbuf_append_str(b, "</definedName>");
}

// The model's names, with each filtered sheet's filter name written from
// its current range: a loaded workbook holds the name as the file had it,
// and spreadsheet programs take the filter's range from the name, so a
// stale one would undo a changed filter.
static void write_defined_names(XmlBuffer *b, const WorkbookModel *wb) {
    char range[2 * CORNER_SIZE];
    uint32_t filters = 0;
    for (uint32_t i = 0; i < wb->sheet_count; i++) filters += filter_range(wb, i, range);
    if (!filters && !wb->defined_name_count) return;
    // Per sheet: 1 when it has a filter range, 2 once its name is written.
    uint8_t *state = nullptr;
    if (filters) {
        state = (uint8_t *)calloc(wb->sheet_count, 1);
        if (!state) {
            b->failed = 1;
            return;
        }
        for (uint32_t i = 0; i < wb->sheet_count; i++) state[i] = (uint8_t)filter_range(wb, i, range);
    }
    xmlbuf_append_str(b, "<definedNames>");
    for (uint32_t i = 0; i < wb->defined_name_count; i++) {
        const DefinedNameRecord *d = &wb->defined_names[i];
        int64_t sheet = state ? filter_name_sheet(wb, d) : -1;
        if (sheet < 0 || !state[sheet]) {
            write_defined_name(b, d);
        } else if (state[sheet] == 1) {
            filter_range(wb, (uint32_t)sheet, range);
            write_filter_name(b, wb, (uint32_t)sheet, range);
            state[sheet] = 2;
        }
    }
    for (uint32_t i = 0; state && i < wb->sheet_count; i++)
        if (state[i] == 1 && filter_range(wb, i, range)) write_filter_name(b, wb, i, range);
    xmlbuf_append_str(b, "</definedNames>");
    free(state);
}

static void write_workbook(XmlBuffer *b, const WorkbookModel *wb) {
    xmlbuf_append_str(b, XML_DECL);
    xmlbuf_append_str(b, "<workbook xmlns=\"");
    xmlbuf_append_str(b, NS_MAIN);
    xmlbuf_append_str(b, "\" xmlns:r=\"");
    xmlbuf_append_str(b, NS_OFFICE_RELS);
    xmlbuf_append_str(b, "\">");
    if (wb->date1904) xmlbuf_append_str(b, "<workbookPr date1904=\"1\"/>");
    // The schema puts workbookProtection before sheets; after them the file
    // is reported as damaged.
    if (wb->protection.has_workbook_protection) write_workbook_protection(b, &wb->protection);
    xmlbuf_append_str(b, "<sheets>");
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const char *name = wb->sheets[i]->name;
        xmlbuf_append_str(b, "<sheet name=\"");
        xmlbuf_append_escaped_attr(b, name ? name : "Sheet");
        xmlbuf_append_str(b, "\" sheetId=\"");
        xmlbuf_append_uint(b, (uint64_t)i + 1);
        xmlbuf_append_str(b, "\" r:id=\"rId");
        xmlbuf_append_uint(b, (uint64_t)i + 2);
        xmlbuf_append_str(b, "\"/>");
    }
    xmlbuf_append_str(b, "</sheets>");
    write_defined_names(b, wb);
    xmlbuf_append_str(b, "</workbook>");
}

// ---------------------------------------------------------------------------
// The save driver.

namespace {

struct Save {
    ZipWriter *zip;
    XmlBuffer buf;
    uint32_t vml_block;  // first block of note shape ids still free
    char *err;
    size_t err_size;
};

}  // namespace

// Hands the rendered part to the archive under name; -1 with the message.
static int add_part(Save *s, const char *name) {
    if (s->buf.failed) {
        set_error(s->err, s->err_size, "Out of memory while writing ", name);
        return -1;
    }
    size_t n = 0;
    char *data = xmlbuf_take(&s->buf, &n);
    if (zipw_add(s->zip, name, data, n, 1) < 0) {
        set_error(s->err, s->err_size, "ZIP write failed: ", name);
        return -1;
    }
    return 0;
}

static int convert_inline_strings(WorkbookModel *wb) {
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        SheetModel *s = wb->sheets[i];
        for (uint32_t k = 0; k < s->cell_count; k++) {
            CellRecord *c = &s->cells[k];
            if (c->kind != CELL_INLINE_STRING || !c->value.text) continue;
            uint32_t id = sst_intern(&wb->shared_strings, c->value.text);
            if (id == SST_FAILED) return -1;
            free(c->value.text);
            c->kind = CELL_SHARED_STRING;
            c->value.string_id = id;
        }
    }
    return 0;
}

static void register_dxfs(WorkbookModel *wb) {
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        SheetModel *s = wb->sheets[i];
        for (uint32_t g = 0; g < s->cond_format_count; g++) {
            CondFormatGroup *group = &s->cond_formats[g];
            for (uint32_t r = 0; r < group->rule_count; r++) {
                CondFormatRecord *rule = &group->rules[r];
                if (rule->dxf_id >= 0 || !(rule->font || rule->fill || rule->border)) continue;
                rule->dxf_id = (int32_t)style_add_dxf(&wb->styles, rule->font, rule->fill,
                                                      rule->border);
            }
        }
    }
}

static int has_unstyled_date(const WorkbookModel *wb) {
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const SheetModel *s = wb->sheets[i];
        for (uint32_t k = 0; k < s->cell_count; k++)
            if (s->cells[k].kind == CELL_DATE && s->cells[k].style_id == 0) return 1;
    }
    return 0;
}

// Formats an entry name. Media extensions are short tokens (MEDIA_EXT_SIZE),
// so every name fits the caller's 128 bytes.
static const char *entry_name(char *out, size_t size, const char *fmt, uint64_t n,
                              const char *ext = nullptr) {
    if (ext)
        snprintf(out, size, fmt, (unsigned long long)n, ext);
    else
        snprintf(out, size, fmt, (unsigned long long)n);
    return out;
}

static int save_sheet(Save *s, WorkbookModel *wb, uint32_t index, uint16_t date_style,
                      uint64_t *image_base, uint64_t *chart_base) {
    const SheetModel *sheet = wb->sheets[index];
    uint64_t n = (uint64_t)index + 1;
    uint32_t images = sheet->image_count, charts = sheet->chart_count;
    uint32_t comments = sheet->comment_count;
    uint32_t has_drawing = images || charts;
    uint32_t first_hyperlink = 1 + has_drawing + (comments ? 2 : 0);
    uint32_t legacy_rid = comments ? 1 + has_drawing : 0;
    char name[128];

    write_worksheet(&s->buf, sheet, wb, date_style, has_drawing ? 1 : 0, first_hyperlink,
                    legacy_rid);
    if (add_part(s, entry_name(name, sizeof name, "xl/worksheets/sheet%llu.xml", n)) < 0)
        return -1;
    if (has_drawing || comments || sheet_has_hyperlink(sheet)) {
        write_sheet_rels(&s->buf, sheet, (uint32_t)n);
        if (add_part(s, entry_name(name, sizeof name, "xl/worksheets/_rels/sheet%llu.xml.rels", n)) < 0)
            return -1;
    }
    if (comments) {
        s->vml_block = write_vml_drawing(&s->buf, sheet, s->vml_block);
        if (add_part(s, entry_name(name, sizeof name, "xl/drawings/vmlDrawing%llu.vml", n)) < 0)
            return -1;
        write_comments(&s->buf, sheet);
        if (add_part(s, entry_name(name, sizeof name, "xl/comments/comments%llu.xml", n)) < 0)
            return -1;
    }
    for (uint32_t k = 0; k < images; k++) {
        const ImageRecord *img = sheet->images[k];
        char ext[MEDIA_EXT_SIZE];
        media_extension(img->format, ext);
        entry_name(name, sizeof name, "xl/media/image%llu.%s", *image_base + k, ext);
        // The picture bytes stay with their record until the archive is closed.
        if (zipw_add(s->zip, name, img->data, (size_t)img->size, 0) < 0) {
            set_error(s->err, s->err_size, "ZIP write failed: ", name);
            return -1;
        }
    }
    for (uint32_t k = 0; k < charts; k++) {
        write_chart(&s->buf, sheet->charts[k], (uint32_t)(*chart_base + k));
        if (add_part(s, entry_name(name, sizeof name, "xl/charts/chart%llu.xml", *chart_base + k)) < 0)
            return -1;
    }
    if (has_drawing) {
        write_drawing(&s->buf, sheet, 1);
        if (add_part(s, entry_name(name, sizeof name, "xl/drawings/drawing%llu.xml", n)) < 0)
            return -1;
        write_drawing_rels(&s->buf, sheet, (uint32_t)*image_base, (uint32_t)*chart_base);
        if (add_part(s, entry_name(name, sizeof name, "xl/drawings/_rels/drawing%llu.xml.rels", n)) < 0)
            return -1;
        *image_base += images;
        *chart_base += charts;
    }
    return 0;
}

static int save_parts(Save *s, WorkbookModel *wb) {
    if (convert_inline_strings(wb) < 0) {
        set_error(s->err, s->err_size, "Out of memory while writing ", "xl/sharedStrings.xml");
        return -1;
    }
    write_content_types(&s->buf, wb);
    if (add_part(s, "[Content_Types].xml") < 0) return -1;
    write_package_rels(&s->buf);
    if (add_part(s, "_rels/.rels") < 0) return -1;
    write_workbook_rels(&s->buf, wb);
    if (add_part(s, "xl/_rels/workbook.xml.rels") < 0) return -1;
    write_shared_strings(&s->buf, &wb->shared_strings);
    if (add_part(s, "xl/sharedStrings.xml") < 0) return -1;

    register_dxfs(wb);
    style_ensure_defaults(&wb->styles);
    // In a loaded workbook format 1 can be anything; find (or make) a real
    // date format for date cells without a style of their own.
    uint16_t date_style = 1;
    if (has_unstyled_date(wb))
        date_style = style_find_or_add_xf(&wb->styles, "YYYY-MM-DD", 0, 0, 0, nullptr);
    write_styles(&s->buf, &wb->styles);
    if (add_part(s, "xl/styles.xml") < 0) return -1;

    uint64_t image_base = 1, chart_base = 1;
    for (uint32_t i = 0; i < wb->sheet_count; i++)
        if (save_sheet(s, wb, i, date_style, &image_base, &chart_base) < 0) return -1;

    write_workbook(&s->buf, wb);
    return add_part(s, "xl/workbook.xml");
}

int package_save(WorkbookModel *wb, const char *path, char *err, size_t err_size) {
    if (err && err_size) err[0] = '\0';
    Save s = {};
    s.err = err;
    s.err_size = err_size;
    s.vml_block = 1;
    s.zip = zipw_create(path);
    if (!s.zip) {
        set_error(err, err_size, "Cannot create file: ", path);
        return -1;
    }
    xmlbuf_init(&s.buf);
    int rc = save_parts(&s, wb);
    xmlbuf_free(&s.buf);
    if (rc < 0) {
        zipw_free(s.zip);
        return -1;
    }
    return zipw_close(s.zip, err, err_size);
}
