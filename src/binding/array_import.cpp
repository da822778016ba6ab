// ws.write_array: the items of a buffer (a NumPy array) into a sheet through
// a cell block. Numbers and booleans are made without the interpreter lock;
// the items of an object array are converted as append converts them.
#include "arrow_import.h"
#include "cell_block.h"
#include "convert.h"
#include "../model/cellref.h"
#include "../model/styles.h"

#include <string.h>

// The kind of a buffer's items from its struct format and item size;
// ITEM_NONE for what is no number or boolean. Byte orders other than the
// machine's are refused (they come only from explicit dtypes).
enum ItemKind : uint8_t {
    ITEM_NONE, ITEM_OBJECT, ITEM_BOOL, ITEM_I8, ITEM_I16, ITEM_I32, ITEM_I64,
    ITEM_U8, ITEM_U16, ITEM_U32, ITEM_U64, ITEM_F32, ITEM_F64,
};

static ItemKind buffer_kind(const char *format, Py_ssize_t itemsize) {
    if (!format) format = "B";
    if (*format == '@' || *format == '=' || *format == '<') format++;
    if (!format[0] || format[1]) return ITEM_NONE;
    char c = format[0];
    if (c == 'O' && itemsize == (Py_ssize_t)sizeof(PyObject *)) return ITEM_OBJECT;
    if (c == '?' && itemsize == 1) return ITEM_BOOL;
    if (c == 'f' && itemsize == 4) return ITEM_F32;
    if (c == 'd' && itemsize == 8) return ITEM_F64;
    static const ItemKind signed_kinds[] = {ITEM_I8, ITEM_I16, ITEM_NONE, ITEM_I32,
                                              ITEM_NONE, ITEM_NONE, ITEM_NONE, ITEM_I64};
    static const ItemKind unsigned_kinds[] = {ITEM_U8, ITEM_U16, ITEM_NONE, ITEM_U32,
                                                ITEM_NONE, ITEM_NONE, ITEM_NONE, ITEM_U64};
    if (itemsize < 1 || itemsize > 8) return ITEM_NONE;
    if (strchr("bhilq", c)) return signed_kinds[itemsize - 1];
    if (strchr("BHILQ", c)) return unsigned_kinds[itemsize - 1];
    return ITEM_NONE;
}

template <typename T> static inline T load_item(const char *p) {
    T v;
    memcpy(&v, p, sizeof v);  // items of a strided view need not be aligned
    return v;
}

static void put_buffer_item(CellRecord *c, ItemKind k, const char *p) {
    double d;
    switch (k) {
    case ITEM_BOOL:
        c->kind = CELL_BOOLEAN;
        c->value.boolean = *p ? 1 : 0;
        return;
    case ITEM_I8: d = load_item<int8_t>(p); break;
    case ITEM_I16: d = load_item<int16_t>(p); break;
    case ITEM_I32: d = load_item<int32_t>(p); break;
    case ITEM_I64: d = (double)load_item<int64_t>(p); break;
    case ITEM_U8: d = load_item<uint8_t>(p); break;
    case ITEM_U16: d = load_item<uint16_t>(p); break;
    case ITEM_U32: d = load_item<uint32_t>(p); break;
    case ITEM_U64: d = (double)load_item<uint64_t>(p); break;
    case ITEM_F32: d = load_item<float>(p); break;
    default: d = load_item<double>(p); break;
    }
    c->kind = CELL_NUMBER;
    c->value.number = d;
}

// The style a value with a number format of its own gives a new cell: 0 for
// a plain date (the writer's default date style shows it), else the cell
// format of the code, the last one kept since a column repeats it.
struct FormatStyles {
    const char *code;
    uint16_t id;
};

static int style_of_format(StyleTable *styles, const char *code, FormatStyles *last,
                           uint16_t *id) {
    if (!code || code == DATE_FORMAT) {
        *id = 0;
        return 0;
    }
    if (last->code != code) {
        style_ensure_defaults(styles);
        uint16_t found = style_xf_for_format(styles, code);
        if (!found) return -1;
        last->code = code;
        last->id = found;
    }
    *id = last->id;
    return 0;
}

// Items of an object array, converted as append converts them (every str
// is text), row by row with the interpreter lock held.
static int put_objects(WorkbookModel *wb, const Py_buffer *view, CellRef ref, Py_ssize_t rows,
                       Py_ssize_t cols, CellRecord *c) {
    Py_ssize_t row_step = view->strides[0], col_step = view->ndim == 2 ? view->strides[1] : 0;
    FormatStyles last{nullptr, 0};
    for (Py_ssize_t r = 0; r < rows; r++) {
        const char *p = (const char *)view->buf + r * row_step;
        for (Py_ssize_t k = 0; k < cols; k++, c++, p += col_step) {
            cell_begin(c, ref.row + (uint32_t)r, (uint16_t)(ref.column + k), 0);
            PyObject *item;
            memcpy(&item, p, sizeof item);
            // Converting may run Python code that replaces the array's items.
            item = Py_NewRef(item ? item : Py_None);
            CellContents cc;
            int rc = contents_from_python(item, wb, CONVERT_TEXT_ONLY, &cc);
            Py_DECREF(item);
            if (rc < 0) return -1;
            if (style_of_format(&wb->styles, cc.format, &last, &c->style_id) < 0) {
                PyErr_NoMemory();
                return -1;
            }
            c->kind = cc.kind;
            switch (cc.kind) {
            case CELL_NUMBER: c->value.number = cc.number; break;
            case CELL_DATE: c->value.date = cc.date; break;
            case CELL_SHARED_STRING: c->value.string_id = cc.string_id; break;
            case CELL_BOOLEAN: c->value.boolean = cc.boolean; break;
            default: break;
            }
        }
    }
    return 0;
}

PyObject *worksheet_write_array(PyObject *op, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"array", "start", nullptr};
    PyObject *obj;
    const char *start = "A1";
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|s:write_array", (char **)kwlist, &obj,
                                     &start))
        return nullptr;
    WorksheetObject *self = (WorksheetObject *)op;
    CellRef ref;
    if (start_argument(start, &ref) < 0) return nullptr;
    if (!PyObject_CheckBuffer(obj)) {
        PyErr_Format(PyExc_TypeError,
                     "write_array() takes a 1-D or 2-D array (a buffer such as a NumPy "
                     "array), not %.200s",
                     Py_TYPE(obj)->tp_name);
        return nullptr;
    }
    Py_buffer view;
    if (PyObject_GetBuffer(obj, &view, PyBUF_RECORDS_RO) < 0) return nullptr;
    PyObject *result = nullptr;
    CellBlock block{};
    do {
        ItemKind kind = buffer_kind(view.format, view.itemsize);
        if (kind == ITEM_NONE) {
            PyErr_Format(PyExc_TypeError,
                         "write_array() takes numbers, booleans or objects; the array's items "
                         "have format '%.20s'",
                         view.format ? view.format : "B");
            break;
        }
        if (view.ndim != 1 && view.ndim != 2) {
            PyErr_Format(PyExc_ValueError, "write_array() takes a 1-D or 2-D array, not %d-D",
                         view.ndim);
            break;
        }
        // A 1-D array is one column, as a Series is.
        Py_ssize_t rows = view.shape[0], cols = view.ndim == 2 ? view.shape[1] : 1;
        Py_ssize_t row_step = view.strides[0], col_step = view.ndim == 2 ? view.strides[1] : 0;
        if ((uint64_t)cols > MAX_COLUMNS - ref.column) {
            columns_past_sheet((uint64_t)cols, ref.column);
            break;
        }
        if ((uint64_t)rows > MAX_ROWS - ref.row) {
            rows_past_sheet();
            break;
        }
        if (!rows || !cols) {
            result = Py_NewRef(Py_None);
            break;
        }
        if (block_reserve(&block, (size_t)rows * (size_t)cols) < 0) {
            PyErr_NoMemory();
            break;
        }
        block.count = (size_t)rows * (size_t)cols;
        if (kind == ITEM_OBJECT) {
            if (put_objects(self->model, &view, ref, rows, cols, block.cells) < 0) break;
        } else {
            const char *base = (const char *)view.buf;
            CellRecord *c = block.cells;
            Py_BEGIN_ALLOW_THREADS
            for (Py_ssize_t r = 0; r < rows; r++) {
                const char *p = base + r * row_step;
                for (Py_ssize_t k = 0; k < cols; k++, c++, p += col_step) {
                    cell_begin(c, ref.row + (uint32_t)r, (uint16_t)(ref.column + k), 0);
                    put_buffer_item(c, kind, p);
                }
            }
            Py_END_ALLOW_THREADS
        }
        if (block_commit(self->sheet, &self->model->styles, &block) < 0)
            break;
        result = written_range(ref.row, ref.column, ref.row + (uint32_t)rows, (uint32_t)cols);
    } while (0);
    free(block.cells);
    PyBuffer_Release(&view);
    return result;
}
