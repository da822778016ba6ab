// The sheet-data scanner against expat alone: one worksheet part read both
// ways must give the same records (cells, their extras, rows, what was left
// out past the grid) and the same failure, to the line and column.
#include <stdio.h>
#include <string.h>
#include "common.h"
#include "compare.h"
#include "model/rich_text.h"
#include "reader/reader.h"
#include "reader/sheet_scan.h"
#include "reader/worksheet_reader_internal.h"

namespace {

// All that one read yields. Once added, the sheet belongs to wb and is freed with it. rc is 0 for
// success and -1 for failure; read_split also uses 1 when there was nothing to scan.
struct Read {
    WorkbookModel *wb;
    SheetModel *sheet;
    SheetRelations rels;
    XmlFailure failure;
    PastGrid past;
    int rc;
};

void read_part(const FuzzPart *part, bool scan, Read *out) {
    // The caller passes an uninitialised record, and the relations, failure and counts must start
    // empty.
    memset(out, 0, sizeof *out);
    out->wb = workbook_new();
    out->sheet = sheet_new("Sheet1", "xl/worksheets/sheet1.xml");
    if (!out->wb || !out->sheet || workbook_add_sheet(out->wb, out->sheet) < 0)
        fuzz_fail("out of memory");
    // The switch is global, so it is turned back on after the parse; otherwise a read with expat
    // alone would leave the scanner off for later ones.
    sheet_scan_set_enabled(scan);
    out->rc = parse_sheet(part->data, part->size, out->sheet, out->wb, &out->rels, &out->past,
                          &out->failure);
    sheet_scan_set_enabled(true);
}

// The same part with its sheet data given to the scanner in two pieces,
// the first not final, as a reader that inflates while it parses would:
// the records must be those of one piece.
void read_split(const FuzzPart *part, size_t cut, Read *out) {
    memset(out, 0, sizeof *out);
    out->wb = workbook_new();
    out->sheet = sheet_new("Sheet1", "xl/worksheets/sheet1.xml");
    if (!out->wb || !out->sheet || workbook_add_sheet(out->wb, out->sheet) < 0)
        fuzz_fail("out of memory");
    // Stays 1 on the early return below, which the caller takes as nothing to compare and not as a
    // failure.
    out->rc = 1;  // no sheet data the scanner would read
    wsread::SheetDataSpan span;
    if (!part->size || !wsread::find_sheet_data(part->data, part->size, &span)) return;
    wsread::SheetReader *r = wsread::reader_new(out->sheet, out->wb, &out->rels);
    XML_Parser parser = r ? wsread::reader_parser(r) : nullptr;
    if (!parser) fuzz_fail("out of memory");
    r->source = part->data;
    r->source_size = part->size;
    const char *data = part->data, *rest = span.open_end;
    // Expat first gets everything up to the start of the sheet data, marked as not final, so the
    // reader's context is set when the scanner takes over.
    size_t head = (size_t)(span.open_end - data);
    XML_Status status = XML_Parse(parser, data, (int)head, 0);
    // The scanner steps in only if expat agrees that this is sheet data and nothing is being
    // skipped. If not, rest still points at the start of the data and expat reads it all.
    if (status == XML_STATUS_OK && r->context == wsread::CTX_SHEET_DATA && !r->skip_depth) {
        size_t content = (size_t)(span.content_end - span.open_end);
        // The remainder lies between 0 and content, so the cut can fall anywhere, both ends
        // included: with content 10 and cut 25, 25 % 11 puts it after 3 bytes.
        const char *mid = span.open_end + (content ? cut % (content + 1) : 0);
        wsread::ScanStop st = wsread::sheet_scan(r, span.open_end, mid, false, &rest);
        // The second call resumes at rest, where the first stopped, and not at mid. On SCAN_EXPAT
        // it is left out, and expat continues from rest.
        if (st != wsread::SCAN_EXPAT)
            wsread::sheet_scan(r, rest, span.content_end, true, &rest);
        // The bytes the scanner consumed, which expat never sees and so cannot count in its own
        // positions.
        r->source_skip = (size_t)(rest - span.open_end);
    }
    if (status == XML_STATUS_OK)
        status = XML_Parse(parser, rest, (int)(part->size - (size_t)(rest - data)), 1);
    XML_ParserFree(parser);
    // Comes before r->failed is read, so a failure noted while finishing still counts, and past is
    // copied out before the reader is freed.
    wsread::finish_cells(r);
    out->rc = status == XML_STATUS_OK && !r->failed ? 0 : -1;
    out->past = r->past;
    wsread::reader_free(r);
}

void read_free(Read *r) {
    sheet_relations_free(&r->rels);
    workbook_free(r->wb);
}

bool same_text(const char *a, const char *b) {
    return (!a && !b) || (a && b && strcmp(a, b) == 0);
}

// Two nulls match, but a null against a present record does not, even an empty one.
bool same_rich(const RichText *a, const RichText *b) {
    if (!a || !b) return a == b;
    if (a->count != b->count || !same_text(a->phonetic, b->phonetic)) return false;
    for (uint32_t i = 0; i < a->count; i++) {
        const TextRun *x = &a->runs[i], *y = &b->runs[i];
        if (!same_text(x->text, y->text) || !same_text(x->props, y->props) ||
            x->has_font != y->has_font)
            return false;
    }
    return true;
}

// Stricter than model_compare: style and string ids must match as well, since both reads fill a
// new workbook from the same bytes.
bool same_cell(const SheetModel *sa, const CellRecord *a, const SheetModel *sb,
               const CellRecord *b) {
    if (a->row != b->row || a->column != b->column || a->style_id != b->style_id ||
        a->kind != b->kind || !same_text(a->formula, b->formula) ||
        !same_text(a->hyperlink, b->hyperlink))
        return false;
    switch (a->kind) {
    case CELL_NUMBER:
        // Compared bit by bit, so 0.0 and -0.0 differ while a NaN matches an identical NaN.
        if (memcmp(&a->value.number, &b->value.number, sizeof(double)) != 0) return false;
        break;
    case CELL_SHARED_STRING:
        if (a->value.string_id != b->value.string_id) return false;
        break;
    case CELL_BOOLEAN:
        if (a->value.boolean != b->value.boolean) return false;
        break;
    case CELL_ERROR:
    case CELL_INLINE_STRING:
        if (!same_text(a->value.text, b->value.text)) return false;
        break;
    case CELL_DATE:
        if (memcmp(&a->value.date, &b->value.date, sizeof(DateValue)) != 0) return false;
        break;
    default:
        break;
    }
    // Extras must be absent on both sides or present on both; the array range is compared only
    // where there is one.
    const CellExtra *x = cell_extra_of(&sa->extras, a), *y = cell_extra_of(&sb->extras, b);
    if (!x || !y) return !x && !y;
    return x->has_array == y->has_array &&
           (!x->has_array || memcmp(&x->array, &y->array, sizeof(CellRange)) == 0) &&
           x->cm == y->cm && x->vm == y->vm && same_rich(x->runs, y->runs);
}

bool same_row(const RowRecord *a, const RowRecord *b) {
    return a->row == b->row && memcmp(&a->height, &b->height, sizeof(double)) == 0 &&
           a->hidden == b->hidden && a->custom_height == b->custom_height &&
           a->style == b->style && a->custom_format == b->custom_format &&
           a->outline_level == b->outline_level && a->collapsed == b->collapsed &&
           a->thick_top == b->thick_top && a->thick_bottom == b->thick_bottom;
}

// The records of two successful reads.
void compare_records(const Read *e, const Read *s) {
    for (int k = 0; k < PAST_GRID_KINDS; k++)
        if (e->past.count[k] != s->past.count[k])
            fuzz_fail("past-grid count %d: %u with expat, %u scanned", k, e->past.count[k],
                      s->past.count[k]);
    const SheetModel *a = e->sheet, *b = s->sheet;
    // Equal counts come first because the loop indexes both arrays with one counter.
    if (a->cell_count != b->cell_count)
        fuzz_fail("%u cells with expat, %u scanned", a->cell_count, b->cell_count);
    for (uint32_t i = 0; i < a->cell_count; i++)
        if (!same_cell(a, &a->cells[i], b, &b->cells[i]))
            fuzz_fail("cell %u (row %u, column %u) differs", i, a->cells[i].row,
                      a->cells[i].column);
    if (a->row_count != b->row_count)
        fuzz_fail("%u rows with expat, %u scanned", a->row_count, b->row_count);
    for (uint32_t i = 0; i < a->row_count; i++)
        if (!same_row(&a->rows[i], &b->rows[i])) fuzz_fail("row record %u differs", i);
}

// Return codes and failures must agree before any record is looked at. The failure fields are
// compared after a successful read too.
void compare(const Read *e, const Read *s) {
    if (e->rc != s->rc) fuzz_fail("parse returned %d with expat, %d scanned", e->rc, s->rc);
    const XmlFailure *fe = &e->failure, *fs = &s->failure;
    if (fe->out_of_memory != fs->out_of_memory || fe->line != fs->line ||
        fe->column != fs->column || !same_text(fe->reason, fs->reason))
        fuzz_fail("failure %lu:%lu %s with expat, %lu:%lu %s scanned", fe->line, fe->column,
                  fe->reason ? fe->reason : "-", fs->line, fs->column,
                  fs->reason ? fs->reason : "-");
    if (e->rc != 0) return;  // a failed read's records are thrown away
    compare_records(e, s);
    char why[512];
    // Covers what the record comparison leaves out, such as merged ranges and defined names.
    if (model_compare(e->wb, s->wb, why, sizeof why) != 0) fuzz_fail("%s", why);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzPart part = fuzz_part(data, size);
    Read expat, scanned;
    read_part(&part, false, &expat);
    read_part(&part, true, &scanned);
    compare(&expat, &scanned);
    // A part that failed in one piece has no records to hold the split read against.
    if (scanned.rc == 0) {
        // Where the first piece ends comes from the input, so that the
        // fuzzer steers it too.
        size_t cut = 0;
        // Up to eight bytes are mixed into one number: bytes 1 and 2 give 1 * 131 + 2 = 133.
        // Overflow wraps harmlessly, as size_t is unsigned, and read_split reduces the result to
        // the length of the data.
        for (size_t i = 0; i < size && i < 8; i++) cut = cut * 131 + data[i];
        Read split;
        read_split(&part, cut, &split);
        // Compared with the scanned read, so a difference comes from the cut alone. A result of 1
        // passes without a check.
        if (split.rc == 0) compare_records(&scanned, &split);
        else if (split.rc < 0) fuzz_fail("the read in two pieces failed");
        // Needed for every result, since the workbook exists even when there was no data to scan.
        read_free(&split);
    }
    read_free(&expat);
    read_free(&scanned);
    fuzz_part_free(&part);
    return 0;
}
