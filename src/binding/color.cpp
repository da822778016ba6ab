// The Color value: a colour in the form a file gives it (RGB, a theme colour,
// an indexed palette entry or automatic, with a tint). It is immutable, so
// style objects may share it; they hold a colour as text (see
// color_from_text) and make a Color again when one is read.
#include <math.h>
#include "value_type.h"

// Turns constructor arguments or stored style text into one small Python object holding a
// ColorRecord and its text form. Construction from Python goes through color_new, which checks the
// arguments, while text stored in a style comes back through color_object_from_text; both end in
// color_make, which fills record and text together. The getters, repr, comparison, hash and
// pickling read the record, and style code takes the text through color_object_text. Nothing here
// writes to an object after color_make returns, so the two forms stay in step and the hash stays
// valid.
struct ColorObject {
    PyObject_HEAD
    ColorRecord color;
    char text[COLOR_TEXT_SIZE];  // the form style objects store
};

// The text is worked out once here, so a new way of making a Color must come through this function
// or the text stays empty. An untinted RGB value 0x80FF0000 gives "rgb:80FF0000"; an RGB colour
// with a tint goes to color_to_text like the other kinds.
static PyObject *color_make(PyTypeObject *type, const ColorRecord *c) {
    ColorObject *self = (ColorObject *)type->tp_alloc(type, 0);
    if (!self) return nullptr;
    self->color = *c;
    // A Color given by RGB keeps that form when stored, so it reads back as
    // a Color and not as hex text.
    if (c->kind == COLOR_RGB && c->tint == 0)
        snprintf(self->text, sizeof self->text, "rgb:%08X", (unsigned)c->value);
    else
        color_to_text(c, self->text);
    return (PyObject *)self;
}

// A non-negative index from an int argument; -1 with an exception.
static int index_arg(PyObject *v, const char *name, uint32_t *out) {
    // A bool is a subclass of int in Python, so without the second test theme=True would be taken
    // as index 1.
    if (!PyLong_Check(v) || PyBool_Check(v)) {
        PyErr_Format(PyExc_TypeError, "%s must be an integer or None, not %.200s", name,
                     Py_TYPE(v)->tp_name);
        return -1;
    }
    long long x = PyLong_AsLongLong(v);
    // -1 is both a legal result and the error mark, hence the PyErr_Occurred test. An int too
    // large for long long has its OverflowError cleared and becomes -1, so that 2**80 gets the
    // same ValueError as -5 from the range check below.
    if (x == -1 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return -1;
        PyErr_Clear();
        x = -1;
    }
    if (x < 0 || x > INT32_MAX) {
        PyErr_Format(PyExc_ValueError, "%s must be from 0 to 2147483647, not %R", name, v);
        return -1;
    }
    *out = (uint32_t)x;
    return 0;
}

static PyObject *color_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    static const char *KEYWORDS[] = {"rgb", "theme", "indexed", "auto", "tint", nullptr};
    PyObject *rgb = Py_None, *theme = Py_None, *indexed = Py_None;
    int automatic = 0;
    double tint = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OOOpd:Color", (char **)KEYWORDS, &rgb, &theme,
                                     &indexed, &automatic, &tint))
        return nullptr;
    // Counts by comparison with None, so theme=0 is a given argument, while auto=False counts as
    // absent. Exactly one given is what lets the chain of branches below end in a plain else for
    // auto.
    int given = (rgb != Py_None) + (theme != Py_None) + (indexed != Py_None) + (automatic != 0);
    if (given != 1) {
        PyErr_SetString(PyExc_ValueError,
                        "Color takes exactly one of rgb, theme, indexed or auto=True");
        return nullptr;
    }
    // Written as a negated range test because a NaN fails both comparisons and is thereby rejected
    // too.
    if (!(tint >= -1.0 && tint <= 1.0)) {
        // PyErr_Format has no conversion for a C double, so the number is boxed for %R. If boxing
        // fails, its own exception is already set.
        PyObject *v = PyFloat_FromDouble(tint);
        if (v) PyErr_Format(PyExc_ValueError, "tint must be from -1 to 1, not %R", v);
        Py_XDECREF(v);
        return nullptr;
    }
    // Starts from zero so that an automatic colour, which sets no value, has value 0 each time and
    // hashes like any other automatic colour of the same tint.
    ColorRecord c = {};
    c.tint = tint == 0.0 ? 0.0 : tint;  // -0.0 is no tint either
    if (rgb != Py_None) {
        // A null text can mean a non-string or a failed conversion; the type test comes first to
        // tell them apart, and the null test after it passes on the failure.
        const char *text = PyUnicode_Check(rgb) ? text_from_str(rgb) : nullptr;
        if (!PyUnicode_Check(rgb)) {
            PyErr_Format(PyExc_TypeError, "rgb must be a string or None, not %.200s",
                         Py_TYPE(rgb)->tp_name);
            return nullptr;
        }
        if (!text) return nullptr;
        if (!value_is_color(text)) {
            PyErr_Format(PyExc_ValueError,
                         "rgb must be 6 or 8 hexadecimal digits (RRGGBB or AARRGGBB, an optional "
                         "'#' before them), not %R",
                         rgb);
            return nullptr;
        }
        c.kind = COLOR_RGB;
        c.value = argb_from_text(text);
    } else if (theme != Py_None) {
        c.kind = COLOR_THEME;
        if (index_arg(theme, "theme", &c.value) < 0) return nullptr;
    } else if (indexed != Py_None) {
        c.kind = COLOR_INDEXED;
        if (index_arg(indexed, "indexed", &c.value) < 0) return nullptr;
    } else {
        c.kind = COLOR_AUTO;
    }
    return color_make(type, &c);
}

static const ColorRecord *record_of(PyObject *self) { return &((ColorObject *)self)->color; }

static PyObject *color_get_rgb(PyObject *self, void *) {
    const ColorRecord *c = record_of(self);
    if (c->kind != COLOR_RGB) Py_RETURN_NONE;
    // Eight hex digits and the terminating NUL.
    char text[9];
    argb_to_text(c->value, text);
    return PyUnicode_FromString(text);
}

static PyObject *color_get_theme(PyObject *self, void *) {
    const ColorRecord *c = record_of(self);
    if (c->kind != COLOR_THEME) Py_RETURN_NONE;
    return PyLong_FromUnsignedLong(c->value);
}

static PyObject *color_get_indexed(PyObject *self, void *) {
    const ColorRecord *c = record_of(self);
    if (c->kind != COLOR_INDEXED) Py_RETURN_NONE;
    return PyLong_FromUnsignedLong(c->value);
}

static PyObject *color_get_auto(PyObject *self, void *) {
    return PyBool_FromLong(record_of(self)->kind == COLOR_AUTO);
}

static PyObject *color_get_tint(PyObject *self, void *) {
    return PyFloat_FromDouble(record_of(self)->tint);
}

// The null setters make assignment raise AttributeError, which the sharing of Color objects and
// their use as dict keys depend on.
static PyGetSetDef COLOR_GETSET[] = {
    {"rgb", color_get_rgb, nullptr, "ARGB hex digits, or None when the colour is of another kind",
     nullptr},
    {"theme", color_get_theme, nullptr, "Index of the theme colour, or None", nullptr},
    {"indexed", color_get_indexed, nullptr, "Index into the indexed palette, or None", nullptr},
    {"auto", color_get_auto, nullptr, "True for the program's automatic colour", nullptr},
    {"tint", color_get_tint, nullptr, "Lightened (> 0) or darkened (< 0), -1 to 1", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Gives text that can be evaluated to an equal colour: theme 4 with tint 0.5 reads "Color(theme=4,
// tint=0.5)". The tint is left out when zero, and otherwise printed through a Python float, since
// PyUnicode_FromFormat takes no double.
static PyObject *color_repr(PyObject *self) {
    const ColorRecord *c = record_of(self);
    char body[COLOR_TEXT_SIZE + 32];
    switch (c->kind) {
    case COLOR_RGB: snprintf(body, sizeof body, "rgb='%08X'", (unsigned)c->value); break;
    case COLOR_THEME: snprintf(body, sizeof body, "theme=%u", (unsigned)c->value); break;
    case COLOR_INDEXED: snprintf(body, sizeof body, "indexed=%u", (unsigned)c->value); break;
    default: snprintf(body, sizeof body, "auto=True"); break;
    }
    if (c->tint == 0) return PyUnicode_FromFormat("Color(%s)", body);
    PyObject *tint = PyFloat_FromDouble(c->tint);
    if (!tint) return nullptr;
    PyObject *r = PyUnicode_FromFormat("Color(%s, tint=%R)", body, tint);
    Py_DECREF(tint);
    return r;
}

static PyObject *color_richcompare(PyObject *a, PyObject *b, int op) {
    // NotImplemented lets Python try the other operand; after that == falls back to identity and
    // an ordering such as < raises TypeError.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(b, &ColorType))
        Py_RETURN_NOTIMPLEMENTED;
    int equal = color_equal(record_of(a), record_of(b));
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// Hashes the tuple (kind, value, tint); the kind keeps theme=3 and indexed=3 apart. Equal colours
// must hash alike, so a change to what color_equal compares has to be matched here.
static Py_hash_t color_hash(PyObject *self) {
    const ColorRecord *c = record_of(self);
    PyObject *key = Py_BuildValue("(iId)", (int)c->kind, (unsigned)c->value, c->tint);
    if (!key) return -1;
    Py_hash_t h = PyObject_Hash(key);
    Py_DECREF(key);
    return h;
}

// Returns the type and the positional arguments for color_new, in the order of its KEYWORDS: theme
// 4 with tint 0.5 gives (None, 4, None, False, 0.5). Reordering those keywords would break
// existing pickles. Unpickling passes through the constructor's checks again.
static PyObject *color_reduce(PyObject *self, PyObject *) {
    const ColorRecord *c = record_of(self);
    PyObject *rgb = color_get_rgb(self, nullptr);
    if (!rgb) return nullptr;
    PyObject *theme = c->kind == COLOR_THEME ? PyLong_FromUnsignedLong(c->value) : Py_NewRef(Py_None);
    PyObject *indexed =
        c->kind == COLOR_INDEXED ? PyLong_FromUnsignedLong(c->value) : Py_NewRef(Py_None);
    PyObject *r = theme && indexed ? Py_BuildValue("(O(OOOOd))", (PyObject *)Py_TYPE(self), rgb,
                                                   theme, indexed,
                                                   c->kind == COLOR_AUTO ? Py_True : Py_False,
                                                   c->tint)
                                   : nullptr;
    // Py_BuildValue's "O" takes references of its own, so these are dropped on success and failure
    // alike; theme or indexed may be null here if its allocation failed.
    Py_DECREF(rgb);
    Py_XDECREF(theme);
    Py_XDECREF(indexed);
    return r;
}

static PyObject *color_copy(PyObject *self, PyObject *) { return Py_NewRef(self); }

static PyMethodDef COLOR_METHODS[] = {
    {"__reduce__", color_reduce, METH_NOARGS, "Pickling support."},
    {"__copy__", color_copy, METH_NOARGS, "The colour itself: it cannot change."},
    {"__deepcopy__", color_copy, METH_O, "The colour itself: it cannot change."},
    {nullptr, nullptr, 0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the type cannot be subclassed from Python. It needs no deallocator
// of its own because the object holds no references or separate memory.
PyTypeObject ColorType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.Color",
    .tp_basicsize = sizeof(ColorObject),
    .tp_repr = color_repr,
    .tp_hash = color_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Color(rgb=None, theme=None, indexed=None, auto=False, tint=0.0)\n--\n\n"
              "A colour as a file gives it: exactly one of rgb (6 or 8 hex digits), theme (an\n"
              "index into the workbook theme's colours), indexed (an entry of the indexed\n"
              "palette) or auto=True, lightened (tint > 0) or darkened (tint < 0) by up to 1.\n"
              "Style attributes that take a colour take a Color or hex text; they read a plain\n"
              "RGB colour as its hex text and every other colour as a Color.",
    .tp_richcompare = color_richcompare,
    .tp_methods = COLOR_METHODS,
    .tp_getset = COLOR_GETSET,
    .tp_new = color_new,
};

// The pointer leads into the object itself, so it is valid only while the caller keeps the Color
// alive. The cast is unchecked: the argument must already be known to be a Color.
const char *color_object_text(PyObject *color) { return ((ColorObject *)color)->text; }

// Text that does not parse, or that stands for no colour, gives None without an exception; a null
// result means the allocation failed.
PyObject *color_object_from_text(const char *text) {
    ColorRecord c;
    if (color_from_text(text, &c) < 0 || c.kind == COLOR_NONE) Py_RETURN_NONE;
    return color_make(&ColorType, &c);
}
