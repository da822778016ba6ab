// One open-addressing hash table for every index in the tree. It stores a
// small value (an entry's position, a pointer) with the 32-bit hash of its
// key; the key itself usually lives in the caller's own array, and the
// caller's equality test looks there. Linear probing over a power-of-two
// slot array that is at most half full.
//
// A plain record: zero-filled is an empty table, so it sits in calloc'd and
// memset records like any other field; hash_table_free gives its memory
// back. Nothing here throws; growth checks its sizes and leaves the table
// as it was when memory runs out.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

template <typename V>
struct HashTable {
    struct Slot {
        uint32_t tag;  // hash | USED, or 0 for an empty slot
        V value;
    };
    static constexpr uint32_t USED = 0x80000000u;
    static constexpr uint32_t FIRST_SLOTS = 16;

    Slot *slots;
    uint32_t slot_count;  // a power of two, or 0
    uint32_t count;
    uint32_t shift;       // 32 - log2(slot_count)

    // The home slot of a tag: Fibonacci hashing takes the top bits of one
    // multiplication, which spreads hashes whose low bits differ little
    // (polynomial text hashes, small integers) at the cost of a multiply.
    // Slots are found from the tag, since only the tag is kept for rebuilding.
    uint32_t home(uint32_t tag) const { return (uint32_t)((tag * 0x9E3779B9u) >> shift); }

    // The first value with this hash that eq(value) accepts, or null.
    template <typename Eq>
    V *find(uint32_t hash, Eq eq) const {
        if (!slot_count) return nullptr;
        uint32_t tag = hash | USED, mask = slot_count - 1;
        for (uint32_t i = home(tag); slots[i].tag; i = (i + 1) & mask)
            if (slots[i].tag == tag && eq(slots[i].value)) return &slots[i].value;
        return nullptr;
    }

    // Room for `extra` more values without growing; -1 when the slot array
    // would pass 2^31 slots or memory runs out.
    int reserve(uint32_t extra) {
        uint64_t need = ((uint64_t)count + extra) * 2;
        if (need <= slot_count) return 0;
        uint64_t n = slot_count ? slot_count : FIRST_SLOTS;
        while (n < need) n *= 2;
        if (n > 0x80000000ull || n > SIZE_MAX / sizeof(Slot)) return -1;
        Slot *fresh = (Slot *)calloc((size_t)n, sizeof(Slot));
        if (!fresh) return -1;
        uint32_t mask = (uint32_t)n - 1;
        uint32_t bits = 0;
        while ((1ull << bits) < n) bits++;
        shift = 32 - bits;
        for (uint32_t k = 0; k < slot_count; k++) {
            if (!slots[k].tag) continue;
            uint32_t i = home(slots[k].tag);
            while (fresh[i].tag) i = (i + 1) & mask;
            fresh[i] = slots[k];
        }
        free(slots);
        slots = fresh;
        slot_count = (uint32_t)n;
        return 0;
    }

    // Adds a value without looking for an equal one; -1 when the table
    // cannot grow.
    int insert(uint32_t hash, V value) {
        if (reserve(1) < 0) return -1;
        uint32_t mask = slot_count - 1;
        uint32_t i = home(hash | USED);
        while (slots[i].tag) i = (i + 1) & mask;
        slots[i].tag = hash | USED;
        slots[i].value = value;
        count++;
        return 0;
    }

    // The value eq accepts, or else value added: the slot holding either
    // (*added says which), or null when the table cannot grow.
    template <typename Eq>
    V *find_or_insert(uint32_t hash, Eq eq, V value, bool *added) {
        *added = false;
        if (V *v = find(hash, eq)) return v;
        if (reserve(1) < 0) return nullptr;
        uint32_t mask = slot_count - 1;
        uint32_t i = home(hash | USED);
        while (slots[i].tag) i = (i + 1) & mask;
        slots[i].tag = hash | USED;
        slots[i].value = value;
        count++;
        *added = true;
        return &slots[i].value;
    }

    // Calls fn(value) for every stored value, in slot order.
    template <typename Fn>
    void for_each(Fn fn) const {
        for (uint32_t k = 0; k < slot_count; k++)
            if (slots[k].tag) fn(slots[k].value);
    }

    // Empties the table and keeps its slots for reuse.
    void clear() {
        if (slots) memset((void *)slots, 0, (size_t)slot_count * sizeof(Slot));
        count = 0;
    }
};

template <typename V>
inline void hash_table_free(HashTable<V> *t) {
    free(t->slots);
    t->slots = nullptr;
    t->slot_count = 0;
    t->count = 0;
    t->shift = 0;
}

// FNV-1a over bytes, the hash the model's keys use unless they have a
// better one.
inline uint32_t hash_bytes(const void *data, size_t n, uint32_t h = 2166136261u) {
    const unsigned char *p = (const unsigned char *)data;
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}
inline uint32_t hash_text(const char *text) { return text ? hash_bytes(text, strlen(text)) : 0; }
inline uint32_t hash_u64(uint64_t v) { return hash_bytes(&v, sizeof v); }
