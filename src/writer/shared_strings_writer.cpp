// The shared strings part: every string of the table, in index order, so
// the indexes stored in cells stay valid.
#include "writer.h"

void write_shared_strings(XmlBuffer *b, const SharedStringTable *t) {
    LIT(b, XML_DECLARATION);
    LIT(b, "<sst xmlns=\"" XMLNS_MAIN "\" count=\"");
    xmlbuf_append_uint(b, t->count);
    xmlbuf_append_str(b, "\" uniqueCount=\"");
    xmlbuf_append_uint(b, t->count);
    xmlbuf_append_str(b, "\">");
    static const char OPEN[] = "<si><t xml:space=\"preserve\">";
    static const char CLOSE[] = "</t></si>";
    for (uint32_t i = 0; i < t->count; i++) {
        xmlbuf_append(b, OPEN, sizeof OPEN - 1);
        if (t->strings[i]) xmlbuf_append_escaped(b, t->strings[i]);
        xmlbuf_append(b, CLOSE, sizeof CLOSE - 1);
    }
    xmlbuf_append_str(b, "</sst>");
}
