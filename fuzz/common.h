// What the fuzz targets share: the input as a part, temporary files, and
// the load and save calls with the bounds a fuzzing run can afford.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "model/workbook.h"

// A copy of the input, NUL-terminated as the readers expect their parts.
struct FuzzPart {
    char *data;
    size_t size;
};
FuzzPart fuzz_part(const uint8_t *data, size_t size);
void fuzz_part_free(FuzzPart *p);

// A path of this process for `tag` (on a memory file system when there is
// one); the same for every input, so files are overwritten, never piled up.
const char *fuzz_temp_path(const char *tag);
// Writes the input to path; aborts when it cannot, since no later step
// would mean anything.
void fuzz_write_file(const char *path, const uint8_t *data, size_t size);

// A load bounded well below the fuzzer's memory limit. Null, with the reason
// in why, when the package is refused.
WorkbookModel *fuzz_load(const char *path, char *why, size_t why_size);
// 0, or -1 with the reason in why.
int fuzz_save(const WorkbookModel *wb, const char *path, char *why, size_t why_size);

// A broken property: says what and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fuzz_fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
