// Minimal PE images made in memory for packer tests: a DLL whose headers and
// export directory can be varied one field at a time. Windows would not load
// them (no code), but every field that the packer's checks read is real.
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
};

// The image: headers up to 0x200, one section ".edata" at RVA 0x1000 with the
// export directory at its start, 0x400 bytes in all.
std::string make_fixture_dll(const FixtureDll& dll = {});

// Offsets in the image, for tests that damage one field.
constexpr size_t fixture_optional_header = 0x58;
constexpr size_t fixture_export_directory = 0x200;
constexpr size_t fixture_section_data = 0x200;

void put_u16(std::string& bytes, size_t offset, uint16_t value);
void put_u32(std::string& bytes, size_t offset, uint32_t value);
