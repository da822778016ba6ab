// Reading conventions shared by every part reader.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "reader.h"
#include "../support/xmlscan.h"
#include "../support/textbuf.h"

// Gives part readers one set of rules for names, attributes, booleans and escaped text, and one
// way to run expat over a buffer. A parse goes through xml_parse_at, which hands expat the
// caller's handlers and state; xml_finish then folds a failure flag kept by the caller into the
// result. xml_alt_start and xml_alt_end share one XmlAltFilter and must see matching start and end
// tags, or their depths drift.
const char *xml_local_name(const char *name) {
    const char *colon = strrchr(name, ':');
    return colon ? colon + 1 : name;
}

const char *xml_attr(const char **attrs, const char *name) {
    for (; attrs && attrs[0]; attrs += 2)
        if (strcmp(attrs[0], name) == 0) return attrs[1];
    return nullptr;
}

// Relationship ids come under any prefix (r:id, ns:id, d3p1:id); r:<local>
// wins, then any prefixed attribute with that local name, then the bare one.
const char *xml_attr_rel(const char **attrs, const char *local) {
    char exact[64];
    size_t n = strlen(local);
    // The 3 covers "r:" and the NUL, so a local name of up to 61 characters fits; a longer one
    // gives null.
    if (n + 3 > sizeof exact) return nullptr;
    memcpy(exact, "r:", 2);
    memcpy(exact + 2, local, n + 1);
    const char *v = xml_attr(attrs, exact);
    if (v) return v;
    for (const char **a = attrs; a && a[0]; a += 2) {
        const char *colon = strrchr(a[0], ':');
        if (colon && strcmp(colon + 1, local) == 0) return a[1];
    }
    return xml_attr(attrs, local);
}

int xml_bool(const char *value) {
    if (!value) return 0;
    // Only the first character is compared with '1', so "10" is true too, while "TRUE" is false.
    return value[0] == '1' || strcmp(value, "true") == 0;
}

int xml_target_external(const char **attrs) {
    const char *mode = xml_attr(attrs, "TargetMode");
    return mode && strcmp(mode, "External") == 0;
}

int xml_ends_with(const char *text, const char *suffix) {
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && memcmp(text + n - m, suffix, m) == 0;
}

int32_t xml_clamp_i32(long v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

// _xHHHH_ never grows: seven bytes become at most three.
size_t xml_decode_escapes(char *text, size_t length) {
    if (!memchr(text, '_', length)) return length;
    size_t r = 0, w = 0;
    while (r < length) {
        // The length test keeps the lookahead inside the text: the closing underscore is the
        // seventh byte, at r + 6.
        if (text[r] == '_' && r + 7 <= length && text[r + 1] == 'x' && text[r + 6] == '_') {
            int h0 = hex_digit(text[r + 2]), h1 = hex_digit(text[r + 3]);
            int h2 = hex_digit(text[r + 4]), h3 = hex_digit(text[r + 5]);
            if (h0 >= 0 && h1 >= 0 && h2 >= 0 && h3 >= 0) {
                // For "_x0041_" the digits 0, 0, 4, 1 give 0x41, so seven bytes become the single
                // byte "A".
                unsigned cp = (unsigned)(h0 << 12 | h1 << 8 | h2 << 4 | h3);
                // NUL would cut the text, and a lone surrogate is no character.
                if (cp != 0 && (cp < 0xD800 || cp > 0xDFFF)) {
                    w += utf8_put(text + w, cp);
                    r += 7;
                    continue;
                }
            }
        }
        // An underscore that opens no valid escape is copied and the scan moves one byte, so
        // "_x_x0041_" becomes "_xA".
        text[w++] = text[r++];
    }
    // When nothing shrank, w equals length, so the buffer needs a writable byte past the text.
    text[w] = '\0';
    return w;
}

int xml_parse(const char *data, size_t size, void *state, XML_StartElementHandler start,
              XML_EndElementHandler end, XML_CharacterDataHandler chars,
              XmlFailure *failure) {
    return xml_parse_at(data, size, state, start, end, chars, failure, nullptr);
}

int xml_parse_at(const char *data, size_t size, void *state, XML_StartElementHandler start,
                 XML_EndElementHandler end, XML_CharacterDataHandler chars,
                 XmlFailure *failure, XML_Parser *parser) {
    XmlFailure none = {};
    if (!failure) failure = &none;
    *failure = {};
    // XML_Parse takes its length as an int, so a larger size would not survive the cast below.
    if (size > (size_t)INT32_MAX) {
        failure->reason = "part too large";
        return -1;
    }
    XML_Parser p = XML_ParserCreate("UTF-8");
    if (!p) {
        failure->out_of_memory = 1;
        return -1;
    }
    XML_SetUserData(p, state);
    // Set before parsing starts, so that handlers can query the parser while it runs; it is nulled
    // again once the parser is freed.
    if (parser) *parser = p;
    XML_SetElementHandler(p, start, end);
    if (chars) XML_SetCharacterDataHandler(p, chars);
    enum XML_Status st = XML_Parse(p, data, (int)size, 1);
    if (st != XML_STATUS_OK) {
        enum XML_Error code = XML_GetErrorCode(p);
        if (code == XML_ERROR_NO_MEMORY) {
            failure->out_of_memory = 1;
        } else {
            failure->line = (unsigned long)XML_GetCurrentLineNumber(p);
            // Expat counts columns from 0 but lines from 1, hence the 1 added here only.
            failure->column = (unsigned long)XML_GetCurrentColumnNumber(p) + 1;
            failure->reason = XML_ErrorString(code);
        }
    }
    XML_ParserFree(p);
    if (parser) *parser = nullptr;
    return st == XML_STATUS_OK ? 0 : -1;
}

int xml_finish(int rc, int failed, XmlFailure *failure) {
    if (!failed) return rc;
    // Running out of memory says more than the syntax error it may have
    // caused.
    if (failure) *failure = {1, 0, 0, nullptr};
    return -1;
}

// Returns 1 for a wrapper or a skipped element, and 0 for one left to the caller. The content of
// the first Choice passes through; later ones are skipped whole.
int xml_alt_start(XmlAltFilter *f, const char *local) {
    if (f->skip_depth) {
        f->skip_depth++;
        return 1;
    }
    if (strcmp(local, "AlternateContent") == 0) {
        // choice_seen has one bit per level, so 64 levels use bits 0 to 63; one more would shift
        // by 64, which is undefined.
        if (f->alt_depth >= 64) {
            f->skip_depth = 1;  // nesting this deep is no real document
            return 1;
        }
        f->alt_depth++;
        // An earlier AlternateContent at this depth may have left the bit set, which would make
        // this one's first Choice look like a second.
        f->choice_seen &= ~(1ull << (f->alt_depth - 1));
        return 1;
    }
    if (f->alt_depth == 0) return 0;
    uint64_t bit = 1ull << (f->alt_depth - 1);
    if (strcmp(local, "Choice") == 0) {
        if (f->choice_seen & bit) f->skip_depth = 1;
        f->choice_seen |= bit;
        return 1;
    }
    if (strcmp(local, "Fallback") == 0) {
        f->skip_depth = 1;
        return 1;
    }
    return 0;
}

int xml_alt_end(XmlAltFilter *f, const char *local) {
    // The end that brings skip_depth to 0 belongs to the element that began the skip, so alt_depth
    // stays untouched, as it did at that start.
    if (f->skip_depth) {
        f->skip_depth--;
        return 1;
    }
    if (f->alt_depth == 0) return 0;
    if (strcmp(local, "AlternateContent") == 0) {
        f->alt_depth--;
        return 1;
    }
    return strcmp(local, "Choice") == 0 || strcmp(local, "Fallback") == 0;
}
