// The generated build settings object, assembled with the cross assembler and
// read back from its .onefile section.
#include "packer/build_settings_assembly.h"
#include "packer/pack_error.h"
#include "tests/host/host_process.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

const std::string tools = "x86_64-w64-mingw32-";

struct Symbol {
    char type;
    uint64_t offset;
};

std::map<std::string, Symbol> symbols_of(const std::string& object) {
    ProgramResult listed = run_program({tools + "nm", object});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    std::map<std::string, Symbol> symbols;
    std::istringstream lines(listed.out);
    std::string address, type, name;
    while (lines >> address >> type >> name)
        symbols[name] = {type[0], std::stoull(address, nullptr, 16)};
    return symbols;
}

std::string section_bytes(const std::string& object, const std::string& section,
                          const std::string& output) {
    ProgramResult copied = run_program(
        {tools + "objcopy", "-O", "binary", "--only-section=" + section, object, output});
    EXPECT_EQ(copied.exit_code, 0) << copied.err;
    return read_file(output);
}

// The section's header line and flags line as objdump -h prints them.
std::string section_header(const std::string& object, const std::string& section) {
    ProgramResult dumped = run_program({tools + "objdump", "-h", object});
    size_t at = dumped.out.find(" " + section + " ");
    if (at == std::string::npos)
        return "";
    size_t end = dumped.out.find('\n', dumped.out.find('\n', at) + 1);
    return dumped.out.substr(at, end - at);
}

// The little-endian integer of up to 8 bytes at `offset` (a u32 is read with
// the next four bytes, so callers cut it to 32 bits).
uint64_t u64_at(const std::string& bytes, size_t offset) {
    uint64_t value = 0;
    for (size_t i = 0; i < 8 && offset + i < bytes.size(); ++i)
        value |= uint64_t{static_cast<unsigned char>(bytes[offset + i])} << (8 * i);
    return value;
}

std::u16string wide_string_at(const std::string& bytes, uint64_t offset) {
    std::u16string text;
    for (size_t at = static_cast<size_t>(offset); at + 1 < bytes.size(); at += 2) {
        char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                              static_cast<unsigned char>(bytes[at + 1]) << 8);
        if (unit == 0)
            return text;
        text.push_back(unit);
    }
    return u"(no terminator)";
}

TEST(BuildSettingsAssembly, DefinesEverySettingOfTheLauncherImage) {
    ScratchDirectory scratch;
    // Quote, backslash, space and non-ASCII bytes in the path exercise the
    // string escapes of .incbin.
    std::string payload_path = scratch.at("we\"ird \\ dir \xC3\xBC/payload.bin");
    std::string payload = std::string("MRV") + std::string(13, '\x7f') + std::string(1, '\0');
    write_file(payload_path, payload);
    LauncherSettings settings;
    settings.company_name = "Gr\xC3\xBC\xC3\x9F"
                            "e \xF0\x9D\x84\x9E";
    settings.product_name = "Product";
    settings.version = "1.2.3.4";
    settings.file_version = "5.6.7.8";
    settings.product_version = "9.10.11.12";

    std::string source = scratch.at("settings.s");
    write_file(source, build_settings_assembly(payload_path, 4242, settings));
    std::string object = scratch.at("settings.o");
    ProgramResult assembled = run_program({tools + "as", "-o", object, source});
    ASSERT_EQ(assembled.exit_code, 0) << assembled.err;

    std::map<std::string, Symbol> symbols = symbols_of(object);
    std::string section = section_bytes(object, ".onefile", scratch.at("onefile.bin"));
    const std::pair<const char*, std::u16string> strings[] = {
        {"onefile_target_template", u"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}"},
        {"onefile_company_name", u"Gr\u00fc\u00dfe \U0001D11E"},
        {"onefile_product_name", u"Product"},
        {"onefile_version", u"1.2.3.4"},
        {"onefile_file_version", u"5.6.7.8"},
        {"onefile_product_version", u"9.10.11.12"},
    };
    for (const auto& [name, value] : strings) {
        ASSERT_EQ(symbols.count(name), 1u) << name;
        EXPECT_EQ(symbols[name].type, 'R') << name << " is global read-only data";
        EXPECT_EQ(symbols[name].offset % 2, 0u) << name;
        EXPECT_EQ(wide_string_at(section, symbols[name].offset), value) << name;
    }
    for (const char* name : {"onefile_payload", "onefile_payload_size"}) {
        ASSERT_EQ(symbols.count(name), 1u) << name;
        EXPECT_EQ(symbols[name].type, 'R') << name;
    }

    // The settings block at the section's start describes the rest.
    ASSERT_GE(section.size(), 32u + 6 * 16);
    EXPECT_EQ(section.substr(0, 8), std::string("ONEFILE\x01"));
    uint64_t payload_offset = symbols["onefile_payload"].offset;
    EXPECT_EQ(payload_offset % 8, 0u);
    EXPECT_EQ(u64_at(section, 8), payload_offset);
    EXPECT_EQ(symbols["onefile_payload_size"].offset, 16u);
    EXPECT_EQ(u64_at(section, 16), 4242u);
    EXPECT_EQ(u64_at(section, 24), 6u); // the count, then a zero word
    const char* const keys[] = {"target_template", "company_name", "file_version"};
    const size_t records[] = {0, 1, 4};
    for (size_t i = 0; i < 3; ++i) {
        size_t record = 32 + 16 * records[i];
        uint32_t key = static_cast<uint32_t>(u64_at(section, record));
        uint32_t key_length = static_cast<uint32_t>(u64_at(section, record + 4));
        EXPECT_EQ(section.substr(key, key_length), keys[i]);
        const auto& [symbol, value] = strings[records[i]];
        EXPECT_EQ(static_cast<uint32_t>(u64_at(section, record + 8)), symbols[symbol].offset);
        EXPECT_EQ(static_cast<uint32_t>(u64_at(section, record + 12)), value.size());
    }

    // The payload array ends the section; the object pads it to its
    // alignment.
    EXPECT_EQ(section.substr(static_cast<size_t>(payload_offset), payload.size()), payload);
    EXPECT_LT(section.size(), payload_offset + payload.size() + 8);
    EXPECT_EQ(section.find_first_not_of('\0', payload_offset + payload.size()), std::string::npos);
    std::string header = section_header(object, ".onefile");
    EXPECT_NE(header.find("2**3"), std::string::npos) << header;
    EXPECT_NE(header.find("READONLY"), std::string::npos) << header;
    EXPECT_EQ(header.find("CODE"), std::string::npos) << header;
}

TEST(BuildSettingsAssembly, RefusesASettingThatIsNotUtf8) {
    LauncherSettings settings;
    settings.product_name = "bad \xFF";
    try {
        build_settings_assembly("/payload.bin", 8, settings);
        FAIL() << "no error";
    } catch (const PackError& error) {
        EXPECT_STREQ(error.what(), "the product name is not valid UTF-8");
    }
}

} // namespace
