// Defined names as Python sees them: a live mapping per scope (the
// workbook's own names, or those of one sheet), and a sheet's print area and
// print titles, which the file keeps as built-in names of the sheet's scope.
//
// A mapping holds no names of its own: every call reads the model's list,
// so it follows edits made through any other view. The built-in names the
// sheet attributes and the save look after are kept out of both mappings.
#include "objects.h"
#include "guard.h"
#include "live_mapping.h"
#include "../model/formula.h"
#include "../model/sheet_ops.h"
#include "../support/mem.h"
#include "../support/textbuf.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

struct DefinedNamesObject {
    PyObject_HEAD
    WorkbookModel *model;
    PyObject *owner;    // the Workbook or Worksheet it came from, kept alive
    SheetModel *sheet;  // null: the workbook's own names
};

static const char PRINT_AREA[] = "_xlnm.Print_Area";
static const char PRINT_TITLES[] = "_xlnm.Print_Titles";
static const char FILTER_DATABASE[] = "_xlnm._FilterDatabase";

static bool is_kept_builtin(const char *name) {
    return !strcasecmp(name, PRINT_AREA) || !strcasecmp(name, PRINT_TITLES) ||
           !strcasecmp(name, FILTER_DATABASE);
}

// The scope's local sheet id: -1 for the workbook, the sheet's position,
// or -2 for a sheet taken out of its workbook, whose names went with it.
static int32_t names_scope(const DefinedNamesObject *self) {
    if (!self->sheet) return -1;
    int32_t index = workbook_sheet_index(self->model, self->sheet);
    return index < 0 ? -2 : index;
}

static bool shown(const DefinedNameRecord *d, int32_t scope) {
    return d->name && d->local_sheet_id == scope && !is_kept_builtin(d->name);
}

static PyObject *names_new(PyObject *owner, WorkbookModel *model, SheetModel *sheet) {
    DefinedNamesObject *self = PyObject_New(DefinedNamesObject, &DefinedNamesType);
    if (!self) return nullptr;
    Py_INCREF(owner);
    self->owner = owner;
    self->model = model;
    self->sheet = sheet;
    return (PyObject *)self;
}

PyObject *workbook_get_defined_names(PyObject *op, void *) {
    return names_new(op, ((WorkbookObject *)op)->model, nullptr);
}

PyObject *worksheet_get_defined_names(PyObject *op, void *) {
    WorksheetObject *ws = (WorksheetObject *)op;
    return names_new(op, ws->model, ws->sheet);
}

static void names_dealloc(PyObject *op) {
    Py_XDECREF(((DefinedNamesObject *)op)->owner);
    PyObject_Free(op);
}

// The position of the shown name key names, -1 when there is none (no
// exception set), -2 with the exception set.
static int64_t names_find(DefinedNamesObject *self, PyObject *key) {
    if (!PyUnicode_Check(key)) return -1;
    Py_ssize_t n = 0;
    const char *name = PyUnicode_AsUTF8AndSize(key, &n);
    if (!name) return -2;
    if (memchr(name, '\0', (size_t)n) || is_kept_builtin(name)) return -1;
    return workbook_find_defined_name(self->model, name, names_scope(self));
}

// A dict of the shown names, in the order of the model's list.
static PyObject *names_dict(DefinedNamesObject *self) {
    PyObject *d = PyDict_New();
    if (!d) return nullptr;
    int32_t scope = names_scope(self);
    const WorkbookModel *m = self->model;
    for (uint32_t i = 0; i < m->defined_name_count; i++) {
        const DefinedNameRecord *r = &m->defined_names[i];
        if (!shown(r, scope)) continue;
        PyObject *key = str_from_text(r->name);
        PyObject *value = key ? str_from_text(r->value) : nullptr;
        int rc = value ? PyDict_SetItem(d, key, value) : -1;
        Py_XDECREF(key);
        Py_XDECREF(value);
        if (rc < 0) {
            Py_DECREF(d);
            return nullptr;
        }
    }
    return d;
}

static Py_ssize_t names_length(PyObject *op) {
    DefinedNamesObject *self = (DefinedNamesObject *)op;
    int32_t scope = names_scope(self);
    Py_ssize_t n = 0;
    for (uint32_t i = 0; i < self->model->defined_name_count; i++)
        n += shown(&self->model->defined_names[i], scope);
    return n;
}

static PyObject *names_subscript(PyObject *op, PyObject *key) {
    DefinedNamesObject *self = (DefinedNamesObject *)op;
    int64_t at = names_find(self, key);
    if (at == -2) return nullptr;
    if (at < 0) {
        PyErr_SetObject(PyExc_KeyError, key);
        return nullptr;
    }
    return str_from_text(self->model->defined_names[at].value);
}

// Tables and defined names share one namespace: formulas could not tell
// them apart.
static bool is_table_name(const WorkbookModel *m, const char *name) {
    for (uint32_t s = 0; s < m->sheet_count; s++) {
        const TableList *l = &m->sheets[s]->tables;
        for (uint32_t i = 0; i < l->count; i++) {
            const TableRecord *t = &l->items[i];
            if ((t->name && strcasecmp(t->name, name) == 0) ||
                (t->display_name && strcasecmp(t->display_name, name) == 0))
                return true;
        }
    }
    return false;
}

// The name of a new entry, checked against the rules of names; null with
// the exception set.
static const char *name_to_set(const WorkbookModel *m, PyObject *key) {
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "defined name must be str, not %.200s",
                     Py_TYPE(key)->tp_name);
        return nullptr;
    }
    const char *name = text_from_str(key);
    if (!name) return nullptr;
    if (!strcasecmp(name, FILTER_DATABASE)) {
        PyErr_Format(PyExc_ValueError, "defined name %R is written by the save from "
                     "ws.auto_filter_ref", key);
        return nullptr;
    }
    if (is_kept_builtin(name)) {
        PyErr_Format(PyExc_ValueError, "defined name %R is set through ws.print_area, "
                     "ws.print_title_rows and ws.print_title_cols", key);
        return nullptr;
    }
    const char *problem = defined_name_problem(name);
    if (problem) {
        PyErr_Format(PyExc_ValueError, "invalid defined name %R: it %s", key, problem);
        return nullptr;
    }
    if (is_table_name(m, name)) {
        PyErr_Format(PyExc_ValueError, "defined name %R is the name of a table", key);
        return nullptr;
    }
    return name;
}

// What a name stands for: a reference or formula text, with or without
// the leading '=' a cell's formula has.
static const char *value_to_set(PyObject *key, PyObject *value) {
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "defined name %R must be set to a str, not %.200s", key,
                     Py_TYPE(value)->tp_name);
        return nullptr;
    }
    const char *text = text_from_str(value);
    if (!text) return nullptr;
    if (text[0] == '=') text++;
    if (!text[0]) {
        PyErr_Format(PyExc_ValueError, "defined name %R must be set to a reference or a "
                     "formula, not an empty text", key);
        return nullptr;
    }
    return text;
}

// -1 with ValueError when the sheet of the mapping left its workbook.
static int32_t scope_to_change(DefinedNamesObject *self) {
    int32_t scope = names_scope(self);
    if (scope == -2)
        PyErr_SetString(PyExc_ValueError, "the sheet is no longer in its workbook");
    return scope == -2 ? -2 : scope;
}

static int names_set(DefinedNamesObject *self, PyObject *key, PyObject *value) {
    int32_t scope = scope_to_change(self);
    if (scope == -2) return -1;
    const char *name = name_to_set(self->model, key);
    const char *text = name ? value_to_set(key, value) : nullptr;
    if (!text) return -1;
    if (workbook_set_defined_name(self->model, name, text, scope) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

static int names_ass_subscript(PyObject *op, PyObject *key, PyObject *value) {
    DefinedNamesObject *self = (DefinedNamesObject *)op;
    if (value) return names_set(self, key, value);
    int64_t at = names_find(self, key);
    if (at == -2) return -1;
    if (at < 0) {
        PyErr_SetObject(PyExc_KeyError, key);
        return -1;
    }
    workbook_remove_defined_name(self->model, (uint32_t)at);
    return 0;
}

static int names_contains(PyObject *op, PyObject *key) {
    int64_t at = names_find((DefinedNamesObject *)op, key);
    return at == -2 ? -1 : at >= 0;
}

static PyObject *names_get(PyObject *op, PyObject *tuple) {
    PyObject *args[2] = {nullptr, nullptr};
    if (!PyArg_UnpackTuple(tuple, "get", 1, 2, &args[0], &args[1])) return nullptr;
    Py_ssize_t nargs = args[1] ? 2 : 1;
    DefinedNamesObject *self = (DefinedNamesObject *)op;
    int64_t at = names_find(self, args[0]);
    if (at == -2) return nullptr;
    if (at >= 0) return str_from_text(self->model->defined_names[at].value);
    return Py_NewRef(nargs > 1 ? args[1] : Py_None);
}

static PyObject *names_pop(PyObject *op, PyObject *tuple) {
    PyObject *args[2] = {nullptr, nullptr};
    if (!PyArg_UnpackTuple(tuple, "pop", 1, 2, &args[0], &args[1])) return nullptr;
    Py_ssize_t nargs = args[1] ? 2 : 1;
    DefinedNamesObject *self = (DefinedNamesObject *)op;
    int64_t at = names_find(self, args[0]);
    if (at == -2) return nullptr;
    if (at < 0) {
        if (nargs > 1) return Py_NewRef(args[1]);
        PyErr_SetObject(PyExc_KeyError, args[0]);
        return nullptr;
    }
    PyObject *value = str_from_text(self->model->defined_names[at].value);
    if (value) workbook_remove_defined_name(self->model, (uint32_t)at);
    return value;
}

static PyObject *names_setdefault(PyObject *op, PyObject *tuple) {
    PyObject *args[2] = {nullptr, nullptr};
    if (!PyArg_UnpackTuple(tuple, "setdefault", 2, 2, &args[0], &args[1])) return nullptr;
    DefinedNamesObject *self = (DefinedNamesObject *)op;
    int64_t at = names_find(self, args[0]);
    if (at == -2) return nullptr;
    if (at >= 0) return str_from_text(self->model->defined_names[at].value);
    if (names_set(self, args[0], args[1]) < 0) return nullptr;
    return names_subscript(op, args[0]);
}

static PyObject *names_popitem(PyObject *op, PyObject *) {
    DefinedNamesObject *self = (DefinedNamesObject *)op;
    int32_t scope = names_scope(self);
    WorkbookModel *m = self->model;
    for (uint32_t i = m->defined_name_count; i-- > 0;) {
        const DefinedNameRecord *d = &m->defined_names[i];
        if (!shown(d, scope)) continue;
        PyObject *pair = Py_BuildValue("(NN)", str_from_text(d->name), str_from_text(d->value));
        if (pair) workbook_remove_defined_name(m, i);
        return pair;
    }
    PyErr_SetString(PyExc_KeyError, "popitem(): no defined names");
    return nullptr;
}

static PyObject *names_clear(PyObject *op, PyObject *) {
    DefinedNamesObject *self = (DefinedNamesObject *)op;
    int32_t scope = names_scope(self);
    WorkbookModel *m = self->model;
    for (uint32_t i = m->defined_name_count; i-- > 0;)
        if (shown(&m->defined_names[i], scope)) workbook_remove_defined_name(m, i);
    Py_RETURN_NONE;
}

// Every entry is checked before the first is stored, so a bad one leaves
// the mapping as it was.
static PyObject *names_update(PyObject *op, PyObject *args, PyObject *kwds) {
    DefinedNamesObject *self = (DefinedNamesObject *)op;
    PyObject *entries = live_mapping_update_entries(args, kwds);
    if (!entries) return nullptr;
    int rc = scope_to_change(self) == -2 ? -1 : 0;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (rc == 0 && PyDict_Next(entries, &pos, &key, &value))
        if (!name_to_set(self->model, key) || !value_to_set(key, value)) rc = -1;
    pos = 0;
    while (rc == 0 && PyDict_Next(entries, &pos, &key, &value)) rc = names_set(self, key, value);
    Py_DECREF(entries);
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

static PyObject *names_snapshot(PyObject *op) { return names_dict((DefinedNamesObject *)op); }

static PyObject *names_repr(PyObject *op) {
    return live_mapping_repr_as<names_snapshot>(op, "DefinedNames");
}

static PyMethodDef names_methods[] = {
    {"keys", guarded<live_mapping_keys<names_snapshot>>, METH_NOARGS, "keys($self, /)\n--\n\nThe names, in file order."},
    {"values", guarded<live_mapping_values<names_snapshot>>, METH_NOARGS,
     "values($self, /)\n--\n\nWhat the names stand for, in file order."},
    {"items", guarded<live_mapping_items<names_snapshot>>, METH_NOARGS,
     "items($self, /)\n--\n\nThe (name, text) pairs, in file order."},
    {"get", guarded<names_get>, METH_VARARGS,
     "get($self, name, default=None, /)\n--\n\nWhat the name stands for, or default."},
    {"pop", guarded<names_pop>, METH_VARARGS,
     "pop($self, name, default=..., /)\n--\n\n"
     "Remove the name and return what it stood for (default, or KeyError, when absent)."},
    {"setdefault", guarded<names_setdefault>, METH_VARARGS,
     "setdefault($self, name, value, /)\n--\n\nWhat the name stands for, set to value first "
     "when it is absent."},
    {"update", (PyCFunction)(void (*)(void))guarded<names_update>, METH_VARARGS | METH_KEYWORDS,
     "update($self, other=(), /, **names)\n--\n\nSet several names; when one is refused, none "
     "is set."},
    {"popitem", guarded<names_popitem>, METH_NOARGS,
     "popitem($self, /)\n--\n\nRemove the last name and return it with what it stood for."},
    {"clear", guarded<names_clear>, METH_NOARGS, "clear($self, /)\n--\n\nRemove every name."},
    {"copy", guarded<live_mapping_copy<names_snapshot>>, METH_NOARGS,
     "copy($self, /)\n--\n\nThe names as a dict, detached from the workbook."},
    {nullptr, nullptr, 0, nullptr},
};

static PyMappingMethods names_mapping = {
    .mp_length = guarded<names_length>,
    .mp_subscript = guarded<names_subscript>,
    .mp_ass_subscript = guarded<names_ass_subscript>,
};

static PySequenceMethods names_sequence = {
    .sq_length = nullptr,
    .sq_concat = nullptr,
    .sq_repeat = nullptr,
    .sq_item = nullptr,
    .was_sq_slice = nullptr,
    .sq_ass_item = nullptr,
    .was_sq_ass_slice = nullptr,
    .sq_contains = guarded<names_contains>,
};

PyTypeObject DefinedNamesType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.DefinedNames",
    .tp_basicsize = sizeof(DefinedNamesObject),
    .tp_itemsize = 0,
    .tp_dealloc = names_dealloc,
    .tp_repr = guarded<names_repr>,
    .tp_as_sequence = &names_sequence,
    .tp_as_mapping = &names_mapping,
    .tp_hash = PyObject_HashNotImplemented,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_MAPPING,
    .tp_doc = "The defined names of a workbook (wb.defined_names) or of one sheet "
              "(ws.defined_names): a live mapping from name to the reference or formula it "
              "stands for. Names compare without regard to case; the print area and titles "
              "and the auto-filter's name are reached through the sheet instead.",
    .tp_richcompare = guarded<live_mapping_richcompare<names_snapshot, &DefinedNamesType>>,
    .tp_iter = guarded<live_mapping_iter<names_snapshot>>,
    .tp_methods = names_methods,
};

// ---------------------------------------------------------------- printing

// The pieces of a name's text, split at the commas outside quoted sheet
// names; each piece's reference after its qualifier, without '$'. Calls
// fn(ctx, ref, n) for every piece; stops when it returns nonzero.
template <typename Fn>
static void for_each_piece(const char *text, Fn fn) {
    char ref[64];
    const char *p = text;
    while (*p) {
        const char *start = p, *bang = nullptr;
        bool quoted = false;
        for (; *p && (quoted || *p != ','); p++) {
            if (*p == '\'') quoted = !quoted;
            else if (*p == '!' && !quoted) bang = p;
        }
        const char *r = bang ? bang + 1 : start;
        size_t n = 0;
        bool fits = true;
        for (; r < p; r++) {
            if (*r == '$') continue;
            if (n + 1 >= sizeof ref) fits = false;
            else ref[n++] = *r;
        }
        ref[n] = '\0';
        if (fn(fits ? ref : nullptr)) return;
        if (*p == ',') p++;
    }
}

static int32_t print_scope(WorksheetObject *ws) {
    return workbook_sheet_index(ws->model, ws->sheet);
}

static const DefinedNameRecord *print_name(WorksheetObject *ws, const char *builtin) {
    int32_t scope = print_scope(ws);
    if (scope < 0) return nullptr;
    int64_t at = workbook_find_defined_name(ws->model, builtin, scope);
    return at < 0 ? nullptr : &ws->model->defined_names[at];
}

// The pieces of the print titles that are whole rows (or columns), as
// "1:2" ("A:B"); an empty text when there are none. out holds 64 bytes.
static void title_piece(const DefinedNameRecord *d, int shape_wanted, char *out) {
    out[0] = '\0';
    if (!d || !d->value) return;
    for_each_piece(d->value, [&](const char *ref) {
        CellRange range;
        int shape;
        if (!ref || cellref_parse_area(ref, strlen(ref), CELLREF_ANY_CASE, &range, &shape) !=
                        CELLREF_OK || shape != shape_wanted)
            return false;
        strcpy(out, ref);
        return true;
    });
}

PyObject *worksheet_get_print_area(PyObject *op, void *) {
    const DefinedNameRecord *d = print_name((WorksheetObject *)op, PRINT_AREA);
    if (!d || !d->value) Py_RETURN_NONE;
    // Shown as typed: the sheet's qualifier and the '$' that every part of
    // the stored text carries are dropped. A text that is no list of
    // ranges (#REF! after its cells were deleted) is shown as it stands.
    size_t len = strlen(d->value);
    char *shown_text = (char *)malloc(len + 1);
    if (!shown_text) return PyErr_NoMemory();
    size_t n = 0;
    bool plain = true;
    for_each_piece(d->value, [&](const char *ref) {
        CellRange range;
        int shape;
        if (!ref || cellref_parse_area(ref, strlen(ref), CELLREF_ANY_CASE, &range, &shape) !=
                        CELLREF_OK) {
            plain = false;
            return true;
        }
        if (n) shown_text[n++] = ',';
        size_t k = strlen(ref);
        memcpy(shown_text + n, ref, k);
        n += k;
        return false;
    });
    shown_text[n] = '\0';
    PyObject *r = str_from_text(plain && n ? shown_text : d->value);
    free(shown_text);
    return r;
}

// Appends "'Sheet'!" and the area in absolute form to out; 0, or -1 when
// the text is no area of the wanted shape (any shape: -1).
static int append_area(TextBuf *out, const char *qualifier, const char *text, size_t n,
                       int shape_wanted) {
    CellRange range;
    int shape;
    if (cellref_parse_area(text, n, CELLREF_DOLLAR, &range, &shape) != CELLREF_OK) return -1;
    if (shape_wanted >= 0 && shape != shape_wanted) return -1;
    char first[16], last[16];
    column_to_letters(range.first.column, first);
    column_to_letters(range.last.column, last);
    char area[64];
    if (shape == RANGE_COLUMNS)
        snprintf(area, sizeof area, "$%s:$%s", first, last);
    else if (shape == RANGE_ROWS)
        snprintf(area, sizeof area, "$%u:$%u", range.first.row + 1, range.last.row + 1);
    else if (range.first.row == range.last.row && range.first.column == range.last.column)
        snprintf(area, sizeof area, "$%s$%u", first, range.first.row + 1);
    else
        snprintf(area, sizeof area, "$%s$%u:$%s$%u", first, range.first.row + 1, last,
                 range.last.row + 1);
    if (out->length && textbuf_append(out, ",", 1) != 0) return -2;
    if (textbuf_append(out, qualifier, strlen(qualifier)) != 0 ||
        textbuf_append(out, area, strlen(area)) != 0)
        return -2;
    return 0;
}

// "Data!" or "'My Data'!", a quote inside doubled; null when memory runs out.
static char *sheet_qualifier(const char *name) {
    TextBuf b = {};
    bool quote = sheet_name_needs_quotes(name);
    int rc = quote ? textbuf_append(&b, "'", 1) : 0;
    for (const char *p = name; rc == 0 && *p; p++)
        rc = textbuf_append(&b, p, 1) | (*p == '\'' ? textbuf_append(&b, "'", 1) : 0);
    if (rc == 0 && quote) rc = textbuf_append(&b, "'", 1);
    if (rc == 0) rc = textbuf_append(&b, "!", 1);
    char *q = rc == 0 ? text_copy_n(b.data, b.length) : nullptr;
    textbuf_free(&b);
    return q;
}

// Stores text (null or empty: removes the name) as the built-in name of
// the sheet; -1 with the exception set.
static int store_print_name(WorksheetObject *ws, const char *builtin, const char *text) {
    int32_t scope = print_scope(ws);
    if (scope < 0) {
        PyErr_SetString(PyExc_ValueError, "the sheet is no longer in its workbook");
        return -1;
    }
    int64_t at = workbook_find_defined_name(ws->model, builtin, scope);
    if (!text || !text[0]) {
        if (at >= 0) workbook_remove_defined_name(ws->model, (uint32_t)at);
        return 0;
    }
    if (workbook_set_defined_name(ws->model, builtin, text, scope) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

// The str of a print setting (null for None), or null with the exception.
static const char *print_text(PyObject *value, const char *attr, bool *none) {
    *none = !value || value == Py_None;
    if (*none) return nullptr;
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be a str or None, not %.200s", attr,
                     Py_TYPE(value)->tp_name);
        return nullptr;
    }
    return text_from_str(value);
}

// Builds the stored text of a list of areas ("A1:F40,H1:H9") or of one
// row or column span; -1 with ValueError naming attr and example.
static int build_areas(WorksheetObject *ws, const char *text, int shape_wanted, bool single,
                       const char *attr, const char *example, TextBuf *out) {
    char *qualifier = sheet_qualifier(ws->sheet->name ? ws->sheet->name : "Sheet");
    if (!qualifier) {
        PyErr_NoMemory();
        return -1;
    }
    int rc = 0;
    const char *p = text;
    for (;;) {
        const char *end = single ? p + strlen(p) : strchr(p, ',');
        if (!end) end = p + strlen(p);
        size_t n = (size_t)(end - p);
        // A single row or column ("1", "A") stands for its span of one.
        char span[32];
        bool doubled = shape_wanted >= 0 && n && n < 14 && !memchr(p, ':', n);
        if (doubled) snprintf(span, sizeof span, "%.*s:%.*s", (int)n, p, (int)n, p);
        rc = append_area(out, qualifier, doubled ? span : p, doubled ? strlen(span) : n,
                         shape_wanted);
        if (rc < 0 || !*end) break;
        p = end + 1;
    }
    free(qualifier);
    if (rc == -2) {
        PyErr_NoMemory();
        return -1;
    }
    if (rc < 0) {
        PyErr_Format(PyExc_ValueError, "%s must be %s, not '%s'", attr, example, text);
        return -1;
    }
    return 0;
}

int worksheet_set_print_area(PyObject *op, PyObject *value, void *) {
    WorksheetObject *ws = (WorksheetObject *)op;
    bool none;
    const char *text = print_text(value, "print_area", &none);
    if (none) return store_print_name(ws, PRINT_AREA, nullptr);
    if (!text) return -1;
    TextBuf out = {};
    int rc = build_areas(ws, text, -1, false, "print_area",
                         "ranges such as 'A1:F40' or 'A1:B9,D1:E9'", &out);
    if (rc == 0) {
        char *stored = text_copy_n(out.data, out.length);
        rc = stored ? store_print_name(ws, PRINT_AREA, stored) : (PyErr_NoMemory(), -1);
        free(stored);
    }
    textbuf_free(&out);
    return rc;
}

PyObject *worksheet_get_print_title(PyObject *op, void *closure) {
    int shape = closure ? RANGE_COLUMNS : RANGE_ROWS;
    char piece[64];
    title_piece(print_name((WorksheetObject *)op, PRINT_TITLES), shape, piece);
    if (!piece[0]) Py_RETURN_NONE;
    return PyUnicode_FromString(piece);
}

// The print titles hold the title columns, then the title rows, as the
// application writes them; setting one keeps the other.
int worksheet_set_print_title(PyObject *op, PyObject *value, void *closure) {
    WorksheetObject *ws = (WorksheetObject *)op;
    bool columns = closure != nullptr;
    const char *attr = columns ? "print_title_cols" : "print_title_rows";
    bool none;
    const char *text = print_text(value, attr, &none);
    if (!none && !text) return -1;
    char kept[64];
    title_piece(print_name(ws, PRINT_TITLES), columns ? RANGE_ROWS : RANGE_COLUMNS, kept);
    const char *cols = columns ? text : (kept[0] ? kept : nullptr);
    const char *rows = columns ? (kept[0] ? kept : nullptr) : text;
    TextBuf out = {};
    int rc = 0;
    if (cols)
        rc = build_areas(ws, cols, RANGE_COLUMNS, true, "print_title_cols",
                         "columns such as 'A:B' or 'A'", &out);
    if (rc == 0 && rows)
        rc = build_areas(ws, rows, RANGE_ROWS, true, "print_title_rows",
                         "rows such as '1:2' or '1'", &out);
    if (rc == 0) {
        char *stored = text_copy_n(out.length ? out.data : "", out.length);
        rc = stored ? store_print_name(ws, PRINT_TITLES, stored) : (PyErr_NoMemory(), -1);
        free(stored);
    }
    textbuf_free(&out);
    return rc;
}
