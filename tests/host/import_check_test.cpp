// The import check over small PE fixtures: the walk of a payload's imports,
// where a DLL is found, what counts as part of Windows, what is taken from
// the --dll-dir directories and what is reported, one line per DLL.
#include "packer/import_check.h"
#include "packer/source_tree.h"
#include "tests/host/host_process.h"
#include "tests/host/pe_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

std::string dll(std::vector<std::string> imports, std::vector<std::string> delay_imports = {}) {
    return make_importing_dll(std::move(imports), std::move(delay_imports));
}

// `image` (made by dll) with its first import's name pointing past its end.
std::string name_outside_the_image(std::string image) {
    // The name's address is the field at offset 12 of an import descriptor. 0x9000 lies beyond the
    // small fixture image, so the name cannot be read and the import directory counts as damaged.
    put_u32(image, fixture_import_descriptors + 12, 0x9000);
    return image;
}

// 0x014C is the PE machine number of x86; dll leaves that argument out and gets an x86-64 image.
std::string x86_dll(std::vector<std::string> imports) {
    return make_importing_dll(std::move(imports), {}, 0x014C);
}

// Files are written below the scratch directory: app.dll (the module),
// files/ (the payload's --add directory) and dlls/ (the --dll-dir
// directories, named below it). Expected lines show the scratch directory as
// "{scratch}"; an added entry as "name <- directory".
struct WalkCase {
    // Also becomes the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* label;
    // The bytes of app.dll itself, not a path.
    std::string module;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::pair<std::string, std::string>> dll_files = {};
    // Searched in this order, which decides between two directories that hold the same DLL.
    std::vector<std::string> dll_directories = {};
    // The entry whose imports start the walk, looked up in its own directory
    // as a program is; empty: the module's walk.
    std::string start = "";
    // Compared as a whole list, so the order in which the check adds entries matters too.
    std::vector<std::string> added = {};
    std::vector<std::string> problems = {};
    std::vector<std::string> notes = {};
};

// GoogleTest calls this to describe a parameter; without it a failure would show the raw bytes of
// the struct.
void PrintTo(const WalkCase& walk_case, std::ostream* out) {
    *out << walk_case.label;
}

// Builds the expected line for a DLL found nowhere. The DLL's name gets its quotes here, but
// importers must come with theirs, because it can be a list such as 'app.dll' and 'a.dll'; several
// then turns "its importer" into "its importers".
std::string missing(const std::string& dll, const std::string& importers, bool several = false) {
    return "'" + dll + "', imported by " + importers +
           ", is neither in the payload where the loader looks for it nor part of Windows: add "
           "it beside its importer" +
           (several ? "s" : "") + ", or name its folder with --dll-dir";
}

const WalkCase walk_cases[] = {
    {"NoImports", make_fixture_dll(), {}},
    {"SystemDllsAndApiSetsInAnyCase",
     dll({"KERNEL32.dll", "USER32.DLL", "winspool.drv", "api-ms-win-crt-runtime-l1-1-0.dll",
          "API-MS-WIN-CORE-SYNCH-L1-2-0.DLL", "ext-ms-win-ntuser-window-l1-1-0.dll"},
         {"Shell32.dll"}),
     {}},
    // The Visual C++ runtime is no part of Windows, nor is a near miss.
    {"NotPartOfWindows",
     dll({"msvcp140.dll", "kernel33.dll", "api-ms-wine.dll"}),
     {},
     {},
     {},
     "",
     {},
     {missing("msvcp140.dll", "'app.dll'"), missing("kernel33.dll", "'app.dll'"),
      missing("api-ms-wine.dll", "'app.dll'")}},
    {"BesideTheModuleInAnyCase", dll({"LIBFOO.DLL"}), {{"libfoo.dll", dll({"kernel32.dll"})}}},
    {"InASubdirectoryIsNotBesideTheModule",
     dll({"libfoo.dll"}),
     {{"lib/libfoo.dll", dll({})}},
     {},
     {},
     "",
     {},
     {missing("libfoo.dll", "'app.dll'")}},
    // A program in bin\: its DLLs lie beside it; b.dll at the top is not
    // where the loader looks for what bin\a.dll imports.
    {"BesideItsImporterInASubdirectory",
     make_fixture_dll(),
     {{"bin/prog.dll", dll({"a.dll"})}, {"bin/a.dll", dll({"b.dll"})}, {"b.dll", dll({})}},
     {},
     {},
     "bin\\prog.dll",
     {},
     {missing("b.dll", "'bin\\a.dll'")}},
    {"DelayImportsAreFollowed",
     dll({}, {"d.dll", "late.dll", "SHELL32.dll"}),
     {{"d.dll", dll({}, {"e.dll"})}},
     {},
     {},
     "",
     {},
     {missing("late.dll", "'app.dll'"), missing("e.dll", "'d.dll'")}},
    {"Cycle",
     dll({"a.dll"}),
     {{"a.dll", dll({"b.dll"})}, {"b.dll", dll({"a.dll", "APP.DLL", "c.dll"})}},
     {},
     {},
     "",
     {},
     {missing("c.dll", "'b.dll'")}},
    {"OneLinePerDllWithEveryImporter",
     dll({"x.dll", "a.dll"}),
     {{"a.dll", dll({"x.dll", "X.DLL"}, {"x.dll"})}, {"b.dll", dll({"x.dll"})}},
     {},
     {},
     "",
     {},
     {missing("x.dll", "'app.dll' and 'a.dll'", true)}},
    {"PayloadDllOfAnotherMachine",
     dll({"a.dll", "b.dll"}),
     {{"a.dll", x86_dll({})}, {"b.dll", dll({"a.dll"})}},
     {},
     {},
     "",
     {},
     {"'a.dll' in the payload cannot be loaded by 'app.dll' and 'b.dll': it is for x86, not "
      "x86-64"}},
    {"PayloadDllThatIsNoPeImage",
     dll({"a.dll"}),
     {{"a.dll", "not a DLL\n"}},
     {},
     {},
     "",
     {},
     {"'a.dll' in the payload cannot be loaded by 'app.dll': it is not a DLL: it does not start "
      "with an MZ header"}},
    {"PayloadDllWithDamagedImports",
     dll({"a.dll"}),
     {{"a.dll", name_outside_the_image(dll({"z.dll"}))}},
     {},
     {},
     "",
     {},
     {"the imports of 'a.dll' are not checked: it has a damaged import directory"}},
    {"TakenFromDllDirectoriesTransitively",
     dll({"a.dll"}),
     {},
     {{"one/a.dll", dll({"b.dll"})}, {"two/b.dll", dll({"KERNEL32.dll", "a.dll"})}},
     {"one", "two"},
     "",
     {"a.dll <- {scratch}/dlls/one", "b.dll <- {scratch}/dlls/two"}},
    {"FirstDllDirectoryWins",
     dll({"a.dll"}),
     {},
     {{"one/a.dll", dll({})}, {"two/a.dll", dll({})}},
     {"two", "one"},
     "",
     {"a.dll <- {scratch}/dlls/two"}},
    {"AddedBesideItsImporterWithItsOwnCase",
     make_fixture_dll(),
     {{"bin/prog.dll", dll({"TOOL.dll"})}},
     {{"one/Tool.dll", dll({})}},
     {"one"},
     "bin\\prog.dll",
     {"bin\\Tool.dll <- {scratch}/dlls/one"}},
    {"AnotherMachineIsPassedOver",
     dll({"a.dll"}),
     {},
     {{"x86/a.dll", x86_dll({})}, {"x64/a.dll", dll({})}},
     {"x86", "x64"},
     "",
     {"a.dll <- {scratch}/dlls/x64"},
     {},
     {"not taking '{scratch}/dlls/x86/a.dll' for 'app.dll': it is for x86, not x86-64"}},
    {"OnlyFilesThatCannotServe",
     dll({"a.dll", "b.dll"}),
     {},
     {{"x86/a.dll", x86_dll({})}, {"x86/b.dll", "text"}},
     {"x86"},
     "",
     {},
     {missing("a.dll", "'app.dll'"), missing("b.dll", "'app.dll'")},
     {"not taking '{scratch}/dlls/x86/a.dll' for 'app.dll': it is for x86, not x86-64",
      "not taking '{scratch}/dlls/x86/b.dll' for 'app.dll': it is not a DLL: it does not start "
      "with an MZ header"}},
    // What the payload has, and what is part of Windows, is never taken.
    {"PayloadAndWindowsFirst",
     dll({"a.dll", "msvcrt.dll"}),
     {{"a.dll", dll({})}},
     {{"one/a.dll", dll({})}, {"one/msvcrt.dll", dll({})}},
     {"one"}},
    // An x86 program's DLLs are x86 ones.
    {"MachineOfTheStart",
     make_fixture_dll(),
     {{"bin/prog.dll", x86_dll({"a.dll"})}},
     {{"x64/a.dll", dll({})}, {"x86/a.dll", x86_dll({})}},
     {"x64", "x86"},
     "bin\\prog.dll",
     {"bin\\a.dll <- {scratch}/dlls/x86"},
     {},
     {"not taking '{scratch}/dlls/x64/a.dll' for 'bin\\prog.dll': it is for x86-64, not x86"}},
};

// Replaces every occurrence of what, which must not be empty. The search goes on behind the
// inserted text, so a replacement that contains what is not replaced again without end.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.replace(at, what.size(), with), at += with.size();
    return text;
}

class ImportWalk : public ::testing::TestWithParam<WalkCase> {
  protected:
    // GoogleTest makes a new fixture object for each case, so no case sees the files of another.
    ScratchDirectory scratch;
};

TEST_P(ImportWalk, FindsTakesAndReports) {
    const WalkCase& walk_case = GetParam();
    write_file(scratch.at("app.dll"), walk_case.module);
    // Made even for a case without files, because the directory is passed to list_payload_entries
    // in each case.
    make_directories(scratch.at("files"));
    for (const auto& [path, bytes] : walk_case.files)
        write_file(scratch.at("files/" + path), bytes);
    for (const auto& [path, bytes] : walk_case.dll_files)
        write_file(scratch.at("dlls/" + path), bytes);
    std::vector<std::string> dll_directories;
    for (const std::string& directory : walk_case.dll_directories)
        dll_directories.push_back(scratch.at("dlls/" + directory));

    std::vector<PackEntry> entries =
        list_payload_entries(scratch.at("app.dll"), {scratch.at("files")});
    // The default walk starts at the module; a case with a start replaces both the image and the
    // directories searched for its imports.
    ImportWalkStart start = module_import_walk();
    if (!walk_case.start.empty()) {
        // Widens byte by byte, which is correct for ASCII names such as those in the table.
        std::u16string name(walk_case.start.begin(), walk_case.start.end());
        // The index is the distance from the beginning. A name that is not found gives
        // entries.size(), which the assertion below stops before it is used as an index.
        start.image = std::find_if(entries.begin(), entries.end(),
                                   [&](const PackEntry& e) { return e.name == name; }) -
                      entries.begin();
        ASSERT_LT(start.image, entries.size());
        // Keeps what precedes the last backslash: "bin\prog.dll" gives "bin". The start must
        // therefore name an entry in a subdirectory, as those in the table do.
        start.directories = {name.substr(0, name.rfind(u'\\'))};
    }
    ImportCheck check = check_imports(entries, start, dll_directories);

    std::vector<std::string> added;
    for (const PackEntry& entry : check.added) {
        // Narrows the UTF-16 name unit by unit, again correct for ASCII names. The scratch path
        // differs on each run, so it is replaced by the fixed text that the table uses.
        added.push_back(std::string(entry.name.begin(), entry.name.end()) + " <- " +
                        replaced(entry.dll_directory, scratch.path(), "{scratch}"));
        // The added file must come from the directory it is credited to; the extra character
        // compared is the slash, so that dlls/one does not match a file in dlls/one2.
        EXPECT_EQ(entry.source_path.substr(0, entry.dll_directory.size() + 1),
                  entry.dll_directory + "/");
    }
    EXPECT_EQ(added, walk_case.added);
    std::vector<std::string> problems, notes;
    for (const std::string& line : check.problems)
        problems.push_back(replaced(line, scratch.path(), "{scratch}"));
    for (const std::string& line : check.notes)
        notes.push_back(replaced(line, scratch.path(), "{scratch}"));
    // Both lists are compared in full, so an unexpected extra line fails the case as much as a
    // missing one.
    EXPECT_EQ(problems, walk_case.problems);
    EXPECT_EQ(notes, walk_case.notes);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportWalk, ::testing::ValuesIn(walk_cases),
                         [](const auto& test) { return std::string(test.param.label); });

} // namespace
