// SHA-512 (FIPS 180-4).
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr size_t SHA512_DIGEST_BYTES = 64;
constexpr size_t SHA512_BLOCK_BYTES = 128;

struct Sha512 {
    uint64_t state[8];
    uint64_t length_low;   // message length in bytes, as a 128-bit count
    uint64_t length_high;
    uint8_t block[SHA512_BLOCK_BYTES];
    uint32_t fill;         // bytes waiting in block
};

void sha512_init(Sha512 *s);
void sha512_update(Sha512 *s, const void *data, size_t len);
void sha512_final(Sha512 *s, uint8_t digest[SHA512_DIGEST_BYTES]);
void sha512(const void *data, size_t len, uint8_t digest[SHA512_DIGEST_BYTES]);

// For messages that fit one block with their padding (at most 111 bytes): the
// caller prepares the padded block once with sha512_pad_block and then only
// rewrites the message bytes before each sha512_hash_block.
void sha512_pad_block(uint8_t block[SHA512_BLOCK_BYTES], size_t message_len);
void sha512_hash_block(const uint8_t block[SHA512_BLOCK_BYTES],
                       uint8_t digest[SHA512_DIGEST_BYTES]);
