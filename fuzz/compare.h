// What a user of the workbook sees in it, compared between two loads: the
// check behind the save round trip, which finds data that a save and a load
// change without a word.
#pragma once
#include <stddef.h>
#include "model/workbook.h"

// 0 when both workbooks show the same sheets and, cell by cell, the same
// values, types, formulas, links and styles, and the same merged ranges,
// comments and defined names; otherwise -1 with the first difference
// described in out.
int model_compare(const WorkbookModel *first, const WorkbookModel *second, char *out,
                  size_t out_size);
