// SHA-256 (FIPS 180-4), the hash of a payload array that names its build: the
// packer stores a prefix of it in the launcher's build settings as the payload
// identity, so that a cache directory of one build is never taken for
// another's. No platform code.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t sha256_digest_size = 32;

// A running hash: feed the bytes with update() in any pieces, then take the
// digest once with finish().
class Sha256 {
  public:
    Sha256();
    void update(const void* bytes, size_t count);
    // Writes the 32-byte digest of everything fed so far. The object is spent
    // afterwards.
    void finish(unsigned char digest[sha256_digest_size]);

  private:
    void compress(const unsigned char block[64]);

    uint32_t state_[8];
    unsigned char block_[64];
    size_t block_used_ = 0;
    uint64_t total_bytes_ = 0;
};

// The payload identity's text: the first `count` bytes of `digest` as
// lower-case hexadecimal digits, two per byte.
// @param text room for 2 * count digits and a terminating NUL
void digest_to_hex(const unsigned char* digest, size_t count, char* text);
