// The shared-strings part: one entry per si, runs joined, with the runs and
// reading aids of the few items that have them in the table's side list.
#include <stdlib.h>
#include <string.h>
#include "reader.h"
#include "rich_text_reader.h"
#include "../model/rich_text.h"

// Passes the events inside an si to one RunCollector, reused from item to item, and appends the
// finished text to the table, attaching its RichText if it has one. Events outside an si are
// ignored. A failed item sets failed while parsing goes on, and parse_shared_strings passes the
// flag to xml_finish.
struct SharedStringsState {
    SharedStringTable *table;
    int in_item;
    int failed;
    RunCollector runs;
};

static void sst_start(void *user, const char *name, const char **attrs) {
    SharedStringsState *s = (SharedStringsState *)user;
    if (s->in_item) {
        runs_start(&s->runs, name, attrs);
    } else if (strcmp(xml_local_name(name), "si") == 0) {
        s->in_item = 1;
        runs_begin(&s->runs);
    }
}

static void sst_end(void *user, const char *name) {
    SharedStringsState *s = (SharedStringsState *)user;
    if (!s->in_item) return;
    // The si's own start never reached the collector, so a depth of 0 means this end tag closes
    // the item.
    if (s->runs.depth) {
        runs_end(&s->runs, name);
        return;
    }
    s->in_item = 0;
    const char *text;
    size_t n;
    RichText *rich;
    if (runs_finish(&s->runs, &text, &n, &rich) < 0) {
        s->failed = 1;
        return;
    }
    uint32_t id = n > UINT32_MAX - 1 ? SST_FAILED : sst_append(s->table, text, (uint32_t)n);
    if (id == SST_FAILED || (rich && sst_set_rich(s->table, id, rich) < 0)) {
        // The table did not take the runs, so they are still owned here.
        rich_text_free(rich);
        s->failed = 1;
    }
}

static void sst_chars(void *user, const char *data, int len) {
    SharedStringsState *s = (SharedStringsState *)user;
    if (s->in_item) runs_chars(&s->runs, data, len);
}

int parse_shared_strings(const char *data, size_t size, SharedStringTable *sst,
                         XmlFailure *failure) {
    SharedStringsState s = {};
    s.table = sst;
    runs_init(&s.runs);
    int rc = xml_parse(data, size, &s, sst_start, sst_end, sst_chars, failure);
    runs_free(&s.runs);
    return xml_finish(rc, s.failed, failure);
}
