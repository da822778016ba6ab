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

#include <pthread.h>

#include "reader.h"
#include "sheet_scan.h"
#include "worksheet_reader_internal.h"
#include "../model/cells.h"
#include "../support/mem.h"
#include "../support/thread_pool.h"

using namespace wsread;

namespace {

constexpr size_t PIECE_BYTES = 128u << 10;  // inflated bytes read at once
constexpr size_t MAX_HEAD_BYTES = 16u << 20;  // before the sheet data, for the scanner to start
constexpr uint32_t BATCH_CELLS = 16384;     // finished cells handed out at once, at least
constexpr uint32_t QUEUE_BATCHES = 2;       // read ahead by the helper thread

// Finished rows on their way to the caller: a scratch sheet of their own.
struct Batch {
    SheetModel *sheet;
    Batch *next;
};

}  // namespace

// Reading runs in batches: a helper thread of the pool reads the next
// batches while the caller turns one into values. Whoever finds no batch
// queued and nobody reading reads one itself, so the rows come without a
// helper too. The parser and its sheet belong to the one thread that
// holds `reading`.
struct StreamRows {
    WorkbookModel *wb;
    SheetModel *sheet;     // the scratch sheet the reader appends to
    SheetReader *reader;
    XML_Parser parser;
    zip_t *zip;
    zip_file_t *file;
    char *buf;             // bytes read and not yet parsed from buf_pos on
    size_t buf_pos, buf_len, buf_cap;
    int mode;              // a ReadMode
    int eof;               // the entry has given its last byte
    size_t scanned;        // bytes the scanner took, which expat never saw
    char entry_name[PART_NAME_SIZE];  // the sheet's entry as the archive names it
    uint32_t next_row;     // rows below it went into a batch
    int finished;          // the whole part was parsed
    char part[PART_NAME_SIZE];

    pthread_mutex_t lock;
    pthread_cond_t changed;  // a batch was queued or taken, reading ended, or cancel
    Batch *head, *tail;      // queued batches, oldest first
    uint32_t queued;
    int reading;             // a thread is reading the next batch
    int ended;               // no batch comes any more (the end, or an error)
    int cancelled;
    ErrorInfo error;         // why reading ended early
    Batch *held;             // the caller's batch, freed on its next call
    PoolHelp help;
    int helped;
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
    if (s->file) snprintf(s->entry_name, sizeof s->entry_name, "%s",
                          zip_get_name(s->zip, (zip_uint64_t)index, ZIP_FL_ENC_RAW));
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
        pthread_mutex_init(&s->lock, nullptr);
        pthread_cond_init(&s->changed, nullptr);
        s->wb = workbook_new();
        s->buf_cap = 2 * PIECE_BYTES;
        s->buf = (char *)malloc(s->buf_cap);
    }
    if (!s || !s->wb || !s->buf) {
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

static void batch_free(Batch *b) {
    if (!b) return;
    sheet_free(b->sheet);
    free(b);
}

void stream_rows_close(StreamRows *s) {
    if (!s) return;
    if (s->helped) {
        pthread_mutex_lock(&s->lock);
        s->cancelled = 1;
        pthread_cond_broadcast(&s->changed);
        pthread_mutex_unlock(&s->lock);
        pool_help_end(&s->help);
    }
    batch_free(s->held);
    while (s->head) {
        Batch *b = s->head;
        s->head = b->next;
        batch_free(b);
    }
    error_clear(&s->error);
    pthread_cond_destroy(&s->changed);
    pthread_mutex_destroy(&s->lock);
    if (s->parser) XML_ParserFree(s->parser);
    reader_free(s->reader);
    if (s->file) zip_fclose(s->file);
    if (s->zip) zip_discard(s->zip);
    sheet_free(s->sheet);
    workbook_free(s->wb);
    free(s->buf);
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

// Where the bytes of the part go: to expat until the sheetData start tag,
// then to the scanner, then (once the scanner hands over, or when it
// cannot start) to expat for the rest.
enum ReadMode : int { MODE_HEAD, MODE_SCAN, MODE_EXPAT };

// Room in the buffer for one more piece after the bytes kept; -1 when
// memory runs out.
static int buffer_room(StreamRows *s) {
    if (s->buf_pos) {
        memmove(s->buf, s->buf + s->buf_pos, s->buf_len - s->buf_pos);
        s->buf_len -= s->buf_pos;
        s->buf_pos = 0;
    }
    if (s->buf_cap - s->buf_len >= PIECE_BYTES) return 0;
    size_t cap = s->buf_cap * 2 > s->buf_len + PIECE_BYTES ? s->buf_cap * 2 : s->buf_len + PIECE_BYTES;
    char *p = (char *)realloc(s->buf, cap);
    if (!p) return -1;
    s->buf = p;
    s->buf_cap = cap;
    return 0;
}

// Reads the next piece behind the bytes kept; -1 with err set.
static int read_more(StreamRows *s, ErrorInfo *err) {
    if (buffer_room(s) < 0) {
        error_set(err, ERROR_MEMORY, "Out of memory reading %s", s->part);
        return -1;
    }
    zip_int64_t n = zip_fread(s->file, s->buf + s->buf_len, PIECE_BYTES);
    if (n < 0) {
        error_set(err, ERROR_FORMAT, "Damaged archive entry: %s", s->part);
        return -1;
    }
    s->buf_len += (size_t)n;
    if (n == 0) s->eof = 1;
    return 0;
}

static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the sheetData start tag among the bytes read: 1 with *open_end
// set, 0 when more bytes are needed, -1 when the scanner cannot start
// (declarations, comments or processing instructions before it, an empty
// sheetData, or a head too long to hold). What expat reads first cannot
// then change what the content means.
static int find_data_start(const char *data, size_t size, size_t *open_end) {
    const char *p = data, *end = data + size;
    if (size >= 3 && memcmp(data, "\xEF\xBB\xBF", 3) == 0) p += 3;
    bool first = true;
    while (p < end) {
        const char *lt = (const char *)memchr(p, '<', (size_t)(end - p));
        if (!lt || lt + 1 >= end) break;
        char c = lt[1];
        if (c == '!' || (c == '?' && !(first && lt == p))) return -1;
        first = false;
        const char *name = lt + 1, *q = name;
        while (q < end && !blank(*q) && *q != '>' && *q != '/') q++;
        if (q >= end) break;
        const char *local = name;
        for (const char *k = name; k < q; k++)
            if (*k == ':') local = k + 1;
        if (c != '?' && c != '/' && q - local == 9 && memcmp(local, "sheetData", 9) == 0) {
            char quote = 0;
            for (; q < end; q++) {
                if (quote) {
                    if (*q == quote) quote = 0;
                } else if (*q == '"' || *q == '\'') {
                    quote = *q;
                } else if (*q == '>') {
                    if (q[-1] == '/') return -1;
                    *open_end = (size_t)(q + 1 - data);
                    return 1;
                }
            }
            break;
        }
        p = lt + 1;
    }
    return size > MAX_HEAD_BYTES ? -1 : 0;
}

static int parse_failed(StreamRows *s, XML_Status status, ErrorInfo *err);

// Hands bytes to expat; final with the last of them.
static int expat_take(StreamRows *s, const char *data, size_t n, bool final, ErrorInfo *err) {
    XML_Status status = XML_Parse(s->parser, data, (int)n, final);
    if (final) s->finished = 1;
    return parse_failed(s, status, err);
}

// Moves the parse on by what one more piece of the part allows.
static int parse_step(StreamRows *s, ErrorInfo *err) {
    if (s->mode == MODE_EXPAT) {
        s->buf_pos = s->buf_len = 0;
        if (read_more(s, err) < 0) return -1;
        return expat_take(s, s->buf, s->buf_len, s->eof, err);
    }
    if (read_more(s, err) < 0) return -1;
    SheetReader *r = s->reader;
    if (s->mode == MODE_HEAD) {
        size_t open_end = 0;
        int found = sheet_scan_enabled() ? find_data_start(s->buf, s->buf_len, &open_end) : -1;
        if (found == 0 && !s->eof) return 0;
        if (found <= 0) {
            s->mode = MODE_EXPAT;
            return expat_take(s, s->buf, s->buf_len, s->eof, err);
        }
        if (expat_take(s, s->buf, open_end, false, err) < 0) return -1;
        s->buf_pos = open_end;
        s->mode = r->context == CTX_SHEET_DATA && !r->skip_depth ? MODE_SCAN : MODE_EXPAT;
        if (s->mode == MODE_EXPAT)
            return expat_take(s, s->buf + open_end, s->buf_len - open_end, s->eof, err);
    }
    const char *stop = s->buf + s->buf_pos;
    ScanStop how = sheet_scan(r, s->buf + s->buf_pos, s->buf + s->buf_len, s->eof, &stop);
    s->scanned += (size_t)(stop - (s->buf + s->buf_pos));
    s->buf_pos = (size_t)(stop - s->buf);
    if (r->failed) return parse_failed(s, XML_STATUS_OK, err);
    if (how == SCAN_MORE) return 0;
    if (how == SCAN_EXPAT || s->eof) {
        s->mode = MODE_EXPAT;
        return expat_take(s, s->buf + s->buf_pos, s->buf_len - s->buf_pos, s->eof, err);
    }
    return 0;
}

// Where a plain parse of the whole part fails: expat's line count misses
// what the scanner took, so the part is read once more from its start.
static void locate_failure(StreamRows *s, XmlFailure *failure) {
    zip_int64_t index = zip_name_locate(s->zip, s->entry_name, 0);
    zip_file_t *f = index >= 0 ? zip_fopen_index(s->zip, (zip_uint64_t)index, 0) : nullptr;
    XML_Parser p = f ? XML_ParserCreate("UTF-8") : nullptr;
    if (!p) {
        if (f) zip_fclose(f);
        return;
    }
    XML_Status status = XML_STATUS_OK;
    while (status == XML_STATUS_OK) {
        zip_int64_t n = zip_fread(f, s->buf, s->buf_cap < PIECE_BYTES ? s->buf_cap : PIECE_BYTES);
        if (n < 0) break;
        status = XML_Parse(p, s->buf, (int)n, n == 0);
        if (n == 0) break;
    }
    if (status != XML_STATUS_OK) {
        failure->line = (unsigned long)XML_GetCurrentLineNumber(p);
        failure->column = (unsigned long)XML_GetCurrentColumnNumber(p) + 1;
        failure->reason = XML_ErrorString(XML_GetErrorCode(p));
    }
    XML_ParserFree(p);
    zip_fclose(f);
}

// The load's error for a part that did not parse, or 0 when it did.
static int parse_failed(StreamRows *s, XML_Status status, ErrorInfo *err) {
    XmlFailure failure = {};
    if (status != XML_STATUS_OK) {
        XML_Error code = XML_GetErrorCode(s->parser);
        if (code == XML_ERROR_NO_MEMORY) {
            failure.out_of_memory = 1;
        } else if (s->scanned) {
            locate_failure(s, &failure);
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

// Parses on until at least a batch of rows is finished, and moves them
// into a batch of their own; null at the end or (with err set) on failure.
// Runs on the thread that holds `reading`.
static Batch *read_batch(StreamRows *s, ErrorInfo *err) {
    SheetReader *r = s->reader;
    for (;;) {
        SheetModel *sheet = s->sheet;
        if (r->out_of_order) {
            if (sort_pending(sheet) < 0) {
                error_set(err, ERROR_MEMORY, "Out of memory reading %s", s->part);
                return nullptr;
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
        if (ready >= BATCH_CELLS || (s->finished && ready)) {
            // The batch keeps the sheet; the rest of its cells, the row
            // being read, go on in a fresh one.
            Batch *b = (Batch *)calloc(1, sizeof *b);
            SheetModel *rest = sheet_new("", nullptr);
            uint32_t left = sheet->cell_count - ready;
            if (!b || !rest || sheet_reserve_cells(rest, left > BATCH_CELLS ? left : BATCH_CELLS) < 0) {
                free(b);
                sheet_free(rest);
                error_set(err, ERROR_MEMORY, "Out of memory reading %s", s->part);
                return nullptr;
            }
            memcpy(rest->cells, sheet->cells + ready, (size_t)left * sizeof *sheet->cells);
            for (uint32_t i = 0; i < left; i++) rest->cells[i].extra = 0;  // no value needs them
            rest->cell_count = left;
            sheet->cell_count = ready;
            s->next_row = sheet->cells[ready - 1].row + 1;
            s->sheet = rest;
            r->sheet = rest;
            b->sheet = sheet;
            return b;
        }
        if (s->finished) return nullptr;
        if (parse_step(s, err) < 0) return nullptr;
    }
}

// Reads one batch and queues it; called and returns with the lock held.
static void read_and_queue(StreamRows *s) {
    s->reading = 1;
    pthread_mutex_unlock(&s->lock);
    ErrorInfo err = {};
    Batch *b = read_batch(s, &err);
    pthread_mutex_lock(&s->lock);
    s->reading = 0;
    if (b) {
        if (s->tail) s->tail->next = b;
        else s->head = b;
        s->tail = b;
        s->queued++;
    } else {
        s->ended = 1;
        error_move(&s->error, &err);
    }
    pthread_cond_broadcast(&s->changed);
}

static void helper_run(void *ctx) {
    StreamRows *s = (StreamRows *)ctx;
    pthread_mutex_lock(&s->lock);
    while (!s->cancelled && !s->ended) {
        if (s->queued >= QUEUE_BATCHES || s->reading) {
            pthread_cond_wait(&s->changed, &s->lock);
            continue;
        }
        read_and_queue(s);
    }
    pthread_mutex_unlock(&s->lock);
}

int stream_rows_next(StreamRows *s, const CellRecord **cells, uint32_t *count, ErrorInfo *err) {
    batch_free(s->held);
    s->held = nullptr;
    if (!s->helped && pool_cores() > 1) {
        s->helped = 1;
        pool_help_begin(&s->help, 1, helper_run, s);
    }
    pthread_mutex_lock(&s->lock);
    for (;;) {
        if (s->head) {
            Batch *b = s->head;
            s->head = b->next;
            if (!s->head) s->tail = nullptr;
            s->queued--;
            pthread_cond_broadcast(&s->changed);
            pthread_mutex_unlock(&s->lock);
            s->held = b;
            *cells = b->sheet->cells;
            *count = b->sheet->cell_count;
            return 1;
        }
        if (s->ended) break;
        if (s->reading) pthread_cond_wait(&s->changed, &s->lock);
        else read_and_queue(s);
    }
    int rc = error_is_set(&s->error) ? -1 : 0;
    if (rc) error_move(err, &s->error);
    pthread_mutex_unlock(&s->lock);
    return rc;
}
