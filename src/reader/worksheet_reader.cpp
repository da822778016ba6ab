// Worksheet part reader.
#include "reader.h"

int parse_sheet(const char *data, size_t size, SheetModel *sheet, WorkbookModel *wb,
                const SheetRelations *rels) {
    (void)data; (void)size; (void)sheet; (void)wb; (void)rels;
    return 0;
}
