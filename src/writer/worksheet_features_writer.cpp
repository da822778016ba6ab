// The worksheet's feature elements around the cell data: properties, view
// and columns before it; protection, filter, merges, conditional formats,
// validations, hyperlinks and page setup after it.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "writer.h"
#include "../model/cellref.h"

// Kept attribute text, already escaped, goes into a start tag as it is.
static inline void kept_attrs(XmlBuffer *b, const SheetModel *sheet, char *SheetKept::*slot) {
    if (sheet->kept && sheet->kept->*slot) xmlbuf_append_str(b, sheet->kept->*slot);
}

static inline const char *kept_text(const SheetModel *sheet, char *SheetKept::*slot) {
    return sheet->kept ? sheet->kept->*slot : nullptr;
}

void write_kept_through(XmlBuffer *b, const SheetModel *sheet, uint8_t *done, uint8_t slot) {
    const SheetKept *k = sheet->kept;
    if (k && k->fragment_count) {
        for (uint32_t s = (uint32_t)*done + 1; s <= slot; s++)
            for (uint32_t i = 0; i < k->fragment_count; i++) {
                const KeptFragment *f = &k->fragments[i];
                // An element naming a relationship the save does not write
                // would make the part invalid.
                if (f->slot == s && kept_text_rels_bound(f->text, f->size, &sheet->kept_rels))
                    xmlbuf_append(b, f->text, f->size);
            }
    }
    if (slot > *done) *done = slot;
}

// The tab colour and the fit-to-page flag both live in the sheet properties:
// the worksheet schema has no fitToPage on pageSetup, and spreadsheet
// programs ignore it there.
void write_sheet_pr(XmlBuffer *b, const SheetModel *sheet) {
    int fit = sheet->page.has_page_setup && sheet->page.fit_to_page;
    const SheetLayoutRecord *l = &sheet->layout;
    const char *attrs = kept_text(sheet, &SheetKept::sheet_pr_attrs);
    const char *outline_attrs = kept_text(sheet, &SheetKept::outline_pr_attrs);
    const char *setup_attrs = kept_text(sheet, &SheetKept::page_setup_pr_attrs);
    int outline = l->has_outline_pr || !l->summary_below || !l->summary_right || outline_attrs;
    if (sheet->tab_color[0] == '\0' && !fit && !attrs && !outline && !setup_attrs) return;
    LIT(b, "<sheetPr");
    if (attrs) xmlbuf_append_str(b, attrs);
    LIT(b, ">");
    if (sheet->tab_color[0] != '\0') {
        char color[sizeof sheet->tab_color + 1];
        memcpy(color, sheet->tab_color, sizeof sheet->tab_color);
        color[sizeof sheet->tab_color] = '\0';  // the field need not hold a NUL
        ColorRecord c;
        if (color_text_is_rgb(color) || color_from_text(color, &c) < 0) {
            LIT(b, "<tabColor rgb=\"");
            xmlbuf_append_escaped_attr(b, color);
            LIT(b, "\"/>");
        } else {
            append_color(b, "tabColor", &c);
        }
    }
    if (outline) {
        LIT(b, "<outlinePr");
        if (!l->summary_below) LIT(b, " summaryBelow=\"0\"");
        if (!l->summary_right) LIT(b, " summaryRight=\"0\"");
        if (outline_attrs) xmlbuf_append_str(b, outline_attrs);
        LIT(b, "/>");
    }
    if (fit || setup_attrs) {
        LIT(b, "<pageSetUpPr");
        if (setup_attrs) xmlbuf_append_str(b, setup_attrs);
        if (fit) LIT(b, " fitToPage=\"1\"");
        LIT(b, "/>");
    }
    LIT(b, "</sheetPr>");
}

static inline int ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
static inline int ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The pane's split comes from its top-left cell: the columns and rows
// before that cell stay frozen. The text is not checked on the way in, so
// only a reference at its start counts, and one past the grid splits
// nothing.
static void write_pane(XmlBuffer *b, const char *ref) {
    size_t n = 0;
    if (ref[n] == '$') n++;
    while (ascii_letter(ref[n])) n++;
    if (ref[n] == '$') n++;
    while (ascii_digit(ref[n])) n++;
    RefPart part;
    uint32_t x = 0, y = 0;
    if (n && cellref_parse_part(ref, n, CELLREF_ANY_CASE | CELLREF_DOLLAR, &part) == CELLREF_OK) {
        if (part.has_column) x = part.column;
        if (part.has_row) y = part.row;
    }
    LIT(b, "<pane");
    if (x) {
        LIT(b, " xSplit=\"");
        xmlbuf_append_uint(b, x);
        LIT(b, "\"");
    }
    if (y) {
        LIT(b, " ySplit=\"");
        xmlbuf_append_uint(b, y);
        LIT(b, "\"");
    }
    LIT(b, " topLeftCell=\"");
    xmlbuf_append_escaped_attr(b, ref);
    LIT(b, "\" activePane=\"bottomLeft\" state=\"frozen\"/>");
}

// The first view is the sheet's; its other attributes and children, and
// any further views, are written as the file gave them. Kept children are
// dropped (and the drop noted) when freeze_panes changes. A tab the file
// selected stays selected only on the sheet that opens: a second selected
// tab would group the two sheets, and edits would go to both.
void write_sheet_views(XmlBuffer *b, const SheetModel *sheet, int opens) {
    const char *attrs = kept_text(sheet, &SheetKept::view_attrs);
    LIT(b, "<sheetViews><sheetView");
    if (opens && sheet->kept && sheet->kept->tab_selected) LIT(b, " tabSelected=\"1\"");
    if (sheet->show_gridlines == 0) LIT(b, " showGridLines=\"0\"");
    if (sheet->zoom_scale > 0 && sheet->zoom_scale != 100) {
        LIT(b, " zoomScale=\"");
        xmlbuf_append_uint(b, (uint32_t)sheet->zoom_scale);
        LIT(b, "\"");
    }
    if (attrs) xmlbuf_append_str(b, attrs);
    if (!attrs || !strstr(attrs, " workbookViewId=\"")) LIT(b, " workbookViewId=\"0\"");
    LIT(b, ">");
    const SheetKept *k = sheet->kept;
    if (k && k->frozen_pane && k->frozen_at && sheet->freeze_panes &&
        strcmp(k->frozen_at, sheet->freeze_panes) == 0)
        xmlbuf_append_str(b, k->frozen_pane);  // as read: its active pane among them
    else if (sheet->freeze_panes)
        write_pane(b, sheet->freeze_panes);
    kept_attrs(b, sheet, &SheetKept::view_children);
    LIT(b, "</sheetView>");
    kept_attrs(b, sheet, &SheetKept::extra_views);
    LIT(b, "</sheetViews>");
}

// The outline levels are the highest the rows and columns hold, which the
// application needs to draw the outline's buttons.
void write_sheet_format(XmlBuffer *b, const SheetModel *sheet) {
    const SheetLayoutRecord *l = &sheet->layout;
    uint32_t row_level = 0, column_level = 0;
    for (uint32_t i = 0; i < sheet->row_count; i++)
        if (sheet->rows[i].outline_level > row_level) row_level = sheet->rows[i].outline_level;
    for (uint32_t i = 0; i < sheet->column_count; i++)
        if (sheet->columns[i].outline_level > column_level)
            column_level = sheet->columns[i].outline_level;
    const char *attrs = kept_text(sheet, &SheetKept::format_attrs);
    if (!attrs && !(l->default_row_height > 0) && !(l->default_column_width > 0) && !row_level &&
        !column_level)
        return;
    LIT(b, "<sheetFormatPr");
    if (attrs) xmlbuf_append_str(b, attrs);
    if (l->default_column_width > 0 && isfinite(l->default_column_width)) {
        LIT(b, " defaultColWidth=\"");
        xmlbuf_append_double(b, l->default_column_width);
        LIT(b, "\"");
    }
    // Required; 15 points is the application's default for its default font.
    LIT(b, " defaultRowHeight=\"");
    xmlbuf_append_double(b, l->default_row_height > 0 && isfinite(l->default_row_height)
                                ? l->default_row_height
                                : 15.0);
    LIT(b, "\"");
    if (row_level) {
        LIT(b, " outlineLevelRow=\"");
        xmlbuf_append_uint(b, row_level);
        LIT(b, "\"");
    }
    if (column_level) {
        LIT(b, " outlineLevelCol=\"");
        xmlbuf_append_uint(b, column_level);
        LIT(b, "\"");
    }
    LIT(b, "/>");
}

static void write_col(XmlBuffer *b, uint32_t min, uint32_t max, const ColumnRecord *c,
                      uint32_t xf_count) {
    LIT(b, "<col min=\"");
    xmlbuf_append_uint(b, min);
    LIT(b, "\" max=\"");
    xmlbuf_append_uint(b, max);
    // A width that is not a finite number counts as not set; a custom width
    // of 0 (a hidden column as some producers write it) is a width.
    if ((c->width > 0 && isfinite(c->width)) || (c->custom_width && c->width == 0.0)) {
        LIT(b, "\" width=\"");
        xmlbuf_append_double(b, c->width);
    }
    if (c->style && c->style < xf_count) {
        LIT(b, "\" style=\"");
        xmlbuf_append_uint(b, c->style);
    }
    if (c->custom_width) LIT(b, "\" customWidth=\"1");
    if (c->best_fit) LIT(b, "\" bestFit=\"1");
    if (c->hidden) LIT(b, "\" hidden=\"1");
    if (c->outline_level) {
        LIT(b, "\" outlineLevel=\"");
        xmlbuf_append_uint(b, c->outline_level > 7 ? 7 : c->outline_level);
    }
    if (c->collapsed) LIT(b, "\" collapsed=\"1");
    LIT(b, "\"/>");
}

static inline int columns_are_disjoint_ascending(const SheetModel *sheet) {
    uint32_t last = 0;
    for (uint32_t i = 0; i < sheet->column_count; i++) {
        const ColumnRecord *c = &sheet->columns[i];
        if (c->min <= last || c->max < c->min) return 0;
        last = c->max;
    }
    return 1;
}

// Spreadsheet programs reject a part whose column ranges are out of order or
// overlap, and the model holds both: settings made in any order, and single
// columns set inside a range read from a file. Each column then takes its
// settings from the last record that covers it, and runs of columns with the
// same record are written as one range, in column order.
static void write_cols_resolved(XmlBuffer *b, const SheetModel *sheet, uint32_t xf_count) {
    const uint32_t NONE = UINT32_MAX;
    const uint32_t slots = (uint32_t)UINT16_MAX + 2;  // columns 1..65535 and a sentinel
    uint32_t *owner = (uint32_t *)malloc((size_t)slots * sizeof *owner);
    uint32_t *next_free = (uint32_t *)malloc((size_t)slots * sizeof *next_free);
    if (!owner || !next_free) {
        free(owner);
        free(next_free);
        b->failed = 1;
        return;
    }
    for (uint32_t c = 0; c < slots; c++) {
        owner[c] = NONE;
        next_free[c] = c;
    }
    // Later records first; next_free skips the columns already taken, so
    // every column is visited once however wide the ranges are.
    for (uint32_t i = sheet->column_count; i-- > 0;) {
        const ColumnRecord *rec = &sheet->columns[i];
        if (rec->min == 0) continue;  // no such column
        uint32_t lo = rec->min;
        uint32_t hi = rec->max >= lo ? rec->max : lo;
        uint32_t c = lo;
        for (;;) {
            uint32_t root = c;
            while (next_free[root] != root) root = next_free[root];
            while (next_free[c] != root) {
                uint32_t up = next_free[c];
                next_free[c] = root;
                c = up;
            }
            c = root;
            if (c > hi) break;
            owner[c] = i;
            next_free[c] = c + 1;
        }
    }
    for (uint32_t c = 1; c < slots - 1;) {
        uint32_t i = owner[c];
        if (i == NONE) {
            c++;
            continue;
        }
        uint32_t end = c;
        while (end + 1 < slots - 1 && owner[end + 1] == i) end++;
        write_col(b, c, end, &sheet->columns[i], xf_count);
        c = end + 1;
    }
    free(owner);
    free(next_free);
}

// A column format the styles part does not hold is left out, as for cells.
void write_cols(XmlBuffer *b, const SheetModel *sheet, uint32_t xf_count) {
    if (sheet->column_count == 0) return;
    LIT(b, "<cols>");
    if (columns_are_disjoint_ascending(sheet)) {
        for (uint32_t i = 0; i < sheet->column_count; i++) {
            const ColumnRecord *c = &sheet->columns[i];
            write_col(b, c->min, c->max, c, xf_count);
        }
    } else {
        write_cols_resolved(b, sheet, xf_count);
    }
    LIT(b, "</cols>");
}

static inline void attr_flag(XmlBuffer *b, int set, const char *text) {
    if (set) xmlbuf_append_str(b, text);
}

// ` name="` escaped value `"` when the value is present.
static void attr_text(XmlBuffer *b, const char *name, const char *value) {
    if (!value) return;
    xmlbuf_append_str(b, name);
    xmlbuf_append_escaped_attr(b, value);
    LIT(b, "\"");
}

void write_sheet_protection(XmlBuffer *b, const SheetModel *sheet) {
    const SheetProtectionRecord *p = &sheet->protection;
    if (!p->has_sheet_protection) return;
    LIT(b, "<sheetProtection");
    kept_attrs(b, sheet, &SheetKept::protection_attrs);
    attr_text(b, " algorithmName=\"", p->algorithm_name);
    attr_text(b, " hashValue=\"", p->hash_value);
    attr_text(b, " saltValue=\"", p->salt_value);
    if (p->spin_count > 0) {
        LIT(b, " spinCount=\"");
        xmlbuf_append_uint(b, (uint32_t)p->spin_count);
        LIT(b, "\"");
    }
    attr_text(b, " password=\"", p->password);
    attr_flag(b, p->sheet, " sheet=\"1\"");
    attr_flag(b, p->objects, " objects=\"1\"");
    attr_flag(b, p->scenarios, " scenarios=\"1\"");
    attr_flag(b, p->format_cells, " formatCells=\"0\"");
    attr_flag(b, p->format_columns, " formatColumns=\"0\"");
    attr_flag(b, p->format_rows, " formatRows=\"0\"");
    attr_flag(b, p->insert_columns, " insertColumns=\"0\"");
    attr_flag(b, p->insert_rows, " insertRows=\"0\"");
    attr_flag(b, p->insert_hyperlinks, " insertHyperlinks=\"0\"");
    attr_flag(b, p->delete_columns, " deleteColumns=\"0\"");
    attr_flag(b, p->delete_rows, " deleteRows=\"0\"");
    // Unlike the other allowed-while-protected flags, this one is allowed by
    // default: only a clear flag is written.
    attr_flag(b, !p->select_locked, " selectLockedCells=\"1\"");
    attr_flag(b, p->sort, " sort=\"0\"");
    attr_flag(b, p->auto_filter, " autoFilter=\"0\"");
    attr_flag(b, p->pivot_tables, " pivotTables=\"0\"");
    attr_flag(b, p->select_unlocked, " selectUnlockedCells=\"1\"");
    LIT(b, "/>");
}

// The filter's columns and sort state belong to the range they were read
// with; the operations that change the range drop them (and note it).
void write_auto_filter(XmlBuffer *b, const SheetModel *sheet) {
    if (!sheet->auto_filter_ref) return;
    LIT(b, "<autoFilter ref=\"");
    xmlbuf_append_escaped_attr(b, sheet->auto_filter_ref);
    const SheetKept *k = sheet->kept;
    if (k && k->auto_filter_children && k->loaded_auto_filter &&
        strcmp(k->loaded_auto_filter, sheet->auto_filter_ref) == 0) {
        LIT(b, "\">");
        xmlbuf_append_str(b, k->auto_filter_children);
        LIT(b, "</autoFilter>");
        return;
    }
    LIT(b, "\"/>");
}

void write_merge_cells(XmlBuffer *b, const SheetModel *sheet) {
    if (sheet->merge_count == 0) return;
    LIT(b, "<mergeCells count=\"");
    xmlbuf_append_uint(b, sheet->merge_count);
    LIT(b, "\">");
    for (uint32_t i = 0; i < sheet->merge_count; i++) {
        const MergeRecord *m = &sheet->merges[i];
        LIT(b, "<mergeCell ref=\"");
        xmlbuf_append_column(b, (uint32_t)m->first_column - 1);
        xmlbuf_append_uint(b, m->first_row);
        LIT(b, ":");
        xmlbuf_append_column(b, (uint32_t)m->last_column - 1);
        xmlbuf_append_uint(b, m->last_row);
        LIT(b, "\"/>");
    }
    LIT(b, "</mergeCells>");
}

// Colours are stored as ARGB; one without alpha is meant opaque.
static void append_argb(XmlBuffer *b, uint32_t color) {
    if ((color >> 24) == 0) color |= 0xFF000000u;
    xmlbuf_append_hex8(b, color);
}

static void write_cfvo(XmlBuffer *b, const CondFormatThreshold *t) {
    LIT(b, "<cfvo type=\"");
    xmlbuf_append_escaped_attr(b, t->type ? t->type : "min");
    LIT(b, "\"");
    attr_text(b, " val=\"", t->value);
    LIT(b, "/>");
}

static const char *cf_rule_type(const CondFormatRecord *r) {
    return r->type ? r->type : "cellIs";
}

// A colour scale needs as many colours as thresholds (two or three), a data
// bar two thresholds and a colour. A scale or bar whose colours the record
// does not hold (they were given by theme) is left out with its rule:
// spreadsheet programs refuse the sheet for an incomplete one.
static bool cf_rule_writable(const CondFormatRecord *r) {
    const char *type = cf_rule_type(r);
    if (r->threshold_count < 2) return true;
    if (strcmp(type, "colorScale") == 0) return r->color_count >= 2;
    if (strcmp(type, "dataBar") == 0) return r->color_count >= 1;
    return true;
}

static void write_cf_rule(XmlBuffer *b, const CondFormatRecord *r, uint32_t position,
                          int32_t dxf_id) {
    const char *type = cf_rule_type(r);
    uint32_t thresholds = r->threshold_count > 3 ? 3 : r->threshold_count;
    uint32_t colors = r->color_count > 3 ? 3 : r->color_count;
    if (strcmp(type, "colorScale") == 0) {
        if (colors < thresholds) thresholds = colors;
        colors = thresholds;
    } else if (strcmp(type, "dataBar") == 0 && thresholds > 2) {
        thresholds = 2;  // a bar has a low and a high end; one with fewer keeps its formula
    }
    LIT(b, "<cfRule type=\"");
    xmlbuf_append_escaped_attr(b, type);
    LIT(b, "\" priority=\"");
    xmlbuf_append_uint(b, r->priority >= 1 ? (uint64_t)r->priority : (uint64_t)position + 1);
    LIT(b, "\"");
    if (dxf_id >= 0) {
        LIT(b, " dxfId=\"");
        xmlbuf_append_uint(b, (uint32_t)dxf_id);
        LIT(b, "\"");
    }
    attr_flag(b, r->stop_if_true, " stopIfTrue=\"1\"");
    attr_text(b, " operator=\"", r->operator_);
    attr_text(b, " text=\"", r->text);
    if (strcmp(type, "top10") == 0) {
        LIT(b, " rank=\"");
        xmlbuf_append_uint(b, r->top10_rank > 0 ? (uint32_t)r->top10_rank : 10);
        LIT(b, "\"");
        if (r->top10_top == 0) LIT(b, " bottom=\"1\"");
        attr_flag(b, r->top10_percent, " percent=\"1\"");
    }
    // Files give these on rules of any type; they are written as given.
    if (r->above_average == 0) LIT(b, " aboveAverage=\"0\"");
    attr_flag(b, r->equal_average, " equalAverage=\"1\"");
    if (r->kept_attrs) xmlbuf_append_str(b, r->kept_attrs);
    LIT(b, ">");
    if (strcmp(type, "colorScale") == 0 && thresholds > 1) {
        LIT(b, "<colorScale>");
        for (uint32_t i = 0; i < thresholds; i++) write_cfvo(b, &r->thresholds[i]);
        for (uint32_t i = 0; i < colors; i++) {
            LIT(b, "<color rgb=\"");
            append_argb(b, r->colors[i]);
            LIT(b, "\"/>");
        }
        LIT(b, "</colorScale>");
    } else if (strcmp(type, "dataBar") == 0 && thresholds > 1) {
        LIT(b, "<dataBar");
        if (!r->data_bar_show_value) LIT(b, " showValue=\"0\"");
        if (r->data_bar_attrs) xmlbuf_append_str(b, r->data_bar_attrs);
        LIT(b, ">");
        for (uint32_t i = 0; i < thresholds; i++) write_cfvo(b, &r->thresholds[i]);
        if (colors) {
            LIT(b, "<color rgb=\"");
            append_argb(b, r->colors[0]);
            LIT(b, "\"/>");
        }
        LIT(b, "</dataBar>");
    } else {
        if (r->formula) {
            LIT(b, "<formula>");
            xmlbuf_append_escaped_literal(b, r->formula);
            LIT(b, "</formula>");
        }
        if (r->formula2) {
            LIT(b, "<formula>");
            xmlbuf_append_escaped_literal(b, r->formula2);
            LIT(b, "</formula>");
        }
    }
    if (r->kept_children) xmlbuf_append_str(b, r->kept_children);
    LIT(b, "</cfRule>");
}

void write_conditional_formatting(XmlBuffer *b, const SheetModel *sheet, const int32_t *dxf_ids) {
    size_t first = 0;  // position of the group's first rule in dxf_ids
    for (uint32_t g = 0; g < sheet->cond_format_count; g++) {
        const CondFormatGroup *group = &sheet->cond_formats[g];
        size_t group_first = first;
        first += group->rule_count;
        bool any = false;
        for (uint32_t k = 0; k < group->rule_count && !any; k++)
            any = cf_rule_writable(&group->rules[k]);
        if (!any) continue;
        LIT(b, "<conditionalFormatting sqref=\"");
        xmlbuf_append_escaped_attr(b, group->sqref ? group->sqref : "");
        LIT(b, "\">");
        for (uint32_t k = 0; k < group->rule_count; k++)
            if (cf_rule_writable(&group->rules[k]))
                write_cf_rule(b, &group->rules[k], k, dxf_ids[group_first + k]);
        LIT(b, "</conditionalFormatting>");
    }
}

// A validation must name the cells it applies to; one without a range is
// left out, since a spreadsheet program rejects the whole part for it.
static bool validation_has_range(const ValidationRecord *v) {
    return v->sqref && v->sqref[0];
}

void write_data_validations(XmlBuffer *b, const SheetModel *sheet) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < sheet->validation_count; i++)
        count += validation_has_range(&sheet->validations[i]);
    if (count == 0) return;
    LIT(b, "<dataValidations count=\"");
    xmlbuf_append_uint(b, count);
    LIT(b, "\">");
    for (uint32_t i = 0; i < sheet->validation_count; i++) {
        const ValidationRecord *v = &sheet->validations[i];
        if (!validation_has_range(v)) continue;
        LIT(b, "<dataValidation");
        attr_text(b, " type=\"", v->type);
        attr_text(b, " operator=\"", v->operator_);
        attr_flag(b, v->allow_blank, " allowBlank=\"1\"");
        attr_flag(b, v->show_drop_down, " showDropDown=\"1\"");
        attr_flag(b, v->show_error_message, " showErrorMessage=\"1\"");
        attr_text(b, " errorStyle=\"", v->error_style);
        attr_text(b, " errorTitle=\"", v->error_title);
        attr_text(b, " error=\"", v->error_message);
        attr_flag(b, v->show_input_message, " showInputMessage=\"1\"");
        attr_text(b, " promptTitle=\"", v->prompt_title);
        attr_text(b, " prompt=\"", v->prompt_message);
        attr_text(b, " sqref=\"", v->sqref);
        LIT(b, ">");
        if (v->formula1) {
            LIT(b, "<formula1>");
            xmlbuf_append_escaped_literal(b, v->formula1);
            LIT(b, "</formula1>");
        }
        if (v->formula2) {
            LIT(b, "<formula2>");
            xmlbuf_append_escaped_literal(b, v->formula2);
            LIT(b, "</formula2>");
        }
        LIT(b, "</dataValidation>");
    }
    LIT(b, "</dataValidations>");
}

// The relationship ids count on from the first in cell order; the save
// driver numbers the worksheet relationships the same way.
void write_hyperlinks(XmlBuffer *b, const SheetModel *sheet, uint32_t first_rid) {
    uint32_t rid = first_rid, cursor = 0;
    int open = 0;
    for (uint32_t i = 0; i < sheet->cell_count; i++) {
        const CellRecord *c = &sheet->cells[i];
        if (!c->hyperlink) continue;
        if (!open) {
            LIT(b, "<hyperlinks>");
            open = 1;
        }
        LIT(b, "<hyperlink ref=\"");
        xmlbuf_append_column(b, c->column);
        xmlbuf_append_uint(b, (uint64_t)c->row + 1);
        if (hyperlink_is_local(c->hyperlink)) {
            LIT(b, "\" location=\"");
            xmlbuf_append_escaped_attr(b, c->hyperlink + 1);
        } else {
            LIT(b, "\" r:id=\"rId");
            xmlbuf_append_uint(b, rid++);
        }
        LIT(b, "\"");
        const char *extra = sheet_link_attrs(sheet, c->row, c->column, c->hyperlink, &cursor);
        if (extra) xmlbuf_append_str(b, extra);
        LIT(b, "/>");
    }
    if (open) LIT(b, "</hyperlinks>");
}

void write_print_options(XmlBuffer *b, const SheetModel *sheet) {
    const PageSetupRecord *p = &sheet->page;
    const char *attrs = kept_text(sheet, &SheetKept::print_options_attrs);
    if (!p->has_print_options && !attrs) return;
    LIT(b, "<printOptions");
    if (attrs) xmlbuf_append_str(b, attrs);
    attr_flag(b, p->print_grid_lines, " gridLines=\"1\"");
    attr_flag(b, p->print_headings, " headings=\"1\"");
    attr_flag(b, p->print_horizontal_centered, " horizontalCentered=\"1\"");
    attr_flag(b, p->print_vertical_centered, " verticalCentered=\"1\"");
    LIT(b, "/>");
}

// All six margins are required; one that is not a finite number falls back
// to the default for its edge.
static void margin(XmlBuffer *b, const char *name, double value, double fallback) {
    xmlbuf_append_str(b, name);
    xmlbuf_append_double(b, isfinite(value) ? value : fallback);
    LIT(b, "\"");
}

void write_page_margins(XmlBuffer *b, const SheetModel *sheet) {
    const PageSetupRecord *p = &sheet->page;
    if (!p->has_page_margins) return;
    LIT(b, "<pageMargins");
    margin(b, " left=\"", p->margin_left, 0.7);
    margin(b, " right=\"", p->margin_right, 0.7);
    margin(b, " top=\"", p->margin_top, 0.75);
    margin(b, " bottom=\"", p->margin_bottom, 0.75);
    margin(b, " header=\"", p->margin_header, 0.3);
    margin(b, " footer=\"", p->margin_footer, 0.3);
    LIT(b, "/>");
}

// Page counts and sizes are unsigned in the file: a negative value, which
// nothing rejects on the way in, counts as not set rather than wrapping.
static void attr_number(XmlBuffer *b, const char *name, int32_t value, bool zero_given = false) {
    if (value <= 0) {
        if (zero_given) {
            xmlbuf_append_str(b, name);
            LIT(b, "0\"");
        }
        return;
    }
    xmlbuf_append_str(b, name);
    xmlbuf_append_uint(b, (uint32_t)value);
    LIT(b, "\"");
}

void write_page_setup(XmlBuffer *b, const SheetModel *sheet) {
    const PageSetupRecord *p = &sheet->page;
    const char *attrs = kept_text(sheet, &SheetKept::page_setup_attrs);
    if (!p->has_page_setup && !attrs) return;
    LIT(b, "<pageSetup");
    if (attrs) xmlbuf_append_str(b, attrs);
    attr_number(b, " paperSize=\"", p->paper_size, p->zeros_given & 1);
    attr_text(b, " orientation=\"", p->orientation);
    attr_number(b, " scale=\"", p->scale, p->zeros_given & 2);
    // Beside a set page count, 0 is "automatic" (as many pages as it takes),
    // the usual "one page wide" setting; left out, it would mean one page.
    bool one_set = (p->fit_to_width > 0) != (p->fit_to_height > 0);
    if (one_set && p->fit_to_width <= 0) LIT(b, " fitToWidth=\"0\"");
    else attr_number(b, " fitToWidth=\"", p->fit_to_width, p->zeros_given & 4);
    if (one_set && p->fit_to_height <= 0) LIT(b, " fitToHeight=\"0\"");
    else attr_number(b, " fitToHeight=\"", p->fit_to_height, p->zeros_given & 8);
    LIT(b, "/>");
}

static void header_footer_text(XmlBuffer *b, const char *open, const char *close,
                               const char *text) {
    if (!text) return;
    xmlbuf_append_str(b, open);
    xmlbuf_append_escaped(b, text);
    xmlbuf_append_str(b, close);
}

void write_header_footer(XmlBuffer *b, const SheetModel *sheet) {
    const HeaderFooterRecord *h = &sheet->layout.header_footer;
    if (!h->has_header_footer) return;
    LIT(b, "<headerFooter");
    attr_flag(b, h->different_odd_even, " differentOddEven=\"1\"");
    attr_flag(b, h->different_first, " differentFirst=\"1\"");
    attr_flag(b, !h->scale_with_doc, " scaleWithDoc=\"0\"");
    attr_flag(b, !h->align_with_margins, " alignWithMargins=\"0\"");
    LIT(b, ">");
    header_footer_text(b, "<oddHeader>", "</oddHeader>", h->odd_header);
    header_footer_text(b, "<oddFooter>", "</oddFooter>", h->odd_footer);
    header_footer_text(b, "<evenHeader>", "</evenHeader>", h->even_header);
    header_footer_text(b, "<evenFooter>", "</evenFooter>", h->even_footer);
    header_footer_text(b, "<firstHeader>", "</firstHeader>", h->first_header);
    header_footer_text(b, "<firstFooter>", "</firstFooter>", h->first_footer);
    LIT(b, "</headerFooter>");
}

static void write_breaks(XmlBuffer *b, const PageBreakList *list, const char *name) {
    if (!list->count) return;
    uint32_t manual = 0;
    for (uint32_t i = 0; i < list->count; i++) manual += list->items[i].manual;
    LIT(b, "<");
    xmlbuf_append_str(b, name);
    LIT(b, " count=\"");
    xmlbuf_append_uint(b, list->count);
    LIT(b, "\" manualBreakCount=\"");
    xmlbuf_append_uint(b, manual);
    LIT(b, "\">");
    for (uint32_t i = 0; i < list->count; i++) {
        const PageBreakRecord *brk = &list->items[i];
        LIT(b, "<brk id=\"");
        xmlbuf_append_uint(b, brk->id);
        LIT(b, "\"");
        if (brk->min) {
            LIT(b, " min=\"");
            xmlbuf_append_uint(b, brk->min);
            LIT(b, "\"");
        }
        if (brk->max) {
            LIT(b, " max=\"");
            xmlbuf_append_uint(b, brk->max);
            LIT(b, "\"");
        }
        attr_flag(b, brk->manual, " man=\"1\"");
        attr_flag(b, brk->pivot, " pt=\"1\"");
        LIT(b, "/>");
    }
    LIT(b, "</");
    xmlbuf_append_str(b, name);
    LIT(b, ">");
}

void write_row_breaks(XmlBuffer *b, const SheetModel *sheet) {
    write_breaks(b, &sheet->layout.row_breaks, "rowBreaks");
}

void write_col_breaks(XmlBuffer *b, const SheetModel *sheet) {
    write_breaks(b, &sheet->layout.col_breaks, "colBreaks");
}
