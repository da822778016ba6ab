// Where a workbook is loaded from or saved to: a path (str, bytes or
// os.PathLike) or a binary file object, and the exception classes for
// content that is not an .xlsx package.
#include "objects.h"

#include <string.h>

PyObject *tabrix_not_xlsx_error = nullptr;
PyObject *tabrix_encrypted_error = nullptr;
PyObject *tabrix_xls_error = nullptr;
PyObject *tabrix_ods_error = nullptr;

static const struct {
    PyObject **slot;
    const char *qualified;
    const char *name;
    const char *doc;
} FILE_ERRORS[] = {
    {&tabrix_not_xlsx_error, "tabrix.NotAnXlsxError", "NotAnXlsxError",
     "The content is not an .xlsx package: no ZIP archive, or another kind of file.\n"
     "A subclass of OSError."},
    {&tabrix_encrypted_error, "tabrix.EncryptedFileError", "EncryptedFileError",
     "The workbook is encrypted with a password, which tabrix cannot open.\n"
     "A subclass of NotAnXlsxError."},
    {&tabrix_xls_error, "tabrix.XlsFileError", "XlsFileError",
     "The file is a legacy .xls workbook; only .xlsx is supported.\n"
     "A subclass of NotAnXlsxError."},
    {&tabrix_ods_error, "tabrix.OdsFileError", "OdsFileError",
     "The file is an OpenDocument spreadsheet (.ods); only .xlsx is supported.\n"
     "A subclass of NotAnXlsxError."},
};

int file_errors_add(PyObject *module) {
    for (const auto &e : FILE_ERRORS) {
        if (!*e.slot) {
            PyObject *base = e.slot == &tabrix_not_xlsx_error ? PyExc_OSError
                                                              : tabrix_not_xlsx_error;
            *e.slot = PyErr_NewExceptionWithDoc(e.qualified, e.doc, base, nullptr);
            if (!*e.slot) return -1;
        }
        if (PyModule_AddObjectRef(module, e.name, *e.slot) < 0) return -1;
    }
    return 0;
}

PyObject *file_error_class(int kind) {
    switch (kind) {
    case ERROR_NOT_XLSX: return tabrix_not_xlsx_error;
    case ERROR_ENCRYPTED: return tabrix_encrypted_error;
    case ERROR_XLS: return tabrix_xls_error;
    case ERROR_ODS: return tabrix_ods_error;
    default: return nullptr;
    }
}

void file_target_clear(FileTarget *t) {
    Py_CLEAR(t->path);
    Py_CLEAR(t->stream);
}

int file_target_parse(PyObject *obj, const char *method, FileTarget *t) {
    t->path = nullptr;
    t->stream = nullptr;
    int is_path = PyUnicode_Check(obj) || PyBytes_Check(obj);
    if (!is_path) {
        is_path = PyObject_HasAttrString(obj, "__fspath__");
    }
    if (is_path) {
        // The same words for a NUL in a str as for every other text.
        if (PyUnicode_Check(obj) &&
            PyUnicode_FindChar(obj, 0, 0, PyUnicode_GET_LENGTH(obj), 1) != -1) {
            PyErr_SetString(PyExc_ValueError, "embedded null character");
            return -1;
        }
        PyObject *bytes = nullptr;
        if (!PyUnicode_FSConverter(obj, &bytes)) return -1;
        t->path = bytes;
        return 0;
    }
    if (PyObject_HasAttrString(obj, method)) {
        t->stream = Py_NewRef(obj);
        return 0;
    }
    PyErr_Format(PyExc_TypeError,
                 "expected a str, bytes or os.PathLike path, or a binary file object with %s(), "
                 "not %.200s",
                 method, Py_TYPE(obj)->tp_name);
    return -1;
}

const char *file_target_name(const FileTarget *t, PyObject **keep) {
    *keep = nullptr;
    if (t->path) return PyBytes_AS_STRING(t->path);
    // A file opened by name says which file it is; other streams have none.
    PyObject *name = PyObject_GetAttrString(t->stream, "name");
    if (!name) {
        PyErr_Clear();
        return "<file object>";
    }
    PyObject *encoded = nullptr;
    if (PyUnicode_Check(name) && PyUnicode_FSConverter(name, &encoded)) {
        Py_DECREF(name);
        *keep = encoded;
        return PyBytes_AS_STRING(encoded);
    }
    PyErr_Clear();
    Py_DECREF(name);
    return "<file object>";
}

int file_stream_read(PyObject *stream, Py_buffer *view) {
    PyObject *data = PyObject_CallMethod(stream, "read", nullptr);
    if (!data) return -1;
    if (PyUnicode_Check(data) || PyObject_GetBuffer(data, view, PyBUF_SIMPLE) < 0) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError,
                     "the file object's read() must return bytes (open the file in binary "
                     "mode), not %.200s",
                     Py_TYPE(data)->tp_name);
        Py_DECREF(data);
        return -1;
    }
    // The view holds its own reference to the object.
    Py_DECREF(data);
    return 0;
}

int file_stream_write(PyObject *stream, const char *data, size_t size) {
    // A copy the stream may keep, unlike the driver's buffer.
    PyObject *bytes = PyBytes_FromStringAndSize(data, (Py_ssize_t)size);
    if (!bytes) return -1;
    size_t done = 0;
    // A raw stream may take fewer bytes than it is given; a buffered one
    // takes them all.
    while (done < size) {
        PyObject *part = done ? PySequence_GetSlice(bytes, (Py_ssize_t)done, (Py_ssize_t)size)
                              : Py_NewRef(bytes);
        if (!part) break;
        PyObject *written = PyObject_CallMethod(stream, "write", "O", part);
        Py_DECREF(part);
        if (!written) break;
        // Streams of one's own often return nothing from write(): that is
        // taken as everything written, as a count is taken as it says.
        Py_ssize_t n = PyLong_Check(written) ? PyLong_AsSsize_t(written) : (Py_ssize_t)(size - done);
        Py_DECREF(written);
        if (n <= 0) {
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_OSError, "the file object's write() took no bytes");
            break;
        }
        done += (size_t)n > size - done ? size - done : (size_t)n;
    }
    Py_DECREF(bytes);
    return done < size ? -1 : 0;
}
