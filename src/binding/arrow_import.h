// Writing columns into a sheet from Arrow data (the C stream and array
// interfaces) and from numbers in a buffer (arrow_import.cpp); the type
// table in worksheet.cpp lists them, guarded.
#pragma once
#include "objects.h"

PyObject *worksheet_write_arrow(PyObject *self, PyObject *args, PyObject *kwds);
PyObject *worksheet_write_array(PyObject *self, PyObject *args, PyObject *kwds);
