// Tag scanning over checked XML. The input is well formed, so a tag ends at
// the first '>' outside quotes, and what is not a tag is text.
#include "xmlscan.h"

#include <stdlib.h>
#include <string.h>

// Offset just past the first occurrence of end (n bytes) at or after pos,
// or size when there is none.
static size_t skip_past(const char *data, size_t size, size_t pos, const char *end, size_t n) {
    // Testing i + n <= size instead of subtracting keeps the bound from wrapping when fewer than n
    // bytes remain.
    for (size_t i = pos; i + n <= size; i++)
        if (memcmp(data + i, end, n) == 0) return i + n;
    return size;
}

static int is_name_end(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>';
}

// Fills *tag only when it returns 1. The name pointers lead into data, so that buffer must outlive
// the tag. When nothing is found *pos becomes size, so a repeated call returns 0 again.
int xmlscan_next(const char *data, size_t size, size_t *pos, XmlTag *tag) {
    size_t i = *pos;
    while (i < size) {
        const char *lt = (const char *)memchr(data + i, '<', size - i);
        if (!lt) break;
        i = (size_t)(lt - data);
        if (i + 1 >= size) break;
        char c = data[i + 1];
        if (c == '?') {
            // The search starts after the opening "<?", so its question mark cannot count as part
            // of the closing "?>".
            i = skip_past(data, size, i + 2, "?>", 2);
            continue;
        }
        if (c == '!') {
            // Comments and CDATA come before the general case because both may hold a '>' or text
            // that looks like a tag, as in <!-- <a> -->.
            if (size - i >= 4 && memcmp(data + i, "<!--", 4) == 0)
                i = skip_past(data, size, i + 4, "-->", 3);
            else if (size - i >= 9 && memcmp(data + i, "<![CDATA[", 9) == 0)
                i = skip_past(data, size, i + 9, "]]>", 3);
            else
                i = skip_past(data, size, i + 2, ">", 1);
            continue;
        }
        // For "</a:b>" at offset 0, name is 2 and k stops at 5, giving a name length of 3 and an
        // end of 6.
        size_t name = i + 1 + (c == '/');
        size_t k = name;
        while (k < size && !is_name_end(data[k])) k++;
        // The end: the first '>' outside an attribute value.
        char quote = 0;
        size_t e = k;
        for (; e < size; e++) {
            char d = data[e];
            if (quote) {
                if (d == quote) quote = 0;
            } else if (d == '"' || d == '\'') {
                quote = d;
            } else if (d == '>') {
                break;
            }
        }
        // A tag cut off by the end of the data is treated like no tag at all.
        if (e >= size) break;
        tag->begin = i;
        tag->end = e + 1;
        tag->name = data + name;
        tag->name_length = k - name;
        // With "a:b" the local part is "b", length 3 - 2 = 1; without a colon it is the whole
        // name.
        const char *colon = (const char *)memchr(tag->name, ':', tag->name_length);
        tag->local = colon ? colon + 1 : tag->name;
        tag->local_length = tag->name_length - (size_t)(tag->local - tag->name);
        // The slash must sit directly before '>'. In <a b="/"> that byte is the closing quote, so
        // the tag counts as a start tag.
        tag->kind = c == '/' ? XML_TAG_END : data[e - 1] == '/' ? XML_TAG_EMPTY : XML_TAG_START;
        *pos = e + 1;
        return 1;
    }
    *pos = size;
    return 0;
}

int xmlscan_is(const XmlTag *tag, const char *name) {
    size_t n = strlen(name);
    return tag->local_length == n && memcmp(tag->local, name, n) == 0;
}

int xmlscan_attr(const char *data, const XmlTag *tag, const char *name, const char **value,
                 size_t *length) {
    size_t n = strlen(name);
    // The offset comes from subtracting pointers, so data must be the same buffer the tag was
    // scanned from.
    size_t i = (size_t)(tag->name - data) + tag->name_length;
    size_t end = tag->end;
    while (i < end) {
        while (i < end && (data[i] == ' ' || data[i] == '\t' || data[i] == '\n' || data[i] == '\r'))
            i++;
        size_t a = i;
        while (i < end && data[i] != '=' && data[i] != '>' && data[i] != '/' &&
               data[i] != ' ' && data[i] != '\t' && data[i] != '\n' && data[i] != '\r')
            i++;
        // The name's end is kept before moving on to the quote, so spaces around '=' do not become
        // part of the name.
        size_t a_end = i;
        while (i < end && data[i] != '"' && data[i] != '\'' && data[i] != '>') i++;
        // Reaching '>' before a quote means no attributes are left; the slash of an empty tag ends
        // up here too.
        if (i >= end || data[i] == '>') return 0;
        char quote = data[i++];
        size_t v = i;
        while (i < end && data[i] != quote) i++;
        // The prefix counts here, unlike in xmlscan_is: asking for "id" does not match "r:id".
        if (a_end - a == n && memcmp(data + a, name, n) == 0) {
            *value = data + v;
            *length = i - v;
            return 1;
        }
        i++;
    }
    return 0;
}

// Appends the UTF-8 form of code point cp to out; returns the bytes written.
size_t utf8_put(char *out, uint32_t cp) {
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    // U+20AC, for example, becomes E2 82 AC: the top 4 bits, then two groups of 6.
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

// Works in one pass and never rescans its output, so "&amp;lt;" becomes "&lt;" and not '<'.
size_t xmlscan_decode(const char *text, size_t n, char *out) {
    static const struct {
        const char *name;
        char c;
    } NAMED[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        if (text[i] != '&') {
            out[o++] = text[i++];
            continue;
        }
        size_t rest = n - i - 1;
        const char *p = text + i + 1;
        int done = 0;
        for (const auto &e : NAMED) {
            size_t k = strlen(e.name);
            if (rest >= k && memcmp(p, e.name, k) == 0) {
                out[o++] = e.c;
                // k already includes the semicolon; the extra one is for the ampersand.
                i += k + 1;
                done = 1;
                break;
            }
        }
        if (done) continue;
        const char *semi = rest ? (const char *)memchr(p, ';', rest) : nullptr;
        if (p[0] == '#' && semi && semi - p > 1 && semi - p < 10) {
            char digits[12];
            int hex = p[1] == 'x' || p[1] == 'X';
            // At most 8 digits remain after '#', so they fit with their terminator. "&#x41;"
            // leaves len 2 and yields 'A'.
            size_t len = (size_t)(semi - p) - 1 - (size_t)hex;
            memcpy(digits, p + 1 + hex, len);
            digits[len] = '\0';
            unsigned long cp = strtoul(digits, nullptr, hex ? 16 : 10);
            // A reference's UTF-8 form is never longer than the reference.
            if (cp && cp <= 0x10FFFF) {
                o += utf8_put(out + o, (uint32_t)cp);
                i = (size_t)(semi - text) + 1;
                continue;
            }
        }
        // An ampersand that starts no usable reference is copied as it is, and the bytes after it
        // follow as plain text.
        out[o++] = text[i++];
    }
    out[o] = '\0';
    return o;
}
