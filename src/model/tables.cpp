// Tables of a sheet: ownership, look-ups, the name and overlap rules, what
// row and column edits do to them, and the structured references of
// formulas as files spell them.
#include "tables.h"

#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // strcasestr
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "reftrans.h"
#include "support/mem.h"
#include "support/textbuf.h"
#include "workbook.h"

// Keeps the tables of each sheet in a growable list that owns their texts, and answers by linear
// search which table has a name, holds a cell or overlaps a range. A row, column or move edit
// passes through sheet_tables_apply_edit, which reshapes each table, frees those that cannot
// survive and then drops kept filter and sort texts that no longer fit. Formulas go through one
// scanner, rewrite_formula, with callbacks that turn "[@Amount]" into the file's spelling, turn it
// back, or rename a table. Copying a sheet's tables combines these parts: deep copy, free name,
// new id, then a rename inside the copy's formulas. Functions that allocate return -1 or null when
// memory runs out.
static constexpr uint32_t FIRST_TABLES = 4;
// Compared with strlen in table_name_valid, so the limit counts bytes, not letters.
static constexpr size_t TABLE_NAME_MAX = 255;

// Leaves the column zeroed, so freeing it a second time does nothing. The memory of the record
// itself belongs to the table's columns array.
static void column_free(TableColumnRecord *c) {
    free(c->name);
    free(c->totals_function);
    free(c->totals_formula);
    free(c->totals_label);
    free(c->kept_attrs);
    free(c->kept_formula);
    free(c->kept_children);
    *c = {};
}

// Also works on a half-built record, as long as the unfilled pointers are null and column_count
// matches the columns array; table_record_copy keeps to this so that its caller can clean up after
// a failure. The record is zeroed at the end and can be reused.
void table_record_free(TableRecord *t) {
    free(t->name);
    free(t->display_name);
    free(t->style_name);
    for (uint32_t i = 0; i < t->column_count; i++) column_free(&t->columns[i]);
    free(t->columns);
    free(t->kept_attrs);
    free(t->kept_namespaces);
    free(t->kept_filter);
    free(t->kept_filter_attrs);
    free(t->kept_sort);
    free(t->kept_style_attrs);
    free(t->kept_tail);
    kept_rels_free(&t->rels);
    *t = {};
}

void table_list_free(TableList *list) {
    for (uint32_t i = 0; i < list->count; i++) table_record_free(&list->items[i]);
    free(list->items);
    *list = {};
}

// Moves the record into the list: on success the list owns its texts and *t is zeroed, so a later
// table_record_free(t) does no harm. On -1 nothing was taken and the caller still has to free *t.
// The array may move when it grows, which makes earlier pointers to the sheet's tables stale.
int sheet_add_table(SheetModel *sheet, TableRecord *t) {
    TableList *l = &sheet->tables;
    if (array_reserve_one(&l->items, l->count, &l->capacity, FIRST_TABLES) < 0) return -1;
    l->items[l->count++] = *t;
    *t = {};
    return 0;
}

// An index past the end is ignored. Later tables move down by one, so indexes and pointers to them
// held from before no longer fit.
void sheet_remove_table(SheetModel *sheet, uint32_t index) {
    TableList *l = &sheet->tables;
    if (index >= l->count) return;
    table_record_free(&l->items[index]);
    // For the last table the length is 0 and nothing moves.
    memmove(&l->items[index], &l->items[index + 1],
            (size_t)(l->count - index - 1) * sizeof *l->items);
    l->count--;
}

// Compares the name field without regard to case and does not look at display_name;
// table_name_taken looks at both. Returns -1 when no table matches.
int32_t sheet_find_table(const SheetModel *sheet, const char *name) {
    for (uint32_t i = 0; i < sheet->tables.count; i++)
        if (sheet->tables.items[i].name && strcasecmp(sheet->tables.items[i].name, name) == 0)
            return (int32_t)i;
    return -1;
}

// The result points into the sheet's list and is good until tables are added to or removed from
// that sheet. *sheet_out is written on success alone, so a caller has to test the result first.
TableRecord *workbook_find_table(const WorkbookModel *wb, const char *name,
                                 SheetModel **sheet_out) {
    for (uint32_t s = 0; s < wb->sheet_count; s++) {
        int32_t i = sheet_find_table(wb->sheets[s], name);
        if (i < 0) continue;
        if (sheet_out) *sheet_out = wb->sheets[s];
        return &wb->sheets[s]->tables.items[i];
    }
    return nullptr;
}

// Both corners belong to the range, so a range whose first and last cell are the same holds one
// cell.
static bool range_holds(const CellRange *r, uint32_t row, uint32_t column) {
    return row >= r->first.row && row <= r->last.row && column >= r->first.column &&
           column <= r->last.column;
}

// Two ranges overlap when each starts no later than the other ends, in rows and in columns. Rows 0
// to 4 and 5 to 9 only touch: 5 <= 4 fails, so they do not overlap.
static bool ranges_overlap(const CellRange *a, const CellRange *b) {
    return a->first.row <= b->last.row && b->first.row <= a->last.row &&
           a->first.column <= b->last.column && b->first.column <= a->last.column;
}

const TableRecord *sheet_table_at(const SheetModel *sheet, uint32_t row, uint32_t column) {
    for (uint32_t i = 0; i < sheet->tables.count; i++)
        if (range_holds(&sheet->tables.items[i].range, row, column)) return &sheet->tables.items[i];
    return nullptr;
}

// One above the highest id in the workbook, so 1 when there are no tables. Gaps are not filled:
// ids 1 and 7 give 8.
uint32_t workbook_next_table_id(const WorkbookModel *wb) {
    uint32_t top = 0;
    for (uint32_t s = 0; s < wb->sheet_count; s++) {
        const TableList *l = &wb->sheets[s]->tables;
        for (uint32_t i = 0; i < l->count; i++)
            if (l->items[i].id > top) top = l->items[i].id;
    }
    return top + 1;
}

// The text a user sees in the header of column i, or null when the cell cannot name the column: no
// header row, no cell, a formula, a value that is not text, or an empty text. The result is
// borrowed from the cell or the string table.
static const char *header_cell_text(const SheetModel *sheet, const SharedStringTable *strings,
                                    const TableRecord *t, uint32_t i) {
    if (!t->header_row_count) return nullptr;
    const CellRecord *c = sheet_find_cell((SheetModel *)sheet, t->range.first.row,
                                          (uint16_t)(t->range.first.column + i));
    if (!c || c->formula) return nullptr;
    const char *text = nullptr;
    if (c->kind == CELL_SHARED_STRING) text = strings ? sst_get(strings, c->value.string_id) : nullptr;
    else if (c->kind == CELL_INLINE_STRING) text = c->value.text;
    return text && text[0] ? text : nullptr;
}

// Fills out[0..column_count) with borrowed pointers, which must not outlive the table, the sheet
// or the string table. The header cell wins over the stored name, since the cell may have been
// edited after the name was stored. A null sheet gives the stored names.
void table_column_names(const SheetModel *sheet, const SharedStringTable *strings,
                        const TableRecord *t, const char **out) {
    for (uint32_t i = 0; i < t->column_count; i++) {
        const char *stored = t->columns[i].name ? t->columns[i].name : "";
        const char *text = sheet ? header_cell_text(sheet, strings, t, i) : nullptr;
        out[i] = stored;
        if (!text || strcmp(text, stored) == 0) continue;
        bool taken = false;
        // Compared with the names already chosen, not the stored ones. With stored names "A" and
        // "B" and both header cells reading "Price", the first column becomes "Price" and the
        // second keeps "B".
        for (uint32_t k = 0; k < i && !taken; k++) taken = strcasecmp(out[k], text) == 0;
        if (!taken) out[i] = text;
    }
}

// ---------------------------------------------------------------- names

// Bytes of UTF-8 beyond ASCII are taken as letters: the application allows
// letters of every script.
static bool name_start_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '\\' || c >= 0x80;
}

// Digits and the period are allowed after the first character but not as the first.
static bool name_char(unsigned char c) {
    return name_start_char(c) || (c >= '0' && c <= '9') || c == '.';
}

// R1C1-style cell names (R, C, R2, C3, R1C1, rc) would read as references.
static bool reads_as_r1c1(const char *p) {
    if (*p == 'R' || *p == 'r') {
        p++;
        while (*p >= '0' && *p <= '9') p++;
    }
    if (*p == 'C' || *p == 'c') {
        p++;
        while (*p >= '0' && *p <= '9') p++;
    }
    return *p == '\0';
}

// The tests run in this order because name[0] may be read as a first character only when the name
// is not empty.
bool table_name_valid(const char *name) {
    size_t n = strlen(name);
    if (n == 0 || n > TABLE_NAME_MAX || !name_start_char((unsigned char)name[0])) return false;
    for (size_t i = 1; i < n; i++)
        if (!name_char((unsigned char)name[i])) return false;
    // A column part alone ("AB") reads as a name, and so does a reference
    // past the grid ("Table1").
    RefPart part;
    // A name is refused when it parses as a whole cell, with both a column and a row, as "AB12"
    // does.
    if (cellref_parse_part(name, n, CELLREF_ANY_CASE, &part) == CELLREF_OK && part.has_row &&
        part.has_column)
        return false;
    return !reads_as_r1c1(name);
}

// Tables and defined names share one set of names, compared without regard to case. Pass the table
// being renamed as `except` so that it does not collide with itself, or null to count every table.
bool table_name_taken(const WorkbookModel *wb, const char *name, const TableRecord *except) {
    for (uint32_t s = 0; s < wb->sheet_count; s++) {
        const TableList *l = &wb->sheets[s]->tables;
        for (uint32_t i = 0; i < l->count; i++) {
            const TableRecord *t = &l->items[i];
            if (t == except) continue;
            if ((t->name && strcasecmp(t->name, name) == 0) ||
                (t->display_name && strcasecmp(t->display_name, name) == 0))
                return true;
        }
    }
    for (uint32_t i = 0; i < wb->defined_name_count; i++) {
        const char *d = wb->defined_names[i].name;
        if (d && strcasecmp(d, name) == 0) return true;
    }
    return false;
}

// `except` lets a table be resized over its own old cells; it is compared by address, so it must
// point into the sheet's list and not at a copy.
const TableRecord *sheet_table_overlapping(const SheetModel *sheet, const CellRange *range,
                                           const TableRecord *except) {
    for (uint32_t i = 0; i < sheet->tables.count; i++) {
        const TableRecord *t = &sheet->tables.items[i];
        if (t != except && ranges_overlap(&t->range, range)) return t;
    }
    return nullptr;
}

bool sheet_merge_overlapping(const SheetModel *sheet, const CellRange *range) {
    for (uint32_t i = 0; i < sheet->merge_count; i++) {
        const MergeRecord *m = &sheet->merges[i];
        // Merges count rows and columns from 1 and a CellRange from 0: B2:C3 is stored as 2, 2, 3,
        // 3 and becomes rows 1 to 2 and columns 1 to 2.
        CellRange r = {{m->first_row - 1, (uint16_t)(m->first_column - 1)},
                       {m->last_row - 1, (uint16_t)(m->last_column - 1)}};
        if (ranges_overlap(&r, range)) return true;
    }
    return false;
}

// ---------------------------------------------------------------- edits

// Inserts `count` columns at position `at` of the table's columns, named
// "Column<n>" with the lowest n no column of the table has, with ids no
// column has.
static int insert_table_columns(TableRecord *t, uint32_t at, uint32_t count) {
    // The first test keeps the unsigned sum in the second from wrapping round for a huge count.
    if (count > MAX_COLUMNS || t->column_count + count > MAX_COLUMNS) return -1;
    TableColumnRecord *cols = (TableColumnRecord *)realloc(
        t->columns, (size_t)(t->column_count + count) * sizeof *cols);
    if (!cols) return -1;
    // Stored at once, because realloc may have freed the old block. If a later step fails, the
    // table keeps its old columns and count and merely has spare room behind them.
    t->columns = cols;
    uint32_t top_id = 0;
    for (uint32_t i = 0; i < t->column_count; i++)
        if (cols[i].id > top_id) top_id = cols[i].id;
    // The new columns are built aside and moved in when all their names exist, so a failure leaves
    // no half-made column in the table.
    TableColumnRecord *fresh = (TableColumnRecord *)calloc(count, sizeof *fresh);
    if (!fresh) return -1;
    uint32_t n = 1;
    for (uint32_t k = 0; k < count; k++) {
        char name[32];
        // n carries over from one new column to the next, since lower numbers are known to be
        // used. With "Column1" and "Column3" in the table, two new columns become "Column2" and
        // "Column4".
        for (;; n++) {
            snprintf(name, sizeof name, "Column%u", n);
            bool used = false;
            for (uint32_t i = 0; i < t->column_count && !used; i++)
                used = cols[i].name && strcasecmp(cols[i].name, name) == 0;
            for (uint32_t i = 0; i < k && !used; i++) used = strcasecmp(fresh[i].name, name) == 0;
            if (!used) break;
        }
        fresh[k].name = text_copy(name);
        fresh[k].id = top_id + 1 + k;
        if (!fresh[k].name) {
            for (uint32_t i = 0; i < k; i++) free(fresh[i].name);
            free(fresh);
            return -1;
        }
    }
    // Opens the gap before the new records are copied in. The old records are moved bit by bit and
    // still own their texts, so nothing is freed here.
    memmove(&cols[at + count], &cols[at], (size_t)(t->column_count - at) * sizeof *cols);
    memcpy(&cols[at], fresh, (size_t)count * sizeof *cols);
    free(fresh);
    t->column_count += count;
    return 0;
}

// Expects at + count to be no more than column_count; edit_table passes the part of the deletion
// that lies inside the table.
static void delete_table_columns(TableRecord *t, uint32_t at, uint32_t count) {
    for (uint32_t i = at; i < at + count; i++) column_free(&t->columns[i]);
    memmove(&t->columns[at], &t->columns[at + count],
            (size_t)(t->column_count - at - count) * sizeof *t->columns);
    t->column_count -= count;
}

// One table under a row or column edit of its sheet: 1 when it stays, 0
// when it goes, -1 when memory runs out.
static int edit_table(TableRecord *t, const RefEdit *e) {
    CellRange *r = &t->range;
    if (e->kind == REF_EDIT_MOVE) {
        const CellRange *a = &e->area;
        // A table moves when both of its corners lie in the moved area. One that is partly covered
        // stays where it is.
        if (range_holds(a, r->first.row, r->first.column) &&
            range_holds(a, r->last.row, r->last.column)) {
            r->first.row += e->drow;
            r->last.row += e->drow;
            r->first.column = (uint16_t)(r->first.column + e->dcol);
            r->last.column = (uint16_t)(r->last.column + e->dcol);
        }
        return 1;
    }
    bool rows = e->kind == REF_EDIT_ROWS;
    // Rows and columns share the arithmetic below, in signed 64-bit values so that sums past the
    // grid and differences below 0 do not wrap.
    int64_t first = rows ? r->first.row : r->first.column;
    int64_t last = rows ? r->last.row : r->last.column;
    int64_t limit = rows ? MAX_ROWS : MAX_COLUMNS;
    int64_t at = e->at;
    if (e->count > 0) {
        int64_t n = e->count;
        // An insertion at the table's first row or column pushes the whole table along; one
        // further in makes it grow. An insertion after the last line changes nothing.
        if (at <= first) {
            // A table that would be pushed over the edge of the grid is given up, as the last
            // valid index is limit - 1.
            if (last + n >= limit) return 0;
            first += n;
            last += n;
        } else if (at <= last) {
            if (last + n >= limit) return 0;
            // Column records have to follow the range, one for each sheet column. For columns 2 to
            // 4 and two inserted at 3, the new records go to position 1 and the range ends at 6.
            // Rows have no records of their own.
            if (!rows && insert_table_columns(t, (uint32_t)(at - first), (uint32_t)n) < 0)
                return -1;
            last += n;
        }
    } else {
        int64_t n = -e->count, end = at + n;  // deleted: [at, end)
        // [lo, hi] is the part of the deletion inside the table. For a table on 4 to 9 and a
        // deletion of [2, 5), lo and hi are both 4 and gone is 1; when the two do not meet, lo >
        // hi and gone is 0.
        int64_t lo = at > first ? at : first, hi = end - 1 < last ? end - 1 : last;
        int64_t gone = lo <= hi ? hi - lo + 1 : 0;
        if (gone == last - first + 1) return 0;
        if (gone && rows) {
            // Without its header row, or without a data row, no table is left.
            if (t->header_row_count && lo == first) return 0;
            int64_t data = last - first + 1 - t->header_row_count - t->totals_row_count;
            int64_t data_gone = gone;
            // A deleted totals row is taken out of the count, because losing it does not cost the
            // table a data row. Rows 0 to 5 with header and totals have 4 data rows; deleting rows
            // 4 and 5 takes 1 of them and the table stays, without totals.
            if (t->totals_row_count && hi == last) {
                t->totals_row_count = 0;
                data_gone--;
            }
            if (data_gone >= data) return 0;
        } else if (gone) {
            delete_table_columns(t, (uint32_t)(lo - first), (uint32_t)gone);
        }
        // Taken before first is changed. A table wholly behind the deletion slides back by n; one
        // whose start was deleted now starts at the deletion. For 4 to 9 less [2, 5), size is 5
        // and the table ends up on 2 to 6.
        int64_t size = last - first + 1 - gone;
        if (first >= end) first -= n;
        else if (first >= at) first = at;
        last = first + size - 1;
    }
    if (rows) {
        r->first.row = (uint32_t)first;
        r->last.row = (uint32_t)last;
    } else {
        r->first.column = (uint16_t)first;
        r->last.column = (uint16_t)last;
    }
    return 1;
}

// Compares the table's range with the one it had before an edit and discards kept filter and sort
// texts that may name cells that have moved. Each loss is noted in the workbook for the user. An
// unchanged range keeps everything.
int table_drop_stale_kept(WorkbookModel *wb, TableRecord *t, const CellRange *old) {
    // Field by field: a CellRef has padding.
    const CellRange *r = &t->range;
    if (r->first.row == old->first.row && r->first.column == old->first.column &&
        r->last.row == old->last.row && r->last.column == old->last.column)
        return 0;
    // A sort state can also sit inside the kept filter text. The text is not edited, so in that
    // case the whole filter has to go with it.
    bool sort_in_filter = t->kept_filter && strstr(t->kept_filter, "sortState");
    // A filter survives a move or a change of height, but not a change in the number of columns.
    bool width_changed = t->range.last.column - t->range.first.column !=
                         old->last.column - old->first.column;
    int rc = 0;
    if (t->kept_sort || sort_in_filter) {
        free(t->kept_sort);
        t->kept_sort = nullptr;
        rc = workbook_note_drop(wb, "table sort state",
                                "The sort state of table '%s' was left out: the table's "
                                "cells changed",
                                t->name ? t->name : "");
    }
    if (t->kept_filter && (sort_in_filter || width_changed)) {
        free(t->kept_filter);
        t->kept_filter = nullptr;
        if (workbook_note_drop(wb, "table filter",
                               "The filter settings of table '%s' were left out: the table's "
                               "columns changed",
                               t->name ? t->name : "") < 0)
            rc = -1;
    }
    return rc;
}

// Returns -1 when memory runs out; tables handled before that point have already been changed.
// Other kinds of edit leave tables alone.
int sheet_tables_apply_edit(WorkbookModel *wb, SheetModel *sheet, const RefEdit *edit) {
    if (edit->kind != REF_EDIT_ROWS && edit->kind != REF_EDIT_COLUMNS &&
        edit->kind != REF_EDIT_MOVE)
        return 0;
    TableList *l = &sheet->tables;
    uint32_t kept = 0;
    int rc = 0;
    for (uint32_t i = 0; i < l->count; i++) {
        // Taken before the edit, because table_drop_stale_kept needs the old range for its
        // comparison.
        CellRange before = l->items[i].range;
        // After a failure the remaining tables are carried over untouched. The loop still runs to
        // its end, since stopping halfway would leave freed records and stale duplicates in the
        // list.
        int stays = rc == 0 ? edit_table(&l->items[i], edit) : 1;
        if (stays < 0) {
            rc = -1;
            stays = 1;
        }
        if (stays && rc == 0 && table_drop_stale_kept(wb, &l->items[i], &before) < 0) rc = -1;
        if (!stays) {
            table_record_free(&l->items[i]);
            continue;
        }
        // Closes the gaps of freed tables in place. kept is never above i, so no table is
        // overwritten before it has been read.
        l->items[kept++] = l->items[i];
    }
    l->count = kept;
    return rc;
}

// ---------------------------------------------------------------- totals

int table_subtotal_number(const char *function) {
    static const struct { const char *name; int number; } FUNCTIONS[] = {
        {"average", 101}, {"countNums", 102}, {"count", 103}, {"max", 104},
        {"min", 105},     {"stdDev", 107},    {"sum", 109},   {"var", 110},
    };
    if (!function) return 0;
    for (const auto &f : FUNCTIONS)
        if (strcmp(f.name, function) == 0) return f.number;
    return 0;
}

// Puts a quote before the characters that have a meaning inside brackets, so "Rate #1" becomes
// "Rate '#1". `out` needs room for 2 * strlen(name) + 1 bytes, for a name in which every character
// is escaped.
void table_escape_column(const char *name, char *out) {
    for (const char *p = name; *p; p++) {
        if (*p == '[' || *p == ']' || *p == '#' || *p == '\'') *out++ = '\'';
        *out++ = *p;
    }
    *out = '\0';
}

// Builds for example "SUBTOTAL(109,Sales[Amount])" for the function "sum". A column without a
// listed function gives 0 with *out null, so the caller has to test *out as well as the result.
// The text belongs to the caller.
int table_totals_formula(const TableRecord *t, const TableColumnRecord *c, char **out) {
    *out = nullptr;
    int number = table_subtotal_number(c->totals_function);
    if (!number) return 0;
    const char *name = c->name ? c->name : "";
    char *escaped = (char *)malloc(2 * strlen(name) + 1);
    if (!escaped) return -1;
    table_escape_column(name, escaped);
    TextBuf b = {};
    char head[32];
    snprintf(head, sizeof head, "SUBTOTAL(%d,", number);
    textbuf_append_str(&b, head);
    const char *table = t->display_name ? t->display_name : t->name;
    textbuf_append_str(&b, table ? table : "");
    textbuf_append(&b, "[", 1);
    textbuf_append_str(&b, escaped);
    textbuf_append(&b, "])", 2);
    free(escaped);
    // The append calls are not checked one by one: the buffer remembers a failure, and this one
    // test covers them.
    if (b.failed) {
        textbuf_free(&b);
        return -1;
    }
    *out = textbuf_take(&b, nullptr);
    return 0;
}

// ---------------------------------------------------------------- structured references

static bool token_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.' || c == '\\' || c >= 0x80;
}

// The end of the bracketed run at s[i] ('['), nesting included: the
// position after its ']', or the end of the text. A '\'' escapes the next
// character.
static size_t bracket_end(const char *s, size_t i) {
    int depth = 0;
    while (s[i]) {
        char c = s[i];
        if (c == '\'' && s[i + 1]) {
            i += 2;
            continue;
        }
        i++;
        if (c == '[') depth++;
        else if (c == ']' && --depth == 0) break;
    }
    return i;
}

// A doubled quote stands for the character itself and does not end the text: in "a""b" the end is
// behind the last quote. Without a closing quote the run goes to the end of the formula.
static size_t quoted_end(const char *s, size_t i, char q) {
    i++;
    while (s[i]) {
        if (s[i] == q) {
            if (s[i + 1] == q) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        i++;
    }
    return i;
}

// Whether a column name can stand after '@' without brackets of its own.
static bool plain_column(const char *s, size_t n) {
    if (!n) return false;
    for (size_t i = 0; i < n; i++)
        if (!token_char((unsigned char)s[i])) return false;
    return true;
}

// Rewrites a formula: quoted texts and sheet names are copied as they are,
// each bracketed run s[i..end) goes to on_bracket(o, i, end), and what lies
// between to on_other(o, i), which copies what it takes and returns where
// it stopped. Null when memory runs out.
template <typename OnBracket, typename OnOther>
static char *rewrite_formula(const char *s, OnBracket on_bracket, OnOther on_other) {
    TextBuf o = {};
    textbuf_append(&o, "", 0);
    size_t i = 0;
    while (s[i]) {
        char c = s[i];
        size_t end;
        if (c == '"' || c == '\'') {
            end = quoted_end(s, i, c);
            textbuf_append(&o, s + i, end - i);
        } else if (c == '[') {
            end = bracket_end(s, i);
            on_bracket(&o, i, end);
        } else {
            end = on_other(&o, i);
        }
        i = end;
    }
    if (o.failed) {
        textbuf_free(&o);
        return nullptr;
    }
    return textbuf_take(&o, nullptr);
}

static const char THIS_ROW[] = "[#This Row]";
// 11 characters, without the NUL.
static constexpr size_t THIS_ROW_LEN = sizeof THIS_ROW - 1;

// The body of one bracketed reference s[i..end) ('[' at i, ']' at end - 1)
// in the file's spelling.
static void write_run_to_file(TextBuf *o, const char *s, size_t i, size_t end) {
    if (end - i < 3 || s[i + 1] != '@') {
        textbuf_append(o, s + i, end - i);
        return;
    }
    const char *rest = s + i + 2;     // after '@'
    size_t n = end - 1 - (i + 2);     // up to the closing ']'
    if (n == 0) {
        textbuf_append(o, THIS_ROW, THIS_ROW_LEN);
        return;
    }
    textbuf_append(o, "[", 1);
    textbuf_append(o, THIS_ROW, THIS_ROW_LEN);
    textbuf_append(o, ",", 1);
    // A part that brings its own brackets must not get a second pair: "[@[A]:[B]]" becomes
    // "[[#This Row],[A]:[B]]".
    if (rest[0] == '[') {
        textbuf_append(o, rest, n);  // [Unit Price] or [A]:[B]
    } else {
        textbuf_append(o, "[", 1);
        textbuf_append(o, rest, n);
        textbuf_append(o, "]", 1);
    }
    textbuf_append(o, "]", 1);
}

// `host` is the table the formula's cell lies in, or null. A reference without a table name gets
// the host's name in front: in the table Sales, "[@Price]*2" becomes "Sales[[#This
// Row],[Price]]*2". Without a host the brackets are still rewritten but no name is added.
char *formula_table_refs_to_file(const char *formula, const TableRecord *host) {
    const char *s = formula;
    const char *host_name = host ? (host->display_name ? host->display_name : host->name)
                                 : nullptr;
    auto bracket = [&](TextBuf *o, size_t i, size_t end) {
        // A word or a closing bracket directly before the run means the reference already has its
        // table.
        bool named = i > 0 && (token_char((unsigned char)s[i - 1]) || s[i - 1] == ']');
        // "[1]Sheet!A1" names another workbook, not a column.
        bool external = s[end] && (token_char((unsigned char)s[end]) || s[end] == '\'' ||
                                   s[end] == '!');
        if (!named && !external && host_name) textbuf_append_str(o, host_name);
        if (!named && external) textbuf_append(o, s + i, end - i);
        else write_run_to_file(o, s, i, end);
    };
    auto other = [&](TextBuf *o, size_t i) {
        textbuf_append(o, s + i, 1);
        return i + 1;
    };
    return rewrite_formula(s, bracket, other);
}

// Whether s[i..) starts with "[#This Row]", in any case.
static bool at_this_row(const char *s, size_t i) {
    return strncasecmp(s + i, THIS_ROW, THIS_ROW_LEN) == 0;
}

// One bracketed reference s[i..end) in the typed spelling.
static void write_run_from_file(TextBuf *o, const char *s, size_t i, size_t end) {
    // Table[#This Row]
    if (end - i == THIS_ROW_LEN && at_this_row(s, i)) {
        textbuf_append(o, "[@]", 3);
        return;
    }
    // Table[[#This Row],rest] with rest "Amount", "[Amount]" or "[A]:[B]"
    if (end - i < THIS_ROW_LEN + 3 || s[i + 1] != '[' || !at_this_row(s, i + 1) ||
        s[i + 1 + THIS_ROW_LEN] != ',') {
        textbuf_append(o, s + i, end - i);
        return;
    }
    // For "[[#This Row],[Amount]]" the run has 22 characters; rest starts at position 13 and n is
    // 8, the length of "[Amount]".
    const char *rest = s + i + 2 + THIS_ROW_LEN;
    size_t n = end - 1 - (i + 2 + THIS_ROW_LEN);
    // Files may have a space after the comma.
    while (n && *rest == ' ') {
        rest++;
        n--;
    }
    textbuf_append(o, "[@", 2);
    // The inner brackets go when they enclose all of rest and the name is one plain word:
    // "[Amount]" becomes "[@Amount]". "[Unit Price]" keeps them for its space, and "[A]:[B]"
    // because its first bracket run ends at 3, not at 7.
    if (n >= 2 && rest[0] == '[' && bracket_end(rest, 0) == n &&
        plain_column(rest + 1, n - 2))
        textbuf_append(o, rest + 1, n - 2);
    else
        textbuf_append(o, rest, n);
    textbuf_append(o, "]", 1);
}

// The reverse of formula_table_refs_to_file for the row part alone: "Sales[[#This Row],[Amount]]"
// becomes "Sales[@Amount]", and the table name stays even inside that table.
char *formula_table_refs_from_file(const char *formula) {
    const char *s = formula;
    auto bracket = [&](TextBuf *o, size_t i, size_t end) { write_run_from_file(o, s, i, end); };
    auto other = [&](TextBuf *o, size_t i) {
        textbuf_append(o, s + i, 1);
        return i + 1;
    };
    return rewrite_formula(s, bracket, other);
}

// Replaces the caller's text in place. A formula without the marker is left as it is, with no
// allocation. When memory runs out the old text is freed and *formula is null.
int formula_table_refs_from_file_in(char **formula) {
    if (!strcasestr(*formula, "[#This Row]")) return 0;
    char *out = formula_table_refs_from_file(*formula);
    free(*formula);
    *formula = out;
    return out ? 0 : -1;
}

// ---------------------------------------------------------------- copies

char *formula_rename_table(const char *formula, const char *from, const char *to) {
    const char *s = formula;
    size_t from_len = strlen(from);
    auto bracket = [&](TextBuf *o, size_t i, size_t end) { textbuf_append(o, s + i, end - i); };
    auto other = [&](TextBuf *o, size_t i) {
        if (!token_char((unsigned char)s[i])) {
            textbuf_append(o, s + i, 1);
            return i + 1;
        }
        // Takes the whole word in one step, so the scan never resumes in the middle of a name and
        // cannot match its tail.
        size_t end = i;
        while (s[end] && token_char((unsigned char)s[end])) end++;
        bool same = end - i == from_len && strncasecmp(s + i, from, from_len) == 0;
        // A function or a sheet of that name is no table.
        if (same && s[end] != '(' && s[end] != '!') textbuf_append_str(o, to);
        else textbuf_append(o, s + i, end - i);
        return end;
    };
    return rewrite_formula(s, bracket, other);
}

// Leaves *to as it was when there is no text, so the target has to be null beforehand.
static int copy_text(char **to, const char *from) {
    if (!from) return 0;
    *to = text_copy(from);
    return *to ? 0 : -1;
}

// On -1, *d holds what was copied so far and the caller has to release it with table_record_free.
static int table_record_copy(TableRecord *d, const TableRecord *s) {
    *d = *s;
    // The struct copy shares the source's pointers. They are all cleared before the first
    // allocation, as freeing a half-made copy would otherwise free the source's texts.
    d->name = d->display_name = d->style_name = nullptr;
    d->kept_attrs = d->kept_namespaces = d->kept_filter = d->kept_filter_attrs = nullptr;
    d->kept_sort = d->kept_style_attrs = d->kept_tail = nullptr;
    d->columns = nullptr;
    d->column_count = 0;
    // Links to other parts are not copied; workbook_copy_sheet_tables tells the user about it.
    d->rels = {};
    if (copy_text(&d->name, s->name) < 0 || copy_text(&d->display_name, s->display_name) < 0 ||
        copy_text(&d->style_name, s->style_name) < 0 ||
        copy_text(&d->kept_attrs, s->kept_attrs) < 0 ||
        copy_text(&d->kept_namespaces, s->kept_namespaces) < 0 ||
        copy_text(&d->kept_filter, s->kept_filter) < 0 ||
        copy_text(&d->kept_filter_attrs, s->kept_filter_attrs) < 0 ||
        copy_text(&d->kept_sort, s->kept_sort) < 0 ||
        copy_text(&d->kept_style_attrs, s->kept_style_attrs) < 0 ||
        copy_text(&d->kept_tail, s->kept_tail) < 0)
        return -1;
    if (s->column_count) {
        // Zeroed, so that when a text fails the columns not yet reached hold null pointers and can
        // be freed.
        d->columns = (TableColumnRecord *)calloc(s->column_count, sizeof *d->columns);
        if (!d->columns) return -1;
        d->column_count = s->column_count;
    }
    for (uint32_t i = 0; i < s->column_count; i++) {
        const TableColumnRecord *a = &s->columns[i];
        TableColumnRecord *b = &d->columns[i];
        b->id = a->id;
        if (copy_text(&b->name, a->name) < 0 || copy_text(&b->totals_function, a->totals_function) < 0 ||
            copy_text(&b->totals_formula, a->totals_formula) < 0 ||
            copy_text(&b->totals_label, a->totals_label) < 0 ||
            copy_text(&b->kept_attrs, a->kept_attrs) < 0 ||
            copy_text(&b->kept_formula, a->kept_formula) < 0 ||
            copy_text(&b->kept_children, a->kept_children) < 0)
            return -1;
    }
    return 0;
}

// Replaces *text by its form with the table renamed, when it has a text.
static int rename_in(char **text, const char *from, const char *to) {
    if (!*text) return 0;
    char *out = formula_rename_table(*text, from, to);
    if (!out) return -1;
    free(*text);
    *text = out;
    return 0;
}

// Covers cell formulas, data validations, conditional formats and the column formulas of the
// sheet's own tables. It stops at the first failure, with the texts before it already renamed.
static int rename_in_sheet(SheetModel *sheet, const char *from, const char *to) {
    for (uint32_t i = 0; i < sheet->cell_count; i++) {
        CellRecord *c = &sheet->cells[i];
        // The search spares cells that do not mention the name a rewrite. It may find the name
        // inside a longer word; the rename itself then decides by whole words.
        if (c->formula && strcasestr(c->formula, from) && rename_in(&c->formula, from, to) < 0)
            return -1;
    }
    for (uint32_t i = 0; i < sheet->validation_count; i++) {
        ValidationRecord *v = &sheet->validations[i];
        if (rename_in(&v->formula1, from, to) < 0 || rename_in(&v->formula2, from, to) < 0)
            return -1;
    }
    for (uint32_t g = 0; g < sheet->cond_format_count; g++)
        for (uint32_t k = 0; k < sheet->cond_formats[g].rule_count; k++) {
            CondFormatRecord *r = &sheet->cond_formats[g].rules[k];
            if (rename_in(&r->formula, from, to) < 0 || rename_in(&r->formula2, from, to) < 0)
                return -1;
        }
    for (uint32_t t = 0; t < sheet->tables.count; t++) {
        TableRecord *tr = &sheet->tables.items[t];
        for (uint32_t i = 0; i < tr->column_count; i++)
            if (rename_in(&tr->columns[i].totals_formula, from, to) < 0 ||
                rename_in(&tr->columns[i].kept_formula, from, to) < 0)
                return -1;
    }
    return 0;
}

// "<base><n>" with the lowest n >= 2 that no table or defined name has.
static char *free_copy_name(const WorkbookModel *wb, const char *base) {
    size_t n = strlen(base);
    // 16 bytes hold the largest 32-bit number, 10 digits, and the NUL.
    char *name = (char *)malloc(n + 16);
    if (!name) return nullptr;
    for (uint32_t k = 2;; k++) {
        snprintf(name, n + 16, "%s%u", base, k);
        if (!table_name_taken(wb, name, nullptr)) return name;
    }
}

// Names and ids are sought among the workbook's sheets, so `copy` has to be one of them already;
// otherwise a second table would not see the id given to the first. On -1 the tables added so far
// stay in the copy.
int workbook_copy_sheet_tables(WorkbookModel *wb, const SheetModel *src, SheetModel *copy) {
    for (uint32_t i = 0; i < src->tables.count; i++) {
        const TableRecord *s = &src->tables.items[i];
        TableRecord t;
        if (table_record_copy(&t, s) < 0) {
            table_record_free(&t);
            return -1;
        }
        // A table "Sales" gives "Sales2", or "Sales3" when that is taken. The digit is appended
        // and not counted up, so "Table1" gives "Table12".
        char *name = free_copy_name(wb, s->name ? s->name : "Table");
        if (!name) {
            table_record_free(&t);
            return -1;
        }
        free(t.name);
        free(t.display_name);
        t.name = name;
        t.display_name = text_copy(name);
        t.id = workbook_next_table_id(wb);
        // After success t is zeroed and the copy's table owns `name`, which stays valid for the
        // calls below. After a failure t still owns its texts and is freed here.
        if (!t.display_name || sheet_add_table(copy, &t) < 0) {
            table_record_free(&t);
            return -1;
        }
        // Formulas refer to a table by its display name, so that is the name to replace in the
        // copied sheet. Formulas on other sheets go on naming the original table.
        const char *old = s->display_name ? s->display_name : s->name;
        if (old && rename_in_sheet(copy, old, name) < 0) return -1;
        if (s->rels.count &&
            workbook_note_drop(wb, "table link",
                               "Table '%s' was copied without its query table link", name) < 0)
            return -1;
    }
    return 0;
}

// Writes the column names into header cells that are still empty, so that the sheet shows what the
// table records. Cells that hold a value or a formula are not touched, nor are columns without a
// name.
int sheet_tables_fill_headers(WorkbookModel *wb, SheetModel *sheet) {
    for (uint32_t t = 0; t < sheet->tables.count; t++) {
        const TableRecord *tr = &sheet->tables.items[t];
        if (!tr->header_row_count) continue;
        for (uint32_t i = 0; i < tr->column_count; i++) {
            uint32_t row = tr->range.first.row;
            uint16_t col = (uint16_t)(tr->range.first.column + i);
            const CellRecord *c = sheet_find_cell(sheet, row, col);
            if ((c && (c->kind != CELL_EMPTY || c->formula)) || !tr->columns[i].name) continue;
            // Interned in the workbook's string table, since the cell stores the id of the string
            // and not its text.
            uint32_t id = sst_intern(&wb->shared_strings, tr->columns[i].name);
            if (id == SST_FAILED) return -1;
            CellContents v = {};
            v.kind = CELL_SHARED_STRING;
            v.string_id = id;
            if (sheet_store_contents(sheet, &wb->styles, row, col, &v) < 0) return -1;
        }
    }
    return 0;
}
