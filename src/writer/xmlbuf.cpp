// The output buffer every package part is rendered into, and the text and
// number conversions the part writers share.
#include "xmlbuf.h"
#include "../support/xmlscan.h"

#include <charconv>
#include <math.h>
#include <stdlib.h>
#include <string.h>

static constexpr size_t FIRST_CAPACITY = 8192;

void xmlbuf_init(XmlBuffer *b) { textbuf_init(b); }

void xmlbuf_free(XmlBuffer *b) { textbuf_free(b); }

char *xmlbuf_reserve(XmlBuffer *b, size_t n) { return textbuf_reserve(b, n, FIRST_CAPACITY); }

void xmlbuf_append(XmlBuffer *b, const char *bytes, size_t n) {
    if (n == 0) return;
    char *p = xmlbuf_reserve(b, n);
    if (!p) return;
    memcpy(p, bytes, n);
    b->length += n;
}

void xmlbuf_append_str(XmlBuffer *b, const char *text) {
    if (text) xmlbuf_append(b, text, strlen(text));
}

// Byte classes for escaping. Everything marked 0 is copied in runs.
enum : uint8_t {
    ESC_COPY = 0,
    ESC_ENTITY,     // < > & "
    ESC_CR,         // &#13; in element text and attributes
    ESC_WS,         // tab and LF: copied in element text, references in attributes
    ESC_CONTROL,    // not an XML character: _xHHHH_
    ESC_UNDERSCORE, // may start a literal _xHHHH_ that must survive a read
    ESC_HIGH,       // lead or stray byte of a multi-byte sequence: validated
};

struct EscapeTable {
    uint8_t cls[256];
    constexpr EscapeTable() : cls() {
        for (int c = 0; c < 0x20; c++) cls[c] = ESC_CONTROL;
        cls['\t'] = ESC_WS;
        cls['\n'] = ESC_WS;
        cls['\r'] = ESC_CR;
        cls['<'] = ESC_ENTITY;
        cls['>'] = ESC_ENTITY;
        cls['&'] = ESC_ENTITY;
        cls['"'] = ESC_ENTITY;
        cls['_'] = ESC_UNDERSCORE;
        for (int c = 0x80; c < 0x100; c++) cls[c] = ESC_HIGH;
    }
};
static constexpr EscapeTable ESCAPES;

static inline int is_hex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static void append_code_escape(XmlBuffer *b, unsigned value) {
    static const char HEX[] = "0123456789ABCDEF";
    char out[7] = {'_', 'x', HEX[(value >> 12) & 15], HEX[(value >> 8) & 15],
                   HEX[(value >> 4) & 15], HEX[value & 15], '_'};
    xmlbuf_append(b, out, 7);
}

enum : unsigned {
    ESCAPE_WHITESPACE = 1,  // tab and LF as references: attribute values
    ESCAPE_LITERALS = 2,    // _x005F_ before a literal _xHHHH_: decoded texts
};

// One walk for every flavour: copies runs of ordinary bytes in bulk and
// rewrites the few bytes that would break the part or not survive a read.
// Invalid UTF-8 becomes U+FFFD, since no XML reader accepts a part with it.
static void append_escaped(XmlBuffer *b, const char *text, unsigned mode) {
    const int attribute = (mode & ESCAPE_WHITESPACE) != 0;
    const int literals = (mode & ESCAPE_LITERALS) != 0;
    if (!text) return;
    const unsigned char *s = (const unsigned char *)text;
    const unsigned char *run = s;
    for (;;) {
        unsigned char c = *s;
        uint8_t cls = ESCAPES.cls[c];
        if (cls == ESC_COPY) {
            s++;
            continue;
        }
        if (c == 0) break;
        if (cls == ESC_WS && !attribute) {
            s++;
            continue;
        }
        if (cls == ESC_HIGH) {
            uint32_t code = 0;
            size_t n = utf8_get(s, SIZE_MAX, &code);
            // U+FFFE and U+FFFF are no XML characters either.
            if (n && code != 0xFFFE && code != 0xFFFF) {
                s += n;
                continue;
            }
            xmlbuf_append(b, (const char *)run, (size_t)(s - run));
            if (n) append_code_escape(b, code);
            else xmlbuf_append(b, "\xEF\xBF\xBD", 3);
            s += n ? n : 1;
            run = s;
            continue;
        }
        if (cls == ESC_UNDERSCORE) {
            if (!literals || !(s[1] == 'x' && is_hex(s[2]) && is_hex(s[3]) && is_hex(s[4]) &&
                  is_hex(s[5]) && s[6] == '_')) {
                s++;
                continue;
            }
            xmlbuf_append(b, (const char *)run, (size_t)(s - run));
            xmlbuf_append(b, "_x005F_", 7);
            s++;
            run = s;
            continue;
        }
        xmlbuf_append(b, (const char *)run, (size_t)(s - run));
        switch (c) {
        case '<': xmlbuf_append(b, "&lt;", 4); break;
        case '>': xmlbuf_append(b, "&gt;", 4); break;
        case '&': xmlbuf_append(b, "&amp;", 5); break;
        case '"': xmlbuf_append(b, "&quot;", 6); break;
        case '\r': xmlbuf_append(b, "&#13;", 5); break;
        case '\t': xmlbuf_append(b, "&#9;", 4); break;
        case '\n': xmlbuf_append(b, "&#10;", 5); break;
        default: append_code_escape(b, c); break;
        }
        s++;
        run = s;
    }
    xmlbuf_append(b, (const char *)run, (size_t)(s - run));
}

void xmlbuf_append_escaped(XmlBuffer *b, const char *text) {
    append_escaped(b, text, ESCAPE_LITERALS);
}

void xmlbuf_append_escaped_literal(XmlBuffer *b, const char *text) {
    append_escaped(b, text, 0);
}

void xmlbuf_append_escaped_attr(XmlBuffer *b, const char *text) {
    append_escaped(b, text, ESCAPE_WHITESPACE);
}

void xmlbuf_append_hex8(XmlBuffer *b, uint32_t value) {
    static const char HEX[] = "0123456789ABCDEF";
    char out[8];
    for (int i = 0; i < 8; i++) out[i] = HEX[(value >> (28 - 4 * i)) & 15];
    xmlbuf_append(b, out, 8);
}

void xmlbuf_append_uint(XmlBuffer *b, uint64_t value) {
    char out[24];
    std::to_chars_result r = std::to_chars(out, out + sizeof out, value);
    xmlbuf_append(b, out, (size_t)(r.ptr - out));
}

// Shortest round-trip digits from to_chars, laid out as "%.15g" lays out
// its digits: plain notation for decimal exponents -4 to 14, otherwise one
// digit, the rest after a point, and an exponent of at least two digits.
size_t format_double(double value, char *out) {
    if (isnan(value)) {
        memcpy(out, "nan", 4);
        return 3;
    }
    if (isinf(value)) {
        if (value < 0) {
            memcpy(out, "-inf", 5);
            return 4;
        }
        memcpy(out, "inf", 4);
        return 3;
    }
    // Whole numbers are the common case (counts, dates, ids): print them
    // as integers, which needs no exponent handling at all.
    if (value > -1e15 && value < 1e15 && value == (double)(int64_t)value) {
        int64_t whole = (int64_t)value;
        char *p = out;
        if (whole == 0 && signbit(value)) *p++ = '-';
        std::to_chars_result r = std::to_chars(p, out + 31, whole);
        *r.ptr = '\0';
        return (size_t)(r.ptr - out);
    }
    // Below 1e15 the shortest form to_chars picks is the plain one unless a
    // single digit sits four places after the point (1e-04 beats 0.0001);
    // plain is exactly the layout wanted, so the common case ends here.
    if (value > -1e15 && value < 1e15) {
        std::to_chars_result r = std::to_chars(out, out + 31, value);
        if (memchr(out, 'e', (size_t)(r.ptr - out)) == nullptr) {
            *r.ptr = '\0';
            return (size_t)(r.ptr - out);
        }
    }
    char sci[40];
    std::to_chars_result r = std::to_chars(sci, sci + sizeof sci, value,
                                           std::chars_format::scientific);
    *r.ptr = '\0';
    // sci is [-]d[.ddd]e(+|-)XX
    const char *s = sci;
    char *p = out;
    if (*s == '-') *p++ = *s++;
    char digits[20];
    size_t nd = 0;
    while (*s && *s != 'e') {
        if (*s != '.' && nd < sizeof digits) digits[nd++] = *s;
        s++;
    }
    int exp10 = 0;
    if (*s == 'e') {
        s++;
        int negative = *s == '-';
        if (*s == '-' || *s == '+') s++;
        while (*s >= '0' && *s <= '9') exp10 = exp10 * 10 + (*s++ - '0');
        if (negative) exp10 = -exp10;
    }
    while (nd > 1 && digits[nd - 1] == '0') nd--;
    if (exp10 >= -4 && exp10 <= 14) {
        if (exp10 < 0) {
            *p++ = '0';
            *p++ = '.';
            for (int i = -1; i > exp10; i--) *p++ = '0';
            memcpy(p, digits, nd);
            p += nd;
        } else {
            size_t int_digits = (size_t)exp10 + 1;
            for (size_t i = 0; i < int_digits; i++) *p++ = i < nd ? digits[i] : '0';
            if (nd > int_digits) {
                *p++ = '.';
                memcpy(p, digits + int_digits, nd - int_digits);
                p += nd - int_digits;
            }
        }
    } else {
        *p++ = digits[0];
        if (nd > 1) {
            *p++ = '.';
            memcpy(p, digits + 1, nd - 1);
            p += nd - 1;
        }
        *p++ = 'e';
        *p++ = exp10 < 0 ? '-' : '+';
        int e = exp10 < 0 ? -exp10 : exp10;
        if (e >= 100) *p++ = (char)('0' + e / 100);
        *p++ = (char)('0' + (e / 10) % 10);
        *p++ = (char)('0' + e % 10);
    }
    *p = '\0';
    return (size_t)(p - out);
}

void xmlbuf_append_double(XmlBuffer *b, double value) {
    char out[32];
    size_t n = format_double(value, out);
    xmlbuf_append(b, out, n);
}

size_t column_letters(uint32_t column, char *out) {
    if (column == UINT32_MAX) return 0;
    char tmp[8];
    size_t n = 0;
    uint64_t c = column;
    for (;;) {
        tmp[n++] = (char)('A' + c % 26);
        if (c < 26) break;
        c = c / 26 - 1;
    }
    for (size_t i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
    return n;
}

void xmlbuf_append_column(XmlBuffer *b, uint32_t column) {
    char out[8];
    size_t n = column_letters(column, out);
    xmlbuf_append(b, out, n);
}

char *xmlbuf_take(XmlBuffer *b, size_t *length) {
    char *data = b->data;
    *length = b->length;
    b->data = nullptr;
    b->length = 0;
    b->capacity = 0;
    return data;
}
