// Workbook and sheet records: creation, ownership, lookups and the small
// settings arrays (columns, rows, merges, defined names).
#include "workbook.h"
#include "rich_text.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "support/mem.h"

// Builds and frees the in-memory workbook and its sheets, and edits the flat arrays they hold.
// Adding an entry first reserves room through array_reserve_one and only then raises the count, so
// a failed call leaves the stored entries as they were counted. Pointers and indexes into these
// arrays go stale once a later add regrows an array or a removal closes a gap. Column and row
// settings share one search, which bisects for as long as the setters have seen their keys arrive
// in ascending order.
static constexpr uint32_t FIRST_SHEETS = 8;
static constexpr uint32_t FIRST_DEFINED_NAMES = 8;
static constexpr uint32_t FIRST_APPENDED_CELLS = 1024;
static constexpr uint32_t FIRST_COLUMNS = 16;
static constexpr uint32_t FIRST_ROWS = 16;
static constexpr uint32_t FIRST_MERGES = 8;

// The zeroed block gives null arrays with zero counts, which is the state the first add to each
// array grows from. The caller owns the result and ends it with workbook_free.
WorkbookModel *workbook_new(void) {
    WorkbookModel *wb = (WorkbookModel *)calloc(1, sizeof(WorkbookModel));
    if (!wb) return nullptr;
    sst_init(&wb->shared_strings);
    style_table_init(&wb->styles);
    return wb;
}

// Sheets are owned through two lists, the live ones and the removed ones. A sheet must stand in
// just one of them, or it would be freed twice here.
void workbook_free(WorkbookModel *wb) {
    if (!wb) return;
    for (uint32_t i = 0; i < wb->sheet_count; i++) sheet_free(wb->sheets[i]);
    free(wb->sheets);
    for (uint32_t i = 0; i < wb->removed_count; i++) sheet_free(wb->removed_sheets[i]);
    free(wb->removed_sheets);
    sst_free(&wb->shared_strings);
    style_table_free(&wb->styles);
    for (uint32_t i = 0; i < wb->defined_name_count; i++) {
        free(wb->defined_names[i].name);
        free(wb->defined_names[i].value);
        free(wb->defined_names[i].attrs);
    }
    free(wb->defined_names);
    workbook_protection_release(&wb->protection);
    doc_properties_free(&wb->properties);
    custom_properties_free(&wb->custom_properties);
    kept_package_free(&wb->kept);
    drop_list_clear(&wb->drops);
    free(wb);
}

// Returns the new sheet's position, 0 for the first. The workbook owns the sheet from then on;
// after -1 it is still the caller's.
int32_t workbook_add_sheet(WorkbookModel *wb, SheetModel *sheet) {
    // The position goes back as an int32_t with -1 for failure, so the count must not outgrow that
    // type.
    if (wb->sheet_count >= (uint32_t)INT32_MAX) return -1;
    if (array_reserve_one(&wb->sheets, wb->sheet_count, &wb->sheet_capacity, FIRST_SHEETS) < 0)
        return -1;
    wb->sheets[wb->sheet_count] = sheet;
    return (int32_t)wb->sheet_count++;
}

// The match is exact, letter case included. A sheet whose name could not be copied has a null name
// and is passed over.
SheetModel *workbook_find_sheet(WorkbookModel *wb, const char *name) {
    if (!name) return nullptr;
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const char *n = wb->sheets[i]->name;
        if (n && strcmp(n, name) == 0) return wb->sheets[i];
    }
    return nullptr;
}

SheetModel *workbook_sheet_at(WorkbookModel *wb, uint32_t index) {
    if (index >= wb->sheet_count) return nullptr;
    return wb->sheets[index];
}

// Adding a name already stored with the same spelling and the same local_sheet_id overwrites its
// value and hidden flag and leaves its attrs alone. "Rate" and "RATE" count as different here and
// become two entries, and an entry without a name is appended without a search.
int workbook_add_defined_name(WorkbookModel *wb, const char *name, const char *value,
                              int32_t local_sheet_id, int32_t hidden) {
    if (name) {
        for (uint32_t i = 0; i < wb->defined_name_count; i++) {
            DefinedNameRecord *d = &wb->defined_names[i];
            if (d->local_sheet_id != local_sheet_id || !d->name || strcmp(d->name, name) != 0)
                continue;
            if (text_replace(&d->value, value) < 0) return -1;
            d->hidden = hidden;
            return 0;
        }
    }
    // Both copies are made before the array is touched, so each failure below has only these two
    // texts to free.
    char *name_copy = nullptr, *value_copy = nullptr;
    if (name && !(name_copy = text_copy(name))) return -1;
    if (value && !(value_copy = text_copy(value))) {
        free(name_copy);
        return -1;
    }
    if (array_reserve_one(&wb->defined_names, wb->defined_name_count, &wb->defined_name_capacity,
                          FIRST_DEFINED_NAMES) < 0) {
        free(name_copy);
        free(value_copy);
        return -1;
    }
    DefinedNameRecord *d = &wb->defined_names[wb->defined_name_count++];
    d->name = name_copy;
    d->value = value_copy;
    d->local_sheet_id = local_sheet_id;
    d->hidden = hidden;
    // The slot may hold leftover bytes, and workbook_free passes attrs to free, so it must start
    // as null.
    d->attrs = nullptr;
    return 0;
}

// The wide result holds any uint32_t position as well as -1 for none. Only names of the given
// local_sheet_id are considered; there is no fallback to another scope.
int64_t workbook_find_defined_name(const WorkbookModel *wb, const char *name,
                                   int32_t local_sheet_id) {
    // Names added without the check may differ only in case: the one
    // spelled the same wins.
    for (uint32_t i = 0; i < wb->defined_name_count; i++) {
        const DefinedNameRecord *d = &wb->defined_names[i];
        if (d->local_sheet_id == local_sheet_id && d->name && strcmp(d->name, name) == 0)
            return i;
    }
    for (uint32_t i = 0; i < wb->defined_name_count; i++) {
        const DefinedNameRecord *d = &wb->defined_names[i];
        if (d->local_sheet_id == local_sheet_id && d->name && strcasecmp(d->name, name) == 0)
            return i;
    }
    return -1;
}

// Also takes over the new spelling: setting "RATE" when "Rate" is stored renames that entry. Its
// hidden flag and attrs stay, while a name not found is added as not hidden.
int workbook_set_defined_name(WorkbookModel *wb, const char *name, const char *value,
                              int32_t local_sheet_id) {
    int64_t at = workbook_find_defined_name(wb, name, local_sheet_id);
    if (at < 0) return workbook_add_defined_name(wb, name, value, local_sheet_id, 0);
    DefinedNameRecord *d = &wb->defined_names[at];
    // Copying both texts before freeing the old ones leaves the entry whole when memory runs out,
    // and lets a caller pass the entry's own name or value.
    char *name_copy = text_copy(name), *value_copy = text_copy(value);
    if (!name_copy || !value_copy) {
        free(name_copy);
        free(value_copy);
        return -1;
    }
    free(d->name);
    free(d->value);
    d->name = name_copy;
    d->value = value_copy;
    return 0;
}

// Names after index move down by one, so positions found earlier must be looked up again. An index
// past the end does nothing.
void workbook_remove_defined_name(WorkbookModel *wb, uint32_t index) {
    if (index >= wb->defined_name_count) return;
    free(wb->defined_names[index].name);
    free(wb->defined_names[index].value);
    free(wb->defined_names[index].attrs);
    // For the last entry the length is zero: with 5 names and index 4, 5 - 4 - 1 = 0.
    memmove(&wb->defined_names[index], &wb->defined_names[index + 1],
            (size_t)(wb->defined_name_count - index - 1) * sizeof *wb->defined_names);
    wb->defined_name_count--;
}

// Bytes past ASCII are taken as letters: the application accepts letters
// of every script in names.
static bool name_letter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
}

static bool name_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// "R", "C", "R2", "C3", "R2C3", "RC": what R1C1 references look like.
static bool reads_as_r1c1(const char *p) {
    // Either part may be missing and its digits too, so the answer depends on reaching the end of
    // the text. "R2C3" is used up by the two steps and matches; "Rate" stops at 'a' and does not.
    if (*p == 'R' || *p == 'r') {
        p++;
        while (name_digit((unsigned char)*p)) p++;
    }
    if (*p == 'C' || *p == 'c') {
        p++;
        while (name_digit((unsigned char)*p)) p++;
    }
    return !*p;
}

constexpr size_t MAX_DEFINED_NAME = 255;  // characters

// Returns null for an acceptable name, else a constant phrase that reads on after a subject and
// must not be freed. It judges the spelling alone; whether the name is already taken is not looked
// at.
const char *defined_name_problem(const char *name) {
    if (!name[0]) return "must not be empty";
    const unsigned char *p = (const unsigned char *)name;
    if (!name_letter(p[0]) && p[0] != '_' && p[0] != '\\')
        return "must begin with a letter, an underscore or a backslash";
    size_t characters = 0;
    for (; *p; p++) {
        if (!name_letter(*p) && !name_digit(*p) && *p != '_' && *p != '.' && *p != '\\')
            return "may hold only letters, digits, underscores, periods and backslashes";
        // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx). "é" is C3
        // A9: C3 adds 1 and A9 adds 0.
        characters += (*p & 0xC0) != 0x80;
    }
    if (characters > MAX_DEFINED_NAME) return "must be at most 255 characters long";
    RefPart part;
    // Only a part with both row and column, such as "A1", is refused by the first test. The lone
    // "R" and "C" are caught by the second.
    if ((cellref_parse_part_z(name, CELLREF_ANY_CASE, &part) == CELLREF_OK && part.has_row &&
         part.has_column) ||
        reads_as_r1c1(name))
        return "must not read as a cell reference";
    if (!strcasecmp(name, "TRUE") || !strcasecmp(name, "FALSE"))
        return "must not be TRUE or FALSE";
    return nullptr;
}

// The caller owns the sheet until workbook_add_sheet takes it.
SheetModel *sheet_new(const char *name, const char *part_path) {
    SheetModel *s = (SheetModel *)calloc(1, sizeof(SheetModel));
    if (!s) return nullptr;
    // A text that cannot be copied stays absent; the sheet is still usable.
    s->name = text_copy(name);
    s->part_path = text_copy(part_path);
    // Gridlines are on by default, which the zeroed block would turn off.
    s->show_gridlines = 1;
    page_setup_init(&s->page);
    sheet_layout_init(&s->layout);
    return s;
}

void sheet_free(SheetModel *sheet) {
    if (!sheet) return;
    free(sheet->name);
    free(sheet->part_path);
    // Cells own data of their own, so each is released before the array that holds them goes.
    for (uint32_t i = 0; i < sheet->cell_count; i++) cell_release(&sheet->cells[i]);
    free(sheet->cells);
    cell_extra_table_free(&sheet->extras);
    free(sheet->columns);
    free(sheet->rows);
    free(sheet->merges);
    free(sheet->freeze_panes);
    free(sheet->auto_filter_ref);
    for (uint32_t i = 0; i < sheet->validation_count; i++)
        validation_record_free(&sheet->validations[i]);
    free(sheet->validations);
    page_setup_release(&sheet->page);
    sheet_layout_release(&sheet->layout);
    sheet_kept_free(sheet->kept);
    sheet_protection_release(&sheet->protection);
    // Freed from the inside out: a group's rules, then its rule array, then the array of groups.
    for (uint32_t i = 0; i < sheet->cond_format_count; i++) {
        CondFormatGroup *g = &sheet->cond_formats[i];
        free(g->sqref);
        for (uint32_t j = 0; j < g->rule_count; j++) cond_format_record_free(&g->rules[j]);
        free(g->rules);
    }
    free(sheet->cond_formats);
    hash_table_free(&sheet->cond_format_index);
    table_list_free(&sheet->tables);
    // Images and charts are arrays of pointers to separate records, unlike the comments below,
    // which lie in their array and are released in place.
    for (uint32_t i = 0; i < sheet->image_count; i++) image_record_free(sheet->images[i]);
    free(sheet->images);
    for (uint32_t i = 0; i < sheet->chart_count; i++) chart_record_free(sheet->charts[i]);
    free(sheet->charts);
    // The first call releases what the struct holds, the second the struct itself.
    drawing_keep_free(sheet->drawing_keep);
    free(sheet->drawing_keep);
    for (uint32_t i = 0; i < sheet->comment_count; i++) comment_record_release(&sheet->comments[i]);
    free(sheet->comments);
    free(sheet->vml_shapetypes);
    kept_rels_free(&sheet->kept_rels);
    free(sheet);
}

// The record is copied bit by bit, so what it owns passes to the sheet on success and the caller
// must not release it again. No existing cell at that position is looked for.
int sheet_append_cell(SheetModel *sheet, const CellRecord *cell) {
    if (array_reserve_one(&sheet->cells, sheet->cell_count, &sheet->cell_capacity,
                          FIRST_APPENDED_CELLS) < 0)
        return -1;
    sheet->cells[sheet->cell_count++] = *cell;
    sheet_cover_cell(sheet, cell->row, cell->column);
    return 0;
}

// Settings keep the order of first setting. Readers add them in ascending
// order, one per row of a file that may hold a million rows, so while the
// array is ascending a lookup bisects instead of scanning.
template <typename T, typename K, typename KeyOf>
static T *setting_find(T *items, uint32_t count, bool ascending, K key, KeyOf key_of) {
    if (ascending) {
        // A key beyond the last one is the usual case while a file loads, and is answered with one
        // comparison. The count test also guards the index count - 1.
        if (count == 0 || key_of(items[count - 1]) < key) return nullptr;
        uint32_t lo = 0, hi = count;
        // The key can only lie in [lo, hi). With keys 2, 5, 9, searching 4 looks at 5 (hi = 1),
        // then at 2 (lo = 1), and ends with nothing found.
        while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            K k = key_of(items[mid]);
            if (k == key) return &items[mid];
            if (k < key)
                lo = mid + 1;
            else
                hi = mid;
        }
        return nullptr;
    }
    for (uint32_t i = 0; i < count; i++)
        if (key_of(items[i]) == key) return &items[i];
    return nullptr;
}

// Only min identifies a record. Setting 1 to 5 and then 1 to 3 changes the one record's max to 3,
// while a range starting at 2 gets a record of its own.
int sheet_set_column(SheetModel *sheet, uint16_t min, uint16_t max, int32_t hidden,
                     int32_t best_fit, int32_t custom_width, double width) {
    ColumnRecord *c = setting_find(sheet->columns, sheet->column_count, !sheet->columns_unordered,
                                   min, [](const ColumnRecord &r) { return r.min; });
    if (!c) {
        if (array_reserve_one(&sheet->columns, sheet->column_count, &sheet->column_capacity,
                              FIRST_COLUMNS) < 0)
            return -1;
        // Comparing with the last record is enough, since all before it were ascending: after 2
        // and 5, adding 3 sets the flag. It is not cleared here, so later lookups scan from then
        // on.
        if (sheet->column_count && sheet->columns[sheet->column_count - 1].min > min)
            sheet->columns_unordered = 1;
        c = &sheet->columns[sheet->column_count++];
        // Fields this call has no parameter for start at zero in a new record; in an existing one
        // they keep their values.
        memset(c, 0, sizeof *c);
        c->min = min;
    }
    c->max = max;
    c->width = width;
    c->hidden = hidden;
    c->best_fit = best_fit;
    c->custom_width = custom_width;
    return 0;
}

// Finds the row's record or appends one, so a row has one record however often it is set.
int sheet_set_row(SheetModel *sheet, int32_t row, int32_t hidden, int32_t custom_height,
                  double height) {
    RowRecord *r = setting_find(sheet->rows, sheet->row_count, !sheet->rows_unordered, row,
                                [](const RowRecord &x) { return x.row; });
    if (!r) {
        if (array_reserve_one(&sheet->rows, sheet->row_count, &sheet->row_capacity, FIRST_ROWS) < 0)
            return -1;
        // Tested after room is reserved, so a call that fails does not give up bisecting.
        if (sheet->row_count && sheet->rows[sheet->row_count - 1].row > row)
            sheet->rows_unordered = 1;
        r = &sheet->rows[sheet->row_count++];
        memset(r, 0, sizeof *r);
        r->row = row;
    }
    r->height = height;
    r->hidden = hidden;
    r->custom_height = custom_height;
    return 0;
}

// Stores the whole record, including fields sheet_set_row has no parameter for. That call comes
// first because it makes the slot and keeps the order flag right.
int sheet_put_row(SheetModel *sheet, const RowRecord *rec) {
    if (sheet_set_row(sheet, rec->row, rec->hidden, rec->custom_height, rec->height) < 0)
        return -1;
    RowRecord *r = setting_find(sheet->rows, sheet->row_count, !sheet->rows_unordered, rec->row,
                                [](const RowRecord &x) { return x.row; });
    *r = *rec;  // found: set just above
    return 0;
}

int sheet_put_column(SheetModel *sheet, const ColumnRecord *rec) {
    if (sheet_set_column(sheet, rec->min, rec->max, rec->hidden, rec->best_fit,
                         rec->custom_width, rec->width) < 0)
        return -1;
    // Searched again because sheet_set_column returns only a status and may have moved the array.
    // The copy leaves the key as it is, so the order flag still holds.
    ColumnRecord *c = setting_find(sheet->columns, sheet->column_count,
                                   !sheet->columns_unordered, rec->min,
                                   [](const ColumnRecord &x) { return x.min; });
    *c = *rec;
    return 0;
}

// Corners are stored as given, without a test for duplicates or overlap; a caller that needs one
// asks sheet_merge_overlapping first.
int sheet_add_merge(SheetModel *sheet, uint32_t first_row, uint16_t first_column,
                    uint32_t last_row, uint16_t last_column) {
    if (array_reserve_one(&sheet->merges, sheet->merge_count, &sheet->merge_capacity,
                          FIRST_MERGES) < 0)
        return -1;
    MergeRecord *m = &sheet->merges[sheet->merge_count++];
    m->first_row = first_row;
    m->first_column = first_column;
    m->last_row = last_row;
    m->last_column = last_column;
    return 0;
}

// All four corners must match, so naming one cell or a part of a merge removes nothing. Only the
// first match goes.
void sheet_remove_merge(SheetModel *sheet, uint32_t first_row, uint16_t first_column,
                        uint32_t last_row, uint16_t last_column) {
    for (uint32_t i = 0; i < sheet->merge_count; i++) {
        const MergeRecord *m = &sheet->merges[i];
        if (m->first_row != first_row || m->first_column != first_column ||
            m->last_row != last_row || m->last_column != last_column)
            continue;
        // Closes the gap and keeps the order of the rest: removing position 1 of 4 moves the last
        // two down.
        memmove(&sheet->merges[i], &sheet->merges[i + 1],
                (size_t)(sheet->merge_count - i - 1) * sizeof(MergeRecord));
        sheet->merge_count--;
        return;
    }
}
