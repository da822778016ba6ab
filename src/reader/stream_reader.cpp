// The streaming sheet reader. The part is read through libzip's inflating
// reader in pieces and fed to the worksheet reader's own expat state
// machine, so every cell is read exactly as a load reads it; the cells it
// appends to a scratch sheet are handed out once their row is finished.
// The reader gets no copy of the part (its source is null): the elements a
// load keeps as written are left out, and none of them holds a value.
#include "stream_reader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zip.h>

#include "reader.h"
#include "worksheet_reader_internal.h"
#include "../model/cells.h"
#include "../support/mem.h"

using namespace wsread;

namespace {

constexpr size_t PIECE_BYTES = 256u << 10;  // inflated bytes fed to the parser at once

}  // namespace

struct StreamRows {
    WorkbookModel *wb;
    SheetModel *sheet;     // the scratch sheet the reader appends to
    SheetReader *reader;
    XML_Parser parser;
    zip_t *zip;
    zip_file_t *file;
    char *piece;
    uint32_t handed;       // cells at the front of sheet->cells handed out
    uint32_t next_row;     // rows below it were handed out
    int finished;          // the whole part was parsed
    char part[PART_NAME_SIZE];
};

// The error of a required part its reader could not read, as a load words it.
static void part_failed(ErrorInfo *err, const XmlFailure *f, const char *label, const char *part) {
    if (f->out_of_memory)
        error_set(err, ERROR_MEMORY, "Out of memory reading %s", part);
    else if (f->line)
        error_set(err, ERROR_FORMAT, "%s: line %lu, column %lu: %s", label, f->line, f->column,
                  f->reason);
    else
        error_set(err, ERROR_FORMAT, "%s%s%s", label, f->reason ? ": " : "",
                  f->reason ? f->reason : "");
}

static int extract_required(PackageArchive *a, const char *name, char **data, size_t *size,
                            ErrorInfo *err) {
    int rc = package_extract(a, name, data, size, err);
    if (rc == -1) error_set(err, ERROR_FORMAT, "Missing required entry: %s", name);
    return rc == 0 ? 0 : -1;
}

static char *part_or_default(char *found, const char *wb_part, const char *usual) {
    if (found) return found;
    char name[PART_NAME_SIZE];
    package_resolve_target(wb_part, usual, name, sizeof name);
    return text_copy(name);
}

// The workbook, its sheets' part names, the styles and the shared strings,
// read and checked as a load reads them.
static int read_workbook(PackageArchive *a, WorkbookModel *wb, ErrorInfo *err) {
    char wb_part[PART_NAME_SIZE], rels[PART_NAME_SIZE];
    WarningList ignored = {};
    int rc = package_find_workbook_part(a, wb_part, sizeof wb_part, &ignored, err);
    warning_list_free(&ignored);
    if (rc != 0) return -1;
    package_rels_name(wb_part, rels, sizeof rels);
    char *rels_data = nullptr, *data = nullptr, *styles_part = nullptr, *sst_part = nullptr;
    size_t rels_size = 0, size = 0;
    XmlFailure failure;
    if (extract_required(a, rels, &rels_data, &rels_size, err) != 0) return -1;
    rc = parse_workbook_rels(rels_data, rels_size, wb, wb_part, &styles_part, &sst_part, &failure);
    if (rc != 0) part_failed(err, &failure, "Failed to parse workbook.xml.rels", rels);
    if (rc == 0 && (rc = extract_required(a, wb_part, &data, &size, err)) == 0) {
        rc = parse_workbook(data, size, wb, &failure);
        package_release(a, data, size);
        if (rc != 0) part_failed(err, &failure, "Failed to parse workbook.xml", wb_part);
    }
    if (rc == 0) {
        rc = parse_workbook_rels(rels_data, rels_size, wb, wb_part, nullptr, nullptr, &failure);
        if (rc != 0) part_failed(err, &failure, "Failed to parse workbook rels", rels);
    }
    package_release(a, rels_data, rels_size);
    if (rc == 0) {
        styles_part = part_or_default(styles_part, wb_part, "styles.xml");
        sst_part = part_or_default(sst_part, wb_part, "sharedStrings.xml");
        if (!styles_part || !sst_part) {
            error_set(err, ERROR_MEMORY, "Out of memory reading %s", wb_part);
            rc = -1;
        }
    }
    // A styles part that cannot be read leaves the default table, as at load.
    if (rc == 0) {
        int got = package_extract(a, styles_part, &data, &size, err);
        if (got == -2) rc = -1;
        if (got == 0) {
            if (parse_styles(data, size, &wb->styles, &failure) != 0) {
                if (failure.out_of_memory) {
                    error_set(err, ERROR_MEMORY, "Out of memory reading %s", styles_part);
                    rc = -1;
                }
                style_table_free(&wb->styles);
                style_table_init(&wb->styles);
            }
            package_release(a, data, size);
        }
    }
    if (rc == 0) {
        int got = package_extract(a, sst_part, &data, &size, err);
        if (got == -2) rc = -1;
        if (got == 0) {
            if (parse_shared_strings(data, size, &wb->shared_strings, &failure) != 0) {
                part_failed(err, &failure, "Failed to parse sharedStrings.xml", sst_part);
                rc = -1;
            }
            package_release(a, data, size);
        }
    }
    free(styles_part);
    free(sst_part);
    return rc;
}

// Whether an entry name is the part name, with ASCII case folded and '\\'
// read as '/', as the load looks entries up.
static bool same_part_name(const char *entry, const char *part) {
    for (;; entry++, part++) {
        char a = *entry == '\\' ? '/' : *entry, b = *part == '\\' ? '/' : *part;
        if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
        if (a != b) return false;
        if (!a) return true;
    }
}

// Opens the sheet's entry for reading as it inflates.
static int open_part(StreamRows *s, const char *path, ErrorInfo *err) {
    int code = 0;
    s->zip = zip_open(path, ZIP_RDONLY, &code);
    zip_int64_t index = s->zip ? zip_name_locate(s->zip, s->part, 0) : -1;
    zip_int64_t count = s->zip ? zip_get_num_entries(s->zip, 0) : 0;
    for (zip_int64_t i = 0; index < 0 && i < count; i++) {
        const char *entry = zip_get_name(s->zip, (zip_uint64_t)i, ZIP_FL_ENC_RAW);
        if (entry && same_part_name(entry, s->part)) index = i;
    }
    s->file = index >= 0 ? zip_fopen_index(s->zip, (zip_uint64_t)index, 0) : nullptr;
    if (!s->file) {
        error_set(err, ERROR_FORMAT, "Cannot extract sheet: %s", s->part);
        return -1;
    }
    return 0;
}

StreamRows *stream_rows_open(const char *path, uint32_t index, const char *name,
                             ErrorInfo *err) {
    LoadOptions options = {LOAD_DEFAULT_MAX_BYTES, LOAD_DEFAULT_MAX_RATIO};
    PackageArchive *a = package_open(path, &options, err);
    if (!a) return nullptr;
    StreamRows *s = (StreamRows *)calloc(1, sizeof *s);
    if (s) {
        s->wb = workbook_new();
        s->piece = (char *)malloc(PIECE_BYTES);
    }
    if (!s || !s->wb || !s->piece) {
        package_close(a);
        stream_rows_close(s);
        error_set_memory(err);
        return nullptr;
    }
    int rc = read_workbook(a, s->wb, err);
    package_close(a);
    SheetModel *chosen = nullptr;
    if (rc == 0) {
        chosen = name ? workbook_find_sheet(s->wb, name) : workbook_sheet_at(s->wb, index);
        if (!chosen) {
            if (name) error_set(err, ERROR_VALUE, "Worksheet %s does not exist.", name);
            else error_set(err, ERROR_VALUE, "Sheet index out of range");
            rc = -1;
        }
    }
    if (rc == 0 && !chosen->part_path) {
        uint32_t at = 0;
        while (s->wb->sheets[at] != chosen) at++;
        error_set(err, ERROR_FORMAT, "Sheet %u has no path", at);
        rc = -1;
    }
    if (rc == 0) {
        snprintf(s->part, sizeof s->part, "%s", chosen->part_path);
        s->sheet = sheet_new(chosen->name, chosen->part_path);
        s->reader = s->sheet ? reader_new(s->sheet, s->wb, nullptr) : nullptr;
        s->parser = s->reader ? reader_parser(s->reader) : nullptr;
        if (!s->parser) {
            error_set_memory(err);
            rc = -1;
        }
    }
    if (rc == 0) rc = open_part(s, path, err);
    if (rc != 0) {
        stream_rows_close(s);
        return nullptr;
    }
    return s;
}

const WorkbookModel *stream_rows_model(const StreamRows *s) { return s->wb; }

void stream_rows_close(StreamRows *s) {
    if (!s) return;
    if (s->parser) XML_ParserFree(s->parser);
    reader_free(s->reader);
    if (s->file) zip_fclose(s->file);
    if (s->zip) zip_discard(s->zip);
    sheet_free(s->sheet);
    workbook_free(s->wb);
    free(s->piece);
    free(s);
}

// Drops the first n cells of the scratch sheet.
static void drop_front(SheetModel *sheet, uint32_t n) {
    if (!n) return;
    for (uint32_t i = 0; i < n; i++) cell_release(&sheet->cells[i]);
    memmove(sheet->cells, sheet->cells + n, (size_t)(sheet->cell_count - n) * sizeof *sheet->cells);
    sheet->cell_count -= n;
}

struct KeyedCell {
    uint64_t key;
    uint32_t index;
};

static int compare_keyed(const void *a, const void *b) {
    const KeyedCell *x = (const KeyedCell *)a, *y = (const KeyedCell *)b;
    if (x->key != y->key) return x->key < y->key ? -1 : 1;
    return x->index < y->index ? -1 : (x->index > y->index);
}

// Puts the cells not yet handed out in (row, column) order, keeping the
// last of each position, as a load sorts a part whose cells go backwards.
static int sort_pending(SheetModel *sheet) {
    uint32_t n = sheet->cell_count;
    if (n < 2) return 0;
    KeyedCell *keys = (KeyedCell *)malloc((size_t)n * sizeof *keys);
    CellRecord *sorted = (CellRecord *)malloc((size_t)n * sizeof *sorted);
    if (!keys || !sorted) {
        free(keys);
        free(sorted);
        return -1;
    }
    for (uint32_t i = 0; i < n; i++) keys[i] = {cell_key(&sheet->cells[i]), i};
    qsort(keys, n, sizeof *keys, compare_keyed);
    uint32_t w = 0;
    for (uint32_t i = 0; i < n; i++) {
        CellRecord *c = &sheet->cells[keys[i].index];
        if (w && cell_key(&sorted[w - 1]) == keys[i].key) {
            cell_release(&sorted[w - 1]);
            sorted[w - 1] = *c;
        } else {
            sorted[w++] = *c;
        }
    }
    memcpy(sheet->cells, sorted, (size_t)w * sizeof *sorted);
    sheet->cell_count = w;
    free(keys);
    free(sorted);
    return 0;
}

static bool in_sheet_data(const SheetReader *r) {
    switch (r->context) {
    case CTX_SHEET_DATA:
    case CTX_ROW:
    case CTX_CELL:
    case CTX_VALUE:
    case CTX_FORMULA:
    case CTX_INLINE:
        return true;
    default:
        return false;
    }
}

// Feeds the parser the next piece of the part, or its end.
static int parse_piece(StreamRows *s, ErrorInfo *err) {
    zip_int64_t n = zip_fread(s->file, s->piece, PIECE_BYTES);
    if (n < 0) {
        error_set(err, ERROR_FORMAT, "Damaged archive entry: %s", s->part);
        return -1;
    }
    XML_Status status = XML_Parse(s->parser, s->piece, (int)n, n == 0);
    if (n == 0) s->finished = 1;
    XmlFailure failure = {};
    if (status != XML_STATUS_OK) {
        XML_Error code = XML_GetErrorCode(s->parser);
        if (code == XML_ERROR_NO_MEMORY) {
            failure.out_of_memory = 1;
        } else {
            failure.line = (unsigned long)XML_GetCurrentLineNumber(s->parser);
            failure.column = (unsigned long)XML_GetCurrentColumnNumber(s->parser) + 1;
            failure.reason = XML_ErrorString(code);
        }
    }
    if (xml_finish(status == XML_STATUS_OK ? 0 : -1, s->reader->failed, &failure) != 0) {
        char label[PART_NAME_SIZE + 32];
        snprintf(label, sizeof label, "Failed to parse sheet: %s", s->part);
        part_failed(err, &failure, label, s->part);
        return -1;
    }
    return 0;
}

int stream_rows_next(StreamRows *s, const CellRecord **cells, uint32_t *count, ErrorInfo *err) {
    SheetModel *sheet = s->sheet;
    SheetReader *r = s->reader;
    for (;;) {
        // What was handed out goes, and with it the row settings and cell
        // extras read so far, which no value needs.
        drop_front(sheet, s->handed);
        s->handed = 0;
        sheet->row_count = 0;
        sheet->rows_unordered = 0;
        if (sheet->extras.count) {
            for (uint32_t i = 0; i < sheet->cell_count; i++) sheet->cells[i].extra = 0;
            cell_extra_table_free(&sheet->extras);
        }
        if (r->out_of_order) {
            if (sort_pending(sheet) < 0) {
                error_set(err, ERROR_MEMORY, "Out of memory reading %s", s->part);
                return -1;
            }
            r->out_of_order = 0;
        }
        // A cell for a row already handed out comes too late to join it:
        // links and other settings after the sheet data touch such cells.
        uint32_t late = 0;
        while (late < sheet->cell_count && sheet->cells[late].row < s->next_row) late++;
        drop_front(sheet, late);
        // Rows before the one being read are finished; all are once the
        // sheet data has ended.
        uint32_t ready = sheet->cell_count;
        if (!s->finished && in_sheet_data(r)) {
            ready = 0;
            while (ready < sheet->cell_count && sheet->cells[ready].row < r->current_row) ready++;
        }
        if (ready) {
            s->handed = ready;
            s->next_row = sheet->cells[ready - 1].row + 1;
            *cells = sheet->cells;
            *count = ready;
            return 1;
        }
        if (s->finished) return 0;
        if (parse_piece(s, err) < 0) return -1;
    }
}
