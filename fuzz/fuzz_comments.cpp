// A comments part; the notes read are written back with their shapes.
#include "common.h"
#include "reader/reader.h"
#include "writer/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzPart part = fuzz_part(data, size);
    SheetModel *sheet = sheet_new("Sheet1", "xl/worksheets/sheet1.xml");
    if (!sheet) fuzz_fail("out of memory");
    XmlFailure failure = {};
    if (parse_comments(part.data, part.size, sheet, nullptr, &failure) == 0) {
        XmlBuffer b;
        xmlbuf_init(&b);
        write_comments(&b, sheet);
        xmlbuf_free(&b);
    }
    sheet_free(sheet);
    fuzz_part_free(&part);
    return 0;
}
