// The cell block's commit into a sheet, and what the writes that fill one
// share.
#include "cell_block.h"
#include "../model/cellref.h"
#include "../model/styles.h"
#include "../reader/reader.h"

#include <stdio.h>
#include <string.h>

int block_reserve(CellBlock *b, size_t extra) {
    if (extra > SIZE_MAX / sizeof(CellRecord) - b->count) return -1;
    size_t need = b->count + extra;
    if (need <= b->capacity) return 0;
    // Doubling, but never less than asked: a single batch or array (after
    // a header row) gets exactly its room, and the array it makes becomes
    // the sheet's without slack.
    size_t cap = need;
    if (b->capacity <= SIZE_MAX / 2 / sizeof(CellRecord) && b->capacity * 2 > need)
        cap = b->capacity * 2;
    void *p = realloc(b->cells, cap * sizeof(CellRecord));
    if (!p) return -1;
    b->cells = (CellRecord *)p;
    b->capacity = cap;
    memory_fill_hint(p, cap * sizeof(CellRecord));
    return 0;
}


static inline uint64_t key_of(const CellRecord *c) { return ((uint64_t)c->row << 16) | c->column; }

// The contents a record of the block gives a stored cell, with the number
// format its value brings: a date's, or the code of the record's style.
static CellContents contents_of(const CellRecord *c, const StyleTable *styles) {
    CellContents cc;
    memset(&cc, 0, sizeof cc);
    cc.kind = c->kind;
    switch (c->kind) {
    case CELL_NUMBER: cc.number = c->value.number; break;
    case CELL_DATE: cc.date = c->value.date; break;
    case CELL_SHARED_STRING: cc.string_id = c->value.string_id; break;
    case CELL_BOOLEAN: cc.boolean = c->value.boolean; break;
    default: break;
    }
    if (c->style_id) {
        const XfRecord *xf = style_get_xf(styles, c->style_id);
        cc.format = xf ? xf->code : nullptr;
    } else if (c->kind == CELL_DATE) {
        cc.format = DATE_FORMAT;
    }
    return cc;
}

// Merges the block into a sheet holding cells at or past its first one:
// stored cells it covers take their new contents (and keep their style),
// the others are inserted.
static int block_merge(SheetModel *sheet, StyleTable *styles, const CellBlock *b) {
    uint32_t n = sheet->cell_count;
    size_t fresh = 0, i = 0;
    for (size_t j = 0; j < b->count; j++) {
        uint64_t k = key_of(&b->cells[j]);
        while (i < n && key_of(&sheet->cells[i]) < k) i++;
        if (!(i < n && key_of(&sheet->cells[i]) == k) && b->cells[j].kind != CELL_EMPTY) fresh++;
    }
    CellRecord *merged = nullptr;
    if (fresh) {
        if (fresh > UINT32_MAX - n ||
            !(merged = (CellRecord *)malloc(((size_t)n + fresh) * sizeof(CellRecord)))) {
            PyErr_NoMemory();
            return -1;
        }
    }
    // Only a number format new to a styled cell can fail here, and only
    // for memory.
    i = 0;
    for (size_t j = 0; j < b->count; j++) {
        const CellRecord *c = &b->cells[j];
        uint64_t k = key_of(c);
        while (i < n && key_of(&sheet->cells[i]) < k) i++;
        if (!(i < n && key_of(&sheet->cells[i]) == k)) continue;
        CellContents cc = contents_of(c, styles);
        if (sheet_store_contents(sheet, styles, c->row, c->column, &cc) < 0) {
            free(merged);
            PyErr_NoMemory();
            return -1;
        }
    }
    if (!fresh) return 0;
    CellRecord *out = merged;
    uint32_t max_row = 0;
    uint16_t max_col = 0;
    i = 0;
    for (size_t j = 0; j < b->count; j++) {
        const CellRecord *c = &b->cells[j];
        uint64_t k = key_of(c);
        while (i < n && key_of(&sheet->cells[i]) < k) *out++ = sheet->cells[i++];
        if ((i < n && key_of(&sheet->cells[i]) == k) || c->kind == CELL_EMPTY) continue;
        *out++ = *c;
        max_row = c->row;
        if (c->column > max_col) max_col = c->column;
    }
    while (i < n) *out++ = sheet->cells[i++];
    free(sheet->cells);
    sheet->cells = merged;
    sheet->cell_count = n + (uint32_t)fresh;
    sheet->cell_capacity = sheet->cell_count;
    sheet_cover_cell(sheet, max_row, max_col);
    return 0;
}

int block_commit(SheetModel *sheet, StyleTable *styles, CellBlock *b) {
    if (!b->count) return 0;
    uint32_t n = sheet->cell_count;
    if (n && key_of(&sheet->cells[n - 1]) >= key_of(&b->cells[0]))
        return block_merge(sheet, styles, b);
    uint32_t max_row = 0;
    uint16_t max_col = 0;
    if (!n && b->capacity <= UINT32_MAX) {
        // A sheet without cells takes the block's array as its own, the
        // markers squeezed out in place: no second array to fault in.
        size_t kept = 0;
        for (size_t j = 0; j < b->count; j++) {
            const CellRecord *c = &b->cells[j];
            if (c->kind == CELL_EMPTY) continue;
            if (kept != j) b->cells[kept] = *c;
            kept++;
            max_row = c->row;
            if (c->column > max_col) max_col = c->column;
        }
        free(sheet->cells);
        sheet->cells = b->cells;
        sheet->cell_capacity = (uint32_t)b->capacity;
        sheet->cell_count = (uint32_t)kept;
        *b = CellBlock{};
        if (kept) sheet_cover_cell(sheet, max_row, max_col);
        return 0;
    }
    if (b->count > UINT32_MAX || sheet_reserve_cells(sheet, (uint32_t)b->count) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    CellRecord *out = sheet->cells + n;
    for (size_t j = 0; j < b->count; j++) {
        const CellRecord *c = &b->cells[j];
        if (c->kind == CELL_EMPTY) continue;
        *out++ = *c;
        max_row = c->row;
        if (c->column > max_col) max_col = c->column;
    }
    uint32_t added = (uint32_t)(out - (sheet->cells + n));
    sheet->cell_count = n + added;
    if (added) sheet_cover_cell(sheet, max_row, max_col);
    return 0;
}

// The range the write covered, "A1:C10", or None when it covered no row.
PyObject *written_range(uint32_t first_row, uint16_t first_col, uint32_t end_row,
                        uint32_t ncols) {
    if (end_row <= first_row || !ncols) Py_RETURN_NONE;
    char text[64];
    format_range_ref(first_row + 1, (uint32_t)first_col + 1, end_row,
                     (uint32_t)first_col + ncols, text, sizeof text);
    return PyUnicode_FromString(text);
}

int start_argument(const char *start, CellRef *ref) {
    int rc = cellref_parse(start, ref);
    if (rc == CELLREF_OK) return 0;
    if (rc == CELLREF_PAST_LIMIT)
        PyErr_Format(PyExc_ValueError,
                     "Cell reference outside the sheet: %.100s (the last cell is " LAST_CELL_TEXT
                     ")",
                     start);
    else
        PyErr_Format(PyExc_ValueError, "Invalid cell reference: %.100s", start);
    return -1;
}

int columns_past_sheet(uint64_t ncols, uint16_t col0) {
    char letters[8];
    column_to_letters(col0, letters);
    PyErr_Format(PyExc_ValueError,
                 "%llu columns from column %s would end past the last column of the sheet (XFD)",
                 (unsigned long long)ncols, letters);
    return -1;
}

int rows_past_sheet(void) {
    PyErr_SetString(PyExc_ValueError,
                    "the rows written would end past the last row of the sheet (1048576)");
    return -1;
}

