#include "format/pe_checksum.h"

void PeChecksum::add(const void* bytes, size_t count) {
    const unsigned char* byte = static_cast<const unsigned char*>(bytes);
    // A word's low byte lies at an even file offset.
    for (size_t i = 0; i < count; ++i, ++length_)
        sum_ += (length_ % 2 == 0) ? byte[i] : uint64_t{byte[i]} << 8;
    // Folding now and then keeps the sum far from overflowing; the fold does
    // not change a one's complement sum.
    if (sum_ >> 48)
        sum_ = (sum_ & 0xFFFFFFFF) + (sum_ >> 32);
}

uint32_t PeChecksum::value() const {
    uint64_t sum = sum_;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + length_);
}
