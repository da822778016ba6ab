// Formula text helpers: moving the relative A1 references of a formula, as
// the cells of a shared-formula block need.
#pragma once
#include <stdint.h>

// Row and column limits of a sheet as spreadsheet programs address it;
// a reference moved outside them becomes #REF!.
constexpr uint32_t FORMULA_MAX_ROWS = 1048576;
constexpr uint32_t FORMULA_MAX_COLUMNS = 16384;

// A new owned copy of formula with every relative row part moved by drow
// and every relative column part by dcol ('$' parts, sheet names, quoted
// strings, function and defined names untouched). Null when memory runs out.
char *formula_shift_refs(const char *formula, int32_t drow, int32_t dcol);
