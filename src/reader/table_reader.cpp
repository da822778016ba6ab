// Table part reader (xl/tables/tableN.xml): the table's name, range, row
// counts, columns with their totals, filter and style flags into the
// model; everything else the part holds is kept as the file wrote it:
// attributes rebuilt from expat's values, elements copied byte for byte
// from the part (expat's byte index at their start and end).
#include <stdlib.h>
#include <string.h>
#include "reader.h"
#include "../model/tables.h"
#include "../support/mem.h"

namespace {

// Where a kept element goes.
enum KeepSlot { KEEP_NONE, KEEP_FILTER, KEEP_SORT, KEEP_TAIL, KEEP_COLUMN_FORMULA,
                KEEP_COLUMN_CHILDREN };

struct TableReader {
    XML_Parser parser;
    // The whole part, borrowed from the caller; keep_start and expat's byte indexes are offsets
    // into it, so it must stay in place until the parse ends.
    const char *data;
    TableRecord *t;
    // 1 while inside the root element. on_start raises it first and on_end lowers it last, so an
    // element sees the same value at its start and its end.
    uint32_t depth;
    // Also locates the current column, which is t->columns[columns_seen - 1] once this is above
    // zero.
    uint32_t columns_seen;
    uint32_t columns_declared;
    int in_columns;
    int in_totals_formula;
    int seen_root;
    // The element copied whole, while inside it.
    uint32_t keep_depth;     // 0: none
    KeepSlot keep_slot;
    long keep_start;
    // One buffer per KeepSlot value, so a new slot needs a larger array. Filter, sort and tail
    // text gathers here until parse_table takes it; the two column slots are emptied into the
    // current column as soon as their element ends.
    TextBuf kept[6];         // by KeepSlot
    TextBuf formula;         // text of a totalsRowFormula
    // Set when memory runs out. It outranks every other outcome in parse_table.
    int failed;
    // Points at string literals, so it can be handed to the caller without a copy. Once it is set,
    // on_start takes nothing more from the part.
    const char *bad;         // why the part holds no table the model can keep
};

// The buffer's text as an owned copy in *slot (null when empty).
int take_text(TextBuf *b, char **slot) {
    if (b->failed) return -1;
    // An empty buffer leaves the slot as it was, which is null for a record that has just been
    // zeroed.
    if (!b->length) return 0;
    free(*slot);
    *slot = text_copy_n(textbuf_str(b), (size_t)b->length);
    // Emptying the buffer lets the next column reuse it without inheriting this column's text.
    textbuf_clear(b);
    return *slot ? 0 : -1;
}

// Copies the value because expat's attribute strings last only for the handler call. The -1 on
// failure makes r->failed nonzero through the callers' |=.
int set_text(char **slot, const char *v) {
    free(*slot);
    *slot = text_copy(v);
    return *slot ? 0 : -1;
}

bool flag(const char *v, bool absent) {
    return v ? xml_bool(v) != 0 : absent;
}

// Marks the current element for copying. Until on_end meets the same depth again, on_start ignores
// everything nested inside, since the byte range already covers it.
void start_keep(TableReader *r, KeepSlot slot) {
    r->keep_depth = r->depth;
    r->keep_slot = slot;
    r->keep_start = (long)XML_GetCurrentByteIndex(r->parser);
}

void table_attrs(TableReader *r, const char **attrs) {
    TableRecord *t = r->t;
    TextBuf extra = {}, ns = {};
    const char *ref = nullptr;
    // These two are on when the attribute is absent, so they are set before the loop and an
    // explicit value then overrides them.
    t->header_row_count = 1;
    t->totals_row_shown = 1;
    for (const char **a = attrs; a[0]; a += 2) {
        const char *n = a[0], *v = a[1];
        if (!strcmp(n, "id")) t->id = (uint32_t)strtoul(v, nullptr, 10);
        else if (!strcmp(n, "name")) r->failed |= set_text(&t->name, v);
        else if (!strcmp(n, "displayName")) r->failed |= set_text(&t->display_name, v);
        else if (!strcmp(n, "ref")) ref = v;
        else if (!strcmp(n, "headerRowCount")) t->header_row_count = strtol(v, nullptr, 10) != 0;
        else if (!strcmp(n, "totalsRowCount")) t->totals_row_count = strtol(v, nullptr, 10) != 0;
        else if (!strcmp(n, "totalsRowShown")) t->totals_row_shown = xml_bool(v) != 0;
        else if (!strcmp(n, "xmlns")) continue;
        else if (!strncmp(n, "xmlns:", 6) || !strcmp(n, "mc:Ignorable")) textbuf_append_attr(&ns, n, v);
        else textbuf_append_attr(&extra, n, v);
    }
    CellRange range;
    int shape = RANGE_CELLS;
    // The range must parse and must be a plain block of cells; whole rows or whole columns are
    // refused. Everything later, from the column array's size to the final count check, depends on
    // it.
    if (!ref || cellref_parse_area(ref, strlen(ref), CELLREF_ANY_CASE | CELLREF_DOLLAR, &range,
                                   &shape) != CELLREF_OK || shape != RANGE_CELLS)
        r->bad = "the table has no range";
    else if (!t->name || !t->name[0])
        r->bad = "the table has no name";
    if (!r->bad) {
        // Puts the corners in order, so D10:B2 is stored as B2:D10. Left reversed, the width sum
        // would give 1 - 3 + 1 = -1, which as uint32_t is 4294967295 columns.
        if (range.first.row > range.last.row) {
            uint32_t x = range.first.row;
            range.first.row = range.last.row;
            range.last.row = x;
        }
        if (range.first.column > range.last.column) {
            uint16_t x = range.first.column;
            range.first.column = range.last.column;
            range.last.column = x;
        }
        t->range = range;
    }
    if (take_text(&extra, &t->kept_attrs) < 0 || take_text(&ns, &t->kept_namespaces) < 0)
        r->failed = 1;
    textbuf_free(&extra);
    textbuf_free(&ns);
}

void column_start(TableReader *r, const char **attrs) {
    TableRecord *t = r->t;
    uint32_t width = (uint32_t)(t->range.last.column - t->range.first.column + 1);
    // The array holds exactly width entries, so this test must come before the index is used. For
    // B2:D10 the width is 3 and a fourth tableColumn is turned away here.
    if (r->columns_seen >= width) {
        r->bad = "the table has more columns than its range";
        return;
    }
    TableColumnRecord *c = &t->columns[r->columns_seen++];
    t->column_count = r->columns_seen;
    TextBuf extra = {};
    for (const char **a = attrs; a[0]; a += 2) {
        const char *n = a[0], *v = a[1];
        if (!strcmp(n, "id")) c->id = (uint32_t)strtoul(v, nullptr, 10);
        else if (!strcmp(n, "name")) r->failed |= set_text(&c->name, v);
        else if (!strcmp(n, "totalsRowFunction")) {
            // "none" is the default.
            if (strcmp(v, "none") != 0) r->failed |= set_text(&c->totals_function, v);
        } else if (!strcmp(n, "totalsRowLabel")) r->failed |= set_text(&c->totals_label, v);
        else textbuf_append_attr(&extra, n, v);
    }
    if (take_text(&extra, &c->kept_attrs) < 0) r->failed = 1;
    textbuf_free(&extra);
}

void on_start(void *user, const char *name, const char **attrs) {
    TableReader *r = (TableReader *)user;
    // Counted before the early return below, because on_end lowers the depth for every element,
    // including ignored ones.
    r->depth++;
    if (r->keep_depth || r->bad || r->failed) return;
    const char *local = xml_local_name(name);
    TableRecord *t = r->t;
    if (r->depth == 1) {
        if (strcmp(local, "table") != 0) {
            r->bad = "the part holds no table";
            return;
        }
        r->seen_root = 1;
        table_attrs(r, attrs);
        return;
    }
    if (r->depth == 2) {
        if (!strcmp(local, "autoFilter")) {
            t->auto_filter = 1;
            TextBuf extra = {};
            for (const char **a = attrs; a[0]; a += 2)
                if (strcmp(a[0], "ref") != 0) textbuf_append_attr(&extra, a[0], a[1]);
            if (take_text(&extra, &t->kept_filter_attrs) < 0) r->failed = 1;
            textbuf_free(&extra);
        } else if (!strcmp(local, "sortState")) {
            start_keep(r, KEEP_SORT);
        } else if (!strcmp(local, "tableColumns")) {
            // columns_seen runs on for the whole part, so a second list would lose the first array
            // and start writing at the wrong index.
            if (t->columns) {
                r->bad = "the table has two column lists";
                return;
            }
            // The range is already known and ordered here: the root's attributes were read at
            // depth 1, and a bad range would have stopped on_start earlier.
            uint32_t width = (uint32_t)(t->range.last.column - t->range.first.column + 1);
            // Zeroed entries matter: a column whose name never arrives keeps a null name, which
            // parse_table checks for.
            t->columns = (TableColumnRecord *)calloc(width, sizeof *t->columns);
            if (!t->columns) r->failed = 1;
            r->in_columns = 1;
        } else if (!strcmp(local, "tableStyleInfo")) {
            t->has_style_info = 1;
            TextBuf extra = {};
            for (const char **a = attrs; a[0]; a += 2) {
                const char *n = a[0], *v = a[1];
                if (!strcmp(n, "name")) r->failed |= set_text(&t->style_name, v);
                else if (!strcmp(n, "showFirstColumn")) t->show_first_column = flag(v, false);
                else if (!strcmp(n, "showLastColumn")) t->show_last_column = flag(v, false);
                else if (!strcmp(n, "showRowStripes")) t->show_row_stripes = flag(v, false);
                else if (!strcmp(n, "showColumnStripes")) t->show_column_stripes = flag(v, false);
                else textbuf_append_attr(&extra, n, v);
            }
            if (take_text(&extra, &t->kept_style_attrs) < 0) r->failed = 1;
            textbuf_free(&extra);
        } else {
            start_keep(r, KEEP_TAIL);
        }
        return;
    }
    // auto_filter stays set after its element closes, so in_columns is what keeps tableColumn
    // elements, also at depth 3, out of the filter text. Each child is copied separately and they
    // add up in one buffer.
    if (r->depth == 3 && t->auto_filter && !r->in_columns) {
        start_keep(r, KEEP_FILTER);
        return;
    }
    if (r->depth == 3 && r->in_columns) {
        if (!strcmp(local, "tableColumn")) column_start(r, attrs);
        return;
    }
    // Requiring a column already seen is what makes the columns_seen - 1 index in on_end valid.
    if (r->depth == 4 && r->in_columns && r->columns_seen) {
        if (!strcmp(local, "totalsRowFormula")) {
            r->in_totals_formula = 1;
            textbuf_clear(&r->formula);
        } else {
            start_keep(r, !strcmp(local, "calculatedColumnFormula") ? KEEP_COLUMN_FORMULA
                                                                   : KEEP_COLUMN_CHILDREN);
        }
    }
}

void on_end(void *user, const char *name) {
    TableReader *r = (TableReader *)user;
    if (r->keep_depth == r->depth) {
        // The end tag's index plus its length gives the offset just past the element. For a
        // self-closing element expat reports the end event after the tag with no length, so the
        // sum still lands there.
        long end = (long)XML_GetCurrentByteIndex(r->parser) + XML_GetCurrentByteCount(r->parser);
        if (end > r->keep_start)
            textbuf_append(&r->kept[r->keep_slot], r->data + r->keep_start,
                           (size_t)(end - r->keep_start));
        r->keep_depth = 0;
        TableRecord *t = r->t;
        TableColumnRecord *c = r->columns_seen ? &t->columns[r->columns_seen - 1] : nullptr;
        if (c && r->keep_slot == KEEP_COLUMN_FORMULA)
            r->failed |= take_text(&r->kept[KEEP_COLUMN_FORMULA], &c->kept_formula);
        else if (c && r->keep_slot == KEEP_COLUMN_CHILDREN)
            r->failed |= take_text(&r->kept[KEEP_COLUMN_CHILDREN], &c->kept_children) < 0;
    } else if (r->in_totals_formula && r->depth == 4) {
        r->in_totals_formula = 0;
        TableColumnRecord *c = &r->t->columns[r->columns_seen - 1];
        const char *text = textbuf_str(&r->formula);
        if (r->formula.failed) {
            r->failed = 1;
        } else {
            free(c->totals_formula);
            // Text that may hold table references is converted from the file's form; other
            // formulas are copied unchanged. Either way the column owns the result.
            c->totals_formula = formula_may_have_table_refs(text)
                                    ? formula_table_refs_from_file(text)
                                    : text_copy(text);
            if (!c->totals_formula) r->failed = 1;
        }
    } else if (r->depth == 2 && r->in_columns && !strcmp(xml_local_name(name), "tableColumns")) {
        r->in_columns = 0;
    }
    r->depth--;
}

void on_chars(void *user, const char *s, int n) {
    TableReader *r = (TableReader *)user;
    // Expat may deliver one run of text in several calls, so the pieces are appended and the
    // formula is read only when its element ends.
    if (r->in_totals_formula && !r->keep_depth) textbuf_append(&r->formula, s, (size_t)n);
}

}  // namespace

int parse_table(const char *data, size_t size, TableRecord *out, XmlFailure *failure) {
    *failure = {};
    *out = {};
    // XML_Parse takes its length as an int, and kept offsets are held in a long, which is 32 bits
    // on some platforms.
    if (size > (size_t)INT32_MAX) {
        failure->reason = "part too large";
        return -1;
    }
    TableReader r = {};
    r.data = data;
    r.t = out;
    // The explicit encoding overrides the one the part declares, so bytes copied from data are in
    // the same UTF-8 as the attribute values expat returns. Without namespace processing, names
    // keep their prefixes and xmlns attributes reach the handlers.
    r.parser = XML_ParserCreate("UTF-8");
    if (!r.parser) {
        failure->out_of_memory = 1;
        return -1;
    }
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(r.parser, on_start, on_end);
    XML_SetCharacterDataHandler(r.parser, on_chars);
    // The whole part goes in as one final chunk, so expat's byte indexes count from the start of
    // data.
    enum XML_Status st = XML_Parse(r.parser, data, (int)size, 1);
    int rc = 0;
    if (st != XML_STATUS_OK) {
        enum XML_Error code = XML_GetErrorCode(r.parser);
        if (code == XML_ERROR_NO_MEMORY) {
            r.failed = 1;
        } else {
            failure->line = (unsigned long)XML_GetCurrentLineNumber(r.parser);
            failure->column = (unsigned long)XML_GetCurrentColumnNumber(r.parser) + 1;
            failure->reason = XML_ErrorString(code);
        }
        rc = -1;
    }
    XML_ParserFree(r.parser);
    // These checks run only after a complete parse; a syntax error is reported with its own line
    // and column instead, even if r.bad was set.
    if (!r.failed && rc == 0) {
        TableRecord *t = out;
        uint32_t width = (uint32_t)(t->range.last.column - t->range.first.column + 1);
        if (!r.bad && !r.seen_root) r.bad = "the part holds no table";
        // Surplus columns were stopped in column_start, so a mismatch here can only mean too few.
        // A part with no tableColumns fails here too, with a count of 0, before the loop below
        // touches the array.
        if (!r.bad && t->column_count != width) r.bad = "the table has fewer columns than its range";
        for (uint32_t i = 0; !r.bad && i < t->column_count; i++)
            if (!t->columns[i].name) r.bad = "a column of the table has no name";
        if (!r.bad && take_text(&r.kept[KEEP_FILTER], &t->kept_filter) < 0) r.failed = 1;
        if (!r.bad && take_text(&r.kept[KEEP_SORT], &t->kept_sort) < 0) r.failed = 1;
        if (!r.bad && take_text(&r.kept[KEEP_TAIL], &t->kept_tail) < 0) r.failed = 1;
        // A table without a displayName goes by its name.
        if (!t->display_name && t->name && !(t->display_name = text_copy(t->name))) r.failed = 1;
        // Filter buttons sit on the header row: without one there are none.
        if (!t->header_row_count) t->auto_filter = 0;
        if (r.bad) {
            failure->reason = r.bad;
            rc = -1;
        }
    }
    for (TextBuf &b : r.kept) textbuf_free(&b);
    textbuf_free(&r.formula);
    // Comes last so that running out of memory replaces any reason recorded above.
    if (r.failed) {
        *failure = {1, 0, 0, nullptr};
        rc = -1;
    }
    // On failure the record's contents are released here, so the caller gets a filled record only
    // with a return of 0.
    if (rc != 0) table_record_free(out);
    return rc;
}
