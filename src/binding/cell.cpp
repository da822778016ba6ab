// The Cell view and the row iterator. A Cell holds only its position: every
// access looks the record up in the live store, so all views of one position
// agree and a view made before its record exists shows it once stored.
#include "objects.h"
#include "convert.h"
#include "guard.h"
#include "sheet_reading.h"

#include <string.h>

#include "../support/mem.h"

// Turns sheet positions and stored records into Python objects, and assignments back into stores
// on the sheet. Views and row iterators are built the same way: each takes a counted reference to
// the worksheet and copies its sheet and model pointers uncounted, so that one reference is what
// they rely on while in use. Positions are zero-based inside and one-based once shown to Python.
// Getters search the sheet for the record and give None or a default when there is none, while
// setters hand the position to the sheet's store functions. The iterator instead walks the record
// array in order and builds one tuple per stored row, filling it with views or with plain values.
PyObject *cell_new_view(PyObject *worksheet, uint32_t row, uint16_t column) {
    CellObject *c = (CellObject *)CellType.tp_alloc(&CellType, 0);
    if (!c) return nullptr;
    WorksheetObject *ws = (WorksheetObject *)worksheet;
    Py_INCREF(worksheet);
    c->worksheet = worksheet;
    c->sheet = ws->sheet;
    c->model = ws->model;
    c->row = row;
    c->column = column;
    return (PyObject *)c;
}

static void cell_dealloc(PyObject *op) {
    CellObject *self = (CellObject *)op;
    // Untracked before the reference goes, since dropping it can run a collection that would
    // otherwise traverse a half-dismantled object.
    PyObject_GC_UnTrack(op);
    // The only counted field, so nothing else is released; sheet and model are plain copies of the
    // worksheet's pointers.
    Py_CLEAR(self->worksheet);
    Py_TYPE(op)->tp_free(op);
}

// Views are traversed (never cleared) so that a cycle through a user object,
// such as a Workbook subclass keeping its cells, can be collected.
static int cell_traverse(PyObject *op, visitproc visit, void *arg) {
    Py_VISIT(((CellObject *)op)->worksheet);
    return 0;
}

static PyObject *cell_repr(PyObject *op) {
    CellObject *self = (CellObject *)op;
    char coord[32];
    format_cell_ref(CellRef{self->row, self->column}, coord, sizeof coord);
    // A sheet with no name prints as an empty title, giving <Cell ''.A1>.
    const char *name = self->sheet->name ? self->sheet->name : "";
    PyObject *title = str_from_text(name);
    if (!title) return nullptr;
    // %U takes a str object, which is why the name is converted first; the title is released
    // whether or not formatting succeeds.
    PyObject *r = PyUnicode_FromFormat("<Cell '%U'.%s>", title, coord);
    Py_DECREF(title);
    return r;
}

static PyObject *cell_get_value(PyObject *op, void *) {
    CellObject *self = (CellObject *)op;
    const CellRecord *rec = sheet_find_cell(self->sheet, self->row, self->column);
    if (!rec) Py_RETURN_NONE;
    return cell_to_python(rec, self->model);
}

static int cell_set_value(PyObject *op, PyObject *value, void *) {
    CellObject *self = (CellObject *)op;
    // Python calls the setter with a null value for "del cell.value"; assigning None is a
    // different case and goes on to the store as a value.
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "Cannot delete cell value");
        return -1;
    }
    return cell_store_python(self->sheet, self->model, self->row, self->column, value);
}

static PyObject *cell_get_row(PyObject *op, void *) {
    CellObject *self = (CellObject *)op;
    // Widened before adding one, so even row 4294967295 gives 4294967296 rather than wrapping to
    // 0.
    return PyLong_FromUnsignedLongLong((unsigned long long)self->row + 1);
}

static PyObject *cell_get_column(PyObject *op, void *) {
    CellObject *self = (CellObject *)op;
    return PyLong_FromUnsignedLong((unsigned long)self->column + 1);
}

static PyObject *cell_get_coordinate(PyObject *op, void *) {
    CellObject *self = (CellObject *)op;
    char coord[32];
    format_cell_ref(CellRef{self->row, self->column}, coord, sizeof coord);
    return PyUnicode_FromString(coord);
}

static PyObject *cell_get_column_letter(PyObject *op, void *) {
    CellObject *self = (CellObject *)op;
    char letters[8];
    column_to_letters(self->column, letters);
    return PyUnicode_FromString(letters);
}

static PyObject *cell_get_data_type(PyObject *op, void *) {
    CellObject *self = (CellObject *)op;
    const CellRecord *rec = sheet_find_cell(self->sheet, self->row, self->column);
    // The lookup result is passed on unchecked, so cell_data_type is also called with null, for a
    // position without a record.
    return PyUnicode_FromString(cell_data_type(rec));
}

static PyObject *cell_get_formula(PyObject *op, void *) {
    CellObject *self = (CellObject *)op;
    const CellRecord *rec = sheet_find_cell(self->sheet, self->row, self->column);
    if (!rec || !rec->formula) Py_RETURN_NONE;
    PyObject *body = str_from_text(rec->formula);
    if (!body) return nullptr;
    // The "=" is put back here because the text is held without it: a stored SUM(A1:A10) reads as
    // =SUM(A1:A10).
    PyObject *r = PyUnicode_FromFormat("=%U", body);
    Py_DECREF(body);
    return r;
}

static PyObject *cell_get_array_range(PyObject *op, void *) {
    CellObject *self = (CellObject *)op;
    const CellRecord *rec = sheet_find_cell(self->sheet, self->row, self->column);
    // The extra is looked up only for a record that says it has one; x stays null otherwise, and
    // the next test covers both cases.
    const CellExtra *x = rec && rec->extra ? cell_extra_of(&self->sheet->extras, rec) : nullptr;
    if (!x || !x->has_array || !rec->formula) Py_RETURN_NONE;
    char ref[64];
    const CellRange *a = &x->array;
    // An array filling one cell is shown as "C1", not "C1:C1". The two formatters count
    // differently: format_cell_ref takes the zero-based reference as it is, format_range_ref wants
    // one-based numbers, so rows 0 to 9 of column 2 become "C1:C10".
    if (a->first.row == a->last.row && a->first.column == a->last.column)
        format_cell_ref(a->first, ref, sizeof ref);
    else
        format_range_ref(a->first.row + 1, (uint32_t)a->first.column + 1, a->last.row + 1,
                         (uint32_t)a->last.column + 1, ref, sizeof ref);
    return PyUnicode_FromString(ref);
}

// Checks both arguments, parses the range, strips the formula to its bare body and hands a heap
// copy to the sheet. Nothing in the sheet is touched until every check has passed, so a ValueError
// or TypeError raised by those checks leaves it as it was.
PyObject *worksheet_set_array_formula(PyObject *op, PyObject *args, PyObject *kwds) {
    WorksheetObject *self = (WorksheetObject *)op;
    static const char *kwlist[] = {"ref", "formula", nullptr};
    PyObject *ref_obj, *formula_obj;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO:set_array_formula", (char **)kwlist,
                                     &ref_obj, &formula_obj))
        return nullptr;
    if (!PyUnicode_Check(ref_obj)) {
        PyErr_Format(PyExc_TypeError, "ref must be a str such as 'C1:C10', not %.200s",
                     Py_TYPE(ref_obj)->tp_name);
        return nullptr;
    }
    if (!PyUnicode_Check(formula_obj)) {
        PyErr_Format(PyExc_TypeError, "formula must be a str, not %.200s",
                     Py_TYPE(formula_obj)->tp_name);
        return nullptr;
    }
    const char *ref = PyUnicode_AsUTF8(ref_obj);
    if (!ref) return nullptr;
    CellRange range;
    int shape = RANGE_CELLS;
    // Lower case and dollar signs are accepted, so "$c$1:$c$10" is read as well as "C1:C10".
    int rc = cellref_parse_area(ref, strlen(ref), CELLREF_ANY_CASE | CELLREF_DOLLAR, &range,
                                &shape);
    // Tested before the general failure so that a well-formed reference beyond the sheet gets its
    // own message.
    if (rc == CELLREF_PAST_LIMIT) {
        PyErr_Format(PyExc_ValueError,
                     "ref %R lies past the last cell of a sheet, " LAST_CELL_TEXT, ref_obj);
        return nullptr;
    }
    // A reference can parse and still be of another shape than a block of cells; that is refused
    // too.
    if (rc != CELLREF_OK || shape != RANGE_CELLS) {
        PyErr_Format(PyExc_ValueError, "ref must be a cell range such as 'C1:C10', not %R",
                     ref_obj);
        return nullptr;
    }
    Py_ssize_t n;
    // The bytes belong to formula_obj and are only borrowed; f and n then move over them without
    // changing them.
    const char *f = PyUnicode_AsUTF8AndSize(formula_obj, &n);
    if (!f) return nullptr;
    // Taken as typed, with or without "=", and in the braces the
    // application shows an array formula in.
    if (n >= 2 && f[0] == '{' && f[n - 1] == '}') {
        f++;
        n -= 2;
    }
    if (n > 0 && f[0] == '=') {
        f++;
        n--;
    }
    // Checked after stripping, so "=", "{}" and "{=}" are refused as empty. A NUL inside is
    // refused because the text is later handled as a C string and would end there.
    if (n == 0 || memchr(f, 0, (size_t)n)) {
        PyErr_Format(PyExc_ValueError, "formula must be a formula such as '=A1:A10*B1:B10', not %R",
                     formula_obj);
        return nullptr;
    }
    // Copied by length, since after the braces are stripped f no longer ends in a NUL at n.
    char *text = text_copy_n(f, (size_t)n);
    if (!text) return PyErr_NoMemory();
    CellRange other;
    rc = sheet_set_array_formula(self->sheet, &range, text, &other);
    if (rc < 0) {
        // The sheet takes over the text only on success; on either failure it is still ours to
        // free.
        free(text);
        if (rc != ARRAY_OVERLAPS) return PyErr_NoMemory();
        char where[64];
        format_range_ref(other.first.row + 1, (uint32_t)other.first.column + 1,
                         other.last.row + 1, (uint32_t)other.last.column + 1, where,
                         sizeof where);
        PyErr_Format(PyExc_ValueError, "ref %R overlaps the array formula of %s", ref_obj, where);
        return nullptr;
    }
    Py_RETURN_NONE;
}

static PyObject *cell_get_hyperlink(PyObject *op, void *) {
    CellObject *self = (CellObject *)op;
    const CellRecord *rec = sheet_find_cell(self->sheet, self->row, self->column);
    if (!rec || !rec->hyperlink) Py_RETURN_NONE;
    return PyUnicode_FromString(rec->hyperlink);
}

static int cell_set_hyperlink(PyObject *op, PyObject *value, void *) {
    CellObject *self = (CellObject *)op;
    // Deleting the attribute and assigning None both remove the link, and neither is an error when
    // the cell has none.
    if (!value || value == Py_None) {
        sheet_clear_cell_hyperlink(self->sheet, self->row, self->column);
        return 0;
    }
    if (!PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "hyperlink must be a string or None");
        return -1;
    }
    const char *text = text_from_str(value);
    if (!text) return -1;
    if (sheet_set_cell_hyperlink(self->sheet, self->row, self->column, text) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

// A null setter makes the attribute read-only, so assigning to it raises AttributeError. The
// all-null entry ends the table and must stay last.
static PyGetSetDef cell_getset[] = {
    {"value", guarded<cell_get_value>, guarded<cell_set_value>, "Cell value", nullptr},
    {"row", guarded<cell_get_row>, nullptr, "Row number (1-based)", nullptr},
    {"column", guarded<cell_get_column>, nullptr, "Column number (1-based)", nullptr},
    {"coordinate", guarded<cell_get_coordinate>, nullptr, "Cell coordinate (e.g. 'A1')", nullptr},
    {"column_letter", guarded<cell_get_column_letter>, nullptr,
      "Column letter (e.g. 'A')", nullptr},
    {"data_type", guarded<cell_get_data_type>, nullptr, "Data type character", nullptr},
    {"formula", guarded<cell_get_formula>, nullptr,
      "Formula text (e.g. '=SUM(A1:A10)'), or None", nullptr},
    {"rich_text", guarded<cell_get_rich_text>, guarded<cell_set_rich_text>,
      "The cell's text as a tuple of TextRun (text, font), or None for a plain text; "
      "assign a list of TextRun, (text, font) pairs or strs, or None to keep the text plain",
      nullptr},
    {"array_range", guarded<cell_get_array_range>, nullptr,
      "The range an array formula on this cell fills (e.g. 'C1:C10'), or None; set with "
      "ws.set_array_formula", nullptr},
    {"hyperlink", guarded<cell_get_hyperlink>, guarded<cell_set_hyperlink>,
      "Cell hyperlink URL", nullptr},
    {"comment", guarded<cell_get_comment>, guarded<cell_set_comment>,
      "Comment/Note on this cell (returns a copy; assign a Comment or None to change it)", nullptr},
    {"number_format", guarded<cell_get_number_format>, guarded<cell_set_number_format>,
      "Number format string",
     nullptr},
    {"font", guarded<cell_get_font>, guarded<cell_set_font>, "Cell font", nullptr},
    {"fill", guarded<cell_get_fill>, guarded<cell_set_fill>, "Cell fill", nullptr},
    {"border", guarded<cell_get_border>, guarded<cell_set_border>, "Cell border", nullptr},
    {"alignment", guarded<cell_get_alignment>, guarded<cell_set_alignment>,
      "Cell alignment", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Py_TPFLAGS_HAVE_GC goes together with tp_traverse and with the untracking in cell_dealloc;
// changing one means changing the others.
PyTypeObject CellType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.Cell",
    .tp_basicsize = sizeof(CellObject),
    .tp_itemsize = 0,
    .tp_dealloc = cell_dealloc,
    .tp_repr = guarded<cell_repr>,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "One cell of a sheet: its value, formula, style, link and comment. Reached "
              "through ws['A1'], ws.cell(row, column) or the rows of iter_rows.",
    .tp_traverse = cell_traverse,
    .tp_getset = cell_getset,
};

// ---- row iteration ----

PyObject *row_iterator_new(PyObject *worksheet, uint32_t min_row, uint32_t max_row,
                           uint16_t min_col, uint16_t max_col, int values_only, int exhausted) {
    RowIteratorObject *it =
        (RowIteratorObject *)RowIteratorType.tp_alloc(&RowIteratorType, 0);
    if (!it) return nullptr;
    WorksheetObject *ws = (WorksheetObject *)worksheet;
    Py_INCREF(worksheet);
    it->worksheet = worksheet;
    it->sheet = ws->sheet;
    it->model = ws->model;
    // An index into the sheet's record array, not a row number; current_row is the lowest row that
    // may still be yielded.
    it->position = 0;
    it->current_row = min_row;
    it->min_row = min_row;
    it->max_row = max_row;
    it->min_col = min_col;
    it->max_col = max_col;
    it->values_only = values_only;
    // An inverted window is finished from the start, which also keeps the width computed in
    // row_iterator_next from wrapping below zero.
    it->exhausted = exhausted || max_row < min_row || max_col < min_col;
    return (PyObject *)it;
}

static int row_iterator_traverse(PyObject *op, visitproc visit, void *arg) {
    Py_VISIT(((RowIteratorObject *)op)->worksheet);
    return 0;
}

static void row_iterator_dealloc(PyObject *op) {
    RowIteratorObject *self = (RowIteratorObject *)op;
    PyObject_GC_UnTrack(op);
    Py_CLEAR(self->worksheet);
    Py_TYPE(op)->tp_free(op);
}

// Yields only rows that have a record: with records in rows 0 and 4, two tuples come out and the
// gap is skipped. A row whose records all lie outside the column window still counts and gives a
// tuple of None or of views.
static PyObject *row_iterator_next(PyObject *op) {
    RowIteratorObject *self = (RowIteratorObject *)op;
    // Null with no exception set is how tp_iternext signals the end of iteration.
    if (self->exhausted) return nullptr;
    const SheetModel *sheet = self->sheet;
    // Read afresh on every call, as the sheet may have gained or lost records since the last one.
    uint32_t count = sheet->cell_count;
    uint32_t pos = self->position;
    // current_row never lies below min_row; skipping up to it also keeps a
    // row from being yielded twice when the sheet changed in between.
    while (pos < count && sheet->cells[pos].row < self->current_row) pos++;
    self->position = pos;
    // Not marked exhausted: if records for later rows are stored afterwards, another call can
    // still find them.
    if (pos >= count) return nullptr;
    uint32_t r = sheet->cells[pos].row;
    // current_row only passes max_row when the last row of the window was
    // yielded, and max_row may be the highest row the model holds.
    if (self->current_row > self->max_row || r > self->max_row) {
        self->exhausted = 1;
        return nullptr;
    }
    self->current_row = r;
    // Counted in 32 bits: a width is never cut to the 16 bits of a column.
    uint32_t width = (uint32_t)self->max_col - self->min_col + 1;
    PyObject *tuple = PyTuple_New((Py_ssize_t)width);
    if (!tuple) return nullptr;
    for (uint32_t j = 0; j < width; j++) {
        PyObject *entry;
        if (self->values_only) {
            // Every slot starts as None, so columns without a record need no further work.
            entry = Py_NewRef(Py_None);
        } else {
            entry = cell_new_view(self->worksheet, r, (uint16_t)(self->min_col + j));
            if (!entry) {
                // Slots not yet filled are null, which tuple deallocation accepts, so a partly
                // built tuple can simply be released.
                Py_DECREF(tuple);
                return nullptr;
            }
        }
        PyTuple_SET_ITEM(tuple, (Py_ssize_t)j, entry);
    }
    // Runs in both modes, because position must move past the row even when views were handed out
    // and no value is read.
    for (; pos < count && sheet->cells[pos].row == r; pos++) {
        const CellRecord *rec = &sheet->cells[pos];
        if (!self->values_only || rec->column < self->min_col || rec->column > self->max_col)
            continue;
        PyObject *v = cell_to_python(rec, self->model);
        if (!v) {
            self->position = pos;
            Py_DECREF(tuple);
            return nullptr;
        }
        // Slot numbers count from the window's left edge: with min_col 2, a record in column 4
        // lands in slot 2.
        Py_ssize_t j = (Py_ssize_t)(rec->column - self->min_col);
        // PyTuple_SET_ITEM does not release what it overwrites, so the old None is fetched first
        // and released after the slot holds the new value.
        PyObject *old = PyTuple_GET_ITEM(tuple, j);
        PyTuple_SET_ITEM(tuple, j, v);
        Py_DECREF(old);
    }
    self->position = pos;
    if (r == UINT32_MAX) self->exhausted = 1;  // current_row would wrap
    self->current_row = r + 1;
    // Only value tuples can qualify; a tuple of views holds objects the collector has to follow.
    if (self->values_only) tuple_untrack_if_atomic(tuple);
    return tuple;
}

// tp_iter returns the object itself, so an iterator makes a single pass and a second loop over it
// continues where the first stopped.
PyTypeObject RowIteratorType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.RowIterator",
    .tp_basicsize = sizeof(RowIteratorObject),
    .tp_itemsize = 0,
    .tp_dealloc = row_iterator_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "The rows (or columns) of a window of a sheet, one tuple at a time.",
    .tp_traverse = row_iterator_traverse,
    .tp_iter = PyObject_SelfIter,
    .tp_iternext = guarded<row_iterator_next>,
};
