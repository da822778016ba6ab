// Placeholder while the real types are written.
#include "objects.h"

static PyObject *not_ready(void) {
    PyErr_SetString(PyExc_NotImplementedError, "not available yet");
    return nullptr;
}

struct PageSetupStub { PyObject_HEAD };
PyTypeObject PageSetupType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.PageSetup",
    .tp_basicsize = sizeof(PageSetupStub),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = PyType_GenericNew,
};

struct PageMarginsStub { PyObject_HEAD };
PyTypeObject PageMarginsType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.PageMargins",
    .tp_basicsize = sizeof(PageMarginsStub),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = PyType_GenericNew,
};

struct PrintOptionsStub { PyObject_HEAD };
PyTypeObject PrintOptionsType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.PrintOptions",
    .tp_basicsize = sizeof(PrintOptionsStub),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = PyType_GenericNew,
};

struct SheetProtectionStub { PyObject_HEAD };
PyTypeObject SheetProtectionType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.SheetProtection",
    .tp_basicsize = sizeof(SheetProtectionStub),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = PyType_GenericNew,
};

struct WorkbookProtectionStub { PyObject_HEAD };
PyTypeObject WorkbookProtectionType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.WorkbookProtection",
    .tp_basicsize = sizeof(WorkbookProtectionStub),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = PyType_GenericNew,
};

PyObject *worksheet_get_page_setup(PyObject *, void *) { return not_ready(); }
int worksheet_set_page_setup(PyObject *, PyObject *, void *) { not_ready(); return -1; }
PyObject *worksheet_get_page_margins(PyObject *, void *) { return not_ready(); }
int worksheet_set_page_margins(PyObject *, PyObject *, void *) { not_ready(); return -1; }
PyObject *worksheet_get_print_options(PyObject *, void *) { return not_ready(); }
int worksheet_set_print_options(PyObject *, PyObject *, void *) { not_ready(); return -1; }
PyObject *worksheet_get_protection(PyObject *, void *) { return not_ready(); }
int worksheet_set_protection(PyObject *, PyObject *, void *) { not_ready(); return -1; }
PyObject *workbook_get_protection(PyObject *, void *) { return not_ready(); }
int workbook_set_protection(PyObject *, PyObject *, void *) { not_ready(); return -1; }
void workbook_protection_unlink(PyObject *) {}
