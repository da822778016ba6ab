// The Workbook type: owner of one WorkbookModel and root of every view.
#include "objects.h"
#include "guard.h"
#include "sheet_methods.h"
#include "../writer/writer.h"

#include <string.h>

// The model is made before the Python object, so a successful return always has self->model set,
// and each failure path frees what already exists. Arguments are refused for Workbook itself
// alone. A subclass gets past the check: its arguments are ignored here, and Python hands them on
// to its __init__.
static PyObject *workbook_tp_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    // Subclasses may take arguments of their own in __init__.
    if (type == &WorkbookType && (PyTuple_GET_SIZE(args) || (kwds && PyDict_GET_SIZE(kwds)))) {
        PyErr_SetString(PyExc_TypeError, "Workbook() takes no arguments");
        return nullptr;
    }
    WorkbookModel *model = workbook_new();
    if (!model) return PyErr_NoMemory();
    // Allocation goes through the type being built, not WorkbookType, so that an instance of a
    // subclass gets the size its own type asks for.
    WorkbookObject *self = (WorkbookObject *)type->tp_alloc(type, 0);
    if (!self) {
        workbook_free(model);
        return nullptr;
    }
    self->model = model;
    return (PyObject *)self;
}

// Takes ownership of model whatever happens: the new object frees it on deallocation, and a failed
// allocation frees it here. A caller that gets null must neither free the model nor use it again.
PyObject *workbook_wrap_model(WorkbookModel *model) {
    WorkbookObject *self = (WorkbookObject *)WorkbookType.tp_alloc(&WorkbookType, 0);
    if (!self) {
        workbook_free(model);
        return nullptr;
    }
    self->model = model;
    return (PyObject *)self;
}

// Runs only when the last reference is gone. Each view from worksheet_new_view holds a counted
// reference to its workbook, so the model cannot be freed while such a view still points into it.
static void workbook_dealloc(PyObject *op) {
    WorkbookObject *self = (WorkbookObject *)op;
    workbook_free(self->model);
    self->model = nullptr;
    Py_TYPE(op)->tp_free(op);
}

// Every call makes a new object, so asking twice for the same sheet gives two distinct views over
// one SheetModel. The view owns a reference to the workbook but only borrows sheet and model, and
// that reference is what keeps the borrowed model allocated.
PyObject *worksheet_new_view(PyObject *workbook, SheetModel *sheet) {
    WorksheetObject *ws = (WorksheetObject *)WorksheetType.tp_alloc(&WorksheetType, 0);
    if (!ws) return nullptr;
    Py_INCREF(workbook);
    ws->workbook = workbook;
    ws->sheet = sheet;
    ws->model = ((WorkbookObject *)workbook)->model;
    return (PyObject *)ws;
}

// What the save left out of what was kept, one UserWarning per kind; the
// record is emptied either way. -1 when a warning was turned into an
// exception.
static int warn_drops(WorkbookModel *model) {
    int rc = 0;
    DropList *d = &model->drops;
    // The loop ends at the first warning that a filter turns into an exception, because no further
    // warning may be issued while one is pending. The notes not reached are discarded with the
    // rest below.
    for (uint32_t i = 0; i < d->count && rc == 0; i++) {
        const DropNote *n = &d->items[i];
        if (n->count > 1)
            rc = PyErr_WarnFormat(PyExc_UserWarning, 1, "%s dropped on save: %s (%u in all)",
                                  n->kind, n->message, n->count);
        else
            rc = PyErr_WarnFormat(PyExc_UserWarning, 1, "%s dropped on save: %s", n->kind,
                                  n->message);
    }
    drop_list_clear(d);
    return rc;
}

// Saves to a path (atomically, through a temporary file renamed over the
// target) or to a file object, which is given the finished package in one
// piece: nothing is written to it when the save fails.
static PyObject *workbook_save(PyObject *op, PyObject *args) {
    WorkbookObject *self = (WorkbookObject *)op;
    PyObject *dest;
    if (!PyArg_ParseTuple(args, "O:save", &dest)) return nullptr;
    FileTarget target;
    if (file_target_parse(dest, "write", &target) < 0) return nullptr;
    if (workbook_check_saveable(self->model) < 0) {
        file_target_clear(&target);
        return nullptr;
    }
    // path points into the bytes object held by target, so target must not be cleared until the
    // last use of path, which is the macro note after the save. When path is null, the package is
    // built in memory for the stream.
    const char *path = target.path ? PyBytes_AS_STRING(target.path) : nullptr;
    ErrorInfo err = {};
    int rc;
    char *data = nullptr;
    size_t size = 0;
    WorkbookModel *model = self->model;
    // Not an entry of its own: the guard marks the model busy, with the lock
    // held, for the whole time the driver works on it unlocked.
    if (guard_begin_save(model) < 0) {
        file_target_clear(&target);
        return nullptr;
    }
    workbook_stamp_save_times(model);
    // Other Python threads run from here to the end macro, so nothing in between may touch a
    // Python object or raise. Failures are collected in err and become an exception only after the
    // lock is held again.
    Py_BEGIN_ALLOW_THREADS
    if (path)
        rc = package_save(*model, path, &err);
    else
        rc = package_save_memory(*model, &data, &size, &err);
    Py_END_ALLOW_THREADS
    guard_end_save(model);
    if (rc < 0) {
        file_target_clear(&target);
        raise_error(&err, "Failed to write workbook");
        error_clear(&err);
        return nullptr;
    }
    // The target's extension may leave the kept macros out (path dies with
    // the target below).
    if (path && save_drops_macros(model, path) &&
        workbook_note_drop(model, "VBA project",
                           "%s names a workbook without macros; save as .xlsm to keep them",
                           path) < 0) {
        free(data);
        file_target_clear(&target);
        return PyErr_NoMemory();
    }
    // The stream's own Python code runs here, after guard_end_save, so the model is no longer
    // marked busy by this save. For a path nothing is left to write: rc keeps the result of
    // package_save, and data is still null, which free accepts.
    if (target.stream) rc = file_stream_write(target.stream, data, size);
    free(data);
    file_target_clear(&target);
    if (rc < 0) return nullptr;
    // The warnings come last, when the output is already written. With a filter that turns
    // UserWarning into an error, save() raises although the file is complete.
    if (warn_drops(model) < 0) return nullptr;
    Py_RETURN_NONE;
}

// The parts kept as loaded, as (name, content type) in load order, for
// `tabrix info`.
static PyObject *workbook_kept_parts(PyObject *op, PyObject *) {
    const KeptPackage *k = &((WorkbookObject *)op)->model->kept;
    PyObject *list = PyList_New((Py_ssize_t)k->count);
    if (!list) return nullptr;
    for (uint32_t i = 0; i < k->count; i++) {
        const KeptPart *p = &k->parts[i];
        // The z code turns a null content type into None, so a part without one still gives a
        // pair.
        PyObject *item = Py_BuildValue("(sz)", p->name, p->content_type);
        if (!item) {
            Py_DECREF(list);
            return nullptr;
        }
        // PyList_SET_ITEM takes over the reference to item, so only the list is released on a
        // later failure. Slots not filled yet are null, which list deallocation accepts.
        PyList_SET_ITEM(list, (Py_ssize_t)i, item);
    }
    return list;
}

static PyObject *workbook_close(PyObject *, PyObject *) {
    Py_RETURN_NONE;
}

static PyObject *workbook_enter(PyObject *op, PyObject *) {
    Py_INCREF(op);
    return op;
}

// None counts as false, so an exception raised inside the with block goes on to the caller.
static PyObject *workbook_exit(PyObject *, PyObject *) {
    Py_RETURN_NONE;
}

// Python also uses this length for truth testing, as the type has no nb_bool: a workbook without
// sheets is false in an if statement. Code that wants to know whether it has a workbook at all
// must compare with None.
static Py_ssize_t workbook_length(PyObject *op) {
    WorkbookObject *self = (WorkbookObject *)op;
    return (Py_ssize_t)self->model->sheet_count;
}

static PyObject *workbook_len_method(PyObject *op, PyObject *) {
    Py_ssize_t n = workbook_length(op);
    if (n < 0) return nullptr;
    return PyLong_FromSsize_t(n);
}

static PyObject *workbook_add_defined_name_method(PyObject *op, PyObject *args, PyObject *kwds) {
    WorkbookObject *self = (WorkbookObject *)op;
    static const char *keywords[] = {"name", "value", "local_sheet_id", "hidden", nullptr};
    const char *name, *value;
    int local_sheet_id = -1, hidden = 0;
    // The s codes accept only str without NUL characters, so name and value arrive as whole C
    // strings. They are borrowed from the arguments and stay valid only for this call. An omitted
    // local_sheet_id is passed on as -1.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "ss|ii", (char **)keywords, &name, &value,
                                     &local_sheet_id, &hidden))
        return nullptr;
    if (workbook_add_defined_name(self->model, name, value, local_sheet_id, hidden) < 0)
        return PyErr_NoMemory();
    Py_RETURN_NONE;
}

// An int key is a 0-based position and raises IndexError when it names no sheet; a str key is a
// title and raises KeyError. A bool is an int to PyLong_Check, so wb[True] asks for position 1.
static PyObject *workbook_subscript(PyObject *op, PyObject *key) {
    WorkbookObject *self = (WorkbookObject *)op;
    if (PyLong_Check(key)) {
        int overflow = 0;
        long long index = PyLong_AsLongLongAndOverflow(key, &overflow);
        if (index == -1 && PyErr_Occurred()) return nullptr;
        // Negative indexes are not counted from the end; neither may they wrap
        // around to a valid position.
        SheetModel *sheet = nullptr;
        // The upper bound is tested before the narrowing cast: 4294967296 would otherwise become 0
        // and return the first sheet. On overflow the converted value is -1 without an exception,
        // so the flag has to be tested as well.
        if (!overflow && index >= 0 && (unsigned long long)index <= UINT32_MAX)
            sheet = workbook_sheet_at(self->model, (uint32_t)index);
        if (!sheet) {
            PyErr_SetString(PyExc_IndexError, "Sheet index out of range");
            return nullptr;
        }
        return worksheet_new_view(op, sheet);
    }
    Py_ssize_t n = 0;
    // A key that is neither int nor str fails in this conversion, which sets a TypeError.
    const char *name = PyUnicode_AsUTF8AndSize(key, &n);
    if (!name) return nullptr;
    // No sheet name holds a NUL, so such a key names no sheet.
    SheetModel *sheet = memchr(name, '\0', (size_t)n) ? nullptr
                                                      : workbook_find_sheet(self->model, name);
    if (!sheet) {
        PyErr_SetObject(PyExc_KeyError, key);
        return nullptr;
    }
    return worksheet_new_view(op, sheet);
}

// Iteration runs over a list of views made up front, so adding, removing or moving sheets inside
// the loop does not change which views it delivers. The iterator holds its own reference to the
// list, which is why the local one can be released.
static PyObject *workbook_iter(PyObject *op) {
    WorkbookObject *self = (WorkbookObject *)op;
    uint32_t count = self->model->sheet_count;
    PyObject *list = PyList_New((Py_ssize_t)count);
    if (!list) return nullptr;
    for (uint32_t i = 0; i < count; i++) {
        PyObject *ws = worksheet_new_view(op, self->model->sheets[i]);
        if (!ws) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, (Py_ssize_t)i, ws);
    }
    PyObject *it = PyObject_GetIter(list);
    Py_DECREF(list);
    return it;
}

// The flags must match the C signature of each function: the double cast hides a mismatch from the
// compiler. METH_COEXIST on __len__ lets the entry replace the wrapper that Python makes from
// mp_length, which would otherwise win.
static PyMethodDef workbook_methods[] = {
    {"create_sheet", (PyCFunction)(void (*)(void))guarded<workbook_create_sheet_method>,
     METH_VARARGS | METH_KEYWORDS,
     "create_sheet($self, title=None, index=None)\n--\n\nA new sheet, by default the next free "
     "'SheetN', at the end or at index."},
    {"index", guarded<workbook_index_method>, METH_O, "index($self, worksheet, /)\n--\n\nThe position of a sheet."},
    {"remove", guarded<workbook_remove_method>, METH_O,
     "remove($self, worksheet, /)\n--\n\nRemove a sheet: names scoped to it go, references to it become #REF!"},
    {"move_sheet", (PyCFunction)(void (*)(void))guarded<workbook_move_sheet_method>,
     METH_VARARGS | METH_KEYWORDS, "move_sheet($self, sheet, offset=0)\n--\n\nMove a sheet (or the sheet of that title) by offset places."},
    {"copy_worksheet", guarded<workbook_copy_worksheet_method>, METH_O,
     "copy_worksheet($self, worksheet, /)\n--\n\nA copy of a sheet at the end, named '<title> Copy'."},
    {"save", workbook_save, METH_VARARGS, "save($self, path, /)\n--\n\nSave the workbook to a path or a binary file object."},
    {"_kept_parts", guarded<workbook_kept_parts>, METH_NOARGS,
     "_kept_parts($self, /)\n--\n\nThe parts kept as loaded, as (name, content type) pairs."},
    {"close", workbook_close, METH_NOARGS,
     "close($self, /)\n--\n\nRelease the workbook's memory; it is unusable afterwards."},
    {"__enter__", workbook_enter, METH_NOARGS, nullptr},
    {"__exit__", workbook_exit, METH_VARARGS, nullptr},
    {"__len__", guarded<workbook_len_method>, METH_NOARGS | METH_COEXIST, nullptr},
    {"add_defined_name", (PyCFunction)(void (*)(void))guarded<workbook_add_defined_name_method>,
     METH_VARARGS | METH_KEYWORDS, "add_defined_name($self, name, value, local_sheet_id=-1, hidden=False)\n--\n\n"
     "Add a defined name (a range or formula text), global or local to a sheet."},
    {nullptr, nullptr, 0, nullptr},
};

// An entry with a null setter is read-only from Python. Setters are also called for del, with a
// null value.
static PyGetSetDef workbook_getset[] = {
    {"active", guarded<workbook_get_active_sheet>, guarded<workbook_set_active_sheet>,
     "The sheet shown when the file is opened (set by index or worksheet)", nullptr},
    {"sheetnames", guarded<workbook_get_sheetnames>, nullptr, "Sheet names in order", nullptr},
    {"defined_names", guarded<workbook_get_defined_names>, nullptr,
     "The workbook-scoped defined names, a live mapping (ws.defined_names holds a sheet's)",
     nullptr},
    {"properties", guarded<workbook_get_properties>, guarded<workbook_set_properties>,
     "Document properties: title, creator, times, ... (returns a copy; assign it back to "
     "change the workbook)",
     nullptr},
    {"custom_properties", guarded<workbook_get_custom_properties>, nullptr,
     "Custom document properties, a live mapping from name to a str, int, float, bool or "
     "datetime",
     nullptr},
    {"protection", guarded<workbook_get_protection>, guarded<workbook_set_protection>,
      "Workbook-level protection (returns a copy; assign it back to change the workbook)",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Python calls mp_ass_subscript both for wb[key] = value and for del wb[key]; a null value marks
// the deletion.
static PyMappingMethods workbook_mapping = {
    .mp_length = guarded<workbook_length>,
    .mp_subscript = guarded<workbook_subscript>,
    .mp_ass_subscript = guarded<workbook_del_subscript>,
};

// Only the in operator is served here. Length, indexing and iteration come from the mapping slots
// and tp_iter, and the null sq_item keeps integer keys going through workbook_subscript.
static PySequenceMethods workbook_sequence = {
    .sq_length = nullptr,
    .sq_concat = nullptr,
    .sq_repeat = nullptr,
    .sq_item = nullptr,
    .was_sq_slice = nullptr,
    .sq_ass_item = nullptr,
    .was_sq_ass_slice = nullptr,
    .sq_contains = guarded<workbook_contains>,
};

// <Workbook ['Sales', 'Notes']>: the sheet titles in order.
static PyObject *workbook_repr(PyObject *op) {
    const WorkbookModel *model = ((WorkbookObject *)op)->model;
    PyObject *titles = PyList_New(model->sheet_count);
    if (!titles) return nullptr;
    for (uint32_t i = 0; i < model->sheet_count; i++) {
        PyObject *title = str_from_text(model->sheets[i]->name);
        if (!title) {
            Py_DECREF(titles);
            return nullptr;
        }
        PyList_SET_ITEM(titles, i, title);
    }
    // %R applies repr() to the list, which supplies the brackets, quotes and escapes around the
    // titles.
    PyObject *r = PyUnicode_FromFormat("<Workbook %R>", titles);
    Py_DECREF(titles);
    return r;
}

PyTypeObject WorkbookType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.Workbook",
    .tp_basicsize = sizeof(WorkbookObject),
    .tp_itemsize = 0,
    .tp_dealloc = workbook_dealloc,
    .tp_repr = guarded<workbook_repr>,
    .tp_as_sequence = &workbook_sequence,
    .tp_as_mapping = &workbook_mapping,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "Workbook()\n--\n\nA workbook: its sheets in order, defined names and protection. "
              "It starts without sheets: wb.create_sheet('Data') adds one.",
    .tp_iter = guarded<workbook_iter>,
    .tp_methods = workbook_methods,
    .tp_getset = workbook_getset,
    .tp_new = workbook_tp_new,
};
