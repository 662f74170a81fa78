// Reading Windows PE images (an application module, a built launcher) from
// untrusted bytes: the headers, the section table, the names in the export
// directory, the DLLs that the import tables name and one resource. Every offset and count read
// from the image is checked against the bytes that are there before it is used. No platform code.
#pragma once

#include "format/pe_layout.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Random access to the bytes of a file or a buffer.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Copies `count` bytes at `offset` into `destination`.
    // @return false when the range reaches beyond size().
    // @throws whatever the source throws when it cannot be read at all.
    virtual bool read(uint64_t offset, void* destination, size_t count) const = 0;
};

// A ByteSource over bytes that the caller keeps alive.
class MemorySource : public ByteSource {
  public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    bool read(uint64_t offset, void* destination, size_t count) const override;

  private:
    std::string_view bytes_;
};

struct PeSection {
    std::string name; // up to 8 bytes, without the padding NULs
    uint32_t virtual_address = 0;
    uint32_t virtual_size = 0;
    uint32_t raw_offset = 0; // PointerToRawData
    uint32_t raw_size = 0;   // SizeOfRawData
};

struct PeDirectory {
    uint32_t address = 0; // an RVA (a file offset for the security directory, entry 4)
    uint32_t size = 0;
};

struct PeImage {
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint16_t optional_magic = 0; // pe_magic_pe32 or pe_magic_pe32_plus
    uint64_t image_base = 0;
    uint32_t size_of_headers = 0;
    uint16_t subsystem = 0; // pe_subsystem_windows_gui, pe_subsystem_windows_console, ...
    std::vector<PeDirectory> directories; // NumberOfRvaAndSizes entries, at most 16
    std::vector<PeSection> sections;
};

enum class PeFault {
    none,
    no_mz_header,           // the bytes do not begin with "MZ"
    no_pe_header,           // no "PE\0\0" where the DOS header points
    truncated,              // a header, table or string lies beyond the end of the bytes
    bad_optional_header,    // an unknown optional header magic, or one too small for its fields
    bad_export_directory,   // export tables outside the image's sections, or inconsistent
    bad_import_directory,   // an import or delay-import descriptor or DLL name outside the
                            // image's sections, or a name empty or without its end
    bad_resource_directory, // resource tables or data outside the image's sections
};

// One DLL that an image imports.
struct PeImport {
    std::string name;     // as stored: 1 to pe_dll_name_max bytes, no NUL
    bool delayed = false; // from the delay-import directory
};

// The longest DLL name read from an import table, in bytes (a file name).
constexpr size_t pe_dll_name_max = 255;

// Reads the DOS stub's pointer, the file header, the optional header's magic,
// ImageBase, SizeOfHeaders, Subsystem and data directories, and the section table.
// @return the first fault found; `image` is complete only for PeFault::none.
PeFault read_pe_image(const ByteSource& bytes, PeImage& image);

// The section named `name`, or nullptr.
const PeSection* find_pe_section(const PeImage& image, std::string_view name);

// Whether the export directory lists `name` among its exported names (for a
// function that the export address table holds). An image without an export
// directory exports nothing.
// @return PeFault::none with `found` set, or the fault that stopped the search.
PeFault find_pe_export(const ByteSource& bytes, const PeImage& image, std::string_view name,
                       bool& found);

// The DLLs named by the import directory, in table order, then those of the
// delay-import directory. An image without these directories imports
// nothing. A DLL named twice is listed twice.
// @return PeFault::none, or the fault that stopped the reading; `imports`
//         then holds the names read before it.
PeFault read_pe_imports(const ByteSource& bytes, const PeImage& image,
                        std::vector<PeImport>& imports);

// The bytes of the resource of type `type` and id `id` (integer ids, the
// first language listed); `found` false when the image has no such resource
// or no resource directory. The data must lie in the file: data that the
// section table places past the file's end is PeFault::truncated, found
// before any room is made for it.
// @return PeFault::none, or the fault that stopped the search; `data` is
//         empty unless `found`.
PeFault read_pe_resource(const ByteSource& bytes, const PeImage& image, uint16_t type, uint16_t id,
                         std::string& data, bool& found);
