// Table parts (xl/tables/tableN.xml), the worksheet's <tableParts> and
// relationships that point at them, their content types, and formulas as
// the file spells their structured references.
//
// Table parts are numbered over the workbook in sheet order, as the save
// driver writes them; the sheet's references to them take consecutive
// relationship ids from the one the driver gives.
#include <stdlib.h>
#include <string.h>
#include "writer.h"

// The leading space lets calls follow one another directly after a tag name or a closing quote.
// Only the value is escaped, so the name must already be valid XML.
static void append_attr(XmlBuffer *b, const char *name, const char *value) {
    xmlbuf_append_str(b, " ");
    xmlbuf_append_str(b, name);
    LIT(b, "=\"");
    xmlbuf_append_escaped_attr(b, value);
    LIT(b, "\"");
}

// Rows count from 0 in the model and from 1 in the file: stored rows 0 and 9 come out as 1 and 10.
// Widening before the addition keeps the largest 32-bit row from wrapping to 0. A one-cell range
// still gets both corners.
static void append_range(XmlBuffer *b, const CellRange *r) {
    xmlbuf_append_column(b, r->first.column);
    xmlbuf_append_uint(b, (uint64_t)r->first.row + 1);
    LIT(b, ":");
    xmlbuf_append_column(b, r->last.column);
    xmlbuf_append_uint(b, (uint64_t)r->last.row + 1);
}

// A formula of the table part in the file's spelling.
static void append_formula(XmlBuffer *b, const char *formula, const TableRecord *host) {
    if (!formula_may_have_table_refs(formula)) {
        xmlbuf_append_escaped_literal(b, formula);
        return;
    }
    char *text = formula_table_refs_to_file(formula, host);
    // Nothing of the formula is written on failure, yet the callers go on with their closing tags;
    // the failed flag alone tells that the output is unusable.
    if (!text) {
        b->failed = 1;
        return;
    }
    xmlbuf_append_escaped_literal(b, text);
    free(text);
}

// The filter buttons sit on the header row and cover the data rows; a
// table without a header row has none.
static void write_table_auto_filter(XmlBuffer *b, const TableRecord *t) {
    if (!t->auto_filter || !t->header_row_count) return;
    CellRange r = t->range;
    // The filter leaves out the totals row: a table on stored rows 0 to 10 gets a filter ending at
    // row 9, written as 10. The check keeps a one-row table from ending above its start, and
    // working on a copy leaves the table's own range as it was.
    if (t->totals_row_count && r.last.row > r.first.row) r.last.row--;
    LIT(b, "<autoFilter ref=\"");
    append_range(b, &r);
    LIT(b, "\"");
    if (t->kept_filter_attrs) xmlbuf_append_str(b, t->kept_filter_attrs);
    if (!t->kept_filter) {
        LIT(b, "/>");
        return;
    }
    LIT(b, ">");
    xmlbuf_append_str(b, t->kept_filter);
    LIT(b, "</autoFilter>");
}

static void write_table_column(XmlBuffer *b, const TableRecord *t, const TableColumnRecord *c,
                               const char *name) {
    LIT(b, "<tableColumn id=\"");
    xmlbuf_append_uint(b, c->id);
    LIT(b, "\"");
    append_attr(b, "name", name);
    if (c->totals_function) append_attr(b, "totalsRowFunction", c->totals_function);
    if (c->totals_label) append_attr(b, "totalsRowLabel", c->totals_label);
    if (c->kept_attrs) xmlbuf_append_str(b, c->kept_attrs);
    // A totals formula counts only beside the function "custom"; next to "sum", say, it is left
    // out. This is settled before the start tag ends, since it helps decide whether the element is
    // empty.
    bool formula = c->totals_formula && c->totals_function &&
                   strcmp(c->totals_function, "custom") == 0;
    if (!c->kept_formula && !formula && !c->kept_children) {
        LIT(b, "/>");
        return;
    }
    LIT(b, ">");
    // The schema fixes the order of these children, so the totals formula has to stay between the
    // two kept fragments.
    if (c->kept_formula) xmlbuf_append_str(b, c->kept_formula);
    if (formula) {
        LIT(b, "<totalsRowFormula>");
        append_formula(b, c->totals_formula, t);
        LIT(b, "</totalsRowFormula>");
    }
    if (c->kept_children) xmlbuf_append_str(b, c->kept_children);
    LIT(b, "</tableColumn>");
}

// The four flags are written even when they are 0; a missing style name leaves out just its
// attribute.
static void write_table_style_info(XmlBuffer *b, const TableRecord *t) {
    if (!t->has_style_info) return;
    LIT(b, "<tableStyleInfo");
    if (t->style_name) append_attr(b, "name", t->style_name);
    LIT(b, " showFirstColumn=\"");
    xmlbuf_append_uint(b, t->show_first_column ? 1 : 0);
    LIT(b, "\" showLastColumn=\"");
    xmlbuf_append_uint(b, t->show_last_column ? 1 : 0);
    LIT(b, "\" showRowStripes=\"");
    xmlbuf_append_uint(b, t->show_row_stripes ? 1 : 0);
    LIT(b, "\" showColumnStripes=\"");
    xmlbuf_append_uint(b, t->show_column_stripes ? 1 : 0);
    LIT(b, "\"");
    if (t->kept_style_attrs) xmlbuf_append_str(b, t->kept_style_attrs);
    LIT(b, "/>");
}

// Column names are gathered before the first byte is written, so a failed allocation here leaves
// no partial table in the buffer. The child elements then follow the order the schema sets.
void write_table(XmlBuffer *b, const TableRecord *t, const SheetModel *sheet,
                 const SharedStringTable *strings) {
    // At least one slot is requested because malloc(0) may return null, which would pass for a
    // failure in a table without columns. Later only the array is freed, not the strings it points
    // to.
    const char **names =
        (const char **)malloc((t->column_count ? t->column_count : 1) * sizeof *names);
    if (!names) {
        b->failed = 1;
        return;
    }
    table_column_names(sheet, strings, t, names);
    LIT(b, XML_DECLARATION "<table xmlns=\"" XMLNS_MAIN "\"");
    if (t->kept_namespaces) xmlbuf_append_str(b, t->kept_namespaces);
    LIT(b, " id=\"");
    xmlbuf_append_uint(b, t->id);
    LIT(b, "\"");
    append_attr(b, "name", t->name ? t->name : "");
    append_attr(b, "displayName", t->display_name ? t->display_name : (t->name ? t->name : ""));
    LIT(b, " ref=\"");
    append_range(b, &t->range);
    LIT(b, "\"");
    // These three attributes appear only where the table departs from the schema's defaults: one
    // header row, no totals row, totals row shown. Any non-zero totals count is written as 1.
    if (!t->header_row_count) LIT(b, " headerRowCount=\"0\"");
    if (t->totals_row_count) LIT(b, " totalsRowCount=\"1\"");
    if (!t->totals_row_shown) LIT(b, " totalsRowShown=\"0\"");
    if (t->kept_attrs) xmlbuf_append_str(b, t->kept_attrs);
    LIT(b, ">");
    write_table_auto_filter(b, t);
    if (t->kept_sort) xmlbuf_append_str(b, t->kept_sort);
    LIT(b, "<tableColumns count=\"");
    xmlbuf_append_uint(b, t->column_count);
    LIT(b, "\">");
    for (uint32_t i = 0; i < t->column_count; i++)
        write_table_column(b, t, &t->columns[i], names[i]);
    free(names);
    LIT(b, "</tableColumns>");
    write_table_style_info(b, t);
    if (t->kept_tail) xmlbuf_append_str(b, t->kept_tail);
    LIT(b, "</table>");
}

// first_rid must be the value given to write_table_rels, as both number the tables by their index:
// with 4 and three tables, the ids are rId4 to rId6.
void write_table_parts(XmlBuffer *b, const SheetModel *sheet, uint32_t first_rid) {
    uint32_t n = sheet->tables.count;
    if (!n) return;
    LIT(b, "<tableParts count=\"");
    xmlbuf_append_uint(b, n);
    LIT(b, "\">");
    for (uint32_t i = 0; i < n; i++) {
        LIT(b, "<tablePart r:id=\"rId");
        xmlbuf_append_uint(b, (uint64_t)first_rid + i);
        LIT(b, "\"/>");
    }
    LIT(b, "</tableParts>");
}

// Writes bare entries for the caller to wrap. With first_rid 4 and first_table 3, the sheet's
// second table becomes rId5 pointing at table4.xml.
void write_table_rels(XmlBuffer *b, const SheetModel *sheet, uint32_t first_rid,
                      uint32_t first_table) {
    for (uint32_t i = 0; i < sheet->tables.count; i++) {
        LIT(b, "<Relationship Id=\"rId");
        xmlbuf_append_uint(b, (uint64_t)first_rid + i);
        LIT(b, "\" Type=\"" REL_TYPE "table\" Target=\"../tables/table");
        xmlbuf_append_uint(b, (uint64_t)first_table + i);
        LIT(b, ".xml\"/>");
    }
}

void write_table_part_rels(XmlBuffer *b, const TableRecord *t, const char *source,
                           const KeptSave *plan) {
    LIT(b, XML_DECLARATION "<Relationships xmlns=\"" XMLNS_PACKAGE_RELS "\">");
    write_kept_rels(b, &t->rels, source, plan);
    LIT(b, "</Relationships>");
}

void write_table_overrides(XmlBuffer *b, const WorkbookModel *wb) {
    // The number runs on across sheets: sheets with 2, 0 and 1 tables give table1 to table3. It is
    // the part's number, not the table's id, and must agree with the first_table used for each
    // sheet's relationships.
    uint64_t k = 1;
    for (uint32_t s = 0; s < wb->sheet_count; s++)
        for (uint32_t i = 0; i < wb->sheets[s]->tables.count; i++, k++) {
            LIT(b, "<Override PartName=\"/xl/tables/table");
            xmlbuf_append_uint(b, k);
            LIT(b, ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
                   "spreadsheetml.table+xml\"/>");
        }
}

// Counts cells, not distinct targets: two cells linking to the same outside address count twice,
// while local links add nothing.
uint32_t sheet_link_rel_count(const SheetModel *s) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < s->cell_count; i++)
        if (s->cells[i].hyperlink && !hyperlink_is_local(s->cells[i].hyperlink)) n++;
    return n;
}

void write_cell_formula(XmlBuffer *b, const char *formula, const TableList *tables,
                        uint32_t row, uint32_t column) {
    // Testing first spares plain formulas the search through the tables.
    if (!formula_may_have_table_refs(formula)) {
        xmlbuf_append_escaped_literal(b, formula);
        return;
    }
    // The host is the first table whose range holds the cell, edges included. It stays null for a
    // cell outside them all or when there is no table list.
    const TableRecord *host = nullptr;
    for (uint32_t i = 0; tables && i < tables->count && !host; i++) {
        const CellRange *r = &tables->items[i].range;
        if (row >= r->first.row && row <= r->last.row && column >= r->first.column &&
            column <= r->last.column)
            host = &tables->items[i];
    }
    append_formula(b, formula, host);
}
