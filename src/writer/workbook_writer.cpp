// The workbook part: its properties and protection, the sheet list and the
// defined names, with each sheet's filter name written from its filter.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include "writer.h"
#include "../model/cellref.h"

// Where the worksheet at index stands in the file's sheet list: the kept
// sheets that are no worksheets keep their places among them.
static uint32_t tab_index(const WorkbookModel *wb, uint32_t index) {
    uint32_t before = 0;
    for (uint32_t i = 0; i < wb->kept.other_sheet_count; i++)
        before += wb->kept.other_sheets[i].position <= index;
    return index + before;
}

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
    xmlbuf_append_uint(b, tab_index(wb, index));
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

static void write_defined_name(XmlBuffer *b, const WorkbookModel *wb,
                               const DefinedNameRecord *d) {
    xmlbuf_append_str(b, "<definedName name=\"");
    if (d->name) xmlbuf_append_escaped_attr(b, d->name);
    if (d->local_sheet_id >= 0) {
        uint32_t id = (uint32_t)d->local_sheet_id;
        xmlbuf_append_str(b, "\" localSheetId=\"");
        xmlbuf_append_uint(b, id < wb->sheet_count ? tab_index(wb, id) : id);
    }
    if (d->hidden) xmlbuf_append_str(b, "\" hidden=\"1");
    xmlbuf_append(b, "\"", 1);
    // comment, function, vbProcedure, ...: as the file gave them
    if (d->attrs) xmlbuf_append_str(b, d->attrs);
    xmlbuf_append(b, ">", 1);
    // A formula is read back as it stands: no _x005F_ protection.
    if (d->value) xmlbuf_append_escaped_literal(b, d->value);
    xmlbuf_append_str(b, "</definedName>");
}

// Where the kept sheet o stands in the file's sheet list: after as many
// worksheets as its position, and the kept sheets before it.
static uint32_t other_tab_index(const WorkbookModel *wb, uint32_t o) {
    uint32_t p = wb->kept.other_sheets[o].position;
    return (p < wb->sheet_count ? p : wb->sheet_count) + o;
}

// The names scoped to a kept chart sheet, each given its sheet's place.
static void write_other_sheet_names(XmlBuffer *b, const WorkbookModel *wb, uint32_t o) {
    static const char TAG[] = "<definedName";
    const char *p = wb->kept.other_sheets[o].names;
    while (p && *p) {
        const char *next = strstr(p + 1, TAG);
        size_t n = next ? (size_t)(next - p) : strlen(p);
        xmlbuf_append_str(b, TAG);
        xmlbuf_append_str(b, " localSheetId=\"");
        xmlbuf_append_uint(b, other_tab_index(wb, o));
        xmlbuf_append(b, "\"", 1);
        xmlbuf_append(b, p + sizeof TAG - 1, n - (sizeof TAG - 1));
        p += n;
    }
}

// The model's names, with each filtered sheet's filter name written from
// its current range: a loaded workbook holds the name as the file had it,
// and spreadsheet programs take the filter's range from the name, so a
// stale one would undo a changed filter.
static void write_defined_names(XmlBuffer *b, const WorkbookModel *wb) {
    char range[2 * CORNER_SIZE];
    uint32_t filters = 0, others = 0;
    for (uint32_t i = 0; i < wb->sheet_count; i++) filters += filter_range(wb, i, range);
    for (uint32_t i = 0; i < wb->kept.other_sheet_count; i++) others += !!wb->kept.other_sheets[i].names;
    if (!filters && !wb->defined_name_count && !others) return;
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
            write_defined_name(b, wb, d);
        } else if (state[sheet] == 1) {
            filter_range(wb, (uint32_t)sheet, range);
            write_filter_name(b, wb, (uint32_t)sheet, range);
            state[sheet] = 2;
        }
    }
    for (uint32_t i = 0; state && i < wb->sheet_count; i++)
        if (state[i] == 1 && filter_range(wb, i, range)) write_filter_name(b, wb, i, range);
    for (uint32_t o = 0; others && o < wb->kept.other_sheet_count; o++)
        write_other_sheet_names(b, wb, o);
    xmlbuf_append_str(b, "</definedNames>");
    free(state);
}

// The sheet that opens; a hidden tab cannot be the one that opens, so when
// the active sheet is hidden the first visible sheet opens instead. Its
// place in the file's sheet list, kept sheets counted.
static uint32_t active_tab(const WorkbookModel *wb) {
    // A chart sheet that opened when loaded opens while nothing else was
    // made active: after as many worksheets as its position, and the other
    // kept sheets before it.
    const KeptPackage *k = &wb->kept;
    if (k->active_other && k->active_other <= k->other_sheet_count &&
        wb->active_sheet == k->active_other_sheet) {
        return other_tab_index(wb, k->active_other - 1);
    }
    uint32_t active = wb->active_sheet < wb->sheet_count ? wb->active_sheet : 0;
    if (active < wb->sheet_count && wb->sheets[active]->state != SHEET_VISIBLE) {
        uint32_t shown = 0;
        while (shown < wb->sheet_count && wb->sheets[shown]->state != SHEET_VISIBLE) shown++;
        if (shown < wb->sheet_count) active = shown;  // else nothing but hidden sheets
    }
    return active < wb->sheet_count ? tab_index(wb, active) : 0;
}

// The start tag of the first element named local (any prefix) in xml:
// its first byte and length, or 0 when there is none.
static size_t find_start_tag(const char *xml, const char *local, const char **at) {
    size_t n = strlen(local);
    for (const char *p = strchr(xml, '<'); p; p = strchr(p + 1, '<')) {
        const char *name = p + 1;
        const char *end = name + strcspn(name, " \t\r\n/>");
        const char *colon = (const char *)memchr(name, ':', (size_t)(end - name));
        const char *l = colon ? colon + 1 : name;
        if ((size_t)(end - l) != n || memcmp(l, local, n) != 0) continue;
        const char *close = strchr(end, '>');
        if (!close) return 0;
        *at = p;
        return (size_t)(close - p) + 1;
    }
    return 0;
}

// The value of attribute name inside the tag: its first byte and length,
// or 0 when the tag has none.
static size_t find_attr_value(const char *tag, size_t len, const char *name, const char **at) {
    size_t n = strlen(name);
    for (size_t i = 1; i + n + 2 < len; i++) {
        char before = tag[i - 1];
        if ((before != ' ' && before != '\t' && before != '\r' && before != '\n') ||
            memcmp(tag + i, name, n) != 0 || tag[i + n] != '=')
            continue;
        char quote = tag[i + n + 1];
        if (quote != '"' && quote != '\'') continue;
        const char *v = tag + i + n + 2;
        const char *e = (const char *)memchr(v, quote, len - (size_t)(v - tag));
        if (!e) return 0;
        *at = v;
        return (size_t)(e - v);
    }
    return 0;
}

// The kept bookViews with its first view's activeTab set to where the
// active sheet stands now, and a firstSheet past the last tab brought back.
static void write_kept_book_views(XmlBuffer *b, const WorkbookModel *wb, const char *xml) {
    const char *tag = nullptr;
    size_t tag_len = find_start_tag(xml, "workbookView", &tag);
    if (!tag_len) {
        xmlbuf_append_str(b, xml);
        return;
    }
    uint32_t tabs = wb->sheet_count + wb->kept.other_sheet_count;
    uint32_t active = active_tab(wb);
    const char *v = nullptr;
    size_t v_len = find_attr_value(tag, tag_len, "activeTab", &v);
    const char *f = nullptr;
    size_t f_len = find_attr_value(tag, tag_len, "firstSheet", &f);
    uint32_t first = f_len ? (uint32_t)strtoul(f, nullptr, 10) : 0;
    if (first >= tabs) first = tabs ? tabs - 1 : 0;
    if (first > active) first = active;
    // The tag rebuilt: both values are cut out and written anew.
    const char *cuts[2] = {v, f};
    size_t cut_len[2] = {v_len, f_len};
    uint32_t values[2] = {active, first};
    if (f_len && (!v_len || f < v)) {
        cuts[0] = f, cuts[1] = v;
        cut_len[0] = f_len, cut_len[1] = v_len;
        values[0] = first, values[1] = active;
    }
    xmlbuf_append(b, xml, (size_t)(tag - xml));
    const char *p = tag;
    for (int i = 0; i < 2; i++) {
        if (!cut_len[i]) continue;
        xmlbuf_append(b, p, (size_t)(cuts[i] - p));
        xmlbuf_append_uint(b, values[i]);
        p = cuts[i] + cut_len[i];
    }
    const char *tag_end = tag + tag_len;
    size_t closing = tag_end[-2] == '/' ? 2 : 1;
    xmlbuf_append(b, p, (size_t)(tag_end - closing - p));
    if (!v_len && active) {
        xmlbuf_append_str(b, " activeTab=\"");
        xmlbuf_append_uint(b, active);
        xmlbuf_append(b, "\"", 1);
    }
    xmlbuf_append(b, tag_end - closing, closing);
    xmlbuf_append_str(b, tag_end);
}

static void write_book_views(XmlBuffer *b, const WorkbookModel *wb) {
    const char *kept = wb->kept.workbook_slots[KEPT_WB_BOOK_VIEWS];
    if (kept) {
        write_kept_book_views(b, wb, kept);
        return;
    }
    uint32_t active = active_tab(wb);
    if (!active) return;
    xmlbuf_append_str(b, "<bookViews><workbookView activeTab=\"");
    xmlbuf_append_uint(b, active);
    xmlbuf_append_str(b, "\"/></bookViews>");
}

static void write_slot(XmlBuffer *b, const WorkbookModel *wb, uint32_t slot) {
    const char *text = wb->kept.workbook_slots[slot];
    if (text) xmlbuf_append_str(b, text);
}

// The loaded attributes as written while the date system is the one they
// give; else date1904 follows the model.
static void write_workbook_pr(XmlBuffer *b, const WorkbookModel *wb) {
    const char *attrs = wb->kept.workbook_slots[KEPT_WB_WORKBOOK_PR];
    if (!wb->date1904 && !attrs) return;
    xmlbuf_append_str(b, "<workbookPr");
    const char *v = nullptr;
    size_t n = attrs ? find_attr_value(attrs, strlen(attrs), "date1904", &v) : 0;
    int loaded = n && ((n == 1 && v[0] == '1') || (n == 4 && memcmp(v, "true", 4) == 0));
    if (attrs && loaded == (wb->date1904 != 0)) {
        xmlbuf_append_str(b, attrs);
    } else {
        if (wb->date1904) xmlbuf_append_str(b, " date1904=\"1\"");
        if (attrs && n) {
            // Cut out ' date1904="..."': the name starts 10 bytes before the value.
            const char *name = v - 10;
            while (name > attrs && name[-1] == ' ') name--;
            xmlbuf_append(b, attrs, (size_t)(name - attrs));
            xmlbuf_append_str(b, v + n + 1);
        } else if (attrs) {
            xmlbuf_append_str(b, attrs);
        }
    }
    xmlbuf_append_str(b, "/>");
}

// The children of unknown name that came after WORKBOOK_CHILD_ORDER[k - 1]
// (k = 0: before all).
static void write_after(XmlBuffer *b, const WorkbookModel *wb, uint32_t k) {
    const char *text = wb->kept.workbook_after[k];
    if (text) xmlbuf_append_str(b, text);
}

// Each tab's sheetId: the one it was loaded with unless an earlier tab has
// it, else the next number above all of them. out holds one per tab.
static int assign_sheet_ids(const WorkbookModel *wb, uint32_t *out, uint32_t tabs) {
    HashTable<uint32_t> used = {};
    if (used.reserve(tabs) != 0) return -1;
    uint32_t top = 0, w = 0, o = 0;
    const KeptPackage *k = &wb->kept;
    for (uint32_t i = 0; i <= wb->sheet_count; i++) {
        for (; o < k->other_sheet_count && (k->other_sheets[o].position <= i || i == wb->sheet_count); o++)
            out[w++] = k->other_sheets[o].sheet_id
                           ? (uint32_t)strtoul(k->other_sheets[o].sheet_id, nullptr, 10)
                           : 0;
        if (i < wb->sheet_count) out[w++] = wb->sheets[i]->sheet_id;
    }
    for (uint32_t i = 0; i < tabs; i++) {
        uint32_t id = out[i];
        auto same = [&](uint32_t v) { return v == id; };
        if (!id || used.find(hash_u64(id), same)) {
            out[i] = 0;
            continue;
        }
        used.insert(hash_u64(id), id);
        if (id > top) top = id;
    }
    for (uint32_t i = 0; i < tabs; i++)
        if (!out[i]) out[i] = top < UINT32_MAX ? ++top : 0;
    hash_table_free(&used);
    return 0;
}

static void write_sheet_entry(XmlBuffer *b, const char *name, uint8_t state, uint32_t sheet_id,
                              const char *rid_text, uint32_t rid) {
    xmlbuf_append_str(b, "<sheet name=\"");
    xmlbuf_append_escaped_attr(b, name ? name : "Sheet");
    if (state > SHEET_VISIBLE && state < SHEET_STATE_COUNT) {
        xmlbuf_append_str(b, "\" state=\"");
        xmlbuf_append_str(b, SHEET_STATE_NAMES[state]);
    }
    xmlbuf_append_str(b, "\" sheetId=\"");
    xmlbuf_append_uint(b, sheet_id);
    xmlbuf_append_str(b, "\" r:id=\"");
    if (rid_text) {
        xmlbuf_append_escaped_attr(b, rid_text);
    } else {
        xmlbuf_append_str(b, "rId");
        xmlbuf_append_uint(b, rid);
    }
    xmlbuf_append_str(b, "\"/>");
}

// The worksheets with the kept chart, dialog and macro sheets in their
// places between them.
static void write_sheets(XmlBuffer *b, const WorkbookModel *wb) {
    const KeptPackage *k = &wb->kept;
    uint32_t tabs = wb->sheet_count + k->other_sheet_count;
    uint32_t *ids = tabs ? (uint32_t *)malloc(tabs * sizeof *ids) : nullptr;
    if (tabs && (!ids || assign_sheet_ids(wb, ids, tabs) != 0)) {
        free(ids);
        b->failed = 1;
        return;
    }
    xmlbuf_append_str(b, "<sheets>");
    uint32_t w = 0, o = 0, rid = workbook_first_sheet_rid(wb);
    for (uint32_t i = 0; i <= wb->sheet_count; i++) {
        for (; o < k->other_sheet_count && (k->other_sheets[o].position <= i || i == wb->sheet_count); o++) {
            const KeptSheet *other = &k->other_sheets[o];
            write_sheet_entry(b, other->name, other->state, ids[w++], other->rel_id ? other->rel_id : "", 0);
        }
        if (i == wb->sheet_count) break;
        if (i) rid = workbook_free_rid(wb, rid + 1);
        const SheetModel *sheet = wb->sheets[i];
        write_sheet_entry(b, sheet->name, sheet->state, ids[w++], nullptr, rid);
    }
    xmlbuf_append_str(b, "</sheets>");
    free(ids);
}

// The workbook's children in the order the format sets, the model's own
// between those kept as the file gave them.
void write_workbook(XmlBuffer *b, const WorkbookModel *wb) {
    LIT(b, XML_DECLARATION);
    LIT(b, "<workbook xmlns=\"" XMLNS_MAIN "\" xmlns:r=\"" XMLNS_OFFICE_RELS "\"");
    // The namespaces kept fragments and mc:Ignorable name.
    if (wb->kept.workbook_root_attrs) xmlbuf_append_str(b, wb->kept.workbook_root_attrs);
    xmlbuf_append(b, ">", 1);
    // One step per child of WORKBOOK_CHILD_ORDER, each followed by the
    // unknown children that followed it.
    write_after(b, wb, 0);
    write_slot(b, wb, KEPT_WB_FILE_VERSION);
    write_after(b, wb, 1);
    write_slot(b, wb, KEPT_WB_FILE_SHARING);
    write_after(b, wb, 2);
    write_workbook_pr(b, wb);
    write_after(b, wb, 3);
    // The schema puts workbookProtection before sheets; after them the file
    // is reported as damaged.
    if (wb->protection.has_workbook_protection) write_workbook_protection(b, &wb->protection);
    write_after(b, wb, 4);
    write_book_views(b, wb);
    write_after(b, wb, 5);
    write_sheets(b, wb);
    write_after(b, wb, 6);
    write_slot(b, wb, KEPT_WB_FUNCTION_GROUPS);
    write_after(b, wb, 7);
    write_slot(b, wb, KEPT_WB_EXTERNAL_REFERENCES);
    write_after(b, wb, 8);
    write_defined_names(b, wb);
    write_after(b, wb, 9);
    for (uint32_t slot = KEPT_WB_CALC_PR, k = 10; slot < KEPT_WB_SLOT_COUNT; slot++, k++) {
        write_slot(b, wb, slot);
        write_after(b, wb, k);
    }
    xmlbuf_append_str(b, "</workbook>");
}
