#include "textbuf.h"

#include <stdlib.h>

void textbuf_free(TextBuf *b) {
    free(b->data);
    textbuf_init(b);
}

int textbuf_grow(TextBuf *b, size_t n, size_t first) {
    if (b->failed) return -1;
    if (n >= SIZE_MAX - b->length) {
        b->failed = 1;
        return -1;
    }
    size_t need = b->length + n + 1;
    if (need <= b->capacity) return 0;
    size_t cap = b->capacity ? b->capacity : (first ? first : 1);
    while (cap < need) {
        if (cap > SIZE_MAX / 2) {
            cap = need;
            break;
        }
        cap *= 2;
    }
    char *p = (char *)realloc(b->data, cap);
    if (!p) {
        b->failed = 1;
        return -1;
    }
    b->data = p;
    b->capacity = cap;
    return 0;
}

int textbuf_append_escaped(TextBuf *b, const char *text, size_t n, bool attribute) {
    size_t from = 0;
    for (size_t i = 0; i < n; i++) {
        const char *e = nullptr;
        switch (text[i]) {
        case '&': e = "&amp;"; break;
        case '<': e = "&lt;"; break;
        case '>': e = "&gt;"; break;
        case '\r': e = "&#13;"; break;
        case '"': e = attribute ? "&quot;" : nullptr; break;
        case '\t': e = attribute ? "&#9;" : nullptr; break;
        case '\n': e = attribute ? "&#10;" : nullptr; break;
        default: break;
        }
        if (!e) continue;
        textbuf_append(b, text + from, i - from);
        textbuf_append_str(b, e);
        from = i + 1;
    }
    return textbuf_append(b, text + from, n - from);
}

int textbuf_append_attr(TextBuf *b, const char *name, const char *value) {
    textbuf_append(b, " ", 1);
    textbuf_append_str(b, name);
    textbuf_append(b, "=\"", 2);
    textbuf_append_escaped(b, value, strlen(value), true);
    return textbuf_append(b, "\"", 1);
}

char *textbuf_take(TextBuf *b, size_t *length) {
    if (b->failed) {
        textbuf_free(b);
        if (length) *length = 0;
        return nullptr;
    }
    if (!b->data && textbuf_grow(b, 0, 1) < 0) {
        textbuf_free(b);
        if (length) *length = 0;
        return nullptr;
    }
    b->data[b->length] = '\0';
    char *out = b->data;
    if (length) *length = b->length;
    textbuf_init(b);
    return out;
}
