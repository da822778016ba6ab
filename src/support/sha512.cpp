/*
 * Computes SHA-512 in two ways that share one compression function. The streaming way runs
 * sha512_init, any number of sha512_update calls and then sha512_final, collecting input in the
 * context until a 128-byte block is full; sha512 wraps these for a single buffer. The short way
 * suits repeated hashing of one small message: sha512_pad_block prepares a block once, and
 * sha512_hash_block then hashes it from the initial state without a context or further padding.
 */
#include "sha512.h"

#include <string.h>

static const uint64_t K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

static const uint64_t INITIAL_STATE[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

// n must lie between 1 and 63, since a shift by 64 is undefined.
static inline uint64_t rotr(uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

// Copying through memcpy permits unaligned input. The swap is unconditional, so the result is
// big-endian order on a little-endian host.
static inline uint64_t load_be64(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

static inline void store_be64(uint8_t *p, uint64_t v) {
    v = __builtin_bswap64(v);
    memcpy(p, &v, sizeof v);
}

#define BSIG0(x) (rotr(x, 28) ^ rotr(x, 34) ^ rotr(x, 39))
#define BSIG1(x) (rotr(x, 14) ^ rotr(x, 18) ^ rotr(x, 41))
#define SSIG0(x) (rotr(x, 1) ^ rotr(x, 8) ^ ((x) >> 7))
#define SSIG1(x) (rotr(x, 19) ^ rotr(x, 61) ^ ((x) >> 6))
// Takes the bit of y where x is 1 and of z where x is 0, without needing a NOT.
#define CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Each result bit is the value held by at least two of the three inputs.
#define MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))

// One round with the working variables renamed instead of shifted, so eight
// consecutive rounds leave every value where it started.
#define ROUND(a, b, c, d, e, f, g, h, k, w)                     \
    do {                                                       \
        uint64_t t1 = (h) + BSIG1(e) + CH(e, f, g) + (k) + (w); \
        uint64_t t2 = BSIG0(a) + MAJ(a, b, c);                 \
        (d) += t1;                                             \
        (h) = t1 + t2;                                         \
    } while (0)

// Message schedule word t (mod 16) for rounds 16 and later, in a ring of
// sixteen words.
#define SCHEDULE(t) \
    (w[(t)] += SSIG1(w[((t) + 14) & 15]) + w[((t) + 9) & 15] + SSIG0(w[((t) + 1) & 15]))

// i selects the round constants, o the message words, and W how a word is obtained. SCHEDULE
// changes the ring as it is evaluated, so each word must be expanded exactly once and in ascending
// order.
#define EIGHT_ROUNDS(i, o, W)                          \
    do {                                               \
        ROUND(a, b, c, d, e, f, g, h, K[(i) + 0], W((o) + 0)); \
        ROUND(h, a, b, c, d, e, f, g, K[(i) + 1], W((o) + 1)); \
        ROUND(g, h, a, b, c, d, e, f, K[(i) + 2], W((o) + 2)); \
        ROUND(f, g, h, a, b, c, d, e, K[(i) + 3], W((o) + 3)); \
        ROUND(e, f, g, h, a, b, c, d, K[(i) + 4], W((o) + 4)); \
        ROUND(d, e, f, g, h, a, b, c, K[(i) + 5], W((o) + 5)); \
        ROUND(c, d, e, f, g, h, a, b, K[(i) + 6], W((o) + 6)); \
        ROUND(b, c, d, e, f, g, h, a, K[(i) + 7], W((o) + 7)); \
    } while (0)

#define PLAIN(t) w[(t)]

// Folds one block into state. The first sixteen rounds use the block's own words; the other 64
// overwrite the ring in place. In round 31, slot 15 draws on slots 13, 8 and 0, and slot 0 already
// holds the new word from round 16.
static void compress(uint64_t state[8], const uint8_t block[SHA512_BLOCK_BYTES]) {
    uint64_t w[16];
    for (int i = 0; i < 16; i++) w[i] = load_be64(block + 8 * i);
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    EIGHT_ROUNDS(0, 0, PLAIN);
    EIGHT_ROUNDS(8, 8, PLAIN);
    for (int i = 16; i < 80; i += 16) {
        EIGHT_ROUNDS(i, 0, SCHEDULE);
        EIGHT_ROUNDS(i + 8, 8, SCHEDULE);
    }
    // The old state is added back only after all rounds. The variable names line up again because
    // 80 is a multiple of eight.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

void sha512_init(Sha512 *s) {
    memcpy(s->state, INITIAL_STATE, sizeof s->state);
    s->length_low = s->length_high = 0;
    s->fill = 0;
}

// Leaves fill below 128 on return, since a full block is compressed at once; sha512_final relies
// on that. From an empty context, 200 bytes compress one block and leave 72 waiting.
void sha512_update(Sha512 *s, const void *data, size_t len) {
    const uint8_t *p = (const uint8_t *)data;
    uint64_t before = s->length_low;
    s->length_low += len;
    // Unsigned addition wraps, so a sum smaller than before means a carry into the high half.
    if (s->length_low < before) s->length_high++;
    while (len) {
        size_t take = SHA512_BLOCK_BYTES - s->fill;
        if (take > len) take = len;
        memcpy(s->block + s->fill, p, take);
        s->fill += (uint32_t)take;
        p += take;
        len -= take;
        if (s->fill == SHA512_BLOCK_BYTES) {
            compress(s->state, s->block);
            s->fill = 0;
        }
    }
}

static void write_digest(const uint64_t state[8], uint8_t digest[SHA512_DIGEST_BYTES]) {
    for (int i = 0; i < 8; i++) store_be64(digest + 8 * i, state[i]);
}

void sha512_final(Sha512 *s, uint8_t digest[SHA512_DIGEST_BYTES]) {
    // The length field counts bits: shift the 128-bit byte count by three.
    uint64_t bits_high = (s->length_high << 3) | (s->length_low >> 61);
    uint64_t bits_low = s->length_low << 3;
    // There is always room for this marker byte, because fill is at most 127 here.
    s->block[s->fill++] = 0x80;
    // The last 16 bytes are reserved for the length. With 111 bytes waiting, fill becomes 112 and
    // one block is enough; with 112 it becomes 113, so this block is zero-filled and the length
    // goes into another.
    if (s->fill > SHA512_BLOCK_BYTES - 16) {
        memset(s->block + s->fill, 0, SHA512_BLOCK_BYTES - s->fill);
        compress(s->state, s->block);
        s->fill = 0;
    }
    memset(s->block + s->fill, 0, SHA512_BLOCK_BYTES - 16 - s->fill);
    store_be64(s->block + SHA512_BLOCK_BYTES - 16, bits_high);
    store_be64(s->block + SHA512_BLOCK_BYTES - 8, bits_low);
    compress(s->state, s->block);
    write_digest(s->state, digest);
    // The context is blank after this, including its initial state, so it needs sha512_init before
    // it can be used again.
    memset(s, 0, sizeof *s);
}

void sha512(const void *data, size_t len, uint8_t digest[SHA512_DIGEST_BYTES]) {
    Sha512 s;
    sha512_init(&s);
    sha512_update(&s, data, len);
    sha512_final(&s, digest);
}

// message_len may be at most 111, leaving room for the marker and the 16-byte length. The message
// bytes themselves are untouched and may be filled in later.
void sha512_pad_block(uint8_t block[SHA512_BLOCK_BYTES], size_t message_len) {
    // Must come before the marker and length are stored, or it would erase them; it also supplies
    // the zero upper half of the length.
    memset(block + message_len, 0, SHA512_BLOCK_BYTES - message_len);
    block[message_len] = 0x80;
    // The length is in bits: 68 bytes give 544, or 0x0220, so the block ends in 02 20.
    store_be64(block + SHA512_BLOCK_BYTES - 8, (uint64_t)message_len << 3);
}

// Expects a block already padded by sha512_pad_block. digest may overlap block, as compress copies
// the block into its own words before write_digest stores anything.
void sha512_hash_block(const uint8_t block[SHA512_BLOCK_BYTES],
                       uint8_t digest[SHA512_DIGEST_BYTES]) {
    uint64_t state[8];
    memcpy(state, INITIAL_STATE, sizeof state);
    compress(state, block);
    write_digest(state, digest);
}
