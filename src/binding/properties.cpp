// Document properties: the DocumentProperties value type behind
// wb.properties (a copy; assigning it back changes the workbook) and the
// live mapping of custom properties behind wb.custom_properties.
//
// Times are held in UTC. A datetime with a time zone is converted; one
// without is taken to be in UTC already. Read back, every time is a
// datetime in UTC with its tzinfo set.
#include "value_type.h"
#include "guard.h"
#include "live_mapping.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Moves document metadata between a workbook's model and Python in two ways. The fixed properties
// travel as a snapshot: the getter fills a new object from the model's record, and the setter
// converts and range-checks both times before it writes to that record. The custom properties go
// through a thin wrapper without data of its own, whose methods look into the model's list on each
// call and translate between stored text and Python values. Both halves share the same two time
// converters, and workbook_stamp_save_times fills in the times the user left open.
struct DocumentPropertiesObject {
    PyObject_HEAD
    char *title;
    char *subject;
    char *creator;
    char *keywords;
    char *description;
    char *category;
    char *last_modified_by;
    PyObject *created;   // a datetime, or null for None
    PyObject *modified;
    char *company;
    char *application;
};

// ---------------------------------------------------------------- times

static PyObject *datetime_from_prop_time(const PropTime &t) {
    if (!prop_time_set(t)) Py_RETURN_NONE;
    return PyDateTimeAPI->DateTime_FromDateAndTime(t.year, t.month, t.day, t.hour, t.minute,
                                                   t.second, (int)t.microsecond,
                                                   PyDateTime_TimeZone_UTC,
                                                   PyDateTimeAPI->DateTimeType);
}

// The moment of a datetime in UTC; -1 with the exception set.
static int prop_time_from_datetime(PyObject *value, PropTime *out) {
    PyObject *utc = nullptr;
    PyObject *tz = PyObject_GetAttrString(value, "tzinfo");
    if (!tz) return -1;
    bool aware = tz != Py_None;
    Py_DECREF(tz);
    // The shift can change the date as well as the hour: 2024-03-01 01:30+02:00 becomes 2024-02-29
    // 23:30. A datetime without a time zone skips this step and its fields are taken as they are.
    if (aware) {
        utc = PyObject_CallMethod(value, "astimezone", "O", PyDateTime_TimeZone_UTC);
        if (!utc) return -1;
        // From here value only borrows from utc, so utc may be released only after the last field
        // has been read.
        value = utc;
    }
    // These macros read the object's memory without checking its type, so callers must pass a real
    // datetime. check_datetime sees to that for the document properties, and custom_encode tests
    // with PyDateTime_Check first.
    out->year = PyDateTime_GET_YEAR(value);
    out->month = (uint8_t)PyDateTime_GET_MONTH(value);
    out->day = (uint8_t)PyDateTime_GET_DAY(value);
    out->hour = (uint8_t)PyDateTime_DATE_GET_HOUR(value);
    out->minute = (uint8_t)PyDateTime_DATE_GET_MINUTE(value);
    out->second = (uint8_t)PyDateTime_DATE_GET_SECOND(value);
    out->microsecond = (uint32_t)PyDateTime_DATE_GET_MICROSECOND(value);
    Py_XDECREF(utc);
    return 0;
}

// The field itself is declared for plain objects, so this check is what narrows it to datetimes; a
// bare date is refused too. There is no branch for None, which would end in the TypeError, so None
// has to be dealt with before the call.
static int check_datetime(const ValueField *f, PyObject *value) {
    if (PyDateTime_Check(value)) return 0;
    PyErr_Format(PyExc_TypeError, "%s must be a datetime or None, not %.200s", f->name,
                 Py_TYPE(value)->tp_name);
    return -1;
}

// ---------------------------------------------------------------- DocumentProperties

#define DOC_TEXT(name, doc) \
    VALUE_MAPPED(DocumentPropertiesObject, DocPropertiesRecord, #name, VK_TEXT, name, RF_TEXT, doc)
// Unlike DOC_TEXT, this names no member of DocPropertiesRecord. The times are therefore carried
// over by hand, and a new time field also needs its own lines in workbook_get_properties and
// workbook_set_properties.
#define DOC_TIME(name, doc)                                                                    \
    value_field(#name, VK_OBJECT, VALUE_AT(DocumentPropertiesObject, name), doc)               \
        .of(&PyBaseObject_Type).checked_by(check_datetime)

// The order here matches the signature in DOC_SPEC's doc string; keep the two in step.
static constexpr ValueField DOC_FIELDS[] = {
    DOC_TEXT(title, "The document's title"),
    DOC_TEXT(subject, "What the document is about"),
    DOC_TEXT(creator, "Who made the document (the author)"),
    DOC_TEXT(keywords, "Keywords, as one text"),
    DOC_TEXT(description, "A description (the comments)"),
    DOC_TEXT(category, "The document's category"),
    DOC_TEXT(last_modified_by, "Who saved the document last"),
    DOC_TIME(created, "When the document was made, a datetime in UTC; a new workbook gets "
                      "the time of its first save"),
    DOC_TIME(modified, "When the document was saved, a datetime in UTC; the save writes its "
                       "own time unless this was set"),
    DOC_TEXT(company, "The company"),
    DOC_TEXT(application, "The program that made the document"),
};

// One spec serves both directions: value_from_record uses it to fill an object, value_record_store
// to write one back.
static constexpr ValueTypeSpec DOC_SPEC = value_spec(
    "tabrix.DocumentProperties", &DocumentPropertiesType, DOC_FIELDS,
    "DocumentProperties(title=None, subject=None, creator=None, keywords=None,\n"
    "                   description=None, category=None, last_modified_by=None,\n"
    "                   created=None, modified=None, company=None, application=None)\n--\n\n"
    "The workbook's document properties. wb.properties returns a copy; assign it back to "
    "change the workbook. Times are datetimes in UTC (one without a time zone is taken "
    "to be in UTC).");

VALUE_TYPE(DocumentPropertiesType, DOC_SPEC, DocumentPropertiesObject);

// A datetime, or null for a time that is not set; -1 with the exception set.
static int time_object(const PropTime &t, PyObject **out) {
    *out = nullptr;
    // datetime_from_prop_time would give the None object here, but the object's fields use null
    // for None. Returning early also lets a null from the call below mean failure and nothing
    // else.
    if (!prop_time_set(t)) return 0;
    *out = datetime_from_prop_time(t);
    return *out ? 0 : -1;
}

PyObject *workbook_get_properties(PyObject *self, void *) {
    const DocPropertiesRecord *r = &((WorkbookObject *)self)->model->properties;
    PyObject *o = value_from_record(&DOC_SPEC, r);
    if (!o) return nullptr;
    DocumentPropertiesObject *p = (DocumentPropertiesObject *)o;
    // A created time that has been stored already belongs to the object, so when the modified time
    // fails, dropping the object is the only cleanup.
    if (time_object(r->created, &p->created) < 0 || time_object(r->modified, &p->modified) < 0) {
        Py_DECREF(o);
        return nullptr;
    }
    return o;
}

// Compares down to the microsecond. A time read into Python and assigned back keeps all seven
// fields, so it counts as unchanged.
static bool same_time(const PropTime &a, const PropTime &b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.microsecond == b.microsecond;
}

// Setting a modified time other than the one the workbook holds keeps it
// through the save; setting back the one read keeps the save's own time.
int workbook_set_properties(PyObject *self, PyObject *value, void *) {
    // Python passes a null value for "del wb.properties", so null must be caught before the type
    // test looks at it.
    if (!value || !PyObject_TypeCheck(value, &DocumentPropertiesType)) {
        PyErr_Format(PyExc_TypeError, "properties must be a DocumentProperties, not %.200s",
                     value ? Py_TYPE(value)->tp_name : "deletion");
        return -1;
    }
    DocumentPropertiesObject *p = (DocumentPropertiesObject *)value;
    // A field that is None leaves its time zeroed, and that is what gets stored for it.
    PropTime created = {}, modified = {};
    // Both conversions run before the model is touched, because astimezone can call a Python
    // tzinfo and raise. An error in either then leaves the workbook as it was.
    if ((p->created && prop_time_from_datetime(p->created, &created) < 0) ||
        (p->modified && prop_time_from_datetime(p->modified, &modified) < 0))
        return -1;
    // The test for null comes first because a zeroed time has year 0 and would fail the range,
    // although None is allowed.
    if ((p->created && (created.year < 1 || created.year > 9999)) ||
        (p->modified && (modified.year < 1 || modified.year > 9999))) {
        PyErr_SetString(PyExc_ValueError, "created and modified must lie in the years 1 to 9999 UTC");
        return -1;
    }
    DocPropertiesRecord *r = &((WorkbookObject *)self)->model->properties;
    if (value_record_store(&DOC_SPEC, value, r) < 0) return -1;
    r->created = created;
    // This must run before modified is overwritten, since it compares with the old value. If the
    // workbook holds 10:00, assigning 10:00 leaves the flag alone, 09:00 sets it, and None clears
    // it so that the next save stamps its own time.
    if (!same_time(modified, r->modified)) r->modified_by_user = prop_time_set(modified);
    r->modified = modified;
    return 0;
}

// The clock is read once, so a new workbook gets the same created and modified time. The user's
// flag is not cleared here: a modified time set by hand stays through later saves until another
// assignment changes it.
void workbook_stamp_save_times(WorkbookModel *m) {
    DocPropertiesRecord *r = &m->properties;
    PropTime now;
    prop_time_now(&now);
    if (!prop_time_set(r->created)) r->created = now;
    if (!r->modified_by_user) r->modified = now;
}

// ---------------------------------------------------------------- custom properties

struct CustomPropertiesObject {
    PyObject_HEAD
    WorkbookModel *model;
    // A strong reference that keeps the workbook alive as long as the mapping is; model is a bare
    // pointer taken from that workbook and holds no reference itself.
    PyObject *workbook;
};

// Makes a new wrapper on each access. Two of them from one workbook are different objects but show
// the same list.
PyObject *workbook_get_custom_properties(PyObject *self, void *) {
    // PyObject_New leaves the added fields uninitialised, so both must be filled before the object
    // can be released.
    CustomPropertiesObject *o = PyObject_New(CustomPropertiesObject, &CustomPropertiesType);
    if (!o) return nullptr;
    o->model = ((WorkbookObject *)self)->model;
    o->workbook = Py_NewRef(self);
    return (PyObject *)o;
}

static void custom_dealloc(PyObject *op) {
    Py_XDECREF(((CustomPropertiesObject *)op)->workbook);
    PyObject_Free(op);
}

static CustomProperties *custom_list(PyObject *op) {
    return &((CustomPropertiesObject *)op)->model->custom_properties;
}

// The position of the property key names, -1 when none (no exception
// set), -2 with the exception set.
static int64_t custom_lookup(PyObject *op, PyObject *key) {
    // A key that is not a str counts as absent instead of raising: "5 in props" is False and
    // props[5] is a KeyError. Storing under such a key goes through custom_name, which does raise
    // TypeError.
    if (!PyUnicode_Check(key)) return -1;
    Py_ssize_t n = 0;
    const char *name = PyUnicode_AsUTF8AndSize(key, &n);
    if (!name) return -2;
    // The search takes a C string, which ends at the first NUL. Without this test "ab\0c" would
    // find the property "ab".
    if (memchr(name, '\0', (size_t)n)) return -1;
    return custom_find(custom_list(op), name);
}

// The match is exact, so a stored "TRUE" is neither true nor false and custom_value shows it as a
// str.
static bool text_is(const char *text, const char *a, const char *b) {
    return strcmp(text, a) == 0 || strcmp(text, b) == 0;
}

// The Python value of a property; a text its kind cannot read is shown as
// the text itself, and kept as it is.
static PyObject *custom_value(const CustomPropertyRecord *r) {
    // A missing text is read as empty. It then fails to parse as an int, float or bool and comes
    // back as an empty str.
    const char *text = r->text ? r->text : "";
    switch (r->kind) {
    case CUSTOM_INT: {
        char *end = nullptr;
        // The number has no size limit here, so a text of 30 digits still reads as an int. "12abc"
        // is not taken as 12 but falls through to the text.
        PyObject *v = PyLong_FromString(text, &end, 10);
        if (v && end && !*end) return v;
        Py_XDECREF(v);
        // The failed parse has set an exception. It must go before a str is returned, as Python
        // treats a result with an exception pending as an error.
        PyErr_Clear();
        break;
    }
    case CUSTOM_FLOAT: {
        char *end = nullptr;
        // Unlike strtod, this does not depend on the locale. It stops at the first character it
        // can't use without raising, so "1.5x" is caught only by the test that end reached the end
        // of the text. With no overflow exception given, "1e999" reads as infinity.
        double d = PyOS_string_to_double(text, &end, nullptr);
        if (!PyErr_Occurred() && end != text && !*end) return PyFloat_FromDouble(d);
        PyErr_Clear();
        break;
    }
    case CUSTOM_BOOL:
        if (text_is(text, "true", "1")) Py_RETURN_TRUE;
        if (text_is(text, "false", "0")) Py_RETURN_FALSE;
        break;
    case CUSTOM_TIME: {
        PropTime t = {};
        if (prop_time_parse(text, &t) == 0) return datetime_from_prop_time(t);
        break;
    }
    }
    return str_from_text(text);
}

constexpr size_t MAX_CUSTOM_NAME = 255;  // characters, as the application allows

// The name of a property to set; null with the exception set.
static const char *custom_name(PyObject *key) {
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "custom property name must be str, not %.200s",
                     Py_TYPE(key)->tp_name);
        return nullptr;
    }
    // The name belongs to the key object, so it may be used only while the key is alive.
    const char *name = text_from_str(key);
    if (!name) return nullptr;
    // The length is counted in code points and not in UTF-8 bytes: 255 times "é" takes 510 bytes
    // and is still accepted.
    Py_ssize_t length = PyUnicode_GET_LENGTH(key);
    if (length == 0 || (size_t)length > MAX_CUSTOM_NAME) {
        PyErr_Format(PyExc_ValueError, "custom property name must have 1 to 255 characters, "
                     "not %zd", length);
        return nullptr;
    }
    return name;
}

// A value as its element name and text; text is a static or the given
// buffer (64 bytes) or, for a str, the str's own UTF-8. -1 with TypeError
// (or ValueError) naming the property.
static int custom_encode(PyObject *key, PyObject *value, const char **vt, const char **text,
                         char *buffer) {
    // bool is a subclass of int, so it must be tested first; otherwise True would be stored as an
    // i4 with the text "1".
    if (PyBool_Check(value)) {
        *vt = "bool";
        *text = value == Py_True ? "true" : "false";
        return 0;
    }
    // An int takes the narrower type when it fits: 2147483647 becomes i4, 2147483648 becomes i8.
    if (PyLong_Check(value)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
        // -1 is also an ordinary value, so only a pending exception makes it an error. An overflow
        // sets the flag without raising and is reported separately below.
        if (v == -1 && PyErr_Occurred()) return -1;
        if (overflow) {
            PyErr_Format(PyExc_ValueError, "custom property %R must be an int of 64 bits, not %R",
                         key, value);
            return -1;
        }
        *vt = v >= INT32_MIN && v <= INT32_MAX ? "i4" : "i8";
        // The longest result, -9223372036854775808, has 20 characters and fits the buffer easily.
        snprintf(buffer, 64, "%lld", v);
        *text = buffer;
        return 0;
    }
    if (PyFloat_Check(value)) {
        double d = PyFloat_AS_DOUBLE(value);
        if (!isfinite(d)) {
            PyErr_Format(PyExc_ValueError, "custom property %R must be a finite float, not %R",
                         key, value);
            return -1;
        }
        // The 'r' format gives the shortest text that reads back as the same double, so 0.1 stays
        // "0.1". A whole number gets no decimal point: 3.0 becomes "3", and only the r8 type marks
        // it as a float.
        char *repr = PyOS_double_to_string(d, 'r', 0, 0, nullptr);
        if (!repr) return -1;
        snprintf(buffer, 64, "%s", repr);
        PyMem_Free(repr);
        *vt = "r8";
        *text = buffer;
        return 0;
    }
    if (PyUnicode_Check(value)) {
        *vt = "lpwstr";
        *text = text_from_str(value);
        return *text ? 0 : -1;
    }
    // Uses the same conversion as the document properties, so 12:00+02:00 is stored as 10:00 UTC.
    if (PyDateTime_Check(value)) {
        PropTime t = {};
        if (prop_time_from_datetime(value, &t) < 0) return -1;
        if (t.year < 1 || t.year > 9999) {
            PyErr_Format(PyExc_ValueError, "custom property %R lies outside the years 1 to 9999 UTC",
                         key);
            return -1;
        }
        prop_time_format(t, buffer);
        *vt = "filetime";
        *text = buffer;
        return 0;
    }
    PyErr_Format(PyExc_TypeError, "custom property %R must be a str, int, float, bool or "
                 "datetime, not %.200s", key, Py_TYPE(value)->tp_name);
    return -1;
}

// Name and value are both checked before the list is changed. The text may point into the local
// buffer or into the value object, so the pointer must not be kept beyond this call.
static int custom_store(PyObject *op, PyObject *key, PyObject *value) {
    const char *name = custom_name(key);
    if (!name) return -1;
    const char *vt = nullptr, *text = nullptr;
    char buffer[64];
    if (custom_encode(key, value, &vt, &text, buffer) < 0) return -1;
    if (custom_set(custom_list(op), name, vt, text) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

static Py_ssize_t custom_length(PyObject *op) { return (Py_ssize_t)custom_list(op)->count; }

static PyObject *custom_subscript(PyObject *op, PyObject *key) {
    int64_t at = custom_lookup(op, key);
    // -2 must be tested before the general "absent" case, or the KeyError would replace the
    // exception that is already set. The other methods that look up a key keep the same order.
    if (at == -2) return nullptr;
    if (at < 0) {
        PyErr_SetObject(PyExc_KeyError, key);
        return nullptr;
    }
    return custom_value(&custom_list(op)->items[at]);
}

static int custom_ass_subscript(PyObject *op, PyObject *key, PyObject *value) {
    // Python uses this one slot for assignment and deletion; a null value means "del props[key]".
    if (value) return custom_store(op, key, value);
    int64_t at = custom_lookup(op, key);
    if (at == -2) return -1;
    if (at < 0) {
        PyErr_SetObject(PyExc_KeyError, key);
        return -1;
    }
    custom_remove(custom_list(op), (uint32_t)at);
    return 0;
}

static int custom_contains(PyObject *op, PyObject *key) {
    int64_t at = custom_lookup(op, key);
    // The slot's answers are 1, 0 and -1 for an error, so -2 has to be translated.
    return at == -2 ? -1 : at >= 0;
}

// Builds a detached dict in list order. The shared live_mapping helpers used for keys, values,
// items, copy, repr, iteration and comparison are all given this function.
static PyObject *custom_dict(PyObject *op) {
    PyObject *d = PyDict_New();
    if (!d) return nullptr;
    const CustomProperties *c = custom_list(op);
    for (uint32_t i = 0; i < c->count; i++) {
        PyObject *key = str_from_text(c->items[i].name);
        // The chain stops at the first null, so a failed key or value gives rc -1 with its
        // exception still set. PyDict_SetItem takes references of its own, which is why both are
        // released afterwards in either case.
        PyObject *value = key ? custom_value(&c->items[i]) : nullptr;
        int rc = value ? PyDict_SetItem(d, key, value) : -1;
        Py_XDECREF(key);
        Py_XDECREF(value);
        if (rc < 0) {
            Py_DECREF(d);
            return nullptr;
        }
    }
    return d;
}

static PyObject *custom_get(PyObject *op, PyObject *args) {
    PyObject *key, *fallback = Py_None;
    if (!PyArg_UnpackTuple(args, "get", 1, 2, &key, &fallback)) return nullptr;
    int64_t at = custom_lookup(op, key);
    if (at == -2) return nullptr;
    if (at < 0) return Py_NewRef(fallback);
    return custom_value(&custom_list(op)->items[at]);
}

static PyObject *custom_pop(PyObject *op, PyObject *args) {
    // Null means that no default was given, which differs from a default of None: pop("x", None)
    // returns None for an absent name, while pop("x") raises KeyError.
    PyObject *key, *fallback = nullptr;
    if (!PyArg_UnpackTuple(args, "pop", 1, 2, &key, &fallback)) return nullptr;
    int64_t at = custom_lookup(op, key);
    if (at == -2) return nullptr;
    if (at < 0) {
        if (fallback) return Py_NewRef(fallback);
        PyErr_SetObject(PyExc_KeyError, key);
        return nullptr;
    }
    // The value is built first because it is read from the entry about to be removed. If that
    // fails, the property stays in the list.
    PyObject *v = custom_value(&custom_list(op)->items[at]);
    if (v) custom_remove(custom_list(op), (uint32_t)at);
    return v;
}

// The value is required, as None can't be stored. When the name exists already, the value is
// ignored without being checked.
static PyObject *custom_setdefault(PyObject *op, PyObject *args) {
    PyObject *key, *value;
    if (!PyArg_UnpackTuple(args, "setdefault", 2, 2, &key, &value)) return nullptr;
    int64_t at = custom_lookup(op, key);
    if (at == -2) return nullptr;
    if (at < 0 && custom_store(op, key, value) < 0) return nullptr;
    // Reads the property back instead of returning the argument, so the caller gets the stored
    // form: a datetime without a time zone comes back with UTC set.
    return custom_subscript(op, key);
}

static PyObject *custom_popitem(PyObject *op, PyObject *) {
    CustomProperties *c = custom_list(op);
    if (!c->count) {
        PyErr_SetString(PyExc_KeyError, "popitem(): no custom properties");
        return nullptr;
    }
    const CustomPropertyRecord *r = &c->items[c->count - 1];
    // "N" hands both new references over to the tuple. If either is null the call fails with that
    // exception, and nothing is removed.
    PyObject *pair = Py_BuildValue("(NN)", str_from_text(r->name), custom_value(r));
    if (pair) custom_remove(c, c->count - 1);
    return pair;
}

static PyObject *custom_clear(PyObject *op, PyObject *) {
    // The list is a member of the model and stays in place, so mappings already handed out go on
    // referring to it.
    custom_properties_free(custom_list(op));
    Py_RETURN_NONE;
}

// Every entry is checked before the first is stored.
static PyObject *custom_update(PyObject *op, PyObject *args, PyObject *kwds) {
    PyObject *entries = live_mapping_update_entries(args, kwds);
    if (!entries) return nullptr;
    int rc = 0;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    char buffer[64];
    const char *vt, *text;
    // This pass only looks for errors: if the third entry is refused, the first two have not been
    // stored. Its results can't be kept, because each entry may overwrite the one buffer, so
    // custom_store encodes again.
    while (rc == 0 && PyDict_Next(entries, &pos, &key, &value))
        if (!custom_name(key) || custom_encode(key, value, &vt, &text, buffer) < 0) rc = -1;
    // PyDict_Next keeps its place in pos; without the reset the second pass would find nothing to
    // store.
    pos = 0;
    while (rc == 0 && PyDict_Next(entries, &pos, &key, &value)) rc = custom_store(op, key, value);
    Py_DECREF(entries);
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

static PyObject *custom_repr(PyObject *op) {
    return live_mapping_repr_as<custom_dict>(op, "CustomProperties");
}

static PyMethodDef custom_methods[] = {
    {"keys", guarded<live_mapping_keys<custom_dict>>, METH_NOARGS, "keys($self, /)\n--\n\nThe names, in file order."},
    {"values", guarded<live_mapping_values<custom_dict>>, METH_NOARGS, "values($self, /)\n--\n\nThe values, in file order."},
    {"items", guarded<live_mapping_items<custom_dict>>, METH_NOARGS,
     "items($self, /)\n--\n\nThe (name, value) pairs, in file order."},
    {"get", guarded<custom_get>, METH_VARARGS,
     "get($self, name, default=None, /)\n--\n\nThe property's value, or default."},
    {"pop", guarded<custom_pop>, METH_VARARGS,
     "pop($self, name, default=..., /)\n--\n\n"
     "Remove the property and return its value (default, or KeyError, when absent)."},
    {"setdefault", guarded<custom_setdefault>, METH_VARARGS,
     "setdefault($self, name, value, /)\n--\n\nThe property's value, set to value first when "
     "it is absent."},
    {"popitem", guarded<custom_popitem>, METH_NOARGS,
     "popitem($self, /)\n--\n\nRemove the last property and return it with its value."},
    {"update", (PyCFunction)(void (*)(void))guarded<custom_update>, METH_VARARGS | METH_KEYWORDS,
     "update($self, other=(), /, **properties)\n--\n\nSet several properties; when one is "
     "refused, none is set."},
    {"clear", guarded<custom_clear>, METH_NOARGS, "clear($self, /)\n--\n\nRemove every property."},
    {"copy", guarded<live_mapping_copy<custom_dict>>, METH_NOARGS,
     "copy($self, /)\n--\n\nThe properties as a dict, detached from the workbook."},
    {nullptr, nullptr, 0, nullptr},
};

static PyMappingMethods custom_mapping = {
    .mp_length = guarded<custom_length>,
    .mp_subscript = guarded<custom_subscript>,
    .mp_ass_subscript = guarded<custom_ass_subscript>,
};

// Exists only for the "in" operator. Without sq_contains Python would iterate over the names and
// compare them exactly, losing the case-insensitive match of custom_find.
static PySequenceMethods custom_sequence = {
    .sq_length = nullptr,
    .sq_concat = nullptr,
    .sq_repeat = nullptr,
    .sq_item = nullptr,
    .was_sq_slice = nullptr,
    .sq_ass_item = nullptr,
    .was_sq_ass_slice = nullptr,
    .sq_contains = guarded<custom_contains>,
};

// There is no tp_new, and a static type based directly on object does not inherit one, so Python
// code can't create instances; they come from workbook_get_custom_properties. Hashing is off
// because equality follows contents that can change. The mapping flag lets instances match dict
// patterns in a match statement.
PyTypeObject CustomPropertiesType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.CustomProperties",
    .tp_basicsize = sizeof(CustomPropertiesObject),
    .tp_itemsize = 0,
    .tp_dealloc = custom_dealloc,
    .tp_repr = guarded<custom_repr>,
    .tp_as_sequence = &custom_sequence,
    .tp_as_mapping = &custom_mapping,
    .tp_hash = PyObject_HashNotImplemented,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_MAPPING,
    .tp_doc = "The workbook's custom properties (wb.custom_properties): a live mapping from "
              "name to a str, int, float, bool or datetime (UTC). Names compare without "
              "regard to case.",
    .tp_richcompare = guarded<live_mapping_richcompare<custom_dict, &CustomPropertiesType>>,
    .tp_iter = guarded<live_mapping_iter<custom_dict>>,
    .tp_methods = custom_methods,
};
