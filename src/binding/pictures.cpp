// Image, Comment and Chart value objects; the worksheet members that place
// pictures and charts and list them back; the comment of a cell.
//
// All three are plain values: adding one to a sheet (or assigning a comment
// to a cell) copies it into the sheet's records, and ws.images, ws.charts,
// ws.comments and cell.comment return new objects built from the records.
#include <stdio.h>
#include <sys/stat.h>
#include "value_type.h"
#include "../model/cellref.h"
#include "../support/imagefmt.h"

// Field tables describe each value type, and the table code builds, reads and copies objects from
// them; the functions here add what a table cannot express, such as reading picture files,
// converting pixels to EMU and copying chart series. When a picture or chart is added, its anchor
// is parsed, a model record is made and filled, and the record is then handed to the sheet. Until
// that last call succeeds the record belongs to the function, which frees it on failure. Reading
// goes the other way, from the sheet's records to fresh objects, so changing a returned object
// does not change the sheet.
static constexpr double LAST_COLUMN = MAX_COLUMNS - 1, LAST_ROW = MAX_ROWS - 1;

// ---------------------------------------------------------------- Image

struct ImageObject {
    // The two texts and the bytes belong to the object. Sizes are held in pixels here but in EMU
    // in the model's record, whereas the two offsets are EMU in both.
    PyObject_HEAD
    char *filename;    // the path given, or null for pictures given as bytes
    char *ext;         // "png", "jpeg", "gif" or a file extension of at most 7 bytes; may be empty
    PyObject *data;    // bytes, or null
    int32_t col;
    int32_t row;
    int32_t width;     // pixels; 0 = natural size
    int32_t height;
    int32_t col_offset;  // EMU
    int32_t row_offset;
};

// Width and height get no mapping to the record because their units differ; worksheet_add_image
// and image_from_record convert them. The fields made with IMAGE_PLACE are copied as they stand to
// the record field of the same name.
#define IMAGE_INT(name, doc) value_field(#name, VK_INT, VALUE_AT(ImageObject, name), doc)
#define IMAGE_PLACE(name, doc) VALUE_MAPPED(ImageObject, ImageRecord, #name, VK_INT, name, RF_I32, doc)

static constexpr ValueField IMAGE_FIELDS[] = {
    value_field("filename", VK_TEXT, VALUE_AT(ImageObject, filename),
                "The path the picture was read from, or None").with_flags(VF_READONLY),
    value_field("ext", VK_TEXT, VALUE_AT(ImageObject, ext), "Format: 'png', 'jpeg', 'gif', ...")
        .with_default("").with_flags(VF_READONLY),
    value_field("data", VK_OBJECT, VALUE_AT(ImageObject, data), "The picture file's bytes")
        .of(&PyBytes_Type).with_flags(VF_READONLY),
    IMAGE_PLACE(col, "Anchor column, 0-based").range(0, LAST_COLUMN),
    IMAGE_PLACE(row, "Anchor row, 0-based").range(0, LAST_ROW),
    IMAGE_INT(width, "Width in pixels (0: the picture's own)").range(0, 2147483647),
    IMAGE_INT(height, "Height in pixels (0: the picture's own)").range(0, 2147483647),
    IMAGE_PLACE(col_offset, "Offset into the anchor cell, EMU"),
    IMAGE_PLACE(row_offset, "Offset into the anchor cell, EMU"),
};

// The text up to the "--" line follows CPython's form for a signature, which has to open with the
// bare type name. It repeats the arguments of image_init, so the two change together.
static constexpr ValueTypeSpec IMAGE_SPEC = value_spec(
    "tabrix.Image", &ImageType, IMAGE_FIELDS,
    "Image(filename, data=None, col=0, row=0, width=0, height=0, col_offset=0, row_offset=0,\n"
    "      format=None)\n--\n\n"
    "A picture: filename is a path to read (or whose name gives the format when data is\n"
    "given), or the picture's bytes, whose format is detected or given as 'png', 'jpeg' or\n"
    "'gif'. A value: ws.add_image copies it; ws.images returns copies.");

// The extension of the path's last component: "dir.v2/photo" has none.
static void image_ext_from_path(const char *path, char *ext, size_t ext_size) {
    // The result stays empty when the name has no dot or ends in one. Slash and backslash both
    // count as separators on every platform.
    ext[0] = '\0';
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    const char *dot = strrchr(base, '.');
    if (!dot || !dot[1]) return;
    image_format_normalise(dot + 1, strlen(dot + 1), ext, ext_size);
}

// A format text into an 8-byte buffer: at most 7 bytes, never ending inside
// a UTF-8 character.
static void image_ext_copy(char ext[8], const char *format) {
    // When the text is too long, the cut moves back while the first byte left out is a
    // continuation byte. Six ASCII letters followed by a two-byte character make 8 bytes: the cut
    // at 7 falls inside the character, moves to 6, and the whole character is dropped.
    size_t n = strlen(format);
    if (n > 7) {
        n = 7;
        while (n > 0 && ((unsigned char)format[n] & 0xC0) == 0x80) n--;
    }
    memcpy(ext, format, n);
    ext[n] = '\0';
}

static int image_set_ext(ImageObject *self, const char *ext) {
    // A failed text_replace is taken as lack of memory, so a caller of this function finds the
    // exception already set.
    if (text_replace(&self->ext, ext) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

// The whole file as a new bytes object, or null with the exception set.
static PyObject *image_read_file(const char *path) {
    FILE *f = fopen(path, "rb");
    // A directory opens for reading here but reports a meaningless length.
    struct stat st;
    // Clearing f sends a directory down the same path as a file that could not be opened.
    if (f && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(f);
        f = nullptr;
    }
    if (!f) return PyErr_Format(PyExc_IOError, "Cannot open image file: %s", path);
    long length = -1;
    // The size comes from seeking to the end, so a source that cannot seek, such as a pipe, is
    // refused here.
    if (fseek(f, 0, SEEK_END) != 0 || (length = ftell(f)) < 0) {
        fclose(f);
        return PyErr_Format(PyExc_IOError, "Cannot seek image file: %s", path);
    }
    if (length < 1) {
        fclose(f);
        return PyErr_Format(PyExc_ValueError, "Empty image file: %s", path);
    }
    // Allocated at full size without contents, so that the file is read straight into the result
    // and not copied a second time.
    PyObject *bytes = PyBytes_FromStringAndSize(nullptr, (Py_ssize_t)length);
    if (!bytes) {
        fclose(f);
        return nullptr;
    }
    // The bytes object is ours alone until it is returned.
    char *buf = PyBytes_AS_STRING(bytes);
    size_t got = 0;
    // Other Python threads may run during the read, so nothing in this block may touch a Python
    // object; buf and f are plain C pointers.
    Py_BEGIN_ALLOW_THREADS
    if (fseek(f, 0, SEEK_SET) == 0) got = fread(buf, 1, (size_t)length, f);
    // If the seek back to the start failed, got is still 0 and the length check below reports the
    // failure. A file that shrank since it was measured ends there too.
    fclose(f);
    Py_END_ALLOW_THREADS
    if (got < (size_t)length) {
        Py_DECREF(bytes);
        return PyErr_Format(PyExc_IOError, "Failed to read image file: %s", path);
    }
    return bytes;
}

// Bytes given directly: their format from `format` or from their first bytes.
static int image_take_buffer(ImageObject *self, PyObject *source, const char *format) {
    Py_buffer view;
    if (PyObject_GetBuffer(source, &view, PyBUF_SIMPLE) < 0) return -1;
    // The contents are copied before the view is released, so later changes to a bytearray do not
    // reach the image. An empty source gives null without an exception.
    PyObject *bytes = view.len > 0 ? PyBytes_FromStringAndSize((const char *)view.buf, view.len)
                                   : nullptr;
    PyBuffer_Release(&view);
    // Separates a failed copy from an empty source, since both leave bytes null.
    if (!bytes && PyErr_Occurred()) return -1;
    char ext[16];
    if (format) {
        // A format that was given settles the matter and the bytes are not examined. Even an empty
        // source passes here; the object then has no data, and worksheet_add_image refuses it.
        image_format_normalise(format, strlen(format), ext, sizeof ext);
        // strcmp returns non-zero for a difference, so the condition holds when the text is none
        // of the three.
        if (strcmp(ext, "png") && strcmp(ext, "jpeg") && strcmp(ext, "gif")) {
            Py_XDECREF(bytes);
            PyErr_Format(PyExc_ValueError,
                         "Unsupported format %s: expected one of \"png\", \"jpeg\", \"gif\"", format);
            return -1;
        }
    } else {
        const char *detected =
            bytes ? image_format_from_bytes((const uint8_t *)PyBytes_AS_STRING(bytes),
                                            (size_t)PyBytes_GET_SIZE(bytes))
                  : nullptr;
        // An empty source without a format also ends here, as there are no first bytes to look at.
        if (!detected) {
            Py_XDECREF(bytes);
            PyErr_SetString(PyExc_ValueError,
                            "Cannot determine image format from bytes-like input: "
                            "unrecognised magic bytes. Pass a recognisable PNG/JPEG/GIF "
                            "image, or supply an explicit format=\"png\"|\"jpeg\"|\"gif\" "
                            "keyword argument.");
            return -1;
        }
        snprintf(ext, sizeof ext, "%s", detected);
    }
    if (image_set_ext(self, ext) < 0) {
        Py_XDECREF(bytes);
        return -1;
    }
    // The object takes over the reference. The field is already empty, because image_init runs
    // value_init before it calls this.
    self->data = bytes;
    return 0;
}

// The table's constructor sets the positions and sizes (and empties the
// rest); then the picture is read. A picture that cannot be read leaves the
// object without bytes, keeping the path and extension of a failed read.
static int image_init(PyObject *op, PyObject *args, PyObject *kwds) {
    ImageObject *self = (ImageObject *)op;
    // The order matters beyond the parsing: the loop below names the six place and size arguments
    // by position, ints[0] being kwlist[2] ("col") and ints[5] being kwlist[7] ("row_offset").
    static const char *kwlist[] = {"filename", "data", "col", "row", "width", "height",
                                   "col_offset", "row_offset", "format", nullptr};
    PyObject *source, *ints[6] = {nullptr};
    const char *data = nullptr;
    Py_ssize_t data_len = 0;
    const char *format = nullptr;
    // The six numbers are taken as plain objects so that value_init applies the table's type and
    // range checks to them. data points into an object the caller's arguments keep alive, and "z"
    // lets format be None.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|y#OOOOOOz", (char **)kwlist, &source, &data,
                                     &data_len, &ints[0], &ints[1], &ints[2], &ints[3], &ints[4],
                                     &ints[5], &format))
        return -1;
    // A str offers no buffer, so the two accepted kinds do not overlap and the str test alone can
    // choose the branch later on.
    if (!PyUnicode_Check(source) && !PyObject_CheckBuffer(source)) {
        PyErr_SetString(PyExc_TypeError,
                        "Image() first argument must be a str (file path) or a bytes-like "
                        "object (raw image data)");
        return -1;
    }
    // Arguments that were not given stay out of the dict, which leaves their defaults to the
    // table. A failure at any step makes rc -1, and both temporaries are released on the one path.
    PyObject *placed = PyDict_New();
    int rc = placed ? 0 : -1;
    for (int i = 0; i < 6 && rc == 0; i++)
        if (ints[i]) rc = PyDict_SetItemString(placed, kwlist[i + 2], ints[i]);
    PyObject *none = rc == 0 ? PyTuple_New(0) : nullptr;
    rc = none ? value_init(&IMAGE_SPEC, op, none, placed) : -1;
    Py_XDECREF(none);
    Py_XDECREF(placed);
    if (rc < 0) return -1;

    // The format argument has a say on this branch alone; for a path the extension comes from the
    // file name.
    if (!PyUnicode_Check(source)) return image_take_buffer(self, source, format);
    const char *path = text_from_str(source);
    if (!path) return -1;
    char ext[8];
    image_ext_from_path(path, ext, sizeof ext);
    // Path and extension are stored before the file is opened, which is why they are still there
    // after a failed read.
    if (text_replace(&self->filename, path) < 0 || image_set_ext(self, ext) < 0) {
        // image_set_ext has set its exception already, but a failing text_replace for the path has
        // not.
        if (!PyErr_Occurred()) PyErr_NoMemory();
        return -1;
    }
    // Given bytes win over the file, which is then never opened.
    PyObject *bytes = data && data_len > 0 ? PyBytes_FromStringAndSize(data, data_len)
                                           : image_read_file(path);
    // Bytes of length zero do not count as given, so in that case the file was read.
    if (!bytes) return -1;
    // Another thread may have run the constructor while the lock was
    // released; its bytes give way to these.
    Py_XSETREF(self->data, bytes);
    return 0;
}

VALUE_TYPE_EX(ImageType, IMAGE_SPEC, ImageObject, image_init, nullptr, nullptr);

// ---------------------------------------------------------------- Comment

struct CommentObject {
    PyObject_HEAD
    char *text;
    char *author;
};

// comment_init passes its values by position, so the table has to list text first and author
// second.
static constexpr ValueField COMMENT_FIELDS[] = {
    value_field("text", VK_TEXT, VALUE_AT(CommentObject, text), "The comment's text")
        .with_flags(VF_READONLY).record(RF_TEXT, offsetof(CommentRecord, text)),
    value_field("author", VK_TEXT, VALUE_AT(CommentObject, author), "Its author ('' for none)")
        .with_flags(VF_READONLY).record(RF_TEXT, offsetof(CommentRecord, author)),
};

static constexpr ValueTypeSpec COMMENT_SPEC = value_spec(
    "tabrix.Comment", &CommentType, COMMENT_FIELDS,
    "Comment(text, author=None)\n--\n\n"
    "A cell comment (a note): its text and author; None as author is stored as ''. A value:\n"
    "assign it to cell.comment, which copies it; cell.comment and ws.comments return copies.");

// The text is required; an absent author is the empty text.
static int comment_init(PyObject *op, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"text", "author", nullptr};
    PyObject *text, *author = Py_None;
    // "U" requires text to be a str; the author is taken as any object and left to the table to
    // check.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "U|O", (char **)kwlist, &text, &author))
        return -1;
    // Both branches yield a reference of our own, so the single release below is right for either.
    // PyTuple_Pack takes references of its own.
    PyObject *empty = author == Py_None ? PyUnicode_FromString("") : Py_NewRef(author);
    PyObject *given = empty ? PyTuple_Pack(2, text, empty) : nullptr;
    Py_XDECREF(empty);
    int rc = given ? value_init(&COMMENT_SPEC, op, given, nullptr) : -1;
    Py_XDECREF(given);
    return rc;
}

VALUE_TYPE_EX(CommentType, COMMENT_SPEC, CommentObject, comment_init, nullptr, nullptr);

// ---------------------------------------------------------------- Chart

static constexpr const char *CHART_TYPES[] = {"bar", "line", "pie", "scatter", "area",
                                              "doughnut", "radar", nullptr};
// The null closes the list, so a new choice goes before it.
static constexpr const char *BAR_DIRECTIONS[] = {"col", "bar", nullptr};
static constexpr const char *GROUPINGS[] = {"clustered", "stacked", "percentStacked", "standard",
                                            nullptr};

struct ChartObject {
    // The texts and the series list belong to the object. A text may be null: an unset title is,
    // and so is the type, direction or grouping once None has been assigned to it.
    PyObject_HEAD
    char *type;
    char *title;
    char *bar_dir;
    char *grouping;
    uint8_t show_legend;
    char *x_axis_title;
    char *y_axis_title;
    int32_t from_col;
    int32_t from_row;
    int32_t to_col;  // 0 = automatic
    int32_t to_row;
    PyObject *series;  // the chart's own list of {"values", "categories", "title"} dicts
};

// None given to the constructor keeps the default ("bar", "col",
// "clustered"), as Chart(type=None) always has; set later, None clears.
template <size_t Offset>
static int keep_default_on_none(char *base, const char *text, int in_init) {
    // A null text stands for None. Returning success without storing leaves the default in place
    // during construction.
    if (!text && in_init) return 0;
    // The hook is handed the object's base address but not the field, so the offset is a template
    // argument and each choice field gets an instance of its own.
    if (text_replace((char **)(base + Offset), text) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

// The name is used both as text and as a member, so the Python attribute, the ChartObject field
// and the ChartRecord field must all be spelled alike.
#define CHART_FIELD(name, kind, form, doc)                                                      \
    VALUE_MAPPED(ChartObject, ChartRecord, #name, kind, name, form, doc)
#define CHART_TEXT(name, doc)                                                                  \
    CHART_FIELD(name, VK_TEXT, RF_TEXT, doc).message(#name " must be a str or None")
// The message is for values of the wrong type; one_of limits the text to the list, and the hook
// keeps the fallback when the constructor is given None.
#define CHART_CHOICE(name, list, fallback, doc)                                                \
    CHART_FIELD(name, VK_CHOICE, RF_TEXT, doc).message(#name " must be a str or None")        \
        .one_of(list).optional().with_default(fallback)                                        \
        .stored_by(keep_default_on_none<offsetof(ChartObject, name)>)
// The bounds are zero-based and inclusive, so a row may be 0 to 1048575 and a column 0 to 16383.
#define CHART_CELL(name, last, doc) CHART_FIELD(name, VK_INT, RF_I32, doc).range(0, last)

// The series field has no mapping to the record. chart_copy_series and chart_from_record copy it
// by hand, and a new field without a mapping would need the same.
static constexpr ValueField CHART_FIELDS[] = {
    CHART_CHOICE(type, CHART_TYPES, "bar", "Chart kind ('bar', 'line', 'pie', ...)"),
    CHART_TEXT(title, "Chart title"),
    CHART_CHOICE(bar_dir, BAR_DIRECTIONS, "col", "Bar direction: 'col' or 'bar'"),
    CHART_CHOICE(grouping, GROUPINGS, "clustered", "Grouping ('clustered', 'stacked', ...)"),
    CHART_FIELD(show_legend, VK_BOOL, RF_I32, "Show the legend").with_default(1),
    CHART_TEXT(x_axis_title, "Title of the category axis"),
    CHART_TEXT(y_axis_title, "Title of the value axis"),
    CHART_CELL(from_col, LAST_COLUMN, "Top-left column, 0-based"),
    CHART_CELL(from_row, LAST_ROW, "Top-left row, 0-based"),
    CHART_CELL(to_col, LAST_COLUMN, "Bottom-right column, 0-based (0: automatic)"),
    CHART_CELL(to_row, LAST_ROW, "Bottom-right row, 0-based (0: automatic)"),
    value_field("series", VK_LIST, VALUE_AT(ChartObject, series),
                "The chart's own list of series dicts {'values', 'categories', 'title'}")
        .of(&PyDict_Type).with_flags(VF_READONLY),
};

static constexpr ValueTypeSpec CHART_SPEC = value_spec(
    "tabrix.Chart", &ChartType, CHART_FIELDS,
    "Chart(type='bar', title=None, bar_dir='col', grouping='clustered', show_legend=True,\n"
    "      x_axis_title=None, y_axis_title=None, from_col=0, from_row=0, to_col=0, to_row=0,\n"
    "      series=[])\n--\n\n"
    "A chart of one of the format's kinds ('bar', 'line', 'pie', 'scatter', 'area',\n"
    "'doughnut', 'radar'). series is the chart's own list: add_series appends to it. A\n"
    "value: ws.add_chart copies it; ws.charts returns copies.");

static PyObject *series_entry(const char *text) {
    return text_or_none(text);
}

// {"values": ..., "categories": ..., "title": ...}, each a str or None.
static PyObject *series_dict(const char *values, const char *categories, const char *title) {
    // Each value is made only if the one before it succeeded, so a non-null t means that all three
    // exist.
    PyObject *v = series_entry(values);
    PyObject *c = v ? series_entry(categories) : nullptr;
    PyObject *t = c ? series_entry(title) : nullptr;
    PyObject *d = t ? Py_BuildValue("{sNsNsN}", "values", v, "categories", c, "title", t) : nullptr;
    // "N" hands the references to Py_BuildValue, which uses them up even when it fails. Only when
    // it was not called are v and c still ours, and either may be null.
    if (!t) {
        Py_XDECREF(v);
        Py_XDECREF(c);
    }
    return d;
}

static PyObject *chart_add_series_method(PyObject *op, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"values", "categories", "title", nullptr};
    const char *values, *categories = nullptr, *title = nullptr;
    // values must be passed but may be None, as "z" turns None into a null pointer. The texts
    // belong to the argument objects and stay valid for the call.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "z|zz", (char **)kwlist, &values, &categories,
                                     &title))
        return nullptr;
    ChartObject *self = (ChartObject *)op;
    // The cycle collector may have cleared the list of a chart still reachable
    // from a finaliser.
    if (!self->series && !(self->series = PyList_New(0))) return nullptr;
    PyObject *d = series_dict(values, categories, title);
    if (!d) return nullptr;
    // The list takes a reference of its own, so ours is dropped whether or not the append worked.
    int rc = PyList_Append(self->series, d);
    Py_DECREF(d);
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

// The cast through a function type without parameters is the usual way to store a keyword method
// in a PyMethodDef. The flags must match its three-parameter signature, and the all-null entry has
// to stay last.
static PyMethodDef chart_methods[] = {
    {"add_series", (PyCFunction)(void (*)(void))chart_add_series_method,
     METH_VARARGS | METH_KEYWORDS,
     "add_series($self, values, categories=None, title=None)\n--\n\n"
     "Appends a series: range texts such as 'Sheet!$B$1:$B$9', and a title."},
    VALUE_METHODS(CHART_SPEC),
    {nullptr, nullptr, 0, nullptr},
};

VALUE_TYPE_EX(ChartType, CHART_SPEC, ChartObject, nullptr, nullptr, chart_methods);

// ---------------------------------------------------------------- Anchors

// An anchor argument: None leaves the column and row alone; a cell ("C5",
// "$C$5", either case) sets both, a column ("C") or a row ("5") alone sets
// that one. Anything else, or a place past XFD1048576, is refused.
static int anchor_parse(const char *name, PyObject *anchor, int32_t *col, int32_t *row) {
    // The caller loads col and row with the object's own position first, so what the anchor does
    // not name keeps that value.
    if (anchor == Py_None) return 0;
    if (!PyUnicode_Check(anchor)) {
        PyErr_Format(PyExc_TypeError, "%s must be a str or None, not %.200s", name,
                     Py_TYPE(anchor)->tp_name);
        return -1;
    }
    Py_ssize_t n;
    const char *text = PyUnicode_AsUTF8AndSize(anchor, &n);
    if (!text) return -1;
    RefPart part;
    if (cellref_parse_part(text, (size_t)n, CELLREF_ANY_CASE | CELLREF_DOLLAR, &part) !=
        CELLREF_OK) {
        PyErr_Format(PyExc_ValueError,
                     "%s must be a cell reference within A1:" LAST_CELL_TEXT ", not %R", name,
                     anchor);
        return -1;
    }
    // The numbers stored are zero-based: "C5" gives column 2 and row 4, while "C" gives column 2
    // and leaves the row as it was.
    if (part.has_column) *col = (int32_t)part.column;
    if (part.has_row) *row = (int32_t)part.row;
    return 0;
}

// The product is formed in 64 bits because a width may be as large as 2147483647 pixels, and it is
// capped at INT32_MAX to fit the result. Negative input has no lower cap; callers pass sizes above
// 0.
static int32_t pixels_to_emu(int32_t pixels) {
    int64_t emu = (int64_t)pixels * EMU_PER_PIXEL;
    return emu > INT32_MAX ? INT32_MAX : (int32_t)emu;
}

// ---------------------------------------------------------------- Worksheet members

PyObject *worksheet_add_image(PyObject *self, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"image", "anchor", nullptr};
    PyObject *value, *anchor = Py_None;
    // "O!" accepts an Image or an instance of a subclass, which makes the cast below valid. value
    // is borrowed from the arguments.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!|O", (char **)kwlist, &ImageType, &value,
                                     &anchor))
        return nullptr;
    const ImageObject *img = (const ImageObject *)value;
    int32_t col = img->col, row = img->row;
    if (anchor_parse("anchor", anchor, &col, &row) < 0) return nullptr;
    // Without bytes the package would get an empty media part no reader opens.
    if (!img->data || PyBytes_GET_SIZE(img->data) <= 0) {
        PyErr_SetString(PyExc_ValueError, "Image has no data");
        return nullptr;
    }
    // A picture whose path had no extension has an empty ext and is recorded as "png";
    // image_from_record uses the same fallback.
    ImageRecord *r = image_record_new((const uint8_t *)PyBytes_AS_STRING(img->data),
                                      (uint64_t)PyBytes_GET_SIZE(img->data),
                                      img->ext && img->ext[0] ? img->ext : "png");
    if (!r) return PyErr_NoMemory();
    value_record_view<IMAGE_SPEC>(value, r);
    // Set after the table's copy, which writes the image's own column and row and would otherwise
    // undo the anchor.
    r->col = col;
    r->row = row;
    // Size 0 asks for the natural size, so the record's value is left alone. image_detect_size
    // comes after both assignments and so finds the sizes that were given.
    if (img->width > 0) r->width_emu = pixels_to_emu(img->width);
    if (img->height > 0) r->height_emu = pixels_to_emu(img->height);
    image_detect_size(r);
    // Once this succeeds the sheet holds the record and it must not be freed here; on failure it
    // is still ours.
    if (sheet_add_image(((WorksheetObject *)self)->sheet, r) < 0) {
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
    PyObject *v = PyDict_GetItemString(dict, key);  // borrowed
    if (!v || v == Py_None) return 0;
    if (!PyUnicode_Check(v)) {
        PyErr_Format(PyExc_TypeError, "series '%s' must be a str or None, not %.200s", key,
                     Py_TYPE(v)->tp_name);
        return -1;
    }
    *keep = Py_NewRef(v);
    // Fails for a text the model cannot take, such as one with an embedded NUL. The reference in
    // *keep is set even then, so the caller has to release it on both outcomes.
    return (*out = text_from_str(v)) ? 0 : -1;
}

// Appends the chart object's series to the record; -1 with the exception set.
static int chart_copy_series(ChartRecord *r, PyObject *series) {
    // A chart without a list is stored without series.
    if (!series) return 0;
    // A snapshot, so that nothing the lookups run can change the list under us.
    PyObject *items = PySequence_List(series);
    if (!items) return -1;
    int rc = 0;
    for (Py_ssize_t i = 0; rc == 0 && i < PyList_GET_SIZE(items); i++) {
        PyObject *item = PyList_GET_ITEM(items, i);
        if (!PyDict_Check(item)) {
            PyErr_Format(PyExc_TypeError, "chart series must be dicts, not %.200s",
                         Py_TYPE(item)->tp_name);
            rc = -1;
            break;
        }
        // The array starts uninitialised. Each slot is filled before the release loop, either by
        // series_text, which nulls it first, or by the else branches once an earlier lookup has
        // failed.
        PyObject *keep[3];
        const char *values = nullptr, *categories = nullptr, *title = nullptr;
        rc = series_text(item, "values", &keep[0], &values);
        if (rc == 0) rc = series_text(item, "categories", &keep[1], &categories);
        else keep[1] = nullptr;
        if (rc == 0) rc = series_text(item, "title", &keep[2], &title);
        else keep[2] = nullptr;
        // The model takes the title first, then values and categories, unlike the order in which
        // they are read above.
        if (rc == 0 && chart_add_series(r, title, values, categories) < 0) {
            PyErr_NoMemory();
            rc = -1;
        }
        // Released only now, because the three text pointers lead into these objects.
        for (PyObject *k : keep) Py_XDECREF(k);
    }
    Py_DECREF(items);
    return rc;
}

PyObject *worksheet_add_chart(PyObject *self, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"chart", "anchor", "to_anchor", nullptr};
    PyObject *value, *anchor = Py_None, *to_anchor = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!|OO", (char **)kwlist, &ChartType, &value,
                                     &anchor, &to_anchor))
        return nullptr;
    const ChartObject *chart = (const ChartObject *)value;
    int32_t from_col = chart->from_col, from_row = chart->from_row;
    int32_t to_col = chart->to_col, to_row = chart->to_row;
    // Both anchors are parsed before the record is made, so a refused anchor has nothing to free.
    if (anchor_parse("anchor", anchor, &from_col, &from_row) < 0 ||
        anchor_parse("to_anchor", to_anchor, &to_col, &to_row) < 0)
        return nullptr;
    ChartRecord *r = chart_record_new(nullptr);
    if (!r) return PyErr_NoMemory();
    // Copies the mapped fields, the chart's own corners among them; the corners settled by the
    // anchors therefore have to be written afterwards.
    if (value_record_store(&CHART_SPEC, value, r) < 0) {
        chart_record_free(r);
        return nullptr;
    }
    r->from_col = from_col;
    r->from_row = from_row;
    r->to_col = to_col;
    r->to_row = to_row;
    // The series lookups may run Python code (key comparisons); the entry
    // guard keeps a save from starting meanwhile.
    if (chart_copy_series(r, chart->series) < 0) {
        // The series may have been copied in part. The record has not reached the sheet yet, so a
        // refused chart leaves no trace there.
        chart_record_free(r);
        return nullptr;
    }
    if (sheet_add_chart(((WorksheetObject *)self)->sheet, r) < 0) {
        chart_record_free(r);
        return PyErr_NoMemory();
    }
    Py_RETURN_NONE;
}

static PyObject *image_from_record(const ImageRecord *r) {
    PyObject *obj = value_from_record(&IMAGE_SPEC, r);
    if (!obj) return nullptr;
    ImageObject *img = (ImageObject *)obj;
    // Integer division drops the remainder, so a size that is not a whole number of pixels reads
    // back rounded down.
    img->width = r->width_emu / EMU_PER_PIXEL;
    img->height = r->height_emu / EMU_PER_PIXEL;
    char ext[8];
    // The model's format text may be of any length, so it is cut to the 7 bytes ext has room for.
    image_ext_copy(ext, r->format && r->format[0] ? r->format : "png");
    if (image_set_ext(img, ext) < 0) {
        Py_DECREF(obj);
        return nullptr;
    }
    if (r->data && r->size) {
        // The record's size is 64-bit unsigned; without this check the cast could turn a huge one
        // into a negative length.
        if (r->size > (uint64_t)PY_SSIZE_T_MAX) {
            Py_DECREF(obj);
            return PyErr_NoMemory();
        }
        if (!(img->data = PyBytes_FromStringAndSize((const char *)r->data, (Py_ssize_t)r->size))) {
            // Releasing the object also releases the texts it already holds.
            Py_DECREF(obj);
            return nullptr;
        }
    }
    return obj;
}

PyObject *worksheet_get_images(PyObject *self, void *) {
    const SheetModel *sheet = ((WorksheetObject *)self)->sheet;
    return value_list_of(sheet->image_count,
                         [sheet](uint32_t i) { return image_from_record(sheet->images[i]); });
}

static PyObject *comment_from_record(const CommentRecord *r) {
    return value_from_record(&COMMENT_SPEC, r);
}

PyObject *worksheet_get_comments(PyObject *self, void *) {
    const SheetModel *sheet = ((WorksheetObject *)self)->sheet;
    // Comments lie in the array itself, so an address is taken here; images and charts are arrays
    // of pointers and are passed as they are.
    return value_list_of(sheet->comment_count,
                         [sheet](uint32_t i) { return comment_from_record(&sheet->comments[i]); });
}

static PyObject *chart_from_record(const ChartRecord *r) {
    // Absent type, direction and grouping keep the defaults.
    PyObject *obj = value_from_record(&CHART_SPEC, r);
    if (!obj) return nullptr;
    // Borrowed from the new object, whose own list is filled in place; releasing obj on failure
    // takes the list with it.
    PyObject *series = ((ChartObject *)obj)->series;
    for (uint32_t i = 0; i < r->series_count; i++) {
        const ChartSeries *s = &r->series[i];
        PyObject *d = series_dict(s->values, s->categories, s->title);
        // d is null when the dict could not be made and ours when the append failed, so a release
        // that allows null covers both.
        if (!d || PyList_Append(series, d) < 0) {
            Py_XDECREF(d);
            Py_DECREF(obj);
            return nullptr;
        }
        Py_DECREF(d);
    }
    return obj;
}

PyObject *worksheet_get_charts(PyObject *self, void *) {
    const SheetModel *sheet = ((WorksheetObject *)self)->sheet;
    return value_list_of(sheet->chart_count,
                         [sheet](uint32_t i) { return chart_from_record(sheet->charts[i]); });
}

// ---------------------------------------------------------------- Cell.comment

PyObject *cell_get_comment(PyObject *self, void *) {
    CellObject *cell = (CellObject *)self;
    // Comment anchors are 32-bit signed rows in the model and the file.
    if (cell->row > INT32_MAX) Py_RETURN_NONE;
    // The check above keeps the cast from turning a large row into a negative one.
    const CommentRecord *r = sheet_find_comment(cell->sheet, (int32_t)cell->row, cell->column);
    if (!r) Py_RETURN_NONE;
    return comment_from_record(r);
}

int cell_set_comment(PyObject *self, PyObject *value, void *) {
    CellObject *cell = (CellObject *)self;
    // "del cell.comment" arrives as a null value and removes the comment just as None does.
    if (!value || value == Py_None) {
        // Past INT32_MAX no comment can have been stored, so there is nothing to remove and the
        // call still succeeds.
        if (cell->row <= INT32_MAX) sheet_remove_comment(cell->sheet, (int32_t)cell->row, cell->column);
        return 0;
    }
    if (!PyObject_TypeCheck(value, &CommentType)) {
        PyErr_SetString(PyExc_TypeError, "comment must be a Comment or None");
        return -1;
    }
    // Storing has to fail where reading and removing quietly do nothing, or the comment would be
    // lost without notice.
    if (cell->row > INT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "Comment row out of range");
        return -1;
    }
    const CommentObject *c = (const CommentObject *)value;
    // The author comes before the text here, the reverse of Comment(text, author). Both are plain
    // char pointers, so the compiler would not notice a swap.
    if (sheet_set_comment(cell->sheet, (int32_t)cell->row, cell->column, c->author, c->text) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}
