// The push-style archive writer. Streamed entries follow the layout Java's
// and Go's writers use: the local header carries no sizes (flag bit 3), the
// data descriptor after the data carries them, in 8-byte fields once either
// passes 4 GiB, and the central directory gives the Zip64 extra field to
// every entry whose sizes or offset do not fit 32 bits.
#include "zip_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>
#include <pthread.h>
#include <atomic>
#include "../support/mem.h"
#include "../support/thread_pool.h"

namespace {

constexpr size_t OUT_BUFFER = 1u << 20;
constexpr int DEFLATE_LEVEL = 1;  // as the save's archive layer compresses
constexpr uint32_t SIG_LOCAL = 0x04034b50;
constexpr uint32_t SIG_DESCRIPTOR = 0x08074b50;
constexpr uint32_t SIG_CENTRAL = 0x02014b50;
constexpr uint32_t SIG_END = 0x06054b50;
constexpr uint32_t SIG_END64 = 0x06064b50;
constexpr uint32_t SIG_LOCATOR64 = 0x07064b50;
constexpr uint16_t FLAG_DESCRIPTOR = 1u << 3;
constexpr uint16_t FLAG_UTF8 = 1u << 11;
constexpr uint16_t VERSION_DEFLATE = 20;
constexpr uint16_t VERSION_ZIP64 = 45;
constexpr uint64_t U32_LIMIT = 0xFFFFFFFFu;

// Sizes and offsets from this one on take the Zip64 fields; lowered only by
// tests, so that small archives show the layout of large ones.
std::atomic<uint64_t> zip64_from{U32_LIMIT};

bool needs_zip64(uint64_t v) { return v >= zip64_from.load(std::memory_order_relaxed); }

constexpr uint32_t MAX_QUEUED = 3;  // rendered pieces waiting for the deflater

// Bytes of the open entry handed over whole, deflated in order.
struct PendingPiece {
    unsigned char *base;  // owned
    size_t offset;
    size_t length;
    PendingPiece *next;
};

struct CentralEntry {
    char *name;
    uint64_t offset;  // of its local header
    uint64_t size;
    uint64_t compressed;
    uint32_t crc;
    uint16_t method;
    uint16_t flags;
};

}  // namespace

struct ZipStream {
    int fd;
    int direct;           // fd is the target itself: no temporary file, no rename
    int failed;
    int error_number;     // why it failed; 0 when memory or zlib did
    char *target;
    char *temp_path;
    unsigned char *out;   // OUT_BUFFER bytes waiting for the file
    size_t out_length;
    uint64_t offset;      // bytes of the archive so far, buffered ones included
    CentralEntry *entries;
    uint32_t entry_count;
    uint32_t entry_capacity;
    uint16_t dos_time, dos_date;
    // The open entry.
    int open;
    z_stream zs;
    int zs_ready;
    uint32_t crc;
    uint64_t size;
    uint64_t data_start;
    // Pieces handed over are deflated by a helper thread of the pool while
    // the caller renders the next, or by the caller when no helper came.
    // Whoever holds `deflating` owns the deflate stream, the output buffer
    // and the file; the caller touches them only with nothing pending.
    pthread_mutex_t lock;
    pthread_cond_t changed;
    PendingPiece *head, *tail;
    uint32_t queued;
    int deflating;
    int stopping;
    int helped;
    PoolHelp help;
};

static std::atomic<unsigned> temp_counter{0};

static void fail(ZipStream *z, int error_number) {
    if (!z->failed) z->error_number = error_number;
    z->failed = 1;
}

static int write_fd(ZipStream *z, const unsigned char *p, size_t n) {
    while (n) {
        ssize_t k = write(z->fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            fail(z, errno);
            return -1;
        }
        p += k;
        n -= (size_t)k;
    }
    return 0;
}

static int flush_out(ZipStream *z) {
    if (z->failed) return -1;
    int rc = write_fd(z, z->out, z->out_length);
    z->out_length = 0;
    return rc;
}

static void put_bytes(ZipStream *z, const void *data, size_t n) {
    const unsigned char *p = (const unsigned char *)data;
    while (n && !z->failed) {
        if (z->out_length == OUT_BUFFER && flush_out(z) < 0) return;
        size_t step = OUT_BUFFER - z->out_length < n ? OUT_BUFFER - z->out_length : n;
        memcpy(z->out + z->out_length, p, step);
        z->out_length += step;
        z->offset += step;
        p += step;
        n -= step;
    }
}

static void put16(ZipStream *z, uint32_t v) {
    unsigned char b[2] = {(unsigned char)v, (unsigned char)(v >> 8)};
    put_bytes(z, b, 2);
}

static void put32(ZipStream *z, uint32_t v) {
    unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                          (unsigned char)(v >> 24)};
    put_bytes(z, b, 4);
}

static void put64(ZipStream *z, uint64_t v) {
    put32(z, (uint32_t)v);
    put32(z, (uint32_t)(v >> 32));
}

static int create_temp_file(ZipStream *z, int *error_number) {
    const char *slash = strrchr(z->target, '/');
    size_t dir_len = slash ? (size_t)(slash - z->target) + 1 : 0;
    size_t cap = dir_len + 64;
    char *name = (char *)malloc(cap);
    if (!name) {
        *error_number = ENOMEM;
        return -1;
    }
    if (dir_len) memcpy(name, z->target, dir_len);
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned n = temp_counter.fetch_add(1, std::memory_order_relaxed);
        snprintf(name + dir_len, cap - dir_len, ".tabrix-stream-%ld-%u.tmp", (long)getpid(), n);
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            z->temp_path = name;
            z->fd = fd;
            return 0;
        }
        *error_number = errno;
        if (errno != EEXIST) break;
    }
    free(name);
    return -1;
}

// Entries carry the time the archive was begun, in the MS-DOS form.
static void set_dos_time(ZipStream *z) {
    time_t now = time(nullptr);
    struct tm t;
    if (!localtime_r(&now, &t) || t.tm_year < 80) {
        z->dos_time = 0;
        z->dos_date = (1 << 5) | 1;  // 1980-01-01
        return;
    }
    z->dos_time = (uint16_t)((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    z->dos_date = (uint16_t)(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

ZipStream *zips_create(const char *path, int *error_number) {
    *error_number = ENOMEM;
    if (!path || !path[0]) {
        *error_number = ENOENT;
        return nullptr;
    }
    ZipStream *z = (ZipStream *)calloc(1, sizeof *z);
    if (!z) return nullptr;
    z->fd = -1;
    pthread_mutex_init(&z->lock, nullptr);
    pthread_cond_init(&z->changed, nullptr);
    // Saving through a symbolic link updates the linked file and keeps the link.
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) z->target = realpath(path, nullptr);
    if (!z->target) z->target = text_copy(path);
    z->out = (unsigned char *)malloc(OUT_BUFFER);
    if (!z->target || !z->out) {
        zips_free(z);
        return nullptr;
    }
    int exists = stat(z->target, &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        *error_number = EISDIR;
        zips_free(z);
        return nullptr;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a FIFO cannot be replaced by a rename: written as it is.
        z->fd = open(z->target, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (z->fd < 0) {
            *error_number = errno;
            zips_free(z);
            return nullptr;
        }
        z->direct = 1;
    } else {
        if (exists && access(z->target, W_OK) < 0) {
            *error_number = errno;
            zips_free(z);
            return nullptr;
        }
        if (create_temp_file(z, error_number) < 0) {
            zips_free(z);
            return nullptr;
        }
        if (exists) (void)fchmod(z->fd, st.st_mode & 07777);
    }
    set_dos_time(z);
    *error_number = 0;
    return z;
}

static void stop_helper(ZipStream *z) {
    if (!z->helped) return;
    pthread_mutex_lock(&z->lock);
    z->stopping = 1;
    pthread_cond_broadcast(&z->changed);
    pthread_mutex_unlock(&z->lock);
    pool_help_end(&z->help);
    z->helped = 0;
}

void zips_free(ZipStream *z) {
    if (!z) return;
    stop_helper(z);
    while (z->head) {
        PendingPiece *p = z->head;
        z->head = p->next;
        free(p->base);
        free(p);
    }
    pthread_cond_destroy(&z->changed);
    pthread_mutex_destroy(&z->lock);
    if (z->zs_ready) deflateEnd(&z->zs);
    if (z->fd >= 0) close(z->fd);
    if (z->temp_path) unlink(z->temp_path);
    for (uint32_t i = 0; i < z->entry_count; i++) free(z->entries[i].name);
    free(z->entries);
    free(z->temp_path);
    free(z->target);
    free(z->out);
    free(z);
}

uint64_t zips_offset(const ZipStream *z) { return z->offset; }

uint64_t zips_set_zip64_from(uint64_t from) {
    return zip64_from.exchange(from ? from : 1, std::memory_order_relaxed);
}

// Records the entry for the central directory and writes its local header.
static int local_header(ZipStream *z, const char *name, uint16_t method, uint16_t flags,
                        uint32_t crc, uint64_t size, uint64_t compressed) {
    if (z->failed) return -1;
    size_t name_len = strlen(name);
    if (name_len > 0xFFFF ||
        array_reserve_one(&z->entries, z->entry_count, &z->entry_capacity, 16) < 0) {
        fail(z, name_len > 0xFFFF ? ENAMETOOLONG : 0);
        return -1;
    }
    CentralEntry *e = &z->entries[z->entry_count];
    memset(e, 0, sizeof *e);
    e->name = text_copy(name);
    if (!e->name) {
        fail(z, 0);
        return -1;
    }
    z->entry_count++;
    e->offset = z->offset;
    e->method = method;
    e->flags = flags;
    e->crc = crc;
    e->size = size;
    e->compressed = compressed;
    // Known sizes past 4 GiB go in a Zip64 extra field here too.
    // A streamed entry's size is not known yet: it says Zip64 from the start,
    // so that its data descriptor may carry 8-byte sizes (as zipfile and
    // Info-ZIP write a streamed entry that may pass 4 GiB).
    int big = (flags & FLAG_DESCRIPTOR) || needs_zip64(size) || needs_zip64(compressed);
    put32(z, SIG_LOCAL);
    put16(z, big ? VERSION_ZIP64 : VERSION_DEFLATE);
    put16(z, flags);
    put16(z, method);
    put16(z, z->dos_time);
    put16(z, z->dos_date);
    put32(z, crc);
    put32(z, big ? (uint32_t)U32_LIMIT : (uint32_t)compressed);
    put32(z, big ? (uint32_t)U32_LIMIT : (uint32_t)size);
    put16(z, (uint32_t)name_len);
    put16(z, big ? 20 : 0);
    put_bytes(z, name, name_len);
    if (big) {
        put16(z, 0x0001);
        put16(z, 16);
        put64(z, size);
        put64(z, compressed);
    }
    return z->failed ? -1 : 0;
}

int zips_begin(ZipStream *z, const char *name) {
    if (z->failed || z->open) {
        fail(z, 0);
        return -1;
    }
    if (local_header(z, name, 8, FLAG_DESCRIPTOR | FLAG_UTF8, 0, 0, 0) < 0) return -1;
    if (!z->zs_ready) {
        memset(&z->zs, 0, sizeof z->zs);
        if (deflateInit2(&z->zs, DEFLATE_LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK) {
            fail(z, ENOMEM);
            return -1;
        }
        z->zs_ready = 1;
    } else if (deflateReset(&z->zs) != Z_OK) {
        fail(z, 0);
        return -1;
    }
    z->open = 1;
    z->crc = 0;
    z->size = 0;
    z->data_start = z->offset;
    return 0;
}

// Runs deflate over the input until it is taken (or, finishing, until the
// stream ends), straight into the output buffer.
static int pump(ZipStream *z, int flush) {
    for (;;) {
        if (z->out_length == OUT_BUFFER && flush_out(z) < 0) return -1;
        size_t room = OUT_BUFFER - z->out_length;
        z->zs.next_out = z->out + z->out_length;
        z->zs.avail_out = (uInt)room;
        int rc = deflate(&z->zs, flush);
        size_t produced = room - z->zs.avail_out;
        z->out_length += produced;
        z->offset += produced;
        if (rc == Z_STREAM_END) return 0;
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            fail(z, 0);
            return -1;
        }
        if (flush == Z_NO_FLUSH && z->zs.avail_in == 0) return 0;
    }
}

static int deflate_bytes(ZipStream *z, const void *data, size_t n) {
    if (z->failed || !z->open) {
        fail(z, 0);
        return -1;
    }
    const unsigned char *p = (const unsigned char *)data;
    // zlib counts in 32 bits: large writes go in steps.
    while (n) {
        uInt step = n > (1u << 30) ? (1u << 30) : (uInt)n;
        z->crc = (uint32_t)crc32(z->crc, p, step);
        z->size += step;
        z->zs.next_in = (Bytef *)p;
        z->zs.avail_in = step;
        if (pump(z, Z_NO_FLUSH) < 0) return -1;
        p += step;
        n -= step;
    }
    return 0;
}

// Deflates the queue's first piece when nobody else is; called with the
// lock held, which it lets go meanwhile. 1 when it ran one.
static int run_one(ZipStream *z) {
    if (z->deflating || !z->head) return 0;
    PendingPiece *p = z->head;
    z->head = p->next;
    if (!z->head) z->tail = nullptr;
    z->queued--;
    z->deflating = 1;
    pthread_mutex_unlock(&z->lock);
    if (!z->failed) deflate_bytes(z, p->base + p->offset, p->length);
    free(p->base);
    free(p);
    pthread_mutex_lock(&z->lock);
    z->deflating = 0;
    pthread_cond_broadcast(&z->changed);
    return 1;
}

static void helper_run(void *ctx) {
    ZipStream *z = (ZipStream *)ctx;
    pthread_mutex_lock(&z->lock);
    while (!z->stopping)
        if (!run_one(z)) pthread_cond_wait(&z->changed, &z->lock);
    pthread_mutex_unlock(&z->lock);
}

// Waits until every piece handed over is deflated, deflating them itself
// when no helper does.
static void drain(ZipStream *z) {
    pthread_mutex_lock(&z->lock);
    while (z->head || z->deflating)
        if (!run_one(z)) pthread_cond_wait(&z->changed, &z->lock);
    pthread_mutex_unlock(&z->lock);
}

int zips_write_owned(ZipStream *z, void *base, size_t offset, size_t n) {
    PendingPiece *p = (PendingPiece *)malloc(sizeof *p);
    if (!p || !z->open) {
        free(p);
        free(base);
        drain(z);
        fail(z, p ? 0 : ENOMEM);
        return -1;
    }
    *p = {(unsigned char *)base, offset, n, nullptr};
    if (!z->helped && pool_cores() > 1) {
        z->helped = 1;
        pool_help_begin(&z->help, 1, helper_run, z);
    }
    pthread_mutex_lock(&z->lock);
    if (z->tail) z->tail->next = p;
    else z->head = p;
    z->tail = p;
    z->queued++;
    pthread_cond_broadcast(&z->changed);
    while (z->queued > MAX_QUEUED)
        if (!run_one(z)) pthread_cond_wait(&z->changed, &z->lock);
    int failed = z->deflating ? 0 : z->failed;
    pthread_mutex_unlock(&z->lock);
    return failed ? -1 : 0;
}

int zips_write(ZipStream *z, const void *data, size_t n) {
    drain(z);
    return deflate_bytes(z, data, n);
}

int zips_end(ZipStream *z) {
    drain(z);
    if (z->failed || !z->open) {
        fail(z, 0);
        return -1;
    }
    z->zs.next_in = nullptr;
    z->zs.avail_in = 0;
    if (pump(z, Z_FINISH) < 0) return -1;
    z->open = 0;
    CentralEntry *e = &z->entries[z->entry_count - 1];
    e->crc = z->crc;
    e->size = z->size;
    e->compressed = z->offset - z->data_start;
    put32(z, SIG_DESCRIPTOR);
    put32(z, e->crc);
    put64(z, e->compressed);
    put64(z, e->size);
    return z->failed ? -1 : 0;
}

int zips_add_raw(ZipStream *z, const char *name, uint16_t method, uint32_t crc, uint64_t size,
                 const void *compressed, uint64_t compressed_size) {
    drain(z);
    if (z->open) {
        fail(z, 0);
        return -1;
    }
    if (local_header(z, name, method, FLAG_UTF8, crc, size, compressed_size) < 0) return -1;
    put_bytes(z, compressed, (size_t)compressed_size);
    return z->failed ? -1 : 0;
}

static void central_directory(ZipStream *z) {
    uint64_t start = z->offset;
    for (uint32_t i = 0; i < z->entry_count && !z->failed; i++) {
        const CentralEntry *e = &z->entries[i];
        // Once one field needs them, all three take the Zip64 fields:
        // readers differ in which of them they look for.
        int big = needs_zip64(e->size) || needs_zip64(e->compressed) || needs_zip64(e->offset);
        int big_size = big, big_comp = big, big_offset = big;
        uint16_t extra = (uint16_t)(8 * (big_size + big_comp + big_offset));
        uint16_t version = extra ? VERSION_ZIP64 : VERSION_DEFLATE;
        size_t name_len = strlen(e->name);
        put32(z, SIG_CENTRAL);
        put16(z, version);  // made by: MS-DOS attributes
        put16(z, version);
        put16(z, e->flags);
        put16(z, e->method);
        put16(z, z->dos_time);
        put16(z, z->dos_date);
        put32(z, e->crc);
        put32(z, big_comp ? (uint32_t)U32_LIMIT : (uint32_t)e->compressed);
        put32(z, big_size ? (uint32_t)U32_LIMIT : (uint32_t)e->size);
        put16(z, (uint32_t)name_len);
        put16(z, extra ? extra + 4u : 0u);
        put16(z, 0);  // comment
        put16(z, 0);  // disk
        put16(z, 0);  // internal attributes
        put32(z, 0);  // external attributes
        put32(z, big_offset ? (uint32_t)U32_LIMIT : (uint32_t)e->offset);
        put_bytes(z, e->name, name_len);
        if (extra) {
            // The fields that overflowed, in this fixed order.
            put16(z, 0x0001);
            put16(z, extra);
            if (big_size) put64(z, e->size);
            if (big_comp) put64(z, e->compressed);
            if (big_offset) put64(z, e->offset);
        }
    }
    uint64_t size = z->offset - start;
    uint64_t count = z->entry_count;
    int big_size = needs_zip64(size), big_start = needs_zip64(start);
    if (count >= 0xFFFF || big_size || big_start) {
        uint64_t end64 = z->offset;
        put32(z, SIG_END64);
        put64(z, 44);
        put16(z, VERSION_ZIP64);
        put16(z, VERSION_ZIP64);
        put32(z, 0);
        put32(z, 0);
        put64(z, count);
        put64(z, count);
        put64(z, size);
        put64(z, start);
        put32(z, SIG_LOCATOR64);
        put32(z, 0);
        put64(z, end64);
        put32(z, 1);
    }
    put32(z, SIG_END);
    put16(z, 0);
    put16(z, 0);
    put16(z, count >= 0xFFFF ? 0xFFFFu : (uint32_t)count);
    put16(z, count >= 0xFFFF ? 0xFFFFu : (uint32_t)count);
    put32(z, big_size ? (uint32_t)U32_LIMIT : (uint32_t)size);
    put32(z, big_start ? (uint32_t)U32_LIMIT : (uint32_t)start);
    put16(z, 0);
}

void zips_error(const ZipStream *z, ErrorInfo *err) {
    if (z->error_number == ENOMEM)
        error_set_memory(err);
    else if (z->error_number)
        error_set_errno(err, z->error_number, z->target, "ZIP write failed: %s", z->target);
    else
        error_set(err, ERROR_IO, "ZIP write failed: %s", z->target);
}

int zips_close(ZipStream *z, ErrorInfo *err) {
    drain(z);
    stop_helper(z);
    if (z->open) fail(z, 0);
    if (!z->failed) central_directory(z);
    if (!z->failed) flush_out(z);
    int rc = z->failed ? -1 : 0;
    if (rc == 0 && !z->direct) {
        // The data must be on disk before the rename makes it the workbook.
        rc = fdatasync(z->fd);
        if (rc < 0 && (errno == EINVAL || errno == EROFS)) rc = 0;
        if (rc < 0) fail(z, errno);
    }
    if (rc == 0) {
        int fd = z->fd;
        z->fd = -1;
        if (close(fd) < 0) {
            fail(z, errno);
            rc = -1;
        }
    }
    if (rc == 0 && !z->direct && rename(z->temp_path, z->target) < 0) {
        fail(z, errno);
        rc = -1;
    }
    if (rc < 0) {
        zips_error(z, err);
        zips_free(z);
        return -1;
    }
    free(z->temp_path);
    z->temp_path = nullptr;
    zips_free(z);
    return 0;
}
