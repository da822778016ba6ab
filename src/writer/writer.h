// The save driver and the part writers it calls, one file per kind of part.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "../model/workbook.h"
#include "../support/error.h"
#include "../support/hash_table.h"
#include "xmlbuf.h"

// Writes the workbook as an .xlsx file at path (atomically: a temporary file
// in the same directory is renamed over the target only after it was closed
// without error). The model is only read: what the file needs beyond it
// (default styles, differential formats of rules, the shared strings of
// inline cells) is computed into the driver's own state. 0, or -1 with err
// set.
int package_save(const WorkbookModel &wb, const char *path, ErrorInfo *err);
// The same into memory: *data (malloc'ed, the caller frees it) and *size
// hold the finished package.
int package_save_memory(const WorkbookModel &wb, char **data, size_t *size, ErrorInfo *err);

// Every part starts with this declaration; literals that open a part are
// built on it and on the namespaces below.
#define XML_DECLARATION "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
#define XMLNS_MAIN "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
#define XMLNS_OFFICE_RELS "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
#define XMLNS_PACKAGE_RELS "http://schemas.openxmlformats.org/package/2006/relationships"
// A relationship's Type is this followed by its kind ("worksheet", "image").
#define REL_TYPE XMLNS_OFFICE_RELS "/"

// kept_writer.cpp: the kept parts a save writes (model/package.h), each
// under the name it is saved with.
struct KeptSave {
    const WorkbookModel *wb;
    char **names;     // per kept part: its saved name, or null when it is not written
    uint32_t count;
    const char *main_type;  // the workbook part's content type as saved
    uint8_t drop_macros;    // the target takes no macros: the VBA project stays out
    uint8_t no_styles;      // no styles part, as the loaded package had none
};
// Parts still reachable from the workbook, or reachable from nothing when
// loaded, go; one whose name the save makes itself is renamed. path (or
// null) decides the workbook's content type by its extension. -1 when
// memory runs out.
int kept_save_plan(KeptSave *plan, const WorkbookModel *wb, const char *path);
// 1 when a save to path leaves out the kept VBA project: the extension
// names a workbook without macros (.xlsx, .xltx).
int save_drops_macros(const WorkbookModel *wb, const char *path);
void kept_save_free(KeptSave *plan);
// The name the kept part loaded as `loaded` is saved under; loaded itself
// when no kept part has that name or the part is not written.
const char *kept_saved_name(const KeptSave *plan, const char *loaded);
// 1 when the save writes a part of this name itself (ASCII case folded).
// A writer that adds a part name adds it here.
int save_makes_part(const WorkbookModel *wb, const char *name);
// The <Relationship> elements of rels, targets relative to the saved part
// source ("" for the root) and re-pointed at the parts as saved.
void write_kept_rels(XmlBuffer *b, const KeptRels *rels, const char *source,
                     const KeptSave *plan);
// Every kept part of the plan, and its relationships, into the archive.
struct ZipWriter;
int save_kept_parts(ZipWriter *zip, XmlBuffer *buf, const KeptSave *plan, ErrorInfo *err);

// Part writers; each appends one whole part to the buffer.
// package_writer.cpp
void write_content_types(XmlBuffer *b, const WorkbookModel *wb, const KeptSave *kept);
void write_package_rels(XmlBuffer *b, const KeptSave *kept);
void write_workbook_rels(XmlBuffer *b, const WorkbookModel *wb, const KeptSave *kept);
// The relationship numbers of the workbook part: shared strings from 0,
// styles after it, then each worksheet in turn, each the first number from
// there that its kept relationships leave free.
inline uint32_t workbook_free_rid(const WorkbookModel *wb, uint32_t from) {
    return kept_rels_next_free(&wb->kept.workbook_rels, from);
}
inline uint32_t workbook_first_sheet_rid(const WorkbookModel *wb) {
    uint32_t sst = workbook_free_rid(wb, 0);
    return workbook_free_rid(wb, workbook_free_rid(wb, sst + 1) + 1);
}
// The first number of the run the save gives its own relationships of the
// sheet: above every number its kept relationships hold.
inline uint32_t sheet_first_rid(const SheetModel *s) {
    return kept_rels_free_run(&s->kept_rels, 1);
}
// Worksheet relationships: its kept ones with their ids, then drawing, VML
// and comments, then hyperlinks in cell order, then tables (to parts
// numbered from first_table), numbered from sheet_first_rid as
// write_worksheet numbers its references.
void write_sheet_rels(XmlBuffer *b, const SheetModel *s, uint32_t n, uint32_t first_table,
                      const KeptSave *kept);
// Whether the sheet has a link that needs a relationship.
int sheet_has_hyperlink(const SheetModel *s);
// shared_strings_writer.cpp: the shared strings as the save writes them,
// the model's table followed by the texts of inline-string cells that it
// does not hold, numbered on from its end in the order of first use.
struct SharedStringsOut {
    const SharedStringTable *table;
    const char **added;              // the cells' own texts, not copied
    // Per added string, the runs of a rich text as the si content (owned),
    // which added then points at too; null for a plain text. Null until a
    // cell with runs is met.
    char **added_xml;
    uint32_t added_count;
    HashTable<uint32_t> added_index; // position in added, plain texts
    HashTable<uint32_t> rich_index;  // position in added, by si content
    // The id of every inline-string cell with a text, in sheet and cell
    // order; sheet i's start at sheet_first[i].
    uint32_t *ids;
    size_t *sheet_first;
};
// -1 when memory runs out; shared_strings_out_free releases either way.
int shared_strings_collect(SharedStringsOut *out, const WorkbookModel *wb);
// The content of an si, is or comment text: the runs (properties as read,
// else from the font), or the plain text when there are none, then the
// reading aids.
void write_rich_content(XmlBuffer *b, const RichText *r, const char *plain);
void shared_strings_out_free(SharedStringsOut *out);
void write_shared_strings(XmlBuffer *b, const SharedStringsOut *out);
// workbook_writer.cpp
void write_workbook(XmlBuffer *b, const WorkbookModel *wb);
// docprops_writer.cpp: the core and application parts, always written, and
// the custom part, written when there are custom properties or the loaded
// file had the part (docprops_writes_custom); their root
// relationships (numbered after the workbook's, past the kept ones) and
// content types.
void write_core_props(XmlBuffer *b, const WorkbookModel *wb);
void write_app_props(XmlBuffer *b, const WorkbookModel *wb);
void write_custom_props(XmlBuffer *b, const WorkbookModel *wb);
int docprops_writes_custom(const WorkbookModel *wb);
void write_docprops_rels(XmlBuffer *b, const WorkbookModel *wb);
void write_docprops_overrides(XmlBuffer *b, const WorkbookModel *wb);
// worksheet_writer.cpp: what the save driver computed for one sheet.
struct SheetWriteContext {
    const StyleTable *styles;          // the table the styles part is written from
    const uint32_t *inline_ids;        // the sheet's part of SharedStringsOut::ids
    const SharedStringTable *strings;  // the model's table, for formulas' text results
    const int32_t *dxf_ids;            // per conditional-format rule, in group order
    uint32_t default_date_style;
    uint32_t drawing_rid;              // 0: no such reference
    uint32_t first_hyperlink_rid;
    uint32_t legacy_drawing_rid;
    uint32_t first_table_rid;          // of the sheet's first table part
    const TableList *tables;           // the sheet's, for formulas inside them
    int date1904;
    uint8_t tab_selected;              // the sheet is the one that opens
};
void write_worksheet(XmlBuffer *b, const SheetModel *sheet, const SheetWriteContext *ctx);
// Whether the save moves the cell's text to the shared strings: the cells
// that take the next of SharedStringsOut::ids, in cell order.
static inline bool cell_takes_inline_id(const CellRecord *c) {
    return c->kind == CELL_INLINE_STRING && c->value.text && !c->formula;
}
// A part rendered in pieces that join in order.
struct XmlPieces {
    XmlBuffer *items;
    uint32_t count;
};
void xml_pieces_free(XmlPieces *p);
// The kinds of hyperlink a sheet's cells hold.
enum SheetLinks : uint8_t { SHEET_LINKS_LOCAL = 1, SHEET_LINKS_EXTERNAL = 2 };
// The worksheet part of a large sheet in pieces, the same bytes as
// write_worksheet writes: its rows are rendered in ranges on the thread
// pool, each into a piece of its own, and *links says what hyperlinks the
// cells hold (SHEET_LINKS_EXTERNAL as sheet_has_hyperlink finds it, without
// another scan). A sheet better rendered whole by write_worksheet gets no
// pieces (count 0). 0, or -1 when memory ran out.
int write_worksheet_pieces(XmlPieces *out, uint8_t *links, const SheetModel *sheet,
                           const SheetWriteContext *ctx);
// For tests: from now on, every sheet of more than `cells` cells is
// rendered in ranges of about that many, whatever the cores; 0 restores the
// size rule, UINT32_MAX renders every sheet whole.
void worksheet_force_ranges(uint32_t cells);
// worksheet_features_writer.cpp: the elements write_worksheet puts around
// the cell data, listed in the order it writes them.
void write_sheet_pr(XmlBuffer *b, const SheetModel *sheet);
void write_sheet_views(XmlBuffer *b, const SheetModel *sheet, int opens);
void write_sheet_format(XmlBuffer *b, const SheetModel *sheet);
void write_cols(XmlBuffer *b, const SheetModel *sheet, uint32_t xf_count);
void write_sheet_protection(XmlBuffer *b, const SheetModel *sheet);
void write_auto_filter(XmlBuffer *b, const SheetModel *sheet);
void write_merge_cells(XmlBuffer *b, const SheetModel *sheet);
// dxf_ids: the id each rule is written with (-1: none), in group order.
void write_conditional_formatting(XmlBuffer *b, const SheetModel *sheet, const int32_t *dxf_ids);
void write_data_validations(XmlBuffer *b, const SheetModel *sheet);
// The relationship ids count on from the first in cell order; the save
// driver numbers the worksheet relationships the same way.
void write_hyperlinks(XmlBuffer *b, const SheetModel *sheet, uint32_t first_rid);
void write_print_options(XmlBuffer *b, const SheetModel *sheet);
void write_page_margins(XmlBuffer *b, const SheetModel *sheet);
void write_page_setup(XmlBuffer *b, const SheetModel *sheet);
void write_header_footer(XmlBuffer *b, const SheetModel *sheet);
void write_row_breaks(XmlBuffer *b, const SheetModel *sheet);
void write_col_breaks(XmlBuffer *b, const SheetModel *sheet);
// The kept elements of the slots after *done up to slot (a SheetSlot), in
// the order they were read; *done becomes slot.
void write_kept_through(XmlBuffer *b, const SheetModel *sheet, uint8_t *done, uint8_t slot);
// styles_writer.cpp, drawing_writer.cpp, chart_writer.cpp, comments_writer.cpp
void write_styles(XmlBuffer *b, const StyleTable *table);
// <element rgb=".."/> (or theme, indexed, auto, with tint) for a colour;
// nothing for no colour.
void append_color(XmlBuffer *b, const char *element, const ColorRecord *c);
// How a sheet's drawing is saved: which anchors of a loaded drawing are
// written back, which charts from their kept parts, which pictures and
// charts travel in a kept anchor, and the relationship numbers of the rest
// (around the kept ids). Per image then per chart where it says "item".
struct DrawingPlan {
    uint8_t *anchor_written;   // per anchor of the sheet's DrawingKeep
    uint8_t *chart_from_keep;  // per chart
    uint8_t *carried;          // per item: its kept anchor carries it
    uint32_t *rid;             // per item not carried: "rId<n>"
    int32_t *rel_item;         // per kept relationship: its item, -1 none, -2 not written
    uint64_t next_shape_id;    // for anchors written from the model
};
// Whether the sheet has a drawing part to write.
int sheet_has_drawing(const SheetModel *sheet);
// 0, or -1 when memory runs out; drawing_plan_free releases it either way.
int drawing_plan_make(DrawingPlan *plan, const KeptSave *kept, const SheetModel *sheet);
void drawing_plan_free(DrawingPlan *plan);
void write_drawing(XmlBuffer *b, const SheetModel *sheet, const DrawingPlan *plan);
// Pictures' media are xl/media/image<image_base + k>, charts
// xl/charts/chart<chart_base + j>.xml; the drawing is saved as saved_name.
void write_drawing_rels(XmlBuffer *b, const KeptSave *kept, const SheetModel *sheet,
                        const DrawingPlan *plan, const char *saved_name, uint32_t image_base,
                        uint32_t chart_base);
// A loaded chart's part written back from its keep (chart_keep_writer.cpp),
// and the relationships of that part; kept_chart_writable says whether the
// record still says what the part does.
int kept_chart_writable(const ChartRecord *chart);
int kept_chart_refs_changed(const ChartRecord *chart);
// 1 when the chart's part is written from its keep: it was not changed and
// every part it points at is in the package.
int chart_part_from_keep(const KeptSave *kept, const ChartRecord *chart);
void write_kept_chart(XmlBuffer *b, const ChartRecord *chart, const WorkbookModel *wb,
                      const SheetModel *host);
// A chart part kept whole (a chart sheet's), its caches refilled from the
// cells where they no longer match them.
void write_kept_chart_part(XmlBuffer *b, const char *data, size_t size, const WorkbookModel *wb);
// The content type of chart parts.
#define CHART_CONTENT_TYPE "application/vnd.openxmlformats-officedocument.drawingml.chart+xml"
void write_chart_rels(XmlBuffer *b, const KeptSave *kept, const ChartRecord *chart,
                      const char *saved_name);
// References without a sheet name are host's; the caches are read from wb.
void write_chart(XmlBuffer *b, const ChartRecord *chart, const WorkbookModel *wb,
                 const SheetModel *host);
void write_comments(XmlBuffer *b, const SheetModel *sheet);
// Note shapes take their ids from blocks of 1024 that are unique across the
// workbook, as spreadsheet programs number them: the sheet's shapes start
// at 1024 * first_block + 1. Returns the first block the next sheet may use.
uint32_t write_vml_drawing(XmlBuffer *b, const SheetModel *sheet, uint32_t first_block);

// table_writer.cpp: a table part; the sheet's <tableParts>, whose
// references count on from first_rid; the sheet relationships to the parts,
// numbered the same way, to table parts numbered on from first_table; the
// content types of the workbook's table parts (numbered from 1 in sheet
// order).
// Column names follow the header cells (table_column_names); sheet may be
// null.
void write_table(XmlBuffer *b, const TableRecord *t, const SheetModel *sheet,
                 const SharedStringTable *strings);
void write_table_parts(XmlBuffer *b, const SheetModel *sheet, uint32_t first_rid);
void write_table_rels(XmlBuffer *b, const SheetModel *sheet, uint32_t first_rid,
                      uint32_t first_table);
void write_table_overrides(XmlBuffer *b, const WorkbookModel *wb);
// The relationships of a table part saved as `source` (its kept ones).
void write_table_part_rels(XmlBuffer *b, const TableRecord *t, const char *source,
                           const KeptSave *plan);
// The number of the sheet's links that take a relationship.
uint32_t sheet_link_rel_count(const SheetModel *s);
// A cell's formula, escaped, with its structured references as files spell
// them (see formula_table_refs_to_file); tables are the cell's sheet's.
void write_cell_formula(XmlBuffer *b, const char *formula, const TableList *tables,
                        uint32_t row, uint32_t column);

// Extension of the media part of a picture with the given format text:
// lower-case letters and digits only, "png" for an absent or empty format,
// "bin" for one that is no plain token or clashes with the package's own.
constexpr size_t MEDIA_EXT_SIZE = 16;
void media_extension(const char *format, char out[MEDIA_EXT_SIZE]);

// A link to a place in this workbook ("#Sheet!A1", "#Name") is written as the
// hyperlink's location; every other link is an external relationship.
inline bool hyperlink_is_local(const char *link) { return link[0] == '#' && link[1]; }
