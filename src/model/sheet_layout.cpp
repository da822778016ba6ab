// Sheet layout records and the kept parts of the worksheet part: their
// life cycle, copies, and what row and column edits do to them.
#include "sheet_layout.h"

#include <string.h>

#include "cellref.h"
#include "workbook.h"
#include "package.h"
#include "support/mem.h"
#include "support/textbuf.h"

// Manages a sheet's layout settings and the pieces of worksheet XML held as text, from creation
// through copying and editing to release. The layout record is embedded in the SheetModel, while
// the kept record is allocated by sheet_kept on first use, so readers here test sheet->kept for
// null. Row and column edits go through sheet_layout_axis_edit, which shifts page breaks and link
// attributes and drops kept text whose cell references would go stale. Grouping works on the row
// and column records instead, adding missing ones and setting levels and flags. The copying and
// editing functions return -1 on failure, and some then leave partial results the caller still
// owns.
static constexpr uint32_t FIRST_BREAKS = 8;
static constexpr uint32_t FIRST_FRAGMENTS = 4;

// Indexed by slot number, so the order must match the SLOT_ values. A name left out would leave a
// null entry at the end, which the search in sheet_slot_of would pass to strcmp.
static const char *const SLOT_NAMES[SLOT_COUNT] = {
    nullptr, "sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols", "sheetData",
    "sheetCalcPr", "sheetProtection", "protectedRanges", "scenarios", "autoFilter",
    "sortState", "dataConsolidate", "customSheetViews", "mergeCells", "phoneticPr",
    "conditionalFormatting", "dataValidations", "hyperlinks", "printOptions", "pageMargins",
    "pageSetup", "headerFooter", "rowBreaks", "colBreaks", "customProperties", "cellWatches",
    "ignoredErrors", "smartTags", "drawing", "legacyDrawing", "legacyDrawingHF", "drawingHF",
    "picture", "oleObjects", "controls", "webPublishItems", "tableParts", "extLst",
};

uint8_t sheet_slot_of(const char *name) {
    // Starts at 1 because entry 0 is null and strcmp needs a string.
    for (uint8_t k = 1; k < SLOT_COUNT; k++)
        if (strcmp(SLOT_NAMES[k], name) == 0) return k;
    return SLOT_NONE;
}

// Decides which fragments sheet_layout_axis_edit throws away. Their text is not rewritten by that
// edit, so a slot that names cells but is missing here would keep pointing at the old positions.
bool sheet_slot_names_cells(uint8_t slot) {
    switch (slot) {
    case SLOT_PROTECTED_RANGES:
    case SLOT_SCENARIOS:
    case SLOT_SORT_STATE:
    case SLOT_DATA_CONSOLIDATE:
    case SLOT_CUSTOM_SHEET_VIEWS:
    case SLOT_CELL_WATCHES:
    case SLOT_IGNORED_ERRORS:
    case SLOT_SMART_TAGS:
    case SLOT_EXT_LST:  // newer conditional formats, validations and sparklines
        return true;
    default:
        return false;
    }
}

void sheet_layout_init(SheetLayoutRecord *l) {
    memset(l, 0, sizeof *l);
    // These four flags are on by default, so zeroing alone would not give the default layout.
    l->header_footer.scale_with_doc = 1;
    l->header_footer.align_with_margins = 1;
    l->summary_below = 1;
    l->summary_right = 1;
}

// Frees the texts but not the record, which is embedded in the layout. The pointers are nulled so
// that a second release frees nothing twice.
void header_footer_release(HeaderFooterRecord *h) {
    char **texts[] = {&h->odd_header,  &h->odd_footer,   &h->even_header,
                      &h->even_footer, &h->first_header, &h->first_footer};
    for (char **t : texts) {
        free(*t);
        *t = nullptr;
    }
}

void page_breaks_clear(PageBreakList *list) {
    free(list->items);
    list->items = nullptr;
    list->count = list->capacity = 0;
}

void sheet_layout_release(SheetLayoutRecord *l) {
    header_footer_release(&l->header_footer);
    page_breaks_clear(&l->row_breaks);
    page_breaks_clear(&l->col_breaks);
}

// Also takes the half-filled record a failed sheet_kept_copy leaves behind, since unset pointers
// are null and the counts cover only entries that were started. A new owned text field has to be
// added both here and to the copy.
void sheet_kept_free(SheetKept *k) {
    if (!k) return;
    char *texts[] = {k->root_attrs,       k->sheet_pr_attrs,   k->outline_pr_attrs,
                     k->page_setup_pr_attrs, k->format_attrs,  k->view_attrs,
                     k->view_children,    k->extra_views,      k->frozen_pane, k->frozen_at,
                     k->auto_filter_children, k->loaded_auto_filter, k->protection_attrs,
                     k->print_options_attrs, k->page_setup_attrs};
    for (char *t : texts) free(t);
    for (uint32_t i = 0; i < k->fragment_count; i++) free(k->fragments[i].text);
    free(k->fragments);
    for (uint32_t i = 0; i < k->link_count; i++) {
        free(k->links[i].target);
        free(k->links[i].attrs);
    }
    free(k->links);
    free(k);
}

// Returns the sheet's kept record, creating a zeroed one if needed. Null means memory ran out; the
// sheet stays without a record and a later call tries again.
SheetKept *sheet_kept(SheetModel *sheet) {
    if (!sheet->kept) sheet->kept = (SheetKept *)calloc(1, sizeof(SheetKept));
    return sheet->kept;
}

int sheet_keep_fragment(SheetModel *sheet, uint8_t slot, const char *text, size_t size) {
    if (size > UINT32_MAX) return -1;
    SheetKept *k = sheet_kept(sheet);
    // Room is reserved before the text is copied, and the count rises only when both have worked.
    // A failure may leave spare capacity but no new entry.
    if (!k || array_reserve_one(&k->fragments, k->fragment_count, &k->fragment_capacity,
                                FIRST_FRAGMENTS) < 0)
        return -1;
    char *copy = text_copy_n(text, size);
    if (!copy) return -1;
    KeptFragment *f = &k->fragments[k->fragment_count++];
    f->text = copy;
    f->size = (uint32_t)size;
    f->slot = slot;
    return 0;
}

// Appends to an owned string, treating a null slot as empty: "ab" plus 3 bytes reallocates to 2 +
// 3 + 1 = 6 bytes. On failure the slot keeps its old string. The text must not point into the
// slot's own string, because realloc may move it.
int kept_text_append(char **slot, const char *text, size_t size) {
    size_t old = *slot ? strlen(*slot) : 0;
    // Keeps old + size + 1 from wrapping round to a small allocation.
    if (size > SIZE_MAX - old - 1) return -1;
    char *p = (char *)realloc(*slot, old + size + 1);
    if (!p) return -1;
    if (size) memcpy(p + old, text, size);
    p[old + size] = '\0';
    *slot = p;
    return 0;
}

int kept_attr_append(char **slot, const char *name, const char *value) {
    TextBuf b = {};
    textbuf_append_attr(&b, name, value);
    // The attribute is built in a buffer of its own first, so one that could not be completed
    // never reaches the slot.
    int rc = b.failed ? -1 : kept_text_append(slot, b.data, b.length);
    textbuf_free(&b);
    return rc;
}

// A null source is a success that yields null; -1 means only that a copy was wanted and could not
// be made. The destination is overwritten without being freed.
static int dup_text(char **dst, const char *src) {
    *dst = nullptr;
    return src && !(*dst = text_copy(src)) ? -1 : 0;
}

static int copy_breaks(PageBreakList *d, const PageBreakList *s) {
    // After the struct assignment in sheet_layout_copy, d still points at the source's items.
    // Clearing it before any return keeps the two lists from sharing, and later freeing, one
    // array.
    d->items = nullptr;
    d->count = d->capacity = 0;
    if (!s->count) return 0;
    d->items = (PageBreakRecord *)malloc((size_t)s->count * sizeof *d->items);
    if (!d->items) return -1;
    memcpy(d->items, s->items, (size_t)s->count * sizeof *d->items);
    d->count = d->capacity = s->count;
    return 0;
}

int sheet_layout_copy(SheetLayoutRecord *d, const SheetLayoutRecord *s) {
    *d = *s;
    const HeaderFooterRecord *h = &s->header_footer;
    HeaderFooterRecord *o = &d->header_footer;
    // The | operator evaluates each operand where || would stop at the first failure. That matters
    // because d starts as a shallow copy: a skipped field would still point at the source's text.
    // After -1, d therefore holds only its own copies and nulls, and can be passed to
    // sheet_layout_release.
    int failed = dup_text(&o->odd_header, h->odd_header) | dup_text(&o->odd_footer, h->odd_footer) |
                 dup_text(&o->even_header, h->even_header) |
                 dup_text(&o->even_footer, h->even_footer) |
                 dup_text(&o->first_header, h->first_header) |
                 dup_text(&o->first_footer, h->first_footer);
    failed |= copy_breaks(&d->row_breaks, &s->row_breaks);
    failed |= copy_breaks(&d->col_breaks, &s->col_breaks);
    return failed ? -1 : 0;
}

// Hands the new record to *dst before filling it, so after -1 the caller may find a partial copy
// there and must free it with sheet_kept_free.
int sheet_kept_copy(SheetKept **dst, const SheetKept *s) {
    *dst = nullptr;
    if (!s) return 0;
    SheetKept *k = (SheetKept *)calloc(1, sizeof(SheetKept));
    if (!k) return -1;
    *dst = k;
    int failed = dup_text(&k->root_attrs, s->root_attrs) |
                 dup_text(&k->sheet_pr_attrs, s->sheet_pr_attrs) |
                 dup_text(&k->outline_pr_attrs, s->outline_pr_attrs) |
                 dup_text(&k->page_setup_pr_attrs, s->page_setup_pr_attrs) |
                 dup_text(&k->format_attrs, s->format_attrs) |
                 dup_text(&k->view_attrs, s->view_attrs) |
                 dup_text(&k->view_children, s->view_children) |
                 dup_text(&k->extra_views, s->extra_views) |
                 dup_text(&k->frozen_pane, s->frozen_pane) | dup_text(&k->frozen_at, s->frozen_at) |
                 dup_text(&k->auto_filter_children, s->auto_filter_children) |
                 dup_text(&k->loaded_auto_filter, s->loaded_auto_filter) |
                 dup_text(&k->protection_attrs, s->protection_attrs) |
                 dup_text(&k->print_options_attrs, s->print_options_attrs) |
                 dup_text(&k->page_setup_attrs, s->page_setup_attrs);
    if (failed) return -1;
    k->tab_selected = s->tab_selected;
    if (s->link_count) {
        k->links = (LinkExtra *)calloc(s->link_count, sizeof *k->links);
        if (!k->links) return -1;
        k->link_capacity = s->link_count;
        for (uint32_t i = 0; i < s->link_count; i++) {
            const LinkExtra *o = &s->links[i];
            LinkExtra *c = &k->links[i];
            // Counted before its texts are copied, so that if the second copy fails, the first is
            // still reached when the record is freed. The zeroed array makes the uncopied pointer
            // null.
            k->link_count = i + 1;
            c->row = o->row;
            c->column = o->column;
            if (dup_text(&c->target, o->target) < 0 || dup_text(&c->attrs, o->attrs) < 0)
                return -1;
        }
    }
    if (!s->fragment_count) return 0;
    k->fragments = (KeptFragment *)calloc(s->fragment_count, sizeof *k->fragments);
    if (!k->fragments) return -1;
    k->fragment_capacity = s->fragment_count;
    for (uint32_t i = 0; i < s->fragment_count; i++) {
        const KeptFragment *f = &s->fragments[i];
        char *text = text_copy_n(f->text, f->size);
        if (!text) return -1;
        k->fragments[i] = {text, f->size, f->slot};
        // The fragment is complete at this point, so the count covers only entries with a text of
        // their own.
        k->fragment_count = i + 1;
    }
    return 0;
}

// Keeps the list ascending by id with no duplicates. The search finds the first id not below the
// new one: with 5, 10 and 20, adding 12 gives position 2 and moves only 20, while adding 10
// replaces the existing break.
int page_breaks_add(PageBreakList *list, const PageBreakRecord *brk) {
    uint32_t lo = 0, hi = list->count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (list->items[mid].id < brk->id) lo = mid + 1;
        else hi = mid;
    }
    if (lo < list->count && list->items[lo].id == brk->id) {
        list->items[lo] = *brk;
        return 0;
    }
    if (array_reserve_one(&list->items, list->count, &list->capacity, FIRST_BREAKS) < 0)
        return -1;
    memmove(&list->items[lo + 1], &list->items[lo],
            (size_t)(list->count - lo) * sizeof *list->items);
    list->items[lo] = *brk;
    list->count++;
    return 0;
}

// A break follows its row (column): it moves when that row moves and goes
// with it when it is deleted.
static void shift_breaks(PageBreakList *list, uint32_t at, int64_t count, uint32_t limit) {
    uint32_t k = 0;
    for (uint32_t i = 0; i < list->count; i++) {
        PageBreakRecord b = list->items[i];
        // An id is one more than the zero-based row before the break, so id 10 goes with row 9.
        // Inserting 2 rows at 5 makes that row 11 and the id 12.
        int64_t last = (int64_t)b.id - 1;  // zero-based row before the break
        if (count > 0) {
            if (last >= (int64_t)at) last += count;
        } else if (last >= (int64_t)at) {
            // The deleted span is [at, end). With at 5 and count -3, end is 8: id 7 (row 6) is
            // dropped, while id 10 (row 9) moves to row 6 and becomes id 7. Surviving breaks keep
            // their order, so the list stays sorted.
            int64_t end = (int64_t)at - count;
            if (last < end) continue;
            last += count;
        }
        // A break after the last row of the sheet breaks nothing.
        if (last < 0 || last + 1 >= (int64_t)limit) continue;
        b.id = (uint32_t)(last + 1);
        list->items[k++] = b;
    }
    list->count = k;
}

// The text is gone even when recording the note fails, so a negative result does not mean the
// selection was kept. With a null wb the drop is silent.
int sheet_drop_view_children(WorkbookModel *wb, SheetModel *sheet) {
    SheetKept *k = sheet->kept;
    if (!k || !k->view_children) return 0;
    free(k->view_children);
    k->view_children = nullptr;
    return wb ? workbook_note_drop(wb, "sheet view selection",
                                   "the selection and panes of sheet '%s' were dropped: its "
                                   "frozen panes changed",
                                   sheet->name ? sheet->name : "")
              : 0;
}

int sheet_drop_filter_children(WorkbookModel *wb, SheetModel *sheet) {
    SheetKept *k = sheet->kept;
    if (!k || !k->auto_filter_children) return 0;
    // The criteria and the range they were loaded with are dropped as a pair, since
    // loaded_auto_filter serves only to tell whether the criteria still fit the sheet's filter.
    free(k->auto_filter_children);
    free(k->loaded_auto_filter);
    k->auto_filter_children = k->loaded_auto_filter = nullptr;
    return wb ? workbook_note_drop(wb, "auto-filter criteria",
                                   "the filter criteria and sort state of sheet '%s' were "
                                   "dropped: its auto-filter range changed",
                                   sheet->name ? sheet->name : "")
              : 0;
}

// Takes a zero-based position and a signed count: positive inserts, negative deletes. A -1 can
// come after the breaks, links or fragments have already changed, so it does not mean the sheet is
// untouched.
int sheet_layout_axis_edit(WorkbookModel *wb, SheetModel *sheet, bool rows, uint32_t at,
                           int64_t count) {
    if (count == 0) return 0;
    SheetLayoutRecord *l = &sheet->layout;
    shift_breaks(rows ? &l->row_breaks : &l->col_breaks, at, count,
                 rows ? MAX_ROWS : MAX_COLUMNS);
    SheetKept *k = sheet->kept;
    if (!k) return 0;
    // Filter columns count from the filter's first column, so the rows of the
    // moved filter still hold them; a sort state names its rows and does not.
    if (k->auto_filter_children) {
        // Expects auto_filter_ref to hold the range as already moved by the edit. Compared with
        // the range from before the move, the criteria would look unaffected and stay tied to the
        // old rows.
        bool same = k->loaded_auto_filter && sheet->auto_filter_ref &&
                    strcmp(k->loaded_auto_filter, sheet->auto_filter_ref) == 0;
        // Criteria without a ref= survive a row edit and are tied to the filter's new range.
        // Column edits that change the range, and criteria that name cells, lead to a drop
        // instead.
        if (rows && !same && !strstr(k->auto_filter_children, "ref=")) {
            if (text_replace(&k->loaded_auto_filter, sheet->auto_filter_ref) < 0) return -1;
        } else if (!same && sheet_drop_filter_children(wb, sheet) < 0) {
            return -1;
        }
    }
    // Link attributes move with their cell, and go with it.
    uint32_t kept_links = 0;
    uint32_t limit = rows ? MAX_ROWS : MAX_COLUMNS;
    // Compacts the array in place, keeping the order that sheet_link_attrs profits from. Entries
    // that go must free their texts here, because they fall outside the new count.
    for (uint32_t i = 0; i < k->link_count; i++) {
        LinkExtra e = k->links[i];
        int64_t pos = rows ? e.row : e.column;
        bool gone = false;
        if (count > 0) {
            if (pos >= (int64_t)at) pos += count;
            gone = pos >= (int64_t)limit;
        } else if (pos >= (int64_t)at) {
            // Tested against the old position, before the shift. Deleting 3 rows at 5 removes
            // links in rows 5 to 7, and a link in row 9 moves to row 6.
            gone = pos < (int64_t)at - count;
            pos += count;
        }
        if (gone) {
            free(e.target);
            free(e.attrs);
            continue;
        }
        if (rows) e.row = (uint32_t)pos;
        else e.column = (uint32_t)pos;
        k->links[kept_links++] = e;
    }
    k->link_count = kept_links;
    uint32_t dropped = 0, w = 0;
    for (uint32_t i = 0; i < k->fragment_count; i++) {
        KeptFragment f = k->fragments[i];
        // These fragments go on any insertion or deletion, even one beyond the cells they name,
        // because their text is not examined here.
        if (sheet_slot_names_cells(f.slot)) {
            free(f.text);
            dropped++;
            continue;
        }
        k->fragments[w++] = f;
    }
    k->fragment_count = w;
    if (dropped && wb &&
        workbook_note_drop(wb, "sheet elements naming cells",
                           "%u element%s of sheet '%s' that name cells (ignored errors, "
                           "protected ranges, newer conditional formats, ...) were dropped: "
                           "%s were %s",
                           dropped, dropped == 1 ? "" : "s", sheet->name ? sheet->name : "",
                           rows ? "rows" : "columns", count > 0 ? "inserted" : "deleted") < 0)
        return -1;
    return 0;
}

// Row settings ascend until one is added below an earlier one.
static RowRecord *find_row(SheetModel *sheet, uint32_t row) {
    // Binary search is right only while the records ascend; once rows_unordered is set, each
    // record has to be looked at. The returned pointer goes into sheet->rows, so it is lost when
    // that array is reallocated.
    if (!sheet->rows_unordered) {
        uint32_t lo = 0, hi = sheet->row_count;
        while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            if (sheet->rows[mid].row < (int32_t)row) lo = mid + 1;
            else hi = mid;
        }
        return lo < sheet->row_count && sheet->rows[lo].row == (int32_t)row ? &sheet->rows[lo]
                                                                            : nullptr;
    }
    for (uint32_t i = 0; i < sheet->row_count; i++)
        if (sheet->rows[i].row == (int32_t)row) return &sheet->rows[i];
    return nullptr;
}

int sheet_group_rows(SheetModel *sheet, uint32_t first, uint32_t last, uint8_t level,
                     uint8_t hidden) {
    // Rows are one-based here. Grouping 3 to 5 puts the summary at 6, or at 2 when summaries sit
    // above. A group starting at row 1 with its summary above gets 0, and one ending at the last
    // row with it below gets MAX_ROWS + 1; has_summary rejects both.
    uint32_t summary = sheet->layout.summary_below ? last + 1 : first - 1;
    bool has_summary = summary >= 1 && summary <= MAX_ROWS;
    // Room for every record the group may add, so that nothing below fails
    // half way: rows without a record of their own get one.
    uint64_t missing = 0;
    for (uint32_t r = first; r <= last; r++) missing += !find_row(sheet, r);
    if (has_summary && !find_row(sheet, summary)) missing++;
    uint64_t need = (uint64_t)sheet->row_count + missing;
    if (need > UINT32_MAX) return -1;
    if (need > sheet->row_capacity) {
        void *p = realloc(sheet->rows, (size_t)need * sizeof(RowRecord));
        if (!p) return -1;
        sheet->rows = (RowRecord *)p;
        sheet->row_capacity = (uint32_t)need;
    }
    for (uint32_t r = first; r <= last; r++) {
        RowRecord *rec = find_row(sheet, r);
        if (!rec) {
            sheet_set_row(sheet, (int32_t)r, 0, 0, 0.0);  // room made above
            // Relies on sheet_set_row having appended the record at the end of the array.
            rec = &sheet->rows[sheet->row_count - 1];
        }
        // The level replaces the old one rather than adding to it, so an inner group must be
        // applied after the group around it.
        rec->outline_level = level;
        rec->hidden = hidden;
    }
    if (has_summary) {
        RowRecord *rec = find_row(sheet, summary);
        if (!rec) {
            sheet_set_row(sheet, (int32_t)summary, 0, 0, 0.0);
            rec = &sheet->rows[sheet->row_count - 1];
        }
        // Follows the hidden flag both ways, so regrouping the rows as visible also clears the
        // mark on the summary row.
        rec->collapsed = hidden;
    }
    return 0;
}

// Appends to out the record c cut to [lo, hi], with the group's settings
// when it lies inside the group.
static void put_piece(ColumnRecord *out, uint32_t *n, const ColumnRecord *c, uint32_t lo,
                      uint32_t hi) {
    // Only the limits change here. The group's level and flags are set in sheet_group_columns once
    // all pieces exist.
    ColumnRecord piece = *c;
    piece.min = (uint16_t)lo;
    piece.max = (uint16_t)hi;
    out[(*n)++] = piece;
}

// Builds a complete new array and swaps it in at the end, so running out of memory leaves the old
// column records untouched.
int sheet_group_columns(SheetModel *sheet, uint32_t first, uint32_t last, uint8_t level,
                        uint8_t hidden) {
    uint32_t summary = sheet->layout.summary_right ? last + 1 : first - 1;
    bool has_summary = summary >= 1 && summary <= MAX_COLUMNS;
    // The group's edges and the summary column cut each old record in at
    // most four pieces; the gaps between records inside the group add at
    // most one record per old record and one more, the summary column one.
    uint64_t cap = (uint64_t)sheet->column_count * 5 + 2;
    if (cap > UINT32_MAX) return -1;
    ColumnRecord *out = (ColumnRecord *)malloc((size_t)cap * sizeof *out);
    // Indexed by one-based column. The loop over the group reads up to last + 1, which is
    // MAX_COLUMNS + 1 for a group ending at the last column, hence the two extra bytes.
    uint8_t *covered = (uint8_t *)calloc((size_t)MAX_COLUMNS + 2, 1);
    if (!out || !covered) {
        free(out);
        free(covered);
        return -1;
    }
    uint32_t n = 0;
    // Split every record at the group's edges and at the summary column.
    for (uint32_t i = 0; i < sheet->column_count; i++) {
        const ColumnRecord *c = &sheet->columns[i];
        // A record whose max lies below its min is taken as covering its first column only.
        uint32_t lo = c->min, hi = c->max < c->min ? c->min : c->max;
        if (lo < 1) continue;
        // Each cut is the first column of a new piece. For a record 1 to 10, group 3 to 5 and
        // summary 6, the cuts 3, 6 and 7 give 1-2, 3-5, 6-6 and 7-10. A 0 cuts nothing, as start
        // is at least 1.
        uint32_t cuts[4] = {first, last + 1, has_summary ? summary : 0,
                            has_summary ? summary + 1 : 0};
        uint32_t start = lo;
        while (start <= hi) {
            uint32_t end = hi;
            for (uint32_t cut : cuts)
                if (cut > start && cut <= end) end = cut - 1;
            put_piece(out, &n, c, start, end);
            start = end + 1;
        }
    }
    for (uint32_t k = 0; k < n; k++)
        for (uint32_t col = out[k].min; col <= out[k].max; col++) covered[col] = 1;
    // Columns of the group (and the summary column) without a record get one.
    uint32_t base = n;
    for (uint32_t col = first; col <= last + 1; col++) {
        bool want = col <= last || (has_summary && col == summary && summary == last + 1);
        if (!want || covered[col]) continue;
        // Neighbouring gaps share one blank record, but only one made in this loop: n > base keeps
        // a gap from widening a piece of an old record and taking on its settings. The summary
        // column stays separate because it gets its own flag.
        if (n > base && out[n - 1].max == col - 1 && col <= last) {
            out[n - 1].max = (uint16_t)col;
            continue;
        }
        ColumnRecord blank = {};
        put_piece(out, &n, &blank, col, col);
    }
    // A summary to the left lies outside the loop above, so its missing record is added here.
    if (has_summary && summary == first - 1 && !covered[summary]) {
        ColumnRecord blank = {};
        put_piece(out, &n, &blank, summary, summary);
    }
    free(covered);
    for (uint32_t k = 0; k < n; k++) {
        ColumnRecord *c = &out[k];
        // After the split no piece crosses an edge of the group, so testing its two ends is
        // enough.
        if (c->min >= first && c->max <= last) {
            c->outline_level = level;
            c->hidden = hidden;
        } else if (has_summary && c->min == summary && c->max == summary) {
            c->collapsed = hidden;
        }
    }
    // Blank records were appended after the old ones and may belong before them. An old record for
    // column 5 with a new group 2 to 3 gives 5, 2-3, 4, which sets the flag.
    uint8_t unordered = 0;
    for (uint32_t k = 1; k < n; k++)
        if (out[k].min <= out[k - 1].min) unordered = 1;
    free(sheet->columns);
    sheet->columns = out;
    sheet->column_count = n;
    sheet->column_capacity = (uint32_t)cap;
    sheet->columns_unordered = unordered;
    return 0;
}

// Tells whether each r: attribute in the text names a relationship found in rels. In `
// r:id="rId3"` the value rId3 is looked up. Text without such attributes passes, while an unclosed
// value or an id of 64 bytes or more counts as unbound.
bool kept_text_rels_bound(const char *text, size_t size, const KeptRels *rels) {
    const char *end = text + size;
    for (const char *p = text; p + 3 < end; p++) {
        // ` r:name="value"`: an attribute in the relationships namespace,
        // which the saved root binds to r.
        if (p[0] != ' ' || p[1] != 'r' || p[2] != ':') continue;
        const char *q = p + 3;
        while (q < end && *q != '=' && *q != ' ' && *q != '>') q++;
        if (q + 1 >= end || *q != '=' || (q[1] != '"' && q[1] != '\'')) continue;
        char quote = q[1];
        const char *v = q + 2, *w = v;
        while (w < end && *w != quote) w++;
        if (w >= end) return false;
        char id[64];
        size_t n = (size_t)(w - v);
        if (n >= sizeof id) return false;
        memcpy(id, v, n);
        id[n] = '\0';
        if (!kept_rels_find(rels, id)) return false;
        // Resumes at the closing quote, so nothing inside the value is taken for another
        // attribute.
        p = w;
    }
    return true;
}

// Removes whole fragments, since one unresolved id is enough to make the element refer to nothing.
// The others keep their order.
void sheet_kept_drop_unbound(SheetModel *sheet) {
    SheetKept *k = sheet->kept;
    if (!k) return;
    uint32_t w = 0;
    for (uint32_t i = 0; i < k->fragment_count; i++) {
        KeptFragment f = k->fragments[i];
        if (!kept_text_rels_bound(f.text, f.size, &sheet->kept_rels)) {
            free(f.text);
            continue;
        }
        k->fragments[w++] = f;
    }
    k->fragment_count = w;
}

// Takes over attrs in either outcome, freeing it on failure, so the caller must not free or use it
// after -1. The target is copied and stays the caller's.
int sheet_keep_link_attrs(SheetModel *sheet, uint32_t row, uint32_t column, const char *target,
                          char *attrs) {
    SheetKept *k = sheet_kept(sheet);
    char *copy = target ? text_copy(target) : nullptr;
    if (!k || (target && !copy) ||
        array_reserve_one(&k->links, k->link_count, &k->link_capacity, 8) < 0) {
        free(copy);
        free(attrs);
        return -1;
    }
    k->links[k->link_count++] = {row, column, copy, attrs};
    return 0;
}

// Returns attributes still owned by the sheet, or null. The search starts at the cursor and wraps
// round, so asking in stored order finds each link at the first try. The first entry for the cell
// decides: if its target differs from the one given, the result is null and the cursor still moves
// past it.
const char *sheet_link_attrs(const SheetModel *sheet, uint32_t row, uint32_t column,
                             const char *target, uint32_t *cursor) {
    const SheetKept *k = sheet->kept;
    if (!k || !k->link_count || !target) return nullptr;
    for (uint32_t n = 0; n < k->link_count; n++) {
        uint32_t i = (*cursor + n) % k->link_count;
        const LinkExtra *e = &k->links[i];
        if (e->row != row || e->column != column) continue;
        *cursor = i + 1;
        return e->target && strcmp(e->target, target) == 0 ? e->attrs : nullptr;
    }
    return nullptr;
}
