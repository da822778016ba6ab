// A chart part; a chart read is written back as the save would, from the
// model and from the part as kept, its caches read from a small sheet that
// references may name.
#include "common.h"
#include "reader/reader.h"
#include "writer/writer.h"

static WorkbookModel *cache_source() {
    WorkbookModel *wb = workbook_new();
    SheetModel *sheet = wb ? sheet_new("Sheet1", "xl/worksheets/sheet1.xml") : nullptr;
    if (!sheet || workbook_add_sheet(wb, sheet) < 0) {
        sheet_free(sheet);
        return wb;
    }
    for (uint32_t r = 0; r < 4; r++) {
        CellRecord c = {};
        c.row = r;
        c.kind = CELL_NUMBER;
        c.value.number = r * 1.5;
        if (sheet_append_cell(sheet, &c) < 0) break;
    }
    return wb;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzPart part = fuzz_part(data, size);
    XmlFailure failure = {};
    ChartRecord *chart = parse_chart(part.data, part.size, &failure);
    if (chart) {
        XmlBuffer b;
        xmlbuf_init(&b);
        WorkbookModel *wb = cache_source();
        const SheetModel *host = wb && wb->sheet_count ? wb->sheets[0] : nullptr;
        if (wb) write_chart(&b, chart, wb, host);
        // and back from the part as kept, its caches refilled
        if (wb && chart_keep_part(chart, part.data, part.size) == 0) write_kept_chart(&b, chart, wb, host);
        workbook_free(wb);
        xmlbuf_free(&b);
        chart_record_free(chart);
    }
    fuzz_part_free(&part);
    return 0;
}
