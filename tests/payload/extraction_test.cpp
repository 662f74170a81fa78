#include "payload/extraction.h"

#include "base/bounded_text.h"
#include "base/run_state.h"
#include "child/application_entry.h"
#include "format/entry_stream.h"
#include "payload/payload_stream.h"
#include "tests/payload/payload_fixtures.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

std::u16string to_u16(const std::wstring& text) {
    return std::u16string(text.begin(), text.end());
}

std::string entry_stream_of(const std::vector<std::pair<std::wstring, std::string>>& entries) {
    std::string stream;
    for (const auto& [name, content] : entries)
        append_entry(stream, to_u16(name), content);
    append_end_marker(stream);
    return stream;
}

// A name of exactly `length` code units in components short enough for any
// file system: "nnn...\nnn...\...".
std::wstring long_name(size_t length) {
    std::wstring name;
    while (name.size() < length)
        name += name.size() % 201 == 200 ? L'\\' : static_cast<wchar_t>(L'a' + name.size() % 26);
    if (name.back() == L'\\')
        name.back() = L'z';
    return name;
}

// The run state as the run sequence leaves it for the entry loop of a parent
// instance, with `target` as the target directory.
void prepare_run(const std::wstring& target, bool child = false) {
    copy_text(target_directory_path, target_directory_capacity, target.c_str());
    application_module_path[0] = L'\0';
    is_child_instance = child;
    cleanup_armed = false;
    application_entry_hook = enter_application_module;
}

bool file_exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Every test extracts into `target_`, a directory that does not exist yet
// below a fresh scratch directory.
class ExtractionTest : public testing::Test {
  protected:
    void SetUp() override {
        root_ = make_scratch_directory(L"extract");
        target_ = root_ + L"\\target";
        prepare_run(target_);
    }
    void TearDown() override { EXPECT_TRUE(remove_tree(root_)); }

    void extract(const std::string& entry_stream) {
        open_payload(payload_of(entry_stream));
        extract_payload_entries();
    }

    std::string content_of(const std::wstring& name) {
        std::string content;
        EXPECT_TRUE(read_file(target_ + L"\\" + name, content)) << narrow(name);
        return content;
    }

    // The sizes passed to WriteFile for the file created at `path`.
    std::vector<DWORD> writes_to(const std::wstring& path) {
        std::vector<DWORD> sizes;
        HANDLE file = nullptr;
        for (const FileSystemCall& call : recorder_.calls) {
            if (call.kind == FileSystemCall::create_file)
                file = call.path == path ? call.handle : nullptr;
            else if (call.kind == FileSystemCall::write_file && call.handle == file)
                sizes.push_back(call.size);
        }
        return sizes;
    }

    std::wstring root_, target_;
    FileSystemRecorder recorder_;
};

TEST_F(ExtractionTest, WritesEveryEntryBelowTheTargetDirectory) {
    // Odd sizes put the following names and size fields at odd offsets.
    const std::vector<std::pair<std::wstring, std::string>> entries = {
        {L"module.dll", "MZ\x90"},
        {L"twelve_units", patterned_bytes(7, 1)},
        {L"d\\one", "1"},
        {L"d\\e\\f\\three.txt", patterned_bytes(3, 2)},
        {L"caf\u00e9\\\u65e5\u672c.dat", patterned_bytes(40001, 3)},
        {long_name(1023), patterned_bytes(5, 4)},
        {L"d\\empty", ""},
    };
    extract(entry_stream_of(entries));

    for (const auto& [name, content] : entries)
        EXPECT_EQ(content_of(name), content) << narrow(name);
    EXPECT_EQ(std::wstring(application_module_path), target_ + L"\\module.dll");
    EXPECT_TRUE(cleanup_armed);
}

TEST_F(ExtractionTest, FirstEntryCreatesTheTargetDirectoryWithOneCall) {
    extract(entry_stream_of({{L"module.dll", "MZ"}, {L"other", "x"}}));
    EXPECT_EQ(recorder_.directory_calls(), std::vector<std::wstring>{target_});
}

TEST_F(ExtractionTest, FilesAreCreatedForWritingReplacedAndClosed) {
    extract(entry_stream_of({{L"module.dll", "MZ"}, {L"a", "x"}}));
    std::vector<FileSystemCall> created = recorder_.of_kind(FileSystemCall::create_file);
    std::vector<FileSystemCall> closed = recorder_.of_kind(FileSystemCall::close_handle);
    ASSERT_EQ(created.size(), 2u);
    ASSERT_EQ(closed.size(), 2u);
    for (size_t i = 0; i < created.size(); ++i) {
        EXPECT_EQ(created[i].access, static_cast<DWORD>(GENERIC_WRITE));
        EXPECT_EQ(created[i].share, static_cast<DWORD>(FILE_SHARE_WRITE));
        EXPECT_EQ(created[i].disposition, static_cast<DWORD>(CREATE_ALWAYS));
        EXPECT_EQ(created[i].flags, 0u);
        EXPECT_EQ(closed[i].handle, created[i].handle);
    }
    // Each file is closed before the next entry's file is created.
    std::vector<FileSystemCall::Kind> order;
    for (const FileSystemCall& call : recorder_.calls)
        if (call.kind == FileSystemCall::create_file || call.kind == FileSystemCall::close_handle)
            order.push_back(call.kind);
    EXPECT_EQ(order, (std::vector<FileSystemCall::Kind>{
                         FileSystemCall::create_file, FileSystemCall::close_handle,
                         FileSystemCall::create_file, FileSystemCall::close_handle}));
}

TEST_F(ExtractionTest, ContentIsWrittenInPiecesOfAtMost32768Bytes) {
    const std::map<std::wstring, std::vector<DWORD>> expected = {
        {L"empty", {}},
        {L"one", {1}},
        {L"exact", {32768}},
        {L"one_more", {32768, 1}},
        {L"twice", {32768, 32768}},
        {L"more", {32768, 32768, 32768, 100}},
    };
    std::vector<std::pair<std::wstring, std::string>> entries = {{L"module.dll", "MZ"}};
    for (const auto& [name, pieces] : expected) {
        size_t size = 0;
        for (DWORD piece : pieces)
            size += piece;
        entries.emplace_back(name, patterned_bytes(size, static_cast<unsigned>(size)));
    }
    extract(entry_stream_of(entries));

    for (size_t i = 1; i < entries.size(); ++i) {
        const std::wstring& name = entries[i].first;
        EXPECT_EQ(writes_to(target_ + L"\\" + name), expected.at(name)) << narrow(name);
        EXPECT_EQ(content_of(name), entries[i].second) << narrow(name);
    }
}

// The target directory is always new (one that is there already is refused,
// see the security tests), so an existing file can only be an earlier entry's.
// A write that takes fewer bytes than asked is followed by one for the rest:
// nothing of the content is lost.
TEST_F(ExtractionTest, ShortWritesAreCompletedByFurtherWrites) {
    std::string content(70000, 'c');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 23);
    recorder_.short_writes_of = 10000;
    extract(entry_stream_of({{L"module.dll", "MZ"}, {L"big.bin", content}}));
    EXPECT_EQ(content_of(L"big.bin"), content);
    EXPECT_EQ(writes_to(target_ + L"\\big.bin"),
              (std::vector<DWORD>{32768, 22768, 12768, 2768, 32768, 22768, 12768, 2768, 4464}));
}

// The writer takes the content straight from the payload stream's ring, and
// a slow one holds the decoder back. The frame's window is 1 KiB, so that the
// ring holds its least history.
class SlowWriterTest : public ExtractionTest {
  protected:
    void extract_all(const std::vector<std::pair<std::wstring, std::string>>& entries) {
        recorder_.slow_calls_ms = 1;
        open_payload(make_payload_array(compressed_frame(entry_stream_of(entries), 10, true)));
        extract_payload_entries();
        for (const auto& [name, content] : entries)
            EXPECT_EQ(content_of(name), content) << narrow(name);
    }
};

// The ring's laps overwrite nothing that the writer has yet to write.
TEST_F(SlowWriterTest, GetsEveryByteOfEntriesLongerThanTheRing) {
    std::vector<std::pair<std::wstring, std::string>> entries = {{L"module.dll", "MZ"}};
    for (unsigned i = 0; i < 4; ++i)
        entries.emplace_back(L"long\\" + std::to_wstring(i), patterned_bytes(900001 + i, i));
    extract_all(entries);
}

// Many small entries fill the queue of paths and sizes while the writer is
// still at the first ones.
TEST_F(SlowWriterTest, GetsEveryOneOfManySmallEntries) {
    std::vector<std::pair<std::wstring, std::string>> entries = {{L"module.dll", "MZ"}};
    for (unsigned i = 0; i < 600; ++i)
        entries.emplace_back(L"many\\entry_with_a_longer_name_" + std::to_wstring(i),
                             patterned_bytes(i % 50, i));
    extract_all(entries);
}

TEST_F(ExtractionTest, ALaterEntryOfTheSameNameReplacesTheFile) {
    extract(entry_stream_of({{L"module.dll", "MZ"},
                             {L"same", "the first and longer content"},
                             {L"sub\\same", "the first and longer content"},
                             {L"same", "second"},
                             {L"sub\\same", "new"}}));
    EXPECT_EQ(content_of(L"same"), "second");
    EXPECT_EQ(content_of(L"sub\\same"), "new");
}

TEST_F(ExtractionTest, EndMarkerAloneExtractsNothing) {
    extract(entry_stream_of({}));
    EXPECT_EQ(application_module_path[0], L'\0');
    EXPECT_TRUE(recorder_.calls.empty());
    EXPECT_FALSE(file_exists(target_));
    EXPECT_TRUE(cleanup_armed);
}

// A target directory path of `length` code units, all of them in components
// that the file system calls of the test never see for real.
std::wstring long_target(size_t length) {
    std::wstring target = L"C:\\t";
    while (target.size() < length)
        target += target.size() % 200 == 0 ? L'\\' : L't';
    if (target.back() == L'\\')
        target.back() = L't';
    return target;
}

TEST_F(ExtractionTest, JoinedPathOf4095CodeUnitsIsExtracted) {
    const std::wstring target = long_target(3071), name = long_name(1023);
    const std::wstring path = target + L"\\" + name;
    ASSERT_EQ(path.size(), 4095u);
    // Paths this long exceed what the host file system below Wine takes; the
    // calls see the real path, the file lands in the scratch directory.
    recorder_.pretend_directories = true;
    recorder_.redirect_files_to = root_ + L"\\long.dat";
    prepare_run(target);
    open_payload(payload_of(entry_stream_of({{name, "content"}})));
    extract_payload_entries();

    // The system gets the extended form; the module path stays plain.
    std::vector<FileSystemCall> created = recorder_.of_kind(FileSystemCall::create_file);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].path, L"\\\\?\\" + path);
    EXPECT_EQ(std::wstring(application_module_path), path);
    std::vector<std::wstring> directories = recorder_.directory_calls();
    ASSERT_FALSE(directories.empty());
    EXPECT_EQ(directories.back(), L"\\\\?\\" + path.substr(0, path.rfind(L'\\')));
    std::string content;
    EXPECT_TRUE(read_file(root_ + L"\\long.dat", content));
    EXPECT_EQ(content, "content");
}

// Paths that the plain form could be refused for (CreateDirectoryW from 248
// code units, CreateFileW from 260) reach the system in the extended form;
// shorter ones as they are. Wine takes both forms at any length; Windows
// without long paths enabled refuses the plain one.
TEST_F(ExtractionTest, LongPathsReachTheSystemInTheExtendedForm) {
    const std::wstring long_directory(250 - target_.size(), L'l');
    const std::wstring name = long_directory + L"\\f.txt";
    extract(entry_stream_of({{L"module.dll", "MZ"}, {name, "long"}, {L"short.txt", "short"}}));

    const std::wstring extended = L"\\\\?\\";
    EXPECT_EQ(recorder_.directory_calls(),
              (std::vector<std::wstring>{target_, extended + target_ + L"\\" + long_directory}));
    std::vector<std::wstring> files;
    for (const FileSystemCall& call : recorder_.of_kind(FileSystemCall::create_file))
        files.push_back(call.path);
    EXPECT_EQ(files, (std::vector<std::wstring>{target_ + L"\\module.dll",
                                                extended + target_ + L"\\" + name,
                                                target_ + L"\\short.txt"}));
    EXPECT_EQ(content_of(name), "long");
    EXPECT_EQ(std::wstring(application_module_path), target_ + L"\\module.dll");
}

// The scenarios below end their process. They extract into the directory named
// by PAYLOAD_TEST_TARGET; the payload's entries come from the scenario.
void prepare_scenario_run(bool child = false) {
    wchar_t target[4096] = L"";
    GetEnvironmentVariableW(L"PAYLOAD_TEST_TARGET", target, 4096);
    prepare_run(target, child);
}

void extract_in_scenario(const std::string& entry_stream) {
    open_payload(payload_of(entry_stream));
    extract_payload_entries();
}

ONEFILE_SCENARIO(name_of_1024_units) {
    prepare_scenario_run();
    extract_in_scenario(entry_stream_of({{L"module.dll", "MZ"}, {long_name(1024), "x"}}));
    return 0;
}
ONEFILE_SCENARIO(joined_path_of_4096_units) {
    // Target, backslash and name make 4096 code units. The stream ends after
    // the name: reading the size would end in the decode error instead.
    prepare_run(long_target(3072));
    std::string stream;
    for (char16_t unit : to_u16(long_name(1023)))
        stream += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    stream += std::string(2, '\0');
    FileSystemRecorder recorder;
    recorder.pretend_directories = true;
    extract_in_scenario(stream);
    return 0;
}
ONEFILE_SCENARIO(plain_file_in_the_way) {
    // The entry "a" leaves a plain file where "a\b.dat" needs a directory.
    prepare_scenario_run();
    extract_in_scenario(
        entry_stream_of({{L"module.dll", "MZ"}, {L"a", "a plain file"}, {L"a\\b.dat", "x"}}));
    return 0;
}
ONEFILE_SCENARIO(long_path_file_in_the_way) {
    // As above, with a path that reaches the system in the extended form.
    prepare_scenario_run();
    extract_in_scenario(entry_stream_of(
        {{L"module.dll", "MZ"}, {L"a", "a plain file"}, {L"a\\" + long_name(300), "x"}}));
    return 0;
}
ONEFILE_SCENARIO(write_fails) {
    prepare_scenario_run();
    FileSystemRecorder recorder;
    recorder.refuse_writes_with = ERROR_DISK_FULL;
    extract_in_scenario(entry_stream_of({{L"module.dll", "MZ"}}));
    return 0;
}
// Many entries of 4000 bytes after `first`, each its own file f<n>.bin.
std::vector<std::pair<std::wstring, std::string>>
with_many_after(std::vector<std::pair<std::wstring, std::string>> first, int count) {
    for (int i = 1; i <= count; ++i)
        first.push_back({L"f" + std::to_wstring(i) + L".bin",
                         std::string(4000, static_cast<char>('a' + i % 26))});
    return first;
}
ONEFILE_SCENARIO(writer_fails_early_decoder_fails_later) {
    // The third entry's name is the directory that the second made, so the
    // writer cannot create it; 400 entries follow, which the decoder hands
    // over while the writer is still at the start, and then the stream ends
    // without its end marker. The earlier failure, the writer's, is reported.
    prepare_scenario_run();
    std::string stream = entry_stream_of(
        with_many_after({{L"module.dll", "MZ"}, {L"d\\f.txt", "f"}, {L"d", "a file"}}, 400));
    stream.resize(stream.size() - 2);
    extract_in_scenario(stream);
    return 0;
}
ONEFILE_SCENARIO(decode_fails_with_files_queued) {
    // 400 entries decoded far ahead of the writer, then a stream without
    // its end marker: the decode error once every queued file is written.
    prepare_scenario_run();
    std::string stream = entry_stream_of(with_many_after({{L"module.dll", "MZ"}}, 400));
    stream.resize(stream.size() - 2);
    extract_in_scenario(stream);
    return 0;
}
ONEFILE_SCENARIO(size_beyond_the_stream) {
    prepare_scenario_run();
    std::string stream;
    append_entry_header(stream, u"module.dll", 100);
    stream += "only ten b";
    append_end_marker(stream);
    extract_in_scenario(stream);
    return 0;
}
ONEFILE_SCENARIO(no_end_marker) {
    prepare_scenario_run();
    std::string stream;
    append_entry(stream, u"module.dll", "MZ");
    extract_in_scenario(stream);
    return 0;
}
ONEFILE_SCENARIO(child_reads_only_the_first_name) {
    // Nothing follows the name: reading the size would end in the decode
    // error. The module is missing, so its load fails.
    prepare_scenario_run(true);
    std::string stream;
    for (char16_t unit : std::u16string(u"module.dll"))
        stream += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    stream += std::string(2, '\0');
    extract_in_scenario(stream);
    return 0;
}

struct StopCase {
    const char* scenario;
    DWORD exit_code;
    std::string out;
    // Standard error, where "<target>" stands for the target directory.
    std::string err;
    // Files that exist afterwards; "<target>" as above. Others do not.
    std::vector<std::wstring> present;
    std::vector<std::wstring> absent;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.scenario;
}

class ExtractionStopTest : public testing::TestWithParam<StopCase> {
  protected:
    void SetUp() override {
        root_ = make_scratch_directory(L"stop");
        target_ = root_ + L"\\target";
    }
    void TearDown() override { EXPECT_TRUE(remove_tree(root_)); }

    std::wstring root_, target_;
};

std::string replace_target(std::string text, const std::string& target) {
    size_t at = text.find("<target>");
    return at == std::string::npos ? text : text.replace(at, 8, target);
}

TEST_P(ExtractionStopTest, StopsWithItsMessageKeepingWhatWasWritten) {
    const StopCase& c = GetParam();
    ProcessOptions options;
    options.environment = {L"PAYLOAD_TEST_TARGET=" + target_};
    ProcessResult result = run_scenario(c.scenario, options);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, replace_target(c.err, narrow(target_)));
    for (const std::wstring& name : c.present)
        EXPECT_TRUE(file_exists(target_ + L"\\" + name)) << narrow(name);
    for (const std::wstring& name : c.absent)
        EXPECT_FALSE(file_exists(name.empty() ? target_ : target_ + L"\\" + name)) << narrow(name);
}

const std::string decode_error = "Error, couldn't decode attached data.\r\n";

INSTANTIATE_TEST_SUITE_P(
    Stops, ExtractionStopTest,
    testing::Values(StopCase{"name_of_1024_units", 3, "", "", {L"module.dll"}, {long_name(1024)}},
                    StopCase{"joined_path_of_4096_units", 3, "", "", {}, {}},
                    StopCase{"plain_file_in_the_way",
                             2,
                             "",
                             "Error, failed to open '<target>\\a\\b.dat' for writing.\r\n",
                             {L"module.dll", L"a"},
                             {}},
                    // The message names the plain path.
                    StopCase{"long_path_file_in_the_way",
                             2,
                             "",
                             "Error, failed to open '<target>\\a\\" + narrow(long_name(300)) +
                                 "' for writing.\r\n",
                             {L"module.dll", L"a"},
                             {}},
                    StopCase{"write_fails",
                             2,
                             "",
                             "Error, couldn't unpack file to target path. ([Error 112] " +
                                 system_text(112) + ")\r\n",
                             {L"module.dll"},
                             {}},
                    StopCase{"writer_fails_early_decoder_fails_later",
                             2,
                             "",
                             "Error, failed to open '<target>\\d' for writing.\r\n",
                             {L"module.dll", L"d\\f.txt"},
                             {L"f1.bin"}},
                    StopCase{"decode_fails_with_files_queued",
                             2,
                             decode_error,
                             "",
                             {L"module.dll", L"f1.bin", L"f200.bin", L"f400.bin"},
                             {}},
                    StopCase{"size_beyond_the_stream", 2, decode_error, "", {L"module.dll"}, {}},
                    StopCase{"no_end_marker", 2, decode_error, "", {L"module.dll"}, {}},
                    StopCase{"child_reads_only_the_first_name",
                             2,
                             "",
                             "Error, load DLL. ([Error 126] " + system_text(126) + ")\r\n",
                             {},
                             {L""}}),
    [](const testing::TestParamInfo<StopCase>& param_info) {
        return std::string(param_info.param.scenario);
    });

} // namespace
