// The document property parts: core (docProps/core.xml), application
// (docProps/app.xml) and custom (docProps/custom.xml), found through the
// package's root relationships.
//
// What the model does not show is kept as written: the root elements'
// attributes (their namespace declarations) and every other child, which
// the writer puts back. The application's sheet list (HeadingPairs,
// TitlesOfParts) is left out: the save writes it from the sheets.
#include <stdlib.h>
#include <string.h>
#include "reader.h"
#include "../support/mem.h"

namespace {

enum { FIELD_SKIP = -2, FIELD_KEEP = -1 };

void append_attrs(TextBuf *b, const char **attrs) {
    for (size_t i = 0; attrs[i]; i += 2) {
        textbuf_append_str(b, " ");
        textbuf_append_str(b, attrs[i]);
        textbuf_append_str(b, "=\"");
        textbuf_append_escaped(b, attrs[i + 1], strlen(attrs[i + 1]), true);
        textbuf_append_str(b, "\"");
    }
}

// What a core or application part is read into. Known children of the
// root fill a text (or time) slot; the others are written out as they came.
struct PropsPart {
    DocPropertiesRecord *props;
    int (*field_of)(const char *local);  // FIELD_SKIP, FIELD_KEEP or a slot
    char **(*slot_of)(DocPropertiesRecord *p, int field);  // null for a time
    PropTime *(*time_of)(DocPropertiesRecord *p, int field);
    uint32_t depth;       // of the element being read; the root is 1
    uint32_t keep_depth;  // >0 while writing out a child opened at that depth
    uint32_t skip_depth;  // >0 while leaving out a child opened at that depth
    int field;            // the known child being read, or -1
    TextBuf text;
    TextBuf root_attrs;
    TextBuf other;
    int failed;
};

void props_start(void *user, const char *name, const char **attrs) {
    PropsPart *s = (PropsPart *)user;
    s->depth++;
    if (s->skip_depth) return;
    if (s->keep_depth) {
        textbuf_append_str(&s->other, "<");
        textbuf_append_str(&s->other, name);
        append_attrs(&s->other, attrs);
        textbuf_append_str(&s->other, ">");
        return;
    }
    if (s->depth == 1) {
        append_attrs(&s->root_attrs, attrs);
        return;
    }
    if (s->depth != 2) return;  // inside a known child: its text is what counts
    int field = s->field_of(xml_local_name(name));
    if (field == FIELD_SKIP) {
        s->skip_depth = s->depth;
    } else if (field == FIELD_KEEP) {
        s->keep_depth = s->depth;
        textbuf_append_str(&s->other, "<");
        textbuf_append_str(&s->other, name);
        append_attrs(&s->other, attrs);
        textbuf_append_str(&s->other, ">");
    } else {
        s->field = field;
        textbuf_clear(&s->text);
    }
}

// Texts are kept without the blanks around them, as the application shows them.
char *trimmed_copy(const TextBuf *t) {
    const char *p = t->length ? t->data : "";
    size_t n = t->length;
    while (n && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) p++, n--;
    while (n && (p[n - 1] == ' ' || p[n - 1] == '\n' || p[n - 1] == '\r' || p[n - 1] == '\t'))
        n--;
    return text_copy_n(p, n);
}

void props_end(void *user, const char *name) {
    PropsPart *s = (PropsPart *)user;
    uint32_t depth = s->depth--;
    if (s->skip_depth) {
        if (depth == s->skip_depth) s->skip_depth = 0;
        return;
    }
    if (s->keep_depth) {
        textbuf_append_str(&s->other, "</");
        textbuf_append_str(&s->other, name);
        textbuf_append_str(&s->other, ">");
        if (depth == s->keep_depth) s->keep_depth = 0;
        return;
    }
    if (depth != 2 || s->field < 0) return;
    char **slot = s->slot_of(s->props, s->field);
    if (slot) {
        char *copy = text_copy_n(s->text.length ? s->text.data : "", s->text.length);
        if (!copy) {
            s->failed = 1;
        } else {
            free(*slot);
            *slot = copy;
        }
    } else {
        // A time that is none is left out rather than failing the part.
        char *copy = trimmed_copy(&s->text);
        PropTime t = {};
        if (!copy) s->failed = 1;
        else if (prop_time_parse(copy, &t) == 0) *s->time_of(s->props, s->field) = t;
        free(copy);
    }
    s->field = -1;
}

void props_chars(void *user, const char *data, int len) {
    PropsPart *s = (PropsPart *)user;
    if (s->skip_depth) return;
    if (s->keep_depth) textbuf_append_escaped(&s->other, data, (size_t)len, false);
    else if (s->field >= 0) textbuf_append(&s->text, data, (size_t)len);
}

// ---------------------------------------------------------------- core

enum CoreField {
    CORE_TITLE, CORE_SUBJECT, CORE_CREATOR, CORE_KEYWORDS, CORE_DESCRIPTION, CORE_CATEGORY,
    CORE_LAST_MODIFIED_BY, CORE_CONTENT_STATUS, CORE_IDENTIFIER, CORE_LANGUAGE, CORE_REVISION,
    CORE_VERSION, CORE_LAST_PRINTED, CORE_CREATED, CORE_MODIFIED,
};

const char *const CORE_NAMES[] = {
    "title", "subject", "creator", "keywords", "description", "category", "lastModifiedBy",
    "contentStatus", "identifier", "language", "revision", "version", "lastPrinted",
    "created", "modified",
};

int core_field(const char *local) {
    for (int i = 0; i < (int)(sizeof CORE_NAMES / sizeof *CORE_NAMES); i++)
        if (strcmp(local, CORE_NAMES[i]) == 0) return i;
    return FIELD_KEEP;
}

char **core_slot(DocPropertiesRecord *p, int field) {
    char **slots[] = {
        &p->title, &p->subject, &p->creator, &p->keywords, &p->description, &p->category,
        &p->last_modified_by, &p->content_status, &p->identifier, &p->language, &p->revision,
        &p->version, &p->last_printed,
    };
    return field < CORE_CREATED ? slots[field] : nullptr;
}

PropTime *core_time(DocPropertiesRecord *p, int field) {
    return field == CORE_CREATED ? &p->created : &p->modified;
}

// ---------------------------------------------------------------- app

enum AppField { APP_APPLICATION, APP_COMPANY };

int app_field(const char *local) {
    if (strcmp(local, "Application") == 0) return APP_APPLICATION;
    if (strcmp(local, "Company") == 0) return APP_COMPANY;
    if (strcmp(local, "HeadingPairs") == 0 || strcmp(local, "TitlesOfParts") == 0)
        return FIELD_SKIP;
    return FIELD_KEEP;
}

char **app_slot(DocPropertiesRecord *p, int field) {
    return field == APP_APPLICATION ? &p->application : &p->company;
}

PropTime *no_time(DocPropertiesRecord *, int) { return nullptr; }

// Reads the part into a scratch record first, so that a damaged part
// leaves the model's properties as they were.
int parse_props_part(const char *data, size_t size, DocPropertiesRecord *props, bool core,
                     XmlFailure *failure) {
    PropsPart s = {};
    s.props = props;
    s.field_of = core ? core_field : app_field;
    s.slot_of = core ? core_slot : app_slot;
    s.time_of = core ? core_time : no_time;
    s.field = -1;
    int rc = xml_parse(data, size, &s, props_start, props_end, props_chars, failure);
    int failed = s.failed || s.text.failed || s.root_attrs.failed || s.other.failed;
    char **root = core ? &props->core_root_attrs : &props->app_root_attrs;
    char **other = core ? &props->core_other : &props->app_other;
    if (rc == 0 && !failed) {
        if (s.root_attrs.length && !(*root = text_copy_n(s.root_attrs.data, s.root_attrs.length)))
            failed = 1;
        if (s.other.length && !(*other = text_copy_n(s.other.data, s.other.length)))
            failed = 1;
    }
    textbuf_free(&s.text);
    textbuf_free(&s.root_attrs);
    textbuf_free(&s.other);
    return xml_finish(rc, failed, failure);
}

// ---------------------------------------------------------------- custom

struct CustomPart {
    CustomProperties *list;
    uint32_t depth;
    char *name;        // of the property being read
    char *vt_name;     // of its value element
    TextBuf text;
    TextBuf root_attrs;
    int failed;
};

void custom_start(void *user, const char *name, const char **attrs) {
    CustomPart *s = (CustomPart *)user;
    s->depth++;
    if (s->depth == 1) {
        append_attrs(&s->root_attrs, attrs);
    } else if (s->depth == 2 && strcmp(xml_local_name(name), "property") == 0) {
        free(s->name);
        const char *n = xml_attr(attrs, "name");
        s->name = n ? text_copy(n) : nullptr;
        if (n && !s->name) s->failed = 1;
    } else if (s->depth == 3 && s->name && !s->vt_name) {
        if (!(s->vt_name = text_copy(xml_local_name(name)))) s->failed = 1;
        textbuf_clear(&s->text);
    }
}

void custom_end(void *user, const char *) {
    CustomPart *s = (CustomPart *)user;
    uint32_t depth = s->depth--;
    if (depth != 2) return;
    // A property without a name or a value cannot be shown or written back.
    if (s->name && s->vt_name) {
        char *text = text_copy_n(s->text.length ? s->text.data : "", s->text.length);
        if (!text || custom_set(s->list, s->name, s->vt_name, text) != 0) s->failed = 1;
        free(text);
    }
    free(s->name);
    free(s->vt_name);
    s->name = s->vt_name = nullptr;
}

void custom_chars(void *user, const char *data, int len) {
    CustomPart *s = (CustomPart *)user;
    if (s->depth == 3 && s->vt_name) textbuf_append(&s->text, data, (size_t)len);
}

int parse_custom_part(const char *data, size_t size, CustomProperties *list, char **root_attrs,
                      XmlFailure *failure) {
    CustomPart s = {};
    s.list = list;
    int rc = xml_parse(data, size, &s, custom_start, custom_end, custom_chars, failure);
    int failed = s.failed || s.text.failed || s.root_attrs.failed;
    if (rc == 0 && !failed && s.root_attrs.length &&
        !(*root_attrs = text_copy_n(s.root_attrs.data, s.root_attrs.length)))
        failed = 1;
    free(s.name);
    free(s.vt_name);
    textbuf_free(&s.text);
    textbuf_free(&s.root_attrs);
    return xml_finish(rc, failed, failure);
}

// ---------------------------------------------------------------- root relationships

enum { PART_CORE, PART_APP, PART_CUSTOM, PART_KINDS };

const char *const PART_TYPES[PART_KINDS] = {
    "/metadata/core-properties", "/extended-properties", "/custom-properties",
};

struct RootRels {
    char parts[PART_KINDS][PART_NAME_SIZE];  // "" when the package names none
};

void root_rels_start(void *user, const char *name, const char **attrs) {
    RootRels *r = (RootRels *)user;
    if (strcmp(xml_local_name(name), "Relationship") != 0 || xml_target_external(attrs)) return;
    const char *type = xml_attr(attrs, "Type"), *target = xml_attr(attrs, "Target");
    if (!type || !target) return;
    for (int k = 0; k < PART_KINDS; k++)
        if (!r->parts[k][0] && xml_ends_with(type, PART_TYPES[k]))
            package_resolve_target("", target, r->parts[k], sizeof r->parts[k]);
}

void root_rels_end(void *, const char *) {}

}  // namespace

static void take(char **to, char **from) {
    free(*to);
    *to = *from;
    *from = nullptr;
}

// The fields the core (or application) part holds move from read to p.
static void take_fields(DocPropertiesRecord *p, DocPropertiesRecord *read, bool core) {
    if (!core) {
        take(&p->application, &read->application);
        take(&p->company, &read->company);
        take(&p->app_root_attrs, &read->app_root_attrs);
        take(&p->app_other, &read->app_other);
        return;
    }
    char **const to[] = {
        &p->title, &p->subject, &p->creator, &p->keywords, &p->description, &p->category,
        &p->last_modified_by, &p->content_status, &p->identifier, &p->language, &p->revision,
        &p->version, &p->last_printed, &p->core_root_attrs, &p->core_other,
    };
    char **const from[] = {
        &read->title, &read->subject, &read->creator, &read->keywords, &read->description,
        &read->category, &read->last_modified_by, &read->content_status, &read->identifier,
        &read->language, &read->revision, &read->version, &read->last_printed,
        &read->core_root_attrs, &read->core_other,
    };
    for (size_t i = 0; i < sizeof to / sizeof *to; i++) take(to[i], from[i]);
    p->created = read->created;
    p->modified = read->modified;
    p->modified_by_user = 0;
}

// One part: read, dropped with a warning when damaged, or -1 when the load
// must stop (memory, a damaged archive).
static int load_part(PackageArchive *a, WorkbookModel *wb, int kind, const char *part,
                     WarningList *w, ErrorInfo *err) {
    char *data = nullptr;
    size_t size = 0;
    ErrorInfo entry = {};
    int rc = package_extract(a, part, &data, &size, &entry);
    if (rc == -2) {
        error_move(err, &entry);
        return -1;
    }
    if (rc != 0) return 0;
    XmlFailure failure = {};
    if (kind == PART_CUSTOM) {
        CustomProperties list = {};
        char *root = nullptr;
        rc = parse_custom_part(data, size, &list, &root, &failure);
        if (rc == 0) {
            custom_properties_free(&wb->custom_properties);
            wb->custom_properties = list;
            free(wb->properties.custom_root_attrs);
            wb->properties.custom_root_attrs = root;
            wb->properties.had_custom_part = 1;
        } else {
            custom_properties_free(&list);
            free(root);
        }
    } else {
        // Read beside the model's record, which takes the part's fields.
        DocPropertiesRecord read = {};
        rc = parse_props_part(data, size, &read, kind == PART_CORE, &failure);
        if (rc == 0) take_fields(&wb->properties, &read, kind == PART_CORE);
        doc_properties_free(&read);
    }
    package_release(a, data, size);
    if (rc == 0) return 0;
    if (failure.out_of_memory ||
        load_warn_part(w, part, &failure, "the document properties it holds are left out") != 0) {
        error_set(err, ERROR_MEMORY, "Out of memory reading %s", part);
        return -1;
    }
    return 0;
}

int load_docprops(PackageArchive *a, WorkbookModel *wb, WarningList *w, ErrorInfo *err) {
    char *data = nullptr;
    size_t size = 0;
    ErrorInfo entry = {};
    // The root relationships were read once to find the workbook; a damaged
    // part was reported then.
    int rc = package_extract(a, "_rels/.rels", &data, &size, &entry);
    error_clear(&entry);
    if (rc != 0) return 0;
    RootRels *r = (RootRels *)calloc(1, sizeof *r);
    if (!r) {
        package_release(a, data, size);
        error_set_memory(err);
        return -1;
    }
    XmlFailure failure = {};
    rc = xml_parse(data, size, r, root_rels_start, root_rels_end, nullptr, &failure);
    package_release(a, data, size);
    for (int k = 0; rc == 0 && k < PART_KINDS; k++)
        if (r->parts[k][0] && load_part(a, wb, k, r->parts[k], w, err) != 0) rc = -2;
    free(r);
    return rc == -2 ? -1 : 0;
}
