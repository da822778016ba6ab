// ws.to_arrow(): the values iter_rows(values_only=True) gives, as Arrow
// columns built straight from the cell records, handed to pyarrow, polars or
// pandas through the Arrow PyCapsule interface without a copy and without
// any of them needed here.
// The table and its hand-over are in arrow_table.cpp.
#include "arrow_export.h"

#include <math.h>
#include <string.h>

#include "../support/mem.h"
#include "../support/xmlscan.h"
#include "../support/thread_pool.h"
#include "arrow_table.h"
#include "convert.h"

namespace {

// What a cell's value is as iter_rows returns it.
enum ValueClass : uint8_t {
    VALUE_NULL,
    VALUE_FLOAT,
    VALUE_BOOL,
    VALUE_STRING,     // shared and inline strings, error codes
    VALUE_TIMESTAMP,  // date or datetime
    VALUE_TIME,       // time of day
    VALUE_DURATION,   // timedelta
};

// TYPE_MIXED holds each value's str(), as a string column.
enum ColumnType : uint8_t {
    TYPE_NULL,
    TYPE_FLOAT,
    TYPE_INT,
    TYPE_BOOL,
    TYPE_STRING,
    TYPE_TIMESTAMP,
    TYPE_TIME,
    TYPE_DURATION,
    TYPE_MIXED,
};

struct CellValue {
    uint8_t cls;         // a ValueClass
    int32_t boolean;
    double number;       // VALUE_FLOAT
    int64_t micros;      // VALUE_TIMESTAMP (since 1970), VALUE_TIME, VALUE_DURATION
    const char *text;    // VALUE_STRING: the model's bytes, NUL-terminated
};

}  // namespace

// ---- reading cell values ----

namespace {

struct Builder {
    const WorkbookModel *wb;
    // Per style id below parts_count: what its number format shows, worked
    // out before the tasks start so that they only read it.
    int8_t *parts;
    uint32_t parts_count;
    // Per string id: 0 unchecked, 1 valid UTF-8, 2 not. Tasks may check the
    // same string at once: the byte is read and written atomically, and
    // both write the same value.
    uint8_t *sst_state;
    DateValue epoch;
};

}  // namespace

static int builder_init(Builder *b, const WorkbookModel *wb) {
    const StyleTable *styles = &wb->styles;
    uint32_t n = (styles->xf_count > styles->indexed_xf_count ? styles->xf_count
                                                              : styles->indexed_xf_count) + 1;
    if (n > UINT16_MAX + 1u) n = UINT16_MAX + 1u;
    *b = Builder{wb, nullptr, n, nullptr, date_from_serial(wb->date1904, 0.0)};
    b->parts = (int8_t *)calloc(n, 1);
    b->sst_state = (uint8_t *)calloc(wb->shared_strings.count + 1, 1);
    if (!b->parts || !b->sst_state) return -1;
    for (uint32_t id = 1; id < n; id++)
        b->parts[id] = (int8_t)style_format_parts(styles, (uint16_t)id);
    return 0;
}

static void builder_free(Builder *b) {
    free(b->parts);
    free(b->sst_state);
}

static int builder_parts(const Builder *b, uint16_t style_id) {
    if (!style_id) return 0;
    if (style_id < b->parts_count) return b->parts[style_id];
    return style_format_parts(&b->wb->styles, style_id);
}

static constexpr double MICROS_PER_DAY = 86400e6;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
static int64_t days_from_civil(int64_t y, uint32_t m, uint32_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    uint32_t yoe = (uint32_t)(y - era * 400);
    uint32_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468;
}

static int64_t micros_of_day(const DateValue *d) {
    return ((int64_t)d->hour * 3600 + (int64_t)d->minute * 60 + d->second) * 1000000 +
           (int64_t)d->microsecond;
}

// A count of days shown as elapsed time, with cell_to_python's limits: past
// them the value stays a number.
static void duration_value(double days, CellValue *v) {
    if (days > -1e8 && days < 1e8) {
        v->cls = VALUE_DURATION;
        v->micros = llround(days * MICROS_PER_DAY);
    } else {
        v->cls = VALUE_FLOAT;
        v->number = days;
    }
}

// The class and payload of the value cell_to_python makes of a record, by
// the same rules.
static void classify(const Builder *b, const CellRecord *c, CellValue *v) {
    v->cls = VALUE_NULL;
    switch (c->kind) {
    case CELL_NUMBER:
        if (c->style_id && (builder_parts(b, c->style_id) & FORMAT_ELAPSED)) {
            duration_value(c->value.number, v);
        } else {
            v->cls = VALUE_FLOAT;
            v->number = c->value.number;
        }
        return;
    case CELL_SHARED_STRING:
        v->text = sst_get(&b->wb->shared_strings, c->value.string_id);
        if (v->text) v->cls = VALUE_STRING;
        return;
    case CELL_BOOLEAN:
        v->cls = VALUE_BOOL;
        v->boolean = c->value.boolean;
        return;
    case CELL_ERROR:
    case CELL_INLINE_STRING:
        v->text = c->value.text;
        if (v->text) v->cls = VALUE_STRING;
        return;
    case CELL_DATE: {
        const DateValue *d = &c->value.date;
        int parts = builder_parts(b, c->style_id);
        if (parts & FORMAT_ELAPSED) {
            duration_value(date_to_serial(d, b->wb->date1904), v);
            return;
        }
        if ((parts & FORMAT_SHOWS_TIME) && !(parts & FORMAT_SHOWS_DATE) &&
            d->year == b->epoch.year && d->month == b->epoch.month && d->day == b->epoch.day) {
            v->cls = VALUE_TIME;
            v->micros = micros_of_day(d);
            return;
        }
        v->cls = VALUE_TIMESTAMP;
        int64_t days = days_from_civil(d->year, d->month ? d->month : 1, d->day ? d->day : 1);
        v->micros = days * 86400000000LL + micros_of_day(d);
        return;
    }
    default:
        return;
    }
}

static bool fits_int64(double d) {
    return d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == trunc(d);
}

// Python decodes model texts with replacement of what is no UTF-8; Arrow
// strings must be UTF-8. Eight ASCII bytes at a time, then by sequence, with
// Python's rules (no overlong forms, no surrogates, nothing past U+10FFFF).
static bool utf8_valid(const unsigned char *s, size_t n) {
    size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            uint64_t x;
            memcpy(&x, s + i, 8);
            if (!(x & 0x8080808080808080ULL)) {
                i += 8;
                continue;
            }
        }
        if (s[i] < 0x80) {
            i++;
            continue;
        }
        uint32_t cp;
        size_t len = utf8_get(s + i, n - i, &cp);
        if (!len) return false;
        i += len;
    }
    return true;
}

// ---- filling columns ----

static void set_bit(uint8_t *bits, int64_t i) { bits[i >> 3] |= (uint8_t)(1u << (i & 7)); }

// Called with room short of n more bytes; doubles, or starts at 4 KiB.
static int column_grow_bytes(ExportColumn *c, size_t n) {
    size_t cap = c->bytes_capacity ? c->bytes_capacity : 4096;
    while (cap - c->bytes_size < n) {
        if (cap > SIZE_MAX / 2) return -1;
        cap *= 2;
    }
    char *p = (char *)realloc(c->bytes, cap);
    if (!p) return -1;  // c->bytes is still valid
    c->bytes = p;
    c->bytes_capacity = cap;
    return 0;
}

// Rows come in ascending order: the rows skipped since the last text are
// missing and end where it ended.
static int column_append_text(ExportColumn *c, int64_t row, const char *text, size_t n) {
    int64_t *offsets = (int64_t *)c->values;
    for (int64_t k = c->filled; k < row; k++) offsets[k + 1] = (int64_t)c->bytes_size;
    if (c->bytes_capacity - c->bytes_size < n && column_grow_bytes(c, n) < 0) return -1;
    if (n) memcpy(c->bytes + c->bytes_size, text, n);
    c->bytes_size += n;
    offsets[row + 1] = (int64_t)c->bytes_size;
    c->filled = row + 1;
    return 0;
}

// The UTF-8 of a str; -1 with the exception set.
static int column_append_str(ExportColumn *c, int64_t row, PyObject *s) {
    Py_ssize_t n = 0;
    const char *u = PyUnicode_AsUTF8AndSize(s, &n);
    if (!u) return -1;
    if (column_append_text(c, row, u, (size_t)n) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

// Whether a text of the model is UTF-8; shared strings are checked once.
static bool model_text_valid(Builder *b, const CellRecord *rec, const char *text, size_t n) {
    if (rec->kind != CELL_SHARED_STRING) return utf8_valid((const unsigned char *)text, n);
    uint8_t *state = &b->sst_state[rec->value.string_id];
    uint8_t known = __atomic_load_n(state, __ATOMIC_RELAXED);
    if (!known) {
        known = utf8_valid((const unsigned char *)text, n) ? 1 : 2;
        __atomic_store_n(state, known, __ATOMIC_RELAXED);
    }
    return known == 1;
}

// Text the model holds, replaced as Python decodes it where it is no UTF-8.
static int column_append_model_text(Builder *b, ExportColumn *c, int64_t row,
                                    const CellRecord *rec, const char *text) {
    size_t n = strlen(text);
    if (model_text_valid(b, rec, text, n)) {
        if (column_append_text(c, row, text, n) < 0) {
            PyErr_NoMemory();
            return -1;
        }
        return 0;
    }
    PyObject *s = PyUnicode_DecodeUTF8(text, (Py_ssize_t)n, "replace");
    if (!s) return -1;
    int rc = column_append_str(c, row, s);
    Py_DECREF(s);
    return rc;
}

// The str() of the value iter_rows gives, for a column of several kinds.
static int column_append_mixed(ExportColumn *c, int64_t row, const CellRecord *rec,
                               const WorkbookModel *wb) {
    PyObject *v = cell_to_python(rec, wb);
    if (!v) return -1;
    PyObject *s = PyUnicode_Check(v) ? Py_NewRef(v) : PyObject_Str(v);
    Py_DECREF(v);
    if (!s) return -1;
    int rc = column_append_str(c, row, s);
    Py_DECREF(s);
    return rc;
}

static int fill_value(Builder *b, ExportColumn *c, int64_t row, const CellRecord *rec,
                      const CellValue *v) {
    switch (c->type) {
    case TYPE_FLOAT:
        ((double *)c->values)[row] = v->number;
        break;
    case TYPE_INT:
        ((int64_t *)c->values)[row] = (int64_t)v->number;
        break;
    case TYPE_BOOL:
        if (v->boolean) set_bit((uint8_t *)c->values, row);
        break;
    case TYPE_TIMESTAMP:
    case TYPE_TIME:
    case TYPE_DURATION:
        ((int64_t *)c->values)[row] = v->micros;
        break;
    case TYPE_STRING:
        if (column_append_model_text(b, c, row, rec, v->text) < 0) return -1;
        break;
    case TYPE_MIXED:
        if (column_append_mixed(c, row, rec, b->wb) < 0) return -1;
        break;
    default:
        return 0;
    }
    set_bit(c->validity, row);
    c->valid++;
    return 0;
}

static const char *type_format(uint8_t type) {
    switch (type) {
    case TYPE_FLOAT: return "g";
    case TYPE_INT: return "l";
    case TYPE_BOOL: return "b";
    case TYPE_STRING:
    case TYPE_MIXED: return "u";
    case TYPE_TIMESTAMP: return "tsu:";
    case TYPE_TIME: return "ttu";
    case TYPE_DURATION: return "tDu";
    default: return "n";
    }
}

// One kind of value (nulls aside) gives its type; several give strings.
static uint8_t column_type(uint32_t mask, bool integral, int integers) {
    mask &= ~(1u << VALUE_NULL);
    switch (mask) {
    case 0: return TYPE_NULL;
    case 1u << VALUE_FLOAT: return integers && integral ? TYPE_INT : TYPE_FLOAT;
    case 1u << VALUE_BOOL: return TYPE_BOOL;
    case 1u << VALUE_STRING: return TYPE_STRING;
    case 1u << VALUE_TIMESTAMP: return TYPE_TIMESTAMP;
    case 1u << VALUE_TIME: return TYPE_TIME;
    case 1u << VALUE_DURATION: return TYPE_DURATION;
    default: return TYPE_MIXED;
    }
}

static int column_allocate(ExportColumn *c, int64_t rows) {
    size_t n = (size_t)rows;
    size_t bit_bytes = (n + 7) / 8 + 1;
    c->format = type_format(c->type);
    if (c->type == TYPE_NULL) {
        c->null_count = rows;
        c->n_buffers = 0;
        return 0;
    }
    c->validity = (uint8_t *)calloc(bit_bytes, 1);
    if (!c->validity) return -1;
    if (c->type == TYPE_BOOL) {
        c->values = calloc(bit_bytes, 1);
    } else if (c->type == TYPE_STRING || c->type == TYPE_MIXED) {
        c->values = calloc(n + 1, sizeof(int64_t));
        if (c->values && column_grow_bytes(c, 1) < 0) return -1;
    } else {
        c->values = calloc(n ? n : 1, sizeof(int64_t));
    }
    return c->values ? 0 : -1;
}

// Missing rows at the end, offsets narrowed to 32 bits when the text fits
// (the plain string type every consumer knows), and buffers laid out.
static void column_finish(ExportColumn *c, int64_t rows) {
    if (c->type == TYPE_NULL) return;
    c->null_count = rows - c->valid;
    if (!c->null_count) {
        free(c->validity);
        c->validity = nullptr;
    }
    c->buffers[0] = c->validity;
    c->buffers[1] = c->values;
    c->n_buffers = 2;
    if (c->type != TYPE_STRING && c->type != TYPE_MIXED) return;
    int64_t *offsets = (int64_t *)c->values;
    for (int64_t k = c->filled; k < rows; k++) offsets[k + 1] = (int64_t)c->bytes_size;
    if (c->bytes_size <= (size_t)INT32_MAX) {
        // In place: entry k of 32 bits never lies past entry k of 64.
        int32_t *narrow = (int32_t *)c->values;
        for (int64_t k = 0; k <= rows; k++) narrow[k] = (int32_t)offsets[k];
    } else {
        c->format = "U";
    }
    c->buffers[2] = c->bytes;
    c->n_buffers = 3;
}

// ---- column names ----

// The header's values as names: text as it is, other values as their
// str(), an empty cell as its column's letters; a name met before gets
// ".1", ".2", ... until it is new. Without a header every name is letters.
static int table_set_names(ExportTable *t, PyObject *header, uint16_t first_column) {
    PyObject *seen = PySet_New(nullptr);
    if (!seen) return -1;
    int rc = -1;
    for (uint32_t j = 0; j < t->count; j++) {
        PyObject *v = header ? PyList_GET_ITEM(header, j) : Py_None;
        PyObject *base;
        if (v == Py_None || (PyUnicode_Check(v) && PyUnicode_GET_LENGTH(v) == 0)) {
            char letters[8];
            column_to_letters((uint32_t)first_column + j, letters);
            base = PyUnicode_FromString(letters);
        } else {
            base = PyObject_Str(v);
        }
        if (!base) goto done;
        PyObject *name = Py_NewRef(base);
        for (long k = 1;; k++) {
            int found = PySet_Contains(seen, name);
            if (found <= 0) {
                if (found == 0) break;
                Py_DECREF(name);
                Py_DECREF(base);
                goto done;
            }
            PyObject *next = PyUnicode_FromFormat("%U.%ld", base, k);
            if (!next) {
                Py_DECREF(name);
                Py_DECREF(base);
                goto done;
            }
            Py_SETREF(name, next);
        }
        Py_DECREF(base);
        Py_ssize_t n = 0;
        const char *u = PySet_Add(seen, name) < 0 ? nullptr : PyUnicode_AsUTF8AndSize(name, &n);
        if (u) t->columns[j].name = text_copy_n(u, (size_t)n);
        Py_DECREF(name);
        if (!u) goto done;
        if (!t->columns[j].name) {
            PyErr_NoMemory();
            goto done;
        }
    }
    rc = 0;
done:
    Py_DECREF(seen);
    return rc;
}

// ---- building ----

namespace {

// A window of the sheet, zero-based and inclusive, with iter_rows' rules.
struct ExportWindow {
    uint32_t min_row, max_row;
    uint16_t min_col, max_col;
    int empty;  // no rows or no columns
    int no_columns;
};

struct ColumnScan {
    uint32_t mask;     // 1 << ValueClass of every value seen
    bool fractional;   // a float that is no int64
    int64_t valid;     // values filled
};

// The text one task gathered for one string column, joined afterwards.
struct ChunkText {
    char *bytes;
    size_t size;
    size_t capacity;
    int64_t filled;    // rows whose end offset (within the chunk's text) is written
};

// Records [first, end) of the window, starting at a row: one task's share.
struct Chunk {
    uint32_t first, end;
    int64_t rows;       // rows it holds
    int64_t row_base;   // data row of its first row
    ColumnScan *scan;   // width entries
    ChunkText *texts;   // width entries
    int failed;         // memory ran out
};

struct BuildJob {
    Builder *b;
    const SheetModel *sheet;
    const ExportWindow *w;
    ExportTable *t;
    Chunk *chunks;
    // Per column: 1 when it is filled afterwards on this thread, with
    // Python (a mixed column, or text that is no UTF-8). Set by any task.
    uint8_t *serial;
};

}  // namespace

// Negative maximums mean the last stored row or column, maximums past the
// sheet's limits are clamped; a minimum past them or a maximum below the
// minimum gives no rows (or no columns).
static int window_from_limits(const SheetModel *sheet, long long min_row, long long max_row,
                              long long min_col, long long max_col, ExportWindow *w) {
    if (min_row < 0) {
        PyErr_SetString(PyExc_ValueError, "min_row must be >= 0");
        return -1;
    }
    if (min_col < 0) {
        PyErr_SetString(PyExc_ValueError, "min_col must be >= 0");
        return -1;
    }
    if (max_row < 0) max_row = sheet->max_row ? (long long)sheet->max_row - 1 : 0;
    if (max_col < 0) max_col = sheet->max_column ? (long long)sheet->max_column - 1 : 0;
    const long long last_row = (long long)(MAX_ROWS - 1);
    const long long last_col = (long long)(MAX_COLUMNS - 1);
    int no_rows = max_row < min_row || min_row > last_row;
    w->no_columns = max_col < min_col || min_col > last_col;
    w->empty = no_rows || w->no_columns;
    if (max_row > last_row) max_row = last_row;
    if (max_col > last_col) max_col = last_col;
    w->min_row = no_rows ? 0 : (uint32_t)min_row;
    w->max_row = no_rows ? 0 : (uint32_t)max_row;
    w->min_col = w->no_columns ? 0 : (uint16_t)min_col;
    w->max_col = w->no_columns ? 0 : (uint16_t)max_col;
    return 0;
}

// The first record at or below row.
static uint32_t first_cell_of_row(const SheetModel *sheet, uint32_t row) {
    uint32_t lo = 0, hi = sheet->cell_count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (sheet->cells[mid].row < row)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

static void set_bit_shared(uint8_t *bits, int64_t i) {
    __atomic_fetch_or(&bits[i >> 3], (uint8_t)(1u << (i & 7)), __ATOMIC_RELAXED);
}

// A task's text for row, after the rows it skipped (missing: they end
// where the last text ended). Offsets count from the chunk's first byte.
static int chunk_text_append(ChunkText *ct, int64_t *offsets, int64_t row, const char *text,
                             size_t n) {
    for (int64_t k = ct->filled; k < row; k++) offsets[k + 1] = (int64_t)ct->size;
    if (ct->capacity - ct->size < n) {
        size_t cap = ct->capacity ? ct->capacity : 4096;
        while (cap - ct->size < n) {
            if (cap > SIZE_MAX / 2) return -1;
            cap *= 2;
        }
        char *p = (char *)realloc(ct->bytes, cap);
        if (!p) return -1;
        ct->bytes = p;
        ct->capacity = cap;
    }
    if (n) memcpy(ct->bytes + ct->size, text, n);
    ct->size += n;
    offsets[row + 1] = (int64_t)ct->size;
    ct->filled = row + 1;
    return 0;
}

// First pass, one task per chunk: its rows and the kinds of its columns.
static void chunk_scan(void *ctx, uint32_t k) {
    BuildJob *job = (BuildJob *)ctx;
    Chunk *ch = &job->chunks[k];
    const ExportWindow *w = job->w;
    int64_t rows = 0;
    uint32_t last = 0;
    for (uint32_t i = ch->first; i < ch->end; i++) {
        const CellRecord *c = &job->sheet->cells[i];
        if (!rows || c->row != last) {
            rows++;
            last = c->row;
        }
        if (c->column < w->min_col || c->column > w->max_col) continue;
        ColumnScan *s = &ch->scan[c->column - w->min_col];
        CellValue v;
        classify(job->b, c, &v);
        s->mask |= 1u << v.cls;
        if (v.cls == VALUE_FLOAT && !fits_int64(v.number)) s->fractional = true;
    }
    ch->rows = rows;
}

// Second pass, one task per chunk: its rows of every column that needs no
// Python. Chunks share the bytes of bitmaps at their edges, hence atomic
// bit setting; everything else a task writes is its own.
static void chunk_fill(void *ctx, uint32_t k) {
    BuildJob *job = (BuildJob *)ctx;
    Chunk *ch = &job->chunks[k];
    const ExportWindow *w = job->w;
    int64_t row = ch->row_base - 1;
    uint32_t last = 0;
    for (uint32_t i = ch->first; i < ch->end; i++) {
        const CellRecord *c = &job->sheet->cells[i];
        if (row < ch->row_base || c->row != last) {
            row++;
            last = c->row;
        }
        if (c->column < w->min_col || c->column > w->max_col) continue;
        uint32_t j = (uint32_t)c->column - w->min_col;
        ExportColumn *col = &job->t->columns[j];
        if (col->type == TYPE_NULL || col->type == TYPE_MIXED ||
            __atomic_load_n(&job->serial[j], __ATOMIC_RELAXED))
            continue;
        CellValue v;
        classify(job->b, c, &v);
        if (v.cls == VALUE_NULL) continue;
        switch (col->type) {
        case TYPE_FLOAT:
            ((double *)col->values)[row] = v.number;
            break;
        case TYPE_INT:
            ((int64_t *)col->values)[row] = (int64_t)v.number;
            break;
        case TYPE_BOOL:
            if (v.boolean) set_bit_shared((uint8_t *)col->values, row);
            break;
        case TYPE_STRING: {
            size_t n = strlen(v.text);
            if (!model_text_valid(job->b, c, v.text, n)) {
                __atomic_store_n(&job->serial[j], 1, __ATOMIC_RELAXED);
                continue;
            }
            ChunkText *ct = &ch->texts[j];
            if (ct->filled < ch->row_base) ct->filled = ch->row_base;
            if (chunk_text_append(ct, (int64_t *)col->values, row, v.text, n) < 0) {
                ch->failed = 1;
                return;
            }
            break;
        }
        default:
            ((int64_t *)col->values)[row] = v.micros;
            break;
        }
        set_bit_shared(col->validity, row);
        ch->scan[j].valid++;
    }
}

// The chunks' texts of a column end to end, their offsets moved by the
// bytes before them.
static int column_join_texts(ExportColumn *c, Chunk *chunks, uint32_t count, uint32_t j) {
    size_t total = 0;
    for (uint32_t k = 0; k < count; k++) total += chunks[k].texts[j].size;
    if (c->bytes_capacity - c->bytes_size < total && column_grow_bytes(c, total) < 0) return -1;
    int64_t *offsets = (int64_t *)c->values;
    size_t base = 0;
    for (uint32_t k = 0; k < count; k++) {
        ChunkText *ct = &chunks[k].texts[j];
        int64_t first = chunks[k].row_base, end = first + chunks[k].rows;
        int64_t filled = ct->filled > first ? ct->filled : first;
        for (int64_t r = filled; r < end; r++) offsets[r + 1] = (int64_t)ct->size;
        for (int64_t r = first; r < end; r++) offsets[r + 1] += (int64_t)base;
        if (ct->size) memcpy(c->bytes + base, ct->bytes, ct->size);
        base += ct->size;
    }
    c->bytes_size = total;
    c->filled = chunks[count - 1].row_base + chunks[count - 1].rows;
    return 0;
}

// Records per task below which splitting costs more than it saves.
static constexpr uint32_t CHUNK_CELLS = 65536;
// Scan and text records per column held at once over all chunks.
static constexpr uint64_t MAX_CHUNK_COLUMNS = 1u << 20;

// Splits records [first, end) into up to `count` chunks that start at rows.
static uint32_t split_chunks(const SheetModel *sheet, uint32_t first, uint32_t end,
                             uint32_t count, Chunk *chunks) {
    uint64_t n = end - first;
    uint32_t made = 0;
    uint32_t at = first;
    for (uint32_t k = 0; k < count && at < end; k++) {
        uint32_t stop = k + 1 == count ? end : (uint32_t)(first + n * (k + 1) / count);
        if (stop < at) stop = at;
        while (stop < end && stop > first && sheet->cells[stop].row == sheet->cells[stop - 1].row)
            stop++;
        if (stop == at) continue;
        chunks[made].first = at;
        chunks[made].end = stop;
        made++;
        at = stop;
    }
    return made;
}

static void chunks_free(Chunk *chunks, uint32_t count, uint32_t width) {
    if (!chunks) return;
    for (uint32_t k = 0; k < count; k++) {
        if (chunks[k].texts)
            for (uint32_t j = 0; j < width; j++) free(chunks[k].texts[j].bytes);
        free(chunks[k].texts);
        free(chunks[k].scan);
    }
    free(chunks);
}

// Reads the header row on this thread, then two passes over the data
// records by chunks of rows on the pool (the rows, as iter_rows yields
// them, and the kinds of each column; then the buffers), then, on this
// thread with Python, the columns whose values must go through str() or
// a decoding with replacement. The interpreter lock stays held throughout,
// so that no other thread changes the sheet; the tasks never touch Python.
// Null with the exception set.
static ExportTable *build_table(const SheetModel *sheet, const WorkbookModel *wb,
                                const ExportWindow *w, int header, int integers) {
    uint32_t width = w->no_columns ? 0 : (uint32_t)w->max_col - w->min_col + 1;
    uint32_t start = w->empty ? sheet->cell_count : first_cell_of_row(sheet, w->min_row);
    uint32_t end = w->empty ? start : first_cell_of_row(sheet, w->max_row + 1);
    ExportTable *t = export_table_new(width);
    Builder b;
    int built = builder_init(&b, wb);
    PyObject *names = header ? PyList_New(width) : nullptr;
    uint8_t *serial = (uint8_t *)calloc(width ? width : 1, 1);
    Chunk *chunks = nullptr;
    uint32_t count = 0;
    uint32_t data = start;
    int64_t rows = 0;
    if (!t || built < 0 || !serial) {
        PyErr_NoMemory();
        goto fail;
    }
    if (header && !names) goto fail;
    if (header) {
        for (uint32_t j = 0; j < width; j++) PyList_SET_ITEM(names, j, Py_NewRef(Py_None));
        for (; data < end && sheet->cells[data].row == sheet->cells[start].row; data++) {
            const CellRecord *c = &sheet->cells[data];
            if (c->column < w->min_col || c->column > w->max_col) continue;
            PyObject *v = cell_to_python(c, wb);
            if (!v) goto fail;
            PyList_SetItem(names, (Py_ssize_t)(c->column - w->min_col), v);
        }
    }
    {
        uint32_t want = (end - data) / CHUNK_CELLS;
        uint32_t cores = pool_cores();
        if (want > cores) want = cores;
        if (want > 64) want = 64;
        if (width && (uint64_t)want * width > MAX_CHUNK_COLUMNS)
            want = (uint32_t)(MAX_CHUNK_COLUMNS / width);
        if (want < 1) want = 1;
        chunks = (Chunk *)calloc(want, sizeof(Chunk));
        if (!chunks) {
            PyErr_NoMemory();
            goto fail;
        }
        count = split_chunks(sheet, data, end, want, chunks);
        for (uint32_t k = 0; k < count; k++) {
            chunks[k].scan = (ColumnScan *)calloc(width ? width : 1, sizeof(ColumnScan));
            chunks[k].texts = (ChunkText *)calloc(width ? width : 1, sizeof(ChunkText));
            if (!chunks[k].scan || !chunks[k].texts) {
                PyErr_NoMemory();
                goto fail;
            }
        }
    }
    BuildJob job;
    job = BuildJob{&b, sheet, w, t, chunks, serial};
    if (count) pool_parallel_for(count, chunk_scan, &job);
    for (uint32_t k = 0; k < count; k++) {
        chunks[k].row_base = rows;
        rows += chunks[k].rows;
    }
    t->rows = rows;
    for (uint32_t j = 0; j < width; j++) {
        ExportColumn *c = &t->columns[j];
        uint32_t mask = 0;
        bool fractional = false;
        for (uint32_t k = 0; k < count; k++) {
            mask |= chunks[k].scan[j].mask;
            fractional |= chunks[k].scan[j].fractional;
        }
        c->type = column_type(mask, !fractional, integers);
        if (c->type == TYPE_MIXED) serial[j] = 1;
        if (column_allocate(c, rows) < 0) {
            PyErr_NoMemory();
            goto fail;
        }
    }
    if (count) pool_parallel_for(count, chunk_fill, &job);
    for (uint32_t k = 0; k < count; k++) {
        if (chunks[k].failed) {
            PyErr_NoMemory();
            goto fail;
        }
    }
    for (uint32_t j = 0; j < width; j++) {
        ExportColumn *c = &t->columns[j];
        if (c->type == TYPE_NULL) continue;
        if (serial[j]) {
            // Filled again from the start: what the tasks wrote is dropped.
            memset(c->validity, 0, (size_t)(rows + 7) / 8);
            continue;
        }
        for (uint32_t k = 0; k < count; k++) c->valid += chunks[k].scan[j].valid;
        if (c->type == TYPE_STRING && count && column_join_texts(c, chunks, count, j) < 0) {
            PyErr_NoMemory();
            goto fail;
        }
    }
    {
        int64_t row = -1;
        uint32_t last = 0;
        for (uint32_t i = data; i < end; i++) {
            const CellRecord *c = &sheet->cells[i];
            if (row < 0 || c->row != last) {
                row++;
                last = c->row;
            }
            if (c->column < w->min_col || c->column > w->max_col) continue;
            uint32_t j = (uint32_t)c->column - w->min_col;
            if (!serial[j]) continue;
            CellValue v;
            classify(&b, c, &v);
            if (v.cls == VALUE_NULL) continue;
            if (fill_value(&b, &t->columns[j], row, c, &v) < 0) goto fail;
        }
    }
    for (uint32_t j = 0; j < width; j++) column_finish(&t->columns[j], rows);
    if (table_set_names(t, names, w->min_col) < 0) goto fail;
    Py_XDECREF(names);
    chunks_free(chunks, count, width);
    free(serial);
    builder_free(&b);
    return t;
fail:
    Py_XDECREF(names);
    chunks_free(chunks, count, width);
    free(serial);
    builder_free(&b);
    if (t) export_table_unref(t);
    return nullptr;
}

// ---- ws.to_arrow ----

PyObject *worksheet_to_arrow(PyObject *op, PyObject *args, PyObject *kwds) {
    static const char *keywords[] = {"header",  "integers", "min_row", "max_row",
                                     "min_col", "max_col",  nullptr};
    WorksheetObject *ws = (WorksheetObject *)op;
    int header = 0, integers = 0;
    long long min_row = 0, max_row = -1, min_col = 0, max_col = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|$ppLLLL:to_arrow", (char **)keywords, &header,
                                     &integers, &min_row, &max_row, &min_col, &max_col))
        return nullptr;
    ExportWindow w;
    if (window_from_limits(ws->sheet, min_row, max_row, min_col, max_col, &w) < 0)
        return nullptr;
    ExportTable *t = build_table(ws->sheet, ws->model, &w, header, integers);
    if (!t) return nullptr;
    return arrow_table_wrap(t);
}

const char WORKSHEET_TO_ARROW_DOC[] =
    "to_arrow($self, /, *, header=False, integers=False, min_row=0, max_row=-1, min_col=0, "
    "max_col=-1)\n--\n\n"
    "The values of a window of the sheet (zero-based limits, as iter_rows) as Arrow columns, "
    "an ArrowTable that pyarrow, polars and pandas take without a copy.\n\n"
    "Rows are those iter_rows(values_only=True) gives; an empty cell is null. A column whose "
    "values are all of one kind gets its type: float64 for numbers (int64 with integers=True "
    "when every number is whole and fits), bool, string (utf8; large_utf8 past 2 GiB of "
    "text; error codes such as '#N/A' are text), timestamp[us] without a time zone for "
    "dates and datetimes, time64[us] for times of day, duration[us] for elapsed times, and "
    "null when it holds no value. A column of several kinds is a string column of each "
    "value's str() (1.5 -> '1.5', True -> 'True', a date -> '2024-01-31').\n\n"
    "header=True takes the names from the first row, which is then no data: text as it is, "
    "other values as their str(), an empty cell as its column's letters, and a name met "
    "before gets '.1', '.2', ... Without a header the names are the column letters.";
