// Colours, and copying and releasing the records of the style table: fonts,
// fills, borders and alignments. A copy is whole or not made at all.
#include <charconv>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "styles.h"
#include "support/mem.h"
#include "support/textbuf.h"

// Copies one optional text; -1 only when a present text cannot be copied.
static int copy_opt(char **dst, const char *src) {
    *dst = nullptr;
    if (!src) return 0;
    *dst = text_copy(src);
    return *dst ? 0 : -1;
}

// ---------------------------------------------------------------- colours

int color_equal(const ColorRecord *a, const ColorRecord *b) {
    return a->kind == b->kind && a->value == b->value && a->tint == b->tint;
}

// Up to eight digits to the end of the text or a ':'; six or fewer get an
// opaque alpha byte. Texts older callers stored unchecked (more digits,
// stray characters) get strtoul's reading, as they always have.
static const char *parse_argb(const char *text, uint32_t *out) {
    uint32_t v = 0;
    size_t n = 0;
    int d;
    while (n < 8 && (d = hex_digit(text[n])) >= 0) {
        v = (v << 4) | (uint32_t)d;
        n++;
    }
    if (text[n] != '\0' && text[n] != ':') {
        v = (uint32_t)strtoul(text, nullptr, 16);
        n = strcspn(text, ":");
    }
    *out = n <= 6 ? v | 0xFF000000u : v;
    return text + n;
}

static const char *parse_index(const char *text, uint32_t *out) {
    char *end;
    unsigned long v = strtoul(text, &end, 10);
    if (end == text || v > UINT32_MAX) return nullptr;
    *out = (uint32_t)v;
    return end;
}

int color_text_is_rgb(const char *text) {
    if (*text == '#') text++;
    if (!*text) return 0;
    for (; *text; text++)
        if (hex_digit(*text) < 0) return 0;
    return 1;
}

int color_from_text(const char *text, ColorRecord *out) {
    memset(out, 0, sizeof *out);
    if (!text || !text[0]) return 0;
    // Plain hexadecimal digits are what nearly every colour is, and this
    // runs for every styled cell: they are read before the other forms are
    // looked for ("auto" starts with a digit too, so a stop short of the
    // end falls through to them).
    {
        uint32_t v = 0;
        size_t n = 0;
        int d;
        const char *p = text[0] == '#' ? text + 1 : text;
        while (n < 8 && (d = hex_digit(p[n])) >= 0) {
            v = (v << 4) | (uint32_t)d;
            n++;
        }
        if (n && p[n] == '\0') {
            out->kind = COLOR_RGB;
            out->value = n <= 6 ? v | 0xFF000000u : v;
            return 0;
        }
    }
    ColorRecord c = {};
    const char *rest;
    if (strncmp(text, "theme:", 6) == 0) {
        c.kind = COLOR_THEME;
        rest = parse_index(text + 6, &c.value);
    } else if (strncmp(text, "indexed:", 8) == 0) {
        c.kind = COLOR_INDEXED;
        rest = parse_index(text + 8, &c.value);
    } else if (strncmp(text, "auto", 4) == 0 && (text[4] == '\0' || text[4] == ':')) {
        c.kind = COLOR_AUTO;
        rest = text + 4;
    } else {
        c.kind = COLOR_RGB;
        if (strncmp(text, "rgb:", 4) == 0) text += 4;
        else if (*text == '#') text++;
        rest = parse_argb(text, &c.value);
    }
    if (!rest) return -1;
    if (*rest == ':') {
        char *end;
        c.tint = strtod(rest + 1, &end);
        if (end == rest + 1 || *end != '\0' || !isfinite(c.tint)) return -1;
    } else if (*rest != '\0') {
        return -1;
    }
    *out = c;
    return 0;
}

void color_to_text(const ColorRecord *c, char *out) {
    out[0] = '\0';
    int n = 0;
    switch (c->kind) {
    case COLOR_NONE: return;
    case COLOR_RGB:
        n = snprintf(out, COLOR_TEXT_SIZE, c->tint != 0 ? "rgb:%08X" : "%08X", (unsigned)c->value);
        break;
    case COLOR_THEME: n = snprintf(out, COLOR_TEXT_SIZE, "theme:%u", (unsigned)c->value); break;
    case COLOR_INDEXED: n = snprintf(out, COLOR_TEXT_SIZE, "indexed:%u", (unsigned)c->value); break;
    case COLOR_AUTO: n = snprintf(out, COLOR_TEXT_SIZE, "auto"); break;
    default: return;
    }
    if (c->tint == 0 || n < 0 || (size_t)n + 2 >= COLOR_TEXT_SIZE) return;
    // The shortest digits that read back as the same double, so a tint
    // written by another program is written back as it was.
    out[n++] = ':';
    std::to_chars_result r = std::to_chars(out + n, out + COLOR_TEXT_SIZE - 1, c->tint);
    *(r.ec == std::errc() ? r.ptr : out + n - 1) = '\0';
}

// ---------------------------------------------------------------- records

int font_record_copy(FontRecord *dst, const FontRecord *src) {
    FontRecord r = *src;
    r.kept = nullptr;
    if (copy_opt(&r.name, src->name) < 0 || copy_opt(&r.kept, src->kept) < 0) {
        free(r.name);
        memset(dst, 0, sizeof *dst);
        return -1;
    }
    *dst = r;
    return 0;
}

int fill_record_copy(FillRecord *dst, const FillRecord *src) {
    FillRecord r = *src;
    r.gradient = r.kept = nullptr;
    if (copy_opt(&r.pattern_type, src->pattern_type) < 0 ||
        copy_opt(&r.gradient, src->gradient) < 0 || copy_opt(&r.kept, src->kept) < 0) {
        free(r.pattern_type);
        free(r.gradient);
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
    free(r->kept);
    memset(r, 0, sizeof *r);
}

void fill_record_release(FillRecord *r) {
    if (!r) return;
    free(r->pattern_type);
    free(r->gradient);
    free(r->kept);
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
