// Python value types declared by a table of attributes.
//
// A value type is a plain struct (PyObject_HEAD, then its fields) and one
// ValueField per attribute: its name, kind, place in the object, default,
// allowed values, docstring and, optionally, where it lives in the model
// record. From that table the constructor (positions in table order, and
// keywords), getters and setters with their checks, deallocation, GC
// support for types holding objects, ==, hash, repr, copy, deepcopy and
// pickling are generated, as are the copies between object and record.
//
// Declaring a type:
//
//   struct SideObject { PyObject_HEAD char *style; char *color; };
//   static constexpr ValueField SIDE_FIELDS[] = {
//       value_field("style", VK_CHOICE, VALUE_AT(SideObject, style), "Line style")
//           .one_of(BORDER_STYLES).record(RF_TEXT, offsetof(BorderSide, style)),
//       ...
//   };
//   static constexpr ValueTypeSpec SIDE_SPEC =
//       value_spec("tabrix.Side", &SideType, SIDE_FIELDS, "Side(style=None, color=None)\n--\n\n...");
//   VALUE_TYPE(SideType, SIDE_SPEC, SideObject);
//
// The object owns its texts and references; a failed constructor or setter
// leaves the object as it was.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "objects.h"
#include "../support/mem.h"
#include "../support/textbuf.h"

enum ValueKind : uint8_t {
    VK_TEXT,    // char *, owned; a str, or None
    VK_CHOICE,  // char *, owned; one of `choices`, or None when VF_OPTIONAL
    VK_COLOR,   // char *, owned; 6 or 8 hex digits after an optional '#', or None
    VK_BOOL,    // uint8_t; any object, by its truth
    VK_INT,     // int32_t within [min, max], or `special`
    VK_FLOAT,   // double within [min, max]
    VK_OBJECT,  // PyObject *, owned; an instance of `type`, or None (null)
    VK_LIST,    // PyObject *, owned list; built from a list or tuple of `type`
                // (or None, null by default, when VF_OPTIONAL)
};

enum ValueFlag : uint16_t {
    VF_OPTIONAL = 1,   // a choice or list that may also be None
    VF_READONLY = 2,   // set by the constructor (and pickling) only
    VF_DELETABLE = 4,  // del stores None instead of refusing
    VF_SPECIAL = 8,    // `special` is allowed beside [min, max]
    VF_ZERO_NONE = 16, // a colour whose record value 0 reads as None
    VF_COLOR_FORMS = 32, // a colour that also takes a Color, and reads as one
                         // unless it is plain RGB (see color.cpp)
};

// How an attribute is kept in the model record, for the generated copies.
enum RecordForm : uint8_t {
    RF_NONE,       // not copied by the table (the type's own code does it)
    RF_TEXT,       // char *
    RF_U8,         // uint8_t (flags)
    RF_I32,        // int32_t
    RF_F64,        // double
    RF_F32,        // float; a record value <= 0 reads as the default
    RF_ARGB,       // uint32_t colour; `record_flag` names its has-colour byte
    RF_COLOR,      // ColorRecord
    RF_CHOICE_U8,  // uint8_t: 0 for None, i + 1 for choices[i]
};

struct ValueField {
    const char *name;
    ValueKind kind;
    uint16_t flags;
    uint16_t offset;  // in the object
    RecordForm form;
    int16_t record_offset;
    int16_t record_flag;  // RF_ARGB: offset of the uint8_t has-colour flag, or -1
    double number_default;
    double min, max, special;
    const char *text_default;
    const char *const *choices;  // null-terminated
    PyTypeObject *type;          // VK_OBJECT, VK_LIST
    const char *type_message;    // the TypeError text, where it is not the usual one
    // Replaces the plain store of a text attribute (a password stored as its
    // hash): `text` is null for None; `in_init` when called by the
    // constructor, after every plain attribute. 0, or -1 with an exception.
    int (*store)(char *base, const char *text, int in_init);
    // A further check of any value but None, run before the kind's own (so
    // it lets through what it does not understand: the kind refuses that).
    // 0, or -1 with an exception; nothing is stored on failure.
    int (*check)(const ValueField *f, PyObject *value);
    const char *doc;

    constexpr ValueField with_default(double v) const { ValueField f = *this; f.number_default = v; return f; }
    constexpr ValueField with_default(const char *v) const { ValueField f = *this; f.text_default = v; return f; }
    constexpr ValueField range(double lo, double hi) const { ValueField f = *this; f.min = lo; f.max = hi; return f; }
    constexpr ValueField or_value(double v) const { ValueField f = *this; f.special = v; f.flags |= VF_SPECIAL; return f; }
    constexpr ValueField one_of(const char *const *list) const { ValueField f = *this; f.choices = list; return f; }
    constexpr ValueField optional() const { ValueField f = *this; f.flags |= VF_OPTIONAL; return f; }
    constexpr ValueField with_flags(uint16_t v) const { ValueField f = *this; f.flags |= v; return f; }
    constexpr ValueField of(PyTypeObject *t) const { ValueField f = *this; f.type = t; return f; }
    constexpr ValueField message(const char *m) const { ValueField f = *this; f.type_message = m; return f; }
    constexpr ValueField stored_by(int (*fn)(char *, const char *, int)) const { ValueField f = *this; f.store = fn; return f; }
    constexpr ValueField checked_by(int (*fn)(const ValueField *, PyObject *)) const { ValueField f = *this; f.check = fn; return f; }
    constexpr ValueField record(RecordForm form, size_t at, int has_flag_at = -1) const {
        ValueField f = *this;
        f.form = form;
        f.record_offset = (int16_t)at;
        f.record_flag = (int16_t)has_flag_at;
        return f;
    }
};

#define VALUE_AT(Object, member) offsetof(Object, member)

// An attribute with the usual limits of its kind: any 32-bit integer, any
// finite float.
constexpr ValueField value_field(const char *name, ValueKind kind, size_t offset, const char *doc) {
    ValueField f{};
    f.name = name;
    f.kind = kind;
    f.offset = (uint16_t)offset;
    f.record_flag = -1;
    f.min = kind == VK_INT ? -2147483648.0 : -1.7976931348623157e308;
    f.max = kind == VK_INT ? 2147483647.0 : 1.7976931348623157e308;
    f.doc = doc;
    return f;
}

struct ValueTypeSpec {
    const char *qualname;  // "tabrix.Font"
    const char *doc;
    const ValueField *fields;
    uint16_t count;
    PyTypeObject *type;
};

template <size_t N>
constexpr ValueTypeSpec value_spec(const char *qualname, PyTypeObject *type,
                                   const ValueField (&fields)[N], const char *doc) {
    return ValueTypeSpec{qualname, doc, fields, (uint16_t)N, type};
}

constexpr bool value_holds_refs(const ValueTypeSpec &s) {
    for (uint16_t i = 0; i < s.count; i++)
        if (s.fields[i].kind == VK_OBJECT || s.fields[i].kind == VK_LIST) return true;
    return false;
}

// The largest object a table may describe: the constructor builds the new
// state beside the old one on the stack.
constexpr size_t VALUE_OBJECT_MAX = 512;
constexpr size_t VALUE_FIELDS_MAX = 64;

// Shared code behind the generated slots; `spec` is the type's table.
PyObject *value_new(const ValueTypeSpec *spec, PyTypeObject *type);
int value_init(const ValueTypeSpec *spec, PyObject *self, PyObject *args, PyObject *kwds);
void value_dealloc(const ValueTypeSpec *spec, PyObject *self);
int value_traverse(const ValueTypeSpec *spec, PyObject *self, visitproc visit, void *arg);
int value_clear(const ValueTypeSpec *spec, PyObject *self);
PyObject *value_richcompare(const ValueTypeSpec *spec, PyObject *a, PyObject *b, int op);
Py_hash_t value_hash(const ValueTypeSpec *spec, PyObject *self);
PyObject *value_repr(const ValueTypeSpec *spec, PyObject *self);
PyObject *value_copy(const ValueTypeSpec *spec, PyObject *self, PyObject *memo, int deep);
PyObject *value_reduce(const ValueTypeSpec *spec, PyObject *self);
PyObject *value_setstate(const ValueTypeSpec *spec, PyObject *self, PyObject *state);
PyObject *value_get(PyObject *self, void *closure);
int value_set(PyObject *self, PyObject *value, void *closure);

// Copies between an object and its model record, for the fields the table
// maps. value_record_view (below) borrows the object's texts (valid while the
// object lives unchanged) and leaves unmapped record fields alone; the store
// copies them, all or nothing (-1 with MemoryError, the record unchanged).
// The new object takes each mapped field from the record and the rest from
// the defaults.
int value_record_store(const ValueTypeSpec *spec, PyObject *self, void *record);
PyObject *value_from_record(const ValueTypeSpec *spec, const void *record);

// Colour text as accepted by a VK_COLOR attribute ("FF0000", "#80FF0000") to
// ARGB; six digits get an opaque alpha byte. Absent text gives 0. Runs for
// every styled cell; texts the setters no longer let in (from older callers)
// get strtoul's reading.
inline uint32_t argb_from_text(const char *text) {
    if (!text || !text[0]) return 0;
    if (*text == '#') text++;
    uint32_t v = 0;
    size_t n = 0;
    int d;
    while (n < 8 && (d = hex_digit(text[n])) >= 0) {
        v = (v << 4) | (uint32_t)d;
        n++;
    }
    if (text[n] != '\0') {
        v = (uint32_t)strtoul(text, nullptr, 16);
        n = strlen(text);
    }
    return n <= 6 ? v | 0xFF000000u : v;
}
// The Color type (color.cpp): the text form a Color is stored in by a
// VF_COLOR_FORMS field (borrowed from the object), and a new Color for such
// a text (None for no colour).
extern PyTypeObject ColorType;
const char *color_object_text(PyObject *color);
PyObject *color_object_from_text(const char *text);

// Eight upper-case hexadecimal digits into out (at least 9 bytes).
void argb_to_text(uint32_t value, char *out);
// Whether the text is a colour a VK_COLOR attribute takes.
bool value_is_color(const char *text);

// Texts read from a file are not guaranteed to be valid UTF-8.
inline PyObject *text_or_none(const char *text) {
    if (!text) Py_RETURN_NONE;
    return PyUnicode_DecodeUTF8(text, (Py_ssize_t)strlen(text), "replace");
}

inline int value_choice_index(const ValueField *f, const char *text) {
    for (int i = 0; f->choices[i]; i++)
        if (strcmp(f->choices[i], text) == 0) return i;
    return -1;
}

template <typename T>
inline T *value_record_at(void *record, int offset) {
    return (T *)((char *)record + offset);
}

[[gnu::always_inline]] inline void value_view_field(const ValueField *f, const char *base, void *record) {
    void *at = value_record_at<char>(record, f->record_offset);
    const char *from = base + f->offset;
    switch (f->form) {
    case RF_NONE: break;
    case RF_TEXT: *(char **)at = *(char *const *)from; break;
    case RF_U8: *(uint8_t *)at = *(const uint8_t *)from; break;
    case RF_I32:
        *(int32_t *)at = f->kind == VK_BOOL ? *(const uint8_t *)from : *(const int32_t *)from;
        break;
    case RF_F64: *(double *)at = *(const double *)from; break;
    case RF_F32: *(float *)at = (float)*(const double *)from; break;
    case RF_ARGB: {
        const char *text = *(char *const *)from;
        uint32_t argb = argb_from_text(text);
        *(uint32_t *)at = argb;
        if (f->record_flag >= 0)
            *value_record_at<uint8_t>(record, f->record_flag) =
                (f->flags & VF_ZERO_NONE) ? argb != 0 : text != nullptr;
        break;
    }
    case RF_COLOR: {
        ColorRecord *c = (ColorRecord *)at;
        color_from_text(*(char *const *)from, c);
        if ((f->flags & VF_ZERO_NONE) && c->kind == COLOR_RGB && c->value == 0 && c->tint == 0)
            c->kind = COLOR_NONE;
        break;
    }
    case RF_CHOICE_U8: {
        const char *text = *(char *const *)from;
        *(uint8_t *)at = text ? (uint8_t)(value_choice_index(f, text) + 1) : 0;
        break;
    }
    }
}

// Unrolled over the table at compile time, since this runs for every styled
// cell assignment.
template <const ValueTypeSpec &S, uint16_t I = 0>
inline void value_record_view(PyObject *self, void *record) {
    if constexpr (I < S.count) {
        value_view_field(&S.fields[I], (const char *)self, record);
        value_record_view<S, I + 1>(self, record);
    }
}

// A field kept in the model record under a member of the same name.
#define VALUE_MAPPED(Object, Record, name, kind, member, form, doc)                            \
    value_field(name, kind, VALUE_AT(Object, member), doc).record(form, offsetof(Record, member))

// A new list of `count` objects, item i made by make(i) (a new reference, or
// null with the exception set). Null with the exception set.
template <typename Make>
PyObject *value_list_of(uint32_t count, Make make) {
    PyObject *list = PyList_New(count);
    if (!list) return nullptr;
    for (uint32_t i = 0; i < count; i++) {
        PyObject *item = make(i);
        if (!item) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, i, item);
    }
    return list;
}

template <size_t N>
struct ValueGetsetTable {
    PyGetSetDef defs[N + 1];
};

template <size_t N>
constexpr ValueGetsetTable<N> value_getsets(const ValueField *fields) {
    ValueGetsetTable<N> t{};
    for (size_t i = 0; i < N; i++) {
        const ValueField &f = fields[i];
        t.defs[i].name = f.name;
        t.defs[i].get = value_get;
        t.defs[i].set = (f.flags & VF_READONLY) ? nullptr : value_set;
        t.defs[i].doc = f.doc;
        t.defs[i].closure = const_cast<void *>(static_cast<const void *>(&f));
    }
    return t;
}

template <const ValueTypeSpec &S> PyObject *vt_new(PyTypeObject *t, PyObject *, PyObject *) { return value_new(&S, t); }
template <const ValueTypeSpec &S> int vt_init(PyObject *o, PyObject *a, PyObject *k) { return value_init(&S, o, a, k); }
template <const ValueTypeSpec &S> void vt_dealloc(PyObject *o) { value_dealloc(&S, o); }
template <const ValueTypeSpec &S> int vt_traverse(PyObject *o, visitproc v, void *a) { return value_traverse(&S, o, v, a); }
template <const ValueTypeSpec &S> int vt_clear(PyObject *o) { return value_clear(&S, o); }
template <const ValueTypeSpec &S> PyObject *vt_richcompare(PyObject *a, PyObject *b, int op) { return value_richcompare(&S, a, b, op); }
template <const ValueTypeSpec &S> Py_hash_t vt_hash(PyObject *o) { return value_hash(&S, o); }
template <const ValueTypeSpec &S> PyObject *vt_repr(PyObject *o) { return value_repr(&S, o); }
template <const ValueTypeSpec &S> PyObject *vt_copy(PyObject *o, PyObject *) { return value_copy(&S, o, nullptr, 0); }
template <const ValueTypeSpec &S> PyObject *vt_deepcopy(PyObject *o, PyObject *memo) { return value_copy(&S, o, memo, 1); }
template <const ValueTypeSpec &S> PyObject *vt_reduce(PyObject *o, PyObject *) { return value_reduce(&S, o); }
template <const ValueTypeSpec &S> PyObject *vt_setstate(PyObject *o, PyObject *st) { return value_setstate(&S, o, st); }

// The generated methods, for a type that lists methods of its own beside them.
#define VALUE_METHODS(spec)                                                                    \
    {"__copy__", vt_copy<spec>, METH_NOARGS, "A copy of the object."},                         \
    {"__deepcopy__", vt_deepcopy<spec>, METH_O, "A copy of the object and the objects it holds."}, \
    {"__reduce__", vt_reduce<spec>, METH_NOARGS, "Pickling support."},                         \
    {"__setstate__", vt_setstate<spec>, METH_O, "Pickling support."}

template <const ValueTypeSpec &S>
PyMethodDef vt_methods[] = {
    VALUE_METHODS(S),
    {nullptr, nullptr, 0, nullptr},
};

template <const ValueTypeSpec &S>
ValueGetsetTable<S.count> vt_getset = value_getsets<S.count>(S.fields);

// Defines the type object `var` for the table `spec` over the struct `Object`.
#define VALUE_TYPE(var, spec, Object) VALUE_TYPE_EX(var, spec, Object, nullptr, nullptr, nullptr)

// The same with the type's own constructor, repr or method table (which
// then holds VALUE_METHODS(spec)); nullptr keeps the generated one.
#define VALUE_TYPE_EX(var, spec, Object, init, repr, methods)                                  \
    static_assert(sizeof(Object) <= VALUE_OBJECT_MAX && spec.count <= VALUE_FIELDS_MAX,          \
                  #Object " is too large for a value type");                                     \
    PyTypeObject var = {                                                                       \
        PyVarObject_HEAD_INIT(nullptr, 0)                                                      \
        .tp_name = spec.qualname,                                                              \
        .tp_basicsize = sizeof(Object),                                                        \
        .tp_dealloc = vt_dealloc<spec>,                                                        \
        .tp_repr = (repr) ? (reprfunc)(repr) : vt_repr<spec>,                                  \
        .tp_hash = vt_hash<spec>,                                                              \
        .tp_flags = Py_TPFLAGS_DEFAULT | (value_holds_refs(spec) ? Py_TPFLAGS_HAVE_GC : 0),    \
        .tp_doc = spec.doc,                                                                    \
        .tp_traverse = value_holds_refs(spec) ? vt_traverse<spec> : nullptr,                   \
        .tp_clear = value_holds_refs(spec) ? vt_clear<spec> : nullptr,                         \
        .tp_richcompare = vt_richcompare<spec>,                                                \
        .tp_methods = (methods) ? (PyMethodDef *)(methods) : vt_methods<spec>,                 \
        .tp_getset = vt_getset<spec>.defs,                                                     \
        .tp_init = (init) ? (initproc)(init) : vt_init<spec>,                                  \
        .tp_new = vt_new<spec>,                                                                \
    }
