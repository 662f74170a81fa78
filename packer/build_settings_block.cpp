#include "packer/build_settings_block.h"

#include "format/little_endian.h"
#include "format/settings_block_layout.h"
#include "format/unicode_text.h"
#include "packer/pack_error.h"

#include <cstring>

namespace {

// One setting of the image: its key in the settings block, the value's place
// in LauncherSettings and its name in messages.
struct Setting {
    const char* key;
    std::string LauncherSettings::*value;
    const char* option;
};

const Setting settings_table[] = {
    {ONEFILE_SETTING_KEY_TARGET_TEMPLATE, &LauncherSettings::target_template,
     "target directory template"},
    {ONEFILE_SETTING_KEY_COMPANY_NAME, &LauncherSettings::company_name, "company name"},
    {ONEFILE_SETTING_KEY_PRODUCT_NAME, &LauncherSettings::product_name, "product name"},
    {ONEFILE_SETTING_KEY_VERSION, &LauncherSettings::version, "version"},
    {ONEFILE_SETTING_KEY_FILE_VERSION, &LauncherSettings::file_version, "file version"},
    {ONEFILE_SETTING_KEY_PRODUCT_VERSION, &LauncherSettings::product_version, "product version"},
    {ONEFILE_SETTING_KEY_PAYLOAD_ID, &LauncherSettings::payload_id, "payload identity"},
    {ONEFILE_SETTING_KEY_RUN_MODE, &LauncherSettings::run_mode, "run mode"},
    {ONEFILE_SETTING_KEY_CONTENT_SIZE, &LauncherSettings::content_size, "content size"},
    {ONEFILE_SETTING_KEY_PROGRESS_WINDOW, &LauncherSettings::progress_window, "progress window"},
    {ONEFILE_SETTING_KEY_PROGRAM, &LauncherSettings::program, "program"},
};

// Whether [offset, offset + length) lies within [0, limit).
bool within(uint64_t offset, uint64_t length, uint64_t limit) {
    // Subtracting instead of adding keeps a large offset and length from wrapping past the limit,
    // and the first test keeps the subtraction from going below zero. With limit 12, offset 8
    // allows length 4 but not 5.
    return offset <= limit && length <= limit - offset;
}

} // namespace

FilledSettings fill_settings_values(std::string_view section,
                                    const std::vector<SettingValue>& values, uint64_t payload_size,
                                    const std::string& image) {
    auto damaged = [&image](const std::string& fault) {
        return PackError(image + " inside onefile-pack is damaged: " + fault);
    };
    const unsigned layout =
        section.size() < settings_block_header_size
            ? 0
            : static_cast<unsigned char>(section[settings_block_signature_size]);
    if (section.size() < settings_block_header_size ||
        std::memcmp(section.data(), settings_block_signature, settings_block_signature_size) != 0 ||
        (layout != settings_block_layout_slots && layout != settings_block_layout))
        throw damaged("no settings block of layout " + std::to_string(settings_block_layout_slots) +
                      " or " + std::to_string(settings_block_layout));
    uint64_t payload_offset = get_le64(section, settings_payload_offset_field);
    uint64_t count = get_le32(section, settings_count_field);
    const size_t record_size = settings_record_size(layout);
    if (payload_offset > section.size() || payload_offset % settings_payload_alignment != 0 ||
        !within(settings_block_header_size, count * record_size, payload_offset))
        throw damaged("the settings block's offsets are out of range");

    FilledSettings filled;
    std::string& block = filled.block;
    block.assign(section.substr(0, static_cast<size_t>(payload_offset)));
    set_le(block, settings_payload_size_field, payload_size, 8);
    // Layout 3: the values from the first 8-byte boundary after the array.
    const uint64_t values_offset =
        (payload_offset + payload_size + settings_payload_alignment - 1) /
        settings_payload_alignment * settings_payload_alignment;
    if (layout == settings_block_layout)
        filled.values.assign(static_cast<size_t>(values_offset - payload_offset - payload_size),
                             '\0');
    for (const SettingValue& setting : values) {
        std::u16string units;
        if (!utf8_to_utf16(*setting.value, units))
            throw PackError(std::string("the ") + setting.label + " is not valid UTF-8");
        size_t record = settings_block_header_size;
        for (; record < settings_block_header_size + count * record_size; record += record_size) {
            uint64_t key = get_le32(block, record + settings_record_key),
                     key_length = get_le32(block, record + settings_record_key_length);
            if (within(key, key_length, block.size()) &&
                block.compare(key, key_length, setting.key) == 0)
                break;
        }
        if (record == settings_block_header_size + count * record_size)
            throw damaged(std::string("no slot for the setting ") + setting.key);
        uint64_t value = get_le32(block, record + settings_record_value),
                 capacity = get_le32(block, record + settings_record_capacity);
        if (capacity == 0 || value % 2 != 0 ||
            (layout == settings_block_layout_slots && !within(value, 2 * capacity, block.size())))
            throw damaged(std::string("the slot of the setting ") + setting.key +
                          " is out of range");
        if (units.size() >= capacity)
            throw PackError(
                std::string("the ") + setting.label + " has " + std::to_string(units.size()) +
                " UTF-16 code units; a launcher holds at most " + std::to_string(capacity - 1));
        set_le(block, record + settings_record_value_length, units.size(), 4);
        if (layout == settings_block_layout_slots) {
            for (size_t i = 0; i < capacity; ++i)
                set_le(block, value + 2 * i, i < units.size() ? units[i] : 0, 2);
            continue;
        }
        value = payload_offset + payload_size + filled.values.size();
        if (value + 2 * (units.size() + 1) > UINT32_MAX)
            throw PackError("the launcher would pass 4 GiB, the limit of a Windows image");
        set_le(block, record + settings_record_value, value, 4);
        for (char16_t unit : units)
            append_le(filled.values, unit, 2);
        append_le(filled.values, 0, 2);
    }
    return filled;
}

// The arguments "a b" and "c" become `a b`, zero, `c`, zero. An empty argument still leaves its
// zero, which sets it apart from no argument at all.
std::string encode_program_arguments(const LauncherSettings& settings) {
    std::string list;
    for (const std::string& argument : settings.program_arguments)
        list += argument + '\0';
    return list;
}

// Each item begins with one marker character that tells prepending from setting, followed by
// name=value and a zero.
std::string encode_program_environment(const LauncherSettings& settings) {
    std::string list;
    for (const EnvironmentChange& change : settings.program_environment)
        list +=
            std::string(1, change.prepend ? ONEFILE_ENVIRONMENT_PREPEND : ONEFILE_ENVIRONMENT_SET) +
            change.name + "=" + change.value + '\0';
    return list;
}

FilledSettings fill_settings_block(std::string_view stub_section, const LauncherSettings& settings,
                                   uint64_t payload_size) {
    std::vector<SettingValue> values;
    for (const Setting& setting : settings_table)
        values.push_back({setting.key, &(settings.*setting.value), setting.option});
    const std::string arguments = encode_program_arguments(settings);
    const std::string environment = encode_program_environment(settings);
    values.push_back(
        {ONEFILE_SETTING_KEY_PROGRAM_ARGUMENTS, &arguments, "list of program arguments"});
    values.push_back(
        {ONEFILE_SETTING_KEY_PROGRAM_ENVIRONMENT, &environment, "list of environment settings"});
    return fill_settings_values(stub_section, values, payload_size, "the launcher stub");
}
