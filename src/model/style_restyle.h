// Restyling cells: the cell format a cell gets when components of its format
// are replaced, as assigning cell.font, cell.fill, cell.border,
// cell.alignment or cell.number_format does, and the same over a block of
// cells at the cost of one look-up per distinct format.
#pragma once
#include <stdint.h>

#include "cellref.h"
#include "styles.h"

struct SheetModel;

enum StyleChangeKind : uint8_t {
    STYLE_SET_FONT,
    STYLE_SET_FILL,
    STYLE_SET_BORDER,
    STYLE_SET_ALIGNMENT,
    STYLE_SET_NUMBER_FORMAT,
    STYLE_CHANGE_KINDS,
};

// One component a style assignment replaces.
struct StyleChange {
    uint8_t kind;                      // a StyleChangeKind
    int32_t id;                        // font, fill or border: its index in the table
    const AlignmentRecord *alignment;  // alignment; null is none (all defaults)
    const char *code;                  // number format; null or "" is General
};

// The format a cell whose format is `style_id` gets from the changes, each
// applied in turn exactly as assigning that one property would: a format
// made on the way stays in the table, as it would. `is_date`: the cell holds
// a date, which an unstyled cell shows through the default date format and
// keeps once it gets a format of its own. The table has its defaults
// (style_ensure_defaults), which the ids in the changes came after. Never
// fails: on exhausted memory a step gives format 0, as the find-or-add does.
uint16_t style_restyle(StyleTable *t, uint16_t style_id, int is_date, const StyleChange *changes,
                       int count);

// How many cells of the area (corners ordered) have no record yet.
uint64_t sheet_area_missing_cells(const SheetModel *sheet, const CellRange *area);

// Gives every cell of the area (corners ordered) the format style_restyle
// gives it, visiting the cells row by row as a loop of assignments would,
// and makes an empty record for each cell that has none. -1 when memory runs
// out, with the cells as they were.
int sheet_restyle_area(SheetModel *sheet, StyleTable *t, const CellRange *area,
                       const StyleChange *changes, int count);
