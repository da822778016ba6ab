#include "formula.h"
#include "../support/mem.h"

char *formula_shift_refs(const char *formula, int32_t drow, int32_t dcol) {
    (void)drow;
    (void)dcol;
    return text_copy(formula ? formula : "");
}
