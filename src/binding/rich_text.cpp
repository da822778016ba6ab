// TextRun values and a cell's rich text. A cell's text may be made of runs,
// each shown in a font of its own; Python sees them as a tuple of TextRun
// (text, font) and sets them from TextRun objects, (text, font) pairs or
// plain strs. cell.value stays the plain text, the runs joined.
#include "objects.h"
#include "convert.h"
#include "style_objects.h"
#include "value_type.h"
#include "../model/rich_text.h"

#include <string.h>

// Moves rich text between the stored form, a RichText of runs with FontRecords, and the Python
// form, a tuple of TextRunObject values. Reading finds the runs with cell_runs and turns them into
// Python objects, with font_from_run building the fonts. Writing collects the assigned items in a
// fresh RichText through add_item, joins them into the plain text and hands both to the sheet in
// one call, so a bad item leaves the cell as it was. Assigning None goes another way and stores
// the joined text as ordinary contents.
struct TextRunObject {
    PyObject_HEAD
    char *text;
    PyObject *font;  // a Font, or null (None): the run shows in the cell's font
};

static constexpr ValueField TEXT_RUN_FIELDS[] = {
    value_field("text", VK_TEXT, VALUE_AT(TextRunObject, text), "The run's text")
        .with_default(""),
    value_field("font", VK_OBJECT, VALUE_AT(TextRunObject, font),
                "The run's font, or None for the cell's")
        .of(&FontType),
};

static constexpr ValueTypeSpec TEXT_RUN_SPEC = value_spec(
    "tabrix.TextRun", &TextRunType, TEXT_RUN_FIELDS,
    "TextRun(text='', font=None)\n--\n\n"
    "One run of a cell's rich text: its text and the Font it shows in (None: the\n"
    "cell's font). cell.rich_text is a tuple of them; assign a list of TextRun,\n"
    "(text, font) pairs or strs to set it.");

VALUE_TYPE(TextRunType, TEXT_RUN_SPEC, TextRunObject);

// A Font of the run's font, built through the type's own constructor so that
// it holds exactly what a Font made in Python would.
static PyObject *font_from_run(const FontRecord *f) {
    // Indexed by the record's own value: 1 gives "single" and 2 "double". Slot 0 means none and
    // holds null, so the tests below must skip 0 as well as anything from 3 up; such values leave
    // the keyword out and the Font keeps its default.
    static const char *const UNDERLINES[] = {nullptr, "single", "double"};
    static const char *const VERT_ALIGNS[] = {nullptr, "superscript", "subscript"};
    PyObject *kw = PyDict_New();
    if (!kw) return nullptr;
    // A plain colour as its digits, any other form as a Color.
    char color[COLOR_TEXT_SIZE];
    color_to_text(&f->color, color);
    bool has_color = f->color.kind != COLOR_NONE;
    // Takes over the reference to v, since the dict adds one of its own. A null v counts as a
    // failure, which lets the calls below pass a constructor's result straight in.
    auto put = [&](const char *key, PyObject *v) {
        if (!v) return -1;
        int rc = PyDict_SetItemString(kw, key, v);
        Py_DECREF(v);
        return rc;
    };
    // The chain stops at the first put that fails, with its exception still set. Name, underline,
    // vert_align and color are passed just when the record has them, while size and the three
    // flags are always passed; a size of zero or less goes in as 0.0.
    int failed = (f->name && put("name", PyUnicode_DecodeUTF8(f->name, (Py_ssize_t)strlen(f->name),
                                                              "replace")) < 0) ||
                 put("size", PyFloat_FromDouble(f->size > 0 ? f->size : 0.0)) < 0 ||
                 put("bold", PyBool_FromLong(f->bold)) < 0 ||
                 put("italic", PyBool_FromLong(f->italic)) < 0 ||
                 put("strike", PyBool_FromLong(f->strike)) < 0 ||
                 (f->underline && f->underline < 3 &&
                  put("underline", PyUnicode_FromString(UNDERLINES[f->underline])) < 0) ||
                 (f->vert_align && f->vert_align < 3 &&
                  put("vert_align", PyUnicode_FromString(VERT_ALIGNS[f->vert_align])) < 0) ||
                 (has_color && put("color", color_text_is_rgb(color)
                                                ? PyUnicode_FromString(color)
                                                : color_object_from_text(color)) < 0);
    PyObject *font = nullptr;
    if (!failed) {
        // PyObject_Call wants a tuple even when all arguments are keywords. If the tuple or the
        // call fails, font stays null and the exception is left for the caller.
        PyObject *args = PyTuple_New(0);
        if (args) font = PyObject_Call((PyObject *)&FontType, args, kw);
        Py_XDECREF(args);
    }
    Py_DECREF(kw);
    return font;
}

// The runs of the cell's text, or null for a plain text (or none).
static const RichText *cell_runs(const CellObject *cell) {
    const CellRecord *rec = sheet_find_cell(cell->sheet, cell->row, cell->column);
    if (!rec) return nullptr;
    const RichText *r = nullptr;
    // Runs live in one of two places. A shared string's runs are in the workbook's string table
    // under its id; an inline string's hang off the cell's extra record, and are not looked up
    // when the cell has a formula.
    if (rec->kind == CELL_SHARED_STRING) {
        r = sst_get_rich(&cell->model->shared_strings, rec->value.string_id);
    } else if (rec->kind == CELL_INLINE_STRING && !rec->formula && rec->extra) {
        const CellExtra *x = cell_extra_of(&cell->sheet->extras, rec);
        r = x ? x->runs : nullptr;
    }
    // An empty run list counts as plain text, so a non-null result has at least one run.
    return r && r->count ? r : nullptr;
}

PyObject *cell_get_rich_text(PyObject *op, void *) {
    const RichText *r = cell_runs((CellObject *)op);
    if (!r) Py_RETURN_NONE;
    PyObject *out = PyTuple_New((Py_ssize_t)r->count);
    if (!out) return nullptr;
    for (uint32_t i = 0; i < r->count; i++) {
        const TextRun *run = &r->runs[i];
        TextRunObject *t = (TextRunObject *)value_new(&TEXT_RUN_SPEC, &TextRunType);
        if (!t) {
            Py_DECREF(out);
            return nullptr;
        }
        // The tuple owns t from here on. It goes in before its fields are filled so that a later
        // failure has one thing to release: dropping the tuple also drops t and the runs before
        // it.
        PyTuple_SET_ITEM(out, (Py_ssize_t)i, (PyObject *)t);
        if (text_replace(&t->text, run->text) < 0) {
            Py_DECREF(out);
            return PyErr_NoMemory();
        }
        // A run without a font keeps the null that reads as None. Unlike text_replace,
        // font_from_run fails with an exception already set, so null is returned as it is.
        if (run->has_font && !(t->font = font_from_run(&run->font))) {
            Py_DECREF(out);
            return nullptr;
        }
    }
    return out;
}

// Adds one item of an assigned rich text: a TextRun, a (text, font) pair or
// a str. -1 with the exception set.
static int add_item(RichText *r, PyObject *item) {
    // These are borrowed from item, which the caller keeps alive during the call. A TextRun fills
    // run_text directly and leaves text null; the other two forms set text, which still has to be
    // checked and encoded.
    PyObject *text = nullptr, *font = Py_None;
    const char *run_text = nullptr;
    if (PyObject_TypeCheck(item, &TextRunType)) {
        TextRunObject *t = (TextRunObject *)item;
        run_text = t->text ? t->text : "";
        font = t->font ? t->font : Py_None;
    } else if (PyUnicode_Check(item)) {
        text = item;
    } else if (PyTuple_Check(item) && PyTuple_GET_SIZE(item) == 2) {
        text = PyTuple_GET_ITEM(item, 0);
        font = PyTuple_GET_ITEM(item, 1);
    } else {
        PyErr_Format(PyExc_TypeError,
                     "rich_text items must be TextRun, (text, font) pairs or str, not %.200s",
                     Py_TYPE(item)->tp_name);
        return -1;
    }
    Py_ssize_t n = 0;
    if (text) {
        if (!PyUnicode_Check(text)) {
            PyErr_Format(PyExc_TypeError, "a rich_text run's text must be a str, not %.200s",
                         Py_TYPE(text)->tp_name);
            return -1;
        }
        if (!(run_text = PyUnicode_AsUTF8AndSize(text, &n))) return -1;
    } else {
        n = (Py_ssize_t)strlen(run_text);
    }
    // The run's text is read back with strlen, so a NUL would cut it short: "a\0b" has n = 3 and
    // is refused here. Text from a TextRun was measured by strlen and cannot trip this.
    if (memchr(run_text, 0, (size_t)n)) {
        PyErr_SetString(PyExc_ValueError, "embedded null character in a rich_text run");
        return -1;
    }
    if (font != Py_None && !PyObject_TypeCheck(font, &FontType)) {
        PyErr_Format(PyExc_TypeError, "a rich_text run's font must be a Font or None, not %.200s",
                     Py_TYPE(font)->tp_name);
        return -1;
    }
    // Filled in just for a real font. For None it stays uninitialised, which is why a null pointer
    // is passed below in its place.
    FontRecord view;
    if (font != Py_None) font_record_view((const FontObject *)font, &view);
    if (rich_text_add_run(r, run_text, (size_t)n, font != Py_None ? &view : nullptr, nullptr,
                          0) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

// Deleting the attribute arrives as a null value and acts like None. Returns 0, or -1 with an
// exception set.
int cell_set_rich_text(PyObject *op, PyObject *value, void *) {
    CellObject *self = (CellObject *)op;
    if (!value || value == Py_None) {
        // The text stays, without its runs.
        const RichText *r = cell_runs(self);
        // A cell without runs is left alone, so assigning None to a number or a formula does not
        // turn it into text.
        if (!r) return 0;
        char *plain = rich_text_plain(r);
        if (!plain) {
            PyErr_NoMemory();
            return -1;
        }
        PyObject *s = PyUnicode_DecodeUTF8(plain, (Py_ssize_t)strlen(plain), "replace");
        free(plain);
        if (!s) return -1;
        CellContents nc;
        int rc = contents_from_object(s, self->model, CONVERT_TEXT_ONLY, &nc);
        Py_DECREF(s);
        if (rc < 0) return -1;
        if (sheet_store_contents(self->sheet, &self->model->styles, self->row, self->column,
                                 &nc) < 0) {
            // The contents are released here only when storing fails; after a success they belong
            // to the sheet.
            cell_contents_release(&nc);
            PyErr_NoMemory();
            return -1;
        }
        return 0;
    }
    // A str is iterable too: without this test "abc" would become three runs, "a", "b" and "c".
    if (PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError,
                        "rich_text must be a list of TextRun, (text, font) pairs or str "
                        "(to set plain text, assign cell.value)");
        return -1;
    }
    PyObject *it = PyObject_GetIter(value);
    if (!it) {
        PyErr_Format(PyExc_TypeError,
                     "rich_text must be a list of TextRun, (text, font) pairs or str, not %.200s",
                     Py_TYPE(value)->tp_name);
        return -1;
    }
    RichText *r = rich_text_new();
    if (!r) {
        Py_DECREF(it);
        PyErr_NoMemory();
        return -1;
    }
    int rc = 0;
    while (PyObject *item = PyIter_Next(it)) {
        rc = add_item(r, item);
        // The item may die here, so add_item must leave nothing in r that points into it.
        Py_DECREF(item);
        if (rc < 0) break;
    }
    Py_DECREF(it);
    // PyIter_Next returns null both at the end and on an error, and the pending exception tells
    // them apart.
    if (rc == 0 && PyErr_Occurred()) rc = -1;
    if (rc == 0 && r->count == 0) {
        PyErr_SetString(PyExc_ValueError, "rich_text needs at least one run");
        rc = -1;
    }
    char *plain = rc == 0 ? rich_text_plain(r) : nullptr;
    if (rc == 0 && !plain) {
        PyErr_NoMemory();
        rc = -1;
    }
    // Stored only now: the items' iteration may have run Python code.
    if (rc == 0 && sheet_set_cell_rich_text(self->sheet, self->row, self->column, plain, r) < 0) {
        PyErr_NoMemory();
        rc = -1;
    }
    // On success the sheet has taken over plain and r. On any failure both are still owned here;
    // plain may be null, which free accepts.
    if (rc < 0) {
        free(plain);
        rich_text_free(r);
    }
    return rc;
}
