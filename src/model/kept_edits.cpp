// Sheet edits reach into what is kept that names cells: the formulas of
// kept charts (those of chart sheets), the source of kept pivot caches and
// the names scoped to chart sheets are rewritten as the model's own formulas
// are, so a renamed sheet or inserted rows leave them pointing at the same
// cells.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "package.h"
#include "reftrans.h"
#include "support/mem.h"
#include "support/textbuf.h"
#include "workbook.h"

namespace {

int ends_with(const char *text, const char *suffix) {
    size_t n = text ? strlen(text) : 0, m = strlen(suffix);
    return n >= m && memcmp(text + n - m, suffix, m) == 0;
}

// XML text to plain text: the five entities and character references below
// 128 (the ones formulas and sheet names use); anything else stays as it is.
char *unescape(const char *p, size_t n) {
    char *out = (char *)malloc(n + 1);
    if (!out) return nullptr;
    size_t w = 0;
    for (size_t i = 0; i < n; i++) {
        static const struct { const char *name; char c; } ENTITIES[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        int done = 0;
        for (const auto &e : ENTITIES) {
            size_t m = strlen(e.name);
            if (i + m <= n && memcmp(p + i, e.name, m) == 0) {
                out[w++] = e.c;
                i += m - 1;
                done = 1;
                break;
            }
        }
        if (!done && p[i] == '&' && i + 3 < n && p[i + 1] == '#') {
            char *end = nullptr;
            int hex = p[i + 2] == 'x';
            long v = strtol(p + i + 2 + hex, &end, hex ? 16 : 10);
            if (end && end < p + n && *end == ';' && v > 0 && v < 128) {
                out[w++] = (char)v;
                i = (size_t)(end - p);
                done = 1;
            }
        }
        if (!done) out[w++] = p[i];
    }
    out[w] = '\0';
    return out;
}

// The part's bytes rebuilt: out holds what came before `from` once the
// first change is made; *copied is how far data has been copied.
struct Rewrite {
    const char *data;
    size_t size;
    size_t copied;
    TextBuf out;
    int changed;
};

// Replaces data[at, at + n) with text (escaped).
int replace(Rewrite *r, size_t at, size_t n, const char *text, int attribute) {
    if (textbuf_append(&r->out, r->data + r->copied, at - r->copied) ||
        textbuf_append_escaped(&r->out, text, strlen(text), attribute))
        return -1;
    r->copied = at + n;
    r->changed = 1;
    return 0;
}

// Every <prefix:f> text of a chart, rewritten as a workbook-level formula.
int edit_chart(Rewrite *r, const RefEdit *edit) {
    const char *d = r->data, *end = d + r->size;
    for (const char *p = (const char *)memchr(d, '<', r->size); p;
         p = (const char *)memchr(p + 1, '<', (size_t)(end - p - 1))) {
        const char *name = p + 1, *q = name;
        while (q < end && *q != '>' && *q != ' ' && *q != '/') q++;
        if (q >= end || *q != '>') continue;
        const char *colon = (const char *)memchr(name, ':', (size_t)(q - name));
        const char *local = colon ? colon + 1 : name;
        if (q - local != 1 || *local != 'f') continue;
        const char *text = q + 1;
        const char *close = (const char *)memchr(text, '<', (size_t)(end - text));
        if (!close) break;
        char *formula = unescape(text, (size_t)(close - text));
        if (!formula) return -1;
        char *edited = ref_edit_text(edit, nullptr, formula);
        int rc = edited ? 0 : -1;
        if (edited && strcmp(edited, formula) != 0)
            rc = replace(r, (size_t)(text - d), (size_t)(close - text), edited, 0);
        free(formula);
        free(edited);
        if (rc < 0) return -1;
        p = close - 1;
    }
    return 0;
}

// The value of attribute name in the start tag [tag, tag_end): its offset
// and length, or 0 when absent.
size_t attr_value(const char *tag, const char *tag_end, const char *name, const char **at) {
    size_t n = strlen(name);
    for (const char *p = tag + 1; p + n + 2 < tag_end; p++) {
        if ((p[-1] != ' ' && p[-1] != '\t' && p[-1] != '\n' && p[-1] != '\r') ||
            memcmp(p, name, n) != 0 || p[n] != '=' || (p[n + 1] != '"' && p[n + 1] != '\''))
            continue;
        const char *v = p + n + 2;
        const char *e = (const char *)memchr(v, p[n + 1], (size_t)(tag_end - v));
        if (!e) return 0;
        *at = v;
        return (size_t)(e - v);
    }
    return 0;
}

// A pivot cache reading the edited sheet follows it: its sheet attribute
// takes the new name, its range moves with rows and columns.
int edit_pivot_cache(Rewrite *r, const RefEdit *edit) {
    const char *d = r->data, *end = d + r->size;
    const char *tag = nullptr;
    for (const char *p = (const char *)memchr(d, '<', r->size); p && !tag;
         p = (const char *)memchr(p + 1, '<', (size_t)(end - p - 1))) {
        const char *name = p + 1, *q = name;
        while (q < end && *q != '>' && *q != ' ' && *q != '/') q++;
        const char *colon = (const char *)memchr(name, ':', (size_t)(q - name));
        const char *local = colon ? colon + 1 : name;
        if ((size_t)(q - local) == 15 && memcmp(local, "worksheetSource", 15) == 0) tag = p;
    }
    if (!tag) return 0;
    const char *tag_end = (const char *)memchr(tag, '>', (size_t)(end - tag));
    if (!tag_end) return 0;
    const char *sheet = nullptr, *ref = nullptr;
    size_t sheet_len = attr_value(tag, tag_end, "sheet", &sheet);
    size_t ref_len = attr_value(tag, tag_end, "ref", &ref);
    if (!sheet_len || !edit->target || !edit->target->name) return 0;
    char *named = unescape(sheet, sheet_len);
    if (!named) return -1;
    int same = strcasecmp(named, edit->target->name) == 0;
    free(named);
    if (!same) return 0;
    if (edit->kind == REF_EDIT_RENAME) return replace(r, (size_t)(sheet - d), sheet_len,
                                                      edit->new_name, 1);
    if (edit->kind != REF_EDIT_ROWS && edit->kind != REF_EDIT_COLUMNS &&
        edit->kind != REF_EDIT_MOVE)
        return 0;
    if (!ref_len) return 0;
    char *range = unescape(ref, ref_len);
    char *edited = range ? ref_edit_text(edit, edit->target, range) : nullptr;
    int rc = edited ? 0 : -1;
    if (edited && strcmp(edited, range) != 0)
        rc = replace(r, (size_t)(ref - d), ref_len, edited, 1);
    free(range);
    free(edited);
    return rc;
}

// The formulas of the names kept with a chart sheet, rewritten as the
// workbook's own names are.
int edit_other_names(char **names, const RefEdit *edit) {
    Rewrite r = {*names, strlen(*names), 0, {}, 0};
    static const char CLOSE[] = "</definedName>";
    int rc = 0;
    for (const char *p = strstr(r.data, "<definedName"); p && rc == 0;
         p = strstr(p + 1, "<definedName")) {
        const char *text = strchr(p, '>');
        const char *end = text ? strstr(text, CLOSE) : nullptr;
        if (!end) break;
        text++;
        char *formula = unescape(text, (size_t)(end - text));
        char *edited = formula ? ref_edit_text(edit, nullptr, formula) : nullptr;
        if (!edited) rc = -1;
        else if (strcmp(edited, formula) != 0)
            rc = replace(&r, (size_t)(text - r.data), (size_t)(end - text), edited, 0);
        free(formula);
        free(edited);
    }
    if (rc == 0 && r.changed) {
        char *text = textbuf_append(&r.out, r.data + r.copied, r.size - r.copied) == 0
                         ? text_copy_n(r.out.data, r.out.length)
                         : nullptr;
        if (!text) rc = -1;
        else {
            free(*names);
            *names = text;
        }
    }
    textbuf_free(&r.out);
    return rc;
}

}  // namespace

int kept_apply_ref_edit(WorkbookModel *wb, const RefEdit *edit) {
    KeptPackage *k = &wb->kept;
    for (uint32_t i = 0; i < k->other_sheet_count; i++)
        if (k->other_sheets[i].names && edit_other_names(&k->other_sheets[i].names, edit) < 0)
            return -1;
    for (uint32_t i = 0; i < k->count; i++) {
        KeptPart *p = &k->parts[i];
        int chart = ends_with(p->content_type, "drawingml.chart+xml");
        int cache = ends_with(p->content_type, ".pivotCacheDefinition+xml");
        if ((!chart && !cache) || !p->data) continue;
        Rewrite r = {p->data, p->size, 0, {}, 0};
        int rc = chart ? edit_chart(&r, edit) : edit_pivot_cache(&r, edit);
        if (rc == 0 && r.changed &&
            textbuf_append(&r.out, r.data + r.copied, r.size - r.copied) != 0)
            rc = -1;
        if (rc == 0 && r.changed) {
            char *data = text_copy_n(r.out.data, r.out.length);
            if (!data) rc = -1;
            else {
                free(p->data);
                p->data = data;
                p->size = r.out.length;
            }
        }
        textbuf_free(&r.out);
        if (rc < 0) return -1;
    }
    return 0;
}
