/*
 * Encodes bytes as Base64 in a single pass, turning three input bytes into four characters and
 * padding a shorter tail with "=".
 */
#include "base64.h"

#include <stdlib.h>

static const char ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char *base64_encode(const uint8_t *bytes, size_t len) {
    // Rounds up without the overflow that len + 2 could cause; 5 bytes make 2 groups, hence 8
    // characters and a NUL.
    size_t groups = len / 3 + (len % 3 != 0);
    if (groups > (SIZE_MAX - 1) / 4) return nullptr;
    char *out = (char *)malloc(groups * 4 + 1);
    if (!out) return nullptr;
    char *o = out;
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        uint32_t v = (uint32_t)bytes[i] << 16 | (uint32_t)bytes[i + 1] << 8 | bytes[i + 2];
        *o++ = ALPHABET[v >> 18];
        *o++ = ALPHABET[(v >> 12) & 63];
        *o++ = ALPHABET[(v >> 6) & 63];
        *o++ = ALPHABET[v & 63];
    }
    // One leftover byte fills two characters and two leftover bytes fill three; the missing low
    // bits are zero.
    if (len - i == 1) {
        uint32_t v = (uint32_t)bytes[i] << 16;
        *o++ = ALPHABET[v >> 18];
        *o++ = ALPHABET[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (len - i == 2) {
        uint32_t v = (uint32_t)bytes[i] << 16 | (uint32_t)bytes[i + 1] << 8;
        *o++ = ALPHABET[v >> 18];
        *o++ = ALPHABET[(v >> 12) & 63];
        *o++ = ALPHABET[(v >> 6) & 63];
        *o++ = '=';
    }
    *o = '\0';
    return out;
}
