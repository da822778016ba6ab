// Pictures and charts placed on a sheet.
#pragma once
#include <stdint.h>
#include <stddef.h>

struct SheetModel;

constexpr int32_t EMU_PER_PIXEL = 9525;
constexpr int32_t DEFAULT_IMAGE_EMU = 2743200;  // 288 pixels

struct ImageRecord {
    uint8_t *data;   // owned, may be null
    uint64_t size;
    char *format;    // extension without the dot; never null
    int32_t col;
    int32_t row;
    int32_t col_offset;   // EMU
    int32_t row_offset;   // EMU
    int32_t width_emu;    // 0 = not set
    int32_t height_emu;
    int32_t pixel_width;  // 0 = not found
    int32_t pixel_height;
};

struct ChartSeries {
    char *title;
    char *values;
    char *categories;
};

struct ChartRecord {
    char *type;
    char *bar_dir;
    char *grouping;
    char *title;
    char *x_axis_title;
    char *y_axis_title;
    int32_t show_legend;
    int32_t from_col;
    int32_t from_row;
    int32_t to_col;   // 0 = automatic (from_col + 10)
    int32_t to_row;   // 0 = automatic (from_row + 15)
    ChartSeries *series;
    uint32_t series_count;
    uint32_t series_capacity;
};

ImageRecord *image_record_new(const uint8_t *bytes, uint64_t count, const char *format);
void image_record_free(ImageRecord *r);
void image_detect_size(ImageRecord *r);
int sheet_add_image(SheetModel *sheet, ImageRecord *r);
ChartRecord *chart_record_new(const char *type);
void chart_record_free(ChartRecord *r);
int chart_add_series(ChartRecord *r, const char *title, const char *values, const char *categories);
int sheet_add_chart(SheetModel *sheet, ChartRecord *r);
