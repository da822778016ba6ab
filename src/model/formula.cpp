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
#include <strings.h>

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

// The end of a quoted run starting at s[i] (the quote): just past the
// closing quote; a doubled quote stands for one inside the run.
size_t quoted_end(const char *s, size_t i, char q) {
    i++;
    while (s[i]) {
        if (s[i] == q) {
            if (s[i + 1] == q) { i += 2; continue; }
            return i + 1;
        }
        i++;
    }
    return i;
}

size_t copy_quoted(OutText *o, const char *s, size_t i, char q) {
    size_t end = quoted_end(s, i, q);
    out_append(o, s + i, end - i);
    return end;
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

namespace {

// Writes a qualifier (without its '!'), quoted when the name needs it.
void write_sheet_name(OutText *o, const char *name) {
    if (!sheet_name_needs_quotes(name)) {
        out_append(o, name, strlen(name));
        return;
    }
    out_char(o, '\'');
    for (const char *p = name; *p; p++) {
        if (*p == '\'') out_char(o, '\'');
        out_char(o, *p);
    }
    out_char(o, '\'');
}

// The name of a quoted qualifier s[i..end) ('...'), quotes undone, into
// out (size bytes); false when it does not fit.
bool unquote_sheet(const char *s, size_t i, size_t end, char *out, size_t size) {
    size_t n = 0;
    for (size_t k = i + 1; k + 1 < end; k++) {
        if (s[k] == '\'' && s[k + 1] == '\'') k++;
        if (n + 1 >= size) return false;
        out[n++] = s[k];
    }
    out[n] = '\0';
    return true;
}

// Reads the reference or range at s[i..), if there is one; returns its end
// or 0.
size_t read_ref(const char *s, size_t i, FormulaRef *ref) {
    size_t end = token_end(s, i);
    if (end == i) return 0;
    char next = s[end];
    if (next == '(' || next == '!' || next == '[') return 0;
    if (!parse_ref_part(s + i, end - i, &ref->first)) return 0;
    ref->has_ref = 1;
    ref->is_range = 0;
    if (next == ':') {
        // A range: both ends must be of the same shape (cell:cell,
        // column:column, row:row).
        size_t second_start = end + 1;
        size_t second_end = token_end(s, second_start);
        if (second_end > second_start && s[second_end] != '(' && s[second_end] != '!' &&
            s[second_end] != '[' &&
            parse_ref_part(s + second_start, second_end - second_start, &ref->second) &&
            ref->second.has_column == ref->first.has_column &&
            ref->second.has_row == ref->first.has_row) {
            ref->is_range = 1;
            return second_end;
        }
    }
    if (ref->first.has_column && ref->first.has_row && !is_number_start(s, i)) return end;
    return 0;
}

void write_ref(OutText *o, const FormulaRef *ref) {
    write_part(o, &ref->first);
    if (ref->is_range) {
        out_char(o, ':');
        write_part(o, &ref->second);
    }
}

}  // namespace

int sheet_name_needs_quotes(const char *name) {
    if (!name[0] || is_digit((unsigned char)name[0]) || name[0] == '.') return 1;
    for (const char *p = name; *p; p++)
        if (!isalnum((unsigned char)*p) && *p != '_' && *p != '.') return 1;
    // Names that read as a cell (A1 style or R1C1 style) or a boolean.
    RefPart part;
    if (cellref_parse_part(name, strlen(name), CELLREF_ANY_CASE, &part) != CELLREF_INVALID)
        return 1;
    const char *p = name;
    if (*p == 'R' || *p == 'r') {
        p++;
        while (is_digit((unsigned char)*p)) p++;
    }
    if (*p == 'C' || *p == 'c') {
        p++;
        while (is_digit((unsigned char)*p)) p++;
    }
    if (!*p && p > name) return 1;
    return !strcasecmp(name, "TRUE") || !strcasecmp(name, "FALSE");
}

char *formula_map_refs(const char *formula, FormulaRefFn fn, void *ctx) {
    OutText o = {};
    out_append(&o, "", 0);
    const char *s = formula ? formula : "";
    char sheet[256];
    size_t i = 0;
    while (s[i] && !o.failed) {
        unsigned char c = (unsigned char)s[i];
        if (c == '"') {
            i = copy_quoted(&o, s, i, '"');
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
        if (c != '\'' && !is_token_char(c)) {
            out_char(&o, (char)c);
            i++;
            continue;
        }
        FormulaRef ref = {};
        size_t end;
        if (c == '\'') {
            // A quoted qualifier; the reference after its '!' is taken with it.
            end = quoted_end(s, i, '\'');
            if (s[end] != '!' || !unquote_sheet(s, i, end, sheet, sizeof sheet)) {
                out_append(&o, s + i, end - i);
                i = end;
                continue;
            }
        } else {
            end = token_end(s, i);
            if (s[end] == '(' || s[end] == '[') {
                // Function or table name.
                out_append(&o, s + i, end - i);
                i = end;
                continue;
            }
            if (s[end] != '!' || end - i >= sizeof sheet) {
                size_t ref_end = read_ref(s, i, &ref);
                if (ref_end) {
                    if (fn(ctx, &ref) == FORMULA_REF_DEAD) out_append(&o, "#REF!", 5);
                    else write_ref(&o, &ref);
                    i = ref_end;
                } else {
                    // A name, a number or a lone column or row part: as written.
                    out_append(&o, s + i, end - i);
                    i = end;
                }
                continue;
            }
            memcpy(sheet, s + i, end - i);
            sheet[end - i] = '\0';
        }
        // s[i..end) is a qualifier and s[end] its '!'.
        ref.sheet = sheet;
        size_t ref_end = read_ref(s, end + 1, &ref);
        int verdict = fn(ctx, &ref);
        if (verdict == FORMULA_REF_DEAD_SHEET) {
            out_append(&o, "#REF!", 5);
            i = ref_end ? ref_end : token_end(s, end + 1);
            continue;
        }
        if (ref.new_sheet) write_sheet_name(&o, ref.new_sheet);
        else out_append(&o, s + i, end - i);
        out_char(&o, '!');
        if (ref_end && verdict == FORMULA_REF_DEAD) {
            // The sheet stays; its cells are gone (Data!#REF!).
            out_append(&o, "#REF!", 5);
            i = ref_end;
        } else if (ref_end) {
            write_ref(&o, &ref);
            i = ref_end;
        } else {
            i = end + 1;
        }
    }
    return textbuf_take(&o, nullptr);
}

namespace {

struct ShiftContext {
    int32_t drow, dcol;
};

int shift_ref(void *ctx, FormulaRef *ref) {
    const ShiftContext *c = (const ShiftContext *)ctx;
    if (!ref->has_ref) return FORMULA_REF_KEEP;
    bool ok = shift_part(&ref->first, c->drow, c->dcol);
    if (ref->is_range) ok = shift_part(&ref->second, c->drow, c->dcol) && ok;
    return ok ? FORMULA_REF_KEEP : FORMULA_REF_DEAD;
}

}  // namespace

char *formula_shift_refs(const char *formula, int32_t drow, int32_t dcol) {
    ShiftContext c = {drow, dcol};
    return formula_map_refs(formula, shift_ref, &c);
}
