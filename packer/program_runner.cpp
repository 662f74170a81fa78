#include "packer/program_runner.h"

#include "format/little_endian.h"
#include "format/pe_checksum.h"
#include "format/settings_block_layout.h"
#include "packer/build_settings_block.h"
#include "packer/embedded_files.h"
#include "packer/inspect_launcher.h"
#include "packer/inspect_text.h"
#include "packer/pack_error.h"

#include <algorithm>

std::string program_runner_image(const std::u16string& program) {
    const std::string damaged = "the program runner inside onefile-pack is damaged: ";
    std::string runner(embedded_program_runner());
    MemorySource bytes(runner);
    PeImage image;
    if (read_pe_image(bytes, image) != PeFault::none)
        throw PackError(damaged + "its PE headers cannot be read");
    const PeSection* section = find_pe_section(image, settings_section_name);
    if (section == nullptr)
        throw PackError(damaged + "it has no " + settings_section_name + " section");
    // The raw size is rounded up to the file alignment; the virtual size is
    // what the section holds.
    uint64_t length = section->raw_size;
    if (section->virtual_size != 0)
        length = std::min<uint64_t>(length, section->virtual_size);
    if (section->raw_offset > runner.size() || length > runner.size() - section->raw_offset)
        throw PackError(damaged + "its " + settings_section_name + " section is truncated");

    std::string name;
    if (!utf16_to_utf8(program, name))
        throw PackError("the program's entry name '" + shown_utf16(program) +
                        "' holds an unpaired surrogate, which the runner cannot hold");
    // A block of layout 2: the value goes into its slot, and nothing follows
    // the (empty) payload array.
    FilledSettings filled = fill_settings_values(
        std::string_view(runner).substr(section->raw_offset, static_cast<size_t>(length)),
        {{ONEFILE_SETTING_KEY_PROGRAM, &name, "program's entry name"}}, 0, "the program runner");
    if (!filled.values.empty())
        throw PackError(damaged + "its settings block is not of layout " +
                        std::to_string(settings_block_layout_slots));
    runner.replace(section->raw_offset, filled.block.size(), filled.block);

    // The image's CheckSum, for the bytes as they are now.
    uint64_t field = pe_checksum_offset(get_le32(runner, pe_dos_new_header_pointer));
    set_le(runner, field, 0, 4);
    PeChecksum checksum;
    checksum.add(runner.data(), runner.size());
    set_le(runner, field, checksum.value(), 4);
    return runner;
}

std::optional<std::u16string> read_runner_program(const ByteSource& bytes,
                                                  const std::string& shown) {
    PeImage image;
    if (read_pe_image(bytes, image) != PeFault::none ||
        find_pe_section(image, settings_section_name) == nullptr)
        return std::nullopt;
    for (const LauncherSetting& setting : read_launcher_layout(bytes, shown).settings)
        if (setting.key == ONEFILE_SETTING_KEY_PROGRAM)
            return setting.value;
    // An image with a settings section but no program setting also gives no name.
    return std::nullopt;
}
