// Relationship parts, read as each reader of them would: the workbook's
// (both passes, the second with sheets waiting for their parts), a
// worksheet's and a drawing's.
#include <stdlib.h>
#include "common.h"
#include "support/mem.h"
#include "reader/reader.h"

// Gives the same bytes to four parses. They share one failure record, which is not read here: a
// refused part is a normal outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzPart part = fuzz_part(data, size);
    XmlFailure failure = {};

    WorkbookModel *wb = workbook_new();
    if (!wb) fuzz_fail("out of memory");
    char *styles = nullptr, *sst = nullptr;
    // In this pass the workbook has no sheets yet; the two strings it may hand back are freed
    // below.
    if (parse_workbook_rels(part.data, part.size, wb, "xl/workbook.xml", &styles, &sst,
                            &failure) == 0) {
        // Each string serves as both arguments of sheet_new, giving the second pass three sheets
        // to resolve.
        static const char *const IDS[] = {"rId1", "rId2", "rId3"};
        for (const char *id : IDS) {
            SheetModel *s = sheet_new(id, id);
            if (!s || workbook_add_sheet(wb, s) < 0) fuzz_fail("out of memory");
        }
        parse_workbook_rels(part.data, part.size, wb, "xl/workbook.xml", nullptr, nullptr,
                            &failure);
    }
    free(styles);
    free(sst);
    workbook_free(wb);

    SheetRelations sheet_rels = {};
    sheet_rels.source_part = text_copy("xl/worksheets/sheet1.xml");
    // The result is ignored, so the free that follows must cope with relations filled only in
    // part.
    parse_sheet_rels(part.data, part.size, &sheet_rels, &failure);
    sheet_relations_free(&sheet_rels);

    DrawingRelations drawing_rels = {};
    drawing_rels.source_part = text_copy("xl/drawings/drawing1.xml");
    parse_drawing_rels(part.data, part.size, &drawing_rels, &failure);
    drawing_relations_free(&drawing_rels);
    fuzz_part_free(&part);
    return 0;
}
