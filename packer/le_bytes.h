// Little-endian integers in byte strings, as PE images and the launcher's
// settings block store them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline uint32_t get_le16(std::string_view bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
}

inline uint32_t get_le32(std::string_view bytes, size_t at) {
    return get_le16(bytes, at) | get_le16(bytes, at + 2) << 16;
}

inline uint64_t get_le64(std::string_view bytes, size_t at) {
    return get_le32(bytes, at) | uint64_t{get_le32(bytes, at + 4)} << 32;
}

// Overwrites the bytes at `at`, which must lie within `bytes`.
inline void set_le(std::string& bytes, size_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// Appends `value` in `width` bytes.
inline void append_le(std::string& bytes, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
        bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}
