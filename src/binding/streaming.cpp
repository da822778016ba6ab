// Streaming write: tabrix.stream_writer(path) gives a StreamWriter whose
// sheets take rows one at a time and write them out as they go
// (writer/stream_writer.cpp), so that a workbook larger than memory can be
// written. Values convert as Worksheet.append converts them. A StreamSheet
// points into its writer's model, which goes when the writer closes: every
// call checks that the writer is still open first.
#include "objects.h"
#include "convert.h"
#include "style_objects.h"

#include <math.h>
#include <string.h>
#include <strings.h>

#include "../model/cells.h"
#include "../model/sheet_ops.h"
#include "../support/mem.h"
#include "../reader/stream_reader.h"
#include "../writer/stream_writer.h"
#include "../writer/zip_stream.h"

// Python object over a StreamBook. It owns the book and refers to no sheet object, so sheets can
// hold references to their writer without forming a cycle.
struct StreamWriterObject {
    PyObject_HEAD
    StreamBook *book;   // null once closed
    // Nonzero while append converts a row: the Python code a value runs
    // (__index__, __float__) must not close the writer under it.
    int busy;
};

// Holds a strong reference to its writer, so the writer object outlives each of its sheets. That
// does not keep the book open, so sheet may be used only after open_writer has succeeded.
struct StreamSheetObject {
    PyObject_HEAD
    PyObject *writer;   // StreamWriterObject
    SheetModel *sheet;  // the writer's; valid while the writer is open
};

// Declared ahead because the functions below allocate these types, while the definitions further
// down need those functions in their tables.
extern PyTypeObject StreamWriterType;
extern PyTypeObject StreamSheetType;

static StreamWriterObject *as_writer(PyObject *op) { return (StreamWriterObject *)op; }

// Returns 0 while the book is there, or -1 with ValueError set, so callers can chain it with
// refuse_busy and return at once.
static int refuse_closed(StreamWriterObject *w) {
    if (w->book) return 0;
    PyErr_SetString(PyExc_ValueError, "the stream writer is closed");
    return -1;
}

// A value's code that calls back into the writer or one of its sheets while busy is set gets
// RuntimeError instead of changing the book that the conversion is using.
static int refuse_busy(StreamWriterObject *w) {
    if (!w->busy) return 0;
    PyErr_SetString(PyExc_RuntimeError, "the stream writer is converting a row");
    return -1;
}

// Sets the Python exception first and clears the record after, since the exception is made from
// what the record holds. Callers have nothing left to clean up in err.
static void raise_stream_error(ErrorInfo *err) {
    raise_error(err, "Failed to write workbook");
    error_clear(err);
}

// ---- StreamWriter ----

static PyObject *module_stream_writer(PyObject *, PyObject *args, PyObject *kwds) {
    static const char *keywords[] = {"path", nullptr};
    PyObject *path_obj;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O&:stream_writer", (char **)keywords,
                                     PyUnicode_FSConverter, &path_obj))
        return nullptr;
    // tp_alloc zeroes the object, so book is null and busy is 0 from the start. If the book cannot
    // be created, the object can therefore be dropped by the ordinary Py_DECREF.
    StreamWriterObject *self =
        (StreamWriterObject *)StreamWriterType.tp_alloc(&StreamWriterType, 0);
    if (!self) {
        Py_DECREF(path_obj);
        return nullptr;
    }
    ErrorInfo err = {};
    // The path points into the bytes object that PyUnicode_FSConverter made, so the reference is
    // given up only after stream_book_create has returned.
    const char *path = PyBytes_AS_STRING(path_obj);
    self->book = stream_book_create(path, &err);
    Py_DECREF(path_obj);
    if (!self->book) {
        raise_stream_error(&err);
        Py_DECREF(self);
        return nullptr;
    }
    return (PyObject *)self;
}

static void stream_writer_dealloc(PyObject *op) {
    // A writer dropped without close() leaves the target as it was.
    stream_book_free(as_writer(op)->book);
    Py_TYPE(op)->tp_free(op);
}

// Works out a name, makes the Python object and the SheetModel, then hands the model to the book.
// Every check on the title comes before anything is allocated, so a refused name leaves the book
// unchanged.
static PyObject *stream_writer_add_sheet(PyObject *op, PyObject *args, PyObject *kwds) {
    StreamWriterObject *self = as_writer(op);
    static const char *keywords[] = {"title", nullptr};
    PyObject *title = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O:add_sheet", (char **)keywords, &title))
        return nullptr;
    // Checked after the arguments are parsed and before the model is fetched, because
    // stream_book_model needs a book that is still there.
    if (refuse_closed(self) || refuse_busy(self)) return nullptr;
    WorkbookModel *wb = stream_book_model(self->book);
    char free_name[128];
    const char *name = free_name;
    // Without a title the sheet is called "Sheet". If a sheet of that name exists in any letter
    // case, such as "SHEET", workbook_free_sheet_name picks another name into free_name.
    if (title == Py_None) {
        bool taken = false;
        for (uint32_t i = 0; i < wb->sheet_count && !taken; i++)
            taken = strcasecmp(wb->sheets[i]->name, "Sheet") == 0;
        if (taken) workbook_free_sheet_name(wb, "Sheet", 0, free_name, sizeof free_name);
        else strcpy(free_name, "Sheet");
    } else {
        if (!PyUnicode_Check(title)) {
            PyErr_Format(PyExc_TypeError, "a sheet name must be a str, not %.200s",
                         Py_TYPE(title)->tp_name);
            return nullptr;
        }
        // The text belongs to the str object and is not freed here. The size is taken as well
        // because the C string alone would not show a NUL inside the name.
        Py_ssize_t n;
        name = PyUnicode_AsUTF8AndSize(title, &n);
        if (!name) return nullptr;
        // NUL is looked for first: sheet_name_problem gets a plain C string, so "a\0b" would look
        // to it like "a".
        const char *problem = memchr(name, '\0', (size_t)n) ? "a sheet name must not contain NUL"
                                                            : sheet_name_problem(wb, name, nullptr);
        if (problem) {
            PyErr_Format(PyExc_ValueError, "Invalid sheet name %R: %s", title, problem);
            return nullptr;
        }
    }
    // The Python object is allocated before the sheet joins the book, so running out of memory
    // here cannot leave a sheet in the book that the caller has no object for.
    StreamSheetObject *sheet_obj =
        (StreamSheetObject *)StreamSheetType.tp_alloc(&StreamSheetType, 0);
    if (!sheet_obj) return nullptr;
    SheetModel *sheet = sheet_new(name, nullptr);
    // A sheet may come back without its name when memory runs out, so both are checked before it
    // is given to the book.
    if (!sheet || !sheet->name) {
        sheet_free(sheet);
        Py_DECREF(sheet_obj);
        return PyErr_NoMemory();
    }
    ErrorInfo err = {};
    if (stream_book_add_sheet(self->book, sheet, &err) < 0) {
        raise_stream_error(&err);
        Py_DECREF(sheet_obj);
        return nullptr;
    }
    // Linked only once the book has accepted the sheet. Until then writer is null, which is why
    // the deallocator uses Py_XDECREF.
    sheet_obj->writer = Py_NewRef(op);
    sheet_obj->sheet = sheet;
    return (PyObject *)sheet_obj;
}

// Finishes the file. Closing a writer that is already closed does nothing and returns None, so
// close() inside a with block does not upset the __exit__ that follows.
static PyObject *stream_writer_close(PyObject *op, PyObject *) {
    StreamWriterObject *self = as_writer(op);
    if (refuse_busy(self)) return nullptr;
    if (!self->book) Py_RETURN_NONE;
    StreamBook *book = self->book;
    // The book is taken out of the object before it is closed, so the writer counts as closed even
    // when stream_book_close fails. A failed close cannot be tried again, and the sheets refuse
    // further calls.
    self->book = nullptr;
    ErrorInfo err = {};
    int rc = stream_book_close(book, &err);
    if (rc < 0) {
        raise_stream_error(&err);
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Entering gives the writer itself, so "as w" names the same object. A closed writer is refused
// here rather than at the first row.
static PyObject *stream_writer_enter(PyObject *op, PyObject *) {
    if (refuse_closed(as_writer(op))) return nullptr;
    return Py_NewRef(op);
}

// An exception inside the with block abandons the file: the target stays
// as it was.
static PyObject *stream_writer_exit(PyObject *op, PyObject *args) {
    // Runs close() when the block ended normally, and an error from it is raised out of the with
    // statement. Both ways out return False, so an exception from the block carries on to the
    // caller.
    StreamWriterObject *self = as_writer(op);
    PyObject *type = PyTuple_GET_SIZE(args) ? PyTuple_GET_ITEM(args, 0) : Py_None;
    if (type != Py_None) {
        // The book is not freed while a row is being converted, as the conversion still uses its
        // model. The RuntimeError is raised instead.
        if (refuse_busy(self)) return nullptr;
        stream_book_free(self->book);
        self->book = nullptr;
        Py_RETURN_FALSE;
    }
    PyObject *r = stream_writer_close(op, nullptr);
    if (!r) return nullptr;
    Py_DECREF(r);
    Py_RETURN_FALSE;
}

// Unlike add_sheet, this works on a closed writer. It is also true after an exception has
// abandoned the file.
static PyObject *stream_writer_get_closed(PyObject *op, void *) {
    return PyBool_FromLong(as_writer(op)->book == nullptr);
}

// Functions that take keywords are cast through void (*)(void), as their signature differs from
// PyCFunction. The flags beside them tell Python how to call them, so the two must be changed
// together.
static PyMethodDef stream_writer_methods[] = {
    {"add_sheet", (PyCFunction)(void (*)(void))stream_writer_add_sheet,
     METH_VARARGS | METH_KEYWORDS,
     "add_sheet($self, title=None)\n--\n\nA new sheet at the end, which rows now go to; the "
     "sheet before it is finished."},
    {"close", stream_writer_close, METH_NOARGS,
     "close($self)\n--\n\nWrite the rest of the workbook and move the file into place."},
    {"__enter__", stream_writer_enter, METH_NOARGS, nullptr},
    {"__exit__", stream_writer_exit, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The null setter makes closed read-only: assigning to it raises AttributeError.
static PyGetSetDef stream_writer_getset[] = {
    {"closed", stream_writer_get_closed, nullptr, "Whether the writer was closed.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no tp_new, and a static type directly under object does not inherit one, so calling
// StreamWriter() from Python raises TypeError. Without Py_TPFLAGS_BASETYPE it cannot be subclassed
// either.
PyTypeObject StreamWriterType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.StreamWriter",
    .tp_basicsize = sizeof(StreamWriterObject),
    .tp_itemsize = 0,
    .tp_dealloc = stream_writer_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "A workbook written row by row; made by tabrix.stream_writer(path).",
    .tp_methods = stream_writer_methods,
    .tp_getset = stream_writer_getset,
};

// ---- StreamSheet ----

static StreamSheetObject *as_sheet(PyObject *op) { return (StreamSheetObject *)op; }

// Dropping the last sheet can drop the writer with it, and so abandon a file that was not closed.
// The SheetModel is not freed here, since it belongs to the book.
static void stream_sheet_dealloc(PyObject *op) {
    Py_XDECREF(as_sheet(op)->writer);
    Py_TYPE(op)->tp_free(op);
}

// The sheet's writer when it is open; null with the exception set.
static StreamWriterObject *open_writer(StreamSheetObject *self) {
    // Closed is checked before busy. Callers must come through here before they touch self->sheet
    // or w->book, even just to read the title.
    StreamWriterObject *w = as_writer(self->writer);
    if (refuse_closed(w) || refuse_busy(w)) return nullptr;
    return w;
}

// Settings go into the part's head, which is written with the first row.
static int refuse_started(StreamWriterObject *w, StreamSheetObject *self, const char *what) {
    // Needs an open book, so open_writer has to come first. The text in what begins the error
    // message, as in "column widths must be set before the sheet's first row".
    if (!stream_book_sheet_started(w->book, self->sheet)) return 0;
    PyErr_Format(PyExc_ValueError, "%s must be set before the sheet's first row", what);
    return -1;
}

// Rows up to this length are converted in an array on the stack; a row of 33 items is the first to
// need malloc.
static constexpr Py_ssize_t LOCAL_ITEMS = 32;

// Converts every value first, then stores the cells, applies the style and ends the row. A value
// that cannot be converted therefore fails the call before any cell of its row is stored.
static PyObject *stream_sheet_append(PyObject *op, PyObject *const *args, Py_ssize_t nargs,
                                     PyObject *kwnames) {
    StreamSheetObject *self = as_sheet(op);
    // An omitted row stays null and is reported below, while an omitted style is None. The count
    // is checked before the copy because given has room for two.
    PyObject *given[2] = {nullptr, Py_None};  // row, style
    int formulas = 0;
    if (nargs > 2) {
        PyErr_Format(PyExc_TypeError, "append() takes at most 2 arguments (%zd given)", nargs);
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < nargs; i++) given[i] = args[i];
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    // In the fastcall convention keyword values follow the positional ones, so keyword k is at
    // args[nargs + k]. A style given both ways fails the nargs < 2 test and is reported as an
    // invalid keyword, and so is row, which is positional only.
    for (Py_ssize_t k = 0; k < nkw; k++) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        if (PyUnicode_CompareWithASCIIString(key, "formulas") == 0) {
            // Testing the truth of an object can run its __bool__, which might close the writer,
            // so this comes before open_writer looks at the state.
            formulas = PyObject_IsTrue(args[nargs + k]);
            if (formulas < 0) return nullptr;
        } else if (PyUnicode_CompareWithASCIIString(key, "style") == 0 && nargs < 2) {
            given[1] = args[nargs + k];
        } else {
            PyErr_Format(PyExc_TypeError, "'%U' is an invalid keyword argument for append()", key);
            return nullptr;
        }
    }
    if (!given[0]) {
        PyErr_SetString(PyExc_TypeError, "append() missing required argument 'row' (pos 1)");
        return nullptr;
    }
    if (cell_style_check(given[1], "append()") < 0) return nullptr;
    StreamWriterObject *w = open_writer(self);
    if (!w) return nullptr;
    // Rows go out in sheet order, so once another sheet has been added the earlier one takes no
    // more.
    if (!stream_book_is_current(w->book, self->sheet)) {
        PyErr_Format(PyExc_ValueError,
                     "sheet '%s' is finished: rows go to the sheet added last", self->sheet->name);
        return nullptr;
    }
    // The row is zero-based: the last one allowed is MAX_ROWS - 1.
    uint32_t row = stream_book_row(w->book);
    if (row >= MAX_ROWS) {
        PyErr_SetString(PyExc_ValueError, "No row left to append to");
        return nullptr;
    }
    // A list or tuple is used as it is, and any other iterable is read into a new list first. A
    // str is iterable too, so append("ab") writes the two cells "a" and "b".
    PyObject *seq = PySequence_Fast(given[0], "append() requires a sequence");
    if (!seq) return nullptr;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    // Checked before any allocation, and it also bounds the narrowing casts of the count and of
    // the column index below.
    if ((uint64_t)n > MAX_COLUMNS) {
        Py_DECREF(seq);
        PyErr_Format(PyExc_ValueError, "append() accepts at most %u items, got %zd",
                     (unsigned)MAX_COLUMNS, n);
        return nullptr;
    }
    CellContents local[LOCAL_ITEMS];
    CellContents *contents = local;
    if (n > LOCAL_ITEMS && !(contents = (CellContents *)malloc((size_t)n * sizeof *contents))) {
        Py_DECREF(seq);
        return PyErr_NoMemory();
    }
    WorkbookModel *wb = stream_book_model(w->book);
    // By default a str starting with "=" is stored as text; with formulas=True it becomes a
    // formula.
    uint32_t flags = formulas ? CONVERT_FORMULAS : CONVERT_TEXT_ONLY;
    // Counts the items converted so far. If a value's code shortens a list of 5 to 3 on the way,
    // the row gets 3 cells; if the list grows, the extra items are ignored, as contents has room
    // for n.
    Py_ssize_t count = 0;
    int failed = 0;
    w->busy = 1;
    // A value's own code may change the sequence: items are re-read by index.
    while (count < n && count < PySequence_Fast_GET_SIZE(seq)) {
        // An own reference keeps the item alive during the conversion, even if its code removes it
        // from the list.
        PyObject *v = Py_NewRef(PySequence_Fast_GET_ITEM(seq, count));
        int rc = contents_from_python(v, wb, flags, &contents[count]);
        Py_DECREF(v);
        if (rc < 0) {
            // count is not advanced for the item that failed, so the release loop below covers
            // just the entries that were filled.
            failed = 1;
            break;
        }
        count++;
    }
    // Reached after a failed conversion as well, because the loop is left with break. Returning
    // from inside the loop would leave the writer busy for good.
    w->busy = 0;
    Py_DECREF(seq);
    // Cells go into the book's model for pending rows, not into self->sheet, which here serves for
    // the name and the settings. Room for the whole row is reserved before the first cell is
    // stored.
    SheetModel *rows = stream_book_rows(w->book);
    if (!failed && sheet_reserve_cells(rows, (uint32_t)count) < 0) {
        PyErr_NoMemory();
        failed = 1;
    }
    for (Py_ssize_t i = 0; i < count && !failed; i++) {
        if (sheet_store_contents(rows, &wb->styles, row, (uint16_t)i, &contents[i]) < 0) {
            PyErr_NoMemory();
            failed = 1;
        }
    }
    // Formulas not stored are still the contents'.
    for (Py_ssize_t i = 0; i < count; i++) cell_contents_release(&contents[i]);
    if (contents != local) free(contents);
    // The style is applied once the cells are stored and before the row is ended, over the count
    // columns that were really filled. After an earlier failure it is skipped, with that exception
    // still set.
    if (failed || cell_style_apply_row(given[1], &wb->styles, rows, row, (uint32_t)count) < 0)
        return nullptr;
    ErrorInfo err = {};
    // An empty sequence stores no cell but still ends a row here.
    if (stream_book_end_row(w->book, &err) < 0) {
        raise_stream_error(&err);
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Takes a column as a 1-based number or as letters and records the width for that single column,
// as a range that begins and ends with it.
static PyObject *stream_sheet_set_column_width(PyObject *op, PyObject *args, PyObject *kwds) {
    StreamSheetObject *self = as_sheet(op);
    static const char *keywords[] = {"col", "width", nullptr};
    PyObject *col;
    double width;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "Od:set_column_width", (char **)keywords, &col,
                                     &width))
        return nullptr;
    // Converting width to a double may run the object's __float__, so the state of the writer is
    // checked after the arguments are parsed.
    StreamWriterObject *w = open_writer(self);
    if (!w || refuse_started(w, self, "column widths")) return nullptr;
    uint32_t number = 0;
    if (PyLong_Check(col)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(col, &overflow);
        if (v == -1 && PyErr_Occurred()) return nullptr;
        // Zero, negative and too large numbers share one message. The cast to a narrower type
        // below relies on this range.
        if (overflow || v < 1 || v > (long long)MAX_COLUMNS) {
            PyErr_Format(PyExc_ValueError, "Invalid column: %R", col);
            return nullptr;
        }
        number = (uint32_t)v;
    } else if (PyUnicode_Check(col)) {
        Py_ssize_t size = 0;
        const char *text = PyUnicode_AsUTF8AndSize(col, &size);
        if (!text) return nullptr;
        uint32_t column = 0;
        if (column_from_letters(text, (size_t)size, 0, &column) != CELLREF_OK) {
            PyErr_Format(PyExc_ValueError, "Invalid column: %R", col);
            return nullptr;
        }
        // column_from_letters counts from zero and the settings from one: "A" gives 0 and becomes
        // 1, "AA" gives 26 and becomes 27.
        number = column + 1;
    } else {
        PyErr_SetString(PyExc_TypeError, "col must be str or int");
        return nullptr;
    }
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(width >= 0 && width <= 255)) {
        // The message shows the object as the caller passed it. width is required, so after a
        // successful parse it is either the second positional argument or in kwds.
        PyErr_Format(PyExc_ValueError, "width must be from 0 to 255 characters, not %R",
                     PyTuple_GET_SIZE(args) > 1 ? PyTuple_GET_ITEM(args, 1)
                                                : PyDict_GetItemString(kwds, "width"));
        return nullptr;
    }
    if (sheet_set_column(self->sheet, (uint16_t)number, (uint16_t)number, 0, 0, width > 0 ? 1 : 0,
                         width) < 0)
        return PyErr_NoMemory();
    Py_RETURN_NONE;
}

static PyObject *stream_sheet_get_title(PyObject *op, void *) {
    StreamSheetObject *self = as_sheet(op);
    // The name lives in the writer's model, so even reading the title raises ValueError once the
    // writer is closed.
    if (!open_writer(self)) return nullptr;
    return str_from_text(self->sheet->name);
}

static PyObject *stream_sheet_get_freeze_panes(PyObject *op, void *) {
    StreamSheetObject *self = as_sheet(op);
    if (!open_writer(self)) return nullptr;
    if (!self->sheet->freeze_panes) Py_RETURN_NONE;
    return str_from_text(self->sheet->freeze_panes);
}

static int stream_sheet_set_freeze_panes(PyObject *op, PyObject *value, void *) {
    StreamSheetObject *self = as_sheet(op);
    // Python passes a null value for "del sheet.freeze_panes". Setting None is the way to clear
    // it.
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "cannot delete freeze_panes");
        return -1;
    }
    StreamWriterObject *w = open_writer(self);
    if (!w || refuse_started(w, self, "freeze_panes")) return -1;
    const char *text = nullptr;
    if (value != Py_None) {
        if (!PyUnicode_Check(value)) {
            PyErr_Format(PyExc_TypeError, "freeze_panes must be a str or None, not %.200s",
                         Py_TYPE(value)->tp_name);
            return -1;
        }
        if (!(text = text_from_str(value))) return -1;
        CellRef ref;
        // Parsed only to check the reference. ref is not used afterwards, and the text itself is
        // what gets stored.
        if (cellref_parse(text, &ref) != CELLREF_OK) {
            PyErr_Format(PyExc_ValueError, "Invalid cell reference: %R", value);
            return -1;
        }
    }
    if (text_replace(&self->sheet->freeze_panes, text) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

static PyMethodDef stream_sheet_methods[] = {
    {"append", (PyCFunction)(void (*)(void))stream_sheet_append, METH_FASTCALL | METH_KEYWORDS,
     "append($self, row, /, style=None, *, formulas=False)\n--\n\nWrite a row of values as the "
     "sheet's next row, each cell with the CellStyle when given; every str is text, or with "
     "formulas=True a str starting with '=' is a formula."},
    {"set_column_width", (PyCFunction)(void (*)(void))stream_sheet_set_column_width,
     METH_VARARGS | METH_KEYWORDS,
     "set_column_width($self, col, width)\n--\n\nSet the width of a column (1-based or letters), "
     "in characters, before the first row."},
    {nullptr, nullptr, 0, nullptr},
};

static PyGetSetDef stream_sheet_getset[] = {
    {"title", stream_sheet_get_title, nullptr, "The sheet's name.", nullptr},
    {"freeze_panes", stream_sheet_get_freeze_panes, stream_sheet_set_freeze_panes,
     "The top-left cell of the unfrozen pane ('B2'), or None; set before the first row.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Like StreamWriter, it cannot be created by calling the type, so code here gets sheets that
// add_sheet has linked to a writer.
PyTypeObject StreamSheetType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.StreamSheet",
    .tp_basicsize = sizeof(StreamSheetObject),
    .tp_itemsize = 0,
    .tp_dealloc = stream_sheet_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "A sheet of a StreamWriter; rows are written in order with append().",
    .tp_methods = stream_sheet_methods,
    .tp_getset = stream_sheet_getset,
};

// ---- streaming read ----

struct StreamRowsObject {
    PyObject_HEAD
    StreamRows *rows;        // null once the sheet is read or the reading failed
    // Borrowed from rows and not freed here. It is dropped together with rows in stream_rows_end.
    const CellRecord *cells; // the finished rows at hand
    uint32_t count;
    uint32_t position;       // next cell of cells to yield
    uint32_t min_row;        // zero-based window, inclusive
    uint32_t max_row;
    int busy;                // reading on without the lock
};

extern PyTypeObject StreamRowsType;

static void stream_rows_dealloc(PyObject *op) {
    stream_rows_close(((StreamRowsObject *)op)->rows);
    Py_TYPE(op)->tp_free(op);
}

// Closes the reader and drops the cells that belonged to it. With rows null, each later next()
// ends the iteration at once, also after a read error.
static void stream_rows_end(StreamRowsObject *self) {
    stream_rows_close(self->rows);
    self->rows = nullptr;
    self->cells = nullptr;
    self->count = self->position = 0;
}

// Gives the next row in the window as a tuple. Batches hold cells in row order, and each pass
// takes the run with the same row: for cells in rows 0, 0 and 2, position goes from 0 to 2 and
// then to 3. Null without an exception tells Python that the iteration is over.
static PyObject *stream_rows_next_row(PyObject *op) {
    StreamRowsObject *self = (StreamRowsObject *)op;
    // The interpreter lock is released while the file is read, so another thread can get here on
    // the same iterator. busy is set before the release and cleared after the lock is taken back.
    if (self->busy) {
        PyErr_SetString(PyExc_RuntimeError, "the rows are being read by another thread");
        return nullptr;
    }
    for (;;) {
        if (!self->rows) return nullptr;
        // The batch is used up, or this is the first call, when both numbers are still 0. A
        // positive result must bring at least one cell, as cells[pos] is read below without
        // another check.
        if (self->position >= self->count) {
            ErrorInfo err = {};
            const CellRecord *cells = nullptr;
            uint32_t count = 0;
            int rc;
            self->busy = 1;
            Py_BEGIN_ALLOW_THREADS
            rc = stream_rows_next(self->rows, &cells, &count, &err);
            Py_END_ALLOW_THREADS
            self->busy = 0;
            // 0 is the end of the sheet and a negative result an error. The reader is closed in
            // both cases, and just the error sets an exception.
            if (rc <= 0) {
                stream_rows_end(self);
                if (rc < 0) raise_stream_error(&err);
                return nullptr;
            }
            self->cells = cells;
            self->count = count;
            self->position = 0;
        }
        const CellRecord *cells = self->cells;
        uint32_t pos = self->position, end = pos;
        uint32_t row = cells[pos].row;
        while (end < self->count && cells[end].row == row) end++;
        self->position = end;
        // Rows before the window are passed over without building any Python object.
        if (row < self->min_row) continue;
        if (row > self->max_row) {
            // Nothing past the window is read.
            stream_rows_end(self);
            return nullptr;
        }
        const WorkbookModel *wb = stream_rows_model(self->rows);
        // The cells of a row ascend by column, so the last one sets the width. Cells in columns 1
        // and 3 give a tuple of 4, with None at 0 and 2.
        Py_ssize_t width = (Py_ssize_t)cells[end - 1].column + 1;
        PyObject *tuple = PyTuple_New(width);
        if (!tuple) return nullptr;
        Py_ssize_t j = 0;
        for (uint32_t k = pos; k < end; k++) {
            const CellRecord *rec = &cells[k];
            for (; j < (Py_ssize_t)rec->column; j++) PyTuple_SET_ITEM(tuple, j, Py_NewRef(Py_None));
            PyObject *v = cell_to_python(rec, wb);
            if (!v) {
                // Fills the slots that are left, so that the unfinished tuple has no empty ones
                // when it is dropped.
                for (; j < width; j++) PyTuple_SET_ITEM(tuple, j, Py_NewRef(Py_None));
                Py_DECREF(tuple);
                return nullptr;
            }
            PyTuple_SET_ITEM(tuple, j++, v);
        }
        // Values are numbers, texts, booleans, dates and None, none of which
        // can hold a reference back: the collector need not track the row.
        PyObject_GC_UnTrack(tuple);
        return tuple;
    }
}

// Turns a 1-based bound into a zero-based one: 5 gives 4. Anything above MAX_ROWS gives MAX_ROWS,
// one past the last zero-based row, so a huge max_row cuts nothing off and a huge min_row leaves
// nothing.
static int row_bound(PyObject *value, const char *name, uint32_t fallback, uint32_t *out) {
    *out = fallback;
    if (!value || value == Py_None) return 0;
    // bool is a subclass of int, so True would otherwise pass as row 1.
    if (!PyLong_Check(value) || PyBool_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int or None, not %.200s", name,
                     Py_TYPE(value)->tp_name);
        return -1;
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    // -1 may be an error, an overflow or the number itself. Only an error sets an exception; the
    // other two are sorted out by the tests below.
    if (v == -1 && PyErr_Occurred()) return -1;
    if (overflow < 0 || (!overflow && v < 1)) {
        PyErr_Format(PyExc_ValueError, "%s must be >= 1", name);
        return -1;
    }
    *out = overflow > 0 || v > (long long)MAX_ROWS ? MAX_ROWS : (uint32_t)(v - 1);
    return 0;
}

// Checks the arguments, opens the sheet and wraps the reader in an iterator. A missing file or
// sheet is thus reported by the call itself and not by the first next().
static PyObject *module_iter_rows(PyObject *, PyObject *args, PyObject *kwds) {
    static const char *keywords[] = {"path", "sheet", "values_only", "min_row", "max_row",
                                     nullptr};
    PyObject *path_obj, *sheet = nullptr, *min_obj = nullptr, *max_obj = nullptr;
    int values_only = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O&|Op$OO:iter_rows", (char **)keywords,
                                     PyUnicode_FSConverter, &path_obj, &sheet, &values_only,
                                     &min_obj, &max_obj))
        return nullptr;
    // Used as a flag: a borrowed Py_None marks valid arguments, and it is not returned. Null means
    // an exception is set, and the one exit below then releases path_obj.
    PyObject *result = nullptr;
    uint32_t index = 0, min_row = 0, max_row = 0;
    const char *name = nullptr;
    if (!values_only) {
        PyErr_SetString(PyExc_ValueError, "iter_rows(path) gives values only: values_only=True");
    } else if (row_bound(min_obj, "min_row", 0, &min_row) == 0 &&
               row_bound(max_obj, "max_row", MAX_ROWS, &max_row) == 0) {
        if (!sheet || PyLong_Check(sheet)) {
            // A number too large for Py_ssize_t raises IndexError here, and the empty branch below
            // leaves that exception as it is. Negative positions are refused; they do not count
            // from the end.
            Py_ssize_t i = sheet ? PyNumber_AsSsize_t(sheet, PyExc_IndexError) : 0;
            if (i == -1 && PyErr_Occurred()) {
            } else if (i < 0 || (size_t)i > UINT32_MAX) {
                PyErr_SetString(PyExc_IndexError, "Sheet index out of range");
            } else {
                index = (uint32_t)i;
                result = Py_None;
            }
        } else if (PyUnicode_Check(sheet)) {
            if ((name = text_from_str(sheet))) result = Py_None;
        } else {
            PyErr_Format(PyExc_TypeError, "sheet must be an int or a str, not %.200s",
                         Py_TYPE(sheet)->tp_name);
        }
    }
    if (!result) {
        Py_DECREF(path_obj);
        return nullptr;
    }
    ErrorInfo err = {};
    StreamRows *rows;
    const char *path = PyBytes_AS_STRING(path_obj);
    // Other threads run while the file is opened. path_obj is released only afterwards, because
    // path points into it.
    Py_BEGIN_ALLOW_THREADS
    rows = stream_rows_open(path, index, name, &err);
    Py_END_ALLOW_THREADS
    Py_DECREF(path_obj);
    if (!rows) {
        // ERROR_VALUE is taken to mean that the sheet was not found: IndexError for a position,
        // KeyError with the given name for a name. The record is cleared after the exception is
        // set, since the message comes from it.
        if (err.kind == ERROR_VALUE && !name) {
            PyErr_SetString(PyExc_IndexError, err.message ? err.message : "Sheet index out of range");
            error_clear(&err);
        } else if (err.kind == ERROR_VALUE) {
            PyErr_SetObject(PyExc_KeyError, sheet);
            error_clear(&err);
        } else {
            raise_error(&err, "Failed to open workbook");
            error_clear(&err);
        }
        return nullptr;
    }
    StreamRowsObject *self = (StreamRowsObject *)StreamRowsType.tp_alloc(&StreamRowsType, 0);
    if (!self) {
        // No object owns the reader yet, so it has to be closed by hand.
        stream_rows_close(rows);
        return nullptr;
    }
    // tp_alloc left cells, count and position at zero, so the first next() starts by reading a
    // batch.
    self->rows = rows;
    self->min_row = min_row;
    self->max_row = max_row;
    return (PyObject *)self;
}

PyTypeObject StreamRowsType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.StreamRows",
    .tp_basicsize = sizeof(StreamRowsObject),
    .tp_itemsize = 0,
    .tp_dealloc = stream_rows_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "The rows of one sheet of a file, read as they are iterated; made by "
              "tabrix.iter_rows(path).",
    .tp_iter = PyObject_SelfIter,
    .tp_iternext = stream_rows_next_row,
};

// Tests write small archives with the Zip64 fields of large ones.
static PyObject *module_set_stream_zip64_from(PyObject *, PyObject *arg) {
    unsigned long long from = PyLong_AsUnsignedLongLong(arg);
    // The largest unsigned value is also the error return, so the exception decides which of the
    // two it is.
    if (from == (unsigned long long)-1 && PyErr_Occurred()) return nullptr;
    return PyLong_FromUnsignedLongLong(zips_set_zip64_from(from));
}

static PyMethodDef streaming_functions[] = {
    {"_set_stream_zip64_from", module_set_stream_zip64_from, METH_O,
     "_set_stream_zip64_from($module, size, /)\n--\n\nFor tests: the stream writer uses the "
     "Zip64 fields for sizes and offsets from size on; returns the old setting."},
    {"iter_rows", (PyCFunction)(void (*)(void))module_iter_rows, METH_VARARGS | METH_KEYWORDS,
     "iter_rows(path, sheet=0, values_only=True, *, min_row=None, max_row=None)\n--\n\n"
     "The rows of a sheet (by position or name) of the file at path as tuples of values, read "
     "while the file inflates, in memory bounded by its shared strings and styles. Each row "
     "runs from column A to its last cell; rows without cells are left out, as "
     "Worksheet.iter_rows leaves them out. Rows are read in file order: cells given for a row "
     "after rows below it were read may be left out, where a load sorts them in."},
    {"stream_writer", (PyCFunction)(void (*)(void))module_stream_writer,
     METH_VARARGS | METH_KEYWORDS,
     "stream_writer(path)\n--\n\nA workbook written row by row to path, in memory bounded by "
     "its shared strings and styles: with tabrix.stream_writer('big.xlsx') as w: "
     "w.add_sheet('Data').append(row)."},
    {nullptr, nullptr, 0, nullptr},
};

// The types are readied before anything is added to the module, since the functions allocate from
// them. StreamRows is readied but not added as a name: callers get it from iter_rows.
int streaming_add(PyObject *module) {
    if (PyType_Ready(&StreamWriterType) < 0 || PyType_Ready(&StreamSheetType) < 0 ||
        PyType_Ready(&StreamRowsType) < 0)
        return -1;
    if (PyModule_AddObjectRef(module, "StreamWriter", (PyObject *)&StreamWriterType) < 0 ||
        PyModule_AddObjectRef(module, "StreamSheet", (PyObject *)&StreamSheetType) < 0)
        return -1;
    return PyModule_AddFunctions(module, streaming_functions);
}
