// Sheet management. Sheets are referred to by position in defined names
// (local_sheet_id) and in the active sheet, so every operation that changes
// positions renumbers those; references by name go through the reference
// translation (reftrans.cpp).
#include "sheet_ops.h"
#include "rich_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "reftrans.h"
#include "support/mem.h"
#include "workbook.h"

// Manages the sheets of a workbook as a list of pointers: checks and generates names, inserts,
// renames, removes, moves and deep-copies. Anything stored as a position (scoped names, kept chart
// sheets, the active sheet) has to be adjusted whenever the list shifts, and the renumbering
// helpers do that after the array has changed. References by name are rewritten through a RefEdit
// instead. Copying takes several steps: sheet_copy builds a detached sheet, and once it stands in
// the workbook the two functions at the end, which take positions, give it its relationships and
// scoped names.
static size_t utf8_length(const char *s) {
    size_t n = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the other bytes count: "é" is
    // two bytes and counts as one.
    for (; *s; s++)
        if (((unsigned char)*s & 0xC0) != 0x80) n++;
    return n;
}

// The rules are tested in order and the first one broken is returned. The emptiness test has to
// come before the apostrophe test, which reads the last byte at strlen(name) - 1.
const char *sheet_name_problem(const WorkbookModel *wb, const char *name,
                               const SheetModel *sheet) {
    size_t n = utf8_length(name);
    if (n == 0) return "a sheet name must not be empty";
    if (n > MAX_SHEET_NAME) return "a sheet name must be at most 31 characters long";
    if (strpbrk(name, "[]:*?/\\")) return "a sheet name must not contain any of [ ] : * ? / \\";
    if (name[0] == '\'' || name[strlen(name) - 1] == '\'')
        return "a sheet name must not begin or end with an apostrophe";
    if (strcasecmp(name, "History") == 0) return "'History' is reserved by the spreadsheet application";
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const SheetModel *s = wb->sheets[i];
        // Skipping the sheet itself lets it be renamed to its own name in other letter case. With
        // a null sheet nothing is skipped, so a new name is compared with the whole list.
        if (s != sheet && s->name && strcasecmp(s->name, name) == 0)
            return "the workbook already has a sheet of that name (names ignore case)";
    }
    return nullptr;
}

static bool name_taken(const WorkbookModel *wb, const char *name) {
    for (uint32_t i = 0; i < wb->sheet_count; i++)
        if (wb->sheets[i]->name && strcasecmp(wb->sheets[i]->name, name) == 0) return true;
    return false;
}

// Cuts text to at most `chars` characters without splitting one.
static void copy_cut(char *out, size_t size, const char *text, size_t chars) {
    // n counts characters begun and i bytes taken. The loop stops at the lead byte of the
    // character after the last one wanted: "aéb" cut to 2 characters stops at "b" with i = 3, so
    // both bytes of "é" are kept.
    size_t n = 0, i = 0;
    for (; text[i]; i++) {
        if (((unsigned char)text[i] & 0xC0) != 0x80 && n++ == chars) break;
        // Leaves room for the terminating NUL in out.
        if (i + 1 >= size) break;
    }
    memcpy(out, text, i);
    out[i] = '\0';
}

// Tries suffixes from 1 upward until no sheet has the resulting name. The base is cut again for
// each suffix, because the suffix grows with n and the whole must stay within the limit.
void workbook_free_sheet_name(const WorkbookModel *wb, const char *base, int copy, char *out,
                              size_t size) {
    char cut[128];
    for (uint32_t n = 1;; n++) {
        char suffix[24];
        if (copy) {
            if (n == 1) snprintf(suffix, sizeof suffix, " Copy");
            else snprintf(suffix, sizeof suffix, " Copy%u", (unsigned)n);
        } else {
            snprintf(suffix, sizeof suffix, "%u", (unsigned)n);
        }
        // The suffix is plain ASCII, so its strlen is also its character count. For " Copy2", 6
        // characters, at most 25 characters of the base remain.
        copy_cut(cut, sizeof cut, base, MAX_SHEET_NAME - strlen(suffix));
        snprintf(out, size, "%s%s", cut, suffix);
        if (!name_taken(wb, out)) return;
    }
}

int32_t workbook_sheet_index(const WorkbookModel *wb, const SheetModel *sheet) {
    for (uint32_t i = 0; i < wb->sheet_count; i++)
        if (wb->sheets[i] == sheet) return (int32_t)i;
    return -1;
}

// Renumbers positions after the sheet at `from` went to `to` (from ==
// UINT32_MAX: a sheet was inserted at `to`; to == UINT32_MAX: removed).
static int32_t renumber(int32_t pos, uint32_t from, uint32_t to) {
    // A negative position stands for no sheet, as with a name that is not scoped to one, and stays
    // as it is.
    if (pos < 0) return pos;
    uint32_t p = (uint32_t)pos;
    if (from == UINT32_MAX) return (int32_t)(p >= to ? p + 1 : p);
    // The removed position itself is returned unchanged and would then mean the following sheet,
    // so whatever refers to the removed sheet must be dealt with before this is called.
    if (to == UINT32_MAX) return (int32_t)(p > from ? p - 1 : p);
    if (p == from) return (int32_t)to;
    // Only positions between the two places shift, by one towards the gap. Moving 1 to 3 turns 1
    // into 3, 2 into 1 and 3 into 2, while 0 and 4 stay.
    if (from < to && p > from && p <= to) return (int32_t)(p - 1);
    if (to < from && p >= to && p < from) return (int32_t)(p + 1);
    return pos;
}

static void renumber_positions(WorkbookModel *wb, uint32_t from, uint32_t to) {
    for (uint32_t i = 0; i < wb->defined_name_count; i++) {
        DefinedNameRecord *d = &wb->defined_names[i];
        d->local_sheet_id = renumber(d->local_sheet_id, from, to);
    }
}

// A kept chart sheet stands after as many worksheets as its position says:
// one fewer when a worksheet before it goes, one more when one comes.
static void shift_other_sheets(WorkbookModel *wb, uint32_t index, int inserted) {
    for (uint32_t i = 0; i < wb->kept.other_sheet_count; i++) {
        uint32_t *p = &wb->kept.other_sheets[i].position;
        // A chart sheet with exactly `index` worksheets before it stands ahead of the place that
        // changes, so its count does not alter.
        if (*p <= index) continue;
        if (inserted)
            (*p)++;
        else
            (*p)--;
    }
}

int workbook_insert_sheet(WorkbookModel *wb, SheetModel *sheet, uint32_t index) {
    // The sheet is first added at the end, which is the only step that can fail. Everything after
    // it just rearranges entries, so a failure leaves no positions half renumbered.
    if (workbook_add_sheet(wb, sheet) < 0) return -1;
    uint32_t last = wb->sheet_count - 1;
    if (index >= last) return 0;
    // Shifts the sheets from index on by one place, overwriting the last slot. That slot held the
    // new sheet, whose pointer is still in `sheet`.
    memmove(&wb->sheets[index + 1], &wb->sheets[index],
            (size_t)(last - index) * sizeof *wb->sheets);
    wb->sheets[index] = sheet;
    renumber_positions(wb, UINT32_MAX, index);
    shift_other_sheets(wb, index, 1);
    // The active sheet keeps being the same sheet, which now stands one place further on.
    if (wb->active_sheet >= index) wb->active_sheet++;
    return 0;
}

int workbook_rename_sheet(WorkbookModel *wb, SheetModel *sheet, const char *name) {
    // Copied before the references are edited, so that nothing can fail once they are rewritten.
    // The old name is freed only after the edit, which therefore still sees the sheet under its
    // old name.
    char *copy = text_copy(name);
    if (!copy) return -1;
    RefEdit e = {};
    e.kind = REF_EDIT_RENAME;
    e.target = sheet;
    e.new_name = name;
    if (workbook_apply_ref_edit(wb, &e) < 0) {
        free(copy);
        return -1;
    }
    free(sheet->name);
    sheet->name = copy;
    return 0;
}

int workbook_remove_sheet(WorkbookModel *wb, uint32_t index) {
    SheetModel *sheet = wb->sheets[index];
    // Room in the removed list is reserved before anything changes, so a failure here leaves the
    // workbook as it was and storing the sheet further down cannot fail.
    if (array_reserve_one(&wb->removed_sheets, wb->removed_count, &wb->removed_capacity, 4) < 0)
        return -1;
    // Names scoped to the sheet go with it.
    uint32_t kept = 0;
    // Compacts the array in place: names that stay slide down over the freed ones in their old
    // order. This must run before the renumbering, after which the id `index` would belong to the
    // next sheet.
    for (uint32_t i = 0; i < wb->defined_name_count; i++) {
        DefinedNameRecord *d = &wb->defined_names[i];
        if (d->local_sheet_id == (int32_t)index) {
            free(d->name);
            free(d->value);
            free(d->attrs);
            continue;
        }
        wb->defined_names[kept++] = *d;
    }
    wb->defined_name_count = kept;
    memmove(&wb->sheets[index], &wb->sheets[index + 1],
            (size_t)(wb->sheet_count - index - 1) * sizeof *wb->sheets);
    wb->sheet_count--;
    renumber_positions(wb, index, UINT32_MAX);
    shift_other_sheets(wb, index, 0);
    // An active sheet after the removed one moves down with its position. If the active sheet
    // itself went, the same index now means its successor, and only when it was the last in the
    // list does the index step back. With no sheet left it stays 0, and the loop below does not
    // run.
    if (wb->active_sheet > index || (wb->active_sheet == index && index == wb->sheet_count &&
                                     index > 0))
        wb->active_sheet--;
    // The active sheet must be one that shows: the nearest visible one after
    // it, else before it.
    for (uint32_t step = 0; step < wb->sheet_count; step++) {
        if (wb->sheets[wb->active_sheet]->state == SHEET_VISIBLE) break;
        uint32_t i = wb->active_sheet;
        // Each step looks one place further out on both sides, the later sheet first. With 2
        // active and hidden, the order is 3, 1, 4, 0. If no sheet is visible, the active position
        // stays as it is.
        uint32_t next = i + step + 1 < wb->sheet_count ? i + step + 1 : UINT32_MAX;
        if (next != UINT32_MAX && wb->sheets[next]->state == SHEET_VISIBLE) {
            wb->active_sheet = next;
            break;
        }
        if (i >= step + 1 && wb->sheets[i - step - 1]->state == SHEET_VISIBLE) {
            wb->active_sheet = i - step - 1;
            break;
        }
    }
    wb->removed_sheets[wb->removed_count++] = sheet;
    // Out of the list first, so that its own formulas are left alone.
    RefEdit e = {};
    e.kind = REF_EDIT_DROP_SHEET;
    e.target = sheet;
    // By now the sheet has already left the list, so -1 from here means that references may not
    // all be rewritten, not that the sheet is still in the workbook.
    return workbook_apply_ref_edit(wb, &e);
}

// The target is worked out in 64 bits, so a negative result can be clamped to 0 before it becomes
// an unsigned index. With three sheets, index 1 and offset 5 give 6, clamped to 2.
void workbook_move_sheet(WorkbookModel *wb, uint32_t index, int64_t offset) {
    int64_t to = (int64_t)index + offset;
    if (to < 0) to = 0;
    if (to >= (int64_t)wb->sheet_count) to = (int64_t)wb->sheet_count - 1;
    if (to == (int64_t)index) return;
    SheetModel *sheet = wb->sheets[index];
    uint32_t t = (uint32_t)to;
    if (t > index)
        memmove(&wb->sheets[index], &wb->sheets[index + 1], (size_t)(t - index) * sizeof *wb->sheets);
    else
        memmove(&wb->sheets[t + 1], &wb->sheets[t], (size_t)(index - t) * sizeof *wb->sheets);
    wb->sheets[t] = sheet;
    renumber_positions(wb, index, t);
    // The active sheet goes through the same mapping as the scoped names, so it follows its sheet
    // whether that sheet was moved or only shifted.
    wb->active_sheet = (uint32_t)renumber((int32_t)wb->active_sheet, index, t);
}

// ---------------------------------------------------------------------------
// Copies

static int dup(char **dst, const char *src) {
    *dst = nullptr;
    // A null source counts as success and leaves null in *dst. On failure *dst is null too, so the
    // caller can release the record either way.
    if (src && !(*dst = text_copy(src))) return -1;
    return 0;
}

// Copies the elements byte for byte, so any pointer inside them would still point at the source's
// memory; copy_cells replaces those itself. The element count is left to the caller, and an empty
// source gives a null array.
template <typename T>
static int dup_array(T **dst, uint32_t *capacity, const T *src, uint32_t count) {
    *dst = nullptr;
    *capacity = 0;
    if (!count) return 0;
    *dst = (T *)malloc((size_t)count * sizeof(T));
    if (!*dst) return -1;
    memcpy(*dst, src, (size_t)count * sizeof(T));
    *capacity = count;
    return 0;
}

static int copy_cells(SheetModel *d, const SheetModel *s) {
    if (dup_array(&d->cells, &d->cell_capacity, s->cells, s->cell_count) < 0) return -1;
    for (uint32_t i = 0; i < s->cell_count; i++) {
        CellRecord *c = &d->cells[i];
        const CellRecord *o = &s->cells[i];
        // Only these two kinds have their value.text duplicated; for the others the value that
        // came with the byte copy stands.
        bool text = o->kind == CELL_ERROR || o->kind == CELL_INLINE_STRING;
        // The byte copy left the source's pointers here. All are cleared before the first dup,
        // because the chain below stops at the first failure and would otherwise leave a later
        // pointer shared with the source.
        c->formula = nullptr;
        c->hyperlink = nullptr;
        if (text) c->value.text = nullptr;
        // Raised cell by cell, so that after a failure the count covers only cells whose texts are
        // the copy's own or null, not those still holding the source's pointers.
        d->cell_count = i + 1;
        if (dup(&c->formula, o->formula) < 0 || dup(&c->hyperlink, o->hyperlink) < 0 ||
            (text && dup(&c->value.text, o->value.text) < 0))
            return -1;
    }
    return 0;
}

static int copy_features(SheetModel *d, const SheetModel *s) {
    for (uint32_t i = 0; i < s->validation_count; i++)
        if (sheet_add_validation(d, &s->validations[i]) < 0) return -1;
    // Rules are added one at a time under the range text of their group, since
    // sheet_add_cond_format takes a single rule.
    for (uint32_t g = 0; g < s->cond_format_count; g++)
        for (uint32_t k = 0; k < s->cond_formats[g].rule_count; k++)
            if (sheet_add_cond_format(d, s->cond_formats[g].sqref, &s->cond_formats[g].rules[k]) <
                0)
                return -1;
    for (uint32_t i = 0; i < s->comment_count; i++) {
        const CommentRecord *c = &s->comments[i];
        if (sheet_set_comment(d, c->row, c->column, c->author, c->text) < 0) return -1;
        // sheet_set_comment takes only author and text, so the new record is looked up again to
        // receive its formatted runs and its VML shape.
        CommentRecord *copy = sheet_find_comment(d, c->row, c->column);
        if (copy && c->runs && !(copy->runs = rich_text_copy(c->runs))) return -1;
        if (copy && c->vml_shape) {
            if (!(copy->vml_shape = text_copy(c->vml_shape))) return -1;
            copy->vml_row = c->vml_row;
            copy->vml_column = c->vml_column;
        }
    }
    if (s->vml_shapetypes && !(d->vml_shapetypes = text_copy(s->vml_shapetypes))) return -1;
    for (uint32_t i = 0; i < s->image_count; i++) {
        const ImageRecord *o = s->images[i];
        ImageRecord *r = image_record_new(o->data, o->size, o->format);
        if (!r) return -1;
        // Assigning the whole record brings over its plain fields but also overwrites the
        // pointers, so the new record's own format and data are set aside and put back afterwards.
        char *format = r->format;
        uint8_t *data = r->data;
        *r = *o;
        r->format = format;
        r->data = data;
        if (sheet_add_image(d, r) < 0) {
            // The sheet did not take the record, so it has to be freed here; freeing the sheet
            // would not reach it.
            image_record_free(r);
            return -1;
        }
    }
    // A chart keeps its part and the drawing its anchors: the copy shows
    // what the original does.
    for (uint32_t i = 0; i < s->chart_count; i++) {
        ChartRecord *r = chart_record_copy(s->charts[i]);
        if (!r || sheet_add_chart(d, r) < 0) {
            chart_record_free(r);
            return -1;
        }
    }
    if (s->drawing_keep) {
        DrawingKeep *keep = sheet_drawing_keep(d);
        if (!keep || drawing_keep_copy(keep, s->drawing_keep) < 0) return -1;
    }
    return 0;
}

static int copy_layout(SheetModel *d, const SheetModel *s) {
    // The texts of the page setup and protection are copied one by one
    // below; the plain fields come with the records.
    page_setup_release(&d->page);
    // The assignment also copies the source's text pointers. They are cleared at once, before any
    // step that can fail, since the caller frees the half-made copy on failure and would free the
    // source's texts with it.
    d->page = s->page;
    d->page.orientation = nullptr;
    d->protection = s->protection;
    d->protection.password = nullptr;
    d->protection.algorithm_name = nullptr;
    d->protection.hash_value = nullptr;
    d->protection.salt_value = nullptr;
    sheet_layout_release(&d->layout);
    if (sheet_layout_copy(&d->layout, &s->layout) < 0 || sheet_kept_copy(&d->kept, s->kept) < 0)
        return -1;
    return dup(&d->page.orientation, s->page.orientation) < 0 ||
                   dup(&d->protection.password, s->protection.password) < 0 ||
                   dup(&d->protection.algorithm_name, s->protection.algorithm_name) < 0 ||
                   dup(&d->protection.hash_value, s->protection.hash_value) < 0 ||
                   dup(&d->protection.salt_value, s->protection.salt_value) < 0
               ? -1
               : 0;
}

// Builds the copy on a fresh sheet and frees it as a whole on any failure, so the caller gets a
// complete sheet or null. The kept relationships are not copied here: workbook_copy_kept_rels adds
// those that may be shared.
SheetModel *sheet_copy(const SheetModel *s, const char *name) {
    SheetModel *d = sheet_new(name, nullptr);
    if (!d || !d->name) {
        sheet_free(d);
        return nullptr;
    }
    d->max_row = s->max_row;
    d->max_column = s->max_column;
    d->zoom_scale = s->zoom_scale;
    d->show_gridlines = s->show_gridlines;
    memcpy(d->tab_color, s->tab_color, sizeof d->tab_color);
    d->state = s->state;
    d->rows_unordered = s->rows_unordered;
    d->columns_unordered = s->columns_unordered;
    if (copy_cells(d, s) < 0 || cell_extra_table_copy(&d->extras, &s->extras) < 0 ||
        dup_array(&d->columns, &d->column_capacity, s->columns, s->column_count) < 0 ||
        dup_array(&d->rows, &d->row_capacity, s->rows, s->row_count) < 0 ||
        dup_array(&d->merges, &d->merge_capacity, s->merges, s->merge_count) < 0) {
        sheet_free(d);
        return nullptr;
    }
    // The counts are set only after all three arrays exist, so a count never runs ahead of its
    // array.
    d->column_count = s->column_count;
    d->row_count = s->row_count;
    d->merge_count = s->merge_count;
    if (dup(&d->freeze_panes, s->freeze_panes) < 0 ||
        dup(&d->auto_filter_ref, s->auto_filter_ref) < 0 || copy_layout(d, s) < 0 ||
        copy_features(d, s) < 0) {
        sheet_free(d);
        return nullptr;
    }
    return d;
}

// Relationships a copy may share with its source: parts that only describe
// (printer settings, a background picture, embedded objects). Every other
// kind belongs to one sheet alone (pivot tables, slicers, controls, ...).
static int rel_shareable(const KeptRel *r) {
    static const char *const SHAREABLE[] = {"/printerSettings", "/image", "/oleObject",
                                            "/package", "/customProperty", "/hyperlink"};
    // A relationship without a type cannot be matched and counts as not shareable.
    if (!r->type) return 0;
    size_t n = strlen(r->type);
    for (const char *suffix : SHAREABLE) {
        size_t m = strlen(suffix);
        // Compares the end of the type, so the address before the last part does not matter: a
        // type ending in "/relationships/image" matches "/image". The length test keeps the start
        // of the comparison inside the string.
        if (n >= m && memcmp(r->type + n - m, suffix, m) == 0) return 1;
    }
    return 0;
}

int workbook_copy_kept_rels(WorkbookModel *wb, uint32_t src_index, uint32_t copy_index) {
    const SheetModel *src = wb->sheets[src_index];
    SheetModel *copy = wb->sheets[copy_index];
    for (uint32_t i = 0; i < src->kept_rels.count; i++) {
        const KeptRel *r = &src->kept_rels.items[i];
        if (rel_shareable(r)) {
            // The id is passed on unchanged, because the kept fragments copied with the sheet name
            // their relationships by it.
            if (kept_rels_add(&copy->kept_rels, r->id, r->type, r->target, r->external) < 0)
                return -1;
            continue;
        }
        // The last part of the type names the kind in the note, or "part" when the type is missing
        // or has no slash.
        const char *kind = r->type ? strrchr(r->type, '/') : nullptr;
        kind = kind ? kind + 1 : "part";
        if (workbook_note_drop(wb, kind, "the copy '%s' of sheet '%s' leaves out its %s %s, "
                               "which belongs to the one sheet alone", copy->name ? copy->name : "",
                               src->name ? src->name : "", kind, r->target ? r->target : "") < 0)
            return -1;
    }
    return 0;
}

// Both sheets must already stand in the workbook, as they are found by position and the new names
// are scoped to copy_index.
int workbook_copy_scoped_names(WorkbookModel *wb, uint32_t src_index, uint32_t copy_index) {
    RefEdit e = {};
    // A rename edit applied only to the copied text does the redirecting: with a source Data and a
    // copy named Data2, Data!$A$1 becomes Data2!$A$1, while the source's own name keeps its value.
    e.kind = REF_EDIT_RENAME;
    e.target = wb->sheets[src_index];
    e.new_name = wb->sheets[copy_index]->name;
    // Adding names may move the array: walk the ones present at the start.
    uint32_t count = wb->defined_name_count;
    for (uint32_t i = 0; i < count; i++) {
        // This pointer holds only until the add below, which may move the array, so it is fetched
        // anew on each pass.
        const DefinedNameRecord *d = &wb->defined_names[i];
        if (d->local_sheet_id != (int32_t)src_index || !d->name) continue;
        char *value = ref_edit_text(&e, e.target, d->value ? d->value : "");
        if (!value) return -1;
        char *name = text_copy(d->name);
        int rc = name ? workbook_add_defined_name(wb, name, value, (int32_t)copy_index,
                                                  d->hidden)
                      : -1;
        free(name);
        free(value);
        if (rc < 0) return -1;
    }
    return 0;
}
