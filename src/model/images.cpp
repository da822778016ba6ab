// Pictures and charts placed on a sheet. The sheet owns every record in its
// two lists once the add has succeeded.
#include "images.h"

#include <stdlib.h>
#include <string.h>

#include "support/imagefmt.h"
#include "support/mem.h"
#include "workbook.h"

// Builds a zeroed record that owns copies of both inputs, so the caller keeps bytes and format.
// With null bytes or a zero count, data stays null and size 0, which image_detect_size skips. The
// record belongs to the caller until sheet_add_image succeeds; before that, image_record_free
// releases it.
ImageRecord *image_record_new(const uint8_t *bytes, uint64_t count, const char *format) {
    ImageRecord *r = (ImageRecord *)calloc(1, sizeof *r);
    if (!r) return nullptr;
    if (bytes && count) {
        // Where size_t is 32 bits, the cast below would cut a larger count short and size would
        // overstate the buffer.
        if (count > SIZE_MAX) {
            free(r);
            return nullptr;
        }
        r->data = (uint8_t *)malloc((size_t)count);
        if (!r->data) {
            free(r);
            return nullptr;
        }
        memcpy(r->data, bytes, (size_t)count);
        r->size = count;
    }
    r->format = text_copy(format ? format : "png");
    if (!r->format) {
        free(r->data);
        free(r);
        return nullptr;
    }
    return r;
}

void image_record_free(ImageRecord *r) {
    if (!r) return;
    free(r->data);
    free(r->format);
    free(r);
}

// The pixel sizes change only when the header yields both; otherwise they keep their old values, 0
// in a new record.
void image_detect_size(ImageRecord *r) {
    if (!r || !r->data || !r->size) return;
    size_t len = r->size > SIZE_MAX ? SIZE_MAX : (size_t)r->size;
    int32_t w, h;
    if (image_header_size(r->data, len, &w, &h)) {
        r->pixel_width = w;
        r->pixel_height = h;
    }
}

// Stores the pointer itself, not a copy. On -1 the count is unchanged and the caller must still
// free r.
int sheet_add_image(SheetModel *sheet, ImageRecord *r) {
    if (array_reserve_one(&sheet->images, sheet->image_count, &sheet->image_capacity, 4) < 0)
        return -1;
    sheet->images[sheet->image_count++] = r;
    return 0;
}

ChartRecord *chart_record_new(const char *type) {
    ChartRecord *r = (ChartRecord *)calloc(1, sizeof *r);
    if (!r) return nullptr;
    r->type = text_copy(type ? type : "bar");
    r->bar_dir = text_copy("col");
    r->grouping = text_copy("clustered");
    // calloc left the other pointers null and series_count 0, so chart_record_free can take a
    // half-built record.
    if (!r->type || !r->bar_dir || !r->grouping) {
        chart_record_free(r);
        return nullptr;
    }
    r->show_legend = 1;
    return r;
}

void chart_record_free(ChartRecord *r) {
    if (!r) return;
    free(r->type);
    free(r->bar_dir);
    free(r->grouping);
    free(r->title);
    free(r->x_axis_title);
    free(r->y_axis_title);
    // The texts of each series go first, since they are reachable only through the array freed
    // after the loop.
    for (uint32_t i = 0; i < r->series_count; i++) {
        free(r->series[i].title);
        free(r->series[i].values);
        free(r->series[i].categories);
    }
    free(r->series);
    free(r);
}

// A series whose text cannot be copied fails the add rather than being
// stored with a missing range.
int chart_add_series(ChartRecord *r, const char *title, const char *values,
                     const char *categories) {
    if (array_reserve_one(&r->series, r->series_count, &r->series_capacity, 4) < 0) return -1;
    ChartSeries s = {text_copy(title), text_copy(values), text_copy(categories)};
    // A null copy is a failure only if its input was non-null, so a series may lack a title or
    // categories.
    if ((title && !s.title) || (values && !s.values) || (categories && !s.categories)) {
        free(s.title);
        free(s.values);
        free(s.categories);
        return -1;
    }
    r->series[r->series_count++] = s;
    return 0;
}

// Ownership passes as in sheet_add_image: only a return of 0 hands r to the sheet.
int sheet_add_chart(SheetModel *sheet, ChartRecord *r) {
    if (array_reserve_one(&sheet->charts, sheet->chart_count, &sheet->chart_capacity, 4) < 0)
        return -1;
    sheet->charts[sheet->chart_count++] = r;
    return 0;
}
