// Point caches of chart series, read from the cells their references name.
#include "chart_data.h"

#include <stdlib.h>
#include <string.h>
#include "../model/formula.h"
#include "../support/mem.h"

namespace {

// The one area a series reference names, as formula_map_refs hands it over.
struct RefCatch {
    // Counts all references met, not just the stored one, so a list of areas can be told from a
    // single area.
    uint32_t refs;
    int has_sheet;
    char sheet[256];
    FormulaRef ref;
};

}  // namespace

// Keeps the first reference and only counts later ones. The sheet name is copied into the struct,
// cut to 255 bytes if longer, so chart_data_read works from its own copy once the walk is over.
static int catch_ref(void *ctx, FormulaRef *ref) {
    RefCatch *c = (RefCatch *)ctx;
    if (c->refs++ == 0) {
        c->ref = *ref;
        c->has_sheet = ref->sheet != nullptr;
        if (ref->sheet) {
            size_t n = strlen(ref->sheet);
            if (n >= sizeof c->sheet) n = sizeof c->sheet - 1;
            memcpy(c->sheet, ref->sheet, n);
            c->sheet[n] = '\0';
        }
    }
    return FORMULA_REF_KEEP;
}

// Sheet names compare without regard to ASCII case, as spreadsheet programs
// resolve them.
static const SheetModel *find_sheet(const WorkbookModel *wb, const char *name) {
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const char *n = wb->sheets[i]->name;
        if (!n) continue;
        size_t k = 0;
        for (; n[k] && name[k]; k++) {
            char a = n[k], b = name[k];
            if (a >= 'a' && a <= 'z') a = (char)(a - 'a' + 'A');
            if (b >= 'a' && b <= 'z') b = (char)(b - 'a' + 'A');
            if (a != b) break;
        }
        // Both names must end together: "Data" against "Data2" leaves the loop at k = 4 with a
        // character left over, and is no match.
        if (!n[k] && !name[k]) return wb->sheets[i];
    }
    return nullptr;
}

// First cell at or after (row, column) in the sheet's sorted store.
static uint32_t lower_bound(const SheetModel *s, uint32_t row, uint32_t column) {
    // Row above the low 16 bits, column within them, so comparing keys orders by row, then column.
    // Row 2, column 3 gives 2 * 65536 + 3 = 131075. Columns must stay below 65536.
    uint64_t key = ((uint64_t)row << 16) | column;
    uint32_t lo = 0, hi = s->cell_count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        const CellRecord *c = &s->cells[mid];
        if ((((uint64_t)c->row << 16) | c->column) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Equals cell_count when no such cell exists, which ends the caller's loop.
    return lo;
}

static const char *cell_text(const WorkbookModel *wb, const CellRecord *c) {
    switch (c->kind) {
    case CELL_SHARED_STRING:
        return sst_get(&wb->shared_strings, c->value.string_id);
    case CELL_INLINE_STRING:
    case CELL_ERROR:
        return c->value.text;
    default:
        return nullptr;
    }
}

// The point of a cell; 0 when the cell holds no value (a formula not yet
// computed, an empty text slot).
static int cell_point(const WorkbookModel *wb, const CellRecord *c, ChartPoint *p) {
    switch (c->kind) {
    case CELL_NUMBER:
        p->kind = POINT_NUMBER;
        p->number = c->value.number;
        return 1;
    case CELL_DATE:
        p->kind = POINT_NUMBER;
        p->number = date_to_serial(&c->value.date, wb->date1904);
        return 1;
    case CELL_BOOLEAN:
        // Number and text are both filled in, since a number cache writes 1 or 0 and a text cache
        // TRUE or FALSE.
        p->kind = POINT_BOOLEAN;
        p->number = c->value.boolean ? 1 : 0;
        p->text = c->value.boolean ? "TRUE" : "FALSE";
        return 1;
    default:
        p->kind = POINT_TEXT;
        p->text = cell_text(wb, c);
        return p->text != nullptr;
    }
}

static const char *format_code_of(const WorkbookModel *wb, const CellRecord *c) {
    const char *code = style_format_code_of_xf(&wb->styles, c->style_id);
    if (code && code[0]) return code;
    // An unstyled date is written with the default date format.
    return c->kind == CELL_DATE ? DATE_FORMAT : "General";
}

int chart_data_read(ChartData *d, const WorkbookModel *wb, const SheetModel *host,
                    const char *ref) {
    // Set before the first return, because write_num_cache also writes the format of a reference
    // that could not be read.
    d->format_code = "General";
    if (!ref || strchr(ref, '[')) return 1;
    RefCatch c = {};
    // Only the callback's catch matters here; the rewritten formula text is dropped.
    char *copy = formula_map_refs(ref, catch_ref, &c);
    if (!copy) return -1;
    free(copy);
    if (c.refs != 1 || !c.ref.has_ref) return 1;
    const SheetModel *s = c.has_sheet ? find_sheet(wb, c.sheet) : host;
    if (!s) return 1;

    const RefPart *a = &c.ref.first;
    const RefPart *z = c.ref.is_range ? &c.ref.second : &c.ref.first;
    uint32_t r0 = a->has_row ? a->row : 0, r1 = z->has_row ? z->row : MAX_ROWS - 1;
    uint32_t c0 = a->has_column ? a->column : 0, c1 = z->has_column ? z->column : MAX_COLUMNS - 1;
    // Corners may come in either order: B9:B2 is read as B2:B9.
    if (r0 > r1) {
        uint32_t t = r0;
        r0 = r1;
        r1 = t;
    }
    if (c0 > c1) {
        uint32_t t = c0;
        c0 = c1;
        c1 = t;
    }
    // Whole columns and rows reach only as far as the sheet's cells do.
    if ((!a->has_row || !z->has_row) && s->max_row && r1 > s->max_row - 1) r1 = s->max_row - 1;
    if ((!a->has_column || !z->has_column) && s->max_column && c1 > s->max_column - 1)
        c1 = s->max_column - 1;
    // Cutting to the used area can put the end before the start. For F:F on a sheet with three
    // used columns c0 is 5 and c1 becomes 2; raising c1 to 5 keeps the width at 1 and the unsigned
    // subtraction below from wrapping.
    if (r1 < r0) r1 = r0;
    if (c1 < c0) c1 = c0;
    // Widened before multiplying, since 1048576 rows by 16384 columns exceed 32 bits.
    uint64_t width = (uint64_t)c1 - c0 + 1;
    d->count = ((uint64_t)r1 - r0 + 1) * width;

    uint32_t pos = lower_bound(s, r0, c0);
    while (pos < s->cell_count) {
        const CellRecord *cell = &s->cells[pos];
        if (cell->row > r1) break;
        // The store holds whole rows, so cells beside the range are jumped over by binary search.
        // This search lands past the current cell, as its column is below c0, so the loop moves
        // on.
        if (cell->column < c0) {
            pos = lower_bound(s, cell->row, c0);
            continue;
        }
        if (cell->column > c1) {
            // Without this, row + 1 would wrap to 0 and restart the walk from the top.
            if (cell->row == UINT32_MAX) break;
            pos = lower_bound(s, cell->row + 1, c0);
            continue;
        }
        ChartPoint p = {};
        // A cell without a value gets no point but still counts in d->count.
        if (cell_point(wb, cell, &p)) {
            if (array_reserve_one(&d->points, d->point_count, &d->point_capacity, 16) < 0)
                return -1;
            // For B2:C4 (r0 = 1, c0 = 1, width 2), cell C3 at row 2, column 2 gets (2 - 1) * 2 +
            // (2 - 1) = 3.
            p.index = (uint64_t)(cell->row - r0) * width + (cell->column - c0);
            if (d->point_count == 0) {
                d->format_code = format_code_of(wb, cell);
                d->numeric = p.kind == POINT_NUMBER;
            }
            d->points[d->point_count++] = p;
        }
        pos++;
    }
    return 0;
}

// Frees the array alone, as the points' texts are borrowed. Zeroing makes a second call harmless,
// but leaves format_code null, so d must not be written afterwards.
void chart_data_free(ChartData *d) {
    free(d->points);
    *d = {};
}

// Leaves the tag unfinished: name may carry an attribute's start, and the caller writes the rest.
static void open_tag(XmlBuffer *b, const char *prefix, const char *name) {
    xmlbuf_append(b, "<", 1);
    xmlbuf_append_str(b, prefix);
    xmlbuf_append_str(b, name);
}

static void close_tag(XmlBuffer *b, const char *prefix, const char *name) {
    xmlbuf_append(b, "</", 2);
    xmlbuf_append_str(b, prefix);
    xmlbuf_append_str(b, name);
    xmlbuf_append(b, ">", 1);
}

void write_cache_points(XmlBuffer *b, const ChartData *d, const char *prefix, int numbers) {
    // ptCount is the size of the range, not the number of points written; readers see empty cells
    // as missing idx values.
    open_tag(b, prefix, "ptCount val=\"");
    xmlbuf_append_uint(b, d->count);
    xmlbuf_append(b, "\"/>", 3);
    for (uint32_t i = 0; i < d->point_count; i++) {
        const ChartPoint *p = &d->points[i];
        // The skipped text leaves a gap, and later points keep their idx.
        if (numbers && p->kind == POINT_TEXT) continue;
        open_tag(b, prefix, "pt idx=\"");
        xmlbuf_append_uint(b, p->index);
        xmlbuf_append(b, "\">", 2);
        open_tag(b, prefix, "v>");
        if (p->kind == POINT_NUMBER || (numbers && p->kind == POINT_BOOLEAN))
            xmlbuf_append_double(b, p->number);
        else
            xmlbuf_append_escaped_literal(b, p->text);
        close_tag(b, prefix, "v");
        close_tag(b, prefix, "pt");
    }
}

// The schema wants formatCode ahead of ptCount and the points.
void write_num_cache(XmlBuffer *b, const ChartData *d) {
    xmlbuf_append_str(b, "<c:numCache><c:formatCode>");
    xmlbuf_append_escaped_literal(b, d->format_code);
    xmlbuf_append_str(b, "</c:formatCode>");
    write_cache_points(b, d, "c:", 1);
    xmlbuf_append_str(b, "</c:numCache>");
}

void write_str_cache(XmlBuffer *b, const ChartData *d) {
    xmlbuf_append_str(b, "<c:strCache>");
    write_cache_points(b, d, "c:", 0);
    xmlbuf_append_str(b, "</c:strCache>");
}
