// The PE format's header layout: field offsets, sizes and the values this
// project reads or writes. The PE reader, the launcher image writer and the
// resource section writer take their offsets from here (the tests' fixtures
// keep their own numbers, to check them). All fields are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

// DOS header: 64 bytes, "MZ" first, the file offset of "PE\0\0" at 0x3C.
constexpr uint64_t pe_dos_header_size = 64;
constexpr uint64_t pe_dos_new_header_pointer = 0x3C;
// The signature "PE\0\0" before the file header.
constexpr uint64_t pe_signature_size = 4;

// COFF file header (after the signature).
constexpr uint64_t pe_file_header_size = 20;
constexpr uint64_t pe_file_machine = 0;
constexpr uint64_t pe_file_number_of_sections = 2;
constexpr uint64_t pe_file_time_date_stamp = 4;
constexpr uint64_t pe_file_size_of_optional_header = 16;
constexpr uint64_t pe_file_characteristics = 18;

constexpr uint16_t pe_machine_i386 = 0x014C;
constexpr uint16_t pe_machine_amd64 = 0x8664;
constexpr uint16_t pe_characteristic_executable_image = 0x0002;
constexpr uint16_t pe_characteristic_dll = 0x2000;

// Optional header (after the file header); the offsets are those of PE32+
// where PE32 differs.
constexpr uint16_t pe_magic_pe32 = 0x010B;
constexpr uint16_t pe_magic_pe32_plus = 0x020B;
constexpr uint64_t pe_optional_magic = 0;
constexpr uint64_t pe_optional_size_of_initialized_data = 8;
constexpr uint64_t pe_optional_image_base = 24;   // 8 bytes
constexpr uint64_t pe32_optional_image_base = 28; // 4 bytes
constexpr uint64_t pe_optional_section_alignment = 32;
constexpr uint64_t pe_optional_file_alignment = 36;
constexpr uint64_t pe_optional_size_of_image = 56;
constexpr uint64_t pe_optional_size_of_headers = 60;
constexpr uint64_t pe_optional_checksum = 64;
constexpr uint64_t pe_optional_subsystem = 68; // 2 bytes, PE32 and PE32+ alike
constexpr uint16_t pe_subsystem_windows_gui = 2;
constexpr uint16_t pe_subsystem_windows_console = 3;
constexpr uint64_t pe_optional_number_of_rva_and_sizes = 108;
constexpr uint64_t pe32_optional_number_of_rva_and_sizes = 92;
// The data directories follow NumberOfRvaAndSizes: 8 bytes each (RVA, size).
constexpr uint64_t pe_optional_data_directories = 112;
constexpr uint64_t pe_data_directory_size = 8;
constexpr size_t pe_max_directories = 16;
constexpr size_t pe_directory_export = 0;
constexpr size_t pe_directory_import = 1;
constexpr size_t pe_directory_resource = 2;
constexpr size_t pe_directory_delay_import = 13;

// Section header.
constexpr uint64_t pe_section_header_size = 40;
constexpr uint64_t pe_section_name_size = 8;
constexpr uint64_t pe_section_virtual_size = 8;
constexpr uint64_t pe_section_virtual_address = 12;
constexpr uint64_t pe_section_raw_size = 16;   // SizeOfRawData
constexpr uint64_t pe_section_raw_offset = 20; // PointerToRawData
constexpr uint64_t pe_section_characteristics = 36;
// IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ
constexpr uint32_t pe_section_read_only_data = 0x40000040;

// Export directory: its size and the fields that locate the names.
constexpr uint64_t pe_export_directory_size = 40;
constexpr uint64_t pe_export_number_of_functions = 20;
constexpr uint64_t pe_export_number_of_names = 24;
constexpr uint64_t pe_export_address_of_functions = 28;
constexpr uint64_t pe_export_address_of_names = 32;
constexpr uint64_t pe_export_address_of_name_ordinals = 36;

// Import directory: one descriptor per DLL, the DLL's name (an RVA) and its
// import address table among the fields; the loader stops at the first
// descriptor whose name or address table is zero.
constexpr uint64_t pe_import_descriptor_size = 20;
constexpr uint64_t pe_import_name = 12;
constexpr uint64_t pe_import_address_table = 16;

// Delay-import directory: one descriptor per DLL, ended by one whose name is
// zero. The name is an RVA when the attributes have bit 0 set, else (images
// of old linkers) a virtual address.
constexpr uint64_t pe_delay_import_descriptor_size = 32;
constexpr uint64_t pe_delay_import_attributes = 0;
constexpr uint64_t pe_delay_import_name = 4;
constexpr uint32_t pe_delay_import_rva_based = 1;

// Resource directory: a table header (16 bytes, the id entry count last),
// its entries (id, offset; the high bit marks a subtable) and data entries
// (RVA, size, code page, reserved).
constexpr uint32_t pe_resource_table_header_size = 16;
constexpr uint32_t pe_resource_table_named_entries = 12;
constexpr uint32_t pe_resource_table_id_entries = 14;
constexpr uint32_t pe_resource_table_entry_size = 8;
constexpr uint32_t pe_resource_data_entry_size = 16;
constexpr uint32_t pe_resource_points_to_table = 0x80000000;
