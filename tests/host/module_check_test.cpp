// The application module is checked before a pack writes anything: each
// refusal is one line naming what is wrong, a failure status, and nothing
// left behind.
#include "tests/host/host_process.h"
#include "tests/host/pe_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

const std::string packer = ONEFILE_PACK_PATH;

struct ModuleRefusal {
    const char* label;
    std::function<std::string()> module;
    std::string problem; // what follows "the module 'mod.dll'"
};

void PrintTo(const ModuleRefusal& refusal, std::ostream* out) {
    *out << refusal.label;
}

std::string dll_with(std::function<void(FixtureDll&)> change) {
    FixtureDll dll;
    change(dll);
    return make_fixture_dll(dll);
}

std::string damaged(std::function<void(std::string&)> change) {
    std::string image = make_fixture_dll();
    change(image);
    return image;
}

const std::string not_x86_64 = "; the launcher loads x86-64 DLLs only";

const ModuleRefusal module_refusals[] = {
    {"TextFile", [] { return std::string("hello, world\n"); },
     " is not a DLL: it does not start with an MZ header"},
    {"EmptyFile", [] { return std::string(); },
     " is not a DLL: it does not start with an MZ header"},
    {"OnlyTheMzSignature", [] { return std::string("MZ\x90\0", 4); }, " is truncated"},
    {"NoPeSignature", [] { return damaged([](std::string& b) { b[0x40] = 'N'; }); },
     " is not a DLL: it has no PE header"},
    {"PeHeaderBeyondTheEnd",
     [] { return damaged([](std::string& b) { put_u32(b, 0x3C, 0x10000); }); }, " is truncated"},
    {"CutInTheOptionalHeader", [] { return make_fixture_dll().substr(0, 0x100); }, " is truncated"},
    {"CutInTheSectionTable", [] { return make_fixture_dll().substr(0, 0x150); }, " is truncated"},
    {"CutInTheExportDirectory", [] { return make_fixture_dll().substr(0, 0x210); },
     " is truncated"},
    {"Program", [] { return dll_with([](FixtureDll& d) { d.characteristics = 0x0022; }); },
     " is a program, not a DLL"},
    {"ThirtyTwoBitDll",
     [] {
         return dll_with([](FixtureDll& d) {
             d.machine = 0x014C;
             d.pe32_plus = false;
         });
     },
     " is a 32-bit DLL" + not_x86_64},
    {"Arm64Dll", [] { return dll_with([](FixtureDll& d) { d.machine = 0xAA64; }); },
     " is a DLL for another processor (machine 0xAA64)" + not_x86_64},
    {"Pe32HeaderOnX86_64", [] { return dll_with([](FixtureDll& d) { d.pe32_plus = false; }); },
     " has a 32-bit (PE32) optional header; an x86-64 DLL has PE32+"},
    {"UnknownOptionalHeaderMagic",
     [] { return damaged([](std::string& b) { put_u16(b, fixture_optional_header, 0x107); }); },
     " has a damaged optional header"},
    {"OptionalHeaderTooSmall",
     [] { return damaged([](std::string& b) { put_u16(b, 0x54, 100); }); },
     " has a damaged optional header"},
    {"NoExportDirectory",
     [] { return dll_with([](FixtureDll& d) { d.export_directory = false; }); },
     " does not export run_code"},
    {"OnlyOtherNames",
     [] {
         return dll_with([](FixtureDll& d) { d.exports = {"Run_code", "run_cod", "run_codes"}; });
     },
     " does not export run_code"},
    {"ExportDirectoryOutsideTheSections",
     [] {
         return damaged([](std::string& b) { put_u32(b, fixture_optional_header + 112, 0x5000); });
     },
     " has a damaged export directory"},
    {"NameTableLargerThanTheFile",
     [] {
         return damaged(
             [](std::string& b) { put_u32(b, fixture_export_directory + 24, 1u << 28); });
     },
     " has a damaged export directory"},
    {"OrdinalBeyondTheAddressTable",
     [] {
         // The ordinal table follows the export directory (40 bytes) and
         // the one-entry address and name tables.
         return damaged([](std::string& b) { put_u16(b, fixture_export_directory + 48, 5); });
     },
     " has a damaged export directory"},
};

class ModuleRefusalTest : public ::testing::TestWithParam<ModuleRefusal> {
  protected:
    ScratchDirectory scratch;
};

TEST_P(ModuleRefusalTest, OneLineAndNothingWritten) {
    write_file(scratch.at("mod.dll"), GetParam().module());
    make_directories(scratch.at("out"));
    make_directories(scratch.at("tmp"));
    std::vector<std::string> before = list_tree(scratch.path());

    ProgramResult result = run_program({packer, "--module", "mod.dll", "--output", "out/app.exe"},
                                       scratch.path(), {"TMPDIR=" + scratch.at("tmp")});
    EXPECT_EQ(result.err, "onefile-pack: error: the module 'mod.dll'" + GetParam().problem + "\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(list_tree(scratch.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModuleRefusalTest, ::testing::ValuesIn(module_refusals),
                         [](const auto& test) { return std::string(test.param.label); });

} // namespace
