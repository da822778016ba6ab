// The archive layer under the save driver: parts go in as rendered bytes,
// a finished .xlsx comes out at the target path.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "../support/error.h"

struct ZipWriter;

// Opens the temporary file next to path and an empty archive; null with
// the reason in *error_number (an errno value) when the target cannot be
// written. A target that exists and is no regular file (a device, a FIFO)
// is opened and written as it is, since renaming a file over it would
// replace it; such a save is not atomic.
ZipWriter *zipw_create(const char *path, int *error_number);
// An archive built in memory only, handed over by zipw_close_memory; null
// when memory runs out.
ZipWriter *zipw_create_memory(void);
// Queues one entry for compression. With owned set the entry takes data
// (freed with free() once compressed, or here on failure); otherwise data
// must stay alive until zipw_close.
int zipw_add(ZipWriter *w, const char *name, void *data, size_t size, int owned);
// One entry whose bytes are the segments joined in order, as a part
// rendered in pieces comes; it takes every segment's data as zipw_add does
// with owned set. They are compressed into one deflate stream of the joined
// bytes, as if they had come in one buffer.
struct ZipSegment {
    void *data;
    size_t size;
};
int zipw_add_segments(ZipWriter *w, const char *name, const ZipSegment *segments,
                      uint32_t count);
// Finishes the compression, builds the archive and moves it over the
// target; frees the writer. 0, or -1 with the error set (a replaced target
// is then untouched).
int zipw_close(ZipWriter *w, ErrorInfo *err);
// The same for a writer of zipw_create_memory: *data (malloc'ed, the
// caller frees it) and *size hold the finished archive.
int zipw_close_memory(ZipWriter *w, char **data, size_t *size, ErrorInfo *err);
// Abandons the archive and the temporary file.
void zipw_free(ZipWriter *w);
