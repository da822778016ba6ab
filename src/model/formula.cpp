// Moving the relative references of a formula. Only A1-style references are
// recognised: a cell (A1, $B$2, sheet-qualified or not), a whole-column
// range (A:C) or a whole-row range (1:3). Everything else -- string
// literals, quoted sheet names, function and defined names, structured and
// external references in brackets, error literals, numbers -- is copied as
// written.
#include "formula.h"
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct OutText {
    char *data;
    size_t length;
    size_t capacity;
    int failed;
};

void out_append(OutText *o, const char *s, size_t n) {
    if (o->failed) return;
    if (o->length + n + 1 > o->capacity) {
        size_t cap = o->capacity ? o->capacity : 64;
        while (cap < o->length + n + 1) {
            if (cap > SIZE_MAX / 2) { o->failed = 1; return; }
            cap *= 2;
        }
        char *p = (char *)realloc(o->data, cap);
        if (!p) { o->failed = 1; return; }
        o->data = p;
        o->capacity = cap;
    }
    memcpy(o->data + o->length, s, n);
    o->length += n;
    o->data[o->length] = '\0';
}

void out_char(OutText *o, char c) { out_append(o, &c, 1); }

// Characters that make up one name-like token: names, references, numbers.
bool is_token_char(unsigned char c) {
    return isalnum(c) || c == '_' || c == '.' || c == '$' || c == '\\' || c == '?' || c >= 0x80;
}

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// One part of a reference: a column (letters) and/or a row (digits), each
// possibly anchored with '$'. Values are zero-based.
struct RefPart {
    bool has_col, col_abs;
    bool has_row, row_abs;
    int64_t col, row;
};

// Parses exactly [$]letters[$]digits, [$]letters or [$]digits over
// text[0..n). Columns beyond XFD and rows beyond the last sheet row are
// names, not references.
bool parse_ref_part(const char *t, size_t n, RefPart *p) {
    memset(p, 0, sizeof *p);
    size_t i = 0;
    bool dollar = false;
    if (i < n && t[i] == '$') { dollar = true; i++; }
    size_t start = i;
    int64_t col = 0;
    while (i < n && is_letter((unsigned char)t[i]) && i - start < 4) {
        col = col * 26 + (toupper((unsigned char)t[i]) - 'A' + 1);
        i++;
    }
    if (i > start) {
        if (i - start > 3 || col > (int64_t)FORMULA_MAX_COLUMNS) return false;
        p->has_col = true;
        p->col_abs = dollar;
        p->col = col - 1;
        dollar = false;
        if (i < n && t[i] == '$') { dollar = true; i++; }
    }
    start = i;
    int64_t row = 0;
    while (i < n && is_digit((unsigned char)t[i]) && i - start < 8) {
        row = row * 10 + (t[i] - '0');
        i++;
    }
    if (i > start) {
        if (i - start > 7 || row < 1 || row > (int64_t)FORMULA_MAX_ROWS) return false;
        p->has_row = true;
        p->row_abs = dollar;
        p->row = row - 1;
    } else if (dollar) {
        return false;  // a trailing '$' with nothing after it
    }
    return i == n && (p->has_col || p->has_row);
}

// Moves the relative parts; false when a part leaves the sheet.
bool shift_part(RefPart *p, int32_t drow, int32_t dcol) {
    if (p->has_col && !p->col_abs) {
        p->col += dcol;
        if (p->col < 0 || p->col >= (int64_t)FORMULA_MAX_COLUMNS) return false;
    }
    if (p->has_row && !p->row_abs) {
        p->row += drow;
        if (p->row < 0 || p->row >= (int64_t)FORMULA_MAX_ROWS) return false;
    }
    return true;
}

void write_part(OutText *o, const RefPart *p) {
    char buf[32];
    size_t n = 0;
    if (p->has_col) {
        if (p->col_abs) buf[n++] = '$';
        char letters[4];
        int k = 0;
        int64_t c = p->col + 1;
        while (c > 0 && k < 3) {
            letters[k++] = (char)('A' + (c - 1) % 26);
            c = (c - 1) / 26;
        }
        while (k > 0) buf[n++] = letters[--k];
    }
    if (p->has_row) {
        if (p->row_abs) buf[n++] = '$';
        char digits[12];
        int k = 0;
        int64_t r = p->row + 1;
        do {
            digits[k++] = (char)('0' + r % 10);
            r /= 10;
        } while (r > 0 && k < 11);
        while (k > 0) buf[n++] = digits[--k];
    }
    out_append(o, buf, n);
}

// Copies a quoted run starting at s[i] (the quote) up to and including the
// closing quote; a doubled quote stands for one inside the run.
size_t copy_quoted(OutText *o, const char *s, size_t i, char q) {
    size_t start = i++;
    while (s[i]) {
        if (s[i] == q) {
            if (s[i + 1] == q) { i += 2; continue; }
            i++;
            break;
        }
        i++;
    }
    out_append(o, s + start, i - start);
    return i;
}

// Copies a bracketed run (structured or external reference), nesting
// included; a quote mark escapes the next character inside table names.
size_t copy_bracketed(OutText *o, const char *s, size_t i) {
    size_t start = i;
    int depth = 0;
    while (s[i]) {
        char c = s[i];
        if (c == '\'' && s[i + 1]) { i += 2; continue; }
        i++;
        if (c == '[') depth++;
        else if (c == ']' && --depth == 0) break;
    }
    out_append(o, s + start, i - start);
    return i;
}

size_t token_end(const char *s, size_t i) {
    while (s[i] && is_token_char((unsigned char)s[i])) i++;
    return i;
}

bool is_number_start(const char *s, size_t i) {
    return is_digit((unsigned char)s[i]) || (s[i] == '.' && is_digit((unsigned char)s[i + 1]));
}

}  // namespace

char *formula_shift_refs(const char *formula, int32_t drow, int32_t dcol) {
    OutText o = {nullptr, 0, 0, 0};
    out_append(&o, "", 0);
    const char *s = formula ? formula : "";
    size_t i = 0;
    while (s[i] && !o.failed) {
        unsigned char c = (unsigned char)s[i];
        if (c == '"') {
            i = copy_quoted(&o, s, i, '"');
            continue;
        }
        if (c == '\'') {
            // A quoted sheet name; the reference after its '!' is handled
            // as the next token.
            i = copy_quoted(&o, s, i, '\'');
            continue;
        }
        if (c == '[') {
            i = copy_bracketed(&o, s, i);
            continue;
        }
        if (c == '#') {
            // Error literal such as #REF! or #N/A: copied whole, so its
            // letters are not taken for a name or a sheet.
            size_t start = i++;
            while (s[i] && (isalnum((unsigned char)s[i]) || s[i] == '/')) i++;
            if (s[i] == '!' || s[i] == '?') i++;
            out_append(&o, s + start, i - start);
            continue;
        }
        if (!is_token_char(c)) {
            out_char(&o, (char)c);
            i++;
            continue;
        }
        size_t end = token_end(s, i);
        char next = s[end];
        if (next == '(' || next == '!' || next == '[') {
            // Function name, sheet name or table name.
            out_append(&o, s + i, end - i);
            i = end;
            continue;
        }
        RefPart first;
        bool is_ref = parse_ref_part(s + i, end - i, &first);
        if (is_ref && next == ':') {
            // A range: both ends must be of the same shape (cell:cell,
            // column:column, row:row).
            size_t second_start = end + 1;
            size_t second_end = token_end(s, second_start);
            RefPart second;
            if (second_end > second_start && s[second_end] != '(' && s[second_end] != '!' &&
                s[second_end] != '[' &&
                parse_ref_part(s + second_start, second_end - second_start, &second) &&
                second.has_col == first.has_col && second.has_row == first.has_row) {
                bool ok_first = shift_part(&first, drow, dcol);
                bool ok_second = shift_part(&second, drow, dcol);
                if (ok_first && ok_second) {
                    write_part(&o, &first);
                    out_char(&o, ':');
                    write_part(&o, &second);
                } else {
                    out_append(&o, "#REF!", 5);
                }
                i = second_end;
                continue;
            }
        }
        if (is_ref && first.has_col && first.has_row && !is_number_start(s, i)) {
            if (shift_part(&first, drow, dcol)) write_part(&o, &first);
            else out_append(&o, "#REF!", 5);
            i = end;
            continue;
        }
        // A name, a number or a lone column or row part: as written.
        out_append(&o, s + i, end - i);
        i = end;
    }
    if (o.failed) {
        free(o.data);
        return nullptr;
    }
    return o.data;
}
