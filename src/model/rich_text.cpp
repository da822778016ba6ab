// Rich-text records: runs with their fonts, copied and freed whole.
#include "rich_text.h"

#include <stdlib.h>
#include <string.h>

#include "support/mem.h"

// Builds, copies, joins and frees texts made of runs, where the record owns its run array and the
// strings in it. Runs enter through rich_text_add_run, which completes a run on the stack and then
// moves it into the array, so a failed append leaves the record as it was. rich_text_copy replays
// its source through that same function, and rich_text_free takes back whatever was built.
RichText *rich_text_new(void) { return (RichText *)calloc(1, sizeof(RichText)); }

static void run_release(TextRun *run) {
    free(run->text);
    free(run->props);
    font_record_release(&run->font);
}

void rich_text_free(RichText *r) {
    if (!r) return;
    for (uint32_t i = 0; i < r->count; i++) run_release(&r->runs[i]);
    free(r->runs);
    free(r->phonetic);
    free(r);
}

int rich_text_add_run(RichText *r, const char *text, size_t n, const FontRecord *font,
                      const char *props, size_t props_n) {
    TextRun run = {};
    run.text = text_copy_n(text ? text : "", text ? n : 0);
    if (!run.text) return -1;
    if (props && !(run.props = text_copy_n(props, props_n))) {
        run_release(&run);
        return -1;
    }
    if (font) {
        if (font_record_copy(&run.font, font) < 0) {
            run_release(&run);
            return -1;
        }
        run.has_font = 1;
    }
    // Room is made last and the run is stored only once that succeeds, so count never covers an
    // unfinished run.
    if (array_reserve_one(&r->runs, r->count, &r->capacity, 4) < 0) {
        run_release(&run);
        return -1;
    }
    r->runs[r->count++] = run;
    return 0;
}

RichText *rich_text_copy(const RichText *r) {
    RichText *d = rich_text_new();
    if (!d) return nullptr;
    for (uint32_t i = 0; i < r->count; i++) {
        const TextRun *s = &r->runs[i];
        if (rich_text_add_run(d, s->text, strlen(s->text), s->has_font ? &s->font : nullptr,
                              s->props, s->props ? strlen(s->props) : 0) < 0) {
            // d already owns the runs appended so far, so freeing it whole undoes the partial
            // copy.
            rich_text_free(d);
            return nullptr;
        }
    }
    if (r->phonetic && !(d->phonetic = text_copy(r->phonetic))) {
        rich_text_free(d);
        return nullptr;
    }
    return d;
}

char *rich_text_plain(const RichText *r) {
    size_t n = 0;
    for (uint32_t i = 0; i < r->count; i++) n += strlen(r->runs[i].text);
    char *out = (char *)malloc(n + 1);
    if (!out) return nullptr;
    size_t at = 0;
    for (uint32_t i = 0; i < r->count; i++) {
        size_t k = strlen(r->runs[i].text);
        memcpy(out + at, r->runs[i].text, k);
        at += k;
    }
    out[at] = '\0';
    return out;
}
