// The Worksheet view: cell access by A1 text, range or (row, column), bulk
// append, row and column iteration, merges, column and row settings, and the
// sheet's view settings.
#include "objects.h"
#include "value_type.h"
#include "convert.h"
#include "guard.h"
#include "sheet_methods.h"
#include "sheet_reading.h"
#include "arrow_import.h"
#include "outline.h"
#include "style_objects.h"
#include "arrow_export.h"
#include "../support/mem.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

// Traversed, never cleared: see cell_traverse.
static int worksheet_traverse(PyObject *op, visitproc visit, void *arg) {
    WorksheetObject *self = (WorksheetObject *)op;
    // The workbook is the only Python reference a view owns; sheet and model are plain C pointers
    // and must not be visited.
    Py_VISIT(self->workbook);
    return 0;
}

// Untracking comes first, so that the collector cannot visit the view while it is being taken
// apart. Releasing the workbook may free the model, so sheet and model must not be used after
// Py_CLEAR.
static void worksheet_dealloc(PyObject *op) {
    WorksheetObject *self = (WorksheetObject *)op;
    PyObject_GC_UnTrack(op);
    Py_CLEAR(self->workbook);
    Py_TYPE(op)->tp_free(op);
}

static inline WorksheetObject *as_ws(PyObject *op) { return (WorksheetObject *)op; }

// The sheet's 1-based highest row.
static uint64_t sheet_row_count(const SheetModel *sheet) { return sheet->max_row; }

// UTF-8 of a str key; a NUL inside makes the key invalid rather than cutting it.
static const char *key_text(PyObject *key, Py_ssize_t *size) {
    // Null comes back only when the conversion failed, with the exception already set. The text
    // belongs to the key object, so it is valid only as long as the caller holds the key.
    const char *text = PyUnicode_AsUTF8AndSize(key, size);
    if (text && memchr(text, '\0', (size_t)*size)) {
        *size = 0;
        return "";
    }
    return text;
}

// ValueError for a key that is no reference, or (rc CELLREF_PAST_LIMIT) one
// past the sheet's last cell; `what` is "cell" or "range".
static PyObject *bad_reference(PyObject *key, int rc, const char *what) {
    // LAST_CELL_TEXT is joined to the format at compile time, so it has to be a string literal
    // without a percent sign. %U requires key to be a str, which both subscript functions check
    // before they get here.
    if (rc == CELLREF_PAST_LIMIT)
        PyErr_Format(PyExc_ValueError,
                     "%s reference outside the sheet: %U (the last cell is " LAST_CELL_TEXT ")",
                     what[0] == 'c' ? "Cell" : "Range", key);
    else
        PyErr_Format(PyExc_ValueError, "Invalid %s reference: %U", what, key);
    return nullptr;
}

// Always returns null, so a function returning an object can return the call directly.
// worksheet_ass_subscript calls it only for the exception and returns -1 itself.
static PyObject *invalid_cell_ref(PyObject *key, int rc = CELLREF_INVALID) {
    return bad_reference(key, rc, "cell");
}

// Row and column limits of the model for 1-based numbers given from Python.
// 0 when both fit; -1 with ValueError (below 1 gives `below_message`).
static int check_row_column(long long row, int row_overflow, long long column,
                            int column_overflow, const char *below_message) {
    // An overflowing conversion leaves -1 in the number and the direction in the flag, so the
    // number counts only when its flag is 0. A row of 2**70 arrives as -1 with flag 1: it passes
    // this test and is reported below as too large, not as below 1.
    if (row_overflow < 0 || column_overflow < 0 || (!row_overflow && row < 1) ||
        (!column_overflow && column < 1)) {
        PyErr_SetString(PyExc_ValueError, below_message);
        return -1;
    }
    // Without overflow the row is at least 1 here, so the unsigned cast cannot turn a negative
    // number into a large one. The same holds for the column below.
    if (row_overflow > 0 || (unsigned long long)row > MAX_ROWS) {
        PyErr_Format(PyExc_ValueError, "Row must be <= %u", (unsigned)MAX_ROWS);
        return -1;
    }
    if (column_overflow > 0 || (unsigned long long)column > MAX_COLUMNS) {
        PyErr_Format(PyExc_ValueError, "Column must be <= %u", (unsigned)MAX_COLUMNS);
        return -1;
    }
    return 0;
}

// Cells one range key or iter_cols call may make at once: a whole-sheet
// range would ask for billions of objects, which fails before trying.
static constexpr uint64_t MAX_BLOCK_CELLS = (uint64_t)1 << 31;

// MemoryError naming what was asked (`what`, a str) and its size; null.
static PyObject *block_too_big(PyObject *what, uint64_t rows, uint64_t cols) {
    PyErr_Format(PyExc_MemoryError,
                 "%U has %llu cells (%llu rows x %llu columns); at most %llu cells can be made "
                 "at once",
                 what, (unsigned long long)(rows * cols), (unsigned long long)rows,
                 (unsigned long long)cols, (unsigned long long)MAX_BLOCK_CELLS);
    return nullptr;
}

// Gives a tuple of row tuples holding one cell view per position, whether or not a cell is stored
// there. A single-column range such as 'A1:A3' still gives three tuples of one cell each.
static PyObject *range_cells(PyObject *op, PyObject *key, const char *text) {
    CellRange range;
    int rc = cellref_parse_range(text, &range);
    if (rc != CELLREF_OK) return bad_reference(key, rc, "range");
    CellRef first = range.first, last = range.last;
    // The corners may be written in any order. 'C1:A3' has first at row 0, column 2 and last at
    // row 2, column 0, which gives r0=0, r1=2, c0=0, c1=2: three rows of three cells, starting at
    // A1.
    uint32_t r0 = first.row < last.row ? first.row : last.row;
    uint32_t r1 = first.row < last.row ? last.row : first.row;
    uint16_t c0 = first.column < last.column ? first.column : last.column;
    uint16_t c1 = first.column < last.column ? last.column : first.column;
    // The widening comes before the subtraction and the + 1, so that neither these counts nor
    // their product below can wrap.
    uint64_t rows = (uint64_t)r1 - r0 + 1;
    uint64_t cols = (uint64_t)c1 - c0 + 1;
    if (rows * cols > MAX_BLOCK_CELLS) {
        PyObject *what = PyUnicode_FromFormat("range %U", key);
        if (!what) return nullptr;
        block_too_big(what, rows, cols);
        Py_DECREF(what);
        return nullptr;
    }
    PyObject *outer = PyTuple_New((Py_ssize_t)rows);
    if (!outer) return nullptr;
    for (uint64_t i = 0; i < rows; i++) {
        PyObject *inner = PyTuple_New((Py_ssize_t)cols);
        if (!inner) {
            Py_DECREF(outer);
            return nullptr;
        }
        // The row is handed to outer before it is filled, so releasing outer on a later failure
        // also frees this row and the cells already in it.
        PyTuple_SET_ITEM(outer, (Py_ssize_t)i, inner);
        for (uint64_t j = 0; j < cols; j++) {
            PyObject *c = cell_new_view(op, (uint32_t)(r0 + i), (uint16_t)(c0 + j));
            if (!c) {
                Py_DECREF(outer);
                return nullptr;
            }
            PyTuple_SET_ITEM(inner, (Py_ssize_t)j, c);
        }
    }
    return outer;
}

// Three forms of key are read: 'B2' gives one cell, text with a colon goes to range_cells, and a
// pair of ints is a 1-based (row, column). Text is parsed to 0-based positions, so only the pair
// has 1 subtracted before cell_new_view.
static PyObject *worksheet_subscript(PyObject *op, PyObject *key) {
    if (PyUnicode_Check(key)) {
        Py_ssize_t size = 0;
        const char *text = key_text(key, &size);
        if (!text) return nullptr;
        if (memchr(text, ':', (size_t)size)) return range_cells(op, key, text);
        CellRef ref;
        int rc = cellref_parse(text, &ref);
        if (rc != CELLREF_OK) return invalid_cell_ref(key, rc);
        return cell_new_view(op, ref.row, ref.column);
    }
    if (PyTuple_Check(key) && PyTuple_GET_SIZE(key) == 2) {
        PyObject *r = PyTuple_GET_ITEM(key, 0), *c = PyTuple_GET_ITEM(key, 1);
        if (!PyLong_Check(r) || !PyLong_Check(c)) {
            PyErr_SetString(PyExc_TypeError, "Tuple key must be (int, int)");
            return nullptr;
        }
        int ro = 0, co = 0;
        long long row = PyLong_AsLongLongAndOverflow(r, &ro);
        if (row == -1 && PyErr_Occurred()) return nullptr;
        long long column = PyLong_AsLongLongAndOverflow(c, &co);
        if (column == -1 && PyErr_Occurred()) return nullptr;
        // This must come before the casts below: they would silently cut a large number down to a
        // valid position, and row 0 would wrap to the highest unsigned value.
        if (check_row_column(row, ro, column, co, "Row and column must be >= 1") < 0)
            return nullptr;
        return cell_new_view(op, (uint32_t)(row - 1), (uint16_t)(column - 1));
    }
    PyErr_SetString(PyExc_TypeError, "Worksheet key must be a string or (row, col) tuple");
    return nullptr;
}

// Accepts less than reading does: only a str key naming a single cell can be assigned, so a (row,
// column) pair is a TypeError here and worksheet_cell is the way to write by number. A null value
// means del ws[key].
static int worksheet_ass_subscript(PyObject *op, PyObject *key, PyObject *value) {
    WorksheetObject *self = as_ws(op);
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "Cannot delete worksheet cell");
        return -1;
    }
    if (!PyUnicode_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "Worksheet key must be a string");
        return -1;
    }
    Py_ssize_t size = 0;
    const char *text = key_text(key, &size);
    if (!text) return -1;
    // The colon is looked for before parsing, so a range gets this specific message rather than
    // the one for an invalid cell reference.
    if (memchr(text, ':', (size_t)size)) {
        PyErr_SetString(PyExc_TypeError,
                        "Cannot assign to a range reference; assign individual cells instead");
        return -1;
    }
    CellRef ref;
    int rc = cellref_parse(text, &ref);
    if (rc != CELLREF_OK) {
        invalid_cell_ref(key, rc);
        return -1;
    }
    return cell_store_python(self->sheet, self->model, ref.row, ref.column, value);
}

// One integer argument of cell(), converted as the "L" format converts.
static int cell_argument(PyObject *v, long long *out) {
    // -1 is both a valid result and the error mark, so only PyErr_Occurred tells them apart. An
    // int beyond 64 bits raises OverflowError here, which is why worksheet_cell can pass overflow
    // flags of 0 to check_row_column.
    long long x = PyLong_AsLongLong(v);
    if (x == -1 && PyErr_Occurred()) return -1;
    *out = x;
    return 0;
}

// Vectorcall: cell() sits in the inner loop of filling a sheet cell by cell.
static PyObject *worksheet_cell(PyObject *op, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kwnames) {
    // 64-bit so that a number far past the last row is refused, not wrapped.
    long long values[2] = {1, 1};
    PyObject *given[3] = {nullptr, nullptr, nullptr};  // row, column, value
    if (nargs > 3) {
        PyErr_Format(PyExc_TypeError, "cell() takes at most 3 arguments (%zd given)", nargs);
        return nullptr;
    }
    // In this calling convention keyword values follow the positional ones in args, and kwnames
    // holds only their names. For cell(2, value=5), nargs is 1 and args holds 2 and 5: the value
    // for kwnames[0] is args[1 + 0], which is 5. All of these references are borrowed.
    for (Py_ssize_t i = 0; i < nargs; i++) given[i] = args[i];
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; k++) {
        PyObject *name = PyTuple_GET_ITEM(kwnames, k);
        int slot = PyUnicode_CompareWithASCIIString(name, "row") == 0      ? 0
                   : PyUnicode_CompareWithASCIIString(name, "column") == 0 ? 1
                   : PyUnicode_CompareWithASCIIString(name, "value") == 0  ? 2
                                                                           : -1;
        if (slot < 0) {
            PyErr_Format(PyExc_TypeError, "'%U' is an invalid keyword argument for cell()", name);
            return nullptr;
        }
        // The slot is taken when a positional argument already filled it, as in cell(3, row=4).
        // slot + 1 is the 1-based position shown in the message.
        if (given[slot]) {
            PyErr_Format(PyExc_TypeError,
                         "argument for cell() given by name ('%U') and position (%d)", name,
                         slot + 1);
            return nullptr;
        }
        given[slot] = args[nargs + k];
    }
    // Only row and column are converted here; an omitted one keeps its default of 1. The value
    // stays an object until cell_store_python, so a bad position is reported before anything is
    // stored.
    for (int i = 0; i < 2; i++)
        if (given[i] && cell_argument(given[i], &values[i]) < 0) return nullptr;
    if (check_row_column(values[0], 0, values[1], 0, "row and column must be >= 1") < 0)
        return nullptr;
    // From here on positions are 0-based, as the model and the cell views take them: cell(2, 1)
    // becomes row 1, column 0.
    uint32_t row = (uint32_t)(values[0] - 1);
    uint16_t column = (uint16_t)(values[1] - 1);
    // None leaves the cell as it is: cell(r, c, value=None) only looks.
    if (given[2] && given[2] != Py_None &&
        cell_store_python(as_ws(op)->sheet, as_ws(op)->model, row, column, given[2]) < 0)
        return nullptr;
    return cell_new_view(op, row, column);
}

// ---- append ----

static constexpr Py_ssize_t APPEND_LOCAL_ITEMS = 32;

static PyObject *append_row(PyObject *op, PyObject *row, PyObject *style) {
    WorksheetObject *self = as_ws(op);
    // A list or tuple is used as it is, while another iterable is first collected into a new list.
    // A generator is therefore consumed even when the row is then refused, and a str counts as a
    // sequence of its characters.
    PyObject *seq = PySequence_Fast(row, "append() requires a sequence");
    if (!seq) return nullptr;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    // The limit also makes the later cast of each column index to 16 bits exact.
    if ((uint64_t)n > MAX_COLUMNS) {
        Py_DECREF(seq);
        PyErr_Format(PyExc_ValueError, "append() accepts at most %u items, got %zd",
                     (unsigned)MAX_COLUMNS, n);
        return nullptr;
    }
    SheetModel *sheet = self->sheet;
    // max_row is a 1-based number while target is a 0-based index, so the same value names the row
    // just below the last one. With max_row 5, the new cells go to index 5, which is row 6.
    uint32_t target = sheet->max_row;
    // The new row must sort after every stored record and lie on the sheet;
    // once its last row holds a cell there is no row left below it.
    if (target >= MAX_ROWS ||
        (sheet->cell_count && sheet->cells[sheet->cell_count - 1].row >= target)) {
        Py_DECREF(seq);
        PyErr_SetString(PyExc_ValueError, "No row left to append to");
        return nullptr;
    }
    // The whole row is converted before anything is stored, so that an item
    // that cannot be converted leaves the sheet as it was.
    // Rows of bulk data are short: they are converted on the stack.
    CellContents local[APPEND_LOCAL_ITEMS];
    CellContents *contents = local;
    // The buffer is sized by n, the length on entry. The conversion loop therefore stops at n even
    // if the list grows, and at the current length if it shrinks; count is then the number of
    // items actually converted.
    if (n > APPEND_LOCAL_ITEMS &&
        !(contents = (CellContents *)malloc((size_t)n * sizeof(CellContents)))) {
        Py_DECREF(seq);
        return PyErr_NoMemory();
    }
    Py_ssize_t count = 0;
    int failed = 0;
    // str() of an item runs Python code that may change the list or this
    // sheet: items are re-read by index, and the store below searches for
    // each position rather than assuming the row is still free.
    while (count < n && count < PySequence_Fast_GET_SIZE(seq)) {
        // Holds a reference of its own during the conversion, because Python code run by the item
        // could remove it from the list and release the last other reference.
        PyObject *v = Py_NewRef(PySequence_Fast_GET_ITEM(seq, count));
        int rc = contents_from_python(v, self->model, CONVERT_TEXT_ONLY, &contents[count]);
        Py_DECREF(v);
        if (rc < 0) {
            failed = 1;
            break;
        }
        count++;
    }
    Py_DECREF(seq);
    // Asked for before the first store, so that a failure here is reported while no cell of the
    // new row exists yet.
    if (!failed && sheet_reserve_cells(sheet, (uint32_t)count) < 0) {
        PyErr_NoMemory();
        failed = 1;
    }
    for (Py_ssize_t i = 0; i < count && !failed; i++) {
        if (sheet_store_contents(sheet, &self->model->styles, target, (uint16_t)i,
                                 &contents[i]) < 0) {
            PyErr_NoMemory();
            failed = 1;
        }
    }
    // Text-only conversion makes no formulas, so the contents own nothing.
    if (contents != local) free(contents);
    // The style comes after the values and covers the first count columns of the row. After an
    // earlier failure it is skipped, and the exception already set is the one the caller sees.
    if (failed || cell_style_apply_row(style, &self->model->styles, sheet, target, (uint32_t)count) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// append(row, style=None): vectorcall, since it is called once per row.
static PyObject *worksheet_append(PyObject *op, PyObject *const *args, Py_ssize_t nargs,
                                  PyObject *kwnames) {
    // The None default for style stands for no style, so an omitted style and an explicit None
    // take the same path through cell_style_check and append_row.
    PyObject *given[2] = {nullptr, Py_None};  // row, style
    if (nargs > 2) {
        PyErr_Format(PyExc_TypeError, "append() takes at most 2 arguments (%zd given)", nargs);
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < nargs; i++) given[i] = args[i];
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; k++) {
        PyObject *name = PyTuple_GET_ITEM(kwnames, k);
        // style is the only name accepted. row is positional only, so append(row=[1]) is refused
        // here and never reaches the test for a missing row.
        if (PyUnicode_CompareWithASCIIString(name, "style") != 0) {
            PyErr_Format(PyExc_TypeError, "'%U' is an invalid keyword argument for append()", name);
            return nullptr;
        }
        if (nargs > 1) {
            PyErr_SetString(PyExc_TypeError,
                            "argument for append() given by name ('style') and position (2)");
            return nullptr;
        }
        // Keyword values follow the positional ones in args: for append(r, style=s), nargs is 1
        // and the style is args[1].
        given[1] = args[nargs + k];
    }
    if (!given[0]) {
        PyErr_SetString(PyExc_TypeError, "append() missing required argument 'row' (pos 1)");
        return nullptr;
    }
    // Checked before any item is converted, so that an unsuitable style leaves the sheet without a
    // new row.
    if (cell_style_check(given[1], "append()") < 0) return nullptr;
    return append_row(op, given[0], given[1]);
}

// ---- iteration ----

struct Window {
    // Bounds are 0-based and inclusive at both ends. When no_rows or no_columns is set, the
    // matching bounds are 0 and would read as one row or column, so the flags have to be looked at
    // first.
    uint32_t min_row, max_row;
    uint16_t min_col, max_col;
    int no_rows;     // maximum row below the minimum, or minimum past the model
    int no_columns;
};

// Turns 0-based keyword limits into a window: negative maximums mean "to the
// last stored row or column", maximums past the model are clamped, and a
// minimum past the model or a maximum below its minimum gives no rows (or
// no columns).
static int window_from_args(const SheetModel *sheet, long long min_row, long long max_row,
                            long long min_col, long long max_col, Window *w) {
    if (min_row < 0) {
        PyErr_SetString(PyExc_ValueError, "min_row must be >= 0");
        return -1;
    }
    if (min_col < 0) {
        PyErr_SetString(PyExc_ValueError, "min_col must be >= 0");
        return -1;
    }
    uint64_t rows = sheet_row_count(sheet);
    // On a sheet of 10 rows, a minimum of 2 and a maximum of -1 give 9 here, so rows 2 to 9 are
    // covered. With no rows the default maximum is 0: a minimum of 0 then gives a window of row 0
    // alone, and a higher minimum gives no rows.
    if (max_row < 0) max_row = rows ? (long long)rows - 1 : 0;
    if (max_col < 0) max_col = sheet->max_column ? (long long)sheet->max_column - 1 : 0;
    const long long last_row = (long long)(MAX_ROWS - 1);
    const long long last_col = (long long)(MAX_COLUMNS - 1);
    // An empty window is a normal result and not an error: a minimum of 5 with a maximum of 3 sets
    // no_rows and still returns 0. Only negative minimums raise.
    w->no_rows = max_row < min_row || min_row > last_row;
    w->no_columns = max_col < min_col || min_col > last_col;
    if (max_row > last_row) max_row = last_row;
    if (max_col > last_col) max_col = last_col;
    // The casts are exact: outside the empty case both bounds now lie between 0 and the last index
    // of the model. In the empty case the minimum may be far too large to narrow, so 0 is stored
    // instead.
    w->min_row = w->no_rows ? 0 : (uint32_t)min_row;
    w->max_row = w->no_rows ? 0 : (uint32_t)max_row;
    w->min_col = w->no_columns ? 0 : (uint16_t)min_col;
    w->max_col = w->no_columns ? 0 : (uint16_t)max_col;
    return 0;
}

// Shared by iter_rows and iter_cols. The order must match the |LLLLp format and the variables
// passed after it, because parsing pairs them by position.
static const char *window_keywords[] = {"min_row", "max_row", "min_col", "max_col",
                                        "values_only", nullptr};

static PyObject *worksheet_iter_rows(PyObject *op, PyObject *args, PyObject *kwds) {
    WorksheetObject *self = as_ws(op);
    long long min_row = 0, max_row = -1, min_col = 0, max_col = -1;
    int values_only = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|LLLLp", (char **)window_keywords, &min_row,
                                     &max_row, &min_col, &max_col, &values_only))
        return nullptr;
    Window w;
    if (window_from_args(self->sheet, min_row, max_row, min_col, max_col, &w) < 0) return nullptr;
    // An empty window in either direction makes the whole iteration empty, so the two flags are
    // joined. Without that argument the zeroed bounds would stand for the cell at A1.
    return row_iterator_new(op, w.min_row, w.max_row, w.min_col, w.max_col, values_only,
                            w.no_rows || w.no_columns);
}

// Plain iteration over a sheet gives tuples of values, because values_only is passed as 1 here,
// whereas iter_rows() defaults to cell objects. The window runs from the first row and column to
// the last stored ones.
static PyObject *worksheet_iter(PyObject *op) {
    WorksheetObject *self = as_ws(op);
    Window w;
    if (window_from_args(self->sheet, 0, -1, 0, -1, &w) < 0) return nullptr;
    return row_iterator_new(op, w.min_row, w.max_row, w.min_col, w.max_col, 1,
                            w.no_rows || w.no_columns);
}

// Adapts worksheet_iter to the two-argument form that a METH_NOARGS table entry requires.
static PyObject *worksheet_iter_method(PyObject *op, PyObject *) {
    return worksheet_iter(op);
}

// Unlike iter_rows, this builds the whole result at once and returns a list of column tuples,
// hence the size limit on the window. Later changes to the sheet do not alter values already read,
// while cell views are made for each position, stored or not.
static PyObject *worksheet_iter_cols(PyObject *op, PyObject *args, PyObject *kwds) {
    WorksheetObject *self = as_ws(op);
    long long min_row = 0, max_row = -1, min_col = 0, max_col = -1;
    int values_only = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|LLLLp", (char **)window_keywords, &min_row,
                                     &max_row, &min_col, &max_col, &values_only))
        return nullptr;
    Window w;
    if (window_from_args(self->sheet, min_row, max_row, min_col, max_col, &w) < 0) return nullptr;
    // The two flags act separately. Three columns without rows give a list of three empty tuples;
    // rows without columns give an empty list.
    uint64_t rows = w.no_rows ? 0 : (uint64_t)w.max_row - w.min_row + 1;
    uint64_t cols = w.no_columns ? 0 : (uint64_t)w.max_col - w.min_col + 1;
    if (rows * cols > MAX_BLOCK_CELLS) {
        PyObject *what = PyUnicode_FromString("iter_cols() window");
        if (!what) return nullptr;
        block_too_big(what, rows, cols);
        Py_DECREF(what);
        return nullptr;
    }
    PyObject *list = PyList_New((Py_ssize_t)cols);
    if (!list) return nullptr;
    for (uint64_t j = 0; j < cols; j++) {
        uint16_t c = (uint16_t)(w.min_col + j);
        PyObject *column = PyTuple_New((Py_ssize_t)rows);
        if (!column) {
            Py_DECREF(list);
            return nullptr;
        }
        // The list owns the tuple from here on, so the failure paths below need to release only
        // the list.
        PyList_SET_ITEM(list, (Py_ssize_t)j, column);
        for (uint64_t i = 0; i < rows; i++) {
            uint32_t r = (uint32_t)(w.min_row + i);
            PyObject *entry;
            if (values_only) {
                // Each position is looked up separately, and one without a stored record reads as
                // None. Nothing is created in the sheet by reading.
                const CellRecord *rec = sheet_find_cell(self->sheet, r, c);
                entry = rec ? cell_to_python(rec, self->model) : Py_NewRef(Py_None);
            } else {
                entry = cell_new_view(op, r, c);
            }
            if (!entry) {
                Py_DECREF(list);
                return nullptr;
            }
            PyTuple_SET_ITEM(column, (Py_ssize_t)i, entry);
        }
        if (values_only) tuple_untrack_if_atomic(column);
    }
    return list;
}

// ---- merges, columns, rows ----

// Parses a merge range into the 1-based corners of a MergeRecord, as written.
static int merge_range(PyObject *args, uint32_t *r0, uint16_t *c0, uint32_t *r1, uint16_t *c1) {
    // Borrowed from the argument tuple, so it is valid for the length of the call, including the
    // error messages below.
    const char *text;
    if (!PyArg_ParseTuple(args, "s", &text)) return -1;
    CellRange range;
    int rc = cellref_parse_range(text, &range);
    if (rc == CELLREF_PAST_LIMIT) {
        PyErr_Format(PyExc_ValueError,
                     "Invalid range: %s (the last cell is " LAST_CELL_TEXT ")", text);
        return -1;
    }
    if (rc != CELLREF_OK) {
        PyErr_Format(PyExc_ValueError, "Invalid range: %s", text);
        return -1;
    }
    *r0 = range.first.row + 1;
    *c0 = (uint16_t)(range.first.column + 1);
    *r1 = range.last.row + 1;
    *c1 = (uint16_t)(range.last.column + 1);
    return 0;
}

// The table check comes before the merge is recorded, so a refused merge leaves the list of merges
// as it was. Once both checks have passed, a failure to add is reported as lack of memory.
static PyObject *worksheet_merge_cells(PyObject *op, PyObject *args) {
    WorksheetObject *self = as_ws(op);
    uint32_t r0, r1;
    uint16_t c0, c1;
    if (merge_range(args, &r0, &c0, &r1, &c1) < 0) return nullptr;
    if (merge_refused_by_table(self->sheet, r0, c0, r1, c1) < 0) return nullptr;
    if (sheet_add_merge(self->sheet, r0, c0, r1, c1) < 0) return PyErr_NoMemory();
    Py_RETURN_NONE;
}

// Uses the same parser as worksheet_merge_cells, so the same range text gives the same four
// corners for adding and for removing.
static PyObject *worksheet_unmerge_cells(PyObject *op, PyObject *args) {
    WorksheetObject *self = as_ws(op);
    uint32_t r0, r1;
    uint16_t c0, c1;
    if (merge_range(args, &r0, &c0, &r1, &c1) < 0) return nullptr;
    sheet_remove_merge(self->sheet, r0, c0, r1, c1);
    Py_RETURN_NONE;
}

// Shared by the number and the letter forms of a column in worksheet_set_column_width, so that
// both report the limit in the same words.
static PyObject *column_limit_error(void) {
    PyErr_Format(PyExc_ValueError, "Column must be <= %u", (unsigned)MAX_COLUMNS);
    return nullptr;
}

// A loaded file may set a range of columns in one record keyed by its first
// column; setting that first column alone would cut the range down to it and
// drop the width of the others, so they get a record of their own first.
static int keep_rest_of_range(SheetModel *sheet, uint16_t number) {
    const ColumnRecord *range = nullptr;
    for (uint32_t i = 0; i < sheet->column_count; i++) {
        const ColumnRecord *c = &sheet->columns[i];
        // number + 1 is computed as an int, so it does not wrap at the top of the 16-bit range and
        // match a record by accident.
        if (c->min == number + 1) return 0;  // the next column has its own setting
        if (c->min == number && c->max > number) range = c;
    }
    if (!range) return 0;
    ColumnRecord rest = *range;  // copied: the array may move
    // With columns 2 to 5 in one record of width 20, setting column 2 first stores 3 to 5 with
    // width 20 and the same flags. The record found has max above number, so number + 1 never
    // exceeds rest.max.
    return sheet_set_column(sheet, (uint16_t)(number + 1), rest.max, rest.hidden, rest.best_fit,
                            rest.custom_width, rest.width);
}

static constexpr double MAX_COLUMN_WIDTH = 255.0;  // characters
static constexpr double MAX_ROW_HEIGHT = 409.0;    // points

// The column comes as a 1-based int or as letters, and both end up in number, 1-based. All checks
// run before the model is touched, so a refused call changes no column.
static PyObject *worksheet_set_column_width(PyObject *op, PyObject *args, PyObject *kwds) {
    WorksheetObject *self = as_ws(op);
    static const char *keywords[] = {"col", "width", "hidden", nullptr};
    PyObject *col;
    double width;
    int hidden = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "Od|i", (char **)keywords, &col, &width,
                                     &hidden))
        return nullptr;
    uint32_t number = 0;
    if (PyLong_Check(col)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(col, &overflow);
        if (v == -1 && PyErr_Occurred()) return nullptr;
        // The direction of an overflow decides the message: a huge negative number is an invalid
        // column, a huge positive one is past the limit. The value itself is -1 in both cases and
        // is not consulted.
        if (overflow < 0 || (!overflow && v < 1)) {
            PyErr_SetString(PyExc_ValueError, "Invalid column");
            return nullptr;
        }
        if (overflow > 0 || v > (long long)MAX_COLUMNS) return column_limit_error();
        number = (uint32_t)v;
    } else if (PyUnicode_Check(col)) {
        Py_ssize_t size = 0;
        const char *text = PyUnicode_AsUTF8AndSize(col, &size);
        if (!text) return nullptr;
        uint32_t column = 0;
        // The length is passed along, so the whole str is judged rather than the part before a
        // NUL. The result is 0-based: 'AB' gives 27, and the + 1 below makes it column 28.
        int rc = column_from_letters(text, (size_t)size, 0, &column);
        if (rc == CELLREF_PAST_LIMIT) return column_limit_error();
        if (rc != CELLREF_OK) {
            PyErr_SetString(PyExc_ValueError, "Invalid column");
            return nullptr;
        }
        number = column + 1;
    } else {
        PyErr_SetString(PyExc_TypeError, "col must be str or int");
        return nullptr;
    }
    // This has to be a test of its own: NaN compares false with everything, so it would pass both
    // halves of the range check below.
    if (!isfinite(width)) {
        PyErr_SetString(PyExc_ValueError, "width must be a finite number");
        return nullptr;
    }
    // The application's limits; 0 leaves the column at the sheet's default.
    if (width < 0 || width > MAX_COLUMN_WIDTH) {
        // The message shows the object the caller passed, not the converted double. width is a
        // required argument, so when it is not in args it must be in kwds, and kwds is not null
        // there.
        PyErr_Format(PyExc_ValueError, "width must be from 0 to 255 characters, not %R",
                     PyTuple_GET_SIZE(args) > 1 ? PyTuple_GET_ITEM(args, 1)
                                                : PyDict_GetItemString(kwds, "width"));
        return nullptr;
    }
    // Must run before the column itself is set: afterwards the range record would already be cut
    // down, and the settings of its other columns would be gone.
    if (keep_rest_of_range(self->sheet, (uint16_t)number) < 0) return PyErr_NoMemory();
    // A width of 0 is stored with the custom-width flag off, any larger one with it on. hidden is
    // passed on every call, so leaving it out passes 0 and does not mean keeping the earlier
    // setting.
    if (sheet_set_column(self->sheet, (uint16_t)number, (uint16_t)number, hidden, 0,
                         width > 0 ? 1 : 0, width) < 0)
        return PyErr_NoMemory();
    Py_RETURN_NONE;
}

static PyObject *worksheet_set_row_height(PyObject *op, PyObject *args, PyObject *kwds) {
    WorksheetObject *self = as_ws(op);
    static const char *keywords[] = {"row", "height", "hidden", nullptr};
    // A plain int is enough here: the i code raises OverflowError for a number that does not fit,
    // so such a row never gets as far as the range checks.
    int row;
    double height;
    int hidden = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "id|i", (char **)keywords, &row, &height,
                                     &hidden))
        return nullptr;
    if (row < 1) {
        PyErr_SetString(PyExc_ValueError, "Row must be >= 1");
        return nullptr;
    }
    // row is at least 1 at this point, so the cast to unsigned keeps its value.
    if ((uint32_t)row > MAX_ROWS) {
        PyErr_Format(PyExc_ValueError, "Row must be <= %u", (unsigned)MAX_ROWS);
        return nullptr;
    }
    // Tested before the limits because NaN would pass both comparisons below.
    if (!isfinite(height)) {
        PyErr_SetString(PyExc_ValueError, "height must be a finite number");
        return nullptr;
    }
    if (height < 0 || height > MAX_ROW_HEIGHT) {
        PyErr_Format(PyExc_ValueError, "height must be from 0 to 409 points, not %R",
                     PyTuple_GET_SIZE(args) > 1 ? PyTuple_GET_ITEM(args, 1)
                                                : PyDict_GetItemString(kwds, "height"));
        return nullptr;
    }
    // The custom-height flag follows the same rule as for columns: 0 is stored as no height of its
    // own. The row number stays 1-based here, unlike the 0-based rows used for cells.
    if (sheet_set_row(self->sheet, row, hidden, height > 0 ? 1 : 0, height) < 0)
        return PyErr_NoMemory();
    Py_RETURN_NONE;
}

// ---- attributes ----

static PyObject *worksheet_get_max_row(PyObject *op, void *) {
    // The highest 1-based row number is also the row count when counting from row 1, so empty rows
    // above or between the stored ones are included.
    WorksheetObject *self = as_ws(op);
    return PyLong_FromUnsignedLongLong(sheet_row_count(self->sheet));
}

static PyObject *worksheet_get_max_column(PyObject *op, void *) {
    WorksheetObject *self = as_ws(op);
    return PyLong_FromUnsignedLong(self->sheet->max_column);
}

static PyObject *worksheet_get_title(PyObject *op, void *) {
    WorksheetObject *self = as_ws(op);
    const char *name = self->sheet->name;
    if (!name) Py_RETURN_NONE;
    // Bytes that are not valid UTF-8 become replacement characters, so reading a title does not
    // fail on them.
    return PyUnicode_DecodeUTF8(name, (Py_ssize_t)strlen(name), "replace");
}

static PyObject *worksheet_get_merged_cells(PyObject *op, void *) {
    WorksheetObject *self = as_ws(op);
    const SheetModel *sheet = self->sheet;
    // The tuple is a copy made at the time of reading, in the order of the stored records. Merging
    // or unmerging afterwards does not change it.
    PyObject *t = PyTuple_New((Py_ssize_t)sheet->merge_count);
    if (!t) return nullptr;
    for (uint32_t i = 0; i < sheet->merge_count; i++) {
        const MergeRecord *m = &sheet->merges[i];
        char text[64];
        format_range_ref(m->first_row, m->first_column, m->last_row, m->last_column, text,
                         sizeof text);
        PyObject *s = PyUnicode_FromString(text);
        if (!s) {
            Py_DECREF(t);
            return nullptr;
        }
        PyTuple_SET_ITEM(t, (Py_ssize_t)i, s);
    }
    return t;
}

// Python calls a setter with a null value for del ws.attribute. The setters here call this first,
// because the code after it uses value without another null test.
static int refuse_delete(PyObject *value) {
    if (value) return 0;
    PyErr_SetString(PyExc_TypeError, "cannot delete attribute");
    return -1;
}

static PyObject *optional_text(const char *text) {
    if (!text) Py_RETURN_NONE;
    return PyUnicode_DecodeUTF8(text, (Py_ssize_t)strlen(text), "replace");
}

// The slot owns its text: None frees it and leaves null, which optional_text reads back as None. A
// value that cannot be converted returns before the slot is touched, so the old text stays.
static int set_optional_text(char **slot, PyObject *value) {
    if (value == Py_None) {
        free(*slot);
        *slot = nullptr;
        return 0;
    }
    const char *text = text_from_str(value);
    if (!text) return -1;
    if (text_replace(slot, text) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

// Sets an optional text that kept parts of the sheet belong to; when it
// changes, `drop` lets them go (and notes it).
static int set_text_of_kept(WorksheetObject *self, char **slot, PyObject *value,
                            int (*drop)(WorkbookModel *, SheetModel *)) {
    // The comparison has to come before set_optional_text, which replaces the old text. Assigning
    // 'B2' over 'B2', or None over nothing, counts as no change and keeps the dependent parts; any
    // other assignment passes them to drop.
    bool same = value == Py_None && !*slot;
    if (value != Py_None) {
        const char *text = text_from_str(value);
        if (!text) return -1;
        same = *slot && strcmp(*slot, text) == 0;
    }
    if (set_optional_text(slot, value) < 0) return -1;
    if (!same && drop(self->model, self->sheet) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

static PyObject *worksheet_get_freeze_panes(PyObject *op, void *) {
    WorksheetObject *self = as_ws(op);
    return optional_text(self->sheet->freeze_panes);
}

// Because the text goes through set_text_of_kept, writing back the value just read leaves the kept
// view parts in place, while a different value or None gives them up.
static int worksheet_set_freeze_panes(PyObject *op, PyObject *value, void *) {
    WorksheetObject *self = as_ws(op);
    if (refuse_delete(value)) return -1;
    return set_text_of_kept(self, &self->sheet->freeze_panes, value, sheet_drop_view_children);
}

static PyObject *worksheet_get_auto_filter_ref(PyObject *op, void *) {
    WorksheetObject *self = as_ws(op);
    return optional_text(self->sheet->auto_filter_ref);
}

static int worksheet_set_auto_filter_ref(PyObject *op, PyObject *value, void *) {
    WorksheetObject *self = as_ws(op);
    if (refuse_delete(value)) return -1;
    // The same path as for freeze_panes, with the filter's own drop function, so only a change to
    // the range gives up what was kept for the filter.
    return set_text_of_kept(self, &self->sheet->auto_filter_ref, value,
                            sheet_drop_filter_children);
}

static PyObject *worksheet_get_zoom_scale(PyObject *op, void *) {
    WorksheetObject *self = as_ws(op);
    return PyLong_FromLong(self->sheet->zoom_scale);
}

static constexpr int MIN_ZOOM = 10, MAX_ZOOM = 400;

static int worksheet_set_zoom_scale(PyObject *op, PyObject *value, void *) {
    WorksheetObject *self = as_ws(op);
    if (refuse_delete(value)) return -1;
    // Accepts ints and objects with __index__, and refuses floats with a TypeError rather than
    // rounding them. The result is a new reference that each exit below has to release.
    PyObject *index = PyNumber_Index(value);
    if (!index) return -1;
    int overflow = 0;
    long long zoom = PyLong_AsLongLongAndOverflow(index, &overflow);
    if (zoom == -1 && PyErr_Occurred()) {
        Py_DECREF(index);
        return -1;
    }
    // 0 leaves the zoom to the application (100%); the format holds 10 to 400.
    if (overflow || (zoom != 0 && (zoom < MIN_ZOOM || zoom > MAX_ZOOM))) {
        // The message formats index, so the reference can be released only after this call.
        PyErr_Format(PyExc_ValueError,
                     "zoom_scale must be from %d to %d, or 0 for the default, not %S", MIN_ZOOM,
                     MAX_ZOOM, index);
        Py_DECREF(index);
        return -1;
    }
    Py_DECREF(index);
    // The cast to 32 bits is exact, as zoom is now either 0 or from 10 to 400.
    self->sheet->zoom_scale = (int32_t)zoom;
    return 0;
}

static PyObject *worksheet_get_show_gridlines(PyObject *op, void *) {
    WorksheetObject *self = as_ws(op);
    return PyBool_FromLong(self->sheet->show_gridlines != 0);
}

static int worksheet_set_show_gridlines(PyObject *op, PyObject *value, void *) {
    WorksheetObject *self = as_ws(op);
    if (refuse_delete(value)) return -1;
    // Any object with a truth value is accepted. A negative result means its truth test raised,
    // and that exception is passed on with the setting unchanged.
    int truth = PyObject_IsTrue(value);
    if (truth < 0) return -1;
    self->sheet->show_gridlines = truth;
    return 0;
}

static PyObject *worksheet_get_tab_color(PyObject *op, void *) {
    WorksheetObject *self = as_ws(op);
    const char *c = self->sheet->tab_color;
    // The colour lives in a fixed array inside the sheet, not behind a pointer, so an empty text
    // and not null marks a tab without a colour.
    if (!c[0]) Py_RETURN_NONE;
    // A theme, indexed or automatic colour reads as a Color, as style colours do.
    if (!color_text_is_rgb(c)) return color_object_from_text(c);
    // The length is bounded by the array, so the read ends inside it even if no terminator is
    // found.
    return PyUnicode_DecodeUTF8(c, (Py_ssize_t)strnlen(c, sizeof self->sheet->tab_color),
                                "replace");
}

static int worksheet_set_tab_color(PyObject *op, PyObject *value, void *) {
    WorksheetObject *self = as_ws(op);
    if (refuse_delete(value)) return -1;
    // slot is the array itself, so sizes are taken from the field: sizeof slot would give the size
    // of a pointer. Both snprintf calls cut at that size and always end the text with a NUL.
    char *slot = self->sheet->tab_color;
    if (value == Py_None) {
        slot[0] = '\0';
        return 0;
    }
    // A Color is copied as its own text without the hexadecimal check, since it may be a theme or
    // indexed colour. The getter turns such a text back into a Color.
    if (PyObject_TypeCheck(value, &ColorType)) {
        snprintf(slot, sizeof self->sheet->tab_color, "%s", color_object_text(value));
        return 0;
    }
    const char *text = text_from_str(value);
    if (!text) return -1;
    if (!value_is_color(text)) {
        PyErr_Format(PyExc_ValueError,
                     "tab_color must be 6 or 8 hexadecimal digits (RRGGBB or AARRGGBB, an "
                     "optional '#' before them), not %R",
                     value);
        return -1;
    }
    // Six digits are an opaque colour; the file wants all eight.
    if (*text == '#') text++;
    // '#1F4E79' has lost its '#' by now, has length 6 and is stored as 'FF1F4E79'. An eight-digit
    // value such as '801F4E79' is stored unchanged, with its own alpha.
    snprintf(slot, sizeof self->sheet->tab_color, "%s%s", strlen(text) == 6 ? "FF" : "", text);
    return 0;
}

static PyObject *worksheet_get_sheet_state(PyObject *op, void *) {
    WorksheetObject *self = as_ws(op);
    // A stored state outside the table reads as the first name, so the lookup below never goes
    // past the end of SHEET_STATE_NAMES.
    uint8_t state = self->sheet->state < SHEET_STATE_COUNT ? self->sheet->state : 0;
    return PyUnicode_FromString(SHEET_STATE_NAMES[state]);
}

// The application refuses to hide the sheet that opens (`Workbook.active`)
// and the last one still shown; a file made so would open on a hidden sheet
// or on none.
static int worksheet_set_sheet_state(PyObject *op, PyObject *value, void *) {
    WorksheetObject *self = as_ws(op);
    if (refuse_delete(value)) return -1;
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "sheet_state must be a str, not %s", Py_TYPE(value)->tp_name);
        return -1;
    }
    // The count serves as the mark for no match, because valid states are the indexes below it.
    // The names compare exactly, so 'Hidden' is refused.
    uint8_t state = SHEET_STATE_COUNT;
    for (uint8_t k = 0; k < SHEET_STATE_COUNT; k++)
        if (PyUnicode_CompareWithASCIIString(value, SHEET_STATE_NAMES[k]) == 0) state = k;
    if (state == SHEET_STATE_COUNT) {
        PyErr_Format(PyExc_ValueError,
                     "sheet_state must be 'visible', 'hidden' or 'veryHidden', not %R", value);
        return -1;
    }
    SheetModel *sheet = self->sheet;
    // Only the step from visible to one of the hidden states is checked. Showing a sheet, or
    // switching between 'hidden' and 'veryHidden', cannot reduce the number of visible sheets.
    if (state != SHEET_VISIBLE && sheet->state == SHEET_VISIBLE) {
        const WorkbookModel *wb = self->model;
        uint32_t visible = 0;
        for (uint32_t i = 0; i < wb->sheet_count; i++) visible += wb->sheets[i]->state == SHEET_VISIBLE;
        // An active index past the last sheet is taken as the first sheet, so the test below
        // protects that one and stays inside the array.
        uint32_t active = wb->active_sheet < wb->sheet_count ? wb->active_sheet : 0;
        if (wb->sheet_count && wb->sheets[active] == sheet) {
            PyErr_Format(PyExc_ValueError,
                         "cannot hide the active sheet '%s': make another sheet active first",
                         sheet->name ? sheet->name : "");
            return -1;
        }
        // The count includes this sheet, which is still visible here, so 1 means that no other
        // sheet is shown. The active sheet is tested first, so this message appears only for a
        // sheet that is not the active one.
        if (visible <= 1) {
            PyErr_SetString(PyExc_ValueError,
                            "cannot hide the last visible sheet: a workbook must show one");
            return -1;
        }
    }
    sheet->state = state;
    return 0;
}

// Flags and signatures have to agree, as the casts keep the compiler from checking them.
// METH_FASTCALL entries, cell and append, receive an argument array with a count; METH_VARARGS
// entries receive a tuple. Pairing one kind of function with the other flag would make it misread
// its arguments.
static PyMethodDef worksheet_methods[] = {
    {"__iter__", guarded<worksheet_iter_method>, METH_NOARGS | METH_COEXIST, "Iterate rows"},
    {"iter_rows", (PyCFunction)(void (*)(void))guarded<worksheet_iter_rows>,
      METH_VARARGS | METH_KEYWORDS,
     "iter_rows($self, min_row=0, max_row=-1, min_col=0, max_col=-1, values_only=False)\n--\n\n"
     "The rows of a window of the sheet, as tuples of cells (or of values)."},
    {"to_arrow", (PyCFunction)(void (*)(void))guarded<worksheet_to_arrow>,
     METH_VARARGS | METH_KEYWORDS, WORKSHEET_TO_ARROW_DOC},
    {"iter_cols", (PyCFunction)(void (*)(void))guarded<worksheet_iter_cols>,
      METH_VARARGS | METH_KEYWORDS,
     "iter_cols($self, min_row=0, max_row=-1, min_col=0, max_col=-1, values_only=False)\n--\n\n"
     "The columns of a window of the sheet, as tuples of cells (or of values)."},
    {"append", (PyCFunction)(void (*)(void))guarded<worksheet_append>, METH_FASTCALL | METH_KEYWORDS,
     "append($self, row, /, style=None)\n--\n\nAppend a row of values after the last row; every str is text.\n"
     "A CellStyle given as style is given to every cell of the row, None items included."},
    {"style_range", (PyCFunction)(void (*)(void))guarded<worksheet_style_range>,
     METH_VARARGS | METH_KEYWORDS,
     "style_range($self, cell_range, font=None, fill=None, border=None, alignment=None,\n"
     "            number_format=None, style=None)\n--\n\n"
     "Give every cell of a range ('A1:J100', columns 'A:C' or rows '1:5') the components\n"
     "given, or those of a CellStyle (components given by name take the place of the\n"
     "style's): as assigning cell.font, cell.fill, cell.border, cell.alignment and\n"
     "cell.number_format in that order to each cell would, making the cells not stored yet."},
    {"write_arrow", (PyCFunction)(void (*)(void))guarded<worksheet_write_arrow>,
     METH_VARARGS | METH_KEYWORDS,
     "write_arrow($self, data, header=True, start='A1')\n--\n\n"
     "Write the columns of Arrow data (a pyarrow Table or RecordBatch, a polars or pandas "
     "DataFrame: anything with __arrow_c_stream__ or __arrow_c_array__) from the cell start, "
     "the column names first when header is true; nulls leave cells empty. Returns the range "
     "written, or None."},
    {"write_array", (PyCFunction)(void (*)(void))guarded<worksheet_write_array>,
     METH_VARARGS | METH_KEYWORDS,
     "write_array($self, array, start='A1')\n--\n\n"
     "Write a 2-D array (a 1-D one as a column) from the cell start: numbers and booleans "
     "straight from its buffer, the items of an object array as append converts them. "
     "Returns the range written, or None."},
    {"cell", (PyCFunction)(void (*)(void))guarded<worksheet_cell>, METH_FASTCALL | METH_KEYWORDS,
     "cell($self, row=1, column=1, value=None)\n--\n\nThe cell at 1-based row and column, set to value when given."},
    {"insert_rows", (PyCFunction)(void (*)(void))guarded<worksheet_insert_rows>,
     METH_VARARGS | METH_KEYWORDS, "insert_rows($self, idx, amount=1)\n--\n\nInsert amount rows before row idx."},
    {"delete_rows", (PyCFunction)(void (*)(void))guarded<worksheet_delete_rows>,
     METH_VARARGS | METH_KEYWORDS, "delete_rows($self, idx, amount=1)\n--\n\nDelete amount rows from row idx."},
    {"insert_cols", (PyCFunction)(void (*)(void))guarded<worksheet_insert_cols>,
     METH_VARARGS | METH_KEYWORDS, "insert_cols($self, idx, amount=1)\n--\n\nInsert amount columns before column idx."},
    {"delete_cols", (PyCFunction)(void (*)(void))guarded<worksheet_delete_cols>,
     METH_VARARGS | METH_KEYWORDS, "delete_cols($self, idx, amount=1)\n--\n\nDelete amount columns from column idx."},
    {"move_range", (PyCFunction)(void (*)(void))guarded<worksheet_move_range>,
     METH_VARARGS | METH_KEYWORDS, "move_range($self, cell_range, rows=0, cols=0, translate=False)\n--\n\n"
     "Move the cells of cell_range by rows and cols."},
    {"set_array_formula", (PyCFunction)(void (*)(void))guarded<worksheet_set_array_formula>,
     METH_VARARGS | METH_KEYWORDS,
     "set_array_formula($self, ref, formula)\n--\n\n"
     "Put an array formula over the range ref on its first cell: "
     "ws.set_array_formula('C1:C10', '=A1:A10*B1:B10'). The other cells keep their values."},
    {"merge_cells", guarded<worksheet_merge_cells>, METH_VARARGS, "merge_cells($self, range_string, /)\n--\n\nMerge a range: ws.merge_cells('A1:C3')."},
    {"unmerge_cells", guarded<worksheet_unmerge_cells>, METH_VARARGS, "unmerge_cells($self, range_string, /)\n--\n\nUndo a merge: ws.unmerge_cells('A1:C3')."},
    {"set_column_width", (PyCFunction)(void (*)(void))guarded<worksheet_set_column_width>,
     METH_VARARGS | METH_KEYWORDS, "set_column_width($self, col, width, hidden=False)\n--\n\nSet the width of a column (a 1-based number or letters such as \"AB\"), in characters."},
    {"set_row_height", (PyCFunction)(void (*)(void))guarded<worksheet_set_row_height>,
     METH_VARARGS | METH_KEYWORDS, "set_row_height($self, row, height, hidden=False)\n--\n\nSet the height of a 1-based row, in points."},
    {"column_width", guarded<worksheet_column_width>, METH_O,
     "column_width($self, col, /)\n--\n\nThe width set for the column (a 1-based number or letters), or None."},
    {"row_height", guarded<worksheet_row_height>, METH_O,
     "row_height($self, row, /)\n--\n\nThe height set for the row, or None."},
    {"group_rows", (PyCFunction)(void (*)(void))guarded<worksheet_group_rows>,
     METH_VARARGS | METH_KEYWORDS,
     "group_rows($self, first, last, level=1, hidden=False)\n--\n\n"
     "Put rows first..last (1-based) at outline level 0 to 7 (0 ungroups); hidden=True "
     "collapses the group: its rows are hidden and the summary row is marked collapsed."},
    {"group_columns", (PyCFunction)(void (*)(void))guarded<worksheet_group_columns>,
     METH_VARARGS | METH_KEYWORDS,
     "group_columns($self, first, last, level=1, hidden=False)\n--\n\n"
     "Put columns first..last (numbers or letters: 'B', 'D') at outline level 0 to 7; "
     "hidden=True collapses the group."},
    {"row_outline_level", guarded<worksheet_row_outline_level>, METH_O,
     "row_outline_level($self, row, /)\n--\n\nThe outline level of a 1-based row, 0 when ungrouped."},
    {"row_hidden", guarded<worksheet_row_hidden>, METH_O,
     "row_hidden($self, row, /)\n--\n\nWhether the row is hidden."},
    {"row_collapsed", guarded<worksheet_row_collapsed>, METH_O,
     "row_collapsed($self, row, /)\n--\n\nWhether the row is the collapsed summary row of a group."},
    {"column_outline_level", guarded<worksheet_column_outline_level>, METH_O,
     "column_outline_level($self, col, /)\n--\n\nThe outline level of a column (number or letters), 0 when ungrouped."},
    {"column_hidden", guarded<worksheet_column_hidden>, METH_O,
     "column_hidden($self, col, /)\n--\n\nWhether the column is hidden."},
    {"column_collapsed", guarded<worksheet_column_collapsed>, METH_O,
     "column_collapsed($self, col, /)\n--\n\nWhether the column is the collapsed summary column of a group."},
    {"add_data_validation", guarded<worksheet_add_data_validation>, METH_VARARGS,
      "add_data_validation($self, dv, /)\n--\n\nAdd a copy of a DataValidation."},
    {"add_conditional_formatting", guarded<worksheet_add_conditional_formatting>, METH_VARARGS,
     "add_conditional_formatting($self, sqref, rule, /)\n--\n\nAdd a copy of a rule for the ranges of sqref."},
    {"add_image", (PyCFunction)(void (*)(void))guarded<worksheet_add_image>,
      METH_VARARGS | METH_KEYWORDS,
     "add_image($self, image, anchor=None)\n--\n\nAdd a copy of an Image at anchor (a cell such as 'B2')."},
    {"add_chart", (PyCFunction)(void (*)(void))guarded<worksheet_add_chart>,
      METH_VARARGS | METH_KEYWORDS,
     "add_chart($self, chart, anchor=None, to_anchor=None)\n--\n\nAdd a copy of a Chart from anchor (to to_anchor)."},
    {"add_table", (PyCFunction)(void (*)(void))guarded<worksheet_add_table>,
     METH_VARARGS | METH_KEYWORDS,
     "add_table($self, ref, name=None, style='TableStyleMedium9', header_row=True, "
     "totals_row=False, columns=None, auto_filter=True, show_first_column=False, "
     "show_last_column=False, show_row_stripes=True, show_column_stripes=False, "
     "display_name=None)\n--\n\n"
     "Make the cells of ref a table and return a copy of it. Column names come from columns "
     "(str or TableColumn) or else from the header cells; name defaults to the first free "
     "'Table<n>'."},
    {nullptr, nullptr, 0, nullptr},
};

// The last field of an entry is passed to its getter and setter as the closure. print_title_rows
// and print_title_cols share one pair of functions, and only the closure, null or "columns", tells
// them which one was asked for, so it must not be left out. Entries without a setter are
// read-only.
static PyGetSetDef worksheet_getset[] = {
    {"max_row", guarded<worksheet_get_max_row>, nullptr, "Number of rows", nullptr},
    {"max_column", guarded<worksheet_get_max_column>, nullptr, "Number of columns", nullptr},
    {"min_row", guarded<worksheet_get_min_row>, nullptr, "First row holding a cell (1 when none)",
     nullptr},
    {"min_column", guarded<worksheet_get_min_column>, nullptr,
     "First column holding a cell (1 when none)", nullptr},
    {"dimensions", guarded<worksheet_get_dimensions>, nullptr,
     "Range of the stored cells, e.g. 'A1:J100' ('A1:A1' when none)", nullptr},
    {"values", guarded<worksheet_get_values>, nullptr,
     "Rows of values, as iter_rows(values_only=True)", nullptr},
    {"title", guarded<worksheet_get_title>, guarded<worksheet_set_title>, "Sheet name", nullptr},
    {"merged_cells", guarded<worksheet_get_merged_cells>, nullptr, "Merged cell ranges", nullptr},
    {"freeze_panes", guarded<worksheet_get_freeze_panes>, guarded<worksheet_set_freeze_panes>,
     "Freeze panes cell ref", nullptr},
    {"zoom_scale", guarded<worksheet_get_zoom_scale>, guarded<worksheet_set_zoom_scale>,
      "Zoom scale %", nullptr},
    {"show_gridlines", guarded<worksheet_get_show_gridlines>, guarded<worksheet_set_show_gridlines>,
     "Show gridlines", nullptr},
    {"tab_color", guarded<worksheet_get_tab_color>, guarded<worksheet_set_tab_color>,
      "Tab color hex", nullptr},
    {"sheet_state", guarded<worksheet_get_sheet_state>, guarded<worksheet_set_sheet_state>,
     "'visible', 'hidden' or 'veryHidden' (shown again only by a program); the active sheet "
     "and the last visible one cannot be hidden",
     nullptr},
    {"auto_filter_ref", guarded<worksheet_get_auto_filter_ref>,
      guarded<worksheet_set_auto_filter_ref>,
     "Auto-filter range", nullptr},
    {"page_setup", guarded<worksheet_get_page_setup>, guarded<worksheet_set_page_setup>,
      "Page setup (returns a copy; assign it back to change the sheet)", nullptr},
    {"header_footer", guarded<worksheet_get_header_footer>, guarded<worksheet_set_header_footer>,
     "Header and footer texts (returns a copy; assign it back, or None, to change the sheet)",
     nullptr},
    {"row_breaks", guarded<worksheet_get_row_breaks>, guarded<worksheet_set_row_breaks>,
     "Manual page breaks: the rows a new page follows (returns a copy; assign a list)", nullptr},
    {"col_breaks", guarded<worksheet_get_col_breaks>, guarded<worksheet_set_col_breaks>,
     "Manual page breaks: the columns a new page follows (returns a copy; assign a list)",
     nullptr},
    {"outline_summary_below", guarded<worksheet_get_outline_summary_below>,
     guarded<worksheet_set_outline_summary_below>,
     "Summary rows stand below their group (True, the default) or above it", nullptr},
    {"outline_summary_right", guarded<worksheet_get_outline_summary_right>,
     guarded<worksheet_set_outline_summary_right>,
     "Summary columns stand right of their group (True, the default) or left of it", nullptr},
    {"default_row_height", guarded<worksheet_get_default_row_height>,
     guarded<worksheet_set_default_row_height>,
     "Height of rows without a height of their own, in points (None: the application's)",
     nullptr},
    {"default_column_width", guarded<worksheet_get_default_column_width>,
     guarded<worksheet_set_default_column_width>,
     "Width of columns without a width of their own, in characters (None: the application's)",
     nullptr},
    {"page_margins", guarded<worksheet_get_page_margins>, guarded<worksheet_set_page_margins>,
      "Page margins (returns a copy; assign it back to change the sheet)",
     nullptr},
    {"print_options", guarded<worksheet_get_print_options>, guarded<worksheet_set_print_options>,
      "Print options (returns a copy; assign it back to change the sheet)",
     nullptr},
    {"protection", guarded<worksheet_get_protection>, guarded<worksheet_set_protection>,
      "Sheet protection (returns a copy; assign it back to change the sheet)",
     nullptr},
    {"data_validations", guarded<worksheet_get_data_validations>, nullptr,
      "Data validations (returns copies; add_data_validation adds one)", nullptr},
    {"conditional_formatting", guarded<worksheet_get_conditional_formatting>, nullptr,
     "Conditional formatting (returns copies; add_conditional_formatting adds a rule)",
     nullptr},
    {"images", guarded<worksheet_get_images>, nullptr,
     "List of Image objects (returns copies; add_image adds one)", nullptr},
    {"comments", guarded<worksheet_get_comments>, nullptr,
     "List of Comment objects (returns copies; set cell.comment to change one)", nullptr},
    {"charts", guarded<worksheet_get_charts>, nullptr,
     "List of Chart objects (returns copies; add_chart adds one)", nullptr},
    {"defined_names", guarded<worksheet_get_defined_names>, nullptr,
     "The names scoped to this sheet, a live mapping", nullptr},
    {"print_area", guarded<worksheet_get_print_area>, guarded<worksheet_set_print_area>,
     "The ranges printed, e.g. 'A1:F40' or 'A1:B9,D1:E9' (None: the whole sheet)", nullptr},
    {"print_title_rows", guarded<worksheet_get_print_title>, guarded<worksheet_set_print_title>,
     "Rows repeated at the top of every printed page, e.g. '1:2' (None: none)", nullptr},
    {"print_title_cols", guarded<worksheet_get_print_title>, guarded<worksheet_set_print_title>,
     "Columns repeated at the left of every printed page, e.g. 'A:B' (None: none)",
     (void *)"columns"},
    {"tables", guarded<worksheet_get_tables>, nullptr,
     "The sheet's tables by name, in sheet order (items are copies; assign a Table back to "
     "change one, del to remove it; add_table adds one)", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no length, so len(ws) raises a TypeError. With no length and no nb_bool, a sheet is
// always true in a condition, even when it holds no cells.
static PyMappingMethods worksheet_mapping = {
    .mp_length = nullptr,
    .mp_subscript = guarded<worksheet_subscript>,
    .mp_ass_subscript = guarded<worksheet_ass_subscript>,
};

static PyObject *worksheet_repr(PyObject *op) {
    PyObject *title = str_from_text(((WorksheetObject *)op)->sheet->name);
    if (!title) return nullptr;
    // %R quotes and escapes the title, so a sheet named Sales shows as <Worksheet 'Sales'>.
    PyObject *r = PyUnicode_FromFormat("<Worksheet %R>", title);
    Py_DECREF(title);
    return r;
}

// With neither a tp_new nor Py_TPFLAGS_BASETYPE, Python code can neither call this type nor
// subclass it; views come from worksheet_new_view. No comparison slot is set, so == goes by
// identity: wb[0] == wb[0] is false, because each lookup makes a new view. Py_TPFLAGS_HAVE_GC
// requires the traverse function and the untracking in worksheet_dealloc.
PyTypeObject WorksheetType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.Worksheet",
    .tp_basicsize = sizeof(WorksheetObject),
    .tp_itemsize = 0,
    .tp_dealloc = worksheet_dealloc,
    .tp_repr = guarded<worksheet_repr>,
    .tp_as_mapping = &worksheet_mapping,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "A sheet of a workbook: its cells (ws['A1'], ws.cell(row, column)) and its "
              "features. Made by Workbook.create_sheet, never directly.",
    .tp_traverse = worksheet_traverse,
    .tp_iter = guarded<worksheet_iter>,
    .tp_methods = worksheet_methods,
    .tp_getset = worksheet_getset,
};
