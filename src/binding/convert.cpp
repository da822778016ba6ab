// Cell contents from Python values and Python values from cell records: the
// one place where the two meet.
#include "convert.h"

#include <math.h>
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
    out->date = DateValue{};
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

// A time of day sits on the first day of the workbook's date system, as
// its serial (a fraction of a day) does.
static const char TIME_FORMAT[] = "hh:mm:ss";
// A duration counts days and shows them as elapsed hours.
static const char DURATION_FORMAT[] = "[h]:mm:ss";
static constexpr double MICROSECONDS_PER_DAY = 86400e6;

static int contents_from_time(PyObject *v, WorkbookModel *wb, CellContents *out) {
    if (PyDateTime_TIME_GET_TZINFO(v) != Py_None) {
        PyErr_SetString(PyExc_ValueError,
                        "time zones cannot be stored; convert to naive local or UTC time");
        return -1;
    }
    out->kind = CELL_DATE;
    out->date = date_from_serial(wb->date1904, 0.0);
    out->date.hour = (uint32_t)PyDateTime_TIME_GET_HOUR(v);
    out->date.minute = (uint32_t)PyDateTime_TIME_GET_MINUTE(v);
    out->date.second = (uint32_t)PyDateTime_TIME_GET_SECOND(v);
    out->date.microsecond = (uint32_t)PyDateTime_TIME_GET_MICROSECOND(v);
    out->format = TIME_FORMAT;
    return 0;
}

// Whether a type is `name` of the package `package` (or one of its modules),
// told without importing the package, which may not be installed.
// A heap type's tp_name holds no module (pandas 3 makes NaTType one), so
// the module is then asked of the type, only once the name matches.
static bool type_is(PyTypeObject *t, const char *package, const char *name) {
    const char *full = t->tp_name;
    const char *dot = strrchr(full, '.');
    size_t n = strlen(package);
    if (dot) return strcmp(dot + 1, name) == 0 && strncmp(full, package, n) == 0 &&
                    full[n] == '.';
    if (strcmp(full, name) != 0) return false;
    PyObject *module = PyObject_GetAttrString((PyObject *)t, "__module__");
    if (!module) {
        PyErr_Clear();
        return false;
    }
    const char *text = PyUnicode_Check(module) ? PyUnicode_AsUTF8(module) : nullptr;
    bool found = text && strncmp(text, package, n) == 0 && (text[n] == '.' || !text[n]);
    if (!text) PyErr_Clear();
    Py_DECREF(module);
    return found;
}

// numpy.datetime64: through a datetime of microseconds; NaT is empty.
static int contents_from_datetime64(PyObject *v, WorkbookModel *wb, CellContents *out) {
    PyObject *us = PyObject_CallMethod(v, "astype", "s", "datetime64[us]");
    if (!us) return -1;
    PyObject *item = PyObject_CallMethod(us, "item", nullptr);
    Py_DECREF(us);
    if (!item) return -1;
    int rc = 0;
    if (PyDateTime_Check(item)) {
        rc = contents_from_date(item, wb, out);
    } else if (item != Py_None) {
        PyErr_Format(PyExc_ValueError, "%R is outside the dates a cell can hold", v);
        rc = -1;
    }
    Py_DECREF(item);
    return rc;
}

int contents_from_object(PyObject *v, WorkbookModel *wb, uint32_t flags, CellContents *out) {
    // Only what every kind reads is set here; each kind sets its own value.
    out->kind = CELL_EMPTY;
    out->formula = nullptr;
    out->format = nullptr;
    // Exact strs first: with floats they are what bulk data is made of.
    PyTypeObject *t = Py_TYPE(v);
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
    // pandas' NaT is a datetime whose fields mean nothing: checked first.
    if (type_is(t, "pandas", "NaTType")) return 0;
    if (PyDate_Check(v)) return contents_from_date(v, wb, out);
    if (PyTime_Check(v)) return contents_from_time(v, wb, out);
    if (PyDelta_Check(v)) {
        out->kind = CELL_NUMBER;
        out->number = (double)PyDateTime_DELTA_GET_DAYS(v) +
                      ((double)PyDateTime_DELTA_GET_SECONDS(v) * 1e6 +
                       (double)PyDateTime_DELTA_GET_MICROSECONDS(v)) /
                          MICROSECONDS_PER_DAY;
        out->format = DURATION_FORMAT;
        return 0;
    }
    if (PyList_Check(v) || PyTuple_Check(v) || PyDict_Check(v) || PyAnySet_Check(v) ||
        PyBytes_Check(v) || PyByteArray_Check(v) || type_is(t, "numpy", "ndarray")) {
        PyErr_Format(PyExc_TypeError, "values of type %.200s cannot be stored in a cell",
                     t->tp_name);
        return -1;
    }
    if (type_is(t, "numpy", "bool") || type_is(t, "numpy", "bool_")) {
        int truth = PyObject_IsTrue(v);
        if (truth < 0) return -1;
        out->kind = CELL_BOOLEAN;
        out->boolean = truth;
        return 0;
    }
    if (type_is(t, "numpy", "datetime64")) return contents_from_datetime64(v, wb, out);
    // Other numbers: numpy's integers and floats, Decimal, Fraction.
    if (PyIndex_Check(v) || (t->tp_as_number && t->tp_as_number->nb_float)) {
        PyObject *n = PyIndex_Check(v) ? PyNumber_Index(v) : PyNumber_Float(v);
        if (!n) return -1;
        double d = PyLong_Check(n) ? PyLong_AsDouble(n) : PyFloat_AsDouble(n);
        Py_DECREF(n);
        if (d == -1.0 && PyErr_Occurred()) return -1;
        out->kind = CELL_NUMBER;
        out->number = d;
        return 0;
    }
    // Anything else is stored as its text.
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

// A count of days shown as elapsed time reads as a timedelta, rounded to the
// microsecond; one past what a timedelta holds stays a number.
static PyObject *duration_to_python(double days) {
    if (!(days > -1e8 && days < 1e8)) return PyFloat_FromDouble(days);
    long long us = llround(days * MICROSECONDS_PER_DAY);
    long long whole = us / 86400000000LL, rest = us % 86400000000LL;
    if (rest < 0) {
        rest += 86400000000LL;
        whole -= 1;
    }
    return PyDelta_FromDSU((int)whole, (int)(rest / 1000000), (int)(rest % 1000000));
}

PyObject *cell_to_python(const CellRecord *cell, const WorkbookModel *wb) {
    switch (cell->kind) {
    case CELL_NUMBER:
        if (cell->style_id && (style_format_parts(&wb->styles, cell->style_id) & FORMAT_ELAPSED))
            return duration_to_python(cell->value.number);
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
        int parts = cell->style_id ? style_format_parts(&wb->styles, cell->style_id) : 0;
        if (parts & FORMAT_ELAPSED) return duration_to_python(date_to_serial(d, wb->date1904));
        int month = d->month ? d->month : 1;
        int day = d->day ? d->day : 1;
        if ((parts & FORMAT_SHOWS_TIME) && !(parts & FORMAT_SHOWS_DATE)) {
            DateValue epoch = date_from_serial(wb->date1904, 0.0);
            if (d->year == epoch.year && d->month == epoch.month && d->day == epoch.day)
                return PyTime_FromTime(d->hour, d->minute, d->second, (int)d->microsecond);
        }
        // A format that shows a time makes the value a datetime even at
        // midnight, so that a column of such cells reads as one type.
        if (!d->hour && !d->minute && !d->second && !d->microsecond &&
            !(parts & FORMAT_SHOWS_TIME))
            return PyDate_FromDate(d->year, month, day);
        return PyDateTime_FromDateAndTime(d->year, month, day, d->hour, d->minute, d->second,
                                          (int)d->microsecond);
    }
    default:
        Py_RETURN_NONE;
    }
}
