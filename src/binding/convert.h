// Conversions between Python objects and cell contents. They run with the
// interpreter lock held and set the Python exception on failure.
#pragma once
#include "objects.h"

enum ConvertFlags : uint32_t {
    CONVERT_FORMULAS = 0,   // a str starting with "=" is a formula
    CONVERT_TEXT_ONLY = 1,  // every str is text (append)
};

// The contents a Python value gives a cell; strings are interned into the
// workbook's table. -1 with the exception set, nothing owned left behind.
// The exact float, what bulk data is mostly made of, is converted inline.
int contents_from_object(PyObject *value, WorkbookModel *wb, uint32_t flags, CellContents *out);
inline int contents_from_python(PyObject *value, WorkbookModel *wb, uint32_t flags,
                                CellContents *out) {
    if (Py_TYPE(value) == &PyFloat_Type) {
        out->kind = CELL_NUMBER;
        out->formula = nullptr;
        out->format = nullptr;
        out->number = PyFloat_AS_DOUBLE(value);
        return 0;
    }
    return contents_from_object(value, wb, flags, out);
}
// Converts and stores: the cell is unchanged when either step fails.
int cell_store_python(SheetModel *sheet, WorkbookModel *wb, uint32_t row, uint16_t column,
                      PyObject *value);
// cell.rich_text (rich_text.cpp).
PyObject *cell_get_rich_text(PyObject *self, void *);
int cell_set_rich_text(PyObject *self, PyObject *value, void *);
// ws.set_array_formula(ref, formula) (cell.cpp).
PyObject *worksheet_set_array_formula(PyObject *self, PyObject *args, PyObject *kwds);
// The Python value of a stored record: float, str, bool, date or datetime.
PyObject *cell_to_python(const CellRecord *cell, const WorkbookModel *wb);
