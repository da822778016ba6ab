// Comments part and the legacy VML drawing that shows the notes.
#include "writer.h"

void write_comments(XmlBuffer *b, const SheetModel *sheet) {
    (void)b; (void)sheet;
}

void write_vml_drawing(XmlBuffer *b, const SheetModel *sheet) {
    (void)b; (void)sheet;
}
