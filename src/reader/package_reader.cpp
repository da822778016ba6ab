// Package paths and relationships: how part names resolve against each
// other, the root relationships that name the workbook, and the
// relationships of sheets and drawings.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "reader.h"
#include "../support/mem.h"

// ---------------------------------------------------------------- paths

// Folds "." and ".." segments of a slash-separated path in place. ".." at the
// package root is dropped: no part lives above it.
static void fold_segments(char *path) {
    char *w = path;  // never passes r: each segment moves left or stays
    const char *r = path;
    while (*r) {
        const char *seg = r;
        while (*r && *r != '/') r++;
        size_t n = (size_t)(r - seg);
        if (*r == '/') r++;
        // An empty segment comes from a leading, doubled or trailing slash, so "/xl//a.xml" leaves
        // as "xl/a.xml": the result has no slash at either end, whether the target was absolute or
        // relative.
        if (n == 0 || (n == 1 && seg[0] == '.')) continue;
        // With "xl/worksheets/../drawings/d.xml", w stands at 13 after "worksheets", moves back to
        // 3 and then to 2, which leaves "xl"; the next segment writes its own separator at 2. With
        // nothing written yet, both steps do nothing.
        if (n == 2 && seg[0] == '.' && seg[1] == '.') {
            while (w > path && w[-1] != '/') w--;  // drop the last segment
            if (w > path) w--;                     // and its separator
            continue;
        }
        // The separator goes before a segment, not after it, so a path that ends in ".." or "/"
        // gets no stray slash. It lands on a byte r has already passed, so no unread input is
        // lost.
        if (w > path) *w++ = '/';
        // Source and destination share one buffer and can overlap once a segment has been dropped,
        // which memcpy does not allow.
        memmove(w, seg, n);
        w += n;
    }
    *w = '\0';
}

// Joins the folder of source_part and the target first, then normalises slashes and folds the
// whole, so that ".." in the target can climb out of the source's folder. From
// "xl/worksheets/sheet1.xml", "../media/a.png" becomes "xl/media/a.png". A null target gives an
// empty string, and with out_size 0 nothing is written.
void package_resolve_target(const char *source_part, const char *target, char *out,
                            size_t out_size) {
    if (!out_size) return;
    out[0] = '\0';
    if (!target) return;
    size_t used = 0;
    int absolute = target[0] == '/' || target[0] == '\\';
    if (!absolute && source_part) {
        const char *slash = strrchr(source_part, '/');
        if (slash) {
            // The length includes the slash, so the target can be appended directly:
            // "xl/workbook.xml" gives 3, for "xl/". A source with no slash lies at the root and
            // adds no prefix.
            size_t n = (size_t)(slash - source_part) + 1;
            if (n >= out_size) n = out_size - 1;
            memcpy(out, source_part, n);
            used = n;
        }
    }
    size_t tn = strlen(target);
    // used is at most out_size - 1 here, so the subtraction cannot wrap, and one byte is left for
    // the terminator.
    if (tn > out_size - 1 - used) tn = out_size - 1 - used;
    memcpy(out + used, target, tn);
    out[used + tn] = '\0';
    for (char *p = out; *p; p++)
        if (*p == '\\') *p = '/';
    fold_segments(out);
}

void package_rels_name(const char *part, char *out, size_t out_size) {
    const char *slash = strrchr(part, '/');
    // A part at the root has no folder to put before "_rels": "a.xml" gives "_rels/a.xml.rels".
    if (slash)
        snprintf(out, out_size, "%.*s/_rels/%s.rels", (int)(slash - part), part, slash + 1);
    else
        snprintf(out, out_size, "_rels/%s.rels", part);
}

// ---------------------------------------------------------------- root relationships

// Finds the workbook part through the package relationships: the target of
// the officeDocument relationship, resolved from the package root.
struct RootRelsState {
    // Doubles as the flag that a match was made: it starts zeroed, and the first usable target
    // fills it, after which root_rels_start ignores later elements.
    char found[PART_NAME_SIZE];
};

static void root_rels_start(void *user, const char *name, const char **attrs) {
    RootRelsState *s = (RootRelsState *)user;
    if (s->found[0] || strcmp(xml_local_name(name), "Relationship") != 0) return;
    const char *type = xml_attr(attrs, "Type");
    const char *target = xml_attr(attrs, "Target");
    if (!type || !target) return;
    size_t n = strlen(type);
    static const char suffix[] = "/officeDocument";
    // Only the end of the type is compared, because the transitional and strict forms of the
    // format use different URIs with this same last segment. The length test comes first so that
    // the pointer into type cannot fall before its start.
    if (n < sizeof suffix - 1 || strcmp(type + n - (sizeof suffix - 1), suffix) != 0) return;
    const char *mode = xml_attr(attrs, "TargetMode");
    if (mode && strcmp(mode, "External") == 0) return;
    package_resolve_target("", target, s->found, sizeof s->found);
}

static void root_rels_end(void *, const char *) {}

// Producers that write no root relationships put the workbook at its usual
// place; a damaged part is read as if absent, with a warning.
int package_find_workbook_part(PackageArchive *a, char *out, size_t out_size,
                               WarningList *warnings, ErrorInfo *err) {
    static const char name[] = "_rels/.rels";
    static const char consequence[] = "the workbook is looked for at xl/workbook.xml";
    // The fallback is written before anything can fail, so each return of 0 below leaves a usable
    // name in out without setting it again.
    snprintf(out, out_size, "%s", "xl/workbook.xml");
    char *data = nullptr;
    size_t size = 0;
    ErrorInfo entry = {};
    int rc = package_extract(a, name, &data, &size, &entry);
    // Only damaged data is survivable: it becomes a warning and the fallback stays. Other kinds of
    // error, such as a passed load bound, move to err and stop the load, as does a warning that
    // cannot be stored.
    if (rc == -2) {
        int warned = entry.kind == ERROR_FORMAT &&
                     warning_add(warnings, "%s; %s", entry.message, consequence) == 0;
        if (warned)
            error_clear(&entry);
        else if (entry.kind == ERROR_FORMAT)
            error_set_memory(err);
        else
            error_move(err, &entry);
        return warned ? 0 : -1;
    }
    if (rc != 0) return 0;
    RootRelsState *s = (RootRelsState *)calloc(1, sizeof *s);
    XmlFailure failure = {};
    // When the state cannot be allocated, xml_finish marks the failure as out of memory and gives
    // -1, so both cases share the handling below.
    rc = s ? xml_parse(data, size, s, root_rels_start, root_rels_end, nullptr, &failure)
           : xml_finish(-1, 1, &failure);
    package_release(a, data, size);
    // rc is 0 only if s was allocated, so the order of the two tests guards the null pointer.
    if (rc == 0 && s->found[0]) snprintf(out, out_size, "%s", s->found);
    free(s);
    if (rc == 0) return 0;
    // A syntax error ends in a warning and a return of 0 with the fallback name; running out of
    // memory, in the parse or while storing the warning, stops the load.
    if (failure.out_of_memory || load_warn_part(warnings, name, &failure, consequence) != 0) {
        error_set(err, ERROR_MEMORY, "Out of memory reading %s", name);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- relation lists

static int rel_push(RelPair **items, uint32_t *count, uint32_t *capacity, const char *id,
                    const char *target) {
    // Both copies and the room for them are secured before the list changes, so a failure leaves
    // items and count as they were and the list can still be freed.
    char *id_copy = text_copy(id);
    char *target_copy = text_copy(target);
    if (!id_copy || !target_copy ||
        array_reserve_one(items, *count, capacity, 4) != 0) {
        free(id_copy);
        free(target_copy);
        return -1;
    }
    (*items)[*count].id = id_copy;
    (*items)[*count].target = target_copy;
    (*count)++;
    return 0;
}

static void rel_pairs_free(RelPair *items, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        free(items[i].id);
        free(items[i].target);
    }
    free(items);
}

// Frees what the struct owns but not the struct itself, then zeroes it so that no freed pointer or
// old count stays behind.
void sheet_relations_free(SheetRelations *r) {
    rel_pairs_free(r->hyperlinks, r->hyperlink_count);
    rel_pairs_free(r->tables, r->table_count);
    free(r->drawing_target);
    free(r->comments_target);
    free(r->source_part);
    kept_rels_free(&r->kept);
    free(r->comments_vml);
    memset(r, 0, sizeof *r);
}

void drawing_relations_free(DrawingRelations *r) {
    rel_pairs_free(r->items, r->count);
    free(r->source_part);
    memset(r, 0, sizeof *r);
}

// ---------------------------------------------------------------- sheet relationships

struct SheetRelsState {
    SheetRelations *rels;
    // The expat handlers return nothing, so a failed allocation is noted here while the parse runs
    // on; xml_finish turns it into -1 at the end.
    int failed;
};

// Sorts each relationship by the end of its type. Hyperlinks and internal tables go to lists, the
// first internal drawing and comments to their single slots, and the rest to kept, including
// external tables and second drawings. The slash in each suffix matters: "/drawing" does not match
// "/vmlDrawing".
static void sheet_rels_start(void *user, const char *name, const char **attrs) {
    SheetRelsState *s = (SheetRelsState *)user;
    SheetRelations *r = s->rels;
    if (strcmp(xml_local_name(name), "Relationship") != 0) return;
    const char *id = xml_attr(attrs, "Id");
    const char *type = xml_attr(attrs, "Type");
    const char *target = xml_attr(attrs, "Target");
    if (!id || !type || !target) return;
    if (xml_ends_with(type, "/hyperlink")) {
        // Stored as written: an external address reaches the cell unchanged.
        if (rel_push(&r->hyperlinks, &r->hyperlink_count, &r->hyperlink_capacity, id, target))
            s->failed = 1;
        return;
    }
    if (xml_ends_with(type, "/table") && !xml_target_external(attrs)) {
        char part[PART_NAME_SIZE];
        package_resolve_target(r->source_part, target, part, sizeof part);
        if (rel_push(&r->tables, &r->table_count, &r->table_capacity, id, part)) s->failed = 1;
        return;
    }
    char **slot = nullptr;
    int external = xml_target_external(attrs);
    if (xml_ends_with(type, "/drawing"))
        slot = &r->drawing_target;
    else if (xml_ends_with(type, "/comments"))
        slot = &r->comments_target;
    char part[PART_NAME_SIZE];
    // An external target is an address, not a part name, so folding its slashes and dots would
    // damage it.
    if (external)
        snprintf(part, sizeof part, "%s", target);
    else
        package_resolve_target(r->source_part, target, part, sizeof part);
    // A slot already filled is left alone, and the later relationship falls through to kept.
    if (slot && !*slot && !external) {
        if (!(*slot = text_copy(part))) s->failed = 1;
        return;
    }
    if (kept_rels_add(&r->kept, id, type, part, external) != 0) s->failed = 1;
}

// With comments read, the first VML drawing is theirs: the writer makes it
// anew from the comments, so its relationship is not kept.
static int take_comments_vml(SheetRelations *r) {
    if (!r->comments_target) return 0;
    const KeptRel *vml = kept_rels_find_type(&r->kept, "/vmlDrawing");
    if (!vml || vml->external) return 0;
    if (!(r->comments_vml = text_copy(vml->target))) return -1;
    // The id belongs to the entry about to be removed, so the removal works from a copy.
    char *id = text_copy(vml->id);
    if (!id) return -1;
    kept_rels_remove(&r->kept, id);
    free(id);
    return 0;
}

// A Relationship element carries everything in its attributes, so the readers below have nothing
// to do at end tags.
static void no_end(void *, const char *) {}

// rels->source_part must be set beforehand, since internal targets resolve against it as they are
// read. On failure rels can be partly filled, and sheet_relations_free releases it.
int parse_sheet_rels(const char *data, size_t size, SheetRelations *rels, XmlFailure *failure) {
    SheetRelsState s = {rels, 0};
    int rc = xml_parse(data, size, &s, sheet_rels_start, no_end, nullptr, failure);
    // Has to wait for the end of the parse: relationships come in any order, so the VML drawing
    // can be listed before the comments.
    if (rc == 0 && !s.failed && take_comments_vml(rels) != 0) s.failed = 1;
    return xml_finish(rc, s.failed, failure);
}

// ---------------------------------------------------------------- any relationships

struct KeptRelsState {
    // Borrowed from the caller for the length of the parse.
    const char *source;
    KeptRels *rels;
    int failed;
};

static void kept_rels_start(void *user, const char *name, const char **attrs) {
    KeptRelsState *s = (KeptRelsState *)user;
    if (strcmp(xml_local_name(name), "Relationship") != 0) return;
    const char *id = xml_attr(attrs, "Id");
    const char *type = xml_attr(attrs, "Type");
    const char *target = xml_attr(attrs, "Target");
    if (!id || !type || !target) return;
    int external = xml_target_external(attrs);
    char part[PART_NAME_SIZE];
    if (external)
        snprintf(part, sizeof part, "%s", target);
    else
        package_resolve_target(s->source, target, part, sizeof part);
    if (kept_rels_add(s->rels, id, type, part, external) != 0) s->failed = 1;
}

int parse_kept_rels(const char *data, size_t size, const char *source_part, KeptRels *rels,
                    XmlFailure *failure) {
    KeptRelsState s = {source_part, rels, 0};
    int rc = xml_parse(data, size, &s, kept_rels_start, no_end, nullptr, failure);
    return xml_finish(rc, s.failed, failure);
}

// ---------------------------------------------------------------- drawing relationships

struct DrawingRelsState {
    DrawingRelations *rels;
    int failed;
};

static void drawing_rels_start(void *user, const char *name, const char **attrs) {
    DrawingRelsState *s = (DrawingRelsState *)user;
    DrawingRelations *r = s->rels;
    if (strcmp(xml_local_name(name), "Relationship") != 0) return;
    const char *id = xml_attr(attrs, "Id");
    const char *type = xml_attr(attrs, "Type");
    const char *target = xml_attr(attrs, "Target");
    // Unlike the sheet's reader, this one keeps nothing aside: external targets and types other
    // than image and chart are passed over.
    if (!id || !type || !target || xml_target_external(attrs)) return;
    if (!xml_ends_with(type, "/image") && !xml_ends_with(type, "/chart")) return;
    char part[PART_NAME_SIZE];
    package_resolve_target(r->source_part, target, part, sizeof part);
    if (rel_push(&r->items, &r->count, &r->capacity, id, part) != 0) s->failed = 1;
}

int parse_drawing_rels(const char *data, size_t size, DrawingRelations *rels,
                       XmlFailure *failure) {
    DrawingRelsState s = {rels, 0};
    int rc = xml_parse(data, size, &s, drawing_rels_start, no_end, nullptr, failure);
    return xml_finish(rc, s.failed, failure);
}
