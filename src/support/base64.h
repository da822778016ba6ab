// Base64 with the standard alphabet and "=" padding (RFC 4648).
#pragma once
#include <stddef.h>
#include <stdint.h>

// An owned, NUL-terminated text of 4 * ceil(len / 3) characters, or null when
// memory runs out.
char *base64_encode(const uint8_t *bytes, size_t len);
