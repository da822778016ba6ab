// Pictures and charts placed on a sheet.
#pragma once
#include <stdint.h>
#include <stddef.h>
#include "package.h"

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
    // Place among the anchors of the drawing it was loaded from, which the
    // save keeps; UINT32_MAX for pictures added in code, which come last.
    uint32_t drawing_order;
    uint32_t kept_rel;    // 1 + index of its relationship in the DrawingKeep; 0 = none
};

struct ChartSeries {
    char *title;
    char *values;
    char *categories;
};

// An anchor of a loaded drawing as the part gave it, with the white space
// before it, and the cells its corners lie on when loaded and now (edits
// that insert or delete rows and columns move the latter).
struct KeptAnchor {
    char *xml;            // owned
    size_t size;
    int32_t loaded[4];    // from col, from row, to col, to row; -1 = none
    int32_t now[4];
};

// What a loaded chart keeps of its package: the chart part byte for byte
// with its relationships, and its drawing anchor. What the model read from
// the part when loaded is kept too: a record that no longer says the same
// was changed and is written from the model.
struct ChartKeep {
    char *part;           // the chart part's bytes, owned
    size_t size;
    KeptRels rels;        // the part's own relationships, targets resolved
    char *rel_id;         // the drawing's relationship id for the chart
    char *loaded_part;    // the part's name when loaded
    struct ChartRecord *loaded;  // the record as read, without a keep of its own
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
    uint32_t drawing_order;  // as ImageRecord's
    ChartKeep *kept;         // null for charts made in code
};

// A loaded drawing as the part gave it: every anchor in its order (those
// of the model's pictures and charts too, which an item's drawing_order
// names, and shapes, text boxes, groups, connectors and controls, which the
// model does not represent), the bytes around them, and every relationship
// with its id. The save writes the anchors back as they are, each moved to
// where its cells went, and writes from the model only what was added or
// what can no longer be kept.
struct DrawingKeep {
    KeptAnchor *anchors;
    uint32_t anchor_count;
    uint32_t anchor_capacity;
    char *head;           // up to the end of the root's start tag
    size_t head_size;
    char *tail;           // from the root's end tag
    size_t tail_size;
    KeptRels rels;        // targets resolved part names
};

ImageRecord *image_record_new(const uint8_t *bytes, uint64_t count, const char *format);
void image_record_free(ImageRecord *r);
void image_detect_size(ImageRecord *r);
int sheet_add_image(SheetModel *sheet, ImageRecord *r);
ChartRecord *chart_record_new(const char *type);
void chart_record_free(ChartRecord *r);
int chart_add_series(ChartRecord *r, const char *title, const char *values, const char *categories);
int sheet_add_chart(SheetModel *sheet, ChartRecord *r);
// A deep copy (kept part included), or null when memory runs out.
ChartRecord *chart_record_copy(const ChartRecord *r);
// 1 when the two say the same in everything the model holds but the
// series references and the anchor, which a save can update in a kept part.
int chart_record_same_look(const ChartRecord *a, const ChartRecord *b);
void chart_keep_free(ChartKeep *k);
void kept_anchor_free(KeptAnchor *a);
// 0, or -1 when memory runs out (dst then empty).
int kept_anchor_copy(KeptAnchor *dst, const KeptAnchor *src);
void drawing_keep_free(DrawingKeep *d);
// dst (empty) becomes a deep copy; -1 when memory runs out, dst then freed.
int drawing_keep_copy(DrawingKeep *dst, const DrawingKeep *src);
// The sheet's drawing keep, made when first asked for; null when memory runs out.
DrawingKeep *sheet_drawing_keep(SheetModel *sheet);
