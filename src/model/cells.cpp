// The sorted cell store of a sheet and the date serials of the 1900 and 1904
// systems.
#include <math.h>
#include <atomic>
#include <stdlib.h>
#include <string.h>

#include "cells.h"
#include "workbook.h"
#include "rich_text.h"
#include "support/mem.h"

// Sorted insertions start small: most sheets edited from Python are small.
static constexpr uint32_t FIRST_INSERTED_CELLS = 8;

static inline uint64_t cell_key(uint32_t row, uint16_t column) {
    return ((uint64_t)row << 16) | column;
}

static inline uint64_t record_key(const CellRecord *c) { return cell_key(c->row, c->column); }

void sheet_cover_cell(SheetModel *sheet, uint32_t row, uint16_t column) {
    uint32_t rows = row == UINT32_MAX ? UINT32_MAX : row + 1;
    if (rows > sheet->max_row) sheet->max_row = rows;
    if ((uint32_t)column + 1 > sheet->max_column) sheet->max_column = (uint32_t)column + 1;
}

// Position of the record with the key, or of the first record with a greater
// key (the insertion position) when *found is false.
static uint32_t cell_search(const SheetModel *sheet, uint64_t key, bool *found) {
    uint32_t n = sheet->cell_count;
    // Filling a sheet row by row asks for a key past the last record every
    // time; answer that without a search.
    if (n == 0 || record_key(&sheet->cells[n - 1]) < key) {
        *found = false;
        return n;
    }
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint64_t k = record_key(&sheet->cells[mid]);
        if (k == key) {
            *found = true;
            return mid;
        }
        if (k < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    *found = false;
    return lo;
}

// Inserts an empty record (kind 0, style 0, no texts) at pos; null when the
// array cannot grow, with the array unchanged.
static CellRecord *cell_insert(SheetModel *sheet, uint32_t pos, uint32_t row, uint16_t column) {
    if (array_reserve_one(&sheet->cells, sheet->cell_count, &sheet->cell_capacity,
                          FIRST_INSERTED_CELLS) < 0)
        return nullptr;
    CellRecord *c = &sheet->cells[pos];
    if (pos < sheet->cell_count)
        memmove(c + 1, c, (size_t)(sheet->cell_count - pos) * sizeof(CellRecord));
    memset(c, 0, sizeof *c);
    c->row = row;
    c->column = column;
    c->kind = CELL_EMPTY;
    sheet->cell_count++;
    sheet_cover_cell(sheet, row, column);
    return c;
}

int sheet_reserve_cells(SheetModel *sheet, uint32_t extra) {
    if (extra > UINT32_MAX - sheet->cell_count) return -1;
    uint32_t need = sheet->cell_count + extra;
    if (need <= sheet->cell_capacity) return 0;
    uint64_t cap = sheet->cell_capacity ? sheet->cell_capacity : FIRST_INSERTED_CELLS;
    while (cap < need) cap *= 2;
    if (cap > UINT32_MAX) cap = UINT32_MAX;
    if (cap > SIZE_MAX / sizeof(CellRecord)) return -1;
    void *p = realloc(sheet->cells, (size_t)cap * sizeof(CellRecord));
    if (!p) return -1;
    sheet->cells = (CellRecord *)p;
    sheet->cell_capacity = (uint32_t)cap;
    return 0;
}

CellRecord *sheet_find_cell(SheetModel *sheet, uint32_t row, uint16_t column) {
    bool found;
    uint32_t pos = cell_search(sheet, cell_key(row, column), &found);
    return found ? &sheet->cells[pos] : nullptr;
}

CellRecord *sheet_touch_cell(SheetModel *sheet, uint32_t row, uint16_t column) {
    bool found;
    uint32_t pos = cell_search(sheet, cell_key(row, column), &found);
    if (found) return &sheet->cells[pos];
    return cell_insert(sheet, pos, row, column);
}

void cell_release(CellRecord *cell) {
    if (cell->kind == CELL_ERROR || cell->kind == CELL_INLINE_STRING) {
        free(cell->value.text);
        cell->value.text = nullptr;
    }
    free(cell->formula);
    cell->formula = nullptr;
    free(cell->hyperlink);
    cell->hyperlink = nullptr;
}

void cell_extra_table_free(CellExtraTable *t) {
    for (uint32_t i = 0; i < t->count; i++) rich_text_free(t->items[i].runs);
    free(t->items);
    *t = CellExtraTable{};
}

int cell_extra_table_copy(CellExtraTable *dst, const CellExtraTable *src) {
    *dst = CellExtraTable{};
    if (!src->count) return 0;
    dst->items = (CellExtra *)calloc(src->count, sizeof(CellExtra));
    if (!dst->items) return -1;
    dst->capacity = src->count;
    for (uint32_t i = 0; i < src->count; i++) {
        dst->items[i] = src->items[i];
        dst->items[i].runs = nullptr;
        dst->count = i + 1;
        if (src->items[i].runs && !(dst->items[i].runs = rich_text_copy(src->items[i].runs))) {
            cell_extra_table_free(dst);
            return -1;
        }
    }
    return 0;
}

CellExtra *cell_extra_touch(CellExtraTable *t, CellRecord *c) {
    if (CellExtra *x = cell_extra_of(t, c)) return x;
    if (t->count >= UINT32_MAX - 1 ||
        array_reserve_one(&t->items, t->count, &t->capacity, 8) < 0)
        return nullptr;
    CellExtra *x = &t->items[t->count++];
    memset(x, 0, sizeof *x);
    c->extra = t->count;
    return x;
}

int sheet_set_cell_rich_text(SheetModel *sheet, uint32_t row, uint16_t column, char *plain,
                             RichText *runs) {
    CellRecord *c = sheet_touch_cell(sheet, row, column);
    if (!c || !cell_extra_touch(&sheet->extras, c)) return -1;
    CellExtra *x = cell_extra_of(&sheet->extras, c);
    if (c->kind == CELL_ERROR || c->kind == CELL_INLINE_STRING) free(c->value.text);
    free(c->formula);
    c->formula = nullptr;
    c->kind = CELL_INLINE_STRING;
    memset(&c->value, 0, sizeof c->value);
    c->value.text = plain;
    rich_text_free(x->runs);
    *x = CellExtra{};
    x->runs = runs;
    return 0;
}

static bool ranges_overlap(const CellRange *a, const CellRange *b) {
    return a->first.row <= b->last.row && b->first.row <= a->last.row &&
           a->first.column <= b->last.column && b->first.column <= a->last.column;
}

static bool range_holds(const CellRange *a, uint32_t row, uint16_t column) {
    return row >= a->first.row && row <= a->last.row && column >= a->first.column &&
           column <= a->last.column;
}

int sheet_set_array_formula(SheetModel *sheet, const CellRange *range, char *formula,
                            CellRange *other) {
    const CellRef first = range->first;
    for (uint32_t i = 0; i < sheet->cell_count; i++) {
        const CellRecord *c = &sheet->cells[i];
        const CellExtra *x = c->extra ? cell_extra_of(&sheet->extras, c) : nullptr;
        if (!x || !x->has_array || !c->formula) continue;
        if (c->row == first.row && c->column == first.column) continue;  // replaced
        if (ranges_overlap(&x->array, range) || range_holds(range, c->row, c->column)) {
            *other = x->array;
            return ARRAY_OVERLAPS;
        }
    }
    CellRecord *c = sheet_touch_cell(sheet, first.row, first.column);
    if (!c || !cell_extra_touch(&sheet->extras, c)) return -1;
    CellExtra *x = cell_extra_of(&sheet->extras, c);
    free(c->formula);
    c->formula = formula;
    x->has_array = 1;
    x->array = *range;
    x->cm = 0;  // no longer the dynamic array the metadata described
    for (uint32_t i = 0; i < sheet->cell_count; i++) {
        CellRecord *o = &sheet->cells[i];
        if (o == c || !range_holds(range, o->row, o->column)) continue;
        free(o->formula);
        o->formula = nullptr;
        if (CellExtra *ox = o->extra ? cell_extra_of(&sheet->extras, o) : nullptr)
            ox->has_array = 0;
    }
    return 0;
}

// Takes the formula of the contents.
static inline void store_contents(CellRecord *c, CellContents *nc) {
    // Tested before freeing: a new record owns nothing, and this runs once
    // per cell of a bulk append.
    if (c->kind == CELL_ERROR || c->kind == CELL_INLINE_STRING) free(c->value.text);
    if (c->formula) free(c->formula);
    c->kind = nc->kind;
    c->formula = nc->formula;
    // An array range, metadata or runs belonged to what the cell held.
    c->extra = 0;
    nc->formula = nullptr;
    switch (nc->kind) {
    case CELL_NUMBER: c->value.number = nc->number; break;
    case CELL_DATE: c->value.date = nc->date; break;
    default:
        memset(&c->value, 0, sizeof c->value);
        if (nc->kind == CELL_SHARED_STRING) c->value.string_id = nc->string_id;
        if (nc->kind == CELL_BOOLEAN) c->value.boolean = nc->boolean;
        break;
    }
}

const char DATE_FORMAT[] = "YYYY-MM-DD";

// The style a value with a number format of its own gives a cell: the
// cell's style when it already has a number format (or the value is a plain
// date on an unstyled cell, which the writer's default date style covers),
// else the same components with the value's format. -1 when memory runs out.
static int32_t style_for_format(StyleTable *t, uint16_t style_id, const char *code) {
    if (style_id == 0) {
        if (code == DATE_FORMAT) return 0;
        // A column of datetimes asks for the same format cell after cell:
        // the last answer is kept, and checked against the table before use.
        static thread_local uint16_t last_id = 0;
        const XfRecord *last = last_id ? style_get_xf(t, last_id) : nullptr;
        if (last && last->code && strcmp(last->code, code) == 0 && last->font_id == 0 &&
            last->fill_id == 0 && last->border_id == 0 && !last->has_alignment)
            return last_id;
        style_ensure_defaults(t);
        uint16_t id = style_xf_for_format(t, code);
        if (!id) return -1;
        last_id = id;
        return id;
    }
    if (style_xf_is_date(t, style_id)) return style_id;
    const XfRecord *xf = style_get_xf(t, style_id);
    if (!xf || style_numfmt_id_of_xf(t, style_id) != 0) return style_id;
    if (xf->code && strcmp(xf->code, "General") != 0) return style_id;
    // Copied: the find-or-add may move the records the pointer is into.
    AlignmentRecord alignment = xf->alignment;
    int32_t font = xf->font_id, fill = xf->fill_id, border = xf->border_id;
    uint16_t id = style_find_or_add_xf(t, code, font, fill, border,
                                       xf->has_alignment ? &alignment : nullptr);
    return id ? id : -1;
}

// What a code shows, outside quoted text, escapes and bracketed sections
// (colours, conditions, locales): hours or seconds, an elapsed [h], [m] or
// [s], days or years.
static int format_code_parts(const char *code) {
    int parts = 0;
    int quoted = 0;
    for (const unsigned char *p = (const unsigned char *)code; *p; p++) {
        unsigned char c = *p;
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        if (c == '[') {
            unsigned char e = (unsigned char)(p[1] | 0x20);
            if (e == 'h' || e == 'm' || e == 's') parts |= FORMAT_SHOWS_TIME | FORMAT_ELAPSED;
            while (p[1] && p[1] != ']') p++;
            continue;
        }
        if (c == '\\' || c == '_' || c == '*') {
            if (!p[1]) break;
            p++;
            continue;
        }
        c = (unsigned char)(c | 0x20);
        if (c == 'h' || c == 's') parts |= FORMAT_SHOWS_TIME;
        if (c == 'd' || c == 'y') parts |= FORMAT_SHOWS_DATE;
    }
    return parts;
}

// Built-in format ids below this have codes fixed by the format.
static constexpr uint32_t FIRST_CUSTOM_FORMAT_ID = 164;

int style_format_parts(const StyleTable *styles, uint16_t style_id) {
    if (style_id == 0) return 0;
    const XfRecord *xf = style_get_xf(styles, style_id);
    if (xf && xf->code) return format_code_parts(xf->code);
    // Cells read from a file name their format by id; what a built-in one
    // shows is the same in every table, so it is worked out once per id.
    // Stored as parts + 1, 0 meaning not yet known.
    static std::atomic<int> builtin_parts[FIRST_CUSTOM_FORMAT_ID];
    uint32_t id = style_numfmt_id_of_xf(styles, style_id);
    if (id < FIRST_CUSTOM_FORMAT_ID) {
        int known = builtin_parts[id].load(std::memory_order_relaxed);
        if (known) return known - 1;
        const char *code = style_builtin_code(id);
        if (code) {
            int parts = format_code_parts(code);
            builtin_parts[id].store(parts + 1, std::memory_order_relaxed);
            return parts;
        }
    }
    const char *code = style_format_code_of_xf(styles, style_id);
    return code ? format_code_parts(code) : 0;
}

// Gives the cell the contents' number format where it needs it.
static int apply_format(CellRecord *c, StyleTable *styles, const CellContents *contents) {
    if (!contents->format) return 0;
    int32_t id = style_for_format(styles, c->style_id, contents->format);
    if (id < 0) return -1;
    c->style_id = (uint16_t)id;
    return 0;
}

void cell_contents_release(CellContents *contents) {
    if (!contents->formula) return;
    free(contents->formula);
    contents->formula = nullptr;
}

int sheet_store_contents(SheetModel *sheet, StyleTable *styles, uint32_t row, uint16_t column,
                         CellContents *contents) {
    uint64_t key = cell_key(row, column);
    uint32_t n = sheet->cell_count;
    if (n < sheet->cell_capacity && (n == 0 || record_key(&sheet->cells[n - 1]) < key)) {
        // Filling a sheet row by row lands here: the record is written once,
        // straight into the room reserved for it.
        if (contents->kind == CELL_EMPTY && !contents->formula) return 0;
        CellRecord *c = &sheet->cells[n];
        c->row = row;
        c->column = column;
        c->style_id = 0;
        c->kind = CELL_EMPTY;
        c->formula = nullptr;
        c->hyperlink = nullptr;
        if (apply_format(c, styles, contents) < 0) return -1;
        store_contents(c, contents);
        sheet->cell_count = n + 1;
        sheet_cover_cell(sheet, row, column);
        return 0;
    }
    bool found;
    uint32_t pos = cell_search(sheet, key, &found);
    if (found) {
        CellRecord *c = &sheet->cells[pos];
        if (apply_format(c, styles, contents) < 0) return -1;
        store_contents(c, contents);
        return 0;
    }
    if (contents->kind == CELL_EMPTY && !contents->formula) return 0;
    // The style is found before the record is inserted, so that running out
    // of memory for it leaves no empty record behind.
    CellRecord scratch;
    scratch.style_id = 0;
    if (apply_format(&scratch, styles, contents) < 0) return -1;
    CellRecord *c = cell_insert(sheet, pos, row, column);
    if (!c) return -1;
    c->style_id = scratch.style_id;
    store_contents(c, contents);
    return 0;
}

int sheet_set_cell_style(SheetModel *sheet, uint32_t row, uint16_t column, uint16_t style_id) {
    CellRecord *c = sheet_touch_cell(sheet, row, column);
    if (!c) return -1;
    c->style_id = style_id;
    return 0;
}

int sheet_set_cell_hyperlink(SheetModel *sheet, uint32_t row, uint16_t column, const char *text) {
    // Copied first: when memory runs out the old hyperlink stays.
    char *copy = nullptr;
    if (text && !(copy = text_copy(text))) return -1;
    CellRecord *c = sheet_touch_cell(sheet, row, column);
    if (!c) {
        free(copy);
        return -1;
    }
    free(c->hyperlink);
    c->hyperlink = copy;
    return 0;
}

void sheet_clear_cell_hyperlink(SheetModel *sheet, uint32_t row, uint16_t column) {
    CellRecord *c = sheet_find_cell(sheet, row, column);
    if (!c) return;
    free(c->hyperlink);
    c->hyperlink = nullptr;
}

const char *cell_data_type(const CellRecord *cell) {
    if (!cell) return "n";
    if (cell->formula) return "f";
    switch (cell->kind) {
    case CELL_SHARED_STRING:
    case CELL_INLINE_STRING: return "s";
    case CELL_BOOLEAN: return "b";
    case CELL_ERROR: return "e";
    case CELL_DATE: return "d";
    default: return "n";
    }
}

// Day numbers as date_to_serial counts them: the Julian day number + 32045.
static constexpr int64_t DAY_1899_12_31 = 2447065;
static constexpr int64_t DAY_1904_01_01 = 2448526;
// Serials this large are far past 9999-12-31 in either system; refusing them
// early keeps every later step inside 64-bit arithmetic.
static constexpr double SERIAL_LIMIT = 1e8;

static constexpr int64_t MICROSECONDS_PER_DAY = 86400000000LL;

struct SerialParts {
    int64_t year, month, day;
    int64_t microseconds;  // of the day, 0 to MICROSECONDS_PER_DAY - 1
};

// Splits a serial into a civil date and microseconds, carrying a time that
// rounds to 24:00:00 into the next day. -1 for negative, NaN and huge serials.
static int serial_split(uint32_t date1904, double x, SerialParts *out) {
    if (!(x >= 0) || !(x < SERIAL_LIMIT)) return -1;
    int64_t n = (int64_t)x;
    double f = x - (double)n;
    int64_t s = (int64_t)(f * (double)MICROSECONDS_PER_DAY + 0.5);
    // Producers that write 15 significant digits leave a whole second up to
    // half a unit of the 15th digit off (4 microseconds on a serial of
    // 40000); within that a serial reads as the whole second it stands for.
    if (x >= 1) {
        double unit = pow(10.0, floor(log10(x)) - 14.0);
        int64_t tolerance = (int64_t)(unit * 0.5 * (double)MICROSECONDS_PER_DAY);
        int64_t off = s % 1000000;
        if (off <= tolerance)
            s -= off;
        else if (1000000 - off <= tolerance)
            s += 1000000 - off;
    }
    if (s >= MICROSECONDS_PER_DAY) {
        n += 1;
        s -= MICROSECONDS_PER_DAY;
    }
    // Serial 60 is the 29 February 1900 that never was; later serials are
    // one day ahead of the calendar. Applied after the carry, so a time that
    // rounds up into day 60 lands where serial 60 does.
    if (!date1904 && n >= 60) n -= 1;
    int64_t e = (date1904 ? DAY_1904_01_01 : DAY_1899_12_31) + n;
    // Inverse of the day-number formula of date_to_serial.
    int64_t a = e - 1;
    int64_t b = (4 * a + 3) / 146097;
    int64_t c = a - 146097 * b / 4;
    int64_t d = (4 * c + 3) / 1461;
    int64_t g = c - 1461 * d / 4;
    int64_t m = (5 * g + 2) / 153;
    out->day = g - (153 * m + 2) / 5 + 1;
    out->month = m + 3 - 12 * (m / 10);
    out->year = 100 * b + d - 4800 + m / 10;
    out->microseconds = s;
    return 0;
}

DateValue date_from_serial(uint32_t date1904, double serial) {
    DateValue d;
    memset(&d, 0, sizeof d);
    SerialParts p;
    // Past 9999-12-31 no date exists; the all-zero value reads as invalid.
    if (serial_split(date1904, serial, &p) < 0 || p.year > 9999) return d;
    d.year = (int32_t)p.year;
    d.month = (uint32_t)p.month;
    d.day = (uint32_t)p.day;
    int64_t seconds = p.microseconds / 1000000;
    d.hour = (uint32_t)(seconds / 3600);
    d.minute = (uint32_t)(seconds % 3600 / 60);
    d.second = (uint32_t)(seconds % 60);
    d.microsecond = (uint32_t)(p.microseconds % 1000000);
    return d;
}

int date_serial_is_valid(uint32_t date1904, double serial) {
    SerialParts p;
    if (serial_split(date1904, serial, &p) < 0) return 0;
    return p.year >= 1 && p.year <= 9999;
}

double date_to_serial(const DateValue *d, uint32_t date1904) {
    int64_t month = d->month, year = d->year;
    int64_t a = (14 - month) / 12;
    int64_t y = year + 4800 - a;
    int64_t m = month + 12 * a - 3;
    int64_t e = d->day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400;
    int64_t k;
    if (date1904) {
        k = e - DAY_1904_01_01;
    } else {
        k = e - DAY_1899_12_31;
        if (k > 59) k = e - (DAY_1899_12_31 - 1);
    }
    // The time as one count of microseconds, divided once.
    int64_t us = (((int64_t)d->hour * 60 + d->minute) * 60 + d->second) * 1000000 +
                 (int64_t)d->microsecond;
    return (double)us / (double)MICROSECONDS_PER_DAY + (double)k;
}
