// onefile-pack as users run it: every refusal leaves one line, a failure
// status and no file behind; a successful pack carries the payload it wrote;
// the packer needs nothing but its own file and starts no other program.
#include "tests/host/host_process.h"
#include "tests/host/payload_parse.h"
#include "tests/host/pe_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

namespace {

// Builds small source trees in a scratch directory, runs the packer there as a child process and
// judges it by what a user would see: exit status, output text and the files left behind.
// PackerCli sets up the scratch directory and pack() starts the program; one table of refusals and
// one of windows drive the parameterized tests, and the others build their own trees. Where
// content matters, a test has the packer write its payload to a file too, parses that and compares
// the entries in order, so the expected lists must follow the packer's sorting.
const std::string packer = ONEFILE_PACK_PATH;

// Each test runs the packer in a scratch directory that holds a module
// app.dll, an output directory out/ and tmp/, the packer's TMPDIR.
class PackerCli : public ::testing::Test {
  protected:
    // Runs before each test body on a fresh fixture, so no test sees another's files. A files/
    // directory is deliberately absent: tests that pass --add files must create it, and the
    // MissingDirectory row relies on its absence.
    void SetUp() override {
        write_file(scratch.at("app.dll"), make_fixture_dll());
        make_directories(scratch.at("out"));
        make_directories(scratch.at("tmp"));
    }

    // Arguments are relative to the scratch directory, which is why expected messages quote names
    // such as 'app.dll' and not absolute paths. The last parameter lets a test run a copy of the
    // packer in place of the built one.
    ProgramResult pack(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment = {},
                       const std::string& program = packer) {
        return run_in_scratch(scratch, program, arguments, environment);
    }

    ScratchDirectory scratch;
};

// One row of the refusal table: what to add to the scratch directory, how to call the packer and
// the exact complaint expected. PackerRefusal turns each row into a test of its own.
struct Refusal {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char* label;
    // Gets the scratch directory's absolute path and runs after SetUp, so app.dll, out/ and tmp/
    // already exist and may be overwritten, as StrictImportsAndAMissingDll does with app.dll.
    std::function<void(const std::string& root)> setup;
    std::vector<std::string> arguments;
    std::string message; // stderr, without the "onefile-pack: error: " prefix
    // The default lets a row end at its message.
    std::vector<std::string> environment = {};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal.
// Without it a failing test would print the parameter as raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.label;
}

// Must be defined before the refusals table, which copies it: objects at namespace scope are
// initialized in their order within the file, and a later definition would hand the rows an object
// not yet constructed.
const std::vector<std::string> pack_files = {"--module", "app.dll",  "--add",
                                             "files",    "--output", "out/app.exe"};

// The setup of rows for which the files from SetUp are enough, or whose point is that something is
// missing.
void nothing(const std::string&) {}

// Writes the relative name as the content, so files that collide by name still differ in their
// bytes. The name may include directories that nothing has created yet, such as files/sub.
void file(const std::string& root, const std::string& relative) {
    write_file(root + "/" + relative, relative);
}

// Six components of 200 letters: 1205 code units.
std::string long_relative_path() {
    // Each component stays below the 255 bytes that Linux file systems commonly allow for one
    // name, so the tree can be created here. Only the whole path breaks the packer's limit: 6 *
    // 200 letters plus 5 slashes is 1205, over 1023.
    std::string path;
    for (char letter = 'a'; letter < 'g'; ++letter)
        path += (path.empty() ? "" : "/") + std::string(200, letter);
    return path;
}

// Shared by the rows for a question mark and a control character. Like pack_files it has to
// precede the table that uses it.
const std::string not_carried =
    "the name has a character that Windows does not allow in file names";

// Messages are compared in full, so a reworded error in the packer needs the same change here.
// Bytes that are not valid UTF-8 and control characters are expected as escapes, as in
// bad\xFF\xC3.txt and tab\x09.txt, while a plain backslash and valid UTF-8 are expected as they
// are. A new row needs a setup that leaves just one reason to refuse, or the test would depend on
// which check comes first.
const Refusal refusals[] = {
    {"MissingModule",
     nothing,
     {"--module", "missing.dll", "--output", "out/app.exe"},
     "cannot read the module 'missing.dll': No such file or directory"},
    {"ModuleIsADirectory",
     [](const std::string& r) { make_directories(r + "/mod.dll"); },
     {"--module", "mod.dll", "--output", "out/app.exe"},
     "the module 'mod.dll' is not a regular file"},
    {"ModuleWithDeviceName",
     [](const std::string& r) { file(r, "nul.dll"); },
     {"--module", "nul.dll", "--output", "out/app.exe"},
     "cannot pack 'nul.dll': the name has a component that Windows reserves for a device"},
    {"MissingDirectory", nothing, pack_files,
     "cannot read directory 'files': No such file or directory"},
    {"DirectoryIsAFile",
     nothing,
     {"--module", "app.dll", "--add", "app.dll", "--output", "x.exe"},
     "'app.dll' is not a directory"},
    {"NameNotUtf8", [](const std::string& r) { file(r, "files/bad\xFF\xC3.txt"); }, pack_files,
     "cannot pack 'files/bad\\xFF\\xC3.txt': the file name is not valid UTF-8"},
    {"NameWithBackslash", [](const std::string& r) { file(r, "files/dir\\x.txt"); }, pack_files,
     "cannot pack 'files/dir\\x.txt': the file name has a backslash, which Windows reads as a "
     "separator"},
    {"NameTooLong", [](const std::string& r) { file(r, "files/" + long_relative_path()); },
     pack_files,
     "cannot pack 'files/" + long_relative_path() +
         "': the name is longer than 1023 UTF-16 code units"},
    {"NameWithQuestionMark", [](const std::string& r) { file(r, "files/sub/what?.txt"); },
     pack_files, "cannot pack 'files/sub/what?.txt': " + not_carried},
    {"NameWithControlCharacter", [](const std::string& r) { file(r, "files/tab\t.txt"); },
     pack_files, "cannot pack 'files/tab\\x09.txt': " + not_carried},
    {"NameEndingInDot", [](const std::string& r) { file(r, "files/readme."); }, pack_files,
     "cannot pack 'files/readme.': the name has a component ending in a space or a dot"},
    {"DirectoryEndingInSpace", [](const std::string& r) { file(r, "files/dir /x.txt"); },
     pack_files,
     "cannot pack 'files/dir /x.txt': the name has a component ending in a space or a dot"},
    {"DeviceNameWithExtension", [](const std::string& r) { file(r, "files/sub/Con.txt"); },
     pack_files,
     "cannot pack 'files/sub/Con.txt': the name has a component that Windows reserves for a "
     "device"},
    {"DeviceNameAsDirectory", [](const std::string& r) { file(r, "files/lpt9/x.txt"); }, pack_files,
     "cannot pack 'files/lpt9/x.txt': the name has a component that Windows reserves for a device"},
    {"CaseOnlyDifference",
     [](const std::string& r) {
         // Created in the opposite order to the one in the message: README.TXT is named first
         // because 'E' (0x45) sorts before 'e' (0x65), so the report does not depend on the order
         // of creation.
         file(r, "files/Readme.txt");
         file(r, "files/README.TXT");
     },
     pack_files, "'files/README.TXT' and 'files/Readme.txt' would be the same file on Windows"},
    {"CaseOnlyDifferenceOutsideAscii",
     [](const std::string& r) {
         // The two names are the UTF-8 forms of a capital and a small a with diaeresis, U+00C4 and
         // U+00E4. Folding only A to Z would let both through.
         file(r, "files/\xC3\x84rger.txt");
         file(r, "files/\xC3\xA4rger.txt");
     },
     pack_files,
     "'files/\xC3\x84rger.txt' and 'files/\xC3\xA4rger.txt' would be the same file on Windows"},
    {"FileLikeTheModule", [](const std::string& r) { file(r, "files/APP.DLL"); }, pack_files,
     "'app.dll' and 'files/APP.DLL' would be the same file on Windows"},
    {"SameFileInTwoDirectories",
     [](const std::string& r) {
         // Names in the payload are relative to the directory given with --add, so both files
         // would become x.txt although their paths on disk differ.
         file(r, "one/x.txt");
         file(r, "two/x.txt");
     },
     {"--module", "app.dll", "--add", "one", "--add", "two", "--output", "out/app.exe"},
     "'one/x.txt' and 'two/x.txt' would be the same file on Windows"},
    {"FileWhereADirectoryIsNeeded",
     [](const std::string& r) {
         // The names differ in case as well, Data against data, so the check for a file in a
         // directory's place must fold case just as the check for duplicates does.
         file(r, "one/Data");
         file(r, "two/data/x.txt");
     },
     {"--module", "app.dll", "--add", "one", "--add", "two", "--output", "out/app.exe"},
     "'one/Data' is a file, but 'two/data/x.txt' needs a directory of that name"},
    {"UnreadableFile",
     // Reading /proc/self/mem at offset 0 fails even for root.
     [](const std::string& r) { make_symlink("/proc/self/mem", r + "/files/mem"); }, pack_files,
     "cannot read 'files/mem': Input/output error"},
    {"DanglingLink", [](const std::string& r) { make_symlink("nowhere", r + "/files/link"); },
     pack_files, "cannot read 'files/link': No such file or directory"},
    {"LinkToItself", [](const std::string& r) { make_symlink("self", r + "/files/self"); },
     pack_files, "cannot read 'files/self': Too many levels of symbolic links"},
    {"LinkToAnAncestor",
     [](const std::string& r) {
         // An ordinary file beside the loop: the pack must still be refused as a whole, not
         // written with what could be read.
         file(r, "files/a.txt");
         // A link's target is resolved from the directory that holds the link: from
         // files/sub/deeper, one step up is files/sub and two are files, the ancestor that the
         // message names.
         make_symlink("../..", r + "/files/sub/deeper/up");
     },
     pack_files, "symbolic link loop: 'files/sub/deeper/up' leads back to 'files'"},
    {"LinkToItsOwnDirectory",
     [](const std::string& r) { make_symlink(".", r + "/files/sub/here"); }, pack_files,
     "symbolic link loop: 'files/sub/here' leads back to 'files/sub'"},
    {"MissingPayload",
     nothing,
     {"--payload", "nope.bin", "--output", "out/app.exe"},
     "cannot read the payload 'nope.bin': No such file or directory"},
    {"NoOutput", nothing, {"--module", "app.dll"}, "--output is required"},
    {"NoInput",
     nothing,
     {"--output", "out/app.exe"},
     "one of --module, --exe and --payload is required"},
    {"ModuleAndPayload",
     nothing,
     {"--module", "app.dll", "--payload", "app.dll", "--output", "out/app.exe"},
     "--module excludes --payload"},
    {"DirectoryWithoutModule",
     nothing,
     {"--payload", "app.dll", "--add", "out", "--output", "out/app.exe"},
     "--add requires --module or --exe"},
    {"ModuleAndProgram",
     nothing,
     {"--module", "app.dll", "--exe", "app.exe", "--add", "out", "--output", "out/app.exe"},
     "--module excludes --exe"},
    {"ProgramAndPayload",
     nothing,
     {"--exe", "app.exe", "--add", "out", "--payload", "app.dll", "--output", "out/app.exe"},
     "--exe excludes --payload"},
    {"ProgramWithoutDirectory",
     nothing,
     {"--exe", "app.exe", "--output", "out/app.exe"},
     "--exe requires --add"},
    {"FileLikeTheProgramRunner",
     [](const std::string& r) { file(r, "files/OneFile-Runner.dll"); },
     {"--exe", "OneFile-Runner.dll", "--add", "files", "--output", "out/app.exe"},
     "'the program runner of onefile-pack' and 'files/OneFile-Runner.dll' would be the same file "
     "on Windows"},
    {"DllDirectoryMissing",
     nothing,
     {"--module", "app.dll", "--dll-dir", "nodir", "--output", "out/app.exe"},
     "cannot read directory 'nodir': No such file or directory"},
    {"DllDirectoryIsAFile",
     nothing,
     {"--module", "app.dll", "--dll-dir", "app.dll", "--output", "out/app.exe"},
     "'app.dll' is not a directory"},
    {"DllDirectoryWithoutModule",
     nothing,
     {"--payload", "app.dll", "--dll-dir", "out", "--output", "out/app.exe"},
     "--dll-dir requires --module or --exe"},
    {"StrictImportsWithoutModule",
     nothing,
     {"--payload", "app.dll", "--strict-imports", "--output", "out/app.exe"},
     "--strict-imports requires --module or --exe"},
    {"StrictImportsAndAMissingDll",
     [](const std::string& r) { write_file(r + "/app.dll", make_importing_dll({"libfoo.dll"})); },
     {"--module", "app.dll", "--strict-imports", "--output", "out/app.exe"},
     "'libfoo.dll', imported by 'app.dll', is neither in the payload where the loader looks for "
     "it nor part of Windows: add it beside its importer, or name its folder with --dll-dir"},
    {"ArgumentWithoutProgram",
     nothing,
     {"--module", "app.dll", "--arg", "x", "--output", "out/app.exe"},
     "--arg requires --exe"},
    {"ArgumentWithoutValue",
     nothing,
     {"--exe", "app.exe", "--add", "out", "--output", "out/app.exe", "--arg"},
     "--arg needs a value"},
    {"ArgumentWithAPerRunVariable",
     nothing,
     {"--exe", "app.exe", "--add", "out", "--arg", "x", "--arg=-{Random}", "--output",
      "out/app.exe"},
     "the program argument '-{Random}' has the variable {Random}, which only a target directory "
     "template may name"},
    {"ArgumentWithAnUnknownVariable",
     nothing,
     {"--exe", "app.exe", "--add", "out", "--arg", "{TARGETDIR}\\main.js", "--output",
      "out/app.exe"},
     "the program argument '{TARGETDIR}\\main.js' has the unknown variable {TARGETDIR}; the "
     "variables are TEMP, PROGRAM, PROGRAM_BASE, PROGRAM_DIR, HOME, CACHE_DIR, COMPANY, PRODUCT, "
     "VERSION, FILE_VERSION, PRODUCT_VERSION, PAYLOAD_ID, TARGET_DIR"},
    {"EnvironmentWithoutModuleOrProgram",
     nothing,
     {"--payload", "app.dll", "--env", "A=1", "--output", "out/app.exe"},
     "--env and --env-prepend require --module or --exe"},
    {"MissingOutputDirectory",
     nothing,
     {"--module", "app.dll", "--output", "nodir/app.exe"},
     "cannot create 'nodir/app.exe': No such file or directory"},
    {"OutputIsADirectory",
     [](const std::string& r) { make_directories(r + "/out/app.exe"); },
     {"--module", "app.dll", "--output", "out/app.exe"},
     "cannot create 'out/app.exe': Is a directory"},
};

// Adds only the parameter interface, because PackerCli already derives from ::testing::Test;
// TestWithParam would bring in that base a second time.
class PackerRefusal : public PackerCli, public ::testing::WithParamInterface<Refusal> {};

// The comparison of the whole error text, with its single newline at the end, is what proves that
// there is one line and no further warning or usage text.
TEST_P(PackerRefusal, PrintsOneLineAndLeavesNothing) {
    const Refusal& refusal = GetParam();
    refusal.setup(scratch.path());
    // Taken after the setup and before the run, so the row's own files count as present. The
    // listing is recursive and covers tmp/, so a forgotten temporary file fails the test as much
    // as a half-written output does.
    std::vector<std::string> before = list_tree(scratch.path());

    // The program argument is left out, so the built packer runs.
    ProgramResult result = pack(refusal.arguments, refusal.environment);
    EXPECT_EQ(result.err, "onefile-pack: error: " + refusal.message + "\n");
    EXPECT_NE(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    // Compares names, not contents. In OutputIsADirectory this means that the directory
    // out/app.exe is still there and nothing lies beside it.
    EXPECT_EQ(list_tree(scratch.path()), before);
}

// Names the tests after their labels, as in
// Cases/PackerRefusal.PrintsOneLineAndLeavesNothing/MissingModule, so a single row can be picked
// with a filter and keeps its name when rows are added above it.
INSTANTIATE_TEST_SUITE_P(Cases, PackerRefusal, ::testing::ValuesIn(refusals),
                         [](const auto& test) { return std::string(test.param.label); });

// The imports of the module and of the DLLs of the payload that it loads:
// one warning per DLL that the loader would not find, naming who imports it;
// the launcher is written all the same, but not with --strict-imports.
const std::string missing_dll_lines =
    "'libfoo.dll', imported by 'app.dll' and 'LIBBAR.DLL', is neither in the payload where the "
    "loader looks for it nor part of Windows: add it beside its importers, or name its folder "
    "with --dll-dir\n"
    "onefile-pack: {}: 'late.dll', imported by 'app.dll', is neither in the payload where the "
    "loader looks for it nor part of Windows: add it beside its importer, or name its folder with "
    "--dll-dir\n";

// Builds the expected text for "warning" or "error". The constant lacks the prefix of its first
// line, which is added at the end here, and marks the severity of the second line with {}, so both
// lines get the same kind. Only the first {} is replaced; a third line with its own mark would
// need a loop.
std::string missing_dll_text(const std::string& kind) {
    std::string lines = missing_dll_lines;
    lines.replace(lines.find("{}"), 2, kind);
    return "onefile-pack: " + kind + ": " + lines;
}

TEST_F(PackerCli, WarnsForEachMissingDllOrRefusesWithStrictImports) {
    // KERNEL32.dll must cause no warning, being part of Windows. libfoo.dll is nowhere, libbar.dll
    // is supplied below under another spelling, and late.dll, passed in the second list, must be
    // reported like the others.
    write_file(scratch.at("app.dll"),
               make_importing_dll({"KERNEL32.dll", "libfoo.dll", "libbar.dll"}, {"late.dll"}));
    // Answers the import of libbar.dll although the case differs. It imports libfoo.dll too, so
    // that DLL must yield one message with two importers and not two messages; USER32.dll again
    // must yield none.
    write_file(scratch.at("files/LIBBAR.DLL"), make_importing_dll({"libfoo.dll", "USER32.dll"}));
    ProgramResult result =
        pack({"--module", "app.dll", "--add", "files", "--output", "out/app.exe", "--quiet"});
    EXPECT_EQ(result.exit_code, 0);
    // The run has --quiet, so this also shows that the option does not silence warnings.
    EXPECT_EQ(result.err, missing_dll_text("warning"));
    EXPECT_EQ(list_tree(scratch.at("out")), std::vector<std::string>{"app.exe"});

    // The same input with a new output name: the app.exe of the first run stays in out/, and a
    // strict.exe left behind would show in the listing.
    result = pack({"--module", "app.dll", "--add", "files", "--output", "out/strict.exe",
                   "--strict-imports"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, missing_dll_text("error"));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(list_tree(scratch.at("out")), std::vector<std::string>{"app.exe"});
    EXPECT_EQ(list_tree(scratch.at("tmp")), std::vector<std::string>{});
}

// --dll-dir: a DLL that the payload lacks is taken from the first directory
// that has one of the module's machine type, its own imports in turn; --list
// tells these entries from the others.
TEST_F(PackerCli, TakesMissingDllsFromDllDirectoriesAndListShowsWhence) {
    // Gives the search a second step: libbaz.dll is imported by libfoo.dll and not by the module,
    // so it is found only if the imports of a DLL just taken are followed. msvcrt.dll must pass as
    // part of Windows, since no warning about it is expected.
    std::string foo = make_importing_dll({"libbaz.dll", "msvcrt.dll"});
    std::string baz = make_importing_dll({});
    write_file(scratch.at("app.dll"), make_importing_dll({"libfoo.dll", "KERNEL32.dll"}));
    write_file(scratch.at("files/readme.txt"), "read me");
    // 0x014C is the machine type of 32-bit x86. This directory comes first on the command line, so
    // for both names the packer meets the wrong machine first, must warn and must go on to dlls.
    write_file(scratch.at("x86/libfoo.dll"), make_importing_dll({}, {}, 0x014C));
    write_file(scratch.at("x86/libbaz.dll"), make_importing_dll({}, {}, 0x014C));
    write_file(scratch.at("dlls/libfoo.dll"), foo);
    // Spelled otherwise than the import, libbaz.dll. The entry is expected under this spelling, so
    // the name comes from the disk and not from the import table.
    write_file(scratch.at("dlls/LibBaz.dll"), baz);
    // No module imports it, so it must stay out: the check for four entries below would see five
    // if the whole directory were taken.
    write_file(scratch.at("dlls/unused.dll"), baz);
    ProgramResult result =
        pack({"--module", "app.dll", "--add", "files", "--dll-dir", "x86", "--dll-dir", "dlls",
              "--output", "out/app.exe", "--write-payload", "payload.bin", "--quiet"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "onefile-pack: warning: not taking 'x86/libfoo.dll' for 'app.dll': it is "
                          "for x86, not x86-64\n"
                          "onefile-pack: warning: not taking 'x86/libbaz.dll' for 'libfoo.dll': "
                          "it is for x86, not x86-64\n");

    ParsedPayload payload = parse_payload(read_file(scratch.at("payload.bin")));
    ASSERT_TRUE(payload.valid) << payload.fault;
    // Stops the test before the indexing below could run past the end. The order is the module
    // first, then LibBaz.dll before libfoo.dll, because a capital L sorts before a small one.
    ASSERT_EQ(payload.entries.size(), 4u);
    // The DLLs taken lie at the top of the payload, without the dlls directory in their names,
    // beside the module that imports them. Comparing inside EXPECT_TRUE keeps a failure from
    // printing whole binaries.
    EXPECT_TRUE(payload.entries[1].name == u"LibBaz.dll");
    EXPECT_TRUE(payload.entries[1].content == baz);
    EXPECT_TRUE(payload.entries[2].name == u"libfoo.dll");
    EXPECT_TRUE(payload.entries[2].content == foo);
    EXPECT_TRUE(payload.entries[3].name == u"readme.txt");

    ProgramResult listed = pack({"--list", "out/app.exe"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    // Whatever the listing prints before the entries is left unchecked. The assertion that follows
    // is needed because substr throws when given npos.
    size_t at = listed.out.find("entries: ");
    ASSERT_NE(at, std::string::npos) << listed.out;
    // The total is the sum of the content sizes: 1536 + 1024 + 1536 + 7 = 4103. The sizes of the
    // DLLs come from make_importing_dll, so a change to that fixture changes this text.
    EXPECT_EQ(listed.out.substr(at), "entries: 4, 4103 bytes\n"
                                     "        1536  app.dll\n"
                                     "        1024  LibBaz.dll  (from --dll-dir 'dlls')\n"
                                     "        1536  libfoo.dll  (from --dll-dir 'dlls')\n"
                                     "           7  readme.txt\n");
}

// A copy of the packer far from the build tree, with a PATH that names only an
// empty directory, packs what the built packer packs, to the same bytes: it
// carries the launcher stub and resources and runs no compiler, assembler,
// resource compiler or linker.
TEST_F(PackerCli, PacksWithNothingButItsOwnFile) {
    std::string copy = scratch.at("bin/onefile-pack");
    // Needed before the copy, since copy_file does not create missing directories.
    make_directories(scratch.at("bin"));
    make_directories(scratch.at("empty"));
    std::filesystem::copy_file(packer, copy);
    // Replaces the mode with read, write and execute for the owner, so the copy can be started
    // whatever the mode of the original.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    write_file(scratch.at("files/readme.txt"), "read me\n");
    // One file name: it is part of the version resource.
    for (const auto& [program, output] :
         {std::pair{packer, "out/built/app.exe"}, std::pair{copy, "out/alone/app.exe"}}) {
        // Cuts the path at its last slash to get the parent: for out/built/app.exe it creates
        // out/built.
        make_directories(scratch.at(output).substr(0, scratch.at(output).rfind('/')));
        std::vector<std::string> environment;
        // Only the copy gets the bare PATH; the built packer passes an empty list and serves as
        // the reference for the comparison below.
        if (program == copy)
            environment = {"PATH=" + scratch.at("empty")};
        ProgramResult result =
            pack({"--module", "app.dll", "--add", "files", "--output", output, "--quiet"},
                 environment, program);
        ASSERT_EQ(result.exit_code, 0) << program << ": " << result.err;
        EXPECT_EQ(result.err, "");
    }
    EXPECT_TRUE(read_file(scratch.at("out/built/app.exe")) ==
                read_file(scratch.at("out/alone/app.exe")))
        << "the copy packed other bytes than the built packer";
    EXPECT_EQ(list_tree(scratch.at("tmp")), std::vector<std::string>{});
}

// A tree with what a pack must carry (links, empty and large files, names
// outside ASCII and outside the BMP) and what it must leave out (a pipe).
std::vector<ParsedEntry> make_source_tree(const ScratchDirectory& scratch) {
    std::string big;
    // A fixed seed and unsigned arithmetic, which wraps modulo 2^32, give the same 3 MiB on each
    // run. The index comes from the upper bits, as the low bits of such a generator repeat
    // quickly, and modulo 15 covers the literal's 15 characters without its terminating null.
    for (uint32_t i = 0, x = 1; i < 3 * 1024 * 1024; ++i) {
        x = x * 1103515245 + 12345;
        big.push_back(static_cast<char>("onefile packer "[(x >> 16) % 15]));
    }
    // The path is built twice in step, with slashes in UTF-8 for the disk and with backslashes in
    // UTF-16 for the expected entry. It has 4 + 5 * 121 + 6 = 615 code units but 1215 bytes, so a
    // packer that held the limit of 1023 against bytes would wrongly refuse it. One component
    // takes 240 bytes, still a legal name on Linux.
    std::string long_path = "long";
    std::u16string long_name = u"long";
    for (int i = 0; i < 5; ++i) {
        long_path += "/";
        for (int j = 0; j < 120; ++j)
            long_path += "\xC3\xBC";
        long_name += u"\\" + std::u16string(120, u'\u00fc');
    }
    long_path += "/x.txt";
    long_name += u"\\x.txt";

    write_file(scratch.at("app.dll"), make_fixture_dll());
    write_file(scratch.at("files/data/greeting.txt"), "hello\n");
    write_file(scratch.at("files/empty.bin"), "");
    write_file(scratch.at("files/big.bin"), big);
    // With alpha.txt this pins the sorting to code units: Z (0x5A) comes before a (0x61), while an
    // order that ignores case would swap them.
    write_file(scratch.at("files/Zeta.txt"), "Z");
    write_file(scratch.at("files/alpha.txt"), "a");
    // The literal is split because a hex escape takes all hex digits that follow: an e directly
    // after \x9F would become part of the escape.
    write_file(scratch.at("files/gr\xC3\xBC\xC3\x9F"
                          "e/\xCE\xA9.txt"),
               "omega");
    // In UTF-8 this name sorts after the fullwidth one below, as 0xF0 is greater than 0xEF, but in
    // UTF-16 it sorts before it. A packer that sorted the names from the disk without converting
    // them would fail on this pair.
    write_file(scratch.at("files/\xF0\x9D\x84\x9E.txt"), "clef");
    write_file(scratch.at("files/\xEF\xBC\xA1.txt"), "fullwidth");
    write_file(scratch.at("files/" + long_path), "deep");
    // Links are followed, not stored: this one must become a plain entry with the target's
    // content, and the link to a directory below must give its files a second time under mirror.
    make_symlink("data/greeting.txt", scratch.at("files/linked.txt"));
    make_symlink("data", scratch.at("files/mirror"));
    // Opening a pipe for reading blocks until a writer comes, so a packer that failed to skip it
    // would hang. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(mkfifo(scratch.at("files/pipe").c_str(), 0600), 0);
    write_file(scratch.at("more/extra.txt"), "extra");

    // The module, then code-unit order: U+D834 (the clef's lead surrogate)
    // before U+FF21, although the clef's code point is the larger.
    return {
        {u"app.dll", make_fixture_dll()},
        {u"Zeta.txt", "Z"},
        {u"alpha.txt", "a"},
        {u"big.bin", big},
        {u"data\\greeting.txt", "hello\n"},
        {u"empty.bin", ""},
        {u"extra.txt", "extra"},
        {u"gr\u00fc\u00dfe\\\u03a9.txt", "omega"},
        {u"linked.txt", "hello\n"},
        {long_name, "deep"},
        {u"mirror\\greeting.txt", "hello\n"},
        {u"\U0001D11E.txt", "clef"},
        {u"\uff21.txt", "fullwidth"},
    };
}

TEST_F(PackerCli, PacksTheModuleAndTheTreeIntoOnePayload) {
    std::vector<ParsedEntry> expected = make_source_tree(scratch);

    // Two --add options are merged into one tree: extra.txt from more is expected among the files
    // of the first directory, without a prefix.
    ProgramResult result =
        pack({"--module", "app.dll", "--add", "files", "--add", "more", "--output", "out/app.exe",
              "--write-payload", "payload.bin", "--quiet"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");

    std::string array = read_file(scratch.at("payload.bin"));
    ParsedPayload payload = parse_payload(array);
    ASSERT_TRUE(payload.valid) << payload.fault;
    EXPECT_FALSE(payload.single_segment);
    // Accepts any window from 1 byte to 2^27, that is 128 MiB; exact sizes are left to the
    // PackerWindow tests.
    EXPECT_GT(payload.window_size, 0u);
    EXPECT_LE(payload.window_size, uint64_t{1} << 27);
    // Must be fatal, since the loop indexes both lists by the same i. It also fails if the pipe
    // was packed or a link was dropped.
    ASSERT_EQ(payload.entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(payload.entries[i].name == expected[i].name) << "entry " << i;
        EXPECT_TRUE(payload.entries[i].content == expected[i].content) << "entry " << i;
    }

    std::string exe = read_file(scratch.at("out/app.exe"));
    EXPECT_EQ(exe.substr(0, 2), "MZ");
    // Searches for the complete array from the payload file, which shows that the executable holds
    // those very bytes in one piece. The offset checked below is the one in the file, and it must
    // be a multiple of 8.
    size_t at = exe.find(array);
    ASSERT_NE(at, std::string::npos) << "the payload array is not in the executable";
    EXPECT_EQ(at % 8, 0u);
    struct stat info {};
    ASSERT_EQ(stat(scratch.at("out/app.exe").c_str(), &info), 0);
    // The output must be executable for its owner as well as complete.
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
    EXPECT_EQ(list_tree(scratch.at("out")), std::vector<std::string>{"app.exe"});
    EXPECT_EQ(list_tree(scratch.at("tmp")), std::vector<std::string>{});
}

// The tree has over 3 MiB and many entries, so an order taken from the directory listing or a
// value that varies between runs would have a chance to show. The two outputs differ only in their
// directory.
TEST_F(PackerCli, PacksTheSameInputToTheSameBytes) {
    make_source_tree(scratch);
    // One file name: it is part of the version resource.
    for (const char* output : {"out/first/app.exe", "out/second/app.exe"}) {
        make_directories(scratch.at(output).substr(0, scratch.at(output).rfind('/')));
        ProgramResult result =
            pack({"--module", "app.dll", "--add", "files", "--add", "more", "--output", output});
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }
    EXPECT_TRUE(read_file(scratch.at("out/first/app.exe")) ==
                read_file(scratch.at("out/second/app.exe")));
}

// --stub (the benchmark's way to a profiled launcher): the stub that the
// packer carries, given as a file, writes the same launcher; a stub that
// cannot be read is refused with the system's reason.
TEST_F(PackerCli, GivenStubFileIsUsedAndAMissingOneRefused) {
    make_source_tree(scratch);
    make_directories(scratch.at("out/embedded"));
    make_directories(scratch.at("out/given"));
    std::vector<std::string> arguments = {"--module", "app.dll", "--add", "files", "-q"};
    // Both start as copies of the common arguments, so the output path and --stub are the only
    // differences between the two runs.
    std::vector<std::string> embedded = arguments, given = arguments;
    embedded.insert(embedded.end(), {"--output", "out/embedded/app.exe"});
    given.insert(given.end(), {"--output", "out/given/app.exe", "--stub", ONEFILE_STUB_PATH});
    ProgramResult result = pack(embedded);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    result = pack(given);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(read_file(scratch.at("out/embedded/app.exe")) ==
                read_file(scratch.at("out/given/app.exe")));

    std::vector<std::string> missing = arguments;
    missing.insert(missing.end(), {"--output", "out/missing.exe", "--stub", "no-such-stub.exe"});
    result = pack(missing);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "onefile-pack: error: cannot read the stub 'no-such-stub.exe': No such "
                          "file or directory\n");
    // The launchers of the first two runs remain and missing.exe is absent. The extra parentheses
    // keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(list_tree(scratch.at("out")),
              (std::vector<std::string>{"embedded", "embedded/app.exe", "given", "given/app.exe"}));
}

// Text of `size` bytes that compresses to about a third, the same every time.
std::string compressible_bytes(size_t size, uint32_t seed) {
    std::string bytes;
    bytes.reserve(size);
    uint32_t x = seed;
    while (bytes.size() < size) {
        x = x * 1103515245 + 12345;
        bytes += "abcdefghijklmnopqrstuvwxyz0123456789"[(x >> 16) % 36];
        // About one round in seven adds the 20 characters of the phrase, which gives a compressor
        // its matches; other bits of x decide this than those that choose the letter.
        if ((x >> 8) % 7 == 0)
            bytes += " the quick brown fox";
    }
    // The last round can overshoot by up to 20 bytes: at size - 1 it may add one letter and the
    // phrase. This cuts the text to the exact length.
    bytes.resize(size);
    return bytes;
}

// The frame's window follows the level and the payload's size unless --long
// asks for one; with workers it never depends on their count.
struct WindowCase {
    const char* label;
    std::vector<std::string> options;
    // In bytes, as the parser reports it, while the value given to --long is a power of two.
    uint64_t window;
};

void PrintTo(const WindowCase& window_case, std::ostream* out) {
    *out << window_case.label;
}

class PackerWindow : public PackerCli, public ::testing::WithParamInterface<WindowCase> {};

// Packs one tree with 0, 1, 2 and 5 workers and keeps the four payloads in that order, so
// arrays[0] is the one without workers. Each run overwrites app.exe and payload.bin, so the
// payload has to be read before the next run.
TEST_P(PackerWindow, FrameHasTheWindowAndTheSameBytesForAnyCountOfWorkers) {
    // 6 MiB: at level 3 (a window of 2^21) three jobs of 2 MiB.
    write_file(scratch.at("files/a.txt"), compressible_bytes(4 << 20, 1));
    write_file(scratch.at("files/b.txt"), compressible_bytes(2 << 20, 2));
    const WindowCase& window_case = GetParam();
    std::vector<std::string> arrays;
    for (const char* threads : {"0", "1", "2", "5"}) {
        std::vector<std::string> arguments = {
            "--module",  "app.dll", "--add",           "files",       "--output", "out/app.exe",
            "--threads", threads,   "--write-payload", "payload.bin", "-q"};
        // Appended last, so the options of the case join a command line that is otherwise the same
        // for all cases.
        arguments.insert(arguments.end(), window_case.options.begin(), window_case.options.end());
        ProgramResult result = pack(arguments);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        arrays.push_back(read_file(scratch.at("payload.bin")));
        ParsedPayload payload = parse_payload(arrays.back());
        ASSERT_TRUE(payload.valid) << payload.fault;
        EXPECT_EQ(payload.window_size, window_case.window) << threads << " threads";
        ASSERT_EQ(payload.entries.size(), 3u);
        // Entry 2 is b.txt, after the module and a.txt. It ends the stream, so its content also
        // shows that the later jobs were joined in the right order.
        EXPECT_TRUE(payload.entries[2].content == compressible_bytes(2 << 20, 2));
    }
    // Without workers the frame is one job; with them it is cut into jobs
    // (else this test would show nothing), the same for every count.
    EXPECT_FALSE(arrays[0] == arrays[1]) << "the payload was not cut into jobs";
    EXPECT_TRUE(arrays[1] == arrays[2]) << "1 and 2 workers";
    EXPECT_TRUE(arrays[1] == arrays[3]) << "1 and 5 workers";
}

// The windows are 2 MiB, 4 MiB and 8 MiB. The last is the smallest power of two that holds the
// data: 2^22 is 4 MiB, less than the 6 MiB of text, and 2^23 is 8 MiB.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackerWindow,
    ::testing::Values(WindowCase{"LevelsOwn", {"--level", "3"}, 1u << 21},
                      WindowCase{"LongWithLog", {"--level", "3", "--long=22"}, 1u << 22},
                      // 2^27 shrunk to the 6 MiB it can use.
                      WindowCase{"Long", {"--level", "3", "--long"}, 1u << 23}),
    [](const auto& test) { return std::string(test.param.label); });

TEST_F(PackerCli, SmallPayloadGetsASmallWindow) {
    write_file(scratch.at("files/a.txt"), compressible_bytes(100000, 3));
    ProgramResult result = pack({"--module", "app.dll", "--add", "files", "--output", "out/app.exe",
                                 "--write-payload", "payload.bin", "-q"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    ParsedPayload payload = parse_payload(read_file(scratch.at("payload.bin")));
    ASSERT_TRUE(payload.valid) << payload.fault;
    // The level's window for about 100 KB of entry stream, not level 19's 2^23.
    EXPECT_EQ(payload.window_size, 1u << 17);
}

TEST_F(PackerCli, CarriesAGivenPayloadAsItStands) {
    // Wrong magic, and a length that is no multiple of 8.
    std::string malformed = std::string("XYZ\0\x28\xB5\x2F\xFD garbage", 17);
    write_file(scratch.at("bad.bin"), malformed);
    // An existing output is no reason to refuse: the checks below find an executable here, so the
    // older file must have been replaced.
    write_file(scratch.at("out/app.exe"), "an older file");

    ProgramResult result =
        pack({"--payload", "bad.bin", "--output", "out/app.exe", "--write-payload", "copy.bin"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::string exe = read_file(scratch.at("out/app.exe"));
    EXPECT_EQ(exe.substr(0, 2), "MZ");
    // Looks for all 17 bytes, nulls included, so the payload was neither repaired nor cut at its
    // first null. The copy from --write-payload must be just as exact, with no padding added.
    EXPECT_NE(exe.find(malformed), std::string::npos);
    EXPECT_EQ(read_file(scratch.at("copy.bin")), malformed);
    // Neither a backup of the older file nor a temporary one may stay beside the output.
    EXPECT_EQ(list_tree(scratch.at("out")), std::vector<std::string>{"app.exe"});
}

} // namespace
