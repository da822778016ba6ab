// The worksheet part: sheet data and features.
#include "writer.h"

void write_worksheet(XmlBuffer *b, const SheetModel *sheet, const WorkbookModel *wb,
                     uint32_t default_date_style, uint32_t drawing_rid,
                     uint32_t first_hyperlink_rid, uint32_t legacy_drawing_rid) {
    (void)b; (void)sheet; (void)wb; (void)default_date_style; (void)drawing_rid;
    (void)first_hyperlink_rid; (void)legacy_drawing_rid;
}
