/*
 * Copies inputs into terminated buffers, hands out temporary paths, and wraps the package load and
 * save so that a failure leaves its reason as text in the caller's buffer. What would make a run
 * meaningless, such as no memory or an unwritable file, goes to fuzz_fail, which prints to stderr
 * and aborts. The path table is static and has no lock, so calls are expected from one thread.
 */
#include "common.h"
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "reader/reader.h"
#include "support/error.h"
#include "writer/writer.h"

FuzzPart fuzz_part(const uint8_t *data, size_t size) {
    FuzzPart p;
    // The extra byte holds the terminator and also makes an empty input ask for one byte, so null
    // can only mean failure.
    p.data = (char *)malloc(size + 1);
    if (!p.data) fuzz_fail("out of memory copying the input");
    // An empty input may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size) memcpy(p.data, data, size);
    p.data[size] = '\0';
    p.size = size;
    return p;
}

void fuzz_part_free(FuzzPart *p) {
    free(p->data);
    *p = {};
}

const char *fuzz_temp_path(const char *tag) {
    static char paths[4][512];
    static const char *tags[4];
    // Slots fill from the front, so the first free one proves the tag is new; a fifth distinct tag
    // aborts.
    for (int i = 0; i < 4; i++) {
        if (tags[i] && strcmp(tags[i], tag) == 0) return paths[i];
        if (!tags[i]) {
            const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
            snprintf(paths[i], sizeof paths[i], "%s/tabrix-fuzz-%ld-%s.xlsx", dir ? dir : "/tmp",
                     (long)getpid(), tag);
            // Only the pointer is kept: tag must outlive every later call, as a string literal
            // does.
            tags[i] = tag;
            return paths[i];
        }
    }
    fuzz_fail("too many temporary paths");
}

void fuzz_write_file(const char *path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path, "wb");
    // fclose is part of the test because buffered bytes may fail to reach the file only then.
    if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0)
        fuzz_fail("cannot write %s", path);
}

// Parts may hold at most this much at once: a small input that inflates to
// more is refused by the load's own bound, well below the fuzzer's rss limit.
static const uint64_t FUZZ_MAX_BYTES = 256ull << 20;

WorkbookModel *fuzz_load(const char *path, char *why, size_t why_size) {
    LoadOptions options = {FUZZ_MAX_BYTES, LOAD_DEFAULT_MAX_RATIO};
    ErrorInfo err = {};
    WorkbookModel *wb = package_load(path, &options, nullptr, &err);
    // The message is copied out before error_clear; an error without one is reported as lack of
    // memory.
    if (!wb) snprintf(why, why_size, "%s", err.message ? err.message : "out of memory");
    error_clear(&err);
    return wb;
}

int fuzz_save(const WorkbookModel *wb, const char *path, char *why, size_t why_size) {
    ErrorInfo err = {};
    int rc = package_save(*wb, path, &err);
    if (rc != 0) snprintf(why, why_size, "%s", err.message ? err.message : "out of memory");
    error_clear(&err);
    return rc;
}

void fuzz_fail(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    fprintf(stderr, "\n==== tabrix fuzz: ");
    vfprintf(stderr, fmt, args);
    fprintf(stderr, "\n");
    va_end(args);
    abort();
}
