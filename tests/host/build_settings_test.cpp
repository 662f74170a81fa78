// The build settings block of the embedded launcher stub, filled by the
// packer: every value lands after the payload array, terminated, where its
// record's offset says, with its length, and the rest of the
// block stays the stub's; the program runner's block (layout 2) is filled
// in its slot; a value longer than its capacity or not UTF-8 is refused.
#include "format/little_endian.h"
#include "format/pe_image.h"
#include "format/settings_block_layout.h"
#include "packer/build_settings_block.h"
#include "packer/embedded_files.h"
#include "packer/inspect_launcher.h"
#include "packer/launcher_image.h"
#include "packer/pack_error.h"
#include "packer/program_runner.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Found through the layout read from the stub itself, so the tests hold no offsets. It is a view;
// a test that alters the bytes must copy them first.
std::string_view stub_section() {
    std::string_view stub = embedded_launcher_stub();
    return stub_settings_section(stub, read_stub_layout(stub));
}

// The offset counts bytes from the start of the block, while length and capacity count UTF-16 code
// units of two bytes. A slot therefore ends at offset + 2 * capacity.
struct Slot {
    uint64_t offset = 0, length = 0, capacity = 0;
};

// The records of a filled block, by key.
std::map<std::string, Slot> slots_of(const std::string& block) {
    std::map<std::string, Slot> slots;
    for (uint32_t i = 0; i < get_le32(block, settings_count_field); ++i) {
        size_t record = settings_block_header_size + settings_record_size(3) * i;
        slots[block.substr(get_le32(block, record + settings_record_key),
                           get_le32(block, record + settings_record_key_length))] = {
            get_le32(block, record + settings_record_value),
            get_le32(block, record + settings_record_value_length),
            get_le32(block, record + settings_record_capacity)};
    }
    return slots;
}

// The section as the launcher holds it: the block, a payload array of
// `payload_size` bytes, the values.
std::string section_of(const FilledSettings& filled, uint64_t payload_size) {
    return filled.block + std::string(payload_size, 'P') + filled.values;
}

std::u16string units_at(const std::string& section, uint64_t offset, uint64_t count) {
    std::u16string units;
    for (uint64_t i = 0; i < count; ++i)
        units.push_back(static_cast<char16_t>(get_le16(section, offset + 2 * i)));
    return units;
}

TEST(BuildSettingsBlock, WritesEveryValueOfTheStubAfterThePayload) {
    LauncherSettings settings;
    settings.company_name = "Gr\xC3\xBC\xC3\x9F"
                            "e \xF0\x9D\x84\x9E";
    settings.product_name = "Product";
    settings.version = "1.2.3.4";
    settings.file_version = "5.6.7.8";
    settings.product_version = "9.10.11.12";
    settings.program_arguments = {"{TARGET_DIR}\\main.js", "", "x"};
    settings.program_environment = {{false, "NODE_ENV", "production"},
                                    {true, "PATH", "{TARGET_DIR}\\bin"}};
    settings.progress_window = "on";
    settings.program = "bin\\app.exe";
    std::string_view stub = stub_section();
    // A payload length that is no multiple of 8: the values still start on
    // a boundary of 8.
    const uint64_t payload_size = 4242;
    FilledSettings filled = fill_settings_block(stub, settings, payload_size);
    const std::string& block = filled.block;

    EXPECT_EQ(block.substr(0, 8), std::string("ONEFILE\x03"));
    uint64_t payload_offset = get_le64(block, settings_payload_offset_field);
    EXPECT_EQ(block.size(), payload_offset) << "the block ends where the payload begins";
    EXPECT_EQ(payload_offset % 8, 0u);
    EXPECT_EQ(payload_offset, get_le64(stub, settings_payload_offset_field))
        << "the payload stays where the code expects it";
    EXPECT_EQ(get_le64(block, settings_payload_size_field), payload_size);

    const std::map<std::string, std::u16string> values = {
        {"target_template", u"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}"},
        {"company_name", u"Gr\u00fc\u00dfe \U0001D11E"},
        {"product_name", u"Product"},
        {"version", u"1.2.3.4"},
        {"file_version", u"5.6.7.8"},
        {"product_version", u"9.10.11.12"},
        {"payload_id", u""},
        {"run_mode", u"per-run"},
        {"program_arguments", std::u16string(u"{TARGET_DIR}\\main.js\0\0x\0", 24)},
        {"program_environment",
         std::u16string(u"=NODE_ENV=production\0+PATH={TARGET_DIR}\\bin\0", 44)},
        {"content_size", u""},
        {"progress_window", u"on"},
        {"program", u"bin\\app.exe"},
    };
    std::string section = section_of(filled, payload_size);
    std::map<std::string, Slot> slots = slots_of(block);
    ASSERT_EQ(slots.size(), values.size());
    uint64_t values_size = 0;
    std::map<uint64_t, uint64_t> extents; // offset -> end, to see that none overlap
    for (const auto& [key, value] : values) {
        ASSERT_EQ(slots.count(key), 1u) << key;
        const Slot& slot = slots[key];
        EXPECT_EQ(slot.offset % 2, 0u) << key;
        EXPECT_GE(slot.offset, (payload_offset + payload_size + 7) / 8 * 8) << key;
        EXPECT_EQ(slot.length, value.size()) << key;
        ASSERT_LE(slot.offset + 2 * (slot.length + 1), section.size()) << key;
        EXPECT_TRUE(units_at(section, slot.offset, slot.length + 1) == value + u'\0') << key;
        extents[slot.offset] = slot.offset + 2 * (slot.length + 1);
        values_size += 2 * (slot.length + 1);
    }
    for (auto at = extents.begin(); std::next(at) != extents.end(); ++at)
        EXPECT_LE(at->second, std::next(at)->first) << "values overlap";
    EXPECT_EQ(filled.values.size(), 6 + values_size) << "the values take their own length only";
    // Apart from the records' offsets and lengths and the payload's length,
    // the block is the stub's.
    std::string expected(stub.substr(0, payload_offset));
    set_le(expected, settings_payload_size_field, payload_size, 8);
    for (uint32_t i = 0; i < get_le32(block, settings_count_field); ++i) {
        size_t record = settings_block_header_size + settings_record_size(3) * i;
        for (size_t field : {settings_record_value, settings_record_value_length})
            set_le(expected, record + field, get_le32(block, record + field), 4);
    }
    EXPECT_TRUE(expected == block);
}

TEST(BuildSettingsBlock, FillsTheProgramRunnersSlotInPlace) {
    std::string runner = program_runner_image(u"bin\\tool.exe");
    MemorySource bytes(runner);
    PeImage image;
    ASSERT_EQ(read_pe_image(bytes, image), PeFault::none);
    const PeSection* section = find_pe_section(image, settings_section_name);
    ASSERT_NE(section, nullptr);
    std::string block = runner.substr(section->raw_offset, section->virtual_size);
    EXPECT_EQ(block.substr(0, 8), std::string("ONEFILE\x02"));
    std::map<std::string, Slot> slots = slots_of(block);
    ASSERT_EQ(slots.count("program"), 1u);
    const Slot& slot = slots["program"];
    EXPECT_EQ(slot.length, 12u);
    EXPECT_TRUE(units_at(block, slot.offset, slot.capacity) ==
                u"bin\\tool.exe" + std::u16string(slot.capacity - 12, u'\0'));
    EXPECT_EQ(read_runner_program(bytes, "runner"), std::u16string(u"bin\\tool.exe"));
}

struct Limit {
    const char* label;
    std::string LauncherSettings::*setting;
    size_t units; // of the value, made of ASCII letters
    bool fits;
    const char* message;
};

void PrintTo(const Limit& limit, std::ostream* out) {
    *out << limit.label;
}

// Pairs on both sides of a limit. The largest value that fits is one unit below a power of two,
// 1023 against 1024, since a zero unit must still follow it.
const Limit limits[] = {
    {"TemplateAtItsCapacity", &LauncherSettings::target_template, 8191, true, ""},
    {"TemplatePastItsCapacity", &LauncherSettings::target_template, 8192, false,
     "the target directory template has 8192 UTF-16 code units; a launcher holds at most 8191"},
    {"ProductAtItsCapacity", &LauncherSettings::product_name, 1023, true, ""},
    {"ProductPastItsCapacity", &LauncherSettings::product_name, 1024, false,
     "the product name has 1024 UTF-16 code units; a launcher holds at most 1023"},
    {"FileVersionAtItsCapacity", &LauncherSettings::file_version, 63, true, ""},
    {"FileVersionPastItsCapacity", &LauncherSettings::file_version, 64, false,
     "the file version has 64 UTF-16 code units; a launcher holds at most 63"},
};

class BuildSettingsLimit : public ::testing::TestWithParam<Limit> {};

TEST_P(BuildSettingsLimit, ValueFitsItsSlotOrIsRefused) {
    const Limit& limit = GetParam();
    LauncherSettings settings;
    settings.*limit.setting = std::string(limit.units, 'v');
    if (limit.fits) {
        FilledSettings filled = fill_settings_block(stub_section(), settings, 8);
        std::string section = section_of(filled, 8);
        bool found = false;
        for (const auto& [key, slot] : slots_of(filled.block)) {
            if (slot.length == limit.units) {
                found = true;
                EXPECT_TRUE(units_at(section, slot.offset, slot.length + 1) ==
                            std::u16string(limit.units, u'v') + u'\0')
                    << key;
            }
        }
        EXPECT_TRUE(found);
        return;
    }
    try {
        fill_settings_block(stub_section(), settings, 8);
        FAIL() << "no error";
    } catch (const PackError& error) {
        EXPECT_EQ(std::string(error.what()), limit.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildSettingsLimit, ::testing::ValuesIn(limits),
                         [](const auto& test) { return std::string(test.param.label); });

TEST(BuildSettingsBlock, RefusesASettingThatIsNotUtf8) {
    LauncherSettings settings;
    settings.product_name = "bad \xFF";
    try {
        fill_settings_block(stub_section(), settings, 8);
        FAIL() << "no error";
    } catch (const PackError& error) {
        EXPECT_STREQ(error.what(), "the product name is not valid UTF-8");
    }
}

TEST(BuildSettingsBlock, RefusesABlockThatIsNotTheStubs) {
    std::string other(stub_section());
    other[7] = 1;
    try {
        fill_settings_block(other, LauncherSettings(), 8);
        FAIL() << "no error";
    } catch (const PackError& error) {
        EXPECT_STREQ(error.what(), "the launcher stub inside onefile-pack is damaged: no "
                                   "settings block of layout 2 or 3");
    }
}

} // namespace
