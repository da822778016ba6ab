// The worksheet part: the cells grouped in rows, between the feature
// elements (worksheet_features_writer.cpp) in the order the worksheet schema
// fixes.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "writer.h"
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
    if (kind == CELL_INLINE_STRING && c->value.text && !formula_text) {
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
        LIT(b, "<v>");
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
        size_t n = strlen(text);
        int keep_space = n && (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' ||
                               text[0] == '\r' || text[n - 1] == ' ' || text[n - 1] == '\t' ||
                               text[n - 1] == '\n' || text[n - 1] == '\r');
        q = keep_space ? PUT(q, "<is><t xml:space=\"preserve\">") : PUT(q, "<is><t>");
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

static void write_sheet_data(XmlBuffer *b, const SheetModel *sheet,
                             const SheetWriteContext *ctx) {
    LIT(b, "<sheetData>");
    const uint32_t xf_count = ctx->styles->xf_count;

    RowSetting *settings = nullptr;
    uint32_t setting_count = 0;
    if (sheet->row_count) {
        settings = (RowSetting *)malloc((size_t)sheet->row_count * sizeof *settings);
        if (!settings) {
            b->failed = 1;
            return;
        }
        for (uint32_t i = 0; i < sheet->row_count; i++) {
            if (sheet->rows[i].row < 1) continue;  // no such row in a file
            settings[setting_count].row = sheet->rows[i].row;
            settings[setting_count].index = i;
            setting_count++;
        }
        qsort(settings, setting_count, sizeof *settings, compare_row_settings);
    }
    uint32_t next_setting = 0;
    CellCursor cursor = {ctx->inline_ids, &sheet->extras};

    const CellRecord *cells = sheet->cells;
    uint32_t n = sheet->cell_count;
    uint32_t i = 0;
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
        for (; i < n && cells[i].row == r; i++)
            write_cell(b, &cells[i], row_digits, row_len, ctx, &cursor);
        LIT(b, "</row>");
    }
    for (; next_setting < setting_count; next_setting++) {
        const RowRecord *rr = &sheet->rows[settings[next_setting].index];
        if (row_has_settings(rr)) write_empty_row(b, rr, xf_count);
    }
    free(settings);
    LIT(b, "</sheetData>");
}

// Kept elements go in after the modelled element of their slot, so that
// every child stands where the schema puts it.
void write_worksheet(XmlBuffer *b, const SheetModel *sheet, const SheetWriteContext *ctx) {
    uint8_t done = SLOT_NONE;
    LIT(b, WORKSHEET_OPEN);
    if (sheet->kept && sheet->kept->root_attrs) xmlbuf_append_str(b, sheet->kept->root_attrs);
    LIT(b, ">");
    write_sheet_pr(b, sheet);
    write_kept_through(b, sheet, &done, SLOT_DIMENSION);
    write_sheet_views(b, sheet, ctx->tab_selected);
    write_kept_through(b, sheet, &done, SLOT_SHEET_VIEWS);
    write_sheet_format(b, sheet);
    write_kept_through(b, sheet, &done, SLOT_SHEET_FORMAT_PR);
    write_cols(b, sheet, ctx->styles->xf_count);
    write_kept_through(b, sheet, &done, SLOT_COLS);
    write_sheet_data(b, sheet, ctx);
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
    write_hyperlinks(b, sheet, ctx->first_hyperlink_rid);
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
