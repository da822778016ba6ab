// A forward scanner over the tags of XML that a parser has already checked,
// for writers that copy a kept part and change a few of its elements in
// place: every byte the scanner does not report stays exactly as written.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum XmlTagKind : uint8_t {
    XML_TAG_START = 0,  // <a:b ...>
    XML_TAG_END = 1,    // </a:b>
    XML_TAG_EMPTY = 2,  // <a:b .../>
};

struct XmlTag {
    size_t begin;        // offset of '<'
    size_t end;          // offset just past '>'
    const char *name;    // the qualified name, not terminated
    size_t name_length;
    const char *local;   // the part after the prefix
    size_t local_length;
    uint8_t kind;        // an XmlTagKind
};

// The next element tag at or after *pos, skipping comments, processing
// instructions, CDATA sections and declarations; *pos moves past it.
// 0 when there is none.
int xmlscan_next(const char *data, size_t size, size_t *pos, XmlTag *tag);

// 1 when the tag's local name is exactly name.
int xmlscan_is(const XmlTag *tag, const char *name);

// The value of an attribute of a start or empty tag, by qualified name, as
// written between its quotes (entities not decoded): 1 and the span, or 0.
int xmlscan_attr(const char *data, const XmlTag *tag, const char *name, const char **value,
                 size_t *length);

// Decodes the five named entities and character references of text[0..n)
// into out (room for n + 1 bytes), NUL-terminated; returns the length.
size_t xmlscan_decode(const char *text, size_t n, char *out);

// Writes code point cp (at most U+10FFFF) as UTF-8 at out, which has room
// for four bytes; returns the byte count.
size_t utf8_put(char *out, uint32_t cp);

// Length of the well-formed UTF-8 sequence at s (whose first byte is past
// ASCII), 2 to 4, with its code point in *code; 0 when the bytes there are
// none: a stray continuation byte, an overlong form, a surrogate, a code
// point past U+10FFFF, or a sequence cut short by the end (left bytes from
// s) or by a NUL, which is never a continuation byte.
inline size_t utf8_get(const unsigned char *s, size_t left, uint32_t *code) {
    unsigned c = s[0];
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (c < 0xC2 || c > 0xF4 || left < len) return 0;
    uint32_t cp = c & (0x7Fu >> len);
    for (size_t k = 1; k < len; k++) {
        if ((s[k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[k] & 0x3F);
    }
    static const uint32_t LEAST[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < LEAST[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *code = cp;
    return len;
}
