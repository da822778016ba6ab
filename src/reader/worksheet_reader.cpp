// Worksheet part reader: one expat state machine for the sheet data (cells,
// rows, columns, views, merges) and the sheet features (hyperlinks, data
// validations, conditional formats, page layout, protection).
//
// This is the hot path of a load: cells are appended in document order
// without searching, texts are collected in reusable buffers with inline
// storage, and only the texts the model keeps are allocated.
#include <expat.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>
#include <atomic>
#include <charconv>
#include <thread>
#include "reader.h"
#include "../model/formula.h"
#include "../support/mem.h"

namespace {

constexpr size_t INLINE_TEXT = 512;

// Text collected from character data; not NUL-terminated until used.
struct TextBuffer {
    char *data;       // inline or heap
    char *heap;
    uint64_t length;
    uint64_t capacity;
    char storage[INLINE_TEXT];
};

void text_init(TextBuffer *b) {
    b->data = b->storage;
    b->heap = nullptr;
    b->length = 0;
    b->capacity = INLINE_TEXT;
}

void text_release(TextBuffer *b) {
    free(b->heap);
    text_init(b);
}

inline void text_clear(TextBuffer *b) { b->length = 0; }

// Room for n more bytes and the terminating NUL; -1 leaves the text as it was.
int text_reserve(TextBuffer *b, uint64_t n) {
    if (b->length + n < b->capacity) return 0;
    uint64_t cap = b->capacity * 2 + n + 1;
    if (cap < b->capacity || cap > (uint64_t)SIZE_MAX) return -1;
    char *p = (char *)realloc(b->heap, (size_t)cap);
    if (!p) return -1;
    if (!b->heap) memcpy(p, b->storage, (size_t)b->length);
    b->heap = p;
    b->data = p;
    b->capacity = cap;
    return 0;
}

// NUL-terminates the collected text (room for the NUL is always reserved).
inline const char *text_str(TextBuffer *b) {
    b->data[b->length] = '\0';
    return b->data;
}

enum Context : uint32_t {
    CTX_WORKSHEET = 0,
    CTX_SHEET_DATA,
    CTX_ROW,
    CTX_CELL,
    CTX_VALUE,
    CTX_FORMULA,
    CTX_INLINE,
    CTX_INLINE_TEXT,
    CTX_COLUMNS,
    CTX_VIEWS,
    CTX_VIEW,
    CTX_HYPERLINKS,
    CTX_VALIDATIONS,
    CTX_VALIDATION_FORMULA,
    CTX_PRINT_OPTIONS,
    CTX_PAGE_MARGINS,
    CTX_PAGE_SETUP,
    CTX_PROTECTION,
    CTX_COND_FORMAT,
    CTX_RULE,
    CTX_RULE_FORMULA,
    CTX_COLOR_SCALE,
    CTX_DATA_BAR,
    CTX_PHONETIC,  // rPh inside an inline string: a reading aid, not text
};

enum CellType : uint8_t {
    TYPE_NUMBER = 0,
    TYPE_SHARED_STRING,
    TYPE_FORMULA_STRING,  // t="str": the cached text of a formula
    TYPE_BOOLEAN,
    TYPE_ERROR,
    TYPE_DATE_TEXT,       // t="d": ISO 8601 text
    TYPE_INLINE,
};

// The master of a shared-formula block; followers carry only its si.
struct SharedFormula {
    int64_t si;
    char *text;
    uint32_t row;
    uint16_t column;
};

// A cell of a sheet-data chunk whose block master, if any, lies in an
// earlier chunk: it gets its formula when the chunks are joined.
struct PendingFollower {
    uint32_t cell;      // position in the chunk's cells
    int64_t si;
    uint8_t droppable;  // without a formula the cell holds nothing to store
    const SharedFormula *master;  // found when the chunks are joined
};

struct SheetReader {
    SheetModel *sheet;
    WorkbookModel *model;
    const SheetRelations *relations;
    uint32_t context;
    uint32_t skip_depth;  // > 0 while inside an extension list
    int failed;

    uint32_t current_row;
    int64_t previous_row;      // row of the previous row element, -1 before the first
    uint32_t next_column;      // column a cell without r takes
    uint16_t current_column;
    uint16_t cell_style;
    uint8_t cell_type;
    uint8_t value_seen;        // the current cell has a v element, maybe empty

    // Formula attributes of the current cell.
    uint8_t formula_shared;    // t="shared" with an si
    int64_t formula_si;

    // Order of the cells as appended: sorted once at the end when needed.
    int out_of_order;
    uint64_t last_key;
    int have_last_key;

    SharedFormula *shared;
    uint32_t shared_count;
    uint32_t shared_capacity;
    uint32_t *shared_slots;      // hash index over shared by si
    uint32_t shared_slot_count;  // a power of two, or 0
    uint32_t *link_index;        // hash index over the hyperlink relationships
    uint32_t link_slot_count;

    ValidationRecord validation;
    int validation_formula;
    char *group_sqref;
    CondFormatRecord rule;
    int rule_formula;
    int in_color_scale;
    int in_data_bar;

    // Set while the reader parses one chunk of sheet data on its own: the
    // first row of a later chunk must say where it is, and followers of
    // masters outside the chunk wait for the join.
    uint8_t chunk_mode;
    uint8_t chunk_needs_r;
    uint8_t chunk_rows_seen;
    PendingFollower *followers;
    uint32_t follower_count;
    uint32_t follower_capacity;
    XML_Parser chunk_parser;
    std::atomic<int> *chunk_abandon;  // set once any chunk has failed

    TextBuffer value_text;
    TextBuffer formula_text;
    TextBuffer inline_text;
};

inline bool name_is(const char *a, const char *b) { return strcmp(a, b) == 0; }

// The general boolean rule: '1'... or exactly "true".
inline int general_bool(const char *v) { return xml_bool(v); }
// True only for exactly "1" or "true".
inline int exact_bool(const char *v) {
    return v && (strcmp(v, "1") == 0 || strcmp(v, "true") == 0);
}
// False only for exactly "0"; absent is true.
inline int unless_zero(const char *v) { return !(v && strcmp(v, "0") == 0); }

inline long attr_long(const char *v, long fallback) {
    return v ? strtol(v, nullptr, 10) : fallback;
}

// std::from_chars reads numbers as producers write them; anything it does
// not take whole (leading blanks, a '+' sign, hexadecimal, trailing text, an
// out-of-range value) goes to strtod, which decides the value.
double parse_double(const char *s, size_t n) {
    double x = 0;
    if (n) {
        std::from_chars_result r = std::from_chars(s, s + n, x);
        if (r.ec == std::errc() && r.ptr == s + n) return x;
    }
    return strtod(s, nullptr);
}

// A shared-string position; one that no table can hold reads as absent
// instead of wrapping onto a real string.
uint32_t parse_string_id(const char *s) {
    long v = strtol(s, nullptr, 10);
    if (v < 0 || (unsigned long)v > UINT32_MAX) return UINT32_MAX;
    return (uint32_t)v;
}

// Lenient A1 parser: letters (any case) give the column, the digits after
// them the row; it never fails. A '$' before either part is skipped.
void reader_cell_ref(const char *text, uint32_t *row, uint16_t *column) {
    const unsigned char *p = (const unsigned char *)text;
    if (*p == '$') p++;
    uint32_t value = 0;
    while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) {
        value = value * 26 + (uint32_t)((*p & 0xDF) - 64);  // wraps, never UB
        p++;
    }
    *column = (uint16_t)(value ? value - 1 : 0);
    if (*p == '$') p++;
    uint64_t number = 0;
    if (*p >= '0' && *p <= '9') {
        while (*p >= '0' && *p <= '9') {
            if (number < UINT32_MAX) number = number * 10 + (*p - '0');
            p++;
        }
    } else {
        long v = strtol((const char *)p, nullptr, 10);
        number = v > 0 ? (uint64_t)v : 0;
    }
    // max_row is the 1-based row, so the last zero-based row is UINT32_MAX - 1.
    if (number > UINT32_MAX) number = UINT32_MAX;
    *row = number > 0 ? (uint32_t)(number - 1) : 0;
}

// ---------------------------------------------------------------- cells

void shared_release(SheetReader *r) {
    for (uint32_t i = 0; i < r->shared_count; i++) free(r->shared[i].text);
    free(r->shared);
    free(r->shared_slots);
    r->shared = nullptr;
    r->shared_slots = nullptr;
    r->shared_count = r->shared_capacity = r->shared_slot_count = 0;
}

inline uint32_t shared_hash(int64_t si) {
    uint64_t h = (uint64_t)si * 0x9E3779B97F4A7C15ULL;
    return (uint32_t)(h >> 32);
}

// Slots hold entry position + 1 (0 = free); open addressing, at most half full.
SharedFormula *shared_find(SheetReader *r, int64_t si) {
    if (!r->shared_slot_count) return nullptr;
    uint32_t mask = r->shared_slot_count - 1;
    for (uint32_t i = shared_hash(si) & mask;; i = (i + 1) & mask) {
        uint32_t slot = r->shared_slots[i];
        if (!slot) return nullptr;
        if (r->shared[slot - 1].si == si) return &r->shared[slot - 1];
    }
}

int shared_rehash(SheetReader *r, uint32_t slot_count) {
    uint32_t *slots = (uint32_t *)calloc(slot_count, sizeof(uint32_t));
    if (!slots) return -1;
    uint32_t mask = slot_count - 1;
    for (uint32_t e = 0; e < r->shared_count; e++) {
        uint32_t i = shared_hash(r->shared[e].si) & mask;
        while (slots[i]) i = (i + 1) & mask;
        slots[i] = e + 1;
    }
    free(r->shared_slots);
    r->shared_slots = slots;
    r->shared_slot_count = slot_count;
    return 0;
}

void shared_define(SheetReader *r, int64_t si, const char *text, uint32_t row, uint16_t column) {
    SharedFormula *f = shared_find(r, si);
    if (!f) {
        if ((uint64_t)(r->shared_count + 1) * 2 > r->shared_slot_count) {
            if (r->shared_slot_count > UINT32_MAX / 4 ||
                shared_rehash(r, r->shared_slot_count ? r->shared_slot_count * 2 : 64) < 0) {
                r->failed = 1;
                return;
            }
        }
        if (array_reserve_one(&r->shared, r->shared_count, &r->shared_capacity, 16) < 0) {
            r->failed = 1;
            return;
        }
        f = &r->shared[r->shared_count];
        f->si = si;
        f->text = nullptr;
        f->row = row;
        f->column = column;
        uint32_t mask = r->shared_slot_count - 1;
        uint32_t i = shared_hash(si) & mask;
        while (r->shared_slots[i]) i = (i + 1) & mask;
        r->shared_slots[i] = ++r->shared_count;
    }
    // A later master of the same block replaces the earlier one.
    if (text_replace(&f->text, text) < 0) {
        r->failed = 1;
        return;
    }
    f->row = row;
    f->column = column;
}

// Accepts YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS[.f]] and HH:MM[:SS[.f]], with an
// optional zone suffix that is ignored (the model keeps no zone).
int parse_iso_date(const char *s, uint32_t date1904, DateValue *out) {
    auto digits = [](const char *&p, int count, int *v) {
        int x = 0;
        for (int i = 0; i < count; i++) {
            if (p[i] < '0' || p[i] > '9') return false;
            x = x * 10 + (p[i] - '0');
        }
        p += count;
        *v = x;
        return true;
    };
    while (*s == ' ') s++;
    const char *p = s;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t micro = 0;
    bool has_date = false;
    if (digits(p, 4, &year) && *p == '-') {
        p++;
        if (!digits(p, 2, &month) || *p != '-') return -1;
        p++;
        if (!digits(p, 2, &day)) return -1;
        has_date = true;
        if (*p == 'T' || *p == 't' || *p == ' ') p++;
        else if (*p && *p != 'Z' && *p != '+' && *p != '-') return -1;
    } else {
        p = s;
    }
    bool has_time = false;
    if (*p >= '0' && *p <= '9') {
        if (!digits(p, 2, &hour) || *p != ':') return -1;
        p++;
        if (!digits(p, 2, &minute)) return -1;
        if (*p == ':') {
            p++;
            if (!digits(p, 2, &second)) return -1;
            if (*p == '.' || *p == ',') {
                p++;
                uint32_t scale = 100000;
                if (*p < '0' || *p > '9') return -1;
                while (*p >= '0' && *p <= '9') {
                    micro += (uint32_t)(*p - '0') * scale;
                    scale /= 10;
                    p++;
                }
            }
        }
        has_time = true;
    }
    if (!has_date && !has_time) return -1;
    if (*p == 'Z' || *p == 'z') p++;
    else if (*p == '+' || *p == '-') {
        p++;
        int zh = 0, zm = 0;
        if (!digits(p, 2, &zh)) return -1;
        if (*p == ':') p++;
        if (*p) { if (!digits(p, 2, &zm)) return -1; }
    }
    if (*p) return -1;
    if (hour > 23 || minute > 59 || second > 59) return -1;
    if (has_date) {
        static const uint8_t days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (year < 1 || month < 1 || month > 12 || day < 1 || day > days[month - 1]) return -1;
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        if (month == 2 && day == 29 && !leap) return -1;
        out->year = (int16_t)year;
        out->month = (uint8_t)month;
        out->day = (uint8_t)day;
    } else {
        // A time of day alone sits on the epoch day, as its serial would.
        DateValue epoch = date_from_serial(date1904, 0.0);
        out->year = epoch.year;
        out->month = epoch.month;
        out->day = epoch.day;
    }
    out->hour = (uint8_t)hour;
    out->minute = (uint8_t)minute;
    out->second = (uint8_t)second;
    out->microsecond = micro;
    return 0;
}

// The master's formula with its references moved to (row, column).
char *shared_follower_formula(const SharedFormula *f, uint32_t row, uint16_t column) {
    // Rows are 32-bit: an offset past the int32 range must still move every
    // reference off the sheet, not wrap back onto it.
    int64_t drow = (int64_t)row - f->row;
    if (drow > INT32_MAX) drow = INT32_MAX;
    if (drow < INT32_MIN) drow = INT32_MIN;
    return formula_shift_refs(f->text, (int32_t)drow, (int32_t)column - (int32_t)f->column);
}

void store_cell(SheetReader *r) {
    SheetModel *sheet = r->sheet;
    char *formula = nullptr;
    bool pending = false;
    if (r->formula_text.length) {
        const char *text = text_str(&r->formula_text);
        // The cell of a shared block that carries the text is its master.
        if (r->formula_shared)
            shared_define(r, r->formula_si, text, r->current_row, r->current_column);
        formula = text_copy_n(text, (size_t)r->formula_text.length);
        if (!formula) { r->failed = 1; return; }
    } else if (r->formula_shared) {
        SharedFormula *f = shared_find(r, r->formula_si);
        if (f) {
            formula = shared_follower_formula(f, r->current_row, r->current_column);
            if (!formula) { r->failed = 1; return; }
        } else if (r->chunk_mode) {
            pending = true;
        }
    }

    bool inline_cell = r->cell_type == TYPE_INLINE;
    bool droppable = r->value_text.length == 0 && !inline_cell && r->cell_style == 0;
    if (droppable && !formula && !pending) return;
    if (pending &&
        array_reserve_one(&r->followers, r->follower_count, &r->follower_capacity, 16) < 0) {
        r->failed = 1;
        return;
    }

    CellRecord cell;
    memset(&cell, 0, sizeof cell);
    cell.row = r->current_row;
    cell.column = r->current_column;
    cell.style_id = r->cell_style;
    cell.formula = formula;
    cell.kind = CELL_EMPTY;

    TextBuffer *v = &r->value_text;
    if (inline_cell) {
        TextBuffer *src = r->inline_text.length ? &r->inline_text : v;
        size_t n = xml_decode_escapes(src->data, (size_t)src->length);
        src->length = n;
        cell.kind = CELL_INLINE_STRING;
        cell.value.text = text_copy_n(src->data, n);
        if (!cell.value.text) goto out_of_memory;
    } else if (v->length == 0 && !(r->cell_type == TYPE_FORMULA_STRING && r->value_seen)) {
        // A formula's empty string result is still a result; other empty
        // values are none.
        cell.kind = CELL_EMPTY;
    } else {
        const char *s = text_str(v);
        switch (r->cell_type) {
        case TYPE_SHARED_STRING:
            cell.kind = CELL_SHARED_STRING;
            cell.value.string_id = parse_string_id(s);
            break;
        case TYPE_FORMULA_STRING: {
            size_t n = xml_decode_escapes(v->data, (size_t)v->length);
            cell.kind = CELL_INLINE_STRING;
            cell.value.text = text_copy_n(v->data, n);
            if (!cell.value.text) goto out_of_memory;
            break;
        }
        case TYPE_BOOLEAN:
            cell.kind = CELL_BOOLEAN;
            cell.value.boolean = s[0] == '1';
            break;
        case TYPE_ERROR:
            cell.kind = CELL_ERROR;
            cell.value.text = text_copy_n(s, (size_t)v->length);
            if (!cell.value.text) goto out_of_memory;
            break;
        case TYPE_DATE_TEXT:
            if (parse_iso_date(s, r->model->date1904, &cell.value.date) == 0) {
                cell.kind = CELL_DATE;
            } else {
                // Not a date we understand: keep the text rather than lose it.
                cell.kind = CELL_INLINE_STRING;
                cell.value.text = text_copy_n(s, (size_t)v->length);
                if (!cell.value.text) goto out_of_memory;
            }
            break;
        default: {
            double x = parse_double(s, (size_t)v->length);
            if (style_xf_is_date(&r->model->styles, r->cell_style) &&
                date_serial_is_valid(r->model->date1904, x)) {
                cell.kind = CELL_DATE;
                cell.value.date = date_from_serial(r->model->date1904, x);
            } else {
                cell.kind = CELL_NUMBER;
                cell.value.number = x;
            }
            break;
        }
        }
    }

    {
        uint64_t key = ((uint64_t)cell.row << 16) | cell.column;
        if (r->have_last_key && key <= r->last_key) r->out_of_order = 1;
        r->last_key = key;
        r->have_last_key = 1;
    }
    if (sheet_append_cell(sheet, &cell) < 0) goto out_of_memory;
    if (pending) {
        PendingFollower *p = &r->followers[r->follower_count++];
        p->cell = sheet->cell_count - 1;
        p->si = r->formula_si;
        p->droppable = droppable;
    }
    return;

out_of_memory:
    r->failed = 1;
    free(cell.formula);
    if (cell.kind == CELL_INLINE_STRING || cell.kind == CELL_ERROR) free(cell.value.text);
}

inline uint64_t cell_key(const CellRecord *c) { return ((uint64_t)c->row << 16) | c->column; }

// Puts the cells in (row, column) order, keeping document order among equal
// positions, then keeps only the last cell of each position.
int sort_cells(SheetModel *sheet) {
    uint32_t n = sheet->cell_count;
    if (n < 2) return 0;
    CellRecord *a = sheet->cells;
    CellRecord *tmp = (CellRecord *)malloc((size_t)n * sizeof(CellRecord));
    if (!tmp) return -1;
    // Bottom-up merge sort; runs already in order are merged without moves
    // beyond the copy.
    CellRecord *src = a, *dst = tmp;
    for (uint32_t width = 1; width < n; width *= 2) {
        for (uint32_t lo = 0; lo < n; lo += 2 * width) {
            uint32_t mid = lo + width < n ? lo + width : n;
            uint32_t hi = mid + width < n ? mid + width : n;
            uint32_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                if (cell_key(&src[j]) < cell_key(&src[i])) dst[k++] = src[j++];
                else dst[k++] = src[i++];
            }
            while (i < mid) dst[k++] = src[i++];
            while (j < hi) dst[k++] = src[j++];
        }
        CellRecord *t = src;
        src = dst;
        dst = t;
        if (width > UINT32_MAX / 2) break;
    }
    if (src != a) memcpy(a, src, (size_t)n * sizeof(CellRecord));
    free(tmp);

    uint32_t w = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (w > 0 && cell_key(&a[w - 1]) == cell_key(&a[i])) {
            cell_release(&a[w - 1]);
            a[w - 1] = a[i];
        } else {
            a[w++] = a[i];
        }
    }
    sheet->cell_count = w;
    return 0;
}

void finish_cells(SheetReader *r) {
    if (!r->out_of_order) return;
    if (sort_cells(r->sheet) < 0) {
        r->failed = 1;
        return;
    }
    r->out_of_order = 0;
    // Cells of a later sheetData are checked against the highest position
    // stored, which after the sort is the last one.
    SheetModel *sheet = r->sheet;
    if (sheet->cell_count) r->last_key = cell_key(&sheet->cells[sheet->cell_count - 1]);
}

// ---------------------------------------------------------------- elements

void start_row(SheetReader *r, const char **attrs) {
    const char *rv = nullptr, *ht = nullptr, *hidden = nullptr, *custom = nullptr;
    for (const char **a = attrs; a[0]; a += 2) {
        const char *n = a[0];
        if (n[0] == 'r' && n[1] == '\0') rv = a[1];
        else if (name_is(n, "ht")) ht = a[1];
        else if (name_is(n, "hidden")) hidden = a[1];
        else if (name_is(n, "customHeight")) custom = a[1];
    }
    if (r->chunk_mode) {
        // A first row without r takes its position from the chunk before.
        if (r->chunk_needs_r && !r->chunk_rows_seen && !rv) r->failed = 1;
        // Once the sequential parse has to run, the rest of a chunk is wasted.
        if (r->failed || r->chunk_abandon->load(std::memory_order_relaxed))
            XML_StopParser(r->chunk_parser, XML_FALSE);
        r->chunk_rows_seen = 1;
    }
    if (rv) {
        long v = strtol(rv, nullptr, 10);
        if (v < 1) v = 1;
        if ((unsigned long)v > UINT32_MAX) v = (long)UINT32_MAX;
        r->current_row = (uint32_t)(v - 1);
    } else {
        // Rows without r follow the previous row.
        int64_t next = r->previous_row + 1;
        r->current_row = next > (int64_t)UINT32_MAX - 1 ? UINT32_MAX - 1 : (uint32_t)next;
    }
    r->previous_row = r->current_row;
    r->next_column = 0;
    if (ht || hidden) {
        int64_t row1 = (int64_t)r->current_row + 1;
        if (row1 <= INT32_MAX &&
            sheet_set_row(r->sheet, (int32_t)row1, general_bool(hidden), general_bool(custom),
                          ht ? strtod(ht, nullptr) : 0.0) < 0)
            r->failed = 1;
    }
    r->context = CTX_ROW;
}

void start_cell(SheetReader *r, const char **attrs) {
    const char *ref = nullptr, *s = nullptr, *t = nullptr;
    for (const char **a = attrs; a[0]; a += 2) {
        const char *n = a[0];
        if (n[1] != '\0') continue;
        if (n[0] == 'r') ref = a[1];
        else if (n[0] == 's') s = a[1];
        else if (n[0] == 't') t = a[1];
    }
    if (ref) {
        reader_cell_ref(ref, &r->current_row, &r->current_column);
    } else {
        // Cells without r follow the previous cell of their row, in the row
        // their row element gave; past the last column they stay on it
        // (the last one written wins) rather than wrap onto column A.
        r->current_row = (uint32_t)r->previous_row;
        r->current_column = (uint16_t)(r->next_column > UINT16_MAX ? UINT16_MAX : r->next_column);
    }
    r->next_column = (uint32_t)r->current_column + 1;
    r->cell_style = s ? (uint16_t)strtol(s, nullptr, 10) : 0;
    uint8_t type = TYPE_NUMBER;
    if (t) {
        switch (t[0]) {
        case 's': type = strcmp(t, "str") == 0 ? TYPE_FORMULA_STRING : TYPE_SHARED_STRING; break;
        case 'b': type = TYPE_BOOLEAN; break;
        case 'e': type = TYPE_ERROR; break;
        case 'd': type = TYPE_DATE_TEXT; break;
        case 'i': type = strcmp(t, "inlineStr") == 0 ? TYPE_INLINE : TYPE_NUMBER; break;
        default: break;
        }
    }
    r->cell_type = type;
    r->formula_shared = 0;
    r->formula_si = -1;
    r->value_seen = 0;
    text_clear(&r->value_text);
    text_clear(&r->inline_text);
    text_clear(&r->formula_text);
    r->context = CTX_CELL;
}

void start_formula(SheetReader *r, const char **attrs) {
    const char *t = xml_attr(attrs, "t");
    if (t && strcmp(t, "shared") == 0) {
        const char *si = xml_attr(attrs, "si");
        if (si) {
            r->formula_shared = 1;
            r->formula_si = strtol(si, nullptr, 10);
        }
    }
    text_clear(&r->formula_text);
    r->context = CTX_FORMULA;
}

void start_column(SheetReader *r, const char **attrs) {
    const char *mn = nullptr, *mx = nullptr, *width = nullptr;
    const char *hidden = nullptr, *best = nullptr, *custom = nullptr;
    for (const char **a = attrs; a[0]; a += 2) {
        const char *n = a[0];
        if (name_is(n, "min")) mn = a[1];
        else if (name_is(n, "max")) mx = a[1];
        else if (name_is(n, "width")) width = a[1];
        else if (name_is(n, "hidden")) hidden = a[1];
        else if (name_is(n, "bestFit")) best = a[1];
        else if (name_is(n, "customWidth")) custom = a[1];
    }
    uint16_t lo = (uint16_t)attr_long(mn, 1);
    uint16_t hi = mx ? (uint16_t)strtol(mx, nullptr, 10) : lo;
    if (sheet_set_column(r->sheet, lo, hi, general_bool(hidden), general_bool(best),
                         general_bool(custom), width ? strtod(width, nullptr) : 0.0) < 0)
        r->failed = 1;
}

void replace_text(SheetReader *r, char **slot, const char *text) {
    if (text_replace(slot, text) < 0) r->failed = 1;
}

void start_sheet_view(SheetReader *r, const char **attrs) {
    const char *zoom = xml_attr(attrs, "zoomScale");
    if (zoom) r->sheet->zoom_scale = (int32_t)strtol(zoom, nullptr, 10);
    const char *grid = xml_attr(attrs, "showGridLines");
    if (grid && (grid[0] == '0' || strcmp(grid, "false") == 0)) r->sheet->show_gridlines = 0;
    r->context = CTX_VIEW;
}

void start_pane(SheetReader *r, const char **attrs) {
    const char *state = xml_attr(attrs, "state");
    if (!state || (strcmp(state, "frozen") != 0 && strcmp(state, "frozenSplit") != 0)) return;
    const char *xs = xml_attr(attrs, "xSplit");
    const char *ys = xml_attr(attrs, "ySplit");
    if (xs || ys) {
        // The split is where the panes freeze; topLeftCell only scrolls.
        double x = xs ? strtod(xs, nullptr) : 0.0;
        double y = ys ? strtod(ys, nullptr) : 0.0;
        if (!(x >= 0)) x = 0;
        if (!(y >= 0)) y = 0;
        if (x > 65535) x = 65535;
        if (y > (double)(UINT32_MAX - 1)) y = (double)(UINT32_MAX - 1);
        CellRef ref = {(uint32_t)y, (uint16_t)x};
        char buf[32];
        format_cell_ref(ref, buf, sizeof buf);
        replace_text(r, &r->sheet->freeze_panes, buf);
        return;
    }
    const char *top_left = xml_attr(attrs, "topLeftCell");
    if (top_left) replace_text(r, &r->sheet->freeze_panes, top_left);
}

void start_tab_color(SheetReader *r, const char **attrs) {
    const char *rgb = xml_attr(attrs, "rgb");
    if (!rgb) return;
    size_t n = strnlen(rgb, 8);
    memcpy(r->sheet->tab_color, rgb, n);
    r->sheet->tab_color[n] = '\0';
}

void start_merge(SheetReader *r, const char **attrs) {
    const char *ref = xml_attr(attrs, "ref");
    if (!ref) return;
    const char *colon = strchr(ref, ':');
    if (!colon) return;
    uint32_t r1, r2;
    uint16_t c1, c2;
    reader_cell_ref(ref, &r1, &c1);
    reader_cell_ref(colon + 1, &r2, &c2);
    // The model keeps 1-based corners in 32 and 16 bits: a corner on the
    // last zero-based row or column has no 1-based number there.
    if (r1 == UINT32_MAX || r2 == UINT32_MAX || c1 == UINT16_MAX || c2 == UINT16_MAX) return;
    if (sheet_add_merge(r->sheet, r1 + 1, (uint16_t)(c1 + 1), r2 + 1, (uint16_t)(c2 + 1)) < 0)
        r->failed = 1;
}

uint32_t text_hash(const char *s) {
    uint32_t h = 2166136261u;
    for (; *s; s++) h = (h ^ (unsigned char)*s) * 16777619u;
    return h;
}

// Sheets with many links have as many relationships: index them by id once
// (first occurrence wins, as a scan would find it) instead of scanning per link.
int build_link_index(SheetReader *r) {
    const SheetRelations *rels = r->relations;
    uint32_t n = rels->hyperlink_count;
    uint32_t slots = 16;
    while ((uint64_t)slots < (uint64_t)n * 2) {
        if (slots > UINT32_MAX / 4) return -1;
        slots *= 2;
    }
    uint32_t *index = (uint32_t *)calloc(slots, sizeof(uint32_t));
    if (!index) return -1;
    uint32_t mask = slots - 1;
    for (uint32_t e = 0; e < n; e++) {
        const char *id = rels->hyperlinks[e].id;
        if (!id) continue;
        uint32_t i = text_hash(id) & mask;
        bool seen = false;
        while (index[i]) {
            if (strcmp(rels->hyperlinks[index[i] - 1].id, id) == 0) { seen = true; break; }
            i = (i + 1) & mask;
        }
        if (!seen) index[i] = e + 1;
    }
    r->link_index = index;
    r->link_slot_count = slots;
    return 0;
}

const char *find_link_target(SheetReader *r, const char *id) {
    const SheetRelations *rels = r->relations;
    if (!r->link_index && rels->hyperlink_count > 8 && build_link_index(r) < 0) r->failed = 1;
    if (r->link_index) {
        uint32_t mask = r->link_slot_count - 1;
        for (uint32_t i = text_hash(id) & mask; r->link_index[i]; i = (i + 1) & mask) {
            const RelPair *p = &rels->hyperlinks[r->link_index[i] - 1];
            if (strcmp(p->id, id) == 0) return p->target;
        }
        return nullptr;
    }
    for (uint32_t i = 0; i < rels->hyperlink_count; i++) {
        const RelPair *p = &rels->hyperlinks[i];
        if (p->id && strcmp(p->id, id) == 0) return p->target;
    }
    return nullptr;
}

void start_hyperlink(SheetReader *r, const char **attrs) {
    const char *ref = xml_attr(attrs, "ref");
    const char *id = xml_attr_rel(attrs, "id");
    // A link within the workbook has only a location (a sheet and cell, or a
    // name); it is kept as "#location", the form a link target takes for a
    // place in a document, which spreadsheet programs follow as such.
    const char *location = xml_attr(attrs, "location");
    if (location && !location[0]) location = nullptr;
    if (!ref) return;
    const char *target = id && r->relations ? find_link_target(r, id) : nullptr;
    if (!target && !location) return;
    char *joined = nullptr;
    if (location) {
        size_t head = target ? strlen(target) : 0, tail = strlen(location);
        joined = (char *)malloc(head + tail + 2);
        if (!joined) {
            r->failed = 1;
            return;
        }
        if (head) memcpy(joined, target, head);
        joined[head] = '#';
        memcpy(joined + head + 1, location, tail + 1);
        target = joined;
    }
    uint32_t row;
    uint16_t column;
    reader_cell_ref(ref, &row, &column);
    // Cells are in order by now: sheetData comes first and is sorted at its end.
    // A link on a cell that holds nothing still needs a record to live in,
    // as it does when the link is set from Python.
    CellRecord *cell = sheet_touch_cell(r->sheet, row, column);
    if (!cell) r->failed = 1;
    else replace_text(r, &cell->hyperlink, target);
    free(joined);
}

void start_validation(SheetReader *r, const char **attrs) {
    ValidationRecord *v = &r->validation;
    validation_record_free(v);
    memset(v, 0, sizeof *v);
    for (const char **a = attrs; a[0]; a += 2) {
        const char *n = a[0], *val = a[1];
        char **slot = nullptr;
        if (name_is(n, "type")) slot = &v->type;
        else if (name_is(n, "operator")) slot = &v->operator_;
        else if (name_is(n, "sqref")) slot = &v->sqref;
        else if (name_is(n, "errorTitle")) slot = &v->error_title;
        else if (name_is(n, "error")) slot = &v->error_message;
        else if (name_is(n, "errorStyle")) slot = &v->error_style;
        else if (name_is(n, "promptTitle")) slot = &v->prompt_title;
        else if (name_is(n, "prompt")) slot = &v->prompt_message;
        else if (name_is(n, "allowBlank")) v->allow_blank = (uint8_t)general_bool(val);
        else if (name_is(n, "showDropDown")) v->show_drop_down = (uint8_t)general_bool(val);
        else if (name_is(n, "showErrorMessage")) v->show_error_message = (uint8_t)general_bool(val);
        else if (name_is(n, "showInputMessage")) v->show_input_message = (uint8_t)general_bool(val);
        // The first occurrence of an attribute wins, as everywhere else.
        if (slot && !*slot) {
            *slot = text_copy(val);
            if (!*slot) r->failed = 1;
        }
    }
}

void end_validation(SheetReader *r) {
    if (sheet_add_validation(r->sheet, &r->validation) < 0) r->failed = 1;
    validation_record_free(&r->validation);
    memset(&r->validation, 0, sizeof r->validation);
}

void start_cond_format(SheetReader *r, const char **attrs) {
    const char *sqref = xml_attr(attrs, "sqref");
    replace_text(r, &r->group_sqref, sqref ? sqref : "");
    r->context = CTX_COND_FORMAT;
}

void start_rule(SheetReader *r, const char **attrs) {
    CondFormatRecord *c = &r->rule;
    cond_format_record_free(c);
    memset(c, 0, sizeof *c);
    c->dxf_id = -1;
    c->top10_top = 1;
    c->above_average = 1;
    c->data_bar_show_value = 1;
    r->in_color_scale = r->in_data_bar = 0;
    const char *top = nullptr, *above = nullptr, *bottom = nullptr;
    for (const char **a = attrs; a[0]; a += 2) {
        const char *n = a[0], *val = a[1];
        char **slot = nullptr;
        if (name_is(n, "type")) slot = &c->type;
        else if (name_is(n, "operator")) slot = &c->operator_;
        else if (name_is(n, "text")) slot = &c->text;
        else if (name_is(n, "priority")) c->priority = (int32_t)strtol(val, nullptr, 10);
        else if (name_is(n, "dxfId")) c->dxf_id = (int32_t)strtol(val, nullptr, 10);
        else if (name_is(n, "stopIfTrue")) c->stop_if_true = (uint8_t)exact_bool(val);
        else if (name_is(n, "rank")) c->top10_rank = (int32_t)strtol(val, nullptr, 10);
        else if (name_is(n, "top")) { if (!top) top = val; }
        else if (name_is(n, "bottom")) { if (!bottom) bottom = val; }
        else if (name_is(n, "percent")) c->top10_percent = (uint8_t)exact_bool(val);
        else if (name_is(n, "aboveAverage")) { if (!above) above = val; }
        else if (name_is(n, "equalAverage")) c->equal_average = (uint8_t)exact_bool(val);
        if (slot && !*slot) {
            *slot = text_copy(val);
            if (!*slot) r->failed = 1;
        }
    }
    // The file format marks bottom items with bottom="1"; top="0" is what
    // earlier saves of ours wrote for them.
    c->top10_top = (uint8_t)(unless_zero(top) && !(bottom && exact_bool(bottom)));
    c->above_average = (uint8_t)unless_zero(above);
    r->context = CTX_RULE;
}

// Copies the parts of the rule's differential format that the rule lacks,
// so a rule read from a file carries its look as well as its dxf_id.
void copy_dxf_parts(SheetReader *r) {
    CondFormatRecord *c = &r->rule;
    if (c->dxf_id < 0) return;
    const DxfRecord *d = style_get_dxf(&r->model->styles, (uint32_t)c->dxf_id);
    if (!d) return;
    if (d->font && !c->font) {
        FontRecord *f = (FontRecord *)calloc(1, sizeof *f);
        if (!f || font_record_copy(f, d->font) < 0) { free(f); r->failed = 1; }
        else c->font = f;
    }
    if (d->fill && !c->fill) {
        FillRecord *f = (FillRecord *)calloc(1, sizeof *f);
        if (!f || fill_record_copy(f, d->fill) < 0) { free(f); r->failed = 1; }
        else c->fill = f;
    }
    if (d->border && !c->border) {
        BorderRecord *b = (BorderRecord *)calloc(1, sizeof *b);
        if (!b || border_record_copy(b, d->border) < 0) { free(b); r->failed = 1; }
        else c->border = b;
    }
}

void end_rule(SheetReader *r) {
    copy_dxf_parts(r);
    if (sheet_add_cond_format(r->sheet, r->group_sqref ? r->group_sqref : "", &r->rule) < 0)
        r->failed = 1;
    cond_format_record_free(&r->rule);
    memset(&r->rule, 0, sizeof r->rule);
}

void start_cfvo(SheetReader *r, const char **attrs) {
    CondFormatRecord *c = &r->rule;
    if (c->threshold_count >= 3) return;
    CondFormatThreshold *t = &c->thresholds[c->threshold_count];
    const char *type = xml_attr(attrs, "type");
    const char *val = xml_attr(attrs, "val");
    t->type = text_copy(type);
    t->value = text_copy(val);
    if ((type && !t->type) || (val && !t->value)) r->failed = 1;
    c->threshold_count++;
}

void start_color(SheetReader *r, const char **attrs) {
    CondFormatRecord *c = &r->rule;
    if (c->color_count >= 3) return;
    const char *rgb = xml_attr(attrs, "rgb");
    if (rgb) {
        c->colors[c->color_count++] = (uint32_t)strtoul(rgb, nullptr, 16);
        return;
    }
    // A theme colour is taken from the default Office theme (light 1,
    // dark 1, light 2, dark 2, six accents, two link colours; tints aside):
    // a scale or bar keeps its colours only as ARGB, and one short of a
    // colour could not be saved at all.
    static const uint32_t THEME[12] = {
        0xFFFFFFFF, 0xFF000000, 0xFFEEECE1, 0xFF1F497D, 0xFF4F81BD, 0xFFC0504D,
        0xFF9BBB59, 0xFF8064A2, 0xFF4BACC6, 0xFFF79646, 0xFF0000FF, 0xFF800080};
    const char *theme = xml_attr(attrs, "theme");
    if (!theme) return;
    char *end = nullptr;
    unsigned long n = strtoul(theme, &end, 10);
    if (end != theme && n < 12) c->colors[c->color_count++] = THEME[n];
}

void start_print_options(SheetReader *r, const char **attrs) {
    PageSetupRecord *p = &r->sheet->page;
    bool any = false;
    for (const char **a = attrs; a[0]; a += 2) {
        uint8_t *field = nullptr;
        if (name_is(a[0], "gridLines")) field = &p->print_grid_lines;
        else if (name_is(a[0], "headings")) field = &p->print_headings;
        else if (name_is(a[0], "horizontalCentered")) field = &p->print_horizontal_centered;
        else if (name_is(a[0], "verticalCentered")) field = &p->print_vertical_centered;
        if (!field) continue;
        any = true;
        if (general_bool(a[1])) *field = 1;
    }
    if (any) p->has_print_options = 1;
    r->context = CTX_PRINT_OPTIONS;
}

void start_page_margins(SheetReader *r, const char **attrs) {
    PageSetupRecord *p = &r->sheet->page;
    bool any = false;
    for (const char **a = attrs; a[0]; a += 2) {
        double *field = nullptr;
        if (name_is(a[0], "left")) field = &p->margin_left;
        else if (name_is(a[0], "right")) field = &p->margin_right;
        else if (name_is(a[0], "top")) field = &p->margin_top;
        else if (name_is(a[0], "bottom")) field = &p->margin_bottom;
        else if (name_is(a[0], "header")) field = &p->margin_header;
        else if (name_is(a[0], "footer")) field = &p->margin_footer;
        if (!field) continue;
        any = true;
        *field = strtod(a[1], nullptr);
    }
    if (any) p->has_page_margins = 1;
    r->context = CTX_PAGE_MARGINS;
}

void start_page_setup(SheetReader *r, const char **attrs) {
    PageSetupRecord *p = &r->sheet->page;
    bool any = false, width = false, height = false;
    for (const char **a = attrs; a[0]; a += 2) {
        const char *n = a[0], *v = a[1];
        if (name_is(n, "orientation")) replace_text(r, &p->orientation, v);
        else if (name_is(n, "paperSize")) p->paper_size = (int32_t)strtol(v, nullptr, 10);
        else if (name_is(n, "scale")) p->scale = (int32_t)strtol(v, nullptr, 10);
        else if (name_is(n, "fitToWidth")) {
            p->fit_to_width = (int32_t)strtol(v, nullptr, 10);
            width = true;
        } else if (name_is(n, "fitToHeight")) {
            p->fit_to_height = (int32_t)strtol(v, nullptr, 10);
            height = true;
        } else if (name_is(n, "fitToPage")) { if (general_bool(v)) p->fit_to_page = 1; }
        else continue;
        any = true;
    }
    // A page count left out beside a given one is the file format's default
    // of one page. Kept as 0 it would be written back as "automatic" beside
    // the other (see write_page_setup), or, with "0" given for the other, lost.
    if (width && !height) p->fit_to_height = 1;
    if (height && !width) p->fit_to_width = 1;
    if (any) p->has_page_setup = 1;
    r->context = CTX_PAGE_SETUP;
}

// Spreadsheet programs keep fit-to-page in the sheet properties
// (sheetPr/pageSetUpPr) rather than on pageSetup.
void start_page_setup_properties(SheetReader *r, const char **attrs) {
    const char *fit = xml_attr(attrs, "fitToPage");
    if (fit && general_bool(fit)) {
        r->sheet->page.fit_to_page = 1;
        r->sheet->page.has_page_setup = 1;
    }
}

void start_protection(SheetReader *r, const char **attrs) {
    SheetProtectionRecord *p = &r->sheet->protection;
    const char *password = nullptr, *algorithm = nullptr, *hash = nullptr, *salt = nullptr;
    const char *spin = nullptr;
    // Absent allowed-while-protected attributes take the schema default:
    // locked, except selecting locked cells.
    uint8_t format_cells = 0, format_columns = 0, format_rows = 0, insert_columns = 0;
    uint8_t insert_rows = 0, insert_hyperlinks = 0, delete_columns = 0, delete_rows = 0;
    uint8_t select_locked = 1, sort = 0, auto_filter = 0, pivot_tables = 0;
    uint8_t sheet = 0, objects = 0, scenarios = 0, select_unlocked = 0;
    struct Flag { const char *name; uint8_t *field; bool inverted; };
    const Flag flags[] = {
        {"sheet", &sheet, false},
        {"objects", &objects, false},
        {"scenarios", &scenarios, false},
        {"formatCells", &format_cells, true},
        {"formatColumns", &format_columns, true},
        {"formatRows", &format_rows, true},
        {"insertColumns", &insert_columns, true},
        {"insertRows", &insert_rows, true},
        {"insertHyperlinks", &insert_hyperlinks, true},
        {"deleteColumns", &delete_columns, true},
        {"deleteRows", &delete_rows, true},
        {"selectLockedCells", &select_locked, true},
        {"sort", &sort, true},
        {"autoFilter", &auto_filter, true},
        {"pivotTables", &pivot_tables, true},
        {"selectUnlockedCells", &select_unlocked, false},
    };
    bool seen[sizeof flags / sizeof flags[0]] = {};
    for (const char **a = attrs; a[0]; a += 2) {
        const char *n = a[0], *v = a[1];
        if (name_is(n, "password")) { if (!password) password = v; continue; }
        if (name_is(n, "algorithmName")) { if (!algorithm) algorithm = v; continue; }
        if (name_is(n, "hashValue")) { if (!hash) hash = v; continue; }
        if (name_is(n, "saltValue")) { if (!salt) salt = v; continue; }
        if (name_is(n, "spinCount")) { if (!spin) spin = v; continue; }
        for (size_t i = 0; i < sizeof flags / sizeof flags[0]; i++) {
            if (seen[i] || !name_is(n, flags[i].name)) continue;
            seen[i] = true;
            int b = general_bool(v);
            *flags[i].field = (uint8_t)(flags[i].inverted ? !b : b);
            break;
        }
    }
    if (password) replace_text(r, &p->password, password);
    if (algorithm) replace_text(r, &p->algorithm_name, algorithm);
    if (hash) replace_text(r, &p->hash_value, hash);
    if (salt) replace_text(r, &p->salt_value, salt);
    if (spin) p->spin_count = (int32_t)strtol(spin, nullptr, 10);
    p->sheet = sheet;
    p->objects = objects;
    p->scenarios = scenarios;
    p->format_cells = format_cells;
    p->format_columns = format_columns;
    p->format_rows = format_rows;
    p->insert_columns = insert_columns;
    p->insert_rows = insert_rows;
    p->insert_hyperlinks = insert_hyperlinks;
    p->delete_columns = delete_columns;
    p->delete_rows = delete_rows;
    p->select_locked = select_locked;
    p->sort = sort;
    p->auto_filter = auto_filter;
    p->pivot_tables = pivot_tables;
    p->select_unlocked = select_unlocked;
    p->has_sheet_protection = 1;
    r->context = CTX_PROTECTION;
}

void start_worksheet_level(SheetReader *r, const char *name, const char **attrs) {
    switch (name[0]) {
    case 's':
        if (name_is(name, "sheetData")) r->context = CTX_SHEET_DATA;
        else if (name_is(name, "sheetViews")) r->context = CTX_VIEWS;
        else if (name_is(name, "sheetProtection")) start_protection(r, attrs);
        break;
    case 'c':
        if (name_is(name, "cols")) r->context = CTX_COLUMNS;
        else if (name_is(name, "conditionalFormatting")) start_cond_format(r, attrs);
        break;
    case 'm':
        if (name_is(name, "mergeCell")) start_merge(r, attrs);
        break;
    case 't':
        if (name_is(name, "tabColor")) start_tab_color(r, attrs);
        break;
    case 'a':
        if (name_is(name, "autoFilter")) {
            const char *ref = xml_attr(attrs, "ref");
            if (ref) replace_text(r, &r->sheet->auto_filter_ref, ref);
        }
        break;
    case 'h':
        if (name_is(name, "hyperlinks")) r->context = CTX_HYPERLINKS;
        break;
    case 'd':
        if (name_is(name, "dataValidations")) r->context = CTX_VALIDATIONS;
        break;
    case 'p':
        if (name_is(name, "printOptions")) start_print_options(r, attrs);
        else if (name_is(name, "pageMargins")) start_page_margins(r, attrs);
        else if (name_is(name, "pageSetup")) start_page_setup(r, attrs);
        else if (name_is(name, "pageSetUpPr")) start_page_setup_properties(r, attrs);
        break;
    default:
        break;
    }
}

void XMLCALL on_start(void *user, const XML_Char *qname, const XML_Char **attrs) {
    SheetReader *r = (SheetReader *)user;
    if (r->skip_depth) {
        r->skip_depth++;
        return;
    }
    const char *name = xml_local_name(qname);
    switch (r->context) {
    case CTX_SHEET_DATA:
        if (name_is(name, "row")) start_row(r, attrs);
        else if (name_is(name, "extLst")) r->skip_depth = 1;
        return;
    case CTX_ROW:
        if (name[0] == 'c' && name[1] == '\0') start_cell(r, attrs);
        else if (name_is(name, "extLst")) r->skip_depth = 1;
        return;
    case CTX_CELL:
        if (name[0] == 'v' && name[1] == '\0') {
            text_clear(&r->value_text);
            r->value_seen = 1;
            r->context = CTX_VALUE;
        } else if (name[0] == 'f' && name[1] == '\0') {
            start_formula(r, attrs);
        } else if (name_is(name, "is")) {
            text_clear(&r->inline_text);
            r->context = CTX_INLINE;
        } else if (name_is(name, "extLst")) {
            r->skip_depth = 1;
        }
        return;
    case CTX_INLINE:
        if (name[0] == 't' && name[1] == '\0') {
            text_clear(&r->value_text);
            r->context = CTX_INLINE_TEXT;
        } else if (name_is(name, "rPh")) {
            r->context = CTX_PHONETIC;
        } else if (name_is(name, "extLst")) {
            r->skip_depth = 1;
        }
        return;
    default:
        break;
    }
    if (name_is(name, "extLst") ||
        (r->context == CTX_WORKSHEET && name_is(name, "customSheetViews"))) {
        // Extension content repeats features in other forms (x14 validations
        // and formats without an sqref attribute); none of it is read.
        // Custom views carry their own filter, margins and page setup,
        // which are not the sheet's.
        r->skip_depth = 1;
        return;
    }
    switch (r->context) {
    case CTX_WORKSHEET:
        start_worksheet_level(r, name, attrs);
        break;
    case CTX_COLUMNS:
        if (name_is(name, "col")) start_column(r, attrs);
        break;
    case CTX_VIEWS:
        if (name_is(name, "sheetView")) start_sheet_view(r, attrs);
        break;
    case CTX_VIEW:
        if (name_is(name, "pane")) start_pane(r, attrs);
        break;
    case CTX_HYPERLINKS:
        if (name_is(name, "hyperlink")) start_hyperlink(r, attrs);
        break;
    case CTX_VALIDATIONS:
        if (name_is(name, "dataValidation")) {
            start_validation(r, attrs);
        } else if (name_is(name, "formula1") || name_is(name, "formula2")) {
            text_clear(&r->value_text);
            r->validation_formula = name[7] == '1' ? 1 : 2;
            r->context = CTX_VALIDATION_FORMULA;
        }
        break;
    case CTX_COND_FORMAT:
        if (name_is(name, "cfRule")) start_rule(r, attrs);
        break;
    case CTX_RULE:
        if (name_is(name, "formula")) {
            text_clear(&r->value_text);
            r->rule_formula = r->rule.formula ? 2 : 1;
            r->context = CTX_RULE_FORMULA;
        } else if (name_is(name, "colorScale")) {
            r->in_color_scale = 1;
            r->context = CTX_COLOR_SCALE;
        } else if (name_is(name, "dataBar")) {
            r->in_data_bar = 1;
            r->rule.data_bar_show_value = (uint8_t)unless_zero(xml_attr(attrs, "showValue"));
            r->context = CTX_DATA_BAR;
        }
        break;
    case CTX_COLOR_SCALE:
    case CTX_DATA_BAR:
        if (name_is(name, "cfvo")) start_cfvo(r, attrs);
        else if (name_is(name, "color")) start_color(r, attrs);
        break;
    default:
        break;
    }
}

void take_formula(SheetReader *r, char **slot) {
    if (r->value_text.length == 0) {
        free(*slot);
        *slot = nullptr;
        return;
    }
    char *copy = text_copy_n(r->value_text.data, (size_t)r->value_text.length);
    if (!copy) { r->failed = 1; return; }
    free(*slot);
    *slot = copy;
}

void XMLCALL on_end(void *user, const XML_Char *qname) {
    SheetReader *r = (SheetReader *)user;
    if (r->skip_depth) {
        r->skip_depth--;
        return;
    }
    const char *name = xml_local_name(qname);
    switch (r->context) {
    case CTX_SHEET_DATA:
        if (name_is(name, "sheetData")) {
            // A chunk holds only sheetData content: an end tag that closes
            // the sheet data inside it is for the sequential parse.
            if (r->chunk_mode) r->failed = 1;
            finish_cells(r);
            r->context = CTX_WORKSHEET;
        }
        break;
    case CTX_ROW:
        if (name_is(name, "row")) r->context = CTX_SHEET_DATA;
        break;
    case CTX_CELL:
        if (name[0] == 'c' && name[1] == '\0') {
            store_cell(r);
            r->context = CTX_ROW;
        }
        break;
    case CTX_VALUE:
        if (name[0] == 'v' && name[1] == '\0') r->context = CTX_CELL;
        break;
    case CTX_FORMULA:
        if (name[0] == 'f' && name[1] == '\0') r->context = CTX_CELL;
        break;
    case CTX_INLINE:
        if (name_is(name, "is")) r->context = CTX_CELL;
        break;
    case CTX_INLINE_TEXT:
        if (name[0] == 't' && name[1] == '\0') {
            TextBuffer *in = &r->inline_text;
            uint64_t n = r->value_text.length;
            if (text_reserve(in, n) < 0) r->failed = 1;
            else {
                memcpy(in->data + in->length, r->value_text.data, (size_t)n);
                in->length += n;
            }
            r->context = CTX_INLINE;
        }
        break;
    case CTX_PHONETIC:
        if (name_is(name, "rPh")) r->context = CTX_INLINE;
        break;
    case CTX_COLUMNS:
        if (name_is(name, "cols")) r->context = CTX_WORKSHEET;
        break;
    case CTX_VIEWS:
        if (name_is(name, "sheetViews")) r->context = CTX_WORKSHEET;
        break;
    case CTX_VIEW:
        if (name_is(name, "sheetView")) r->context = CTX_VIEWS;
        break;
    case CTX_HYPERLINKS:
        if (name_is(name, "hyperlinks")) r->context = CTX_WORKSHEET;
        break;
    case CTX_VALIDATIONS:
        if (name_is(name, "dataValidation")) end_validation(r);
        else if (name_is(name, "dataValidations")) r->context = CTX_WORKSHEET;
        break;
    case CTX_VALIDATION_FORMULA:
        if (r->validation_formula == 1 && name_is(name, "formula1")) {
            take_formula(r, &r->validation.formula1);
            r->context = CTX_VALIDATIONS;
        } else if (r->validation_formula == 2 && name_is(name, "formula2")) {
            take_formula(r, &r->validation.formula2);
            r->context = CTX_VALIDATIONS;
        }
        break;
    case CTX_PRINT_OPTIONS:
        if (name_is(name, "printOptions")) r->context = CTX_WORKSHEET;
        break;
    case CTX_PAGE_MARGINS:
        if (name_is(name, "pageMargins")) r->context = CTX_WORKSHEET;
        break;
    case CTX_PAGE_SETUP:
        if (name_is(name, "pageSetup")) r->context = CTX_WORKSHEET;
        break;
    case CTX_PROTECTION:
        if (name_is(name, "sheetProtection")) r->context = CTX_WORKSHEET;
        break;
    case CTX_COND_FORMAT:
        if (name_is(name, "conditionalFormatting")) r->context = CTX_WORKSHEET;
        break;
    case CTX_RULE:
        if (name_is(name, "cfRule")) {
            end_rule(r);
            r->context = CTX_COND_FORMAT;
        }
        break;
    case CTX_RULE_FORMULA:
        if (name_is(name, "formula")) {
            take_formula(r, r->rule_formula == 1 ? &r->rule.formula : &r->rule.formula2);
            r->context = CTX_RULE;
        }
        break;
    case CTX_COLOR_SCALE:
        if (name_is(name, "colorScale")) {
            r->in_color_scale = 0;
            r->context = CTX_RULE;
        }
        break;
    case CTX_DATA_BAR:
        if (name_is(name, "dataBar")) {
            r->in_data_bar = 0;
            r->context = CTX_RULE;
        }
        break;
    default:
        break;
    }
}

void XMLCALL on_text(void *user, const XML_Char *s, int len) {
    SheetReader *r = (SheetReader *)user;
    TextBuffer *b;
    switch (r->context) {
    case CTX_VALUE:
    case CTX_INLINE_TEXT:
    case CTX_VALIDATION_FORMULA:
    case CTX_RULE_FORMULA:
        b = &r->value_text;
        break;
    case CTX_FORMULA:
        b = &r->formula_text;
        break;
    default:
        return;
    }
    if (r->skip_depth || len <= 0) return;
    if (text_reserve(b, (uint64_t)len) < 0) {
        r->failed = 1;
        return;
    }
    memcpy(b->data + b->length, s, (size_t)len);
    b->length += (uint64_t)len;
}

// ---------------------------------------------------------------- parallel sheet data
//
// One sheet's data is parsed on one thread by expat, which is most of a big
// load. A large sheetData is therefore cut at row boundaries into chunks,
// each parsed by its own parser inside a wrapper element into a scratch
// sheet, and the chunks are joined in document order. The rest of the part
// goes through the one state machine as always, with the sheetData content
// left out. The join must give exactly what the sequential parse gives, so
// anything that makes a chunk depend on what came before (a DTD, comments
// or CDATA, a chunk whose first row has no r, a chunk that is not well
// formed on its own) sends the whole content back through the sequential
// parse instead.

constexpr size_t CHUNKED_PART_MIN = 4u << 20;   // smaller parts: one parser
constexpr size_t CHUNK_BYTES_MIN = 1u << 20;    // at least this much per chunk
constexpr uint32_t CHUNKS_PER_THREAD = 2;       // spare chunks even out slow threads
constexpr uint32_t MAX_CHUNK_THREADS = 32;
constexpr uint32_t MAX_CHUNKS = MAX_CHUNK_THREADS * CHUNKS_PER_THREAD;

SheetReader *reader_new(SheetModel *sheet, WorkbookModel *wb, const SheetRelations *rels) {
    // The state holds three 512-byte buffers; keep it off the stack of a
    // worker thread.
    SheetReader *r = (SheetReader *)calloc(1, sizeof(SheetReader));
    if (!r) return nullptr;
    r->sheet = sheet;
    r->model = wb;
    r->relations = rels;
    r->previous_row = -1;
    text_init(&r->value_text);
    text_init(&r->formula_text);
    text_init(&r->inline_text);
    return r;
}

void reader_free(SheetReader *r) {
    if (!r) return;
    validation_record_free(&r->validation);
    cond_format_record_free(&r->rule);
    free(r->group_sqref);
    shared_release(r);
    free(r->link_index);
    free(r->followers);
    text_release(&r->value_text);
    text_release(&r->formula_text);
    text_release(&r->inline_text);
    free(r);
}

XML_Parser reader_parser(SheetReader *r) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) return nullptr;
    XML_SetUserData(parser, r);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    return parser;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where a tag at p (just after its '<') has its name end.
const char *tag_name_end(const char *p, const char *end) {
    while (p < end && !is_xml_space(*p) && *p != '>' && *p != '/') p++;
    return p;
}

bool local_name_is(const char *name, const char *name_end, const char *local) {
    const char *l = name;
    for (const char *q = name; q < name_end; q++)
        if (*q == ':') l = q + 1;
    size_t n = strlen(local);
    return (size_t)(name_end - l) == n && memcmp(l, local, n) == 0;
}

// Past the '>' of the start tag whose name ends at p; quoted attribute
// values may hold '>'. Null when the tag does not end.
const char *start_tag_end(const char *p, const char *end) {
    char quote = 0;
    for (; p < end; p++) {
        if (quote) {
            if (*p == quote) quote = 0;
        } else if (*p == '"' || *p == '\'') {
            quote = *p;
        } else if (*p == '>') {
            return p + 1;
        }
    }
    return nullptr;
}

const char *find_bytes(const char *p, const char *end, const char *needle, size_t n) {
    if (p >= end) return nullptr;
    return (const char *)memmem(p, (size_t)(end - p), needle, n);
}

// Whether the start tag whose name ends at p has an attribute named
// exactly r.
bool tag_has_r(const char *p, const char *end) {
    while (p < end) {
        while (p < end && is_xml_space(*p)) p++;
        if (p >= end || *p == '>' || *p == '/') return false;
        const char *name = p;
        while (p < end && *p != '=' && !is_xml_space(*p) && *p != '>') p++;
        bool is_r = p - name == 1 && *name == 'r';
        while (p < end && *p != '"' && *p != '\'' && *p != '>') p++;
        if (p >= end || *p == '>') return false;
        if (is_r) return true;
        const char *close = (const char *)memchr(p + 1, *p, (size_t)(end - p - 1));
        if (!close) return false;
        p = close + 1;
    }
    return false;
}

// The first start tag at or after p whose local name is "row" and which
// says where it is: a row without r takes its place from the row before.
const char *find_row_start(const char *p, const char *end) {
    while (p < end) {
        const char *lt = (const char *)memchr(p, '<', (size_t)(end - p));
        if (!lt) return nullptr;
        const char *name = lt + 1;
        if (name < end && *name != '/' && *name != '?' && *name != '!') {
            const char *name_end = tag_name_end(name, end);
            if (name_end < end && local_name_is(name, name_end, "row") &&
                tag_has_r(name_end, end))
                return lt;
        }
        p = lt + 1;
    }
    return nullptr;
}

// The sheetData content of a part that may be parsed in chunks.
struct SheetDataSpan {
    const char *open_end;       // just past the '>' of the sheetData start tag
    const char *content_end;    // the '<' of its end tag
};

// Finds the one sheetData of the part and checks that nothing around it
// can change how its content reads: no declarations before it, no second
// sheetData after it.
bool find_sheet_data(const char *data, size_t size, SheetDataSpan *span) {
    const char *end = data + size;
    const char *p = data;
    const char *open = nullptr, *name = nullptr, *name_end = nullptr;
    while (p < end) {
        const char *lt = (const char *)memchr(p, '<', (size_t)(end - p));
        if (!lt || lt + 1 >= end) return false;
        char c = lt[1];
        // A DTD may declare entities the content uses; comments and
        // processing instructions could hide a tag. Only the XML
        // declaration at the very start is taken.
        if (c == '!') return false;
        if (c == '?' && lt != data && !(lt == data + 3 && memcmp(data, "\xEF\xBB\xBF", 3) == 0))
            return false;
        if (c != '?' && c != '/') {
            const char *ne = tag_name_end(lt + 1, end);
            if (ne < end && local_name_is(lt + 1, ne, "sheetData")) {
                open = lt;
                name = lt + 1;
                name_end = ne;
                break;
            }
        }
        p = lt + 1;
    }
    if (!open) return false;
    const char *open_end = start_tag_end(name_end, end);
    if (!open_end || open_end[-2] == '/') return false;  // <sheetData/> holds nothing
    // The end tag is the last "</name" of the part; whatever follows it must
    // not hold another sheetData.
    size_t qlen = (size_t)(name_end - name);
    const char *close = nullptr;
    for (const char *q = end; q > open_end;) {
        const char *lt = (const char *)memrchr(open_end, '<', (size_t)(q - open_end));
        if (!lt) break;
        if (lt + 2 + qlen <= end && lt[1] == '/' && memcmp(lt + 2, name, qlen) == 0 &&
            (lt + 2 + qlen == end || is_xml_space(lt[2 + qlen]) || lt[2 + qlen] == '>')) {
            close = lt;
            break;
        }
        q = lt;
    }
    if (!close) return false;
    if (find_bytes(close + 2 + qlen, end, "sheetData", 9)) return false;
    span->open_end = open_end;
    span->content_end = close;
    return true;
}

struct SheetChunk {
    const char *data;
    size_t size;
    SheetReader *reader;   // its scratch sheet holds the chunk's cells and rows
    WorkbookModel *model;
    std::atomic<int> *abandon;
    bool first;
    int ok;
    // Where the join puts the chunk's cells, and what it finds there.
    CellRecord *dest;
    uint64_t first_key;
    uint64_t last_key;
    uint32_t max_row;
    uint16_t max_column;
    bool has_cells;
    bool ascending;
    bool place_failed;
};

// A chunk that closed its sheet data may have read worksheet-level
// settings into the scratch sheet before it failed: free it as a sheet.
void scratch_free(SheetModel *scratch, bool release_cells) {
    if (!scratch) return;
    if (!release_cells) scratch->cell_count = 0;  // moved into the real sheet
    sheet_free(scratch);
}

void chunk_free(SheetChunk *c, bool release_cells) {
    if (!c->reader) return;
    scratch_free(c->reader->sheet, release_cells);
    reader_free(c->reader);
    c->reader = nullptr;
}

// Parses one chunk as the content of a wrapper element, starting where a
// sequential parse stands between two rows.
void chunk_parse_once(SheetChunk *c) {
    c->ok = 0;
    if (c->abandon->load(std::memory_order_relaxed)) return;
    // Comments and CDATA are left to the sequential parse.
    if (find_bytes(c->data, c->data + c->size, "<!", 2)) return;
    SheetModel *scratch = (SheetModel *)calloc(1, sizeof(SheetModel));
    if (!scratch) return;
    SheetReader *r = reader_new(scratch, c->model, nullptr);
    if (!r) {
        free(scratch);
        return;
    }
    c->reader = r;
    r->context = CTX_SHEET_DATA;
    r->chunk_mode = 1;
    r->chunk_needs_r = !c->first;
    r->chunk_abandon = c->abandon;
    XML_Parser parser = reader_parser(r);
    if (!parser) return;
    r->chunk_parser = parser;
    bool parsed = XML_Parse(parser, "<w>", 3, 0) == XML_STATUS_OK &&
                  XML_Parse(parser, c->data, (int)c->size, 0) == XML_STATUS_OK &&
                  XML_Parse(parser, "</w>", 4, 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    c->ok = parsed && !r->failed && r->context == CTX_SHEET_DATA && r->skip_depth == 0;
}

void chunk_parse(SheetChunk *c) {
    chunk_parse_once(c);
    if (!c->ok) c->abandon->store(1);
}

struct ChunkQueue {
    SheetChunk *chunks;
    uint32_t count;
    void (*run)(SheetChunk *);
    std::atomic<uint32_t> next;
};

void chunk_jobs(ChunkQueue *q) {
    for (;;) {
        uint32_t k = q->next.fetch_add(1);
        if (k >= q->count) break;
        q->run(&q->chunks[k]);
    }
}

void *chunk_worker(void *arg) {
    chunk_jobs((ChunkQueue *)arg);
    return nullptr;
}

// Runs run on every chunk with up to `threads` threads, this one included.
// Plain threads: one that cannot be started is simply not used (std::thread
// would abort the process with exceptions off), and this thread always
// takes part, so every chunk is handled with any count.
void chunk_run_all(SheetChunk *chunks, uint32_t n, uint32_t threads, void (*run)(SheetChunk *)) {
    ChunkQueue queue;
    queue.chunks = chunks;
    queue.count = n;
    queue.run = run;
    queue.next.store(0);
    if (threads > n) threads = n;
    if (threads > MAX_CHUNK_THREADS) threads = MAX_CHUNK_THREADS;
    pthread_t pool[MAX_CHUNK_THREADS];
    uint32_t started = 0;
    for (uint32_t t = 1; t < threads; t++) {
        if (pthread_create(&pool[started], nullptr, chunk_worker, &queue) != 0) break;
        started++;
    }
    chunk_jobs(&queue);
    for (uint32_t t = 0; t < started; t++) pthread_join(pool[t], nullptr);
}

// Cuts [begin, end) before row start tags into at most max_chunks pieces.
uint32_t split_chunks(const char *begin, const char *end, uint32_t max_chunks,
                      SheetChunk *chunks) {
    size_t total = (size_t)(end - begin);
    uint32_t n = 0;
    const char *start = begin;
    for (uint32_t k = 1; k < max_chunks; k++) {
        const char *target = begin + total / max_chunks * k;
        if (target <= start) continue;
        const char *cut = find_row_start(target, end);
        if (!cut) break;
        chunks[n].data = start;
        chunks[n].size = (size_t)(cut - start);
        n++;
        start = cut;
    }
    chunks[n].data = start;
    chunks[n].size = (size_t)(end - start);
    return n + 1;
}

// Block id -> the master a waiting follower takes: the latest definition
// in the chunks before the follower's. Points into the chunks' own tables,
// which stay put until the join is over.
struct MasterIndex {
    const SharedFormula **slots;  // open addressing, at most half full
    uint32_t slot_count;          // a power of two, or 0
    uint32_t count;
};

const SharedFormula *master_find(const MasterIndex *x, int64_t si) {
    if (!x->slot_count) return nullptr;
    uint32_t mask = x->slot_count - 1;
    for (uint32_t i = shared_hash(si) & mask; x->slots[i]; i = (i + 1) & mask)
        if (x->slots[i]->si == si) return x->slots[i];
    return nullptr;
}

int master_put(MasterIndex *x, const SharedFormula *m) {
    if ((uint64_t)(x->count + 1) * 2 > x->slot_count) {
        if (x->slot_count > UINT32_MAX / 4) return -1;
        uint32_t slot_count = x->slot_count ? x->slot_count * 2 : 64;
        const SharedFormula **slots =
            (const SharedFormula **)calloc(slot_count, sizeof(const SharedFormula *));
        if (!slots) return -1;
        for (uint32_t e = 0; e < x->slot_count; e++) {
            if (!x->slots[e]) continue;
            uint32_t i = shared_hash(x->slots[e]->si) & (slot_count - 1);
            while (slots[i]) i = (i + 1) & (slot_count - 1);
            slots[i] = x->slots[e];
        }
        free(x->slots);
        x->slots = slots;
        x->slot_count = slot_count;
    }
    uint32_t mask = x->slot_count - 1;
    for (uint32_t i = shared_hash(m->si) & mask;; i = (i + 1) & mask) {
        if (!x->slots[i]) {
            x->slots[i] = m;
            x->count++;
            return 0;
        }
        if (x->slots[i]->si == m->si) {
            x->slots[i] = m;  // a later master of the same block replaces it
            return 0;
        }
    }
}

// Moves a chunk's cells to their place in the sheet, giving waiting
// followers their formulas and leaving out those that hold nothing without
// one. Runs on worker threads: it touches only its own chunk and its own
// stretch of the sheet's cells.
void chunk_place(SheetChunk *c) {
    SheetReader *cr = c->reader;
    SheetModel *scratch = cr->sheet;
    CellRecord *dst = c->dest;
    uint32_t f = 0;
    for (uint32_t i = 0; i < scratch->cell_count; i++) {
        CellRecord *cell = &scratch->cells[i];
        if (f < cr->follower_count && cr->followers[f].cell == i) {
            const PendingFollower *p = &cr->followers[f++];
            if (p->master) {
                cell->formula = shared_follower_formula(p->master, cell->row, cell->column);
                if (!cell->formula) c->place_failed = true;
            } else if (p->droppable) {
                cell_release(cell);
                continue;
            }
        }
        uint64_t key = cell_key(cell);
        if (!c->has_cells) c->first_key = key;
        else if (key <= c->last_key) c->ascending = false;
        c->last_key = key;
        c->has_cells = true;
        if (cell->row > c->max_row) c->max_row = cell->row;
        if (cell->column > c->max_column) c->max_column = cell->column;
        *dst++ = *cell;
    }
    scratch->cell_count = 0;  // every cell was moved or released
}

// Joins the parsed chunks into the sheet in document order: the masters
// each waiting follower takes are found in order, the cells are moved in
// parallel, and the row settings are applied in order.
void chunks_join(SheetReader *main, SheetChunk *chunks, uint32_t n, uint32_t threads) {
    SheetModel *sheet = main->sheet;
    MasterIndex masters = {nullptr, 0, 0};
    uint64_t total = sheet->cell_count;
    bool failed = false;
    for (uint32_t k = 0; k < n; k++) {
        SheetReader *cr = chunks[k].reader;
        uint32_t kept = cr->sheet->cell_count;
        for (uint32_t f = 0; f < cr->follower_count; f++) {
            PendingFollower *p = &cr->followers[f];
            p->master = master_find(&masters, p->si);
            if (!p->master && p->droppable) kept--;
        }
        for (uint32_t i = 0; i < cr->shared_count && !failed; i++)
            if (master_put(&masters, &cr->shared[i]) < 0) failed = true;
        chunks[k].dest = sheet->cells + 0;  // set below, once the array is final
        chunks[k].first_key = total;        // the chunk's offset until then
        chunks[k].ascending = true;
        total += kept;
    }
    if (!failed && total > UINT32_MAX) failed = true;
    if (!failed && total > sheet->cell_capacity) {
        void *p = realloc(sheet->cells, (size_t)total * sizeof(CellRecord));
        if (p) {
            sheet->cells = (CellRecord *)p;
            sheet->cell_capacity = (uint32_t)total;
        } else {
            failed = true;
        }
    }
    if (failed) {
        // Out of memory: the cells go with their chunks and the read fails.
        free(masters.slots);
        main->failed = 1;
        return;
    }
    for (uint32_t k = 0; k < n; k++) {
        chunks[k].dest = sheet->cells + chunks[k].first_key;
        chunks[k].first_key = 0;
    }
    chunk_run_all(chunks, n, threads, chunk_place);
    free(masters.slots);
    sheet->cell_count = (uint32_t)total;

    for (uint32_t k = 0; k < n; k++) {
        SheetChunk *c = &chunks[k];
        if (c->place_failed) main->failed = 1;
        if (c->has_cells) {
            sheet_cover_cell(sheet, c->max_row, c->max_column);
            if (!c->ascending || (main->have_last_key && c->first_key <= main->last_key))
                main->out_of_order = 1;
            main->last_key = c->last_key;
            main->have_last_key = 1;
        }
        SheetModel *scratch = c->reader->sheet;
        for (uint32_t i = 0; i < scratch->row_count; i++) {
            const RowRecord *row = &scratch->rows[i];
            if (sheet_set_row(sheet, row->row, row->hidden, row->custom_height, row->height) < 0)
                main->failed = 1;
        }
    }
    // What follows the sheetData continues from the last chunk. The masters
    // are not needed there: nothing after this sheetData holds cells.
    SheetReader *last = chunks[n - 1].reader;
    main->previous_row = last->previous_row;
    main->current_row = last->current_row;
    main->current_column = last->current_column;
    main->next_column = last->next_column;
}

// Parses the sheetData content in chunks on several threads and joins them
// into the sheet. False, with the sheet untouched, when the content has to
// be read sequentially after all.
bool parse_sheet_data_chunked(SheetReader *main, const char *begin, const char *end) {
    uint32_t threads = std::thread::hardware_concurrency();
    if (threads > MAX_CHUNK_THREADS) threads = MAX_CHUNK_THREADS;
    size_t by_size = (size_t)(end - begin) / CHUNK_BYTES_MIN;
    uint32_t want = threads * CHUNKS_PER_THREAD;
    if (by_size < want) want = (uint32_t)by_size;
    if (threads < 2 || want < 2) return false;
    SheetChunk *chunks = (SheetChunk *)calloc(MAX_CHUNKS, sizeof(SheetChunk));
    if (!chunks) return false;
    uint32_t n = split_chunks(begin, end, want, chunks);
    if (n < 2) {
        free(chunks);
        return false;
    }
    std::atomic<int> abandon(0);
    for (uint32_t k = 0; k < n; k++) {
        chunks[k].model = main->model;
        chunks[k].abandon = &abandon;
        chunks[k].first = k == 0;
    }
    chunk_run_all(chunks, n, threads, chunk_parse);
    bool ok = abandon.load() == 0;
    if (ok) chunks_join(main, chunks, n, threads);
    // Chunks not joined still own their cells.
    for (uint32_t k = 0; k < n; k++) chunk_free(&chunks[k], true);
    free(chunks);
    return ok;
}

}  // namespace

int parse_sheet(const char *data, size_t size, SheetModel *sheet, WorkbookModel *wb,
                const SheetRelations *rels) {
    if (!sheet || !wb || (!data && size)) return -1;
    if (size > (size_t)INT_MAX) return -1;
    SheetReader *r = reader_new(sheet, wb, rels);
    if (!r) return -1;

    int rc = -1;
    XML_Parser parser = reader_parser(r);
    if (parser) {
        XML_Status status;
        SheetDataSpan span;
        if (size >= CHUNKED_PART_MIN && find_sheet_data(data, size, &span)) {
            // Everything up to the sheetData start tag as usual; then its
            // content in chunks when the state machine stands right inside
            // it, else the rest of the part in the same parser.
            size_t head = (size_t)(span.open_end - data);
            status = XML_Parse(parser, data, (int)head, 0);
            const char *rest = span.open_end;
            if (status == XML_STATUS_OK && r->context == CTX_SHEET_DATA && !r->skip_depth &&
                !r->failed && parse_sheet_data_chunked(r, span.open_end, span.content_end))
                rest = span.content_end;
            if (status == XML_STATUS_OK)
                status = XML_Parse(parser, rest, (int)(size - (size_t)(rest - data)), 1);
        } else {
            status = XML_Parse(parser, data ? data : "", (int)size, 1);
        }
        XML_ParserFree(parser);
        // Cells stay in order even when the part ended early or never
        // closed its sheetData.
        finish_cells(r);
        if (status == XML_STATUS_OK && !r->failed) rc = 0;
    }
    reader_free(r);
    return rc;
}
