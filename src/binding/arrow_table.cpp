// The ArrowTable object and the Arrow C data interface over an ExportTable:
// schemas, arrays and streams that borrow the table's buffers, in capsules
// named as the PyCapsule interface says.
#include "arrow_table.h"

#include <errno.h>
#include <new>
#include <stdlib.h>
#include <string.h>

#include "arrow_abi.h"
#include "arrow_export.h"

namespace {

// Nested schemas and arrays own their children's records: children may be
// moved out by the consumer (their release then reads null) and released
// on their own, so each holds its own reference.
struct StructSchemaHolder {
    // This reference belongs to the parent record alone. Each child takes another one through its
    // own private_data, so a child moved elsewhere keeps the table alive after the parent has
    // gone.
    ExportTable *table;
    // One block holds all the child records, so it can be freed only with the parent. A consumer
    // that moves a child copies the record out first, and that copy no longer needs this block.
    ArrowSchema *items;
    ArrowSchema **children;
};

// Same ownership as StructSchemaHolder. The buffers array sits inside the holder because the
// exported record stores only a pointer to it, which must stay valid until the release.
struct StructArrayHolder {
    ExportTable *table;
    ArrowArray *items;
    ArrowArray **children;
    const void *buffers[1];  // no validity: every row is present
};

// Private data of one stream, which holds one table reference of its own. done is set once the
// single batch has been handed out, and failed is what get_last_error looks at.
struct StreamState {
    ExportTable *table;
    int done;
    int failed;
};

}  // namespace
// ---- the table ----

// Tables not yet freed, for tests that every release was called.
static std::atomic<long> tables_alive{0};

// Reached when the last reference goes, and from export_table_new when the column array can't be
// allocated. In the second case count is still 0 and columns is null, so the loop is skipped and
// only the table itself is freed.
static void table_free(ExportTable *t) {
    tables_alive.fetch_sub(1, std::memory_order_relaxed);
    for (uint32_t j = 0; j < t->count; j++) {
        ExportColumn *c = &t->columns[j];
        free(c->name);
        free(c->validity);
        free(c->values);
        free(c->bytes);
    }
    free(t->columns);
    // The table was built by placement new in calloc memory, so it is destroyed by hand and then
    // given to free; delete would not match the allocation.
    t->~ExportTable();
    free(t);
}

// Returns a table with one reference, owned by the caller, or null with no Python exception set.
// The columns start zeroed, so a table that is only partly filled can still be dropped with
// export_table_unref, as free accepts the null pointers.
ExportTable *export_table_new(uint32_t count) {
    void *p = calloc(1, sizeof(ExportTable));
    if (!p) return nullptr;
    ExportTable *t = new (p) ExportTable();
    // Counted before the column array is allocated, because table_free subtracts one on the
    // failure path too.
    tables_alive.fetch_add(1, std::memory_order_relaxed);
    t->refs.store(1, std::memory_order_relaxed);
    // calloc of zero elements may return null, which would look like a failure, so a table without
    // columns still gets room for one.
    t->columns = (ExportColumn *)calloc(count ? count : 1, sizeof(ExportColumn));
    if (!t->columns) {
        table_free(t);
        return nullptr;
    }
    t->count = count;
    return t;
}

// Relaxed order is enough here: the caller already holds a reference, so the table can't be freed
// during the call.
static void table_ref(ExportTable *t) { t->refs.fetch_add(1, std::memory_order_relaxed); }

void export_table_unref(ExportTable *t) {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // Releases may come from different threads, and acq_rel makes their earlier accesses to the
    // table finish before it is freed.
    if (t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) table_free(t);
}
// ---- the C data interface ----

static void release_column_schema(ArrowSchema *s) {
    // The format and name strings belong to the table, so there is nothing to free but the
    // reference. The null release then marks the record as released, as the C data interface
    // requires.
    export_table_unref((ExportTable *)s->private_data);
    s->release = nullptr;
}

static void release_struct_schema(ArrowSchema *s) {
    StructSchemaHolder *h = (StructSchemaHolder *)s->private_data;
    // Children go first, while their records still exist. One that was moved out or already
    // released has a null release and is skipped; calling it again would drop a reference twice.
    for (int64_t j = 0; j < s->n_children; j++) {
        ArrowSchema *child = h->children[j];
        if (child->release) child->release(child);
    }
    free(h->items);
    free(h->children);
    export_table_unref(h->table);
    // The holder is freed but not the ArrowSchema, whose memory belongs to whoever supplied it,
    // such as the capsule.
    free(h);
    s->release = nullptr;
}

// A struct of the columns, every one nullable.
static int export_schema(ExportTable *t, ArrowSchema *out) {
    size_t n = t->count ? t->count : 1;
    StructSchemaHolder *h = (StructSchemaHolder *)calloc(1, sizeof *h);
    ArrowSchema *items = (ArrowSchema *)calloc(n, sizeof(ArrowSchema));
    ArrowSchema **children = (ArrowSchema **)calloc(n, sizeof(ArrowSchema *));
    // No reference has been taken yet and out is untouched, so a failure needs only these frees,
    // and the caller must not release out.
    if (!h || !items || !children) {
        free(h);
        free(items);
        free(children);
        return -1;
    }
    for (uint32_t j = 0; j < t->count; j++) {
        const ExportColumn *c = &t->columns[j];
        // Format and name are borrowed pointers, which the reference taken just below keeps valid
        // for as long as this child is unreleased.
        items[j] = ArrowSchema{c->format, c->name,    nullptr, ARROW_FLAG_NULLABLE, 0, nullptr,
                               nullptr,   release_column_schema, t};
        table_ref(t);
        children[j] = &items[j];
    }
    h->table = t;
    h->items = items;
    h->children = children;
    // The parent's own reference comes on top of one for each column: exporting 3 columns adds 4
    // references, and releasing the parent with all its children in place drops 4.
    table_ref(t);
    *out = ArrowSchema{"+s",    "", nullptr, 0, (int64_t)t->count, children, nullptr,
                       release_struct_schema, h};
    return 0;
}

static void release_column_array(ArrowArray *a) {
    export_table_unref((ExportTable *)a->private_data);
    a->release = nullptr;
}

// Mirrors release_struct_schema: children still in place are released before the block that holds
// them is freed. The column buffers go only when the table's last reference does.
static void release_struct_array(ArrowArray *a) {
    StructArrayHolder *h = (StructArrayHolder *)a->private_data;
    for (int64_t j = 0; j < a->n_children; j++) {
        ArrowArray *child = h->children[j];
        if (child->release) child->release(child);
    }
    free(h->items);
    free(h->children);
    export_table_unref(h->table);
    free(h);
    a->release = nullptr;
}

// The buffers are the table's own: the array borrows them for as long as
// it holds its reference.
static int export_array(ExportTable *t, ArrowArray *out) {
    size_t n = t->count ? t->count : 1;
    StructArrayHolder *h = (StructArrayHolder *)calloc(1, sizeof *h);
    ArrowArray *items = (ArrowArray *)calloc(n, sizeof(ArrowArray));
    ArrowArray **children = (ArrowArray **)calloc(n, sizeof(ArrowArray *));
    if (!h || !items || !children) {
        free(h);
        free(items);
        free(children);
        return -1;
    }
    for (uint32_t j = 0; j < t->count; j++) {
        ExportColumn *c = &t->columns[j];
        // The child has offset 0, no children and no dictionary, and takes its row count from the
        // table. Since c->buffers is borrowed without a copy, the column's memory must not be
        // moved or freed while an export is alive.
        items[j] = ArrowArray{t->rows, c->null_count, 0,       c->n_buffers,
                              0,       c->buffers,    nullptr, nullptr,
                              release_column_array, t};
        table_ref(t);
        children[j] = &items[j];
    }
    h->table = t;
    h->items = items;
    h->children = children;
    // A null validity buffer is allowed because the struct reports a null count of 0; nulls inside
    // the columns are described by the children.
    h->buffers[0] = nullptr;
    table_ref(t);
    *out = ArrowArray{t->rows, 0,       0, 1, (int64_t)t->count, h->buffers, children, nullptr,
                      release_struct_array, h};
    return 0;
}

// One batch of every row.
static int stream_get_schema(ArrowArrayStream *s, ArrowSchema *out) {
    // Each call builds an independent schema with its own references, so it may be asked for
    // repeatedly, before or after the batch.
    StreamState *st = (StreamState *)s->private_data;
    if (export_schema(st->table, out) < 0) {
        st->failed = 1;
        return ENOMEM;
    }
    return 0;
}

static int stream_get_next(ArrowArrayStream *s, ArrowArray *out) {
    StreamState *st = (StreamState *)s->private_data;
    // A null release with return code 0 is how the interface says that the stream has ended. A
    // table of 0 rows still gives one batch of length 0 before that.
    if (st->done) {
        out->release = nullptr;
        return 0;
    }
    if (export_array(st->table, out) < 0) {
        st->failed = 1;
        return ENOMEM;
    }
    // Set only after the export has succeeded, so a call that ran out of memory can be repeated
    // and still deliver the rows.
    st->done = 1;
    return 0;
}

static const char *stream_get_last_error(ArrowArrayStream *s) {
    // The message is a literal, so the consumer has nothing to free and it outlives the stream.
    return ((StreamState *)s->private_data)->failed ? "out of memory" : nullptr;
}

static void stream_release(ArrowArrayStream *s) {
    StreamState *st = (StreamState *)s->private_data;
    // A batch already handed out has its own references and stays valid after the stream is
    // released.
    export_table_unref(st->table);
    free(st);
    s->release = nullptr;
}

// ---- capsules ----

static const char SCHEMA_CAPSULE[] = "arrow_schema";
// A capsule stores the pointer to its name, not a copy, so the names need static storage. The same
// constants are used to create a capsule and to get its pointer back.
static const char ARRAY_CAPSULE[] = "arrow_array";
static const char STREAM_CAPSULE[] = "arrow_array_stream";

// A capsule never imported still owns its record and releases it.
static void schema_capsule_free(PyObject *cap) {
    ArrowSchema *s = (ArrowSchema *)PyCapsule_GetPointer(cap, SCHEMA_CAPSULE);
    if (!s) return;
    // A consumer that takes the record over leaves a null release behind. Then only the malloc
    // block is left to free; otherwise the export is released first.
    if (s->release) s->release(s);
    free(s);
}

static void array_capsule_free(PyObject *cap) {
    ArrowArray *a = (ArrowArray *)PyCapsule_GetPointer(cap, ARRAY_CAPSULE);
    if (!a) return;
    if (a->release) a->release(a);
    free(a);
}

static void stream_capsule_free(PyObject *cap) {
    ArrowArrayStream *s = (ArrowArrayStream *)PyCapsule_GetPointer(cap, STREAM_CAPSULE);
    if (!s) return;
    if (s->release) s->release(s);
    free(s);
}

static PyObject *schema_capsule(ExportTable *t) {
    ArrowSchema *s = (ArrowSchema *)malloc(sizeof *s);
    // If malloc failed, export_schema is not called and free gets null; if the export failed, it
    // has left nothing to release.
    if (!s || export_schema(t, s) < 0) {
        free(s);
        return PyErr_NoMemory();
    }
    PyObject *cap = PyCapsule_New(s, SCHEMA_CAPSULE, schema_capsule_free);
    // Without a capsule no destructor will ever run, so the record is released here by hand.
    // PyCapsule_New has already set the exception.
    if (!cap) {
        s->release(s);
        free(s);
    }
    return cap;
}

static PyObject *array_capsule(ExportTable *t) {
    ArrowArray *a = (ArrowArray *)malloc(sizeof *a);
    if (!a || export_array(t, a) < 0) {
        free(a);
        return PyErr_NoMemory();
    }
    PyObject *cap = PyCapsule_New(a, ARRAY_CAPSULE, array_capsule_free);
    if (!cap) {
        a->release(a);
        free(a);
    }
    return cap;
}

static PyObject *stream_capsule(ExportTable *t) {
    ArrowArrayStream *s = (ArrowArrayStream *)malloc(sizeof *s);
    StreamState *st = (StreamState *)calloc(1, sizeof *st);
    if (!s || !st) {
        free(s);
        free(st);
        return PyErr_NoMemory();
    }
    st->table = t;
    // The stream may outlive the ArrowTable object it came from, so it can't rely on that object's
    // reference.
    table_ref(t);
    *s = ArrowArrayStream{stream_get_schema, stream_get_next, stream_get_last_error,
                          stream_release, st};
    PyObject *cap = PyCapsule_New(s, STREAM_CAPSULE, stream_capsule_free);
    if (!cap) {
        // The release also frees st, which leaves only the stream record.
        s->release(s);
        free(s);
    }
    return cap;
}

// ---- the Python type ----

namespace {

// Holds one reference to the table, dropped in arrow_table_dealloc. Exports hold their own, so
// they remain usable after this object is gone.
struct ArrowTableObject {
    PyObject_HEAD
    ExportTable *table;
};

}  // namespace

static ExportTable *table_of(PyObject *op) { return ((ArrowTableObject *)op)->table; }

static void arrow_table_dealloc(PyObject *op) {
    ExportTable *t = table_of(op);
    if (t) export_table_unref(t);
    Py_TYPE(op)->tp_free(op);
}

static PyObject *arrow_table_repr(PyObject *op) {
    const ExportTable *t = table_of(op);
    return PyUnicode_FromFormat("<ArrowTable %lld rows x %u columns>", (long long)t->rows,
                                (unsigned)t->count);
}

static PyObject *arrow_table_schema(PyObject *op, PyObject *) {
    return schema_capsule(table_of(op));
}

// A requested schema may be ignored: the consumer casts if it must.
static const char *requested_keywords[] = {"requested_schema", nullptr};

static PyObject *arrow_table_array(PyObject *op, PyObject *args, PyObject *kwds) {
    PyObject *requested = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O:__arrow_c_array__",
                                     (char **)requested_keywords, &requested))
        return nullptr;
    // The two capsules are independent exports, so a consumer may import or drop either one
    // without affecting the other.
    PyObject *schema = schema_capsule(table_of(op));
    if (!schema) return nullptr;
    PyObject *array = array_capsule(table_of(op));
    if (!array) {
        Py_DECREF(schema);
        return nullptr;
    }
    PyObject *pair = PyTuple_Pack(2, schema, array);
    // PyTuple_Pack takes its own references, so these are dropped whether it worked or not. If it
    // failed, this destroys both capsules, whose destructors release the exports.
    Py_DECREF(schema);
    Py_DECREF(array);
    return pair;
}

static PyObject *arrow_table_stream(PyObject *op, PyObject *args, PyObject *kwds) {
    PyObject *requested = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O:__arrow_c_stream__",
                                     (char **)requested_keywords, &requested))
        return nullptr;
    return stream_capsule(table_of(op));
}

static PyObject *arrow_table_get_num_rows(PyObject *op, void *) {
    return PyLong_FromLongLong(table_of(op)->rows);
}

static PyObject *arrow_table_get_num_columns(PyObject *op, void *) {
    return PyLong_FromUnsignedLong(table_of(op)->count);
}

static PyObject *arrow_table_get_column_names(PyObject *op, void *) {
    const ExportTable *t = table_of(op);
    PyObject *list = PyList_New((Py_ssize_t)t->count);
    if (!list) return nullptr;
    for (uint32_t j = 0; j < t->count; j++) {
        PyObject *s = PyUnicode_FromString(t->columns[j].name);
        if (!s) {
            Py_DECREF(list);
            return nullptr;
        }
        // The list takes over the reference to s. After an earlier failure the remaining slots are
        // still null, which the list's deallocation accepts.
        PyList_SET_ITEM(list, (Py_ssize_t)j, s);
    }
    return list;
}

// Through the stream rather than pyarrow.table(), which imports pandas when
// it is installed (to ask whether its argument is a DataFrame): a quarter
// of a second that reading a sheet has no need of.
static PyObject *arrow_table_to_pyarrow(PyObject *op, PyObject *) {
    PyObject *pa = PyImport_ImportModule("pyarrow");
    if (!pa) return nullptr;
    PyObject *cls = PyObject_GetAttrString(pa, "RecordBatchReader");
    Py_DECREF(pa);
    if (!cls) return nullptr;
    // from_stream calls back into __arrow_c_stream__ on this object, so the reader gets a stream
    // with its own table reference.
    PyObject *reader = PyObject_CallMethod(cls, "from_stream", "O", op);
    Py_DECREF(cls);
    if (!reader) return nullptr;
    // Reads until the end of the stream, here one batch. The resulting table keeps that batch, and
    // through it the borrowed buffers, alive after the reader is dropped.
    PyObject *table = PyObject_CallMethod(reader, "read_all", nullptr);
    Py_DECREF(reader);
    return table;
}

static PyObject *arrow_table_alive(PyObject *, PyObject *) {
    return PyLong_FromLong(tables_alive.load(std::memory_order_relaxed));
}

// The functions that take keywords have three parameters, so they are cast through a generic
// function pointer to fit the PyCFunction field.
static PyMethodDef arrow_table_methods[] = {
    {"to_pyarrow", arrow_table_to_pyarrow, METH_NOARGS,
     "to_pyarrow($self, /)\n--\n\nThe columns as a pyarrow.Table, without a copy (needs "
     "pyarrow)."},
    {"_alive", arrow_table_alive, METH_NOARGS | METH_STATIC,
     "_alive()\n--\n\nHow many built tables are not yet freed (held by a table object or by "
     "an export not yet released)."},
    {"__arrow_c_schema__", arrow_table_schema, METH_NOARGS,
     "__arrow_c_schema__($self, /)\n--\n\nThe schema (a struct of the columns) as an "
     "\"arrow_schema\" capsule."},
    {"__arrow_c_array__", (PyCFunction)(void (*)(void))arrow_table_array,
     METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_array__($self, /, requested_schema=None)\n--\n\nThe rows as one struct array: "
     "a pair of \"arrow_schema\" and \"arrow_array\" capsules."},
    {"__arrow_c_stream__", (PyCFunction)(void (*)(void))arrow_table_stream,
     METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_stream__($self, /, requested_schema=None)\n--\n\nThe rows as a stream of one "
     "batch, an \"arrow_array_stream\" capsule."},
    {nullptr, nullptr, 0, nullptr},
};

static PyGetSetDef arrow_table_getset[] = {
    {"num_rows", arrow_table_get_num_rows, nullptr, "Number of rows.", nullptr},
    {"num_columns", arrow_table_get_num_columns, nullptr, "Number of columns.", nullptr},
    {"column_names", arrow_table_get_column_names, nullptr, "The names of the columns.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Python code can't instantiate the type, so objects come from arrow_table_wrap, which sets the
// table pointer that the methods use unchecked.
PyTypeObject ArrowTableType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.ArrowTable",
    .tp_basicsize = sizeof(ArrowTableObject),
    .tp_itemsize = 0,
    .tp_dealloc = arrow_table_dealloc,
    .tp_repr = arrow_table_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_doc = "Columns of a sheet in Arrow memory, from Worksheet.to_arrow() or read_arrow(). "
              "pyarrow.table(t), polars.DataFrame(t) and pandas.DataFrame.from_arrow(t) take "
              "them through the Arrow PyCapsule interface without a copy.",
    .tp_methods = arrow_table_methods,
    .tp_getset = arrow_table_getset,
};

// Takes over the caller's reference instead of adding one, and drops it if the object can't be
// made. Either way the caller must not unref t afterwards.
PyObject *arrow_table_wrap(ExportTable *t) {
    ArrowTableObject *obj = PyObject_New(ArrowTableObject, &ArrowTableType);
    if (!obj) {
        export_table_unref(t);
        return nullptr;
    }
    obj->table = t;
    return (PyObject *)obj;
}
