// Minimal PE images made in memory for packer tests: a DLL whose headers,
// export directory and import tables can be varied one field at a time.
// Windows would not load them (no code), but every field that the packer's
// checks read is real.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FixtureDll {
    uint16_t machine = 0x8664;
    bool pe32_plus = true;
    uint16_t characteristics = 0x2022; // executable image, large address aware, DLL
    bool export_directory = true;
    std::vector<std::string> exports = {"run_code"};
    // The DLLs named by the import and the delay-import directory.
    std::vector<std::string> imports = {};
    std::vector<std::string> delay_imports = {};
    // Delay-import names as RVAs (attribute bit 0), else as virtual addresses.
    bool delay_names_are_rvas = true;
    uint32_t image_base = 0;
    uint16_t subsystem = 2; // Windows GUI; 3 is the console
};

// The image: headers up to 0x200, one section ".edata" at RVA 0x1000 with the
// export directory at its start, 0x400 bytes in all; with imports, a second
// section ".idata" at RVA 0x2000 (file offset 0x400) follows: the import
// descriptors, the delay-import descriptors, one empty thunk table that all
// of them name, then the DLL names.
std::string make_fixture_dll(const FixtureDll& dll = {});

// A fixture DLL for `machine` (a PE32 one unless x86-64) that imports
// `imports` and delay-imports `delay_imports`.
std::string make_importing_dll(std::vector<std::string> imports,
                               std::vector<std::string> delay_imports = {},
                               uint16_t machine = 0x8664);

// Offsets in the image, for tests that damage one field.
constexpr size_t fixture_optional_header = 0x58;
constexpr size_t fixture_export_directory = 0x200;
constexpr size_t fixture_section_data = 0x200;
constexpr size_t fixture_import_descriptors = 0x400;

void put_u16(std::string& bytes, size_t offset, uint16_t value);
void put_u32(std::string& bytes, size_t offset, uint32_t value);
