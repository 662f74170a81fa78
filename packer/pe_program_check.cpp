#include "packer/pe_program_check.h"

#include "format/entry_names.h"
#include "format/unicode_text.h"
#include "packer/pack_error.h"
#include "packer/pe_file_source.h"
#include "packer/pe_module_check.h"

uint16_t check_program_bytes(const ByteSource& bytes, const std::string& shown) {
    PeImage image;
    PeFault fault = read_pe_image(bytes, image);
    if (fault != PeFault::none)
        throw PackError(shown + pe_fault_text(fault, "program"));
    // DLLs normally carry the executable-image mark too, so that mark alone would let them
    // through.
    if ((image.characteristics & pe_characteristic_dll) != 0)
        throw PackError(shown + " is a DLL, not a program");
    if ((image.characteristics & pe_characteristic_executable_image) == 0)
        throw PackError(shown + " is not marked as an executable image");
    bool x86_64 = image.machine == pe_machine_amd64, x86 = image.machine == pe_machine_i386;
    if (!x86_64 && !x86)
        throw PackError(shown + " is a program for another processor (machine " +
                        pe_machine_text(image.machine) +
                        "); a launcher runs x86-64 and x86 programs");
    if (x86_64 && image.optional_magic != pe_magic_pe32_plus)
        throw PackError(shown +
                        " has a 32-bit (PE32) optional header; an x86-64 program has PE32+");
    if (x86 && image.optional_magic != pe_magic_pe32)
        throw PackError(shown + " has a 64-bit (PE32+) optional header; an x86 program has PE32");
    return image.subsystem;
}

// The result refers into `entries`, so it holds only while that vector is alive and unchanged.
// `subsystem` is written only once the checks have passed.
const PackEntry& find_program_entry(const std::vector<PackEntry>& entries, const std::string& name,
                                    uint16_t& subsystem) {
    std::string shown = "--exe " + shown_path(name);
    std::u16string units;
    if (!utf8_to_utf16(name, units))
        throw PackError(shown + " is not valid UTF-8");
    // Done before folding, so that "bin/tool.exe" is looked up as "bin\tool.exe".
    for (char16_t& unit : units)
        if (unit == u'/')
            unit = u'\\';
    std::u16string key = fold_entry_name(units);
    // With no entry beyond index 0 the loop does not run and the name is reported as unknown.
    for (size_t i = 1; i < entries.size(); ++i) {
        if (fold_entry_name(entries[i].name) != key)
            continue;
        FileSource bytes(entries[i].source_path, "the program ");
        subsystem =
            check_program_bytes(bytes, shown + " (" + shown_path(entries[i].source_path) + ")");
        return entries[i];
    }
    throw PackError(shown +
                    " names no entry of the payload: name a file below an --add directory by "
                    "its path there, with \\ between components");
}
