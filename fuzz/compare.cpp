// The comparison follows the binding's view of a cell rather than the
// records: a cell without a format shows the default font, a shared string
// and an inline string are both text, and style table indexes are free to
// differ between the loads as long as what they lead to is the same.
#include "compare.h"
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace {

// Where the first difference is written and the place it belongs to. A null sheet means the
// workbook as a whole, and row and column are then ignored. Both count from 0 and are printed plus
// one, so 0 and 0 read as "row 1 column 1".
struct Report {
    char *out;
    size_t size;
    const char *sheet;
    uint32_t row;
    uint32_t column;
};

int differ(Report *r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The result is -1 on every path, so a caller can return it directly or chain checks with ||,
// where the first difference ends the chain. Text too long for a buffer is cut, not refused.
int differ(Report *r, const char *fmt, ...) {
    if (!r) return -1;  // asked only whether two things differ
    char what[768];
    va_list args;
    va_start(args, fmt);
    vsnprintf(what, sizeof what, fmt, args);
    va_end(args);
    if (r->sheet)
        snprintf(r->out, r->size, "sheet '%s' row %u column %u: %s", r->sheet, r->row + 1,
                 r->column + 1, what);
    else
        snprintf(r->out, r->size, "%s", what);
    return -1;
}

const char *shown(const char *text) { return text ? text : "(none)"; }

// Null equals only null, so an absent text and an empty one count as different.
int same_text(const char *a, const char *b) {
    if (!a || !b) return a == b;
    return strcmp(a, b) == 0;
}

// Each side is cut to 200 bytes in the message, which keeps the second value visible when the
// first is very long; the comparison itself covers the full text.
int text_field(Report *r, const char *what, const char *a, const char *b) {
    if (same_text(a, b)) return 0;
    return differ(r, "%s '%.200s' became '%.200s'", what, shown(a), shown(b));
}

int int_field(Report *r, const char *what, long long a, long long b) {
    if (a == b) return 0;
    return differ(r, "%s %lld became %lld", what, a, b);
}

// ---------------------------------------------------------------- values

enum ValueClass { V_EMPTY, V_NUMBER, V_TEXT, V_BOOLEAN, V_ERROR, V_DATE };

// Indexed by ValueClass, so the order here must follow the enum.
const char *const CLASS_NAMES[] = {"empty", "number", "text", "boolean", "error", "date"};

// Shared and inline strings fall together as text, so a save may turn one into the other without a
// difference. A kind not listed counts as empty.
ValueClass value_class(const CellRecord *c) {
    switch (c->kind) {
    case CELL_NUMBER: return V_NUMBER;
    case CELL_SHARED_STRING:
    case CELL_INLINE_STRING: return V_TEXT;
    case CELL_BOOLEAN: return V_BOOLEAN;
    case CELL_ERROR: return V_ERROR;
    case CELL_DATE: return V_DATE;
    default: return V_EMPTY;
    }
}

// Meant for text and error cells, the two classes compare_value sends here. A shared string is
// looked up in the cell's own workbook, so wb must be the one that holds c; ids from two loads are
// not comparable.
const char *cell_text(const WorkbookModel *wb, const CellRecord *c) {
    if (c->kind == CELL_SHARED_STRING) return sst_get(&wb->shared_strings, c->value.string_id);
    return c->value.text;
}

// NaN is unequal to itself, so without the first test a cell holding NaN would be reported as
// changed in every round trip. Positive and negative zero count as equal.
int same_number(double a, double b) {
    if (isnan(a) || isnan(b)) return isnan(a) && isnan(b);
    return a == b;
}

// Classes are compared first, so past that test the switch on ka describes both cells and reads
// the same member of each value.
int compare_value(Report *r, const WorkbookModel *wa, const CellRecord *a,
                  const WorkbookModel *wb, const CellRecord *b) {
    ValueClass ka = value_class(a), kb = value_class(b);
    if (ka != kb) return differ(r, "a %s cell became a %s cell", CLASS_NAMES[ka], CLASS_NAMES[kb]);
    switch (ka) {
    case V_NUMBER:
        if (same_number(a->value.number, b->value.number)) return 0;
        return differ(r, "number %.17g became %.17g", a->value.number, b->value.number);
    case V_TEXT:
    case V_ERROR:
        return text_field(r, "text", cell_text(wa, a), cell_text(wb, b));
    case V_BOOLEAN:
        // Reduced to 0 or 1 first, so two different nonzero values are both true.
        return int_field(r, "boolean", a->value.boolean != 0, b->value.boolean != 0);
    case V_DATE: {
        const DateValue &x = a->value.date, &y = b->value.date;
        // Exact down to the microsecond: 12:00:00.000001 against 12:00:00.000000 is a difference.
        if (x.year == y.year && x.month == y.month && x.day == y.day && x.hour == y.hour &&
            x.minute == y.minute && x.second == y.second && x.microsecond == y.microsecond)
            return 0;
        return differ(r, "date %d-%02u-%02u %02u:%02u:%02u.%06u became %d-%02u-%02u "
                      "%02u:%02u:%02u.%06u", (int)x.year, (unsigned)x.month, (unsigned)x.day,
                      (unsigned)x.hour, (unsigned)x.minute, (unsigned)x.second,
                      (unsigned)x.microsecond, (int)y.year, (unsigned)y.month, (unsigned)y.day,
                      (unsigned)y.hour, (unsigned)y.minute, (unsigned)y.second,
                      (unsigned)y.microsecond);
    }
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- styles

// The unstyled cell's font, as the binding shows it.
const FontRecord DEFAULT_FONT = {.name = (char *)"Calibri", .size = 11.0f};
const FillRecord NO_FILL = {};
const BorderRecord NO_BORDER = {};
const AlignmentRecord NO_ALIGNMENT = {};

// A cell's style with its indexes resolved. The pointers borrow from the style table or from the
// constants above, so a view must not outlive its table.
struct StyleView {
    const char *code;     // number format; null with numfmt_id when the code is unknown
    uint32_t numfmt_id;
    const FontRecord *font;
    const FillRecord *fill;
    const BorderRecord *border;
    const AlignmentRecord *alignment;
};

// The format the save gives a date that has none of its own, as the
// binding also shows it.
const char UNSTYLED_DATE_CODE[] = "YYYY-MM-DD";

// Follows the cell's style id to the records it leads to. Without a format record the lookups use
// entry 0, and where that is absent too the constants step in, so font, fill, border and alignment
// are never null.
StyleView style_view(const StyleTable *t, const CellRecord *c) {
    StyleView v;
    uint16_t id = c->style_id;
    const XfRecord *xf = style_get_xf(t, id);
    // A date cell with style 0 gets the code the save would write for it. The first load may thus
    // hold an unstyled date and the second a date styled YYYY-MM-DD, and the two still match.
    v.code = c->kind == CELL_DATE && id == 0 ? UNSTYLED_DATE_CODE : style_format_code_of_xf(t, id);
    // Kept only when no code is known, and 0 otherwise, so a format whose text is known is
    // compared by text and may change its id between loads.
    v.numfmt_id = v.code ? 0 : style_numfmt_id_of_xf(t, id);
    v.font = style_get_font(t, xf ? (uint32_t)xf->font_id : 0);
    v.fill = style_get_fill(t, xf ? (uint32_t)xf->fill_id : 0);
    v.border = style_get_border(t, xf ? (uint32_t)xf->border_id : 0);
    v.alignment = xf && xf->has_alignment ? &xf->alignment : &NO_ALIGNMENT;
    if (!v.font) v.font = &DEFAULT_FONT;
    if (!v.fill) v.fill = &NO_FILL;
    if (!v.border) v.border = &NO_BORDER;
    return v;
}

// "General" is what a cell without a format shows.
const char *format_shown(const char *code) {
    // Null and "General" both become null, so a cell that gains an explicit General format has not
    // changed. The match is case sensitive.
    return code && strcmp(code, "General") != 0 ? code : nullptr;
}

// zero_none: an RGB value 0 counts as no colour.
static int compare_colour(Report *r, const char *what, const ColorRecord *a, const ColorRecord *b,
                          int zero_none) {
    // Lives in this frame because the lambda may return its address, which is used until the end
    // of the function.
    ColorRecord none = {};
    auto shown = [&](const ColorRecord *c) {
        // With zero_none set, an RGB 0 without tint is swapped for the zeroed record before
        // comparing. The same value with a tint, or a colour of another kind, stays as it is.
        return zero_none && c->kind == COLOR_RGB && c->value == 0 && c->tint == 0 ? &none : c;
    };
    a = shown(a);
    b = shown(b);
    if (color_equal(a, b)) return 0;
    char ta[COLOR_TEXT_SIZE], tb[COLOR_TEXT_SIZE];
    color_to_text(a, ta);
    color_to_text(b, tb);
    return differ(r, "%s %s became %s", what, ta[0] ? ta : "none", tb[0] ? tb : "none");
}

// Compares what two styles show, stopping at the first difference. The tables may be one and the
// same, and r may be null when only the answer matters, as in cell_shown.
int compare_style(Report *r, const StyleTable *ta, const CellRecord *ca, const StyleTable *tb,
                  const CellRecord *cb) {
    StyleView a = style_view(ta, ca), b = style_view(tb, cb);
    // The id test catches formats without a known code. If one side is General and the other has
    // no code but id 50, both texts are null and match, yet 0 against 50 is still a difference.
    if (text_field(r, "number format", format_shown(a.code), format_shown(b.code)) ||
        int_field(r, "number format id", a.numfmt_id, b.numfmt_id))
        return -1;
    const FontRecord *fa = a.font, *fb = b.font;
    // Names and flags go through the field helpers; the size is a float and is compared exactly,
    // without a tolerance.
    if (text_field(r, "font name", fa->name, fb->name) ||
        (fa->size != fb->size && differ(r, "font size %g became %g", (double)fa->size,
                                        (double)fb->size)) ||
        int_field(r, "bold", fa->bold, fb->bold) || int_field(r, "italic", fa->italic, fb->italic) ||
        int_field(r, "underline", fa->underline, fb->underline) ||
        compare_colour(r, "font colour", &fa->color, &fb->color, 1))
        return -1;
    const FillRecord *la = a.fill, *lb = b.fill;
    // A fill without a pattern shows as "none", a colour 0 as no colour.
    if (text_field(r, "fill", la->pattern_type ? la->pattern_type : "none",
                   lb->pattern_type ? lb->pattern_type : "none") ||
        compare_colour(r, "fill fgColor", &la->fg_color, &lb->fg_color, 1) ||
        compare_colour(r, "fill bgColor", &la->bg_color, &lb->bg_color, 1))
        return -1;
    // Indexed by side, so there must be a name for each of the BORDER_SIDES entries, in the order
    // of the sides array.
    static const char *const SIDE_NAMES[] = {"left", "right", "top", "bottom", "diagonal",
                                             "vertical", "horizontal"};
    for (int i = 0; i < BORDER_SIDES; i++) {
        const BorderSide *sa = &a.border->sides[i], *sb = &b.border->sides[i];
        char what[48];
        snprintf(what, sizeof what, "%s border", SIDE_NAMES[i]);
        // Past this line both styles are equal, so the test of sa->style below speaks for both
        // sides. Border colours pass 0 for zero_none: a black line is a real colour here.
        if (text_field(r, what, sa->style, sb->style)) return -1;
        // A colour without a style is no side.
        if (sa->style && compare_colour(r, what, &sa->color, &sb->color, 0))
            return -1;
    }
    const AlignmentRecord *ga = a.alignment, *gb = b.alignment;
    if (text_field(r, "horizontal alignment", ga->horizontal, gb->horizontal) ||
        text_field(r, "vertical alignment", ga->vertical, gb->vertical) ||
        int_field(r, "indent", ga->indent, gb->indent) ||
        int_field(r, "text rotation", ga->text_rotation, gb->text_rotation) ||
        int_field(r, "wrap text", ga->wrap_text, gb->wrap_text) ||
        int_field(r, "shrink to fit", ga->shrink_to_fit, gb->shrink_to_fit))
        return -1;
    return 0;
}

// ---------------------------------------------------------------- cells

// A cell the user can tell from an absent one.
int cell_shown(const StyleTable *t, const CellRecord *c) {
    // A value, a formula or a link makes a cell visible whatever its style.
    if (c->kind != CELL_EMPTY || c->formula || c->hyperlink) return 1;
    // Style 0 is what an absent cell is compared with, so the full comparison can be skipped.
    if (c->style_id == 0) return 0;
    static const CellRecord UNSTYLED = {};
    // Both sides use the same table, and the null report keeps a difference from being written
    // out. An empty cell whose nonzero style looks just like style 0 is therefore not shown.
    return compare_style(nullptr, t, c, t, &UNSTYLED) != 0;
}

}  // namespace

// Walks both cell arrays in step, like a merge of sorted lists, and needs each in ascending order
// of row and then column. Cells that are not shown are skipped on both sides. A cell found on one
// side only is compared with an empty one, so it is reported through its value, formula, link or
// style.
static int compare_sheet(Report *r, const WorkbookModel *wa, const SheetModel *a,
                         const WorkbookModel *wb, const SheetModel *b) {
    uint32_t i = 0, j = 0;
    static const CellRecord EMPTY = {};
    for (;;) {
        while (i < a->cell_count && !cell_shown(&wa->styles, &a->cells[i])) i++;
        while (j < b->cell_count && !cell_shown(&wb->styles, &b->cells[j])) j++;
        // Leaving here when both are used up means at least one key below is real, so k is never
        // UINT64_MAX.
        if (i >= a->cell_count && j >= b->cell_count) return 0;
        const CellRecord *ca = &EMPTY, *cb = &EMPTY;
        // Row and column packed into one number that sorts by row first: row 2, column 3 gives 2 *
        // 65536 + 3 = 131075. Columns must fit in 16 bits. A finished side gets the largest value
        // and so never wins against a real cell.
        uint64_t ka = i < a->cell_count ? ((uint64_t)a->cells[i].row << 16) | a->cells[i].column
                                        : UINT64_MAX;
        uint64_t kb = j < b->cell_count ? ((uint64_t)b->cells[j].row << 16) | b->cells[j].column
                                        : UINT64_MAX;
        // Only the side holding the smaller key moves on. With keys 65536 and 65537, the first
        // cell meets EMPTY and the other waits for the next turn; with equal keys both are taken
        // and compared with each other.
        uint64_t k = ka < kb ? ka : kb;
        if (ka == k) ca = &a->cells[i++];
        if (kb == k) cb = &b->cells[j++];
        // Taken from the key and not from a cell, since either of the two may be EMPTY, whose row
        // and column are 0.
        r->row = (uint32_t)(k >> 16);
        r->column = (uint32_t)(k & 0xFFFF);
        if (compare_value(r, wa, ca, wb, cb) || text_field(r, "formula", ca->formula, cb->formula) ||
            text_field(r, "hyperlink", ca->hyperlink, cb->hyperlink) ||
            compare_style(r, &wa->styles, ca, &wb->styles, cb))
            return -1;
    }
}

// Merged ranges, in any order.
static int compare_merges(Report *r, const SheetModel *a, const SheetModel *b) {
    // The loop below looks only for the first sheet's ranges in the second, so a range that was
    // added shows here, in the counts.
    if (a->merge_count != b->merge_count)
        return differ(r, "%u merged ranges became %u", a->merge_count, b->merge_count);
    for (uint32_t i = 0; i < a->merge_count; i++) {
        const MergeRecord *m = &a->merges[i];
        uint32_t k = 0;
        for (; k < b->merge_count; k++) {
            const MergeRecord *n = &b->merges[k];
            if (n->first_row == m->first_row && n->first_column == m->first_column &&
                n->last_row == m->last_row && n->last_column == m->last_column)
                break;
        }
        if (k == b->merge_count)
            return differ(r, "merged range R%uC%u:R%uC%u is gone", m->first_row, m->first_column,
                          m->last_row, m->last_column);
    }
    return 0;
}

// Returns the first comment at the cell, or null. The search is linear, so comparing two sheets
// costs the product of their comment counts.
static const CommentRecord *find_comment(const SheetModel *s, int32_t row, int32_t column) {
    for (uint32_t i = 0; i < s->comment_count; i++)
        if (s->comments[i].row == row && s->comments[i].column == column) return &s->comments[i];
    return nullptr;
}

// Comments by cell: their text and author.
static int compare_comments(Report *r, const SheetModel *a, const SheetModel *b) {
    if (a->comment_count != b->comment_count)
        return differ(r, "%u comments became %u", a->comment_count, b->comment_count);
    for (uint32_t i = 0; i < a->comment_count; i++) {
        const CommentRecord *ca = &a->comments[i];
        const CommentRecord *cb = find_comment(b, ca->row, ca->column);
        // Set before the null test so that a missing comment is reported with its cell.
        r->row = (uint32_t)ca->row;
        r->column = (uint32_t)ca->column;
        if (!cb) return differ(r, "the comment is gone");
        if (text_field(r, "comment", ca->text, cb->text) ||
            text_field(r, "comment author", ca->author, cb->author))
            return -1;
    }
    return 0;
}

// Tables in sheet order: name, range, row counts and column names as saved.
static int compare_tables(Report *r, const WorkbookModel *wa, const SheetModel *a,
                          const WorkbookModel *wb, const SheetModel *b) {
    // Tables are paired by index, so a change in their order is a difference, unlike that of
    // merged ranges and comments.
    if (a->tables.count != b->tables.count)
        return differ(r, "%u tables became %u", a->tables.count, b->tables.count);
    for (uint32_t i = 0; i < a->tables.count; i++) {
        const TableRecord *x = &a->tables.items[i], *y = &b->tables.items[i];
        if (text_field(r, "table name", x->name, y->name) ||
            int_field(r, "table first row", x->range.first.row, y->range.first.row) ||
            int_field(r, "table last row", x->range.last.row, y->range.last.row) ||
            int_field(r, "table first column", x->range.first.column, y->range.first.column) ||
            int_field(r, "table last column", x->range.last.column, y->range.last.column) ||
            int_field(r, "table header rows", x->header_row_count, y->header_row_count) ||
            int_field(r, "table totals rows", x->totals_row_count, y->totals_row_count) ||
            int_field(r, "table columns", x->column_count, y->column_count))
            return -1;
        const char *nx[64], *ny[64];
        // The name arrays hold 64 entries. The column counts are known to be equal here, so
        // testing x bounds both calls. A wider table skips its column names only; the fields above
        // were compared.
        if (x->column_count > 64) continue;
        table_column_names(a, &wa->shared_strings, x, nx);
        table_column_names(b, &wb->shared_strings, y, ny);
        for (uint32_t k = 0; k < x->column_count; k++)
            if (text_field(r, "table column name", nx[k], ny[k])) return -1;
    }
    return 0;
}

// The hidden filter name of a filtered sheet is the writer's: it is written
// from the sheet's filter whatever the model held, so a save gives one to a
// filter that had none, and the names are compared without them.
static int is_filter_name(const WorkbookModel *wb, const DefinedNameRecord *d) {
    if (!d->name || strcasecmp(d->name, "_xlnm._FilterDatabase") != 0) return 0;
    // Must come before the lookup below: a negative id, or one past the last sheet, cannot index
    // the sheets. Such a name is compared like any other.
    if (d->local_sheet_id < 0 || (uint32_t)d->local_sheet_id >= wb->sheet_count) return 0;
    const char *ref = wb->sheets[d->local_sheet_id]->auto_filter_ref;
    // The name is left out only while its sheet has a filter. On a sheet without one it stays in
    // the comparison.
    return ref && ref[0];
}

// The next name at or after *i that is not a filter name, or null.
static const DefinedNameRecord *next_name(const WorkbookModel *wb, uint32_t *i) {
    while (*i < wb->defined_name_count && is_filter_name(wb, &wb->defined_names[*i])) (*i)++;
    // Steps past the name it returns, so repeated calls with the same counter visit the list once.
    return *i < wb->defined_name_count ? &wb->defined_names[(*i)++] : nullptr;
}

// Pairs the names by order once filter names are dropped: "Area" followed by a filter name matches
// a filter name followed by "Area". Other names that trade places are reported as different.
static int compare_names(Report *r, const WorkbookModel *a, const WorkbookModel *b) {
    uint32_t i = 0, j = 0;
    for (;;) {
        const DefinedNameRecord *x = next_name(a, &i), *y = next_name(b, &j);
        if (!x && !y) return 0;
        // One list ended first. A name lost from the middle is usually seen earlier, as a mismatch
        // with the name that moved into its place.
        if (!x || !y)
            return differ(r, "defined name '%.200s' %s", shown((x ? x : y)->name),
                          x ? "is gone" : "appeared");
        if (text_field(r, "defined name", x->name, y->name) ||
            text_field(r, "defined name value", x->value, y->value) ||
            int_field(r, "defined name scope", x->local_sheet_id, y->local_sheet_id) ||
            int_field(r, "defined name hidden", x->hidden != 0, y->hidden != 0))
            return -1;
    }
}

// Goes from the whole to the detail and stops at the first difference. On 0 nothing has been
// written to out, so the caller must read it only after -1.
int model_compare(const WorkbookModel *first, const WorkbookModel *second, char *out,
                  size_t out_size) {
    Report r = {out, out_size, nullptr, 0, 0};
    // Equal counts let one index serve both sheet arrays below.
    if (first->sheet_count != second->sheet_count)
        return differ(&r, "%u sheets became %u", first->sheet_count, second->sheet_count);
    if (first->date1904 != second->date1904)
        return differ(&r, "date system %u became %u", first->date1904, second->date1904);
    for (uint32_t s = 0; s < first->sheet_count; s++) {
        const SheetModel *a = first->sheets[s], *b = second->sheets[s];
        if (text_field(&r, "sheet name", a->name, b->name)) return -1;
        // Set only after the names match, so a renamed sheet is reported without a cell. The "?"
        // matters because a null here would make differ drop the place for a sheet without a name.
        r.sheet = a->name ? a->name : "?";
        if (compare_sheet(&r, first, a, second, b)) return -1;
        // Cleared so that a difference in merged ranges does not carry the place of the last cell
        // compared.
        r.row = r.column = 0;
        if (compare_merges(&r, a, b) || compare_comments(&r, a, b) ||
            compare_tables(&r, first, a, second, b))
            return -1;
        // The next sheet's name and the defined names belong to no cell.
        r.sheet = nullptr;
    }
    // Last: names differ for reasons of their own and should not hide a cell.
    return compare_names(&r, first, second);
}
