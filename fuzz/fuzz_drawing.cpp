// A drawing part: anchors of pictures and charts, and the part split into
// the anchors a save writes back.
#include <stdlib.h>
#include "common.h"
#include "reader/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzPart part = fuzz_part(data, size);
    DrawingRelations rels = {};
    PendingImages images = {};
    PendingCharts charts = {};
    XmlFailure failure = {};
    if (parse_drawing(part.data, part.size, &rels, &images, &charts, nullptr, &failure) == 0) {
        DrawingKeep keep = {};
        drawing_keep_split(part.data, part.size, &keep);
        drawing_keep_free(&keep);
    }
    for (uint32_t i = 0; i < images.count; i++) {
        image_record_free(images.items[i].image);
        free(images.items[i].part_name);
        free(images.items[i].rel_id);
    }
    for (uint32_t i = 0; i < charts.count; i++) {
        free(charts.items[i].part_name);
        free(charts.items[i].rel_id);
    }
    free(images.items);
    free(charts.items);
    fuzz_part_free(&part);
    return 0;
}
