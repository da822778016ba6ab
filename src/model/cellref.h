// Cell references and the grid they address, for every layer: A1 text <->
// zero-based (row, column), ranges, whole columns and whole rows.
//
// Case: references given through the Python API are upper case, as they
// always were ("a1" is no reference there); references inside formulas and
// read from files are matched in any case, as spreadsheet programs do.
// Pass CELLREF_ANY_CASE for those.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The grid of a sheet: rows 1..1048576, columns A..XFD.
constexpr uint32_t MAX_ROWS = 1048576;
constexpr uint32_t MAX_COLUMNS = 16384;
constexpr uint32_t MAX_COLUMN_LETTERS = 3;
constexpr uint32_t MAX_ROW_DIGITS = 7;
#define LAST_CELL_TEXT "XFD1048576"

struct CellRef {
    uint32_t row;     // zero-based
    uint16_t column;  // zero-based
};

struct CellRange {
    CellRef first;  // as written: not reordered
    CellRef last;
};

enum : unsigned {
    CELLREF_ANY_CASE = 1,   // column letters in either case
    CELLREF_DOLLAR = 2,     // '$' allowed before the letters and before the digits
};

// Results of the parsers: a reference, text that is none, or one that is
// well formed but past the grid (callers name XFD1048576 in their message).
enum : int {
    CELLREF_OK = 0,
    CELLREF_INVALID = -1,
    CELLREF_PAST_LIMIT = -2,
};

// One side of a reference: [$]letters and/or [$]digits.
struct RefPart {
    uint32_t row, column;  // zero-based; meaningful with has_row / has_column
    bool has_row, has_column;
    bool row_absolute, column_absolute;
};

// Parses exactly text[0..n) as a part. CELLREF_PAST_LIMIT for a column past
// XFD or a row past 1048576 (or longer than any such: "AAAA1", "A99999999").
int cellref_parse_part(const char *text, size_t n, unsigned flags, RefPart *out);

// The same over a NUL-terminated text, with a short way for the plain
// "B12" that almost every cell of a sheet carries.
int cellref_parse_part_z(const char *text, unsigned flags, RefPart *out);

// The Python API's cell reference: upper-case letters, then the row in the
// integer syntax the API has always taken (leading white space, one '+'
// sign, leading zeros: "A+3", "A 03"), to the end of the text. No '$'.
int cellref_parse(const char *text, CellRef *out);

// Parses "A1:B2" as two such references, NUL-free text of any length.
int cellref_parse_range(const char *text, CellRange *out);

// What a range text names.
enum RangeShape : int {
    RANGE_CELLS = 0,    // "A1:B2", or one cell "A1"
    RANGE_COLUMNS,      // "A:C": every row of those columns
    RANGE_ROWS,         // "2:5": every column of those rows
};

// A range as formulas and files write it, over text[0..n): "A1", "A1:B2",
// "A:C", "2:5", each part with '$' allowed per `flags`. Corners come out
// ordered (first <= last); whole columns and rows reach the grid's edges.
int cellref_parse_area(const char *text, size_t n, unsigned flags, CellRange *out,
                       int *shape);

// Column letters (exactly text[0..n)) to a zero-based column.
int column_from_letters(const char *text, size_t n, unsigned flags, uint32_t *column);

// Writes the letters of a zero-based column into out (at least 8 bytes),
// NUL-terminated; any 32-bit column has a text.
void column_to_letters(uint32_t column, char *out);

// "%s%u" of letters and row + 1 into out (32 bytes).
void format_cell_ref(CellRef ref, char *out, size_t size);

// "%s%u:%s%u" of 1-based corners into out (64 bytes); column 0 gives no letters.
void format_range_ref(uint32_t first_row, uint32_t first_column, uint32_t last_row,
                      uint32_t last_column, char *out, size_t size);

