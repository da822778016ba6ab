// The shared strings part: every string of the table, in index order, so
// the indexes stored in cells stay valid, then the texts of inline-string
// cells, which the part holds in their place.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "writer.h"
#include "../model/rich_text.h"
#include "../support/hash_table.h"

// A run's font as run properties, in the order the application writes them.
static void write_run_font(XmlBuffer *b, const FontRecord *f) {
    // A property the record leaves unset writes nothing, so a font with no flags, size, colour or
    // name still leaves an empty rPr pair.
    LIT(b, "<rPr>");
    if (f->bold) LIT(b, "<b/>");
    if (f->italic) LIT(b, "<i/>");
    if (f->strike) LIT(b, "<strike/>");
    if (f->underline == 1) LIT(b, "<u/>");
    else if (f->underline == 2) LIT(b, "<u val=\"double\"/>");
    if (f->vert_align == 1) LIT(b, "<vertAlign val=\"superscript\"/>");
    else if (f->vert_align == 2) LIT(b, "<vertAlign val=\"subscript\"/>");
    if (f->size > 0) {
        LIT(b, "<sz val=\"");
        xmlbuf_append_double(b, f->size);
        LIT(b, "\"/>");
    }
    append_color(b, "color", &f->color);
    if (f->name) {
        LIT(b, "<rFont val=\"");
        xmlbuf_append_escaped_attr(b, f->name);
        LIT(b, "\"/>");
    }
    LIT(b, "</rPr>");
}

// Writes what goes inside an si element; the caller adds the si itself. With no runs, plain
// becomes the single text element, and with runs plain is ignored. The phonetic markup follows in
// both cases. xml:space="preserve" keeps leading and trailing blanks from being dropped on load.
void write_rich_content(XmlBuffer *b, const RichText *r, const char *plain) {
    if (!r->count) {
        LIT(b, "<t xml:space=\"preserve\">");
        xmlbuf_append_escaped(b, plain ? plain : "");
        LIT(b, "</t>");
    }
    for (uint32_t i = 0; i < r->count; i++) {
        const TextRun *run = &r->runs[i];
        LIT(b, "<r>");
        // props is ready-made markup and goes in unescaped, ahead of the font record. A run with
        // neither gets no rPr and takes the cell's own font.
        if (run->props) xmlbuf_append_str(b, run->props);
        else if (run->has_font) write_run_font(b, &run->font);
        LIT(b, "<t xml:space=\"preserve\">");
        xmlbuf_append_escaped(b, run->text);
        LIT(b, "</t></r>");
    }
    if (r->phonetic) xmlbuf_append_str(b, r->phonetic);
}

// The si content of a cell's runs, owned; null when memory runs out.
static char *rich_content_text(const RichText *r, const char *plain) {
    XmlBuffer b;
    xmlbuf_init(&b);
    write_rich_content(&b, r, plain);
    size_t n;
    char *text = textbuf_take(&b, &n);  // NUL-terminated, null when it failed
    xmlbuf_free(&b);
    return text;
}

// The position in added of a cell's runs, equal runs sharing one; room for
// `total` entries was made. -1 when memory runs out.
static int add_rich(SharedStringsOut *out, const RichText *runs, const char *plain, size_t total,
                    uint32_t *pos) {
    // The array is made at the first cell with runs. It must start zeroed: entries for plain texts
    // stay null, which is how write_strings tells them apart and what lets shared_strings_out_free
    // walk the whole array.
    if (!out->added_xml &&
        !(out->added_xml = (char **)calloc(total, sizeof *out->added_xml)))
        return -1;
    char *xml = rich_content_text(runs, plain);
    if (!xml) return -1;
    bool added;
    // Runs are equal when their rendered markup is equal. A new entry gets added_count as its
    // value, which is the slot filled just below, so the value found is always a position in
    // added.
    uint32_t *k = out->rich_index.find_or_insert(
        hash_text(xml), [&](uint32_t j) { return strcmp(out->added[j], xml) == 0; },
        out->added_count, &added);
    if (!k) {
        free(xml);
        return -1;
    }
    // Both arrays then point at the same markup, but only added_xml owns it. The pointer in added
    // serves the strcmp of later lookups. A duplicate is freed at once.
    if (added) {
        out->added_xml[out->added_count] = xml;
        out->added[out->added_count++] = xml;
    } else {
        free(xml);
    }
    *pos = *k;
    return 0;
}

// Works in two passes: the first counts the inline-string cells of each sheet, the second gives
// each of them an id in the same cell order. The ids of sheet i are those from sheet_first[i] up
// to sheet_first[i + 1]; sheets with 3, 0 and 2 such cells give 0, 3, 3, 5. On -1 the struct may
// be partly filled, and shared_strings_out_free releases it.
int shared_strings_collect(SharedStringsOut *out, const WorkbookModel *wb) {
    // The table and the plain texts are borrowed from the workbook, which must stay unchanged
    // until the part is written.
    out->table = &wb->shared_strings;
    out->added = nullptr;
    out->added_xml = nullptr;
    out->added_count = 0;
    out->added_index = {};
    out->rich_index = {};
    out->ids = nullptr;
    out->sheet_first = (size_t *)calloc((size_t)wb->sheet_count + 1, sizeof *out->sheet_first);
    if (!out->sheet_first) return -1;
    size_t total = 0;
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const SheetModel *s = wb->sheets[i];
        out->sheet_first[i] = total;
        // This test must stay the exact opposite of the skip in the second pass, since ids has
        // room for just the cells counted here.
        for (uint32_t k = 0; k < s->cell_count; k++)
            total += s->cells[k].kind == CELL_INLINE_STRING && s->cells[k].value.text &&
                     !s->cells[k].formula;
    }
    out->sheet_first[wb->sheet_count] = total;
    if (!total) return 0;
    // Ids are 32-bit, so a larger total cannot be numbered. A cell adds at most one string, so
    // total entries are enough for added and it never has to grow.
    if (total > SIZE_MAX / sizeof *out->ids || total > UINT32_MAX ||
        !(out->ids = (uint32_t *)malloc(total * sizeof *out->ids)) ||
        !(out->added = (const char **)malloc(total * sizeof *out->added)))
        return -1;
    size_t n = 0;
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const SheetModel *s = wb->sheets[i];
        for (uint32_t k = 0; k < s->cell_count; k++) {
            const CellRecord *c = &s->cells[k];
            // A formula's text result stays in its cell (t="str").
            if (c->kind != CELL_INLINE_STRING || !c->value.text || c->formula) continue;
            const CellExtra *x = c->extra ? cell_extra_of(&s->extras, c) : nullptr;
            if (x && x->runs) {
                uint32_t pos;
                if (add_rich(out, x->runs, c->value.text, total, &pos) < 0) return -1;
                // Added strings are numbered after the table's: with 10 strings in the table,
                // position 2 becomes id 12.
                out->ids[n++] = out->table->count + pos;
                continue;
            }
            const char *text = c->value.text;
            // A text the table already holds takes that index and adds nothing.
            uint32_t id = sst_find(out->table, text);
            if (id == SST_FAILED) {
                // The texts stay with their cells, which the save only reads.
                bool added;
                // Plain texts have an index of their own, apart from rich_index, so a cell whose
                // text happens to look like rendered markup cannot match a rich entry. Both
                // indexes draw positions from the one added_count.
                uint32_t *k = out->added_index.find_or_insert(
                    hash_text(text), [&](uint32_t j) { return strcmp(out->added[j], text) == 0; },
                    out->added_count, &added);
                if (!k) return -1;
                if (added) out->added[out->added_count++] = text;
                id = out->table->count + *k;
            }
            out->ids[n++] = id;
        }
    }
    return 0;
}

void shared_strings_out_free(SharedStringsOut *out) {
    // Needs added_count as the collecting pass left it. Slots of plain texts are null, which free
    // ignores.
    if (out->added_xml)
        for (uint32_t i = 0; i < out->added_count; i++) free(out->added_xml[i]);
    free(out->added_xml);
    out->added_xml = nullptr;
    // Only the pointer array goes here; its strings belong to the cells or were freed through
    // added_xml.
    free(out->added);
    hash_table_free(&out->added_index);
    hash_table_free(&out->rich_index);
    free(out->ids);
    free(out->sheet_first);
    out->added = nullptr;
    out->ids = nullptr;
    out->sheet_first = nullptr;
}

// The strings in id order; those in the table's rich list (ascending by id)
// or with si content of their own are written as such.
static void write_strings(XmlBuffer *b, const char *const *strings, uint32_t count,
                          const SstRich *rich, uint32_t rich_count, char *const *xml) {
    static const char OPEN[] = "<si><t xml:space=\"preserve\">";
    static const char CLOSE[] = "</t></si>";
    uint32_t next = 0;
    for (uint32_t i = 0; i < count; i++) {
        while (next < rich_count && rich[next].id < i) next++;
        // rich is walked alongside the strings, which is why it must ascend by id. With rich ids 2
        // and 5, next stays at the first until i is 3, then waits at the second.
        if (next < rich_count && rich[next].id == i) {
            LIT(b, "<si>");
            write_rich_content(b, rich[next].text, strings[i]);
            LIT(b, "</si>");
            continue;
        }
        if (xml && xml[i]) {
            LIT(b, "<si>");
            xmlbuf_append_str(b, xml[i]);
            LIT(b, "</si>");
            continue;
        }
        xmlbuf_append(b, OPEN, sizeof OPEN - 1);
        // A null string still gets an empty si, because leaving it out would shift the index of
        // each string after it.
        if (strings[i]) xmlbuf_append_escaped(b, strings[i]);
        xmlbuf_append(b, CLOSE, sizeof CLOSE - 1);
    }
}

void write_shared_strings(XmlBuffer *b, const SharedStringsOut *out) {
    // Widened before adding, as two 32-bit counts can exceed 32 bits together.
    uint64_t count = (uint64_t)out->table->count + out->added_count;
    LIT(b, XML_DECLARATION);
    LIT(b, "<sst xmlns=\"" XMLNS_MAIN "\" count=\"");
    xmlbuf_append_uint(b, count);
    xmlbuf_append_str(b, "\" uniqueCount=\"");
    xmlbuf_append_uint(b, count);
    xmlbuf_append_str(b, "\">");
    write_strings(b, out->table->strings, out->table->count, out->table->rich,
                  out->table->rich_count, nullptr);
    // The added strings come second to match the table->count offset in their ids. They have no
    // rich list; their markup, if there is some, is in added_xml.
    write_strings(b, out->added, out->added_count, nullptr, 0, out->added_xml);
    xmlbuf_append_str(b, "</sst>");
}
