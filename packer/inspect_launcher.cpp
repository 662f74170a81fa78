#include "packer/inspect_launcher.h"

#include "format/little_endian.h"
#include "format/payload_format.h"
#include "format/settings_block_layout.h"
#include "packer/pack_error.h"

// For ZSTD_getFrameHeader.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace {

// Whether [offset, offset + length) lies within [0, limit).
bool within(uint64_t offset, uint64_t length, uint64_t limit) {
    return offset <= limit && length <= limit - offset;
}

const char* pe_fault_text(PeFault fault) {
    switch (fault) {
    case PeFault::no_mz_header:
    case PeFault::no_pe_header:
        return " is not a Windows executable";
    case PeFault::truncated:
        return " is truncated";
    default:
        return " has a damaged PE header";
    }
}

} // namespace

LauncherLayout read_launcher_layout(const ByteSource& file, const std::string& path) {
    std::string shown = shown_path(path);
    PeImage image;
    PeFault fault = read_pe_image(file, image);
    if (fault != PeFault::none)
        throw PackError(shown + pe_fault_text(fault));
    const PeSection* section = find_pe_section(image, settings_section_name);
    if (section == nullptr)
        throw PackError(shown + " has no " + settings_section_name +
                        " section: it is not a launcher built by onefile-pack");
    // The raw size is rounded up to the file alignment; the virtual size is
    // what the section holds.
    uint64_t length = section->raw_size;
    if (section->virtual_size != 0)
        length = std::min<uint64_t>(length, section->virtual_size);
    if (!within(section->raw_offset, length, file.size()))
        throw PackError(shown + " is truncated");
    std::vector<unsigned char> block(static_cast<size_t>(length));
    file.read(section->raw_offset, block.data(), block.size());

    const std::string damaged = shown + " has a damaged settings block";
    if (length < settings_block_header_size ||
        std::memcmp(block.data(), settings_block_signature, settings_block_signature_size) != 0)
        throw PackError(damaged);
    // Layout 1 (launchers of earlier packers) has no capacities in its
    // records, and layout 3 has its values after the payload; each record
    // gives its value's offset all the same.
    unsigned block_layout = block[settings_block_signature_size];
    if (block_layout < 1 || block_layout > settings_block_layout)
        throw PackError(shown + " has a settings block of layout " + std::to_string(block_layout) +
                        ", which this onefile-pack cannot read");
    const uint64_t record_size = settings_record_size(block_layout);
    LauncherLayout layout;
    uint64_t payload_offset = load_le64(&block[settings_payload_offset_field]);
    layout.payload_size = load_le64(&block[settings_payload_size_field]);
    uint64_t count = load_le32(&block[settings_count_field]);
    if (!within(payload_offset, layout.payload_size, length) ||
        !within(settings_block_header_size, count * record_size, length))
        throw PackError(damaged);
    layout.payload_offset = section->raw_offset + payload_offset;

    for (uint64_t i = 0; i < count; ++i) {
        const unsigned char* record = &block[settings_block_header_size + i * record_size];
        uint64_t key = load_le32(record + settings_record_key),
                 key_length = load_le32(record + settings_record_key_length);
        uint64_t value = load_le32(record + settings_record_value),
                 units = load_le32(record + settings_record_value_length);
        if (!within(key, key_length, length) || !within(value, 2 * (units + 1), length) ||
            block[value + 2 * units] != 0 || block[value + 2 * units + 1] != 0)
            throw PackError(damaged);
        LauncherSetting setting;
        setting.key.assign(reinterpret_cast<const char*>(&block[key]), key_length);
        for (uint64_t u = 0; u < units; ++u)
            setting.value.push_back(static_cast<char16_t>(load_le16(&block[value + 2 * u])));
        layout.settings.push_back(std::move(setting));
    }
    return layout;
}

void read_launcher_entries(const ByteSource& file, const LauncherLayout& layout,
                           const std::string& path,
                           const std::function<void(const std::u16string& name, uint64_t size,
                                                    PayloadEntryReader& reader)>& visit) {
    uint64_t consumed = 0;
    PayloadEntryReader reader([&](unsigned char* buffer, size_t capacity) {
        size_t piece =
            static_cast<size_t>(std::min<uint64_t>(capacity, layout.payload_size - consumed));
        file.read(layout.payload_offset + consumed, buffer, piece);
        consumed += piece;
        return piece;
    });
    std::u16string name;
    uint64_t size = 0;
    while (reader.next_entry(name, size))
        visit(name, size, reader);
    if (reader.fault() != PayloadFault::none)
        throw PackError("the payload of " + shown_path(path) +
                        " is damaged: " + describe_payload_fault(reader.fault()));
}

uint64_t read_frame_window(const ByteSource& file, const LauncherLayout& layout,
                           const std::string& path) {
    unsigned char header[ZSTD_FRAMEHEADERSIZE_MAX] = {};
    uint64_t available =
        layout.payload_size > payload_magic_size ? layout.payload_size - payload_magic_size : 0;
    size_t count = static_cast<size_t>(std::min<uint64_t>(sizeof header, available));
    ZSTD_frameHeader frame{};
    if (!file.read(layout.payload_offset + payload_magic_size, header, count) ||
        ZSTD_getFrameHeader(&frame, header, count) != 0 || frame.frameType != ZSTD_frame)
        throw PackError("the payload of " + shown_path(path) +
                        " is damaged: its frame header cannot be read");
    return frame.windowSize;
}
