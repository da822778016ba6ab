// Protection password hashes: the legacy 16-bit hash and the salted,
// iterated SHA-512 hash. The password itself is never kept.
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr size_t SALT_BYTES = 16;
constexpr int32_t PASSWORD_SPIN_COUNT = 100000;

// Four upper-case hexadecimal digits (owned), or null when memory runs out.
// An absent or empty password gives "CE4B".
char *legacy_password_hash(const char *password);

// Clears the five outputs, then fills them for a non-empty UTF-8 password.
// An absent or empty password leaves them cleared and returns 0. Returns -1
// with every output cleared when memory runs out.
int protection_hash_password(const char *password, char **legacy, char **algorithm_name,
                             char **hash_value, char **salt_value, int32_t *spin_count);

// Random bytes from /dev/urandom, else getrandom(), else rand().
void fill_random_bytes(uint8_t *buffer, size_t len);
