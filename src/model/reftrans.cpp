// Reference translation for sheet operations. Formula texts go through the
// one formula tokenizer (formula_map_refs); ranges kept as plain text
// (sqref lists, the auto-filter) and numeric anchors are moved here with the
// same rules, so a reference and the range it names always agree.
//
// Rules, as spreadsheet programs apply them: inserting at `at` moves every
// position at or after it; deleting [at, at + n) moves later positions up,
// shrinks a range that overlaps the deleted span and kills a reference (or
// range) that lies wholly inside it, which a formula shows as #REF!. A move
// carries references whose cells lie wholly inside the moved area.
#include "reftrans.h"
#include "rich_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "formula.h"
#include "support/mem.h"
#include "support/textbuf.h"
#include "workbook.h"

namespace {

// With rows true it asks for a row edit, with rows false for a column edit.
bool is_axis_edit(const RefEdit *e, bool rows) {
    return e->kind == (rows ? REF_EDIT_ROWS : REF_EDIT_COLUMNS);
}

// Edits one axis of a span [*first, *last] (ordered) for a row or column
// edit; false when the span dies. `limit` is the grid's size on that axis.
bool edit_span(const RefEdit *e, uint32_t *first, uint32_t *last, uint32_t limit) {
    // Signed 64-bit values let an insertion pass the limit without wrapping, and let the end fall
    // to -1 when a deletion starts at 0.
    int64_t f = *first, l = *last;
    if (e->count > 0) {
        // Both ends are moved on their own, so a span that straddles the insertion grows:
        // inserting 3 at 4 turns 2..5 into 2..8.
        if (f >= e->at) f += e->count;
        if (l >= e->at) l += e->count;
        // A span pushed wholly off the grid dies, while one that only sticks out is cut at the
        // last position.
        if (f >= limit) return false;
        if (l >= limit) l = limit - 1;
    } else {
        // A deletion has a negative count; end is the first position after the deleted ones.
        int64_t n = -e->count, end = (int64_t)e->at + n;
        // A start inside the deleted part goes to the first position after it, and an end inside
        // goes to the last one before it. Deleting 4..7 turns 2..5 into 2..3 and 5..10 into 4..6.
        f = f < e->at ? f : (f >= end ? f - n : e->at);
        l = l < e->at ? l : (l >= end ? l - n : (int64_t)e->at - 1);
        // Only a span wholly inside the deletion ends up reversed: 5..6 with 4..7 deleted becomes
        // 4..3.
        if (l < f) return false;
    }
    *first = (uint32_t)f;
    *last = (uint32_t)l;
    return true;
}

// Both corners of the area are inclusive.
bool inside_area(const CellRange *a, uint32_t row, uint32_t column) {
    return row >= a->first.row && row <= a->last.row && column >= a->first.column &&
           column <= a->last.column;
}

// A row or column edit of one axis of a formula reference.
bool edit_parts(const RefEdit *e, RefPart *a, RefPart *b, bool rows) {
    // A whole-column reference has no row, so a row edit leaves it alone, and the same holds the
    // other way round.
    bool has = rows ? a->has_row : a->has_column;
    if (!has) return true;
    // For a single cell, a and b are the same part, so both pointers meet. That does no harm,
    // because a span of one position keeps its ends equal or dies.
    uint32_t *pa = rows ? &a->row : &a->column;
    uint32_t *pb = rows ? &b->row : &b->column;
    // A reference may be written backwards, as B5:B2. edit_span needs ordered ends, so they are
    // swapped for the edit and put back in the written order after it.
    bool swapped = *pa > *pb;
    uint32_t lo = swapped ? *pb : *pa, hi = swapped ? *pa : *pb;
    if (!edit_span(e, &lo, &hi, rows ? MAX_ROWS : MAX_COLUMNS)) return false;
    *pa = swapped ? hi : lo;
    *pb = swapped ? lo : hi;
    return true;
}

// Handed through formula_map_refs to edit_formula_ref as its ctx. The edit stays the same for a
// whole run, while host changes with each sheet or name.
struct RefContext {
    const RefEdit *edit;
    const SheetModel *host;  // the sheet a formula sits on; null for workbook names
};

// A reference with a sheet name is matched by that name, without regard to ASCII case; one without
// belongs to the host sheet. With a null host, an unqualified reference therefore never matches.
bool names_target(const RefContext *c, const FormulaRef *ref) {
    const char *name = c->edit->target->name;
    if (ref->sheet) return name && strcasecmp(ref->sheet, name) == 0;
    return c->host == c->edit->target;
}

// Called for the references of a formula: it changes *ref in place and returns what becomes of it.
// FORMULA_REF_KEEP covers both an untouched and a moved reference.
int edit_formula_ref(void *ctx, FormulaRef *ref) {
    const RefContext *c = (const RefContext *)ctx;
    const RefEdit *e = c->edit;
    switch (e->kind) {
    case REF_EDIT_RENAME:
        // Only references that spell out the sheet change; unqualified ones do not contain its
        // name. The new name is borrowed from the edit, not copied.
        if (ref->sheet && names_target(c, ref)) ref->new_sheet = e->new_name;
        return FORMULA_REF_KEEP;
    case REF_EDIT_DROP_SHEET:
        // Unqualified references are kept even on the dropped sheet itself.
        return ref->sheet && names_target(c, ref) ? FORMULA_REF_DEAD_SHEET : FORMULA_REF_KEEP;
    default:
        break;
    }
    if (!ref->has_ref || !names_target(c, ref)) return FORMULA_REF_KEEP;
    RefPart *a = &ref->first;
    // A single cell stands for both corners, so the checks below need no case of their own.
    RefPart *b = ref->is_range ? &ref->second : &ref->first;
    if (e->kind == REF_EDIT_MOVE) {
        // A move does not carry references to whole rows or columns.
        if (!a->has_row || !a->has_column) return FORMULA_REF_KEEP;
        // With both corners inside the area the whole range is inside. A range only partly covered
        // stays where it was.
        if (!inside_area(&e->area, a->row, a->column) ||
            !inside_area(&e->area, b->row, b->column))
            return FORMULA_REF_KEEP;
        a->row += e->drow;
        a->column += e->dcol;
        // For a single cell b is a again, and a second addition would move it twice as far.
        if (ref->is_range) {
            b->row += e->drow;
            b->column += e->dcol;
        }
        return FORMULA_REF_KEEP;
    }
    bool rows = e->kind == REF_EDIT_ROWS;
    if (!edit_parts(e, a, b, rows)) return FORMULA_REF_DEAD;
    // Keeps the unused second corner equal to the first after the edit.
    if (!ref->is_range) ref->second = ref->first;
    return FORMULA_REF_KEEP;
}

// Replaces *text by its rewritten form when that differs.
int remap_text(char **text, RefContext *c) {
    // A null text means there is no formula, which is no error.
    if (!*text) return 0;
    char *out = formula_map_refs(*text, edit_formula_ref, c);
    if (!out) return -1;
    // An unchanged formula keeps its old allocation.
    if (strcmp(out, *text) == 0) {
        free(out);
        return 0;
    }
    free(*text);
    *text = out;
    return 0;
}

// A link inside the workbook ("#Data!A1") names its place as a formula does.
int remap_link(char **link, RefContext *c) {
    // The text after the # is treated as a formula, so the caller must have checked that the link
    // starts with one.
    char *out = formula_map_refs(*link + 1, edit_formula_ref, c);
    if (!out) return -1;
    if (strcmp(out, *link + 1) != 0) {
        size_t n = strlen(out);
        // Two extra bytes, for the # in front and the terminator. The old link is freed only once
        // the new one exists.
        char *full = (char *)malloc(n + 2);
        if (!full) {
            free(out);
            return -1;
        }
        full[0] = '#';
        memcpy(full + 1, out, n + 1);
        free(*link);
        *link = full;
    }
    free(out);
    return 0;
}

// Writes the area in the shape it was read in, so that B:D stays a whole-column range and is not
// spelled out with rows. Areas are zero-based, the text one-based; a single cell is written
// without a colon.
void write_area(TextBuf *o, const CellRange *r, int shape) {
    char buf[64];
    if (shape == RANGE_COLUMNS) {
        char a[8], b[8];
        column_to_letters(r->first.column, a);
        column_to_letters(r->last.column, b);
        snprintf(buf, sizeof buf, "%s:%s", a, b);
    } else if (shape == RANGE_ROWS) {
        snprintf(buf, sizeof buf, "%u:%u", (unsigned)r->first.row + 1, (unsigned)r->last.row + 1);
    } else if (r->first.row == r->last.row && r->first.column == r->last.column) {
        format_cell_ref(r->first, buf, sizeof buf);
    } else {
        format_range_ref(r->first.row + 1, (uint32_t)r->first.column + 1, r->last.row + 1,
                         (uint32_t)r->last.column + 1, buf, sizeof buf);
    }
    textbuf_append_str(o, buf);
}

// Edits one area of a plain range list; false when it dies.
bool edit_area(const RefEdit *e, CellRange *r, int shape) {
    // True means the area stays in the list, whether or not it has moved. A move never kills an
    // area.
    if (e->kind == REF_EDIT_MOVE) {
        if (shape != RANGE_CELLS || !inside_area(&e->area, r->first.row, r->first.column) ||
            !inside_area(&e->area, r->last.row, r->last.column))
            return true;
        // The offsets are added without a look at the grid's limits, so the destination must lie
        // within them.
        r->first.row += e->drow;
        r->last.row += e->drow;
        r->first.column = (uint16_t)(r->first.column + e->dcol);
        r->last.column = (uint16_t)(r->last.column + e->dcol);
        return true;
    }
    bool rows = e->kind == REF_EDIT_ROWS;
    // A whole-column area has no rows to shift: A:C stays A:C when rows are inserted. The next
    // line is the same for whole rows.
    if (rows && shape == RANGE_COLUMNS) return true;
    if (!rows && shape == RANGE_ROWS) return true;
    if (rows) return edit_span(e, &r->first.row, &r->last.row, MAX_ROWS);
    // Columns are held in 16 bits here, so they go through wider copies for edit_span. The results
    // fit again because they stay below MAX_COLUMNS.
    uint32_t f = r->first.column, l = r->last.column;
    if (!edit_span(e, &f, &l, MAX_COLUMNS)) return false;
    r->first.column = (uint16_t)f;
    r->last.column = (uint16_t)l;
    return true;
}

// Rewrites a space-separated range list (sqref, the auto-filter). An area
// that dies is left out; when all do, *text becomes null. Text that is no
// range is kept as written.
int edit_range_list(char **text, const RefEdit *e) {
    if (!*text) return 0;
    TextBuf o = {};
    textbuf_append(&o, "", 0);
    const char *s = *text;
    bool any = false;
    while (*s) {
        while (*s == ' ') s++;
        const char *end = s;
        while (*end && *end != ' ') end++;
        // Reached when only spaces were left at the end of the list.
        if (end == s) break;
        CellRange r;
        int shape = RANGE_CELLS;
        bool keep = true;
        bool parsed = cellref_parse_area(s, (size_t)(end - s), CELLREF_ANY_CASE | CELLREF_DOLLAR,
                                         &r, &shape) == CELLREF_OK;
        if (parsed) keep = edit_area(e, &r, shape);
        if (keep) {
            // The space goes before each area but the first one kept, so dropped areas leave no
            // stray spaces. Deleting rows 1 to 3 turns "A1:A3 C5" into "C2".
            if (any) textbuf_append(&o, " ", 1);
            if (parsed) write_area(&o, &r, shape);
            else textbuf_append(&o, s, (size_t)(end - s));
            any = true;
        }
        s = end;
    }
    // Failed appends are checked once here, before the old text is freed, so *text is still intact
    // when -1 is returned.
    if (o.failed) {
        textbuf_free(&o);
        return -1;
    }
    free(*text);
    if (any) {
        *text = textbuf_take(&o, nullptr);
    } else {
        textbuf_free(&o);
        *text = nullptr;
    }
    return 0;
}

// Moves a zero-based anchor position; a position inside deleted rows or
// columns goes to the first position after them.
int32_t edit_anchor(const RefEdit *e, int32_t pos, uint32_t limit) {
    // Negative positions and those before the edit stay as they are.
    if (pos < 0 || (uint32_t)pos < e->at) return pos;
    if (e->count > 0) {
        int64_t p = (int64_t)pos + e->count;
        // Unlike a reference, an anchor pushed off the grid does not die but stops at the last
        // position.
        return (int32_t)(p >= limit ? limit - 1 : p);
    }
    // The count is negative here, so this is the first position after the deletion.
    int64_t end = (int64_t)e->at - e->count;
    // With three positions deleted at 4, an anchor at 8 goes to 5, and one at 5 goes to 4, where
    // the first remaining position lands.
    return (int32_t)(pos >= end ? pos + e->count : e->at);
}

// Rewrites the texts on one sheet that can hold references. It has to run for each sheet, not just
// the edited one, since a formula anywhere may name the target.
int edit_sheet_formulas(SheetModel *s, RefContext *c) {
    const RefEdit *e = c->edit;
    // Moved formulas that are translated instead keep their text here.
    bool skip_moved = e->kind == REF_EDIT_MOVE && e->target == s && e->translate;
    for (uint32_t i = 0; i < s->cell_count; i++) {
        CellRecord *cell = &s->cells[i];
        // Compares with the area before the move, so this must run while the cells are still in
        // their old places. The links of these cells are passed over as well.
        if (skip_moved && inside_area(&e->area, cell->row, cell->column)) continue;
        if (remap_text(&cell->formula, c) < 0) return -1;
        // Only links that start with # point into the workbook. Dropping a sheet leaves them as
        // written.
        if (cell->hyperlink && cell->hyperlink[0] == '#' && e->kind != REF_EDIT_DROP_SHEET &&
            remap_link(&cell->hyperlink, c) < 0)
            return -1;
    }
    for (uint32_t i = 0; i < s->validation_count; i++) {
        ValidationRecord *v = &s->validations[i];
        if (remap_text(&v->formula1, c) < 0 || remap_text(&v->formula2, c) < 0) return -1;
    }
    for (uint32_t g = 0; g < s->cond_format_count; g++)
        for (uint32_t k = 0; k < s->cond_formats[g].rule_count; k++) {
            CondFormatRecord *r = &s->cond_formats[g].rules[k];
            if (remap_text(&r->formula, c) < 0 || remap_text(&r->formula2, c) < 0) return -1;
        }
    for (uint32_t i = 0; i < s->chart_count; i++) {
        ChartRecord *ch = s->charts[i];
        for (uint32_t k = 0; k < ch->series_count; k++) {
            ChartSeries *se = &ch->series[k];
            if (remap_text(&se->values, c) < 0 || remap_text(&se->categories, c) < 0)
                return -1;
            // A title is text unless it names a cell (Data!$B$1).
            if (se->title && strchr(se->title, '!') && remap_text(&se->title, c) < 0) return -1;
        }
    }
    return 0;
}

// The target sheet's own ranges and anchors.
int edit_sheet_ranges(SheetModel *s, const RefEdit *e) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < s->merge_count; i++) {
        MergeRecord m = s->merges[i];
        // Merges are stored one-based, while edit_area works on zero-based positions; the result
        // is turned back below.
        CellRange r = {{m.first_row - 1, (uint16_t)(m.first_column - 1)},
                       {m.last_row - 1, (uint16_t)(m.last_column - 1)}};
        if (!edit_area(e, &r, RANGE_CELLS)) continue;
        // A merge shrunk to one cell merges nothing.
        if (r.first.row == r.last.row && r.first.column == r.last.column) continue;
        s->merges[kept++] = {r.first.row + 1, (uint16_t)(r.first.column + 1), r.last.row + 1,
                             (uint16_t)(r.last.column + 1)};
    }
    s->merge_count = kept;

    // An array formula's range moves with its cells; one deleted whole
    // leaves no array behind.
    for (uint32_t i = 0; i < s->extras.count; i++) {
        // Only the flag is cleared; the record stays in the list with whatever else it holds.
        CellExtra *x = &s->extras.items[i];
        if (x->has_array && !edit_area(e, &x->array, RANGE_CELLS)) x->has_array = 0;
    }

    kept = 0;
    for (uint32_t i = 0; i < s->validation_count; i++) {
        ValidationRecord *v = &s->validations[i];
        if (edit_range_list(&v->sqref, e) < 0) return -1;
        // A null list means that every area died, so the rule applies nowhere and is freed with
        // its other texts.
        if (!v->sqref) {
            validation_record_free(v);
            continue;
        }
        s->validations[kept++] = *v;
    }
    s->validation_count = kept;

    kept = 0;
    for (uint32_t g = 0; g < s->cond_format_count; g++) {
        CondFormatGroup *grp = &s->cond_formats[g];
        char *before = grp->sqref;
        // Tells a group that lost all its areas from one that had no range text to begin with; the
        // latter is kept.
        bool had = before != nullptr;
        if (had && edit_range_list(&grp->sqref, e) < 0) return -1;
        if (had && !grp->sqref) {
            for (uint32_t k = 0; k < grp->rule_count; k++) cond_format_record_free(&grp->rules[k]);
            free(grp->rules);
            continue;
        }
        s->cond_formats[kept++] = *grp;
    }
    s->cond_format_count = kept;
    // The index finds groups by their range text, which has changed.
    s->cond_format_index.clear();
    // Packing has also changed the positions of the groups, which are what the index stores, so it
    // is rebuilt from nothing.
    if (s->cond_format_index.reserve(kept) < 0) return -1;
    for (uint32_t g = 0; g < kept; g++)
        if (s->cond_formats[g].sqref)
            s->cond_format_index.insert(hash_text(s->cond_formats[g].sqref), g);

    if (edit_range_list(&s->auto_filter_ref, e) < 0) return -1;

    kept = 0;
    for (uint32_t i = 0; i < s->comment_count; i++) {
        CommentRecord *cm = &s->comments[i];
        // A comment is treated as a one-cell area. Its position is already zero-based, so it needs
        // no adjustment, unlike a merge.
        CellRange r = {{(uint32_t)cm->row, (uint16_t)cm->column},
                       {(uint32_t)cm->row, (uint16_t)cm->column}};
        if (!edit_area(e, &r, RANGE_CELLS)) {
            // The comment goes with its deleted cell.
            comment_record_release(cm);
            continue;
        }
        cm->row = (int32_t)r.first.row;
        cm->column = (int32_t)r.first.column;
        s->comments[kept++] = *cm;
    }
    s->comment_count = kept;
    // A move can put comments out of order.
    if (e->kind == REF_EDIT_MOVE) s->comments_sorted = 0;
    else if (s->comments_sorted > kept) s->comments_sorted = kept;

    // Images, charts and kept drawing anchors follow only row and column edits; moving cells
    // leaves them in place.
    if (e->kind == REF_EDIT_MOVE) return 0;
    bool rows = is_axis_edit(e, true);
    uint32_t limit = rows ? MAX_ROWS : MAX_COLUMNS;
    for (uint32_t i = 0; i < s->image_count; i++) {
        int32_t *p = rows ? &s->images[i]->row : &s->images[i]->col;
        *p = edit_anchor(e, *p, limit);
    }
    for (uint32_t i = 0; i < s->chart_count; i++) {
        ChartRecord *ch = s->charts[i];
        // Only the coordinates on the edited axis change.
        int32_t *from = rows ? &ch->from_row : &ch->from_col;
        int32_t *to = rows ? &ch->to_row : &ch->to_col;
        *from = edit_anchor(e, *from, limit);
        // 0 is "automatic": it follows the start.
        if (*to) *to = edit_anchor(e, *to, limit);
    }
    // The anchors a loaded drawing keeps as written move with their cells.
    for (uint32_t i = 0; s->drawing_keep && i < s->drawing_keep->anchor_count; i++) {
        // The four values alternate between column and row, so a row edit takes entries 1 and 3
        // and a column edit 0 and 2. Negative entries are left alone.
        int32_t *now = s->drawing_keep->anchors[i].now;
        for (int k = rows ? 1 : 0; k < 4; k += 2)
            if (now[k] >= 0) now[k] = edit_anchor(e, now[k], limit);
    }
    return 0;
}

}  // namespace

// Rewrites one formula that is not stored in the model. The result is a new text for the caller to
// free, null on failure, and the input stays as it was.
char *ref_edit_text(const RefEdit *edit, const SheetModel *host, const char *text) {
    RefContext c = {edit, host};
    return formula_map_refs(text, edit_formula_ref, &c);
}

// Updates what refers to cells but does not move the cells themselves; sheet_shift_cells and
// sheet_move_cells do that. Formulas on all sheets come first, then defined names, then the
// target's own ranges and tables. A failure returns at once, with the texts already rewritten left
// in their new form.
int workbook_apply_ref_edit(WorkbookModel *wb, const RefEdit *edit) {
    RefContext c = {edit, nullptr};
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        c.host = wb->sheets[i];
        if (edit_sheet_formulas(wb->sheets[i], &c) < 0) return -1;
    }
    for (uint32_t i = 0; i < wb->defined_name_count; i++) {
        DefinedNameRecord *d = &wb->defined_names[i];
        // Unqualified references in a sheet's own name belong to that sheet. A negative or
        // out-of-range id means a name of the whole workbook, which has no host.
        c.host = d->local_sheet_id >= 0 && (uint32_t)d->local_sheet_id < wb->sheet_count
                     ? wb->sheets[d->local_sheet_id]
                     : nullptr;
        if (remap_text(&d->value, &c) < 0) return -1;
    }
    if (kept_apply_ref_edit(wb, edit) < 0) return -1;
    // Renaming or dropping a sheet shifts no positions, so ranges and tables are left out.
    if (edit->kind == REF_EDIT_ROWS || edit->kind == REF_EDIT_COLUMNS ||
        edit->kind == REF_EDIT_MOVE) {
        SheetModel *target = (SheetModel *)edit->target;
        if (edit_sheet_ranges(target, edit) < 0) return -1;
        return sheet_tables_apply_edit(wb, target, edit);
    }
    return 0;
}

// Moves the cells and the row or column records of one sheet for a row or column edit. Positions
// keep their relative order, so a sorted cell array stays sorted without another pass.
void sheet_shift_cells(SheetModel *sheet, const RefEdit *e) {
    bool rows = e->kind == REF_EDIT_ROWS;
    uint32_t limit = rows ? MAX_ROWS : MAX_COLUMNS;
    uint32_t kept = 0, max_row = 0, max_column = 0;
    for (uint32_t i = 0; i < sheet->cell_count; i++) {
        CellRecord c = sheet->cells[i];
        // A cell is a span of one position, which dies only when it is deleted or pushed off the
        // grid.
        uint32_t pos = rows ? c.row : c.column, last = pos;
        if (!edit_span(e, &pos, &last, limit)) {
            // The cell's contents are released here, since its record is not carried over.
            cell_release(&c);
            continue;
        }
        if (rows) c.row = pos;
        else c.column = (uint16_t)pos;
        if (c.row + 1 > max_row) max_row = c.row + 1;
        if ((uint32_t)c.column + 1 > max_column) max_column = (uint32_t)c.column + 1;
        sheet->cells[kept++] = c;
    }
    // The sizes are counted anew from the surviving cells, as the last position plus one; both are
    // 0 when no cell is left.
    sheet->cell_count = kept;
    sheet->max_row = max_row;
    sheet->max_column = max_column;

    if (rows) {
        uint32_t k = 0;
        for (uint32_t i = 0; i < sheet->row_count; i++) {
            RowRecord r = sheet->rows[i];
            // Row records are one-based. A number below 1 would wrap here, but the next line drops
            // it before edit_span sees it.
            uint32_t p = (uint32_t)r.row - 1, q = p;
            if (r.row < 1 || !edit_span(e, &p, &q, limit)) continue;
            r.row = (int32_t)p + 1;
            sheet->rows[k++] = r;
        }
        sheet->row_count = k;
    } else {
        uint32_t k = 0;
        for (uint32_t i = 0; i < sheet->column_count; i++) {
            ColumnRecord col = sheet->columns[i];
            // A column record covers min to max, one-based, and is edited as a span: inserting one
            // column before column 3 turns 2..4 into 2..5.
            uint32_t p = (uint32_t)col.min - 1, q = (uint32_t)col.max - 1;
            if (col.min < 1 || col.max < col.min || !edit_span(e, &p, &q, limit)) continue;
            col.min = (uint16_t)(p + 1);
            col.max = (uint16_t)(q + 1);
            sheet->columns[k++] = col;
        }
        sheet->column_count = k;
    }
}

// Orders by row, then by column. Comparing rather than subtracting avoids a difference that
// overflows.
static int cell_order(const void *a, const void *b) {
    const CellRecord *x = (const CellRecord *)a, *y = (const CellRecord *)b;
    if (x->row != y->row) return x->row < y->row ? -1 : 1;
    if (x->column != y->column) return x->column < y->column ? -1 : 1;
    return 0;
}

// Moves the cells of the area by the edit's offsets and replaces what lies at the destination.
// With translate set, the formulas of the moved cells are shifted along. The destination must lie
// within the grid.
int sheet_move_cells(SheetModel *sheet, const RefEdit *e, int translate) {
    const CellRange *a = &e->area;
    CellRange dest = {{a->first.row + e->drow, (uint16_t)(a->first.column + e->dcol)},
                      {a->last.row + e->drow, (uint16_t)(a->last.column + e->dcol)}};
    // Translated formulas first, so that running out of memory moves nothing.
    char **moved = nullptr;
    uint32_t moved_count = 0;
    for (uint32_t i = 0; i < sheet->cell_count; i++)
        if (inside_area(a, sheet->cells[i].row, sheet->cells[i].column)) moved_count++;
    if (translate && moved_count) {
        moved = (char **)calloc(moved_count, sizeof *moved);
        if (!moved) return -1;
        uint32_t k = 0;
        for (uint32_t i = 0; i < sheet->cell_count; i++) {
            const CellRecord *c = &sheet->cells[i];
            if (!inside_area(a, c->row, c->column)) continue;
            // A cell without a formula leaves a null in its slot, so moved[k] always belongs to
            // the k-th cell of the area. The cleanup can free those nulls without a test.
            if (c->formula && !(moved[k] = formula_shift_refs(c->formula, e->drow, e->dcol))) {
                for (uint32_t j = 0; j < k; j++) free(moved[j]);
                free(moved);
                return -1;
            }
            k++;
        }
    }
    // This k must count the same cells in the same order as the loop above, or formulas would land
    // in the wrong cells.
    uint32_t kept = 0, k = 0;
    for (uint32_t i = 0; i < sheet->cell_count; i++) {
        CellRecord c = sheet->cells[i];
        // The source is tested first, because the two areas may overlap. Moving A1:A3 down by one,
        // A2 lies in both and must move to A3, not be released as overwritten.
        if (inside_area(a, c.row, c.column)) {
            c.row += e->drow;
            c.column = (uint16_t)(c.column + e->dcol);
            if (moved) {
                // The cell takes over the translated text in place of its old one.
                free(c.formula);
                c.formula = moved[k];
            }
            k++;
        } else if (inside_area(&dest, c.row, c.column)) {
            // A cell at the destination that is not moving itself is overwritten, so its contents
            // are released.
            cell_release(&c);
            continue;
        }
        sheet->cells[kept++] = c;
    }
    // Frees only the array, as its texts now belong to the cells.
    free(moved);
    sheet->cell_count = kept;
    // Moved cells kept their old places in the array, so the order by row and column has to be
    // restored.
    qsort(sheet->cells, kept, sizeof *sheet->cells, cell_order);
    for (uint32_t i = 0; i < kept; i++) sheet_cover_cell(sheet, sheet->cells[i].row,
                                                         sheet->cells[i].column);
    return 0;
}
