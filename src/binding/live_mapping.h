// What the live mappings of the binding (wb.defined_names,
// wb.custom_properties, ...) share: the parts of the mapping protocol that
// work on a snapshot dict of the entries, which each type makes with its
// own Snapshot function. Lookups and changes stay with the type.
#pragma once
#include <Python.h>

// Iterates over a snapshot of the keys: the mapping may change meanwhile.
template <PyObject *(*Snapshot)(PyObject *)>
PyObject *live_mapping_iter(PyObject *op) {
    PyObject *d = Snapshot(op);
    if (!d) return nullptr;
    PyObject *it = PyObject_GetIter(d);
    Py_DECREF(d);
    return it;
}

// keys(), values() and items() are views of a snapshot dict.
template <PyObject *(*Snapshot)(PyObject *)>
PyObject *live_mapping_view(PyObject *op, const char *method) {
    PyObject *d = Snapshot(op);
    if (!d) return nullptr;
    PyObject *view = PyObject_CallMethod(d, method, nullptr);
    Py_DECREF(d);
    return view;
}

template <PyObject *(*Snapshot)(PyObject *)>
PyObject *live_mapping_keys(PyObject *op, PyObject *) {
    return live_mapping_view<Snapshot>(op, "keys");
}
template <PyObject *(*Snapshot)(PyObject *)>
PyObject *live_mapping_values(PyObject *op, PyObject *) {
    return live_mapping_view<Snapshot>(op, "values");
}
template <PyObject *(*Snapshot)(PyObject *)>
PyObject *live_mapping_items(PyObject *op, PyObject *) {
    return live_mapping_view<Snapshot>(op, "items");
}
template <PyObject *(*Snapshot)(PyObject *)>
PyObject *live_mapping_copy(PyObject *op, PyObject *) {
    return Snapshot(op);
}

// == and != against a dict or another mapping of the same type.
template <PyObject *(*Snapshot)(PyObject *), PyTypeObject *Type>
PyObject *live_mapping_richcompare(PyObject *op, PyObject *other, int cmp) {
    if ((cmp != Py_EQ && cmp != Py_NE) || !(PyDict_Check(other) || Py_IS_TYPE(other, Type)))
        Py_RETURN_NOTIMPLEMENTED;
    PyObject *mine = Snapshot(op);
    if (!mine) return nullptr;
    PyObject *theirs = PyDict_Check(other) ? Py_NewRef(other) : Snapshot(other);
    PyObject *r = theirs ? PyObject_RichCompare(mine, theirs, cmp) : nullptr;
    Py_DECREF(mine);
    Py_XDECREF(theirs);
    return r;
}

// "Name({...})" with the type's short name.
template <PyObject *(*Snapshot)(PyObject *)>
PyObject *live_mapping_repr_as(PyObject *op, const char *name) {
    PyObject *d = Snapshot(op);
    if (!d) return nullptr;
    PyObject *r = PyUnicode_FromFormat("%s(%R)", name, d);
    Py_DECREF(d);
    return r;
}

// The entries update(other=(), /, **kwds) names, as one new dict (later
// ones win), so that a type can check them all before storing the first.
inline PyObject *live_mapping_update_entries(PyObject *args, PyObject *kwds) {
    PyObject *other = nullptr;
    if (!PyArg_UnpackTuple(args, "update", 0, 1, &other)) return nullptr;
    PyObject *entries = PyDict_New();
    if (!entries) return nullptr;
    int rc = 0;
    if (other)
        rc = PyDict_Check(other) || PyObject_HasAttrString(other, "keys")
                 ? PyDict_Merge(entries, other, 1)
                 : PyDict_MergeFromSeq2(entries, other, 1);
    if (rc == 0 && kwds) rc = PyDict_Merge(entries, kwds, 1);
    if (rc < 0) Py_CLEAR(entries);
    return entries;
}
