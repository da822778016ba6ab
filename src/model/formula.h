// Formula text helpers: moving the relative A1 references of a formula, as
// the cells of a shared-formula block need.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "cellref.h"

// A new owned copy of formula with every relative row part moved by drow
// and every relative column part by dcol ('$' parts, sheet names, quoted
// strings, function and defined names untouched); a reference moved off the
// sheet's grid (MAX_ROWS x MAX_COLUMNS) becomes #REF!. Null when memory
// runs out.
char *formula_shift_refs(const char *formula, int32_t drow, int32_t dcol);

// One reference of a formula as formula_map_refs hands it over.
struct FormulaRef {
    const char *sheet;      // the qualifier's name, quotes undone; null = none
    RefPart first;
    RefPart second;         // with is_range
    uint8_t is_range;
    uint8_t has_ref;        // 0: a qualifier before a name (Data!Total)
    const char *new_sheet;  // set by the callback to write another qualifier
};

enum : int { FORMULA_REF_KEEP = 0, FORMULA_REF_DEAD = 1, FORMULA_REF_DEAD_SHEET = 2 };

// Changes the parts of ref in place (or its qualifier), or returns
// FORMULA_REF_DEAD to have the cells written #REF! (a qualifier kept:
// Data!#REF!), FORMULA_REF_DEAD_SHEET to have the whole reference, qualifier
// included, written #REF!.
typedef int (*FormulaRefFn)(void *ctx, FormulaRef *ref);

// A new owned copy of formula with every A1 reference passed through fn
// and written back as fn leaves it. Null when memory runs out.
char *formula_map_refs(const char *formula, FormulaRefFn fn, void *ctx);

// 1 when a sheet name must be quoted in a formula ('My Sheet'!A1).
int sheet_name_needs_quotes(const char *name);
