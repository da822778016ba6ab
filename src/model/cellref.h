// Cell references: A1 text <-> zero-based (row, column).
#pragma once
#include <stdint.h>
#include <stddef.h>

struct CellRef {
    uint32_t row;     // zero-based
    uint16_t column;  // zero-based
};

struct CellRange {
    CellRef first;
    CellRef last;
};

// Columns the model can address (CRXP) and rows (2^32).
constexpr uint32_t MAX_MODEL_COLUMNS = 65536;
constexpr uint64_t MAX_MODEL_ROWS = 4294967296ULL;

// 0 on success; -1 when the text is not a reference the model can hold
// (columns past CRXP and rows past 4294967296 are refused).
int parse_cell_ref(const char *text, CellRef *out);
int parse_range_ref(const char *text, CellRange *out);

// Writes the letters of column + 1 into out (at least 8 bytes), NUL-terminated.
void column_to_letters(uint32_t column, char *out);

// "%s%u" of letters and row + 1 into out (32 bytes).
void format_cell_ref(CellRef ref, char *out, size_t size);

// "%s%u:%s%u" of 1-based corners into out (64 bytes); column 0 gives no letters.
void format_range_ref(uint32_t first_row, uint32_t first_column, uint32_t last_row,
                      uint32_t last_column, char *out, size_t size);
