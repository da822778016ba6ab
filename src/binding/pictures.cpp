// Image, Comment and Chart value objects; the worksheet members that place
// pictures and charts and list them back; the comment of a cell.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include "objects.h"
#include "value_attrs.h"
#include "../support/imagefmt.h"

// ---------------------------------------------------------------- Image

struct ImageObject {
    // The object head has to stay first, since the functions below cast between PyObject and this
    // struct.
    PyObject_HEAD
    uint8_t *data;     // owned, or null
    // Zero whenever data is null; image_drop_bytes and image_take_copy change the two together.
    Py_ssize_t size;
    char *filename;    // the path given, or null for pictures given as bytes
    // Holds seven bytes and the terminating NUL, so writers must cut longer texts.
    char ext[8];       // "png", "jpeg", "gif" or a file extension; may be empty
    // Zero-based position, used by worksheet_add_image for whatever its anchor argument does not
    // name.
    int col;
    int row;
    int width;         // pixels; 0 = natural size
    int height;
    int col_offset;    // EMU
    int row_offset;
};

// tp_alloc zero-fills the object, so one whose constructor never ran or failed early still has
// null pointers that image_dealloc can free.
static PyObject *image_new(PyTypeObject *type, PyObject *, PyObject *) {
    return type->tp_alloc(type, 0);
}

static void image_dealloc(PyObject *op) {
    ImageObject *self = (ImageObject *)op;
    free(self->data);
    free(self->filename);
    Py_TYPE(op)->tp_free(op);
}

// Leaves the object in the same state as a fresh one as far as the bytes go, so it may be called
// repeatedly.
static void image_drop_bytes(ImageObject *self) {
    free(self->data);
    self->data = nullptr;
    self->size = 0;
}

// Overwrites the data pointer without freeing it, so the object must hold no bytes on entry. Empty
// input succeeds and leaves data null; the caller decides whether that is acceptable.
static int image_take_copy(ImageObject *self, const void *bytes, Py_ssize_t n) {
    if (n <= 0) return 0;
    uint8_t *copy = (uint8_t *)malloc((size_t)n);
    if (!copy) {
        PyErr_NoMemory();
        return -1;
    }
    memcpy(copy, bytes, (size_t)n);
    self->data = copy;
    self->size = n;
    return 0;
}

// The extension of the path's last component: "dir.v2/photo" has none.
static void image_ext_from_path(const char *path, char *ext, size_t ext_size) {
    ext[0] = '\0';
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    // Searching from the last separator on keeps a dot in a directory name from being taken for
    // the extension. A name ending in a dot has none either.
    const char *dot = strrchr(base, '.');
    if (!dot || !dot[1]) return;
    image_format_normalise(dot + 1, strlen(dot + 1), ext, ext_size);
}

// A format text into the fixed ext buffer: at most 7 bytes, never ending
// inside a UTF-8 character.
static void image_ext_copy(char ext[8], const char *format) {
    size_t n = strlen(format);
    // The cut steps back while the first dropped byte is a continuation byte. Six ASCII letters
    // followed by a two-byte character make 8 bytes: byte 7 is a continuation, byte 6 is not, so 6
    // bytes are kept.
    if (n > 7) {
        n = 7;
        while (n > 0 && ((unsigned char)format[n] & 0xC0) == 0x80) n--;
    }
    memcpy(ext, format, n);
    ext[n] = '\0';
}

// Replaces the object's bytes with the whole file. The old bytes are dropped only after a complete
// read, and each failure path closes the file, frees the buffer if there is one and sets an
// exception.
static int image_read_file(ImageObject *self, const char *path) {
    FILE *f = fopen(path, "rb");
    // A directory opens for reading here but reports a meaningless length.
    struct stat st;
    // Closing and clearing f sends a directory down the same error path as a file that cannot be
    // opened.
    if (f && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(f);
        f = nullptr;
    }
    if (!f) {
        PyErr_Format(PyExc_IOError, "Cannot open image file: %s", path);
        return -1;
    }
    long length = -1;
    // The length is found by seeking to the end, so a source that cannot seek, such as a pipe, is
    // refused here.
    if (fseek(f, 0, SEEK_END) != 0 || (length = ftell(f)) < 0) {
        fclose(f);
        PyErr_Format(PyExc_IOError, "Cannot seek image file: %s", path);
        return -1;
    }
    // Checked before malloc, whose result for a zero size may be null and would then look like
    // lack of memory.
    if (length < 1) {
        fclose(f);
        PyErr_Format(PyExc_ValueError, "Empty image file: %s", path);
        return -1;
    }
    uint8_t *buf = (uint8_t *)malloc((size_t)length);
    if (!buf) {
        fclose(f);
        PyErr_NoMemory();
        return -1;
    }
    // Stays 0 if the rewind fails, so that case falls into the short-read error below. A file that
    // shrank since it was measured ends there too, while bytes added since then are not read.
    size_t got = 0;
    // Only the local buffer, the FILE and the length are used while unlocked; self is not touched
    // until the lock is back.
    Py_BEGIN_ALLOW_THREADS
    if (fseek(f, 0, SEEK_SET) == 0) got = fread(buf, 1, (size_t)length, f);
    fclose(f);
    Py_END_ALLOW_THREADS
    if (got < (size_t)length) {
        free(buf);
        PyErr_Format(PyExc_IOError, "Failed to read image file: %s", path);
        return -1;
    }
    // Another thread may have run the constructor while the lock was
    // released; its bytes give way to these.
    image_drop_bytes(self);
    // The object now owns the buffer, and image_dealloc or the next image_drop_bytes frees it.
    self->data = buf;
    self->size = (Py_ssize_t)length;
    return 0;
}

// Accepts either a path or a bytes-like object as first argument. A path supplies the filename and
// the extension, and its bytes come from the data argument or from the file. A bytes-like object
// supplies only the bytes, and its format comes from the format argument or is detected. The
// position and size fields are written only once the bytes and format are settled.
static int image_init(PyObject *op, PyObject *args, PyObject *kwds) {
    ImageObject *self = (ImageObject *)op;
    static const char *kwlist[] = {"filename", "data", "col", "row", "width", "height",
                                   "col_offset", "row_offset", "format", nullptr};
    PyObject *source;
    const char *data = nullptr;
    Py_ssize_t data_len = 0;
    int col = 0, row = 0, width = 0, height = 0, col_offset = 0, row_offset = 0;
    const char *format = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|y#iiiiiiz", (char **)kwlist, &source, &data,
                                     &data_len, &col, &row, &width, &height, &col_offset,
                                     &row_offset, &format))
        return -1;
    // Python allows __init__ to be called again on a live object, so what an earlier call stored
    // is released first. A failure after this point leaves the image without its former bytes.
    image_drop_bytes(self);
    free(self->filename);
    self->filename = nullptr;
    self->ext[0] = '\0';

    if (PyUnicode_Check(source)) {
        const char *path = text_from_str(source);
        if (!path) return -1;
        if (!(self->filename = text_copy(path))) {
            PyErr_NoMemory();
            return -1;
        }
        image_ext_from_path(path, self->ext, sizeof self->ext);
        // Bytes given along with a path win, and the file is then not opened at all. Empty data
        // counts as not given and the file is read.
        if (data && data_len > 0) {
            if (image_take_copy(self, data, data_len) < 0) return -1;
        } else if (image_read_file(self, path) < 0) {
            return -1;
        }
    } else {
        if (!PyObject_CheckBuffer(source)) {
            PyErr_SetString(PyExc_TypeError,
                            "Image() first argument must be a str (file path) or a bytes-like "
                            "object (raw image data)");
            return -1;
        }
        Py_buffer view;
        // The exporter's memory is borrowed only for the length of the copy; the view has to be
        // released on success and on failure alike.
        if (PyObject_GetBuffer(source, &view, PyBUF_SIMPLE) < 0) return -1;
        int rc = image_take_copy(self, view.buf, view.len);
        PyBuffer_Release(&view);
        if (rc < 0) return -1;
        if (format) {
            // Wider than ext, because the normalised text is checked before it is stored. The
            // longest accepted name, "jpeg", takes 5 bytes with its NUL and so fits the 8 of ext.
            char normal[16];
            image_format_normalise(format, strlen(format), normal, sizeof normal);
            if (strcmp(normal, "png") && strcmp(normal, "jpeg") && strcmp(normal, "gif")) {
                // The bytes were already copied, so they are dropped to keep a refused image from
                // looking usable.
                image_drop_bytes(self);
                PyErr_Format(PyExc_ValueError,
                             "Unsupported format %s: expected one of \"png\", \"jpeg\", \"gif\"",
                             format);
                return -1;
            }
            memcpy(self->ext, normal, strlen(normal) + 1);
        } else {
            // Without an explicit format the content decides; empty input arrives here as a null
            // pointer with size 0.
            const char *detected = image_format_from_bytes(self->data, (size_t)self->size);
            if (!detected) {
                image_drop_bytes(self);
                PyErr_SetString(PyExc_ValueError,
                                "Cannot determine image format from bytes-like input: "
                                "unrecognised magic bytes. Pass a recognisable PNG/JPEG/GIF "
                                "image, or supply an explicit format=\"png\"|\"jpeg\"|\"gif\" "
                                "keyword argument.");
                return -1;
            }
            snprintf(self->ext, sizeof self->ext, "%s", detected);
        }
    }
    self->col = col;
    self->row = row;
    self->width = width;
    self->height = height;
    self->col_offset = col_offset;
    self->row_offset = row_offset;
    return 0;
}

// Builds a new bytes object on each access, so callers get a copy and cannot change the image
// through it. Without data the result is None, not empty bytes.
static PyObject *image_get_data(PyObject *op, void *) {
    ImageObject *self = (ImageObject *)op;
    if (!self->data) Py_RETURN_NONE;
    return PyBytes_FromStringAndSize((const char *)self->data, self->size);
}

// None for images built from bytes and for those listed back from a sheet, since neither stores a
// path.
static PyObject *image_get_filename(PyObject *op, void *) {
    return text_or_none(((ImageObject *)op)->filename);
}

static PyObject *image_get_ext(PyObject *op, void *) {
    // A format read from a package's media name need not be UTF-8.
    const char *ext = ((ImageObject *)op)->ext;
    return PyUnicode_DecodeUTF8(ext, (Py_ssize_t)strlen(ext), "replace");
}

static PyGetSetDef image_getset[] = {
    {"data", image_get_data, nullptr, nullptr, nullptr},
    {"filename", image_get_filename, nullptr, nullptr, nullptr},
    {"ext", image_get_ext, nullptr, nullptr, nullptr},
    {nullptr},
};

// Flags of 0 make the field writable from Python with no range check beyond the C int. Negative
// values can therefore arrive in worksheet_add_image, which clamps positions to 0 and ignores
// sizes that are not positive.
#define IMAGE_INT(name) {#name, Py_T_INT, offsetof(ImageObject, name), 0, nullptr}

static PyMemberDef image_members[] = {
    IMAGE_INT(col), IMAGE_INT(row), IMAGE_INT(width), IMAGE_INT(height),
    IMAGE_INT(col_offset), IMAGE_INT(row_offset),
    {nullptr},
};

// Without the base type flag Python code cannot subclass Image, so an "O!" check against this type
// guarantees the ImageObject layout.
PyTypeObject ImageType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.Image",
    .tp_basicsize = sizeof(ImageObject),
    .tp_dealloc = image_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_members = image_members,
    .tp_getset = image_getset,
    .tp_init = image_init,
    .tp_new = image_new,
};

// ---------------------------------------------------------------- Comment

struct CommentObject {
    // Both texts are owned copies. They are null until the constructor or comment_from_record
    // fills them, and the getters show null as None.
    PyObject_HEAD
    char *text;
    char *author;
};

static PyObject *comment_new(PyTypeObject *type, PyObject *, PyObject *) {
    return type->tp_alloc(type, 0);
}

static void comment_dealloc(PyObject *op) {
    CommentObject *self = (CommentObject *)op;
    free(self->text);
    free(self->author);
    Py_TYPE(op)->tp_free(op);
}

// An omitted or None author is stored as an empty string, so it reads back as "" and not as None.
static int comment_init(PyObject *op, PyObject *args, PyObject *kwds) {
    CommentObject *self = (CommentObject *)op;
    static const char *kwlist[] = {"text", "author", nullptr};
    const char *text, *author = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s|z", (char **)kwlist, &text, &author))
        return -1;
    // Both copies are made before the old texts are freed, so running out of memory on a repeated
    // __init__ leaves the comment as it was.
    char *text_copy_ = text_copy(text);
    char *author_copy = text_copy(author ? author : "");
    if (!text_copy_ || !author_copy) {
        free(text_copy_);
        free(author_copy);
        PyErr_NoMemory();
        return -1;
    }
    free(self->text);
    free(self->author);
    self->text = text_copy_;
    self->author = author_copy;
    return 0;
}

static PyObject *comment_get_text(PyObject *op, void *) {
    return text_or_none(((CommentObject *)op)->text);
}

static PyObject *comment_get_author(PyObject *op, void *) {
    return text_or_none(((CommentObject *)op)->author);
}

// Neither attribute has a setter: changing a cell's comment means assigning a new Comment to the
// cell.
static PyGetSetDef comment_getset[] = {
    {"text", comment_get_text, nullptr, nullptr, nullptr},
    {"author", comment_get_author, nullptr, nullptr, nullptr},
    {nullptr},
};

PyTypeObject CommentType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.Comment",
    .tp_basicsize = sizeof(CommentObject),
    .tp_dealloc = comment_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_getset = comment_getset,
    .tp_init = comment_init,
    .tp_new = comment_new,
};

// A Comment holding copies of a record's texts, made without the constructor.
static PyObject *comment_from_record(const CommentRecord *r) {
    // Zero-filled by tp_alloc, so a text the record lacks stays null, and releasing a half-filled
    // object below frees only what was copied.
    CommentObject *c = (CommentObject *)CommentType.tp_alloc(&CommentType, 0);
    if (!c) return nullptr;
    if ((r->text && !(c->text = text_copy(r->text))) ||
        (r->author && !(c->author = text_copy(r->author)))) {
        Py_DECREF(c);
        return PyErr_NoMemory();
    }
    return (PyObject *)c;
}

// ---------------------------------------------------------------- Chart

enum { CH_TYPE, CH_BAR_DIR, CH_GROUPING, CH_TITLE, CH_X_AXIS_TITLE, CH_Y_AXIS_TITLE, CH_TEXTS };

// Indexed by the enum, whose order is relied on in several places: here, in the getset closures
// and in chart_from_record, which lists the record's texts in the same order and treats those up
// to CH_GROUPING as having defaults. A new text must be added to all of them.
static const char *const CHART_TEXT_NAMES[CH_TEXTS] = {
    "type", "bar_dir", "grouping", "title", "x_axis_title", "y_axis_title",
};

// A chart description detached from any sheet. worksheet_add_chart copies it into a record, and
// chart_from_record builds a new one from a record.
struct ChartObject {
    PyObject_HEAD
    char *texts[CH_TEXTS];  // in the order of the enum above
    // Set to 1 by chart_alloc, unlike the position fields, which start at 0.
    int show_legend;
    // Zero-based start cell, used where the anchor argument of worksheet_add_chart names no column
    // or row.
    int from_col;
    int from_row;
    int to_col;    // 0 = automatic
    int to_row;
    PyObject *series;  // the chart's own list of {"values", "categories", "title"} dicts
};

// Shared by the Python constructor and chart_from_record, so charts from both start with type
// "bar", direction "col", grouping "clustered", a visible legend and an empty series list. The
// three titles stay null.
static PyObject *chart_alloc(PyTypeObject *type) {
    ChartObject *self = (ChartObject *)type->tp_alloc(type, 0);
    if (!self) return nullptr;
    self->show_legend = 1;
    self->texts[CH_TYPE] = text_copy("bar");
    self->texts[CH_BAR_DIR] = text_copy("col");
    self->texts[CH_GROUPING] = text_copy("clustered");
    if (!self->texts[CH_TYPE] || !self->texts[CH_BAR_DIR] || !self->texts[CH_GROUPING]) {
        // Releasing the object runs chart_dealloc, which copes with texts and a series list that
        // are still null.
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    if (!(self->series = PyList_New(0))) {
        Py_DECREF(self);
        return nullptr;
    }
    return (PyObject *)self;
}

static PyObject *chart_new(PyTypeObject *type, PyObject *, PyObject *) {
    return chart_alloc(type);
}

static void chart_dealloc(PyObject *op) {
    ChartObject *self = (ChartObject *)op;
    for (char *t : self->texts) free(t);
    Py_XDECREF(self->series);
    Py_TYPE(op)->tp_free(op);
}

// A repeated __init__ keeps the series and each text that is not passed, but an omitted
// show_legend goes back to 1. None does not clear a title here; the attribute setter is the way to
// do that.
static int chart_init(PyObject *op, PyObject *args, PyObject *kwds) {
    ChartObject *self = (ChartObject *)op;
    static const char *kwlist[] = {"type", "title", "bar_dir", "grouping", "show_legend",
                                   "x_axis_title", "y_axis_title", nullptr};
    const char *t[CH_TEXTS] = {nullptr};
    int show_legend = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|zzzzizz", (char **)kwlist, &t[CH_TYPE],
                                     &t[CH_TITLE], &t[CH_BAR_DIR], &t[CH_GROUPING], &show_legend,
                                     &t[CH_X_AXIS_TITLE], &t[CH_Y_AXIS_TITLE]))
        return -1;
    // Omitted or None texts keep what the chart has (the defaults at first).
    char *copies[CH_TEXTS] = {nullptr};
    // Copying comes first and storing second, so a failed allocation leaves the chart untouched.
    // The array starts out null, which lets the clean-up free all of its slots.
    for (int i = 0; i < CH_TEXTS; i++) {
        if (t[i] && !(copies[i] = text_copy(t[i]))) {
            for (char *c : copies) free(c);
            PyErr_NoMemory();
            return -1;
        }
    }
    for (int i = 0; i < CH_TEXTS; i++) {
        if (!copies[i]) continue;
        free(self->texts[i]);
        self->texts[i] = copies[i];
    }
    self->show_legend = show_legend;
    return 0;
}

// One getter serves the six text attributes; the closure carries the enum index as an integer and
// is never dereferenced. CH_TYPE is 0 and so travels as a null pointer.
static PyObject *chart_get_text(PyObject *op, void *closure) {
    return text_or_none(((ChartObject *)op)->texts[(intptr_t)closure]);
}

static int chart_set_text(PyObject *op, PyObject *value, void *closure) {
    int i = (int)(intptr_t)closure;
    // Python passes a null value for "del chart.title"; clearing a text is done by assigning None
    // instead.
    if (!value) {
        PyErr_Format(PyExc_TypeError, "cannot delete attribute '%s'", CHART_TEXT_NAMES[i]);
        return -1;
    }
    // The longest name, 12 characters, gives a message of 34, so 64 bytes do not cut it.
    char message[64];
    snprintf(message, sizeof message, "%s must be a str or None", CHART_TEXT_NAMES[i]);
    return store_text_value(&((ChartObject *)op)->texts[i], value, message);
}

// Hands out the chart's own list, not a copy, so Python code may append or replace entries freely.
// For that reason chart_copy_series checks each entry again.
static PyObject *chart_get_series(PyObject *op, void *) {
    return Py_NewRef(((ChartObject *)op)->series);
}

static PyObject *series_entry(const char *text) {
    return text_or_none(text);
}

// {"values": ..., "categories": ..., "title": ...}, each a str or None.
static PyObject *series_dict(const char *values, const char *categories, const char *title) {
    // Each step runs only if the one before it succeeded, so a null t means that some text failed
    // and its exception is set.
    PyObject *v = series_entry(values);
    PyObject *c = v ? series_entry(categories) : nullptr;
    PyObject *t = c ? series_entry(title) : nullptr;
    PyObject *d = t ? Py_BuildValue("{sNsNsN}", "values", v, "categories", c, "title", t) : nullptr;
    // The "N" codes give the three references to Py_BuildValue, so they are released here only
    // when it was not called.
    if (!t) {
        Py_XDECREF(v);
        Py_XDECREF(c);
    }
    return d;
}

// The values argument must be present but may be None, as the "z" format allows. The texts are not
// checked as cell ranges here.
static PyObject *chart_add_series_method(PyObject *op, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"values", "categories", "title", nullptr};
    const char *values, *categories = nullptr, *title = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "z|zz", (char **)kwlist, &values, &categories,
                                     &title))
        return nullptr;
    PyObject *d = series_dict(values, categories, title);
    if (!d) return nullptr;
    int rc = PyList_Append(((ChartObject *)op)->series, d);
    // PyList_Append takes its own reference, so the one from series_dict is dropped whether or not
    // the append worked.
    Py_DECREF(d);
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

// Each closure must be an enum index, as chart_get_text and chart_set_text use it unchecked to
// pick the slot in texts.
static PyGetSetDef chart_getset[] = {
    {"type", chart_get_text, chart_set_text, nullptr, (void *)CH_TYPE},
    {"title", chart_get_text, chart_set_text, nullptr, (void *)CH_TITLE},
    {"bar_dir", chart_get_text, chart_set_text, nullptr, (void *)CH_BAR_DIR},
    {"grouping", chart_get_text, chart_set_text, nullptr, (void *)CH_GROUPING},
    {"x_axis_title", chart_get_text, chart_set_text, nullptr, (void *)CH_X_AXIS_TITLE},
    {"y_axis_title", chart_get_text, chart_set_text, nullptr, (void *)CH_Y_AXIS_TITLE},
    {"series", chart_get_series, nullptr, nullptr, nullptr},
    {nullptr},
};

#define CHART_INT(name) {#name, Py_T_INT, offsetof(ChartObject, name), 0, nullptr}

static PyMemberDef chart_members[] = {
    CHART_INT(show_legend), CHART_INT(from_col), CHART_INT(from_row), CHART_INT(to_col),
    CHART_INT(to_row),
    {nullptr},
};

// The function takes a third parameter for keywords, so METH_KEYWORDS has to stay with it. The
// cast through a void function type avoids a warning about mismatched function types.
static PyMethodDef chart_methods[] = {
    {"add_series", (PyCFunction)(void (*)(void))chart_add_series_method,
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr},
};

PyTypeObject ChartType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_tabrix.Chart",
    .tp_basicsize = sizeof(ChartObject),
    .tp_dealloc = chart_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_methods = chart_methods,
    .tp_members = chart_members,
    .tp_getset = chart_getset,
    .tp_init = chart_init,
    .tp_new = chart_new,
};

// ---------------------------------------------------------------- Anchors

// Reads a cell reference such as "C5" into 0-based column and row; a part
// that names nothing (no letters, no positive row) leaves its output alone.
// Both end at least 0.
static void anchor_parse(const char *anchor, int *col, int *row) {
    if (anchor) {
        const char *p = anchor;
        // Zero means that no letter was read. "AB12" gives 1, then 28, so column 27; strtol
        // continues at "12" and gives row 11.
        int64_t n = 0;
        for (; (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'); p++) {
            // Setting bit 0x20 turns an upper-case letter into its lower-case form, so one
            // subtraction serves both cases.
            int letter = (*p | 0x20) - 'a' + 1;
            if (n <= (INT32_MAX - letter) / 26) n = n * 26 + letter;
            else n = INT32_MAX;  // far past any sheet; keep it from wrapping
        }
        if (n) *col = (int)(n - 1);
        errno = 0;
        long v = strtol(p, nullptr, 10);
        // strtol gives 0 when no digits follow, which leaves the row alone. Huge numbers are
        // capped so that the zero-based result still fits an int.
        if (v > 0) *row = v > INT32_MAX ? INT32_MAX - 1 : (int)(v - 1);
    }
    if (*col < 0) *col = 0;
    if (*row < 0) *row = 0;
}

static int32_t pixels_to_emu(int pixels) {
    // Multiplied in 64 bits because a large pixel count would overflow an int. Only the upper end
    // is capped; the callers pass positive sizes.
    int64_t emu = (int64_t)pixels * EMU_PER_PIXEL;
    return emu > INT32_MAX ? INT32_MAX : (int32_t)emu;
}

// ---------------------------------------------------------------- Worksheet members

static WorksheetObject *worksheet_entry(PyObject *self) {
    WorksheetObject *ws = (WorksheetObject *)self;
    return model_check_idle(ws->model) < 0 ? nullptr : ws;
}

// Builds an ImageRecord from the Image and adds it to the sheet. The Image itself is not altered,
// so it can be placed again with another anchor.
PyObject *worksheet_add_image(PyObject *self, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"image", "anchor", nullptr};
    PyObject *value;
    const char *anchor = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!|z", (char **)kwlist, &ImageType, &value,
                                     &anchor))
        return nullptr;
    WorksheetObject *ws = worksheet_entry(self);
    if (!ws) return nullptr;
    const ImageObject *img = (const ImageObject *)value;
    // Without bytes the package would get an empty media part no reader opens.
    if (!img->data || img->size <= 0) {
        PyErr_SetString(PyExc_ValueError, "Image has no data");
        return nullptr;
    }
    // Work on local copies, so the anchor overrides the image's own position for this placement
    // only. An anchor of just "C" changes the column and keeps the image's row.
    int col = img->col, row = img->row;
    anchor_parse(anchor, &col, &row);
    ImageRecord *r = image_record_new(img->data, (uint64_t)img->size,
                                      img->ext[0] ? img->ext : "png");
    if (!r) return PyErr_NoMemory();
    r->col = col;
    r->row = row;
    r->col_offset = img->col_offset;
    r->row_offset = img->row_offset;
    // Sizes that were given go in before image_detect_size runs on the record; zero or negative
    // ones leave the fields as image_record_new made them.
    if (img->width > 0) r->width_emu = pixels_to_emu(img->width);
    if (img->height > 0) r->height_emu = pixels_to_emu(img->height);
    image_detect_size(r);
    // Until this call succeeds the record belongs to this function, which must free it on failure.
    // Afterwards it is left to the sheet.
    if (sheet_add_image(ws->sheet, r) < 0) {
        image_record_free(r);
        return PyErr_NoMemory();
    }
    Py_RETURN_NONE;
}

// One entry of a series dict as text: absent or None gives null. The entry
// is returned through *keep so its text stays alive while it is used.
static int series_text(PyObject *dict, const char *key, PyObject **keep, const char **out) {
    *keep = nullptr;
    *out = nullptr;
    // Borrowed from the dict, which a later lookup could change; the reference taken below keeps
    // the str, and with it the UTF-8 text, alive.
    PyObject *v = PyDict_GetItemString(dict, key);  // borrowed
    if (!v || v == Py_None) return 0;
    if (!PyUnicode_Check(v)) {
        PyErr_Format(PyExc_TypeError, "series '%s' must be a str or None, not %.200s", key,
                     Py_TYPE(v)->tp_name);
        return -1;
    }
    *keep = Py_NewRef(v);
    // On a text error the reference stays in *keep, so the caller has to release it after a
    // failure too.
    return (*out = text_from_str(v)) ? 0 : -1;
}

// Appends the chart object's series to the record; -1 with the exception set.
static int chart_copy_series(ChartRecord *r, PyObject *series) {
    // A snapshot, so that nothing the lookups run can change the list under us.
    PyObject *items = PySequence_List(series);
    if (!items) return -1;
    int rc = 0;
    // Stops at the first bad entry. Series added before it stay in the record, so the caller must
    // discard the whole record on failure.
    for (Py_ssize_t i = 0; rc == 0 && i < PyList_GET_SIZE(items); i++) {
        PyObject *item = PyList_GET_ITEM(items, i);
        if (!PyDict_Check(item)) {
            PyErr_Format(PyExc_TypeError, "chart series must be dicts, not %.200s",
                         Py_TYPE(item)->tp_name);
            rc = -1;
            break;
        }
        PyObject *keep[3];
        const char *values = nullptr, *categories = nullptr, *title = nullptr;
        // After a failure the remaining lookups are skipped but their keep slots are still set to
        // null, because the release loop below visits all three.
        rc = series_text(item, "values", &keep[0], &values);
        if (rc == 0) rc = series_text(item, "categories", &keep[1], &categories);
        else keep[1] = nullptr;
        if (rc == 0) rc = series_text(item, "title", &keep[2], &title);
        else keep[2] = nullptr;
        // The kept references are dropped only after this call, since the three text pointers lead
        // into those str objects.
        if (rc == 0 && chart_add_series(r, title, values, categories) < 0) {
            PyErr_NoMemory();
            rc = -1;
        }
        for (PyObject *k : keep) Py_XDECREF(k);
    }
    Py_DECREF(items);
    return rc;
}

// Copies the chart's texts, position and series into a new record and adds it to the sheet last,
// so no error on the way leaves a partial chart in the model.
PyObject *worksheet_add_chart(PyObject *self, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"chart", "anchor", "to_anchor", nullptr};
    PyObject *value;
    const char *anchor = nullptr, *to_anchor = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!|zz", (char **)kwlist, &ChartType, &value,
                                     &anchor, &to_anchor))
        return nullptr;
    WorksheetObject *ws = worksheet_entry(self);
    if (!ws) return nullptr;
    const ChartObject *chart = (const ChartObject *)value;
    ChartRecord *r = chart_record_new(chart->texts[CH_TYPE]);
    if (!r) return PyErr_NoMemory();
    const char *bar_dir = chart->texts[CH_BAR_DIR], *grouping = chart->texts[CH_GROUPING];
    // Direction and grouping are passed on only when set, so the record otherwise keeps what
    // chart_record_new gave it. The titles are passed on even when null.
    if ((bar_dir && text_replace(&r->bar_dir, bar_dir) < 0) ||
        (grouping && text_replace(&r->grouping, grouping) < 0) ||
        text_replace(&r->title, chart->texts[CH_TITLE]) < 0 ||
        text_replace(&r->x_axis_title, chart->texts[CH_X_AXIS_TITLE]) < 0 ||
        text_replace(&r->y_axis_title, chart->texts[CH_Y_AXIS_TITLE]) < 0) {
        chart_record_free(r);
        return PyErr_NoMemory();
    }
    r->show_legend = chart->show_legend;
    int from_col = chart->from_col, from_row = chart->from_row;
    int to_col = chart->to_col, to_row = chart->to_row;
    // Without an anchor each corner keeps the chart's own numbers, with negative ones raised to 0.
    anchor_parse(anchor, &from_col, &from_row);
    anchor_parse(to_anchor, &to_col, &to_row);
    r->from_col = from_col;
    r->from_row = from_row;
    r->to_col = to_col;
    r->to_row = to_row;
    // Series lookups may run Python code (key comparisons), during which
    // another thread may have begun a save.
    if (chart_copy_series(r, chart->series) < 0 || model_check_idle(ws->model) < 0) {
        chart_record_free(r);
        return nullptr;
    }
    // The idle check just above is the last point where Python code could have run, so nothing
    // comes between it and this change to the sheet.
    if (sheet_add_chart(ws->sheet, r) < 0) {
        chart_record_free(r);
        return PyErr_NoMemory();
    }
    Py_RETURN_NONE;
}

// Makes an Image that owns a copy of the record's bytes, so it stays usable whatever later happens
// to the sheet. No filename is set.
static PyObject *image_from_record(const ImageRecord *r) {
    ImageObject *img = (ImageObject *)ImageType.tp_alloc(&ImageType, 0);
    if (!img) return nullptr;
    img->col = r->col;
    img->row = r->row;
    img->col_offset = r->col_offset;
    img->row_offset = r->row_offset;
    // Integer division drops any part of a pixel. Sizes set through worksheet_add_image come back
    // exact unless pixels_to_emu capped them.
    img->width = r->width_emu / EMU_PER_PIXEL;
    img->height = r->height_emu / EMU_PER_PIXEL;
    image_ext_copy(img->ext, r->format && r->format[0] ? r->format : "png");
    if (r->data && r->size) {
        // The record's size is an unsigned 64-bit value, so one beyond what Python can index is
        // refused before the cast.
        if (r->size > (uint64_t)PY_SSIZE_T_MAX ||
            image_take_copy(img, r->data, (Py_ssize_t)r->size) < 0) {
            Py_DECREF(img);
            // The size test fails without setting an exception, whereas image_take_copy sets its
            // own; returning null with none set would be an error in itself.
            if (!PyErr_Occurred()) PyErr_NoMemory();
            return nullptr;
        }
    }
    return (PyObject *)img;
}

// Returns a new list of new Image objects on each access; appending to it or editing an entry does
// not change the sheet.
PyObject *worksheet_get_images(PyObject *self, void *) {
    WorksheetObject *ws = worksheet_entry(self);
    if (!ws) return nullptr;
    const SheetModel *sheet = ws->sheet;
    // The slots start out null and are filled in order. If an image fails, releasing the list
    // frees those already stored and skips the empty slots.
    PyObject *list = PyList_New(sheet->image_count);
    if (!list) return nullptr;
    for (uint32_t i = 0; i < sheet->image_count; i++) {
        PyObject *img = image_from_record(sheet->images[i]);
        if (!img) {
            Py_DECREF(list);
            return nullptr;
        }
        // Takes over the reference to img, so there is no release after it.
        PyList_SET_ITEM(list, i, img);
    }
    return list;
}

// Lists the sheet's comments in stored order. A Comment carries only its texts, so the cell each
// belongs to cannot be told from the result.
PyObject *worksheet_get_comments(PyObject *self, void *) {
    WorksheetObject *ws = worksheet_entry(self);
    if (!ws) return nullptr;
    const SheetModel *sheet = ws->sheet;
    PyObject *list = PyList_New(sheet->comment_count);
    if (!list) return nullptr;
    for (uint32_t i = 0; i < sheet->comment_count; i++) {
        PyObject *c = comment_from_record(&sheet->comments[i]);
        if (!c) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, i, c);
    }
    return list;
}

// The reverse of worksheet_add_chart. It starts from chart_alloc, so the series list and the
// default texts already exist and the record's values are laid over them.
static PyObject *chart_from_record(const ChartRecord *r) {
    ChartObject *chart = (ChartObject *)chart_alloc(&ChartType);
    if (!chart) return nullptr;
    const char *texts[CH_TEXTS] = {r->type, r->bar_dir, r->grouping,
                                   r->title, r->x_axis_title, r->y_axis_title};
    for (int i = 0; i < CH_TEXTS; i++) {
        // Absent type, direction and grouping keep the defaults.
        if (!texts[i] && i <= CH_GROUPING) continue;
        if (text_replace(&chart->texts[i], texts[i]) < 0) {
            Py_DECREF(chart);
            return PyErr_NoMemory();
        }
    }
    chart->show_legend = r->show_legend;
    chart->from_col = r->from_col;
    chart->from_row = r->from_row;
    chart->to_col = r->to_col;
    chart->to_row = r->to_row;
    for (uint32_t i = 0; i < r->series_count; i++) {
        const ChartSeries *s = &r->series[i];
        // Uses the same dict layout as add_series, so a chart listed from one sheet can be passed
        // to worksheet_add_chart on another.
        PyObject *d = series_dict(s->values, s->categories, s->title);
        if (!d || PyList_Append(chart->series, d) < 0) {
            // The dict may be null here if building it was what failed, hence the tolerant
            // release; the chart takes the series added so far with it.
            Py_XDECREF(d);
            Py_DECREF(chart);
            return nullptr;
        }
        Py_DECREF(d);
    }
    return (PyObject *)chart;
}

// Each access rebuilds the charts from their records, so edits to a returned chart reach a sheet
// only by adding it with worksheet_add_chart.
PyObject *worksheet_get_charts(PyObject *self, void *) {
    WorksheetObject *ws = worksheet_entry(self);
    if (!ws) return nullptr;
    const SheetModel *sheet = ws->sheet;
    PyObject *list = PyList_New(sheet->chart_count);
    if (!list) return nullptr;
    for (uint32_t i = 0; i < sheet->chart_count; i++) {
        PyObject *c = chart_from_record(sheet->charts[i]);
        if (!c) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, i, c);
    }
    return list;
}

// ---------------------------------------------------------------- Cell.comment

PyObject *cell_get_comment(PyObject *self, void *) {
    CellObject *cell = (CellObject *)self;
    if (model_check_idle(cell->model) < 0) return nullptr;
    // Comment rows are signed in the model, so a cell further down cannot have one, and the cast
    // below would otherwise turn its row negative.
    if (cell->row > INT32_MAX) Py_RETURN_NONE;
    const CommentRecord *r = sheet_find_comment(cell->sheet, (int32_t)cell->row, cell->column);
    if (!r) Py_RETURN_NONE;
    return comment_from_record(r);
}

int cell_set_comment(PyObject *self, PyObject *value, void *) {
    CellObject *cell = (CellObject *)self;
    if (model_check_idle(cell->model) < 0) return -1;
    // A null value comes from "del cell.comment" and is treated like assigning None. Clearing is
    // settled before the type and row tests, so on a row past the signed limit it succeeds and
    // does nothing.
    if (!value || value == Py_None) {
        if (cell->row <= INT32_MAX)
            sheet_remove_comment(cell->sheet, (int32_t)cell->row, cell->column);
        return 0;
    }
    if (!PyObject_TypeCheck(value, &CommentType)) {
        PyErr_SetString(PyExc_TypeError, "comment must be a Comment or None");
        return -1;
    }
    // Comment anchors are 32-bit signed rows in the model and the file.
    if (cell->row > INT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "Comment row out of range");
        return -1;
    }
    const CommentObject *c = (const CommentObject *)value;
    // Passes on the texts, not the Comment object, so the same Comment can be assigned to several
    // cells.
    if (sheet_set_comment(cell->sheet, (int32_t)cell->row, cell->column, c->author, c->text) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}
