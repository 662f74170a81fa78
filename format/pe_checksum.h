// The CheckSum field of a PE image's optional header: the 16-bit one's
// complement sum of the file's little-endian 16-bit words (the field itself
// counted as zero, an odd last byte as a word of its own), plus the file's
// length. Fed in pieces, in file order, as the image is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/pe_layout.h"

class PeChecksum {
  public:
    // Adds the next `count` bytes of the file. The CheckSum field's four bytes
    // must be fed as zeros.
    void add(const void* bytes, size_t count);
    // The checksum of the bytes fed so far.
    uint32_t value() const;

  private:
    uint64_t sum_ = 0;
    uint64_t length_ = 0;
};

// Where the CheckSum field lies, given the PE header's file offset.
constexpr uint64_t pe_checksum_offset(uint64_t pe_header) {
    return pe_header + pe_signature_size + pe_file_header_size + pe_optional_checksum;
}
