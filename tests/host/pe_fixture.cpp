/*
 * Builds small PE DLL images in memory, byte by byte, for tests. The headers and an export section
 * are laid out in a zero-filled buffer, so any field not written stays zero. When imports or delay
 * imports are asked for, a second section is appended and the header fields that depend on it are
 * written again. Table positions are computed as RVAs first and turned into file offsets when
 * written.
 */
#include "tests/host/pe_fixture.h"

// Stores the value little-endian over bytes that must already exist; the string is never grown
// here.
void put_u16(std::string& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

void put_u32(std::string& bytes, size_t offset, uint32_t value) {
    put_u16(bytes, offset, static_cast<uint16_t>(value & 0xFFFF));
    put_u16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

std::string make_fixture_dll(const FixtureDll& dll) {
    std::string image(0x400, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    put_u32(image, 0x3C, 0x40);
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    // The optional header is 112 bytes for PE32+ or 96 for PE32, plus 16 data directories of 8
    // bytes each. The section table starts right after it, so this size also places the section
    // headers.
    const uint16_t optional_size = dll.pe32_plus ? 240 : 224;
    put_u16(image, 0x44, dll.machine);
    put_u16(image, 0x46, 1); // sections
    put_u16(image, 0x54, optional_size);
    put_u16(image, 0x56, dll.characteristics);

    const size_t optional = fixture_optional_header;
    put_u16(image, optional, dll.pe32_plus ? 0x20B : 0x10B);
    put_u32(image, optional + 32, 0x1000); // section alignment
    put_u32(image, optional + 36, 0x200);  // file alignment
    put_u32(image, optional + 56, 0x2000); // size of image
    put_u32(image, optional + 60, 0x200);  // size of headers
    put_u16(image, optional + 68, dll.subsystem);
    const size_t count = optional + (dll.pe32_plus ? 108 : 92);
    put_u32(image, count, 16);
    const size_t directories = count + 4;

    // Export directory, then the address, name pointer and ordinal tables,
    // then the names.
    const uint32_t base = 0x1000;
    const size_t n = dll.exports.size();
    // With two exports the tables start at 0x1028, 0x1030 and 0x1038, and the strings at 0x103C.
    const uint32_t functions = base + 40, names = functions + 4 * static_cast<uint32_t>(n),
                   ordinals = names + 4 * static_cast<uint32_t>(n);
    uint32_t strings = ordinals + 2 * static_cast<uint32_t>(n);
    const size_t data = fixture_section_data;
    // Turns an RVA in the first section into an offset in the image.
    auto at = [&](uint32_t rva) { return data + (rva - base); };
    put_u32(image, data + 16, 1); // ordinal base
    put_u32(image, data + 20, static_cast<uint32_t>(n));
    put_u32(image, data + 24, static_cast<uint32_t>(n));
    put_u32(image, data + 28, functions);
    put_u32(image, data + 32, names);
    put_u32(image, data + 36, ordinals);
    // Entry i of the name table pairs with ordinal entry i, which indexes the address table; with
    // an ordinal base of 1, the first export has ordinal 1. Names stay in the caller's order, so a
    // reader that binary-searches them needs exports passed in sorted.
    for (size_t i = 0; i < n; ++i) {
        put_u32(image, at(functions) + 4 * i, base);
        put_u32(image, at(names) + 4 * i, strings);
        put_u16(image, at(ordinals) + 2 * i, static_cast<uint16_t>(i));
        // Replaces as many bytes as it writes, terminator included, so the image keeps its length
        // while the strings fit inside it.
        image.replace(at(strings), dll.exports[i].size() + 1, dll.exports[i] + '\0');
        strings += static_cast<uint32_t>(dll.exports[i].size() + 1);
    }
    put_u32(image, data + 12, strings); // the DLL's own name
    image.replace(at(strings), 9, std::string("test.dll\0", 9));
    strings += 9;
    // The tables are written either way; without this entry no header points at them.
    if (dll.export_directory) {
        put_u32(image, directories, base);
        put_u32(image, directories + 4, strings - base);
    }

    const size_t section = optional + optional_size;
    image.replace(section, 6, ".edata");
    put_u32(image, section + 8, strings - base); // virtual size
    put_u32(image, section + 12, base);
    put_u32(image, section + 16, 0x200); // raw size
    put_u32(image, section + 20, static_cast<uint32_t>(data));
    put_u32(image, section + 36, 0x40000040); // initialized, readable
    // PE32+ has an 8-byte image base at 24, whose upper half stays zero; PE32 has a 4-byte one at
    // 28.
    put_u32(image, optional + (dll.pe32_plus ? 24 : 28), dll.image_base);
    if (dll.imports.empty() && dll.delay_imports.empty())
        return image;

    // Import descriptors (20 bytes each, then an empty one), delay-import
    // descriptors (32 bytes each, then an empty one), one zero thunk, the
    // names.
    const uint32_t idata = 0x2000;
    // With one import and one delay import, delay is 0x2028, thunk 0x2068 and the first name goes
    // to 0x2070. The extra descriptor in each table is the zero one that ends it.
    const uint32_t delay = idata + 20 * static_cast<uint32_t>(dll.imports.size() + 1);
    const uint32_t thunk = delay + 32 * static_cast<uint32_t>(dll.delay_imports.size() + 1);
    uint32_t names_at = thunk + 8;
    std::string section_data(names_at - idata, '\0');
    // Names are appended behind the fixed tables, so the current size is the new name's offset and
    // the descriptor offsets never move.
    auto add_name = [&](const std::string& name) {
        uint32_t rva = idata + static_cast<uint32_t>(section_data.size());
        section_data += name + '\0';
        return rva;
    };
    for (size_t i = 0; i < dll.imports.size(); ++i) {
        put_u32(section_data, 20 * i + 12, add_name(dll.imports[i]));
        // All descriptors share the one zero thunk, which reads as an empty list of imported
        // functions.
        put_u32(section_data, 20 * i + 16, thunk);
    }
    for (size_t i = 0; i < dll.delay_imports.size(); ++i) {
        size_t descriptor = delay - idata + 32 * i;
        uint32_t name = add_name(dll.delay_imports[i]);
        // Attribute 1 marks the fields as RVAs. With 0 they hold virtual addresses, so the image
        // base is added: base 0x10000000 and name 0x2070 give 0x10002070.
        put_u32(section_data, descriptor, dll.delay_names_are_rvas ? 1 : 0);
        put_u32(section_data, descriptor + 4,
                dll.delay_names_are_rvas ? name : dll.image_base + name);
        put_u32(section_data, descriptor + 12,
                dll.delay_names_are_rvas ? thunk : dll.image_base + thunk);
        put_u32(section_data, descriptor + 16,
                dll.delay_names_are_rvas ? thunk : dll.image_base + thunk);
    }
    // Rounds up to the file alignment of 0x200: 0x7A becomes 0x200, and 0x201 becomes 0x400.
    const uint32_t raw_size = (static_cast<uint32_t>(section_data.size()) + 0x1FF) & ~0x1FFu;
    section_data.resize(raw_size, '\0');
    // The section's file offset is the image length before this append, and it has to equal the
    // fixture_import_descriptors written in the section header below.
    image += section_data;
    if (!dll.imports.empty()) {
        // Imports are directory 1 and delay imports directory 13, at 8 bytes each. Both sizes
        // include the empty descriptor.
        put_u32(image, directories + 8, idata);
        put_u32(image, directories + 12, delay - idata);
    }
    if (!dll.delay_imports.empty()) {
        put_u32(image, directories + 13 * 8, delay);
        put_u32(image, directories + 13 * 8 + 4, thunk - delay);
    }
    // These two fields were first filled in for an image with one section.
    put_u16(image, 0x46, 2);                         // sections
    put_u32(image, optional + 56, idata + raw_size); // size of image
    const size_t second = section + 40;
    image.replace(second, 6, ".idata");
    put_u32(image, second + 8, static_cast<uint32_t>(raw_size));
    put_u32(image, second + 12, idata);
    put_u32(image, second + 16, raw_size);
    put_u32(image, second + 20, fixture_import_descriptors);
    put_u32(image, second + 36, 0xC0000040); // initialized, readable, writable
    return image;
}

std::string make_importing_dll(std::vector<std::string> imports,
                               std::vector<std::string> delay_imports, uint16_t machine) {
    FixtureDll dll;
    dll.machine = machine;
    // 0x8664 is x64, which uses the PE32+ layout; any other machine gets PE32. Fields not set here
    // keep the defaults of FixtureDll.
    dll.pe32_plus = machine == 0x8664;
    dll.imports = std::move(imports);
    dll.delay_imports = std::move(delay_imports);
    return make_fixture_dll(dll);
}
