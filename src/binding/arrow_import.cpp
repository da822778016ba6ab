// ws.write_arrow and ws.write_array: columns handed over through the Arrow C
// data interface (a pyarrow Table or RecordBatch, a polars or pandas
// DataFrame: anything with __arrow_c_stream__ or __arrow_c_array__) and
// numbers in a buffer (a NumPy array), written into a sheet without a
// Python object per cell.
//
// The cells of the block are made in an array of our own, row by row as the
// sheet stores them, a null value leaving an empty record as its marker.
// Numbers, booleans and dates are made column by column without the
// interpreter lock; texts need the shared-string table, so they are made
// with it held, row by row, interning in the order append would. Once every
// batch is in, the block is committed: on a sheet whose cells all sort
// before it (a new sheet, or writing below what is there) its records are
// appended without the markers; otherwise it is merged with the stored
// cells, a null clearing a stored cell's value as assigning None does. Until
// the commit the sheet is untouched, so a fault in any batch leaves it as it
// was (texts interned on the way stay in the table, as append leaves them).
// The block is ours rather than the sheet's spare room because a stream's
// next batch may come from Python code that edits the sheet.
#include "arrow_import.h"
#include "cell_block.h"
#include "arrow_abi.h"
#include "../model/cellref.h"
#include "../model/styles.h"
#include "../support/mem.h"
#include "../support/xmlscan.h"

#include <math.h>
#include <string.h>

// The number formats assigning a datetime, a time or a timedelta gives a
// cell (convert.cpp); a date takes DATE_FORMAT.
static const char DATETIME_FORMAT[] = "yyyy-mm-dd hh:mm:ss";
static const char TIME_FORMAT[] = "hh:mm:ss";
static const char DURATION_FORMAT[] = "[h]:mm:ss";

static constexpr int64_t US_PER_DAY = 86400000000LL;

// ---- what a column holds ----

enum ColumnKind : uint8_t {
    COL_NULL, COL_BOOL,
    COL_I8, COL_I16, COL_I32, COL_I64, COL_U8, COL_U16, COL_U32, COL_U64,
    COL_F32, COL_F64,
    COL_DATE32, COL_DATE64, COL_TIMESTAMP, COL_TIME32, COL_TIME64, COL_DURATION,
    COL_UTF8, COL_LARGE_UTF8, COL_UTF8_VIEW,
    COL_DICTIONARY,
};

static bool kind_is_text(ColumnKind k) {
    return k == COL_UTF8 || k == COL_LARGE_UTF8 || k == COL_UTF8_VIEW || k == COL_DICTIONARY;
}

struct ColumnPlan {
    ColumnKind kind;
    ColumnKind index_kind;   // of a dictionary: its integer indexes
    ColumnKind value_kind;   // of a dictionary: its texts
    char unit;               // 's', 'm', 'u' or 'n' for times, timestamps and durations
    uint16_t style_id;       // what a new cell of the column gets
    const char *format;      // the number format its values bring; null = none
    const char *name;        // the field's name; may be null
    uint32_t first_row;      // of the column's first value; UINT32_MAX until one is made
};

// Integer, float and text kinds of the one-letter formats; COL_NULL for
// none of them.
static bool simple_kind(const char *f, ColumnKind *out) {
    static const char letters[] = "nbcCsSiIlLfguU";
    static const ColumnKind kinds[] = {COL_NULL, COL_BOOL, COL_I8, COL_U8, COL_I16, COL_U16,
                                       COL_I32, COL_U32, COL_I64, COL_U64, COL_F32, COL_F64,
                                       COL_UTF8, COL_LARGE_UTF8};
    if (!f[0] || f[1]) return false;
    const char *p = strchr(letters, f[0]);
    if (!p) return false;
    *out = kinds[p - letters];
    return true;
}

static bool kind_is_integer(ColumnKind k) { return k >= COL_I8 && k <= COL_U64; }

// What messages call a column: its name, or its position when it has none.
static void column_label(const ColumnPlan *plan, uint32_t index, char *out, size_t size) {
    if (plan->name && plan->name[0])
        snprintf(out, size, "column '%.200s'", plan->name);
    else
        snprintf(out, size, "column %u", index + 1);
}

// Names of the Arrow types people meet, for the message that refuses them.
static const char *arrow_type_name(const char *f) {
    if (!strcmp(f, "z") || !strcmp(f, "Z") || !strcmp(f, "vz")) return " (binary)";
    if (!strncmp(f, "w:", 2)) return " (fixed-size binary)";
    if (!strncmp(f, "d:", 2)) return " (decimal)";
    if (!strcmp(f, "e")) return " (float16)";
    if (!strcmp(f, "+l") || !strcmp(f, "+L") || !strncmp(f, "+w:", 3) || !strcmp(f, "+vl"))
        return " (list)";
    if (!strcmp(f, "+s")) return " (struct)";
    if (!strcmp(f, "+m")) return " (map)";
    if (!strncmp(f, "tD", 2)) return " (duration)";
    if (!strncmp(f, "ti", 2)) return " (interval)";
    return "";
}

// Fills the plan of one field; TypeError (or ValueError for a time zone)
// naming the column for what cells cannot hold.
static int plan_column(const ArrowSchema *field, uint32_t index, ColumnPlan *plan) {
    memset(plan, 0, sizeof *plan);
    plan->name = field->name;
    plan->first_row = UINT32_MAX;
    const char *f = field->format ? field->format : "";
    char label[240];
    if (field->dictionary) {
        const ArrowSchema *values = field->dictionary;
        ColumnKind vk;
        if (simple_kind(f, &plan->index_kind) && kind_is_integer(plan->index_kind) &&
            values->format &&
            ((simple_kind(values->format, &vk) && (vk == COL_UTF8 || vk == COL_LARGE_UTF8)) ||
             (!strcmp(values->format, "vu") && ((vk = COL_UTF8_VIEW), true)))) {
            plan->kind = COL_DICTIONARY;
            plan->value_kind = vk;
            return 0;
        }
        column_label(plan, index, label, sizeof label);
        PyErr_Format(PyExc_TypeError,
                     "%s is dictionary-encoded with values of Arrow type '%.40s'; only "
                     "dictionaries of strings can be written",
                     label, values->format ? values->format : "");
        return -1;
    }
    if (simple_kind(f, &plan->kind)) return 0;
    if (!strcmp(f, "vu")) {
        plan->kind = COL_UTF8_VIEW;
        return 0;
    }
    if (!strcmp(f, "tdD") || !strcmp(f, "tdm")) {
        plan->kind = f[2] == 'D' ? COL_DATE32 : COL_DATE64;
        plan->format = DATE_FORMAT;
        return 0;  // style 0: the writer's default date style shows it
    }
    const char *code = nullptr;
    if (f[0] == 't' && (f[1] == 's' || f[1] == 't' || f[1] == 'D') && f[2] &&
        strchr("smun", f[2])) {
        plan->unit = f[2];
        if (f[1] == 's' && f[3] == ':') {
            if (f[4]) {
                column_label(plan, index, label, sizeof label);
                PyErr_Format(PyExc_ValueError,
                             "%s: time zones cannot be stored; convert to naive local or UTC "
                             "time",
                             label);
                return -1;
            }
            plan->kind = COL_TIMESTAMP;
            code = DATETIME_FORMAT;
        } else if (f[1] == 't' && !f[3]) {
            plan->kind = f[2] == 's' || f[2] == 'm' ? COL_TIME32 : COL_TIME64;
            code = TIME_FORMAT;
        } else if (f[1] == 'D' && !f[3]) {
            plan->kind = COL_DURATION;
            code = DURATION_FORMAT;
        }
    }
    if (code) {
        // Its style is found once the column shows a value (see
        // arrow_write_styles).
        plan->format = code;
        return 0;
    }
    column_label(plan, index, label, sizeof label);
    PyErr_Format(PyExc_TypeError, "%s holds Arrow type '%.40s'%s, which cells cannot hold",
                 label, f, arrow_type_name(f));
    return -1;
}

// ---- one batch of one column ----

static inline bool bit_at(const uint8_t *bits, int64_t i) {
    return (bits[i >> 3] >> (i & 7)) & 1;
}

// A column's array within a batch: element i of the batch is element
// `offset + i` of its buffers.
struct ColumnView {
    const ArrowArray *array;
    int64_t offset;
    const uint8_t *validity;          // null: every value is valid
    const uint8_t *row_validity;      // the batch's own, for a struct with nulls; may be null
    int64_t row_offset;
    bool valid(int64_t i) const {
        return (!validity || bit_at(validity, offset + i)) &&
               (!row_validity || bit_at(row_validity, row_offset + i));
    }
};

// What went wrong while making cells, reported once the lock is held again.
enum FaultKind : int {
    FAULT_NONE = 0,
    FAULT_EARLY_DATE,
    FAULT_LATE_DATE,
    FAULT_TIME_RANGE,
    FAULT_MALFORMED,
    FAULT_NUL,
    FAULT_UTF8,
    FAULT_MEMORY,
};

struct Fault {
    int kind;
    uint32_t column;   // index into the plans
    int year, month, day;
};

// Days since 1970-01-01 to a civil date, in the proleptic Gregorian calendar.
static void civil_from_days(int64_t z, int *year, int *month, int *day) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    *year = (int)(yoe + era * 400 + (m <= 2));
    *month = (int)m;
    *day = (int)(doy - (153 * mp + 2) / 5 + 1);
}

static inline int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since the epoch are well inside every later step's range past this;
// the limit only keeps the arithmetic in 64 bits.
static constexpr int64_t DAY_LIMIT = 4000000;

// A value in `unit` since the epoch (or of a day) to whole days and
// microseconds of the day; nanoseconds are cut to the microsecond, as the
// datetime they would make keeps them. False when far out of range.
static inline int64_t units_per_day(char unit) {
    switch (unit) {
    case 's': return 86400;
    case 'm': return 86400000;
    case 'u': return US_PER_DAY;
    default: return US_PER_DAY * 1000;
    }
}

static inline bool split_units(int64_t v, char unit, int64_t *days, int64_t *us) {
    int64_t per_day = units_per_day(unit);
    int64_t us_per_unit = unit == 's' ? 1000000 : unit == 'm' ? 1000 : 1;
    int64_t d = floor_div(v, per_day);
    if (d > DAY_LIMIT || d < -DAY_LIMIT) return false;
    int64_t rest = v - d * per_day;
    *days = d;
    *us = unit == 'n' ? rest / 1000 : rest * us_per_unit;
    return true;
}

// Puts a date (days since the epoch) and a time of day into the record, or
// records why it cannot be stored.
static inline bool put_date(CellRecord *c, int64_t days, int64_t us, int first_year,
                            Fault *fault, uint32_t column) {
    int y = 0, m = 1, d = 1;
    if (days <= DAY_LIMIT && days >= -DAY_LIMIT) civil_from_days(days, &y, &m, &d);
    if (days > DAY_LIMIT || days < -DAY_LIMIT || y < first_year || y > 9999) {
        if (!fault->kind) {
            fault->kind = days > 0 ? FAULT_LATE_DATE : FAULT_EARLY_DATE;
            fault->column = column;
            fault->year = days > DAY_LIMIT || days < -DAY_LIMIT ? 0 : y;
            fault->month = m;
            fault->day = d;
        }
        return false;
    }
    c->kind = CELL_DATE;
    c->value.date = DateValue{};
    c->value.date.year = y;
    c->value.date.month = (uint32_t)m;
    c->value.date.day = (uint32_t)d;
    int64_t seconds = us / 1000000;
    c->value.date.hour = (uint32_t)(seconds / 3600);
    c->value.date.minute = (uint32_t)(seconds / 60 % 60);
    c->value.date.second = (uint32_t)(seconds % 60);
    c->value.date.microsecond = (uint32_t)(us % 1000000);
    return true;
}

// Where the cells of one column of a batch go: the first at `out`, the
// next `stride` records on.
struct Target {
    CellRecord *out;
    size_t stride;
    uint32_t row;       // of the batch's first value
    uint16_t column;
    uint16_t style;
};

template <typename T>
static void put_numbers(const ColumnView &v, const void *buffer, int64_t n, const Target &t) {
    const T *values = (const T *)buffer + v.offset;
    CellRecord *c = t.out;
    for (int64_t i = 0; i < n; i++, c += t.stride) {
        cell_begin(c, t.row + (uint32_t)i, t.column, t.style);
        if (v.valid(i)) {
            c->kind = CELL_NUMBER;
            c->value.number = (double)values[i];
        }
    }
}

template <typename T>
static inline int64_t integer_at(const void *buffer, int64_t i) {
    return (int64_t)((const T *)buffer)[i];
}

static int64_t index_at(ColumnKind k, const void *buffer, int64_t i) {
    switch (k) {
    case COL_I8: return integer_at<int8_t>(buffer, i);
    case COL_U8: return integer_at<uint8_t>(buffer, i);
    case COL_I16: return integer_at<int16_t>(buffer, i);
    case COL_U16: return integer_at<uint16_t>(buffer, i);
    case COL_I32: return integer_at<int32_t>(buffer, i);
    case COL_U32: return integer_at<uint32_t>(buffer, i);
    case COL_I64: return integer_at<int64_t>(buffer, i);
    default: {
        uint64_t u = ((const uint64_t *)buffer)[i];
        return u > (uint64_t)INT64_MAX ? -1 : (int64_t)u;
    }
    }
}

// Buffers a kind needs besides validity (strings: offsets and bytes).
static int64_t buffers_needed(ColumnKind k) {
    switch (k) {
    case COL_NULL: return 0;
    case COL_UTF8:
    case COL_LARGE_UTF8: return 3;
    case COL_UTF8_VIEW: return 3;  // views, then at least the sizes
    default: return 2;
    }
}

// Whether a column's array can be read for `rows` values from `offset`.
static bool array_fits(const ArrowArray *a, ColumnKind k, int64_t offset, int64_t rows) {
    if (!a || a->length < 0 || a->offset < 0 || offset < 0 || rows < 0) return false;
    if (a->length - offset < rows) return false;
    if (k == COL_NULL) return true;
    if (a->n_buffers < buffers_needed(k) || !a->buffers) return false;
    if (rows == 0) return true;
    if (!a->buffers[1]) return false;
    if ((k == COL_UTF8 || k == COL_LARGE_UTF8) && !a->buffers[2]) return false;
    return true;
}

// Numbers, booleans and dates of one column: pure work on the buffers,
// run without the interpreter lock.
static void put_values(const ColumnPlan *p, uint32_t column, const ColumnView &v, int64_t n,
                       const Target &t, int first_year, DateValue epoch, Fault *fault) {
    const void *values = v.array->n_buffers > 1 ? v.array->buffers[1] : nullptr;
    CellRecord *c = t.out;
    switch (p->kind) {
    case COL_NULL:
        for (int64_t i = 0; i < n; i++, c += t.stride)
            cell_begin(c, t.row + (uint32_t)i, t.column, t.style);
        return;
    case COL_I8: return put_numbers<int8_t>(v, values, n, t);
    case COL_I16: return put_numbers<int16_t>(v, values, n, t);
    case COL_I32: return put_numbers<int32_t>(v, values, n, t);
    case COL_I64: return put_numbers<int64_t>(v, values, n, t);
    case COL_U8: return put_numbers<uint8_t>(v, values, n, t);
    case COL_U16: return put_numbers<uint16_t>(v, values, n, t);
    case COL_U32: return put_numbers<uint32_t>(v, values, n, t);
    case COL_U64: return put_numbers<uint64_t>(v, values, n, t);
    case COL_F32: return put_numbers<float>(v, values, n, t);
    case COL_F64: return put_numbers<double>(v, values, n, t);
    default: break;
    }
    for (int64_t i = 0; i < n; i++, c += t.stride) {
        cell_begin(c, t.row + (uint32_t)i, t.column, t.style);
        if (!v.valid(i)) continue;
        int64_t at = v.offset + i;
        int64_t days = 0, us = 0;
        switch (p->kind) {
        case COL_BOOL:
            c->kind = CELL_BOOLEAN;
            c->value.boolean = bit_at((const uint8_t *)values, at) ? 1 : 0;
            continue;
        case COL_DATE32:
            days = ((const int32_t *)values)[at];
            break;
        case COL_DATE64:
            days = floor_div(((const int64_t *)values)[at], 86400000);
            break;
        case COL_TIMESTAMP:
            if (!split_units(((const int64_t *)values)[at], p->unit, &days, &us))
                days = ((const int64_t *)values)[at] < 0 ? -DAY_LIMIT - 1 : DAY_LIMIT + 1;
            break;
        case COL_TIME32:
        case COL_TIME64: {
            int64_t raw = p->kind == COL_TIME32 ? ((const int32_t *)values)[at]
                                                : ((const int64_t *)values)[at];
            if (!split_units(raw, p->unit, &days, &us) || days != 0) {
                if (!fault->kind) {
                    fault->kind = FAULT_TIME_RANGE;
                    fault->column = column;
                }
                return;
            }
            // A time of day sits on the first day of the date system, as
            // its serial (a fraction of a day) does.
            c->kind = CELL_DATE;
            c->value.date = epoch;
            int64_t seconds = us / 1000000;
            c->value.date.hour = (uint32_t)(seconds / 3600);
            c->value.date.minute = (uint32_t)(seconds / 60 % 60);
            c->value.date.second = (uint32_t)(seconds % 60);
            c->value.date.microsecond = (uint32_t)(us % 1000000);
            continue;
        }
        case COL_DURATION: {
            // Whole days apart from the rest, as a timedelta holds them.
            int64_t raw = ((const int64_t *)values)[at];
            c->kind = CELL_NUMBER;
            if (split_units(raw, p->unit, &days, &us))
                c->value.number = (double)days + (double)us / (double)US_PER_DAY;
            else
                c->value.number = (double)raw / units_per_day(p->unit);
            continue;
        }
        default:
            continue;
        }
        if (!put_date(c, days, us, first_year, fault, column)) return;
    }
}

// ---- texts ----

// 0 when the bytes are UTF-8 without a NUL (what a str gives), else the fault.
static int text_fault(const unsigned char *s, int64_t n) {
    const uint64_t high = 0x8080808080808080ULL, low = 0x0101010101010101ULL;
    int64_t i = 0;
    while (i < n) {
        if (n - i >= 8) {
            uint64_t w;
            memcpy(&w, s + i, 8);
            if (!(w & high) && !((w - low) & ~w & high)) {
                i += 8;
                continue;
            }
        }
        unsigned char c = s[i];
        if (c < 0x80) {
            if (!c) return FAULT_NUL;
            i++;
            continue;
        }
        // Overlong forms, surrogates (which no str encodes) and code points
        // past U+10FFFF are faults.
        uint32_t cp;
        size_t len = utf8_get(s + i, (size_t)(n - i), &cp);
        if (!len) return FAULT_UTF8;
        i += (int64_t)len;
    }
    return 0;
}

// The bytes of element `at` (a position in the buffers) of a text array;
// false when the array contradicts itself.
static bool text_at(ColumnKind k, const ArrowArray *a, int64_t at, const char **p, int64_t *n) {
    int64_t start, end;
    if (k == COL_UTF8_VIEW) {
        const uint8_t *view = (const uint8_t *)a->buffers[1] + 16 * at;
        int32_t len, buffer, offset;
        memcpy(&len, view, 4);
        if (len < 0) return false;
        *n = len;
        // Up to twelve bytes sit in the view itself.
        if (len <= 12) {
            *p = (const char *)view + 4;
            return true;
        }
        memcpy(&buffer, view + 8, 4);
        memcpy(&offset, view + 12, 4);
        int64_t data_buffers = a->n_buffers - 3;
        if (buffer < 0 || buffer >= data_buffers || offset < 0) return false;
        const int64_t *sizes = (const int64_t *)a->buffers[a->n_buffers - 1];
        if (sizes && (int64_t)offset + len > sizes[buffer]) return false;
        const char *data = (const char *)a->buffers[2 + buffer];
        if (!data) return false;
        *p = data + offset;
        return true;
    }
    if (k == COL_UTF8) {
        const int32_t *o = (const int32_t *)a->buffers[1];
        start = o[at];
        end = o[at + 1];
    } else {
        const int64_t *o = (const int64_t *)a->buffers[1];
        start = o[at];
        end = o[at + 1];
    }
    if (start < 0 || end < start) return false;
    *n = end - start;
    if (!*n) {
        *p = "";
        return true;
    }
    if (!a->buffers[2]) return false;
    *p = (const char *)a->buffers[2] + start;
    return true;
}

static constexpr uint32_t DICT_UNSET = 0xFFFFFFFFu;
static constexpr uint32_t DICT_NULL = 0xFFFFFFFEu;

// One text column of a batch; a dictionary's values are interned once
// each, when first met.
struct TextColumn {
    uint32_t index;
    ColumnView view;
    const ArrowArray *dict;
    uint32_t *dict_ids;     // dict->length entries: DICT_UNSET, DICT_NULL or a string id
};

// Interns the text, or records why not; SST_FAILED for a fault.
static uint32_t intern_text(SharedStringTable *sst, const char *p, int64_t n, uint32_t column,
                            Fault *fault) {
    int bad = text_fault((const unsigned char *)p, n);
    if (!bad && (uint64_t)n >= UINT32_MAX) bad = FAULT_MEMORY;
    uint32_t id = bad ? SST_FAILED : sst_intern_n(sst, p, (uint32_t)n);
    if (id == SST_FAILED && !fault->kind) {
        fault->kind = bad ? bad : FAULT_MEMORY;
        fault->column = column;
    }
    return id;
}

static bool malformed(Fault *fault, uint32_t column) {
    if (!fault->kind) {
        fault->kind = FAULT_MALFORMED;
        fault->column = column;
    }
    return false;
}

// The string id of row i of a text column, DICT_NULL for a null; false
// with the fault recorded.
static bool text_id(const ColumnPlan *p, TextColumn *tc, int64_t i, SharedStringTable *sst,
                    Fault *fault, uint32_t *id) {
    const ArrowArray *a = tc->view.array;
    const char *bytes;
    int64_t n;
    if (p->kind == COL_DICTIONARY) {
        int64_t key = index_at(p->index_kind, a->buffers[1], tc->view.offset + i);
        const ArrowArray *d = tc->dict;
        if (key < 0 || key >= d->length) return malformed(fault, tc->index);
        uint32_t known = tc->dict_ids[key];
        if (known != DICT_UNSET) {
            *id = known;
            return true;
        }
        int64_t at = d->offset + key;
        if (d->null_count != 0 && d->buffers[0] && !bit_at((const uint8_t *)d->buffers[0], at)) {
            *id = tc->dict_ids[key] = DICT_NULL;
            return true;
        }
        if (!text_at(p->value_kind, d, at, &bytes, &n)) return malformed(fault, tc->index);
        *id = intern_text(sst, bytes, n, tc->index, fault);
        if (*id == SST_FAILED) return false;
        tc->dict_ids[key] = *id;
        return true;
    }
    if (!text_at(p->kind, a, tc->view.offset + i, &bytes, &n)) return malformed(fault, tc->index);
    *id = intern_text(sst, bytes, n, tc->index, fault);
    return *id != SST_FAILED;
}

// ---- the write ----

struct ArrowWrite {
    WorkbookModel *wb;
    ColumnPlan *plans;
    uint32_t ncols;
    uint32_t row;           // the next row to fill, zero-based
    uint16_t col0;
    int first_year;
    DateValue epoch;        // the first day of the date system
    CellBlock block;
    Fault fault;
};

static void arrow_write_free(ArrowWrite *w) {
    free(w->plans);
    free(w->block.cells);
}

static PyObject *raise_fault(const ArrowWrite *w) {
    const Fault *f = &w->fault;
    if (f->kind == FAULT_MEMORY) return PyErr_NoMemory();
    char label[240];
    if (w->plans)
        column_label(&w->plans[f->column], f->column, label, sizeof label);
    else
        snprintf(label, sizeof label, "column %u", f->column + 1);
    switch (f->kind) {
    case FAULT_EARLY_DATE:
        if (f->year)
            PyErr_Format(PyExc_ValueError,
                         "%s: dates before %d-01-01 cannot be stored in a workbook using the %d "
                         "date system (got %04d-%02d-%02d)",
                         label, w->first_year, w->first_year, f->year, f->month, f->day);
        else
            PyErr_Format(PyExc_ValueError,
                         "%s: dates before %d-01-01 cannot be stored in a workbook using the %d "
                         "date system",
                         label, w->first_year, w->first_year);
        break;
    case FAULT_LATE_DATE:
        PyErr_Format(PyExc_ValueError, "%s: dates after 9999-12-31 cannot be stored", label);
        break;
    case FAULT_TIME_RANGE:
        PyErr_Format(PyExc_ValueError, "%s: a time of day must lie within one day", label);
        break;
    case FAULT_NUL:
        PyErr_Format(PyExc_ValueError, "%s: embedded null character", label);
        break;
    case FAULT_UTF8:
        PyErr_Format(PyExc_ValueError, "%s: a string is not valid UTF-8", label);
        break;
    default:
        PyErr_Format(PyExc_ValueError, "%s: malformed Arrow data (lengths, offsets or buffers "
                     "disagree)", label);
        break;
    }
    return nullptr;
}

// The header row: each column's name as text.
static int write_header(ArrowWrite *w) {
    if (w->row >= MAX_ROWS) return rows_past_sheet();
    if (block_reserve(&w->block, w->ncols) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    CellRecord *c = w->block.cells + w->block.count;
    for (uint32_t k = 0; k < w->ncols; k++, c++) {
        cell_begin(c, w->row, (uint16_t)(w->col0 + k), 0);
        const char *name = w->plans[k].name ? w->plans[k].name : "";
        uint32_t id = intern_text(&w->wb->shared_strings, name, (int64_t)strlen(name), k,
                                  &w->fault);
        if (id == SST_FAILED) {
            raise_fault(w);
            return -1;
        }
        c->kind = CELL_SHARED_STRING;
        c->value.string_id = id;
    }
    w->block.count += w->ncols;
    w->row++;
    return 0;
}

// Makes the cells of one batch: a struct array of the columns, or (when
// !is_struct) the one column itself.
static int write_batch(ArrowWrite *w, const ArrowArray *batch, bool is_struct) {
    int64_t n = batch->length;
    w->fault = Fault{};
    if (n < 0 || batch->offset < 0 ||
        (is_struct && (batch->n_children != (int64_t)w->ncols || (w->ncols && !batch->children)))) {
        w->fault.kind = FAULT_MALFORMED;
        raise_fault(w);
        return -1;
    }
    if (n == 0) return 0;
    if ((uint64_t)n > MAX_ROWS - w->row) return rows_past_sheet();
    if ((size_t)n > SIZE_MAX / sizeof(CellRecord) / (w->ncols ? w->ncols : 1) ||
        block_reserve(&w->block, (size_t)n * w->ncols) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    CellRecord *base = w->block.cells + w->block.count;
    ColumnView *views = (ColumnView *)malloc((size_t)w->ncols * sizeof(ColumnView) + 1);
    TextColumn *texts = (TextColumn *)malloc((size_t)w->ncols * sizeof(TextColumn) + 1);
    if (!views || !texts) {
        free(views);
        free(texts);
        PyErr_NoMemory();
        return -1;
    }
    uint32_t text_count = 0;
    int rc = 0;
    const uint8_t *row_validity = nullptr;
    if (is_struct && batch->null_count != 0 && batch->n_buffers > 0 && batch->buffers)
        row_validity = (const uint8_t *)batch->buffers[0];
    for (uint32_t k = 0; k < w->ncols && !rc; k++) {
        const ColumnPlan *p = &w->plans[k];
        const ArrowArray *a = is_struct ? batch->children[k] : batch;
        int64_t start = is_struct ? batch->offset : 0;
        if (!array_fits(a, p->kind, start, n) ||
            (p->kind == COL_DICTIONARY && (!a->dictionary || a->dictionary->length < 0 ||
                                           a->dictionary->offset < 0 ||
                                           !array_fits(a->dictionary, p->value_kind, 0,
                                                       a->dictionary->length)))) {
            malformed(&w->fault, k);
            rc = -1;
            break;
        }
        ColumnView *v = &views[k];
        v->array = a;
        v->offset = a->offset + start;
        v->validity = nullptr;
        if (p->kind == COL_NULL) {
            v->validity = nullptr;
        } else if (a->null_count != 0 && a->buffers[0]) {
            v->validity = (const uint8_t *)a->buffers[0];
        }
        v->row_validity = row_validity;
        v->row_offset = batch->offset;
        if (!kind_is_text(p->kind)) continue;
        TextColumn *tc = &texts[text_count++];
        tc->index = k;
        tc->view = *v;
        tc->dict = nullptr;
        tc->dict_ids = nullptr;
        if (p->kind == COL_DICTIONARY) {
            tc->dict = a->dictionary;
            size_t len = (size_t)a->dictionary->length;
            tc->dict_ids = (uint32_t *)malloc(len * sizeof(uint32_t) + 1);
            if (!tc->dict_ids) {
                w->fault.kind = FAULT_MEMORY;
                rc = -1;
                break;
            }
            memset(tc->dict_ids, 0xFF, len * sizeof(uint32_t));
        }
    }
    if (!rc && text_count < w->ncols) {
        // Numbers, booleans and dates touch nothing but their buffers and
        // the block.
        Fault *fault = &w->fault;
        Py_BEGIN_ALLOW_THREADS
        for (uint32_t k = 0; k < w->ncols; k++) {
            const ColumnPlan *p = &w->plans[k];
            if (kind_is_text(p->kind)) continue;
            Target t{base + k, w->ncols, w->row, (uint16_t)(w->col0 + k), p->style_id};
            put_values(p, k, views[k], n, t, w->first_year, w->epoch, fault);
            if (fault->kind) break;
        }
        Py_END_ALLOW_THREADS
        if (fault->kind) rc = -1;
    }
    // Texts row by row, interned in the order append interns them.
    SharedStringTable *sst = &w->wb->shared_strings;
    for (int64_t i = 0; i < n && !rc && text_count; i++) {
        CellRecord *row = base + (size_t)i * w->ncols;
        for (uint32_t j = 0; j < text_count; j++) {
            TextColumn *tc = &texts[j];
            CellRecord *c = row + tc->index;
            cell_begin(c, w->row + (uint32_t)i, (uint16_t)(w->col0 + tc->index), 0);
            if (!tc->view.valid(i)) continue;
            uint32_t id;
            if (!text_id(&w->plans[tc->index], tc, i, sst, &w->fault, &id)) {
                rc = -1;
                break;
            }
            if (id == DICT_NULL) continue;
            c->kind = CELL_SHARED_STRING;
            c->value.string_id = id;
        }
    }
    // The first value of a column with a number format of its own, which
    // decides when its style is made.
    for (uint32_t k = 0; k < w->ncols && !rc; k++) {
        ColumnPlan *p = &w->plans[k];
        if (!p->format || p->format == DATE_FORMAT || p->first_row != UINT32_MAX) continue;
        for (int64_t i = 0; i < n; i++) {
            if (base[(size_t)i * w->ncols + k].kind != CELL_EMPTY) {
                p->first_row = w->row + (uint32_t)i;
                break;
            }
        }
    }
    for (uint32_t j = 0; j < text_count; j++) free(texts[j].dict_ids);
    free(views);
    free(texts);
    if (rc) {
        raise_fault(w);
        return -1;
    }
    w->block.count += (size_t)n * w->ncols;
    w->row += (uint32_t)n;
    return 0;
}

// Makes the styles of the columns whose values bring a number format, in
// the order their first values come row by row (the order assigning the
// values would make them), and gives their cells those styles. -1 for
// memory.
static int arrow_write_styles(ArrowWrite *w) {
    bool any = false;
    while (true) {
        // The next column to get its style: the earliest first value.
        uint32_t best = UINT32_MAX;
        for (uint32_t k = 0; k < w->ncols; k++) {
            const ColumnPlan *p = &w->plans[k];
            if (p->first_row == UINT32_MAX || p->style_id) continue;
            if (best == UINT32_MAX || p->first_row < w->plans[best].first_row) best = k;
        }
        if (best == UINT32_MAX) break;
        ColumnPlan *p = &w->plans[best];
        style_ensure_defaults(&w->wb->styles);
        p->style_id = style_xf_for_format(&w->wb->styles, p->format);
        if (!p->style_id) {
            PyErr_NoMemory();
            return -1;
        }
        any = true;
    }
    if (!any) return 0;
    for (size_t j = 0; j < w->block.count; j++) {
        CellRecord *c = &w->block.cells[j];
        if (c->kind != CELL_NUMBER && c->kind != CELL_DATE) continue;
        c->style_id = w->plans[c->column - w->col0].style_id;
    }
    return 0;
}

// ---- Arrow records handed over by capsule ----

// Each owns one record taken from a capsule and releases it once.
struct SchemaOwner {
    ArrowSchema s{};
    SchemaOwner() noexcept = default;
    SchemaOwner(const SchemaOwner &) = delete;
    ~SchemaOwner() {
        if (s.release) s.release(&s);
    }
};

struct ArrayOwner {
    ArrowArray a{};
    ArrayOwner() noexcept = default;
    ArrayOwner(const ArrayOwner &) = delete;
    ~ArrayOwner() {
        if (a.release) a.release(&a);
    }
};

struct StreamOwner {
    ArrowArrayStream s{};
    StreamOwner() noexcept = default;
    StreamOwner(const StreamOwner &) = delete;
    ~StreamOwner() {
        if (s.release) s.release(&s);
    }
};

// Moves the record out of the capsule: bit for bit, the capsule's copy
// left released so that its destructor frees only the holder.
template <typename T>
static int take_capsule(PyObject *capsule, const char *name, T *out) {
    T *src = (T *)PyCapsule_GetPointer(capsule, name);
    if (!src) return -1;
    if (!src->release) {
        PyErr_Format(PyExc_ValueError, "the %s capsule was already consumed", name);
        return -1;
    }
    *out = *src;
    src->release = nullptr;
    return 0;
}

static int stream_failed(ArrowArrayStream *s, int rc) {
    if (PyErr_Occurred()) return -1;
    const char *text = s->get_last_error ? s->get_last_error(s) : nullptr;
    PyErr_Format(PyExc_RuntimeError, "the Arrow stream failed: %.400s",
                 text ? text : strerror(rc));
    return -1;
}

// The bound method, or null: with an exception set for any failure but
// a missing attribute.
static PyObject *optional_method(PyObject *o, const char *name) {
    PyObject *m = PyObject_GetAttrString(o, name);
    if (!m && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return m;
}

PyObject *worksheet_write_arrow(PyObject *op, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"data", "header", "start", nullptr};
    PyObject *data;
    int header = 1;
    const char *start = "A1";
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|ps:write_arrow", (char **)kwlist, &data,
                                     &header, &start))
        return nullptr;
    WorksheetObject *self = (WorksheetObject *)op;
    CellRef ref;
    if (start_argument(start, &ref) < 0) return nullptr;

    StreamOwner stream;
    SchemaOwner schema;
    ArrayOwner single;
    PyObject *method = optional_method(data, "__arrow_c_stream__");
    if (!method && PyErr_Occurred()) return nullptr;
    bool has_stream = method != nullptr;
    if (has_stream) {
        PyObject *capsule = PyObject_CallNoArgs(method);
        Py_DECREF(method);
        if (!capsule) return nullptr;
        int rc = take_capsule(capsule, "arrow_array_stream", &stream.s);
        Py_DECREF(capsule);
        if (rc < 0) return nullptr;
        rc = stream.s.get_schema(&stream.s, &schema.s);
        if (rc) return stream_failed(&stream.s, rc), nullptr;
    } else {
        method = optional_method(data, "__arrow_c_array__");
        if (!method && PyErr_Occurred()) return nullptr;
        if (!method) {
            PyErr_Format(PyExc_TypeError,
                         "write_arrow() takes Arrow data (an object with __arrow_c_stream__ or "
                         "__arrow_c_array__: a pyarrow Table or RecordBatch, a polars or pandas "
                         "DataFrame), not %.200s",
                         Py_TYPE(data)->tp_name);
            return nullptr;
        }
        PyObject *pair = PyObject_CallNoArgs(method);
        Py_DECREF(method);
        if (!pair) return nullptr;
        int rc = -1;
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2)
            PyErr_SetString(PyExc_TypeError,
                            "__arrow_c_array__() must return a (schema, array) pair of capsules");
        else if (take_capsule(PyTuple_GET_ITEM(pair, 0), "arrow_schema", &schema.s) == 0)
            rc = take_capsule(PyTuple_GET_ITEM(pair, 1), "arrow_array", &single.a);
        Py_DECREF(pair);
        if (rc < 0) return nullptr;
    }

    const ArrowSchema *top = &schema.s;
    bool is_struct = top->format && !strcmp(top->format, "+s") && !top->dictionary;
    int64_t ncols = is_struct ? top->n_children : 1;
    if (ncols < 0 || (is_struct && ncols && !top->children)) {
        PyErr_SetString(PyExc_ValueError, "malformed Arrow schema");
        return nullptr;
    }
    if ((uint64_t)ncols > MAX_COLUMNS - ref.column) return columns_past_sheet(ncols, ref.column), nullptr;

    ArrowWrite w{};
    w.wb = self->model;
    w.ncols = (uint32_t)ncols;
    w.row = ref.row;
    w.col0 = ref.column;
    w.first_year = self->model->date1904 ? 1904 : 1900;
    w.epoch = date_from_serial(self->model->date1904, 0.0);
    w.plans = (ColumnPlan *)malloc((size_t)ncols * sizeof(ColumnPlan) + 1);
    if (!w.plans) return PyErr_NoMemory();
    int rc = 0;
    for (uint32_t k = 0; k < w.ncols && !rc; k++) {
        const ArrowSchema *field = is_struct ? top->children[k] : top;
        if (!field) {
            PyErr_SetString(PyExc_ValueError, "malformed Arrow schema");
            rc = -1;
        } else {
            rc = plan_column(field, k, &w.plans[k]);
        }
    }
    if (!rc && header && w.ncols) rc = write_header(&w);
    if (!rc && has_stream) {
        while (true) {
            ArrayOwner batch;
            int got = stream.s.get_next(&stream.s, &batch.a);
            if (got) {
                rc = stream_failed(&stream.s, got);
                break;
            }
            if (!batch.a.release) break;
            if (!w.ncols) continue;
            if ((rc = write_batch(&w, &batch.a, is_struct)) < 0) break;
        }
    } else if (!rc && w.ncols) {
        rc = write_batch(&w, &single.a, is_struct);
    }
    if (!rc) rc = arrow_write_styles(&w);
    if (!rc) rc = block_commit(self->sheet, &self->model->styles, &w.block);
    uint32_t end_row = w.row;
    arrow_write_free(&w);
    if (rc < 0) return nullptr;
    return written_range(ref.row, ref.column, end_row, (uint32_t)ncols);
}

