// Cell contents from Python values and Python values from cell records: the
// one place where the two meet.
#include "convert.h"

#include <string.h>

#include "../support/mem.h"

// Interns the UTF-8 of a str, or takes it as a formula when allowed and it
// starts with "=".
static int contents_from_str(PyObject *s, WorkbookModel *wb, bool formula_allowed,
                             CellContents *out) {
    Py_ssize_t n;
    const char *u = PyUnicode_AsUTF8AndSize(s, &n);
    if (!u) return -1;
    // Model texts end at the first NUL; storing such a str would cut it.
    if (memchr(u, 0, (size_t)n)) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return -1;
    }
    if (formula_allowed && n > 0 && u[0] == '=') {
        out->formula = text_copy_n(u + 1, (size_t)n - 1);
        if (!out->formula) {
            PyErr_NoMemory();
            return -1;
        }
        out->kind = CELL_EMPTY;
        return 0;
    }
    if ((uint64_t)n >= UINT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "string too long for a cell");
        return -1;
    }
    uint32_t id = sst_intern_n(&wb->shared_strings, u, (uint32_t)n);
    if (id == SST_FAILED) {
        PyErr_NoMemory();
        return -1;
    }
    out->kind = CELL_SHARED_STRING;
    out->string_id = id;
    return 0;
}

// The default number format of a datetime: it shows the time, so that the
// value reads back as a datetime even at midnight.
static const char DATETIME_FORMAT[] = "yyyy-mm-dd hh:mm:ss";

// A date or datetime (subclasses included). The first day of the
// workbook's date system is the earliest a serial can hold.
static int contents_from_date(PyObject *v, WorkbookModel *wb, CellContents *out) {
    int year = PyDateTime_GET_YEAR(v), month = PyDateTime_GET_MONTH(v);
    int day = PyDateTime_GET_DAY(v);
    int first_year = wb->date1904 ? 1904 : 1900;
    if (year < first_year) {
        PyErr_Format(PyExc_ValueError,
                     "dates before %d-01-01 cannot be stored in a workbook using the %d date "
                     "system (got %04d-%02d-%02d)",
                     first_year, first_year, year, month, day);
        return -1;
    }
    out->kind = CELL_DATE;
    out->date.year = year;
    out->date.month = (uint32_t)month;
    out->date.day = (uint32_t)day;
    out->format = DATE_FORMAT;
    if (!PyDateTime_Check(v)) return 0;
    if (PyDateTime_DATE_GET_TZINFO(v) != Py_None) {
        PyErr_SetString(PyExc_ValueError,
                        "time zones cannot be stored; convert to naive local or UTC time");
        return -1;
    }
    out->date.hour = (uint32_t)PyDateTime_DATE_GET_HOUR(v);
    out->date.minute = (uint32_t)PyDateTime_DATE_GET_MINUTE(v);
    out->date.second = (uint32_t)PyDateTime_DATE_GET_SECOND(v);
    out->date.microsecond = (uint32_t)PyDateTime_DATE_GET_MICROSECOND(v);
    out->format = DATETIME_FORMAT;
    return 0;
}

int contents_from_python(PyObject *v, WorkbookModel *wb, uint32_t flags, CellContents *out) {
    memset(out, 0, sizeof *out);
    out->kind = CELL_EMPTY;
    // Exact floats and strs first: they are what bulk data is made of.
    PyTypeObject *t = Py_TYPE(v);
    if (t == &PyFloat_Type) {
        out->kind = CELL_NUMBER;
        out->number = PyFloat_AS_DOUBLE(v);
        return 0;
    }
    if (t == &PyUnicode_Type) return contents_from_str(v, wb, !(flags & CONVERT_TEXT_ONLY), out);
    if (v == Py_None) return 0;
    if (PyBool_Check(v)) {
        out->kind = CELL_BOOLEAN;
        out->boolean = v == Py_True ? 1 : 0;
        return 0;
    }
    if (PyLong_Check(v)) {
        double d = PyLong_AsDouble(v);
        if (d == -1.0 && PyErr_Occurred()) return -1;
        out->kind = CELL_NUMBER;
        out->number = d;
        return 0;
    }
    if (PyFloat_Check(v)) {
        double d = PyFloat_AsDouble(v);
        if (d == -1.0 && PyErr_Occurred()) return -1;
        out->kind = CELL_NUMBER;
        out->number = d;
        return 0;
    }
    if (PyUnicode_Check(v)) return contents_from_str(v, wb, !(flags & CONVERT_TEXT_ONLY), out);
    if (PyDate_Check(v)) return contents_from_date(v, wb, out);
    // Anything else (datetime.time included) is stored as its text.
    PyObject *s = PyObject_Str(v);
    if (!s) return -1;
    int rc = contents_from_str(s, wb, false, out);
    Py_DECREF(s);
    return rc;
}

int cell_store_python(SheetModel *sheet, WorkbookModel *wb, uint32_t row, uint16_t column,
                      PyObject *value) {
    CellContents nc;
    // Converting may run Python code (str() of an object) that edits this
    // very sheet, so the store is searched only afterwards.
    if (contents_from_python(value, wb, CONVERT_FORMULAS, &nc) < 0) return -1;
    if (sheet_store_contents(sheet, &wb->styles, row, column, &nc) < 0) {
        cell_contents_release(&nc);
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

static PyObject *text_to_python(const char *text) {
    if (!text) Py_RETURN_NONE;
    return PyUnicode_DecodeUTF8(text, (Py_ssize_t)strlen(text), "replace");
}

PyObject *cell_to_python(const CellRecord *cell, const WorkbookModel *wb) {
    switch (cell->kind) {
    case CELL_NUMBER:
        return PyFloat_FromDouble(cell->value.number);
    case CELL_SHARED_STRING:
        return text_to_python(sst_get(&wb->shared_strings, cell->value.string_id));
    case CELL_BOOLEAN:
        return PyBool_FromLong(cell->value.boolean);
    case CELL_ERROR:
    case CELL_INLINE_STRING:
        return text_to_python(cell->value.text);
    case CELL_DATE: {
        const DateValue *d = &cell->value.date;
        int month = d->month ? d->month : 1;
        int day = d->day ? d->day : 1;
        // A format that shows a time makes the value a datetime even at
        // midnight, so that a column of such cells reads as one type.
        if (!d->hour && !d->minute && !d->second && !d->microsecond &&
            !style_shows_time(&wb->styles, cell->style_id))
            return PyDate_FromDate(d->year, month, day);
        return PyDateTime_FromDateAndTime(d->year, month, day, d->hour, d->minute, d->second,
                                          (int)d->microsecond);
    }
    default:
        Py_RETURN_NONE;
    }
}
