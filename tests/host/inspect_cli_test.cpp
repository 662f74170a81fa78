// onefile-pack --list and --extract on packed launchers: what they show and
// write matches what was packed, names that would leave the directory and
// damaged payloads are refused before anything is written, and a signature
// appended by osslsigncode changes nothing.
#include "format/sha256.h"
#include "tests/host/host_process.h"
#include "tests/host/pe_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

namespace {

// The three paths are macros set by the build. They must be absolute, because the programs are
// started after a change into the scratch directory.
const std::string packer = ONEFILE_PACK_PATH;
const std::string make_payload = ONEFILE_MAKE_PAYLOAD_PATH;
const std::string damage_payload = ONEFILE_DAMAGE_PAYLOAD_PATH;

// Each test works in a scratch directory: the module app.dll, the tree
// files/, launchers in out/, the packer's TMPDIR tmp/.
class Inspection : public ::testing::Test {
  protected:
    // tmp/ has to exist before the first run, since run points TMPDIR at it.
    void SetUp() override {
        write_file(scratch.at("app.dll"), make_fixture_dll());
        make_directories(scratch.at("out"));
        make_directories(scratch.at("tmp"));
    }

    // Programs start in the scratch directory, which is why the tests can pass short relative
    // paths such as out/app.exe and find the same paths in error messages.
    ProgramResult run(const std::string& program, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), program);
        return run_program(arguments, scratch.path(), {"TMPDIR=" + scratch.at("tmp")});
    }
    ProgramResult onefile_pack(const std::vector<std::string>& arguments) {
        return run(packer, arguments);
    }
    // Packs and fails the test when packing fails.
    void pack(std::vector<std::string> arguments) {
        arguments.push_back("--quiet");
        ProgramResult result = onefile_pack(arguments);
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }
    // A launcher around a payload made by onefile-make-payload.
    void pack_made_payload(const std::vector<std::string>& arguments, const std::string& exe) {
        std::vector<std::string> all = arguments;
        all.insert(all.end(), {"--output", "made.payload"});
        ProgramResult made = run(make_payload, all);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        pack({"--payload", "made.payload", "--output", exe});
    }

    // Belongs to the fixture object, so each test starts with an empty directory that is removed
    // after it.
    ScratchDirectory scratch;
};

// The identity that the packer gives `payload`: the first 16 bytes of its
// SHA-256, in hexadecimal.
std::string payload_identity(const std::string& payload) {
    Sha256 hash;
    hash.update(payload.data(), payload.size());
    unsigned char digest[sha256_digest_size];
    hash.finish(digest);
    // 16 bytes give 32 hexadecimal digits, and one more character holds the terminating null.
    char text[33];
    digest_to_hex(digest, 16, text);
    return text;
}

// Fills files/ with the shapes that extraction has to reproduce: a short text, an empty file, a
// large one, nested directories and names outside ASCII.
void write_tree(const ScratchDirectory& scratch) {
    std::string big;
    for (uint32_t i = 0, x = 5; i < 600000; ++i) {
        // A linear congruential generator with a fixed seed: the bytes look random and compress
        // poorly but are the same on each run. The unsigned arithmetic wraps at 2^32, so from 5
        // the first step gives 1222621274, whose upper half is 0x48DF, and the first byte stored
        // is 0xDF.
        x = x * 1103515245 + 12345;
        big.push_back(static_cast<char>(x >> 16));
    }
    write_file(scratch.at("files/readme.txt"), "hello\n");
    write_file(scratch.at("files/empty.bin"), "");
    write_file(scratch.at("files/data/big.bin"), big);
    write_file(scratch.at("files/data/deep/er/x.txt"), "deep");
    // The literal is split because a hexadecimal escape takes in all hex digits that follow, and
    // the letter e would become part of \x9F. The file name is a character beyond U+FFFF, which
    // takes two units in UTF-16.
    write_file(scratch.at("files/gr\xC3\xBC\xC3\x9F"
                          "e/\xF0\x9D\x84\x9E.txt"),
               "clef");
}

TEST_F(Inspection, ListShowsTheSettingsAndEveryEntry) {
    write_file(scratch.at("files/readme.txt"), "hello\n");
    write_file(scratch.at("files/empty.bin"), "");
    write_file(scratch.at("files/gr\xC3\xBC\xC3\x9F"
                          "e/\xCE\xA9.txt"),
               "omega");
    // --write-payload keeps a copy of the payload, from which the test computes the expected
    // identity by itself instead of trusting the listing.
    pack({"--module", "app.dll", "--add", "files", "--output", "out/app.exe", "--company",
          "Acme \xC3\x9C", "--product", "Viewer", "--version", "2.1.0.7", "--target-template",
          "{TEMP}\\app_{PID}", "--write-payload", "out/app.payload"});

    ProgramResult listed = onefile_pack({"--list", "out/app.exe"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.err, "");
    // The whole output is compared, so the order of lines and the column widths count. The content
    // size is 1024 for app.dll plus 0, 5 for "omega" and 6 for "hello" with its newline, 1035 in
    // all; 2^11 is the smallest power of two that holds it. Sizes are right-aligned in 12 columns.
    // The single --version value fills all three version lines.
    EXPECT_EQ(listed.out, "target template: {TEMP}\\app_{PID}\n"
                          "company name: Acme \xC3\x9C\n"
                          "product name: Viewer\n"
                          "version: 2.1.0.7\n"
                          "file version: 2.1.0.7\n"
                          "product version: 2.1.0.7\n"
                          "payload id: " +
                              payload_identity(read_file(scratch.at("out/app.payload"))) +
                              "\n"
                              "run mode: per-run\n"
                              "content size: 1035\n"
                              "progress window: off\n"
                              "window: 2048 bytes (2^11)\n"
                              "entries: 4, 1035 bytes\n"
                              "        1024  app.dll\n"
                              "           0  empty.bin\n"
                              "           5  gr\xC3\xBC\xC3\x9F"
                              "e\\\xCE\xA9.txt\n"
                              "           6  readme.txt\n");
}

// --cache: the run mode and the cache's template; the identity is the
// payload's, the same for the same inputs and another for another payload.
TEST_F(Inspection, CacheModeListsItsTemplateAndTheIdentityOfItsPayload) {
    write_file(scratch.at("files/readme.txt"), "hello\n");
    pack({"--cache", "--module", "app.dll", "--add", "files", "--output", "out/a.exe",
          "--write-payload", "out/a.payload"});
    pack({"--cache", "--module", "app.dll", "--add", "files", "--output", "out/b.exe"});
    // One more byte in one file is the sole difference in input between the third launcher and the
    // first two.
    write_file(scratch.at("files/readme.txt"), "hello!\n");
    pack({"--cache", "--module", "app.dll", "--add", "files", "--output", "out/c.exe"});

    // Uses EXPECT because the lambda returns a string, and an ASSERT may stand just in a function
    // that returns void.
    auto listed = [this](const std::string& exe) {
        ProgramResult result = onefile_pack({"--list", exe});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return result.out;
    };
    std::string a = listed("out/a.exe");
    // Cutting at the next line's label compares the first line in full, including that nothing
    // stands between the two.
    EXPECT_EQ(a.substr(0, a.find("company name")),
              "target template: {CACHE_DIR}\\onefile\\{PRODUCT}\\{PAYLOAD_ID}\n");
    std::string identity = payload_identity(read_file(scratch.at("out/a.payload")));
    // Searched as one piece, so the identity line must be followed directly by the run mode.
    EXPECT_NE(a.find("\npayload id: " + identity + "\nrun mode: cache\n"), std::string::npos) << a;
    // The launchers differ in output name and in --write-payload, neither of which may show in the
    // listing or change the identity.
    EXPECT_EQ(listed("out/b.exe"), a);
    std::string c = listed("out/c.exe");
    EXPECT_EQ(c.find(identity), std::string::npos) << c;
    // Shows that the line is still present, so the missing identity above means a different value
    // and not a lost line.
    EXPECT_NE(c.find("\npayload id: "), std::string::npos) << c;
}

// The program's fixed arguments and environment settings, one line each as
// given (unexpanded, empty ones included), between the settings and the
// program.
TEST_F(Inspection, ListShowsTheProgramsArgumentsAndEnvironment) {
    FixtureDll program;
    // 0x0022 marks an executable image that can use large addresses, without the flag 0x2000 that
    // would make it a DLL. With the export directory off as well, the fixture stands for a
    // program.
    program.characteristics = 0x0022;
    program.export_directory = false;
    write_file(scratch.at("files/bin/node.exe"), make_fixture_dll(program));
    // The form --arg=VALUE ties a value that itself begins with dashes to its option. The
    // environment options are mixed on purpose: the listing has to keep --env and --env-prepend in
    // the order given.
    pack({"--exe", "bin\\node.exe", "--add", "files", "--arg", "{TARGET_DIR}\\app\\main.js",
          "--arg", "", "--arg=--title={{x}}", "--env", "NODE_ENV=production", "--env-prepend",
          "PATH={TARGET_DIR}\\bin", "--env", "EMPTY=", "--output", "out/app.exe"});

    ProgramResult listed = onefile_pack({"--list", "out/app.exe"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // Found as one piece, which checks the order of these lines and that no other line comes
    // between them. The content size is the runner's file plus 1024 bytes for the fixture program;
    // the runner's size is read from disk because it changes with each build.
    EXPECT_NE(
        listed.out.find("run mode: per-run\n"
                        "argument: {TARGET_DIR}\\app\\main.js\n"
                        "argument: \n"
                        "argument: --title={{x}}\n"
                        "environment: NODE_ENV=production\n"
                        "environment prepend: PATH={TARGET_DIR}\\bin\n"
                        "environment: EMPTY=\n"
                        "content size: " +
                        std::to_string(std::filesystem::file_size(ONEFILE_RUNNER_PATH) + 1024) +
                        "\n"
                        "progress window: on\n"
                        "program: bin\\node.exe\n"),
        std::string::npos)
        << listed.out;
}

// A launcher packed with --exe names its program after the settings; its
// first entry is the program runner. A module that only has the runner's
// name runs no program.
TEST_F(Inspection, ListShowsTheProgramOfALauncherPackedWithExe) {
    FixtureDll program;
    program.characteristics = 0x0022;
    program.export_directory = false;
    write_file(scratch.at("files/bin/app.exe"), make_fixture_dll(program));
    write_file(scratch.at("files/readme.txt"), "hello\n");
    // The program is given with a slash and in another case than the file on disk. The listing
    // must show the name as the payload has it, bin\app.exe.
    pack({"--exe", "bin/APP.exe", "--add", "files", "--output", "out/app.exe"});

    ProgramResult listed = onefile_pack({"--list", "out/app.exe"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    std::string runner_size = std::to_string(std::filesystem::file_size(ONEFILE_RUNNER_PATH));
    // 0x400 is the fixture program's 1024 bytes and 6 the length of readme.txt; with the runner
    // these are the three entries listed below.
    std::string content_size = std::to_string(std::stoull(runner_size) + 0x400 + 6);
    EXPECT_NE(listed.out.find("run mode: per-run\ncontent size: " + content_size +
                              "\nprogress window: on\nprogram: bin\\app.exe\nwindow: "),
              std::string::npos)
        << listed.out;
    // Pads the runner's size to the 12 columns of the listing: five digits get seven spaces before
    // them. This holds for sizes of up to 12 digits.
    std::string entries = "entries: 3, " + std::to_string(std::stoull(runner_size) + 0x400 + 6) +
                          " bytes\n" + std::string(12 - runner_size.size(), ' ') + runner_size +
                          "  onefile-runner.dll\n" + "        1024  bin\\app.exe\n" +
                          "           6  readme.txt\n";
    // Compares from the entry count to the end of the output, so a further entry or a trailing
    // line would fail the test.
    EXPECT_EQ(listed.out.substr(listed.out.find("entries: ")), entries);

    // The same name on an ordinary module: the listing must go by more than the first entry's name
    // when it decides whether there is a program.
    std::filesystem::copy_file(scratch.at("app.dll"), scratch.at("onefile-runner.dll"));
    pack({"--module", "onefile-runner.dll", "--output", "out/module.exe"});
    listed = onefile_pack({"--list", "out/module.exe"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out.find("program:"), std::string::npos) << listed.out;
}

// The progress window: on by default for a GUI program only, --progress and
// --no-progress decide for any launcher, and the two together are refused.
TEST_F(Inspection, ProgressWindowIsOnForAGuiProgramOrWhenAskedFor) {
    FixtureDll gui, console;
    gui.characteristics = console.characteristics = 0x0022;
    gui.export_directory = console.export_directory = false;
    // Subsystem 3 is the Windows console; gui keeps the fixture's default, which the cases below
    // expect to count as a GUI program.
    console.subsystem = 3;
    write_file(scratch.at("files/bin/gui.exe"), make_fixture_dll(gui));
    write_file(scratch.at("files/bin/console.exe"), make_fixture_dll(console));
    // Packed from a module without --progress, so the payload reused below comes from a launcher
    // whose window is off.
    pack({"--module", "app.dll", "--output", "out/given.exe", "--write-payload", "given.payload"});
    struct Case {
        std::vector<std::string> options;
        const char* shown;
    };
    // Each kind of input appears with its default and with the option that reverses it. The two
    // --payload cases show that the setting can still be chosen when a finished payload is
    // wrapped.
    const Case cases[] = {
        {{"--module", "app.dll"}, "off"},
        {{"--module", "app.dll", "--progress"}, "on"},
        {{"--exe", "bin\\gui.exe", "--add", "files"}, "on"},
        {{"--exe", "bin\\gui.exe", "--add", "files", "--no-progress"}, "off"},
        {{"--exe", "bin\\console.exe", "--add", "files"}, "off"},
        {{"--exe", "bin\\console.exe", "--add", "files", "--progress"}, "on"},
        {{"--payload", "given.payload"}, "off"},
        {{"--payload", "given.payload", "--progress"}, "on"},
    };
    for (const Case& one : cases) {
        std::vector<std::string> options = one.options;
        // The cases share one output name, so each pack replaces the launcher of the case before.
        options.insert(options.end(), {"--output", "out/app.exe"});
        pack(options);
        ProgramResult listed = onefile_pack({"--list", "out/app.exe"});
        ASSERT_EQ(listed.exit_code, 0) << listed.err;
        // The newlines on both sides make the search match the complete line.
        EXPECT_NE(listed.out.find(std::string("\nprogress window: ") + one.shown + "\n"),
                  std::string::npos)
            << options[0] << " " << options.back() << "\n"
            << listed.out;
    }
    ProgramResult both = onefile_pack(
        {"--module", "app.dll", "--progress", "--no-progress", "--output", "out/both.exe"});
    // A contradiction in the options ends with status 2, unlike the status 1 that other tests here
    // expect when an input file is refused.
    EXPECT_EQ(both.exit_code, 2);
    EXPECT_NE(both.err.find("--no-progress"), std::string::npos) << both.err;
    // The refusal has to come before the output file is created.
    EXPECT_FALSE(std::filesystem::exists(scratch.at("out/both.exe")));
}

TEST_F(Inspection, ExtractGivesBackThePackedFiles) {
    write_tree(scratch);
    pack({"--module", "app.dll", "--add", "files", "--output", "out/app.exe"});

    // The directory copy does not exist yet; extraction has to create it.
    ProgramResult extracted = onefile_pack({"--extract", "out/app.exe", "copy"});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    EXPECT_EQ(extracted.out, "");
    EXPECT_EQ(extracted.err, "");
    // The listing names directories too, so the comparison covers the tree's shape and not just
    // its files. The module lies beside files/, not in it, so it is added by hand, and the list is
    // sorted again to match list_tree.
    std::vector<std::string> expected = list_tree(scratch.at("files"));
    expected.push_back("app.dll");
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(list_tree(scratch.at("copy")), expected);
    for (const std::string& path : expected) {
        std::string source = path == "app.dll" ? scratch.at(path) : scratch.at("files/" + path);
        // Directories are in the list as well but have no content to compare.
        if (std::filesystem::is_regular_file(source)) {
            // Compares inside EXPECT_TRUE so that a mismatch prints the path and not 600000 bytes
            // of binary data.
            EXPECT_TRUE(read_file(scratch.at("copy/" + path)) == read_file(source)) << path;
        }
    }
}

TEST_F(Inspection, ExtractIntoAnExistingDirectoryKeepsWhatIsThere) {
    write_file(scratch.at("files/sub/new.txt"), "new");
    pack({"--module", "app.dll", "--add", "files", "--output", "out/app.exe"});
    // Placed in sub/, a directory that the payload also has, so extraction must write into an
    // existing directory without clearing it.
    write_file(scratch.at("copy/sub/old.txt"), "old");

    ProgramResult extracted = onefile_pack({"--extract", "out/app.exe", "copy"});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    // Old and new files stand side by side; the content check below then shows that the old one
    // was not rewritten.
    EXPECT_EQ(list_tree(scratch.at("copy")),
              (std::vector<std::string>{"app.dll", "sub", "sub/new.txt", "sub/old.txt"}));
    EXPECT_EQ(read_file(scratch.at("copy/sub/old.txt")), "old");
}

// A refusal of --extract: one line, a failure status, nothing written.
struct ExtractRefusal {
    const char* label;
    std::vector<std::string> entries; // onefile-make-payload arguments after the module
    std::string message;              // after "onefile-pack: error: 'out/bad.exe' "
};

void PrintTo(const ExtractRefusal& refusal, std::ostream* out) {
    *out << refusal.label;
}

// Starts with the quote that closes the entry's name, so a message that uses it must open the
// quote before the name and leave it open.
const std::string cannot = "', which cannot be extracted: ";

// The entry names are C++ literals with doubled backslashes: "a\\\\x" is a\\x with an empty
// component between the two. AfterGoodEntries puts a harmless name before the bad one, so it fails
// if extraction writes entries as it goes instead of checking all names first. SameNameTwice has
// names that are fine one by one and clash just together.
const ExtractRefusal extract_refusals[] = {
    {"ParentDirectory",
     {"--empty", "..\\x"},
     "holds an entry named '..\\x" + cannot + "the name has a \".\" or \"..\" component"},
    {"DeepParentDirectory",
     {"--empty", "a\\..\\..\\x"},
     "holds an entry named 'a\\..\\..\\x" + cannot + "the name has a \".\" or \"..\" component"},
    {"DriveLetter",
     {"--empty", "C:\\x"},
     "holds an entry named 'C:\\x" + cannot +
         "the name has a character that Windows does not allow in file names"},
    {"Absolute",
     {"--empty", "\\x"},
     "holds an entry named '\\x" + cannot + "the name has an empty path component"},
    {"EmptyComponent",
     {"--empty", "a\\\\x"},
     "holds an entry named 'a\\\\x" + cannot + "the name has an empty path component"},
    {"Slash",
     {"--empty", "a/../../x"},
     "holds an entry named 'a/../../x" + cannot +
         "the name has a character that Windows does not allow in file names"},
    {"AfterGoodEntries",
     {"--empty", "fine.txt", "--empty", "..\\..\\evil"},
     "holds an entry named '..\\..\\evil" + cannot + "the name has a \".\" or \"..\" component"},
    {"SameNameTwice", {"--empty", "a.txt", "--empty", "a.txt"}, "holds two entries named 'a.txt'"},
};

// Inspection already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ExtractRefusalTest : public Inspection,
                           public ::testing::WithParamInterface<ExtractRefusal> {};

TEST_P(ExtractRefusalTest, OneLineAndNothingWritten) {
    // A proper module comes first, so the entries of the case are the one thing to object to.
    std::vector<std::string> arguments = {"--entry", "app.dll=app.dll"};
    arguments.insert(arguments.end(), GetParam().entries.begin(), GetParam().entries.end());
    pack_made_payload(arguments, "out/bad.exe");
    // Taken after packing, because made.payload and out/bad.exe are themselves written below the
    // scratch directory and would otherwise count as changes.
    std::vector<std::string> before = list_tree(scratch.path());

    // The target lies two levels deep so that an escape stays visible: from out/copy, ..\x would
    // land in out/ and ..\..\evil in the scratch directory itself, both covered by the listing.
    ProgramResult result = onefile_pack({"--extract", "out/bad.exe", "out/copy"});
    EXPECT_EQ(result.err, "onefile-pack: error: 'out/bad.exe' " + GetParam().message + "\n");
    EXPECT_EQ(result.exit_code, 1);
    // Equal listings also show that out/copy was not created and that nothing was left in tmp/.
    EXPECT_EQ(list_tree(scratch.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtractRefusalTest, ::testing::ValuesIn(extract_refusals),
                         [](const auto& test) { return std::string(test.param.label); });

TEST_F(Inspection, ExtractDoesNotFollowALinkOutOfTheDirectory) {
    write_file(scratch.at("files/data/x.txt"), "x");
    pack({"--module", "app.dll", "--add", "files", "--output", "out/app.exe"});
    make_directories(scratch.at("outside"));
    // The link is resolved from copy/, so it leads to the existing directory outside/. Following
    // it would succeed and write x.txt there, which is what the last check looks for.
    make_symlink("../outside", scratch.at("copy/data"));

    ProgramResult result = onefile_pack({"--extract", "out/app.exe", "copy"});
    EXPECT_EQ(result.err,
              "onefile-pack: error: cannot extract to 'copy/data': it exists and is not a "
              "directory\n");
    EXPECT_EQ(result.exit_code, 1);
    // The refusal message alone would not show that nothing went through the link; the empty
    // directory does.
    EXPECT_EQ(list_tree(scratch.at("outside")), std::vector<std::string>{});
}

TEST_F(Inspection, ExtractDoesNotReplaceAFile) {
    pack({"--module", "app.dll", "--output", "out/app.exe"});
    make_directories(scratch.at("copy"));
    // The entry's place is taken by a link to a file outside copy/. Opening it for writing would
    // overwrite victim.txt, so the link itself has to count as existing.
    make_symlink("../victim.txt", scratch.at("copy/app.dll"));
    write_file(scratch.at("victim.txt"), "keep");

    ProgramResult result = onefile_pack({"--extract", "out/app.exe", "copy"});
    EXPECT_EQ(result.err,
              "onefile-pack: error: cannot extract to 'copy/app.dll': it already exists\n");
    EXPECT_EQ(result.exit_code, 1);
    // The old content shows that the file behind the link was neither truncated nor replaced.
    EXPECT_EQ(read_file(scratch.at("victim.txt")), "keep");
}

TEST_F(Inspection, DamagedPayloadIsRefusedByBothCommands) {
    write_tree(scratch);
    pack({"--module", "app.dll", "--add", "files", "--output", "out/good.exe", "--write-payload",
          "good.payload"});
    // The damage is put in two different places, and both must lead to the same message.
    for (const char* where : {"checksum", "raw"}) {
        // Each round starts from the good payload, since the damage is done to the file in place.
        // Overwriting must be allowed because bad.payload is still there from the first round.
        std::filesystem::copy_file(scratch.at("good.payload"), scratch.at("bad.payload"),
                                   std::filesystem::copy_options::overwrite_existing);
        ProgramResult damaged = run(damage_payload, {"flip", "bad.payload", where});
        ASSERT_EQ(damaged.exit_code, 0) << damaged.err;
        // Packing is expected to accept the damaged payload, so the damage is left for --list and
        // --extract to find.
        pack({"--payload", "bad.payload", "--output", "out/bad.exe"});

        const std::string line = "onefile-pack: error: the payload of 'out/bad.exe' is damaged: "
                                 "the compressed data is damaged\n";
        ProgramResult listed = onefile_pack({"--list", "out/bad.exe"});
        EXPECT_EQ(listed.err, line) << where;
        // Empty output means that the listing prints none of its settings before the data has been
        // verified.
        EXPECT_EQ(listed.out, "") << where;
        EXPECT_EQ(listed.exit_code, 1);
        ProgramResult extracted = onefile_pack({"--extract", "out/bad.exe", "copy"});
        EXPECT_EQ(extracted.err, line) << where;
        // Checked in both rounds with the same directory name, which works because no round may
        // create it.
        EXPECT_FALSE(std::filesystem::exists(scratch.at("copy"))) << where;
    }
}

TEST_F(Inspection, RefusesWhatIsNoLauncher) {
    write_file(scratch.at("notes.txt"), "not an executable");
    // The cases fail at different stages: a valid PE image without the launcher's section, a file
    // that is no executable, a path that does not exist, and a directory.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--list", "app.dll"},
         "'app.dll' has no .onefile section: it is not a launcher built by onefile-pack"},
        {{"--list", "notes.txt"}, "'notes.txt' is not a Windows executable"},
        {{"--extract", "missing.exe", "copy"},
         "cannot read 'missing.exe': No such file or directory"},
        {{"--list", "out"}, "'out' is not a regular file"},
    };
    for (const auto& [arguments, message] : cases) {
        ProgramResult result = onefile_pack(arguments);
        EXPECT_EQ(result.err, "onefile-pack: error: " + message + "\n");
        EXPECT_EQ(result.exit_code, 1);
        // Errors belong on standard error alone, so that a script reading the listing does not
        // take a message for data.
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(scratch.at("copy")));
}

// Signing appends a certificate table; the launcher's payload is found
// through its section table, so the inspection is unchanged by it.
TEST_F(Inspection, SignedLauncherVerifiesAndListsAndExtractsAsBefore) {
    write_tree(scratch);
    pack({"--module", "app.dll", "--add", "files", "--output", "out/app.exe"});
    // Makes a self-signed certificate for this run. -nodes leaves the key without a passphrase, so
    // the signing step does not ask for one.
    ProgramResult key =
        run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=onefile test", "-keyout", "key.pem", "-out", "cert.pem"});
    // A tool that is not installed ends as status 127 from run_program, perhaps with no output, so
    // the message names the package to install.
    ASSERT_EQ(key.exit_code, 0) << "openssl (Debian package openssl) is needed\n" << key.err;
    ProgramResult signed_exe =
        run("osslsigncode", {"sign", "-certs", "cert.pem", "-key", "key.pem", "-n", "app", "-in",
                             "out/app.exe", "-out", "out/signed.exe"});
    ASSERT_EQ(signed_exe.exit_code, 0) << "osslsigncode (Debian package osslsigncode) is needed\n"
                                       << signed_exe.out << signed_exe.err;
    // The larger file shows that something was appended; without that, equal listings further down
    // would prove nothing.
    EXPECT_GT(std::filesystem::file_size(scratch.at("out/signed.exe")),
              std::filesystem::file_size(scratch.at("out/app.exe")));

    // The certificate signed itself, so it also serves as the authority to verify against.
    ProgramResult verified =
        run("osslsigncode", {"verify", "-CAfile", "cert.pem", "-in", "out/signed.exe"});
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
    // The counterpart to the check above: the same command must fail on the unsigned launcher, or
    // its success would not say anything about the signature.
    ProgramResult unsigned_verified =
        run("osslsigncode", {"verify", "-CAfile", "cert.pem", "-in", "out/app.exe"});
    EXPECT_NE(unsigned_verified.exit_code, 0);

    ProgramResult before = onefile_pack({"--list", "out/app.exe"});
    ProgramResult after = onefile_pack({"--list", "out/signed.exe"});
    EXPECT_EQ(after.exit_code, 0) << after.err;
    // Compared with the listing of the unsigned launcher, so this test does not depend on the
    // exact text of the output.
    EXPECT_EQ(after.out, before.out);
    ProgramResult extracted = onefile_pack({"--extract", "out/signed.exe", "copy"});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    // The largest file is compared in full, in EXPECT_TRUE to keep its bytes out of a failure
    // message.
    EXPECT_TRUE(read_file(scratch.at("copy/data/big.bin")) ==
                read_file(scratch.at("files/data/big.bin")));
    // The one additional path is app.dll, the module, which is not part of files/.
    EXPECT_EQ(list_tree(scratch.at("copy")).size(), list_tree(scratch.at("files")).size() + 1);
}

} // namespace
