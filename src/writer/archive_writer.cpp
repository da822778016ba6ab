// The archive layer. Entries are deflated (level 1) by a small pool of threads
// while the driver renders the next part: a large part is cut into pieces
// that are compressed in parallel into one deflate stream, each piece primed
// with the 32 KiB before it so the ratio stays that of a single stream.
// libzip takes the finished streams as they are and builds the archive in
// memory; the archive goes to a temporary file next to the target, which
// replaces the target only once everything was written, so a failed save
// never leaves a damaged or truncated workbook.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <atomic>
#include "archive_writer.h"
#include "writer.h"
#include "../support/error.h"
#include "../support/mem.h"
#include "../support/thread_pool.h"

namespace {

// Chunk in which the finished archive is copied from libzip to the file.
constexpr size_t OUTPUT_CHUNK = 1u << 20;

constexpr size_t DEFLATE_PIECE = 1u << 20;  // uncompressed bytes per piece
constexpr size_t DEFLATE_WINDOW = 32768;
constexpr int DEFLATE_LEVEL = 1;

// A stretch of at most DEFLATE_PIECE bytes of one segment of an entry.
struct DeflatedPiece {
    uint32_t segment;
    size_t offset;            // in the segment
    size_t in_length;
    unsigned char *out;
    size_t length;
    uint32_t crc;
};

// The entry's bytes, in the order they join.
struct EntrySegment {
    const unsigned char *data;
    size_t size;
};

struct ZipEntry {
    char *name;
    EntrySegment *segments;
    uint32_t segment_count;
    int owned;                // the segments' bytes are freed once every piece is compressed
    size_t size;
    DeflatedPiece *pieces;
    uint32_t piece_count;
    uint32_t pieces_left;     // guarded by the pool's lock
    int failed;
    // Reading position while libzip copies the stream.
    uint32_t read_piece;
    size_t read_offset;
    zip_error_t error;
};

// An offer of the pool's workers for the pieces queued so far; it stays put
// until the archive is closed.
struct DeflateOffer {
    PoolHelp help;
    DeflateOffer *next;
};

}  // namespace

struct ZipWriter {
    zip_t *archive;
    zip_source_t *output;  // our own reference, kept across zip_close
    int fd;                // the temporary file, -1 once closed
    int direct;            // fd is the target itself: no temporary file, no rename
    int to_memory;         // no file: the finished archive goes to memory_data
    char *memory_data;
    size_t memory_size;
    int valid;             // 0 after a failed add: nothing more is written
    char *target;          // where the finished file goes
    char *temp_path;
    ZipEntry **entries;    // in archive order; handed to libzip at close
    uint32_t entry_count;
    uint32_t entry_capacity;
    // Workers lent by the process's pool take pieces in entry order through
    // a cursor.
    pthread_mutex_t lock;
    uint32_t next_entry;
    uint32_t next_piece;
    uint64_t bytes_queued;
    uint64_t bytes_unoffered;  // queued since the last offer of help
    int cancelled;
    DeflateOffer *offers;      // touched by the driver's thread only
};

static std::atomic<unsigned> temp_counter{0};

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

// Creates a fresh file in the directory of target; fills *temp_path, or
// *error_number with the reason it could not.
static int create_temp_file(const char *target, char **temp_path, int *error_number) {
    const char *slash = strrchr(target, '/');
    size_t dir_len = slash ? (size_t)(slash - target) + 1 : 0;
    size_t cap = dir_len + 64;
    char *name = (char *)malloc(cap);
    if (!name) {
        *error_number = ENOMEM;
        return -1;
    }
    if (dir_len) memcpy(name, target, dir_len);
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned n = temp_counter.fetch_add(1, std::memory_order_relaxed);
        snprintf(name + dir_len, cap - dir_len, ".tabrix-%ld-%u.tmp", (long)getpid(), n);
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *temp_path = name;
            return fd;
        }
        *error_number = errno;
        if (errno != EEXIST) break;
    }
    free(name);
    return -1;
}

static void free_segments(ZipEntry *e) {
    if (e->owned)
        for (uint32_t i = 0; i < e->segment_count; i++) free((void *)e->segments[i].data);
    e->owned = 0;
    for (uint32_t i = 0; i < e->segment_count; i++) e->segments[i].data = nullptr;
}

static void zip_entry_free(ZipEntry *e) {
    if (!e) return;
    for (uint32_t i = 0; i < e->piece_count; i++) free(e->pieces[i].out);
    free(e->pieces);
    if (e->segments) free_segments(e);
    free(e->segments);
    free(e->name);
    zip_error_fini(&e->error);
    free(e);
}

// Compresses one piece as raw deflate. Every piece but the last ends in a
// sync flush (byte-aligned, no final block), so the pieces join into one
// valid stream.
// The up to DEFLATE_WINDOW bytes before the piece, which may span
// segments: a pointer into its own segment when they lie there, else
// gathered into `room`. Returns their count.
static size_t piece_window(const ZipEntry *e, const DeflatedPiece *piece, unsigned char *room,
                           const unsigned char **window) {
    uint32_t s = piece->segment;
    size_t end = piece->offset;  // segment s's bytes before end come last
    if (end >= DEFLATE_WINDOW) {
        *window = e->segments[s].data + end - DEFLATE_WINDOW;
        return DEFLATE_WINDOW;
    }
    size_t have = 0;  // room fills from its end backwards
    for (;;) {
        size_t take = end < DEFLATE_WINDOW - have ? end : DEFLATE_WINDOW - have;
        if (take)
            memcpy(room + DEFLATE_WINDOW - have - take, e->segments[s].data + end - take, take);
        have += take;
        if (have == DEFLATE_WINDOW || s == 0) break;
        end = e->segments[--s].size;
    }
    *window = room + DEFLATE_WINDOW - have;
    return have;
}

static int deflate_piece(ZipEntry *e, uint32_t k) {
    DeflatedPiece *piece = &e->pieces[k];
    size_t len = piece->in_length;
    int last = k + 1 == e->piece_count;
    const unsigned char *data = e->segments[piece->segment].data;
    const unsigned char *in = data ? data + piece->offset : nullptr;  // empty entries have none
    piece->crc = (uint32_t)crc32(0, in, (uInt)len);

    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (deflateInit2(&zs, DEFLATE_LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return -1;
    if (k) {
        unsigned char room[DEFLATE_WINDOW];
        const unsigned char *window;
        size_t dict = piece_window(e, piece, room, &window);
        if (dict && deflateSetDictionary(&zs, window, (uInt)dict) != Z_OK) {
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

// Runs queued pieces until none is left to take. A lent worker then goes
// back to the pool, where the driver's next large part or the sheet being
// rendered in ranges can use it; later pieces come with an offer of their
// own, and the closing thread takes whatever no worker took.
static void pool_run(ZipWriter *w) {
    pthread_mutex_lock(&w->lock);
    for (;;) {
        ZipEntry *e;
        uint32_t k;
        if (w->cancelled || !pool_take(w, &e, &k)) break;
        pthread_mutex_unlock(&w->lock);
        int rc = deflate_piece(e, k);
        pthread_mutex_lock(&w->lock);
        if (rc < 0) e->failed = 1;
        if (--e->pieces_left == 0) free_segments(e);
    }
    pthread_mutex_unlock(&w->lock);
}

static void pool_worker(void *arg) { pool_run((ZipWriter *)arg); }

// Asks the process's pool for up to `helpers` workers. Help that never comes
// costs nothing: the closing thread finishes whatever is left, so an offer
// that cannot be recorded is simply not made.
static void offer_help(ZipWriter *w, uint32_t helpers) {
    DeflateOffer *o = (DeflateOffer *)malloc(sizeof *o);
    if (!o) return;
    o->next = w->offers;
    w->offers = o;
    pool_help_begin(&o->help, helpers, pool_worker, w);
}

// Finishes (or with cancel abandons) the queued pieces and waits for the
// lent workers; afterwards no other thread touches the entries.
static void pool_stop(ZipWriter *w, int cancel) {
    if (cancel) {
        pthread_mutex_lock(&w->lock);
        w->cancelled = 1;
        pthread_mutex_unlock(&w->lock);
    } else {
        pool_run(w);
    }
    while (w->offers) {
        DeflateOffer *o = w->offers;
        w->offers = o->next;
        pool_help_end(&o->help);
        free(o);
    }
}

void zipw_free(ZipWriter *w) {
    pool_stop(w, 1);
    for (uint32_t i = 0; i < w->entry_count; i++) zip_entry_free(w->entries[i]);
    free(w->entries);
    if (w->archive) zip_discard(w->archive);
    if (w->output) zip_source_free(w->output);
    if (w->fd >= 0) close(w->fd);
    if (w->temp_path) unlink(w->temp_path);
    free(w->temp_path);
    free(w->target);
    free(w->memory_data);
    pthread_mutex_destroy(&w->lock);
    free(w);
}

static int open_archive(ZipWriter *w);

// Opens the temporary file and an empty in-memory archive; null on failure.
ZipWriter *zipw_create(const char *path, int *error_number) {
    *error_number = ENOMEM;
    // An empty path names no file; the temporary file would be made in the
    // working directory and only the final rename would fail.
    if (!path || !path[0]) {
        *error_number = ENOENT;
        return nullptr;
    }
    ZipWriter *w = (ZipWriter *)calloc(1, sizeof *w);
    if (!w) return nullptr;
    w->fd = -1;
    pthread_mutex_init(&w->lock, nullptr);
    w->target = resolve_target(path);
    if (!w->target) {
        zipw_free(w);
        return nullptr;
    }
    struct stat st;
    int exists = stat(w->target, &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        *error_number = EISDIR;
        zipw_free(w);
        return nullptr;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, a FIFO or a socket cannot be replaced: a rename would put
        // a regular file where it was (as root, over /dev/null). Such a
        // target is written as it is, without the atomic replace.
        w->fd = open(w->target, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (w->fd < 0) {
            *error_number = errno;
            zipw_free(w);
            return nullptr;
        }
        w->direct = 1;
    } else {
        // Replacing by rename would get past a read-only target, which
        // opening it for writing would not: refuse it the same way.
        if (exists && access(w->target, W_OK) < 0) {
            *error_number = errno;
            zipw_free(w);
            return nullptr;
        }
        w->fd = create_temp_file(w->target, &w->temp_path, error_number);
        if (w->fd < 0) {
            zipw_free(w);
            return nullptr;
        }
        // Replacing a file keeps its permissions; a new one gets the usual
        // 0666 less the umask from open().
        if (exists) (void)fchmod(w->fd, st.st_mode & 07777);
    }

    if (open_archive(w) < 0) {
        zipw_free(w);
        return nullptr;
    }
    *error_number = 0;
    return w;
}

ZipWriter *zipw_create_memory(void) {
    ZipWriter *w = (ZipWriter *)calloc(1, sizeof *w);
    if (!w) return nullptr;
    w->fd = -1;
    w->to_memory = 1;
    pthread_mutex_init(&w->lock, nullptr);
    w->target = text_copy("<memory>");
    if (!w->target || open_archive(w) < 0) {
        zipw_free(w);
        return nullptr;
    }
    return w;
}

// The empty archive, built in libzip's buffer; -1 when memory runs out.
static int open_archive(ZipWriter *w) {
    zip_error_t error;
    zip_error_init(&error);
    w->output = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (w->output) {
        zip_source_keep(w->output);
        w->archive = zip_open_from_source(w->output, ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!w->archive) zip_source_free(w->output);  // drops the reference open did not take
    }
    zip_error_fini(&error);
    if (!w->archive) return -1;
    w->valid = 1;
    return 0;
}

// Frees the bytes of segments an entry was to take.
static void drop_segments(const ZipSegment *segments, uint32_t count, int owned) {
    if (owned)
        for (uint32_t i = 0; i < count; i++) free(segments[i].data);
}

// Queues one entry whose bytes are the segments joined; see zipw_add.
static int add_entry(ZipWriter *w, const char *name, const ZipSegment *segments, uint32_t count,
                     int owned) {
    uint64_t pieces = 0;
    size_t size = 0;
    int fits = 1;
    for (uint32_t i = 0; i < count; i++) {
        pieces += ((uint64_t)segments[i].size + DEFLATE_PIECE - 1) / DEFLATE_PIECE;
        if (segments[i].size > SIZE_MAX - size) fits = 0;
        else size += segments[i].size;
    }
    if (!pieces) pieces = 1;  // an empty entry still needs its final block
    ZipEntry *e = nullptr;
    // The workers read the entry array under the lock, so it grows under it.
    pthread_mutex_lock(&w->lock);
    int room = array_reserve_one(&w->entries, w->entry_count, &w->entry_capacity, 16);
    pthread_mutex_unlock(&w->lock);
    if (w->valid && fits && pieces < UINT32_MAX && room == 0)
        e = (ZipEntry *)calloc(1, sizeof *e);
    uint32_t segment_count = count ? count : 1;
    if (e) {
        zip_error_init(&e->error);
        e->piece_count = (uint32_t)pieces;
        e->name = text_copy(name);
        e->pieces = (DeflatedPiece *)calloc((size_t)pieces, sizeof *e->pieces);
        e->segments = (EntrySegment *)calloc(segment_count, sizeof *e->segments);
    }
    if (!e || !e->name || !e->pieces || !e->segments) {
        zip_entry_free(e);
        drop_segments(segments, count, owned);
        w->valid = 0;
        return -1;
    }
    e->segment_count = segment_count;
    uint32_t k = 0;
    for (uint32_t i = 0; i < count; i++) {
        e->segments[i].data = (const unsigned char *)segments[i].data;
        e->segments[i].size = segments[i].size;
        for (size_t off = 0; off < segments[i].size; off += DEFLATE_PIECE) {
            size_t left = segments[i].size - off;
            e->pieces[k].segment = i;
            e->pieces[k].offset = off;
            e->pieces[k].in_length = left < DEFLATE_PIECE ? left : DEFLATE_PIECE;
            k++;
        }
    }
    e->size = size;
    e->owned = owned;
    e->pieces_left = e->piece_count;
    pthread_mutex_lock(&w->lock);
    w->entries[w->entry_count++] = e;
    w->bytes_queued += size;
    pthread_mutex_unlock(&w->lock);
    // Small packages are compressed by the closing thread alone; past that,
    // every megabyte queued asks for a worker, and small parts wait for
    // workers that come for larger ones.
    w->bytes_unoffered += size;
    if (w->bytes_queued > DEFLATE_PIECE && w->bytes_unoffered >= DEFLATE_PIECE) {
        uint64_t helpers = w->bytes_unoffered / DEFLATE_PIECE;
        w->bytes_unoffered = 0;
        offer_help(w, helpers > UINT32_MAX ? UINT32_MAX : (uint32_t)helpers);
    }
    return 0;
}

int zipw_add(ZipWriter *w, const char *name, void *data, size_t size, int owned) {
    ZipSegment one = {data, size};
    return add_entry(w, name, &one, 1, owned);
}

int zipw_add_segments(ZipWriter *w, const char *name, const ZipSegment *segments,
                      uint32_t count) {
    return add_entry(w, name, segments, count, 1);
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
            crc = i ? crc32_combine(crc, e->pieces[i].crc, (z_off_t)e->pieces[i].in_length)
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
static int add_entries(ZipWriter *w, ErrorInfo *err) {
    for (uint32_t i = 0; i < w->entry_count; i++) {
        ZipEntry *e = w->entries[i];
        if (e->failed) {
            error_set(err, ERROR_IO, "ZIP write failed: %s (cannot compress)", e->name);
            return -1;
        }
        zip_source_t *src = zip_source_function(w->archive, entry_source, e);
        if (!src) {
            error_set(err, ERROR_IO, "ZIP write failed: %s", e->name);
            return -1;
        }
        w->entries[i] = nullptr;  // the source owns it now
        zip_int64_t index = zip_file_add(w->archive, e->name, src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            error_set(err, ERROR_IO, "ZIP write failed: %s", e->name);
            zip_source_free(src);
            return -1;
        }
        if (zip_set_file_compression(w->archive, (zip_uint64_t)index, ZIP_CM_DEFLATE,
                                     DEFLATE_LEVEL) < 0) {
            error_set(err, ERROR_IO, "ZIP write failed: %s", e->name);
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

static int append_memory(ZipWriter *w, const char *p, size_t n) {
    if (n > SIZE_MAX - w->memory_size) return -1;
    char *grown = (char *)realloc(w->memory_data, w->memory_size + n);
    if (!grown) return -1;
    memcpy(grown + w->memory_size, p, n);
    w->memory_data = grown;
    w->memory_size += n;
    return 0;
}

// Copies the finished archive out of libzip's buffer into the file; on
// failure *error_number holds the system's reason, or 0 when libzip failed.
static int copy_output(ZipWriter *w, int *error_number) {
    *error_number = 0;
    if (zip_source_open(w->output) < 0) return -1;
    char *chunk = (char *)malloc(OUTPUT_CHUNK);
    int rc = 0;
    if (!chunk) {
        *error_number = ENOMEM;
        rc = -1;
    }
    while (rc == 0) {
        zip_int64_t k = zip_source_read(w->output, chunk, OUTPUT_CHUNK);
        if (k < 0) rc = -1;
        if (k <= 0) break;
        if (w->to_memory) {
            if (append_memory(w, chunk, (size_t)k) < 0) {
                *error_number = ENOMEM;
                rc = -1;
            }
            continue;
        }
        if (write_all(w->fd, chunk, (size_t)k) < 0) {
            *error_number = errno;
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
static int zipw_close_to(ZipWriter *w, char **data, size_t *size, ErrorInfo *err);

int zipw_close(ZipWriter *w, ErrorInfo *err) { return zipw_close_to(w, nullptr, nullptr, err); }

int zipw_close_memory(ZipWriter *w, char **data, size_t *size, ErrorInfo *err) {
    *data = nullptr;
    *size = 0;
    return zipw_close_to(w, data, size, err);
}

static int zipw_close_to(ZipWriter *w, char **data, size_t *size, ErrorInfo *err) {
    if (!w) return -1;
    if (!w->valid) {
        zipw_free(w);
        return -1;
    }
    pool_stop(w, 0);
    if (add_entries(w, err) < 0) {
        zipw_free(w);
        return -1;
    }
    if (zip_close(w->archive) < 0) {
        error_set(err, ERROR_IO, "ZIP write failed: %s (%s)", w->target,
                  zip_error_strerror(zip_get_error(w->archive)));
        zipw_free(w);  // discards the archive
        return -1;
    }
    w->archive = nullptr;
    int error_number = 0;
    if (copy_output(w, &error_number) < 0) {
        if (error_number == ENOMEM)
            error_set_memory(err);
        else if (error_number)
            error_set_errno(err, error_number, w->target, "ZIP write failed: %s", w->target);
        else
            error_set(err, ERROR_IO, "ZIP write failed: %s (cannot read the archive)", w->target);
        zipw_free(w);
        return -1;
    }
    if (w->to_memory) {
        if (data) {
            *data = w->memory_data;
            *size = w->memory_size;
            w->memory_data = nullptr;
        }
        zipw_free(w);
        return 0;
    }
    int fd = w->fd;
    w->fd = -1;
    int rc = 0;
    if (!w->direct) {
        // The data must be on disk before the rename makes it the workbook,
        // or a crash could leave an empty file where the old one was.
        rc = fdatasync(fd);
        if (rc < 0 && (errno == EINVAL || errno == EROFS)) rc = 0;  // files that cannot sync
    }
    if (close(fd) < 0) rc = -1;
    if (rc == 0 && !w->direct && rename(w->temp_path, w->target) < 0) rc = -1;
    if (rc < 0) {
        error_set_errno(err, errno, w->target, "ZIP write failed: %s", w->target);
        zipw_free(w);
        return -1;
    }
    free(w->temp_path);
    w->temp_path = nullptr;
    zipw_free(w);
    return 0;
}

