// Picture signatures and header sizes. Only the few header bytes each test
// needs are read; the JPEG walk hops from segment to segment by their
// lengths and never scans compressed data.
#include "imagefmt.h"

#include <string.h>

static const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

static int is_png(const uint8_t *b, size_t len) {
    return len >= 8 && memcmp(b, PNG_SIGNATURE, 8) == 0;
}

static int is_jpeg(const uint8_t *b, size_t len) {
    return len >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

static int is_gif(const uint8_t *b, size_t len) {
    return len >= 6 && memcmp(b, "GIF", 3) == 0 &&
           (memcmp(b + 3, "87a", 3) == 0 || memcmp(b + 3, "89a", 3) == 0);
}

const char *image_format_from_bytes(const uint8_t *b, size_t len) {
    if (!b || len < 3) return nullptr;
    if (len < 8) {
        if (b[0] == 0xFF) return is_jpeg(b, len) ? "jpeg" : nullptr;
        if (len < 6) return nullptr;
        return is_gif(b, len) ? "gif" : nullptr;
    }
    if (b[0] == 0x89) return is_png(b, len) ? "png" : nullptr;
    if (b[0] == 0xFF) return is_jpeg(b, len) ? "jpeg" : nullptr;
    return is_gif(b, len) ? "gif" : nullptr;
}

size_t image_format_normalise(const char *text, size_t len, char *out, size_t out_size) {
    if (!out_size) return 0;
    size_t n = 0;
    for (; n < len && n + 1 < out_size && text[n]; n++) {
        char c = text[n];
        out[n] = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
    }
    // A cut inside a multi-byte character would leave text that is not UTF-8
    // and could not become a str; drop the partial character instead.
    if (n < len && text[n])
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) n--;
    out[n] = '\0';
    if (n == 3 && memcmp(out, "jpg", 3) == 0 && out_size >= 5) {
        memcpy(out, "jpeg", 5);
        n = 4;
    }
    return n;
}

static uint32_t be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
static uint32_t le32(const uint8_t *p) {
    return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}
static uint32_t be16(const uint8_t *p) { return (uint32_t)p[0] << 8 | p[1]; }
static uint32_t le16(const uint8_t *p) { return (uint32_t)p[1] << 8 | p[0]; }

static int jpeg_size(const uint8_t *b, size_t len, int32_t *width, int32_t *height) {
    size_t p = 2;
    for (;;) {
        if (b[p] != 0xFF) return 0;
        uint8_t m = b[p + 1];
        uint32_t seg = be16(b + p + 2);
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            *height = (int32_t)be16(b + p + 5);
            *width = (int32_t)be16(b + p + 7);
            return 1;
        }
        if (m == 0xD9 || seg == 0) return 0;
        p += (size_t)seg + 2;
        // Every read above stays below p + 9, so this keeps them in bounds.
        if (p + 8 >= len) return 0;
    }
}

int image_header_size(const uint8_t *b, size_t len, int32_t *width, int32_t *height) {
    if (!b || len == 0) return 0;
    switch (b[0]) {
    case 0x89:
        if (len < 24 || memcmp(b, PNG_SIGNATURE, 4) != 0) return 0;
        {
            uint32_t w = be32(b + 16), h = be32(b + 20);
            // Values past the signed range are damage, not a size.
            if (w > INT32_MAX || h > INT32_MAX) return 0;
            *width = (int32_t)w;
            *height = (int32_t)h;
        }
        return 1;
    case 0xFF:
        if (len < 11 || b[1] != 0xD8) return 0;
        return jpeg_size(b, len, width, height);
    case 'G':
        if (len < 10 || memcmp(b, "GIF", 3) != 0) return 0;
        *width = (int32_t)le16(b + 6);
        *height = (int32_t)le16(b + 8);
        return 1;
    case 'B':
        if (len < 26 || b[1] != 'M') return 0;
        {
            int32_t w = (int32_t)le32(b + 18), h = (int32_t)le32(b + 22);
            // A top-down bitmap stores its height negated; the picture is
            // just as tall. The most negative value has no positive twin.
            if (w < 0 || h == INT32_MIN) return 0;
            *width = w;
            *height = h < 0 ? -h : h;
        }
        return 1;
    default:
        return 0;
    }
}
