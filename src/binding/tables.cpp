// Table and TableColumn value objects, the worksheet's `tables` mapping and
// add_table.
//
// Tables are values like the sheet's other features: ws.tables[name]
// returns a copy, and assigning a Table to ws.tables[name] is the way to
// change one (its name must stay the name it is stored under). Every check
// runs before anything is stored, so a refused table leaves the sheet as it
// was. A table owns its header cells: storing one writes the column names
// into them, and the totals row's labels and SUBTOTAL formulas into the
// totals cells.
#include <math.h>
#include <stdarg.h>
#include <strings.h>
#include <utility>
#include "style_objects.h"
#include "convert.h"
#include "guard.h"
#include "../model/cellref.h"

// Table of the accepted totals_function texts. The null entry ends it, since the array is handed
// to one_of() without a length; a new function goes before that entry.
static constexpr const char *TOTALS_FUNCTIONS[] = {
    "sum", "min", "max", "average", "count", "countNums", "stdDev", "var", "custom", nullptr};

// ---------------------------------------------------------------- TableColumn

struct TableColumnObject {
    // Null in one of these text members stands for None. No check ties the members together here:
    // which combinations are allowed is decided in build_columns, when a table holding the column
    // is stored.
    PyObject_HEAD
    char *name;
    // May stay null while totals_formula is set; build_columns then records "custom" for it.
    char *totals_function;
    // A leading '=' is accepted here and dropped by build_columns, because store_cell puts its own
    // '=' in front.
    char *totals_formula;
    // Reaches the totals cell only when neither a function nor a formula gives that cell a
    // formula; see the order in fill_cells.
    char *totals_label;
};

// One member argument serves both structs, so a member of TableColumnObject must have the same
// name in TableColumnRecord.
#define COLUMN_FIELD(name, kind, member, doc)                                                  \
    VALUE_MAPPED(TableColumnObject, TableColumnRecord, name, kind, member, RF_TEXT, doc)

static constexpr ValueField COLUMN_FIELDS[] = {
    COLUMN_FIELD("name", VK_TEXT, name, "Column name, the text of its header cell"),
    COLUMN_FIELD("totals_function", VK_CHOICE, totals_function,
                 "What the totals row shows for the column ('sum', 'average', ..., 'custom')")
        .one_of(TOTALS_FUNCTIONS).optional(),
    COLUMN_FIELD("totals_formula", VK_TEXT, totals_formula,
                 "Formula of the totals cell with totals_function 'custom' (without '=')"),
    COLUMN_FIELD("totals_label", VK_TEXT, totals_label, "Text of the totals cell"),
};

// The docstring part before "--" is the signature that CPython splits off for inspect and help(),
// so it has to follow the field list and its defaults by hand.
static constexpr ValueTypeSpec COLUMN_SPEC = value_spec(
    "tabrix.TableColumn", &TableColumnType, COLUMN_FIELDS,
    "TableColumn(name=None, totals_function=None, totals_formula=None, totals_label=None)\n--\n\n"
    "A column of a table: its name and what its totals cell shows, either a function of\n"
    "the column ('sum', 'min', 'max', 'average', 'count', 'countNums', 'stdDev', 'var'), a\n"
    "formula (totals_function 'custom', which a totals_formula alone implies), or a label.");

VALUE_TYPE(TableColumnType, COLUMN_SPEC, TableColumnObject);

// ---------------------------------------------------------------- Table

struct TableObject {
    // The texts are heap strings owned by the object: table_to_object frees the old one before it
    // puts another in its place. Setting a member changes this object alone; the sheet sees it
    // only through store_table.
    PyObject_HEAD
    char *name;
    // Kept as the text that was given and parsed by check_range when the table is stored. On the
    // way back table_to_object writes it anew from the record's range, so 'D10:A1' is stored and
    // then reads as 'A1:D10'.
    char *ref;
    // When null, table_from_object records the name here, so a stored table has both texts.
    char *display_name;
    // The field's range(0, 1) keeps this at 0 or 1, which is why table_from_object can narrow it
    // to uint8_t and check_range can add it to the rows needed.
    int32_t header_row_count;
    uint8_t totals_row;
    // Null asks build_columns to name the columns after the header cells. A list, even an empty
    // one, must have exactly one item per column of ref.
    PyObject *columns;  // list of TableColumn, or null
    uint8_t auto_filter;
    char *style;
    uint8_t show_first_column;
    uint8_t show_last_column;
    uint8_t show_row_stripes;
    uint8_t show_column_stripes;
};

// Object and record names are given apart because some differ: style goes to style_name, and
// totals_row to totals_row_count, where the flag doubles as a count of 0 or 1.
#define TABLE_FIELD(name, kind, member, form, record_member, doc)                              \
    value_field(name, kind, VALUE_AT(TableObject, member), doc)                                \
        .record(form, offsetof(TableRecord, record_member))

// The range and the header row count are converted by hand (RF_NONE).
static constexpr ValueField TABLE_FIELDS[] = {
    TABLE_FIELD("name", VK_TEXT, name, RF_TEXT, name, "Name of the table, unique in the workbook"),
    value_field("ref", VK_TEXT, VALUE_AT(TableObject, ref),
                "The cells of the table, header and totals rows included ('A1:D10')"),
    TABLE_FIELD("display_name", VK_TEXT, display_name, RF_TEXT, display_name,
                "The name formulas use (None: the name)"),
    value_field("header_row_count", VK_INT, VALUE_AT(TableObject, header_row_count),
                "1 when the first row holds the column names, else 0")
        .with_default(1).range(0, 1),
    TABLE_FIELD("totals_row", VK_BOOL, totals_row, RF_U8, totals_row_count,
                "The last row shows each column's totals"),
    value_field("columns", VK_LIST, VALUE_AT(TableObject, columns),
                "The columns, left to right, as TableColumn objects")
        .of(&TableColumnType).optional(),
    TABLE_FIELD("auto_filter", VK_BOOL, auto_filter, RF_U8, auto_filter,
                "The header row has filter buttons").with_default(1),
    TABLE_FIELD("style", VK_TEXT, style, RF_TEXT, style_name,
                "Table style name ('TableStyleMedium9', ...), or None for none")
        .with_default("TableStyleMedium9"),
    TABLE_FIELD("show_first_column", VK_BOOL, show_first_column, RF_U8, show_first_column,
                "The style marks the first column"),
    TABLE_FIELD("show_last_column", VK_BOOL, show_last_column, RF_U8, show_last_column,
                "The style marks the last column"),
    TABLE_FIELD("show_row_stripes", VK_BOOL, show_row_stripes, RF_U8, show_row_stripes,
                "The style stripes the rows").with_default(1),
    TABLE_FIELD("show_column_stripes", VK_BOOL, show_column_stripes, RF_U8, show_column_stripes,
                "The style stripes the columns"),
};

// As with the column spec, the signature in the docstring repeats the defaults of TABLE_FIELDS
// (header_row_count 1, auto_filter, style, show_row_stripes) and must change together with them.
static constexpr ValueTypeSpec TABLE_SPEC = value_spec(
    "tabrix.Table", &TableType, TABLE_FIELDS,
    "Table(name=None, ref=None, display_name=None, header_row_count=1, totals_row=False,\n"
    "      columns=None, auto_filter=True, style='TableStyleMedium9',\n"
    "      show_first_column=False, show_last_column=False, show_row_stripes=True,\n"
    "      show_column_stripes=False)\n--\n\n"
    "A table (list object): a named range with a header row of column names, data rows\n"
    "and an optional totals row. A value: ws.tables[name] returns a copy; assign it back\n"
    "to change the sheet. ws.add_table makes one.");

VALUE_TYPE(TableType, TABLE_SPEC, TableObject);

// ---------------------------------------------------------------- checks

static int refuse(PyObject *kind, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    PyErr_FormatV(kind, fmt, ap);
    va_end(ap);
    return -1;
}

// The table's range from its text, checked against its row counts.
static int check_range(const TableObject *o, CellRange *out) {
    if (!o->ref) return refuse(PyExc_ValueError, "ref must be a range such as 'A1:D10', not None");
    CellRange r;
    if (cellref_parse_range(o->ref, &r) != CELLREF_OK)
        return refuse(PyExc_ValueError,
                      "ref must be a range within A1:" LAST_CELL_TEXT " such as 'A1:D10', not '%s'",
                      o->ref);
    // The corners may come in any order. Sorting rows and columns separately also handles
    // 'D1:A10', and it keeps the subtraction below from wrapping around.
    if (r.first.row > r.last.row) std::swap(r.first.row, r.last.row);
    if (r.first.column > r.last.column) std::swap(r.first.column, r.last.column);
    uint32_t rows = r.last.row - r.first.row + 1;
    // The last 1 is a data row, which a table must have. For 'A1:D2' with a header and a totals
    // row, rows is 2 and need is 1 + 1 + 1 = 3, so it is refused; without the totals row need is 2
    // and it passes.
    uint32_t need = (uint32_t)o->header_row_count + (o->totals_row ? 1 : 0) + 1;
    if (rows < need)
        return refuse(PyExc_ValueError,
                      "ref '%s' has %u row%s; a table with%s header row and%s totals row needs at "
                      "least %u",
                      o->ref, rows, rows == 1 ? "" : "s", o->header_row_count ? " a" : "out a",
                      o->totals_row ? " a" : " no", need);
    *out = r;
    return 0;
}

// Shared by the name and the display name; what is the field name put into the message. except is
// the table being replaced, whose own names must not count as taken, or no table could be stored
// again under its name.
static int check_name(WorkbookModel *wb, const char *what, const char *name,
                      const TableRecord *except) {
    if (!table_name_valid(name))
        return refuse(PyExc_ValueError,
                      "%s must start with a letter, '_' or '\\' and hold only letters, digits, '_' "
                      "and '.' (at most 255, and no cell reference such as 'A1' or 'R1C1'), not "
                      "'%s'",
                      what, name);
    if (table_name_taken(wb, name, except))
        return refuse(PyExc_ValueError,
                      "%s '%s' is taken: a table or defined name of the workbook has it", what,
                      name);
    return 0;
}

// The header cell's value as a column name, or null (new reference or
// null; an exception only when one is set).
static PyObject *header_text(SheetModel *sheet, WorkbookModel *wb, uint32_t row, uint16_t col) {
    // Null without an exception means the cell offers no name, and build_columns then falls back
    // to "Column<n>". A null from the conversions below can come with an exception, so the caller
    // has to ask PyErr_Occurred.
    CellRecord *c = sheet_find_cell(sheet, row, col);
    if (!c || c->kind == CELL_EMPTY) return nullptr;
    PyObject *v = cell_to_python(c, wb);
    if (!v) return nullptr;
    PyObject *text;
    // A whole number is written without its fraction: 2024.0 gives "2024", where str() would give
    // "2024.0".
    if (PyFloat_Check(v) && PyFloat_AS_DOUBLE(v) == (double)(long long)PyFloat_AS_DOUBLE(v) &&
        fabs(PyFloat_AS_DOUBLE(v)) < 1e15) {
        text = PyUnicode_FromFormat("%lld", (long long)PyFloat_AS_DOUBLE(v));
    } else if (PyBool_Check(v)) {
        // The sheet's spelling of a boolean, where str() would give "True" or "False".
        text = PyUnicode_FromString(v == Py_True ? "TRUE" : "FALSE");
    } else {
        text = PyObject_Str(v);
    }
    Py_DECREF(v);
    // An empty text is treated like an empty cell, since a column must have a name.
    if (text && PyUnicode_GET_LENGTH(text) == 0) Py_CLEAR(text);
    return text;
}

// Letter case is ignored, so "amount" and "Amount" clash. Callers pass as n the count of columns
// already named, which compares a new name with those to its left only.
static bool name_in(const TableColumnRecord *cols, uint32_t n, const char *name) {
    for (uint32_t i = 0; i < n; i++)
        if (cols[i].name && strcasecmp(cols[i].name, name) == 0) return true;
    return false;
}

// A record under construction, freed on every failure.
struct TableDraft {
    // The destructor frees whatever the record points to, so texts borrowed from elsewhere must
    // not stay in it when a function returns, and a finished record has to be taken out by copying
    // t and then clearing it.
    TableRecord t = {};
    ~TableDraft() { table_record_free(&t); }
};

// The columns of a table from its object: the objects' own when given (one
// per column, names unique), else named after the header cells, made
// unique the way the application does it ("Amount", "Amount2"), and
// "Column<n>" where a header cell is empty or there is no header row.
static int build_columns(TableRecord *t, const TableObject *o, SheetModel *sheet,
                         WorkbookModel *wb, const TableRecord *old) {
    // Both ends belong to the range: columns 0 to 3 (A to D) make 4.
    uint32_t n = (uint32_t)(t->range.last.column - t->range.first.column + 1);
    // Zeroed memory matters, because a failure halfway leaves columns with null texts that the
    // draft's destructor still walks over.
    t->columns = (TableColumnRecord *)calloc(n, sizeof *t->columns);
    if (!t->columns) return PyErr_NoMemory(), -1;
    // Set only after the allocation succeeded, so the count and the array agree when the record is
    // freed.
    t->column_count = n;
    if (o->columns) {
        Py_ssize_t given = PyList_GET_SIZE(o->columns);
        if ((uint64_t)given != n)
            return refuse(PyExc_ValueError, "columns has %zd item%s; ref '%s' has %u column%s",
                          given, given == 1 ? "" : "s", o->ref, n, n == 1 ? "" : "s");
        for (uint32_t i = 0; i < n; i++) {
            PyObject *item = PyList_GET_ITEM(o->columns, i);
            // Checked before the cast below, which would read another type's memory as
            // TableColumnObject.
            if (!PyObject_TypeCheck(item, &TableColumnType))
                return refuse(PyExc_TypeError, "columns items must be TableColumn, not %.200s",
                              Py_TYPE(item)->tp_name);
            const TableColumnObject *c = (const TableColumnObject *)item;
            if (!c->name || !c->name[0])
                return refuse(PyExc_ValueError, "column %u of the table has no name", i + 1);
            // Only the i columns already copied are searched, so the second of two equal names is
            // the one reported.
            if (name_in(t->columns, i, c->name))
                return refuse(PyExc_ValueError,
                              "column names must be unique (letter case aside), and '%s' comes "
                              "twice",
                              c->name);
            const char *function = c->totals_function;
            // A formula alone implies "custom", while "custom" without a formula is refused just
            // below. A formula next to another function, such as "sum", is kept in the record too.
            if (!function && c->totals_formula) function = "custom";
            if (function && !strcmp(function, "custom") && !c->totals_formula)
                return refuse(PyExc_ValueError,
                              "column '%s' has totals_function 'custom' but no totals_formula",
                              c->name);
            const char *formula = c->totals_formula;
            // "=SUM(A2:A9)" is recorded as "SUM(A2:A9)"; store_cell adds the '=' again, and
            // without this step the cell would get "==SUM(A2:A9)".
            if (formula && formula[0] == '=') formula++;
            TableColumnRecord *r = &t->columns[i];
            r->id = i + 1;
            if (!(r->name = text_copy(c->name)) ||
                (function && !(r->totals_function = text_copy(function))) ||
                (formula && !(r->totals_formula = text_copy(formula))) ||
                (c->totals_label && !(r->totals_label = text_copy(c->totals_label))))
                return PyErr_NoMemory(), -1;
        }
    } else {
        for (uint32_t i = 0; i < n; i++) {
            TableColumnRecord *r = &t->columns[i];
            r->id = i + 1;
            PyObject *text = nullptr;
            if (t->header_row_count) {
                text = header_text(sheet, wb, t->range.first.row,
                                   (uint16_t)(t->range.first.column + i));
                // A null text is normal for an empty header cell; only a pending exception ends
                // the build.
                if (!text && PyErr_Occurred()) return -1;
            }
            const char *base = text ? text_from_str(text) : nullptr;
            if (text && !base) {
                Py_DECREF(text);
                return -1;
            }
            char fallback[32];
            if (!base) {
                // Numbered by place in the table, not by sheet column: the third column of a table
                // starting at F is "Column3".
                snprintf(fallback, sizeof fallback, "Column%u", i + 1);
                base = fallback;
            }
            // "Amount", "Amount2", ...; the base stays alive with text.
            size_t len = strlen(base);
            // The 16 extra bytes hold the number written below: at most 10 digits for a uint32_t
            // and the terminator.
            char *name = (char *)malloc(len + 16);
            if (!name) {
                Py_XDECREF(text);
                return PyErr_NoMemory(), -1;
            }
            memcpy(name, base, len + 1);
            // Each try writes the number over the previous one at the end of the base, so a third
            // "Amount" becomes "Amount3", not "Amount23". Later cells give way to earlier ones:
            // headers "Amount", "Amount", "Amount2" become "Amount", "Amount2", "Amount22".
            for (uint32_t k = 2; name_in(t->columns, i, name); k++)
                snprintf(name + len, 16, "%u", k);
            Py_XDECREF(text);
            r->name = name;
        }
    }
    // What the file kept of a column stays with the column of that name.
    if (old) {
        for (uint32_t i = 0; i < n; i++) {
            TableColumnRecord *r = &t->columns[i];
            // By place while the width stays (a header cell may have renamed
            // the column), else by name.
            bool by_place = old->column_count == n;
            // With equal widths k starts at i and the first pass copies and breaks, so names are
            // not compared. With another width the old columns are searched from the left, and a
            // column whose name is not found keeps its empty kept texts and its default id.
            for (uint32_t k = by_place ? i : 0; k < old->column_count; k++) {
                const TableColumnRecord *c = &old->columns[k];
                if (!by_place && (!c->name || strcasecmp(c->name, r->name) != 0)) continue;
                if ((c->kept_attrs && !(r->kept_attrs = text_copy(c->kept_attrs))) ||
                    (c->kept_formula && !(r->kept_formula = text_copy(c->kept_formula))) ||
                    (c->kept_children && !(r->kept_children = text_copy(c->kept_children))))
                    return PyErr_NoMemory(), -1;
                r->id = c->id;
                break;
            }
        }
        // Ids stay unique: columns of new names get ids past every kept one.
        uint32_t top = 0;
        // The highest id in use after the old ids were taken over; numbers above it cannot clash.
        for (uint32_t i = 0; i < n; i++)
            if (t->columns[i].id > top) top = t->columns[i].id;
        // The later of two equal ids is renumbered. Say the old columns A, B, C had ids 1, 2, 3
        // and the new ones are B and D: B takes over 2, D still has its default 2, top is 2, and D
        // becomes 3.
        for (uint32_t i = 0; i < n; i++)
            for (uint32_t k = 0; k < i; k++)
                if (t->columns[k].id == t->columns[i].id) t->columns[i].id = ++top;
    }
    return 0;
}

// The two arrays run in parallel, so a new kept text must be added to both at the same position.
// Returns -1 without raising; the caller sets the MemoryError, and its draft frees the copies
// already made.
static int copy_kept(TableRecord *t, const TableRecord *old) {
    char *const *from[] = {&old->kept_attrs, &old->kept_namespaces, &old->kept_filter,
                           &old->kept_filter_attrs, &old->kept_sort, &old->kept_style_attrs,
                           &old->kept_tail};
    char **to[] = {&t->kept_attrs, &t->kept_namespaces, &t->kept_filter,
                   &t->kept_filter_attrs, &t->kept_sort, &t->kept_style_attrs, &t->kept_tail};
    for (size_t i = 0; i < sizeof from / sizeof *from; i++)
        if (*from[i] && !(*to[i] = text_copy(*from[i]))) return -1;
    return kept_rels_copy(&t->rels, &old->rels);
}

// The record for a table object stored on the sheet in place of `old`
// (null for a new table): every check of the object against the workbook.
static int table_from_object(const TableObject *o, WorksheetObject *ws, const TableRecord *old,
                             TableRecord *out) {
    WorkbookModel *wb = ws->model;
    SheetModel *sheet = ws->sheet;
    if (!o->name) return refuse(PyExc_ValueError, "name must be a str, not None");
    if (check_name(wb, "name", o->name, old) < 0) return -1;
    // The name stands in for a missing display name, and one that equals the name apart from
    // letter case is not checked a second time.
    const char *display = o->display_name ? o->display_name : o->name;
    if (strcasecmp(display, o->name) != 0 && check_name(wb, "display_name", display, old) < 0)
        return -1;
    CellRange range;
    if (check_range(o, &range) < 0) return -1;
    // Passing old leaves the replaced table out of the search, so a table can grow, shrink or
    // shift over its own former range.
    const TableRecord *other = sheet_table_overlapping(sheet, &range, old);
    if (other)
        return refuse(PyExc_ValueError, "ref '%s' overlaps table '%s'", o->ref,
                      other->name ? other->name : "");
    if (sheet_merge_overlapping(sheet, &range))
        return refuse(PyExc_ValueError, "ref '%s' overlaps merged cells; a table cannot hold them",
                      o->ref);
    TableDraft d;
    TableRecord *t = &d.t;
    value_record_view<TABLE_SPEC>((PyObject *)o, t);  // borrowed texts, copied next
    // After the view these three pointers still belong to the Python object. They are cleared
    // before the first copy, because if a copy failed the draft's destructor would free the
    // object's own strings.
    t->name = t->display_name = t->style_name = nullptr;
    if (!(t->name = text_copy(o->name)) || !(t->display_name = text_copy(display)) ||
        (o->style && !(t->style_name = text_copy(o->style))))
        return PyErr_NoMemory(), -1;
    t->range = range;
    t->header_row_count = (uint8_t)o->header_row_count;
    if (!t->header_row_count) t->auto_filter = 0;  // its buttons sit on the header row
    t->totals_row_count = o->totals_row ? 1 : 0;
    // Once set, the flag stays set: when a table with totals is stored again without them, 1 | 0
    // keeps it at 1. A new table starts with its own totals row setting.
    t->totals_row_shown = old ? (uint8_t)(old->totals_row_shown | t->totals_row_count)
                              : t->totals_row_count;
    t->has_style_info = 1;
    // A replaced table keeps its id; only a new one takes the next id of the workbook.
    t->id = old ? old->id : workbook_next_table_id(wb);
    if (build_columns(t, o, sheet, wb, old) < 0) return -1;
    // The kept texts are copied first, since table_drop_stale_kept then works on the new record,
    // with the old range to compare against.
    if (old && (copy_kept(t, old) < 0 || table_drop_stale_kept(wb, t, &old->range) < 0))
        return PyErr_NoMemory(), -1;
    *out = d.t;
    // Ownership has passed to out. Without this the draft's destructor would free the texts that
    // out now points to. out is written on success only.
    d.t = {};
    return 0;
}

// Stores text (as text, or a formula with '=' in front) in a cell.
static int store_cell(WorksheetObject *ws, uint32_t row, uint32_t column, const char *text,
                      bool formula) {
    // Only the formula case may be read as a formula. A column name such as "=A1" is converted
    // with CONVERT_TEXT_ONLY and stays text in its header cell.
    PyObject *value = formula ? PyUnicode_FromFormat("=%s", text) : PyUnicode_FromString(text);
    if (!value) return -1;
    CellContents nc;
    int rc = contents_from_python(value, ws->model, formula ? CONVERT_FORMULAS : CONVERT_TEXT_ONLY,
                                  &nc);
    Py_DECREF(value);
    if (rc < 0) return -1;
    if (sheet_store_contents(ws->sheet, &ws->model->styles, row, (uint16_t)column, &nc) < 0) {
        // The contents belong to the sheet once stored; after a failed store they are still ours
        // to release.
        cell_contents_release(&nc);
        return PyErr_NoMemory(), -1;
    }
    return 0;
}

// The header names and the totals row into the cells the table covers.
static int fill_cells(WorksheetObject *ws, const TableRecord *t) {
    // Rows and columns of the range count from zero. Header cells are written even when the names
    // came from them, so a number 2024 in the header turns into the text "2024", and a repeated
    // "Amount" into "Amount2".
    for (uint32_t i = 0; i < t->column_count; i++) {
        const TableColumnRecord *c = &t->columns[i];
        uint32_t col = t->range.first.column + i;
        if (t->header_row_count && store_cell(ws, t->range.first.row, col, c->name, false) < 0)
            return -1;
        if (!t->totals_row_count) continue;
        uint32_t row = t->range.last.row;
        char *formula = nullptr;
        // A return of 0 with formula still null is no error: this column has no formula of that
        // kind, and the choices below are tried.
        if (table_totals_formula(t, c, &formula) < 0) return PyErr_NoMemory(), -1;
        int rc = 0;
        // The first that applies wins: the formula built for the function, then the column's own
        // formula, then its label. A column with none of them leaves its totals cell as it is.
        if (formula) rc = store_cell(ws, row, col, formula, true);
        else if (c->totals_formula) rc = store_cell(ws, row, col, c->totals_formula, true);
        else if (c->totals_label) rc = store_cell(ws, row, col, c->totals_label, false);
        free(formula);
        if (rc < 0) return -1;
    }
    return 0;
}

// Stores the object as the sheet's table `key` (null: a new table).
static int store_table(WorksheetObject *ws, const char *key, PyObject *value) {
    if (!PyObject_TypeCheck(value, &TableType))
        return refuse(PyExc_TypeError, "a table must be a Table, not %.200s",
                      Py_TYPE(value)->tp_name);
    const TableObject *o = (const TableObject *)value;
    SheetModel *sheet = ws->sheet;
    // -1 means the table is new, either because add_table passed no key or because the sheet has
    // no table of that name.
    int32_t at = key ? sheet_find_table(sheet, key) : -1;
    // Here letter case may differ, so a table stored as "sales" can be respelled "Sales"; for a
    // new table the test below wants the exact key. A null name passes both tests and is refused
    // in table_from_object.
    if (key && at >= 0 && o->name && strcasecmp(o->name, key) != 0)
        return refuse(PyExc_ValueError,
                      "a table stored as '%s' must keep that name, not take '%s'", key, o->name);
    if (key && at < 0 && o->name && strcmp(o->name, key) != 0)
        return refuse(PyExc_ValueError, "a new table stored as '%s' must have that name, not '%s'",
                      key, o->name);
    // Points into the sheet's own list, so it is valid only until the slot is freed or the list
    // changes. The new record, with its copies of the old texts, must be complete before that.
    const TableRecord *old = at >= 0 ? &sheet->tables.items[at] : nullptr;
    TableRecord t = {};
    if (table_from_object(o, ws, old, &t) < 0) return -1;
    // Runs while the old record is still in place, so a failure here can drop the new record and
    // leave the sheet's table list unchanged.
    if (fill_cells(ws, &t) < 0) {
        table_record_free(&t);
        return -1;
    }
    if (at >= 0) {
        // The old texts are freed before the slot is overwritten, and the slot then owns those of
        // t. Replacing in place also keeps the table's position in the sheet order.
        table_record_free(&sheet->tables.items[at]);
        sheet->tables.items[at] = t;
        return 0;
    }
    if (sheet_add_table(sheet, &t) < 0) {
        table_record_free(&t);
        return PyErr_NoMemory(), -1;
    }
    return 0;
}

// Builds the copy that Python code receives. The mapped fields come from the record, and ref,
// header_row_count and columns, which have no mapping, are filled in by hand.
static PyObject *table_to_object(const WorkbookModel *wb, const SheetModel *sheet,
                                 const TableRecord *t) {
    PyObject *o = value_from_record(&TABLE_SPEC, t);
    if (!o) return nullptr;
    TableObject *obj = (TableObject *)o;
    char ref[48];
    // The record counts from zero and the text from one: rows 0 to 9 and columns 0 to 3 give
    // 'A1:D10'.
    format_range_ref(t->range.first.row + 1, (uint32_t)t->range.first.column + 1,
                     t->range.last.row + 1, (uint32_t)t->range.last.column + 1, ref, sizeof ref);
    char *ref_copy = text_copy(ref);
    if (!ref_copy) {
        Py_DECREF(o);
        return PyErr_NoMemory();
    }
    free(obj->ref);
    obj->ref = ref_copy;
    obj->header_row_count = t->header_row_count;
    // A table without style information reads as style None.
    if (!t->has_style_info) {
        free(obj->style);
        obj->style = nullptr;
    }
    const char **names =
        (const char **)malloc((t->column_count ? t->column_count : 1) * sizeof *names);
    if (!names) {
        Py_DECREF(o);
        return PyErr_NoMemory();
    }
    table_column_names(sheet, &wb->shared_strings, t, names);
    PyObject *cols = value_list_of(t->column_count, [t, names](uint32_t i) -> PyObject * {
        // A shallow copy of the record, so that the name found by table_column_names can replace
        // the stored one without touching the sheet's record.
        TableColumnRecord c = t->columns[i];  // borrows the texts
        c.name = (char *)names[i];
        return value_from_record(&COLUMN_SPEC, &c);
    });
    free(names);
    if (!cols) {
        Py_DECREF(o);
        return nullptr;
    }
    // Takes over the reference to cols and releases the list that was there before, if there was
    // one.
    Py_XSETREF(obj->columns, cols);
    return o;
}

// ---------------------------------------------------------------- ws.tables

struct TablesObject {
    // A view, not a copy of the tables: each call goes to the sheet's current list. model and
    // sheet are plain pointers taken from the worksheet, and the worksheet is the one reference
    // the view holds.
    PyObject_HEAD
    WorkbookModel *model;
    PyObject *worksheet;  // WorksheetObject
    SheetModel *sheet;
};

static_assert(offsetof(TablesObject, model) == offsetof(GuardedObject, model),
              "guarded objects begin with their model");

static WorksheetObject *tables_ws(PyObject *op) {
    return (WorksheetObject *)((TablesObject *)op)->worksheet;
}

static Py_ssize_t tables_len(PyObject *op) {
    return (Py_ssize_t)((TablesObject *)op)->sheet->tables.count;
}

// The table of a key, or -1 with KeyError (TypeError for a key that is no str).
static int32_t tables_index(PyObject *op, PyObject *key) {
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "table names are str, not %.200s", Py_TYPE(key)->tp_name);
        return -1;
    }
    const char *name = text_from_str(key);
    if (!name) return -1;
    int32_t i = sheet_find_table(((TablesObject *)op)->sheet, name);
    // The key object itself becomes the exception's argument, as with a dict.
    if (i < 0) PyErr_SetObject(PyExc_KeyError, key);
    return i;
}

static PyObject *tables_getitem(PyObject *op, PyObject *key) {
    int32_t i = tables_index(op, key);
    if (i < 0) return nullptr;
    return table_to_object(((TablesObject *)op)->model, ((TablesObject *)op)->sheet,
                           &((TablesObject *)op)->sheet->tables.items[i]);
}

static int tables_setitem(PyObject *op, PyObject *key, PyObject *value) {
    // Python calls this slot with a null value for del ws.tables[name]; an unknown name then
    // raises KeyError, while assigning to an unknown name adds a table.
    if (!value) {
        int32_t i = tables_index(op, key);
        if (i < 0) return -1;
        sheet_remove_table(((TablesObject *)op)->sheet, (uint32_t)i);
        return 0;
    }
    if (!PyUnicode_Check(key))
        return refuse(PyExc_TypeError, "table names are str, not %.200s", Py_TYPE(key)->tp_name);
    const char *name = text_from_str(key);
    if (!name) return -1;
    return store_table(tables_ws(op), name, value);
}

static int tables_contains(PyObject *op, PyObject *key) {
    // A key that is no str is simply not contained, whereas ws.tables[key] raises TypeError for
    // it.
    if (!PyUnicode_Check(key)) return 0;
    const char *name = text_from_str(key);
    if (!name) return -1;
    return sheet_find_table(((TablesObject *)op)->sheet, name) >= 0;
}

// The unused second parameter fits the METH_NOARGS signature, and its default lets tables_iter and
// tables_repr call this directly.
static PyObject *tables_names(PyObject *op, PyObject * = nullptr) {
    const TableList *l = &((TablesObject *)op)->sheet->tables;
    return value_list_of(l->count, [l](uint32_t i) { return str_from_text(l->items[i].name); });
}

static PyObject *tables_values(PyObject *op, PyObject *) {
    const TablesObject *self = (const TablesObject *)op;
    const TableList *l = &self->sheet->tables;
    return value_list_of(l->count, [self, l](uint32_t i) {
        return table_to_object(self->model, self->sheet, &l->items[i]);
    });
}

static PyObject *tables_items(PyObject *op, PyObject *) {
    const TablesObject *self = (const TablesObject *)op;
    const TableList *l = &self->sheet->tables;
    return value_list_of(l->count, [self, l](uint32_t i) -> PyObject * {
        PyObject *t = table_to_object(self->model, self->sheet, &l->items[i]);
        // The N format hands both new references over to the tuple, so neither is released here.
        return t ? Py_BuildValue("(NN)", str_from_text(l->items[i].name), t) : nullptr;
    });
}

static PyObject *tables_get(PyObject *op, PyObject *const *args, Py_ssize_t n) {
    if (n < 1 || n > 2) {
        PyErr_Format(PyExc_TypeError, "get expected 1 or 2 arguments, got %zd", n);
        return nullptr;
    }
    if (PyUnicode_Check(args[0])) {
        const char *name = text_from_str(args[0]);
        if (!name) return nullptr;
        int32_t i = sheet_find_table(((TablesObject *)op)->sheet, name);
        if (i >= 0) return table_to_object(((TablesObject *)op)->model, ((TablesObject *)op)->sheet,
                           &((TablesObject *)op)->sheet->tables.items[i]);
    }
    // Reached for an unknown name and also for a key that is no str: get answers with the default
    // where indexing would raise.
    return Py_NewRef(n == 2 ? args[1] : Py_None);
}

// Iterates over a snapshot of the names, so that deleting while iterating
// is safe.
static PyObject *tables_iter(PyObject *op) {
    PyObject *names = tables_names(op);
    if (!names) return nullptr;
    PyObject *it = PyObject_GetIter(names);
    // The iterator holds its own reference to the list.
    Py_DECREF(names);
    return it;
}

static PyObject *tables_repr(PyObject *op) {
    PyObject *names = tables_names(op);
    if (!names) return nullptr;
    PyObject *r = PyUnicode_FromFormat("<Tables %R>", names);
    Py_DECREF(names);
    return r;
}

static int tables_traverse(PyObject *op, visitproc visit, void *arg) {
    // Reports the worksheet reference so that the collector can see cycles running through this
    // view.
    Py_VISIT(((TablesObject *)op)->worksheet);
    return 0;
}

static void tables_dealloc(PyObject *op) {
    // Untracked first, so that a collection started while the worksheet is released does not visit
    // a half-destroyed object.
    PyObject_GC_UnTrack(op);
    Py_CLEAR(((TablesObject *)op)->worksheet);
    Py_TYPE(op)->tp_free(op);
}

// get goes through a neutral function pointer type because METH_FASTCALL functions take other
// parameters than PyCFunction declares. The entry of nulls ends the array.
static PyMethodDef tables_methods[] = {
    {"keys", guarded<tables_names>, METH_NOARGS, "keys($self, /)\n--\n\nThe table names, in sheet order."},
    {"values", guarded<tables_values>, METH_NOARGS, "values($self, /)\n--\n\nCopies of the tables, in sheet order."},
    {"items", guarded<tables_items>, METH_NOARGS, "items($self, /)\n--\n\n(name, table copy) pairs, in sheet order."},
    {"get", (PyCFunction)(void (*)(void))guarded<tables_get>, METH_FASTCALL,
     "get($self, name, default=None, /)\n--\n\nA copy of the table, or default."},
    {nullptr, nullptr, 0, nullptr},
};

static PyMappingMethods tables_mapping = {
    .mp_length = guarded<tables_len>,
    .mp_subscript = guarded<tables_getitem>,
    .mp_ass_subscript = guarded<tables_setitem>,
};

// Without sq_contains, the in operator would iterate over the names and compare them exactly
// instead of asking sheet_find_table.
static PySequenceMethods tables_sequence = {
    .sq_contains = guarded<tables_contains>,
};

// Every slot that reads the sheet goes through guarded<>; dealloc and traverse are set directly,
// as they touch only the worksheet reference. Instances are made by worksheet_get_tables.
PyTypeObject TablesType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "tabrix.Tables",
    .tp_basicsize = sizeof(TablesObject),
    .tp_dealloc = tables_dealloc,
    .tp_repr = guarded<tables_repr>,
    .tp_as_sequence = &tables_sequence,
    .tp_as_mapping = &tables_mapping,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "The tables of a sheet by name, in sheet order (ws.tables). Items are copies: "
              "assign a Table to change one, del to remove it.",
    .tp_traverse = tables_traverse,
    .tp_iter = guarded<tables_iter>,
    .tp_methods = tables_methods,
};

PyObject *worksheet_get_tables(PyObject *self, void *) {
    // The memory comes without set fields, so all three are assigned before tracking; from then on
    // the collector may call tables_traverse. Each access to ws.tables makes a new view of the
    // same sheet.
    TablesObject *t = PyObject_GC_New(TablesObject, &TablesType);
    if (!t) return nullptr;
    WorksheetObject *ws = (WorksheetObject *)self;
    t->model = ws->model;
    t->worksheet = Py_NewRef(self);
    t->sheet = ws->sheet;
    PyObject_GC_Track((PyObject *)t);
    return (PyObject *)t;
}

// ---------------------------------------------------------------- add_table

// The columns argument: None, or a list or tuple of str and TableColumn,
// as a new list of TableColumn (or null for None, with no exception).
static PyObject *columns_argument(PyObject *arg) {
    if (!arg || arg == Py_None) return nullptr;
    if (!PyList_Check(arg) && !PyTuple_Check(arg)) {
        PyErr_Format(PyExc_TypeError, "columns must be a list of str or TableColumn, not %.200s",
                     Py_TYPE(arg)->tp_name);
        return nullptr;
    }
    Py_ssize_t n = Py_SIZE(arg);
    PyObject *list = PyList_New(n);
    if (!list) return nullptr;
    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject *item = PyList_Check(arg) ? PyList_GET_ITEM(arg, i) : PyTuple_GET_ITEM(arg, i);
        PyObject *col;
        if (PyObject_TypeCheck(item, &TableColumnType)) {
            col = Py_NewRef(item);
        } else if (PyUnicode_Check(item)) {
            // The single argument is the column's name, the first parameter of TableColumn.
            col = PyObject_CallOneArg((PyObject *)&TableColumnType, item);
        } else {
            PyErr_Format(PyExc_TypeError, "columns items must be str or TableColumn, not %.200s",
                         Py_TYPE(item)->tp_name);
            col = nullptr;
        }
        if (!col) {
            // The slots not yet filled are null, which releasing a list allows.
            Py_DECREF(list);
            return nullptr;
        }
        // Gives the reference in col to the list.
        PyList_SET_ITEM(list, i, col);
    }
    return list;
}

// "Table<n>" with the lowest n free in the workbook.
static PyObject *free_table_name(WorkbookModel *wb) {
    char name[32];
    // With Table1 and Table3 taken this returns "Table2". The search starts at 1 for each call, so
    // names of removed tables are used again.
    for (uint32_t n = 1;; n++) {
        snprintf(name, sizeof name, "Table%u", n);
        if (!table_name_taken(wb, name, nullptr)) return PyUnicode_FromString(name);
    }
}

PyObject *worksheet_add_table(PyObject *self, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"ref", "name", "style", "header_row", "totals_row", "columns",
                                   "auto_filter", "show_first_column", "show_last_column",
                                   "show_row_stripes", "show_column_stripes", "display_name",
                                   nullptr};
    // style starts as null rather than None, to tell "not given" (Table's own default applies)
    // from style=None (no style).
    PyObject *ref, *name = Py_None, *style = nullptr, *columns = Py_None, *display = Py_None;
    // The p format writes an int, so these flags cannot be bool or uint8_t.
    int header = 1, totals = 0, filter = 1, first = 0, last = 0, rows = 1, cols = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|OOppOpppppO", (char **)kwlist, &ref, &name,
                                     &style, &header, &totals, &columns, &filter, &first, &last,
                                     &rows, &cols, &display))
        return nullptr;
    WorksheetObject *ws = (WorksheetObject *)self;
    PyObject *col_list = columns_argument(columns);
    if (!col_list && PyErr_Occurred()) return nullptr;
    PyObject *auto_name = name == Py_None ? free_table_name(ws->model) : nullptr;
    if (name == Py_None && !auto_name) {
        Py_XDECREF(col_list);
        return nullptr;
    }
    // The O format adds references of its own, so col_list and auto_name are released right after,
    // whether or not the dict was made. The header flag goes in as a number because
    // header_row_count is an integer field.
    PyObject *kw = Py_BuildValue(
        "{sOsOsOsisOsOsOsOsOsOsO}", "name", auto_name ? auto_name : name, "ref", ref,
        "display_name", display, "header_row_count", header ? 1 : 0, "totals_row",
        totals ? Py_True : Py_False, "columns", col_list ? col_list : Py_None, "auto_filter",
        filter ? Py_True : Py_False, "show_first_column", first ? Py_True : Py_False,
        "show_last_column", last ? Py_True : Py_False, "show_row_stripes",
        rows ? Py_True : Py_False, "show_column_stripes", cols ? Py_True : Py_False);
    Py_XDECREF(col_list);
    Py_XDECREF(auto_name);
    if (!kw) return nullptr;
    if (style && PyDict_SetItemString(kw, "style", style) < 0) {
        Py_DECREF(kw);
        return nullptr;
    }
    PyObject *empty = PyTuple_New(0);
    // Going through the Table constructor lets its field checks apply to these arguments too,
    // before store_table makes the checks that need the workbook.
    PyObject *table = empty ? PyObject_Call((PyObject *)&TableType, empty, kw) : nullptr;
    Py_XDECREF(empty);
    Py_DECREF(kw);
    if (!table) return nullptr;
    if (store_table(ws, nullptr, table) < 0) {
        Py_DECREF(table);
        return nullptr;
    }
    Py_DECREF(table);
    const TableList *l = &ws->sheet->tables;
    // Read back from the stored record instead of returning table, so the result shows the column
    // names and the ref as stored. Taking the last item relies on sheet_add_table appending.
    return table_to_object(ws->model, ws->sheet, &l->items[l->count - 1]);
}

int merge_refused_by_table(const SheetModel *sheet, uint32_t r0, uint16_t c0, uint32_t r1,
                           uint16_t c1) {
    // The arguments count from one, in any order of corners, and must be at least 1, as each has 1
    // taken off. Rows 5 and 2 with columns 3 and 1 give rows 1 to 4 and columns 0 to 2. Returns 0
    // when the merge may go ahead, or -1 with ValueError set.
    CellRange area = {{(r0 < r1 ? r0 : r1) - 1, (uint16_t)((c0 < c1 ? c0 : c1) - 1)},
                      {(r0 < r1 ? r1 : r0) - 1, (uint16_t)((c0 < c1 ? c1 : c0) - 1)}};
    const TableRecord *t = sheet_table_overlapping(sheet, &area, nullptr);
    if (!t) return 0;
    return refuse(PyExc_ValueError, "cannot merge cells of table '%s'", t->name ? t->name : "");
}
