// The styles part.
#include "writer.h"

void write_styles(XmlBuffer *b, const StyleTable *table) {
    (void)b; (void)table;
}
