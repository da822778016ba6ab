// Placeholder while the real types are written.
#include "objects.h"

static PyObject *not_ready(void) {
    PyErr_SetString(PyExc_NotImplementedError, "not available yet");
    return nullptr;
}

struct DataValidationStub { PyObject_HEAD };
PyTypeObject DataValidationType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.DataValidation",
    .tp_basicsize = sizeof(DataValidationStub),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = PyType_GenericNew,
};

struct ConditionalFormattingRuleStub { PyObject_HEAD };
PyTypeObject ConditionalFormattingRuleType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.ConditionalFormattingRule",
    .tp_basicsize = sizeof(ConditionalFormattingRuleStub),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = PyType_GenericNew,
};

PyObject *worksheet_add_data_validation(PyObject *, PyObject *) { return not_ready(); }
PyObject *worksheet_add_conditional_formatting(PyObject *, PyObject *) { return not_ready(); }
PyObject *worksheet_get_data_validations(PyObject *, void *) { return not_ready(); }
PyObject *worksheet_get_conditional_formatting(PyObject *, void *) { return not_ready(); }
