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
