// Worksheet part reader, outside the sheet data: columns, views and panes,
// merges, hyperlinks, data validations, conditional formats, page layout,
// protection and the auto-filter range.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <initializer_list>
#include "worksheet_reader_internal.h"
#include "../model/cellref.h"
#include "../support/mem.h"

namespace wsread {

void start_column(SheetReader *r, const char **attrs) {
    const char *mn = nullptr, *mx = nullptr, *width = nullptr;
    const char *hidden = nullptr, *best = nullptr, *custom = nullptr;
    const char *style = nullptr, *level = nullptr, *collapsed = nullptr;
    for (const char **a = attrs; a[0]; a += 2) {
        const char *n = a[0];
        if (name_is(n, "min")) mn = a[1];
        else if (name_is(n, "max")) mx = a[1];
        else if (name_is(n, "width")) width = a[1];
        else if (name_is(n, "hidden")) hidden = a[1];
        else if (name_is(n, "bestFit")) best = a[1];
        else if (name_is(n, "customWidth")) custom = a[1];
        else if (name_is(n, "style")) style = a[1];
        else if (name_is(n, "outlineLevel")) level = a[1];
        else if (name_is(n, "collapsed")) collapsed = a[1];
    }
    long lo = attr_long(mn, 1);
    long hi = mx ? strtol(mx, nullptr, 10) : lo;
    // Settings for columns past the grid are left out; a span that runs past
    // its last column (producers write max="16384" for "all the rest") ends
    // there. A span that names no column is no span: kept, it would be
    // written back as one that other programs refuse.
    if (lo > (long)MAX_COLUMNS) {
        r->past.count[PAST_COLUMNS]++;
        return;
    }
    if (lo < 1) return;
    if (hi > (long)MAX_COLUMNS) hi = MAX_COLUMNS;
    if (hi < lo) hi = lo;
    ColumnRecord c = {};
    c.min = (uint16_t)lo;
    c.max = (uint16_t)hi;
    c.width = width ? strtod(width, nullptr) : 0.0;
    c.hidden = general_bool(hidden);
    c.best_fit = general_bool(best);
    c.custom_width = general_bool(custom);
    c.style = style ? cell_style_index(r, style) : 0;
    long lv = level ? strtol(level, nullptr, 10) : 0;
    c.outline_level = (uint8_t)(lv < 0 ? 0 : lv > 7 ? 7 : lv);
    c.collapsed = (uint8_t)general_bool(collapsed);
    if (sheet_put_column(r->sheet, &c) < 0) r->failed = 1;
}

void replace_text(SheetReader *r, char **slot, const char *text) {
    if (text_replace(slot, text) < 0) r->failed = 1;
}

// Keeps the attributes the model does not read in the kept record's slot;
// the names listed are read (or, like tabSelected, set by the save) and
// left out. The record is made only for a sheet that has such attributes.
void keep_attrs(SheetReader *r, char *SheetKept::*slot, const char **attrs,
                std::initializer_list<const char *> read) {
    for (const char **a = attrs; a[0]; a += 2) {
        bool known = false;
        for (const char *n : read) known = known || name_is(a[0], n);
        if (known) continue;
        SheetKept *k = sheet_kept(r->sheet);
        if (!k || kept_attr_append(&(k->*slot), a[0], a[1]) < 0) {
            r->failed = 1;
            return;
        }
    }
}

// Only the first view is the sheet's; the others are kept as written.
void start_sheet_view(SheetReader *r, const char **attrs) {
    if (r->views_seen++) {
        capture_begin(r, CAPTURE_EXTRA_VIEW, SLOT_SHEET_VIEWS);
        return;
    }
    const char *zoom = xml_attr(attrs, "zoomScale");
    if (zoom) r->sheet->zoom_scale = (int32_t)strtol(zoom, nullptr, 10);
    const char *grid = xml_attr(attrs, "showGridLines");
    if (grid && (grid[0] == '0' || strcmp(grid, "false") == 0)) r->sheet->show_gridlines = 0;
    // The save selects the tab only if the sheet still opens: kept as it
    // is, the flag would group this sheet with whichever sheet opens.
    keep_attrs(r, &SheetKept::view_attrs, attrs, {"zoomScale", "showGridLines", "tabSelected"});
    const char *selected = xml_attr(attrs, "tabSelected");
    if (selected && general_bool(selected)) {
        SheetKept *k = sheet_kept(r->sheet);
        if (k) k->tab_selected = 1;
        else r->failed = 1;
    }
    r->context = CTX_VIEW;
}

void start_pane(SheetReader *r, const char **attrs) {
    const char *state = xml_attr(attrs, "state");
    if (!state || (strcmp(state, "frozen") != 0 && strcmp(state, "frozenSplit") != 0)) {
        // A split that does not freeze is no model setting: kept as written.
        capture_begin(r, CAPTURE_VIEW_CHILD, SLOT_SHEET_VIEWS);
        return;
    }
    const char *xs = xml_attr(attrs, "xSplit");
    const char *ys = xml_attr(attrs, "ySplit");
    if (xs || ys) {
        // The split is where the panes freeze; topLeftCell only scrolls.
        double x = xs ? strtod(xs, nullptr) : 0.0;
        double y = ys ? strtod(ys, nullptr) : 0.0;
        if (!(x >= 0)) x = 0;
        if (!(y >= 0)) y = 0;
        if (x > MAX_COLUMNS - 1) x = MAX_COLUMNS - 1;
        if (y > MAX_ROWS - 1) y = MAX_ROWS - 1;
        CellRef ref = {(uint32_t)y, (uint16_t)x};
        char buf[32];
        format_cell_ref(ref, buf, sizeof buf);
        replace_text(r, &r->sheet->freeze_panes, buf);
    } else {
        const char *top_left = xml_attr(attrs, "topLeftCell");
        if (top_left) replace_text(r, &r->sheet->freeze_panes, top_left);
    }
    // Written back as read while freeze_panes stays: the active pane and
    // the split's top-left cell are the file's.
    if (r->sheet->freeze_panes) capture_begin(r, CAPTURE_FROZEN_PANE, SLOT_SHEET_VIEWS);
}

void start_tab_color(SheetReader *r, const char **attrs) {
    const char *rgb = xml_attr(attrs, "rgb");
    if (!rgb) {
        // A theme, indexed or automatic colour is kept in the colour text form.
        ColorRecord c = {};
        read_color_attrs(attrs, &c);
        color_to_text(&c, r->sheet->tab_color);
        return;
    }
    // ARGB, or RGB taken as opaque, as a tab colour set from Python must be;
    // anything else is no colour, where it used to be kept cut to 8 bytes.
    size_t n = strlen(rgb);
    if ((n != 6 && n != 8) || strspn(rgb, "0123456789abcdefABCDEF") != n) return;
    snprintf(r->sheet->tab_color, sizeof r->sheet->tab_color, "%s%s", n == 6 ? "FF" : "", rgb);
}

// A cell, or a range of cells with its corners as written, in any case and
// with '$' allowed: CELLREF_OK, CELLREF_PAST_LIMIT or CELLREF_INVALID.
int read_corner(const char *text, size_t n, CellRef *out) {
    RefPart part;
    int rc = cellref_parse_part(text, n, CELLREF_ANY_CASE | CELLREF_DOLLAR, &part);
    if (rc == CELLREF_OK && !(part.has_row && part.has_column)) rc = CELLREF_INVALID;
    if (rc == CELLREF_OK) *out = CellRef{part.row, (uint16_t)part.column};
    return rc;
}

int read_range(const char *text, CellRange *out) {
    const char *colon = strchr(text, ':');
    size_t n = colon ? (size_t)(colon - text) : strlen(text);
    int a = read_corner(text, n, &out->first);
    if (!colon) {
        out->last = out->first;
        return a;
    }
    int b = read_corner(colon + 1, strlen(colon + 1), &out->last);
    if (a == CELLREF_INVALID || b == CELLREF_INVALID) return CELLREF_INVALID;
    return a == CELLREF_OK && b == CELLREF_OK ? CELLREF_OK : CELLREF_PAST_LIMIT;
}

void start_merge(SheetReader *r, const char **attrs) {
    const char *ref = xml_attr(attrs, "ref");
    if (!ref) return;
    if (!strchr(ref, ':')) return;
    CellRange m;
    int rc = read_range(ref, &m);
    if (rc == CELLREF_PAST_LIMIT) r->past.count[PAST_MERGES]++;
    if (rc != CELLREF_OK) return;
    if (sheet_add_merge(r->sheet, m.first.row + 1, (uint16_t)(m.first.column + 1), m.last.row + 1,
                        (uint16_t)(m.last.column + 1)) < 0)
        r->failed = 1;
}

// Sheets with many links have as many relationships: index them by id once
// (first occurrence wins, as a scan would find it) instead of scanning per link.
int build_link_index(SheetReader *r) {
    const SheetRelations *rels = r->relations;
    r->link_index_built = true;
    if (r->link_index.reserve(rels->hyperlink_count) < 0) return -1;
    for (uint32_t e = 0; e < rels->hyperlink_count; e++) {
        const char *id = rels->hyperlinks[e].id;
        if (!id) continue;
        bool added;
        r->link_index.find_or_insert(hash_text(id), [&](uint32_t k) {
            return strcmp(rels->hyperlinks[k].id, id) == 0;
        }, e, &added);  // room reserved above
    }
    return 0;
}

const char *find_link_target(SheetReader *r, const char *id) {
    const SheetRelations *rels = r->relations;
    if (!r->link_index_built && rels->hyperlink_count > 8 && build_link_index(r) < 0)
        r->failed = 1;
    if (r->link_index.count) {
        const uint32_t *k = r->link_index.find(hash_text(id), [&](uint32_t e) {
            return strcmp(rels->hyperlinks[e].id, id) == 0;
        });
        return k ? rels->hyperlinks[*k].target : nullptr;
    }
    for (uint32_t i = 0; i < rels->hyperlink_count; i++) {
        const RelPair *p = &rels->hyperlinks[i];
        if (p->id && strcmp(p->id, id) == 0) return p->target;
    }
    return nullptr;
}

void start_hyperlink(SheetReader *r, const char **attrs) {
    const char *ref = xml_attr(attrs, "ref");
    const char *id = xml_attr_rel(attrs, "id");
    // A link within the workbook has only a location (a sheet and cell, or a
    // name); it is kept as "#location", the form a link target takes for a
    // place in a document, which spreadsheet programs follow as such.
    const char *location = xml_attr(attrs, "location");
    if (location && !location[0]) location = nullptr;
    if (!ref) return;
    const char *target = id && r->relations ? find_link_target(r, id) : nullptr;
    if (!target && !location) return;
    // The link lives on the first cell of its range.
    CellRange where;
    int rc = read_range(ref, &where);
    if (rc == CELLREF_PAST_LIMIT) r->past.count[PAST_LINKS]++;
    if (rc != CELLREF_OK) return;
    char *joined = nullptr;
    if (location) {
        size_t head = target ? strlen(target) : 0, tail = strlen(location);
        joined = (char *)malloc(head + tail + 2);
        if (!joined) {
            r->failed = 1;
            return;
        }
        if (head) memcpy(joined, target, head);
        joined[head] = '#';
        memcpy(joined + head + 1, location, tail + 1);
        target = joined;
    }
    // Cells are in order by now: sheetData comes first and is sorted at its end.
    // A link on a cell that holds nothing still needs a record to live in,
    // as it does when the link is set from Python.
    CellRecord *cell = sheet_touch_cell(r->sheet, where.first.row, where.first.column);
    if (!cell) r->failed = 1;
    else replace_text(r, &cell->hyperlink, target);
    // The label and tooltip (and the like) are kept for this link.
    char *extra = nullptr;
    for (const char **a = attrs; a[0]; a += 2) {
        if (name_is(a[0], "ref") || name_is(a[0], "location") ||
            strcmp(xml_local_name(a[0]), "id") == 0)
            continue;
        if (kept_attr_append(&extra, a[0], a[1]) < 0) r->failed = 1;
    }
    if (extra && cell && sheet_keep_link_attrs(r->sheet, where.first.row, where.first.column,
                                               cell->hyperlink, extra) < 0)
        r->failed = 1;
    else if (extra && !cell)
        free(extra);
    free(joined);
}

void start_validation(SheetReader *r, const char **attrs) {
    ValidationRecord *v = &r->validation;
    validation_record_free(v);
    memset(v, 0, sizeof *v);
    for (const char **a = attrs; a[0]; a += 2) {
        const char *n = a[0], *val = a[1];
        char **slot = nullptr;
        if (name_is(n, "type")) slot = &v->type;
        else if (name_is(n, "operator")) slot = &v->operator_;
        else if (name_is(n, "sqref")) slot = &v->sqref;
        else if (name_is(n, "errorTitle")) slot = &v->error_title;
        else if (name_is(n, "error")) slot = &v->error_message;
        else if (name_is(n, "errorStyle")) slot = &v->error_style;
        else if (name_is(n, "promptTitle")) slot = &v->prompt_title;
        else if (name_is(n, "prompt")) slot = &v->prompt_message;
        else if (name_is(n, "allowBlank")) v->allow_blank = (uint8_t)general_bool(val);
        else if (name_is(n, "showDropDown")) v->show_drop_down = (uint8_t)general_bool(val);
        else if (name_is(n, "showErrorMessage")) v->show_error_message = (uint8_t)general_bool(val);
        else if (name_is(n, "showInputMessage")) v->show_input_message = (uint8_t)general_bool(val);
        // The first occurrence of an attribute wins, as everywhere else.
        if (slot && !*slot) {
            *slot = text_copy(val);
            if (!*slot) r->failed = 1;
        }
    }
}

void end_validation(SheetReader *r) {
    if (sheet_add_validation(r->sheet, &r->validation) < 0) r->failed = 1;
    validation_record_free(&r->validation);
    memset(&r->validation, 0, sizeof r->validation);
}

void start_cond_format(SheetReader *r, const char **attrs) {
    const char *sqref = xml_attr(attrs, "sqref");
    replace_text(r, &r->group_sqref, sqref ? sqref : "");
    r->context = CTX_COND_FORMAT;
}

void start_rule(SheetReader *r, const char **attrs) {
    CondFormatRecord *c = &r->rule;
    cond_format_record_free(c);
    memset(c, 0, sizeof *c);
    c->dxf_id = -1;
    c->top10_top = 1;
    c->above_average = 1;
    c->data_bar_show_value = 1;
    r->in_color_scale = r->in_data_bar = 0;
    const char *top = nullptr, *above = nullptr, *bottom = nullptr;
    for (const char **a = attrs; a[0]; a += 2) {
        const char *n = a[0], *val = a[1];
        char **slot = nullptr;
        if (name_is(n, "type")) slot = &c->type;
        else if (name_is(n, "operator")) slot = &c->operator_;
        else if (name_is(n, "text")) slot = &c->text;
        else if (name_is(n, "priority")) c->priority = (int32_t)strtol(val, nullptr, 10);
        else if (name_is(n, "dxfId")) c->dxf_id = (int32_t)strtol(val, nullptr, 10);
        else if (name_is(n, "stopIfTrue")) c->stop_if_true = (uint8_t)exact_bool(val);
        else if (name_is(n, "rank")) c->top10_rank = (int32_t)strtol(val, nullptr, 10);
        else if (name_is(n, "top")) { if (!top) top = val; }
        else if (name_is(n, "bottom")) { if (!bottom) bottom = val; }
        else if (name_is(n, "percent")) c->top10_percent = (uint8_t)exact_bool(val);
        else if (name_is(n, "aboveAverage")) { if (!above) above = val; }
        else if (name_is(n, "equalAverage")) c->equal_average = (uint8_t)exact_bool(val);
        if (slot && !*slot) {
            *slot = text_copy(val);
            if (!*slot) r->failed = 1;
        }
    }
    // The rank is the model's on top-10 rules only; other rules (LibreOffice
    // gives every rule one) keep theirs as written.
    bool top10 = c->type && strcmp(c->type, "top10") == 0;
    for (const char **a = attrs; a[0]; a += 2) {
        static const char *const READ[] = {"type", "operator", "text", "priority", "dxfId",
                                           "stopIfTrue", "top", "bottom", "percent",
                                           "aboveAverage", "equalAverage"};
        bool known = top10 && name_is(a[0], "rank");
        for (const char *n : READ) known = known || name_is(a[0], n);
        if (!known && kept_attr_append(&c->kept_attrs, a[0], a[1]) < 0) r->failed = 1;
    }
    // The file format marks bottom items with bottom="1"; top="0" is what
    // earlier saves of ours wrote for them.
    c->top10_top = (uint8_t)(unless_zero(top) && !(bottom && exact_bool(bottom)));
    c->above_average = (uint8_t)unless_zero(above);
    r->context = CTX_RULE;
}

// Copies the parts of the rule's differential format that the rule lacks,
// so a rule read from a file carries its look as well as its dxf_id.
void copy_dxf_parts(SheetReader *r) {
    CondFormatRecord *c = &r->rule;
    if (c->dxf_id < 0) return;
    const DxfRecord *d = style_get_dxf(&r->model->styles, (uint32_t)c->dxf_id);
    if (!d) return;
    if (d->font && !c->font) {
        FontRecord *f = (FontRecord *)calloc(1, sizeof *f);
        if (!f || font_record_copy(f, d->font) < 0) { free(f); r->failed = 1; }
        else c->font = f;
    }
    if (d->fill && !c->fill) {
        FillRecord *f = (FillRecord *)calloc(1, sizeof *f);
        if (!f || fill_record_copy(f, d->fill) < 0) { free(f); r->failed = 1; }
        else c->fill = f;
    }
    if (d->border && !c->border) {
        BorderRecord *b = (BorderRecord *)calloc(1, sizeof *b);
        if (!b || border_record_copy(b, d->border) < 0) { free(b); r->failed = 1; }
        else c->border = b;
    }
}

void end_rule(SheetReader *r) {
    copy_dxf_parts(r);
    if (sheet_add_cond_format(r->sheet, r->group_sqref ? r->group_sqref : "", &r->rule) < 0)
        r->failed = 1;
    cond_format_record_free(&r->rule);
    memset(&r->rule, 0, sizeof r->rule);
}

void start_cfvo(SheetReader *r, const char **attrs) {
    CondFormatRecord *c = &r->rule;
    if (c->threshold_count >= 3) return;
    CondFormatThreshold *t = &c->thresholds[c->threshold_count];
    const char *type = xml_attr(attrs, "type");
    const char *val = xml_attr(attrs, "val");
    t->type = text_copy(type);
    t->value = text_copy(val);
    if ((type && !t->type) || (val && !t->value)) r->failed = 1;
    c->threshold_count++;
}

void start_color(SheetReader *r, const char **attrs) {
    CondFormatRecord *c = &r->rule;
    if (c->color_count >= 3) return;
    const char *rgb = xml_attr(attrs, "rgb");
    if (rgb) {
        c->colors[c->color_count++] = (uint32_t)strtoul(rgb, nullptr, 16);
        return;
    }
    // A theme colour is taken from the default Office theme (light 1,
    // dark 1, light 2, dark 2, six accents, two link colours; tints aside):
    // a scale or bar keeps its colours only as ARGB, and one short of a
    // colour could not be saved at all.
    static const uint32_t THEME[12] = {
        0xFFFFFFFF, 0xFF000000, 0xFFEEECE1, 0xFF1F497D, 0xFF4F81BD, 0xFFC0504D,
        0xFF9BBB59, 0xFF8064A2, 0xFF4BACC6, 0xFFF79646, 0xFF0000FF, 0xFF800080};
    const char *theme = xml_attr(attrs, "theme");
    if (!theme) return;
    char *end = nullptr;
    unsigned long n = strtoul(theme, &end, 10);
    if (end != theme && n < 12) c->colors[c->color_count++] = THEME[n];
}

void start_print_options(SheetReader *r, const char **attrs) {
    PageSetupRecord *p = &r->sheet->page;
    bool any = false;
    for (const char **a = attrs; a[0]; a += 2) {
        uint8_t *field = nullptr;
        if (name_is(a[0], "gridLines")) field = &p->print_grid_lines;
        else if (name_is(a[0], "headings")) field = &p->print_headings;
        else if (name_is(a[0], "horizontalCentered")) field = &p->print_horizontal_centered;
        else if (name_is(a[0], "verticalCentered")) field = &p->print_vertical_centered;
        if (!field) continue;
        any = true;
        if (general_bool(a[1])) *field = 1;
    }
    if (any) p->has_print_options = 1;
    keep_attrs(r, &SheetKept::print_options_attrs, attrs,
               {"gridLines", "headings", "horizontalCentered", "verticalCentered"});
    r->context = CTX_PRINT_OPTIONS;
}

void start_page_margins(SheetReader *r, const char **attrs) {
    PageSetupRecord *p = &r->sheet->page;
    bool any = false;
    for (const char **a = attrs; a[0]; a += 2) {
        double *field = nullptr;
        if (name_is(a[0], "left")) field = &p->margin_left;
        else if (name_is(a[0], "right")) field = &p->margin_right;
        else if (name_is(a[0], "top")) field = &p->margin_top;
        else if (name_is(a[0], "bottom")) field = &p->margin_bottom;
        else if (name_is(a[0], "header")) field = &p->margin_header;
        else if (name_is(a[0], "footer")) field = &p->margin_footer;
        if (!field) continue;
        any = true;
        *field = strtod(a[1], nullptr);
    }
    if (any) p->has_page_margins = 1;
    r->context = CTX_PAGE_MARGINS;
}

void start_page_setup(SheetReader *r, const char **attrs) {
    PageSetupRecord *p = &r->sheet->page;
    bool any = false, width = false, height = false;
    auto number = [p](const char *v, int32_t *field, uint8_t bit) {
        *field = (int32_t)strtol(v, nullptr, 10);
        if (strcmp(v, "0") == 0) p->zeros_given |= bit;
    };
    for (const char **a = attrs; a[0]; a += 2) {
        const char *n = a[0], *v = a[1];
        if (name_is(n, "orientation")) replace_text(r, &p->orientation, v);
        else if (name_is(n, "paperSize")) number(v, &p->paper_size, 1);
        else if (name_is(n, "scale")) number(v, &p->scale, 2);
        else if (name_is(n, "fitToWidth")) {
            number(v, &p->fit_to_width, 4);
            width = true;
        } else if (name_is(n, "fitToHeight")) {
            number(v, &p->fit_to_height, 8);
            height = true;
        } else if (name_is(n, "fitToPage")) { if (general_bool(v)) p->fit_to_page = 1; }
        else continue;
        any = true;
    }
    // A page count left out beside a given one is the file format's default
    // of one page. Kept as 0 it would be written back as "automatic" beside
    // the other (see write_page_setup), or, with "0" given for the other, lost.
    if (width && !height) p->fit_to_height = 1;
    if (height && !width) p->fit_to_width = 1;
    if (any) p->has_page_setup = 1;
    // The printer settings (r:id, a kept relationship), resolution, page
    // order and the rest are kept as written.
    keep_attrs(r, &SheetKept::page_setup_attrs, attrs,
               {"orientation", "paperSize", "scale", "fitToWidth", "fitToHeight", "fitToPage"});
    r->context = CTX_PAGE_SETUP;
}

// Spreadsheet programs keep fit-to-page in the sheet properties
// (sheetPr/pageSetUpPr) rather than on pageSetup.
void start_page_setup_properties(SheetReader *r, const char **attrs) {
    const char *fit = xml_attr(attrs, "fitToPage");
    if (fit && general_bool(fit)) {
        r->sheet->page.fit_to_page = 1;
        r->sheet->page.has_page_setup = 1;
    }
    keep_attrs(r, &SheetKept::page_setup_pr_attrs, attrs, {"fitToPage"});
    // Kept even when empty, so the element comes back.
    SheetKept *k = sheet_kept(r->sheet);
    if (!k || (!k->page_setup_pr_attrs && kept_text_append(&k->page_setup_pr_attrs, "", 0) < 0))
        r->failed = 1;
}

void start_outline_properties(SheetReader *r, const char **attrs) {
    SheetLayoutRecord *l = &r->sheet->layout;
    l->has_outline_pr = 1;
    const char *below = xml_attr(attrs, "summaryBelow");
    const char *right = xml_attr(attrs, "summaryRight");
    l->summary_below = (uint8_t)(below ? general_bool(below) : 1);
    l->summary_right = (uint8_t)(right ? general_bool(right) : 1);
    keep_attrs(r, &SheetKept::outline_pr_attrs, attrs, {"summaryBelow", "summaryRight"});
}

// The outline levels are written from the rows and columns, so the
// file's are not kept.
void start_sheet_format(SheetReader *r, const char **attrs) {
    SheetLayoutRecord *l = &r->sheet->layout;
    const char *height = xml_attr(attrs, "defaultRowHeight");
    const char *width = xml_attr(attrs, "defaultColWidth");
    if (height) l->default_row_height = strtod(height, nullptr);
    if (width) l->default_column_width = strtod(width, nullptr);
    if (!(l->default_row_height > 0 && l->default_row_height <= 409)) l->default_row_height = 0;
    if (!(l->default_column_width > 0 && l->default_column_width <= 255))
        l->default_column_width = 0;
    keep_attrs(r, &SheetKept::format_attrs, attrs,
               {"defaultRowHeight", "defaultColWidth", "outlineLevelRow", "outlineLevelCol"});
}

void start_auto_filter(SheetReader *r, const char **attrs) {
    const char *ref = xml_attr(attrs, "ref");
    if (ref) replace_text(r, &r->sheet->auto_filter_ref, ref);
    r->context = CTX_AUTO_FILTER;
}

static const char *const HEADER_FOOTER_TEXTS[] = {
    "oddHeader", "oddFooter", "evenHeader", "evenFooter", "firstHeader", "firstFooter"};

void start_header_footer(SheetReader *r, const char **attrs) {
    HeaderFooterRecord *h = &r->sheet->layout.header_footer;
    header_footer_release(h);
    h->has_header_footer = 1;
    h->different_odd_even = (uint8_t)general_bool(xml_attr(attrs, "differentOddEven"));
    h->different_first = (uint8_t)general_bool(xml_attr(attrs, "differentFirst"));
    const char *scale = xml_attr(attrs, "scaleWithDoc");
    const char *align = xml_attr(attrs, "alignWithMargins");
    h->scale_with_doc = (uint8_t)(scale ? general_bool(scale) : 1);
    h->align_with_margins = (uint8_t)(align ? general_bool(align) : 1);
    r->context = CTX_HEADER_FOOTER;
}

char **header_footer_slot(HeaderFooterRecord *h, uint8_t which) {
    char **slots[] = {&h->odd_header,  &h->odd_footer,   &h->even_header,
                      &h->even_footer, &h->first_header, &h->first_footer};
    return slots[which];
}

void start_header_footer_text(SheetReader *r, const char *name) {
    for (uint8_t k = 0; k < 6; k++) {
        if (!name_is(name, HEADER_FOOTER_TEXTS[k])) continue;
        r->header_footer_text = k;
        textbuf_clear(&r->value_text);
        r->context = CTX_HEADER_FOOTER_TEXT;
        return;
    }
}

void end_header_footer_text(SheetReader *r) {
    char **slot = header_footer_slot(&r->sheet->layout.header_footer, r->header_footer_text);
    char *text = text_copy_n(r->value_text.data, (size_t)r->value_text.length);
    if (!text) {
        r->failed = 1;
        return;
    }
    free(*slot);
    *slot = text;
}

void start_break(SheetReader *r, const char **attrs) {
    PageBreakRecord b = {};
    uint32_t limit = r->breaks_of_rows ? MAX_ROWS : MAX_COLUMNS;
    for (const char **a = attrs; a[0]; a += 2) {
        unsigned long v = strtoul(a[1], nullptr, 10);
        if (v > UINT32_MAX) v = UINT32_MAX;
        if (name_is(a[0], "id")) b.id = (uint32_t)v;
        else if (name_is(a[0], "min")) b.min = (uint32_t)v;
        else if (name_is(a[0], "max")) b.max = (uint32_t)v;
        else if (name_is(a[0], "man")) b.manual = (uint8_t)general_bool(a[1]);
        else if (name_is(a[0], "pt")) b.pivot = (uint8_t)general_bool(a[1]);
    }
    // A break before the first or after the last row (column) breaks nothing.
    if (b.id < 1 || b.id >= limit) return;
    PageBreakList *list =
        r->breaks_of_rows ? &r->sheet->layout.row_breaks : &r->sheet->layout.col_breaks;
    if (page_breaks_add(list, &b) < 0) r->failed = 1;
}


void start_protection(SheetReader *r, const char **attrs) {
    SheetProtectionRecord *p = &r->sheet->protection;
    const char *password = nullptr, *algorithm = nullptr, *hash = nullptr, *salt = nullptr;
    const char *spin = nullptr;
    // Absent allowed-while-protected attributes take the schema default:
    // locked, except selecting locked cells.
    uint8_t format_cells = 0, format_columns = 0, format_rows = 0, insert_columns = 0;
    uint8_t insert_rows = 0, insert_hyperlinks = 0, delete_columns = 0, delete_rows = 0;
    uint8_t select_locked = 1, sort = 0, auto_filter = 0, pivot_tables = 0;
    uint8_t sheet = 0, objects = 0, scenarios = 0, select_unlocked = 0;
    struct Flag { const char *name; uint8_t *field; bool inverted; };
    const Flag flags[] = {
        {"sheet", &sheet, false},
        {"objects", &objects, false},
        {"scenarios", &scenarios, false},
        {"formatCells", &format_cells, true},
        {"formatColumns", &format_columns, true},
        {"formatRows", &format_rows, true},
        {"insertColumns", &insert_columns, true},
        {"insertRows", &insert_rows, true},
        {"insertHyperlinks", &insert_hyperlinks, true},
        {"deleteColumns", &delete_columns, true},
        {"deleteRows", &delete_rows, true},
        {"selectLockedCells", &select_locked, true},
        {"sort", &sort, true},
        {"autoFilter", &auto_filter, true},
        {"pivotTables", &pivot_tables, true},
        {"selectUnlockedCells", &select_unlocked, false},
    };
    bool seen[sizeof flags / sizeof flags[0]] = {};
    keep_attrs(r, &SheetKept::protection_attrs, attrs,
               {"password", "algorithmName", "hashValue", "saltValue", "spinCount", "sheet",
                "objects", "scenarios", "formatCells", "formatColumns", "formatRows",
                "insertColumns", "insertRows", "insertHyperlinks", "deleteColumns", "deleteRows",
                "selectLockedCells", "sort", "autoFilter", "pivotTables", "selectUnlockedCells"});
    for (const char **a = attrs; a[0]; a += 2) {
        const char *n = a[0], *v = a[1];
        if (name_is(n, "password")) { if (!password) password = v; continue; }
        if (name_is(n, "algorithmName")) { if (!algorithm) algorithm = v; continue; }
        if (name_is(n, "hashValue")) { if (!hash) hash = v; continue; }
        if (name_is(n, "saltValue")) { if (!salt) salt = v; continue; }
        if (name_is(n, "spinCount")) { if (!spin) spin = v; continue; }
        for (size_t i = 0; i < sizeof flags / sizeof flags[0]; i++) {
            if (seen[i] || !name_is(n, flags[i].name)) continue;
            seen[i] = true;
            int b = general_bool(v);
            *flags[i].field = (uint8_t)(flags[i].inverted ? !b : b);
            break;
        }
    }
    if (password) replace_text(r, &p->password, password);
    if (algorithm) replace_text(r, &p->algorithm_name, algorithm);
    if (hash) replace_text(r, &p->hash_value, hash);
    if (salt) replace_text(r, &p->salt_value, salt);
    if (spin) p->spin_count = (int32_t)strtol(spin, nullptr, 10);
    p->sheet = sheet;
    p->objects = objects;
    p->scenarios = scenarios;
    p->format_cells = format_cells;
    p->format_columns = format_columns;
    p->format_rows = format_rows;
    p->insert_columns = insert_columns;
    p->insert_rows = insert_rows;
    p->insert_hyperlinks = insert_hyperlinks;
    p->delete_columns = delete_columns;
    p->delete_rows = delete_rows;
    p->select_locked = select_locked;
    p->sort = sort;
    p->auto_filter = auto_filter;
    p->pivot_tables = pivot_tables;
    p->select_unlocked = select_unlocked;
    p->has_sheet_protection = 1;
    r->context = CTX_PROTECTION;
}

void start_worksheet_level(SheetReader *r, const char *name, const char **attrs) {
    switch (name[0]) {
    case 's':
        if (name_is(name, "sheetViews")) r->context = CTX_VIEWS;
        else if (name_is(name, "sheetProtection")) start_protection(r, attrs);
        break;
    case 'c':
        if (name_is(name, "cols")) r->context = CTX_COLUMNS;
        else if (name_is(name, "conditionalFormatting")) start_cond_format(r, attrs);
        break;
    case 'm':
        if (name_is(name, "mergeCell")) start_merge(r, attrs);
        break;
    case 't':
        if (name_is(name, "tabColor")) start_tab_color(r, attrs);
        break;
    case 'o':
        if (name_is(name, "outlinePr")) start_outline_properties(r, attrs);
        break;
    case 'h':
        if (name_is(name, "hyperlinks")) r->context = CTX_HYPERLINKS;
        break;
    case 'd':
        if (name_is(name, "dataValidations")) r->context = CTX_VALIDATIONS;
        break;
    case 'p':
        if (name_is(name, "printOptions")) start_print_options(r, attrs);
        else if (name_is(name, "pageMargins")) start_page_margins(r, attrs);
        else if (name_is(name, "pageSetup")) start_page_setup(r, attrs);
        else if (name_is(name, "pageSetUpPr")) start_page_setup_properties(r, attrs);
        break;
    default:
        break;
    }
}
void capture_begin(SheetReader *r, uint8_t target, uint8_t slot) {
    r->capture = target;
    r->capture_slot = slot;
    r->capture_start = (size_t)XML_GetCurrentByteIndex(r->parser) + r->source_skip;
    r->skip_depth = 1;
}

void capture_end(SheetReader *r) {
    uint8_t target = r->capture;
    r->capture = CAPTURE_NONE;
    size_t end = (size_t)XML_GetCurrentByteIndex(r->parser) + r->source_skip +
                 (size_t)XML_GetCurrentByteCount(r->parser);
    size_t start = r->capture_start;
    if (!r->source || start >= end || end > r->source_size) return;
    const char *text = r->source + start;
    size_t n = end - start;
    if (target == CAPTURE_FRAGMENT) {
        uint8_t slot = r->capture_slot ? r->capture_slot : r->last_slot;
        if (slot == SLOT_NONE) slot = SLOT_SHEET_PR;
        r->last_slot = slot;
        if (sheet_keep_fragment(r->sheet, slot, text, n) < 0) r->failed = 1;
        return;
    }
    if (target == CAPTURE_RULE_CHILD) {
        if (kept_text_append(&r->rule.kept_children, text, n) < 0) r->failed = 1;
        return;
    }
    SheetKept *k = sheet_kept(r->sheet);
    if (target == CAPTURE_FROZEN_PANE) {
        char *pane = text_copy_n(text, n);
        char *at = text_copy(r->sheet->freeze_panes);
        if (!k || !pane || !at) {
            free(pane);
            free(at);
            r->failed = 1;
            return;
        }
        free(k->frozen_pane);
        free(k->frozen_at);
        k->frozen_pane = pane;
        k->frozen_at = at;
        return;
    }
    char **slot = nullptr;
    if (k) {
        if (target == CAPTURE_VIEW_CHILD) slot = &k->view_children;
        else if (target == CAPTURE_EXTRA_VIEW) slot = &k->extra_views;
        else slot = &k->auto_filter_children;
    }
    if (!slot || kept_text_append(slot, text, n) < 0) r->failed = 1;
    if (k && target == CAPTURE_FILTER_CHILD && !k->loaded_auto_filter &&
        r->sheet->auto_filter_ref &&
        !(k->loaded_auto_filter = text_copy(r->sheet->auto_filter_ref)))
        r->failed = 1;
}

// The namespace declarations beyond the two the save writes, and the
// markup-compatibility attributes that name them, so that kept elements
// find their prefixes declared.
void root_start(SheetReader *r, const char **attrs) {
    keep_attrs(r, &SheetKept::root_attrs, attrs, {"xmlns", "xmlns:r"});
}

// Children of the worksheet element the model reads; the others are kept.
void worksheet_child_start(SheetReader *r, const char *name, const char **attrs) {
    uint8_t slot = sheet_slot_of(name);
    switch (slot) {
    case SLOT_SHEET_DATA:
        r->context = CTX_SHEET_DATA;
        break;
    case SLOT_SHEET_PR:
        keep_attrs(r, &SheetKept::sheet_pr_attrs, attrs, {});
        break;
    case SLOT_DIMENSION:  // the save works it out
        break;
    case SLOT_SHEET_FORMAT_PR:
        start_sheet_format(r, attrs);
        break;
    case SLOT_AUTO_FILTER:
        start_auto_filter(r, attrs);
        break;
    case SLOT_HEADER_FOOTER:
        start_header_footer(r, attrs);
        break;
    case SLOT_ROW_BREAKS:
    case SLOT_COL_BREAKS:
        r->breaks_of_rows = slot == SLOT_ROW_BREAKS;
        page_breaks_clear(r->breaks_of_rows ? &r->sheet->layout.row_breaks
                                            : &r->sheet->layout.col_breaks);
        r->context = CTX_BREAKS;
        break;
    case SLOT_SHEET_VIEWS:
    case SLOT_COLS:
    case SLOT_SHEET_PROTECTION:
    case SLOT_MERGE_CELLS:
    case SLOT_CONDITIONAL_FORMATTING:
    case SLOT_DATA_VALIDATIONS:
    case SLOT_HYPERLINKS:
    case SLOT_PRINT_OPTIONS:
    case SLOT_PAGE_MARGINS:
    case SLOT_PAGE_SETUP:
        start_worksheet_level(r, name, attrs);
        break;
    case SLOT_LEGACY_DRAWING: {
        // The drawing of the comments is written anew from them; one the
        // sheet keeps the relationship of (the shapes of form controls) is
        // kept as written.
        const char *id = xml_attr_rel(attrs, "id");
        if (id && r->relations && kept_rels_find(&r->relations->kept, id)) {
            capture_begin(r, CAPTURE_FRAGMENT, slot);
            return;
        }
        break;
    }
    // Written from the pictures, charts and tables the model holds.
    case SLOT_DRAWING:
    case SLOT_TABLE_PARTS:
        break;
    case SLOT_NONE:
        // A wrapper shows its place by what it wraps; anything else stays
        // after what came before it.
        capture_begin(r, CAPTURE_FRAGMENT,
                      name_is(name, "AlternateContent") ? (uint8_t)SLOT_NONE : r->last_slot);
        return;
    default:
        capture_begin(r, CAPTURE_FRAGMENT, slot);
        return;
    }
    r->last_slot = slot;
}

// Elements outside the sheet data, from the worksheet element down.
void features_start(SheetReader *r, const char *name, const char **attrs) {
    switch (r->context) {
    case CTX_WORKSHEET:
        start_worksheet_level(r, name, attrs);
        break;
    case CTX_COLUMNS:
        if (name_is(name, "col")) start_column(r, attrs);
        break;
    case CTX_VIEWS:
        if (name_is(name, "sheetView")) start_sheet_view(r, attrs);
        else capture_begin(r, CAPTURE_EXTRA_VIEW, SLOT_SHEET_VIEWS);
        break;
    case CTX_VIEW:
        if (name_is(name, "pane")) start_pane(r, attrs);
        else capture_begin(r, CAPTURE_VIEW_CHILD, SLOT_SHEET_VIEWS);
        break;
    case CTX_AUTO_FILTER:
        capture_begin(r, CAPTURE_FILTER_CHILD, SLOT_AUTO_FILTER);
        break;
    case CTX_HEADER_FOOTER:
        start_header_footer_text(r, name);
        break;
    case CTX_BREAKS:
        if (name_is(name, "brk")) start_break(r, attrs);
        break;
    case CTX_HYPERLINKS:
        if (name_is(name, "hyperlink")) start_hyperlink(r, attrs);
        break;
    case CTX_VALIDATIONS:
        if (name_is(name, "dataValidation")) {
            start_validation(r, attrs);
        } else if (name_is(name, "formula1") || name_is(name, "formula2")) {
            textbuf_clear(&r->value_text);
            r->validation_formula = name[7] == '1' ? 1 : 2;
            r->context = CTX_VALIDATION_FORMULA;
        }
        break;
    case CTX_COND_FORMAT:
        if (name_is(name, "cfRule")) start_rule(r, attrs);
        break;
    case CTX_RULE:
        if (name_is(name, "formula")) {
            textbuf_clear(&r->value_text);
            r->rule_formula = r->rule.formula ? 2 : 1;
            r->context = CTX_RULE_FORMULA;
        } else if (name_is(name, "colorScale")) {
            r->in_color_scale = 1;
            r->context = CTX_COLOR_SCALE;
        } else if (name_is(name, "dataBar")) {
            r->in_data_bar = 1;
            r->rule.data_bar_show_value = (uint8_t)unless_zero(xml_attr(attrs, "showValue"));
            for (const char **a = attrs; a[0]; a += 2)
                if (!name_is(a[0], "showValue") &&
                    kept_attr_append(&r->rule.data_bar_attrs, a[0], a[1]) < 0)
                    r->failed = 1;
            r->context = CTX_DATA_BAR;
        } else {
            // Icon sets and the rule's extensions are kept as written.
            capture_begin(r, CAPTURE_RULE_CHILD, SLOT_CONDITIONAL_FORMATTING);
        }
        break;
    case CTX_COLOR_SCALE:
    case CTX_DATA_BAR:
        if (name_is(name, "cfvo")) start_cfvo(r, attrs);
        else if (name_is(name, "color")) start_color(r, attrs);
        break;
    default:
        break;
    }
}

void take_formula(SheetReader *r, char **slot) {
    if (r->value_text.length == 0) {
        free(*slot);
        *slot = nullptr;
        return;
    }
    char *copy = text_copy_n(r->value_text.data, (size_t)r->value_text.length);
    if (!copy) { r->failed = 1; return; }
    free(*slot);
    *slot = copy;
}

// End tags outside the sheet data.
void features_end(SheetReader *r, const char *name) {
    switch (r->context) {
    case CTX_COLUMNS:
        if (name_is(name, "cols")) r->context = CTX_WORKSHEET;
        break;
    case CTX_VIEWS:
        if (name_is(name, "sheetViews")) r->context = CTX_WORKSHEET;
        break;
    case CTX_VIEW:
        if (name_is(name, "sheetView")) r->context = CTX_VIEWS;
        break;
    case CTX_HYPERLINKS:
        if (name_is(name, "hyperlinks")) r->context = CTX_WORKSHEET;
        break;
    case CTX_VALIDATIONS:
        if (name_is(name, "dataValidation")) end_validation(r);
        else if (name_is(name, "dataValidations")) r->context = CTX_WORKSHEET;
        break;
    case CTX_VALIDATION_FORMULA:
        if (r->validation_formula == 1 && name_is(name, "formula1")) {
            take_formula(r, &r->validation.formula1);
            r->context = CTX_VALIDATIONS;
        } else if (r->validation_formula == 2 && name_is(name, "formula2")) {
            take_formula(r, &r->validation.formula2);
            r->context = CTX_VALIDATIONS;
        }
        break;
    case CTX_PRINT_OPTIONS:
        if (name_is(name, "printOptions")) r->context = CTX_WORKSHEET;
        break;
    case CTX_AUTO_FILTER:
        if (name_is(name, "autoFilter")) r->context = CTX_WORKSHEET;
        break;
    case CTX_HEADER_FOOTER:
        if (name_is(name, "headerFooter")) r->context = CTX_WORKSHEET;
        break;
    case CTX_HEADER_FOOTER_TEXT:
        if (name_is(name, HEADER_FOOTER_TEXTS[r->header_footer_text])) {
            end_header_footer_text(r);
            r->context = CTX_HEADER_FOOTER;
        }
        break;
    case CTX_BREAKS:
        if (name_is(name, "rowBreaks") || name_is(name, "colBreaks")) r->context = CTX_WORKSHEET;
        break;
    case CTX_PAGE_MARGINS:
        if (name_is(name, "pageMargins")) r->context = CTX_WORKSHEET;
        break;
    case CTX_PAGE_SETUP:
        if (name_is(name, "pageSetup")) r->context = CTX_WORKSHEET;
        break;
    case CTX_PROTECTION:
        if (name_is(name, "sheetProtection")) r->context = CTX_WORKSHEET;
        break;
    case CTX_COND_FORMAT:
        if (name_is(name, "conditionalFormatting")) r->context = CTX_WORKSHEET;
        break;
    case CTX_RULE:
        if (name_is(name, "cfRule")) {
            end_rule(r);
            r->context = CTX_COND_FORMAT;
        }
        break;
    case CTX_RULE_FORMULA:
        if (name_is(name, "formula")) {
            take_formula(r, r->rule_formula == 1 ? &r->rule.formula : &r->rule.formula2);
            r->context = CTX_RULE;
        }
        break;
    case CTX_COLOR_SCALE:
        if (name_is(name, "colorScale")) {
            r->in_color_scale = 0;
            r->context = CTX_RULE;
        }
        break;
    case CTX_DATA_BAR:
        if (name_is(name, "dataBar")) {
            r->in_data_bar = 0;
            r->context = CTX_RULE;
        }
        break;
    default:
        break;
    }
}

}  // namespace wsread
