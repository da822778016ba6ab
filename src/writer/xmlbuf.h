// Growable output buffer into which every package part is rendered.
#pragma once
#include <stdint.h>
#include <stddef.h>

#include "support/textbuf.h"

// A part being rendered: the shared text buffer, whose failed growth marks
// it and drops later appends; the save driver then fails.
using XmlBuffer = TextBuf;

void xmlbuf_init(XmlBuffer *b);
void xmlbuf_free(XmlBuffer *b);
void xmlbuf_append(XmlBuffer *b, const char *bytes, size_t n);
void xmlbuf_append_str(XmlBuffer *b, const char *text);
// Appends a string literal without measuring it at run time.
#define LIT(b, s) xmlbuf_append((b), (s), sizeof(s) - 1)
// Element text that readers decode _xHHHH_ escapes in (cell strings,
// comments): < > & " become entities, CR becomes &#13;, control bytes that
// XML cannot carry become the OOXML escape _xHHHH_, and the underscore of a
// literal _xHHHH_ in the text is escaped as _x005F_ so it survives.
void xmlbuf_append_escaped(XmlBuffer *b, const char *text);
// Element text that readers take literally (formulas): as above, but a
// literal _xHHHH_ is left alone, since nothing would undo _x005F_.
void xmlbuf_append_escaped_literal(XmlBuffer *b, const char *text);
// Attribute values, which readers take literally too: as the literal form,
// and tab, LF and CR as &#9; &#10; &#13;.
void xmlbuf_append_escaped_attr(XmlBuffer *b, const char *text);
void xmlbuf_append_uint(XmlBuffer *b, uint64_t value);
// Eight upper-case hex digits, as colours are written (AARRGGBB).
void xmlbuf_append_hex8(XmlBuffer *b, uint32_t value);
// Shortest text that reads back to the same double, laid out like "%.15g".
void xmlbuf_append_double(XmlBuffer *b, double value);
void xmlbuf_append_column(XmlBuffer *b, uint32_t column);  // zero-based
// Hands over the bytes (caller frees with free()); resets the buffer.
char *xmlbuf_take(XmlBuffer *b, size_t *length);

// Formats value into out (at least 32 bytes) as xmlbuf_append_double does;
// returns the length.
size_t format_double(double value, char *out);

// Room for n more bytes: the write position, or null when the buffer failed.
// The caller writes at most n bytes there and then adds what it wrote to
// `length`. For hot loops that assemble a whole element in place.
char *xmlbuf_reserve(XmlBuffer *b, size_t n);
// Writes the letters of a zero-based column into out (at least 8 bytes, not
// NUL-terminated); returns their count, 0 for the all-ones index.
size_t column_letters(uint32_t column, char *out);
