// Restyling cells one at a time and by the block. A block asks the style
// table once per distinct format it holds, in the order a loop of
// assignments would first meet each, so that the table ends up exactly as
// that loop leaves it.
#include "style_restyle.h"

#include <stdlib.h>
#include <string.h>

#include "cells.h"
#include "workbook.h"

// The components of a cell's format that an assignment keeps. Texts are
// borrowed from the table; they stay valid while entries are appended
// because each text is its own allocation.
struct XfParts {
    const char *code;
    uint32_t numfmt_id;  // set when the format's id has no code the table knows
    int32_t font_id, fill_id, border_id;
    AlignmentRecord alignment;
    XfExtras extras;
};

static void xf_parts(const StyleTable *t, uint16_t id, int unstyled_date, XfParts *out) {
    memset(out, 0, sizeof *out);
    const XfRecord *xf = style_get_xf(t, id);
    if (xf) {
        out->code = xf->code ? xf->code : style_format_code_of_xf(t, id);
        if (!out->code) out->numfmt_id = style_numfmt_id_of_xf(t, id);
        out->font_id = xf->font_id;
        out->fill_id = xf->fill_id;
        out->border_id = xf->border_id;
        out->alignment = xf->alignment;
        out->extras = xf->extras;
    }
    // An unstyled date shows as a date only through the default date style;
    // keep it a date once it carries a format of its own.
    if (unstyled_date) {
        out->code = "YYYY-MM-DD";
        out->numfmt_id = 0;
    }
}

static const int APPLY_OF_CHANGE[STYLE_CHANGE_KINDS] = {
    XF_APPLY_FONT, XF_APPLY_FILL, XF_APPLY_BORDER, XF_APPLY_ALIGNMENT, XF_APPLY_NUMBER,
};

static uint16_t restyle_step(StyleTable *t, uint16_t id, int is_date, const StyleChange *c) {
    XfParts p;
    xf_parts(t, id, is_date && id == 0, &p);
    switch (c->kind) {
    case STYLE_SET_FONT: p.font_id = c->id; break;
    case STYLE_SET_FILL: p.fill_id = c->id; break;
    case STYLE_SET_BORDER: p.border_id = c->id; break;
    case STYLE_SET_ALIGNMENT:
        if (c->alignment) p.alignment = *c->alignment;
        else memset(&p.alignment, 0, sizeof p.alignment);
        break;
    case STYLE_SET_NUMBER_FORMAT:
        p.code = c->code;
        p.numfmt_id = 0;
        break;
    default: return id;
    }
    // A component the file said not to apply is applied once it is assigned.
    uint8_t *apply = &p.extras.apply[APPLY_OF_CHANGE[c->kind]];
    if (*apply == FLAG_OFF) *apply = FLAG_ON;
    // A format read from a file may use a built-in locale format (currency,
    // accounting) by id alone; keep that id rather than falling back to General.
    if (p.numfmt_id)
        return style_find_or_add_xf_for_id(t, p.numfmt_id, p.font_id, p.fill_id, p.border_id,
                                           &p.alignment, &p.extras);
    return style_find_or_add_xf(t, p.code, p.font_id, p.fill_id, p.border_id, &p.alignment,
                                &p.extras);
}

// Styling cell after cell gives the same format the same component again and
// again; what a font, fill or border made of a format stays true while
// formats are only appended (style_set_xf clears the list).
static uint16_t restyle_recalled(StyleTable *t, uint16_t id, int is_date, const StyleChange *c) {
    if (c->kind > STYLE_SET_BORDER) return restyle_step(t, id, is_date, c);
    uint8_t kind = (uint8_t)(c->kind + 1), date = is_date && id == 0;
    for (const StyleRestyled &r : t->restyled)
        if (r.kind == kind && r.from == id && r.id == c->id && r.date == date) return r.to;
    uint16_t to = restyle_step(t, id, is_date, c);
    if (to != 0) {  // 0 may be exhausted memory, not an answer
        t->restyled[t->restyled_next++ % STYLE_RESTYLED] = {id, to, kind, date, c->id};
    }
    return to;
}

uint16_t style_restyle(StyleTable *t, uint16_t style_id, int is_date, const StyleChange *changes,
                       int count) {
    for (int i = 0; i < count; i++)
        style_id = restyle_recalled(t, style_id, is_date, &changes[i]);
    return style_id;
}

// ---------------------------------------------------------------- the map

// What style_restyle gave each format, so that a block asks once per
// distinct format. Blocks mostly hold a few formats, which a short list
// answers; past that a table by id is made (format ids are 16 bits, plus a
// slot for a date without a format). Without memory for the table every
// question is asked again: the answer is the same, since the formats the
// first asking made are found.
static const uint32_t MAP_SLOTS = 65537;
static const int MAP_FEW = 8;

struct StyleRestyleMap {
    int few;
    uint32_t few_from[MAP_FEW];
    uint16_t few_to[MAP_FEW];
    uint32_t *to;  // owned, or null; by slot, 0 = not asked yet, else the new id + 1
};

static void map_free(StyleRestyleMap *m) {
    free(m->to);
    m->to = nullptr;
}

static uint16_t map_restyle(StyleRestyleMap *m, StyleTable *t, uint16_t style_id, int is_date,
                            const StyleChange *changes, int count) {
    uint32_t slot = is_date && style_id == 0 ? MAP_SLOTS - 1 : style_id;
    if (m->to) {
        if (!m->to[slot])
            m->to[slot] = (uint32_t)style_restyle(t, style_id, is_date, changes, count) + 1;
        return (uint16_t)(m->to[slot] - 1);
    }
    for (int i = 0; i < m->few; i++)
        if (m->few_from[i] == slot) return m->few_to[i];
    uint16_t to = style_restyle(t, style_id, is_date, changes, count);
    if (m->few < MAP_FEW) {
        m->few_from[m->few] = slot;
        m->few_to[m->few++] = to;
    } else if ((m->to = (uint32_t *)calloc(MAP_SLOTS, sizeof *m->to))) {
        for (int i = 0; i < m->few; i++) m->to[m->few_from[i]] = (uint32_t)m->few_to[i] + 1;
        m->to[slot] = (uint32_t)to + 1;
    }
    return to;
}

// ---------------------------------------------------------------- blocks

static inline uint64_t key_of(uint32_t row, uint32_t column) {
    return ((uint64_t)row << 16) | column;
}

static inline uint64_t record_key(const CellRecord *c) { return key_of(c->row, c->column); }

// Index of the first record whose key is at least `key`.
static uint32_t lower_bound(const SheetModel *sheet, uint64_t key) {
    uint32_t lo = 0, hi = sheet->cell_count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (record_key(&sheet->cells[mid]) < key) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Whether every stored cell of rows r0..r1 lies in the columns c0..c1: then
// the records between the area's first and last keys are all in it.
static bool area_spans_columns(const SheetModel *sheet, const CellRange *area) {
    return area->first.column == 0 && (uint32_t)area->last.column + 1 >= sheet->max_column;
}

uint64_t sheet_area_missing_cells(const SheetModel *sheet, const CellRange *area) {
    uint64_t cells = ((uint64_t)area->last.row - area->first.row + 1) *
                     ((uint64_t)area->last.column - area->first.column + 1);
    uint32_t i = lower_bound(sheet, key_of(area->first.row, area->first.column));
    uint64_t last = key_of(area->last.row, area->last.column);
    if (area_spans_columns(sheet, area)) return cells - (lower_bound(sheet, last + 1) - i);
    for (; i < sheet->cell_count && record_key(&sheet->cells[i]) <= last; i++) {
        uint16_t col = sheet->cells[i].column;
        if (col >= area->first.column && col <= area->last.column) cells--;
    }
    return cells;
}

// The key of the first cell of the area, row by row, that has no record;
// records from index p on are those at or past the area's first key.
static uint64_t first_missing_key(const SheetModel *sheet, const CellRange *area, uint32_t p) {
    const CellRecord *cells = sheet->cells;
    for (uint64_t row = area->first.row; row <= area->last.row; row++) {
        for (uint32_t col = area->first.column; col <= area->last.column; col++) {
            uint64_t k = key_of((uint32_t)row, col);
            while (p < sheet->cell_count && record_key(&cells[p]) < k) p++;
            if (p == sheet->cell_count || record_key(&cells[p]) != k) return k;
        }
    }
    return UINT64_MAX;
}

int sheet_restyle_area(SheetModel *sheet, StyleTable *t, const CellRange *area,
                       const StyleChange *changes, int count) {
    const uint32_t r0 = area->first.row, r1 = area->last.row;
    const uint16_t c0 = area->first.column, c1 = area->last.column;
    uint64_t missing = sheet_area_missing_cells(sheet, area);
    if (missing > UINT32_MAX - sheet->cell_count) return -1;
    // The room is the one thing that can fail, so it comes first.
    if (missing && sheet_reserve_cells(sheet, (uint32_t)missing) < 0) return -1;
    StyleRestyleMap map = {};

    // In the order a loop of assignments would go, row by row: the formats
    // of stored cells change in place; the format of the cells to make is
    // the one a plain cell gets, asked where the loop would meet the first
    // of them.
    CellRecord *cells = sheet->cells;
    const uint32_t n = sheet->cell_count;
    const uint32_t lo = lower_bound(sheet, key_of(r0, c0));
    const uint32_t hi = lower_bound(sheet, key_of(r1, c1) + 1);
    const uint64_t new_at = missing ? first_missing_key(sheet, area, lo) : UINT64_MAX;
    uint16_t new_style = 0;
    bool new_asked = !missing;
    // Most neighbours share a format: the last answer is tried first.
    uint16_t last_from = 0, last_to = 0;
    bool have_last = false, last_date = false;
    for (uint32_t i = lo; i < hi; i++) {
        CellRecord *c = &cells[i];
        if (c->column < c0 || c->column > c1) continue;
        if (!new_asked && record_key(c) > new_at) {
            new_style = map_restyle(&map, t, 0, 0, changes, count);
            new_asked = true;
        }
        bool date = c->kind == CELL_DATE && c->style_id == 0;
        if (!have_last || c->style_id != last_from || date != last_date) {
            last_from = c->style_id;
            last_date = date;
            last_to = map_restyle(&map, t, c->style_id, c->kind == CELL_DATE, changes, count);
            have_last = true;
        }
        c->style_id = last_to;
    }
    if (!new_asked) new_style = map_restyle(&map, t, 0, 0, changes, count);
    map_free(&map);
    if (!missing) return 0;

    // Makes room from the back: the records past the area move up by the
    // number of new cells, then the area is merged downwards until every new
    // cell has its place (the records before it are where they were).
    memmove(cells + hi + missing, cells + hi, (size_t)(n - hi) * sizeof *cells);
    int64_t src = (int64_t)hi - 1, dst = (int64_t)hi + (int64_t)missing - 1;
    for (int64_t row = r1; row >= (int64_t)r0 && dst > src; row--) {
        for (int64_t col = c1; col >= (int64_t)c0 && dst > src; col--) {
            uint64_t k = key_of((uint32_t)row, (uint32_t)col);
            while (src >= 0 && record_key(&cells[src]) > k) cells[dst--] = cells[src--];
            if (src >= 0 && record_key(&cells[src]) == k) {
                cells[dst--] = cells[src--];
                continue;
            }
            CellRecord *c = &cells[dst--];
            memset(c, 0, sizeof *c);
            c->row = (uint32_t)row;
            c->column = (uint16_t)col;
            c->kind = CELL_EMPTY;
            c->style_id = new_style;
        }
    }
    sheet->cell_count = n + (uint32_t)missing;
    sheet_cover_cell(sheet, r1, c1);
    return 0;
}
