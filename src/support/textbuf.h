// The growable text buffer every layer builds text in: the readers gather
// element text in it, the writers render parts into it (writer/xmlbuf adds
// the escaping on top).
//
// Zero-filled is an empty buffer. A growth that fails marks the buffer and
// leaves its bytes as they were; from then on every append is refused, so
// a text is never kept with a hole in it and a caller may check `failed`
// once at the end instead of after every append.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

// The value of a hexadecimal digit, or -1.
inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct TextBuf {
    char *data;       // null until the first growth
    size_t length;
    size_t capacity;  // always more than length once data is set: room for a NUL
    int failed;
};

inline void textbuf_init(TextBuf *b) {
    b->data = nullptr;
    b->length = 0;
    b->capacity = 0;
    b->failed = 0;
}
void textbuf_free(TextBuf *b);

// Makes room for n more bytes and a NUL, starting at `first` bytes and
// doubling. 0, or -1 with the buffer marked failed.
int textbuf_grow(TextBuf *b, size_t n, size_t first);

// Room for n more bytes: the write position, or null when the buffer
// failed. The caller writes at most n bytes there and adds them to length.
inline char *textbuf_reserve(TextBuf *b, size_t n, size_t first = 256) {
    if (b->failed) return nullptr;
    if (n >= b->capacity - b->length && textbuf_grow(b, n, first) < 0) return nullptr;
    return b->data + b->length;
}

// Appends n bytes and keeps the text NUL-terminated; 0, or -1 when the
// buffer failed (now or before).
inline int textbuf_append(TextBuf *b, const char *bytes, size_t n) {
    char *p = textbuf_reserve(b, n);
    if (!p) return -1;
    if (n) memcpy(p, bytes, n);
    b->length += n;
    b->data[b->length] = '\0';
    return 0;
}

inline int textbuf_append_str(TextBuf *b, const char *text) {
    return text ? textbuf_append(b, text, strlen(text)) : 0;
}

// Forgets the text but keeps the memory (and a failure).
inline void textbuf_clear(TextBuf *b) {
    b->length = 0;
    if (b->data) b->data[0] = '\0';
}

// The text, NUL-terminated even after in-place writes: "" while empty.
inline const char *textbuf_str(TextBuf *b) {
    if (!b->data) return "";
    b->data[b->length] = '\0';
    return b->data;
}

// Appends text[0..n) with what markup needs escaped: & < > and \r (which a
// reader would otherwise fold into a line end); in an attribute value also
// the double quote, and tabs and line ends, which a reader would turn into
// blanks. 0, or -1 when the buffer failed.
int textbuf_append_escaped(TextBuf *b, const char *text, size_t n, bool attribute);

// Appends ' name="value"', the value escaped for an attribute.
int textbuf_append_attr(TextBuf *b, const char *name, const char *value);

// Hands over the bytes, NUL-terminated (the caller frees them with free()),
// and leaves the buffer empty; null when it failed. An empty buffer gives
// an allocation of its own.
char *textbuf_take(TextBuf *b, size_t *length);
