// Sheet feature records: data validations, conditional formats, comments,
// page layout, sheet and workbook protection.
#pragma once
#include <stdint.h>
#include "styles.h"

struct SheetModel;

struct ValidationRecord {
    char *type;
    char *operator_;      // "operator" is a C++ keyword
    char *formula1;
    char *formula2;
    char *sqref;
    char *error_message;
    char *error_title;
    char *error_style;
    char *prompt_message;
    char *prompt_title;
    uint8_t allow_blank;
    uint8_t show_drop_down;   // the file's value: 1 hides the in-cell drop-down
    uint8_t show_error_message;
    uint8_t show_input_message;
};

struct CondFormatThreshold {
    char *type;   // absent is written as "min"
    char *value;
};

struct CondFormatRecord {
    char *type;       // absent is written as "cellIs"
    char *operator_;
    char *formula;
    char *formula2;
    char *text;
    int32_t priority;
    uint8_t stop_if_true;
    FontRecord *font;     // owned, or null
    FillRecord *fill;
    BorderRecord *border;
    int32_t dxf_id;       // -1 = not registered
    uint8_t top10_top;
    uint8_t top10_percent;
    int32_t top10_rank;
    uint8_t above_average;
    uint8_t equal_average;
    CondFormatThreshold thresholds[3];
    uint32_t threshold_count;
    uint32_t colors[3];
    uint32_t color_count;
    uint8_t data_bar_show_value;
    // What a rule read from a file holds beyond the model, as written:
    // attributes (timePeriod, stdDev, ...) ready for the start tag, the
    // data bar's other attributes (minLength, maxLength), and elements
    // (iconSet, extLst).
    char *kept_attrs;
    char *data_bar_attrs;
    char *kept_children;
};

struct CondFormatGroup {
    char *sqref;
    CondFormatRecord *rules;
    uint32_t rule_count;
    uint32_t rule_capacity;
};

struct RichText;

struct CommentRecord {
    int32_t row;     // zero-based
    int32_t column;  // zero-based
    char *author;
    char *text;
    // The runs the text was read in (model/rich_text.h), owned; null for a
    // plain text. A new text drops them.
    RichText *runs;
    // The note's VML shape as the file had it (its box's size and place,
    // shown or hidden, text alignment), owned, or null. It is written back
    // while the comment stays at vml_row/vml_column, where it was read.
    char *vml_shape;
    int32_t vml_row, vml_column;
};

void comment_record_release(CommentRecord *c);  // frees what c owns

struct PageSetupRecord {
    char *orientation;
    int32_t paper_size;
    int32_t scale;
    int32_t fit_to_width;
    int32_t fit_to_height;
    uint8_t fit_to_page;
    uint8_t has_page_setup;
    // Which of paperSize, scale, fitToWidth, fitToHeight (bits 0-3) a file
    // gave as "0": the fields read 0 as not set, and the file keeps its text.
    uint8_t zeros_given;
    double margin_left;
    double margin_right;
    double margin_top;
    double margin_bottom;
    double margin_header;
    double margin_footer;
    uint8_t has_page_margins;
    uint8_t print_grid_lines;
    uint8_t print_headings;
    uint8_t print_horizontal_centered;
    uint8_t print_vertical_centered;
    uint8_t has_print_options;
};

// The twelve allowed-while-protected flags (format_cells .. pivot_tables)
// hold the inverse of the file attribute: 1 here is written as "0" there.
struct SheetProtectionRecord {
    char *password;
    char *algorithm_name;
    char *hash_value;
    char *salt_value;
    int32_t spin_count;
    uint8_t sheet;
    uint8_t objects;
    uint8_t scenarios;
    uint8_t format_cells;
    uint8_t format_columns;
    uint8_t format_rows;
    uint8_t insert_columns;
    uint8_t insert_rows;
    uint8_t insert_hyperlinks;
    uint8_t delete_columns;
    uint8_t delete_rows;
    uint8_t select_locked;
    uint8_t sort;
    uint8_t auto_filter;
    uint8_t pivot_tables;
    uint8_t select_unlocked;
    uint8_t has_sheet_protection;
};

struct WorkbookProtectionRecord {
    char *workbook_password;
    char *algorithm_name;
    char *hash_value;
    char *salt_value;
    int32_t spin_count;
    char *revisions_password;
    uint8_t lock_structure;
    uint8_t lock_windows;
    uint8_t has_workbook_protection;
};

int sheet_add_validation(SheetModel *sheet, const ValidationRecord *v);
// The only operation that adds to sheet->cond_formats: it keeps the index
// that finds a group by its range text in step with the groups.
int sheet_add_cond_format(SheetModel *sheet, const char *sqref, const CondFormatRecord *rule);
int sheet_set_comment(SheetModel *sheet, int32_t row, int32_t column, const char *author,
                      const char *text);
CommentRecord *sheet_find_comment(SheetModel *sheet, int32_t row, int32_t column);
void sheet_remove_comment(SheetModel *sheet, int32_t row, int32_t column);
void validation_record_free(ValidationRecord *v);
void cond_format_record_free(CondFormatRecord *r);

void page_setup_init(PageSetupRecord *p);     // the defaults of a new sheet
void page_setup_release(PageSetupRecord *p);  // frees the orientation text
void sheet_protection_release(SheetProtectionRecord *p);
void workbook_protection_release(WorkbookProtectionRecord *p);
