// The save driver: renders every part in package order and hands it to the
// archive layer.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <atomic>
#include "archive_writer.h"
#include "writer.h"
#include "../support/thread_pool.h"

namespace {

// The driver's own state: what the file needs beyond the model, which it
// only reads.
struct Save {
    ZipWriter *zip;
    XmlBuffer buf;
    uint32_t vml_block;  // first block of note shape ids still free
    StyleTable styles;   // the model's table with the defaults and formats the file needs
    SharedStringsOut strings;
    int32_t *dxf_ids;    // per rule of the workbook, see collect_dxf_ids
    size_t next_rule;    // position in dxf_ids of the next sheet's first rule
    uint16_t date_style; // for date cells without a style of their own
    uint32_t next_table; // number of the next table part
    KeptSave kept;       // the kept parts that go, and their names
    const char *path;    // the target, or null for one in memory
    ErrorInfo *err;
};

}  // namespace

// Hands the rendered part to the archive under name; -1 with the message.
static int add_part(Save *s, const char *name) {
    if (s->buf.failed) {
        error_set(s->err, ERROR_MEMORY, "Out of memory while writing %s", name);
        return -1;
    }
    size_t n = 0;
    char *data = xmlbuf_take(&s->buf, &n);
    if (zipw_add(s->zip, name, data, n, 1) < 0) {
        error_set(s->err, ERROR_IO, "ZIP write failed: %s", name);
        return -1;
    }
    return 0;
}

// Hands a part rendered in pieces to the archive under name, which takes
// the pieces' bytes and leaves the list empty; -1 with the message.
static int add_pieces(Save *s, const char *name, XmlPieces *pieces) {
    ZipSegment *segments = (ZipSegment *)malloc((size_t)pieces->count * sizeof *segments);
    if (!segments) {
        xml_pieces_free(pieces);
        error_set(s->err, ERROR_MEMORY, "Out of memory while writing %s", name);
        return -1;
    }
    for (uint32_t i = 0; i < pieces->count; i++)
        segments[i].data = xmlbuf_take(&pieces->items[i], &segments[i].size);
    int rc = zipw_add_segments(s->zip, name, segments, pieces->count);
    free(segments);
    xml_pieces_free(pieces);
    if (rc < 0) {
        error_set(s->err, ERROR_IO, "ZIP write failed: %s", name);
        return -1;
    }
    return 0;
}

// The id each rule is written with, for every rule of every sheet in order:
// a rule made in Python carries its look without a differential format, so
// one is added to the save's copy of the style table, in the order the
// rules come. -1 with the message when memory runs out.
static int collect_dxf_ids(Save *s, const WorkbookModel *wb) {
    size_t total = 0;
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const SheetModel *sheet = wb->sheets[i];
        for (uint32_t g = 0; g < sheet->cond_format_count; g++)
            total += sheet->cond_formats[g].rule_count;
    }
    if (!total) return 0;
    s->dxf_ids = (int32_t *)malloc(total * sizeof *s->dxf_ids);
    if (!s->dxf_ids) return -1;
    size_t k = 0;
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const SheetModel *sheet = wb->sheets[i];
        for (uint32_t g = 0; g < sheet->cond_format_count; g++) {
            const CondFormatGroup *group = &sheet->cond_formats[g];
            for (uint32_t r = 0; r < group->rule_count; r++, k++) {
                const CondFormatRecord *rule = &group->rules[r];
                s->dxf_ids[k] = rule->dxf_id;
                if (rule->dxf_id >= 0 || !(rule->font || rule->fill || rule->border)) continue;
                uint32_t before = s->styles.dxf_count;
                uint32_t id = style_add_dxf(&s->styles, rule->font, rule->fill, rule->border);
                if (s->styles.dxf_count == before) return -1;
                s->dxf_ids[k] = (int32_t)id;
            }
        }
    }
    return 0;
}

static int has_unstyled_date_in(const CellRecord *cells, uint32_t begin, uint32_t end) {
    for (uint32_t k = begin; k < end; k++)
        if (cells[k].kind == CELL_DATE && cells[k].style_id == 0) return 1;
    return 0;
}

// A large workbook's cells are searched in blocks of this many on the pool.
static constexpr uint32_t DATE_SEARCH_BLOCK = 65536;

struct DateSearch {
    const WorkbookModel *wb;
    const uint32_t *first_block;  // per sheet, and the total after the last
    std::atomic<int> found;
};

static void search_date_block(void *arg, uint32_t block) {
    DateSearch *d = (DateSearch *)arg;
    if (d->found.load(std::memory_order_relaxed)) return;
    // The sheet the block belongs to: the last whose first block is not past it.
    uint32_t lo = 0, hi = d->wb->sheet_count - 1;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo + 1) / 2;
        if (d->first_block[mid] <= block) lo = mid;
        else hi = mid - 1;
    }
    const SheetModel *sheet = d->wb->sheets[lo];
    uint64_t begin = (uint64_t)(block - d->first_block[lo]) * DATE_SEARCH_BLOCK;
    uint64_t end = begin + DATE_SEARCH_BLOCK;
    if (end > sheet->cell_count) end = sheet->cell_count;
    if (has_unstyled_date_in(sheet->cells, (uint32_t)begin, (uint32_t)end))
        d->found.store(1, std::memory_order_relaxed);
}

static int has_unstyled_date(const WorkbookModel *wb) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < wb->sheet_count; i++) total += wb->sheets[i]->cell_count;
    uint32_t *first_block = nullptr;
    if (total >= 2 * DATE_SEARCH_BLOCK && pool_cores() > 1 && wb->sheet_count < UINT32_MAX)
        first_block = (uint32_t *)malloc(((size_t)wb->sheet_count + 1) * sizeof *first_block);
    if (!first_block) {  // small, or no room for the plan: one thread looks
        for (uint32_t i = 0; i < wb->sheet_count; i++)
            if (has_unstyled_date_in(wb->sheets[i]->cells, 0, wb->sheets[i]->cell_count))
                return 1;
        return 0;
    }
    uint64_t blocks = 0;
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        first_block[i] = (uint32_t)blocks;
        blocks += (wb->sheets[i]->cell_count + DATE_SEARCH_BLOCK - 1) / DATE_SEARCH_BLOCK;
    }
    first_block[wb->sheet_count] = (uint32_t)blocks;
    DateSearch d;
    d.wb = wb;
    d.first_block = first_block;
    d.found.store(0, std::memory_order_relaxed);
    pool_parallel_for((uint32_t)blocks, search_date_block, &d);
    free(first_block);
    return d.found.load(std::memory_order_relaxed);
}

// Gives the save's style table what every styles part needs and the date
// format for date cells without a style of their own. The table's
// operations add nothing when memory runs out, which is checked here: a
// part without them would change what cells show. -1 when memory ran out.
static int complete_styles(Save *s, const WorkbookModel *wb) {
    StyleTable *t = &s->styles;
    style_ensure_defaults(t);
    if (!t->xf_count || !t->font_count || !t->fill_count || !t->border_count) return -1;
    // In a loaded workbook format 1 can be anything; find (or make) a real
    // date format.
    s->date_style = 1;
    if (has_unstyled_date(wb)) {
        s->date_style = style_find_or_add_xf(t, "YYYY-MM-DD", 0, 0, 0, nullptr);
        if (!style_xf_is_date(t, s->date_style)) return -1;
    }
    return 0;
}

// A package loaded without a styles part is saved without one while
// nothing needs one: the style table as loaded, no date cell that needs a
// date format, no rule that needs a differential format.
static int leaves_out_styles(const WorkbookModel *wb) {
    if (!wb->no_styles_part) return 0;
    uint32_t now[STYLE_TABLE_SIZES];
    style_table_sizes(&wb->styles, now);
    if (memcmp(now, wb->loaded_style_sizes, sizeof now) != 0 || has_unstyled_date(wb)) return 0;
    for (uint32_t i = 0; i < wb->sheet_count; i++)
        if (wb->sheets[i]->cond_format_count) return 0;
    return 1;
}

// Formats an entry name. Media extensions are short tokens (MEDIA_EXT_SIZE),
// so every name fits the caller's 128 bytes.
static const char *entry_name(char *out, size_t size, const char *fmt, uint64_t n,
                              const char *ext = nullptr) {
    if (ext)
        snprintf(out, size, fmt, (unsigned long long)n, ext);
    else
        snprintf(out, size, fmt, (unsigned long long)n);
    return out;
}

static int save_tables(Save *s, const WorkbookModel *wb, const SheetModel *sheet) {
    char name[128];
    for (uint32_t i = 0; i < sheet->tables.count; i++) {
        const TableRecord *t = &sheet->tables.items[i];
        write_table(&s->buf, t, sheet, &wb->shared_strings);
        if (add_part(s, entry_name(name, sizeof name, "xl/tables/table%llu.xml", s->next_table)) < 0)
            return -1;
        if (t->rels.count) {
            write_table_part_rels(&s->buf, t, name, &s->kept);
            entry_name(name, sizeof name, "xl/tables/_rels/table%llu.xml.rels", s->next_table);
            if (add_part(s, name) < 0) return -1;
        }
        s->next_table++;
    }
    return 0;
}

// The charts of a sheet and its drawing with their relationships.
static int save_drawing(Save *s, const WorkbookModel *wb, const SheetModel *sheet, uint64_t n,
                        uint64_t image_base, uint64_t chart_base) {
    DrawingPlan plan;
    if (drawing_plan_make(&plan, &s->kept, sheet) < 0) {
        error_set(s->err, ERROR_MEMORY, "Out of memory while writing %s", "a drawing");
        return -1;
    }
    char name[128], part[128];
    int rc = 0;
    for (uint32_t k = 0; rc == 0 && k < sheet->chart_count; k++) {
        const ChartRecord *c = sheet->charts[k];
        entry_name(part, sizeof part, "xl/charts/chart%llu.xml", chart_base + k);
        if (plan.chart_from_keep[k])
            write_kept_chart(&s->buf, c, wb, sheet);
        else
            write_chart(&s->buf, c, wb, sheet);
        // The drop record is the one thing a save adds to the model; edits
        // wait while the save runs.
        if (c->kept && !plan.chart_from_keep[k] &&
            workbook_note_drop(const_cast<WorkbookModel *>(wb), "chart formatting",
                               "a chart of sheet '%s' is saved from what is read of it (kind, "
                               "titles, series, legend): the part it was loaded from points at "
                               "parts the package no longer has or no longer matches its series",
                               sheet->name ? sheet->name : "") < 0) {
            error_set(s->err, ERROR_MEMORY, "Out of memory while writing %s", part);
            rc = -1;
            break;
        }
        rc = add_part(s, part);
        if (rc == 0 && plan.chart_from_keep[k] && c->kept->rels.count) {
            write_chart_rels(&s->buf, &s->kept, c, part);
            rc = add_part(s, entry_name(name, sizeof name, "xl/charts/_rels/chart%llu.xml.rels",
                                        chart_base + k));
        }
    }
    entry_name(part, sizeof part, "xl/drawings/drawing%llu.xml", n);
    if (rc == 0) {
        write_drawing(&s->buf, sheet, &plan);
        rc = add_part(s, part);
    }
    if (rc == 0) {
        write_drawing_rels(&s->buf, &s->kept, sheet, &plan, part, (uint32_t)image_base,
                           (uint32_t)chart_base);
        rc = add_part(s, entry_name(name, sizeof name, "xl/drawings/_rels/drawing%llu.xml.rels", n));
    }
    drawing_plan_free(&plan);
    return rc;
}

static int save_sheet(Save *s, const WorkbookModel *wb, uint32_t index, uint64_t *image_base,
                      uint64_t *chart_base) {
    const SheetModel *sheet = wb->sheets[index];
    uint64_t n = (uint64_t)index + 1;
    uint32_t images = sheet->image_count, charts = sheet->chart_count;
    uint32_t comments = sheet->comment_count;
    uint32_t has_drawing = (uint32_t)sheet_has_drawing(sheet);
    // The save's own relationships come after every id the kept ones hold.
    uint32_t first_rid = sheet_first_rid(sheet);
    uint32_t first_hyperlink = first_rid + has_drawing + (comments ? 2 : 0);
    uint32_t legacy_rid = comments ? first_rid + has_drawing : 0;
    char name[128];

    SheetWriteContext ctx;
    ctx.styles = &s->styles;
    ctx.inline_ids = s->strings.ids ? s->strings.ids + s->strings.sheet_first[index] : nullptr;
    ctx.strings = &wb->shared_strings;
    ctx.dxf_ids = s->dxf_ids ? s->dxf_ids + s->next_rule : nullptr;
    ctx.default_date_style = s->date_style;
    ctx.drawing_rid = has_drawing ? first_rid : 0;
    ctx.first_hyperlink_rid = first_hyperlink;
    ctx.legacy_drawing_rid = legacy_rid;
    ctx.first_table_rid = sheet->tables.count ? first_hyperlink + sheet_link_rel_count(sheet) : 0;
    ctx.tables = &sheet->tables;
    ctx.date1904 = wb->date1904;
    ctx.tab_selected = index == (wb->active_sheet < wb->sheet_count ? wb->active_sheet : 0);
    for (uint32_t g = 0; g < sheet->cond_format_count; g++)
        s->next_rule += sheet->cond_formats[g].rule_count;
    entry_name(name, sizeof name, "xl/worksheets/sheet%llu.xml", n);
    XmlPieces pieces;
    uint8_t links;
    if (write_worksheet_pieces(&pieces, &links, sheet, &ctx) < 0) {
        error_set(s->err, ERROR_MEMORY, "Out of memory while writing %s", name);
        return -1;
    }
    int external_links;
    if (pieces.count) {
        external_links = (links & SHEET_LINKS_EXTERNAL) != 0;
        if (add_pieces(s, name, &pieces) < 0) return -1;
    } else {
        external_links = sheet_has_hyperlink(sheet);
        write_worksheet(&s->buf, sheet, &ctx);
        if (add_part(s, name) < 0) return -1;
    }
    if (has_drawing || comments || sheet->tables.count || sheet->kept_rels.count ||
        external_links) {
        write_sheet_rels(&s->buf, sheet, (uint32_t)n, s->next_table, &s->kept);
        if (add_part(s, entry_name(name, sizeof name, "xl/worksheets/_rels/sheet%llu.xml.rels", n)) < 0)
            return -1;
    }
    if (save_tables(s, wb, sheet) < 0) return -1;
    if (comments) {
        s->vml_block = write_vml_drawing(&s->buf, sheet, s->vml_block);
        if (add_part(s, entry_name(name, sizeof name, "xl/drawings/vmlDrawing%llu.vml", n)) < 0)
            return -1;
        write_comments(&s->buf, sheet);
        if (add_part(s, entry_name(name, sizeof name, "xl/comments/comments%llu.xml", n)) < 0)
            return -1;
    }
    for (uint32_t k = 0; k < images; k++) {
        const ImageRecord *img = sheet->images[k];
        char ext[MEDIA_EXT_SIZE];
        media_extension(img->format, ext);
        entry_name(name, sizeof name, "xl/media/image%llu.%s", *image_base + k, ext);
        // The picture bytes stay with their record until the archive is closed.
        if (zipw_add(s->zip, name, img->data, (size_t)img->size, 0) < 0) {
            error_set(s->err, ERROR_IO, "ZIP write failed: %s", name);
            return -1;
        }
    }
    if (has_drawing && save_drawing(s, wb, sheet, n, *image_base, *chart_base) < 0) return -1;
    if (has_drawing) {
        *image_base += images;
        *chart_base += charts;
    }
    return 0;
}

static int save_parts(Save *s, const WorkbookModel *wb) {
    if (shared_strings_collect(&s->strings, wb) < 0) {
        error_set(s->err, ERROR_MEMORY, "Out of memory while writing %s", "xl/sharedStrings.xml");
        return -1;
    }
    if (kept_save_plan(&s->kept, wb, s->path) < 0) {
        error_set(s->err, ERROR_MEMORY, "Out of memory while writing %s", "[Content_Types].xml");
        return -1;
    }
    s->kept.no_styles = (uint8_t)leaves_out_styles(wb);
    write_content_types(&s->buf, wb, &s->kept);
    if (add_part(s, "[Content_Types].xml") < 0) return -1;
    write_package_rels(&s->buf, &s->kept);
    if (add_part(s, "_rels/.rels") < 0) return -1;
    write_workbook_rels(&s->buf, wb, &s->kept);
    if (add_part(s, "xl/_rels/workbook.xml.rels") < 0) return -1;
    write_shared_strings(&s->buf, &s->strings);
    if (add_part(s, "xl/sharedStrings.xml") < 0) return -1;

    if (style_table_copy(&s->styles, &wb->styles) < 0 || collect_dxf_ids(s, wb) < 0 ||
        complete_styles(s, wb) < 0) {
        error_set(s->err, ERROR_MEMORY, "Out of memory while writing %s", "xl/styles.xml");
        return -1;
    }
    if (!s->kept.no_styles) {
        write_styles(&s->buf, &s->styles);
        if (add_part(s, "xl/styles.xml") < 0) return -1;
    }

    uint64_t image_base = 1, chart_base = 1;
    for (uint32_t i = 0; i < wb->sheet_count; i++)
        if (save_sheet(s, wb, i, &image_base, &chart_base) < 0) return -1;

    write_workbook(&s->buf, wb);
    if (add_part(s, "xl/workbook.xml") < 0) return -1;

    write_core_props(&s->buf, wb);
    if (add_part(s, "docProps/core.xml") < 0) return -1;
    write_app_props(&s->buf, wb);
    if (add_part(s, "docProps/app.xml") < 0) return -1;
    if (docprops_writes_custom(wb)) {
        write_custom_props(&s->buf, wb);
        if (add_part(s, "docProps/custom.xml") < 0) return -1;
    }
    return save_kept_parts(s->zip, &s->buf, &s->kept, s->err);
}

// Renders every part into the archive and finishes it: to the file of
// path, or to *data and *size when data is given.
static int save_to(const WorkbookModel &wb, const char *path, char **data, size_t *size,
                   ErrorInfo *err) {
    Save s = {};
    style_table_init(&s.styles);
    s.err = err;
    s.vml_block = 1;
    s.next_table = 1;
    s.path = path;
    int error_number = 0;
    s.zip = data ? zipw_create_memory() : zipw_create(path, &error_number);
    if (!s.zip) {
        if (data || error_number == ENOMEM)
            error_set_memory(err);
        else
            error_set_errno(err, error_number, path, "Cannot create file: %s", path);
        return -1;
    }
    xmlbuf_init(&s.buf);
    int rc = save_parts(&s, &wb);
    xmlbuf_free(&s.buf);
    style_table_free(&s.styles);
    shared_strings_out_free(&s.strings);
    kept_save_free(&s.kept);
    free(s.dxf_ids);
    if (rc < 0) {
        zipw_free(s.zip);
        return -1;
    }
    return data ? zipw_close_memory(s.zip, data, size, err) : zipw_close(s.zip, err);
}

int package_save(const WorkbookModel &wb, const char *path, ErrorInfo *err) {
    return save_to(wb, path, nullptr, nullptr, err);
}

int package_save_memory(const WorkbookModel &wb, char **data, size_t *size, ErrorInfo *err) {
    *data = nullptr;
    *size = 0;
    return save_to(wb, nullptr, data, size, err);
}
