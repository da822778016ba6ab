// Workbook part, workbook relationships and shared strings.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include "reader.h"
#include "../support/mem.h"

static int32_t clamp_i32(long v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

static int ends_with(const char *text, const char *suffix) {
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && memcmp(text + n - m, suffix, m) == 0;
}

// ---------------------------------------------------------------- workbook

struct WorkbookState {
    WorkbookModel *model;
    int in_sheets;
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
};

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
    if (spin) p->spin_count = clamp_i32(strtol(spin, nullptr, 10));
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
    SheetModel *sheet = sheet_new(xml_attr(attrs, "name"), nullptr);
    if (!sheet || workbook_add_sheet(s->model, sheet) < 0) {
        sheet_free(sheet);
        free(id_copy);
        s->failed = 1;
        return;
    }
    s->sheet_ids[s->id_count++] = id_copy;
}

static void workbook_start(void *user, const char *name, const char **attrs) {
    WorkbookState *s = (WorkbookState *)user;
    const char *local = xml_local_name(name);
    if (strcmp(local, "workbookPr") == 0) {
        const char *v = xml_attr(attrs, "date1904");
        if (v && (strcmp(v, "1") == 0 || strcmp(v, "true") == 0)) s->model->date1904 = 1;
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
        s->name_sheet_id = local_id ? clamp_i32(strtol(local_id, nullptr, 10)) : -1;
        s->name_hidden = xml_bool(xml_attr(attrs, "hidden"));
        s->in_defined_name = 1;
    } else if (strcmp(local, "sheets") == 0) {
        s->in_sheets = 1;
    } else if (strcmp(local, "sheet") == 0 && s->in_sheets) {
        read_sheet(s, attrs);
    }
}

static void workbook_end(void *user, const char *name) {
    WorkbookState *s = (WorkbookState *)user;
    const char *local = xml_local_name(name);
    if (strcmp(local, "sheets") == 0) {
        s->in_sheets = 0;
    } else if (strcmp(local, "definedNames") == 0) {
        s->in_defined_names = 0;
        s->in_defined_name = 0;
    } else if (strcmp(local, "definedName") == 0 && s->in_defined_names) {
        if (s->name.length) {
            if (workbook_add_defined_name(s->model, s->name.data, s->text.data ? s->text.data : "",
                                          s->name_sheet_id, s->name_hidden) != 0)
                s->failed = 1;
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

int parse_workbook(const char *data, size_t size, WorkbookModel *wb) {
    WorkbookState *s = (WorkbookState *)calloc(1, sizeof *s);
    if (!s) return -1;
    s->model = wb;
    s->name_sheet_id = -1;
    int rc = xml_parse(data, size, s, workbook_start, workbook_end, workbook_chars);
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
    int failed = s->failed;
    free(s);
    return rc == 0 && !failed ? 0 : -1;
}

// ---------------------------------------------------------------- relationships

enum { SHEET_PENDING, SHEET_RESOLVED, SHEET_DROPPED };

struct WorkbookRelsState {
    WorkbookModel *model;
    const char *wb_part;
    char **styles_target;
    char **sst_target;
    uint8_t *sheet_state;   // one per sheet of the model
    int failed;
};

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
    if (s->styles_target && !*s->styles_target && !external && ends_with(type, "/styles")) {
        package_resolve_target(s->wb_part, target, part, sizeof part);
        if (!(*s->styles_target = text_copy(part))) s->failed = 1;
        return;
    }
    if (s->sst_target && !*s->sst_target && !external && ends_with(type, "/sharedStrings")) {
        package_resolve_target(s->wb_part, target, part, sizeof part);
        if (!(*s->sst_target = text_copy(part))) s->failed = 1;
        return;
    }
    if (!s->sheet_state) return;
    for (uint32_t i = 0; i < s->model->sheet_count; i++) {
        SheetModel *sheet = s->model->sheets[i];
        if (s->sheet_state[i] != SHEET_PENDING || !sheet->part_path ||
            strcmp(sheet->part_path, id) != 0)
            continue;
        // Chart, dialog and macro sheets have no cells to offer: they are
        // left out of the loaded workbook rather than failing it.
        if (!strstr(type, "worksheet") || external) {
            s->sheet_state[i] = SHEET_DROPPED;
            return;
        }
        package_resolve_target(s->wb_part, target, part, sizeof part);
        if (text_replace(&sheet->part_path, part) != 0) {
            s->failed = 1;
            return;
        }
        s->sheet_state[i] = SHEET_RESOLVED;
        return;
    }
}

static void workbook_rels_end(void *, const char *) {}

// Removes the dropped sheets; names local to them go too, and the local
// sheet ids of the names of later sheets move down with their sheets.
static void drop_sheets(WorkbookModel *wb, const uint8_t *state) {
    uint32_t count = wb->sheet_count, w = 0;
    for (uint32_t d = 0; d < wb->defined_name_count;) {
        DefinedNameRecord *rec = &wb->defined_names[d];
        int32_t id = rec->local_sheet_id;
        if (id >= 0 && (uint32_t)id < count && state[id] == SHEET_DROPPED) {
            free(rec->name);
            free(rec->value);
            memmove(rec, rec + 1, (wb->defined_name_count - d - 1) * sizeof *rec);
            wb->defined_name_count--;
            continue;
        }
        if (id > 0) {
            int32_t shift = 0;
            for (uint32_t k = 0; k < count && k < (uint32_t)id; k++)
                if (state[k] == SHEET_DROPPED) shift++;
            rec->local_sheet_id = id - shift;
        }
        d++;
    }
    for (uint32_t i = 0; i < count; i++) {
        if (state[i] == SHEET_DROPPED)
            sheet_free(wb->sheets[i]);
        else
            wb->sheets[w++] = wb->sheets[i];
    }
    wb->sheet_count = w;
}

int parse_workbook_rels(const char *data, size_t size, WorkbookModel *wb, const char *wb_part,
                        char **styles_target, char **sst_target) {
    WorkbookRelsState s = {};
    s.model = wb;
    s.wb_part = wb_part;
    s.styles_target = styles_target;
    s.sst_target = sst_target;
    if (wb->sheet_count) {
        s.sheet_state = (uint8_t *)calloc(wb->sheet_count, 1);
        if (!s.sheet_state) return -1;
    }
    int rc = xml_parse(data, size, &s, workbook_rels_start, workbook_rels_end, nullptr);
    if (s.sheet_state) {
        if (rc == 0 && !s.failed) drop_sheets(wb, s.sheet_state);
        free(s.sheet_state);
    }
    return rc == 0 && !s.failed ? 0 : -1;
}

// ---------------------------------------------------------------- shared strings

struct SharedStringsState {
    SharedStringTable *table;
    int item_state;        // 0 outside an si, 1 inside, 2 inside a t of it
    int in_run;
    uint32_t phonetic_depth;  // >0 inside rPh: reading aids, not text
    int failed;
    TextBuf text;
    TextBuf runs;
};

static void sst_start(void *user, const char *name, const char **) {
    SharedStringsState *s = (SharedStringsState *)user;
    const char *local = xml_local_name(name);
    if (s->phonetic_depth) {
        s->phonetic_depth++;
        return;
    }
    if (strcmp(local, "si") == 0) {
        s->item_state = 1;
        textbuf_clear(&s->runs);
        textbuf_clear(&s->text);
        s->in_run = 0;
    } else if (s->item_state == 1 && strcmp(local, "rPh") == 0) {
        s->phonetic_depth = 1;
    } else if (s->item_state == 1 && strcmp(local, "r") == 0) {
        s->in_run = 1;
    } else if (s->item_state == 1 && strcmp(local, "t") == 0) {
        s->item_state = 2;
        textbuf_clear(&s->text);
    }
}

static void sst_end(void *user, const char *name) {
    SharedStringsState *s = (SharedStringsState *)user;
    if (s->phonetic_depth) {
        s->phonetic_depth--;
        return;
    }
    const char *local = xml_local_name(name);
    if (s->item_state == 2 && strcmp(local, "t") == 0) {
        if (s->in_run) {
            if (s->text.length &&
                textbuf_append(&s->runs, s->text.data, s->text.length) != 0)
                s->failed = 1;
            textbuf_clear(&s->text);
        }
        s->item_state = 1;
    } else if (s->item_state == 1 && strcmp(local, "r") == 0) {
        s->in_run = 0;
    } else if (s->item_state && strcmp(local, "si") == 0) {
        TextBuf *t = s->runs.length ? &s->runs : &s->text;
        size_t n = t->length ? xml_decode_escapes(t->data, t->length) : 0;
        if (n > UINT32_MAX - 1 || sst_append(s->table, n ? t->data : "", (uint32_t)n) == SST_FAILED)
            s->failed = 1;
        textbuf_clear(&s->runs);
        textbuf_clear(&s->text);
        s->item_state = 0;
        s->in_run = 0;
    }
}

static void sst_chars(void *user, const char *data, int len) {
    SharedStringsState *s = (SharedStringsState *)user;
    if (s->item_state != 2 || s->phonetic_depth) return;
    if (textbuf_append(&s->text, data, (size_t)len) != 0) s->failed = 1;
}

int parse_shared_strings(const char *data, size_t size, SharedStringTable *sst) {
    SharedStringsState s = {};
    s.table = sst;
    int rc = xml_parse(data, size, &s, sst_start, sst_end, sst_chars);
    textbuf_free(&s.text);
    textbuf_free(&s.runs);
    return rc == 0 && !s.failed ? 0 : -1;
}
