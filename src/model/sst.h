// The workbook's append-only table of unique texts with a hash index.
#pragma once
#include <stdint.h>

#include "support/hash_table.h"

struct RichText;

// The runs (or reading aids) of one string of the table.
struct SstRich {
    uint32_t id;
    RichText *text;  // owned
};

struct SharedStringTable {
    char **strings;      // owned texts; position = string id
    uint32_t count;
    uint32_t capacity;   // first 64, doubling
    // Text -> id for sst_intern; ids appended without it are not in it.
    HashTable<uint32_t> index;
    // The few strings made of runs, ascending by id: their plain text is in
    // strings, so that what reads only values never looks here.
    SstRich *rich;
    uint32_t rich_count;
    uint32_t rich_capacity;
};

constexpr uint32_t SST_FAILED = 0xFFFFFFFFu;

void sst_init(SharedStringTable *t);
void sst_free(SharedStringTable *t);
// Appends a copy without consulting the index. New id, or SST_FAILED.
uint32_t sst_append(SharedStringTable *t, const char *bytes, uint32_t length);
// Id of an equal interned text, or of a new entry; SST_FAILED when out of memory.
uint32_t sst_intern(SharedStringTable *t, const char *text);
// Same with an explicit length (text need not be NUL-terminated).
uint32_t sst_intern_n(SharedStringTable *t, const char *text, uint32_t length);
// Id of an equal interned text (texts only appended are not indexed), or
// SST_FAILED; changes nothing.
uint32_t sst_find(const SharedStringTable *t, const char *text);
const char *sst_get(const SharedStringTable *t, uint32_t id);
// Gives string id (above every id given runs so far) its runs, taking them;
// -1 when memory runs out, with the runs still the caller's.
int sst_set_rich(SharedStringTable *t, uint32_t id, RichText *text);
// The runs of string id, or null for a plain string.
const RichText *sst_get_rich(const SharedStringTable *t, uint32_t id);
