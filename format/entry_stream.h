// Writing payloads: the entry stream and the payload array around a frame.
// Used by the packer and by tests that build payloads of their own.
#pragma once

#include <cstdint>
#include <string>

// Appends an entry's name (UTF-16LE, terminated) and its 8-byte size; the
// caller appends `size` content bytes after it.
void append_entry_header(std::string& stream, const std::u16string& name, uint64_t size);
// Appends a whole entry: header and content.
void append_entry(std::string& stream, const std::u16string& name, const std::string& content);
// Appends the end marker (an empty name).
void append_end_marker(std::string& stream);

// The payload array around `frame`: magic, frame, zero fill to a multiple of
// 8, length marker.
std::string make_payload_array(const std::string& frame);
// What follows a frame of `frame_size` bytes in the payload array: the zero
// fill and the length marker. For writers that stream the frame.
std::string payload_array_tail(uint64_t frame_size);
