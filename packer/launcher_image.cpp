#include "packer/launcher_image.h"

#include "format/little_endian.h"
#include "format/pe_checksum.h"
#include "format/settings_block_layout.h"
#include "packer/pack_error.h"

#include <algorithm>
#include <vector>

namespace {

constexpr uint64_t page_size = 4096;

[[noreturn]] void damaged_stub(const std::string& fault) {
    throw PackError("the launcher stub inside onefile-pack is damaged: " + fault);
}

uint64_t align_up(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Writes bytes to the stream and the checksum alike.
struct ImageOutput {
    std::ostream& out;
    PeChecksum checksum;

    void write(const char* bytes, size_t count) {
        out.write(bytes, static_cast<std::streamsize>(count));
        checksum.add(bytes, count);
    }
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
    void zeros(uint64_t count) {
        static const char zero_page[page_size] = {};
        for (; count > 0; count -= std::min<uint64_t>(count, page_size))
            write(zero_page, static_cast<size_t>(std::min<uint64_t>(count, page_size)));
    }
};

} // namespace

StubLayout read_stub_layout(std::string_view stub) {
    MemorySource source(stub);
    PeImage image;
    if (read_pe_image(source, image) != PeFault::none)
        damaged_stub("its PE headers cannot be read");
    if (image.machine != pe_machine_amd64 || image.optional_magic != pe_magic_pe32_plus)
        damaged_stub("it is no x86-64 image");
    StubLayout layout;
    layout.pe_header = get_le32(stub, pe_dos_new_header_pointer);
    uint64_t optional = layout.pe_header + pe_signature_size + pe_file_header_size;
    layout.section_table = optional + get_le16(stub, layout.pe_header + pe_signature_size +
                                                         pe_file_size_of_optional_header);
    layout.size_of_headers = image.size_of_headers;
    layout.file_alignment = get_le32(stub, optional + pe_optional_file_alignment);
    layout.section_alignment = get_le32(stub, optional + pe_optional_section_alignment);
    if (layout.file_alignment == 0 || page_size % layout.file_alignment != 0 ||
        layout.section_alignment % page_size != 0)
        damaged_stub("its alignments are not those of the launcher");
    if (image.directories.size() <= pe_directory_resource ||
        image.directories[pe_directory_resource].address != 0)
        damaged_stub("it has resources already, or no resource directory entry");
    if (image.sections.empty() || image.sections.back().name != settings_section_name)
        damaged_stub("its last section is not .onefile");
    layout.settings_index = image.sections.size() - 1;
    layout.settings = image.sections.back();
    const PeSection& settings = layout.settings;
    for (size_t i = 0; i < layout.settings_index; ++i) {
        const PeSection& section = image.sections[i];
        if (section.virtual_address >= settings.virtual_address ||
            (section.raw_size != 0 && section.raw_offset >= settings.raw_offset))
            damaged_stub("the section " + section.name + " lies after .onefile");
    }
    if (settings.raw_offset % page_size != 0 ||
        uint64_t{settings.raw_offset} + settings.raw_size != stub.size() ||
        settings.virtual_size > settings.raw_size)
        damaged_stub(".onefile is not the page-aligned end of the file");
    if (layout.section_table + pe_section_header_size * (image.sections.size() + 1) >
        layout.size_of_headers)
        damaged_stub("its headers have no room for one more section");
    return layout;
}

std::string_view stub_settings_section(std::string_view stub, const StubLayout& layout) {
    return stub.substr(layout.settings.raw_offset, layout.settings.virtual_size);
}

void write_launcher_image(std::string_view stub, const StubLayout& layout,
                          const FilledSettings& settings, const ByteSource& payload,
                          uint64_t payload_size,
                          const std::function<std::string(uint32_t rva)>& resource_section,
                          std::ostream& out) {
    const PeSection& stub_settings = layout.settings;
    uint64_t settings_size = settings.block.size() + payload_size + settings.values.size();
    uint64_t settings_raw_size = align_up(settings_size, layout.file_alignment);
    uint64_t resources_rva =
        align_up(stub_settings.virtual_address + settings_size, layout.section_alignment);
    uint64_t resources_offset = stub_settings.raw_offset + settings_raw_size;
    const uint64_t image_limit = UINT32_MAX - layout.section_alignment;
    if (resources_rva > image_limit || resources_offset > image_limit)
        throw PackError("the launcher would pass 4 GiB, the limit of a Windows image");
    std::string resources = resource_section(static_cast<uint32_t>(resources_rva));
    uint64_t resources_raw_size = align_up(resources.size(), layout.file_alignment);
    uint64_t image_size = align_up(resources_rva + resources.size(), layout.section_alignment);
    if (image_size > image_limit || resources_offset + resources_raw_size > image_limit)
        throw PackError("the launcher would pass 4 GiB, the limit of a Windows image");

    std::string headers(stub.substr(0, layout.size_of_headers));
    uint64_t file_header = layout.pe_header + pe_signature_size;
    uint64_t optional = file_header + pe_file_header_size;
    set_le(headers, file_header + pe_file_number_of_sections, layout.settings_index + 2, 2);
    set_le(headers, file_header + pe_file_time_date_stamp, 0, 4);
    uint64_t initialized = get_le32(headers, optional + pe_optional_size_of_initialized_data);
    set_le(headers, optional + pe_optional_size_of_initialized_data,
           initialized - stub_settings.raw_size + settings_raw_size + resources_raw_size, 4);
    set_le(headers, optional + pe_optional_size_of_image, image_size, 4);
    set_le(headers, pe_checksum_offset(layout.pe_header), 0, 4);
    if (get_le32(headers, optional + pe_optional_number_of_rva_and_sizes) <= pe_directory_resource)
        damaged_stub("it has no resource directory entry");
    uint64_t directory =
        optional + pe_optional_data_directories + pe_data_directory_size * pe_directory_resource;
    set_le(headers, directory, resources_rva, 4);
    set_le(headers, directory + 4, resources.size(), 4);

    uint64_t settings_header =
        layout.section_table + pe_section_header_size * layout.settings_index;
    set_le(headers, settings_header + pe_section_virtual_size, settings_size, 4);
    set_le(headers, settings_header + pe_section_raw_size, settings_raw_size, 4);
    std::string resources_header(pe_section_header_size, '\0');
    resources_header.replace(0, 5, ".rsrc");
    set_le(resources_header, pe_section_virtual_size, resources.size(), 4);
    set_le(resources_header, pe_section_virtual_address, resources_rva, 4);
    set_le(resources_header, pe_section_raw_size, resources_raw_size, 4);
    set_le(resources_header, pe_section_raw_offset, resources_offset, 4);
    set_le(resources_header, pe_section_characteristics, pe_section_read_only_data, 4);
    headers.replace(settings_header + pe_section_header_size, pe_section_header_size,
                    resources_header);

    ImageOutput image{out, {}};
    image.write(headers);
    image.write(
        stub.substr(layout.size_of_headers, stub_settings.raw_offset - layout.size_of_headers));
    image.write(settings.block);
    std::vector<char> buffer(1 << 20);
    for (uint64_t done = 0; done < payload_size;) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(buffer.size(), payload_size - done));
        if (!payload.read(done, buffer.data(), piece))
            throw PackError("the payload is shorter than its length");
        image.write(buffer.data(), piece);
        done += piece;
    }
    image.write(settings.values);
    image.zeros(settings_raw_size - settings_size);
    image.write(resources);
    image.zeros(resources_raw_size - resources.size());

    std::string checksum;
    append_le(checksum, image.checksum.value(), 4);
    out.seekp(static_cast<std::streamoff>(pe_checksum_offset(layout.pe_header)));
    out.write(checksum.data(), 4);
    out.seekp(0, std::ios::end);
}
