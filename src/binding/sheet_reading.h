// Reading conveniences of Worksheet (sheet_reading.cpp): extent, values,
// column widths and row heights.
#pragma once
#include "objects.h"

PyObject *worksheet_get_min_row(PyObject *self, void *);
PyObject *worksheet_get_min_column(PyObject *self, void *);
PyObject *worksheet_get_dimensions(PyObject *self, void *);
PyObject *worksheet_get_values(PyObject *self, void *);
// The width set for a column (number or letters), or None.
PyObject *worksheet_column_width(PyObject *self, PyObject *col);
// The height set for a 1-based row, or None.
PyObject *worksheet_row_height(PyObject *self, PyObject *row);
// Takes a tuple of values out of the cycle collector's lists when none of
// its items is tracked (numbers, strings, dates, None): such a tuple cannot
// be part of a cycle, and large sheets yield millions of them.
void tuple_untrack_if_atomic(PyObject *tuple);
