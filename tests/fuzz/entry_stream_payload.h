// The payload array that an entry stream fuzz input stands for, shared by the
// fuzzer and the replay test. No Win32 declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Bytes 0 to 2 (little-endian, taken modulo 393216) give the size P of a
// first entry "pad" whose content is P zero bytes; the rest of the input is
// the entry stream after it. P moves the input's entries across the frame's
// blocks of 131072 bytes at any offset while the input stays small. The whole
// stream is compressed as one frame (level 1, the decoder's default limits)
// inside a sound payload array: magic, frame, fill, length marker.
std::string payload_from_entry_stream(const uint8_t* data, size_t size);
