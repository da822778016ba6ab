// Stored cells, the sorted cell store and date serials.
#pragma once
#include <stdint.h>
#include "cellref.h"

struct SheetModel;
struct StyleTable;

enum CellKind : uint32_t {
    CELL_EMPTY = 0,
    CELL_NUMBER = 1,
    CELL_SHARED_STRING = 2,
    CELL_BOOLEAN = 3,
    CELL_ERROR = 4,
    CELL_DATE = 5,
    CELL_INLINE_STRING = 6,
};

// Packed into 8 bytes so that the value union, and with it every cell
// record, stays at its smallest: years 1 to 9999 need 15 bits, a
// microsecond 20. Assign through the fields; their addresses cannot be taken.
struct DateValue {
    int32_t year : 15;
    uint32_t month : 4;    // 1 to 12
    uint32_t day : 5;      // 1 to 31
    uint32_t hour : 5;
    uint32_t minute : 6;
    uint32_t second : 6;
    uint32_t microsecond : 20;
};
static_assert(sizeof(DateValue) == 8, "DateValue must pack into 8 bytes");

struct CellRecord {
    uint32_t row;       // zero-based
    uint16_t column;    // zero-based
    uint16_t style_id;  // cell format index; 0 = default
    uint32_t kind;      // a CellKind
    // 1-based entry of the sheet's CellExtraTable; 0 = none. Sits in what
    // would be padding, so the few cells that need more pay for it apart.
    uint32_t extra;
    char *formula;      // without the leading "="; null = none
    char *hyperlink;    // null = none
    union {
        double number;
        uint32_t string_id;
        int32_t boolean;
        char *text;     // owned, kinds CELL_ERROR and CELL_INLINE_STRING
        DateValue date;
    } value;
};
static_assert(sizeof(CellRecord) == 40, "CellRecord grew");

struct RichText;

// What a few cells carry beyond a value and a formula: the range of an
// array formula (on its first cell), the cell and value metadata indexes a
// dynamic array or a rich value points with, the runs of a rich inline
// string. Entries are owned by the sheet's table; a cell names its entry by
// index, so cells keep their entry as they move. An entry whose cell was
// given new contents is left unused until the sheet goes.
struct CellExtra {
    CellRange array;   // zero-based, ordered; meaningful with has_array
    uint32_t cm;       // cell metadata index as written (1-based); 0 = none
    uint32_t vm;       // value metadata index; 0 = none
    uint8_t has_array;
    // A formula's text result that begins or ends in blanks, which the file
    // wrote without xml:space="preserve" (readers may trim it): written so.
    uint8_t bare_edge_space;
    RichText *runs;    // owned; null = none
};

struct CellExtraTable {
    CellExtra *items;
    uint32_t count;
    uint32_t capacity;
};

void cell_extra_table_free(CellExtraTable *t);
// A deep copy into dst (uninitialised); -1 with dst empty when memory runs out.
int cell_extra_table_copy(CellExtraTable *dst, const CellExtraTable *src);
// The cell's entry, or null.
inline CellExtra *cell_extra_of(const CellExtraTable *t, const CellRecord *c) {
    return c->extra && c->extra <= t->count ? &t->items[c->extra - 1] : nullptr;
}
// The cell's entry, a new empty one when it has none; null when memory runs
// out. The pointer is valid until the next entry is added.
CellExtra *cell_extra_touch(CellExtraTable *t, CellRecord *c);

CellRecord *sheet_find_cell(SheetModel *sheet, uint32_t row, uint16_t column);
// Raises max_row and max_column to cover (row, column). The last u32 row
// saturates max_row at UINT32_MAX, one short of the 1-based number.
void sheet_cover_cell(SheetModel *sheet, uint32_t row, uint16_t column);
// Finds or inserts (kind 0, style 0) the record at (row, column); null when
// the array cannot grow. The pointer is valid until the next insertion.
CellRecord *sheet_touch_cell(SheetModel *sheet, uint32_t row, uint16_t column);

// The contents a cell is given: built whole before the store is touched, so
// that a failed conversion leaves the cell as it was.
struct CellContents {
    uint32_t kind;      // a CellKind other than CELL_ERROR and CELL_INLINE_STRING
    char *formula;      // owned until stored; null = none
    // The number format the value reads back through, given to a cell that
    // has none of its own; null = none. Static text.
    const char *format;
    double number;
    uint32_t string_id;
    int32_t boolean;
    DateValue date;
};

// Frees what the contents still own (a formula not stored).
void cell_contents_release(CellContents *contents);
// Stores the contents at (row, column), taking the formula. A cell without a
// number format of its own gets the contents' format, keeping its font,
// fill, border and alignment; the default date format is left to the
// writer's default date style for an unstyled cell. -1 when memory runs
// out, with the cell as it was and the formula still the caller's.
int sheet_store_contents(SheetModel *sheet, StyleTable *styles, uint32_t row, uint16_t column,
                         CellContents *contents);
// Room for `extra` more records, so that as many stores cannot run out of
// memory for the array. -1 when it cannot grow, with the array as it was.
int sheet_reserve_cells(SheetModel *sheet, uint32_t extra);
// Both -1 when memory runs out, with the cell as it was.
int sheet_set_cell_style(SheetModel *sheet, uint32_t row, uint16_t column, uint16_t style_id);
int sheet_set_cell_hyperlink(SheetModel *sheet, uint32_t row, uint16_t column, const char *text);

void sheet_clear_cell_hyperlink(SheetModel *sheet, uint32_t row, uint16_t column);

// Gives the cell a text of runs: plain (their joined text) and runs, both
// taken on success. The cell keeps its style and link; its formula goes.
// -1 when memory runs out, with the cell as it was and both still the
// caller's.
int sheet_set_cell_rich_text(SheetModel *sheet, uint32_t row, uint16_t column, char *plain,
                             RichText *runs);

enum : int { ARRAY_OVERLAPS = -2 };
// Makes formula (taken on success) an array formula over range (ordered
// corners) on its first cell; the other cells of the range keep their
// values and lose their own formulas. An array formula already on the
// first cell is replaced. -1 when memory runs out, ARRAY_OVERLAPS (with
// *other set to its range) when the range overlaps another array formula;
// the sheet is unchanged either way.
int sheet_set_array_formula(SheetModel *sheet, const CellRange *range, char *formula,
                            CellRange *other);
const char *cell_data_type(const CellRecord *cell);
void cell_release(CellRecord *cell);

// The default number format of dates, which an unstyled date cell shows.
extern const char DATE_FORMAT[];
// What the number format of a cell format shows, as FORMAT_ flags; 0 for the
// default format.
enum : int {
    FORMAT_SHOWS_TIME = 1,  // hours or seconds, elapsed ones included
    FORMAT_ELAPSED = 2,     // [h], [m] or [s]: a duration
    FORMAT_SHOWS_DATE = 4,  // days or years
};
int style_format_parts(const StyleTable *styles, uint16_t style_id);

// Serial day numbers of the 1900 (flag 0) and 1904 (flag 1) systems,
// microseconds included. Read back, a serial rounds to the nearest
// microsecond, and a time of day that rounds to 24:00:00 carries into the
// next day.
DateValue date_from_serial(uint32_t date1904, double serial);
double date_to_serial(const DateValue *d, uint32_t date1904);
// 1 when the serial names a date from year 1 to 9999-12-31 (negative serials
// and later days are not dates), else 0.
int date_serial_is_valid(uint32_t date1904, double serial);
