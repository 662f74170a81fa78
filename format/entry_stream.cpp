#include "format/entry_stream.h"

#include "format/payload_format.h"

namespace {

void append_u16(std::string& stream, char16_t unit) {
    stream.push_back(static_cast<char>(unit & 0xFF));
    stream.push_back(static_cast<char>(unit >> 8));
}

void append_u64(std::string& stream, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        stream.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

void append_entry_header(std::string& stream, const std::u16string& name, uint64_t size) {
    for (char16_t unit : name)
        append_u16(stream, unit);
    append_u16(stream, 0);
    append_u64(stream, size);
}

void append_entry(std::string& stream, const std::u16string& name, const std::string& content) {
    append_entry_header(stream, name, content.size());
    stream += content;
}

void append_end_marker(std::string& stream) {
    append_u16(stream, 0);
}

std::string make_payload_array(const std::string& frame) {
    std::string array(reinterpret_cast<const char*>(payload_magic), payload_magic_size);
    array += frame;
    return array + payload_array_tail(frame.size());
}

std::string payload_array_tail(uint64_t frame_size) {
    uint64_t marker_offset = payload_magic_size + frame_size;
    std::string tail(static_cast<size_t>((payload_alignment - marker_offset % payload_alignment) %
                                         payload_alignment),
                     '\0');
    append_u64(tail, marker_offset + tail.size());
    return tail;
}
