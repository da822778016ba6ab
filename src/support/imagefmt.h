// Recognising pictures from their bytes: the file type of an encoded picture
// and its natural size in pixels, read from the header without decoding.
#pragma once
#include <stddef.h>
#include <stdint.h>

// "png", "jpeg", "gif", or null when the bytes carry none of those signatures.
const char *image_format_from_bytes(const uint8_t *bytes, size_t len);

// Writes `text` (first `len` bytes) lower-cased into out, with "jpg" becoming
// "jpeg", NUL-terminated and cut to out_size - 1 bytes (never inside a UTF-8
// character). Returns the length written. out_size must be at least 1.
size_t image_format_normalise(const char *text, size_t len, char *out, size_t out_size);

// Width and height in pixels from a PNG, GIF, BMP or JPEG header; returns 0
// and leaves both outputs untouched when the header is not recognised.
int image_header_size(const uint8_t *data, size_t len, int32_t *width, int32_t *height);
