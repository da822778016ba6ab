// Tables (list objects): a named range of a sheet made of an optional header
// row, data rows and an optional totals row, with a name per column and what
// each column's totals cell shows.
//
// A table's name is unique in the workbook, compared without regard to
// case, also against the defined names, since formulas reach both the same
// way (Sales[Amount], Sales). What a loaded table holds beyond the model is
// kept as the file wrote it, so that the table writes back unchanged.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "cellref.h"
#include "package.h"

struct WorkbookModel;
struct SheetModel;
struct SharedStringTable;
struct RefEdit;

struct TableColumnRecord {
    char *name;
    char *totals_function;  // totalsRowFunction ("sum", "custom", ...), or null
    char *totals_formula;   // totalsRowFormula, without '=', or null
    char *totals_label;     // totalsRowLabel, or null
    uint32_t id;            // unique in its table
    // Attributes the model does not hold, as they are written back
    // (" dataDxfId=\"3\"", with the leading space), and the child elements
    // as the file wrote them: calculatedColumnFormula, which comes before a
    // totalsRowFormula, and the rest (xmlColumnPr, extLst); null when none.
    char *kept_attrs;
    char *kept_formula;
    char *kept_children;
};

struct TableRecord {
    char *name;
    char *display_name;
    CellRange range;            // zero-based, ordered corners
    uint32_t id;                // unique in the workbook
    uint8_t header_row_count;   // 0 or 1
    uint8_t totals_row_count;   // 0 or 1
    uint8_t totals_row_shown;   // 1 unless the file said totalsRowShown="0"
    uint8_t auto_filter;        // the table has a filter button row
    uint8_t has_style_info;
    uint8_t show_first_column;
    uint8_t show_last_column;
    uint8_t show_row_stripes;
    uint8_t show_column_stripes;
    char *style_name;           // or null
    TableColumnRecord *columns; // one per column of range, left to right
    uint32_t column_count;
    // What a loaded table holds beyond the model, written back in place:
    // attributes of <table> (comment, tableType, dxf ids, xr:uid, ...), the
    // root's other namespace declarations, the children of <autoFilter>
    // (filterColumn, sortState), a <sortState> of the table, attributes of
    // <tableStyleInfo> beyond the modelled ones, and the elements after it
    // (extLst). Null when none.
    char *kept_attrs;
    char *kept_namespaces;
    char *kept_filter;
    char *kept_filter_attrs;    // of <autoFilter> beyond its ref
    char *kept_sort;
    char *kept_style_attrs;
    char *kept_tail;
    // The table part's own relationships (a query table's link), kept with
    // their ids.
    KeptRels rels;
};

struct TableList {
    TableRecord *items;
    uint32_t count;
    uint32_t capacity;
};

void table_record_free(TableRecord *t);
void table_list_free(TableList *list);

// Takes the record (its texts and columns) on success; -1 when memory runs
// out, with the record still the caller's.
int sheet_add_table(SheetModel *sheet, TableRecord *t);
// Frees the table at index and closes the gap, keeping the sheet order.
void sheet_remove_table(SheetModel *sheet, uint32_t index);
// The position of the table of this name (case-blind) on the sheet, or -1.
int32_t sheet_find_table(const SheetModel *sheet, const char *name);
// The table of this name anywhere in the workbook, or null; *sheet_out
// (when given) gets its sheet.
TableRecord *workbook_find_table(const WorkbookModel *wb, const char *name,
                                 SheetModel **sheet_out);
// The table whose range holds the cell, or null.
const TableRecord *sheet_table_at(const SheetModel *sheet, uint32_t row, uint32_t column);
// An id no table of the workbook has.
uint32_t workbook_next_table_id(const WorkbookModel *wb);

// The names the columns are saved and shown with, into out (one per
// column, borrowed from the records): the text of a column's header cell
// when the table has a header row and that cell holds text (no formula)
// that no column before it has, letter case aside; else the stored name.
// Header cells are what the application shows and keeps the names in step
// with, so an edit of one renames its column. sheet may be null (the
// stored names).
void table_column_names(const SheetModel *sheet, const SharedStringTable *strings,
                        const TableRecord *t, const char **out);

// Whether text is a name a table may have: a letter, '_' or '\' first, then
// letters, digits, '_' and '.'; at most 255 characters; neither a cell
// reference (A1, R1C1) nor the lone R or C. Letters beyond ASCII count as
// letters.
bool table_name_valid(const char *name);
// Whether a table (other than `except`) or a defined name of the workbook
// already has this name, compared without regard to case.
bool table_name_taken(const WorkbookModel *wb, const char *name, const TableRecord *except);
// The table (other than `except`) of the sheet that range overlaps, or null.
const TableRecord *sheet_table_overlapping(const SheetModel *sheet, const CellRange *range,
                                           const TableRecord *except);
// Whether range overlaps a merged range of the sheet.
bool sheet_merge_overlapping(const SheetModel *sheet, const CellRange *range);

// Moves and resizes the sheet's tables for a row, column or move edit of
// it: rows or columns inserted inside a table widen it (new columns get
// free names "Column<n>"), deleted ones shrink it, and a table whose header
// row, or all of whose data rows or columns, are deleted goes. A kept sort
// state names the old cells, and kept filter columns the old column
// positions: a table that moved or changed size drops them, noted in the
// workbook's drops. -1 when memory runs out.
int sheet_tables_apply_edit(WorkbookModel *wb, SheetModel *sheet, const RefEdit *edit);
// The same for a table given a new range (old is its range before).
int table_drop_stale_kept(WorkbookModel *wb, TableRecord *t, const CellRange *old);

// Writes each column's name into its header cell where that cell is empty
// (columns inserted into a table), as the application requires a header
// row of names. -1 when memory runs out.
int sheet_tables_fill_headers(WorkbookModel *wb, SheetModel *sheet);

// Gives copy (just added to the workbook, its cells copied from src) copies
// of src's tables under free names ("Sales" becomes "Sales2"), and points
// the structured references of its formulas at them. The part
// relationships of a table (a query table) belong to one table and are not
// copied, which is noted as a drop. -1 when memory runs out.
int workbook_copy_sheet_tables(WorkbookModel *wb, const SheetModel *src, SheetModel *copy);
// The formula (or kept formula markup) with every reference to the table
// `from` (Sales[...], or the name alone) renamed to `to`; a new owned text,
// null when memory runs out.
char *formula_rename_table(const char *formula, const char *from, const char *to);

// The totals-cell formula of a column's totals function, or null for none
// and "custom" ("SUBTOTAL(109,Sales[Amount])"): a new owned text in *out,
// 0; -1 when memory runs out.
int table_totals_formula(const TableRecord *t, const TableColumnRecord *c, char **out);
// The function number SUBTOTAL takes for a totals function, or 0.
int table_subtotal_number(const char *function);
// Appends a column name as structured references write it: '[', ']', '#'
// and '\'' are escaped with a '\''. out has room for 2 * strlen(name) + 1.
void table_escape_column(const char *name, char *out);

// Structured references as files hold them. The file form spells the
// current row "[#This Row]", where formulas are typed with '@'
// (Sales[@Amount], Sales[@[Unit Price]], [@Amount]); and references
// without a table name ([Amount]) are written with the name of the table
// holding the formula's cell (`host`, null when none) since other programs
// do not read them otherwise. A new owned text, or null when memory runs
// out; the text as given (copied) when there is nothing to change.
char *formula_table_refs_to_file(const char *formula, const TableRecord *host);
// The other way, for formulas read from a file: "[#This Row]," and
// "[#This Row]" become '@'.
char *formula_table_refs_from_file(const char *formula);
// The same in place for a formula a reader made (owned): 0, also when
// there is nothing to change; -1 when memory runs out, with *formula freed
// and null.
int formula_table_refs_from_file_in(char **formula);
// Cheap test for the three above: whether the formula may hold a structured
// reference at all.
inline bool formula_may_have_table_refs(const char *formula) {
    for (const char *p = formula; *p; p++)
        if (*p == '[') return true;
    return false;
}
