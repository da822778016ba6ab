// Placeholder while the real types are written.
#include "objects.h"

static PyObject *not_ready(void) {
    PyErr_SetString(PyExc_NotImplementedError, "not available yet");
    return nullptr;
}

struct ImageStub { PyObject_HEAD };
PyTypeObject ImageType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.Image",
    .tp_basicsize = sizeof(ImageStub),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = PyType_GenericNew,
};

struct CommentStub { PyObject_HEAD };
PyTypeObject CommentType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.Comment",
    .tp_basicsize = sizeof(CommentStub),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = PyType_GenericNew,
};

struct ChartStub { PyObject_HEAD };
PyTypeObject ChartType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.Chart",
    .tp_basicsize = sizeof(ChartStub),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = PyType_GenericNew,
};

PyObject *cell_get_comment(PyObject *, void *) { return not_ready(); }
int cell_set_comment(PyObject *, PyObject *, void *) { not_ready(); return -1; }
PyObject *worksheet_add_image(PyObject *, PyObject *, PyObject *) { return not_ready(); }
PyObject *worksheet_add_chart(PyObject *, PyObject *, PyObject *) { return not_ready(); }
PyObject *worksheet_get_images(PyObject *, void *) { return not_ready(); }
PyObject *worksheet_get_comments(PyObject *, void *) { return not_ready(); }
PyObject *worksheet_get_charts(PyObject *, void *) { return not_ready(); }
