// One worksheet part: sheet data (with the chunked parse of a large
// sheetData) and the worksheet's other elements.
#include "common.h"
#include "reader/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzPart part = fuzz_part(data, size);
    WorkbookModel *wb = workbook_new();
    SheetModel *sheet = sheet_new("Sheet1", "xl/worksheets/sheet1.xml");
    if (!wb || !sheet || workbook_add_sheet(wb, sheet) < 0) fuzz_fail("out of memory");
    SheetRelations rels = {};
    XmlFailure failure = {};
    PastGrid past = {};
    if (parse_sheet(part.data, part.size, sheet, wb, &rels, &past, &failure) == 0)
        sheet_drop_missing_strings(sheet, 0);
    sheet_relations_free(&rels);
    workbook_free(wb);
    fuzz_part_free(&part);
    return 0;
}
