// Writing a launcher's image from the launcher stub, without any tool: the
// stub's headers and sections as they are, its last section ".onefile"
// replaced by the filled settings block and the payload array, then a
// resource section, and the headers fixed to match.
//
// The stub is linked so that ".onefile" is its last section both in the file
// and in memory, starting at a page boundary of the file: the code refers to
// the settings and the payload at fixed addresses inside it, which growing it
// does not move, and a loader can map the payload from the file instead of
// reading it into private memory (Wine reads any section whose file offset is
// not page-aligned). The resource section follows it.
#pragma once

#include "format/pe_image.h"
#include "packer/build_settings_block.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

// What the writer needs to know of the stub.
struct StubLayout {
    uint64_t pe_header = 0;     // file offset of "PE\0\0"
    uint64_t section_table = 0; // file offset of the first section header
    uint32_t size_of_headers = 0;
    uint32_t file_alignment = 0;
    uint32_t section_alignment = 0;
    size_t settings_index = 0; // of ".onefile" in the section table, the last
    PeSection settings;
};

// Checks that `stub` is an x86-64 image that a launcher can be written from:
// ".onefile" last in file and memory at a page-aligned file offset, nothing
// after it in the file, no resource section yet, and room in the headers for
// one more section header.
// @throws PackError describing the first fault of a damaged stub.
StubLayout read_stub_layout(std::string_view stub);

// The stub's section ".onefile" as the file holds it.
std::string_view stub_settings_section(std::string_view stub, const StubLayout& layout);

// Writes the launcher to `out`: the stub with ".onefile" made of the filled
// block of `settings` (fill_settings_block), the `payload_size` bytes of
// `payload` and the values of `settings`, then the section ".rsrc" that
// `resource_section` gives for the RVA where it lies; fixes NumberOfSections,
// SizeOfInitializedData, SizeOfImage, the resource data directory, the time
// stamp (zero) and the CheckSum. Sections are padded with zeros to the file
// alignment.
// @throws PackError when the image would pass 4 GiB, and what `payload` throws;
//         a failing stream shows in out's state.
void write_launcher_image(std::string_view stub, const StubLayout& layout,
                          const FilledSettings& settings, const ByteSource& payload,
                          uint64_t payload_size,
                          const std::function<std::string(uint32_t rva)>& resource_section,
                          std::ostream& out);
