#include "password.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include "base64.h"
#include "sha512.h"
#include "support/mem.h"

// Password material is wiped before its memory is given back; the volatile
// store keeps the compiler from dropping it as dead.
static void wipe(void *p, size_t n) {
    volatile uint8_t *v = (volatile uint8_t *)p;
    while (n--) *v++ = 0;
}

// Rotates left within 15 bits, so bit 14 comes back as bit 0: 0x4000 becomes 0x0001.
static uint32_t rotate15(uint32_t x) { return ((x << 1) & 0x7FFF) | ((x >> 14) & 1); }

static uint32_t legacy_hash_value(const char *password) {
    size_t len = password ? strlen(password) : 0;
    uint32_t h = 0;
    // Runs from the last character to the first; the order matters because each step rotates what
    // came before. For "a", h is 0x61, then 0xC2 ^ 1 = 0xC3 with the length, and the result is
    // 0xCE88.
    for (size_t i = len; i-- > 0;) h = rotate15(h) ^ (uint8_t)password[i];
    h = rotate15(h) ^ (uint32_t)(len & 0xFFFF);
    return (h ^ 0xCE4B) & 0xFFFF;
}

char *legacy_password_hash(const char *password) {
    char buf[8];
    snprintf(buf, sizeof buf, "%04X", (unsigned)legacy_hash_value(password));
    return text_copy(buf);
}

int fill_random_bytes(uint8_t *buffer, size_t len, ErrorInfo *err) {
    size_t have = 0;
    int reason = 0;
    while (have < len) {
        ssize_t got = getrandom(buffer + have, len - have, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            reason = errno;
            break;
        }
        have += (size_t)got;
    }
    if (have == len) return 0;
    // Kernels or sandboxes without the system call still have the device.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        have = 0;
        while (have < len) {
            ssize_t got = read(fd, buffer + have, len - have);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                reason = got < 0 ? errno : EIO;
                break;
            }
            have += (size_t)got;
        }
        close(fd);
        if (have == len) return 0;
    } else if (!reason) {
        reason = errno;
    }
    wipe(buffer, len);
    error_set(err, ERROR_SYSTEM, "Cannot make a password salt: no random bytes from the system (%s)",
              strerror(reason ? reason : EIO));
    return -1;
}

// Decodes one UTF-8 sequence at *p (advancing it); malformed input gives
// U+FFFD for its first byte, so every byte contributes something.
static uint32_t next_code_point(const unsigned char **p, const unsigned char *end) {
    const unsigned char *s = *p;
    uint32_t c = s[0];
    size_t n = 1;
    // The smallest value this sequence length may encode; it exposes overlong forms such as E0 80
    // 80, which would decode to 0.
    uint32_t min = 0;
    if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        c &= 0x07;
        min = 0x10000;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        c &= 0x0F;
        min = 0x800;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        c &= 0x1F;
        min = 0x80;
    } else if (c >= 0x80) {
        *p = s + 1;
        return 0xFFFD;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is never read past it.
    if ((size_t)(end - s) < n) {
        *p = s + 1;
        return 0xFFFD;
    }
    for (size_t i = 1; i < n; i++) {
        if ((s[i] & 0xC0) != 0x80) {
            *p = s + 1;
            return 0xFFFD;
        }
        c = (c << 6) | (s[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        *p = s + 1;
        return 0xFFFD;
    }
    *p = s + n;
    return c;
}

// Writes the UTF-16LE form of the text at out (room for 2 bytes per input
// byte suffices) and returns its length.
static size_t utf16le_from_utf8(const char *text, size_t len, uint8_t *out) {
    const unsigned char *p = (const unsigned char *)text, *end = p + len;
    size_t n = 0;
    while (p < end) {
        uint32_t c = next_code_point(&p, end);
        if (c >= 0x10000) {
            // Splits the remaining 20 bits into a surrogate pair: U+1F600 leaves 0xF600, giving
            // D83D DE00, stored as 3D D8 00 DE.
            c -= 0x10000;
            uint32_t hi = 0xD800 | (c >> 10), lo = 0xDC00 | (c & 0x3FF);
            out[n++] = (uint8_t)hi;
            out[n++] = (uint8_t)(hi >> 8);
            out[n++] = (uint8_t)lo;
            out[n++] = (uint8_t)(lo >> 8);
        } else {
            out[n++] = (uint8_t)c;
            out[n++] = (uint8_t)(c >> 8);
        }
    }
    return n;
}

static void clear_outputs(char **legacy, char **algorithm_name, char **hash_value,
                          char **salt_value, int32_t *spin_count) {
    *legacy = *algorithm_name = *hash_value = *salt_value = nullptr;
    *spin_count = 0;
}

int protection_hash_password(const char *password, char **legacy, char **algorithm_name,
                             char **hash_value, char **salt_value, int32_t *spin_count,
                             ErrorInfo *err) {
    clear_outputs(legacy, algorithm_name, hash_value, salt_value, spin_count);
    if (!password || !*password) return 0;
    size_t len = strlen(password);
    if (len > (SIZE_MAX - SALT_BYTES) / 2) {
        error_set_memory(err);
        return -1;
    }

    uint8_t salt[SALT_BYTES];
    if (fill_random_bytes(salt, sizeof salt, err) < 0) return -1;

    size_t cap = SALT_BYTES + 2 * len;
    uint8_t *message = (uint8_t *)malloc(cap);
    if (!message) {
        error_set_memory(err);
        return -1;
    }
    memcpy(message, salt, SALT_BYTES);
    size_t n = SALT_BYTES + utf16le_from_utf8(password, len, message + SALT_BYTES);

    // Each round hashes the previous digest and a little-endian counter, 68
    // bytes, which with its padding is exactly one block: the block is
    // padded once and the rounds rewrite only those 68 bytes.
    uint8_t block[SHA512_BLOCK_BYTES];
    sha512(message, n, block);
    wipe(message, cap);
    free(message);
    sha512_pad_block(block, SHA512_DIGEST_BYTES + 4);
    for (uint32_t i = 0; i < (uint32_t)PASSWORD_SPIN_COUNT; i++) {
        block[64] = (uint8_t)i;
        block[65] = (uint8_t)(i >> 8);
        block[66] = (uint8_t)(i >> 16);
        block[67] = (uint8_t)(i >> 24);
        sha512_hash_block(block, block);
    }

    char *l = legacy_password_hash(password);
    char *a = text_copy("SHA-512");
    char *h = base64_encode(block, SHA512_DIGEST_BYTES);
    char *s = base64_encode(salt, SALT_BYTES);
    wipe(block, sizeof block);
    if (!l || !a || !h || !s) {
        error_set_memory(err);
        free(l);
        free(a);
        free(h);
        free(s);
        return -1;
    }
    *legacy = l;
    *algorithm_name = a;
    *hash_value = h;
    *salt_value = s;
    *spin_count = PASSWORD_SPIN_COUNT;
    return 0;
}
