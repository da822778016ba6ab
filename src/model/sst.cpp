// The shared string table: an append-only array of owned texts, and an
// open-addressing index from text to id that only sst_intern consults.
#include "sst.h"

#include <stdlib.h>
#include <string.h>

#include "rich_text.h"
#include "support/mem.h"

static constexpr uint32_t SST_FIRST_CAPACITY = 64;

void sst_init(SharedStringTable *t) {
    t->strings = nullptr;
    t->count = 0;
    t->capacity = 0;
    t->index = HashTable<uint32_t>{};
    t->rich = nullptr;
    t->rich_count = 0;
    t->rich_capacity = 0;
}

void sst_free(SharedStringTable *t) {
    for (uint32_t i = 0; i < t->count; i++) free(t->strings[i]);
    free(t->strings);
    hash_table_free(&t->index);
    for (uint32_t i = 0; i < t->rich_count; i++) rich_text_free(t->rich[i].text);
    free(t->rich);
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

int sst_set_rich(SharedStringTable *t, uint32_t id, RichText *text) {
    if (t->rich_count && t->rich[t->rich_count - 1].id >= id) return -1;
    if (array_reserve_one(&t->rich, t->rich_count, &t->rich_capacity, 8) < 0) return -1;
    t->rich[t->rich_count++] = SstRich{id, text};
    return 0;
}

const RichText *sst_get_rich(const SharedStringTable *t, uint32_t id) {
    uint32_t lo = 0, hi = t->rich_count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (t->rich[mid].id == id) return t->rich[mid].text;
        if (t->rich[mid].id < id) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

// h = h * 31 + c over the bytes taken as signed chars; 0 for the empty text.
static uint32_t text_hash(const char *s, uint32_t n) {
    if (n == 0) return 0;
    uint32_t h = (uint32_t)(int32_t)(signed char)s[0];
    for (uint32_t i = 1; i < n; i++) h = h * 31 + (uint32_t)(int32_t)(signed char)s[i];
    return h;
}

uint32_t sst_intern_n(SharedStringTable *t, const char *text, uint32_t length) {
    // Model texts end at the first NUL; a longer length would name bytes
    // that no stored copy can hold.
    const void *nul = memchr(text, 0, length);
    if (nul) length = (uint32_t)((const char *)nul - text);

    uint32_t h = text_hash(text, length);
    auto same = [&](uint32_t id) {
        const char *key = t->strings[id];
        return strncmp(key, text, length) == 0 && key[length] == '\0';
    };
    if (const uint32_t *id = t->index.find(h, same)) return *id;
    // Room first, so that a text appended is always indexed.
    if (t->index.reserve(1) < 0) return SST_FAILED;
    uint32_t id = sst_append(t, text, length);
    if (id == SST_FAILED) return SST_FAILED;
    t->index.insert(h, id);  // cannot fail after the reserve
    return id;
}

uint32_t sst_find(const SharedStringTable *t, const char *text) {
    size_t n = strlen(text);
    if (n > UINT32_MAX - 1) return SST_FAILED;
    auto same = [&](uint32_t id) { return strcmp(t->strings[id], text) == 0; };
    const uint32_t *id = t->index.find(text_hash(text, (uint32_t)n), same);
    return id ? *id : SST_FAILED;
}

uint32_t sst_intern(SharedStringTable *t, const char *text) {
    size_t n = strlen(text);
    if (n > UINT32_MAX - 1) return SST_FAILED;
    return sst_intern_n(t, text, (uint32_t)n);
}
