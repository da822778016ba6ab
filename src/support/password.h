// Protection password hashes: the legacy 16-bit hash and the salted,
// iterated SHA-512 hash. The password itself is never kept.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "error.h"

constexpr size_t SALT_BYTES = 16;
constexpr int32_t PASSWORD_SPIN_COUNT = 100000;

// Four upper-case hexadecimal digits (owned), or null when memory runs out.
// An absent or empty password gives "CE4B".
char *legacy_password_hash(const char *password);

// Clears the five outputs, then fills them for a non-empty UTF-8 password.
// An absent or empty password leaves them cleared and returns 0. Returns -1
// with every output cleared and err set when memory runs out or the system
// gives no random bytes for the salt.
int protection_hash_password(const char *password, char **legacy, char **algorithm_name,
                             char **hash_value, char **salt_value, int32_t *spin_count,
                             ErrorInfo *err);

// Random bytes from getrandom(), else /dev/urandom: 0, or -1 with err set
// (ERROR_SYSTEM) when neither gives them. Never anything predictable: a
// salt anyone can guess is no salt.
int fill_random_bytes(uint8_t *buffer, size_t len, ErrorInfo *err);
