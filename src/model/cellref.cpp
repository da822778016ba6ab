// A1 references: parsing into zero-based (row, column) and formatting back.
// Nothing here allocates; every buffer is fixed-size.
#include "cellref.h"

#include <stdio.h>
#include <string.h>

// The C locale's white space, as the integer parsers of the C library skip it.
static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
static bool is_digit(char c) { return c >= '0' && c <= '9'; }

static bool is_column_letter(char c, unsigned flags) {
    return is_upper(c) || ((flags & CELLREF_ANY_CASE) && c >= 'a' && c <= 'z');
}

// Clearing bit 0x20 folds lower case to upper, so 'a' and 'A' both give 1 and 'Z' gives 26.
// Meaningful only for characters that is_column_letter has accepted.
static uint32_t letter_value(char c) { return (uint32_t)((c & 0xDF) - 'A' + 1); }

int column_from_letters(const char *text, size_t n, unsigned flags, uint32_t *column) {
    if (n == 0) return CELLREF_INVALID;
    uint32_t value = 0;
    // Overlong text is still checked letter by letter, so "AAAA" is past the limit while "AAA?" is
    // invalid. Not accumulating it keeps value from overflowing.
    bool past = n > MAX_COLUMN_LETTERS;
    for (size_t i = 0; i < n; i++) {
        if (!is_column_letter(text[i], flags)) return CELLREF_INVALID;
        if (!past) value = value * 26 + letter_value(text[i]);
    }
    // XFD gives 24 * 676 + 6 * 26 + 4 = 16384, the last column allowed. *column is written only on
    // success.
    if (past || value > MAX_COLUMNS) return CELLREF_PAST_LIMIT;
    *column = value - 1;
    return CELLREF_OK;
}

// Every cell of a loaded sheet comes through here, so the letters are
// turned into the column in the same pass that finds them.
int cellref_parse_part(const char *t, size_t n, unsigned flags, RefPart *p) {
    // Clears the has_ flags and indexes first, so a part without letters or digits reports them
    // absent with a zero index.
    memset(p, 0, sizeof *p);
    size_t i = 0;
    bool dollar = false;
    bool allow_dollar = (flags & CELLREF_DOLLAR) != 0;
    if (allow_dollar && i < n && t[i] == '$') {
        dollar = true;
        i++;
    }
    size_t start = i;
    uint32_t column = 0;
    for (; i < n && is_column_letter(t[i], flags); i++)
        if (i - start < MAX_COLUMN_LETTERS) column = column * 26 + letter_value(t[i]);
    bool past = false;
    if (i > start) {
        if (i - start > MAX_COLUMN_LETTERS || column > MAX_COLUMNS) past = true;
        else p->column = column - 1;
        // Set even for a column past the grid, so that cellref_parse_area can still compare the
        // shapes of the two sides before it reports the limit.
        p->has_column = true;
        p->column_absolute = dollar;
        // From here dollar stands for the '$' before the digits. Without letters it is not reset,
        // so in "$5" the leading '$' makes the row absolute.
        dollar = false;
        if (allow_dollar && i < n && t[i] == '$') {
            dollar = true;
            i++;
        }
    }
    start = i;
    uint64_t row = 0;
    while (i < n && is_digit(t[i])) {
        // Stops growing once past the limit, at 10485769 at the most, while the loop still
        // consumes every digit; a long run of digits can't wrap round to a valid row.
        if (row <= MAX_ROWS) row = row * 10 + (uint64_t)(t[i] - '0');
        i++;
    }
    if (i > start) {
        if (row < 1) return CELLREF_INVALID;
        if (row > MAX_ROWS) past = true;
        p->has_row = true;
        p->row_absolute = dollar;
        p->row = row > MAX_ROWS ? MAX_ROWS : (uint32_t)(row - 1);
    } else if (dollar) {
        return CELLREF_INVALID;  // a '$' with nothing after it
    }
    // Tested before past is reported: text with trailing characters is invalid even when its
    // column or row is also too large.
    if (i != n || (!p->has_column && !p->has_row)) return CELLREF_INVALID;
    return past ? CELLREF_PAST_LIMIT : CELLREF_OK;
}

int cellref_parse_part_z(const char *text, unsigned flags, RefPart *p) {
    const unsigned char *s = (const unsigned char *)text;
    uint32_t column = 0, letters = 0;
    // The unsigned subtraction wraps for characters below 'A', so one comparison tests both ends.
    // The terminating NUL fails it too, which keeps the scan inside the text.
    while (letters < MAX_COLUMN_LETTERS && (unsigned)(s[letters] - 'A') < 26u) {
        column = column * 26 + (uint32_t)(s[letters] - 'A' + 1);
        letters++;
    }
    if (letters) {
        const unsigned char *d = s + letters;
        uint32_t row = 0, digits = 0;
        while (digits < 7 && (unsigned)(d[digits] - '0') < 10u) {
            row = row * 10 + (uint32_t)(d[digits] - '0');
            digits++;
        }
        // p is written only when the whole text fits this form. Anything else, such as '$', lower
        // case, a lone column or an eighth digit, goes to cellref_parse_part, which alone decides
        // on errors.
        if (digits && d[digits] == '\0' && row >= 1 && row <= MAX_ROWS && column <= MAX_COLUMNS) {
            memset(p, 0, sizeof *p);
            p->column = column - 1;
            p->row = row - 1;
            p->has_column = true;
            p->has_row = true;
            return CELLREF_OK;
        }
    }
    return cellref_parse_part(text, strlen(text), flags, p);
}

// The API form over [p, end): letters, then the row as strtol reads it.
static int parse_api_ref(const char *p, const char *end, CellRef *out) {
    const char *letters = p;
    while (p < end && is_upper(*p)) p++;
    size_t n_letters = (size_t)(p - letters);
    if (n_letters == 0 || p == end) return CELLREF_INVALID;

    while (p < end && is_space(*p)) p++;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        p++;
    }
    if (p == end || !is_digit(*p)) return CELLREF_INVALID;
    uint64_t row = 0;
    while (p < end && is_digit(*p)) {
        if (row <= MAX_ROWS) row = row * 10 + (uint64_t)(*p - '0');
        p++;
    }
    // Comes before the column and row limits, so "AAAA0" is invalid, not past the limit. A minus
    // sign is consumed above only to be refused here.
    if (p != end || negative || row < 1) return CELLREF_INVALID;

    uint32_t column;
    int rc = column_from_letters(letters, n_letters, 0, &column);
    if (rc != CELLREF_OK) return rc;
    if (row > MAX_ROWS) return CELLREF_PAST_LIMIT;
    out->row = (uint32_t)(row - 1);
    out->column = (uint16_t)column;
    return CELLREF_OK;
}

int cellref_parse(const char *text, CellRef *out) {
    if (!text) return CELLREF_INVALID;
    return parse_api_ref(text, text + strlen(text), out);
}

int cellref_parse_range(const char *text, CellRange *out) {
    if (!text) return CELLREF_INVALID;
    const char *colon = strchr(text, ':');
    if (!colon) return CELLREF_INVALID;
    const char *end = colon + 1 + strlen(colon + 1);
    CellRange r;
    int ra = parse_api_ref(text, colon, &r.first);
    int rb = parse_api_ref(colon + 1, end, &r.last);
    // Both sides are parsed before either result is judged, so an invalid side wins over one past
    // the grid, whichever comes first. A second colon ends up in the right side and makes it
    // invalid.
    if (ra == CELLREF_INVALID || rb == CELLREF_INVALID) return CELLREF_INVALID;
    if (ra != CELLREF_OK || rb != CELLREF_OK) return CELLREF_PAST_LIMIT;
    *out = r;
    return CELLREF_OK;
}

int cellref_parse_area(const char *text, size_t n, unsigned flags, CellRange *out, int *shape) {
    const char *colon = (const char *)memchr(text, ':', n);
    RefPart a, b;
    int ra, rb;
    if (!colon) {
        ra = cellref_parse_part(text, n, flags, &a);
        if (ra == CELLREF_INVALID) return ra;
        // A lone "A" or "5" is no area; whole columns and rows need the colon, as in "A:A".
        if (!a.has_row || !a.has_column) return CELLREF_INVALID;
        b = a;
        rb = ra;
    } else {
        size_t left = (size_t)(colon - text);
        ra = cellref_parse_part(text, left, flags, &a);
        rb = cellref_parse_part(colon + 1, n - left - 1, flags, &b);
        if (ra == CELLREF_INVALID || rb == CELLREF_INVALID) return CELLREF_INVALID;
        // Both sides must have the same shape: "A1:B" and "A:5" are refused.
        if (a.has_row != b.has_row || a.has_column != b.has_column) return CELLREF_INVALID;
    }
    if (ra != CELLREF_OK || rb != CELLREF_OK) return CELLREF_PAST_LIMIT;
    int s = a.has_row && a.has_column ? RANGE_CELLS : a.has_column ? RANGE_COLUMNS : RANGE_ROWS;
    // Rows and columns are ordered separately, so "C1:A5" becomes A1:C5, with corners that neither
    // side named.
    uint32_t r0 = a.row < b.row ? a.row : b.row, r1 = a.row < b.row ? b.row : a.row;
    uint32_t c0 = a.column < b.column ? a.column : b.column;
    uint32_t c1 = a.column < b.column ? b.column : a.column;
    if (s == RANGE_COLUMNS) {
        r0 = 0;
        r1 = MAX_ROWS - 1;
    } else if (s == RANGE_ROWS) {
        c0 = 0;
        c1 = MAX_COLUMNS - 1;
    }
    out->first = CellRef{r0, (uint16_t)c0};
    out->last = CellRef{r1, (uint16_t)c1};
    if (shape) *shape = s;
    return CELLREF_OK;
}

void column_to_letters(uint32_t column, char *out) {
    // Bijective base 26 of column + 1; at most 7 letters for any u32.
    char rev[8];
    int n = 0;
    // Widened before adding 1, as the largest 32-bit column would otherwise wrap to 0 and give no
    // letters.
    uint64_t v = (uint64_t)column + 1;
    while (v > 0) {
        // The digits run from 1 to 26 with no zero, hence v - 1. Column 27 gives v = 28: remainder
        // 1 is 'B', then v = 1 gives 'A', and reversing yields "AB".
        uint64_t r = (v - 1) % 26;
        rev[n++] = (char)('A' + r);
        v = (v - 1) / 26;
    }
    for (int i = 0; i < n; i++) out[i] = rev[n - 1 - i];
    out[n] = '\0';
}

void format_cell_ref(CellRef ref, char *out, size_t size) {
    char letters[8];
    column_to_letters(ref.column, letters);
    snprintf(out, size, "%s%llu", letters, (unsigned long long)ref.row + 1);
}

void format_range_ref(uint32_t first_row, uint32_t first_column, uint32_t last_row,
                      uint32_t last_column, char *out, size_t size) {
    // Zero-filled so that a column of 0 prints as an empty string: rows 2 and 5 with both columns
    // 0 give "2:5". Rows are already 1-based here and are printed unchanged, unlike in
    // format_cell_ref.
    char a[8] = {0}, b[8] = {0};
    if (first_column) column_to_letters(first_column - 1, a);
    if (last_column) column_to_letters(last_column - 1, b);
    snprintf(out, size, "%s%u:%s%u", a, (unsigned)first_row, b, (unsigned)last_row);
}
