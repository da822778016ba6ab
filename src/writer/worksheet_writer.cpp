// The worksheet part: the cells grouped in rows, between the feature
// elements (worksheet_features_writer.cpp) in the order the worksheet schema
// fixes.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "writer.h"
#include "../support/thread_pool.h"
#include "../model/future_functions.h"

static const char WORKSHEET_OPEN[] =
    XML_DECLARATION "<worksheet xmlns=\"" XMLNS_MAIN "\" xmlns:r=\"" XMLNS_OFFICE_RELS "\"";

static inline char *put(char *p, const char *s, size_t n) {
    memcpy(p, s, n);
    return p + n;
}
#define PUT(p, s) put((p), (s), sizeof(s) - 1)

static inline char *put_uint(char *p, uint64_t v) {
    char tmp[20];
    size_t n = 0;
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) *p++ = tmp[--n];
    return p;
}

// Row settings in row order. The model keeps them in the order they were
// set, so they are sorted here once; the first record for a row wins.
struct RowSetting {
    int64_t row;
    uint32_t index;
};

static int compare_row_settings(const void *a, const void *b) {
    const RowSetting *x = (const RowSetting *)a, *y = (const RowSetting *)b;
    if (x->row != y->row) return x->row < y->row ? -1 : 1;
    return x->index < y->index ? -1 : (x->index > y->index);
}

// A text that begins or ends in white space, which readers trim from an
// element without xml:space="preserve".
static inline int has_edge_space(const char *text) {
    size_t n = strlen(text);
    auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; };
    return n && (space(text[0]) || space(text[n - 1]));
}

static inline int row_has_settings(const RowRecord *r) {
    return (r->height > 0 && isfinite(r->height)) || r->hidden || r->outline_level ||
           r->collapsed || r->custom_format || r->thick_top || r->thick_bottom;
}

static void row_flag(XmlBuffer *b, int set, const char *text) {
    if (set) xmlbuf_append_str(b, text);
}

// `<row r="N"` and the record's attributes, without the closing `>`.
static void write_row_start(XmlBuffer *b, uint64_t row1, const RowRecord *r,
                            uint32_t xf_count) {
    char *p = xmlbuf_reserve(b, 32);
    if (!p) return;
    char *q = PUT(p, "<row r=\"");
    q = put_uint(q, row1);
    *q++ = '"';
    b->length += (size_t)(q - p);
    if (!r) return;
    // A row's format index past the styles part would point at nothing.
    // customFormat without s formats the row with the first cell format.
    if (r->custom_format && r->style < xf_count) {
        if (r->style) {
            LIT(b, " s=\"");
            xmlbuf_append_uint(b, r->style);
            LIT(b, "\"");
        }
        LIT(b, " customFormat=\"1\"");
    }
    if (r->height > 0 && isfinite(r->height)) {
        LIT(b, " ht=\"");
        xmlbuf_append_double(b, r->height);
        LIT(b, "\"");
        // A height without the flag is one the application may fit to the
        // text again, as the file had it.
        row_flag(b, r->custom_height, " customHeight=\"1\"");
    }
    row_flag(b, r->hidden, " hidden=\"1\"");
    if (r->outline_level) {
        LIT(b, " outlineLevel=\"");
        xmlbuf_append_uint(b, r->outline_level > 7 ? 7 : r->outline_level);
        LIT(b, "\"");
    }
    row_flag(b, r->collapsed, " collapsed=\"1\"");
    row_flag(b, r->thick_top, " thickTop=\"1\"");
    row_flag(b, r->thick_bottom, " thickBot=\"1\"");
}

static void write_empty_row(XmlBuffer *b, const RowRecord *r, uint32_t xf_count) {
    write_row_start(b, (uint64_t)r->row, r, xf_count);
    LIT(b, "></row>");
}

// Worst case of the fixed text of one cell: `<c r="` (6), four letters, ten
// row digits, `"` and ` s="65535"`, ` t="inlineStr">` (15), metadata
// indexes ` cm="N" vm="N"` (32), and a value of `<v>` + 32 + `</v></c>`,
// with room to spare.
static constexpr size_t CELL_RESERVE = 160;

// The formula's text, with the prefix a file gives functions newer than
// its first version and the structured references as files write them.
static void write_formula_text(XmlBuffer *b, const CellRecord *c, const SheetWriteContext *ctx) {
    int failed;
    char *prefixed = formula_add_prefixes(c->formula, &failed);
    if (failed) {
        b->failed = 1;
        return;
    }
    write_cell_formula(b, prefixed ? prefixed : c->formula, ctx->tables, c->row, c->column);
    free(prefixed);
}

// The f element: an array formula names the range it fills.
static void write_formula(XmlBuffer *b, const CellRecord *c, const CellExtra *x,
                          const SheetWriteContext *ctx) {
    if (x && x->has_array) {
        char ref[64];
        const CellRange *a = &x->array;
        if (a->first.row == a->last.row && a->first.column == a->last.column)
            format_cell_ref(a->first, ref, sizeof ref);
        else
            format_range_ref(a->first.row + 1, (uint32_t)a->first.column + 1, a->last.row + 1,
                             (uint32_t)a->last.column + 1, ref, sizeof ref);
        LIT(b, "<f t=\"array\" ref=\"");
        xmlbuf_append_str(b, ref);
        LIT(b, "\">");
    } else {
        LIT(b, "<f>");
    }
    write_formula_text(b, c, ctx);
    LIT(b, "</f>");
}

// The cm and vm attributes a dynamic array or a rich value points with.
static char *put_metadata(char *q, const CellExtra *x) {
    if (x->cm) {
        q = PUT(q, " cm=\"");
        q = put_uint(q, x->cm);
        *q++ = '"';
    }
    if (x->vm) {
        q = PUT(q, " vm=\"");
        q = put_uint(q, x->vm);
        *q++ = '"';
    }
    return q;
}

// Error texts for numbers that have no decimal form: a NaN is #NUM!, an
// infinity the #DIV/0! that produced it.
static const char *non_finite_error(double v) {
    return isnan(v) ? "#NUM!" : "#DIV/0!";
}

// What write_cell reads as it goes along a sheet's cells.
struct CellCursor {
    const uint32_t *inline_id;      // the next inline-string cell's shared-string id
    const CellExtraTable *extras;   // the sheet's
};

static void write_cell(XmlBuffer *b, const CellRecord *c, const char *row_digits,
                       size_t row_len, const SheetWriteContext *ctx,
                       CellCursor *cursor) {
    uint32_t s = c->style_id;
    uint32_t kind = c->kind;
    if (kind > CELL_INLINE_STRING) kind = CELL_EMPTY;
    // A file may name a cell format it does not have; written as it stands the
    // id would point past the styles part, which spreadsheet programs reject.
    if (s >= ctx->styles->xf_count) s = 0;
    if (kind == CELL_EMPTY && !c->formula && s == 0) return;
    if (kind == CELL_DATE && s == 0) s = ctx->default_date_style;
    uint32_t string_id = kind == CELL_SHARED_STRING ? c->value.string_id : 0;
    // A formula's text result is written in the cell as the text it is
    // (t="str"): a shared-string index there is not what producers write.
    const char *formula_text = nullptr;
    if (c->formula && kind == CELL_INLINE_STRING) {
        formula_text = c->value.text ? c->value.text : "";
    } else if (c->formula && kind == CELL_SHARED_STRING) {
        formula_text = ctx->strings ? sst_get(ctx->strings, string_id) : nullptr;
        if (!formula_text) kind = CELL_EMPTY;  // an id the table lacks names no text
    }
    // The save driver collected the texts of other inline cells into the
    // shared strings part, with their ids in cell order.
    if (cell_takes_inline_id(c)) {
        kind = CELL_SHARED_STRING;
        string_id = *cursor->inline_id++;
    }
    int bad_number = kind == CELL_NUMBER && !isfinite(c->value.number);
    const CellExtra *x =
        __builtin_expect(c->extra != 0, 0) ? cell_extra_of(cursor->extras, c) : nullptr;

    char *p = xmlbuf_reserve(b, CELL_RESERVE);
    if (!p) return;
    char *q = PUT(p, "<c r=\"");
    q += column_letters(c->column, q);
    q = put(q, row_digits, row_len);
    *q++ = '"';
    if (s) {
        q = PUT(q, " s=\"");
        q = put_uint(q, s);
        *q++ = '"';
    }
    if (formula_text) {
        q = PUT(q, " t=\"str\"");
        if (x) q = put_metadata(q, x);
        *q++ = '>';
        b->length += (size_t)(q - p);
        write_formula(b, c, x, ctx);
        if (has_edge_space(formula_text) && !(x && x->bare_edge_space))
            LIT(b, "<v xml:space=\"preserve\">");
        else LIT(b, "<v>");
        xmlbuf_append_escaped(b, formula_text);
        LIT(b, "</v></c>");
        return;
    }
    switch (kind) {
    case CELL_SHARED_STRING: q = PUT(q, " t=\"s\">"); break;
    case CELL_INLINE_STRING: q = PUT(q, " t=\"inlineStr\">"); break;
    case CELL_BOOLEAN: q = PUT(q, " t=\"b\">"); break;
    case CELL_ERROR: q = PUT(q, " t=\"e\">"); break;
    default:
        if (bad_number) q = PUT(q, " t=\"e\">");
        else *q++ = '>';
        break;
    }
    // The metadata indexes go inside the start tag just written.
    if (__builtin_expect(x != nullptr, 0)) {
        q = put_metadata(q - 1, x);
        *q++ = '>';
    }
    if (c->formula) {
        b->length += (size_t)(q - p);
        write_formula(b, c, x, ctx);
        p = xmlbuf_reserve(b, CELL_RESERVE);
        if (!p) return;
        q = p;
    }
    switch (kind) {
    case CELL_NUMBER:
        if (bad_number) {
            q = PUT(q, "<v>");
            const char *e = non_finite_error(c->value.number);
            q = put(q, e, strlen(e));
            q = PUT(q, "</v>");
        } else {
            q = PUT(q, "<v>");
            q += format_double(c->value.number, q);
            q = PUT(q, "</v>");
        }
        break;
    case CELL_SHARED_STRING:
        q = PUT(q, "<v>");
        q = put_uint(q, string_id);
        q = PUT(q, "</v>");
        break;
    case CELL_BOOLEAN:
        q = c->value.boolean ? PUT(q, "<v>1</v>") : PUT(q, "<v>0</v>");
        break;
    case CELL_DATE: {
        double serial = date_to_serial(&c->value.date, ctx->date1904);
        q = PUT(q, "<v>");
        q += format_double(isfinite(serial) ? serial : 0.0, q);
        q = PUT(q, "</v>");
        break;
    }
    case CELL_ERROR:
        q = PUT(q, "<v>");
        b->length += (size_t)(q - p);
        xmlbuf_append_escaped_literal(b, c->value.text ? c->value.text : "#ERR!");
        LIT(b, "</v></c>");
        return;
    case CELL_INLINE_STRING: {
        // Cells whose text was not moved to the shared strings keep it here:
        // a shared-string index would name some other string.
        const char *text = c->value.text ? c->value.text : "";
        q = has_edge_space(text) ? PUT(q, "<is><t xml:space=\"preserve\">") : PUT(q, "<is><t>");
        b->length += (size_t)(q - p);
        xmlbuf_append_escaped(b, text);
        LIT(b, "</t></is></c>");
        return;
    }
    default:
        break;
    }
    q = PUT(q, "</c>");
    b->length += (size_t)(q - p);
}

// Sorts the sheet's row settings into *out (null when it has none); -1 when
// memory runs out.
static int sort_row_settings(const SheetModel *sheet, RowSetting **out, uint32_t *count) {
    *out = nullptr;
    *count = 0;
    if (!sheet->row_count) return 0;
    RowSetting *settings = (RowSetting *)malloc((size_t)sheet->row_count * sizeof *settings);
    if (!settings) return -1;
    uint32_t n = 0;
    for (uint32_t i = 0; i < sheet->row_count; i++) {
        if (sheet->rows[i].row < 1) continue;  // no such row in a file
        settings[n].row = sheet->rows[i].row;
        settings[n].index = i;
        n++;
    }
    qsort(settings, n, sizeof *settings, compare_row_settings);
    *out = settings;
    *count = n;
    return 0;
}

// A run of whole rows of cells, with the settings of the rows written among
// them (those after the previous range's last row, up to its own last row;
// the last range also takes those past every cell) and the position in
// ctx->inline_ids of its first inline-string cell.
struct RowRange {
    uint32_t first_cell, end_cell;
    uint32_t first_setting, end_setting;
    size_t first_inline;
    uint8_t links;  // found while writing, SheetLinks
};

// Returns the SheetLinks of the range's cells, noted as they go by.
static uint8_t write_rows(XmlBuffer *b, const SheetModel *sheet,
                          const SheetWriteContext *ctx, const RowSetting *settings,
                          const RowRange *range) {
    uint8_t links = 0;
    const uint32_t xf_count = ctx->styles->xf_count;
    uint32_t next_setting = range->first_setting;
    const uint32_t setting_count = range->end_setting;
    CellCursor cursor = {ctx->inline_ids ? ctx->inline_ids + range->first_inline : nullptr,
                         &sheet->extras};

    const CellRecord *cells = sheet->cells;
    uint32_t n = range->end_cell;
    uint32_t i = range->first_cell;
    while (i < n && !b->failed) {
        uint32_t r = cells[i].row;
        uint64_t row1 = (uint64_t)r + 1;
        const RowRecord *setting = nullptr;
        while (next_setting < setting_count && (uint64_t)settings[next_setting].row < row1) {
            const RowRecord *rr = &sheet->rows[settings[next_setting].index];
            if (row_has_settings(rr)) write_empty_row(b, rr, xf_count);
            next_setting++;
        }
        if (next_setting < setting_count && (uint64_t)settings[next_setting].row == row1) {
            setting = &sheet->rows[settings[next_setting].index];
            while (next_setting < setting_count &&
                   (uint64_t)settings[next_setting].row == row1)
                next_setting++;
        }
        write_row_start(b, row1, setting, xf_count);
        LIT(b, ">");
        char row_digits[20];
        size_t row_len = (size_t)(put_uint(row_digits, row1) - row_digits);
        for (; i < n && cells[i].row == r; i++) {
            const char *link = cells[i].hyperlink;
            if (__builtin_expect(link != nullptr, 0))
                links |= hyperlink_is_local(link) ? SHEET_LINKS_LOCAL : SHEET_LINKS_EXTERNAL;
            write_cell(b, &cells[i], row_digits, row_len, ctx, &cursor);
        }
        LIT(b, "</row>");
    }
    for (; next_setting < setting_count; next_setting++) {
        const RowRecord *rr = &sheet->rows[settings[next_setting].index];
        if (row_has_settings(rr)) write_empty_row(b, rr, xf_count);
    }
    return links;
}

static void write_sheet_data(XmlBuffer *b, const SheetModel *sheet,
                             const SheetWriteContext *ctx) {
    LIT(b, "<sheetData>");
    RowSetting *settings;
    uint32_t setting_count;
    if (sort_row_settings(sheet, &settings, &setting_count) < 0) {
        b->failed = 1;
        return;
    }
    RowRange all = {0, sheet->cell_count, 0, setting_count, 0, 0};
    write_rows(b, sheet, ctx, settings, &all);
    free(settings);
    LIT(b, "</sheetData>");
}

// Everything before the rows, up to <sheetData>.
static void write_worksheet_head(XmlBuffer *b, const SheetModel *sheet,
                                 const SheetWriteContext *ctx, uint8_t *done) {
    LIT(b, WORKSHEET_OPEN);
    if (sheet->kept && sheet->kept->root_attrs) xmlbuf_append_str(b, sheet->kept->root_attrs);
    LIT(b, ">");
    write_sheet_pr(b, sheet);
    write_kept_through(b, sheet, done, SLOT_DIMENSION);
    write_sheet_views(b, sheet, ctx->tab_selected);
    write_kept_through(b, sheet, done, SLOT_SHEET_VIEWS);
    write_sheet_format(b, sheet);
    write_kept_through(b, sheet, done, SLOT_SHEET_FORMAT_PR);
    write_cols(b, sheet, ctx->styles->xf_count);
    write_kept_through(b, sheet, done, SLOT_COLS);
}

// Everything after </sheetData>. `links` says which links the cells hold
// (SheetLinks), so that no scan of every cell looks for links that a sheet
// rendered in ranges was seen not to have.
static void write_worksheet_tail(XmlBuffer *b, const SheetModel *sheet,
                                 const SheetWriteContext *ctx, uint8_t done, uint8_t links) {
    write_kept_through(b, sheet, &done, SLOT_SHEET_CALC_PR);
    write_sheet_protection(b, sheet);
    write_kept_through(b, sheet, &done, SLOT_SCENARIOS);
    write_auto_filter(b, sheet);
    write_kept_through(b, sheet, &done, SLOT_CUSTOM_SHEET_VIEWS);
    write_merge_cells(b, sheet);
    write_kept_through(b, sheet, &done, SLOT_PHONETIC_PR);
    write_conditional_formatting(b, sheet, ctx->dxf_ids);
    write_kept_through(b, sheet, &done, SLOT_CONDITIONAL_FORMATTING);
    write_data_validations(b, sheet);
    write_kept_through(b, sheet, &done, SLOT_DATA_VALIDATIONS);
    if (links) write_hyperlinks(b, sheet, ctx->first_hyperlink_rid);
    write_kept_through(b, sheet, &done, SLOT_HYPERLINKS);
    write_print_options(b, sheet);
    write_kept_through(b, sheet, &done, SLOT_PRINT_OPTIONS);
    write_page_margins(b, sheet);
    write_kept_through(b, sheet, &done, SLOT_PAGE_MARGINS);
    write_page_setup(b, sheet);
    write_kept_through(b, sheet, &done, SLOT_PAGE_SETUP);
    write_header_footer(b, sheet);
    write_kept_through(b, sheet, &done, SLOT_HEADER_FOOTER);
    write_row_breaks(b, sheet);
    write_kept_through(b, sheet, &done, SLOT_ROW_BREAKS);
    write_col_breaks(b, sheet);
    write_kept_through(b, sheet, &done, SLOT_SMART_TAGS);
    if (ctx->drawing_rid) {
        LIT(b, "<drawing r:id=\"rId");
        xmlbuf_append_uint(b, ctx->drawing_rid);
        LIT(b, "\"/>");
    }
    write_kept_through(b, sheet, &done, SLOT_DRAWING);
    if (ctx->legacy_drawing_rid) {
        LIT(b, "<legacyDrawing r:id=\"rId");
        xmlbuf_append_uint(b, ctx->legacy_drawing_rid);
        LIT(b, "\"/>");
        done = SLOT_LEGACY_DRAWING;  // a sheet holds one: the comments' goes first
    }
    write_kept_through(b, sheet, &done, SLOT_WEB_PUBLISH_ITEMS);
    write_table_parts(b, sheet, ctx->first_table_rid);
    write_kept_through(b, sheet, &done, SLOT_EXT_LST);
    LIT(b, "</worksheet>");
}

// Kept elements go in after the modelled element of their slot, so that
// every child stands where the schema puts it.
void write_worksheet(XmlBuffer *b, const SheetModel *sheet, const SheetWriteContext *ctx) {
    uint8_t done = SLOT_NONE;
    write_worksheet_head(b, sheet, ctx, &done);
    write_sheet_data(b, sheet, ctx);
    write_worksheet_tail(b, sheet, ctx, done, SHEET_LINKS_LOCAL | SHEET_LINKS_EXTERNAL);
}

// ---- large sheets: the rows in ranges on the thread pool ----

// Cells per range: about a megabyte of XML each, a size the deflater also
// cuts parts into. Sheets of fewer than two ranges are rendered whole.
static constexpr uint32_t CELLS_PER_RANGE = 32768;
// Set by tests: cells per range for every sheet past that many, on any
// number of cores; 0 = the size rule above.
static std::atomic<uint32_t> forced_range_cells{0};

void worksheet_force_ranges(uint32_t cells) {
    forced_range_cells.store(cells, std::memory_order_relaxed);
}

// The first of the sorted settings at or past row.
static uint32_t first_setting_from(const RowSetting *settings, uint32_t count, int64_t row) {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (settings[mid].row < row) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Cuts the cells into about `wanted` ranges of whole rows; returns how many
// ranges it made (a long row can swallow a cut).
static uint32_t plan_ranges(const SheetModel *sheet, const RowSetting *settings,
                            uint32_t setting_count, uint32_t wanted, RowRange *ranges) {
    const CellRecord *cells = sheet->cells;
    const uint32_t n = sheet->cell_count;
    uint32_t count = 0, start = 0, next_setting = 0;
    for (uint32_t k = 1; k <= wanted && start < n; k++) {
        uint32_t end = k == wanted ? n : (uint32_t)((uint64_t)k * n / wanted);
        if (end < start) end = start;
        while (end < n && end > 0 && cells[end].row == cells[end - 1].row) end++;
        if (end == start) continue;
        RowRange *r = &ranges[count++];
        r->first_cell = start;
        r->end_cell = end;
        r->first_setting = next_setting;
        r->end_setting = end == n ? setting_count
                                  : first_setting_from(settings, setting_count,
                                                       (int64_t)cells[end - 1].row + 2);
        r->first_inline = 0;
        r->links = 0;
        next_setting = r->end_setting;
        start = end;
    }
    return count;
}

struct RangeJob {
    const SheetModel *sheet;
    const SheetWriteContext *ctx;
    const RowSetting *settings;
    RowRange *ranges;
    XmlBuffer *out;  // one per range
};

// Counts into first_inline, for the running sum that follows, the cells of
// the range that take the next inline-string id.
static void count_range_inline(void *arg, uint32_t k) {
    RangeJob *job = (RangeJob *)arg;
    RowRange *r = &job->ranges[k];
    const CellRecord *cells = job->sheet->cells;
    size_t n = 0;
    for (uint32_t i = r->first_cell; i < r->end_cell; i++) n += cell_takes_inline_id(&cells[i]);
    r->first_inline = n;
}

static void render_range(void *arg, uint32_t k) {
    RangeJob *job = (RangeJob *)arg;
    XmlBuffer *b = &job->out[k];
    // Close to what a range needs, so that few ranges grow more than once.
    size_t cells = job->ranges[k].end_cell - job->ranges[k].first_cell;
    if (xmlbuf_reserve(b, cells * 40))
        job->ranges[k].links = write_rows(b, job->sheet, job->ctx, job->settings, &job->ranges[k]);
}

void xml_pieces_free(XmlPieces *p) {
    for (uint32_t i = 0; i < p->count; i++) xmlbuf_free(&p->items[i]);
    free(p->items);
    p->items = nullptr;
    p->count = 0;
}

int write_worksheet_pieces(XmlPieces *out, uint8_t *links, const SheetModel *sheet,
                           const SheetWriteContext *ctx) {
    out->items = nullptr;
    out->count = 0;
    *links = 0;
    const uint32_t n = sheet->cell_count;
    uint32_t per = forced_range_cells.load(std::memory_order_relaxed);
    if (!per) {
        if (n < 2 * CELLS_PER_RANGE || pool_cores() < 2) return 0;
        per = CELLS_PER_RANGE;
    }
    if (n <= per) return 0;
    uint32_t wanted = (uint32_t)(((uint64_t)n + per - 1) / per);

    RowSetting *settings;
    uint32_t setting_count;
    if (sort_row_settings(sheet, &settings, &setting_count) < 0) return -1;
    RowRange *ranges = (RowRange *)malloc((size_t)wanted * sizeof *ranges);
    // The head, the ranges and the tail.
    XmlBuffer *items = (XmlBuffer *)malloc(((size_t)wanted + 2) * sizeof *items);
    if (!ranges || !items) {
        free(settings);
        free(ranges);
        free(items);
        return -1;
    }
    uint32_t count = plan_ranges(sheet, settings, setting_count, wanted, ranges);
    for (uint32_t i = 0; i < count + 2; i++) xmlbuf_init(&items[i]);
    out->items = items;
    out->count = count + 2;

    RangeJob job = {sheet, ctx, settings, ranges, items + 1};
    if (ctx->inline_ids) {
        pool_parallel_for(count, count_range_inline, &job);
        size_t before = 0;
        for (uint32_t k = 0; k < count; k++) {
            size_t here = ranges[k].first_inline;
            ranges[k].first_inline = before;
            before += here;
        }
    }
    uint8_t done = SLOT_NONE;
    write_worksheet_head(&items[0], sheet, ctx, &done);
    LIT(&items[0], "<sheetData>");
    pool_parallel_for(count, render_range, &job);
    for (uint32_t k = 0; k < count; k++) *links |= ranges[k].links;
    LIT(&items[count + 1], "</sheetData>");
    write_worksheet_tail(&items[count + 1], sheet, ctx, done, *links);
    free(settings);
    free(ranges);

    for (uint32_t i = 0; i < out->count; i++) {
        if (items[i].failed) {
            xml_pieces_free(out);
            return -1;
        }
    }
    return 0;
}
