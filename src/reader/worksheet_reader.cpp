// Worksheet part reader: the sheet data (rows, cells, values, formulas and
// the shared-formula table) and the one expat state machine of the part,
// which hands every element outside the sheet data to the features reader
// (worksheet_features_reader.cpp).
//
// This is the hot path of a load: cells are appended in document order
// without searching, texts are collected in reusable buffers with inline
// storage, and only the texts the model keeps are allocated.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <charconv>
#include "worksheet_reader_internal.h"
#include "sheet_scan.h"
#include "../model/cellref.h"
#include "../model/formula.h"
#include "../model/future_functions.h"
#include "../support/mem.h"

namespace wsread {

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// std::from_chars reads numbers as producers write them; anything it does
// not take whole (blanks around the number, a '+' sign, an out-of-range
// value) goes to strtod. A value neither takes whole is no number: 0 and
// the caller keeps the text, since its leading digits ("2020" of
// "2020-01-01") would be some other value. Hexadecimal is no number either.
static int parse_double(const char *s, size_t n, double *out) {
    if (!n) return -1;
    std::from_chars_result r = std::from_chars(s, s + n, *out);
    if (r.ec == std::errc() && r.ptr == s + n) return 0;
    if (memchr(s, 'x', n) || memchr(s, 'X', n)) return -1;
    char *end = nullptr;
    *out = strtod(s, &end);
    if (end == s) return -1;
    while (end < s + n && is_blank(*end)) end++;
    return end == s + n ? 0 : -1;
}

// A shared-string position; one that no table can hold reads as absent
// instead of wrapping onto a real string.
uint32_t parse_string_id(const char *s) {
    long v = decimal_long(s);
    if (v < 0 || (unsigned long)v > UINT32_MAX) return UINT32_MAX;
    return (uint32_t)v;
}

// ---------------------------------------------------------------- cells

void shared_release(SheetReader *r) {
    for (uint32_t i = 0; i < r->shared_count; i++) free(r->shared[i].text);
    free(r->shared);
    hash_table_free(&r->shared_index);
    r->shared = nullptr;
    r->shared_count = r->shared_capacity = 0;
}

SharedFormula *shared_find(SheetReader *r, int64_t si) {
    uint32_t *pos = r->shared_index.find(shared_hash(si), [&](uint32_t e) {
        return r->shared[e].si == si;
    });
    return pos ? &r->shared[*pos] : nullptr;
}

void shared_define(SheetReader *r, int64_t si, const char *text, uint32_t row, uint16_t column) {
    SharedFormula *f = shared_find(r, si);
    if (!f) {
        if (r->shared_index.reserve(1) < 0 ||
            array_reserve_one(&r->shared, r->shared_count, &r->shared_capacity, 16) < 0) {
            r->failed = 1;
            return;
        }
        f = &r->shared[r->shared_count];
        f->si = si;
        f->text = nullptr;
        f->row = row;
        f->column = column;
        r->shared_index.insert(shared_hash(si), r->shared_count++);  // room reserved above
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
    if (r->current_row >= MAX_ROWS || r->current_column >= MAX_COLUMNS) {
        r->past.count[PAST_CELLS]++;
        return;
    }
    char *formula = nullptr;
    bool pending = false;
    if (r->formula_text.length) {
        r->formula_text.length = formula_strip_prefixes(r->formula_text.data, r->formula_text.length);
        const char *text = textbuf_str(&r->formula_text);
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
    RichText *inline_rich = nullptr;  // runs or reading aids of an inline string
    bool bare_edge_space = false;
    cell.row = r->current_row;
    cell.column = r->current_column;
    cell.style_id = r->cell_style;
    if (formula && formula_may_have_table_refs(formula) && formula_table_refs_from_file_in(&formula) < 0) {
        r->failed = 1;
        return;
    }
    cell.formula = formula;
    cell.kind = CELL_EMPTY;

    TextBuf *v = &r->value_text;
    if (inline_cell) {
        const char *text = "";
        size_t n = 0;
        if (r->inline_seen && runs_finish(&r->inline_runs, &text, &n, &inline_rich) < 0)
            goto out_of_memory;
        if (!n && !inline_rich) {
            n = xml_decode_escapes(v->data, (size_t)v->length);
            text = v->data;
        }
        cell.kind = CELL_INLINE_STRING;
        cell.value.text = text_copy_n(text, n);
        if (!cell.value.text) goto out_of_memory;
    } else if (v->length == 0 && !(r->cell_type == TYPE_FORMULA_STRING && r->value_seen)) {
        // A formula's empty string result is still a result; other empty
        // values are none.
        cell.kind = CELL_EMPTY;
    } else {
        const char *s = textbuf_str(v);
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
            auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; };
            bare_edge_space = !r->value_preserve && n && (blank(v->data[0]) || blank(v->data[n - 1]));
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
            double x = 0;
            if (parse_double(s, (size_t)v->length, &x) != 0) {
                size_t n = xml_decode_escapes(v->data, (size_t)v->length);
                cell.kind = CELL_INLINE_STRING;
                cell.value.text = text_copy_n(v->data, n);
                if (!cell.value.text) goto out_of_memory;
            } else if (style_xf_is_date(&r->model->styles, r->cell_style) &&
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
    if ((r->formula_array && formula) || r->cell_cm || r->cell_vm || inline_rich ||
        bare_edge_space) {
        CellExtra *x = cell_extra_touch(&sheet->extras, &sheet->cells[sheet->cell_count - 1]);
        if (!x) {
            rich_text_free(inline_rich);
            r->failed = 1;
            return;
        }
        x->has_array = r->formula_array && formula;
        x->array = r->array_range;
        x->cm = r->cell_cm;
        x->vm = r->cell_vm;
        x->bare_edge_space = bare_edge_space;
        x->runs = inline_rich;
    }
    if (pending) {
        PendingFollower *p = &r->followers[r->follower_count++];
        p->cell = sheet->cell_count - 1;
        p->si = r->formula_si;
        p->droppable = droppable;
    }
    return;

out_of_memory:
    r->failed = 1;
    rich_text_free(inline_rich);
    free(cell.formula);
    if (cell.kind == CELL_INLINE_STRING || cell.kind == CELL_ERROR) free(cell.value.text);
}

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
    const char *style = nullptr, *custom_format = nullptr, *level = nullptr;
    const char *collapsed = nullptr, *thick_top = nullptr, *thick_bottom = nullptr;
    for (const char **a = attrs; a[0]; a += 2) {
        const char *n = a[0];
        switch (n[0]) {
        case 'r': if (n[1] == '\0') rv = a[1]; break;
        case 'h':
            if (name_is(n, "ht")) ht = a[1];
            else if (name_is(n, "hidden")) hidden = a[1];
            break;
        case 'c':
            if (name_is(n, "customHeight")) custom = a[1];
            else if (name_is(n, "customFormat")) custom_format = a[1];
            else if (name_is(n, "collapsed")) collapsed = a[1];
            break;
        case 's': if (n[1] == '\0') style = a[1]; break;
        case 'o': if (name_is(n, "outlineLevel")) level = a[1]; break;
        case 't':
            if (name_is(n, "thickTop")) thick_top = a[1];
            else if (name_is(n, "thickBot")) thick_bottom = a[1];
            break;
        default: break;
        }
    }
    if (r->chunk_mode) {
        // A first row without r takes its position from the chunk before.
        if (r->chunk_needs_r && !r->chunk_rows_seen && !rv) r->failed = 1;
        // Once the sequential parse has to run, the rest of a chunk is wasted.
        // (The scanner has no parser to stop: it checks after each row.)
        if (r->chunk_parser &&
            (r->failed || r->chunk_abandon->load(std::memory_order_relaxed)))
            XML_StopParser(r->chunk_parser, XML_FALSE);
        r->chunk_rows_seen = 1;
    }
    // A row past the grid stands at MAX_ROWS: its settings and its cells are
    // left out, and rows without r after it stay past the grid.
    if (rv) {
        long v = decimal_long(rv);
        if (v < 1) v = 1;
        if ((unsigned long)v > MAX_ROWS) v = (long)MAX_ROWS + 1;
        r->current_row = (uint32_t)(v - 1);
    } else {
        // Rows without r follow the previous row.
        int64_t next = r->previous_row + 1;
        r->current_row = next > (int64_t)MAX_ROWS ? MAX_ROWS : (uint32_t)next;
    }
    r->previous_row = r->current_row;
    r->next_column = 0;
    RowRecord rec = {};
    rec.row = (int32_t)r->current_row + 1;
    rec.height = ht ? strtod(ht, nullptr) : 0.0;
    rec.hidden = general_bool(hidden);
    rec.custom_height = general_bool(custom);
    // A row's format applies only with customFormat; without it s is noise.
    rec.custom_format = (uint8_t)general_bool(custom_format);
    rec.style = style && rec.custom_format ? cell_style_index(r, style) : 0;
    long lv = level ? strtol(level, nullptr, 10) : 0;
    rec.outline_level = (uint8_t)(lv < 0 ? 0 : lv > 7 ? 7 : lv);
    rec.collapsed = (uint8_t)general_bool(collapsed);
    rec.thick_top = (uint8_t)general_bool(thick_top);
    rec.thick_bottom = (uint8_t)general_bool(thick_bottom);
    if (ht || rec.hidden || rec.custom_format || rec.outline_level || rec.collapsed || rec.thick_top ||
        rec.thick_bottom) {
        if (r->current_row >= MAX_ROWS)
            r->past.count[PAST_ROWS]++;
        else if (sheet_put_row(r->sheet, &rec) < 0)
            r->failed = 1;
    }
    r->context = CTX_ROW;
}

// A cell's format index as the file gives it; one the style table does not
// hold (any index when the package has no styles part) is the default.
uint16_t cell_style_index(const SheetReader *r, const char *s) {
    long v = decimal_long(s);
    if (v <= 0 || (unsigned long)v >= r->style_count) return 0;
    return (uint16_t)v;
}

void start_cell(SheetReader *r, const char **attrs) {
    const char *ref = nullptr, *s = nullptr, *t = nullptr;
    r->cell_cm = r->cell_vm = 0;
    for (const char **a = attrs; a[0]; a += 2) {
        const char *n = a[0];
        if (n[1] != '\0') {
            // Metadata indexes: a dynamic array (cm) or a rich value (vm).
            if (n[1] == 'm' && n[2] == '\0' && (n[0] == 'c' || n[0] == 'v')) {
                long v = strtol(a[1], nullptr, 10);
                uint32_t idx = v > 0 && (unsigned long)v <= UINT32_MAX ? (uint32_t)v : 0;
                if (n[0] == 'c') r->cell_cm = idx;
                else r->cell_vm = idx;
            }
            continue;
        }
        if (n[0] == 'r') ref = a[1];
        else if (n[0] == 's') s = a[1];
        else if (n[0] == 't') t = a[1];
    }
    // Cells without r, and those whose r is no cell reference, follow the
    // previous cell of their row, in the row their row element gave. A
    // reference past the grid puts the cell, and the cells without r after
    // it, past the grid, where store_cell leaves them out.
    RefPart part;
    int rc = ref ? cellref_parse_part_z(ref, CELLREF_ANY_CASE | CELLREF_DOLLAR, &part)
                 : CELLREF_INVALID;
    r->current_row = (uint32_t)r->previous_row;
    r->current_column = (uint16_t)(r->next_column > MAX_COLUMNS ? MAX_COLUMNS : r->next_column);
    if (rc == CELLREF_OK) {
        if (part.has_row) r->current_row = part.row;
        if (part.has_column) r->current_column = (uint16_t)part.column;
    } else if (rc == CELLREF_PAST_LIMIT) {
        r->current_row = MAX_ROWS;
        r->current_column = MAX_COLUMNS;
    }
    r->next_column = (uint32_t)r->current_column + 1;
    r->cell_style = s ? cell_style_index(r, s) : 0;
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
    r->formula_array = 0;
    r->formula_si = -1;
    r->value_seen = 0;
    textbuf_clear(&r->value_text);
    r->inline_seen = 0;
    textbuf_clear(&r->formula_text);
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
    } else if (t && strcmp(t, "array") == 0) {
        // An array formula without a usable ref covers its own cell.
        const char *ref = xml_attr(attrs, "ref");
        int shape = RANGE_CELLS;
        r->formula_array = 1;
        if (!ref || cellref_parse_area(ref, strlen(ref), CELLREF_ANY_CASE | CELLREF_DOLLAR,
                                       &r->array_range, &shape) != CELLREF_OK ||
            shape != RANGE_CELLS)
            r->array_range = {{r->current_row, r->current_column},
                              {r->current_row, r->current_column}};
    }
    textbuf_clear(&r->formula_text);
    r->context = CTX_FORMULA;
}

void element_start(SheetReader *r, const char *qname, const char *name, const char **attrs) {
    if (r->skip_depth) {
        r->skip_depth++;
        // A wrapper (mc:AlternateContent) goes where the element it wraps goes.
        if (r->capture_slot == SLOT_NONE && r->capture == CAPTURE_FRAGMENT)
            r->capture_slot = sheet_slot_of(name);
        return;
    }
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
            textbuf_clear(&r->value_text);
            r->value_seen = 1;
            const char *space = attrs[0] ? xml_attr(attrs, "xml:space") : nullptr;
            r->value_preserve = space && strcmp(space, "preserve") == 0;
            r->context = CTX_VALUE;
        } else if (name[0] == 'f' && name[1] == '\0') {
            start_formula(r, attrs);
        } else if (name_is(name, "is")) {
            runs_begin(&r->inline_runs);
            r->inline_seen = 1;
            r->context = CTX_INLINE;
        } else if (name_is(name, "extLst")) {
            r->skip_depth = 1;
        }
        return;
    case CTX_VALUE:
    case CTX_FORMULA:
        return;  // texts hold no elements of ours
    case CTX_INLINE:
        runs_start(&r->inline_runs, qname, attrs);
        return;
    default:
        break;
    }
    if (r->context == CTX_WORKSHEET && r->ws_depth <= 1) {
        if (r->ws_depth == 0) root_start(r, attrs);
        else worksheet_child_start(r, name, attrs);
        if (!r->skip_depth) r->ws_depth++;
        return;
    }
    if (name_is(name, "extLst") && r->context != CTX_VIEWS && r->context != CTX_VIEW &&
        r->context != CTX_AUTO_FILTER && r->context != CTX_RULE) {
        // Extensions inside modelled elements repeat what the model reads
        // in other forms; the worksheet's own extension list is kept whole.
        r->skip_depth = 1;
        return;
    }
    features_start(r, name, attrs);
    if (!r->skip_depth) r->ws_depth++;
}

void element_end(SheetReader *r, const char *qname, const char *name) {
    if (r->skip_depth) {
        if (--r->skip_depth == 0 && r->capture) capture_end(r);
        return;
    }
    switch (r->context) {
    case CTX_SHEET_DATA:
        if (name_is(name, "sheetData")) {
            r->ws_depth--;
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
        if (r->inline_runs.depth) runs_end(&r->inline_runs, qname);
        else r->context = CTX_CELL;  // the end of the is
        break;
    default:
        r->ws_depth--;
        features_end(r, name);
        break;
    }
}

void XMLCALL on_start(void *user, const XML_Char *qname, const XML_Char **attrs) {
    element_start((SheetReader *)user, qname, xml_local_name(qname), attrs);
}

void XMLCALL on_end(void *user, const XML_Char *qname) {
    element_end((SheetReader *)user, qname, xml_local_name(qname));
}

void XMLCALL on_text(void *user, const XML_Char *s, int len) {
    SheetReader *r = (SheetReader *)user;
    TextBuf *b;
    switch (r->context) {
    case CTX_INLINE:
        if (!r->skip_depth) runs_chars(&r->inline_runs, s, len);
        return;
    case CTX_VALUE:
    case CTX_VALIDATION_FORMULA:
    case CTX_RULE_FORMULA:
    case CTX_HEADER_FOOTER_TEXT:
        b = &r->value_text;
        break;
    case CTX_FORMULA:
        b = &r->formula_text;
        break;
    default:
        return;
    }
    if (r->skip_depth || len <= 0) return;
    if (textbuf_append(b, s, (size_t)len) < 0) r->failed = 1;
}

constexpr size_t TEXT_FIRST = 512;  // bytes each text buffer starts with

SheetReader *reader_new(SheetModel *sheet, WorkbookModel *wb, const SheetRelations *rels) {
    // The state is large (a validation and a rule being read, the buffers);
    // keep it off the stack of a worker thread.
    SheetReader *r = (SheetReader *)calloc(1, sizeof(SheetReader));
    if (!r) return nullptr;
    r->sheet = sheet;
    r->model = wb;
    r->relations = rels;
    r->previous_row = -1;
    // The formats the file gave: their records, or when none was completed,
    // the index the save builds them from. Cell records keep 16-bit format
    // indexes; the table never holds more.
    const StyleTable *styles = &wb->styles;
    uint32_t held = styles->xf_count ? styles->xf_count : styles->indexed_xf_count;
    r->style_count = held > (uint32_t)UINT16_MAX + 1 ? (uint32_t)UINT16_MAX + 1 : held;
    // Room for the common short texts up front, and a data pointer the
    // cell code may rely on.
    if (!textbuf_reserve(&r->value_text, 0, TEXT_FIRST) ||
        !textbuf_reserve(&r->formula_text, 0, TEXT_FIRST)) {
        reader_free(r);
        return nullptr;
    }
    return r;
}

void reader_free(SheetReader *r) {
    if (!r) return;
    validation_record_free(&r->validation);
    cond_format_record_free(&r->rule);
    free(r->group_sqref);
    shared_release(r);
    hash_table_free(&r->link_index);
    free(r->followers);
    textbuf_free(&r->value_text);
    textbuf_free(&r->formula_text);
    runs_free(&r->inline_runs);
    free(r);
}

XML_Parser reader_parser(SheetReader *r) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) return nullptr;
    XML_SetUserData(parser, r);
    r->parser = parser;
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    return parser;
}

}  // namespace wsread

using namespace wsread;

int parse_sheet(const char *data, size_t size, SheetModel *sheet, WorkbookModel *wb,
                const SheetRelations *rels, PastGrid *past, XmlFailure *failure) {
    XmlFailure none = {};
    if (!failure) failure = &none;
    *failure = {};
    if (past) *past = {};
    if (!sheet || !wb || (!data && size)) return -1;
    if (size > (size_t)INT_MAX) {
        failure->reason = "part too large";
        return -1;
    }
    SheetReader *r = reader_new(sheet, wb, rels);
    XML_Parser parser = r ? reader_parser(r) : nullptr;
    if (!parser) {
        reader_free(r);
        return xml_finish(-1, 1, failure);
    }
    r->source = data;
    r->source_size = size;
    XML_Status status;
    bool split = false;  // the parser did not see all of the part
    SheetDataSpan span;
    bool scan = sheet_scan_enabled();
    if ((scan || size >= CHUNKED_PART_MIN) && find_sheet_data(data, size, &span)) {
        // Everything up to the sheetData start tag as usual; then its
        // content in chunks, or through the scanner, when the state
        // machine stands right inside it; then the rest of the part (all
        // of it, or what the scanner left) in the same parser.
        size_t head = (size_t)(span.open_end - data);
        status = parse_in_pieces(parser, data, head, false);
        const char *rest = span.open_end;
        if (status == XML_STATUS_OK && r->context == CTX_SHEET_DATA && !r->skip_depth &&
            !r->failed) {
            if (size >= CHUNKED_PART_MIN &&
                parse_sheet_data_chunked(r, span.open_end, span.content_end)) {
                rest = span.content_end;
            } else if (scan) {
                sheet_scan(r, span.open_end, span.content_end, true, &rest);
            }
            r->source_skip = (size_t)(rest - span.open_end);
            split = rest != span.open_end;
        }
        if (status == XML_STATUS_OK)
            status = parse_in_pieces(parser, rest, size - (size_t)(rest - data), true);
    } else {
        status = parse_in_pieces(parser, data ? data : "", size, true);
    }
    if (status != XML_STATUS_OK) {
        XML_Error code = XML_GetErrorCode(parser);
        if (code == XML_ERROR_NO_MEMORY) {
            failure->out_of_memory = 1;
        } else if (split) {
            // The parser never saw the chunks or what the scanner took, so
            // its line count is short by theirs: a plain parse of the whole
            // part finds the place.
            xml_parse(data, size, nullptr, nullptr, nullptr, nullptr, failure);
        } else {
            failure->line = (unsigned long)XML_GetCurrentLineNumber(parser);
            failure->column = (unsigned long)XML_GetCurrentColumnNumber(parser) + 1;
            failure->reason = XML_ErrorString(code);
        }
    }
    XML_ParserFree(parser);
    // Cells stay in order even when the part ended early or never closed
    // its sheetData.
    finish_cells(r);
    int rc = xml_finish(status == XML_STATUS_OK ? 0 : -1, r->failed, failure);
    if (past) *past = r->past;
    reader_free(r);
    return rc;
}


void sheet_drop_missing_strings(SheetModel *sheet, uint32_t string_count) {
    for (uint32_t i = 0; i < sheet->cell_count; i++) {
        CellRecord *c = &sheet->cells[i];
        if (c->kind == CELL_SHARED_STRING && c->value.string_id >= string_count)
            c->kind = CELL_EMPTY;
    }
}

void past_grid_add(PastGrid *load, const PastGrid *sheet, const char *part) {
    for (int k = 0; k < PAST_GRID_KINDS; k++) {
        if (!sheet->count[k]) continue;
        if (!load->count[k]) load->first_part[k] = part;
        uint32_t sum = load->count[k] + sheet->count[k];
        load->count[k] = sum < load->count[k] ? UINT32_MAX : sum;
    }
}

int past_grid_warn(const PastGrid *load, WarningList *warnings) {
    static const char *const WHAT[PAST_GRID_KINDS] = {
        "cells", "row settings", "column settings", "merged ranges", "hyperlinks", "comments",
        "pictures and charts"};
    for (int k = 0; k < PAST_GRID_KINDS; k++) {
        if (load->count[k] &&
            warning_add(warnings, "%u %s past " LAST_CELL_TEXT " left out (the first in %s)",
                        load->count[k], WHAT[k], load->first_part[k]) != 0)
            return -1;
    }
    return 0;
}
