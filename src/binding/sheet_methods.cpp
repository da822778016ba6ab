// Sheet management (names, order, removal, copies, the active sheet) and the
// row and column operations of a worksheet. The model does the work
// (model/sheet_ops.cpp, model/reftrans.cpp); this file checks arguments and
// raises.
#include "sheet_methods.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "../model/reftrans.h"
#include "../model/sheet_ops.h"
#include "../support/mem.h"

// Checks the Python arguments of workbook and worksheet methods, turns them into sheet pointers,
// zero-based indexes or a RefEdit, and passes those to the model. Methods that take a Worksheet
// resolve it through sheet_of and index_of, which prove that it belongs to this workbook and is
// still in it. Names from Python pass through checked_name before they reach a sheet. Row, column
// and range edits first update the references in the workbook, then move the sheet's cells; a
// sheet already removed from its workbook gets the second step alone. Failures come back as null
// or -1 with a Python exception set.
static WorkbookObject *as_wb(PyObject *op) { return (WorkbookObject *)op; }

static SheetModel *sheet_of(PyObject *self, PyObject *ws) {
    if (!PyObject_TypeCheck(ws, &WorksheetType)) {
        PyErr_Format(PyExc_TypeError, "expected a Worksheet, not %.200s", Py_TYPE(ws)->tp_name);
        return nullptr;
    }
    WorksheetObject *w = (WorksheetObject *)ws;
    // Compared by identity: a Worksheet holds the workbook object it came from. The pointer
    // returned is borrowed from the Worksheet.
    if (w->workbook != self) {
        PyErr_SetString(PyExc_ValueError, "the worksheet belongs to another workbook");
        return nullptr;
    }
    return w->sheet;
}

// The index of a worksheet of this workbook; ValueError for one removed.
static int32_t index_of(PyObject *self, PyObject *ws) {
    SheetModel *sheet = sheet_of(self, ws);
    if (!sheet) return -1;
    // Looked up afresh on each call, because a Worksheet object can outlive its sheet's place in
    // the workbook and moves change the index. Callers need to test just the sign: a negative
    // result comes with an exception set.
    int32_t i = workbook_sheet_index(as_wb(self)->model, sheet);
    if (i < 0) PyErr_SetString(PyExc_ValueError, "the worksheet is no longer in the workbook");
    return i;
}

// A sheet name from Python, checked against the rules for `sheet` (null: a
// new sheet). Borrowed UTF-8, valid while value lives.
static const char *checked_name(const WorkbookModel *wb, PyObject *value,
                                const SheetModel *sheet) {
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "a sheet name must be a str, not %.200s",
                     Py_TYPE(value)->tp_name);
        return nullptr;
    }
    Py_ssize_t n;
    const char *name = PyUnicode_AsUTF8AndSize(value, &n);
    if (!name) return nullptr;
    // The NUL test has to come first. sheet_name_problem gets a C string and would judge "A\0B" by
    // its "A" alone.
    const char *problem = memchr(name, '\0', (size_t)n) ? "a sheet name must not contain NUL"
                                                        : sheet_name_problem(wb, name, sheet);
    if (problem) {
        PyErr_Format(PyExc_ValueError, "Invalid sheet name %R: %s", value, problem);
        return nullptr;
    }
    return name;
}

PyObject *workbook_create_sheet_method(PyObject *op, PyObject *args, PyObject *kwds) {
    WorkbookModel *wb = as_wb(op)->model;
    static const char *keywords[] = {"title", "index", nullptr};
    PyObject *title = Py_None, *index_obj = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OO:create_sheet", (char **)keywords, &title,
                                     &index_obj))
        return nullptr;
    char free_name[128];
    const char *name;
    if (title == Py_None) {
        // The first unnamed sheet is "Sheet", the next ones "Sheet1", "Sheet2", ...
        bool taken = false;
        // Case is ignored, so an existing "SHEET" also counts as taken and sends the choice to
        // workbook_free_sheet_name.
        for (uint32_t i = 0; i < wb->sheet_count && !taken; i++)
            taken = wb->sheets[i]->name && strcasecmp(wb->sheets[i]->name, "Sheet") == 0;
        if (taken) workbook_free_sheet_name(wb, "Sheet", 0, free_name, sizeof free_name);
        else strcpy(free_name, "Sheet");
        name = free_name;
    } else if (!(name = checked_name(wb, title, nullptr))) {
        return nullptr;
    }
    // The default is the end, and an index at or past the count leaves it there.
    uint32_t index = wb->sheet_count;
    if (index_obj != Py_None) {
        Py_ssize_t i = PyNumber_AsSsize_t(index_obj, PyExc_OverflowError);
        if (i == -1 && PyErr_Occurred()) return nullptr;
        // Negative positions count from the end, as list.insert does.
        if (i < 0) i += (Py_ssize_t)wb->sheet_count;
        // What is still negative after adding the count becomes the front. With three sheets, -1
        // gives 2 and lands before the last sheet, -10 gives -7 and then 0, and 9 appends.
        if (i < 0) i = 0;
        if ((size_t)i < wb->sheet_count) index = (uint32_t)i;
    }
    SheetModel *sheet = sheet_new(name, nullptr);
    // The sheet can exist while its name failed to allocate, so both are tested; sheet_free is
    // called in either case, with null included.
    if (!sheet || !sheet->name) {
        sheet_free(sheet);
        return PyErr_NoMemory();
    }
    // Until this succeeds the new sheet is owned here and must be freed on failure. Afterwards it
    // belongs to the workbook and the Worksheet returned is a view of it.
    if (workbook_insert_sheet(wb, sheet, index) < 0) {
        sheet_free(sheet);
        return PyErr_NoMemory();
    }
    return worksheet_new_view(op, sheet);
}

PyObject *workbook_get_sheetnames(PyObject *op, void *) {
    const WorkbookModel *wb = as_wb(op)->model;
    PyObject *list = PyList_New((Py_ssize_t)wb->sheet_count);
    if (!list) return nullptr;
    for (uint32_t i = 0; i < wb->sheet_count; i++) {
        const char *n = wb->sheets[i]->name ? wb->sheets[i]->name : "";
        PyObject *s = PyUnicode_DecodeUTF8(n, (Py_ssize_t)strlen(n), "replace");
        if (!s) {
            Py_DECREF(list);
            return nullptr;
        }
        // The list takes over the reference to s. Slots not reached yet are null, which dropping
        // the list after a failure copes with.
        PyList_SET_ITEM(list, (Py_ssize_t)i, s);
    }
    return list;
}

PyObject *workbook_get_active_sheet(PyObject *op, void *) {
    const WorkbookModel *wb = as_wb(op)->model;
    if (!wb->sheet_count) Py_RETURN_NONE;
    // The stored index may lie past the last sheet, in which case the first sheet stands in for
    // it. The stored value itself is not changed.
    uint32_t i = wb->active_sheet < wb->sheet_count ? wb->active_sheet : 0;
    return worksheet_new_view(op, wb->sheets[i]);
}

// A hidden tab cannot be the one that opens.
static int refuse_hidden_active(const WorkbookModel *wb, uint32_t i) {
    // Needs i in range, since it indexes the sheets directly; both callers check that first.
    if (wb->sheets[i]->state == SHEET_VISIBLE) return 0;
    PyErr_Format(PyExc_ValueError, "cannot make the hidden sheet '%s' active",
                 wb->sheets[i]->name ? wb->sheets[i]->name : "");
    return -1;
}

int workbook_set_active_sheet(PyObject *op, PyObject *value, void *) {
    WorkbookModel *wb = as_wb(op)->model;
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "cannot delete the active sheet attribute");
        return -1;
    }
    if (PyObject_TypeCheck(value, &WorksheetType)) {
        int32_t i = index_of(op, value);
        // The sign test must stay on the left: it keeps a -1 from being cast to a huge index and
        // used by refuse_hidden_active.
        if (i < 0 || refuse_hidden_active(wb, (uint32_t)i)) return -1;
        wb->active_sheet = (uint32_t)i;
        return 0;
    }
    // A Python bool passes PyIndex_Check, so without the second test True would select the sheet
    // at index 1.
    if (!PyIndex_Check(value) || PyBool_Check(value)) {
        PyErr_Format(PyExc_TypeError, "active must be a sheet index or a Worksheet, not %.200s",
                     Py_TYPE(value)->tp_name);
        return -1;
    }
    // With no exception type given, a value too large is clipped instead of raising, so 10**30
    // ends in the IndexError below. Negative positions do not count from the end here, unlike in
    // create_sheet: -1 is out of range.
    Py_ssize_t i = PyNumber_AsSsize_t(value, nullptr);
    if (i == -1 && PyErr_Occurred()) return -1;
    if (i < 0 || (size_t)i >= wb->sheet_count) {
        PyErr_Format(PyExc_IndexError, "active sheet index %zd out of range (the workbook has %u sheets)",
                     i, (unsigned)wb->sheet_count);
        return -1;
    }
    if (refuse_hidden_active(wb, (uint32_t)i)) return -1;
    wb->active_sheet = (uint32_t)i;
    return 0;
}

int workbook_contains(PyObject *op, PyObject *key) {
    // A key that is not a str is simply not contained. -1 is kept for real errors, such as a str
    // that cannot be encoded as UTF-8.
    if (!PyUnicode_Check(key)) return 0;
    Py_ssize_t n;
    const char *name = PyUnicode_AsUTF8AndSize(key, &n);
    if (!name) return -1;
    // The lookup takes a C string, so "A\0B" would otherwise be found as "A".
    if (memchr(name, '\0', (size_t)n)) return 0;
    return workbook_find_sheet(as_wb(op)->model, name) != nullptr;
}

PyObject *workbook_index_method(PyObject *op, PyObject *ws) {
    int32_t i = index_of(op, ws);
    if (i < 0) return nullptr;
    return PyLong_FromLong(i);
}

// Expects an index already known to be in range. Both ways of removing a sheet, the method and the
// del statement, end here and so share the visibility rule.
static int remove_at(PyObject *op, uint32_t index) {
    WorkbookModel *wb = as_wb(op)->model;
    // The hidden sheets left would make a file no application can show.
    bool other_visible = false;
    for (uint32_t i = 0; i < wb->sheet_count; i++)
        if (i != index && wb->sheets[i]->state == SHEET_VISIBLE) other_visible = true;
    // With one visible sheet and two hidden ones, removing the visible one is refused, while
    // either hidden one may go. A workbook's sole sheet may also be removed; the empty workbook is
    // then turned down by workbook_check_saveable.
    if (wb->sheet_count > 1 && wb->sheets[index]->state == SHEET_VISIBLE && !other_visible) {
        PyErr_SetString(PyExc_ValueError, "cannot remove the last visible sheet while hidden ones remain");
        return -1;
    }
    if (workbook_remove_sheet(wb, index) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

PyObject *workbook_remove_method(PyObject *op, PyObject *ws) {
    int32_t i = index_of(op, ws);
    if (i < 0 || remove_at(op, (uint32_t)i) < 0) return nullptr;
    Py_RETURN_NONE;
}

int workbook_del_subscript(PyObject *op, PyObject *key, PyObject *value) {
    // Python uses one slot for assignment and deletion; a null value means del.
    if (value) {
        PyErr_SetString(PyExc_TypeError, "sheets cannot be assigned; use create_sheet or copy_worksheet");
        return -1;
    }
    // This also settles the key's type and encoding. Once it reports a match, key is a str without
    // NULs whose UTF-8 form is cached, so the lookup below finds a sheet and its index is not
    // negative.
    int found = workbook_contains(op, key);
    if (found < 0) return -1;
    if (!found) {
        PyErr_SetObject(PyExc_KeyError, key);
        return -1;
    }
    WorkbookModel *wb = as_wb(op)->model;
    SheetModel *sheet = workbook_find_sheet(wb, PyUnicode_AsUTF8(key));
    return remove_at(op, (uint32_t)workbook_sheet_index(wb, sheet));
}

PyObject *workbook_move_sheet_method(PyObject *op, PyObject *args, PyObject *kwds) {
    static const char *keywords[] = {"sheet", "offset", nullptr};
    PyObject *ws;
    Py_ssize_t offset = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|n:move_sheet", (char **)keywords, &ws,
                                     &offset))
        return nullptr;
    WorkbookModel *wb = as_wb(op)->model;
    int32_t i;
    // The sheet may be given by name or as a Worksheet. An unknown name raises KeyError, a
    // Worksheet that is foreign or removed ValueError from index_of.
    if (PyUnicode_Check(ws)) {
        const char *name = PyUnicode_AsUTF8(ws);
        if (!name) return nullptr;
        SheetModel *sheet = workbook_find_sheet(wb, name);
        if (!sheet) {
            PyErr_SetObject(PyExc_KeyError, ws);
            return nullptr;
        }
        i = workbook_sheet_index(wb, sheet);
    } else if ((i = index_of(op, ws)) < 0) {
        return nullptr;
    }
    workbook_move_sheet(wb, (uint32_t)i, offset);
    Py_RETURN_NONE;
}

PyObject *workbook_copy_worksheet_method(PyObject *op, PyObject *ws) {
    int32_t i = index_of(op, ws);
    if (i < 0) return nullptr;
    WorkbookModel *wb = as_wb(op)->model;
    // Points at the sheet itself, not at its slot in the array, so it can still be used for the
    // tables after the insertion below.
    const SheetModel *src = wb->sheets[i];
    char name[128];
    workbook_free_sheet_name(wb, src->name ? src->name : "Sheet", 1, name, sizeof name);
    SheetModel *copy = sheet_copy(src, name);
    if (!copy) return PyErr_NoMemory();
    // The copy goes to the end, which keeps i valid for the source and makes sheet_count - 1 the
    // copy's index afterwards.
    if (workbook_insert_sheet(wb, copy, wb->sheet_count) < 0) {
        sheet_free(copy);
        return PyErr_NoMemory();
    }
    // These need the copy's index or its workbook, so they can run only after the insertion. From
    // here on the copy must not be freed on failure, as the workbook owns it.
    if (workbook_copy_scoped_names(wb, (uint32_t)i, wb->sheet_count - 1) < 0 ||
        workbook_copy_kept_rels(wb, (uint32_t)i, wb->sheet_count - 1) < 0 ||
        workbook_copy_sheet_tables(wb, src, copy) < 0) {
        // The copy is in the workbook already; its names, kept relationships
        // or tables are what is missing.
        return PyErr_NoMemory();
    }
    // Comes after the kept relationships have been copied, so that it works on the copy's complete
    // set.
    sheet_kept_drop_unbound(wb->sheets[wb->sheet_count - 1]);
    return worksheet_new_view(op, copy);
}

int workbook_check_saveable(const WorkbookModel *model) {
    if (model->sheet_count) return 0;
    PyErr_SetString(PyExc_ValueError, "a workbook needs at least one sheet");
    return -1;
}

// ---------------------------------------------------------------------------
// Worksheet

int worksheet_set_title(PyObject *op, PyObject *value, void *) {
    WorksheetObject *self = (WorksheetObject *)op;
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "cannot delete the title");
        return -1;
    }
    WorkbookModel *wb = self->model;
    const char *name = checked_name(wb, value, self->sheet);
    if (!name) return -1;
    // An exact comparison: the same title again changes nothing, but going from "data" to "Data"
    // is a real rename.
    if (self->sheet->name && strcmp(self->sheet->name, name) == 0) return 0;
    int rc;
    // A sheet no longer in the workbook just gets its own name replaced. One still in it is
    // renamed through the workbook.
    if (workbook_sheet_index(wb, self->sheet) < 0) rc = text_replace(&self->sheet->name, name);
    else rc = workbook_rename_sheet(wb, self->sheet, name);
    if (rc < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

// Applies a row or column edit to the sheet and every reference to it.
static PyObject *row_column_edit(PyObject *op, PyObject *args, PyObject *kwds, bool rows,
                                 bool insert, const char *fname) {
    WorksheetObject *self = (WorksheetObject *)op;
    static const char *keywords[] = {"idx", "amount", nullptr};
    Py_ssize_t idx, amount = 1;
    char format[32];
    // Puts the method's name into the parse format, as in "n|n:insert_rows", so that argument
    // errors name the method that was called. A longer fname has to fit the 32 bytes along with
    // the prefix.
    snprintf(format, sizeof format, "n|n:%s", fname);
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format, (char **)keywords, &idx, &amount))
        return nullptr;
    uint32_t limit = rows ? MAX_ROWS : MAX_COLUMNS;
    // The test for less than 1 comes first, so the cast to an unsigned type never sees a negative
    // idx.
    if (idx < 1 || (size_t)idx > limit) {
        PyErr_Format(PyExc_ValueError, "%s: idx must be from 1 to %u, not %zd", fname,
                     (unsigned)limit, idx);
        return nullptr;
    }
    if (amount < 0) {
        PyErr_Format(PyExc_ValueError, "%s: amount must not be negative, not %zd", fname, amount);
        return nullptr;
    }
    // Nothing to do, though idx has been checked by now, so a bad idx raises even with an amount
    // of 0.
    if (amount == 0) Py_RETURN_NONE;
    // No edit can span more than the whole axis, so a larger amount is cut to the limit before it
    // enters the sums below.
    if ((size_t)amount > limit) amount = (Py_ssize_t)limit;
    if (insert) {
        // As the spreadsheet application does, an insertion that would push
        // stored cells off the sheet is refused rather than losing them.
        const SheetModel *sheet = self->sheet;
        uint32_t used = rows ? sheet->max_row : sheet->max_column;  // 1-based extent
        // Cells matter only if some lie at or after idx. With used = 10, inserting at 11 passes
        // whatever the amount, as 10 > 10 is false; inserting at 5 moves cells and is refused once
        // 10 + amount exceeds the limit. The sum is taken in 64 bits so it cannot wrap.
        if (used > (uint32_t)idx - 1 && (uint64_t)used + (uint64_t)amount > limit) {
            PyErr_Format(PyExc_ValueError,
                         "%s: inserting %zd at %zd would push cells past the last %s of the "
                         "sheet (%u)",
                         fname, amount, idx, rows ? "row" : "column", (unsigned)limit);
            return nullptr;
        }
    }
    RefEdit e = {};
    e.kind = rows ? REF_EDIT_ROWS : REF_EDIT_COLUMNS;
    e.target = self->sheet;
    // Python counts from 1 and the model from 0, and the sign of count tells insertion from
    // deletion: delete_rows(3, 2) becomes at = 2, count = -2.
    e.at = (uint32_t)idx - 1;
    e.count = insert ? amount : -amount;
    // References are updated before the cells shift, and a failure here returns with the cells
    // still in place. A removed sheet skips this step and has just its own cells and layout
    // edited.
    if (workbook_sheet_index(self->model, self->sheet) >= 0) {
        if (workbook_apply_ref_edit(self->model, &e) < 0) return PyErr_NoMemory();
    }
    sheet_shift_cells(self->sheet, &e);
    // Follows the shift, so the table headers are filled from cells already in their new places. A
    // MemoryError from here leaves the cells shifted.
    if (sheet_layout_axis_edit(self->model, self->sheet, rows, e.at, e.count) < 0 ||
        sheet_tables_fill_headers(self->model, self->sheet) < 0)
        return PyErr_NoMemory();
    Py_RETURN_NONE;
}

// This and the three methods after it differ only in the two flags, rows or columns and insert or
// delete, and in the name shown in errors.
PyObject *worksheet_insert_rows(PyObject *op, PyObject *args, PyObject *kwds) {
    return row_column_edit(op, args, kwds, true, true, "insert_rows");
}

PyObject *worksheet_delete_rows(PyObject *op, PyObject *args, PyObject *kwds) {
    return row_column_edit(op, args, kwds, true, false, "delete_rows");
}

PyObject *worksheet_insert_cols(PyObject *op, PyObject *args, PyObject *kwds) {
    return row_column_edit(op, args, kwds, false, true, "insert_cols");
}

PyObject *worksheet_delete_cols(PyObject *op, PyObject *args, PyObject *kwds) {
    return row_column_edit(op, args, kwds, false, false, "delete_cols");
}

PyObject *worksheet_move_range(PyObject *op, PyObject *args, PyObject *kwds) {
    WorksheetObject *self = (WorksheetObject *)op;
    static const char *keywords[] = {"cell_range", "rows", "cols", "translate", nullptr};
    const char *range;
    Py_ssize_t rows = 0, cols = 0;
    // Must be an int, as the "p" format writes one; it stays 0 when the argument is not given.
    int translate = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s|nnp:move_range", (char **)keywords, &range,
                                     &rows, &cols, &translate))
        return nullptr;
    CellRange area;
    int shape = RANGE_CELLS;
    // An area that parses but is not made of plain cells is refused too, hence the test on shape.
    if (cellref_parse_area(range, strlen(range), CELLREF_DOLLAR, &area, &shape) != CELLREF_OK ||
        shape != RANGE_CELLS) {
        PyErr_Format(PyExc_ValueError, "move_range: invalid range '%s' (a cell or cells A1:XFD1048576)",
                     range);
        return nullptr;
    }
    // Rows and columns are zero-based here, so the top left corner is tested against 0 and the
    // bottom right against the limits. B3:C4 covers rows 2 and 3: moving it by -2 puts it at rows
    // 0 and 1, by -3 would start at -1 and is refused.
    if ((int64_t)area.first.row + rows < 0 || (int64_t)area.last.row + rows >= MAX_ROWS ||
        (int64_t)area.first.column + cols < 0 ||
        (int64_t)area.last.column + cols >= MAX_COLUMNS) {
        PyErr_Format(PyExc_ValueError,
                     "move_range: moving %s by %zd rows and %zd columns leaves the sheet (the last "
                     "cell is " LAST_CELL_TEXT ")",
                     range, rows, cols);
        return nullptr;
    }
    // Placed after the checks, so an invalid range raises even when there is no movement.
    if (!rows && !cols) Py_RETURN_NONE;
    RefEdit e = {};
    e.kind = REF_EDIT_MOVE;
    e.target = self->sheet;
    e.area = area;
    // The bounds test above keeps both offsets smaller than the sheet, so they fit in 32 bits.
    e.drow = (int32_t)rows;
    e.dcol = (int32_t)cols;
    e.translate = (uint8_t)translate;
    // As in row_column_edit, references in the workbook come first and the cells follow, and a
    // removed sheet has its cells moved without the first step.
    if (workbook_sheet_index(self->model, self->sheet) >= 0 &&
        workbook_apply_ref_edit(self->model, &e) < 0)
        return PyErr_NoMemory();
    if (sheet_move_cells(self->sheet, &e, translate) < 0) return PyErr_NoMemory();
    Py_RETURN_NONE;
}
