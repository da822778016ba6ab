// Page setup, page margins, print options, headers and footers and the two
// protection objects,
// and the worksheet and workbook attributes that connect them to the model.
//
// Every attribute here returns a copy made from the model; changing the copy
// changes nothing until it is assigned back, which copies it into the model.
#include "value_type.h"
#include "../support/password.h"

// The Python-side copy of a sheet's page setup, filled from the model's PageSetupRecord and copied
// back on assignment. The field table below names each member twice, once here and once in the
// record, so a new setting needs a member in both structs and a table entry.
struct PageSetupObject {
    PyObject_HEAD
    char *orientation;
    // In this and the three integers below, 0 stands for "not set"; PAGE_SETUP_INT accepts it even
    // where the range starts higher.
    int32_t paper_size;
    int32_t scale;
    int32_t fit_to_width;
    int32_t fit_to_height;
    uint8_t fit_to_page;
};

// Shares PageSetupRecord with PageSetup and PrintOptions: all three are copied to and from the
// same record of the sheet, but through field tables that name different members of it. Assigning
// margins therefore names no member that belongs to the other two.
struct PageMarginsObject {
    PyObject_HEAD
    double left;
    double right;
    double top;
    double bottom;
    double header;
    double footer;
};

// One byte per flag, as VK_BOOL members have throughout these structs. The record holds the same
// flags with a print_ prefix, so grid_lines here is print_grid_lines there.
struct PrintOptionsObject {
    PyObject_HEAD
    uint8_t grid_lines;
    uint8_t headings;
    uint8_t horizontal_centered;
    uint8_t vertical_centered;
};

// Holds a sheet's protection as hashes and flags. The password, the three texts after it and
// spin_count come from one hashing run and only make sense together, so a password change replaces
// all five.
struct SheetProtectionObject {
    PyObject_HEAD
    char *password;  // the legacy hash, never the password itself
    char *algorithm_name;
    char *hash_value;
    char *salt_value;
    int32_t spin_count;
    // The flags do not all point the same way. For sheet, objects and scenarios 1 means locked,
    // while for the others 1 means that the user may still do the action on a protected sheet.
    uint8_t sheet, objects, scenarios, format_cells, format_columns, format_rows,
        insert_columns, insert_rows, insert_hyperlinks, delete_columns, delete_rows,
        select_locked, sort, auto_filter, pivot_tables, select_unlocked;
};

// Carries two independent passwords. workbook_password belongs with algorithm_name, hash_value,
// salt_value and spin_count, which are replaced along with it; revisions_password has a legacy
// hash and nothing else.
struct WorkbookProtectionObject {
    PyObject_HEAD
    uint8_t lock_structure;
    uint8_t lock_windows;
    char *workbook_password;  // legacy hash
    char *revisions_password;  // legacy hash
    char *algorithm_name;
    char *hash_value;
    char *salt_value;
    int32_t spin_count;
};

// Ends with nullptr because one_of() is given no count. A new choice has to go before the
// terminator.
static constexpr const char *ORIENTATIONS[] = {"default", "portrait", "landscape", nullptr};

// ---------------------------------------------------------------- PageSetup

#define PAGE_SETUP_INT(name, lo, hi, doc)                                          \
    value_field(#name, VK_INT, VALUE_AT(PageSetupObject, name), doc)               \
        .range(lo, hi).or_value(0).record(RF_I32, offsetof(PageSetupRecord, name))

// The order is that of the constructor signature in the spec's text, so keep the two in step.
// PAGE_SETUP_INT adds 0 as an extra value outside the range: scale takes 10 to 400 and also 0, but
// refuses 9 and 401. For the two fit_to counts 0 already lies in the range, and their upper limit
// is the largest value an int32_t member can hold.
static constexpr ValueField PAGE_SETUP_FIELDS[] = {
    value_field("orientation", VK_CHOICE, VALUE_AT(PageSetupObject, orientation),
                "Page orientation: 'portrait', 'landscape', 'default' or None")
        .one_of(ORIENTATIONS).optional().record(RF_TEXT, offsetof(PageSetupRecord, orientation)),
    PAGE_SETUP_INT(paper_size, 1, 118, "Paper size code (1 letter, 9 A4, ...); 0 for none"),
    PAGE_SETUP_INT(scale, 10, 400, "Print scale in percent, 10 to 400; 0 for none"),
    PAGE_SETUP_INT(fit_to_width, 0, 2147483647, "Pages across when fitting to pages"),
    PAGE_SETUP_INT(fit_to_height, 0, 2147483647, "Pages down when fitting to pages"),
    value_field("fit_to_page", VK_BOOL, VALUE_AT(PageSetupObject, fit_to_page),
                "Fit the print to fit_to_width x fit_to_height pages")
        .record(RF_U8, offsetof(PageSetupRecord, fit_to_page)),
};

// The spec and the type refer to each other. The spec needs only the type's address, which is a
// constant expression once the type is declared, so it can be built before VALUE_TYPE defines the
// type below.
static constexpr ValueTypeSpec PAGE_SETUP_SPEC = value_spec(
    "tabrix.PageSetup", &PageSetupType, PAGE_SETUP_FIELDS,
    "PageSetup(orientation=None, paper_size=0, scale=0, fit_to_width=0, fit_to_height=0,\n"
    "          fit_to_page=False)\n--\n\n"
    "How a sheet prints. ws.page_setup returns a copy; assign it back to change the sheet.");

// Defining the type does not make it usable yet: module_exec readies it through READY_ORDER and
// exports it as "PageSetup" through MODULE_TYPES. A new value type in this file needs an entry in
// both tables.
VALUE_TYPE(PageSetupType, PAGE_SETUP_SPEC, PageSetupObject);

// ---------------------------------------------------------------- PageMargins

#define MARGIN(name, record_name, inches)                                              \
    value_field(#name, VK_FLOAT, VALUE_AT(PageMarginsObject, name), #name " margin in inches") \
        .with_default(inches).record(RF_F64, offsetof(PageSetupRecord, record_name))

// MARGIN takes two names because the object and the record differ: left is stored as margin_left.
// The default applies when the constructor is not given that margin; the same numbers are written
// by hand in the signature text below and have to be changed with these.
static constexpr ValueField PAGE_MARGINS_FIELDS[] = {
    MARGIN(left, margin_left, 0.7),     MARGIN(right, margin_right, 0.7),
    MARGIN(top, margin_top, 0.75),      MARGIN(bottom, margin_bottom, 0.75),
    MARGIN(header, margin_header, 0.3), MARGIN(footer, margin_footer, 0.3),
};

static constexpr ValueTypeSpec PAGE_MARGINS_SPEC = value_spec(
    "tabrix.PageMargins", &PageMarginsType, PAGE_MARGINS_FIELDS,
    "PageMargins(left=0.7, right=0.7, top=0.75, bottom=0.75, header=0.3, footer=0.3)\n--\n\n"
    "Print margins in inches. ws.page_margins returns a copy; assign it back to change the\n"
    "sheet.");

VALUE_TYPE(PageMarginsType, PAGE_MARGINS_SPEC, PageMarginsObject);

// ---------------------------------------------------------------- PrintOptions

#define PRINT_FLAG(name, doc)                                                    \
    value_field(#name, VK_BOOL, VALUE_AT(PrintOptionsObject, name), doc)         \
        .record(RF_U8, offsetof(PageSetupRecord, print_##name))

// PRINT_FLAG builds the record's member name by pasting, so headings maps to print_headings. A
// flag whose record member lacks that prefix does not compile with this macro.
static constexpr ValueField PRINT_OPTIONS_FIELDS[] = {
    PRINT_FLAG(grid_lines, "Print the grid lines"),
    PRINT_FLAG(headings, "Print the row and column headings"),
    PRINT_FLAG(horizontal_centered, "Centre the print horizontally"),
    PRINT_FLAG(vertical_centered, "Centre the print vertically"),
};

static constexpr ValueTypeSpec PRINT_OPTIONS_SPEC = value_spec(
    "tabrix.PrintOptions", &PrintOptionsType, PRINT_OPTIONS_FIELDS,
    "PrintOptions(grid_lines=False, headings=False, horizontal_centered=False,\n"
    "             vertical_centered=False)\n--\n\n"
    "What a sheet's print shows. ws.print_options returns a copy; assign it back to change\n"
    "the sheet.");

VALUE_TYPE(PrintOptionsType, PRINT_OPTIONS_SPEC, PrintOptionsObject);

// ---------------------------------------------------------------- HeaderFooter

struct HeaderFooterObject {
    // Must stay first: Python reaches the object through a PyObject pointer to its start, and the
    // code here casts between the two.
    PyObject_HEAD
    char *odd_header;
    char *odd_footer;
    char *even_header;
    char *even_footer;
    char *first_header;
    char *first_footer;
    // The even texts take effect only with this flag and the first-page texts only with
    // different_first. They are separate fields, so a text can be present while its flag is off.
    uint8_t different_odd_even;
    uint8_t different_first;
    uint8_t scale_with_doc;
    uint8_t align_with_margins;
};

// Expands to an expression without a trailing comma or semicolon, so an entry can append further
// calls, as the HF_FLAG entries do with with_default(1).
#define HF_TEXT(name, doc)                                                       \
    value_field(#name, VK_TEXT, VALUE_AT(HeaderFooterObject, name), doc)         \
        .record(RF_TEXT, offsetof(HeaderFooterRecord, name))
#define HF_FLAG(name, doc)                                                       \
    value_field(#name, VK_BOOL, VALUE_AT(HeaderFooterObject, name), doc)         \
        .record(RF_U8, offsetof(HeaderFooterRecord, name))

// The last two flags default to 1, and clear_header_footer repeats those defaults by hand. Change
// them in both places, or a cleared sheet will read differently from a new HeaderFooter().
static constexpr ValueField HEADER_FOOTER_FIELDS[] = {
    HF_TEXT(odd_header, "Header of every page (of odd pages with different_odd_even)"),
    HF_TEXT(odd_footer, "Footer of every page (of odd pages with different_odd_even)"),
    HF_TEXT(even_header, "Header of even pages, with different_odd_even"),
    HF_TEXT(even_footer, "Footer of even pages, with different_odd_even"),
    HF_TEXT(first_header, "Header of the first page, with different_first"),
    HF_TEXT(first_footer, "Footer of the first page, with different_first"),
    HF_FLAG(different_odd_even, "Even pages have a header and footer of their own"),
    HF_FLAG(different_first, "The first page has a header and footer of its own"),
    HF_FLAG(scale_with_doc, "Scale the header and footer with the print").with_default(1),
    HF_FLAG(align_with_margins, "Align the header and footer with the page margins")
        .with_default(1),
};

static constexpr ValueTypeSpec HEADER_FOOTER_SPEC = value_spec(
    "tabrix.HeaderFooter", &HeaderFooterType, HEADER_FOOTER_FIELDS,
    "HeaderFooter(odd_header=None, odd_footer=None, even_header=None, even_footer=None,\n"
    "             first_header=None, first_footer=None, different_odd_even=False,\n"
    "             different_first=False, scale_with_doc=True, align_with_margins=True)\n--\n\n"
    "The header and footer texts a sheet prints, with the application's &-codes as written:\n"
    "&L, &C and &R start the left, centre and right sections, &P is the page number, &N\n"
    "the number of pages, &D the date, &A the sheet name, && an ampersand.\n"
    "ws.header_footer returns a copy; assign it back (or None) to change the sheet.");

VALUE_TYPE(HeaderFooterType, HEADER_FOOTER_SPEC, HeaderFooterObject);

// ---------------------------------------------------------------- SheetProtection

// Stores the five hash outputs of a password into the slots; all cleared for
// an absent or empty one. 0, or -1 with the slots unchanged and MemoryError,
// or OSError when the system gives no random salt.
static int store_password_hash(const char *password, char **legacy, char **algorithm,
                               char **hash, char **salt, int32_t *spin) {
    // Filled in the order legacy, algorithm, hash, salt, which the slots array below repeats. Left
    // uninitialised because it is read only after the hashing call has succeeded.
    char *texts[4];
    int32_t count = 0;
    ErrorInfo err = {};
    if (protection_hash_password(password, &texts[0], &texts[1], &texts[2], &texts[3], &count,
                                 &err) < 0) {
        // A failure without a message is also reported as MemoryError, since PyErr_SetString needs
        // a text to work with.
        if (err.kind == ERROR_MEMORY || !err.message) PyErr_NoMemory();
        else PyErr_SetString(PyExc_OSError, err.message);
        // Comes after the exception is set: Python has made its own string from err.message by
        // then, so the message can be released.
        error_clear(&err);
        return -1;
    }
    // Reached only once all the new values exist, which is what keeps the old hashes whole on
    // failure. Each old text is freed before its slot takes over the new one; free() accepts the
    // null pointer of a slot that was empty.
    char **slots[4] = {legacy, algorithm, hash, salt};
    for (int i = 0; i < 4; i++) {
        free(*slots[i]);
        *slots[i] = texts[i];
    }
    *spin = count;
    return 0;
}

// The constructor hashes a given non-empty password over any given hash
// fields; the setter hashes whatever it is given (None or "" clear them).
static int sheet_password_store(char *base, const char *password, int in_init) {
    // base is the start of the object, passed as char * so that one function type serves every
    // value type. The cast is right only while this function is named in SheetProtection's own
    // table.
    SheetProtectionObject *p = (SheetProtectionObject *)base;
    // Without this return, SheetProtection(hash_value=..., salt_value=...) with no password would
    // reach the hashing step, which clears all five slots, and lose the hashes it was given. After
    // construction the test is skipped, so p.password = None does clear them.
    if (in_init && !(password && password[0])) return 0;
    return store_password_hash(password, &p->password, &p->algorithm_name, &p->hash_value,
                               &p->salt_value, &p->spin_count);
}

// The member must have the same name in the object and the record, as one argument is used for
// both offsets.
#define SP_TEXT(name, doc)                                                       \
    value_field(#name, VK_TEXT, VALUE_AT(SheetProtectionObject, name), doc)      \
        .record(RF_TEXT, offsetof(SheetProtectionRecord, name))
#define SP_FLAG(name, doc)                                                       \
    value_field(#name, VK_BOOL, VALUE_AT(SheetProtectionObject, name), doc)      \
        .record(RF_U8, offsetof(SheetProtectionRecord, name))

// Reading password gives back the legacy hash, while writing it goes through sheet_password_store,
// so p.password = p.password would hash the hash. The hash fields are not marked VF_READONLY here,
// unlike those of WorkbookProtection.
static constexpr ValueField SHEET_PROTECTION_FIELDS[] = {
    SP_FLAG(sheet, "The sheet is protected").with_default(1),
    SP_TEXT(password, "Legacy hash of the password; setting a password stores its hashes")
        .stored_by(sheet_password_store),
    SP_FLAG(objects, "Objects are locked"),
    SP_FLAG(scenarios, "Scenarios are locked"),
    SP_FLAG(format_cells, "Formatting cells is allowed"),
    SP_FLAG(format_columns, "Formatting columns is allowed"),
    SP_FLAG(format_rows, "Formatting rows is allowed"),
    SP_FLAG(insert_columns, "Inserting columns is allowed"),
    SP_FLAG(insert_rows, "Inserting rows is allowed"),
    SP_FLAG(insert_hyperlinks, "Inserting hyperlinks is allowed"),
    SP_FLAG(delete_columns, "Deleting columns is allowed"),
    SP_FLAG(delete_rows, "Deleting rows is allowed"),
    // Allowed unless cleared, as in the format and the application.
    SP_FLAG(select_locked, "Selecting locked cells is allowed").with_default(1),
    SP_FLAG(sort, "Sorting is allowed"),
    SP_FLAG(auto_filter, "Using the auto-filter is allowed"),
    SP_FLAG(pivot_tables, "Using pivot tables is allowed"),
    SP_FLAG(select_unlocked, "Selecting unlocked cells is allowed"),
    SP_TEXT(algorithm_name, "Hash algorithm of hash_value"),
    SP_TEXT(hash_value, "Salted hash of the password, base64"),
    SP_TEXT(salt_value, "Salt of hash_value, base64"),
    value_field("spin_count", VK_INT, VALUE_AT(SheetProtectionObject, spin_count),
                "Hash iterations")
        .range(0, 2147483647).record(RF_I32, offsetof(SheetProtectionRecord, spin_count)),
};

// This text has no "--" line, so Python does not take its first line for a signature; the "..." in
// it could not be parsed as one.
static constexpr ValueTypeSpec SHEET_PROTECTION_SPEC = value_spec(
    "tabrix.SheetProtection", &SheetProtectionType, SHEET_PROTECTION_FIELDS,
    "SheetProtection(sheet=True, password=None, objects=False, ..., spin_count=0)\n\n"
    "A sheet's protection. The password is kept only as its hashes.\n"
    "ws.protection returns a copy; assign it back (or None) to change the sheet.");

VALUE_TYPE(SheetProtectionType, SHEET_PROTECTION_SPEC, SheetProtectionObject);

// ---------------------------------------------------------------- WorkbookProtection

static int workbook_password_store(char *base, const char *password, int in_init) {
    WorkbookProtectionObject *p = (WorkbookProtectionObject *)base;
    // As for sheets: a constructor call without a password keeps the hash fields given to it,
    // while a later None or "" goes on to clear all five values.
    if (in_init && !(password && password[0])) return 0;
    return store_password_hash(password, &p->workbook_password, &p->algorithm_name,
                               &p->hash_value, &p->salt_value, &p->spin_count);
}

// Only the legacy hash of a non-empty revisions password is kept.
static int revisions_password_store(char *base, const char *password, int) {
    // The third parameter is unnamed because construction and later assignment are treated alike:
    // there are no companion hash fields to preserve, so an absent password simply stores null.
    WorkbookProtectionObject *p = (WorkbookProtectionObject *)base;
    char *hash = nullptr;
    // The hash is computed only for a non-empty password, so a null result inside this test means
    // failure and not "no password".
    if (password && password[0] && !(hash = legacy_password_hash(password))) {
        PyErr_NoMemory();
        return -1;
    }
    // Freed only after the new hash exists, so a failed assignment leaves the previous password in
    // force.
    free(p->revisions_password);
    p->revisions_password = hash;
    return 0;
}

// Takes the kind and the record form separately, and they have to agree: VK_BOOL with RF_U8,
// VK_TEXT with RF_TEXT, VK_INT with RF_I32. The record side is given only as a form and an offset,
// so a form that does not fit the member's type is not caught when compiling.
#define WP_FIELD(name, kind, form, doc)                                          \
    value_field(#name, kind, VALUE_AT(WorkbookProtectionObject, name), doc)      \
        .record(form, offsetof(WorkbookProtectionRecord, name))

// The constructor accepts the hash fields, but VF_READONLY keeps them from being set afterwards;
// from then on they change only through workbook_password, which replaces them as a set. The two
// password fields have setters of their own and can also be deleted.
static constexpr ValueField WORKBOOK_PROTECTION_FIELDS[] = {
    WP_FIELD(lock_structure, VK_BOOL, RF_U8, "Sheets cannot be added, moved or removed"),
    WP_FIELD(lock_windows, VK_BOOL, RF_U8, "Windows keep their size and place"),
    WP_FIELD(workbook_password, VK_TEXT, RF_TEXT,
             "Legacy hash of the password; setting a password stores its hashes")
        .stored_by(workbook_password_store).with_flags(VF_DELETABLE),
    WP_FIELD(revisions_password, VK_TEXT, RF_TEXT, "Legacy hash of the revisions password")
        .stored_by(revisions_password_store).with_flags(VF_DELETABLE),
    WP_FIELD(algorithm_name, VK_TEXT, RF_TEXT, "Hash algorithm of hash_value")
        .with_flags(VF_READONLY),
    WP_FIELD(hash_value, VK_TEXT, RF_TEXT, "Salted hash of the password, base64")
        .with_flags(VF_READONLY),
    WP_FIELD(salt_value, VK_TEXT, RF_TEXT, "Salt of hash_value, base64").with_flags(VF_READONLY),
    WP_FIELD(spin_count, VK_INT, RF_I32, "Hash iterations")
        .range(0, 2147483647).with_flags(VF_READONLY),
};

static constexpr ValueTypeSpec WORKBOOK_PROTECTION_SPEC = value_spec(
    "tabrix.WorkbookProtection", &WorkbookProtectionType, WORKBOOK_PROTECTION_FIELDS,
    "WorkbookProtection(lock_structure=False, lock_windows=False, workbook_password=None,\n"
    "                   revisions_password=None, algorithm_name=None, hash_value=None,\n"
    "                   salt_value=None, spin_count=0)\n--\n\n"
    "A workbook's protection. Passwords are kept only as their hashes.\n"
    "wb.protection returns a copy; assign it back (or None) to change the workbook.");

VALUE_TYPE(WorkbookProtectionType, WORKBOOK_PROTECTION_SPEC, WorkbookProtectionObject);

// ---------------------------------------------------------------- Worksheet and workbook attributes

// Copies a value object into the model's record and marks the record given;
// None (where allowed) clears the record through `clear`.
static int assign_object(const ValueTypeSpec *spec, PyObject *value, void *record, uint8_t *given,
                         const char *attr, void (*clear)(void *record)) {
    // Python calls a setter with a null value for "del ws.page_setup". This has to be tested
    // first, as the type check below would read through the pointer.
    if (!value) {
        PyErr_Format(PyExc_TypeError, "Cannot delete %s", attr);
        return -1;
    }
    // Returns without touching *given: the flag lies inside the record, and the clear function
    // zeroes it with the rest. When clear is null, None falls through to the type check and is
    // refused like any wrong type.
    if (value == Py_None && clear) {
        clear(record);
        return 0;
    }
    if (!PyObject_TypeCheck(value, spec->type)) {
        // The short name is what follows the last dot, so "tabrix.PageSetup" gives "page_setup
        // must be a PageSetup object". A qualname without a dot would make strrchr return null
        // here.
        PyErr_Format(PyExc_TypeError, "%s must be a %s object%s", attr,
                     strrchr(spec->qualname, '.') + 1, clear ? " or None" : "");
        return -1;
    }
    // The flag is set only after the copy has succeeded, so a failed assignment does not mark as
    // given a record that was not given before.
    if (value_record_store(spec, value, record) < 0) return -1;
    *given = 1;
    return 0;
}

// Releases before zeroing, because the memset wipes the pointers to the texts and they could no
// longer be freed. It also resets has_sheet_protection, which is how the sheet stops counting as
// protected by a given record.
static void clear_sheet_protection(void *record) {
    SheetProtectionRecord *r = (SheetProtectionRecord *)record;
    sheet_protection_release(r);
    memset(r, 0, sizeof *r);
}

// Same order as for sheets: release the texts, then zero the record together with
// has_workbook_protection.
static void clear_workbook_protection(void *record) {
    WorkbookProtectionRecord *r = (WorkbookProtectionRecord *)record;
    workbook_protection_release(r);
    memset(r, 0, sizeof *r);
}

// A worksheet attribute: the getter copies the sheet's record into a new
// object, the setter copies an object back and marks the record given.
#define SHEET_ATTRIBUTE(attr, spec, record, given, clear)                                  \
    PyObject *worksheet_get_##attr(PyObject *self, void *) {                               \
        return value_from_record(&spec, &((WorksheetObject *)self)->sheet->record);        \
    }                                                                                      \
    int worksheet_set_##attr(PyObject *self, PyObject *value, void *) {                    \
        auto *r = &((WorksheetObject *)self)->sheet->record;                               \
        return assign_object(&spec, value, r, &r->given, #attr, clear);                    \
    }

// Each use defines a getter and a setter, here worksheet_get_page_setup and
// worksheet_set_page_setup, with external linkage so that the worksheet type's table can name
// them. The first three attributes share the record called page but have a flag each, so giving
// margins does not mark the page setup as given. They pass nullptr for clear, so None is refused.
SHEET_ATTRIBUTE(page_setup, PAGE_SETUP_SPEC, page, has_page_setup, nullptr)
SHEET_ATTRIBUTE(page_margins, PAGE_MARGINS_SPEC, page, has_page_margins, nullptr)
SHEET_ATTRIBUTE(print_options, PRINT_OPTIONS_SPEC, page, has_print_options, nullptr)
SHEET_ATTRIBUTE(protection, SHEET_PROTECTION_SPEC, protection, has_sheet_protection,
                clear_sheet_protection)

static void clear_header_footer(void *record) {
    HeaderFooterRecord *h = (HeaderFooterRecord *)record;
    header_footer_release(h);
    memset(h, 0, sizeof *h);
    // All zeros is not the default state of this record. The getter copies the record without
    // looking at has_header_footer, so after ws.header_footer = None these two must hold 1 for the
    // copy to show the defaults of HeaderFooter().
    h->scale_with_doc = 1;
    h->align_with_margins = 1;
}

// The record argument is pasted after "sheet->", so a nested member such as layout.header_footer
// works as well as a direct one.
SHEET_ATTRIBUTE(header_footer, HEADER_FOOTER_SPEC, layout.header_footer, has_header_footer,
                clear_header_footer)

PyObject *workbook_get_protection(PyObject *self, void *) {
    // Written out instead of using SHEET_ATTRIBUTE because the record belongs to the workbook
    // model and not to a sheet. The given flag is not consulted here either.
    return value_from_record(&WORKBOOK_PROTECTION_SPEC, &((WorkbookObject *)self)->model->protection);
}

// Follows the worksheet setters: a WorkbookProtection is copied in and marks the record given,
// None clears it, and deletion is refused with TypeError.
int workbook_set_protection(PyObject *self, PyObject *value, void *) {
    WorkbookProtectionRecord *r = &((WorkbookObject *)self)->model->protection;
    return assign_object(&WORKBOOK_PROTECTION_SPEC, value, r, &r->has_workbook_protection,
                         "protection", clear_workbook_protection);
}
