// Multi-phase module initialisation with its state, the module functions and
// the helpers every binding file shares (text conversion, the error raise).
#include "objects.h"
#include "value_type.h"
#include "style_objects.h"
#include "arrow_export.h"
#include "../reader/reader.h"
#include "../reader/sheet_scan.h"
#include "../writer/writer.h"

#include <string.h>

// Builds the Python extension module and gives the other binding files their common helpers.
// Import fills the shared datetime pointer, readies the type objects, creates the module and then
// publishes most of the types as attributes. load_workbook runs the package reader without the
// interpreter lock and wraps the resulting model, or turns the reader's error buffer into an
// IOError. The two column functions convert between letters and one-based numbers and touch no
// model. The helpers follow the C API convention: a failing result means that a Python exception
// is already set.
PyDateTime_CAPI *tabrix_datetime_api = nullptr;

// The pointer refers to the UTF-8 form cached inside the str, so it is valid only while the caller
// keeps that str alive, and it must not be freed.
const char *text_from_str(PyObject *s) {
    Py_ssize_t n = 0;
    const char *text = PyUnicode_AsUTF8AndSize(s, &n);
    if (!text) return nullptr;
    // Model texts end at the first NUL; storing one would cut the text silently.
    if (memchr(text, '\0', (size_t)n)) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return nullptr;
    }
    return text;
}

// If the message itself cannot be built, the exception from that failure stays set instead of the
// IOError, so callers can return their error value either way.
void raise_driver_error(const char *err, const char *fallback) {
    const char *text = err[0] ? err : fallback;
    // The message may quote a path or a part name that is not UTF-8, or be
    // cut inside a character by the buffer size.
    PyObject *msg = PyUnicode_DecodeUTF8(text, (Py_ssize_t)strlen(text), "replace");
    if (!msg) return;
    PyErr_SetObject(PyExc_IOError, msg);
    Py_DECREF(msg);
}

void raise_error(const ErrorInfo *e, const char *fallback) {
    if (e->kind == ERROR_MEMORY) {
        if (e->message) PyErr_SetString(PyExc_MemoryError, e->message);
        else PyErr_NoMemory();
        return;
    }
    const char *text = e->message ? e->message : fallback;
    // The message may quote a path or a part name that is not UTF-8.
    PyObject *msg = PyUnicode_DecodeUTF8(text, (Py_ssize_t)strlen(text), "replace");
    if (!msg) return;
    if (e->kind == ERROR_VALUE) {
        PyErr_SetObject(PyExc_ValueError, msg);
    } else if (e->kind == ERROR_IO && e->sys_errno) {
        // OSError picks the subclass from the errno (FileNotFoundError, ...).
        PyObject *name = e->filename ? PyUnicode_DecodeFSDefault(e->filename) : Py_NewRef(Py_None);
        PyObject *exc = name ? PyObject_CallFunction(PyExc_OSError, "iOO", e->sys_errno, msg, name)
                             : nullptr;
        Py_XDECREF(name);
        if (exc) {
            PyErr_SetObject((PyObject *)Py_TYPE(exc), exc);
            Py_DECREF(exc);
        }
    } else if (PyObject *cls = file_error_class(e->kind)) {
        PyErr_SetObject(cls, msg);
    } else {
        PyErr_SetObject(PyExc_OSError, msg);
    }
    Py_DECREF(msg);
}

static int parse_load_bound(PyObject *value, const char *name, uint64_t *out) {
    if (!value || value == Py_None) return 0;
    if (!PyLong_Check(value) || PyBool_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int or None, not %.200s", name,
                     Py_TYPE(value)->tp_name);
        return -1;
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (v == -1 && PyErr_Occurred()) return -1;
    if (overflow < 0 || (!overflow && v <= 0)) {
        PyErr_Format(PyExc_ValueError, "%s must be positive", name);
        return -1;
    }
    *out = overflow > 0 ? UINT64_MAX : (uint64_t)v;
    return 0;
}

static PyObject *module_load_workbook(PyObject *, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"path", "max_bytes", "max_ratio", nullptr};
    PyObject *source;
    PyObject *max_bytes = nullptr, *max_ratio = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OO:load_workbook", (char **)keywords,
                                     &source, &max_bytes, &max_ratio))
        return nullptr;
    LoadOptions options = {LOAD_DEFAULT_MAX_BYTES, LOAD_DEFAULT_MAX_RATIO};
    if (parse_load_bound(max_bytes, "max_bytes", &options.max_bytes) < 0 ||
        parse_load_bound(max_ratio, "max_ratio", &options.max_ratio) < 0)
        return nullptr;
    FileTarget target;
    if (file_target_parse(source, "read", &target) < 0) return nullptr;
    // A file object is read whole, so one that cannot seek serves as well.
    Py_buffer view = {};
    PyObject *keep = nullptr;
    const char *name = nullptr;
    if (target.stream) {
        if (file_stream_read(target.stream, &view) < 0) {
            file_target_clear(&target);
            return nullptr;
        }
        name = file_target_name(&target, &keep);
    }
    ErrorInfo err = {};
    WarningList warnings = {};
    WorkbookModel *model;
    const char *path = target.path ? PyBytes_AS_STRING(target.path) : nullptr;
    Py_BEGIN_ALLOW_THREADS
    if (path)
        model = package_load(path, &options, &warnings, &err);
    else
        model = package_load_memory(view.buf, (size_t)view.len, name, &options, &warnings, &err);
    Py_END_ALLOW_THREADS
    if (target.stream) PyBuffer_Release(&view);
    Py_XDECREF(keep);
    file_target_clear(&target);
    if (!model) {
        raise_error(&err, "Failed to open workbook");
        error_clear(&err);
        warning_list_free(&warnings);
        return nullptr;
    }
    PyObject *wb = workbook_wrap_model(model);
    // Parts dropped whole are told after the workbook exists: a warning
    // turned into an error by the filters then drops the workbook too.
    for (uint32_t i = 0; wb && i < warnings.count; i++) {
        if (PyErr_WarnEx(PyExc_UserWarning, warnings.items[i], 1) < 0) Py_CLEAR(wb);
    }
    warning_list_free(&warnings);
    return wb;
}

static PyObject *module_column_index_from_string(PyObject *, PyObject *args) {
    const char *text;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    uint32_t column = 0;
    int rc = column_from_letters(text, strlen(text), CELLREF_ANY_CASE, &column);
    if (rc == CELLREF_PAST_LIMIT) {
        PyErr_Format(PyExc_ValueError,
                     "Column string outside the sheet: %s (the last column is XFD)", text);
        return nullptr;
    }
    if (rc != CELLREF_OK) {
        PyErr_Format(PyExc_ValueError, "Invalid column string: %s", text);
        return nullptr;
    }
    return PyLong_FromUnsignedLong((unsigned long)column + 1);
}

static PyObject *module_get_column_letter(PyObject *, PyObject *args) {
    int idx;
    if (!PyArg_ParseTuple(args, "i", &idx)) return nullptr;
    if (idx < 1) {
        PyErr_Format(PyExc_ValueError, "Column index must be >= 1, got %d", idx);
        return nullptr;
    }
    if ((uint32_t)idx > MAX_COLUMNS) {
        PyErr_Format(PyExc_ValueError, "Column index must be <= %u, got %d",
                     (unsigned)MAX_COLUMNS, idx);
        return nullptr;
    }
    char letters[8];
    column_to_letters((uint32_t)idx - 1, letters);
    return PyUnicode_FromString(letters);
}

// For tests that compare the two ways of inflating an entry.
static PyObject *module_set_whole_inflate(PyObject *, PyObject *on) {
    int flag = PyObject_IsTrue(on);
    if (flag < 0) return nullptr;
    package_set_whole_inflate(flag != 0);
    Py_RETURN_NONE;
}

// Private: switches the sheet-data scanner off (and on again), so that
// tests can compare its loads with expat's alone. Returns the old setting.
static PyObject *module_set_sheet_scanner(PyObject *, PyObject *arg) {
    int on = PyObject_IsTrue(arg);
    if (on < 0) return nullptr;
    bool was = sheet_scan_enabled();
    sheet_scan_set_enabled(on != 0);
    return PyBool_FromLong(was);
}

// For tests that compare the worksheet parts of large sheets rendered in
// row ranges with those rendered whole.
static PyObject *module_set_save_ranges(PyObject *, PyObject *cells) {
    unsigned long long n = PyLong_AsUnsignedLongLong(cells);
    if (n == (unsigned long long)-1 && PyErr_Occurred()) return nullptr;
    worksheet_force_ranges(n > UINT32_MAX ? UINT32_MAX : (uint32_t)n);
    Py_RETURN_NONE;
}

static PyObject *module_sheet_scan_taken(PyObject *, PyObject *) {
    return PyLong_FromUnsignedLongLong(sheet_scan_taken());
}

static PyMethodDef module_methods[] = {
    {"load_workbook", (PyCFunction)(void (*)(void))module_load_workbook,
     METH_VARARGS | METH_KEYWORDS,
     "load_workbook(path, max_bytes=None, max_ratio=None)\n--\n\n"
     "Load a workbook from a .xlsx file: load_workbook('book.xlsx') -> Workbook."},
    {"column_index_from_string", module_column_index_from_string, METH_VARARGS,
     "column_index_from_string(s, /)\n--\n\n"
     "The 1-based index of column letters: column_index_from_string('AB') == 28."},
    {"get_column_letter", module_get_column_letter, METH_VARARGS,
     "get_column_letter(idx, /)\n--\n\n"
     "The letters of a 1-based column index: get_column_letter(28) == 'AB'."},
    {"_set_whole_inflate", module_set_whole_inflate, METH_O,
     "_set_whole_inflate(on, /)\n--\n\n"
     "Inflate deflated entries whole (the default) or all through the streaming read."},
    {"_set_sheet_scanner", module_set_sheet_scanner, METH_O,
     "_set_sheet_scanner(on, /)\n--\n\n"
     "Whether loads read sheet data with the scanner in front of expat; returns the old setting."},
    {"_sheet_scan_taken", module_sheet_scan_taken, METH_NOARGS,
     "_sheet_scan_taken()\n--\n\n"
     "Bytes of sheet data the scanner has read in this process."},
    {"_set_save_ranges", module_set_save_ranges, METH_O,
     "_set_save_ranges(cells, /)\n--\n\n"
     "Render every sheet of more cells than this in row ranges of about that many; "
     "0 restores the size rule."},
    {nullptr, nullptr, 0, nullptr},
};

// What the module keeps: the datetime C API it imported. The macros of
// datetime.h read one pointer, shared by every binding file, which exec
// sets from here; the state keeps the capsule's module alive with it.
struct ModuleState {
    PyObject *datetime_module;
};

static ModuleState *module_state(PyObject *m) { return (ModuleState *)PyModule_GetState(m); }

// Types are readied and added to the module in these orders; a type that a
// binding file adds goes into both tables.
static PyTypeObject *const READY_ORDER[] = {
    &RowIteratorType, &CellType, &WorksheetType, &WorkbookType,
    &ColorType, &FontType, &TextRunType, &PatternFillType, &SideType, &BorderType, &AlignmentType,
    &CellStyleType,
    &DataValidationType, &PageSetupType, &HeaderFooterType, &PageMarginsType, &PrintOptionsType,
    &SheetProtectionType, &WorkbookProtectionType, &ConditionalFormattingRuleType,
    &ImageType, &CommentType, &ChartType, &DefinedNamesType, &TableColumnType, &TableType,
    &TablesType,
    &ImageType, &CommentType, &ChartType, &DefinedNamesType,
    &DocumentPropertiesType, &CustomPropertiesType, &ArrowTableType,
};

static const struct {
    const char *name;
    PyTypeObject *type;
} MODULE_TYPES[] = {
    {"Workbook", &WorkbookType},
    {"Cell", &CellType},
    {"Color", &ColorType},
    {"Font", &FontType},
    {"PatternFill", &PatternFillType},
    {"Side", &SideType},
    {"Border", &BorderType},
    {"Alignment", &AlignmentType},
    {"CellStyle", &CellStyleType},
    {"DataValidation", &DataValidationType},
    {"PageSetup", &PageSetupType},
    {"HeaderFooter", &HeaderFooterType},
    {"PageMargins", &PageMarginsType},
    {"PrintOptions", &PrintOptionsType},
    {"SheetProtection", &SheetProtectionType},
    {"WorkbookProtection", &WorkbookProtectionType},
    {"ConditionalFormattingRule", &ConditionalFormattingRuleType},
    {"Image", &ImageType},
    {"Comment", &CommentType},
    {"Chart", &ChartType},
    {"TableColumn", &TableColumnType},
    {"Table", &TableType},
    {"DocumentProperties", &DocumentPropertiesType},
    {"TextRun", &TextRunType},
    {"ArrowTable", &ArrowTableType},
};

static int module_exec(PyObject *m) {
    ModuleState *state = module_state(m);
    state->datetime_module = PyImport_ImportModule("datetime");
    if (!state->datetime_module) return -1;
    PyDateTime_CAPI *api = (PyDateTime_CAPI *)PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0);
    if (!api) return -1;
    tabrix_datetime_api = api;
    for (PyTypeObject *t : READY_ORDER)
        if (PyType_Ready(t) < 0) return -1;
    for (const auto &a : MODULE_TYPES)
        if (PyModule_AddObjectRef(m, a.name, (PyObject *)a.type) < 0) return -1;
    if (file_errors_add(m) < 0) return -1;
    if (streaming_add(m) < 0) return -1;
    return 0;
}

static int module_traverse(PyObject *m, visitproc visit, void *arg) {
    ModuleState *state = module_state(m);
    if (state) Py_VISIT(state->datetime_module);
    return 0;
}

static int module_clear(PyObject *m) {
    ModuleState *state = module_state(m);
    if (state) Py_CLEAR(state->datetime_module);
    return 0;
}

static void module_free(void *m) { module_clear((PyObject *)m); }

static PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, (void *)module_exec},
    // The types are static and the datetime pointer is process-wide: one
    // interpreter only.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

static PyModuleDef tabrix_module = {
    PyModuleDef_HEAD_INIT,
    .m_name = "_tabrix",
    .m_doc = "High-performance .xlsx reader/writer",
    .m_size = sizeof(ModuleState),
    .m_methods = module_methods,
    .m_slots = module_slots,
    .m_traverse = module_traverse,
    .m_clear = module_clear,
    .m_free = module_free,
};

PyMODINIT_FUNC PyInit__tabrix(void) { return PyModuleDef_Init(&tabrix_module); }
