// Sheet feature records: data validations, conditional formats, comments,
// page layout and protection. Every add copies what it is given; the caller
// keeps its input.
//
// A text or block that cannot be copied fails the whole add (-1, the sheet
// unchanged) rather than storing a record with a silently missing part.
#include "features.h"
#include "rich_text.h"

#include <stdlib.h>
#include <string.h>

#include "support/hash_table.h"
#include "support/mem.h"
#include "workbook.h"

// Copies an optional text: a null src gives a null *dst and success, so -1 can only mean that a
// text was there and its copy failed. *dst is set on every path, and after a failure it is null,
// so callers may free it either way.
static int copy_opt(char **dst, const char *src) {
    *dst = nullptr;
    if (!src) return 0;
    *dst = text_copy(src);
    return *dst ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Validations

void validation_record_free(ValidationRecord *v) {
    if (!v) return;
    free(v->type);
    free(v->operator_);
    free(v->formula1);
    free(v->formula2);
    free(v->sqref);
    free(v->error_message);
    free(v->error_title);
    free(v->error_style);
    free(v->prompt_message);
    free(v->prompt_title);
    v->type = v->operator_ = v->formula1 = v->formula2 = v->sqref = nullptr;
    v->error_message = v->error_title = v->error_style = nullptr;
    v->prompt_message = v->prompt_title = nullptr;
}

// The array gets its room first and the count goes up last, so a failure in between leaves the
// stored validations as they were; at most the capacity has grown.
int sheet_add_validation(SheetModel *sheet, const ValidationRecord *v) {
    if (array_reserve_one(&sheet->validations, sheet->validation_count,
                          &sheet->validation_capacity, 8) < 0)
        return -1;
    ValidationRecord r;
    // The chain below stops at the first copy that fails. The texts it never reached must be null
    // by then, or the cleanup would free stray pointers.
    memset(&r, 0, sizeof r);
    if (copy_opt(&r.type, v->type) < 0 || copy_opt(&r.operator_, v->operator_) < 0 ||
        copy_opt(&r.formula1, v->formula1) < 0 || copy_opt(&r.formula2, v->formula2) < 0 ||
        copy_opt(&r.sqref, v->sqref) < 0 || copy_opt(&r.error_message, v->error_message) < 0 ||
        copy_opt(&r.error_title, v->error_title) < 0 ||
        copy_opt(&r.error_style, v->error_style) < 0 ||
        copy_opt(&r.prompt_message, v->prompt_message) < 0 ||
        copy_opt(&r.prompt_title, v->prompt_title) < 0) {
        validation_record_free(&r);
        return -1;
    }
    r.allow_blank = v->allow_blank;
    r.show_drop_down = v->show_drop_down;
    r.show_error_message = v->show_error_message;
    r.show_input_message = v->show_input_message;
    // The struct assignment hands the copied texts to the array. r must not be released after
    // this.
    sheet->validations[sheet->validation_count++] = r;
    return 0;
}

// ---------------------------------------------------------------------------
// Conditional formats

void cond_format_record_free(CondFormatRecord *r) {
    if (!r) return;
    free(r->type);
    free(r->operator_);
    free(r->formula);
    free(r->formula2);
    free(r->text);
    free(r->kept_attrs);
    free(r->data_bar_attrs);
    free(r->kept_children);
    r->type = r->operator_ = r->formula = r->formula2 = r->text = nullptr;
    r->kept_attrs = r->data_bar_attrs = r->kept_children = nullptr;
    // Only three threshold slots exist, so a larger count is cut before it is used as a bound: a
    // count of 5 still visits slots 0 to 2.
    uint32_t n = r->threshold_count > 3 ? 3 : r->threshold_count;
    for (uint32_t i = 0; i < n; i++) {
        free(r->thresholds[i].type);
        free(r->thresholds[i].value);
        r->thresholds[i].type = r->thresholds[i].value = nullptr;
    }
    // Font, fill and border are separately allocated blocks that own memory in turn: the contents
    // are released first, then the block. Null means the rule has none.
    if (r->font) {
        font_record_release(r->font);
        free(r->font);
        r->font = nullptr;
    }
    if (r->fill) {
        fill_record_release(r->fill);
        free(r->fill);
        r->fill = nullptr;
    }
    if (r->border) {
        border_record_release(r->border);
        free(r->border);
        r->border = nullptr;
    }
}

// Deep copy of a rule into a zeroed *dst; -1 leaves *dst zeroed.
static int cond_format_copy(CondFormatRecord *dst, const CondFormatRecord *src) {
    CondFormatRecord r;
    memset(&r, 0, sizeof r);
    // From here on, failed stops the remaining allocations, while the plain fields are still
    // filled in. Everything is built in a local record, and *dst receives it only when it is
    // complete.
    int failed = copy_opt(&r.type, src->type) < 0 || copy_opt(&r.operator_, src->operator_) < 0 ||
                 copy_opt(&r.formula, src->formula) < 0 ||
                 copy_opt(&r.formula2, src->formula2) < 0 || copy_opt(&r.text, src->text) < 0 ||
                 copy_opt(&r.kept_attrs, src->kept_attrs) < 0 ||
                 copy_opt(&r.data_bar_attrs, src->data_bar_attrs) < 0 ||
                 copy_opt(&r.kept_children, src->kept_children) < 0;
    r.priority = src->priority;
    r.stop_if_true = src->stop_if_true;
    r.dxf_id = src->dxf_id;
    r.top10_top = src->top10_top;
    r.top10_percent = src->top10_percent;
    r.top10_rank = src->top10_rank;
    r.above_average = src->above_average;
    r.equal_average = src->equal_average;
    // The count is set before the threshold texts are copied, so that the cleanup also reaches
    // thresholds copied before a failure. If the second of three fails, the first is freed and the
    // untouched third is null from the memset. A source count above 3 is stored as 3, and colours
    // are cut the same way.
    r.threshold_count = src->threshold_count > 3 ? 3 : src->threshold_count;
    r.color_count = src->color_count > 3 ? 3 : src->color_count;
    r.data_bar_show_value = src->data_bar_show_value;
    for (uint32_t i = 0; i < r.threshold_count && !failed; i++) {
        failed = copy_opt(&r.thresholds[i].type, src->thresholds[i].type) < 0 ||
                 copy_opt(&r.thresholds[i].value, src->thresholds[i].value) < 0;
    }
    for (uint32_t i = 0; i < r.color_count; i++) r.colors[i] = src->colors[i];
    if (!failed && src->font) {
        r.font = (FontRecord *)malloc(sizeof *r.font);
        failed = !r.font || font_record_copy(r.font, src->font) < 0;
    }
    if (!failed && src->fill) {
        r.fill = (FillRecord *)malloc(sizeof *r.fill);
        failed = !r.fill || fill_record_copy(r.fill, src->fill) < 0;
    }
    if (!failed && src->border) {
        r.border = (BorderRecord *)malloc(sizeof *r.border);
        failed = !r.border || border_record_copy(r.border, src->border) < 0;
    }
    if (failed) {
        // The copy helpers leave a failed block zeroed, so releasing it is safe.
        cond_format_record_free(&r);
        memset(dst, 0, sizeof *dst);
        return -1;
    }
    *dst = r;
    return 0;
}

// Groups are found by their range text. Groups without one are not in the
// index: they never match.

static CondFormatGroup *group_find(SheetModel *sheet, const char *sqref) {
    // The index holds group numbers rather than pointers, so its entries stay right when the array
    // moves as it grows. Equal hashes are settled by comparing the whole text, and the match is
    // exact: the same ranges listed in another order form another group.
    const uint32_t *i = sheet->cond_format_index.find(hash_text(sqref), [&](uint32_t g) {
        return strcmp(sheet->cond_formats[g].sqref, sqref) == 0;
    });
    return i ? &sheet->cond_formats[*i] : nullptr;
}

// Appends a copy of the rule to the group with this range text, opening the group when there is
// none. A null sqref opens a new group on every call.
int sheet_add_cond_format(SheetModel *sheet, const char *sqref, const CondFormatRecord *rule) {
    CondFormatGroup *group = sqref ? group_find(sheet, sqref) : nullptr;
    int opened = 0;
    if (!group) {
        // Room in the index first: a group opened is always found again.
        if (array_reserve_one(&sheet->cond_formats, sheet->cond_format_count,
                              &sheet->cond_format_capacity, 4) < 0 ||
            (sqref && sheet->cond_format_index.reserve(1) < 0))
            return -1;
        char *copy = nullptr;
        if (copy_opt(&copy, sqref) < 0) return -1;
        // The pointer stays valid for the rest of the call, because the groups array does not grow
        // again after this. The slot is zeroed so that the rules array starts out null with no
        // capacity.
        group = &sheet->cond_formats[sheet->cond_format_count++];
        memset(group, 0, sizeof *group);
        group->sqref = copy;
        opened = 1;
    }
    CondFormatRecord r;
    // On either failure r holds nothing to free: it was never filled, or the copy cleaned up and
    // zeroed it.
    if (array_reserve_one(&group->rules, group->rule_count, &group->rule_capacity, 4) < 0 ||
        cond_format_copy(&r, rule) < 0) {
        // A block without rules is not valid in a saved sheet, so a group
        // opened for this rule goes again.
        if (opened) {
            free(group->sqref);
            free(group->rules);
            sheet->cond_format_count--;
        }
        return -1;
    }
    group->rules[group->rule_count++] = r;
    // The index entry is added only once the rule is stored, so undoing an opened group above
    // never has to remove one. The new group is the last, so its number is the count less one: the
    // third group opened is entered as 2.
    if (opened && group->sqref)
        sheet->cond_format_index.insert(hash_text(group->sqref), sheet->cond_format_count - 1);
    return 0;
}

// ---------------------------------------------------------------------------
// Comments

int sheet_set_comment(SheetModel *sheet, int32_t row, int32_t column, const char *author,
                      const char *text) {
    // Both copies are complete before the stored comment is touched. A failure therefore leaves it
    // whole, and author or text may even point into the comment being replaced.
    char *a, *t;
    if (copy_opt(&a, author) < 0) return -1;
    if (copy_opt(&t, text) < 0) {
        free(a);
        return -1;
    }
    CommentRecord *c = sheet_find_comment(sheet, row, column);
    if (c) {
        // A replaced comment keeps its place in the array and its vml_shape. The runs go, since
        // they belong to the old text.
        free(c->author);
        free(c->text);
        rich_text_free(c->runs);
        c->author = a;
        c->text = t;
        c->runs = nullptr;
        return 0;
    }
    if (array_reserve_one(&sheet->comments, sheet->comment_count, &sheet->comment_capacity, 8) <
        0) {
        free(a);
        free(t);
        return -1;
    }
    // New comments go at the end whatever their position. comments_sorted is left alone, as the
    // next look-up extends the run if the new record continues it.
    c = &sheet->comments[sheet->comment_count++];
    *c = {};
    c->row = row;
    c->column = column;
    c->author = a;
    c->text = t;
    return 0;
}

void comment_record_release(CommentRecord *c) {
    free(c->author);
    free(c->text);
    rich_text_free(c->runs);
    free(c->vml_shape);
    c->author = c->text = c->vml_shape = nullptr;
    c->runs = nullptr;
}

// Orders by row, then by column, and strictly: (2,5) comes before (3,0) but not before itself. A
// repeated position therefore ends the ascending run.
static int comment_before(const CommentRecord *c, int32_t row, int32_t column) {
    return c->row < row || (c->row == row && c->column < column);
}

// Comments keep the order they were first added in. Files list them by
// position, as do sheets annotated top to bottom, so the leading run that
// ascends by position is bisected and only the records after it are walked.
// The run is extended here, as far as it goes, before each look-up.
CommentRecord *sheet_find_comment(SheetModel *sheet, int32_t row, int32_t column) {
    CommentRecord *c = sheet->comments;
    uint32_t n = sheet->comment_count;
    uint32_t sorted = sheet->comments_sorted;
    if (sorted > n) sorted = 0;  // an array replaced wholesale starts over
    if (sorted == 0 && n) sorted = 1;
    // For (0,0), (1,2), (0,5), (2,0) the run stops at 2, because (0,5) does not follow (1,2). A
    // search for (0,5) bisects the first two, ends at (1,2) without a match, and finds it in the
    // walk over the rest.
    while (sorted < n && comment_before(&c[sorted - 1], c[sorted].row, c[sorted].column))
        sorted++;
    sheet->comments_sorted = sorted;
    uint32_t lo = 0, hi = sorted;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (comment_before(&c[mid], row, column)) lo = mid + 1;
        else hi = mid;
    }
    // The bisection ends at the first record not before the wanted position. That may be one past
    // the run, so lo is checked before the record is read.
    if (lo < sorted && c[lo].row == row && c[lo].column == column) return &c[lo];
    for (uint32_t i = sorted; i < n; i++)
        if (c[i].row == row && c[i].column == column) return &c[i];
    return nullptr;
}

void sheet_remove_comment(SheetModel *sheet, int32_t row, int32_t column) {
    CommentRecord *c = sheet_find_comment(sheet, row, column);
    if (!c) return;
    // The owned memory must go before the move below overwrites the pointers to it.
    comment_record_release(c);
    uint32_t i = (uint32_t)(c - sheet->comments);
    // Later records shift down one slot with their pointers, which keeps the order. Any
    // CommentRecord pointer at or after this slot now names a different comment or the vacated
    // end. Removing the last comment moves zero bytes.
    memmove(c, c + 1, (size_t)(sheet->comment_count - i - 1) * sizeof *c);
    sheet->comment_count--;
    // What is left of an ascending run still ascends.
    if (i < sheet->comments_sorted) sheet->comments_sorted--;
}

// ---------------------------------------------------------------------------
// Page layout and protection

void page_setup_init(PageSetupRecord *p) {
    // Clears the record without freeing anything, so an orientation text it already owned has to
    // be released beforehand.
    memset(p, 0, sizeof *p);
    p->margin_left = 0.7;
    p->margin_right = 0.7;
    p->margin_top = 0.75;
    p->margin_bottom = 0.75;
    p->margin_header = 0.3;
    p->margin_footer = 0.3;
}

// The orientation is the only memory the record owns; margins, scale and flags stay as they are.
void page_setup_release(PageSetupRecord *p) {
    free(p->orientation);
    p->orientation = nullptr;
}

// Clears only the owned texts. spin_count and the flags, has_sheet_protection among them, keep
// their values.
void sheet_protection_release(SheetProtectionRecord *p) {
    free(p->password);
    free(p->algorithm_name);
    free(p->hash_value);
    free(p->salt_value);
    p->password = p->algorithm_name = p->hash_value = p->salt_value = nullptr;
}

// Works like the sheet version, with the revisions password as a fifth text; the lock flags stay
// set.
void workbook_protection_release(WorkbookProtectionRecord *p) {
    free(p->workbook_password);
    free(p->algorithm_name);
    free(p->hash_value);
    free(p->salt_value);
    free(p->revisions_password);
    p->workbook_password = p->algorithm_name = p->hash_value = p->salt_value = nullptr;
    p->revisions_password = nullptr;
}
