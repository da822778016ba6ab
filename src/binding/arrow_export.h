// Arrow columns of a sheet (arrow_export.cpp): ws.to_arrow() and the object
// it returns, which hands its columns over through the Arrow PyCapsule
// interface.
#pragma once
#include "objects.h"

extern PyTypeObject ArrowTableType;

// ws.to_arrow(header=False, integers=False, min_row=0, max_row=-1,
// min_col=0, max_col=-1): a new ArrowTable.
PyObject *worksheet_to_arrow(PyObject *self, PyObject *args, PyObject *kwds);
extern const char WORKSHEET_TO_ARROW_DOC[];
