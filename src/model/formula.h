// Formula text helpers: moving the relative A1 references of a formula, as
// the cells of a shared-formula block need.
#pragma once
#include <stdint.h>

// A new owned copy of formula with every relative row part moved by drow
// and every relative column part by dcol ('$' parts, sheet names, quoted
// strings, function and defined names untouched); a reference moved off the
// sheet's grid (MAX_ROWS x MAX_COLUMNS) becomes #REF!. Null when memory
// runs out.
char *formula_shift_refs(const char *formula, int32_t drow, int32_t dcol);
