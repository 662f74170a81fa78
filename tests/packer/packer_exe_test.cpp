// onefile-pack.exe, the packer cross-built for Windows, run the way a user
// runs it: packing, listing and extracting with Windows paths, its refusals
// (the texts of the Linux packer), and a launcher byte for byte the same as
// the one that the Linux packer made at build time from the same inputs.
#include "tests/host/pe_fixture.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The packer is expected beside the test executable, wherever the tests are started from.
std::wstring packer() {
    return test_executable_directory() + L"\\onefile-pack.exe";
}

// Gives every test a fresh directory with the same inputs: a fixture DLL of 1024 bytes, a small
// tree with names outside ASCII, and an empty folder for the output. Tests compare against exactly
// these files, so a file added here changes the expected listing.
class PackerExe : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch = make_scratch_directory(L"packer-exe");
        ASSERT_TRUE(write_file(scratch + L"\\app.dll", make_fixture_dll()));
        // The results of the directory calls are not checked: a missing files directory makes the
        // asserted writes below fail.
        CreateDirectoryW((scratch + L"\\files").c_str(), nullptr);
        CreateDirectoryW((scratch + L"\\files\\caf\u00e9").c_str(), nullptr);
        CreateDirectoryW((scratch + L"\\out").c_str(), nullptr);
        ASSERT_TRUE(write_file(scratch + L"\\files\\readme.txt", "hello\n"));
        ASSERT_TRUE(write_file(scratch + L"\\files\\caf\u00e9\\\u65e5.txt", "sun"));
    }
    void TearDown() override { remove_tree(scratch); }

    // onefile-pack.exe with `arguments` (UTF-8), in the scratch directory.
    ProcessResult pack(const std::vector<std::string>& arguments) {
        // Every argument is put in quotes but nothing within it is escaped. Arguments must
        // therefore contain no quote and not end in a backslash, which would escape the closing
        // quote.
        std::wstring line = L"\"" + packer() + L"\"";
        for (const std::string& argument : arguments)
            line += L" \"" + widen(argument) + L"\"";
        ProcessOptions options;
        // Relative arguments such as out\App.exe are resolved against this directory, so the tests
        // can use short paths that also appear unchanged in messages.
        options.directory = scratch;
        return run_process(packer(), line, options);
    }

    std::wstring scratch;
};

TEST_F(PackerExe, PacksListsAndExtractsWithWindowsPaths) {
    std::string absolute = narrow(scratch);
    // The inputs are absolute and the output is relative, so one run covers both kinds of Windows
    // path. The extraction below turns this round.
    ProcessResult packed = pack({"--module", absolute + "\\app.dll", "--add", absolute + "\\files",
                                 "--output", "out\\App.exe", "--company", "Acme", "--quiet"});
    ASSERT_EQ(packed.exit_code, 0u) << packed.err;
    // With --quiet a successful run prints nothing on either stream.
    EXPECT_EQ(packed.out + packed.err, "");

    ProcessResult listed = pack({"--list", "out\\App.exe"});
    EXPECT_EQ(listed.exit_code, 0u) << listed.err;
    EXPECT_NE(listed.out.find("company name: Acme\n"), std::string::npos) << listed.out;
    // The sum is 1024 + 3 + 6 = 1033 bytes. The tree's files stand at the top level, without the
    // name of the folder that was added, and paths are listed with backslashes.
    EXPECT_NE(listed.out.find("entries: 3, 1033 bytes\n"
                              "        1024  app.dll\n"
                              "           3  caf\xC3\xA9\\\xE6\x97\xA5.txt\n"
                              "           6  readme.txt\n"),
              std::string::npos)
        << listed.out;

    ProcessResult extracted = pack({"--extract", absolute + "\\out\\App.exe", "copy"});
    ASSERT_EQ(extracted.exit_code, 0u) << extracted.err;
    std::string text;
    ASSERT_TRUE(read_file(scratch + L"\\copy\\caf\u00e9\\\u65e5.txt", text));
    EXPECT_EQ(text, "sun");
    ASSERT_TRUE(read_file(scratch + L"\\copy\\app.dll", text));
    // The module must come back byte for byte. A truth value keeps binary data out of the failure
    // text.
    EXPECT_TRUE(text == make_fixture_dll());
}

struct Refusal {
    const char* label;
    std::vector<std::string> arguments;
    std::string error; // after "onefile-pack: error: "
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.label;
}

// The paths are relative to the scratch directory, and the messages must repeat them just as they
// were given. A change to a message needs the same change here.
const Refusal refusals[] = {
    {"MissingModule",
     {"--module", "missing.dll", "--output", "out\\App.exe"},
     "cannot read the module 'missing.dll': No such file or directory"},
    {"ModuleNotADll",
     {"--module", "files\\readme.txt", "--output", "out\\App.exe"},
     "the module 'files\\readme.txt' is not a DLL: it does not start with an MZ header"},
    {"TemplateWithoutPerRunPart",
     {"--module", "app.dll", "--output", "out\\App.exe", "--target-template", "{TEMP}\\app"},
     "the target directory template '{TEMP}\\app' would give every run the same directory, which "
     "the launcher deletes at the run's end: its last component needs {PID}, {TIME}, {TIME_US} "
     "or {RANDOM}"},
    {"ListNotALauncher",
     {"--list", "app.dll"},
     "'app.dll' has no .onefile section: it is not a "
     "launcher built by onefile-pack"},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from PackerExe.
class PackerExeRefusal : public PackerExe, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PackerExeRefusal, OneLineAndNothingWritten) {
    ProcessResult result = pack(GetParam().arguments);
    // Exit code 1 is for refusals by the packer itself; an option value out of range gives 2, as
    // the test of the worker limit shows.
    EXPECT_EQ(result.exit_code, 1u);
    EXPECT_EQ(result.err, "onefile-pack: error: " + GetParam().error + "\n");
    // A refused run must not leave a partial launcher behind. The folder was created empty by
    // SetUp.
    EXPECT_TRUE(list_directory(scratch + L"\\out").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PackerExeRefusal, ::testing::ValuesIn(refusals),
                         [](const auto& test) { return std::string(test.param.label); });

// runtime\runtime.dll beside the test imports the toolchain's shared C++
// runtime. Packed without --dll-dir, each of its three DLLs is one warning
// and the launcher is written; with --strict-imports each is an error and
// nothing is written.
TEST_F(PackerExe, NamesEachSharedRuntimeDllThatThePayloadLacks) {
    std::string module = narrow(test_executable_directory()) + "\\runtime\\runtime.dll";
    // Splits at line feeds and sorts, so the comparison does not depend on the order of the
    // messages. Text after the last line feed is dropped.
    auto lines_of = [](const std::string& text) {
        std::vector<std::string> lines;
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1)
            lines.push_back(text.substr(start, end - start));
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    // The names are listed in sorted order and all lines are alike up to the name, so the result
    // matches the sorted output without being sorted itself.
    auto expected = [](const std::string& kind) {
        std::vector<std::string> lines;
        for (const char* dll : {"libgcc_s_seh-1.dll", "libstdc++-6.dll", "libwinpthread-1.dll"})
            lines.push_back("onefile-pack: " + kind + ": '" + dll +
                            "', imported by 'runtime.dll', is neither in the payload where the "
                            "loader looks for it nor part of Windows: add it beside its "
                            "importer, or name its folder with --dll-dir");
        return lines;
    };
    // Even with --quiet the warnings must still be printed, and the run counts as a success.
    ProcessResult warned = pack({"--module", module, "--output", "out\\App.exe", "--quiet"});
    EXPECT_EQ(warned.exit_code, 0u);
    EXPECT_EQ(lines_of(warned.err), expected("warning"));

    ProcessResult refused =
        pack({"--module", module, "--output", "out\\Strict.exe", "--strict-imports"});
    EXPECT_EQ(refused.exit_code, 1u);
    EXPECT_EQ(lines_of(refused.err), expected("error"));
    EXPECT_EQ(refused.out, "");
    // App.exe is left from the first run. Strict.exe must be missing, because the strict run ends
    // before it writes.
    EXPECT_EQ(list_directory(scratch + L"\\out"), std::vector<std::wstring>{L"App.exe"});
}

// The number that follows `label` in `text`, or -1.
long number_after(const std::string& text, const std::string& label) {
    // Only the first occurrence of the label counts. strtol stops at the first character that is
    // no digit, so text after the number does no harm: "1033 bytes" gives 1033.
    size_t at = text.find(label);
    if (at == std::string::npos)
        return -1;
    return std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

// The byte comparison's inputs (tests/packer/CMakeLists.txt) span several
// jobs: a packer that compresses without workers writes one job and other
// frames, which a smaller payload would not show.
TEST_F(PackerExe, ByteComparisonSpansSeveralJobs) {
    ProcessResult listed =
        pack({"--list", narrow(test_executable_directory()) + "\\same_bytes\\linux\\App.exe"});
    ASSERT_EQ(listed.exit_code, 0u) << listed.err;
    // The line feed in the label ties it to the start of a line, so the word inside some other
    // line does not match.
    long window = number_after(listed.out, "\nwindow: ");
    // The search starts at the entries line and takes the number after its first comma: "entries:
    // 3, 1033 bytes" gives 1033, the size and not the count.
    long bytes = number_after(listed.out.substr(listed.out.find("entries: ")), ", ");
    // The window is 8388608 bytes, so the payload has to reach 33554432 bytes. If the inputs ever
    // shrink below that, this test fails instead of the byte comparison quietly losing its worth.
    EXPECT_EQ(window, 1L << 23) << listed.out;
    EXPECT_GE(bytes, 4 * window) << listed.out;
}

struct ThreadCount {
    const char* label;
    const char* threads; // nullptr: the default
};

void PrintTo(const ThreadCount& count, std::ostream* out) {
    *out << count.label;
}

// same_bytes\ beside the test: probe.dll and tree\ as the inputs, and
// linux\App.exe packed from them by the Linux packer during the build.
class PackerExeThreads : public PackerExe, public ::testing::WithParamInterface<ThreadCount> {};

// Each thread count is compared with the same file, so the cases together also show that the
// number of workers does not change the output.
TEST_P(PackerExeThreads, GivesTheBytesOfTheLinuxPacker) {
    std::string inputs = narrow(test_executable_directory()) + "\\same_bytes";
    // The company and version end up in the launcher, so they have to agree with the options used
    // for linux\App.exe. The output path may differ.
    std::vector<std::string> arguments = {"--module",  inputs + "\\probe.dll",
                                          "--add",     inputs + "\\tree",
                                          "--company", "Same",
                                          "--version", "1.2.3.4",
                                          "--output",  "out\\App.exe",
                                          "--quiet"};
    // For the default the option is left out altogether, so the packer chooses the count itself.
    if (GetParam().threads != nullptr)
        arguments.insert(arguments.end(), {"--threads", GetParam().threads});
    ProcessResult packed = pack(arguments);
    ASSERT_EQ(packed.exit_code, 0u) << packed.err;
    std::string windows, linux;
    ASSERT_TRUE(read_file(scratch + L"\\out\\App.exe", windows));
    ASSERT_TRUE(read_file(widen(inputs) + L"\\linux\\App.exe", linux));
    // The sizes come first because they give a readable hint when the launchers differ; the
    // comparison of the contents prints no bytes.
    EXPECT_EQ(windows.size(), linux.size());
    EXPECT_TRUE(windows == linux) << "the launchers differ";
}

// The default, one worker and several workers are separate cases, so a failure tells which way of
// compressing departs from the expected bytes.
INSTANTIATE_TEST_SUITE_P(Counts, PackerExeThreads,
                         ::testing::Values(ThreadCount{"OnePerCore", nullptr},
                                           ThreadCount{"OneWorker", "1"},
                                           ThreadCount{"ThreeWorkers", "3"}),
                         [](const auto& test) { return std::string(test.param.label); });

// The packer's workers: as many as the library allows, one per core by
// default (the help text names the count).
TEST_F(PackerExe, TakesWorkersUpToTheLibrarysLimitAndOnePerCoreByDefault) {
    ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
    ASSERT_FALSE(ZSTD_isError(bounds.error));
    ASSERT_GT(bounds.upperBound, 1) << "the packer's libzstd has no workers";
    const std::string most = std::to_string(bounds.upperBound);

    ProcessResult help = pack({"--help"});
    ASSERT_EQ(help.exit_code, 0u) << help.err;
    EXPECT_NE(help.out.find("--threads N:INT in [0 - " + most + "]"), std::string::npos)
        << help.out;
    // The cores that this process may run on, as the packer counts them: not
    // the machine's, when the process is held to fewer (taskset, a job).
    DWORD_PTR process_mask = 0, system_mask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
    long usable = 0;
    for (DWORD_PTR mask = process_mask; mask != 0; mask &= mask - 1)
        ++usable;
    long cores = std::min<long>(usable, bounds.upperBound);
    EXPECT_EQ(number_after(help.out, "default one per core ("), cores) << help.out;

    std::string module = narrow(scratch) + "\\app.dll";
    ProcessResult packed =
        pack({"--module", module, "--output", "out\\App.exe", "--threads", most, "--quiet"});
    EXPECT_EQ(packed.exit_code, 0u) << packed.err;
    ProcessResult refused = pack({"--module", module, "--output", "out\\Over.exe", "--threads",
                                  std::to_string(bounds.upperBound + 1)});
    EXPECT_EQ(refused.exit_code, 2u);
    EXPECT_NE(refused.err.find("--threads: Value " + std::to_string(bounds.upperBound + 1) +
                               " not in range 0 to " + most),
              std::string::npos)
        << refused.err;
}

} // namespace
