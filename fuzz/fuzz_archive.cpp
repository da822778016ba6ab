// Whole packages through the load, and after every load that succeeds the
// round trip: the workbook saves, the saved file loads, and the second load
// shows what the first one did.
//
// An input is either a zip archive as it is (starting "PK"), which reaches
// the archive layer's handling of damaged zips, or the entries of a package
// written out as text:
//     ==> xl/workbook.xml
//     <workbook ...>...
//     ==> xl/worksheets/sheet1.xml
//     ...
// which the target stores into a zip before the load. Mutations of the
// second form land in the markup instead of in compressed bytes and
// checksums, so they reach the part readers and the save.
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <zip.h>
#include "common.h"
#include "compare.h"

static const char ENTRY_MARK[] = "==> ";

// The next entry of a text package: its name and content, both within the
// input; 0 when there is none left.
static int next_entry(const char **p, const char *end, const char **name, size_t *name_len,
                      const char **content, size_t *content_len) {
    const size_t mark = sizeof ENTRY_MARK - 1;
    const char *at = *p;
    if ((size_t)(end - at) < mark || memcmp(at, ENTRY_MARK, mark) != 0) return 0;
    at += mark;
    const char *eol = (const char *)memchr(at, '\n', (size_t)(end - at));
    if (!eol) return 0;
    *name = at;
    *name_len = (size_t)(eol - at);
    const char *body = eol + 1, *stop = end;
    for (const char *q = body; q < end; q++) {
        q = (const char *)memchr(q, '\n', (size_t)(end - q));
        if (!q) break;
        if ((size_t)(end - q - 1) >= mark && memcmp(q + 1, ENTRY_MARK, mark) == 0) {
            stop = q;
            break;
        }
    }
    *content = body;
    *content_len = (size_t)(stop - body);
    *p = stop < end ? stop + 1 : end;
    return 1;
}

// Stores the entries into a zip at path; -1 when the input names none (it
// is then no package at all) or an entry cannot be added (a name libzip
// refuses: the input is dropped, not the property).
static int write_text_package(const char *path, const uint8_t *data, size_t size) {
    int error = 0;
    zip_t *z = zip_open(path, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z) fuzz_fail("cannot create %s", path);
    const char *p = (const char *)data, *end = p + size;
    const char *name, *content;
    size_t name_len, content_len;
    int entries = 0;
    while (next_entry(&p, end, &name, &name_len, &content, &content_len)) {
        char entry_name[1024];
        if (name_len == 0 || name_len >= sizeof entry_name || memchr(name, '\0', name_len))
            continue;
        memcpy(entry_name, name, name_len);
        entry_name[name_len] = '\0';
        zip_source_t *src = zip_source_buffer(z, content, content_len, 0);
        if (!src) continue;
        zip_int64_t index = zip_file_add(z, entry_name, src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            continue;
        }
        zip_set_file_compression(z, (zip_uint64_t)index, ZIP_CM_STORE, 0);
        entries++;
    }
    if (!entries) {
        zip_discard(z);
        return -1;
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        return -1;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *input = fuzz_temp_path("in");
    const char *saved = fuzz_temp_path("saved");
    if (size >= 2 && data[0] == 'P' && data[1] == 'K') {
        fuzz_write_file(input, data, size);
    } else if (write_text_package(input, data, size) != 0) {
        return 0;
    }
    char why[2048];
    WorkbookModel *first = fuzz_load(input, why, sizeof why);
    if (!first) return 0;
    if (fuzz_save(first, saved, why, sizeof why) != 0)
        fuzz_fail("a loaded workbook does not save: %s", why);
    WorkbookModel *second = fuzz_load(saved, why, sizeof why);
    if (!second) fuzz_fail("the saved workbook does not load: %s", why);
    if (model_compare(first, second, why, sizeof why) != 0)
        fuzz_fail("the save changed the workbook: %s", why);
    workbook_free(second);
    workbook_free(first);
    unlink(saved);
    return 0;
}
