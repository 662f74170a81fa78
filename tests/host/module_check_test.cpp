// The application module, and the program that --exe names, are checked
// before a pack writes anything: each refusal is one line naming what is
// wrong, a failure status, and nothing left behind.
#include "tests/host/host_process.h"
#include "tests/host/pe_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

const std::string packer = ONEFILE_PACK_PATH;

// One row of the table. The image comes from a function that the test body calls, so it is built
// when its case runs and not while the program starts.
struct ModuleRefusal {
    // This becomes the last part of the test's name, so it must be unique in its table and made of
    // letters and digits.
    const char* label;
    std::function<std::string()> module;
    std::string problem; // what follows "the module 'mod.dll'"
};

// GoogleTest finds this overload by the argument's type and prints the label in place of the
// object's raw bytes.
void PrintTo(const ModuleRefusal& refusal, std::ostream* out) {
    *out << refusal.label;
}

// Changes the description before the image is built from it. Use this for a DLL of another kind,
// and `damaged` for one whose bytes are wrong.
std::string dll_with(std::function<void(FixtureDll&)> change) {
    FixtureDll dll;
    change(dll);
    return make_fixture_dll(dll);
}

// Changes the finished bytes of a default fixture, so fields that the builder would have filled in
// can be made to contradict the rest.
std::string damaged(std::function<void(std::string&)> change) {
    std::string image = make_fixture_dll();
    change(image);
    return image;
}

// This must stay above module_refusals, which copies it while the globals are initialized; that
// runs in the order of the file.
const std::string not_x86_64 = "; the launcher loads x86-64 DLLs only";

// The fixture's PE signature lies at 0x40, so 0x54 (0x40 + 20) is the size of its optional header,
// and 0x3C holds the signature's offset. "MZ\x90\0" is given its length of 4 because a plain
// literal would end at the zero byte. The rows that cut the file go deeper one by one, to show
// that each structure is measured against the file's end before it is read.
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
         // Machine and header kind change together, as in a real x86 DLL. With the machine changed
         // alone the headers would contradict each other, which is a different case.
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
         // Names that differ in case, lack the last letter or have one too many: the export must
         // match exactly, not by prefix and not without regard to case.
         return dll_with([](FixtureDll& d) { d.exports = {"Run_code", "run_cod", "run_codes"}; });
     },
     " does not export run_code"},
    {"ExportDirectoryOutsideTheSections",
     [] {
         // In a PE32+ optional header the data directories start at offset 112, and the first is
         // the export directory, so this moves its RVA to where the fixture has no section.
         return damaged([](std::string& b) { put_u32(b, fixture_optional_header + 112, 0x5000); });
     },
     " has a damaged export directory"},
    {"NameTableLargerThanTheFile",
     [] {
         // Offset 24 of the export directory is the number of names. 2^28 names of 4 bytes each
         // would be a 1 GiB table, so the count has to be held against the file before anything is
         // read or allocated by it.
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
    // GoogleTest makes a new fixture object for each case, so no case sees files of another.
    ScratchDirectory scratch;
};

TEST_P(ModuleRefusalTest, OneLineAndNothingWritten) {
    write_file(scratch.at("mod.dll"), GetParam().module());
    make_directories(scratch.at("out"));
    make_directories(scratch.at("tmp"));
    // Taken after the setup, so `before` holds the module and the two empty directories, and
    // whatever the packer adds or removes shows as a difference.
    std::vector<std::string> before = list_tree(scratch.path());

    // The module is named relative to the working directory, which is why the message quotes plain
    // 'mod.dll'. TMPDIR points into the scratch directory so that a forgotten temporary file would
    // be in the listing too.
    ProgramResult result = run_program({packer, "--module", "mod.dll", "--output", "out/app.exe"},
                                       scratch.path(), {"TMPDIR=" + scratch.at("tmp")});
    // The whole of standard error is compared, so a second line or a missing newline fails as
    // well.
    EXPECT_EQ(result.err, "onefile-pack: error: the module 'mod.dll'" + GetParam().problem + "\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(list_tree(scratch.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModuleRefusalTest, ::testing::ValuesIn(module_refusals),
                         [](const auto& test) { return std::string(test.param.label); });

// --exe NAME: the entry of that name (Windows' case rules, either slash) must
// be a program for x86-64 or x86. The fixtures are DLL images with the DLL
// flag taken away.
struct ProgramRefusal {
    const char* label;
    std::function<std::string()> program; // files/bin/app.exe
    std::string name;                     // what --exe names
    std::string message;                  // stderr without the prefix
};

void PrintTo(const ProgramRefusal& refusal, std::ostream* out) {
    *out << refusal.label;
}

// 0x0022 marks an executable image (0x0002) that can use large addresses (0x0020), without the DLL
// flag 0x2000. `change` runs last so that a case can override these defaults, as NotExecutable
// does with 0x0020. Capturing it by reference is fine because dll_with calls the function before
// it returns.
std::string program_with(std::function<void(FixtureDll&)> change) {
    return dll_with([&change](FixtureDll& d) {
        d.characteristics = 0x0022;
        d.export_directory = false;
        change(d);
    });
}

// The messages give both the name as the user typed it and the file that it led to. Like
// not_x86_64, this has to come before the table that uses it.
const std::string named_program = "--exe 'bin\\app.exe' ('files/bin/app.exe')";

// The first three rows pack a good program, so the name is the only thing to refuse: a missing
// file, a path that includes the --add directory itself, and the runner's own name, which gets the
// same answer as a missing file. The remaining rows use the right name and a wrong image. The two
// rows on PE32 and PE32+ change either the machine or the header kind, not both, so that the two
// disagree.
const ProgramRefusal program_refusals[] = {
    {"NoSuchEntry", [] { return program_with([](FixtureDll&) {}); }, "bin\\other.exe",
     "--exe 'bin\\other.exe' names no entry of the payload: name a file below an --add directory "
     "by its path there, with \\ between components"},
    {"NotBelowTheDirectory", [] { return program_with([](FixtureDll&) {}); }, "files/bin/app.exe",
     "--exe 'files/bin/app.exe' names no entry of the payload: name a file below an --add "
     "directory by its path there, with \\ between components"},
    {"TheRunner", [] { return program_with([](FixtureDll&) {}); }, "onefile-runner.dll",
     "--exe 'onefile-runner.dll' names no entry of the payload: name a file below an --add "
     "directory by its path there, with \\ between components"},
    {"TextFile", [] { return std::string("echo hello\n"); }, "bin\\app.exe",
     named_program + " is not a program: it does not start with an MZ header"},
    {"Truncated", [] { return program_with([](FixtureDll&) {}).substr(0, 0x150); }, "bin\\app.exe",
     named_program + " is truncated"},
    {"Dll", [] { return make_fixture_dll(); }, "bin\\app.exe",
     named_program + " is a DLL, not a program"},
    {"NotExecutable",
     [] { return program_with([](FixtureDll& d) { d.characteristics = 0x0020; }); }, "bin\\app.exe",
     named_program + " is not marked as an executable image"},
    {"Arm64", [] { return program_with([](FixtureDll& d) { d.machine = 0xAA64; }); },
     "bin\\app.exe",
     named_program + " is a program for another processor (machine 0xAA64); a launcher runs "
                     "x86-64 and x86 programs"},
    {"Pe32OnX86_64", [] { return program_with([](FixtureDll& d) { d.pe32_plus = false; }); },
     "bin\\app.exe",
     named_program + " has a 32-bit (PE32) optional header; an x86-64 program has PE32+"},
    {"Pe32PlusOnX86", [] { return program_with([](FixtureDll& d) { d.machine = 0x014C; }); },
     "bin\\app.exe",
     named_program + " has a 64-bit (PE32+) optional header; an x86 program has PE32"},
};

class ProgramRefusalTest : public ::testing::TestWithParam<ProgramRefusal> {
  protected:
    // Shared by the refusals and by the test of accepted programs. There is no --module here: the
    // program comes from the added directory.
    ProgramResult pack(const std::string& name, const std::string& output) {
        return run_program({packer, "--exe", name, "--add", "files", "--output", output},
                           scratch.path(), {"TMPDIR=" + scratch.at("tmp")});
    }
    ScratchDirectory scratch;
};

TEST_P(ProgramRefusalTest, OneLineAndNothingWritten) {
    write_file(scratch.at("files/bin/app.exe"), GetParam().program());
    write_file(scratch.at("files/readme.txt"), "read me");
    make_directories(scratch.at("out"));
    make_directories(scratch.at("tmp"));
    // As in the module test, the listing is taken once the inputs are in place.
    std::vector<std::string> before = list_tree(scratch.path());

    ProgramResult result = pack(GetParam().name, "out/app.exe");
    EXPECT_EQ(result.err, "onefile-pack: error: " + GetParam().message + "\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(list_tree(scratch.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramRefusalTest, ::testing::ValuesIn(program_refusals),
                         [](const auto& test) { return std::string(test.param.label); });

// Programs for x86-64 and for x86 are taken, named with either slash and in
// any case.
TEST_F(ProgramRefusalTest, ProgramsForBothMachinesAreTaken) {
    // This test has no parameter, so it writes its own programs and must not call GetParam.
    write_file(scratch.at("files/bin/app.exe"), program_with([](FixtureDll&) {}));
    // An x86 program needs both changes; Pe32PlusOnX86 above shows the refusal when the machine
    // changes alone.
    write_file(scratch.at("files/bin/app32.exe"), program_with([](FixtureDll& d) {
                   d.machine = 0x014C;
                   d.pe32_plus = false;
               }));
    make_directories(scratch.at("tmp"));
    // The three runs write to the same output, so the second and third also have to replace an
    // existing launcher.
    for (const char* name : {"bin\\app.exe", "BIN/App.EXE", "bin\\app32.exe"}) {
        ProgramResult result = pack(name, "app.exe");
        EXPECT_EQ(result.exit_code, 0) << name << ": " << result.err;
    }
}

} // namespace
