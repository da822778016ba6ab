// The Arrow C data interface: the three records that cross a module boundary
// when Arrow columns are handed over without a copy. Their layout is a fixed,
// published ABI, so any consumer (pyarrow, polars, pandas) reads them as laid
// out here; nothing of theirs is needed to build. Only the fields' order,
// types and the flag values matter; do not reorder or add fields.
//
// Ownership: whoever holds a record with a non-null `release` owns it and must
// call `release(record)` once; release frees what the record owns and sets
// `release` to null. A moved record is copied bit for bit and the source's
// `release` set to null. The Python capsule names are fixed too:
// "arrow_schema", "arrow_array" and "arrow_array_stream".
#pragma once

#include <stdint.h>

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

// ArrowSchema.flags
#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

// One type: `format` is a short type code ("g" float64, "l" int64, "b" bool,
// "u" utf8, "U" large utf8, "tsu:" timestamp in microseconds without a time
// zone, "n" null, "+s" struct), children for nested types.
struct ArrowSchema {
    const char *format;
    const char *name;
    const char *metadata;
    int64_t flags;
    int64_t n_children;
    struct ArrowSchema **children;
    struct ArrowSchema *dictionary;
    void (*release)(struct ArrowSchema *);
    void *private_data;
};

// One array of `length` values: buffers[0] is the validity bitmap (bit set =
// valid, may be null when null_count == 0), then the type's buffers (values;
// offsets then bytes for strings). Buffers are 8-byte aligned by convention;
// 64-byte alignment is preferred but not required.
struct ArrowArray {
    int64_t length;
    int64_t null_count;
    int64_t offset;
    int64_t n_buffers;
    int64_t n_children;
    const void **buffers;
    struct ArrowArray **children;
    struct ArrowArray *dictionary;
    void (*release)(struct ArrowArray *);
    void *private_data;
};

#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

// A pull stream of struct arrays sharing one schema. Callbacks return 0 or an
// errno value; get_next sets out->release to null at the end of the stream;
// get_last_error's text lives until the next call on the stream.
struct ArrowArrayStream {
    int (*get_schema)(struct ArrowArrayStream *, struct ArrowSchema *out);
    int (*get_next)(struct ArrowArrayStream *, struct ArrowArray *out);
    const char *(*get_last_error)(struct ArrowArrayStream *);
    void (*release)(struct ArrowArrayStream *);
    void *private_data;
};

#endif  // ARROW_C_STREAM_INTERFACE
