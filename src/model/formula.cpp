// Moving the relative references of a formula. Only A1-style references are
// recognised: a cell (A1, $B$2, sheet-qualified or not), a whole-column
// range (A:C) or a whole-row range (1:3). Everything else -- string
// literals, quoted sheet names, function and defined names, structured and
// external references in brackets, error literals, numbers -- is copied as
// written.
#include "formula.h"
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cellref.h"
#include "support/textbuf.h"

namespace {

using OutText = TextBuf;

void out_append(OutText *o, const char *s, size_t n) { textbuf_append(o, s, n); }

void out_char(OutText *o, char c) { out_append(o, &c, 1); }

// Characters that make up one name-like token: names, references, numbers.
bool is_token_char(unsigned char c) {
    return isalnum(c) || c == '_' || c == '.' || c == '$' || c == '\\' || c == '?' || c >= 0x80;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Exactly [$]letters[$]digits, [$]letters or [$]digits over text[0..n), in
// any case. Columns beyond XFD and rows beyond the last sheet row are names,
// not references.
bool parse_ref_part(const char *t, size_t n, RefPart *p) {
    return cellref_parse_part(t, n, CELLREF_ANY_CASE | CELLREF_DOLLAR, p) == CELLREF_OK;
}

// Moves the relative parts; false when a part leaves the sheet.
bool shift_part(RefPart *p, int32_t drow, int32_t dcol) {
    if (p->has_column && !p->column_absolute) {
        int64_t c = (int64_t)p->column + dcol;
        if (c < 0 || c >= (int64_t)MAX_COLUMNS) return false;
        p->column = (uint32_t)c;
    }
    if (p->has_row && !p->row_absolute) {
        int64_t r = (int64_t)p->row + drow;
        if (r < 0 || r >= (int64_t)MAX_ROWS) return false;
        p->row = (uint32_t)r;
    }
    return true;
}

void write_part(OutText *o, const RefPart *p) {
    char buf[32];
    size_t n = 0;
    if (p->has_column) {
        if (p->column_absolute) buf[n++] = '$';
        column_to_letters(p->column, buf + n);
        n += strlen(buf + n);
    }
    if (p->has_row) {
        if (p->row_absolute) buf[n++] = '$';
        n += (size_t)snprintf(buf + n, sizeof buf - n, "%u", (unsigned)p->row + 1);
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
    OutText o = {};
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
                second.has_column == first.has_column && second.has_row == first.has_row) {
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
        if (is_ref && first.has_column && first.has_row && !is_number_start(s, i)) {
            if (shift_part(&first, drow, dcol)) write_part(&o, &first);
            else out_append(&o, "#REF!", 5);
            i = end;
            continue;
        }
        // A name, a number or a lone column or row part: as written.
        out_append(&o, s + i, end - i);
        i = end;
    }
    return textbuf_take(&o, nullptr);
}
