// A sheet's print layout beyond the page setup (headers and footers, manual
// page breaks), its outline settings and default sizes, and what the
// worksheet part held that the model does not represent: kept fragments,
// written back unchanged in their place.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct SheetModel;
struct WorkbookModel;
struct KeptRels;

// A manual page break after row (column) `id`, 1-based as the file numbers
// it; min and max bound the break across the other axis (0: not given).
struct PageBreakRecord {
    uint32_t id;
    uint32_t min;
    uint32_t max;
    uint8_t manual;
    uint8_t pivot;
};

struct PageBreakList {
    PageBreakRecord *items;  // ascending by id, no two alike
    uint32_t count;
    uint32_t capacity;
};

// The texts keep the application's &-codes (&P page, &N pages, &L/&C/&R
// sections, ...) as written.
struct HeaderFooterRecord {
    char *odd_header;
    char *odd_footer;
    char *even_header;
    char *even_footer;
    char *first_header;
    char *first_footer;
    uint8_t different_odd_even;
    uint8_t different_first;
    uint8_t scale_with_doc;      // default 1
    uint8_t align_with_margins;  // default 1
    uint8_t has_header_footer;
};

struct SheetLayoutRecord {
    HeaderFooterRecord header_footer;
    PageBreakList row_breaks;
    PageBreakList col_breaks;
    double default_row_height;    // points; 0 = not set
    double default_column_width;  // characters; 0 = not set
    uint8_t summary_below;        // outline summary rows below the detail; default 1
    uint8_t summary_right;        // summary columns right of the detail; default 1
    uint8_t has_outline_pr;       // the file gave outlinePr, or Python set a flag
};

// Where a kept element goes among the worksheet's children: the position
// of its element in the order the worksheet schema fixes. A kept element of
// a kind the schema does not list takes the slot of the element before it.
enum SheetSlot : uint8_t {
    SLOT_NONE = 0,
    SLOT_SHEET_PR, SLOT_DIMENSION, SLOT_SHEET_VIEWS, SLOT_SHEET_FORMAT_PR, SLOT_COLS,
    SLOT_SHEET_DATA, SLOT_SHEET_CALC_PR, SLOT_SHEET_PROTECTION, SLOT_PROTECTED_RANGES,
    SLOT_SCENARIOS, SLOT_AUTO_FILTER, SLOT_SORT_STATE, SLOT_DATA_CONSOLIDATE,
    SLOT_CUSTOM_SHEET_VIEWS, SLOT_MERGE_CELLS, SLOT_PHONETIC_PR, SLOT_CONDITIONAL_FORMATTING,
    SLOT_DATA_VALIDATIONS, SLOT_HYPERLINKS, SLOT_PRINT_OPTIONS, SLOT_PAGE_MARGINS,
    SLOT_PAGE_SETUP, SLOT_HEADER_FOOTER, SLOT_ROW_BREAKS, SLOT_COL_BREAKS,
    SLOT_CUSTOM_PROPERTIES, SLOT_CELL_WATCHES, SLOT_IGNORED_ERRORS, SLOT_SMART_TAGS,
    SLOT_DRAWING, SLOT_LEGACY_DRAWING, SLOT_LEGACY_DRAWING_HF, SLOT_DRAWING_HF, SLOT_PICTURE,
    SLOT_OLE_OBJECTS, SLOT_CONTROLS, SLOT_WEB_PUBLISH_ITEMS, SLOT_TABLE_PARTS, SLOT_EXT_LST,
    SLOT_COUNT
};

// The slot of a worksheet child by its local name; SLOT_NONE when the
// schema does not list it.
uint8_t sheet_slot_of(const char *local_name);

// Whether the kept element of that slot names cells, so that a row or
// column edit leaves it wrong.
bool sheet_slot_names_cells(uint8_t slot);

// One element as the file wrote it, with everything inside it.
struct KeptFragment {
    char *text;
    uint32_t size;
    uint8_t slot;
};

// A hyperlink's attributes beyond its target (display, tooltip, ...), for
// the link it was read with.
struct LinkExtra {
    uint32_t row;      // zero-based
    uint32_t column;
    char *target;      // the cell's hyperlink as read: the attributes belong to it
    char *attrs;
};

// Texts are null when the file gave nothing of the kind. Attribute texts
// hold ` name="value"` pairs, escaped, ready to go into a start tag.
struct SheetKept {
    char *root_attrs;          // namespace declarations, mc:Ignorable and the like
    char *sheet_pr_attrs;      // codeName, filterMode, published, ...
    char *outline_pr_attrs;    // applyStyles, showOutlineSymbols
    char *page_setup_pr_attrs; // autoPageBreaks
    char *format_attrs;        // sheetFormatPr beyond the default sizes and levels
    char *view_attrs;          // the first sheet view beyond zoom and grid lines
    char *view_children;       // its selections, a pane that does not freeze, ...
    char *extra_views;         // further sheet views, as written
    char *frozen_pane;         // the pane that freezes, as written
    char *frozen_at;           // freeze_panes as that pane was read
    char *auto_filter_children;   // filter columns and sort state of the auto-filter
    char *loaded_auto_filter;     // auto_filter_ref as read: the children belong to it
    char *protection_attrs;
    char *print_options_attrs;
    char *page_setup_attrs;       // r:id of the printer settings, dpi, page order, ...
    LinkExtra *links;             // in document order
    uint32_t link_count;
    uint32_t link_capacity;
    uint8_t tab_selected;         // the first view selected its tab
    KeptFragment *fragments;      // in document order
    uint32_t fragment_count;
    uint32_t fragment_capacity;
};

void sheet_layout_init(SheetLayoutRecord *l);
void sheet_layout_release(SheetLayoutRecord *l);
void header_footer_release(HeaderFooterRecord *h);
void sheet_kept_free(SheetKept *k);

// The sheet's kept record, made on first use; null when memory runs out.
SheetKept *sheet_kept(SheetModel *sheet);
// Takes a copy of size bytes of text as a fragment of the slot.
int sheet_keep_fragment(SheetModel *sheet, uint8_t slot, const char *text, size_t size);
// Appends size bytes to *slot (a NUL-ended text or null). 0 or -1.
int kept_text_append(char **slot, const char *text, size_t size);
// Appends ` name="value"` with the value escaped for an attribute. 0 or -1.
int kept_attr_append(char **slot, const char *name, const char *value);

// Deep copies for a copied sheet; -1 when memory runs out, with dst
// holding what was copied so far (released by its owner).
int sheet_layout_copy(SheetLayoutRecord *dst, const SheetLayoutRecord *src);
int sheet_kept_copy(SheetKept **dst, const SheetKept *src);

// Inserts (or, with the id present, replaces) a break; keeps the order.
int page_breaks_add(PageBreakList *list, const PageBreakRecord *brk);
void page_breaks_clear(PageBreakList *list);

// What a row or column edit does to the layout: breaks move with their row
// or column (one whose row or column goes is dropped), and kept elements
// that name cells are dropped, since they would name other cells now; the
// drops are noted in wb (null: a sheet outside a workbook). -1 when memory
// runs out.
int sheet_layout_axis_edit(WorkbookModel *wb, SheetModel *sheet, bool rows, uint32_t at,
                           int64_t count);
// Drop what the first view (the auto-filter) kept beyond the model, for a
// change of freeze_panes (auto_filter_ref), noting the drop. 0 or -1.
int sheet_drop_view_children(WorkbookModel *wb, SheetModel *sheet);
int sheet_drop_filter_children(WorkbookModel *wb, SheetModel *sheet);

// Sets the outline level (0..7) and hidden flag of rows first..last
// (1-based, inclusive) and marks the summary row beside them (below, or
// above without summary_below) collapsed when they are hidden, expanded
// when not. All or nothing: -1 when memory runs out, with no row changed.
int sheet_group_rows(SheetModel *sheet, uint32_t first, uint32_t last, uint8_t level,
                     uint8_t hidden);
// The same for columns; ranges of column settings that reach into the
// group are split so the columns outside keep theirs.
int sheet_group_columns(SheetModel *sheet, uint32_t first, uint32_t last, uint8_t level,
                        uint8_t hidden);

// Whether every relationship id (r:id, r:embed, ...) the kept text names is
// one of the sheet's kept relationships.
bool kept_text_rels_bound(const char *text, size_t size, const KeptRels *rels);
// Leaves out the kept elements that name a relationship the sheet no
// longer has (a copied sheet gets only the relationships it may share;
// their drop is noted where they are left out).
void sheet_kept_drop_unbound(SheetModel *sheet);

// Keeps attrs (taken) for the link of the cell, read with that target.
int sheet_keep_link_attrs(SheetModel *sheet, uint32_t row, uint32_t column, const char *target,
                          char *attrs);
// The kept attributes of the cell's link while it still has the target
// they were read with; null otherwise. `cursor` speeds up look-ups made in
// cell order (start it at 0).
const char *sheet_link_attrs(const SheetModel *sheet, uint32_t row, uint32_t column,
                             const char *target, uint32_t *cursor);
