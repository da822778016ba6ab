// Reference translation: what a sheet operation does to every reference the
// workbook holds (formulas on every sheet, defined names, chart series,
// validations, conditional formats, ranges and anchors of the sheet).
#pragma once
#include <stdint.h>
#include "cellref.h"

struct WorkbookModel;
struct SheetModel;

enum RefEditKind : int {
    REF_EDIT_RENAME = 0,   // the sheet's qualifier becomes new_name
    REF_EDIT_DROP_SHEET,   // references qualified with the sheet become #REF!
    REF_EDIT_ROWS,         // rows inserted (count > 0) or deleted (count < 0) at `at`
    REF_EDIT_COLUMNS,      // the same for columns
    REF_EDIT_MOVE,         // the cells of area moved by (drow, dcol)
};

struct RefEdit {
    int kind;
    const SheetModel *target;  // the sheet the edit is about, by its current name
    const char *new_name;      // REF_EDIT_RENAME
    uint32_t at;               // zero-based first row or column
    int64_t count;
    CellRange area;            // REF_EDIT_MOVE, ordered corners
    int32_t drow, dcol;
    uint8_t translate;         // REF_EDIT_MOVE: the moved formulas are translated instead
};

// Rewrites the references of every formula, defined name, chart series,
// validation and conditional format of the workbook as the edit says. For
// row, column and move edits it also moves the target sheet's own ranges:
// merges, validation and conditional-format ranges, the auto-filter,
// comments, picture and chart anchors. -1 when memory runs out, with the
// texts done so far rewritten.
int workbook_apply_ref_edit(WorkbookModel *wb, const RefEdit *edit);

// One text rewritten by the edit as if it sat on `host` (null: a workbook
// name); a new owned copy, null when memory runs out.
char *ref_edit_text(const RefEdit *edit, const SheetModel *host, const char *text);

// Moves the target sheet's cells, row heights and column widths for a row
// or column edit (cells in deleted rows or columns are dropped, as are cells
// pushed past the grid). Never fails.
void sheet_shift_cells(SheetModel *sheet, const RefEdit *edit);

// Moves the cells of edit->area by (drow, dcol), replacing what was at the
// destination; with translate, the moved formulas' relative references move
// with them. -1 when memory runs out, with nothing moved.
int sheet_move_cells(SheetModel *sheet, const RefEdit *edit, int translate);
