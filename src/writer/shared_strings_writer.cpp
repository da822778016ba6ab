// The shared strings part: every string of the table, in index order, so
// the indexes stored in cells stay valid, then the texts of inline-string
// cells, which the part holds in their place.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "writer.h"
#include "../support/hash_table.h"

int shared_strings_collect(SharedStringsOut *out, const WorkbookModel *wb) {
    out->table = &wb->shared_strings;
    out->added = nullptr;
    out->added_count = 0;
    out->added_index = {};
    out->ids = nullptr;
    out->sheet_first = (size_t *)calloc((size_t)wb->sheet_count + 1, sizeof *out->sheet_first);
    if (!out->sheet_first) return -1;
    size_t total = 0;
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const SheetModel *s = wb->sheets[i];
        out->sheet_first[i] = total;
        for (uint32_t k = 0; k < s->cell_count; k++)
            total += s->cells[k].kind == CELL_INLINE_STRING && s->cells[k].value.text &&
                     !s->cells[k].formula;
    }
    out->sheet_first[wb->sheet_count] = total;
    if (!total) return 0;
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
            const char *text = c->value.text;
            uint32_t id = sst_find(out->table, text);
            if (id == SST_FAILED) {
                // The texts stay with their cells, which the save only reads.
                bool added;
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
    free(out->added);
    hash_table_free(&out->added_index);
    free(out->ids);
    free(out->sheet_first);
    out->added = nullptr;
    out->ids = nullptr;
    out->sheet_first = nullptr;
}

static void write_strings(XmlBuffer *b, const char *const *strings, uint32_t count) {
    static const char OPEN[] = "<si><t xml:space=\"preserve\">";
    static const char CLOSE[] = "</t></si>";
    for (uint32_t i = 0; i < count; i++) {
        xmlbuf_append(b, OPEN, sizeof OPEN - 1);
        if (strings[i]) xmlbuf_append_escaped(b, strings[i]);
        xmlbuf_append(b, CLOSE, sizeof CLOSE - 1);
    }
}

void write_shared_strings(XmlBuffer *b, const SharedStringsOut *out) {
    uint64_t count = (uint64_t)out->table->count + out->added_count;
    LIT(b, XML_DECLARATION);
    LIT(b, "<sst xmlns=\"" XMLNS_MAIN "\" count=\"");
    xmlbuf_append_uint(b, count);
    xmlbuf_append_str(b, "\" uniqueCount=\"");
    xmlbuf_append_uint(b, count);
    xmlbuf_append_str(b, "\">");
    write_strings(b, out->table->strings, out->table->count);
    write_strings(b, out->added, out->added_count);
    xmlbuf_append_str(b, "</sst>");
}
