// Outlines, manual page breaks and the sheet's default sizes: grouping rows
// and columns (with their hidden and collapsed flags), reading a row's or
// column's outline back, the outline's summary flags, the page breaks as
// lists of row and column numbers and the default row height and column
// width. The type table in worksheet.cpp lists them, guarded.
//
// Everything is checked before anything is stored: a refused call leaves
// the sheet as it was.
#include "outline.h"

#include <math.h>
#include <string.h>

// Python arguments become checked 1-based numbers here before the sheet model sees them. Grouping
// hands those numbers to the model, while the readers look up the row or column record that
// applies and take one field from it. The summary flags, page breaks and default sizes live in the
// sheet's layout record, which the getters and setters read and write directly. Rows and columns
// share one body wherever only the parser, the limit or the wording differs. Functions that fail
// return null or -1 with a Python exception set.
static inline WorksheetObject *as_ws(PyObject *op) { return (WorksheetObject *)op; }

// The level messages in outline_level spell out 7 as text, so a change here has to be made there
// too.
static constexpr int MAX_OUTLINE_LEVEL = 7;

// A 1-based row number named `what`, within the sheet.
static int row_number(PyObject *v, const char *what, uint32_t *out) {
    if (!PyLong_Check(v)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int (a 1-based row), not %.200s", what,
                     Py_TYPE(v)->tp_name);
        return -1;
    }
    int overflow = 0;
    // An int beyond long long sets overflow and returns -1 without raising, so it ends in the same
    // ValueError as 0 or a row past the end. Since -1 is also a legal result, the error state has
    // to be asked for separately.
    long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (n == -1 && PyErr_Occurred()) return -1;
    if (overflow || n < 1 || n > (long long)MAX_ROWS) {
        PyErr_Format(PyExc_ValueError, "%s must be a row from 1 to %u, not %R", what,
                     (unsigned)MAX_ROWS, v);
        return -1;
    }
    *out = (uint32_t)n;
    return 0;
}

// A 1-based column named `what`, from a number or letters ("B", "AA").
static int column_number(PyObject *v, const char *what, uint32_t *out) {
    if (PyLong_Check(v)) {
        int overflow = 0;
        // Read as in row_number: a huge int raises nothing here and is refused by the range check
        // below.
        long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (n == -1 && PyErr_Occurred()) return -1;
        if (overflow || n < 1 || n > (long long)MAX_COLUMNS) {
            PyErr_Format(PyExc_ValueError, "%s must be a column from 1 to %u (A to XFD), not %R",
                         what, (unsigned)MAX_COLUMNS, v);
            return -1;
        }
        *out = (uint32_t)n;
        return 0;
    }
    if (PyUnicode_Check(v)) {
        Py_ssize_t size = 0;
        const char *text = PyUnicode_AsUTF8AndSize(v, &size);
        if (!text) return -1;
        uint32_t column = 0;
        // The letters give a zero-based column, and the one added below makes it 1-based like the
        // numeric form: "B" gives 1 and is returned as 2, "AA" gives 26 and is returned as 27.
        if (column_from_letters(text, (size_t)size, 0, &column) != CELLREF_OK) {
            PyErr_Format(PyExc_ValueError, "%s must be column letters from A to XFD, not %R",
                         what, v);
            return -1;
        }
        *out = column + 1;
        return 0;
    }
    PyErr_Format(PyExc_TypeError, "%s must be a column number or letters, not %.200s", what,
                 Py_TYPE(v)->tp_name);
    return -1;
}

// Unlike the row and column parsers this refuses bools, which are ints in Python: a flag passed in
// the place of the level would otherwise count as level 0 or 1.
static int outline_level(PyObject *v, uint8_t *out) {
    if (!PyLong_Check(v) || PyBool_Check(v)) {
        PyErr_Format(PyExc_TypeError, "level must be an int from 0 to 7, not %.200s",
                     Py_TYPE(v)->tp_name);
        return -1;
    }
    long n = PyLong_AsLong(v);
    if (n == -1 && PyErr_Occurred()) {
        // PyLong_AsLong raises OverflowError for an int that does not fit. That error is swapped
        // for level 8, just past the limit, so that a huge value of either sign gets the range
        // message below; %R still prints the value given.
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return -1;
        PyErr_Clear();
        n = MAX_OUTLINE_LEVEL + 1;
    }
    if (n < 0 || n > MAX_OUTLINE_LEVEL) {
        PyErr_Format(PyExc_ValueError, "level must be from 0 (no group) to 7, not %R", v);
        return -1;
    }
    *out = (uint8_t)n;
    return 0;
}

// group_rows/group_columns: (first, last, level=1, hidden=False).
static PyObject *group(PyObject *op, PyObject *args, PyObject *kwds, bool rows) {
    static const char *keywords[] = {"first", "last", "level", "hidden", nullptr};
    PyObject *first_arg, *last_arg, *level_arg = nullptr;
    int hidden = 0;
    const char *format = rows ? "OO|Op:group_rows" : "OO|Op:group_columns";
    // The parsed objects are borrowed from args and kwds. "p" takes the truth value of any object,
    // so hidden is 0 or 1 afterwards.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format, (char **)keywords, &first_arg,
                                     &last_arg, &level_arg, &hidden))
        return nullptr;
    uint32_t first = 0, last = 0;
    uint8_t level = 1;
    // Both parsers have the same signature, so the choice is made once. Columns may mix forms:
    // first="B" with last=4 groups columns 2 to 4.
    int (*number)(PyObject *, const char *, uint32_t *) = rows ? row_number : column_number;
    // Evaluation stops at the first failure, whose exception is the one reported. A level that was
    // left out keeps level_arg null and the 1 set above; an explicit None is an object and is
    // refused by outline_level.
    if (number(first_arg, "first", &first) < 0 || number(last_arg, "last", &last) < 0 ||
        (level_arg && outline_level(level_arg, &level) < 0))
        return nullptr;
    // Equal ends are allowed and group a single row or column.
    if (last < first) {
        PyErr_Format(PyExc_ValueError, "last (%R) must not come before first (%R)", last_arg,
                     first_arg);
        return nullptr;
    }
    SheetModel *sheet = as_ws(op)->sheet;
    int rc = rows ? sheet_group_rows(sheet, first, last, level, (uint8_t)hidden)
                  : sheet_group_columns(sheet, first, last, level, (uint8_t)hidden);
    // A negative result is reported as lack of memory, as the arguments have passed their checks
    // by now.
    if (rc < 0) return PyErr_NoMemory();
    Py_RETURN_NONE;
}

PyObject *worksheet_group_rows(PyObject *op, PyObject *args, PyObject *kwds) {
    return group(op, args, kwds, true);
}

PyObject *worksheet_group_columns(PyObject *op, PyObject *args, PyObject *kwds) {
    return group(op, args, kwds, false);
}

// The record of a row, or null; settings may be out of order once added
// below earlier ones, so this scans.
static const RowRecord *row_record(const SheetModel *sheet, uint32_t row) {
    // Records hold 1-based rows, as row_number returns them, and a checked row is at most
    // MAX_ROWS, so the cast keeps its value. The pointer returned points into the sheet's own
    // array and must not be kept across a change to the rows.
    for (uint32_t i = 0; i < sheet->row_count; i++)
        if (sheet->rows[i].row == (int32_t)row) return &sheet->rows[i];
    return nullptr;
}

// The record that settles a column: the last that covers it, as the save
// writes them.
static const ColumnRecord *column_record(const SheetModel *sheet, uint32_t col) {
    // The test comes before the decrement, so the unsigned index runs from the last record down to
    // 0, and an empty list never enters the body. With records 2-10 and then 4-4, column 4 gets
    // the second and column 5 the first.
    for (uint32_t i = sheet->column_count; i-- > 0;) {
        const ColumnRecord *c = &sheet->columns[i];
        // A record whose max lies below its min counts as its min column alone: min 5 with max 0
        // covers just column 5.
        if (c->min <= col && col <= (c->max < c->min ? c->min : c->max)) return c;
    }
    return nullptr;
}

enum OutlineField { FIELD_LEVEL, FIELD_HIDDEN, FIELD_COLLAPSED };

// A row without a record reads as level 0, not hidden and not collapsed. The null test has to come
// first in each expression, because r is followed right after it.
static PyObject *row_field(PyObject *op, PyObject *arg, OutlineField field) {
    uint32_t row = 0;
    if (row_number(arg, "row", &row) < 0) return nullptr;
    const RowRecord *r = row_record(as_ws(op)->sheet, row);
    if (field == FIELD_LEVEL) return PyLong_FromLong(r ? r->outline_level : 0);
    return PyBool_FromLong(r && (field == FIELD_HIDDEN ? r->hidden : r->collapsed));
}

// The same defaults hold for a column that no record covers. The argument may be letters or a
// number.
static PyObject *column_field(PyObject *op, PyObject *arg, OutlineField field) {
    uint32_t col = 0;
    if (column_number(arg, "col", &col) < 0) return nullptr;
    const ColumnRecord *c = column_record(as_ws(op)->sheet, col);
    if (field == FIELD_LEVEL) return PyLong_FromLong(c ? c->outline_level : 0);
    return PyBool_FromLong(c && (field == FIELD_HIDDEN ? c->hidden : c->collapsed));
}

PyObject *worksheet_row_outline_level(PyObject *op, PyObject *row) {
    return row_field(op, row, FIELD_LEVEL);
}
PyObject *worksheet_row_hidden(PyObject *op, PyObject *row) {
    return row_field(op, row, FIELD_HIDDEN);
}
PyObject *worksheet_row_collapsed(PyObject *op, PyObject *row) {
    return row_field(op, row, FIELD_COLLAPSED);
}
PyObject *worksheet_column_outline_level(PyObject *op, PyObject *col) {
    return column_field(op, col, FIELD_LEVEL);
}
PyObject *worksheet_column_hidden(PyObject *op, PyObject *col) {
    return column_field(op, col, FIELD_HIDDEN);
}
PyObject *worksheet_column_collapsed(PyObject *op, PyObject *col) {
    return column_field(op, col, FIELD_COLLAPSED);
}

// Python calls an attribute's setter with a null value for "del ws.attr". The setters run this
// first because what follows would dereference that null.
static int refuse_delete(PyObject *value, const char *attr) {
    if (value) return 0;
    PyErr_Format(PyExc_TypeError, "cannot delete %s", attr);
    return -1;
}

// ---------------------------------------------------------------- summary flags

static int set_flag(PyObject *op, PyObject *value, uint8_t SheetLayoutRecord::*flag,
                    const char *attr) {
    if (refuse_delete(value, attr)) return -1;
    // Just the two bool objects pass; 0 and 1 are refused. Bool cannot be subclassed, so comparing
    // with Py_True below settles the value.
    if (!PyBool_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be True or False, not %.200s", attr,
                     Py_TYPE(value)->tp_name);
        return -1;
    }
    SheetLayoutRecord *l = &as_ws(op)->sheet->layout;
    l->*flag = (uint8_t)(value == Py_True);
    // Marked on every successful assignment, even one that leaves the flag at the value it had.
    l->has_outline_pr = 1;
    return 0;
}

PyObject *worksheet_get_outline_summary_below(PyObject *op, void *) {
    return PyBool_FromLong(as_ws(op)->sheet->layout.summary_below);
}
int worksheet_set_outline_summary_below(PyObject *op, PyObject *value, void *) {
    return set_flag(op, value, &SheetLayoutRecord::summary_below, "outline_summary_below");
}
PyObject *worksheet_get_outline_summary_right(PyObject *op, void *) {
    return PyBool_FromLong(as_ws(op)->sheet->layout.summary_right);
}
int worksheet_set_outline_summary_right(PyObject *op, PyObject *value, void *) {
    return set_flag(op, value, &SheetLayoutRecord::summary_right, "outline_summary_right");
}

// ---------------------------------------------------------------- default sizes

static PyObject *size_or_none(double v) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also reads
    // as None, along with zero and negative sizes.
    if (!(v > 0)) Py_RETURN_NONE;
    return PyFloat_FromDouble(v);
}

// None or 0 leaves the application's default; the limits are the
// application's, as for set_column_width and set_row_height.
static int set_size(PyObject *value, double *slot, double limit, const char *attr,
                    const char *unit) {
    if (refuse_delete(value, attr)) return -1;
    // None and 0 are stored alike, as 0, so either one reads back as None through size_or_none.
    if (value == Py_None) {
        *slot = 0;
        return 0;
    }
    if (PyBool_Check(value) || !(PyFloat_Check(value) || PyLong_Check(value))) {
        PyErr_Format(PyExc_TypeError, "%s must be a number or None, not %.200s", attr,
                     Py_TYPE(value)->tp_name);
        return -1;
    }
    // An int too large for a double leaves here with Python's own OverflowError, before the range
    // message is reached.
    double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred()) return -1;
    // NaN would pass both comparisons, hence the isfinite test. The limit itself is allowed: a row
    // height of 409 is stored, 409.5 is refused.
    if (!isfinite(v) || v < 0 || v > limit) {
        PyErr_Format(PyExc_ValueError, "%s must be from 0 to %d %s, or None, not %R", attr,
                     (int)limit, unit, value);
        return -1;
    }
    *slot = v;
    return 0;
}

PyObject *worksheet_get_default_row_height(PyObject *op, void *) {
    return size_or_none(as_ws(op)->sheet->layout.default_row_height);
}
int worksheet_set_default_row_height(PyObject *op, PyObject *value, void *) {
    return set_size(value, &as_ws(op)->sheet->layout.default_row_height, 409.0,
                    "default_row_height", "points");
}
PyObject *worksheet_get_default_column_width(PyObject *op, void *) {
    return size_or_none(as_ws(op)->sheet->layout.default_column_width);
}
int worksheet_set_default_column_width(PyObject *op, PyObject *value, void *) {
    return set_size(value, &as_ws(op)->sheet->layout.default_column_width, 255.0,
                    "default_column_width", "characters");
}

// ---------------------------------------------------------------- page breaks

static PyObject *breaks_list(const PageBreakList *list) {
    // The new list starts with null slots, and PyList_SET_ITEM takes over each number's reference.
    // A half-filled list can be released on failure, since null slots are skipped.
    PyObject *out = PyList_New((Py_ssize_t)list->count);
    if (!out) return nullptr;
    for (uint32_t i = 0; i < list->count; i++) {
        PyObject *n = PyLong_FromUnsignedLong(list->items[i].id);
        if (!n) {
            Py_DECREF(out);
            return nullptr;
        }
        PyList_SET_ITEM(out, (Py_ssize_t)i, n);
    }
    return out;
}

// A break after row (column) N; the last row (column) of the sheet has no
// page after it. Breaks already set keep their extent across the sheet.
static int set_breaks(PyObject *value, PageBreakList *list, bool rows, const char *attr) {
    if (refuse_delete(value, attr)) return -1;
    uint32_t limit = rows ? MAX_ROWS : MAX_COLUMNS;
    // None becomes an empty list and so removes all breaks. Any iterable is accepted, and either
    // way seq is a reference that both exits below must release.
    PyObject *seq = value == Py_None ? PyList_New(0)
                                     : PySequence_Fast(value, "");
    if (!seq) {
        // A TypeError is reworded to name the attribute and the type given; another exception
        // raised while iterating reaches the caller unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Format(PyExc_TypeError, "%s must be a list of %s numbers, not %.200s", attr,
                         rows ? "row" : "column", Py_TYPE(value)->tp_name);
        }
        return -1;
    }
    // The new breaks are collected aside. The old list is still needed for its records during the
    // loop, and it has to survive if a later item is refused.
    PageBreakList fresh = {};
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject *item = PySequence_Fast_GET_ITEM(seq, i);
        if (!PyLong_Check(item) || PyBool_Check(item)) {
            PyErr_Format(PyExc_TypeError, "%s must hold ints (the %s a break follows), not %.200s",
                         attr, rows ? "row" : "column", Py_TYPE(item)->tp_name);
            goto fail;
        }
        {
            int overflow = 0;
            long long id = PyLong_AsLongLongAndOverflow(item, &overflow);
            if (id == -1 && PyErr_Occurred()) goto fail;
            // The limit itself is refused: with 16384 columns a break may follow column 16383 but
            // not 16384.
            if (overflow || id < 1 || id >= (long long)limit) {
                PyErr_Format(PyExc_ValueError,
                             "%s: a break follows a %s from 1 to %u, not %R", attr,
                             rows ? "row" : "column", (unsigned)limit - 1, item);
                goto fail;
            }
            PageBreakRecord b = {};
            b.id = (uint32_t)id;
            b.max = rows ? MAX_COLUMNS - 1 : MAX_ROWS - 1;  // across the whole sheet
            b.manual = 1;
            // A break that exists already is copied whole, so it keeps its manual mark as well as
            // its extent; the values set above are for new ones.
            for (uint32_t k = 0; k < list->count; k++)
                if (list->items[k].id == b.id) b = list->items[k];
            if (page_breaks_add(&fresh, &b) < 0) {
                PyErr_NoMemory();
                goto fail;
            }
        }
    }
    Py_DECREF(seq);
    // The old items are freed first, then the assignment moves ownership of the new ones to the
    // sheet. From there on fresh must not be cleared.
    page_breaks_clear(list);
    *list = fresh;
    return 0;
fail:
    // Frees what was collected so far; the sheet's own list has not been touched on this path.
    Py_DECREF(seq);
    page_breaks_clear(&fresh);
    return -1;
}

PyObject *worksheet_get_row_breaks(PyObject *op, void *) {
    return breaks_list(&as_ws(op)->sheet->layout.row_breaks);
}
int worksheet_set_row_breaks(PyObject *op, PyObject *value, void *) {
    return set_breaks(value, &as_ws(op)->sheet->layout.row_breaks, true, "row_breaks");
}
PyObject *worksheet_get_col_breaks(PyObject *op, void *) {
    return breaks_list(&as_ws(op)->sheet->layout.col_breaks);
}
int worksheet_set_col_breaks(PyObject *op, PyObject *value, void *) {
    return set_breaks(value, &as_ws(op)->sheet->layout.col_breaks, false, "col_breaks");
}
