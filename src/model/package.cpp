// Kept parts and relationships, and the record of drops.
#include "package.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "support/mem.h"
#include "workbook.h"

// Stores relationships, whole parts and drop notes in growable arrays that own their strings.
// Relationship lists are searched from front to back, while parts also have a hash index from
// case-folded name to array position, so adding or removing a part must keep array and index in
// step. A relationship leads to a part only through its target name, which is how the reachability
// walk gets from one part to the next. Additions copy their texts and reserve room before a count
// changes, so running out of memory leaves the stored entries as they were. The find and add
// functions return pointers into the arrays, which a later addition or removal can make stale.
static constexpr uint32_t FIRST_RELS = 4;
static constexpr uint32_t FIRST_PARTS = 8;
static constexpr uint32_t FIRST_DROPS = 4;

// ---------------------------------------------------------------- relationships

static void kept_rel_release(KeptRel *r) {
    free(r->id);
    free(r->type);
    free(r->target);
}

int kept_rels_add(KeptRels *rels, const char *id, const char *type, const char *target,
                  int external) {
    KeptRel r = {text_copy(id), text_copy(type), text_copy(target), (uint8_t)(external != 0)};
    // A null copy counts as failure only where there was a text to copy, so a relationship without
    // an id or type can still be added. Room is reserved last, and until count grows the list
    // reads as before.
    if ((id && !r.id) || (type && !r.type) || (target && !r.target) ||
        array_reserve_one(&rels->items, rels->count, &rels->capacity, FIRST_RELS) < 0) {
        kept_rel_release(&r);
        return -1;
    }
    rels->items[rels->count++] = r;
    return 0;
}

const KeptRel *kept_rels_find(const KeptRels *rels, const char *id) {
    if (!id) return nullptr;
    for (uint32_t i = 0; i < rels->count; i++)
        if (rels->items[i].id && strcmp(rels->items[i].id, id) == 0) return &rels->items[i];
    return nullptr;
}

const KeptRel *kept_rels_find_type(const KeptRels *rels, const char *suffix) {
    size_t m = strlen(suffix);
    for (uint32_t i = 0; i < rels->count; i++) {
        const char *t = rels->items[i].type;
        size_t n = t ? strlen(t) : 0;
        // The length test keeps the comparison from starting before the text. Only the end counts:
        // the suffix "/chart" does not match a type ending in "/chartsheet".
        if (n >= m && memcmp(t + n - m, suffix, m) == 0) return &rels->items[i];
    }
    return nullptr;
}

void kept_rels_remove(KeptRels *rels, const char *id) {
    if (!id) return;
    for (uint32_t i = 0; i < rels->count; i++) {
        if (!rels->items[i].id || strcmp(rels->items[i].id, id) != 0) continue;
        kept_rel_release(&rels->items[i]);
        // Closes the gap so the remaining relationships keep their order, which decides which one
        // kept_rels_find_type meets first.
        memmove(&rels->items[i], &rels->items[i + 1],
                (size_t)(rels->count - i - 1) * sizeof(KeptRel));
        rels->count--;
        return;
    }
}

void kept_rels_free(KeptRels *rels) {
    for (uint32_t i = 0; i < rels->count; i++) kept_rel_release(&rels->items[i]);
    free(rels->items);
    memset(rels, 0, sizeof *rels);
}

int kept_rels_copy(KeptRels *dst, const KeptRels *src) {
    // Overwrites dst without freeing it, so a list that still held entries would leak them.
    memset(dst, 0, sizeof *dst);
    for (uint32_t i = 0; i < src->count; i++) {
        const KeptRel *r = &src->items[i];
        if (kept_rels_add(dst, r->id, r->type, r->target, r->external) < 0) {
            kept_rels_free(dst);
            return -1;
        }
    }
    return 0;
}

// n when id is "rId<n>" with n written in digits only, else -1. A writer
// writes the number plainly, so "rId01" can never be one of its ids.
static int64_t rid_number(const char *id) {
    if (!id || strncmp(id, "rId", 3) != 0 || id[3] < '0' || id[3] > '9') return -1;
    if (id[3] == '0' && id[4]) return -1;
    int64_t n = 0;
    for (const char *p = id + 3; *p; p++) {
        if (*p < '0' || *p > '9') return -1;
        n = n * 10 + (*p - '0');
        // Checked after each digit, so n is at most UINT32_MAX before the next multiplication by
        // ten and the 64-bit value cannot overflow. A larger number could not equal a writer's
        // 32-bit one anyway.
        if (n > UINT32_MAX) return -1;
    }
    return n;
}

// Tries each number in turn against the whole list. With rId1, rId2 and rId4 kept and from 1, the
// result is 3; the next call must start from 4, since the number handed out is not recorded here.
uint32_t kept_rels_next_free(const KeptRels *rels, uint32_t from) {
    if (!rels) return from;
    for (uint32_t n = from;; n++) {
        bool held = false;
        for (uint32_t i = 0; i < rels->count && !held; i++)
            held = rid_number(rels->items[i].id) == (int64_t)n;
        // The second test ends the loop at the largest number, where n++ would wrap to 0.
        if (!held || n == UINT32_MAX) return n;
    }
}

// One pass is enough in whatever order the ids come, since n only rises past the ids it meets.
// With rId1, rId2 and rId4 kept and from 1, n goes 2, 3, 5, so the gap at 3 is not used.
uint32_t kept_rels_free_run(const KeptRels *rels, uint32_t from) {
    uint32_t n = from;
    for (uint32_t i = 0; rels && i < rels->count; i++) {
        int64_t k = rid_number(rels->items[i].id);
        if (k >= (int64_t)n && k < UINT32_MAX) n = (uint32_t)k + 1;
    }
    return n;
}

// ---------------------------------------------------------------- parts

static uint32_t name_hash(const char *name) {
    uint32_t h = 2166136261u;
    for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
        unsigned char c = *p >= 'A' && *p <= 'Z' ? (unsigned char)(*p + 32) : *p;
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

static int name_equal(const char *a, const char *b) {
    for (;; a++, b++) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x + 32);
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y + 32);
        if (x != y) return 0;
        if (!x) return 1;
    }
}

// Leaves the freed pointers in place, so the caller must clear, overwrite or discard the slot at
// once.
static void kept_part_release(KeptPart *p) {
    free(p->name);
    free(p->content_type);
    free(p->data);
    free(p->rels_data);
    kept_rels_free(&p->rels);
}

KeptPart *kept_part_find(const KeptPackage *pkg, const char *name) {
    if (!name) return nullptr;
    // The index stores positions, not names, so each candidate is compared through the parts
    // array. This works only while every stored position is current.
    const uint32_t *at = pkg->index.find(name_hash(name), [&](uint32_t i) {
        return name_equal(pkg->parts[i].name, name);
    });
    return at ? &pkg->parts[*at] : nullptr;
}

// Everything that can fail comes before the old part is touched. The copies are also made before
// its release, so name and content_type may point into the part being replaced.
KeptPart *kept_part_add(KeptPackage *pkg, const char *name, const char *content_type,
                        char *data, size_t size) {
    if (!name) {
        free(data);
        return nullptr;
    }
    char *name_copy = text_copy(name);
    char *type_copy = content_type ? text_copy(content_type) : nullptr;
    KeptPart *old = kept_part_find(pkg, name);
    int ok = name_copy && (!content_type || type_copy);
    if (ok && !old)
        ok = array_reserve_one(&pkg->parts, pkg->count, &pkg->capacity, FIRST_PARTS) == 0 &&
             pkg->index.reserve(1) == 0;
    if (!ok) {
        free(name_copy);
        free(type_copy);
        free(data);
        return nullptr;
    }
    KeptPart *p = old;
    if (p) {
        // The replacement keeps its position, and its name hashes the same because the two differ
        // at most in case, so the index needs no change.
        kept_part_release(p);
    } else {
        p = &pkg->parts[pkg->count];
        pkg->index.insert(name_hash(name), pkg->count);  // room reserved above
        pkg->count++;
    }
    memset(p, 0, sizeof *p);
    p->name = name_copy;
    p->content_type = type_copy;
    p->data = data;
    p->size = size;
    return p;
}

void kept_part_remove(KeptPackage *pkg, const char *name) {
    KeptPart *p = kept_part_find(pkg, name);
    if (!p) return;
    uint32_t at = (uint32_t)(p - pkg->parts);
    kept_part_release(p);
    // Closing the gap keeps the parts in order but shifts later ones, so pointers to them now show
    // a different part.
    memmove(&pkg->parts[at], &pkg->parts[at + 1],
            (size_t)(pkg->count - at - 1) * sizeof(KeptPart));
    pkg->count--;
    // Positions after it moved down: the table is rebuilt in place, which
    // needs no memory since it holds one value fewer than before.
    pkg->index.clear();
    for (uint32_t i = 0; i < pkg->count; i++) pkg->index.insert(name_hash(pkg->parts[i].name), i);
}

void kept_package_free(KeptPackage *pkg) {
    for (uint32_t i = 0; i < pkg->count; i++) kept_part_release(&pkg->parts[i]);
    free(pkg->parts);
    hash_table_free(&pkg->index);
    kept_rels_free(&pkg->root_rels);
    kept_rels_free(&pkg->workbook_rels);
    for (uint32_t i = 0; i < pkg->default_count; i++) {
        free(pkg->defaults[i].extension);
        free(pkg->defaults[i].content_type);
    }
    free(pkg->defaults);
    for (uint32_t i = 0; i < pkg->other_sheet_count; i++) {
        free(pkg->other_sheets[i].name);
        free(pkg->other_sheets[i].rel_id);
        free(pkg->other_sheets[i].sheet_id);
        free(pkg->other_sheets[i].names);
    }
    free(pkg->other_sheets);
    for (uint32_t i = 0; i < KEPT_WB_SLOT_COUNT; i++) free(pkg->workbook_slots[i]);
    // Runs one past the child count because the array has an extra first slot for children that
    // come before every known one.
    for (uint32_t i = 0; i <= WORKBOOK_CHILD_COUNT; i++) free(pkg->workbook_after[i]);
    free(pkg->workbook_root_attrs);
    free(pkg->workbook_content_type);
    memset(pkg, 0, sizeof *pkg);
}

void kept_reach(const KeptPackage *pkg, const KeptRels *rels, uint8_t *reached) {
    // Depth first without recursion: a hostile chain of parts is as long as
    // the package is large. A part is pushed once, so the stack never holds
    // more than all of them; without room for it, the walk goes no deeper
    // than the first level.
    uint32_t *stack = pkg->count ? (uint32_t *)malloc(pkg->count * sizeof *stack) : nullptr;
    uint32_t depth = 0;
    const KeptRels *list = rels;
    for (;;) {
        for (uint32_t i = 0; i < list->count; i++) {
            const KeptRel *r = &list->items[i];
            const KeptPart *p = r->external ? nullptr : kept_part_find(pkg, r->target);
            if (!p) continue;
            uint32_t at = (uint32_t)(p - pkg->parts);
            // Flags already set are not followed again, which ends cycles and lets a caller
            // collect several relationship lists in one array.
            if (reached[at]) continue;
            reached[at] = 1;
            if (stack) stack[depth++] = at;
        }
        if (!depth) break;
        list = &pkg->parts[stack[--depth]].rels;
    }
    free(stack);
}

// ---------------------------------------------------------------- drops

int workbook_note_drop(WorkbookModel *wb, const char *kind, const char *fmt, ...) {
    DropList *d = &wb->drops;
    // A known kind returns before the message is formatted, so the first message stays. The count
    // stops at UINT32_MAX instead of wrapping to 0.
    for (uint32_t i = 0; i < d->count; i++) {
        if (strcmp(d->items[i].kind, kind) == 0) {
            if (d->items[i].count < UINT32_MAX) d->items[i].count++;
            return 0;
        }
    }
    char message[512];
    va_list ap;
    va_start(ap, fmt);
    // Longer messages are cut to 511 bytes plus the terminator.
    vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    DropNote n = {text_copy(kind), text_copy(message), 1};
    if (!n.kind || !n.message ||
        array_reserve_one(&d->items, d->count, &d->capacity, FIRST_DROPS) < 0) {
        free(n.kind);
        free(n.message);
        return -1;
    }
    d->items[d->count++] = n;
    return 0;
}

void drop_list_clear(DropList *drops) {
    for (uint32_t i = 0; i < drops->count; i++) {
        free(drops->items[i].kind);
        free(drops->items[i].message);
    }
    free(drops->items);
    memset(drops, 0, sizeof *drops);
}
