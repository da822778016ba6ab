// Getters and setters shared by the value objects: a field is found by its
// byte offset in the object, passed as the getset closure.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "value_type.h"
#include "../support/mem.h"

#define ATTR_OFFSET(type, field) ((void *)(uintptr_t)offsetof(type, field))

// A text attribute: where the owned text lives and the TypeError message for
// values that are neither str nor None.
struct TextAttr {
    size_t offset;
    const char *message;
};

template <typename T>
inline T *attr_field(PyObject *self, const void *closure) {
    return (T *)((char *)self + (uintptr_t)closure);
}

// None clears, a str is copied (refusing embedded NUL), anything else raises
// TypeError with `message`. The slot is unchanged on failure.
inline int store_text_value(char **slot, PyObject *value, const char *message) {
    if (value == Py_None) {
        free(*slot);
        *slot = nullptr;
        return 0;
    }
    if (!PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, message);
        return -1;
    }
    const char *text = text_from_str(value);
    if (!text) return -1;
    if (text_replace(slot, text) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

inline int refuse_delete(PyObject *value) {
    if (value) return 0;
    PyErr_SetString(PyExc_TypeError, "cannot delete attribute");
    return -1;
}

inline PyObject *attr_get_text(PyObject *self, void *closure) {
    const TextAttr *a = (const TextAttr *)closure;
    return text_or_none(*(char **)((char *)self + a->offset));
}

inline int attr_set_text(PyObject *self, PyObject *value, void *closure) {
    if (refuse_delete(value) < 0) return -1;
    const TextAttr *a = (const TextAttr *)closure;
    return store_text_value((char **)((char *)self + a->offset), value, a->message);
}

inline PyObject *attr_get_flag_u8(PyObject *self, void *closure) {
    return PyBool_FromLong(*attr_field<uint8_t>(self, closure));
}

inline int attr_set_flag_u8(PyObject *self, PyObject *value, void *closure) {
    if (refuse_delete(value) < 0) return -1;
    int truth = PyObject_IsTrue(value);
    if (truth < 0) return -1;
    *attr_field<uint8_t>(self, closure) = (uint8_t)truth;
    return 0;
}

inline PyObject *attr_get_flag_i32(PyObject *self, void *closure) {
    return PyBool_FromLong(*attr_field<int32_t>(self, closure));
}

inline int attr_set_flag_i32(PyObject *self, PyObject *value, void *closure) {
    if (refuse_delete(value) < 0) return -1;
    int truth = PyObject_IsTrue(value);
    if (truth < 0) return -1;
    *attr_field<int32_t>(self, closure) = truth;
    return 0;
}

inline PyObject *attr_get_i32(PyObject *self, void *closure) {
    return PyLong_FromLong(*attr_field<int32_t>(self, closure));
}

// Any integer the interpreter converts; kept in 32 bits.
inline int attr_set_i32(PyObject *self, PyObject *value, void *closure) {
    if (refuse_delete(value) < 0) return -1;
    long long v = PyLong_AsLongLong(value);
    if (v == -1 && PyErr_Occurred()) return -1;
    *attr_field<int32_t>(self, closure) = (int32_t)(uint32_t)(unsigned long long)v;
    return 0;
}

inline PyObject *attr_get_double(PyObject *self, void *closure) {
    return PyFloat_FromDouble(*attr_field<double>(self, closure));
}

inline int attr_set_double(PyObject *self, PyObject *value, void *closure) {
    if (refuse_delete(value) < 0) return -1;
    double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred()) return -1;
    *attr_field<double>(self, closure) = v;
    return 0;
}
