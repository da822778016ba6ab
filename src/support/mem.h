// Small allocation helpers shared by every layer. Nothing here throws.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// An owned copy of text, or null for null text or exhausted memory.
inline char *text_copy(const char *text) {
    if (!text) return nullptr;
    size_t n = strlen(text);
    char *p = (char *)malloc(n + 1);
    if (p) memcpy(p, text, n + 1);
    return p;
}

// An owned, NUL-terminated copy of n bytes.
inline char *text_copy_n(const char *text, size_t n) {
    char *p = (char *)malloc(n + 1);
    if (!p) return nullptr;
    if (n) memcpy(p, text, n);
    p[n] = '\0';
    return p;
}

// Frees *slot and stores a copy of text; returns -1 (slot unchanged) when a
// present text cannot be copied.
inline int text_replace(char **slot, const char *text) {
    char *copy = nullptr;
    if (text && !(copy = text_copy(text))) return -1;
    free(*slot);
    *slot = copy;
    return 0;
}

// Makes room for one more element when count == *capacity: doubles, or
// starts at `first`. Leaves the array as it was when it fails.
template <typename T>
inline int array_reserve_one(T **items, uint32_t count, uint32_t *capacity, uint32_t first) {
    if (count < *capacity) return 0;
    uint32_t cap = first;
    if (*capacity) {
        if (*capacity > UINT32_MAX / 2) return -1;
        cap = *capacity * 2;
    }
    if ((size_t)cap > SIZE_MAX / sizeof(T)) return -1;
    void *p = realloc((void *)*items, (size_t)cap * sizeof(T));
    if (!p) return -1;
    *items = (T *)p;
    *capacity = cap;
    return 0;
}
