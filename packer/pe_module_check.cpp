#include "packer/pe_module_check.h"

#include "format/pe_image.h"
#include "packer/pack_error.h"
#include "packer/pe_file_source.h"

#include <cstdio>

std::string pe_fault_text(PeFault fault, const std::string& kind) {
    switch (fault) {
    case PeFault::none:
        return "";
    case PeFault::no_mz_header:
        return " is not a " + kind + ": it does not start with an MZ header";
    case PeFault::no_pe_header:
        return " is not a " + kind + ": it has no PE header";
    case PeFault::truncated:
        return " is truncated";
    case PeFault::bad_optional_header:
        return " has a damaged optional header";
    case PeFault::bad_export_directory:
        return " has a damaged export directory";
    case PeFault::bad_import_directory:
        return " has a damaged import directory";
    case PeFault::bad_resource_directory:
        return " has a damaged resource directory";
    }
    // No default case above: a value outside the listed faults ends up here.
    return " cannot be read as a PE image";
}

std::string pe_machine_text(uint16_t machine) {
    // Four hex digits hold any 16-bit value, so the text is 6 characters and a terminator; 0x14C
    // becomes "0x014C".
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", machine);
    return text;
}

void check_application_module(const std::string& path) {
    FileSource bytes(path, "the module ");
    check_application_module_bytes(bytes, path);
}

void check_application_module_bytes(const ByteSource& bytes, const std::string& path) {
    std::string module = "the module " + shown_path(path);
    PeImage image;
    PeFault fault = read_pe_image(bytes, image);
    if (fault != PeFault::none)
        throw PackError(module + pe_fault_text(fault, "DLL"));
    // Tested before the machine type, so a 32-bit program is reported as a program and not as a
    // 32-bit DLL.
    if ((image.characteristics & pe_characteristic_dll) == 0)
        throw PackError(module + " is a program, not a DLL");
    if (image.machine == pe_machine_i386)
        throw PackError(module + " is a 32-bit DLL; the launcher loads x86-64 DLLs only");
    if (image.machine != pe_machine_amd64)
        throw PackError(module + " is a DLL for another processor (machine " +
                        pe_machine_text(image.machine) + "); the launcher loads x86-64 DLLs only");
    if (image.optional_magic != pe_magic_pe32_plus)
        throw PackError(module + " has a 32-bit (PE32) optional header; an x86-64 DLL has PE32+");
    bool found = false;
    // Two outcomes are kept apart: a fault means the export directory is damaged, while no fault
    // with `found` still false means that the name is absent.
    fault = find_pe_export(bytes, image, "run_code", found);
    if (fault != PeFault::none)
        throw PackError(module + pe_fault_text(fault, "DLL"));
    if (!found)
        throw PackError(module + " does not export run_code");
}
