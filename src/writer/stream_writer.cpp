// The streaming workbook writer. A sheet's part is written in three pieces:
// what write_worksheet puts before <sheetData> for the sheet as it stands
// when its first row comes, the rows of each batch as write_worksheet
// renders them for a sheet holding only that batch, and what it puts after
// </sheetData>. The cells of every batch thus go through the same cell
// writer as a save, and the package parts around the sheets are the ones
// a save of the same workbook makes.
#include "stream_writer.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zip.h>

#include "writer.h"
#include "zip_stream.h"
#include "../model/cells.h"
#include "../model/styles.h"
#include "../support/mem.h"

namespace {

// Cells rendered at once: large enough that the part's fixed text, which
// every batch renders again, costs nothing, small enough to stay in cache.
constexpr uint32_t BATCH_CELLS = 16384;
constexpr uint32_t NO_SHEET = UINT32_MAX;

const char SHEET_DATA_OPEN[] = "<sheetData>";
const char SHEET_DATA_CLOSE[] = "</sheetData>";

}  // namespace

struct StreamBook {
    ZipStream *zip;
    WorkbookModel *wb;
    SheetModel *batch;     // the current sheet's rows not yet written
    uint32_t current;      // the sheet rows go to, NO_SHEET before the first
    int started;           // its part has begun in the archive
    uint32_t row;          // the next row of the current sheet
    uint16_t date_style;   // for dates without a style of their own; 0 until needed
    int failed;
    char *tail;            // the current sheet's part after its rows
    size_t tail_length;
    XmlBuffer buf;
};

StreamBook *stream_book_create(const char *path, ErrorInfo *err) {
    StreamBook *sb = (StreamBook *)calloc(1, sizeof *sb);
    if (!sb) {
        error_set_memory(err);
        return nullptr;
    }
    xmlbuf_init(&sb->buf);
    sb->current = NO_SHEET;
    sb->wb = workbook_new();
    sb->batch = sheet_new("", nullptr);
    if (!sb->wb || !sb->batch) {
        error_set_memory(err);
        stream_book_free(sb);
        return nullptr;
    }
    // The save gives the style table its defaults before anything else; the
    // formats the rows add come after them, at the indexes the cells name.
    style_ensure_defaults(&sb->wb->styles);
    if (!sb->wb->styles.xf_count) {
        error_set_memory(err);
        stream_book_free(sb);
        return nullptr;
    }
    int error_number = 0;
    sb->zip = zips_create(path, &error_number);
    if (!sb->zip) {
        if (error_number == ENOMEM)
            error_set_memory(err);
        else
            error_set_errno(err, error_number, path, "Cannot create file: %s", path);
        stream_book_free(sb);
        return nullptr;
    }
    return sb;
}

void stream_book_free(StreamBook *sb) {
    if (!sb) return;
    zips_free(sb->zip);
    workbook_free(sb->wb);
    sheet_free(sb->batch);
    free(sb->tail);
    xmlbuf_free(&sb->buf);
    free(sb);
}

WorkbookModel *stream_book_model(StreamBook *sb) { return sb->wb; }
SheetModel *stream_book_rows(StreamBook *sb) { return sb->batch; }
uint32_t stream_book_row(const StreamBook *sb) { return sb->row; }

int stream_book_is_current(const StreamBook *sb, const SheetModel *sheet) {
    return sb->current != NO_SHEET && sb->wb->sheets[sb->current] == sheet;
}

int stream_book_sheet_started(const StreamBook *sb, const SheetModel *sheet) {
    for (uint32_t i = 0; i < sb->wb->sheet_count; i++)
        if (sb->wb->sheets[i] == sheet)
            return i < sb->current || (i == sb->current && (sb->started || sb->row));
    return 0;
}

static int fail_memory(StreamBook *sb, ErrorInfo *err) {
    sb->failed = 1;
    error_set_memory(err);
    return -1;
}

static int fail_write(StreamBook *sb, ErrorInfo *err) {
    sb->failed = 1;
    zips_error(sb->zip, err);
    return -1;
}

static SheetWriteContext sheet_context(StreamBook *sb, const SheetModel *sheet, int selected) {
    SheetWriteContext ctx = {};
    ctx.styles = &sb->wb->styles;
    ctx.strings = &sb->wb->shared_strings;
    ctx.default_date_style = sb->date_style ? sb->date_style : 1;
    ctx.tables = &sheet->tables;
    ctx.date1904 = (int)sb->wb->date1904;
    ctx.tab_selected = (uint8_t)selected;
    return ctx;
}

// Opens the current sheet's entry with the part up to its rows; keeps the
// rest for the end.
static int start_sheet(StreamBook *sb, ErrorInfo *err) {
    const SheetModel *sheet = sb->wb->sheets[sb->current];
    SheetWriteContext ctx = sheet_context(sb, sheet, sb->current == 0);
    write_worksheet(&sb->buf, sheet, &ctx);
    if (sb->buf.failed) return fail_memory(sb, err);
    size_t length = 0;
    char *part = xmlbuf_take(&sb->buf, &length);
    char *open = part ? (char *)memmem(part, length, SHEET_DATA_OPEN, sizeof SHEET_DATA_OPEN - 1)
                      : nullptr;
    if (!open) {
        free(part);
        return fail_memory(sb, err);
    }
    size_t head = (size_t)(open - part) + sizeof SHEET_DATA_OPEN - 1;
    // An empty sheet renders its rows as nothing: the rest follows at once.
    sb->tail_length = length - head;
    sb->tail = text_copy_n(part + head, sb->tail_length);
    char name[64];
    snprintf(name, sizeof name, "xl/worksheets/sheet%u.xml", sb->current + 1);
    int rc = sb->tail ? 0 : fail_memory(sb, err);
    if (rc == 0 && (zips_begin(sb->zip, name) < 0 || zips_write(sb->zip, part, head) < 0))
        rc = fail_write(sb, err);
    free(part);
    if (rc == 0) sb->started = 1;
    return rc;
}

static int batch_has_plain_date(const SheetModel *batch) {
    for (uint32_t i = 0; i < batch->cell_count; i++)
        if (batch->cells[i].kind == CELL_DATE && batch->cells[i].style_id == 0) return 1;
    return 0;
}

// Writes the batch's rows and empties it.
static int flush_batch(StreamBook *sb, ErrorInfo *err) {
    if (!sb->started && start_sheet(sb, err) < 0) return -1;
    SheetModel *batch = sb->batch;
    if (!batch->cell_count) return 0;
    // Dates without a style of their own show the default date format,
    // which the save would add for them; added here once, on first use.
    if (!sb->date_style && batch_has_plain_date(batch)) {
        uint16_t id = style_find_or_add_xf(&sb->wb->styles, "YYYY-MM-DD", 0, 0, 0, nullptr);
        if (!id || !style_xf_is_date(&sb->wb->styles, id)) return fail_memory(sb, err);
        sb->date_style = id;
    }
    SheetWriteContext ctx = sheet_context(sb, batch, 0);
    write_worksheet(&sb->buf, batch, &ctx);
    int rc = 0;
    if (sb->buf.failed) rc = fail_memory(sb, err);
    size_t length = 0;
    char *part = rc ? nullptr : xmlbuf_take(&sb->buf, &length);
    const char *open =
        part ? (const char *)memmem(part, length, SHEET_DATA_OPEN, sizeof SHEET_DATA_OPEN - 1) : nullptr;
    // The rows end at the last </sheetData>: cell texts are escaped, so
    // the first one could only be the part's own.
    const char *close = nullptr;
    if (open) {
        size_t n = sizeof SHEET_DATA_CLOSE - 1;
        for (const char *p = part + length - n; p > open; p--)
            if (memcmp(p, SHEET_DATA_CLOSE, n) == 0) {
                close = p;
                break;
            }
    }
    if (rc == 0 && !close) {
        free(part);
        rc = fail_memory(sb, err);
    }
    if (rc == 0) {
        // The next batch renders into as much room as this one took.
        xmlbuf_reserve(&sb->buf, length);
        size_t rows = (size_t)(open - part) + sizeof SHEET_DATA_OPEN - 1;
        if (zips_write_owned(sb->zip, part, rows, (size_t)(close - part) - rows) < 0)
            rc = fail_write(sb, err);
    }
    for (uint32_t i = 0; i < batch->cell_count; i++) cell_release(&batch->cells[i]);
    batch->cell_count = 0;
    batch->max_row = 0;
    batch->max_column = 0;
    return rc;
}

int stream_book_end_row(StreamBook *sb, ErrorInfo *err) {
    if (sb->failed) {
        error_set(err, ERROR_VALUE, "the stream writer failed and can only be closed");
        return -1;
    }
    if (sb->row < MAX_ROWS) sb->row++;
    if (sb->batch->cell_count >= BATCH_CELLS) return flush_batch(sb, err);
    return 0;
}

// Writes what is left of the current sheet and closes its entry.
static int finish_sheet(StreamBook *sb, ErrorInfo *err) {
    if (sb->current == NO_SHEET) return 0;
    if (flush_batch(sb, err) < 0) return -1;
    if (zips_write(sb->zip, sb->tail, sb->tail_length) < 0 || zips_end(sb->zip) < 0)
        return fail_write(sb, err);
    free(sb->tail);
    sb->tail = nullptr;
    sb->started = 0;
    return 0;
}

int stream_book_add_sheet(StreamBook *sb, SheetModel *sheet, ErrorInfo *err) {
    if (sb->failed) {
        sheet_free(sheet);
        error_set(err, ERROR_VALUE, "the stream writer failed and can only be closed");
        return -1;
    }
    if (finish_sheet(sb, err) < 0) {
        sheet_free(sheet);
        return -1;
    }
    int32_t index = workbook_add_sheet(sb->wb, sheet);
    if (index < 0) {
        sheet_free(sheet);
        return fail_memory(sb, err);
    }
    sb->current = (uint32_t)index;
    sb->row = 0;
    return 0;
}

// Copies every entry of the package the save made, except the sheets,
// whose parts were streamed, as it was compressed.
static int copy_package(StreamBook *sb, const char *data, size_t size, ErrorInfo *err) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *src = zip_source_buffer_create(data, size, 0, &error);
    zip_t *za = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
    if (src && !za) zip_source_free(src);
    zip_error_fini(&error);
    if (!za) return fail_memory(sb, err);
    int rc = 0;
    zip_int64_t count = zip_get_num_entries(za, 0);
    unsigned char *chunk = nullptr;
    for (zip_int64_t i = 0; rc == 0 && i < count; i++) {
        zip_stat_t st;
        if (zip_stat_index(za, (zip_uint64_t)i, 0, &st) < 0) {
            rc = fail_memory(sb, err);
            break;
        }
        unsigned n;
        char tail;
        if (sscanf(st.name, "xl/worksheets/sheet%u.xml%c", &n, &tail) == 1 && n >= 1 &&
            n <= sb->wb->sheet_count)
            continue;
        zip_file_t *f = zip_fopen_index(za, (zip_uint64_t)i, ZIP_FL_COMPRESSED);
        free(chunk);
        chunk = (unsigned char *)malloc(st.comp_size ? (size_t)st.comp_size : 1);
        if (!f || !chunk || zip_fread(f, chunk, st.comp_size) != (zip_int64_t)st.comp_size) {
            if (f) zip_fclose(f);
            rc = fail_memory(sb, err);
            break;
        }
        zip_fclose(f);
        if (zips_add_raw(sb->zip, st.name, st.comp_method, st.crc, st.size, chunk, st.comp_size) < 0)
            rc = fail_write(sb, err);
    }
    free(chunk);
    zip_discard(za);
    return rc;
}

int stream_book_close(StreamBook *sb, ErrorInfo *err) {
    int rc = sb->failed ? -1 : 0;
    if (rc < 0) error_set(err, ERROR_VALUE, "the stream writer failed earlier: nothing was written");
    if (rc == 0 && !sb->wb->sheet_count) {
        error_set(err, ERROR_VALUE, "a workbook needs at least one sheet");
        rc = -1;
    }
    if (rc == 0) rc = finish_sheet(sb, err);
    char *data = nullptr;
    size_t size = 0;
    if (rc == 0) rc = package_save_memory(*sb->wb, &data, &size, err);
    if (rc == 0) rc = copy_package(sb, data, size, err);
    free(data);
    if (rc == 0) {
        ZipStream *zip = sb->zip;
        sb->zip = nullptr;
        error_clear(err);
        rc = zips_close(zip, err);
    }
    stream_book_free(sb);
    return rc;
}
