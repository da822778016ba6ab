// The code every value type shares, driven by its table of attributes (see
// value_type.h). Fields are reached by their offsets from a base address:
// the object itself, or a scratch copy of its fields on the stack while a
// constructor or __setstate__ builds the new state, so that a failure leaves
// the object as it was.
#include <charconv>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include "value_type.h"

// The field's slot at `base` (the object, or a scratch state).
template <typename T>
static T *field_at(const char *base, const ValueField *f) {
    // The offset counts from the start of the whole object, header included, so `base` must be the
    // object's or the scratch state's first byte. T has to be the slot type of the field's kind:
    // char * for texts, uint8_t for VK_BOOL, int32_t for VK_INT, double for VK_FLOAT, PyObject *
    // for VK_OBJECT and VK_LIST.
    return (T *)(base + f->offset);
}

// The three kinds share one storage form, an owned heap string or null, and differ in what
// checked_text accepts. release_fields and value_copy rely on this grouping to free and duplicate
// them, so a new text kind has to be added here.
static bool holds_text(const ValueField *f) {
    return f->kind == VK_TEXT || f->kind == VK_CHOICE || f->kind == VK_COLOR;
}

// Slots of these kinds own a reference or are null. The garbage collector hooks, release and copy
// all pick their fields with this test, so a kind that holds a reference but is left out here
// would leak it.
static bool holds_object(const ValueField *f) {
    return f->kind == VK_OBJECT || f->kind == VK_LIST;
}

// "tabrix.DataValidation" gives "DataValidation"; a name without a dot is used whole. The result
// points into the spec's own string and is not to be freed.
static const char *short_name(const ValueTypeSpec *spec) {
    const char *dot = strrchr(spec->qualname, '.');
    return dot ? dot + 1 : spec->qualname;
}

// ---------------------------------------------------------------- colours

// The length of the digits after an optional '#' when the text is a colour
// the format holds (6 or 8 hex digits), else 0.
static size_t colour_digits(const char *text) {
    // One '#' is skipped and not counted: "#FF8800" gives 6, "80FF8800" gives 8, and "FF880" gives
    // 0 because five digits are no colour.
    if (*text == '#') text++;
    size_t n = 0;
    while (hex_digit(text[n]) >= 0) n++;
    // The scan must have stopped at the terminator; six good digits followed by anything else are
    // refused.
    return text[n] == '\0' && (n == 6 || n == 8) ? n : 0;
}

bool value_is_color(const char *text) {
    return colour_digits(text) != 0;
}

// `out` needs 9 bytes, eight digits and the terminator. Leading zeros are kept, so 0x00FF8800
// becomes "00FF8800" and passes value_is_color when it is stored back.
void argb_to_text(uint32_t value, char *out) {
    snprintf(out, 9, "%08X", (unsigned)value);
}

// ---------------------------------------------------------------- checks and stores

static int type_error(const ValueField *f, PyObject *, const char *usual) {
    // A field's own message replaces the whole sentence: color_scale reports "color_scale must be
    // a list, tuple, or None", while top10_rank, which has none, reports "top10_rank must be an
    // integer". The -1 lets callers return the call directly.
    if (f->type_message)
        PyErr_SetString(PyExc_TypeError, f->type_message);
    else
        PyErr_Format(PyExc_TypeError, "%s must be %s", f->name, usual);
    return -1;
}

// The message of a refused choice names every allowed text.
static int choice_refused(const ValueField *f, PyObject *value) {
    char allowed[1024];
    size_t n = 0;
    // snprintf returns the length it wanted to write, not what fitted, so n can pass the buffer's
    // size on a long list. The loop test and the test before ", None" then stop further writes,
    // and the message is merely cut short.
    for (const char *const *c = f->choices; *c && n < sizeof allowed; c++)
        n += (size_t)snprintf(allowed + n, sizeof allowed - n, "%s'%s'", n ? ", " : "", *c);
    if ((f->flags & VF_OPTIONAL) && n < sizeof allowed) snprintf(allowed + n, sizeof allowed - n, ", None");
    PyErr_Format(PyExc_ValueError, "%s must be one of %s, not %R", f->name, allowed, value);
    return -1;
}

static int range_refused(const ValueField *f, PyObject *value) {
    // With these bounds just the infinities and NaN can fail, and printing the two limits would
    // tell the caller nothing useful.
    if (f->kind == VK_FLOAT && f->min == -DBL_MAX && f->max == DBL_MAX) {
        PyErr_Format(PyExc_ValueError, "%s must be a finite number, not %R", f->name, value);
        return -1;
    }
    char lo[32], hi[32], extra[48] = "";
    snprintf(lo, sizeof lo, "%.15g", f->min);
    snprintf(hi, sizeof hi, "%.15g", f->max);
    // The special value is one accepted outside the range. With limits 0 and 10 and special -1, a
    // refused 11 reads "must be from 0 to 10 or -1, not 11".
    if (f->flags & VF_SPECIAL) snprintf(extra, sizeof extra, " or %.15g", f->special);
    PyErr_Format(PyExc_ValueError, "%s must be from %s to %s%s, not %R", f->name, lo, hi, extra,
                 value);
    return -1;
}

// The text a text-kind field would store for `value`: null for None, or the
// UTF-8 of a str that passed the kind's check. -1 with an exception.
static int checked_text(const ValueField *f, PyObject *value, const char **out) {
    *out = nullptr;
    // Text and colour fields take None without a flag; a choice needs VF_OPTIONAL for it. The same
    // result words the type error, so the message offers None just where it is accepted.
    bool optional = f->kind != VK_CHOICE || (f->flags & VF_OPTIONAL);
    if (value == Py_None) {
        if (optional) return 0;
        return type_error(f, value, "a string");
    }
    // Color objects are accepted just by colour fields flagged VF_COLOR_FORMS. In the other colour
    // fields they fall through to the str test and raise TypeError.
    bool forms = f->kind == VK_COLOR && (f->flags & VF_COLOR_FORMS);
    if (forms && PyObject_TypeCheck(value, &ColorType)) {
        *out = color_object_text(value);
        return 0;
    }
    if (!PyUnicode_Check(value))
        return type_error(f, value, optional ? "a string or None" : "a string");
    const char *text = text_from_str(value);
    if (!text) return -1;
    // The choice and colour checks run on the converted text and come before `out` is set, so a
    // refused value leaves `out` null.
    if (f->kind == VK_CHOICE && value_choice_index(f, text) < 0) return choice_refused(f, value);
    if (f->kind == VK_COLOR && !colour_digits(text)) {
        PyErr_Format(PyExc_ValueError,
                     "%s must be 6 or 8 hexadecimal digits (RRGGBB or AARRGGBB, an optional "
                     "'#' before them), not %R",
                     f->name, value);
        return -1;
    }
    *out = text;
    return 0;
}

static int checked_int(const ValueField *f, PyObject *value, int32_t *out) {
    // Testing for __index__ first turns away floats, even 3.0, with the field's own message. bool
    // is an int subclass, so True is taken as 1.
    if (!PyIndex_Check(value)) return type_error(f, value, "an integer");
    int overflow = 0;
    PyObject *index = PyNumber_Index(value);
    if (!index) return -1;
    // An integer beyond 64 bits sets `overflow` and raises nothing, which lets it be reported as
    // out of range like any other. For top10_rank, 2147483648 and 10**30 both end in the "from 0
    // to 2147483647" message.
    long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (v == -1 && PyErr_Occurred()) return -1;
    // On overflow v is -1, so without the overflow test a special value of -1 would let a huge
    // integer through.
    bool special = (f->flags & VF_SPECIAL) && !overflow && (double)v == f->special;
    // The field's limits are what keep the narrowing to int32_t below exact, so an integer field's
    // min, max and special must themselves fit in 32 bits.
    if (!special && (overflow || (double)v < f->min || (double)v > f->max))
        return range_refused(f, value);
    *out = (int32_t)v;
    return 0;
}

static int checked_float(const ValueField *f, PyObject *value, double *out) {
    double v = PyFloat_AsDouble(value);
    // -1.0 is also a legitimate result, so the pending exception decides whether the conversion
    // failed.
    if (v == -1.0 && PyErr_Occurred()) {
        // Only the TypeError is reworded to name the field. Others, such as the OverflowError of
        // an integer too large for a double or whatever a __float__ raised, reach the caller
        // unchanged.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) return -1;
        PyErr_Clear();
        return type_error(f, value, "a number");
    }
    bool special = (f->flags & VF_SPECIAL) && v == f->special;
    if (!special && !(v >= f->min && v <= f->max)) return range_refused(f, value);  // NaN fails too
    *out = v;
    return 0;
}

// A new list of the items, each checked against the field's type.
static PyObject *checked_list(const ValueField *f, PyObject *value) {
    // The comma expression raises the error and then yields null, since type_error returns an int
    // and this function a pointer.
    if (!PyList_Check(value) && !PyTuple_Check(value))
        return (type_error(f, value, (f->flags & VF_OPTIONAL) ? "a list or None" : "a list"), nullptr);
    // The field gets its own list, so later changes to the caller's list do not reach it, and a
    // tuple is stored as a list.
    PyObject *list = PySequence_List(value);
    if (!list) return nullptr;
    // Without an item type in the table the loop does not run; such a field relies on its `check`
    // function, as color_scale does with check_color_items.
    for (Py_ssize_t i = 0; f->type && i < PyList_GET_SIZE(list); i++) {
        PyObject *item = PyList_GET_ITEM(list, i);
        if (!PyObject_TypeCheck(item, f->type)) {
            PyErr_Format(PyExc_TypeError, "%s items must be %s objects, not %.200s", f->name,
                         f->type->tp_name, Py_TYPE(item)->tp_name);
            Py_DECREF(list);
            return nullptr;
        }
    }
    return list;
}

// Checks `value` and stores it in the field at `base`, releasing what the
// field held. Nothing changes on failure.
static int run_check(const ValueField *f, PyObject *value) {
    // The check sees the raw value before its type has been tested, so it must pass over types it
    // does not handle, as check_sqref_value does, and leave the type error to the store. None is
    // not offered to it; whether None is allowed is decided later by kind and flags.
    return f->check && value != Py_None ? f->check(f, value) : 0;
}

static int store_plain(const ValueField *f, char *base, PyObject *value) {
    // Runs before the switch so that a refusal comes before the slot is touched. The cases below
    // keep to the same order: convert and check first, write last.
    if (run_check(f, value) < 0) return -1;
    switch (f->kind) {
    case VK_TEXT:
    case VK_CHOICE:
    case VK_COLOR: {
        const char *text;
        if (checked_text(f, value, &text) < 0) return -1;
        if (text_replace(field_at<char *>(base, f), text) < 0) {
            PyErr_NoMemory();
            return -1;
        }
        return 0;
    }
    case VK_BOOL: {
        // Any object with a truth value is accepted, so 1, "x" and a non-empty list store 1. The
        // conversion may run a __bool__ that raises, hence the test for a negative result.
        int truth = PyObject_IsTrue(value);
        if (truth < 0) return -1;
        *field_at<uint8_t>(base, f) = (uint8_t)truth;
        return 0;
    }
    case VK_INT:
        // checked_int and checked_float write through the pointer after their last check, so
        // handing them the slot itself still leaves it unchanged on failure.
        return checked_int(f, value, field_at<int32_t>(base, f));
    case VK_FLOAT:
        return checked_float(f, value, field_at<double>(base, f));
    case VK_OBJECT: {
        if (value != Py_None && !PyObject_TypeCheck(value, f->type)) {
            if (f->type_message) return type_error(f, value, "");
            const char *dot = strrchr(f->type->tp_name, '.');
            PyErr_Format(PyExc_TypeError, "%s must be a %s or None", f->name,
                         dot ? dot + 1 : f->type->tp_name);
            return -1;
        }
        PyObject **slot = field_at<PyObject *>(base, f);
        // Py_XSETREF puts the new pointer in the slot before dropping the old reference. Dropping
        // it first could run a finalizer that reads this field while it still points to a dead
        // object.
        Py_XSETREF(*slot, value == Py_None ? nullptr : Py_NewRef(value));
        return 0;
    }
    case VK_LIST: {
        // None reaches this branch just for optional lists. For the others it goes on to
        // checked_list, which refuses it as neither list nor tuple.
        if (value == Py_None && (f->flags & VF_OPTIONAL)) {
            Py_CLEAR(*field_at<PyObject *>(base, f));
            return 0;
        }
        PyObject *list = checked_list(f, value);
        if (!list) return -1;
        Py_XSETREF(*field_at<PyObject *>(base, f), list);
        return 0;
    }
    }
    return 0;
}

// The field's stored value as a Python object.
static PyObject *field_value(const ValueField *f, const char *base) {
    switch (f->kind) {
    case VK_TEXT:
    case VK_CHOICE:
    case VK_COLOR: {
        const char *text = *field_at<char *>(base, f);
        if (!text) Py_RETURN_NONE;
        // Hex text is what the caller gave or a plain colour of the file;
        // every other form was made from a Color.
        if (f->kind == VK_COLOR && (f->flags & VF_COLOR_FORMS) && !value_is_color(text))
            return color_object_from_text(text);
        // Texts read from a file are not guaranteed to be valid UTF-8.
        return PyUnicode_DecodeUTF8(text, (Py_ssize_t)strlen(text), "replace");
    }
    case VK_BOOL:
        return PyBool_FromLong(*field_at<uint8_t>(base, f));
    case VK_INT:
        return PyLong_FromLong(*field_at<int32_t>(base, f));
    case VK_FLOAT:
        return PyFloat_FromDouble(*field_at<double>(base, f));
    case VK_OBJECT:
    case VK_LIST: {
        // A list is handed out itself, not a copy: appending to the result of rule.color_scale
        // changes the rule and passes no check. scale_into_record checks the colours again for
        // this reason.
        PyObject *o = *field_at<PyObject *>(base, f);
        return Py_NewRef(o ? o : Py_None);
    }
    }
    Py_RETURN_NONE;
}

static void release_fields(const ValueTypeSpec *spec, char *base) {
    // Slots are set to null as they are released, so a second call on the same base does nothing.
    // Zeroed memory is valid input too, which lets failure paths call this on a state that was
    // only partly filled.
    for (uint16_t i = 0; i < spec->count; i++) {
        const ValueField *f = &spec->fields[i];
        if (holds_text(f)) {
            char **slot = field_at<char *>(base, f);
            free(*slot);
            *slot = nullptr;
        } else if (holds_object(f)) {
            Py_CLEAR(*field_at<PyObject *>(base, f));
        }
    }
}

// Defaults into zeroed fields. -1 with MemoryError (texts set so far stay
// for release_fields).
static int apply_defaults(const ValueTypeSpec *spec, char *base) {
    for (uint16_t i = 0; i < spec->count; i++) {
        const ValueField *f = &spec->fields[i];
        switch (f->kind) {
        case VK_TEXT:
        case VK_CHOICE:
        case VK_COLOR:
            // The default is duplicated because the slot must own heap memory: release_fields will
            // free it, and the table's literal cannot be freed.
            if (f->text_default && !(*field_at<char *>(base, f) = text_copy(f->text_default))) {
                PyErr_NoMemory();
                return -1;
            }
            break;
        // One double in the table serves every numeric kind: 1 gives a set flag here, and
        // top10_rank's 10 becomes the int32_t 10 below.
        case VK_BOOL: *field_at<uint8_t>(base, f) = f->number_default != 0; break;
        case VK_INT: *field_at<int32_t>(base, f) = (int32_t)f->number_default; break;
        case VK_FLOAT: *field_at<double>(base, f) = f->number_default; break;
        case VK_OBJECT: break;
        case VK_LIST:
            // An optional list stays null and reads back as None. rule_from_record depends on this
            // when it writes color_scale straight into the slot without releasing anything.
            if (f->flags & VF_OPTIONAL) break;
            if (!(*field_at<PyObject *>(base, f) = PyList_New(0))) return -1;
            break;
        }
    }
    return 0;
}

// Scratch room for a state being built: the object's layout, its header unused.
struct Scratch {
    // scratch_clear and swap_in copy or clear tp_basicsize bytes here without a bounds check, so
    // VALUE_OBJECT_MAX has to cover the largest value object. The alignment lets fields be read at
    // the same offsets as in a real object.
    alignas(max_align_t) char bytes[VALUE_OBJECT_MAX];
};

// Puts the scratch state into the object and releases the old one after,
// since releasing may run arbitrary code.
static void swap_in(const ValueTypeSpec *spec, PyObject *self, Scratch *fresh) {
    // The header stays out of both copies: self keeps its own reference count and type, and just
    // the fields behind them move.
    size_t head = sizeof(PyObject), size = Py_TYPE(self)->tp_basicsize - head;
    Scratch old;
    memcpy(old.bytes + head, (char *)self + head, size);
    memcpy((char *)self + head, fresh->bytes + head, size);
    // By now self holds the complete new state, so code run by a finalizer sees no half-replaced
    // object. The pointers left in `fresh` belong to self from here on, and the caller must not
    // release them.
    release_fields(spec, old.bytes);
}

static void scratch_clear(Scratch *s, PyTypeObject *type) {
    // Zeroing is what makes apply_defaults and release_fields valid on the scratch state, since
    // both take null to mean that a slot owns nothing.
    memset(s->bytes, 0, (size_t)type->tp_basicsize);
}

// ---------------------------------------------------------------- slots

PyObject *value_new(const ValueTypeSpec *spec, PyTypeObject *type) {
    // tp_alloc returns zeroed memory, as apply_defaults needs. If a default fails, dropping the
    // reference runs the normal dealloc, which frees the texts set so far.
    PyObject *self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    if (apply_defaults(spec, (char *)self) < 0) {
        Py_DECREF(self);
        return nullptr;
    }
    return self;
}

// Returns the field's index in the table, or -1. `key` must be a str, which value_init tests
// before calling; a key that is not a str gets the same "unexpected keyword" error there.
static int find_field(const ValueTypeSpec *spec, PyObject *key) {
    for (int i = 0; i < spec->count; i++)
        if (PyUnicode_CompareWithASCIIString(key, spec->fields[i].name) == 0) return i;
    return -1;
}

int value_init(const ValueTypeSpec *spec, PyObject *self, PyObject *args, PyObject *kwds) {
    const char *name = short_name(spec);
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    // This bound also protects `given` below, which has VALUE_FIELDS_MAX slots. Positional
    // arguments follow the table's order, so reordering the table changes the constructor's
    // signature.
    if (nargs > spec->count) {
        if (spec->count == 0)
            PyErr_Format(PyExc_TypeError, "%s() takes no arguments", name);
        else
            PyErr_Format(PyExc_TypeError, "%s() takes at most %d arguments (%zd given)", name,
                         (int)spec->count, nargs);
        return -1;
    }
    // Borrowed pointers, one per field, null where no argument was given. An explicit None is not
    // null: it is checked and stored like any other value, so it raises for a field that does not
    // take None.
    PyObject *given[VALUE_FIELDS_MAX] = {nullptr};
    for (Py_ssize_t i = 0; i < nargs; i++) given[i] = PyTuple_GET_ITEM(args, i);
    if (kwds) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwds, &pos, &key, &value)) {
            int i = PyUnicode_Check(key) ? find_field(spec, key) : -1;
            if (i < 0) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'",
                             name, key);
                return -1;
            }
            // The keys of a dict are distinct, so a slot that is already filled was filled by
            // position.
            if (given[i]) {
                PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%d)",
                             name, spec->fields[i].name, i + 1);
                return -1;
            }
            given[i] = value;
        }
    }
    // Arguments stay alive with the tuple and dict the caller holds, even
    // while a __bool__ or __index__ of another argument runs.
    Scratch fresh;
    scratch_clear(&fresh, Py_TYPE(self));
    // Starting from defaults and not from self means that calling __init__ again resets the fields
    // it is not given.
    int rc = apply_defaults(spec, fresh.bytes);
    // The first pass stores the plain fields and the second those with a `store` function of their
    // own. Such a function thus finds every plain argument already in the scratch state, whatever
    // the order of the table or of the call.
    for (int pass = 0; pass < 2 && rc == 0; pass++) {
        for (uint16_t i = 0; i < spec->count && rc == 0; i++) {
            const ValueField *f = &spec->fields[i];
            if (!given[i] || (f->store != nullptr) != (pass == 1)) continue;
            if (f->store) {
                const char *text;
                rc = run_check(f, given[i]) < 0 ? -1 : checked_text(f, given[i], &text);
                // The last argument is 1 when constructing and 0 when value_set assigns the
                // attribute, so a store function can tell the two apart. It works on the scratch
                // base here, not on the object.
                if (rc == 0) rc = f->store(fresh.bytes, text, 1);
            } else {
                rc = store_plain(f, fresh.bytes, given[i]);
            }
        }
    }
    if (rc < 0) {
        release_fields(spec, fresh.bytes);
        return -1;
    }
    // Nothing after this can fail; up to here self has not been touched.
    swap_in(spec, self, &fresh);
    return 0;
}

void value_dealloc(const ValueTypeSpec *spec, PyObject *self) {
    // Untracking comes first, because releasing a field can start a collection, which must not
    // traverse an object whose fields are being taken apart. Types without object fields are
    // skipped, as they have nothing for the collector to follow.
    if (value_holds_refs(*spec)) PyObject_GC_UnTrack(self);
    release_fields(spec, (char *)self);
    Py_TYPE(self)->tp_free(self);
}

int value_traverse(const ValueTypeSpec *spec, PyObject *self, visitproc visit, void *arg) {
    // The collector learns of references from the table alone. A reference kept in an object
    // struct without a field entry would be neither visited here nor dropped by value_clear, and
    // cycles through it would not be freed.
    for (uint16_t i = 0; i < spec->count; i++)
        if (holds_object(&spec->fields[i])) Py_VISIT(*field_at<PyObject *>((char *)self, &spec->fields[i]));
    return 0;
}

int value_clear(const ValueTypeSpec *spec, PyObject *self) {
    // Breaks cycles by dropping references and leaves the texts, which cannot form one, to
    // value_dealloc. The object can still be used afterwards, since null slots read back as None.
    for (uint16_t i = 0; i < spec->count; i++)
        if (holds_object(&spec->fields[i])) Py_CLEAR(*field_at<PyObject *>((char *)self, &spec->fields[i]));
    return 0;
}

static bool texts_equal(const char *a, const char *b) {
    return a == b || (a && b && strcmp(a, b) == 0);
}

// 1 when the field holds the same value at both bases, 0 when not, -1 with
// an exception (a held object's comparison failed).
static int field_equal(const ValueField *f, const char *a, const char *b) {
    switch (f->kind) {
    case VK_COLOR: {
        const char *x = *field_at<char *>(a, f), *y = *field_at<char *>(b, f);
        // If either text is missing, the colours are equal just when both are. Otherwise they are
        // compared as parsed records, so two spellings of one colour can be equal though their
        // texts differ.
        if (!x || !y) return x == y;
        ColorRecord cx, cy;
        color_from_text(x, &cx);
        color_from_text(y, &cy);
        return color_equal(&cx, &cy);
    }
    case VK_TEXT:
    case VK_CHOICE: return texts_equal(*field_at<char *>(a, f), *field_at<char *>(b, f));
    case VK_BOOL: return *field_at<uint8_t>(a, f) == *field_at<uint8_t>(b, f);
    case VK_INT: return *field_at<int32_t>(a, f) == *field_at<int32_t>(b, f);
    case VK_FLOAT: return *field_at<double>(a, f) == *field_at<double>(b, f);
    case VK_OBJECT:
    case VK_LIST: {
        PyObject *x = *field_at<PyObject *>(a, f), *y = *field_at<PyObject *>(b, f);
        // Identity settles it without a call, which also stops a list that contains itself from
        // being compared with itself.
        if (x == y) return 1;
        if (!x || !y) return 0;
        // Held by the objects compared, which the caller keeps alive.
        Py_INCREF(x);
        // Comparing may run Python code that assigns to these very fields, and these references
        // keep x and y alive until it returns.
        Py_INCREF(y);
        int r = PyObject_RichCompareBool(x, y, Py_EQ);
        Py_DECREF(x);
        Py_DECREF(y);
        return r;
    }
    }
    return 1;
}

PyObject *value_richcompare(const ValueTypeSpec *spec, PyObject *a, PyObject *b, int op) {
    // Ordering is not supported, and the exact types must match, so an instance of a subclass is
    // not compared with one of its base here; Python then falls back to identity for == and !=.
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(a) != Py_TYPE(b)) Py_RETURN_NOTIMPLEMENTED;
    int equal = 1;
    for (uint16_t i = 0; i < spec->count && equal == 1; i++)
        equal = field_equal(&spec->fields[i], (const char *)a, (const char *)b);
    // The loop ends at the first field that differs (0) or raises (-1); the error must be sorted
    // out before `equal` is negated for !=.
    if (equal < 0) return nullptr;
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// Hashes a tuple of all the fields, built so that equal objects hash alike. The result follows the
// current values, so an object used as a dict key or set member must not be changed while it is
// there.
static Py_hash_t hash_fields(const ValueTypeSpec *spec, PyObject *self) {
    PyObject *key = PyTuple_New(spec->count);
    if (!key) return -1;
    for (uint16_t i = 0; i < spec->count; i++) {
        const ValueField *f = &spec->fields[i];
        const char *text = f->kind == VK_COLOR ? *field_at<char *>((const char *)self, f) : nullptr;
        // Lists are unhashable in Python, so their items go in as a tuple. An item that cannot be
        // hashed still makes the whole hash raise.
        PyObject *list = f->kind == VK_LIST ? *field_at<PyObject *>((const char *)self, f) : nullptr;
        ColorRecord c = {};
        if (text) color_from_text(text, &c);
        // Colours hash by what they mean, as they compare; lists by their items.
        PyObject *v = f->kind == VK_COLOR ? (!text ? Py_NewRef(Py_None)
                                             : c.kind == COLOR_RGB && c.tint == 0
                                                 ? PyLong_FromUnsignedLong(c.value)
                                                 : Py_BuildValue("(iId)", (int)c.kind,
                                                                 (unsigned)c.value, c.tint))
                      : list ? PyList_AsTuple(list)
                             : field_value(f, (const char *)self);
        if (!v) {
            Py_DECREF(key);
            return -1;
        }
        // SET_ITEM takes over the reference. Dropping a partly filled tuple on failure is fine,
        // because its empty slots are null.
        PyTuple_SET_ITEM(key, i, v);
    }
    Py_hash_t h = PyObject_Hash(key);
    Py_DECREF(key);
    return h;
}

// -1 is the error result of a hash slot; PyObject_Hash does not return it for a successful hash,
// so it can be passed on as it is.
Py_hash_t value_hash(const ValueTypeSpec *spec, PyObject *self) {
    // A list field may hold the object itself (a rule in its own colour
    // list): hashing would recurse without end.
    if (Py_EnterRecursiveCall(" while hashing a value object")) return -1;
    Py_hash_t h = hash_fields(spec, self);
    Py_LeaveRecursiveCall();
    return h;
}

PyObject *value_repr(const ValueTypeSpec *spec, PyObject *self) {
    int entered = Py_ReprEnter(self);
    // A positive result means this object's repr is already running further up the stack, as when
    // a list field holds the object; "(...)" ends the recursion. Py_ReprLeave is called just on
    // the path that entered.
    if (entered != 0) return entered > 0 ? PyUnicode_FromFormat("%s(...)", short_name(spec)) : nullptr;
    Scratch defaults;
    scratch_clear(&defaults, Py_TYPE(self));
    PyObject *parts = PyList_New(0);
    int rc = parts && apply_defaults(spec, defaults.bytes) == 0 ? 0 : -1;
    for (uint16_t i = 0; i < spec->count && rc == 0; i++) {
        const ValueField *f = &spec->fields[i];
        // Fields equal to their defaults are left out, so DataValidation(type='list',
        // allow_blank=True) prints as DataValidation(type='list').
        int same = field_equal(f, (const char *)self, defaults.bytes);
        if (same != 0) {
            rc = same < 0 ? -1 : 0;
            continue;
        }
        PyObject *v = field_value(f, (const char *)self);
        // Bytes (a picture's) would fill the screen: their length says enough.
        PyObject *item = !v ? nullptr
                         : PyBytes_Check(v) ? PyUnicode_FromFormat("%s=<%zd bytes>", f->name, PyBytes_GET_SIZE(v))
                                            : PyUnicode_FromFormat("%s=%R", f->name, v);
        Py_XDECREF(v);
        rc = item && PyList_Append(parts, item) == 0 ? 0 : -1;
        Py_XDECREF(item);
    }
    // Runs on success and failure alike; if `parts` could not be made, the scratch state is still
    // zeroed and there is nothing to free.
    release_fields(spec, defaults.bytes);
    PyObject *result = nullptr;
    if (rc == 0) {
        PyObject *sep = PyUnicode_FromString(", ");
        PyObject *args = sep ? PyUnicode_Join(sep, parts) : nullptr;
        if (args) result = PyUnicode_FromFormat("%s(%U)", short_name(spec), args);
        Py_XDECREF(args);
        Py_XDECREF(sep);
    }
    Py_XDECREF(parts);
    Py_ReprLeave(self);
    return result;
}

PyObject *value_copy(const ValueTypeSpec *spec, PyObject *self, PyObject *memo, int deep) {
    PyTypeObject *type = Py_TYPE(self);
    // No defaults are applied: the memory is zeroed and every field is copied below, with null
    // texts and objects left null.
    PyObject *copy = type->tp_alloc(type, 0);
    if (!copy) return nullptr;
    PyObject *deepcopy = nullptr;
    // Python's own deepcopy does the nested work, so it is fetched just when there are object
    // fields. Without them a deep copy and a shallow one are the same.
    if (deep && value_holds_refs(*spec)) {
        PyObject *module = PyImport_ImportModule("copy");
        deepcopy = module ? PyObject_GetAttrString(module, "deepcopy") : nullptr;
        Py_XDECREF(module);
        if (!deepcopy) {
            Py_DECREF(copy);
            return nullptr;
        }
    }
    // Known to the memo before its fields are copied, so that a field holding
    // this object (a chart in its own series) gets this copy, not another.
    int rc = 0;
    if (deepcopy && memo && PyDict_Check(memo)) {
        PyObject *key = PyLong_FromVoidPtr(self);
        rc = key ? PyDict_SetItem(memo, key, copy) : -1;
        Py_XDECREF(key);
    }
    for (uint16_t i = 0; i < spec->count && rc == 0; i++) {
        const ValueField *f = &spec->fields[i];
        const char *from = (const char *)self;
        char *to = (char *)copy;
        if (holds_text(f)) {
            const char *text = *field_at<char *>(from, f);
            if (text && !(*field_at<char *>(to, f) = text_copy(text))) rc = (PyErr_NoMemory(), -1);
        } else if (holds_object(f)) {
            PyObject *o = *field_at<PyObject *>(from, f);
            if (!o) continue;
            // A null memo ends the argument list early, so deepcopy is then called with the object
            // alone. A shallow copy shares held objects but gets a new list, so that appending to
            // one copy's list does not change the other's.
            PyObject *c = deepcopy ? PyObject_CallFunctionObjArgs(deepcopy, o, memo, nullptr)
                                   : f->kind == VK_LIST ? PySequence_List(o) : Py_NewRef(o);
            if (!c) rc = -1;
            *field_at<PyObject *>(to, f) = c;
        } else {
            // The widths are those of uint8_t, int32_t and double, the slots of the three numeric
            // kinds. A new kind of another width must be added here, or it would be copied as 8
            // bytes.
            memcpy(to + f->offset, from + f->offset,
                   f->kind == VK_BOOL ? 1 : f->kind == VK_INT ? 4 : 8);
        }
    }
    Py_XDECREF(deepcopy);
    // Dropping the copy releases whatever fields it received, and Py_CLEAR leaves null to return
    // with the exception set.
    if (rc < 0) Py_CLEAR(copy);
    return copy;
}

PyObject *value_reduce(const ValueTypeSpec *spec, PyObject *self) {
    PyObject *state = PyTuple_New(spec->count);
    if (!state) return nullptr;
    // The state holds the fields in table order without their names, so the table's order is part
    // of the pickled form.
    for (uint16_t i = 0; i < spec->count; i++) {
        PyObject *v = field_value(&spec->fields[i], (const char *)self);
        if (!v) {
            Py_DECREF(state);
            return nullptr;
        }
        PyTuple_SET_ITEM(state, i, v);
    }
    // Made through __new__, not the constructor, which may need arguments
    // (an Image's bytes); __setstate__ then sets every field.
    PyObject *copyreg = PyImport_ImportModule("copyreg");
    PyObject *newobj = copyreg ? PyObject_GetAttrString(copyreg, "__newobj__") : nullptr;
    Py_XDECREF(copyreg);
    if (!newobj) {
        Py_DECREF(state);
        return nullptr;
    }
    // "N" takes over the references to newobj and state, so neither is released here; "O" adds one
    // to the type. The result has the form (__newobj__, (type,), state).
    return Py_BuildValue("(N(O)N)", newobj, (PyObject *)Py_TYPE(self), state);
}

// Every field from the tuple __reduce__ made, each checked as a setter
// checks it, but stored as given: a stored password hash is not hashed again.
PyObject *value_setstate(const ValueTypeSpec *spec, PyObject *self, PyObject *state) {
    // The number of values is the one test of the layout. Moving a field within the table passes
    // it and sends older states' values to the wrong fields, stopped just where a type or value
    // check refuses them.
    if (!PyTuple_Check(state) || PyTuple_GET_SIZE(state) != spec->count) {
        PyErr_Format(PyExc_TypeError, "%s state must be a tuple of %d values", short_name(spec),
                     (int)spec->count);
        return nullptr;
    }
    Scratch fresh;
    scratch_clear(&fresh, Py_TYPE(self));
    int rc = apply_defaults(spec, fresh.bytes);
    // store_plain is used even for fields that have a `store` function, which is how the stored
    // form goes back in unprocessed.
    for (uint16_t i = 0; i < spec->count && rc == 0; i++)
        rc = store_plain(&spec->fields[i], fresh.bytes, PyTuple_GET_ITEM(state, i));
    if (rc < 0) {
        release_fields(spec, fresh.bytes);
        return nullptr;
    }
    swap_in(spec, self, &fresh);
    Py_RETURN_NONE;
}

PyObject *value_get(PyObject *self, void *closure) {
    return field_value((const ValueField *)closure, (const char *)self);
}

int value_set(PyObject *self, PyObject *value, void *closure) {
    const ValueField *f = (const ValueField *)closure;
    // A null value is how Python asks a setter to delete the attribute. For VF_DELETABLE fields
    // that means storing None, which must still pass the field's own checks.
    if (!value) {
        if (!(f->flags & VF_DELETABLE)) {
            PyErr_SetString(PyExc_TypeError, "cannot delete attribute");
            return -1;
        }
        value = Py_None;
    }
    if (!f->store) return store_plain(f, (char *)self, value);
    const char *text;
    if (run_check(f, value) < 0 || checked_text(f, value, &text) < 0) return -1;
    // Fields with a `store` function are text kinds, as checked_text is the one conversion they
    // get. The function receives the live object as its base here, so it must leave the fields as
    // they were if it fails.
    return f->store((char *)self, text, 0);
}

// ---------------------------------------------------------------- model records

template <typename T>
static const T *record_at(const void *record, int offset) {
    return (const T *)((const char *)record + offset);
}

int value_record_store(const ValueTypeSpec *spec, PyObject *self, void *record) {
    // Copies of every mapped text first, so that a failure changes nothing.
    char *copies[VALUE_FIELDS_MAX] = {nullptr};
    for (uint16_t i = 0; i < spec->count; i++) {
        const ValueField *f = &spec->fields[i];
        const char *text = f->form == RF_TEXT ? *field_at<char *>((const char *)self, f) : nullptr;
        if (text && !(copies[i] = text_copy(text))) {
            // Entries not reached yet are null, which free ignores. The record has not been
            // written to at this point.
            for (char *c : copies) free(c);
            PyErr_NoMemory();
            return -1;
        }
    }
    for (uint16_t i = 0; i < spec->count; i++) {
        const ValueField *f = &spec->fields[i];
        if (f->form == RF_TEXT) {
            char **slot = value_record_at<char *>(record, f->record_offset);
            // The record must own its texts, as the old one is freed and the copy handed over. A
            // record that merely borrows texts, like those worksheet_add_data_validation builds,
            // must not be passed here. A field without text leaves the slot null.
            free(*slot);
            *slot = copies[i];
        } else {
            value_view_field(f, (const char *)self, record);
        }
    }
    return 0;
}

// Sizes are kept in single precision; read back, 10.1 should be 10.1 and not
// 10.100000381469727, so go through the float's shortest digits.
static double float_as_double(float v) {
    char digits[32];
    // to_chars writes no terminator, so one byte is held back for it.
    std::to_chars_result r = std::to_chars(digits, digits + sizeof digits - 1, v);
    if (r.ec != std::errc()) return v;
    *r.ptr = '\0';
    return strtod(digits, nullptr);
}

static int field_from_record(const ValueField *f, char *base, const void *record) {
    char colour[9];
    char colour_form[COLOR_TEXT_SIZE];
    const char *text = nullptr;
    switch (f->form) {
    // Fields without a mapping keep their default; callers fill them by hand, as rule_from_record
    // does with color_scale.
    case RF_NONE: return 0;
    // Text is taken as the record has it, without the choice or range-list checks a setter makes,
    // so a value read from a sheet can hold a name its choices do not list.
    case RF_TEXT: text = *record_at<char *>(record, f->record_offset); break;
    case RF_U8: {
        uint8_t v = *record_at<uint8_t>(record, f->record_offset);
        // The slot's width depends on the kind, not on the record's form: a flag is one byte and
        // an integer four. Writing an int32_t into a flag would overwrite the fields next to it.
        if (f->kind == VK_BOOL) *field_at<uint8_t>(base, f) = v != 0;
        else *field_at<int32_t>(base, f) = v;
        return 0;
    }
    case RF_I32: {
        int32_t v = *record_at<int32_t>(record, f->record_offset);
        if (f->kind == VK_BOOL) *field_at<uint8_t>(base, f) = v != 0;
        else *field_at<int32_t>(base, f) = v;
        return 0;
    }
    case RF_F64: *field_at<double>(base, f) = *record_at<double>(record, f->record_offset); return 0;
    case RF_F32: {
        float v = *record_at<float>(record, f->record_offset);
        // Zero, negative and NaN sizes count as not set and leave the default in place.
        if (v > 0) *field_at<double>(base, f) = float_as_double(v);
        return 0;
    }
    case RF_ARGB: {
        uint32_t argb = *record_at<uint32_t>(record, f->record_offset);
        // A negative record_flag means the record has no presence byte and the colour counts as
        // present. With VF_ZERO_NONE, a colour value of 0 also counts as absent.
        bool present = f->record_flag < 0 || *record_at<uint8_t>(record, f->record_flag);
        if (!present || ((f->flags & VF_ZERO_NONE) && argb == 0)) return 0;
        argb_to_text(argb, colour);
        // The buffers are declared outside the switch because `text` points into them until
        // text_replace runs at the end.
        text = colour;
        break;
    }
    case RF_COLOR: {
        const ColorRecord *c = record_at<ColorRecord>(record, f->record_offset);
        if (c->kind == COLOR_NONE ||
            ((f->flags & VF_ZERO_NONE) && c->kind == COLOR_RGB && c->value == 0 && c->tint == 0))
            return 0;
        color_to_text(c, colour_form);
        text = colour_form;
        break;
    }
    case RF_CHOICE_U8: {
        uint8_t v = *record_at<uint8_t>(record, f->record_offset);
        if (v == 0) return 0;
        int n = 0;
        while (f->choices[n]) n++;
        // The byte counts from 1, with 0 for absent. With three choices, 2 picks the second, while
        // 7 is past the end and falls back to the first.
        text = f->choices[v <= n ? v - 1 : 0];
        break;
    }
    }
    // An absent text keeps the default.
    if (text && text_replace(field_at<char *>(base, f), text) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

PyObject *value_from_record(const ValueTypeSpec *spec, const void *record) {
    // Starting from the defaults is what lets field_from_record return early for absent values.
    // Every call makes a new object, so the lists a sheet returns hold copies.
    PyObject *self = value_new(spec, spec->type);
    if (!self) return nullptr;
    for (uint16_t i = 0; i < spec->count; i++) {
        if (field_from_record(&spec->fields[i], (char *)self, record) < 0) {
            Py_DECREF(self);
            return nullptr;
        }
    }
    return self;
}
