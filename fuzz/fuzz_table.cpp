// A table part; a table read is written back and read again, and the two
// records must agree.
#include <string.h>
#include "common.h"
#include "reader/reader.h"
#include "writer/writer.h"

// Round-trips a table part through parse_table and write_table. The input is parsed into one
// record, written to an XML buffer and parsed into a second. The field-by-field comparison then
// calls fuzz_fail on a difference, while input the first parse rejects is simply dropped.
static bool same_text(const char *a, const char *b) {
    // Null equals only null, so an absent text that comes back as "" counts as a change.
    return (!a && !b) || (a && b && strcmp(a, b) == 0);
}

static void compare(const TableRecord *a, const TableRecord *b) {
    if (!same_text(a->name, b->name) || !same_text(a->display_name, b->display_name) ||
        a->range.first.row != b->range.first.row ||
        a->range.first.column != b->range.first.column ||
        a->range.last.row != b->range.last.row || a->range.last.column != b->range.last.column ||
        a->header_row_count != b->header_row_count || a->totals_row_count != b->totals_row_count ||
        a->auto_filter != b->auto_filter || !same_text(a->style_name, b->style_name) ||
        a->column_count != b->column_count || !same_text(a->kept_attrs, b->kept_attrs) ||
        !same_text(a->kept_tail, b->kept_tail))
        fuzz_fail("the table changed when written and read again");
    // Relies on fuzz_fail not returning: had column_count differed, a's count could index past b's
    // columns.
    for (uint32_t i = 0; i < a->column_count; i++) {
        const TableColumnRecord *x = &a->columns[i], *y = &b->columns[i];
        // Columns are matched by position, so a changed order fails too; the message counts from
        // 1.
        if (!same_text(x->name, y->name) || !same_text(x->totals_function, y->totals_function) ||
            !same_text(x->totals_label, y->totals_label) ||
            !same_text(x->kept_formula, y->kept_formula))
            fuzz_fail("column %u of the table changed when written and read again", i + 1);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzPart part = fuzz_part(data, size);
    TableRecord first = {};
    XmlFailure failure = {};
    if (parse_table(part.data, part.size, &first, &failure) == 0) {
        XmlBuffer b;
        xmlbuf_init(&b);
        write_table(&b, &first, nullptr, nullptr);
        size_t n = 0;
        // A failed buffer gives null, which skips both the second parse and the comparison.
        char *written = b.failed ? nullptr : xmlbuf_take(&b, &n);
        TableRecord second = {};
        if (written && parse_table(written, n, &second, &failure) != 0 && !failure.out_of_memory)
            fuzz_fail("a written table part does not read: %s", failure.reason ? failure.reason : "?");
        if (written) compare(&first, &second);
        // Runs even when nothing was parsed into second, hence its zero initialisation.
        table_record_free(&second);
        free(written);
        xmlbuf_free(&b);
    }
    table_record_free(&first);
    fuzz_part_free(&part);
    return 0;
}
