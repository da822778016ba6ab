// Sheet management: names, order, removal and copies of a workbook's sheets.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct WorkbookModel;
struct SheetModel;

constexpr size_t MAX_SHEET_NAME = 31;  // characters

// Null when name may be given to `sheet` (null: a new sheet), else the rule
// it breaks, as static text ("must not contain [ ] : * ? / \\", ...).
const char *sheet_name_problem(const WorkbookModel *wb, const char *name,
                               const SheetModel *sheet);

// The first free name of the form "<base>N" (N from 1) or, with `copy`, the
// first free "<base> Copy", "<base> Copy2", ...; the base is cut so that the
// name keeps within 31 characters. out holds at least 128 bytes.
void workbook_free_sheet_name(const WorkbookModel *wb, const char *base, int copy, char *out,
                              size_t size);

int32_t workbook_sheet_index(const WorkbookModel *wb, const SheetModel *sheet);

// Inserts a sheet the workbook takes at index (clamped to the end); -1 when
// memory runs out, with nothing taken.
int workbook_insert_sheet(WorkbookModel *wb, SheetModel *sheet, uint32_t index);

// Renames and rewrites every reference to the old name; -1 when memory runs
// out (the name is then unchanged; formulas may be partly rewritten).
int workbook_rename_sheet(WorkbookModel *wb, SheetModel *sheet, const char *name);

// Takes the sheet out of the workbook: names scoped to it go, references to
// it become #REF!, and the record is kept (not saved) for views still
// pointing at it. -1 when memory runs out.
int workbook_remove_sheet(WorkbookModel *wb, uint32_t index);

// Moves the sheet at index by offset places (clamped to the ends), keeping
// names scoped to a sheet and the active sheet with their sheets.
void workbook_move_sheet(WorkbookModel *wb, uint32_t index, int64_t offset);

// A deep copy of every record of the sheet under a new name, not yet in a
// workbook; null when memory runs out.
SheetModel *sheet_copy(const SheetModel *src, const char *name);

// Gives the copy at copy_index the names scoped to the sheet at src_index
// (print area, print titles, ...), their references to the source turned to
// the copy. -1 when memory runs out.
int workbook_copy_scoped_names(WorkbookModel *wb, uint32_t src_index, uint32_t copy_index);

// Gives the copy the kept relationships of the source that two sheets may
// share, with their ids; each one it cannot share is recorded as a drop.
// -1 when memory runs out.
int workbook_copy_kept_rels(WorkbookModel *wb, uint32_t src_index, uint32_t copy_index);
