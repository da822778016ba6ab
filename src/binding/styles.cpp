// Placeholder while the real types are written.
#include "objects.h"

static PyObject *not_ready(void) {
    PyErr_SetString(PyExc_NotImplementedError, "not available yet");
    return nullptr;
}

struct FontStub { PyObject_HEAD };
PyTypeObject FontType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.Font",
    .tp_basicsize = sizeof(FontStub),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = PyType_GenericNew,
};

struct PatternFillStub { PyObject_HEAD };
PyTypeObject PatternFillType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.PatternFill",
    .tp_basicsize = sizeof(PatternFillStub),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = PyType_GenericNew,
};

struct SideStub { PyObject_HEAD };
PyTypeObject SideType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.Side",
    .tp_basicsize = sizeof(SideStub),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = PyType_GenericNew,
};

struct BorderStub { PyObject_HEAD };
PyTypeObject BorderType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.Border",
    .tp_basicsize = sizeof(BorderStub),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = PyType_GenericNew,
};

struct AlignmentStub { PyObject_HEAD };
PyTypeObject AlignmentType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.Alignment",
    .tp_basicsize = sizeof(AlignmentStub),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = PyType_GenericNew,
};

PyObject *cell_get_number_format(PyObject *, void *) { return not_ready(); }
int cell_set_number_format(PyObject *, PyObject *, void *) { not_ready(); return -1; }
PyObject *cell_get_font(PyObject *, void *) { return not_ready(); }
int cell_set_font(PyObject *, PyObject *, void *) { not_ready(); return -1; }
PyObject *cell_get_fill(PyObject *, void *) { return not_ready(); }
int cell_set_fill(PyObject *, PyObject *, void *) { not_ready(); return -1; }
PyObject *cell_get_border(PyObject *, void *) { return not_ready(); }
int cell_set_border(PyObject *, PyObject *, void *) { not_ready(); return -1; }
PyObject *cell_get_alignment(PyObject *, void *) { return not_ready(); }
int cell_set_alignment(PyObject *, PyObject *, void *) { not_ready(); return -1; }
