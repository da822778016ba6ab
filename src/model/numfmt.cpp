// Number formats as codes: the built-in formats every file shares and
// whether a code shows a date or time. The style table keeps the custom
// ones (styles.cpp).
#include <string.h>

#include "styles.h"

const BuiltinNumFmt BUILTIN_NUMFMTS[] = {
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# \?\?/\?\?"},  // escaped: "??/" is a trigraph
    {14, "m/d/yyyy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yy h:mm"},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mmss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
};
const uint32_t BUILTIN_NUMFMT_COUNT = sizeof BUILTIN_NUMFMTS / sizeof BUILTIN_NUMFMTS[0];

static int ascii_equal_nocase(const char *a, const char *b) {
    for (;; a++, b++) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
        if (x != y) return 0;
        if (!x) return 1;
    }
}

int style_is_builtin_date_id(int32_t id) {
    return (id >= 14 && id <= 22) || id == 45 || id == 46 || id == 47;
}

const char *style_builtin_code(uint32_t id) {
    for (uint32_t i = 0; i < BUILTIN_NUMFMT_COUNT; i++)
        if (BUILTIN_NUMFMTS[i].id == id) return BUILTIN_NUMFMTS[i].code;
    return nullptr;
}

int style_builtin_id_of_code(const char *code, uint32_t *id) {
    for (uint32_t i = 0; i < BUILTIN_NUMFMT_COUNT; i++) {
        if (ascii_equal_nocase(BUILTIN_NUMFMTS[i].code, code)) {
            *id = BUILTIN_NUMFMTS[i].id;
            return 1;
        }
    }
    return 0;
}

// Backslash, underscore and asterisk take the next byte literally (escape,
// pad to its width, repeat it), so 0\h or #,##0_m show no time.
int style_is_date_format(const char *code) {
    if (!code) return 0;
    int quoted = 0;
    uint32_t depth = 0;
    for (const unsigned char *p = (const unsigned char *)code; *p; p++) {
        unsigned char c = *p;
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        if (c == '[') {
            depth++;
            continue;
        }
        if (c == ']') {
            if (depth) depth--;
            continue;
        }
        if (depth) continue;
        if (c == '\\' || c == '_' || c == '*') {
            if (!p[1]) break;
            p++;
            continue;
        }
        if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
        if (c == 'd' || c == 'h' || c == 'm' || c == 'y') return 1;
    }
    return 0;
}
