// Little-endian integers, as the payload, PE images, icon files and the
// launcher's settings block store them. The pointer forms read raw bytes (the
// launcher's reader uses these); the byte string forms take any contiguous
// container of char with data() and operator[] (std::string and
// std::string_view) and, for writing, push_back. The header includes no
// container header of its own, so that code without std::string stays so.
#pragma once

#include <cstddef>
#include <cstdint>

// The unsigned integer of `width` bytes (at most 8) at `bytes`.
inline uint64_t load_le(const unsigned char* bytes, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i > 0; --i)
        value = value << 8 | bytes[i - 1];
    return value;
}

inline uint32_t load_le16(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0] | bytes[1] << 8);
}

inline uint32_t load_le32(const unsigned char* bytes) {
    return load_le16(bytes) | load_le16(bytes + 2) << 16;
}

inline uint64_t load_le64(const unsigned char* bytes) {
    return load_le32(bytes) | uint64_t{load_le32(bytes + 4)} << 32;
}

// Writes `value` in `width` bytes at `bytes`.
inline void store_le(unsigned char* bytes, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i) & 0xFF);
}

// The byte string forms; `at` and the width must lie within `bytes`.
template <class Bytes> const unsigned char* le_bytes_at(const Bytes& bytes, size_t at) {
    return reinterpret_cast<const unsigned char*>(bytes.data()) + at;
}

template <class Bytes> uint32_t get_le16(const Bytes& bytes, size_t at) {
    return load_le16(le_bytes_at(bytes, at));
}

template <class Bytes> uint32_t get_le32(const Bytes& bytes, size_t at) {
    return load_le32(le_bytes_at(bytes, at));
}

template <class Bytes> uint64_t get_le64(const Bytes& bytes, size_t at) {
    return load_le64(le_bytes_at(bytes, at));
}

// Overwrites the `width` bytes at `at`.
template <class Bytes> void set_le(Bytes& bytes, size_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// Appends `value` in `width` bytes.
template <class Bytes> void append_le(Bytes& bytes, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
        bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}
