// The cells a chart series refers to, read into the point caches the chart
// part carries, so that programs that draw from the caches alone (and do
// not recalculate) show the data.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "../model/workbook.h"
#include "xmlbuf.h"

enum ChartPointKind : uint8_t {
    POINT_NUMBER = 0,   // numbers and dates (as serials)
    POINT_TEXT = 1,     // texts and error values
    POINT_BOOLEAN = 2,  // 1 or 0 as a number, TRUE or FALSE as a text
};

struct ChartPoint {
    uint64_t index;     // position in the range, row by row
    double number;      // POINT_NUMBER, POINT_BOOLEAN
    const char *text;   // the cell's own text, not copied; static for booleans
    uint8_t kind;
};

// The points of one reference. Only cells that hold a value have a point;
// count is the number of cells the range spans (within the sheet's used
// rows and columns for whole columns and rows).
struct ChartData {
    ChartPoint *points;
    uint32_t point_count;
    uint32_t point_capacity;
    uint64_t count;
    const char *format_code;  // of the first cell with a value; never null
    uint8_t numeric;          // the first cell with a value holds a number or a date
};

// Reads the cells of ref (a formula text naming one area, "Data!$B$2:$B$9";
// without a sheet it is host's) into d, which starts zeroed. 0 when read,
// 1 when ref names no cells of this workbook (several areas, another
// workbook, an unknown sheet, a name): the cache then stays empty. -1 when
// memory runs out. chart_data_free releases d in every case.
int chart_data_read(ChartData *d, const WorkbookModel *wb, const SheetModel *host,
                    const char *ref);
void chart_data_free(ChartData *d);

// <c:numCache> and <c:strCache> with ptCount and every point; a text point
// has no place in a number cache, numbers take their General text in a
// text cache.
void write_num_cache(XmlBuffer *b, const ChartData *d);
void write_str_cache(XmlBuffer *b, const ChartData *d);
// A cache's ptCount and points alone, their element names under prefix
// ("c:", or whatever prefix the part binds the chart namespace to).
void write_cache_points(XmlBuffer *b, const ChartData *d, const char *prefix, int numbers);
