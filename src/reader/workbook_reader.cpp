// The workbook part and its relationships.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include "reader.h"
#include "../support/hash_table.h"
#include "../support/mem.h"

// ---------------------------------------------------------------- workbook

struct WorkbookState {
    WorkbookModel *model;
    int in_sheets;
    int seen_view;
    int in_defined_names;
    int in_defined_name;
    int failed;
    char **sheet_ids;   // relationship id of each sheet created, entries may be null
    uint32_t id_count;
    uint32_t id_capacity;
    int32_t name_sheet_id;
    int32_t name_hidden;
    TextBuf name;
    TextBuf text;
    DefinedNameRecord *names;   // in document order, merged after the parse
    uint32_t name_count;
    uint32_t name_capacity;
    TextBuf name_attrs;         // the current name's other attributes
    // Elements kept as written: the parser gives their byte positions.
    XML_Parser parser;
    const char *data;
    uint32_t depth;
    int32_t slot;               // the kept element being passed, or -1
    int32_t unknown;            // its bucket in workbook_after when unknown, or -1
    uint32_t after;             // the bucket of the next unknown child
    size_t slot_start;
    size_t slot_head;           // length of its start tag
};

// The workbook's children the model does not hold, by slot (model/package.h).
static const char *const KEPT_SLOT_NAMES[KEPT_WB_SLOT_COUNT] = {
    "fileVersion", "fileSharing", "workbookPr", "bookViews", "functionGroups",
    "externalReferences", "calcPr", "oleSize", "customWorkbookViews", "pivotCaches",
    "smartTagPr", "smartTagTypes", "webPublishing", "fileRecoveryPr", "webPublishObjects",
    "extLst",
};

static int32_t kept_slot(const char *local) {
    for (uint32_t i = 0; i < KEPT_WB_SLOT_COUNT; i++)
        if (strcmp(local, KEPT_SLOT_NAMES[i]) == 0) return (int32_t)i;
    return -1;
}

// The attributes but those named in skip (null-terminated), as attribute
// text with leading spaces; null when there are none or memory ran out
// (*failed says which).
static char *attrs_except(const char **attrs, const char *const *skip, int *failed) {
    TextBuf b = {};
    for (const char **a = attrs; a && a[0]; a += 2) {
        int skipped = 0;
        for (const char *const *k = skip; *k && !skipped; k++) skipped = strcmp(a[0], *k) == 0;
        if (!skipped && textbuf_append_attr(&b, a[0], a[1]) != 0) *failed = 1;
    }
    char *text = !*failed && b.length ? text_copy_n(b.data, b.length) : nullptr;
    if (!*failed && b.length && !text) *failed = 1;
    textbuf_free(&b);
    return text;
}

static void protection_text(char **slot, const char **attrs, const char *attr, int *failed) {
    const char *v = xml_attr(attrs, attr);
    if (v && text_replace(slot, v) != 0) *failed = 1;
}

static void read_protection(WorkbookState *s, const char **attrs) {
    WorkbookProtectionRecord *p = &s->model->protection;
    p->lock_structure = (uint8_t)xml_bool(xml_attr(attrs, "lockStructure"));
    p->lock_windows = (uint8_t)xml_bool(xml_attr(attrs, "lockWindows"));
    protection_text(&p->workbook_password, attrs, "workbookPassword", &s->failed);
    protection_text(&p->algorithm_name, attrs, "workbookAlgorithmName", &s->failed);
    protection_text(&p->hash_value, attrs, "workbookHashValue", &s->failed);
    protection_text(&p->salt_value, attrs, "workbookSaltValue", &s->failed);
    const char *spin = xml_attr(attrs, "workbookSpinCount");
    if (spin) p->spin_count = xml_clamp_i32(strtol(spin, nullptr, 10));
    protection_text(&p->revisions_password, attrs, "revisionsPassword", &s->failed);
    p->has_workbook_protection = 1;
}

// A sheet is recorded together with its relationship id or not at all, so a
// sheet can never be paired with another sheet's part.
static void read_sheet(WorkbookState *s, const char **attrs) {
    const char *id = xml_attr_rel(attrs, "id");
    char *id_copy = nullptr;
    if (id && !(id_copy = text_copy(id))) {
        s->failed = 1;
        return;
    }
    if (array_reserve_one(&s->sheet_ids, s->id_count, &s->id_capacity, 8) != 0) {
        free(id_copy);
        s->failed = 1;
        return;
    }
    const char *name = xml_attr(attrs, "name");
    SheetModel *sheet = sheet_new(name, nullptr);
    if (!sheet || (name && !sheet->name) || workbook_add_sheet(s->model, sheet) < 0) {
        sheet_free(sheet);
        free(id_copy);
        s->failed = 1;
        return;
    }
    s->sheet_ids[s->id_count++] = id_copy;
    // An unknown state shows the sheet: hiding what the file did not ask to
    // hide would lose it from view.
    const char *sheet_id = xml_attr(attrs, "sheetId");
    long id_value = sheet_id ? strtol(sheet_id, nullptr, 10) : 0;
    if (id_value > 0 && id_value <= (long)UINT32_MAX) sheet->sheet_id = (uint32_t)id_value;
    const char *state = xml_attr(attrs, "state");
    for (uint8_t k = 1; state && k < SHEET_STATE_COUNT; k++)
        if (strcmp(state, SHEET_STATE_NAMES[k]) == 0) sheet->state = k;
}

static void workbook_start(void *user, const char *name, const char **attrs) {
    WorkbookState *s = (WorkbookState *)user;
    const char *local = xml_local_name(name);
    KeptPackage *kept = &s->model->kept;
    s->depth++;
    if (s->depth == 1) {
        static const char *const skip[] = {"xmlns", "xmlns:r", nullptr};
        free(kept->workbook_root_attrs);
        kept->workbook_root_attrs = attrs_except(attrs, skip, &s->failed);
    } else if (s->depth == 2 && s->slot < 0 && s->parser) {
        uint32_t known = 0;
        while (known < WORKBOOK_CHILD_COUNT && strcmp(local, WORKBOOK_CHILD_ORDER[known]) != 0)
            known++;
        int32_t slot = known < WORKBOOK_CHILD_COUNT ? kept_slot(local) : -1;
        if (known < WORKBOOK_CHILD_COUNT) s->after = known + 1;
        if ((slot >= 0 && !kept->workbook_slots[slot]) || known == WORKBOOK_CHILD_COUNT) {
            s->slot = slot >= 0 ? slot : (int32_t)KEPT_WB_SLOT_COUNT;
            s->unknown = known == WORKBOOK_CHILD_COUNT ? (int32_t)s->after : -1;
            s->slot_start = (size_t)XML_GetCurrentByteIndex(s->parser);
            s->slot_head = (size_t)XML_GetCurrentByteCount(s->parser);
        }
        if (known == WORKBOOK_CHILD_COUNT) return;
    }
    if (s->depth == 2 && strcmp(local, "workbookPr") == 0) {
        const char *v = xml_attr(attrs, "date1904");
        if (v && (strcmp(v, "1") == 0 || strcmp(v, "true") == 0)) s->model->date1904 = 1;
        static const char *const skip[] = {nullptr};
        if (!kept->workbook_slots[KEPT_WB_WORKBOOK_PR])
            kept->workbook_slots[KEPT_WB_WORKBOOK_PR] = attrs_except(attrs, skip, &s->failed);
        s->slot = -1;
    } else if (strcmp(local, "workbookProtection") == 0) {
        read_protection(s, attrs);
    } else if (strcmp(local, "definedNames") == 0) {
        s->in_defined_names = 1;
    } else if (strcmp(local, "definedName") == 0 && s->in_defined_names) {
        textbuf_clear(&s->name);
        textbuf_clear(&s->text);
        const char *n = xml_attr(attrs, "name");
        if (n && textbuf_append(&s->name, n, strlen(n)) != 0) s->failed = 1;
        const char *local_id = xml_attr(attrs, "localSheetId");
        s->name_sheet_id = local_id ? xml_clamp_i32(strtol(local_id, nullptr, 10)) : -1;
        s->name_hidden = xml_bool(xml_attr(attrs, "hidden"));
        s->in_defined_name = 1;
        textbuf_clear(&s->name_attrs);
        static const char *const skip[] = {"name", "localSheetId", "hidden", nullptr};
        for (const char **a = attrs; a && a[0]; a += 2) {
            int skipped = 0;
            for (const char *const *k = skip; *k && !skipped; k++) skipped = !strcmp(a[0], *k);
            if (!skipped && textbuf_append_attr(&s->name_attrs, a[0], a[1]) != 0) s->failed = 1;
        }
    } else if (strcmp(local, "workbookView") == 0 && !s->seen_view) {
        // The first view is the one that opens.
        s->seen_view = 1;
        const char *tab = xml_attr(attrs, "activeTab");
        long v = tab ? strtol(tab, nullptr, 10) : 0;
        s->model->active_sheet = v > 0 && v < INT32_MAX ? (uint32_t)v : 0;
    } else if (strcmp(local, "sheets") == 0) {
        s->in_sheets = 1;
    } else if (strcmp(local, "sheet") == 0 && s->in_sheets) {
        read_sheet(s, attrs);
    }
}

// The kept element ends: its bytes from the start tag to the end tag (an
// empty element's end comes with no bytes of its own).
static void end_slot(WorkbookState *s) {
    size_t index = (size_t)XML_GetCurrentByteIndex(s->parser);
    size_t count = (size_t)XML_GetCurrentByteCount(s->parser);
    size_t end = count ? index + count : s->slot_start + s->slot_head;
    KeptPackage *k = &s->model->kept;
    if (end > s->slot_start && s->unknown >= 0) {
        // Unknown children that follow one another share their bucket.
        char **bucket = &k->workbook_after[s->unknown];
        size_t had = *bucket ? strlen(*bucket) : 0, n = end - s->slot_start;
        char *text = (char *)realloc(*bucket, had + n + 1);
        if (text) {
            memcpy(text + had, s->data + s->slot_start, n);
            text[had + n] = '\0';
            *bucket = text;
        } else {
            s->failed = 1;
        }
    } else if (end > s->slot_start) {
        char *text = text_copy_n(s->data + s->slot_start, end - s->slot_start);
        if (!text) s->failed = 1;
        k->workbook_slots[s->slot] = text;
    }
    s->slot = -1;
    s->unknown = -1;
}

static void workbook_end(void *user, const char *name) {
    WorkbookState *s = (WorkbookState *)user;
    const char *local = xml_local_name(name);
    if (s->depth == 2 && s->slot >= 0) end_slot(s);
    if (s->depth) s->depth--;
    if (strcmp(local, "sheets") == 0) {
        s->in_sheets = 0;
    } else if (strcmp(local, "definedNames") == 0) {
        s->in_defined_names = 0;
        s->in_defined_name = 0;
    } else if (strcmp(local, "definedName") == 0 && s->in_defined_names) {
        if (s->name.length) {
            char *n = text_copy_n(s->name.data, s->name.length);
            char *v = text_copy_n(s->text.length ? s->text.data : "", s->text.length);
            char *extra = s->name_attrs.length
                              ? text_copy_n(s->name_attrs.data, s->name_attrs.length)
                              : nullptr;
            if (!n || !v || (s->name_attrs.length && !extra) ||
                array_reserve_one(&s->names, s->name_count, &s->name_capacity, 8) != 0) {
                free(n);
                free(v);
                free(extra);
                s->failed = 1;
            } else {
                s->names[s->name_count++] = {n, v, s->name_sheet_id, s->name_hidden, extra};
            }
        }
        textbuf_clear(&s->name);
        textbuf_clear(&s->text);
        s->in_defined_name = 0;
    }
}

static void workbook_chars(void *user, const char *data, int len) {
    WorkbookState *s = (WorkbookState *)user;
    if (!s->in_defined_name || !s->name.length) return;
    if (textbuf_append(&s->text, data, (size_t)len) != 0) s->failed = 1;
}

struct NameKey {
    const DefinedNameRecord *record;
    uint32_t order;
};

static int compare_names(const void *pa, const void *pb) {
    const NameKey *a = (const NameKey *)pa, *b = (const NameKey *)pb;
    int c = strcmp(a->record->name, b->record->name);
    if (c) return c;
    if (a->record->local_sheet_id != b->record->local_sheet_id)
        return a->record->local_sheet_id < b->record->local_sheet_id ? -1 : 1;
    return a->order < b->order ? -1 : a->order > b->order;
}

static int same_name(const DefinedNameRecord *a, const DefinedNameRecord *b) {
    return a->local_sheet_id == b->local_sheet_id && strcmp(a->name, b->name) == 0;
}

// A name repeated with the same local sheet keeps its first place and takes
// the later value and hidden flag, as adding it again would; done by sorting
// so that files with very many names load in n log n.
static int merge_defined_names(WorkbookState *s) {
    WorkbookModel *wb = s->model;
    uint32_t n = s->name_count;
    if (!n) return 0;
    if (wb->defined_name_count) {  // not a fresh model: add one by one
        int rc = 0;
        for (uint32_t i = 0; i < n; i++) {
            DefinedNameRecord *r = &s->names[i];
            if (workbook_add_defined_name(wb, r->name, r->value, r->local_sheet_id, r->hidden))
                rc = -1;
            free(r->name);
            free(r->value);
            free(r->attrs);
        }
        return rc;
    }
    NameKey *keys = (NameKey *)malloc((size_t)n * sizeof *keys);
    if (!keys) {
        for (uint32_t i = 0; i < n; i++) {
            free(s->names[i].name);
            free(s->names[i].value);
            free(s->names[i].attrs);
        }
        return -1;
    }
    for (uint32_t i = 0; i < n; i++) keys[i] = {&s->names[i], i};
    qsort(keys, n, sizeof *keys, compare_names);
    for (uint32_t g = 0; g < n;) {
        uint32_t e = g + 1;
        while (e < n && same_name(keys[g].record, keys[e].record)) e++;
        if (e - g > 1) {
            DefinedNameRecord *first = &s->names[keys[g].order];
            DefinedNameRecord *last = &s->names[keys[e - 1].order];
            free(first->value);
            first->value = last->value;
            first->hidden = last->hidden;
            last->value = nullptr;
            free(first->attrs);
            first->attrs = last->attrs;
            last->attrs = nullptr;
            for (uint32_t k = g + 1; k < e; k++) {
                DefinedNameRecord *r = &s->names[keys[k].order];
                free(r->name);
                free(r->value);
                free(r->attrs);
                r->name = nullptr;
            }
        }
        g = e;
    }
    free(keys);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; i++)
        if (s->names[i].name) s->names[kept++] = s->names[i];
    wb->defined_names = s->names;  // the model takes the array
    wb->defined_name_count = kept;
    wb->defined_name_capacity = s->name_capacity;
    s->names = nullptr;
    return 0;
}

// Sheet names compare without regard to ASCII case.
static uint32_t name_hash(const char *name) {
    uint32_t h = 2166136261u;
    for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
        unsigned char c = *p >= 'A' && *p <= 'Z' ? (unsigned char)(*p - 'A' + 'a') : *p;
        h = (h ^ c) * 16777619u;
    }
    return h;
}

// A sheet the file gives no name would be saved under one it never had, so
// it is named at load: "Sheet<n>" with the first n no other sheet uses. One
// counter serves every unnamed sheet, so a file of many takes linear time.
static int name_unnamed_sheets(WorkbookModel *wb) {
    uint32_t unnamed = 0;
    for (uint32_t i = 0; i < wb->sheet_count; i++) unnamed += !wb->sheets[i]->name;
    if (!unnamed) return 0;
    HashTable<uint32_t> names = {};
    if (names.reserve(wb->sheet_count) != 0) return -1;  // every insert below fits
    for (uint32_t i = 0; i < wb->sheet_count; i++)
        if (wb->sheets[i]->name) names.insert(name_hash(wb->sheets[i]->name), i);
    uint32_t n = 1;
    int rc = 0;
    for (uint32_t i = 0; i < wb->sheet_count && rc == 0; i++) {
        SheetModel *sheet = wb->sheets[i];
        if (sheet->name) continue;
        char candidate[24];
        for (;; n++) {
            snprintf(candidate, sizeof candidate, "Sheet%u", n);
            auto same = [&](uint32_t j) { return strcasecmp(wb->sheets[j]->name, candidate) == 0; };
            if (!names.find(name_hash(candidate), same)) break;
        }
        n++;
        if (text_replace(&sheet->name, candidate) != 0) rc = -1;
        else names.insert(name_hash(candidate), i);
    }
    hash_table_free(&names);
    return rc;
}

int parse_workbook(const char *data, size_t size, WorkbookModel *wb, XmlFailure *failure) {
    WorkbookState *s = (WorkbookState *)calloc(1, sizeof *s);
    if (!s) return xml_finish(-1, 1, failure);
    s->model = wb;
    s->name_sheet_id = -1;
    s->data = data;
    s->slot = -1;
    s->unknown = -1;
    int rc = xml_parse_at(data, size, s, workbook_start, workbook_end, workbook_chars, failure,
                          &s->parser);
    if (rc == 0 && !s->failed && name_unnamed_sheets(wb) != 0) s->failed = 1;
    if (merge_defined_names(s) != 0) s->failed = 1;
    free(s->names);
    // Each sheet's part_path holds its relationship id until the
    // relationships are read again.
    for (uint32_t i = 0; i < s->id_count; i++) {
        if (i < wb->sheet_count) {
            free(wb->sheets[i]->part_path);
            wb->sheets[i]->part_path = s->sheet_ids[i];
        } else {
            free(s->sheet_ids[i]);
        }
    }
    free(s->sheet_ids);
    textbuf_free(&s->name);
    textbuf_free(&s->text);
    textbuf_free(&s->name_attrs);
    int failed = s->failed;
    free(s);
    return xml_finish(rc, failed, failure);
}

// ---------------------------------------------------------------- relationships

enum { SHEET_PENDING, SHEET_RESOLVED, SHEET_DROPPED };

struct SheetKey {
    const char *id;
    uint32_t index;
};

struct WorkbookRelsState {
    WorkbookModel *model;
    const char *wb_part;
    char **styles_target;
    char **sst_target;
    uint8_t *sheet_state;   // one per sheet of the model
    // Sheets with an id, ordered by (id, position): a relationship finds its
    // sheet by binary search, so hostile files with many sheets stay fast.
    SheetKey *by_id;
    uint32_t *taken;        // per first position of an equal-id run: sheets used
    uint32_t indexed;
    char **resolved;        // per sheet: its part name, once found
    int keep;               // the second pass: keeps what the model does not read
    int failed;
};

static int compare_sheet_keys(const void *pa, const void *pb) {
    const SheetKey *a = (const SheetKey *)pa, *b = (const SheetKey *)pb;
    int c = strcmp(a->id, b->id);
    if (c) return c;
    return a->index < b->index ? -1 : a->index > b->index;
}

// The first sheet, in model order, still waiting for a relationship with id.
static int32_t take_sheet(WorkbookRelsState *s, const char *id) {
    uint32_t lo = 0, hi = s->indexed;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (strcmp(s->by_id[mid].id, id) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    uint32_t pos = lo + s->taken[lo];
    if (pos >= s->indexed || strcmp(s->by_id[pos].id, id) != 0) return -1;
    s->taken[lo]++;
    return (int32_t)s->by_id[pos].index;
}

// The second pass keeps what the model does not make itself: the styles and
// shared strings are written from the model.
static void keep_workbook_rel(WorkbookRelsState *s, const char *id, const char *type,
                              const char *target, int external) {
    if (!external && (xml_ends_with(type, "/styles") || xml_ends_with(type, "/sharedStrings")))
        return;
    char part[PART_NAME_SIZE];
    if (external)
        snprintf(part, sizeof part, "%s", target);
    else
        package_resolve_target(s->wb_part, target, part, sizeof part);
    if (kept_rels_add(&s->model->kept.workbook_rels, id, type, part, external) != 0)
        s->failed = 1;
}

static void workbook_rels_start(void *user, const char *name, const char **attrs) {
    WorkbookRelsState *s = (WorkbookRelsState *)user;
    if (strcmp(xml_local_name(name), "Relationship") != 0) return;
    const char *id = xml_attr(attrs, "Id");
    const char *type = xml_attr(attrs, "Type");
    const char *target = xml_attr(attrs, "Target");
    if (!id || !type || !target) return;
    const char *mode = xml_attr(attrs, "TargetMode");
    int external = mode && strcmp(mode, "External") == 0;
    char part[1024];
    if (s->styles_target && !*s->styles_target && !external && xml_ends_with(type, "/styles")) {
        package_resolve_target(s->wb_part, target, part, sizeof part);
        if (!(*s->styles_target = text_copy(part))) s->failed = 1;
        return;
    }
    if (s->sst_target && !*s->sst_target && !external && xml_ends_with(type, "/sharedStrings")) {
        package_resolve_target(s->wb_part, target, part, sizeof part);
        if (!(*s->sst_target = text_copy(part))) s->failed = 1;
        return;
    }
    int32_t i = s->indexed ? take_sheet(s, id) : -1;
    // Chart, dialog and macro sheets have no cells to offer: they leave the
    // model's sheet list and are kept in their place beside it.
    int other_sheet = i >= 0 && (!strstr(type, "worksheet") || external);
    if (other_sheet) s->sheet_state[i] = SHEET_DROPPED;
    if (s->keep && (i < 0 || other_sheet)) {
        keep_workbook_rel(s, id, type, target, external);
        return;
    }
    if (i < 0 || other_sheet) return;
    package_resolve_target(s->wb_part, target, part, sizeof part);
    // The index points at the ids, so the resolved name waits aside until
    // the pass ends.
    char *copy = text_copy(part);
    if (!copy) {
        s->failed = 1;
        return;
    }
    s->sheet_state[i] = SHEET_RESOLVED;
    s->resolved[i] = copy;
}

static void workbook_rels_end(void *, const char *) {}

// A sheet that is no worksheet, kept in its place: after as many worksheets
// as come before it. It takes the name and relationship id of the record.
static int keep_other_sheet(WorkbookModel *wb, SheetModel *sheet, uint32_t position) {
    KeptPackage *k = &wb->kept;
    if (array_reserve_one(&k->other_sheets, k->other_sheet_count, &k->other_sheet_capacity, 4))
        return -1;
    KeptSheet *o = &k->other_sheets[k->other_sheet_count++];
    *o = {};
    o->name = sheet->name;
    o->rel_id = sheet->part_path;
    o->state = sheet->state;
    o->position = position;
    uint32_t sheet_id = sheet->sheet_id;
    sheet->name = nullptr;
    sheet->part_path = nullptr;
    char id[16];
    snprintf(id, sizeof id, "%u", sheet_id);
    return sheet_id && !(o->sheet_id = text_copy(id)) ? -1 : 0;
}

// A name scoped to a sheet that is no worksheet, kept as written for it:
// appended to *names, localSheetId left for the save to give.
static int keep_other_name(char **names, const DefinedNameRecord *rec) {
    TextBuf b = {};
    size_t had = *names ? strlen(*names) : 0;
    int rc = textbuf_append(&b, *names ? *names : "", had) ||
             textbuf_append(&b, "<definedName", 12) ||
             textbuf_append_attr(&b, "name", rec->name ? rec->name : "");
    if (rc == 0 && rec->hidden) rc = textbuf_append(&b, " hidden=\"1\"", 11);
    if (rc == 0 && rec->attrs) rc = textbuf_append(&b, rec->attrs, strlen(rec->attrs));
    if (rc == 0) rc = textbuf_append(&b, ">", 1);
    for (const char *p = rec->value ? rec->value : ""; rc == 0 && *p; p++) {
        const char *e = *p == '&' ? "&amp;" : *p == '<' ? "&lt;" : *p == '>' ? "&gt;" : nullptr;
        rc = e ? textbuf_append(&b, e, strlen(e)) : textbuf_append(&b, p, 1);
    }
    if (rc == 0) rc = textbuf_append(&b, "</definedName>", 14);
    char *text = rc == 0 ? text_copy_n(b.data, b.length) : nullptr;
    textbuf_free(&b);
    if (!text) return -1;
    free(*names);
    *names = text;
    return 0;
}

// Removes the dropped sheets; the names local to them are kept with them,
// and the local sheet ids of the names of later sheets move down with their
// sheets.
static int drop_sheets(WorkbookModel *wb, const uint8_t *state, uint32_t *dropped_before) {
    uint32_t count = wb->sheet_count, w = 0;
    for (uint32_t i = 0; i < count; i++)
        dropped_before[i + 1] = dropped_before[i] + (state[i] == SHEET_DROPPED);
    if (!dropped_before[count]) return 0;
    int rc = 0;
    uint32_t kept = 0;
    // The names of each dropped sheet, by its place among them, until the
    // sheets are kept below.
    char **other_names = (char **)calloc(dropped_before[count], sizeof *other_names);
    if (!other_names) rc = -1;
    for (uint32_t d = 0; d < wb->defined_name_count; d++) {
        DefinedNameRecord rec = wb->defined_names[d];
        int32_t id = rec.local_sheet_id;
        if (id >= 0 && (uint32_t)id < count && state[id] == SHEET_DROPPED) {
            if (rc == 0 && keep_other_name(&other_names[dropped_before[id]], &rec) != 0) rc = -1;
            free(rec.name);
            free(rec.value);
            free(rec.attrs);
            continue;
        }
        if (id > 0) {
            uint32_t k = (uint32_t)id < count ? (uint32_t)id : count;
            rec.local_sheet_id = id - (int32_t)dropped_before[k];
        }
        wb->defined_names[kept++] = rec;
    }
    wb->defined_name_count = kept;
    // The active sheet moves down with its sheet; a dropped one passes the
    // part to the next sheet kept, and is remembered to open again.
    if (wb->active_sheet < count && state[wb->active_sheet] == SHEET_DROPPED)
        wb->kept.active_other = dropped_before[wb->active_sheet] + 1;
    if (wb->active_sheet < count) wb->active_sheet -= dropped_before[wb->active_sheet];
    if (wb->active_sheet >= count - dropped_before[count]) wb->active_sheet = 0;
    wb->kept.active_other_sheet = wb->active_sheet;
    for (uint32_t i = 0; i < count; i++) {
        if (state[i] != SHEET_DROPPED) {
            wb->sheets[w++] = wb->sheets[i];
            continue;
        }
        if (rc == 0 && keep_other_sheet(wb, wb->sheets[i], i - dropped_before[i]) != 0) rc = -1;
        if (rc == 0) {
            KeptSheet *o = &wb->kept.other_sheets[wb->kept.other_sheet_count - 1];
            o->names = other_names[dropped_before[i]];
            other_names[dropped_before[i]] = nullptr;
        }
        sheet_free(wb->sheets[i]);
    }
    wb->sheet_count = w;
    for (uint32_t i = 0; other_names && i < dropped_before[count]; i++) free(other_names[i]);
    free(other_names);
    return rc;
}

int parse_workbook_rels(const char *data, size_t size, WorkbookModel *wb, const char *wb_part,
                        char **styles_target, char **sst_target, XmlFailure *failure) {
    WorkbookRelsState s = {};
    s.model = wb;
    s.wb_part = wb_part;
    s.styles_target = styles_target;
    s.sst_target = sst_target;
    s.keep = !styles_target && !sst_target;
    uint32_t n = wb->sheet_count;
    if (n) {
        s.sheet_state = (uint8_t *)calloc(n, 1);
        s.by_id = (SheetKey *)calloc(n, sizeof *s.by_id);
        s.taken = (uint32_t *)calloc(n + 1, sizeof *s.taken);
        s.resolved = (char **)calloc(n, sizeof *s.resolved);
        if (!s.sheet_state || !s.by_id || !s.taken || !s.resolved) {
            free(s.sheet_state);
            free(s.by_id);
            free(s.taken);
            free(s.resolved);
            return xml_finish(-1, 1, failure);
        }
        for (uint32_t i = 0; i < n; i++)
            if (wb->sheets[i]->part_path) s.by_id[s.indexed++] = {wb->sheets[i]->part_path, i};
        qsort(s.by_id, s.indexed, sizeof *s.by_id, compare_sheet_keys);
    }
    int rc = xml_parse(data, size, &s, workbook_rels_start, workbook_rels_end, nullptr, failure);
    if (n) {
        for (uint32_t i = 0; i < n; i++) {
            if (!s.resolved[i]) continue;
            free(wb->sheets[i]->part_path);
            wb->sheets[i]->part_path = s.resolved[i];
        }
        // taken doubles as the prefix counts of dropped sheets
        if (rc == 0 && !s.failed) {
            memset(s.taken, 0, (n + 1) * sizeof *s.taken);
            if (drop_sheets(wb, s.sheet_state, s.taken) != 0) s.failed = 1;
        }
        free(s.sheet_state);
        free(s.by_id);
        free(s.taken);
        free(s.resolved);
    }
    return xml_finish(rc, s.failed, failure);
}
