// Copying and releasing the records of the style table: fonts, fills,
// borders and alignments. A copy is whole or not made at all.
#include <stdlib.h>
#include <string.h>

#include "styles.h"
#include "support/mem.h"

// Copies one optional text; -1 only when a present text cannot be copied.
static int copy_opt(char **dst, const char *src) {
    *dst = nullptr;
    if (!src) return 0;
    *dst = text_copy(src);
    return *dst ? 0 : -1;
}

int font_record_copy(FontRecord *dst, const FontRecord *src) {
    FontRecord r = *src;
    if (copy_opt(&r.name, src->name) < 0) {
        memset(dst, 0, sizeof *dst);
        return -1;
    }
    *dst = r;
    return 0;
}

int fill_record_copy(FillRecord *dst, const FillRecord *src) {
    FillRecord r = *src;
    if (copy_opt(&r.pattern_type, src->pattern_type) < 0) {
        memset(dst, 0, sizeof *dst);
        return -1;
    }
    *dst = r;
    return 0;
}

int border_record_copy(BorderRecord *dst, const BorderRecord *src) {
    BorderRecord r = *src;
    for (int i = 0; i < BORDER_SIDES; i++) r.sides[i].style = nullptr;
    for (int i = 0; i < BORDER_SIDES; i++) {
        if (copy_opt(&r.sides[i].style, src->sides[i].style) < 0) {
            border_record_release(&r);
            memset(dst, 0, sizeof *dst);
            return -1;
        }
    }
    *dst = r;
    return 0;
}

int alignment_record_copy(AlignmentRecord *dst, const AlignmentRecord *src) {
    AlignmentRecord r = *src;
    r.horizontal = r.vertical = nullptr;
    if (copy_opt(&r.horizontal, src->horizontal) < 0 ||
        copy_opt(&r.vertical, src->vertical) < 0) {
        alignment_record_release(&r);
        memset(dst, 0, sizeof *dst);
        return -1;
    }
    *dst = r;
    return 0;
}

void font_record_release(FontRecord *r) {
    if (!r) return;
    free(r->name);
    memset(r, 0, sizeof *r);
}

void fill_record_release(FillRecord *r) {
    if (!r) return;
    free(r->pattern_type);
    memset(r, 0, sizeof *r);
}

void border_record_release(BorderRecord *r) {
    if (!r) return;
    for (int i = 0; i < BORDER_SIDES; i++) free(r->sides[i].style);
    memset(r, 0, sizeof *r);
}

void alignment_record_release(AlignmentRecord *r) {
    if (!r) return;
    free(r->horizontal);
    free(r->vertical);
    memset(r, 0, sizeof *r);
}
