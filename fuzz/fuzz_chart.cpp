// A chart part; a chart read is written back as the save would.
#include "common.h"
#include "reader/reader.h"
#include "writer/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzPart part = fuzz_part(data, size);
    XmlFailure failure = {};
    ChartRecord *chart = parse_chart(part.data, part.size, &failure);
    if (chart) {
        XmlBuffer b;
        xmlbuf_init(&b);
        write_chart(&b, chart, 1);
        xmlbuf_free(&b);
        chart_record_free(chart);
    }
    fuzz_part_free(&part);
    return 0;
}
