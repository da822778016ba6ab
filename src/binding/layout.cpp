// Page setup, page margins, print options and the two protection objects,
// and the worksheet and workbook attributes that connect them to the model.
#include "objects.h"
#include "value_attrs.h"
#include "../support/password.h"

struct PageSetupObject {
    PyObject_HEAD
    char *orientation;
    int32_t paper_size;
    int32_t scale;
    int32_t fit_to_width;
    int32_t fit_to_height;
    int32_t fit_to_page;
};

struct PageMarginsObject {
    PyObject_HEAD
    double left;
    double right;
    double top;
    double bottom;
    double header;
    double footer;
};

struct PrintOptionsObject {
    PyObject_HEAD
    int32_t grid_lines;
    int32_t headings;
    int32_t horizontal_centered;
    int32_t vertical_centered;
};

enum {
    SP_SHEET, SP_OBJECTS, SP_SCENARIOS, SP_FORMAT_CELLS, SP_FORMAT_COLUMNS, SP_FORMAT_ROWS,
    SP_INSERT_COLUMNS, SP_INSERT_ROWS, SP_INSERT_HYPERLINKS, SP_DELETE_COLUMNS, SP_DELETE_ROWS,
    SP_SELECT_LOCKED, SP_SORT, SP_AUTO_FILTER, SP_PIVOT_TABLES, SP_SELECT_UNLOCKED, SP_FLAGS
};

struct SheetProtectionObject {
    PyObject_HEAD
    char *password;  // the legacy hash, never the password itself
    char *algorithm_name;
    char *hash_value;
    char *salt_value;
    int32_t spin_count;
    int32_t flags[SP_FLAGS];  // sheet .. select_unlocked, as 0 or 1
};

struct WorkbookProtectionObject {
    PyObject_HEAD
    char *workbook_password;  // legacy hash
    char *algorithm_name;
    char *hash_value;
    char *salt_value;
    int32_t spin_count;
    char *revisions_password;  // legacy hash
    int32_t lock_structure;
    int32_t lock_windows;
    // The workbook this object was read from and writes through to; null
    // for objects made by Python code and once the workbook dropped it.
    WorkbookModel *link;
};

static const char *const SHEET_FLAG_NAMES[SP_FLAGS] = {
    "sheet", "objects", "scenarios", "format_cells", "format_columns", "format_rows",
    "insert_columns", "insert_rows", "insert_hyperlinks", "delete_columns", "delete_rows",
    "select_locked", "sort", "auto_filter", "pivot_tables", "select_unlocked",
};

// The model's flags in the order of SheetProtectionObject::flags.
static uint8_t *sheet_record_flag(SheetProtectionRecord *r, int i) {
    uint8_t *const fields[SP_FLAGS] = {
        &r->sheet, &r->objects, &r->scenarios, &r->format_cells, &r->format_columns,
        &r->format_rows, &r->insert_columns, &r->insert_rows, &r->insert_hyperlinks,
        &r->delete_columns, &r->delete_rows, &r->select_locked, &r->sort, &r->auto_filter,
        &r->pivot_tables, &r->select_unlocked,
    };
    return fields[i];
}

// Copies of up to five texts, all or nothing: 0, or -1 with nothing allocated.
static int copy_texts(char **out, const char *const *in, int n) {
    for (int i = 0; i < n; i++) {
        out[i] = nullptr;
        if (in[i] && !(out[i] = text_copy(in[i]))) {
            for (int j = 0; j < i; j++) {
                free(out[j]);
                out[j] = nullptr;
            }
            return -1;
        }
    }
    return 0;
}

static void replace_texts(char **const *slots, char **copies, int n) {
    for (int i = 0; i < n; i++) {
        free(*slots[i]);
        *slots[i] = copies[i];
    }
}

// ---------------------------------------------------------------- PageSetup

static PyObject *page_setup_new(PyTypeObject *type, PyObject *, PyObject *) {
    return type->tp_alloc(type, 0);
}

static void page_setup_dealloc(PyObject *op) {
    free(((PageSetupObject *)op)->orientation);
    Py_TYPE(op)->tp_free(op);
}

static int page_setup_init(PyObject *op, PyObject *args, PyObject *kwds) {
    PageSetupObject *self = (PageSetupObject *)op;
    static const char *kwlist[] = {"orientation", "paper_size", "scale", "fit_to_width",
                                   "fit_to_height", "fit_to_page", nullptr};
    const char *orientation = nullptr;
    int paper_size = 0, scale = 0, fit_to_width = 0, fit_to_height = 0, fit_to_page = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|ziiiii", (char **)kwlist, &orientation,
                                     &paper_size, &scale, &fit_to_width, &fit_to_height,
                                     &fit_to_page))
        return -1;
    if (text_replace(&self->orientation, orientation) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    self->paper_size = paper_size;
    self->scale = scale;
    self->fit_to_width = fit_to_width;
    self->fit_to_height = fit_to_height;
    self->fit_to_page = fit_to_page != 0;
    return 0;
}

static TextAttr PAGE_ORIENTATION = {offsetof(PageSetupObject, orientation),
                                    "orientation must be a string or None"};

static PyGetSetDef page_setup_getset[] = {
    {"orientation", attr_get_text, attr_set_text, nullptr, &PAGE_ORIENTATION},
    {"paper_size", attr_get_i32, attr_set_i32, nullptr, ATTR_OFFSET(PageSetupObject, paper_size)},
    {"scale", attr_get_i32, attr_set_i32, nullptr, ATTR_OFFSET(PageSetupObject, scale)},
    {"fit_to_width", attr_get_i32, attr_set_i32, nullptr,
     ATTR_OFFSET(PageSetupObject, fit_to_width)},
    {"fit_to_height", attr_get_i32, attr_set_i32, nullptr,
     ATTR_OFFSET(PageSetupObject, fit_to_height)},
    {"fit_to_page", attr_get_flag_i32, attr_set_flag_i32, nullptr,
     ATTR_OFFSET(PageSetupObject, fit_to_page)},
    {nullptr},
};

PyTypeObject PageSetupType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.PageSetup",
    .tp_basicsize = sizeof(PageSetupObject),
    .tp_dealloc = page_setup_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_getset = page_setup_getset,
    .tp_init = page_setup_init,
    .tp_new = page_setup_new,
};

// ---------------------------------------------------------------- PageMargins

static void margins_defaults(PageMarginsObject *m) {
    m->left = m->right = 0.7;
    m->top = m->bottom = 0.75;
    m->header = m->footer = 0.3;
}

static PyObject *margins_new(PyTypeObject *type, PyObject *, PyObject *) {
    PageMarginsObject *self = (PageMarginsObject *)type->tp_alloc(type, 0);
    if (self) margins_defaults(self);
    return (PyObject *)self;
}

static void plain_dealloc(PyObject *op) {
    Py_TYPE(op)->tp_free(op);
}

static int margins_init(PyObject *op, PyObject *args, PyObject *kwds) {
    PageMarginsObject *m = (PageMarginsObject *)op;
    static const char *kwlist[] = {"left", "right", "top", "bottom", "header", "footer", nullptr};
    PageMarginsObject v;
    margins_defaults(&v);
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|dddddd", (char **)kwlist, &v.left, &v.right,
                                     &v.top, &v.bottom, &v.header, &v.footer))
        return -1;
    m->left = v.left;
    m->right = v.right;
    m->top = v.top;
    m->bottom = v.bottom;
    m->header = v.header;
    m->footer = v.footer;
    return 0;
}

static PyGetSetDef margins_getset[] = {
    {"left", attr_get_double, attr_set_double, nullptr, ATTR_OFFSET(PageMarginsObject, left)},
    {"right", attr_get_double, attr_set_double, nullptr, ATTR_OFFSET(PageMarginsObject, right)},
    {"top", attr_get_double, attr_set_double, nullptr, ATTR_OFFSET(PageMarginsObject, top)},
    {"bottom", attr_get_double, attr_set_double, nullptr, ATTR_OFFSET(PageMarginsObject, bottom)},
    {"header", attr_get_double, attr_set_double, nullptr, ATTR_OFFSET(PageMarginsObject, header)},
    {"footer", attr_get_double, attr_set_double, nullptr, ATTR_OFFSET(PageMarginsObject, footer)},
    {nullptr},
};

PyTypeObject PageMarginsType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.PageMargins",
    .tp_basicsize = sizeof(PageMarginsObject),
    .tp_dealloc = plain_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_getset = margins_getset,
    .tp_init = margins_init,
    .tp_new = margins_new,
};

// ---------------------------------------------------------------- PrintOptions

static PyObject *print_options_new(PyTypeObject *type, PyObject *, PyObject *) {
    return type->tp_alloc(type, 0);
}

static int print_options_init(PyObject *op, PyObject *args, PyObject *kwds) {
    PrintOptionsObject *p = (PrintOptionsObject *)op;
    static const char *kwlist[] = {"grid_lines", "headings", "horizontal_centered",
                                   "vertical_centered", nullptr};
    int grid = 0, headings = 0, hc = 0, vc = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|iiii", (char **)kwlist, &grid, &headings, &hc,
                                     &vc))
        return -1;
    p->grid_lines = grid != 0;
    p->headings = headings != 0;
    p->horizontal_centered = hc != 0;
    p->vertical_centered = vc != 0;
    return 0;
}

static PyGetSetDef print_options_getset[] = {
    {"grid_lines", attr_get_flag_i32, attr_set_flag_i32, nullptr,
     ATTR_OFFSET(PrintOptionsObject, grid_lines)},
    {"headings", attr_get_flag_i32, attr_set_flag_i32, nullptr,
     ATTR_OFFSET(PrintOptionsObject, headings)},
    {"horizontal_centered", attr_get_flag_i32, attr_set_flag_i32, nullptr,
     ATTR_OFFSET(PrintOptionsObject, horizontal_centered)},
    {"vertical_centered", attr_get_flag_i32, attr_set_flag_i32, nullptr,
     ATTR_OFFSET(PrintOptionsObject, vertical_centered)},
    {nullptr},
};

PyTypeObject PrintOptionsType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.PrintOptions",
    .tp_basicsize = sizeof(PrintOptionsObject),
    .tp_dealloc = plain_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_getset = print_options_getset,
    .tp_init = print_options_init,
    .tp_new = print_options_new,
};

// ---------------------------------------------------------------- SheetProtection

// The five hash outputs of one password; all absent for an empty one.
struct PasswordHash {
    char *texts[4];  // legacy hash, algorithm name, hash value, salt value
    int32_t spin_count;
};

// 0, or -1 with an exception set (MemoryError, or OSError when the system
// gives no random salt) and nothing allocated.
static int password_hash(const char *password, PasswordHash *out) {
    memset(out, 0, sizeof *out);
    int spin = 0;
    ErrorInfo err = {};
    if (protection_hash_password(password, &out->texts[0], &out->texts[1], &out->texts[2],
                                 &out->texts[3], &spin, &err) < 0) {
        if (err.kind == ERROR_MEMORY || !err.message) PyErr_NoMemory();
        else PyErr_SetString(PyExc_OSError, err.message);
        error_clear(&err);
        return -1;
    }
    out->spin_count = spin;
    return 0;
}

static PyObject *sheet_protection_alloc(PyTypeObject *type) {
    SheetProtectionObject *self = (SheetProtectionObject *)type->tp_alloc(type, 0);
    if (self) self->flags[SP_SHEET] = 1;
    return (PyObject *)self;
}

static PyObject *sheet_protection_new(PyTypeObject *type, PyObject *, PyObject *) {
    return sheet_protection_alloc(type);
}

static void sheet_protection_dealloc(PyObject *op) {
    SheetProtectionObject *self = (SheetProtectionObject *)op;
    free(self->password);
    free(self->algorithm_name);
    free(self->hash_value);
    free(self->salt_value);
    Py_TYPE(op)->tp_free(op);
}

static void sheet_protection_store_hash(SheetProtectionObject *self, PasswordHash *h) {
    char **const slots[4] = {&self->password, &self->algorithm_name, &self->hash_value,
                             &self->salt_value};
    replace_texts(slots, h->texts, 4);
    self->spin_count = h->spin_count;
}

static int sheet_protection_init(PyObject *op, PyObject *args, PyObject *kwds) {
    SheetProtectionObject *self = (SheetProtectionObject *)op;
    static const char *kwlist[] = {
        "sheet", "password", "objects", "scenarios", "format_cells", "format_columns",
        "format_rows", "insert_columns", "insert_rows", "insert_hyperlinks", "delete_columns",
        "delete_rows", "select_locked", "sort", "auto_filter", "pivot_tables", "select_unlocked",
        "algorithm_name", "hash_value", "salt_value", "spin_count", nullptr};
    int f[SP_FLAGS] = {1};
    const char *password = nullptr, *algorithm = nullptr, *hash = nullptr, *salt = nullptr;
    int spin = 0;
    if (!PyArg_ParseTupleAndKeywords(
            args, kwds, "|iziiiiiiiiiiiiiiizzzi", (char **)kwlist, &f[0], &password, &f[1],
            &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], &f[11], &f[12],
            &f[13], &f[14], &f[15], &algorithm, &hash, &salt, &spin))
        return -1;
    PasswordHash h;
    if (password && password[0]) {
        if (password_hash(password, &h) < 0) return -1;
    } else {
        const char *given[4] = {nullptr, algorithm, hash, salt};
        if (copy_texts(h.texts, given, 4) < 0) {
            PyErr_NoMemory();
            return -1;
        }
        h.spin_count = spin;
    }
    sheet_protection_store_hash(self, &h);
    for (int i = 0; i < SP_FLAGS; i++) self->flags[i] = f[i] != 0;
    return 0;
}

static PyObject *sheet_protection_get_password(PyObject *op, void *) {
    return text_or_none(((SheetProtectionObject *)op)->password);
}

static int sheet_protection_set_password(PyObject *op, PyObject *value, void *) {
    if (refuse_delete(value) < 0) return -1;
    const char *password = nullptr;
    if (value != Py_None) {
        if (!PyUnicode_Check(value)) {
            PyErr_SetString(PyExc_TypeError, "password must be a string or None");
            return -1;
        }
        if (!(password = text_from_str(value))) return -1;
    }
    PasswordHash h;
    if (password_hash(password, &h) < 0) return -1;
    sheet_protection_store_hash((SheetProtectionObject *)op, &h);
    return 0;
}

static PyObject *sheet_protection_get_flag(PyObject *op, void *closure) {
    return PyBool_FromLong(((SheetProtectionObject *)op)->flags[(intptr_t)closure]);
}

static int sheet_protection_set_flag(PyObject *op, PyObject *value, void *closure) {
    if (refuse_delete(value) < 0) return -1;
    int truth = PyObject_IsTrue(value);
    if (truth < 0) return -1;
    ((SheetProtectionObject *)op)->flags[(intptr_t)closure] = truth;
    return 0;
}

static TextAttr SP_ALGORITHM = {offsetof(SheetProtectionObject, algorithm_name),
                                "algorithm_name must be a string or None"};
static TextAttr SP_HASH = {offsetof(SheetProtectionObject, hash_value),
                           "hash_value must be a string or None"};
static TextAttr SP_SALT = {offsetof(SheetProtectionObject, salt_value),
                           "salt_value must be a string or None"};

#define SP_FLAG_ENTRY(i) \
    {SHEET_FLAG_NAMES[i], sheet_protection_get_flag, sheet_protection_set_flag, nullptr, (void *)(i)}

static PyGetSetDef sheet_protection_getset[] = {
    {"password", sheet_protection_get_password, sheet_protection_set_password, nullptr, nullptr},
    {"algorithm_name", attr_get_text, attr_set_text, nullptr, &SP_ALGORITHM},
    {"hash_value", attr_get_text, attr_set_text, nullptr, &SP_HASH},
    {"salt_value", attr_get_text, attr_set_text, nullptr, &SP_SALT},
    {"spin_count", attr_get_i32, attr_set_i32, nullptr,
     ATTR_OFFSET(SheetProtectionObject, spin_count)},
    SP_FLAG_ENTRY(SP_SHEET), SP_FLAG_ENTRY(SP_OBJECTS), SP_FLAG_ENTRY(SP_SCENARIOS),
    SP_FLAG_ENTRY(SP_FORMAT_CELLS), SP_FLAG_ENTRY(SP_FORMAT_COLUMNS),
    SP_FLAG_ENTRY(SP_FORMAT_ROWS), SP_FLAG_ENTRY(SP_INSERT_COLUMNS),
    SP_FLAG_ENTRY(SP_INSERT_ROWS), SP_FLAG_ENTRY(SP_INSERT_HYPERLINKS),
    SP_FLAG_ENTRY(SP_DELETE_COLUMNS), SP_FLAG_ENTRY(SP_DELETE_ROWS),
    SP_FLAG_ENTRY(SP_SELECT_LOCKED), SP_FLAG_ENTRY(SP_SORT), SP_FLAG_ENTRY(SP_AUTO_FILTER),
    SP_FLAG_ENTRY(SP_PIVOT_TABLES), SP_FLAG_ENTRY(SP_SELECT_UNLOCKED),
    {nullptr},
};

PyTypeObject SheetProtectionType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.SheetProtection",
    .tp_basicsize = sizeof(SheetProtectionObject),
    .tp_dealloc = sheet_protection_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_getset = sheet_protection_getset,
    .tp_init = sheet_protection_init,
    .tp_new = sheet_protection_new,
};

// ---------------------------------------------------------------- WorkbookProtection

static PyObject *workbook_protection_new(PyTypeObject *type, PyObject *, PyObject *) {
    return type->tp_alloc(type, 0);
}

static void workbook_protection_dealloc(PyObject *op) {
    WorkbookProtectionObject *self = (WorkbookProtectionObject *)op;
    free(self->workbook_password);
    free(self->algorithm_name);
    free(self->hash_value);
    free(self->salt_value);
    free(self->revisions_password);
    Py_TYPE(op)->tp_free(op);
}

static void workbook_protection_store_hash(WorkbookProtectionObject *self, PasswordHash *h) {
    char **const slots[4] = {&self->workbook_password, &self->algorithm_name, &self->hash_value,
                             &self->salt_value};
    replace_texts(slots, h->texts, 4);
    self->spin_count = h->spin_count;
}

// Legacy hash of a non-empty revisions password, or null for an empty one.
static int revisions_hash(const char *password, char **out) {
    *out = nullptr;
    if (!password || !password[0]) return 0;
    if (!(*out = legacy_password_hash(password))) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

static int workbook_protection_init(PyObject *op, PyObject *args, PyObject *kwds) {
    WorkbookProtectionObject *self = (WorkbookProtectionObject *)op;
    static const char *kwlist[] = {"lock_structure", "lock_windows", "workbook_password",
                                   "revisions_password", "algorithm_name", "hash_value",
                                   "salt_value", "spin_count", nullptr};
    int lock_structure = 0, lock_windows = 0, spin = 0;
    const char *password = nullptr, *revisions = nullptr, *algorithm = nullptr, *hash = nullptr,
               *salt = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|iizzzzzi", (char **)kwlist, &lock_structure,
                                     &lock_windows, &password, &revisions, &algorithm, &hash,
                                     &salt, &spin))
        return -1;
    PasswordHash h;
    if (password && password[0]) {
        if (password_hash(password, &h) < 0) return -1;
    } else {
        const char *given[4] = {nullptr, algorithm, hash, salt};
        if (copy_texts(h.texts, given, 4) < 0) {
            PyErr_NoMemory();
            return -1;
        }
        h.spin_count = spin;
    }
    char *revisions_text;
    if (revisions_hash(revisions, &revisions_text) < 0) {
        for (char *t : h.texts) free(t);
        return -1;
    }
    workbook_protection_store_hash(self, &h);
    free(self->revisions_password);
    self->revisions_password = revisions_text;
    self->lock_structure = lock_structure != 0;
    self->lock_windows = lock_windows != 0;
    return 0;
}

// Copies the whole object into the workbook it was read from, if it still is
// linked; any such change marks the workbook protected.
static int workbook_protection_sync(WorkbookProtectionObject *self) {
    WorkbookModel *model = self->link;
    if (!model) return 0;
    const char *texts[5] = {self->workbook_password, self->algorithm_name, self->hash_value,
                            self->salt_value, self->revisions_password};
    char *copies[5];
    if (copy_texts(copies, texts, 5) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    WorkbookProtectionRecord *r = &model->protection;
    char **const slots[5] = {&r->workbook_password, &r->algorithm_name, &r->hash_value,
                             &r->salt_value, &r->revisions_password};
    replace_texts(slots, copies, 5);
    r->spin_count = self->spin_count;
    r->lock_structure = (uint8_t)self->lock_structure;
    r->lock_windows = (uint8_t)self->lock_windows;
    r->has_workbook_protection = 1;
    return 0;
}

// A linked object must not change the model while a save of it runs.
static int workbook_protection_writable(WorkbookProtectionObject *self) {
    return self->link ? model_check_idle(self->link) : 0;
}

static int workbook_protection_set_lock(PyObject *op, PyObject *value, void *closure) {
    WorkbookProtectionObject *self = (WorkbookProtectionObject *)op;
    if (refuse_delete(value) < 0) return -1;
    int truth = PyObject_IsTrue(value);
    if (truth < 0) return -1;
    // Checked after __bool__ ran: it may have let another thread begin a save.
    if (workbook_protection_writable(self) < 0) return -1;
    *attr_field<int32_t>(op, closure) = truth;
    return workbook_protection_sync(self);
}

// None, "" or deletion give null; a str its UTF-8 text; anything else the
// interpreter's own conversion error.
static int optional_password(PyObject *value, const char **out) {
    *out = nullptr;
    if (!value || value == Py_None) return 0;
    if (!PyUnicode_Check(value)) {
        PyUnicode_AsUTF8(value);  // raises the conversion TypeError
        return -1;
    }
    return (*out = text_from_str(value)) ? 0 : -1;
}

static int workbook_protection_set_password(PyObject *op, PyObject *value, void *) {
    WorkbookProtectionObject *self = (WorkbookProtectionObject *)op;
    if (workbook_protection_writable(self) < 0) return -1;
    const char *password;
    if (optional_password(value, &password) < 0) return -1;
    PasswordHash h;
    if (password_hash(password, &h) < 0) return -1;
    workbook_protection_store_hash(self, &h);
    return workbook_protection_sync(self);
}

static int workbook_protection_set_revisions(PyObject *op, PyObject *value, void *) {
    WorkbookProtectionObject *self = (WorkbookProtectionObject *)op;
    if (workbook_protection_writable(self) < 0) return -1;
    const char *password;
    if (optional_password(value, &password) < 0) return -1;
    char *hash;
    if (revisions_hash(password, &hash) < 0) return -1;
    free(self->revisions_password);
    self->revisions_password = hash;
    return workbook_protection_sync(self);
}

static TextAttr WP_PASSWORD = {offsetof(WorkbookProtectionObject, workbook_password), ""};
static TextAttr WP_REVISIONS = {offsetof(WorkbookProtectionObject, revisions_password), ""};
static TextAttr WP_ALGORITHM = {offsetof(WorkbookProtectionObject, algorithm_name), ""};
static TextAttr WP_HASH = {offsetof(WorkbookProtectionObject, hash_value), ""};
static TextAttr WP_SALT = {offsetof(WorkbookProtectionObject, salt_value), ""};

static PyGetSetDef workbook_protection_getset[] = {
    {"lock_structure", attr_get_flag_i32, workbook_protection_set_lock, nullptr,
     ATTR_OFFSET(WorkbookProtectionObject, lock_structure)},
    {"lock_windows", attr_get_flag_i32, workbook_protection_set_lock, nullptr,
     ATTR_OFFSET(WorkbookProtectionObject, lock_windows)},
    {"workbook_password", attr_get_text, workbook_protection_set_password, nullptr, &WP_PASSWORD},
    {"revisions_password", attr_get_text, workbook_protection_set_revisions, nullptr,
     &WP_REVISIONS},
    {"algorithm_name", attr_get_text, nullptr, nullptr, &WP_ALGORITHM},
    {"hash_value", attr_get_text, nullptr, nullptr, &WP_HASH},
    {"salt_value", attr_get_text, nullptr, nullptr, &WP_SALT},
    {"spin_count", attr_get_i32, nullptr, nullptr,
     ATTR_OFFSET(WorkbookProtectionObject, spin_count)},
    {nullptr},
};

PyTypeObject WorkbookProtectionType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.WorkbookProtection",
    .tp_basicsize = sizeof(WorkbookProtectionObject),
    .tp_dealloc = workbook_protection_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_getset = workbook_protection_getset,
    .tp_init = workbook_protection_init,
    .tp_new = workbook_protection_new,
};

void workbook_protection_unlink(PyObject *protection_obj) {
    if (protection_obj && PyObject_TypeCheck(protection_obj, &WorkbookProtectionType))
        ((WorkbookProtectionObject *)protection_obj)->link = nullptr;
}

// ---------------------------------------------------------------- Worksheet attributes

static WorksheetObject *worksheet_entry(PyObject *self) {
    WorksheetObject *ws = (WorksheetObject *)self;
    return model_check_idle(ws->model) < 0 ? nullptr : ws;
}

PyObject *worksheet_get_page_setup(PyObject *self, void *) {
    WorksheetObject *ws = worksheet_entry(self);
    if (!ws) return nullptr;
    const PageSetupRecord *p = &ws->sheet->page;
    PageSetupObject *obj = (PageSetupObject *)PageSetupType.tp_alloc(&PageSetupType, 0);
    if (!obj) return nullptr;
    if (p->orientation && !(obj->orientation = text_copy(p->orientation))) {
        Py_DECREF(obj);
        return PyErr_NoMemory();
    }
    obj->paper_size = p->paper_size;
    obj->scale = p->scale;
    obj->fit_to_width = p->fit_to_width;
    obj->fit_to_height = p->fit_to_height;
    obj->fit_to_page = p->fit_to_page;
    return (PyObject *)obj;
}

int worksheet_set_page_setup(PyObject *self, PyObject *value, void *) {
    WorksheetObject *ws = worksheet_entry(self);
    if (!ws) return -1;
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "Cannot delete page_setup");
        return -1;
    }
    if (!PyObject_TypeCheck(value, &PageSetupType)) {
        PyErr_SetString(PyExc_TypeError, "page_setup must be a PageSetup object");
        return -1;
    }
    const PageSetupObject *obj = (const PageSetupObject *)value;
    PageSetupRecord *p = &ws->sheet->page;
    if (text_replace(&p->orientation, obj->orientation) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    p->paper_size = obj->paper_size;
    p->scale = obj->scale;
    p->fit_to_width = obj->fit_to_width;
    p->fit_to_height = obj->fit_to_height;
    p->fit_to_page = obj->fit_to_page != 0;
    p->has_page_setup = 1;
    return 0;
}

PyObject *worksheet_get_page_margins(PyObject *self, void *) {
    WorksheetObject *ws = worksheet_entry(self);
    if (!ws) return nullptr;
    const PageSetupRecord *p = &ws->sheet->page;
    PageMarginsObject *m = (PageMarginsObject *)PageMarginsType.tp_alloc(&PageMarginsType, 0);
    if (!m) return nullptr;
    m->left = p->margin_left;
    m->right = p->margin_right;
    m->top = p->margin_top;
    m->bottom = p->margin_bottom;
    m->header = p->margin_header;
    m->footer = p->margin_footer;
    return (PyObject *)m;
}

int worksheet_set_page_margins(PyObject *self, PyObject *value, void *) {
    WorksheetObject *ws = worksheet_entry(self);
    if (!ws) return -1;
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "Cannot delete page_margins");
        return -1;
    }
    if (!PyObject_TypeCheck(value, &PageMarginsType)) {
        PyErr_SetString(PyExc_TypeError, "page_margins must be a PageMargins object");
        return -1;
    }
    const PageMarginsObject *m = (const PageMarginsObject *)value;
    PageSetupRecord *p = &ws->sheet->page;
    p->margin_left = m->left;
    p->margin_right = m->right;
    p->margin_top = m->top;
    p->margin_bottom = m->bottom;
    p->margin_header = m->header;
    p->margin_footer = m->footer;
    p->has_page_margins = 1;
    return 0;
}

PyObject *worksheet_get_print_options(PyObject *self, void *) {
    WorksheetObject *ws = worksheet_entry(self);
    if (!ws) return nullptr;
    const PageSetupRecord *p = &ws->sheet->page;
    PrintOptionsObject *o = (PrintOptionsObject *)PrintOptionsType.tp_alloc(&PrintOptionsType, 0);
    if (!o) return nullptr;
    o->grid_lines = p->print_grid_lines;
    o->headings = p->print_headings;
    o->horizontal_centered = p->print_horizontal_centered;
    o->vertical_centered = p->print_vertical_centered;
    return (PyObject *)o;
}

int worksheet_set_print_options(PyObject *self, PyObject *value, void *) {
    WorksheetObject *ws = worksheet_entry(self);
    if (!ws) return -1;
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "Cannot delete print_options");
        return -1;
    }
    if (!PyObject_TypeCheck(value, &PrintOptionsType)) {
        PyErr_SetString(PyExc_TypeError, "print_options must be a PrintOptions object");
        return -1;
    }
    const PrintOptionsObject *o = (const PrintOptionsObject *)value;
    PageSetupRecord *p = &ws->sheet->page;
    p->print_grid_lines = o->grid_lines != 0;
    p->print_headings = o->headings != 0;
    p->print_horizontal_centered = o->horizontal_centered != 0;
    p->print_vertical_centered = o->vertical_centered != 0;
    p->has_print_options = 1;
    return 0;
}

PyObject *worksheet_get_protection(PyObject *self, void *) {
    WorksheetObject *ws = worksheet_entry(self);
    if (!ws) return nullptr;
    if (!ws->protection_obj) {
        SheetProtectionRecord *r = &ws->sheet->protection;
        SheetProtectionObject *obj =
            (SheetProtectionObject *)sheet_protection_alloc(&SheetProtectionType);
        if (!obj) return nullptr;
        const char *texts[4] = {r->password, r->algorithm_name, r->hash_value, r->salt_value};
        PasswordHash h;
        if (copy_texts(h.texts, texts, 4) < 0) {
            Py_DECREF(obj);
            return PyErr_NoMemory();
        }
        h.spin_count = r->spin_count;
        sheet_protection_store_hash(obj, &h);
        for (int i = 0; i < SP_FLAGS; i++) obj->flags[i] = *sheet_record_flag(r, i) != 0;
        ws->protection_obj = (PyObject *)obj;
    }
    return Py_NewRef(ws->protection_obj);
}

int worksheet_set_protection(PyObject *self, PyObject *value, void *) {
    WorksheetObject *ws = worksheet_entry(self);
    if (!ws) return -1;
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "Cannot delete protection");
        return -1;
    }
    SheetProtectionRecord *r = &ws->sheet->protection;
    if (value == Py_None) {
        Py_CLEAR(ws->protection_obj);
        sheet_protection_release(r);
        r->password = r->algorithm_name = r->hash_value = r->salt_value = nullptr;
        r->spin_count = 0;
        for (int i = 0; i < SP_FLAGS; i++) *sheet_record_flag(r, i) = 0;
        r->has_sheet_protection = 0;
        return 0;
    }
    if (!PyObject_TypeCheck(value, &SheetProtectionType)) {
        PyErr_SetString(PyExc_TypeError, "protection must be a SheetProtection object or None");
        return -1;
    }
    const SheetProtectionObject *obj = (const SheetProtectionObject *)value;
    const char *texts[4] = {obj->password, obj->algorithm_name, obj->hash_value, obj->salt_value};
    char *copies[4];
    if (copy_texts(copies, texts, 4) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    char **const slots[4] = {&r->password, &r->algorithm_name, &r->hash_value, &r->salt_value};
    replace_texts(slots, copies, 4);
    r->spin_count = obj->spin_count;
    for (int i = 0; i < SP_FLAGS; i++) *sheet_record_flag(r, i) = obj->flags[i] != 0;
    r->has_sheet_protection = 1;
    Py_XSETREF(ws->protection_obj, Py_NewRef(value));
    return 0;
}

// ---------------------------------------------------------------- Workbook attribute

PyObject *workbook_get_protection(PyObject *self, void *) {
    WorkbookObject *wb = (WorkbookObject *)self;
    if (model_check_idle(wb->model) < 0) return nullptr;
    if (!wb->protection_obj) {
        const WorkbookProtectionRecord *r = &wb->model->protection;
        WorkbookProtectionObject *obj = (WorkbookProtectionObject *)WorkbookProtectionType.tp_alloc(
            &WorkbookProtectionType, 0);
        if (!obj) return nullptr;
        const char *texts[5] = {r->workbook_password, r->algorithm_name, r->hash_value,
                                r->salt_value, r->revisions_password};
        char *copies[5];
        if (copy_texts(copies, texts, 5) < 0) {
            Py_DECREF(obj);
            return PyErr_NoMemory();
        }
        char **const slots[5] = {&obj->workbook_password, &obj->algorithm_name, &obj->hash_value,
                                 &obj->salt_value, &obj->revisions_password};
        replace_texts(slots, copies, 5);
        obj->spin_count = r->spin_count;
        obj->lock_structure = r->lock_structure;
        obj->lock_windows = r->lock_windows;
        obj->link = wb->model;
        wb->protection_obj = (PyObject *)obj;
    }
    return Py_NewRef(wb->protection_obj);
}

int workbook_set_protection(PyObject *self, PyObject *value, void *) {
    WorkbookObject *wb = (WorkbookObject *)self;
    if (model_check_idle(wb->model) < 0) return -1;
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "Cannot delete protection");
        return -1;
    }
    if (wb->protection_obj) {
        workbook_protection_unlink(wb->protection_obj);
        Py_CLEAR(wb->protection_obj);
    }
    WorkbookProtectionRecord *r = &wb->model->protection;
    if (value == Py_None) {
        workbook_protection_release(r);
        r->workbook_password = r->algorithm_name = r->hash_value = r->salt_value = nullptr;
        r->revisions_password = nullptr;
        r->spin_count = 0;
        r->lock_structure = r->lock_windows = 0;
        r->has_workbook_protection = 0;
        return 0;
    }
    if (!PyObject_TypeCheck(value, &WorkbookProtectionType)) {
        PyErr_SetString(PyExc_TypeError, "protection must be a WorkbookProtection object or None");
        return -1;
    }
    const WorkbookProtectionObject *obj = (const WorkbookProtectionObject *)value;
    const char *texts[5] = {obj->workbook_password, obj->algorithm_name, obj->hash_value,
                            obj->salt_value, obj->revisions_password};
    char *copies[5];
    if (copy_texts(copies, texts, 5) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    char **const slots[5] = {&r->workbook_password, &r->algorithm_name, &r->hash_value,
                             &r->salt_value, &r->revisions_password};
    replace_texts(slots, copies, 5);
    r->spin_count = obj->spin_count;
    r->lock_structure = (uint8_t)(obj->lock_structure != 0);
    r->lock_windows = (uint8_t)(obj->lock_windows != 0);
    r->has_workbook_protection = 1;
    return 0;
}
