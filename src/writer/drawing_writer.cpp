// Drawing part and its relationships: picture and chart anchors of a sheet.
#include "writer.h"

void write_drawing(XmlBuffer *b, const SheetModel *sheet, uint32_t first_image_id) {
    (void)b; (void)sheet; (void)first_image_id;
}

void write_drawing_rels(XmlBuffer *b, const SheetModel *sheet, uint32_t image_base,
                        uint32_t chart_base) {
    (void)b; (void)sheet; (void)image_base; (void)chart_base;
}
