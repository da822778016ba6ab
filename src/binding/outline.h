// Outlines, manual page breaks and default sizes of Worksheet (outline.cpp).
#pragma once
#include "objects.h"

// These are the Worksheet entry points in the shapes CPython calls: methods and getters return a
// new reference or null, setters return 0 or -1, with an exception set on failure. The definitions
// cast self to WorksheetObject without a check, so they may be used on that type alone.
PyObject *worksheet_group_rows(PyObject *self, PyObject *args, PyObject *kwds);
PyObject *worksheet_group_columns(PyObject *self, PyObject *args, PyObject *kwds);
PyObject *worksheet_row_outline_level(PyObject *self, PyObject *row);
PyObject *worksheet_row_hidden(PyObject *self, PyObject *row);
PyObject *worksheet_row_collapsed(PyObject *self, PyObject *row);
PyObject *worksheet_column_outline_level(PyObject *self, PyObject *col);
PyObject *worksheet_column_hidden(PyObject *self, PyObject *col);
PyObject *worksheet_column_collapsed(PyObject *self, PyObject *col);
PyObject *worksheet_get_outline_summary_below(PyObject *self, void *);
// Setters receive a null value when the attribute is deleted and answer with TypeError. The
// unnamed last parameter is the closure, which goes unused.
int worksheet_set_outline_summary_below(PyObject *self, PyObject *value, void *);
PyObject *worksheet_get_outline_summary_right(PyObject *self, void *);
int worksheet_set_outline_summary_right(PyObject *self, PyObject *value, void *);
PyObject *worksheet_get_default_row_height(PyObject *self, void *);
int worksheet_set_default_row_height(PyObject *self, PyObject *value, void *);
PyObject *worksheet_get_default_column_width(PyObject *self, void *);
int worksheet_set_default_column_width(PyObject *self, PyObject *value, void *);
PyObject *worksheet_get_row_breaks(PyObject *self, void *);
int worksheet_set_row_breaks(PyObject *self, PyObject *value, void *);
PyObject *worksheet_get_col_breaks(PyObject *self, void *);
int worksheet_set_col_breaks(PyObject *self, PyObject *value, void *);
