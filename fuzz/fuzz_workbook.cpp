// The workbook part: sheets, defined names, date system, protection; then
// written back, so the writer sees whatever the reader let through.
#include "common.h"
#include "reader/reader.h"
#include "writer/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzPart part = fuzz_part(data, size);
    WorkbookModel *wb = workbook_new();
    if (!wb) fuzz_fail("out of memory");
    XmlFailure failure = {};
    if (parse_workbook(part.data, part.size, wb, &failure) == 0) {
        XmlBuffer b;
        xmlbuf_init(&b);
        write_workbook(&b, wb);
        xmlbuf_free(&b);
    }
    workbook_free(wb);
    fuzz_part_free(&part);
    return 0;
}
