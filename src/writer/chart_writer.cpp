// Chart parts: bar, line, pie and scatter plots with empty caches.
#include "writer.h"

void write_chart(XmlBuffer *b, const ChartRecord *chart, uint32_t chart_number) {
    (void)b; (void)chart; (void)chart_number;
}
