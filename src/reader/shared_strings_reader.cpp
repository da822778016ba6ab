// The shared-strings part: one entry per si, runs joined, reading aids left out.
#include <stdlib.h>
#include <string.h>
#include "reader.h"
#include "../support/mem.h"

struct SharedStringsState {
    SharedStringTable *table;
    int item_state;        // 0 outside an si, 1 inside, 2 inside a t of it
    int in_run;
    uint32_t phonetic_depth;  // >0 inside rPh: reading aids, not text
    int failed;
    TextBuf text;
    TextBuf runs;
};

static void sst_start(void *user, const char *name, const char **) {
    SharedStringsState *s = (SharedStringsState *)user;
    const char *local = xml_local_name(name);
    if (s->phonetic_depth) {
        s->phonetic_depth++;
        return;
    }
    if (strcmp(local, "si") == 0) {
        s->item_state = 1;
        textbuf_clear(&s->runs);
        textbuf_clear(&s->text);
        s->in_run = 0;
    } else if (s->item_state == 1 && strcmp(local, "rPh") == 0) {
        s->phonetic_depth = 1;
    } else if (s->item_state == 1 && strcmp(local, "r") == 0) {
        s->in_run = 1;
    } else if (s->item_state == 1 && strcmp(local, "t") == 0) {
        s->item_state = 2;
        // A plain text before the runs is the start of the item's text.
        if (s->text.length && textbuf_append(&s->runs, s->text.data, s->text.length) != 0)
            s->failed = 1;
        textbuf_clear(&s->text);
    }
}

static void sst_end(void *user, const char *name) {
    SharedStringsState *s = (SharedStringsState *)user;
    if (s->phonetic_depth) {
        s->phonetic_depth--;
        return;
    }
    const char *local = xml_local_name(name);
    if (s->item_state == 2 && strcmp(local, "t") == 0) {
        if (s->in_run) {
            if (s->text.length &&
                textbuf_append(&s->runs, s->text.data, s->text.length) != 0)
                s->failed = 1;
            textbuf_clear(&s->text);
        }
        s->item_state = 1;
    } else if (s->item_state == 1 && strcmp(local, "r") == 0) {
        s->in_run = 0;
    } else if (s->item_state && strcmp(local, "si") == 0) {
        // Most items are one plain text, which is taken from where it was read.
        if (s->runs.length && s->text.length &&
            textbuf_append(&s->runs, s->text.data, s->text.length) != 0)
            s->failed = 1;
        TextBuf *t = s->runs.length ? &s->runs : &s->text;
        size_t n = t->length ? xml_decode_escapes(t->data, t->length) : 0;
        if (n > UINT32_MAX - 1 || sst_append(s->table, n ? t->data : "", (uint32_t)n) == SST_FAILED)
            s->failed = 1;
        textbuf_clear(&s->runs);
        textbuf_clear(&s->text);
        s->item_state = 0;
        s->in_run = 0;
    }
}

static void sst_chars(void *user, const char *data, int len) {
    SharedStringsState *s = (SharedStringsState *)user;
    if (s->item_state != 2 || s->phonetic_depth) return;
    if (textbuf_append(&s->text, data, (size_t)len) != 0) s->failed = 1;
}

int parse_shared_strings(const char *data, size_t size, SharedStringTable *sst,
                         XmlFailure *failure) {
    SharedStringsState s = {};
    s.table = sst;
    int rc = xml_parse(data, size, &s, sst_start, sst_end, sst_chars, failure);
    textbuf_free(&s.text);
    textbuf_free(&s.runs);
    return xml_finish(rc, s.failed, failure);
}
