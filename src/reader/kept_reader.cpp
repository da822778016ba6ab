// What the readers left: once the load has read every part the model
// holds, each archive entry that no reader took is kept byte for byte with
// its content type and relationships, so that a save writes it back.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include "reader.h"
#include "../support/mem.h"
#include "../support/xmlscan.h"

namespace {

const char CONTENT_TYPES[] = "[Content_Types].xml";
const char WORKBOOK_TYPE[] =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";

struct Override {
    char *name;   // without the leading slash
    char *type;
};

struct ContentTypes {
    KeptPackage *kept;
    Override *overrides;
    uint32_t count;
    uint32_t capacity;
    HashTable<uint32_t> index;  // overrides by name, ASCII case folded
    int failed;
};

uint32_t folded_hash(const char *name) {
    uint32_t h = 2166136261u;
    for (const unsigned char *p = (const unsigned char *)name; *p; p++)
        h = (h ^ (unsigned char)(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p)) * 16777619u;
    return h;
}

}  // namespace

static void content_types_start(void *user, const char *name, const char **attrs) {
    ContentTypes *c = (ContentTypes *)user;
    const char *local = xml_local_name(name);
    const char *type = xml_attr(attrs, "ContentType");
    if (!type) return;
    if (strcmp(local, "Default") == 0) {
        const char *ext = xml_attr(attrs, "Extension");
        KeptPackage *k = c->kept;
        if (!ext) return;
        KeptDefault d = {text_copy(ext), text_copy(type)};
        if (!d.extension || !d.content_type ||
            array_reserve_one(&k->defaults, k->default_count, &k->default_capacity, 8) != 0) {
            free(d.extension);
            free(d.content_type);
            c->failed = 1;
            return;
        }
        k->defaults[k->default_count++] = d;
    } else if (strcmp(local, "Override") == 0) {
        const char *part = xml_attr(attrs, "PartName");
        if (!part) return;
        while (*part == '/') part++;
        // Only the first Override of a name counts.
        uint32_t hash = folded_hash(part);
        if (c->index.find(hash, [&](uint32_t i) { return strcasecmp(c->overrides[i].name, part) == 0; }))
            return;
        Override o = {text_copy(part), text_copy(type)};
        if (!o.name || !o.type ||
            array_reserve_one(&c->overrides, c->count, &c->capacity, 16) != 0 ||
            c->index.insert(hash, c->count) != 0) {
            free(o.name);
            free(o.type);
            c->failed = 1;
            return;
        }
        c->overrides[c->count++] = o;
    }
}

static void content_types_end(void *, const char *) {}

static void content_types_free(ContentTypes *c) {
    for (uint32_t i = 0; i < c->count; i++) {
        free(c->overrides[i].name);
        free(c->overrides[i].type);
    }
    free(c->overrides);
    hash_table_free(&c->index);
}

// The part's content type: its first Override, else the Default of its
// extension, else null.
static const char *content_type_of(const ContentTypes *c, const char *part) {
    const uint32_t *at = c->index.find(folded_hash(part), [&](uint32_t i) {
        return strcasecmp(c->overrides[i].name, part) == 0;
    });
    if (at) return c->overrides[*at].type;
    const char *slash = strrchr(part, '/');
    const char *dot = strrchr(slash ? slash : part, '.');
    if (!dot) return nullptr;
    const KeptPackage *k = c->kept;
    for (uint32_t i = 0; i < k->default_count; i++)
        if (strcasecmp(k->defaults[i].extension, dot + 1) == 0) return k->defaults[i].content_type;
    return nullptr;
}

// "xl/worksheets/_rels/sheet1.xml.rels" names the relationships of
// "xl/worksheets/sheet1.xml": 1 and that name in out, else 0.
static int rels_source(const char *name, char *out, size_t size) {
    size_t n = strlen(name);
    if (n < 5 || strcasecmp(name + n - 5, ".rels") != 0) return 0;
    const char *file = strrchr(name, '/');
    file = file ? file + 1 : name;
    size_t dir_len = (size_t)(file - name);
    if (dir_len < 6 || strncasecmp(file - 6, "_rels/", 6) != 0) return 0;
    if ((size_t)(name + n - 5 - file) == 0) return 0;  // "_rels/.rels" names the root's
    snprintf(out, size, "%.*s%.*s", (int)(dir_len - 6), name, (int)(name + n - 5 - file), file);
    return 1;
}

// An entry that cannot be kept is reported and left out; only running out
// of memory stops the load. Once the load's bounds are passed every later
// extraction fails as well, so *stop ends the keeping.
static int keep_failed(PackageArchive *a, WarningList *w, ErrorInfo *entry, const char *name,
                       ErrorInfo *err, int *stop) {
    *stop = package_stopped(a);
    if (entry->kind == ERROR_MEMORY && !*stop) {
        error_move(err, entry);
        return -1;
    }
    int rc = warning_add(w, "Cannot keep %s: %s; it is left out when the workbook is saved",
                         name, entry->message ? entry->message : "damaged entry");
    error_clear(entry);
    if (rc != 0) error_set_memory(err);
    return rc;
}

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF), as the archive layer requires of names.
static int text_is_utf8(const char *text) {
    const unsigned char *p = (const unsigned char *)text;
    while (*p) {
        unsigned c = *p;
        if (c < 0x80) {
            p++;
            continue;
        }
        uint32_t cp;
        size_t len = utf8_get(p, SIZE_MAX, &cp);  // the NUL ends a cut sequence
        if (!len) return 0;
        p += len;
    }
    return 1;
}

// The name as messages show it: control characters, and every byte past
// ASCII when the name is no UTF-8, written as \xHH.
static void shown_name(const char *name, char *out, size_t size) {
    int utf8 = text_is_utf8(name);
    size_t n = 0;
    for (const unsigned char *p = (const unsigned char *)name; *p && n + 5 < size; p++) {
        if (*p < 0x20 || *p == 0x7f || (*p >= 0x80 && !utf8))
            n += (size_t)snprintf(out + n, size - n, "\\x%02X", *p);
        else
            out[n++] = (char)*p;
    }
    out[n] = '\0';
}

// Why an entry's name cannot be a part name of the saved package, or null.
// Such an entry (a control character, an empty or dot segment) could be
// read but not written back: the archive layer refuses the name.
static const char *part_name_problem(const char *name) {
    if (!text_is_utf8(name)) return "its name is not UTF-8";
    const char *segment = name;
    for (const char *p = name;; p++) {
        unsigned char c = (unsigned char)*p;
        if (c && c != '/') {
            if (c < 0x20 || c == 0x7f) return "its name holds a control character";
            continue;
        }
        size_t n = (size_t)(p - segment);
        if (n == 0 || (n == 1 && segment[0] == '.') || (n == 2 && segment[0] == '.' && segment[1] == '.'))
            return "its name has an empty or dot segment";
        if (!c) return nullptr;
        segment = p + 1;
    }
}

// Parts nothing pointed at when loaded are written whatever the edits.
static int mark_orphans(WorkbookModel *wb) {
    KeptPackage *k = &wb->kept;
    if (!k->count) return 0;
    uint8_t *reached = (uint8_t *)calloc(k->count, 1);
    if (!reached) return -1;
    kept_reach(k, &k->root_rels, reached);
    kept_reach(k, &k->workbook_rels, reached);
    for (uint32_t i = 0; i < wb->sheet_count; i++)
        kept_reach(k, &wb->sheets[i]->kept_rels, reached);
    for (uint32_t i = 0; i < k->count; i++) k->parts[i].orphan = !reached[i];
    free(reached);
    return 0;
}

static void keep_root_rels(PackageArchive *a, WorkbookModel *wb, const char *wb_part) {
    char *data = nullptr;
    size_t size = 0;
    ErrorInfo entry = {};
    int rc = package_extract(a, "_rels/.rels", &data, &size, &entry);
    error_clear(&entry);
    if (rc != 0) return;
    KeptRels *rels = &wb->kept.root_rels;
    // A damaged part was reported when the workbook was looked for.
    if (parse_kept_rels(data, size, "", rels, nullptr) != 0) kept_rels_free(rels);
    package_release(a, data, size);
    // The workbook's relationship, and those of any part a reader took
    // (document properties the model holds), are the writer's to make.
    for (uint32_t i = 0; i < rels->count;) {
        const KeptRel *r = &rels->items[i];
        if (r->external || !r->target ||
            (strcasecmp(r->target, wb_part) != 0 && !package_name_taken(a, r->target))) {
            i++;
            continue;
        }
        char *id = text_copy(r->id);
        if (!id) {
            i++;
            continue;
        }
        kept_rels_remove(rels, id);
        free(id);
    }
}

static int read_content_types(PackageArchive *a, ContentTypes *c, ErrorInfo *err) {
    char *data = nullptr;
    size_t size = 0;
    ErrorInfo entry = {};
    int rc = package_extract(a, CONTENT_TYPES, &data, &size, &entry);
    if (rc == -2 && entry.kind == ERROR_MEMORY) {
        error_move(err, &entry);
        return -1;
    }
    error_clear(&entry);
    if (rc != 0) return 0;
    XmlFailure failure;
    rc = xml_parse(data, size, c, content_types_start, content_types_end, nullptr, &failure);
    package_release(a, data, size);
    if (c->failed || failure.out_of_memory) {
        error_set(err, ERROR_MEMORY, "Out of memory reading %s", CONTENT_TYPES);
        return -1;
    }
    return 0;
}

// The relationships of a kept part: parsed for re-pointing, and their bytes
// kept to be written back as they were.
static int keep_part_rels(PackageArchive *a, KeptPart *p, const char *name, WarningList *w,
                          ErrorInfo *err, int *stop) {
    char *data = nullptr;
    size_t size = 0;
    ErrorInfo entry = {};
    int rc = package_extract(a, name, &data, &size, &entry);
    if (rc == -2) return keep_failed(a, w, &entry, name, err, stop);
    if (rc != 0) return 0;
    XmlFailure failure;
    if (parse_kept_rels(data, size, p->name, &p->rels, &failure) != 0) {
        kept_rels_free(&p->rels);
        if (failure.out_of_memory) {
            package_release(a, data, size);
            error_set(err, ERROR_MEMORY, "Out of memory reading %s", name);
            return -1;
        }
    }
    p->rels_data = data;  // the part takes the bytes
    p->rels_size = size;
    return 0;
}

// The calculation chain is left for the application to rebuild: edits can
// make it name cells that no longer hold formulas, which the application
// reports as damage, and it holds nothing a recalculation does not give.
static void drop_calc_chain(PackageArchive *a, KeptRels *rels) {
    const KeptRel *r;
    while ((r = kept_rels_find_type(rels, "/calcChain")) != nullptr) {
        if (!r->external) package_mark_taken(a, r->target);
        char *id = text_copy(r->id);
        if (!id) return;
        kept_rels_remove(rels, id);
        free(id);
    }
}

int load_kept_parts(PackageArchive *a, WorkbookModel *wb, const char *wb_part, WarningList *w,
                    ErrorInfo *err) {
    KeptPackage *k = &wb->kept;
    keep_root_rels(a, wb, wb_part);
    drop_calc_chain(a, &k->workbook_rels);
    ContentTypes c = {};
    c.kept = k;
    if (read_content_types(a, &c, err) != 0) {
        content_types_free(&c);
        return -1;
    }
    const char *wb_type = content_type_of(&c, wb_part);
    if (wb_type && strcmp(wb_type, WORKBOOK_TYPE) != 0 &&
        !(k->workbook_content_type = text_copy(wb_type))) {
        content_types_free(&c);
        error_set(err, ERROR_MEMORY, "Out of memory reading %s", CONTENT_TYPES);
        return -1;
    }
    uint64_t n = package_entry_count(a);
    int stop = 0, rc = 0;
    char name[PART_NAME_SIZE], source[PART_NAME_SIZE];
    // Parts first, then the relationships of the parts kept.
    for (int pass = 0; pass < 2 && rc == 0 && !stop; pass++) {
        for (uint64_t i = 0; i < n && rc == 0 && !stop; i++) {
            if (package_entry_taken(a, i)) continue;
            const char *stored = package_entry_name(a, i);
            if (!stored || !stored[0] || strlen(stored) >= sizeof name) continue;
            snprintf(name, sizeof name, "%s", stored);
            for (char *p = name; *p; p++)
                if (*p == '\\') *p = '/';
            size_t len = strlen(name);
            if (name[len - 1] == '/' || strcasecmp(name, CONTENT_TYPES) == 0) continue;
            int is_rels = rels_source(name, source, sizeof source) ||
                          strcasecmp(name, "_rels/.rels") == 0;
            if (pass == 1) {
                KeptPart *p = is_rels ? kept_part_find(k, source) : nullptr;
                if (p && !p->rels_data) rc = keep_part_rels(a, p, stored, w, err, &stop);
                continue;
            }
            if (is_rels) continue;
            if (const char *problem = part_name_problem(name)) {
                char shown[PART_NAME_SIZE];
                shown_name(name, shown, sizeof shown);
                if (warning_add(w, "Cannot keep the entry %s: %s; it is left out when the "
                                   "workbook is saved", shown, problem) != 0) {
                    error_set_memory(err);
                    rc = -1;
                }
                continue;
            }
            const char *type = content_type_of(&c, name);
            if (type && xml_ends_with(type, ".calcChain+xml")) continue;
            char *data = nullptr;
            size_t size = 0;
            ErrorInfo entry = {};
            int got = package_extract(a, stored, &data, &size, &entry);
            if (got == -2) {
                rc = keep_failed(a, w, &entry, name, err, &stop);
                continue;
            }
            if (got != 0) continue;  // encrypted entries read as absent
            if (!kept_part_add(k, name, type, data, size)) {
                error_set(err, ERROR_MEMORY, "Out of memory reading %s", name);
                rc = -1;
            }
        }
    }
    content_types_free(&c);
    if (rc == 0 && mark_orphans(wb) != 0) {
        error_set_memory(err);
        rc = -1;
    }
    return rc;
}
