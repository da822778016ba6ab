// The styles part; a table read whole is written back as the save would.
#include "common.h"
#include "reader/reader.h"
#include "writer/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzPart part = fuzz_part(data, size);
    StyleTable table;
    style_table_init(&table);
    XmlFailure failure = {};
    if (parse_styles(part.data, part.size, &table, &failure) == 0) {
        style_ensure_defaults(&table);
        XmlBuffer b;
        xmlbuf_init(&b);
        write_styles(&b, &table);
        xmlbuf_free(&b);
    }
    style_table_free(&table);
    fuzz_part_free(&part);
    return 0;
}
