// The shared string table: an append-only array of owned texts, and an
// open-addressing index from text to id that only sst_intern consults.
#include "sst.h"

#include <stdlib.h>
#include <string.h>

#include "support/mem.h"

static constexpr uint32_t SST_FIRST_CAPACITY = 64;
static constexpr uint32_t INDEX_FIRST_BUCKETS = 4;
// Flag values of a bucket, two bits each, sixteen buckets per word.
static constexpr uint32_t BUCKET_EMPTY = 2;

void sst_init(SharedStringTable *t) {
    t->strings = nullptr;
    t->count = 0;
    t->capacity = 0;
    t->index = nullptr;
}

static void index_free(StringIndex *ix) {
    if (!ix) return;
    free(ix->flags);
    free((void *)ix->keys);
    free(ix->values);
    free(ix->hashes);
    free(ix);
}

void sst_free(SharedStringTable *t) {
    for (uint32_t i = 0; i < t->count; i++) free(t->strings[i]);
    free(t->strings);
    index_free(t->index);
    sst_init(t);
}

uint32_t sst_append(SharedStringTable *t, const char *bytes, uint32_t length) {
    // Ids must stay representable in the index's i32 values and distinct
    // from SST_FAILED.
    if (t->count >= (uint32_t)INT32_MAX) return SST_FAILED;
    char *copy = text_copy_n(bytes, length);
    if (!copy) return SST_FAILED;
    if (array_reserve_one(&t->strings, t->count, &t->capacity, SST_FIRST_CAPACITY) < 0) {
        free(copy);
        return SST_FAILED;
    }
    t->strings[t->count] = copy;
    return t->count++;
}

const char *sst_get(const SharedStringTable *t, uint32_t id) {
    if (id >= t->count) return nullptr;
    return t->strings[id];
}

// h = h * 31 + c over the bytes taken as signed chars; 0 for the empty text.
static uint32_t text_hash(const char *s, uint32_t n) {
    if (n == 0) return 0;
    uint32_t h = (uint32_t)(int32_t)(signed char)s[0];
    for (uint32_t i = 1; i < n; i++) h = h * 31 + (uint32_t)(int32_t)(signed char)s[i];
    return h;
}

// The polynomial hash keeps short keys that differ in one late byte in
// neighbouring low bits; scramble before masking so probes spread out.
static uint32_t bucket_of(uint32_t h, uint32_t mask) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h & mask;
}

static bool bucket_is_empty(const uint32_t *flags, uint32_t i) {
    return ((flags[i >> 4] >> ((i & 15u) << 1)) & 3u) == BUCKET_EMPTY;
}

static void bucket_mark_used(uint32_t *flags, uint32_t i) {
    flags[i >> 4] &= ~(3u << ((i & 15u) << 1));
}

static uint32_t round_up_pow2(uint32_t v) {
    if (v <= 1) return 1;
    v--;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

// Rebuilds the index into a larger bucket array. Leaves it untouched when
// memory runs out.
static int index_resize(StringIndex *ix) {
    uint32_t n;
    if (ix->bucket_count > 2 * ix->size) {
        n = round_up_pow2(ix->bucket_count - 1);
    } else {
        if (ix->bucket_count >= 0x80000000u) return -1;
        n = round_up_pow2(ix->bucket_count + 1);
    }
    if (n < INDEX_FIRST_BUCKETS) n = INDEX_FIRST_BUCKETS;
    uint32_t upper = (uint32_t)((double)n * 0.77 + 0.5);
    if (ix->size >= upper) return 0;

    uint32_t words = n < 16 ? 1 : n / 16;
    uint32_t *flags = (uint32_t *)malloc((size_t)words * sizeof(uint32_t));
    const char **keys = (const char **)malloc((size_t)n * sizeof(char *));
    int32_t *values = (int32_t *)malloc((size_t)n * sizeof(int32_t));
    uint32_t *hashes = (uint32_t *)malloc((size_t)n * sizeof(uint32_t));
    if (!flags || !keys || !values || !hashes) {
        free(flags);
        free((void *)keys);
        free(values);
        free(hashes);
        return -1;
    }
    memset(flags, 0xAA, (size_t)words * sizeof(uint32_t));
    uint32_t mask = n - 1;
    for (uint32_t i = 0; i < ix->bucket_count; i++) {
        if (bucket_is_empty(ix->flags, i)) continue;
        uint32_t h = ix->hashes[i];
        uint32_t b = bucket_of(h, mask);
        for (uint32_t step = 1; !bucket_is_empty(flags, b); step++) b = (b + step) & mask;
        bucket_mark_used(flags, b);
        keys[b] = ix->keys[i];
        values[b] = ix->values[i];
        hashes[b] = h;
    }
    free(ix->flags);
    free((void *)ix->keys);
    free(ix->values);
    free(ix->hashes);
    ix->flags = flags;
    ix->keys = keys;
    ix->values = values;
    ix->hashes = hashes;
    ix->bucket_count = n;
    ix->occupied = ix->size;
    ix->upper_bound = upper;
    return 0;
}

uint32_t sst_intern_n(SharedStringTable *t, const char *text, uint32_t length) {
    // Model texts end at the first NUL; a longer length would name bytes
    // that no stored copy can hold.
    const void *nul = memchr(text, 0, length);
    if (nul) length = (uint32_t)((const char *)nul - text);

    if (!t->index) {
        t->index = (StringIndex *)calloc(1, sizeof(StringIndex));
        if (!t->index) return SST_FAILED;
    }
    StringIndex *ix = t->index;
    if (ix->occupied >= ix->upper_bound && index_resize(ix) < 0) return SST_FAILED;

    uint32_t h = text_hash(text, length);
    uint32_t mask = ix->bucket_count - 1;
    uint32_t b = bucket_of(h, mask);
    uint32_t first = b;
    for (uint32_t step = 1;; step++) {
        if (bucket_is_empty(ix->flags, b)) break;
        if (ix->hashes[b] == h) {
            const char *key = ix->keys[b];
            if (strncmp(key, text, length) == 0 && key[length] == '\0')
                return (uint32_t)ix->values[b];
        }
        b = (b + step) & mask;
        // The load factor keeps empty buckets, so this only guards the loop.
        if (b == first) return SST_FAILED;
    }

    uint32_t id = sst_append(t, text, length);
    if (id == SST_FAILED) return SST_FAILED;
    bucket_mark_used(ix->flags, b);
    ix->keys[b] = t->strings[id];
    ix->values[b] = (int32_t)id;
    ix->hashes[b] = h;
    ix->size++;
    ix->occupied++;
    return id;
}

uint32_t sst_find(const SharedStringTable *t, const char *text) {
    const StringIndex *ix = t->index;
    if (!ix || !ix->bucket_count) return SST_FAILED;
    size_t n = strlen(text);
    if (n > UINT32_MAX - 1) return SST_FAILED;
    uint32_t length = (uint32_t)n;
    uint32_t h = text_hash(text, length);
    uint32_t mask = ix->bucket_count - 1;
    uint32_t b = bucket_of(h, mask);
    uint32_t first = b;
    for (uint32_t step = 1; !bucket_is_empty(ix->flags, b); step++) {
        if (ix->hashes[b] == h && strcmp(ix->keys[b], text) == 0) return (uint32_t)ix->values[b];
        b = (b + step) & mask;
        if (b == first) break;
    }
    return SST_FAILED;
}

uint32_t sst_intern(SharedStringTable *t, const char *text) {
    size_t n = strlen(text);
    if (n > UINT32_MAX - 1) return SST_FAILED;
    return sst_intern_n(t, text, (uint32_t)n);
}
