// A block of cells made apart from a sheet and then put into it whole: the
// way ws.write_arrow and ws.write_array (arrow_import.cpp,
// array_import.cpp) fill a sheet without a Python object per cell.
#pragma once
#include "objects.h"

// The records of the block, ascending by (row, column) as the sheet stores
// them; an empty record (CELL_EMPTY) marks a null, which clears a stored
// cell's value as assigning None does. Records own no texts: strings are
// ids of the workbook's table. A record's style is 0 or the style its value
// brings a cell without one (the format of a datetime, a time, a duration).
struct CellBlock {
    CellRecord *cells;
    size_t count;
    size_t capacity;
};

// Room for `extra` more records; -1 when memory runs out, the block as it was.
int block_reserve(CellBlock *b, size_t extra);

// An empty record (a null's marker until a value is put in).
inline void cell_begin(CellRecord *c, uint32_t row, uint16_t column, uint16_t style) {
    c->row = row;
    c->column = column;
    c->style_id = style;
    c->kind = CELL_EMPTY;
    c->extra = 0;
    c->formula = nullptr;
    c->hyperlink = nullptr;
    c->value.number = 0.0;
}

// Puts the block's cells into the sheet: appended when every stored cell
// sorts before the block (a sheet without cells takes the block's array,
// leaving the block empty), else merged, a stored cell the block covers
// taking the new contents as an assignment gives them (keeping its style,
// losing its formula). MemoryError (-1) with the sheet as it was, but for
// stored cells a merge has already given new contents.
int block_commit(SheetModel *sheet, StyleTable *styles, CellBlock *b);

// The range a write from (first_row, first_col) covered, "A1:C10", to the
// row before end_row; None when it covered no row or column.
PyObject *written_range(uint32_t first_row, uint16_t first_col, uint32_t end_row,
                        uint32_t ncols);
// The start= argument of the writes: ValueError (-1) for no reference.
int start_argument(const char *start, CellRef *ref);
// ValueError for a write that does not fit on the sheet; -1.
int rows_past_sheet(void);
int columns_past_sheet(uint64_t ncols, uint16_t col0);
