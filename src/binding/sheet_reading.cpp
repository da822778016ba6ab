// What a reader of a sheet asks for besides its cells: the extent of the
// stored cells, all values row by row, and the width or height set for a
// column or row. The type table in worksheet.cpp lists them, guarded.
#include "sheet_reading.h"

#include <string.h>

static inline WorksheetObject *as_ws(PyObject *op) { return (WorksheetObject *)op; }

// Cells are kept ascending by (row, column), so the first holds the lowest
// row; the lowest column needs a look at every cell. A sheet without cells
// starts at A1, as its dimension is written.
static uint32_t lowest_row(const SheetModel *sheet) {
    return sheet->cell_count ? sheet->cells[0].row + 1 : 1;
}

static uint32_t lowest_column(const SheetModel *sheet) {
    if (!sheet->cell_count) return 1;
    uint32_t lowest = UINT32_MAX;
    for (uint32_t i = 0; i < sheet->cell_count && lowest; i++)
        if (sheet->cells[i].column < lowest) lowest = sheet->cells[i].column;
    return lowest + 1;
}

PyObject *worksheet_get_min_row(PyObject *op, void *) {
    return PyLong_FromUnsignedLong(lowest_row(as_ws(op)->sheet));
}

PyObject *worksheet_get_min_column(PyObject *op, void *) {
    return PyLong_FromUnsignedLong(lowest_column(as_ws(op)->sheet));
}

PyObject *worksheet_get_dimensions(PyObject *op, void *) {
    const SheetModel *sheet = as_ws(op)->sheet;
    uint32_t last_row = sheet->max_row ? sheet->max_row : 1;
    uint32_t last_column = sheet->max_column ? sheet->max_column : 1;
    char text[64];
    format_range_ref(lowest_row(sheet), lowest_column(sheet), last_row, last_column, text,
                     sizeof text);
    return PyUnicode_FromString(text);
}

// The rows iter_rows(values_only=True) gives: from the first row and column
// of the sheet to the last stored ones.
PyObject *worksheet_get_values(PyObject *op, void *) {
    const SheetModel *sheet = as_ws(op)->sheet;
    int empty = !sheet->max_row || !sheet->max_column;
    uint32_t last_row = empty ? 0 : sheet->max_row - 1;
    uint16_t last_column = empty ? 0 : (uint16_t)(sheet->max_column - 1);
    return row_iterator_new(op, 0, last_row, 0, last_column, 1, empty);
}

void tuple_untrack_if_atomic(PyObject *tuple) {
    Py_ssize_t n = PyTuple_GET_SIZE(tuple);
    for (Py_ssize_t i = 0; i < n; i++)
        if (PyObject_GC_IsTracked(PyTuple_GET_ITEM(tuple, i))) return;
    PyObject_GC_UnTrack(tuple);
}

// A 1-based column from a number or letters, with set_column_width's rules.
static int column_argument(PyObject *col, uint32_t *number) {
    if (PyLong_Check(col)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(col, &overflow);
        if (v == -1 && PyErr_Occurred()) return -1;
        if (overflow < 0 || (!overflow && v < 1)) {
            PyErr_SetString(PyExc_ValueError, "Invalid column");
            return -1;
        }
        if (overflow > 0 || v > (long long)MAX_COLUMNS) {
            PyErr_Format(PyExc_ValueError, "Column must be <= %u", (unsigned)MAX_COLUMNS);
            return -1;
        }
        *number = (uint32_t)v;
        return 0;
    }
    if (PyUnicode_Check(col)) {
        Py_ssize_t size = 0;
        const char *text = PyUnicode_AsUTF8AndSize(col, &size);
        if (!text) return -1;
        uint32_t column = 0;
        int rc = column_from_letters(text, (size_t)size, 0, &column);
        if (rc == CELLREF_PAST_LIMIT) {
            PyErr_Format(PyExc_ValueError, "Column must be <= %u", (unsigned)MAX_COLUMNS);
            return -1;
        }
        if (rc != CELLREF_OK) {
            PyErr_SetString(PyExc_ValueError, "Invalid column");
            return -1;
        }
        *number = column + 1;
        return 0;
    }
    PyErr_SetString(PyExc_TypeError, "col must be str or int");
    return -1;
}

// Settings may be out of order once added below earlier ones, and a record
// read from a file may cover a range of columns: both are found by a scan.
PyObject *worksheet_column_width(PyObject *op, PyObject *col) {
    const SheetModel *sheet = as_ws(op)->sheet;
    uint32_t number = 0;
    if (column_argument(col, &number) < 0) return nullptr;
    for (uint32_t i = 0; i < sheet->column_count; i++) {
        const ColumnRecord *c = &sheet->columns[i];
        if (c->min <= number && number <= c->max && c->width > 0)
            return PyFloat_FromDouble(c->width);
    }
    Py_RETURN_NONE;
}

PyObject *worksheet_row_height(PyObject *op, PyObject *arg) {
    const SheetModel *sheet = as_ws(op)->sheet;
    if (!PyLong_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "row must be an int");
        return nullptr;
    }
    int overflow = 0;
    long long row = PyLong_AsLongLongAndOverflow(arg, &overflow);
    if (row == -1 && PyErr_Occurred()) return nullptr;
    if (overflow < 0 || (!overflow && row < 1)) {
        PyErr_SetString(PyExc_ValueError, "Row must be >= 1");
        return nullptr;
    }
    if (overflow > 0 || row > (long long)MAX_ROWS) {
        PyErr_Format(PyExc_ValueError, "Row must be <= %u", (unsigned)MAX_ROWS);
        return nullptr;
    }
    for (uint32_t i = 0; i < sheet->row_count; i++) {
        const RowRecord *r = &sheet->rows[i];
        if (r->row == row && r->height > 0) return PyFloat_FromDouble(r->height);
    }
    Py_RETURN_NONE;
}
