// The shared strings part: every string of the table, in index order, so
// the indexes stored in cells stay valid, then the texts of inline-string
// cells, which the part holds in their place.
#include "writer.h"

int shared_strings_collect(SharedStringsOut *out, const WorkbookModel *wb) {
    out->table = &wb->shared_strings;
    sst_init(&out->added);
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const SheetModel *s = wb->sheets[i];
        for (uint32_t k = 0; k < s->cell_count; k++) {
            const CellRecord *c = &s->cells[k];
            if (c->kind != CELL_INLINE_STRING || !c->value.text) continue;
            if (sst_find(out->table, c->value.text) != SST_FAILED) continue;
            if (sst_intern(&out->added, c->value.text) == SST_FAILED) {
                sst_free(&out->added);
                return -1;
            }
        }
    }
    return 0;
}

void shared_strings_out_free(SharedStringsOut *out) { sst_free(&out->added); }

uint32_t shared_strings_id(const SharedStringsOut *out, const char *text) {
    uint32_t id = sst_find(out->table, text);
    if (id != SST_FAILED) return id;
    id = sst_find(&out->added, text);
    return id == SST_FAILED ? SST_FAILED : out->table->count + id;
}

static void write_strings(XmlBuffer *b, const SharedStringTable *t) {
    static const char OPEN[] = "<si><t xml:space=\"preserve\">";
    static const char CLOSE[] = "</t></si>";
    for (uint32_t i = 0; i < t->count; i++) {
        xmlbuf_append(b, OPEN, sizeof OPEN - 1);
        if (t->strings[i]) xmlbuf_append_escaped(b, t->strings[i]);
        xmlbuf_append(b, CLOSE, sizeof CLOSE - 1);
    }
}

void write_shared_strings(XmlBuffer *b, const SharedStringsOut *out) {
    uint64_t count = (uint64_t)out->table->count + out->added.count;
    LIT(b, XML_DECLARATION);
    LIT(b, "<sst xmlns=\"" XMLNS_MAIN "\" count=\"");
    xmlbuf_append_uint(b, count);
    xmlbuf_append_str(b, "\" uniqueCount=\"");
    xmlbuf_append_uint(b, count);
    xmlbuf_append_str(b, "\">");
    write_strings(b, out->table);
    write_strings(b, &out->added);
    xmlbuf_append_str(b, "</sst>");
}
