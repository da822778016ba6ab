// The workbook and sheet records: the in-memory model that the readers fill,
// the writers read and the Python types view.
#pragma once
#include <stdint.h>
#include <atomic>
#include "cellref.h"
#include "support/hash_table.h"
#include "sst.h"
#include "cells.h"
#include "styles.h"
#include "features.h"
#include "images.h"
#include "package.h"
#include "tables.h"
#include "sheet_layout.h"
#include "properties.h"

struct ColumnRecord {
    uint16_t min;   // 1-based; the key
    uint16_t max;   // 1-based
    double width;   // character units; 0 = not set
    int32_t hidden;
    int32_t best_fit;
    int32_t custom_width;
    uint16_t style;          // cell format of the column's empty cells; 0 = none
    uint8_t outline_level;   // 0..7
    uint8_t collapsed;
};

struct RowRecord {
    int32_t row;    // 1-based; the key
    double height;  // points; 0 = not set
    int32_t hidden;
    int32_t custom_height;
    uint16_t style;          // cell format of the row's empty cells, with custom_format
    uint8_t custom_format;
    uint8_t outline_level;   // 0..7
    uint8_t collapsed;
    uint8_t thick_top;
    uint8_t thick_bottom;
};

struct MergeRecord {  // 1-based, inclusive, as given
    uint32_t first_row;
    uint16_t first_column;
    uint32_t last_row;
    uint16_t last_column;
};

struct DefinedNameRecord {
    char *name;
    char *value;
    int32_t local_sheet_id;  // -1 = global
    int32_t hidden;
    // The other attributes as written, each with its leading space
    // (' comment="..." function="1"'), or null; written back after hidden.
    char *attrs;
};

// Whether a sheet's tab is shown. A very hidden sheet can only be shown
// again by a program, not from the application's menus.
enum SheetState : uint8_t {
    SHEET_VISIBLE = 0,
    SHEET_HIDDEN = 1,
    SHEET_VERY_HIDDEN = 2,
};
// The names the workbook part uses, indexed by SheetState.
inline constexpr const char *SHEET_STATE_NAMES[] = {"visible", "hidden", "veryHidden"};
inline constexpr uint8_t SHEET_STATE_COUNT = 3;

struct SheetModel {
    char *name;
    char *part_path;
    CellRecord *cells;       // strictly ascending by (row, column)
    uint32_t cell_count;
    uint32_t cell_capacity;
    uint32_t max_row;        // highest 1-based row of a stored cell
    uint32_t max_column;
    ColumnRecord *columns;
    uint32_t column_count;
    uint32_t column_capacity;
    RowRecord *rows;
    uint32_t row_count;
    uint32_t row_capacity;
    MergeRecord *merges;
    uint32_t merge_count;
    uint32_t merge_capacity;
    char *freeze_panes;
    int32_t zoom_scale;
    int32_t show_gridlines;
    // ARGB hex digits as written, or a theme, indexed or automatic colour
    // in the text form of color_from_text; "" for none.
    char tab_color[COLOR_TEXT_SIZE];
    char *auto_filter_ref;
    ValidationRecord *validations;
    uint32_t validation_count;
    uint32_t validation_capacity;
    PageSetupRecord page;
    SheetLayoutRecord layout;
    SheetProtectionRecord protection;
    CondFormatGroup *cond_formats;
    uint32_t cond_format_count;
    uint32_t cond_format_capacity;
    HashTable<uint32_t> cond_format_index;  // group by range text; unnamed groups are not in it
    ImageRecord **images;
    uint32_t image_count;
    uint32_t image_capacity;
    ChartRecord **charts;
    uint32_t chart_count;
    uint32_t chart_capacity;
    DrawingKeep *drawing_keep;  // null unless a loaded drawing held more (model/images.h)
    CommentRecord *comments;
    uint32_t comment_count;
    uint32_t comment_capacity;
    char *vml_shapetypes;    // the shape types of a loaded notes drawing, as written, or null
    TableList tables;        // in the order of the sheet's tableParts
    // Nonzero once a row (column) setting was added below an earlier one;
    // until then the settings are ascending and looked up by bisection.
    uint8_t rows_unordered;
    uint8_t columns_unordered;
    uint8_t state;  // a SheetState
    // The sheetId the file gave the sheet, kept since other parts may name
    // the sheet by it; 0 for a sheet made here.
    uint32_t sheet_id;
    // Length of the leading run of comments that ascends by (row, column),
    // which comment look-ups bisect; kept by the comment operations
    // (features.cpp). Code that replaces the comment array sets it to 0.
    uint32_t comments_sorted;
    // The sheet's relationships the model does not write itself, with their
    // original ids (model/package.h).
    KeptRels kept_rels;
    // Array ranges, metadata indexes and inline runs of the cells that
    // have them (model/cells.h).
    CellExtraTable extras;
    // What the worksheet part held that the model does not represent; null
    // for sheets that held nothing of it (model/sheet_layout.h).
    SheetKept *kept;
};

struct WorkbookModel {
    SheetModel **sheets;
    uint32_t sheet_count;
    uint32_t sheet_capacity;
    SharedStringTable shared_strings;
    StyleTable styles;
    // A loaded package without a styles part, with the table's sizes right
    // after the load: while they stay, the save writes no styles part
    // either, since a reader's own defaults (its font decides column widths
    // and pages) are what such a file shows.
    uint8_t no_styles_part;
    uint32_t loaded_style_sizes[STYLE_TABLE_SIZES];
    uint32_t date1904;
    DefinedNameRecord *defined_names;
    uint32_t defined_name_count;
    uint32_t defined_name_capacity;
    WorkbookProtectionRecord protection;
    uint32_t active_sheet;   // index of the sheet shown first
    // Sheets taken out of the workbook, kept until the workbook goes since
    // Python views may still point at them (model/sheet_ops.cpp).
    SheetModel **removed_sheets;
    uint32_t removed_count;
    uint32_t removed_capacity;
    // What the package held beyond the model, and what edits dropped of it
    // (model/package.h).
    DocPropertiesRecord properties;
    CustomProperties custom_properties;
    KeptPackage kept;
    DropList drops;
    // Kept by the binding's entry guard, always with the interpreter lock
    // held (which orders them): nonzero while a save of this workbook runs
    // without the lock, and the number of calls from Python into it that have
    // not returned. A call refuses to start during a save; a save refuses to
    // start while a call, having let go of the lock to run Python code, is
    // still in progress.
    std::atomic<uint32_t> saving;
    std::atomic<uint32_t> entries;
};

WorkbookModel *workbook_new(void);
void workbook_free(WorkbookModel *wb);
int32_t workbook_add_sheet(WorkbookModel *wb, SheetModel *sheet);
SheetModel *workbook_find_sheet(WorkbookModel *wb, const char *name);
SheetModel *workbook_sheet_at(WorkbookModel *wb, uint32_t index);
int workbook_add_defined_name(WorkbookModel *wb, const char *name, const char *value,
                              int32_t local_sheet_id, int32_t hidden);
// Names compare without regard to ASCII case, as the application compares
// them: the position of the name in that scope (-1: the workbook's), or -1.
int64_t workbook_find_defined_name(const WorkbookModel *wb, const char *name,
                                   int32_t local_sheet_id);
// Sets the name in its scope, taking the new spelling when it differs from
// the stored one only in case; -1 when memory runs out, nothing changed.
int workbook_set_defined_name(WorkbookModel *wb, const char *name, const char *value,
                              int32_t local_sheet_id);
void workbook_remove_defined_name(WorkbookModel *wb, uint32_t index);
// Null when text may be a defined name, else the rule it breaks (static text).
const char *defined_name_problem(const char *name);

SheetModel *sheet_new(const char *name, const char *part_path);
void sheet_free(SheetModel *sheet);
// Takes ownership of the record's texts on success.
int sheet_append_cell(SheetModel *sheet, const CellRecord *cell);
int sheet_set_column(SheetModel *sheet, uint16_t min, uint16_t max, int32_t hidden,
                     int32_t best_fit, int32_t custom_width, double width);
int sheet_set_row(SheetModel *sheet, int32_t row, int32_t hidden, int32_t custom_height,
                  double height);
// Sets every field of the row's (the column range's) record from rec.
int sheet_put_row(SheetModel *sheet, const RowRecord *rec);
int sheet_put_column(SheetModel *sheet, const ColumnRecord *rec);
int sheet_add_merge(SheetModel *sheet, uint32_t first_row, uint16_t first_column,
                    uint32_t last_row, uint16_t last_column);
void sheet_remove_merge(SheetModel *sheet, uint32_t first_row, uint16_t first_column,
                        uint32_t last_row, uint16_t last_column);
