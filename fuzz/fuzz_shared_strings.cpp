// The shared-strings part, rich text and escapes included.
#include "common.h"
#include "reader/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzPart part = fuzz_part(data, size);
    SharedStringTable sst;
    sst_init(&sst);
    XmlFailure failure = {};
    parse_shared_strings(part.data, part.size, &sst, &failure);
    sst_free(&sst);
    fuzz_part_free(&part);
    return 0;
}
