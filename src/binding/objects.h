// Object layouts and type objects shared between the binding files.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <datetime.h>
#include "../model/workbook.h"
#include "../support/error.h"

// The datetime C API, imported once at module initialisation. datetime.h
// gives every file a private, never-filled pointer; the macros of that header
// (PyDate_Check, PyDateTime_Check, ...) are routed to the shared one instead.
extern PyDateTime_CAPI *tabrix_datetime_api;
#define PyDateTimeAPI tabrix_datetime_api

// Every object whose calls are guarded (guard.h) begins with its model.
struct WorkbookObject {
    PyObject_HEAD
    WorkbookModel *model;
};

struct WorksheetObject {
    PyObject_HEAD
    WorkbookModel *model;
    PyObject *workbook;         // WorkbookObject
    SheetModel *sheet;
};

struct CellObject {
    PyObject_HEAD
    WorkbookModel *model;
    PyObject *worksheet;        // WorksheetObject
    SheetModel *sheet;
    uint32_t row;               // zero-based
    uint16_t column;            // zero-based
};

struct RowIteratorObject {
    PyObject_HEAD
    WorkbookModel *model;
    PyObject *worksheet;        // WorksheetObject
    SheetModel *sheet;
    uint32_t position;          // next record of sheet->cells to examine
    uint32_t current_row;       // last row yielded plus one; starts at min_row
    uint32_t min_row;           // window, zero-based, inclusive
    uint32_t max_row;
    uint16_t min_col;
    uint16_t max_col;
    int32_t values_only;
    int32_t exhausted;          // empty window, or the last row was passed
};

extern PyTypeObject RowIteratorType;
extern PyTypeObject CellType;
extern PyTypeObject WorksheetType;
extern PyTypeObject WorkbookType;
extern PyTypeObject FontType;
extern PyTypeObject TextRunType;
extern PyTypeObject PatternFillType;
extern PyTypeObject SideType;
extern PyTypeObject BorderType;
extern PyTypeObject AlignmentType;
extern PyTypeObject DataValidationType;
extern PyTypeObject PageSetupType;
extern PyTypeObject HeaderFooterType;
extern PyTypeObject PageMarginsType;
extern PyTypeObject PrintOptionsType;
extern PyTypeObject SheetProtectionType;
extern PyTypeObject WorkbookProtectionType;
extern PyTypeObject ConditionalFormattingRuleType;
extern PyTypeObject ImageType;
extern PyTypeObject CommentType;
extern PyTypeObject ChartType;
extern PyTypeObject DefinedNamesType;
extern PyTypeObject TableType;
extern PyTypeObject TableColumnType;
extern PyTypeObject TablesType;
extern PyTypeObject DocumentPropertiesType;
extern PyTypeObject CustomPropertiesType;

// New view objects, made through the type allocators (never the constructors).
// The workbook wrapper takes the model, freeing it when the object cannot be made.
PyObject *workbook_wrap_model(WorkbookModel *model);
PyObject *worksheet_new_view(PyObject *workbook, SheetModel *sheet);
PyObject *cell_new_view(PyObject *worksheet, uint32_t row, uint16_t column);
// Row iterator over a window of the sheet; zero-based, inclusive limits.
PyObject *row_iterator_new(PyObject *worksheet, uint32_t min_row, uint32_t max_row,
                           uint16_t min_col, uint16_t max_col, int values_only, int exhausted);

// The one way an error record becomes the exception: MemoryError for
// memory, ValueError for a value, the OSError subclass of the errno (with
// errno, strerror and filename set) for a record with an errno, OSError
// otherwise; the fallback text when the record has no message.
void raise_error(const ErrorInfo *e, const char *fallback);

// Load and save targets (files.cpp): a path, held as its file-system
// bytes, or a file object, one of the two set.
struct FileTarget {
    PyObject *path;    // bytes, or null
    PyObject *stream;  // the file object, or null
};
// Takes a str, bytes or os.PathLike as a path, else an object with the
// method ("read" or "write") as a stream; TypeError otherwise.
int file_target_parse(PyObject *obj, const char *method, FileTarget *t);
void file_target_clear(FileTarget *t);
// What messages call the target: the path, a file object's name, or
// "<file object>"; *keep owns the text when it is not the path's.
const char *file_target_name(const FileTarget *t, PyObject **keep);
// The whole content of stream.read() as a buffer view, or -1.
int file_stream_read(PyObject *stream, Py_buffer *view);
// Writes all of data to stream.write(), or -1 with the exception set.
int file_stream_write(PyObject *stream, const char *data, size_t size);
// The exception classes for content that is no .xlsx package, added to the
// module; file_error_class gives the class of an ERROR_NOT_XLSX, ERROR_ENCRYPTED,
// ERROR_XLS or ERROR_ODS record (null for other kinds).
int file_errors_add(PyObject *module);
// The streaming writer and reader types and functions (streaming.cpp).
int streaming_add(PyObject *module);
PyObject *file_error_class(int kind);

// Text from a str for the model: UTF-8, refusing embedded NUL with
// ValueError "embedded null character". Null with the exception set.
const char *text_from_str(PyObject *s);

// A str from a text of the model ("" for none). Texts read from a file are
// not guaranteed to be valid UTF-8.
inline PyObject *str_from_text(const char *text) {
    if (!text) text = "";
    return PyUnicode_DecodeUTF8(text, (Py_ssize_t)strlen(text), "replace");
}

// Cell style properties (styles.cpp) and comment (pictures.cpp).
PyObject *cell_get_number_format(PyObject *self, void *closure);
int cell_set_number_format(PyObject *self, PyObject *value, void *closure);
PyObject *cell_get_font(PyObject *self, void *closure);
int cell_set_font(PyObject *self, PyObject *value, void *closure);
PyObject *cell_get_fill(PyObject *self, void *closure);
int cell_set_fill(PyObject *self, PyObject *value, void *closure);
PyObject *cell_get_border(PyObject *self, void *closure);
int cell_set_border(PyObject *self, PyObject *value, void *closure);
PyObject *cell_get_alignment(PyObject *self, void *closure);
int cell_set_alignment(PyObject *self, PyObject *value, void *closure);
PyObject *cell_get_comment(PyObject *self, void *closure);
int cell_set_comment(PyObject *self, PyObject *value, void *closure);

// Worksheet page layout and protection (layout.cpp).
PyObject *worksheet_get_page_setup(PyObject *self, void *closure);
int worksheet_set_page_setup(PyObject *self, PyObject *value, void *closure);
PyObject *worksheet_get_header_footer(PyObject *self, void *closure);
int worksheet_set_header_footer(PyObject *self, PyObject *value, void *closure);
PyObject *worksheet_get_page_margins(PyObject *self, void *closure);
int worksheet_set_page_margins(PyObject *self, PyObject *value, void *closure);
PyObject *worksheet_get_print_options(PyObject *self, void *closure);
int worksheet_set_print_options(PyObject *self, PyObject *value, void *closure);
PyObject *worksheet_get_protection(PyObject *self, void *closure);
int worksheet_set_protection(PyObject *self, PyObject *value, void *closure);
PyObject *workbook_get_protection(PyObject *self, void *closure);
int workbook_set_protection(PyObject *self, PyObject *value, void *closure);

// Validations and conditional formats (validation.cpp).
PyObject *worksheet_add_data_validation(PyObject *self, PyObject *args);             // METH_VARARGS, "O!"
PyObject *worksheet_add_conditional_formatting(PyObject *self, PyObject *args);      // METH_VARARGS, "sO!"
PyObject *worksheet_get_data_validations(PyObject *self, void *closure);
PyObject *worksheet_get_conditional_formatting(PyObject *self, void *closure);

// Pictures, charts and comments (pictures.cpp).
PyObject *worksheet_add_image(PyObject *self, PyObject *args, PyObject *kwds);       // METH_VARARGS|METH_KEYWORDS
PyObject *worksheet_add_chart(PyObject *self, PyObject *args, PyObject *kwds);       // METH_VARARGS|METH_KEYWORDS
PyObject *worksheet_get_images(PyObject *self, void *closure);
PyObject *worksheet_get_comments(PyObject *self, void *closure);
PyObject *worksheet_get_charts(PyObject *self, void *closure);

// Defined names (names.cpp): the live mappings of the workbook's and of a
// sheet's names, and the sheet's print area and titles (the closure of the
// title accessors is null for the rows, non-null for the columns).
PyObject *workbook_get_defined_names(PyObject *self, void *closure);
PyObject *worksheet_get_defined_names(PyObject *self, void *closure);
PyObject *worksheet_get_print_area(PyObject *self, void *closure);
int worksheet_set_print_area(PyObject *self, PyObject *value, void *closure);
PyObject *worksheet_get_print_title(PyObject *self, void *closure);
int worksheet_set_print_title(PyObject *self, PyObject *value, void *closure);

// Tables (tables.cpp).
PyObject *worksheet_get_tables(PyObject *self, void *closure);
PyObject *worksheet_add_table(PyObject *self, PyObject *args, PyObject *kwds);  // METH_VARARGS | METH_KEYWORDS
// ValueError (-1) when the 1-based corners of a merge overlap a table.
int merge_refused_by_table(const SheetModel *sheet, uint32_t r0, uint16_t c0, uint32_t r1,
                           uint16_t c1);

// Document properties (properties.cpp): wb.properties (a copy in and out),
// the live mapping wb.custom_properties, and the times a save writes: the
// creation time when none is set yet, and the save's own time as the
// modification time unless one was set from Python.
PyObject *workbook_get_properties(PyObject *self, void *closure);
int workbook_set_properties(PyObject *self, PyObject *value, void *closure);
PyObject *workbook_get_custom_properties(PyObject *self, void *closure);
void workbook_stamp_save_times(WorkbookModel *m);
