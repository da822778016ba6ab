// The workbook part: its properties and protection, the sheet list and the
// defined names, with each sheet's filter name written from its filter.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include "writer.h"
#include "../model/cellref.h"

static void protection_attr(XmlBuffer *b, const char *name, const char *value) {
    if (!value) return;
    xmlbuf_append_str(b, name);
    xmlbuf_append_escaped_attr(b, value);
    xmlbuf_append(b, "\"", 1);
}

static void write_workbook_protection(XmlBuffer *b, const WorkbookProtectionRecord *p) {
    xmlbuf_append_str(b, "<workbookProtection");
    if (p->lock_structure) xmlbuf_append_str(b, " lockStructure=\"1\"");
    if (p->lock_windows) xmlbuf_append_str(b, " lockWindows=\"1\"");
    protection_attr(b, " workbookAlgorithmName=\"", p->algorithm_name);
    protection_attr(b, " workbookHashValue=\"", p->hash_value);
    protection_attr(b, " workbookSaltValue=\"", p->salt_value);
    if (p->spin_count > 0) {
        xmlbuf_append_str(b, " workbookSpinCount=\"");
        xmlbuf_append_uint(b, (uint64_t)p->spin_count);
        xmlbuf_append(b, "\"", 1);
    }
    protection_attr(b, " workbookPassword=\"", p->workbook_password);
    protection_attr(b, " revisionsPassword=\"", p->revisions_password);
    xmlbuf_append_str(b, "/>");
}

// Name under which spreadsheet programs keep the range of a sheet's
// auto-filter; LibreOffice drops a filter that has none.
static const char FILTER_DATABASE[] = "_xlnm._FilterDatabase";
// Room for "$" letters "$" row and its terminator, whatever the column.
constexpr size_t CORNER_SIZE = 24;

// One corner of an auto-filter range in absolute form; 0, or -1 when the
// text is no cell inside the grid.
static int absolute_corner(const char *text, size_t n, char out[CORNER_SIZE]) {
    RefPart part;
    if (cellref_parse_part(text, n, CELLREF_ANY_CASE | CELLREF_DOLLAR, &part) != CELLREF_OK ||
        !part.has_row || !part.has_column)
        return -1;
    char letters[8];
    column_to_letters(part.column, letters);
    snprintf(out, CORNER_SIZE, "$%s$%llu", letters, (unsigned long long)part.row + 1);
    return 0;
}

// The filter range of the sheet at position index, as the hidden name
// needs it ("$A$1:$D$10"): 1 when the sheet has a filter inside the grid,
// else 0.
static int filter_range(const WorkbookModel *wb, uint32_t index, char out[2 * CORNER_SIZE]) {
    const char *ref = wb->sheets[index]->auto_filter_ref;
    if (!ref || !ref[0]) return 0;
    const char *colon = strchr(ref, ':');
    size_t first_len = colon ? (size_t)(colon - ref) : strlen(ref);
    if (absolute_corner(ref, first_len, out) < 0) return 0;
    if (colon) {
        size_t len = strlen(out);
        out[len] = ':';
        if (absolute_corner(colon + 1, strlen(colon + 1), out + len + 1) < 0) return 0;
    }
    return 1;
}

// The sheet whose filter name the record is, or -1 when it is another name.
static int64_t filter_name_sheet(const WorkbookModel *wb, const DefinedNameRecord *d) {
    if (!d->name || d->local_sheet_id < 0 || (uint32_t)d->local_sheet_id >= wb->sheet_count ||
        strcasecmp(d->name, FILTER_DATABASE))
        return -1;
    return d->local_sheet_id;
}

static int is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
static int is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a formula must quote the sheet name: anything but a plain word,
// and words that read as a cell reference (A1, R1C1) or a truth value.
static int sheet_name_needs_quotes(const char *name) {
    if (!name[0] || is_digit(name[0]) || name[0] == '.') return 1;
    for (const char *p = name; *p; p++)
        if (!is_letter(*p) && !is_digit(*p) && *p != '_' && *p != '.') return 1;
    const char *p = name;
    while (is_letter(*p)) p++;
    size_t letters = (size_t)(p - name);
    const char *digits = p;
    while (is_digit(*p)) p++;
    if (!*p && p > digits && letters <= 3) return 1;  // A1 style
    p = name;
    if (*p == 'R' || *p == 'r') {
        p++;
        while (is_digit(*p)) p++;
    }
    if (*p == 'C' || *p == 'c') {
        p++;
        while (is_digit(*p)) p++;
    }
    if (!*p && p > name) return 1;  // R1C1 style, R and C included
    return !strcasecmp(name, "TRUE") || !strcasecmp(name, "FALSE");
}

static void write_filter_name(XmlBuffer *b, const WorkbookModel *wb, uint32_t index,
                              const char *range) {
    const char *name = wb->sheets[index]->name ? wb->sheets[index]->name : "Sheet";
    xmlbuf_append_str(b, "<definedName name=\"");
    xmlbuf_append_str(b, FILTER_DATABASE);
    xmlbuf_append_str(b, "\" localSheetId=\"");
    xmlbuf_append_uint(b, index);
    xmlbuf_append_str(b, "\" hidden=\"1\">");
    if (sheet_name_needs_quotes(name)) {
        // A quote inside a quoted name is doubled.
        size_t len = strlen(name), quotes = 0;
        for (const char *p = name; *p; p++) quotes += *p == '\'';
        char *quoted = (char *)malloc(len + quotes + 3);
        if (!quoted) {
            b->failed = 1;
            return;
        }
        char *q = quoted;
        *q++ = '\'';
        for (const char *p = name; *p; p++) {
            *q++ = *p;
            if (*p == '\'') *q++ = '\'';
        }
        *q++ = '\'';
        *q = '\0';
        xmlbuf_append_escaped_literal(b, quoted);
        free(quoted);
    } else {
        xmlbuf_append_escaped_literal(b, name);
    }
    xmlbuf_append_str(b, "!");
    xmlbuf_append_str(b, range);
    xmlbuf_append_str(b, "</definedName>");
}

static void write_defined_name(XmlBuffer *b, const DefinedNameRecord *d) {
    xmlbuf_append_str(b, "<definedName name=\"");
    if (d->name) xmlbuf_append_escaped_attr(b, d->name);
    if (d->local_sheet_id >= 0) {
        xmlbuf_append_str(b, "\" localSheetId=\"");
        xmlbuf_append_uint(b, (uint64_t)d->local_sheet_id);
    }
    if (d->hidden) xmlbuf_append_str(b, "\" hidden=\"1");
    xmlbuf_append_str(b, "\">");
    // A formula is read back as it stands: no _x005F_ protection.
    if (d->value) xmlbuf_append_escaped_literal(b, d->value);
    xmlbuf_append_str(b, "</definedName>");
}

// The model's names, with each filtered sheet's filter name written from
// its current range: a loaded workbook holds the name as the file had it,
// and spreadsheet programs take the filter's range from the name, so a
// stale one would undo a changed filter.
static void write_defined_names(XmlBuffer *b, const WorkbookModel *wb) {
    char range[2 * CORNER_SIZE];
    uint32_t filters = 0;
    for (uint32_t i = 0; i < wb->sheet_count; i++) filters += filter_range(wb, i, range);
    if (!filters && !wb->defined_name_count) return;
    // Per sheet: 1 when it has a filter range, 2 once its name is written.
    uint8_t *state = nullptr;
    if (filters) {
        state = (uint8_t *)calloc(wb->sheet_count, 1);
        if (!state) {
            b->failed = 1;
            return;
        }
        for (uint32_t i = 0; i < wb->sheet_count; i++) state[i] = (uint8_t)filter_range(wb, i, range);
    }
    xmlbuf_append_str(b, "<definedNames>");
    for (uint32_t i = 0; i < wb->defined_name_count; i++) {
        const DefinedNameRecord *d = &wb->defined_names[i];
        int64_t sheet = state ? filter_name_sheet(wb, d) : -1;
        if (sheet < 0 || !state[sheet]) {
            write_defined_name(b, d);
        } else if (state[sheet] == 1) {
            filter_range(wb, (uint32_t)sheet, range);
            write_filter_name(b, wb, (uint32_t)sheet, range);
            state[sheet] = 2;
        }
    }
    for (uint32_t i = 0; state && i < wb->sheet_count; i++)
        if (state[i] == 1 && filter_range(wb, i, range)) write_filter_name(b, wb, i, range);
    xmlbuf_append_str(b, "</definedNames>");
    free(state);
}

// The sheet that opens; a hidden tab cannot be the one that opens, so when
// the active sheet is hidden the first visible sheet opens instead.
static void write_book_views(XmlBuffer *b, const WorkbookModel *wb) {
    uint32_t active = wb->active_sheet < wb->sheet_count ? wb->active_sheet : 0;
    if (active < wb->sheet_count && wb->sheets[active]->state != SHEET_VISIBLE) {
        uint32_t shown = 0;
        while (shown < wb->sheet_count && wb->sheets[shown]->state != SHEET_VISIBLE) shown++;
        if (shown < wb->sheet_count) active = shown;  // else nothing but hidden sheets
    }
    if (!active) return;
    xmlbuf_append_str(b, "<bookViews><workbookView activeTab=\"");
    xmlbuf_append_uint(b, active);
    xmlbuf_append_str(b, "\"/></bookViews>");
}

void write_workbook(XmlBuffer *b, const WorkbookModel *wb) {
    LIT(b, XML_DECLARATION);
    LIT(b, "<workbook xmlns=\"" XMLNS_MAIN "\" xmlns:r=\"" XMLNS_OFFICE_RELS "\">");
    if (wb->date1904) xmlbuf_append_str(b, "<workbookPr date1904=\"1\"/>");
    // The schema puts workbookProtection before sheets; after them the file
    // is reported as damaged.
    if (wb->protection.has_workbook_protection) write_workbook_protection(b, &wb->protection);
    write_book_views(b, wb);
    xmlbuf_append_str(b, "<sheets>");
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const char *name = wb->sheets[i]->name;
        xmlbuf_append_str(b, "<sheet name=\"");
        xmlbuf_append_escaped_attr(b, name ? name : "Sheet");
        uint8_t state = wb->sheets[i]->state;
        if (state > SHEET_VISIBLE && state < SHEET_STATE_COUNT) {
            xmlbuf_append_str(b, "\" state=\"");
            xmlbuf_append_str(b, SHEET_STATE_NAMES[state]);
        }
        xmlbuf_append_str(b, "\" sheetId=\"");
        xmlbuf_append_uint(b, (uint64_t)i + 1);
        xmlbuf_append_str(b, "\" r:id=\"rId");
        xmlbuf_append_uint(b, (uint64_t)i + 2);
        xmlbuf_append_str(b, "\"/>");
    }
    xmlbuf_append_str(b, "</sheets>");
    write_defined_names(b, wb);
    xmlbuf_append_str(b, "</workbook>");
}
