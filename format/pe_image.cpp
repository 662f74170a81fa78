#include "format/pe_image.h"

#include "format/little_endian.h"

#include <algorithm>
#include <cstring>

bool MemorySource::read(uint64_t offset, void* destination, size_t count) const {
    if (offset > bytes_.size() || count > bytes_.size() - offset)
        return false;
    // `destination` may be null for no bytes, which memcpy does not allow.
    if (count != 0)
        std::memcpy(destination, bytes_.data() + offset, count);
    return true;
}

namespace {

// Where the bytes at an RVA lie: the file offset, how many of them the file
// holds, and how many the loaded image maps (those past the file's part are
// zero in memory).
struct RvaSpan {
    uint64_t file_offset = 0;
    uint64_t in_file = 0;
    uint64_t mapped = 0;
};

bool map_rva(const PeImage& image, uint64_t rva, RvaSpan& span) {
    if (rva > UINT32_MAX)
        return false;
    for (const PeSection& section : image.sections) {
        uint64_t extent = section.virtual_size != 0 ? section.virtual_size : section.raw_size;
        if (rva < section.virtual_address || rva - section.virtual_address >= extent)
            continue;
        uint64_t delta = rva - section.virtual_address;
        span.file_offset = uint64_t{section.raw_offset} + delta;
        span.mapped = extent - delta;
        span.in_file =
            section.raw_size > delta ? std::min(section.raw_size - delta, span.mapped) : 0;
        return true;
    }
    // The headers are mapped at RVA 0 as the file has them.
    if (rva < image.size_of_headers) {
        span.file_offset = rva;
        span.mapped = span.in_file = image.size_of_headers - rva;
        return true;
    }
    return false;
}

// Reads `count` bytes of the loaded image at `rva`, zeros where the section's
// raw data ends before its virtual size; a range that no section (nor the
// headers) holds whole is the fault `unmapped`.
PeFault read_rva(const ByteSource& bytes, const PeImage& image, uint64_t rva, void* destination,
                 size_t count, PeFault unmapped = PeFault::bad_export_directory) {
    RvaSpan span;
    if (!map_rva(image, rva, span) || count > span.mapped)
        return unmapped;
    size_t from_file = static_cast<size_t>(std::min<uint64_t>(count, span.in_file));
    if (!bytes.read(span.file_offset, destination, from_file))
        return PeFault::truncated;
    std::memset(static_cast<unsigned char*>(destination) + from_file, 0, count - from_file);
    return PeFault::none;
}

// A table of `count` entries of `entry_size` bytes at `rva`: it must lie in
// the file's part of one section, which bounds the count by the file's size.
bool table_in_file(const PeImage& image, uint64_t rva, uint64_t count, uint64_t entry_size) {
    RvaSpan span;
    return count == 0 || (map_rva(image, rva, span) && count * entry_size <= span.in_file);
}

PeFault read_u32_rva(const ByteSource& bytes, const PeImage& image, uint64_t rva, uint32_t& value) {
    unsigned char raw[4];
    PeFault fault = read_rva(bytes, image, rva, raw, sizeof raw);
    value = load_le32(raw);
    return fault;
}

// Whether the NUL-terminated name at `rva` is `name`.
PeFault name_at_rva_is(const ByteSource& bytes, const PeImage& image, uint32_t rva,
                       std::string_view name, bool& equal) {
    RvaSpan span;
    if (!map_rva(image, rva, span))
        return PeFault::bad_export_directory;
    // A shorter mapped stretch cannot hold the name and its terminator.
    std::string stored(static_cast<size_t>(std::min<uint64_t>(name.size() + 1, span.mapped)), '\0');
    PeFault fault = read_rva(bytes, image, rva, stored.data(), stored.size());
    equal = fault == PeFault::none && stored.size() == name.size() + 1 &&
            stored.compare(0, name.size(), name) == 0 && stored.back() == '\0';
    return fault;
}

// The NUL-terminated DLL name at `rva`: 1 to pe_dll_name_max bytes.
PeFault read_dll_name(const ByteSource& bytes, const PeImage& image, uint64_t rva,
                      std::string& name) {
    RvaSpan span;
    if (!map_rva(image, rva, span))
        return PeFault::bad_import_directory;
    std::string stored(static_cast<size_t>(std::min<uint64_t>(pe_dll_name_max + 1, span.mapped)),
                       '\0');
    PeFault fault =
        read_rva(bytes, image, rva, stored.data(), stored.size(), PeFault::bad_import_directory);
    if (fault != PeFault::none)
        return fault;
    size_t end = stored.find('\0');
    if (end == 0 || end == std::string::npos)
        return PeFault::bad_import_directory;
    name = stored.substr(0, end);
    return PeFault::none;
}

// The directory `index` when the image has it, else nullptr.
const PeDirectory* present_directory(const PeImage& image, size_t index) {
    if (image.directories.size() <= index || image.directories[index].address == 0)
        return nullptr;
    return &image.directories[index];
}

// The offset that the entry for `id` in the resource table at `table` (an
// offset in the resource directory at `root`) holds: a subtable's when
// `subtable`, else a data entry's.
PeFault find_resource_entry(const ByteSource& bytes, const PeImage& image, uint64_t root,
                            uint64_t table, uint32_t id, bool subtable, uint64_t& offset,
                            bool& found) {
    found = false;
    unsigned char header[pe_resource_table_header_size];
    PeFault fault = read_rva(bytes, image, root + table, header, sizeof header,
                             PeFault::bad_resource_directory);
    if (fault != PeFault::none)
        return fault;
    uint32_t named = load_le16(header + pe_resource_table_named_entries);
    uint32_t count = named + load_le16(header + pe_resource_table_id_entries);
    // Named entries come first; integer ids follow.
    for (uint32_t i = named; i < count; ++i) {
        unsigned char entry[pe_resource_table_entry_size];
        fault = read_rva(bytes, image,
                         root + table + pe_resource_table_header_size +
                             uint64_t{pe_resource_table_entry_size} * i,
                         entry, sizeof entry, PeFault::bad_resource_directory);
        if (fault != PeFault::none)
            return fault;
        // The language level takes the first entry, whatever its id.
        if (id != UINT32_MAX && load_le32(entry) != id)
            continue;
        uint32_t target = load_le32(entry + 4);
        if (((target & pe_resource_points_to_table) != 0) != subtable)
            return PeFault::bad_resource_directory;
        offset = target & ~pe_resource_points_to_table;
        found = true;
        return PeFault::none;
    }
    return PeFault::none;
}

// Appends the names of the import table in data directory `index`: one
// descriptor of `size` bytes after the other, whose name `name_of` finds (an
// RVA; 0 at the table's end; false for a damaged descriptor).
template <typename NameOf>
PeFault read_import_table(const ByteSource& bytes, const PeImage& image, size_t index,
                          uint64_t size, bool delayed, NameOf name_of,
                          std::vector<PeImport>& imports) {
    const PeDirectory* directory = present_directory(image, index);
    if (directory == nullptr)
        return PeFault::none;
    for (uint64_t at = directory->address;; at += size) {
        unsigned char descriptor[pe_delay_import_descriptor_size];
        static_assert(pe_delay_import_descriptor_size >= pe_import_descriptor_size);
        PeFault fault = read_rva(bytes, image, at, descriptor, static_cast<size_t>(size),
                                 PeFault::bad_import_directory);
        if (fault != PeFault::none)
            return fault;
        uint64_t name = 0;
        if (!name_of(descriptor, name))
            return PeFault::bad_import_directory;
        if (name == 0)
            return PeFault::none;
        PeImport dll;
        dll.delayed = delayed;
        if ((fault = read_dll_name(bytes, image, name, dll.name)) != PeFault::none)
            return fault;
        imports.push_back(std::move(dll));
    }
}

} // namespace

PeFault read_pe_image(const ByteSource& bytes, PeImage& image) {
    image = PeImage();
    unsigned char dos[pe_dos_header_size];
    unsigned char magic[2];
    if (!bytes.read(0, magic, 2) || magic[0] != 'M' || magic[1] != 'Z')
        return PeFault::no_mz_header;
    if (!bytes.read(0, dos, sizeof dos))
        return PeFault::truncated;
    uint64_t header = load_le32(dos + pe_dos_new_header_pointer);

    unsigned char signature[4];
    if (!bytes.read(header, signature, sizeof signature))
        return PeFault::truncated;
    if (std::memcmp(signature, "PE\0\0", 4) != 0)
        return PeFault::no_pe_header;
    unsigned char file_header[pe_file_header_size];
    if (!bytes.read(header + pe_signature_size, file_header, sizeof file_header))
        return PeFault::truncated;
    image.machine = load_le16(file_header + pe_file_machine);
    uint16_t section_count = load_le16(file_header + pe_file_number_of_sections);
    uint16_t optional_size = load_le16(file_header + pe_file_size_of_optional_header);
    image.characteristics = load_le16(file_header + pe_file_characteristics);

    uint64_t optional = header + pe_signature_size + pe_file_header_size;
    if (optional_size < 2)
        return PeFault::bad_optional_header;
    std::vector<unsigned char> fields(optional_size);
    if (!bytes.read(optional, fields.data(), fields.size()))
        return PeFault::truncated;
    image.optional_magic = load_le16(fields.data() + pe_optional_magic);
    uint64_t count_offset = 0;
    if (image.optional_magic == pe_magic_pe32_plus)
        count_offset = pe_optional_number_of_rva_and_sizes;
    else if (image.optional_magic == pe_magic_pe32)
        count_offset = pe32_optional_number_of_rva_and_sizes;
    else
        return PeFault::bad_optional_header;
    if (optional_size < count_offset + 4)
        return PeFault::bad_optional_header;
    image.image_base = image.optional_magic == pe_magic_pe32_plus
                           ? load_le64(fields.data() + pe_optional_image_base)
                           : load_le32(fields.data() + pe32_optional_image_base);
    image.size_of_headers = load_le32(fields.data() + pe_optional_size_of_headers);
    image.subsystem = load_le16(fields.data() + pe_optional_subsystem);
    size_t directory_count =
        std::min<uint32_t>(load_le32(fields.data() + count_offset), pe_max_directories);
    uint64_t directories = count_offset + 4;
    if (directories + pe_data_directory_size * directory_count > optional_size)
        return PeFault::bad_optional_header;
    for (size_t i = 0; i < directory_count; ++i) {
        const unsigned char* entry = fields.data() + directories + pe_data_directory_size * i;
        image.directories.push_back({load_le32(entry), load_le32(entry + 4)});
    }

    uint64_t table = optional + optional_size;
    for (uint16_t i = 0; i < section_count; ++i) {
        unsigned char raw[pe_section_header_size];
        if (!bytes.read(table + pe_section_header_size * i, raw, sizeof raw))
            return PeFault::truncated;
        PeSection section;
        section.name.assign(reinterpret_cast<const char*>(raw),
                            std::find(raw, raw + pe_section_name_size, '\0') - raw);
        section.virtual_size = load_le32(raw + pe_section_virtual_size);
        section.virtual_address = load_le32(raw + pe_section_virtual_address);
        section.raw_size = load_le32(raw + pe_section_raw_size);
        section.raw_offset = load_le32(raw + pe_section_raw_offset);
        image.sections.push_back(section);
    }
    return PeFault::none;
}

const PeSection* find_pe_section(const PeImage& image, std::string_view name) {
    for (const PeSection& section : image.sections)
        if (section.name == name)
            return &section;
    return nullptr;
}

PeFault find_pe_export(const ByteSource& bytes, const PeImage& image, std::string_view name,
                       bool& found) {
    found = false;
    if (image.directories.size() <= pe_directory_export ||
        image.directories[pe_directory_export].address == 0)
        return PeFault::none;
    unsigned char directory[pe_export_directory_size];
    PeFault fault = read_rva(bytes, image, image.directories[pe_directory_export].address,
                             directory, sizeof directory);
    if (fault != PeFault::none)
        return fault;
    uint32_t function_count = load_le32(directory + pe_export_number_of_functions);
    uint32_t name_count = load_le32(directory + pe_export_number_of_names);
    uint32_t functions = load_le32(directory + pe_export_address_of_functions);
    uint32_t names = load_le32(directory + pe_export_address_of_names);
    uint32_t ordinals = load_le32(directory + pe_export_address_of_name_ordinals);
    if (!table_in_file(image, functions, function_count, 4) ||
        !table_in_file(image, names, name_count, 4) ||
        !table_in_file(image, ordinals, name_count, 2))
        return PeFault::bad_export_directory;

    for (uint32_t i = 0; i < name_count; ++i) {
        uint32_t name_rva = 0;
        if ((fault = read_u32_rva(bytes, image, uint64_t{names} + 4 * i, name_rva)) !=
            PeFault::none)
            return fault;
        bool equal = false;
        if ((fault = name_at_rva_is(bytes, image, name_rva, name, equal)) != PeFault::none)
            return fault;
        if (!equal)
            continue;
        unsigned char raw[2];
        if ((fault = read_rva(bytes, image, uint64_t{ordinals} + 2 * i, raw, 2)) != PeFault::none)
            return fault;
        uint16_t index = load_le16(raw);
        if (index >= function_count)
            return PeFault::bad_export_directory;
        uint32_t address = 0;
        if ((fault = read_u32_rva(bytes, image, uint64_t{functions} + 4 * index, address)) !=
            PeFault::none)
            return fault;
        found = address != 0;
        return PeFault::none;
    }
    return PeFault::none;
}

PeFault read_pe_imports(const ByteSource& bytes, const PeImage& image,
                        std::vector<PeImport>& imports) {
    imports.clear();
    // The name's RVA in one descriptor; 0 ends the table.
    auto import_name = [](const unsigned char* descriptor, uint64_t& name) {
        name = load_le32(descriptor + pe_import_name);
        if (load_le32(descriptor + pe_import_address_table) == 0)
            name = 0;
        return true;
    };
    auto delay_import_name = [&image](const unsigned char* descriptor, uint64_t& name) {
        name = load_le32(descriptor + pe_delay_import_name);
        if (name == 0 ||
            (load_le32(descriptor + pe_delay_import_attributes) & pe_delay_import_rva_based) != 0)
            return true;
        if (name < image.image_base)
            return false;
        name -= image.image_base;
        return name != 0;
    };
    PeFault fault = read_import_table(bytes, image, pe_directory_import, pe_import_descriptor_size,
                                      false, import_name, imports);
    if (fault == PeFault::none)
        fault =
            read_import_table(bytes, image, pe_directory_delay_import,
                              pe_delay_import_descriptor_size, true, delay_import_name, imports);
    return fault;
}

PeFault read_pe_resource(const ByteSource& bytes, const PeImage& image, uint16_t type, uint16_t id,
                         std::string& data, bool& found) {
    found = false;
    data.clear();
    const PeDirectory* directory = present_directory(image, pe_directory_resource);
    if (directory == nullptr)
        return PeFault::none;
    // Type, id and language tables, then the data entry.
    uint64_t root = directory->address, offset = 0;
    const uint32_t levels[3] = {type, id, UINT32_MAX};
    for (uint32_t level : levels) {
        PeFault fault = find_resource_entry(bytes, image, root, offset, level, level != UINT32_MAX,
                                            offset, found);
        if (fault != PeFault::none || !found)
            return fault;
    }
    found = false;
    unsigned char entry[pe_resource_data_entry_size];
    PeFault fault =
        read_rva(bytes, image, root + offset, entry, sizeof entry, PeFault::bad_resource_directory);
    if (fault != PeFault::none)
        return fault;
    uint32_t rva = load_le32(entry), size = load_le32(entry + 4);
    if (!table_in_file(image, rva, size, 1))
        return PeFault::bad_resource_directory;
    // The section table only claims that the file holds the data: the bytes
    // must be there before room is made for them.
    RvaSpan span;
    if (size != 0 && (!map_rva(image, rva, span) || span.file_offset + size > bytes.size()))
        return PeFault::truncated;
    data.assign(size, '\0');
    if ((fault = read_rva(bytes, image, rva, data.data(), size, PeFault::bad_resource_directory)) !=
        PeFault::none)
        return fault;
    found = true;
    return PeFault::none;
}
