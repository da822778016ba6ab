// Collecting the runs of a text item. Most items are one plain text: it is
// read into one buffer and handed out from there, with nothing allocated.
#include "rich_text_reader.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "reader.h"
#include "../support/mem.h"

// Gathers the parser events of one text item into its decoded text and, where it has runs or
// reading aids, a RichText. After runs_begin, the calls to runs_start, runs_chars and runs_end
// follow document order, and runs_finish gives the result. While raw_depth is not zero, events are
// copied as markup into props or phonetic instead of being read as text. Memory running out on the
// way sets failed, which runs_finish turns into -1.
void runs_init(RunCollector *c) { memset(c, 0, sizeof *c); }

void runs_free(RunCollector *c) {
    rich_text_free(c->rich);
    font_record_release(&c->font);
    textbuf_free(&c->plain);
    textbuf_free(&c->text);
    textbuf_free(&c->props);
    textbuf_free(&c->phonetic);
    runs_init(c);
}

void runs_begin(RunCollector *c) {
    // Still set here only when the last item was not handed over by runs_finish, for example after
    // a failure.
    rich_text_free(c->rich);
    c->rich = nullptr;
    font_record_release(&c->font);
    textbuf_clear(&c->plain);
    textbuf_clear(&c->text);
    textbuf_clear(&c->props);
    textbuf_clear(&c->phonetic);
    c->raw = nullptr;
    c->depth = c->raw_depth = 0;
    c->raw_open = c->in_run = c->in_t = 0;
    c->failed = 0;
}

// ---------------------------------------------------------------- copying

static void raw_put(RunCollector *c, const char *s, size_t n) {
    if (textbuf_append(c->raw, s, n) < 0) c->failed = 1;
}

static void raw_escaped(RunCollector *c, const char *s, size_t n, bool attr) {
    if (textbuf_append_escaped(c->raw, s, n, attr) < 0) c->failed = 1;
}

// Elements are copied under their local names, into the namespace the
// writer declares; namespace declarations are left to it.
static void raw_start(RunCollector *c, const char *qname, const char **attrs) {
    const char *local = xml_local_name(qname);
    raw_put(c, "<", 1);
    raw_put(c, local, strlen(local));
    for (const char **a = attrs; a[0]; a += 2) {
        // Skips xmlns and xmlns:x but keeps a name that merely begins with those letters. Other
        // attributes keep their prefix, unlike elements.
        if (strncmp(a[0], "xmlns", 5) == 0 && (a[0][5] == '\0' || a[0][5] == ':')) continue;
        raw_put(c, " ", 1);
        raw_put(c, a[0], strlen(a[0]));
        raw_put(c, "=\"", 2);
        raw_escaped(c, a[1], strlen(a[1]), true);
        raw_put(c, "\"", 1);
    }
    raw_put(c, ">", 1);
    c->raw_open = 1;
}

static void raw_end(RunCollector *c, const char *qname) {
    // An element that got no content is closed by rewriting its start tag: <b> loses its '>' and
    // gains "/>", giving <b/>. The check of the last byte matters when an append failed and the
    // '>' was never written.
    if (c->raw_open && c->raw->length && c->raw->data[c->raw->length - 1] == '>') {
        c->raw->length--;
        raw_put(c, "/>", 2);
    } else {
        const char *local = xml_local_name(qname);
        raw_put(c, "</", 2);
        raw_put(c, local, strlen(local));
        raw_put(c, ">", 1);
    }
    // Cleared after a child's end too, so that the parent gets a full end tag.
    c->raw_open = 0;
}

// ---------------------------------------------------------------- fonts

// A flag without val is on; val turns it off only by saying so.
static uint8_t run_flag(const char **attrs) {
    const char *v = xml_attr(attrs, "val");
    return !(v && (strcmp(v, "0") == 0 || strcmp(v, "false") == 0 || strcmp(v, "off") == 0));
}

static void font_child(RunCollector *c, const char *local, const char **attrs) {
    FontRecord *f = &c->font;
    const char *v = xml_attr(attrs, "val");
    if (strcmp(local, "b") == 0) {
        f->bold = run_flag(attrs);
    } else if (strcmp(local, "i") == 0) {
        f->italic = run_flag(attrs);
    } else if (strcmp(local, "strike") == 0) {
        f->strike = run_flag(attrs);
    } else if (strcmp(local, "u") == 0) {
        // A missing or unknown val counts as a single underline, 1; only "none" gives 0.
        f->underline = v && strcmp(v, "none") == 0 ? 0
                       : v && (strcmp(v, "double") == 0 || strcmp(v, "doubleAccounting") == 0)
                           ? 2
                           : 1;
    } else if (strcmp(local, "vertAlign") == 0) {
        f->vert_align = !v ? 0 : strcmp(v, "superscript") == 0 ? 1
                                 : strcmp(v, "subscript") == 0   ? 2
                                                                 : 0;
    } else if (strcmp(local, "sz") == 0) {
        double size = v ? strtod(v, nullptr) : 0;
        // A size that is not a number, not positive or too large leaves the field as it was.
        if (v && isfinite(size) && size > 0 && size < 1e6) f->size = (float)size;
    } else if (strcmp(local, "rFont") == 0) {
        if (v && text_replace(&f->name, v) < 0) c->failed = 1;
    } else if (strcmp(local, "color") == 0) {
        read_color_attrs(attrs, &f->color);
    }
}

// ---------------------------------------------------------------- events

static RichText *ensure_rich(RunCollector *c) {
    if (!c->rich && !(c->rich = rich_text_new())) c->failed = 1;
    return c->rich;
}

// A plain text read so far becomes a run of its own once runs follow it.
static void plain_to_run(RunCollector *c) {
    if (!c->plain.length || !ensure_rich(c)) return;
    // Decoded in place, so n may be shorter than the buffer's length. The pieces of plain text are
    // gathered undecoded and decoded once, here or in runs_finish.
    size_t n = xml_decode_escapes(c->plain.data, c->plain.length);
    if (rich_text_add_run(c->rich, c->plain.data, n, nullptr, nullptr, 0) < 0) c->failed = 1;
    textbuf_clear(&c->plain);
}

void runs_start(RunCollector *c, const char *qname, const char **attrs) {
    c->depth++;
    if (c->raw_depth) {
        c->raw_depth++;
        raw_start(c, qname, attrs);
        // raw_depth is already raised for this element and rPr itself counts 1, so 2 means a
        // direct child of rPr. Deeper elements are copied but set no font field.
        if (c->raw == &c->props && c->raw_depth == 2) font_child(c, xml_local_name(qname), attrs);
        return;
    }
    const char *local = xml_local_name(qname);
    // Inside a run, r is at depth 1 and its t at 2; outside, t is at 1. A t at another depth is
    // ignored, and one inside rPh never gets here because it is being copied.
    if (strcmp(local, "t") == 0 && c->depth == (c->in_run ? 2u : 1u)) {
        c->in_t = 1;
        textbuf_clear(&c->text);
    } else if (c->depth == 1 && strcmp(local, "r") == 0) {
        // Text read before this run has to be added first, or the runs would be out of order.
        plain_to_run(c);
        c->in_run = 1;
        textbuf_clear(&c->text);
        textbuf_clear(&c->props);
        font_record_release(&c->font);
    } else if (c->in_run && c->depth == 2 && strcmp(local, "rPr") == 0) {
        c->raw = &c->props;
        c->raw_depth = 1;
        raw_start(c, qname, attrs);
    } else if (c->depth == 1 && (strcmp(local, "rPh") == 0 || strcmp(local, "phoneticPr") == 0)) {
        c->raw = &c->phonetic;
        c->raw_depth = 1;
        raw_start(c, qname, attrs);
    }
}

void runs_end(RunCollector *c, const char *qname) {
    // Lowered before the tests below, so the end of r is seen at depth 0 although its start was
    // seen at 1.
    if (c->depth) c->depth--;
    if (c->raw_depth) {
        // Has to come before raw is set to null, since it writes through it.
        raw_end(c, qname);
        if (--c->raw_depth == 0) c->raw = nullptr;
        return;
    }
    const char *local = xml_local_name(qname);
    if (c->in_t && strcmp(local, "t") == 0) {
        c->in_t = 0;
        if (c->in_run) return;  // the run's text, taken at its end
        // Once there are runs, a t outside them is added as a run of its own, which keeps its
        // place in the order.
        if (c->rich) {
            size_t n = xml_decode_escapes(c->text.data, c->text.length);
            if (rich_text_add_run(c->rich, c->text.data, n, nullptr, nullptr, 0) < 0)
                c->failed = 1;
        } else if (!c->plain.length) {
            TextBuf t = c->plain;  // the common item: no copy
            c->plain = c->text;
            c->text = t;
        } else if (textbuf_append(&c->plain, c->text.data, c->text.length) < 0) {
            c->failed = 1;
        }
        textbuf_clear(&c->text);
    } else if (c->in_run && c->depth == 0 && strcmp(local, "r") == 0) {
        c->in_run = 0;
        if (!ensure_rich(c)) return;
        // A run without text is still added, with length 0.
        size_t n = c->text.length ? xml_decode_escapes(c->text.data, c->text.length) : 0;
        // An empty rPr still leaves its tag in props, so that run gets a font record, while a run
        // with no rPr gets null for both.
        bool has_props = c->props.length > 0;
        if (rich_text_add_run(c->rich, c->text.data, n, has_props ? &c->font : nullptr,
                              has_props ? c->props.data : nullptr, c->props.length) < 0)
            c->failed = 1;
        textbuf_clear(&c->text);
    }
}

void runs_chars(RunCollector *c, const char *s, int len) {
    if (len <= 0) return;
    if (c->raw_depth) {
        raw_escaped(c, s, (size_t)len, false);
        // Text now follows the start tag, so raw_end must write a full end tag.
        c->raw_open = 0;
    } else if (c->in_t && textbuf_append(&c->text, s, (size_t)len) < 0) {
        c->failed = 1;
    }
}

int runs_finish(RunCollector *c, const char **text, size_t *length, RichText **rich) {
    *rich = nullptr;
    *text = "";
    *length = 0;
    // An item with reading aids but no runs gets a RichText with a count of 0, and its text still
    // comes from plain below.
    if (!c->failed && c->phonetic.length && ensure_rich(c) &&
        !(c->rich->phonetic = text_copy_n(c->phonetic.data, c->phonetic.length)))
        c->failed = 1;
    if (!c->failed && c->rich && c->rich->count) plain_to_run(c);
    if (c->failed) return -1;
    if (c->rich && c->rich->count) {
        // The runs' texts joined, in the buffer the plain text would use.
        textbuf_clear(&c->plain);
        // These texts were decoded as the runs were added and must not be decoded again. If an
        // append fails, rich stays with the collector, which frees it later.
        for (uint32_t i = 0; i < c->rich->count; i++)
            if (textbuf_append_str(&c->plain, c->rich->runs[i].text) < 0) return -1;
        *text = textbuf_str(&c->plain);
        *length = c->plain.length;
    } else if (c->plain.length) {
        *length = xml_decode_escapes(c->plain.data, c->plain.length);
        c->plain.length = *length;
        *text = textbuf_str(&c->plain);
    }
    *rich = c->rich;
    // The caller owns the runs from here; clearing the pointer keeps the next runs_begin or
    // runs_free from freeing them.
    c->rich = nullptr;
    return 0;
}
