// A1 references: parsing into zero-based (row, column) and formatting back.
// Nothing here allocates; every buffer is fixed-size.
#include "cellref.h"

#include <stdio.h>
#include <string.h>

// The C locale's white space, as the integer parsers of the C library skip it.
static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int parse_cell_ref(const char *text, CellRef *out) {
    if (!text) return -1;
    const char *p = text;
    if (*p < 'A' || *p > 'Z') return -1;
    // 64-bit so that seven letters (up to 8353082582) cannot wrap into range.
    uint64_t column = 0;
    int letters = 0;
    while (*p >= 'A' && *p <= 'Z') {
        if (++letters > 7) return -1;
        column = column * 26 + (uint64_t)(*p - 'A' + 1);
        p++;
    }
    if (*p == '\0') return -1;
    if (column > MAX_MODEL_COLUMNS) return -1;

    // The row follows the integer syntax of strtol: leading white space and
    // one sign, then digits up to the very end of the text.
    while (is_space(*p)) p++;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    if (*p < '0' || *p > '9') return -1;
    uint64_t row = 0;
    bool too_large = false;
    while (*p >= '0' && *p <= '9') {
        if (!too_large) {
            row = row * 10 + (uint64_t)(*p - '0');
            if (row > MAX_MODEL_ROWS) too_large = true;
        }
        p++;
    }
    if (*p != '\0') return -1;
    if (negative || too_large || row < 1) return -1;

    out->row = (uint32_t)(row - 1);
    out->column = (uint16_t)(column - 1);
    return 0;
}

int parse_range_ref(const char *text, CellRange *out) {
    if (!text) return -1;
    const char *colon = strchr(text, ':');
    if (!colon) return -1;
    size_t left = (size_t)(colon - text);
    size_t right = strlen(colon + 1);
    if (left == 0 || right == 0 || left > 31 || right > 31) return -1;
    char a[32], b[32];
    memcpy(a, text, left);
    a[left] = '\0';
    memcpy(b, colon + 1, right);
    b[right] = '\0';
    CellRange r;
    if (parse_cell_ref(a, &r.first) < 0 || parse_cell_ref(b, &r.last) < 0) return -1;
    *out = r;
    return 0;
}

void column_to_letters(uint32_t column, char *out) {
    // Bijective base 26 of column + 1; at most 7 letters for any u32.
    char rev[8];
    int n = 0;
    uint64_t v = (uint64_t)column + 1;
    while (v > 0) {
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
    // The last model row, 4294967295, is row 4294967296 in A1 text.
    snprintf(out, size, "%s%llu", letters, (unsigned long long)ref.row + 1);
}

void format_range_ref(uint32_t first_row, uint32_t first_column, uint32_t last_row,
                      uint32_t last_column, char *out, size_t size) {
    char a[8] = {0}, b[8] = {0};
    if (first_column) column_to_letters(first_column - 1, a);
    if (last_column) column_to_letters(last_column - 1, b);
    snprintf(out, size, "%s%u:%s%u", a, (unsigned)first_row, b, (unsigned)last_row);
}
