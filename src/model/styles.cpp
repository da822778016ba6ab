// The workbook's style table. Every operation here reports no error: on
// exhausted memory a find-or-add or add returns 0 (the default entry) and
// the table is left exactly as it was.
#include "styles.h"

#include <atomic>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "support/hash_table.h"
#include "support/mem.h"

// Style ids are 16 bits in cells, so cell formats beyond this cannot be used.
static const uint32_t MAX_STYLE_IDS = 65536;
static const char GENERAL_CODE[] = "General";
static const char DEFAULT_DATE_CODE[] = "YYYY-MM-DD";

// ---------------------------------------------------------------------------
// Record helpers

static int text_equal(const char *a, const char *b) {
    if (a == b) return 1;
    if (!a || !b) return 0;
    return strcmp(a, b) == 0;
}

// Copies one optional text; -1 only when a present text cannot be copied.
static int copy_opt(char **dst, const char *src) {
    *dst = nullptr;
    if (!src) return 0;
    *dst = text_copy(src);
    return *dst ? 0 : -1;
}

static int font_equal(const FontRecord *a, const FontRecord *b) {
    return text_equal(a->name, b->name) && a->size == b->size && a->bold == b->bold &&
           a->italic == b->italic && a->underline == b->underline &&
           color_equal(&a->color, &b->color) && a->strike == b->strike &&
           a->vert_align == b->vert_align && a->has_family == b->has_family &&
           (!a->has_family || a->family == b->family) && a->has_charset == b->has_charset &&
           (!a->has_charset || a->charset == b->charset) && a->scheme == b->scheme &&
           a->outline == b->outline && a->shadow == b->shadow && a->condense == b->condense &&
           a->extend == b->extend;
}

static int fill_equal(const FillRecord *a, const FillRecord *b) {
    return text_equal(a->pattern_type, b->pattern_type) &&
           color_equal(&a->fg_color, &b->fg_color) && color_equal(&a->bg_color, &b->bg_color) &&
           text_equal(a->gradient, b->gradient);
}

static int border_equal(const BorderRecord *a, const BorderRecord *b) {
    for (int i = 0; i < BORDER_SIDES; i++) {
        const BorderSide *x = &a->sides[i], *y = &b->sides[i];
        if (!text_equal(x->style, y->style) || !color_equal(&x->color, &y->color)) return 0;
    }
    return a->diagonal_up == b->diagonal_up && a->diagonal_down == b->diagonal_down &&
           a->outline == b->outline;
}

static int extras_equal(const XfExtras *a, const XfExtras *b) {
    for (int i = 0; i < XF_APPLY_KINDS; i++)
        if (a->apply[i] != b->apply[i]) return 0;
    return a->style_xf == b->style_xf && a->locked == b->locked && a->hidden == b->hidden &&
           a->quote_prefix == b->quote_prefix && a->pivot_button == b->pivot_button;
}

// A request without an alignment matches a format whose alignment is all
// zero, so both cases compare against an alignment record.
static int alignment_equal(const AlignmentRecord *a, const AlignmentRecord *b) {
    return text_equal(a->horizontal, b->horizontal) && text_equal(a->vertical, b->vertical) &&
           a->wrap_text == b->wrap_text && a->indent == b->indent &&
           a->text_rotation == b->text_rotation && a->shrink_to_fit == b->shrink_to_fit &&
           a->relative_indent == b->relative_indent &&
           a->justify_last_line == b->justify_last_line && a->reading_order == b->reading_order;
}

static uint8_t alignment_present(const AlignmentRecord *a) {
    return (a->horizontal || a->vertical || a->wrap_text || a->shrink_to_fit || a->indent ||
            a->text_rotation || a->relative_indent || a->justify_last_line || a->reading_order)
               ? 1
               : 0;
}

struct XfKey {
    const char *code;
    int32_t font_id, fill_id, border_id;
    const AlignmentRecord *alignment;
    const XfExtras *extras;
};

// Formats made for a number-format id whose code is unknown carry no code and
// that id in the record; formats read from a file carry no code and id 0.
static int xf_matches_id(const XfRecord *x, uint32_t numfmt_id, const XfKey *k) {
    return !x->code && numfmt_id != 0 && x->numfmt_id == numfmt_id && x->font_id == k->font_id &&
           x->fill_id == k->fill_id && x->border_id == k->border_id &&
           alignment_equal(&x->alignment, k->alignment) && extras_equal(&x->extras, k->extras);
}

static int xf_matches(const XfRecord *x, const XfKey *k) {
    return x->code && x->font_id == k->font_id && x->fill_id == k->fill_id &&
           x->border_id == k->border_id && text_equal(x->code, k->code) &&
           alignment_equal(&x->alignment, k->alignment) && extras_equal(&x->extras, k->extras);
}

// ---------------------------------------------------------------------------
// Hash index. Each set maps a key to the first entry (in index order) that
// holds it, which keeps the first-match rule of a linear search while making
// repeated styling cost O(1). Entries appended by the reader are picked up
// lazily: `covered` says how many entries of the array have been inserted.
// When a set cannot be allocated, lookups fall back to the linear search.

static const uint32_t EMPTY_SLOT = UINT32_MAX;

struct IndexSet {
    HashTable<uint32_t> table;  // entry index by the hash of its key
    uint32_t covered;
};

// Two entries (index + 1; 0 is none), the latest first. An entry found
// was the first to hold its key when it was found; later entries come after
// it, so it stays the first while entries are only appended.
struct Recent {
    uint32_t slot[2];
};

template <typename Eq>
static uint32_t recent_find(const Recent *r, uint32_t count, Eq eq) {
    for (uint32_t s : r->slot)
        if (s && s - 1 < count && eq(s - 1)) return s - 1;
    return UINT32_MAX;
}

static void recent_remember(Recent *r, uint32_t index) {
    if (r->slot[0] == index + 1) return;
    r->slot[1] = r->slot[0];
    r->slot[0] = index + 1;
}

struct StyleHashIndex {
    IndexSet fonts, fills, borders;
    IndexSet xfs;          // full cell-format key
    IndexSet xf_codes;     // code only, for the number-format setter
    IndexSet xf_ids;       // formats kept by number-format id alone (no code)
    IndexSet numfmt_codes; // custom format codes
    // Custom format ids, kept current by every operation that adds a number
    // format so that the read-only code look-up can use it without changing
    // anything (sheets are parsed in parallel while the table is only read).
    IndexSet numfmt_ids;
    uint32_t numfmt_max_covered;
    uint32_t numfmt_max_id;
    uint8_t numfmt_any;
    // The entries the last look-ups found, tried before the key is hashed:
    // styling cell after cell asks for the same few again and again.
    struct Recent recent_fonts, recent_fills, recent_borders, recent_xfs;
};

// One step per word: styling a cell hashes a format key on every assignment,
// so a byte-at-a-time hash of the ids and alignment fields cost more than
// the rest of the look-up. The shift folds each step's high bits back down,
// where the next multiplication carries them up again.
static uint64_t mix_u64(uint64_t h, uint64_t v) {
    h = (h ^ v) * 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 29);
}

static uint64_t mix_u32(uint64_t h, uint32_t v) { return mix_u64(h, v); }

// Eight bytes a step; the length goes in last so "a" and "a\0..." differ and
// a null text (no value) differs from every text, the empty one included.
static uint64_t mix_text(uint64_t h, const char *s) {
    if (!s) return mix_u64(h, UINT64_MAX);
    size_t n = strlen(s);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, s + i, 8);
        h = mix_u64(h, w);
    }
    if (i < n) {
        uint64_t w = 0;
        memcpy(&w, s + i, n - i);
        h = mix_u64(h, w);
    }
    return mix_u64(h, (uint64_t)n);
}

static uint32_t finish_hash(uint64_t h) {
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 32;
    return (uint32_t)h;
}

static const uint64_t HASH_SEED = 14695981039346656037ULL;

// The tint goes in by its bits, 0 and -0 alike (they compare equal).
static uint64_t mix_color(uint64_t h, const ColorRecord *c) {
    uint64_t tint_bits = 0;
    if (c->tint != 0.0) memcpy(&tint_bits, &c->tint, sizeof tint_bits);
    h = mix_u64(h, ((uint64_t)c->kind << 32) | c->value);
    return c->tint != 0.0 ? mix_u64(h, tint_bits) : h;
}

// Fields the file alone sets (family, scheme, ...) are left to the
// comparison: fonts that differ only there are rare.
static uint32_t hash_font(const FontRecord *r) {
    uint64_t h = mix_text(HASH_SEED, r->name);
    uint32_t size_bits = 0;
    if (r->size != 0.0f) memcpy(&size_bits, &r->size, sizeof size_bits);  // 0 == -0
    h = mix_u32(h, size_bits);
    h = mix_color(h, &r->color);
    h = mix_u32(h, (uint32_t)r->bold | ((uint32_t)r->italic << 8) | ((uint32_t)r->underline << 16) |
                       ((uint32_t)r->strike << 24) | ((uint32_t)r->vert_align << 28));
    return finish_hash(h);
}

static uint32_t hash_fill(const FillRecord *r) {
    uint64_t h = mix_text(HASH_SEED, r->pattern_type);
    h = mix_color(h, &r->fg_color);
    h = mix_color(h, &r->bg_color);
    if (r->gradient) h = mix_text(h, r->gradient);
    return finish_hash(h);
}

static uint32_t hash_border(const BorderRecord *r) {
    uint64_t h = HASH_SEED;
    for (int i = 0; i < BORDER_SIDES; i++) {
        h = mix_text(h, r->sides[i].style);
        h = mix_color(h, &r->sides[i].color);
    }
    h = mix_u32(h, (uint32_t)r->diagonal_up | ((uint32_t)r->diagonal_down << 8) |
                       ((uint32_t)r->outline << 16));
    return finish_hash(h);
}

static uint32_t hash_code(const char *code) { return finish_hash(mix_text(HASH_SEED, code)); }

static uint32_t hash_xf(const XfKey *k) {
    uint64_t h = mix_text(HASH_SEED, k->code);
    h = mix_u32(h, (uint32_t)k->font_id);
    h = mix_u32(h, (uint32_t)k->fill_id);
    h = mix_u32(h, (uint32_t)k->border_id);
    const AlignmentRecord *a = k->alignment;
    h = mix_text(h, a->horizontal);
    h = mix_text(h, a->vertical);
    h = mix_u32(h, (uint32_t)a->indent);
    h = mix_u32(h, (uint32_t)a->text_rotation);
    h = mix_u32(h, (uint32_t)a->wrap_text | ((uint32_t)a->shrink_to_fit << 8));
    h = mix_u32(h, (uint32_t)k->extras->style_xf);
    h = mix_u32(h, (uint32_t)k->extras->locked | ((uint32_t)k->extras->hidden << 8));
    return finish_hash(h);
}

static uint32_t hash_xf_id(uint32_t numfmt_id, const XfKey *k) {
    return hash_xf(k) ^ finish_hash(mix_u32(HASH_SEED, numfmt_id));
}

static void set_free(IndexSet *s) {
    hash_table_free(&s->table);
    s->covered = 0;
}

// `eq(index)` tells whether the entry at index holds the key whose hash is
// h. Returns the entry index or EMPTY_SLOT.
template <typename Eq>
static uint32_t set_probe(const IndexSet *s, uint32_t h, Eq eq) {
    const uint32_t *found = s->table.find(h, eq);
    return found ? *found : EMPTY_SLOT;
}

// Inserts entry `index` unless an earlier equal entry is already there.
// -1 when the set cannot grow; the set then has to be rebuilt.
template <typename Eq>
static int set_insert(IndexSet *s, uint32_t h, uint32_t index, Eq eq) {
    bool added;
    return s->table.find_or_insert(h, eq, index, &added) ? 0 : -1;
}

static StyleHashIndex *hash_index(StyleTable *t) {
    if (!t->hash) t->hash = (StyleHashIndex *)calloc(1, sizeof(StyleHashIndex));
    return t->hash;
}

// Brings a set up to `count` entries; `insert(i)` adds entry i and returns
// -1 on exhausted memory. Returns 0 when the set is usable.
template <typename Insert>
static int set_sync(IndexSet *s, uint32_t count, Insert insert) {
    if (s->covered > count) set_free(s);
    while (s->covered < count) {
        if (insert(s->covered) < 0) {
            set_free(s);
            return -1;
        }
        s->covered++;
    }
    if (!s->table.slot_count && s->table.reserve(1) < 0) return -1;
    return 0;
}

static IndexSet *font_set(StyleTable *t) {
    StyleHashIndex *x = hash_index(t);
    if (!x) return nullptr;
    IndexSet *s = &x->fonts;
    int rc = set_sync(s, t->font_count, [&](uint32_t i) {
        const FontRecord *r = &t->fonts[i];
        if (r->size != r->size) return 0;  // a NaN size never matches
        return set_insert(s, hash_font(r), i,
                          [&](uint32_t j) { return font_equal(&t->fonts[j], r); });
    });
    return rc < 0 ? nullptr : s;
}

static IndexSet *fill_set(StyleTable *t) {
    StyleHashIndex *x = hash_index(t);
    if (!x) return nullptr;
    IndexSet *s = &x->fills;
    int rc = set_sync(s, t->fill_count, [&](uint32_t i) {
        const FillRecord *r = &t->fills[i];
        return set_insert(s, hash_fill(r), i,
                          [&](uint32_t j) { return fill_equal(&t->fills[j], r); });
    });
    return rc < 0 ? nullptr : s;
}

static IndexSet *border_set(StyleTable *t) {
    StyleHashIndex *x = hash_index(t);
    if (!x) return nullptr;
    IndexSet *s = &x->borders;
    int rc = set_sync(s, t->border_count, [&](uint32_t i) {
        const BorderRecord *r = &t->borders[i];
        return set_insert(s, hash_border(r), i,
                          [&](uint32_t j) { return border_equal(&t->borders[j], r); });
    });
    return rc < 0 ? nullptr : s;
}

static IndexSet *xf_set(StyleTable *t) {
    StyleHashIndex *x = hash_index(t);
    if (!x) return nullptr;
    IndexSet *s = &x->xfs;
    int rc = set_sync(s, t->xf_count, [&](uint32_t i) {
        const XfRecord *r = &t->xfs[i];
        if (!r->code) return 0;  // formats read from a file never match
        XfKey k = {r->code, r->font_id, r->fill_id, r->border_id, &r->alignment, &r->extras};
        return set_insert(s, hash_xf(&k), i,
                          [&](uint32_t j) { return xf_matches(&t->xfs[j], &k); });
    });
    return rc < 0 ? nullptr : s;
}

static IndexSet *xf_id_set(StyleTable *t) {
    StyleHashIndex *x = hash_index(t);
    if (!x) return nullptr;
    IndexSet *s = &x->xf_ids;
    int rc = set_sync(s, t->xf_count, [&](uint32_t i) {
        const XfRecord *r = &t->xfs[i];
        if (r->code || r->numfmt_id == 0) return 0;
        XfKey k = {nullptr, r->font_id, r->fill_id, r->border_id, &r->alignment, &r->extras};
        uint32_t id = r->numfmt_id;
        return set_insert(s, hash_xf_id(id, &k), i,
                          [&](uint32_t j) { return xf_matches_id(&t->xfs[j], id, &k); });
    });
    return rc < 0 ? nullptr : s;
}

static IndexSet *xf_code_set(StyleTable *t) {
    StyleHashIndex *x = hash_index(t);
    if (!x) return nullptr;
    IndexSet *s = &x->xf_codes;
    int rc = set_sync(s, t->xf_count, [&](uint32_t i) {
        const char *code = t->xfs[i].code;
        if (!code) return 0;
        return set_insert(s, hash_code(code), i,
                          [&](uint32_t j) { return text_equal(t->xfs[j].code, code); });
    });
    return rc < 0 ? nullptr : s;
}

static IndexSet *numfmt_code_set(StyleTable *t) {
    StyleHashIndex *x = hash_index(t);
    if (!x) return nullptr;
    IndexSet *s = &x->numfmt_codes;
    int rc = set_sync(s, t->numfmt_count, [&](uint32_t i) {
        const char *code = t->numfmts[i].code;
        if (!code) return 0;
        return set_insert(s, hash_code(code), i,
                          [&](uint32_t j) { return text_equal(t->numfmts[j].code, code); });
    });
    return rc < 0 ? nullptr : s;
}

static uint32_t hash_id(uint32_t id) { return finish_hash(mix_u32(HASH_SEED, id)); }

static void sync_numfmt_ids(StyleTable *t) {
    StyleHashIndex *x = hash_index(t);
    if (!x) return;
    IndexSet *s = &x->numfmt_ids;
    set_sync(s, t->numfmt_count, [&](uint32_t i) {
        uint32_t id = t->numfmts[i].id;
        return set_insert(s, hash_id(id), i, [&](uint32_t j) { return t->numfmts[j].id == id; });
    });
}

// Entries are only ever appended to the table, except that style_set_xf may
// rewrite the ids and alignment of an existing cell format: the full-key set
// is dropped then and rebuilt on the next lookup.
static void hash_forget_xfs(StyleTable *t) {
    if (!t->hash) return;
    set_free(&t->hash->xfs);
    set_free(&t->hash->xf_ids);
    t->hash->recent_xfs = Recent{};
}

// The look-up of one kind of entry: the recent ones, then the hash set, then
// (without memory for the set) every entry.
template <typename Eq, typename Hash>
static uint32_t find_entry(StyleTable *t, Recent StyleHashIndex::*recent, IndexSet *(*set)(StyleTable *),
                           uint32_t count, Eq eq, Hash hash) {
    if (t->hash) {
        uint32_t i = recent_find(&(t->hash->*recent), count, eq);
        if (i != EMPTY_SLOT) return i;
    }
    uint32_t found = EMPTY_SLOT;
    if (IndexSet *s = set(t)) {
        found = set_probe(s, hash(), eq);
    } else {
        for (uint32_t i = 0; i < count && found == EMPTY_SLOT; i++)
            if (eq(i)) found = i;
    }
    if (found != EMPTY_SLOT && t->hash) recent_remember(&(t->hash->*recent), found);
    return found;
}

static uint32_t find_font(StyleTable *t, const FontRecord *r) {
    if (r->size != r->size) return EMPTY_SLOT;
    return find_entry(
        t, &StyleHashIndex::recent_fonts, font_set, t->font_count,
        [&](uint32_t j) { return font_equal(&t->fonts[j], r); }, [&] { return hash_font(r); });
}

static uint32_t find_fill(StyleTable *t, const FillRecord *r) {
    return find_entry(
        t, &StyleHashIndex::recent_fills, fill_set, t->fill_count,
        [&](uint32_t j) { return fill_equal(&t->fills[j], r); }, [&] { return hash_fill(r); });
}

static uint32_t find_border(StyleTable *t, const BorderRecord *r) {
    return find_entry(
        t, &StyleHashIndex::recent_borders, border_set, t->border_count,
        [&](uint32_t j) { return border_equal(&t->borders[j], r); },
        [&] { return hash_border(r); });
}

static uint32_t find_xf(StyleTable *t, const XfKey *k) {
    return find_entry(
        t, &StyleHashIndex::recent_xfs, xf_set, t->xf_count,
        [&](uint32_t j) { return xf_matches(&t->xfs[j], k); }, [&] { return hash_xf(k); });
}

static uint32_t find_xf_by_id(StyleTable *t, uint32_t numfmt_id, const XfKey *k) {
    auto eq = [&](uint32_t j) { return xf_matches_id(&t->xfs[j], numfmt_id, k); };
    if (IndexSet *s = xf_id_set(t)) return set_probe(s, hash_xf_id(numfmt_id, k), eq);
    for (uint32_t i = 0; i < t->xf_count; i++)
        if (eq(i)) return i;
    return EMPTY_SLOT;
}

static uint32_t find_xf_by_code(StyleTable *t, const char *code) {
    auto eq = [&](uint32_t j) { return text_equal(t->xfs[j].code, code); };
    if (IndexSet *s = xf_code_set(t)) return set_probe(s, hash_code(code), eq);
    for (uint32_t i = 0; i < t->xf_count; i++)
        if (t->xfs[i].code && eq(i)) return i;
    return EMPTY_SLOT;
}

static uint32_t find_numfmt_by_code(StyleTable *t, const char *code) {
    auto eq = [&](uint32_t j) { return text_equal(t->numfmts[j].code, code); };
    if (IndexSet *s = numfmt_code_set(t)) return set_probe(s, hash_code(code), eq);
    for (uint32_t i = 0; i < t->numfmt_count; i++)
        if (eq(i)) return i;
    return EMPTY_SLOT;
}

static int numfmt_id_used(const StyleTable *t, uint32_t id) {
    for (uint32_t i = 0; i < t->numfmt_count; i++)
        if (t->numfmts[i].id == id) return 1;
    return 0;
}

// One more than the highest id registered so far and at least 164, so that a
// loaded file whose ids have gaps never gets an id handed out twice.
static uint32_t next_custom_numfmt_id(StyleTable *t) {
    uint32_t max_id = 0;
    int any = 0;
    StyleHashIndex *x = hash_index(t);
    uint32_t from = 0;
    if (x && x->numfmt_max_covered <= t->numfmt_count) {
        from = x->numfmt_max_covered;
        max_id = x->numfmt_max_id;
        any = x->numfmt_any;
    }
    for (uint32_t i = from; i < t->numfmt_count; i++) {
        if (!any || t->numfmts[i].id > max_id) max_id = t->numfmts[i].id;
        any = 1;
    }
    if (x) {
        x->numfmt_max_covered = t->numfmt_count;
        x->numfmt_max_id = max_id;
        x->numfmt_any = (uint8_t)any;
    }
    if (!any || max_id < FIRST_CUSTOM_NUMFMT_ID) return FIRST_CUSTOM_NUMFMT_ID;
    if (max_id < UINT32_MAX) return max_id + 1;
    // Every id up to the top is spoken for at the high end: take the lowest gap.
    uint32_t id = FIRST_CUSTOM_NUMFMT_ID;
    while (numfmt_id_used(t, id) && id < UINT32_MAX) id++;
    return id;
}

// ---------------------------------------------------------------------------
// Table lifecycle and the date index

void style_table_init(StyleTable *t) { memset(t, 0, sizeof *t); }

uint64_t style_table_serial(StyleTable *t) {
    static std::atomic<uint64_t> next{1};
    if (!t->serial) t->serial = next.fetch_add(1, std::memory_order_relaxed);
    return t->serial;
}

static void free_xf(XfRecord *x) {
    free(x->code);
    free(x->kept);
    alignment_record_release(&x->alignment);
}

static void free_dxf(DxfRecord *d) {
    if (d->font) {
        font_record_release(d->font);
        free(d->font);
    }
    if (d->fill) {
        fill_record_release(d->fill);
        free(d->fill);
    }
    if (d->border) {
        border_record_release(d->border);
        free(d->border);
    }
    free(d->kept);
    memset(d, 0, sizeof *d);
}

void style_table_free(StyleTable *t) {
    free(t->date_flags);
    free(t->xf_numfmt_ids);
    for (uint32_t i = 0; i < t->numfmt_count; i++) free(t->numfmts[i].code);
    free(t->numfmts);
    for (uint32_t i = 0; i < t->xf_count; i++) free_xf(&t->xfs[i]);
    free(t->xfs);
    for (uint32_t i = 0; i < t->font_count; i++) font_record_release(&t->fonts[i]);
    free(t->fonts);
    for (uint32_t i = 0; i < t->fill_count; i++) fill_record_release(&t->fills[i]);
    free(t->fills);
    for (uint32_t i = 0; i < t->border_count; i++) border_record_release(&t->borders[i]);
    free(t->borders);
    for (uint32_t i = 0; i < t->dxf_count; i++) free_dxf(&t->dxfs[i]);
    free(t->dxfs);
    for (int i = 0; i < STYLES_KEPT_KINDS; i++) free(t->kept.section[i]);
    if (t->hash) {
        StyleHashIndex *x = t->hash;
        set_free(&x->fonts);
        set_free(&x->fills);
        set_free(&x->borders);
        set_free(&x->xfs);
        set_free(&x->xf_codes);
        set_free(&x->xf_ids);
        set_free(&x->numfmt_codes);
        set_free(&x->numfmt_ids);
        free(x);
    }
    memset(t, 0, sizeof *t);
}

// The two per-slot arrays are allocated for slot_capacity(indexed_xf_count)
// slots (at least that many after a failed shrink), so a table that grows
// one format at a time reallocates only when it doubles. Slots at or beyond
// indexed_xf_count are always zero.
static uint64_t slot_capacity(uint64_t n) {
    if (!n) return 0;
    uint64_t cap = 8;
    while (cap < n) cap *= 2;
    return cap;
}

static int resize_index(StyleTable *t, uint32_t n) {
    uint32_t old = t->indexed_xf_count;
    if (n <= old) {
        for (uint32_t i = n; i < old; i++) {
            t->xf_numfmt_ids[i] = 0;
            t->date_flags[i / 8] &= (uint8_t)~(1u << (i % 8));
        }
        t->indexed_xf_count = n;
        return 0;
    }
    uint64_t old_cap = slot_capacity(old), cap = slot_capacity(n);
    if (cap > old_cap || !t->xf_numfmt_ids || !t->date_flags) {
        if (cap > SIZE_MAX / sizeof(uint32_t)) return -1;
        uint32_t *ids = (uint32_t *)realloc(t->xf_numfmt_ids, (size_t)cap * sizeof *ids);
        if (!ids) return -1;
        t->xf_numfmt_ids = ids;
        // The id array may now be larger than needed; that does no harm.
        uint8_t *flags = (uint8_t *)realloc(t->date_flags, (size_t)(cap / 8));
        if (!flags) return -1;
        t->date_flags = flags;
        memset(ids + old_cap, 0, (size_t)(cap - old_cap) * sizeof *ids);
        memset(flags + old_cap / 8, 0, (size_t)((cap - old_cap) / 8));
    }
    t->indexed_xf_count = n;
    return 0;
}

void style_resize_xf_index(StyleTable *t, uint32_t n) { (void)resize_index(t, n); }

static int cover_slot(StyleTable *t, uint32_t i) {
    if (i < t->indexed_xf_count) return 0;
    if (i == UINT32_MAX) return -1;
    return resize_index(t, i + 1);
}

void style_mark_date_xf(StyleTable *t, uint32_t i) {
    if (cover_slot(t, i) < 0) return;
    t->date_flags[i / 8] |= (uint8_t)(1u << (i % 8));
}

void style_set_xf_numfmt(StyleTable *t, uint32_t i, int32_t id) {
    if (cover_slot(t, i) < 0) return;
    t->xf_numfmt_ids[i] = (uint32_t)id;
}

int style_xf_is_date(const StyleTable *t, uint16_t style_id) {
    if (style_id >= t->indexed_xf_count || !t->date_flags) return 0;
    return (t->date_flags[style_id / 8] >> (style_id % 8)) & 1;
}

static const char *custom_code_of_id(const StyleTable *t, uint32_t id) {
    const StyleHashIndex *x = t->hash;
    if (x && x->numfmt_ids.table.slot_count && x->numfmt_ids.covered == t->numfmt_count) {
        uint32_t i = set_probe(&x->numfmt_ids, hash_id(id),
                               [&](uint32_t j) { return t->numfmts[j].id == id; });
        return i == EMPTY_SLOT ? nullptr : t->numfmts[i].code;
    }
    for (uint32_t i = 0; i < t->numfmt_count; i++)
        if (t->numfmts[i].id == id) return t->numfmts[i].code;
    return nullptr;
}

uint32_t style_numfmt_id_of_xf(const StyleTable *t, uint16_t style_id) {
    if (style_id >= t->indexed_xf_count || !t->xf_numfmt_ids) return 0;
    return t->xf_numfmt_ids[style_id];
}

const char *style_format_code_of_xf(const StyleTable *t, uint16_t style_id) {
    if (style_id >= t->indexed_xf_count || !t->xf_numfmt_ids) return nullptr;
    uint32_t id = t->xf_numfmt_ids[style_id];
    if (id == 0) return nullptr;
    if (id < FIRST_CUSTOM_NUMFMT_ID) {
        // Files may define locale formats below 164 that the built-in
        // table does not list; those come from the file's own formats.
        const char *code = style_builtin_code(id);
        return code ? code : custom_code_of_id(t, id);
    }
    return custom_code_of_id(t, id);
}

static void set_slot(StyleTable *t, uint32_t i, uint32_t id, int is_date) {
    t->xf_numfmt_ids[i] = id;
    if (is_date)
        t->date_flags[i / 8] |= (uint8_t)(1u << (i % 8));
    else
        t->date_flags[i / 8] &= (uint8_t)~(1u << (i % 8));
}

// ---------------------------------------------------------------------------
// Number formats

void style_add_numfmt(StyleTable *t, int32_t id, const char *code) {
    char *copy = text_copy(code ? code : "");
    if (!copy) return;
    if (array_reserve_one(&t->numfmts, t->numfmt_count, &t->numfmt_capacity, 8) < 0) {
        free(copy);
        return;
    }
    t->numfmts[t->numfmt_count].id = (uint32_t)id;
    t->numfmts[t->numfmt_count].code = copy;
    t->numfmt_count++;
    sync_numfmt_ids(t);
}

// A number format that an append is about to register; committed only once
// every other allocation of the append has succeeded.
struct PendingNumFmt {
    uint32_t id;
    char *code;  // owned until committed; null when nothing is to be added
};

// Resolves the id of `code`, preparing a new custom format when needed.
// `search_custom` is off for the number-format setter, which always adds.
static int resolve_numfmt(StyleTable *t, const char *code, int search_custom, uint32_t *id,
                          PendingNumFmt *pending) {
    pending->code = nullptr;
    if (strcmp(code, GENERAL_CODE) == 0) {
        *id = 0;
        return 0;
    }
    if (style_builtin_id_of_code(code, id)) return 0;
    if (search_custom) {
        uint32_t i = find_numfmt_by_code(t, code);
        if (i != EMPTY_SLOT) {
            *id = t->numfmts[i].id;
            return 0;
        }
    }
    if (array_reserve_one(&t->numfmts, t->numfmt_count, &t->numfmt_capacity, 8) < 0) return -1;
    pending->code = text_copy(code);
    if (!pending->code) return -1;
    pending->id = next_custom_numfmt_id(t);
    *id = pending->id;
    return 0;
}

// Appends a cell format with the given code and ids and indexes its slot.
// Returns the new style id, or 0 with nothing added.
static uint16_t append_xf(StyleTable *t, const char *code, int search_custom, int32_t font_id,
                          int32_t fill_id, int32_t border_id, const AlignmentRecord *alignment,
                          const XfExtras *extras) {
    if (t->xf_count >= MAX_STYLE_IDS) return 0;
    if (array_reserve_one(&t->xfs, t->xf_count, &t->xf_capacity, 4) < 0) return 0;
    uint32_t id;
    PendingNumFmt pending;
    if (resolve_numfmt(t, code, search_custom, &id, &pending) < 0) return 0;
    XfRecord x;
    memset(&x, 0, sizeof x);
    x.code = text_copy(code);
    int failed = !x.code;
    if (!failed && alignment) {
        if (alignment_record_copy(&x.alignment, alignment) < 0)
            failed = 1;
        else
            x.has_alignment = alignment_present(alignment);
    }
    uint32_t index = t->xf_count;
    if (!failed && index >= t->indexed_xf_count && resize_index(t, index + 1) < 0) failed = 1;
    if (failed) {
        free_xf(&x);
        free(pending.code);
        return 0;
    }
    if (pending.code) {
        t->numfmts[t->numfmt_count].id = pending.id;
        t->numfmts[t->numfmt_count].code = pending.code;
        t->numfmt_count++;
        sync_numfmt_ids(t);
    }
    x.numfmt_id = id;
    x.font_id = font_id;
    x.fill_id = fill_id;
    x.border_id = border_id;
    x.extras = *extras;
    t->xfs[index] = x;
    t->xf_count++;
    set_slot(t, index, id, strcmp(code, GENERAL_CODE) != 0 && style_is_date_format(code));
    return (uint16_t)index;
}

// The file keeps the angle unsigned: 0 to 90 counter-clockwise, 91 to 180
// for -1 to -90 (clockwise), 255 for vertical text; an indent is a count.
// Values from Python are brought into that form before they are registered,
// so what is stored is what the file can say and what it reads back as.
static const AlignmentRecord *alignment_for_file(const AlignmentRecord *a, AlignmentRecord *scratch) {
    if (!a) return nullptr;
    int32_t r = a->text_rotation;
    bool rotation_ok = (r >= 0 && r <= 180) || r == 255;
    if (rotation_ok && a->indent >= 0) return a;
    *scratch = *a;  // texts stay borrowed; registration copies them
    if (!rotation_ok) scratch->text_rotation = (r >= -90 && r < 0) ? 90 - r : 0;
    if (scratch->indent < 0) scratch->indent = 0;
    return scratch;
}

static const XfExtras NO_EXTRAS = {};

uint16_t style_find_or_add_xf(StyleTable *t, const char *code, int32_t font_id, int32_t fill_id,
                              int32_t border_id, const AlignmentRecord *alignment,
                              const XfExtras *extras) {
    if (!code || !*code) code = GENERAL_CODE;
    if (!extras) extras = &NO_EXTRAS;
    AlignmentRecord scratch;
    alignment = alignment_for_file(alignment, &scratch);
    AlignmentRecord none;
    memset(&none, 0, sizeof none);
    XfKey k = {code, font_id, fill_id, border_id, alignment ? alignment : &none, extras};
    uint32_t found = find_xf(t, &k);
    if (found != EMPTY_SLOT) return (uint16_t)found;
    return append_xf(t, code, 1, font_id, fill_id, border_id, alignment, extras);
}

uint16_t style_find_or_add_xf_for_id(StyleTable *t, uint32_t numfmt_id, int32_t font_id,
                                     int32_t fill_id, int32_t border_id,
                                     const AlignmentRecord *alignment,
                                     const XfExtras *extras) {
    if (numfmt_id == 0)
        return style_find_or_add_xf(t, nullptr, font_id, fill_id, border_id, alignment, extras);
    if (!extras) extras = &NO_EXTRAS;
    AlignmentRecord scratch;
    alignment = alignment_for_file(alignment, &scratch);
    AlignmentRecord none;
    memset(&none, 0, sizeof none);
    XfKey k = {nullptr, font_id, fill_id, border_id, alignment ? alignment : &none, extras};
    uint32_t found = find_xf_by_id(t, numfmt_id, &k);
    if (found != EMPTY_SLOT) return (uint16_t)found;
    if (t->xf_count >= MAX_STYLE_IDS) return 0;
    if (array_reserve_one(&t->xfs, t->xf_count, &t->xf_capacity, 4) < 0) return 0;
    XfRecord x;
    memset(&x, 0, sizeof x);
    if (alignment) {
        if (alignment_record_copy(&x.alignment, alignment) < 0) return 0;
        x.has_alignment = alignment_present(alignment);
    }
    uint32_t index = t->xf_count;
    if (index >= t->indexed_xf_count && resize_index(t, index + 1) < 0) {
        free_xf(&x);
        return 0;
    }
    x.numfmt_id = numfmt_id;
    x.font_id = font_id;
    x.fill_id = fill_id;
    x.border_id = border_id;
    x.extras = *extras;
    t->xfs[index] = x;
    t->xf_count++;
    // Every built-in date id has a code, so a format kept by id alone is no date.
    set_slot(t, index, numfmt_id, style_is_builtin_date_id((int32_t)numfmt_id));
    return (uint16_t)index;
}

uint16_t style_xf_for_format(StyleTable *t, const char *code) {
    if (!code || !*code) return 0;
    uint32_t found = find_xf_by_code(t, code);
    if (found != EMPTY_SLOT) return (uint16_t)found;
    return append_xf(t, code, 0, 0, 0, 0, nullptr, &NO_EXTRAS);
}

// ---------------------------------------------------------------------------
// Fonts, fills, borders, cell formats read from a file

uint32_t style_add_font(StyleTable *t, const FontRecord *r) {
    if (array_reserve_one(&t->fonts, t->font_count, &t->font_capacity, 4) < 0) return 0;
    if (font_record_copy(&t->fonts[t->font_count], r) < 0) return 0;
    return t->font_count++;
}

uint32_t style_add_fill(StyleTable *t, const FillRecord *r) {
    if (array_reserve_one(&t->fills, t->fill_count, &t->fill_capacity, 4) < 0) return 0;
    if (fill_record_copy(&t->fills[t->fill_count], r) < 0) return 0;
    return t->fill_count++;
}

uint32_t style_add_border(StyleTable *t, const BorderRecord *r) {
    if (array_reserve_one(&t->borders, t->border_count, &t->border_capacity, 4) < 0) return 0;
    if (border_record_copy(&t->borders[t->border_count], r) < 0) return 0;
    return t->border_count++;
}

uint32_t style_find_or_add_font(StyleTable *t, const FontRecord *r) {
    uint32_t i = find_font(t, r);
    return i != EMPTY_SLOT ? i : style_add_font(t, r);
}

uint32_t style_find_or_add_fill(StyleTable *t, const FillRecord *r) {
    uint32_t i = find_fill(t, r);
    return i != EMPTY_SLOT ? i : style_add_fill(t, r);
}

uint32_t style_find_or_add_border(StyleTable *t, const BorderRecord *r) {
    uint32_t i = find_border(t, r);
    return i != EMPTY_SLOT ? i : style_add_border(t, r);
}

const FontRecord *style_get_font(const StyleTable *t, uint32_t i) {
    return i < t->font_count ? &t->fonts[i] : nullptr;
}

const FillRecord *style_get_fill(const StyleTable *t, uint32_t i) {
    return i < t->fill_count ? &t->fills[i] : nullptr;
}

const BorderRecord *style_get_border(const StyleTable *t, uint32_t i) {
    return i < t->border_count ? &t->borders[i] : nullptr;
}

const DxfRecord *style_get_dxf(const StyleTable *t, uint32_t i) {
    return i < t->dxf_count ? &t->dxfs[i] : nullptr;
}

const XfRecord *style_get_xf(const StyleTable *t, uint16_t style_id) {
    return style_id < t->xf_count ? &t->xfs[style_id] : nullptr;
}

void style_set_xf(StyleTable *t, uint32_t index, int32_t font_id, int32_t fill_id,
                  int32_t border_id, const AlignmentRecord *alignment, const XfExtras *extras) {
    if (index >= t->xf_capacity) {
        if (index >= UINT32_MAX / 2) return;
        uint32_t cap = t->xf_capacity ? t->xf_capacity : 4;
        while (cap <= index) cap *= 2;
        if ((size_t)cap > SIZE_MAX / sizeof(XfRecord)) return;
        XfRecord *p = (XfRecord *)realloc(t->xfs, (size_t)cap * sizeof *p);
        if (!p) return;
        memset(p + t->xf_capacity, 0, (size_t)(cap - t->xf_capacity) * sizeof *p);
        t->xfs = p;
        t->xf_capacity = cap;
    }
    AlignmentRecord copy;
    memset(&copy, 0, sizeof copy);
    if (alignment && alignment_record_copy(&copy, alignment) < 0) return;
    if (index >= t->xf_count) {
        // Slots between the old count and the index were never used.
        memset(t->xfs + t->xf_count, 0, (size_t)(index + 1 - t->xf_count) * sizeof(XfRecord));
        t->xf_count = index + 1;
    }
    XfRecord *x = &t->xfs[index];
    x->font_id = font_id;
    x->fill_id = fill_id;
    x->border_id = border_id;
    x->extras = extras ? *extras : NO_EXTRAS;
    if (alignment) {
        alignment_record_release(&x->alignment);
        x->alignment = copy;
        x->has_alignment = alignment_present(alignment);
    }
    hash_forget_xfs(t);
    t->serial = 0;  // an entry changed: ids handed out before may mean another format now
    memset(t->restyled, 0, sizeof t->restyled);
}

uint32_t style_add_dxf(StyleTable *t, const FontRecord *font, const FillRecord *fill,
                       const BorderRecord *border, const char *kept) {
    if (array_reserve_one(&t->dxfs, t->dxf_count, &t->dxf_capacity, 8) < 0) return 0;
    DxfRecord d;
    memset(&d, 0, sizeof d);
    int failed = copy_opt(&d.kept, kept);
    if (font) {
        d.font = (FontRecord *)malloc(sizeof *d.font);
        if (!d.font || font_record_copy(d.font, font) < 0) failed = 1;
    }
    if (!failed && fill) {
        d.fill = (FillRecord *)malloc(sizeof *d.fill);
        if (!d.fill || fill_record_copy(d.fill, fill) < 0) failed = 1;
    }
    if (!failed && border) {
        d.border = (BorderRecord *)malloc(sizeof *d.border);
        if (!d.border || border_record_copy(d.border, border) < 0) failed = 1;
    }
    if (failed) {
        // The copy helpers leave a failed record zeroed, so this frees only
        // what was made.
        free_dxf(&d);
        return 0;
    }
    t->dxfs[t->dxf_count] = d;
    return t->dxf_count++;
}

// ---------------------------------------------------------------------------
// Defaults

// Cell formats for index slots that the reader filled without any cell format
// records: each keeps its slot's id and date flag.
static void defaults_from_index(StyleTable *t) {
    uint32_t n = t->indexed_xf_count;
    if (n > MAX_STYLE_IDS) n = MAX_STYLE_IDS;
    for (uint32_t i = 0; i < n; i++) {
        if (array_reserve_one(&t->xfs, t->xf_count, &t->xf_capacity, 4) < 0) return;
        const char *code = style_format_code_of_xf(t, (uint16_t)i);
        XfRecord x;
        memset(&x, 0, sizeof x);
        x.code = text_copy(code ? code : GENERAL_CODE);
        if (!x.code) return;
        x.numfmt_id = t->xf_numfmt_ids[i];
        t->xfs[t->xf_count++] = x;
    }
}

void style_ensure_defaults(StyleTable *t) {
    if (t->xf_count == 0) {
        if (t->indexed_xf_count != 0 && t->xf_numfmt_ids) {
            defaults_from_index(t);
            if (t->xf_count <= 1) style_xf_for_format(t, DEFAULT_DATE_CODE);
        } else {
            style_xf_for_format(t, GENERAL_CODE);
            style_xf_for_format(t, DEFAULT_DATE_CODE);
        }
    }
    // Cell formats refer to font, fill and border 0, so those must exist even
    // in a table read from a file that carried cell formats but omitted them.
    if (t->font_count == 0) {
        FontRecord f;
        memset(&f, 0, sizeof f);
        f.name = (char *)"Calibri";
        f.size = 11.0f;
        style_add_font(t, &f);
    }
    if (t->fill_count == 0) {
        FillRecord f;
        memset(&f, 0, sizeof f);
        f.pattern_type = (char *)"none";
        style_add_fill(t, &f);
        // gray125 must be fill 1: spreadsheet programs reserve the first two.
        if (t->fill_count == 1) {
            f.pattern_type = (char *)"gray125";
            style_add_fill(t, &f);
        }
    }
    if (t->border_count == 0) {
        BorderRecord b;
        memset(&b, 0, sizeof b);
        style_add_border(t, &b);
    }
}

// ---------------------------------------------------------------------------
// Copies

// Fills a fresh array with copies of count records; the copy's capacity is
// its count. *dst_count counts the records made, so a failure part way
// leaves an array that style_table_free releases.
template <typename T, typename Copy>
static int copy_records(T **dst, uint32_t *dst_count, uint32_t *dst_capacity, const T *src,
                        uint32_t count, Copy copy_one) {
    if (!count) return 0;
    T *items = (T *)calloc(count, sizeof(T));
    if (!items) return -1;
    *dst = items;
    *dst_capacity = count;
    for (uint32_t i = 0; i < count; i++) {
        if (copy_one(&items[i], &src[i]) < 0) return -1;
        (*dst_count)++;
    }
    return 0;
}

static int copy_xf(XfRecord *dst, const XfRecord *src) {
    *dst = *src;
    dst->code = dst->kept = nullptr;
    if (alignment_record_copy(&dst->alignment, &src->alignment) < 0) return -1;
    if (copy_opt(&dst->code, src->code) < 0 || copy_opt(&dst->kept, src->kept) < 0) {
        free(dst->code);
        dst->code = nullptr;
        alignment_record_release(&dst->alignment);
        return -1;
    }
    return 0;
}

// Each part of a dxf is made whole or not at all, so free_dxf releases a
// failed copy.
template <typename T>
static int copy_dxf_part(T **dst, const T *src, int (*copy)(T *, const T *)) {
    *dst = nullptr;
    if (!src) return 0;
    T *r = (T *)malloc(sizeof *r);
    if (!r) return -1;
    if (copy(r, src) < 0) {
        free(r);
        return -1;
    }
    *dst = r;
    return 0;
}

static int copy_dxf(DxfRecord *dst, const DxfRecord *src) {
    memset(dst, 0, sizeof *dst);
    if (copy_dxf_part(&dst->font, src->font, font_record_copy) < 0 ||
        copy_dxf_part(&dst->fill, src->fill, fill_record_copy) < 0 ||
        copy_dxf_part(&dst->border, src->border, border_record_copy) < 0 ||
        copy_opt(&dst->kept, src->kept) < 0) {
        free_dxf(dst);
        memset(dst, 0, sizeof *dst);
        return -1;
    }
    return 0;
}

int style_table_copy(StyleTable *dst, const StyleTable *src) {
    style_table_init(dst);
    uint64_t slots = slot_capacity(src->indexed_xf_count);
    if (slots && src->xf_numfmt_ids && src->date_flags) {
        dst->xf_numfmt_ids = (uint32_t *)malloc((size_t)slots * sizeof *dst->xf_numfmt_ids);
        dst->date_flags = (uint8_t *)malloc((size_t)(slots / 8));
        if (!dst->xf_numfmt_ids || !dst->date_flags) goto fail;
        memcpy(dst->xf_numfmt_ids, src->xf_numfmt_ids, (size_t)slots * sizeof *dst->xf_numfmt_ids);
        memcpy(dst->date_flags, src->date_flags, (size_t)(slots / 8));
        dst->indexed_xf_count = src->indexed_xf_count;
    }
    if (copy_records(&dst->numfmts, &dst->numfmt_count, &dst->numfmt_capacity, src->numfmts,
                     src->numfmt_count,
                     [](NumFmtRecord *d, const NumFmtRecord *s) {
                         d->id = s->id;
                         return copy_opt(&d->code, s->code);
                     }) < 0 ||
        copy_records(&dst->xfs, &dst->xf_count, &dst->xf_capacity, src->xfs, src->xf_count,
                     copy_xf) < 0 ||
        copy_records(&dst->fonts, &dst->font_count, &dst->font_capacity, src->fonts,
                     src->font_count, font_record_copy) < 0 ||
        copy_records(&dst->fills, &dst->fill_count, &dst->fill_capacity, src->fills,
                     src->fill_count, fill_record_copy) < 0 ||
        copy_records(&dst->borders, &dst->border_count, &dst->border_capacity, src->borders,
                     src->border_count, border_record_copy) < 0 ||
        copy_records(&dst->dxfs, &dst->dxf_count, &dst->dxf_capacity, src->dxfs,
                     src->dxf_count, copy_dxf) < 0)
        goto fail;
    for (int i = 0; i < STYLES_KEPT_KINDS; i++)
        if (copy_opt(&dst->kept.section[i], src->kept.section[i]) < 0) goto fail;
    return 0;
fail:
    style_table_free(dst);
    return -1;
}

void style_keep_section(StyleTable *t, int kind, char *text) {
    if (kind < 0 || kind >= STYLES_KEPT_KINDS) {
        free(text);
        return;
    }
    free(t->kept.section[kind]);
    t->kept.section[kind] = text;
}

void style_keep_xf(StyleTable *t, uint32_t index, char *text) {
    if (index >= t->xf_count) {
        free(text);
        return;
    }
    free(t->xfs[index].kept);
    t->xfs[index].kept = text;
}
