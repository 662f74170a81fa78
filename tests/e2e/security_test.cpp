// What another user or a planted file can do to a run: the target directory
// admits the current user only, and no module in the current directory is
// ever loaded, neither under the application module's name nor under the
// name of a DLL that a program may load by name.
#include "base/bounded_text.h"
#include "base/error_reporting.h"
#include "base/run_state.h"
#include "payload/directories.h"
#include "payload/file_system_calls.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring fixture(const wchar_t* name) {
    return test_executable_directory() + L"\\" + name;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return L"?";
    std::wstring result = text;
    LocalFree(text);
    return result;
}

// The user of this process's token, as "S-1-5-...".
std::wstring current_user() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return L"";
    alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    BOOL got = GetTokenInformation(token, TokenUser, user, sizeof user, &size);
    CloseHandle(token);
    return got ? sid_text(reinterpret_cast<TOKEN_USER*>(user)->User.Sid) : L"";
}

struct Ace {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    std::wstring sid;
};

struct Dacl {
    DWORD error = 0; // of GetNamedSecurityInfoW
    bool present = false;
    bool is_protected = false;
    std::vector<Ace> aces;
};

Dacl describe_dacl(PSECURITY_DESCRIPTOR descriptor) {
    Dacl result;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    result.is_protected = (control & SE_DACL_PROTECTED) != 0;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    result.present = present && dacl != nullptr;
    for (DWORD i = 0; result.present && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        Ace ace = {header->AceType, header->AceFlags, 0, L""};
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            ace.mask = allowed->Mask;
            ace.sid = sid_text(&allowed->SidStart);
        }
        result.aces.push_back(ace);
    }
    return result;
}

Dacl read_dacl(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        Dacl failed;
        failed.error = error;
        return failed;
    }
    Dacl result = describe_dacl(descriptor);
    LocalFree(descriptor);
    return result;
}

// The one ACE that the target directory may hold: full access for the
// current user, inherited by the files and directories below.
void expect_private_dacl(const Dacl& dacl) {
    ASSERT_TRUE(dacl.present);
    EXPECT_TRUE(dacl.is_protected);
    ASSERT_EQ(dacl.aces.size(), 1u);
    EXPECT_EQ(dacl.aces[0].type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(dacl.aces[0].flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(dacl.aces[0].mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
    EXPECT_EQ(dacl.aces[0].sid, current_user());
}

const Ace* find_ace(const Dacl& dacl, const std::wstring& sid) {
    for (const Ace& ace : dacl.aces)
        if (ace.type == ACCESS_ALLOWED_ACE_TYPE && ace.sid == sid)
            return &ace;
    return nullptr;
}

const wchar_t everyone[] = L"S-1-1-0";

// Wine quirk: Wine 8 stores no security descriptor for a file. It turns the
// DACL given at creation into the Unix mode bits and reads back a DACL made
// from those: full access for SYSTEM and the owner, and read access for
// Everyone when others may read.
bool running_on_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// "private" for the descriptor that only the target directory gets (see
// expect_private_dacl), else what the attributes hold.
std::wstring describe_attributes(const SECURITY_ATTRIBUTES* attributes) {
    if (attributes == nullptr)
        return L"none";
    if (attributes->nLength != sizeof *attributes || attributes->bInheritHandle ||
        attributes->lpSecurityDescriptor == nullptr)
        return L"malformed attributes";
    Dacl dacl = describe_dacl(attributes->lpSecurityDescriptor);
    if (dacl.present && dacl.is_protected && dacl.aces.size() == 1 &&
        dacl.aces[0].type == ACCESS_ALLOWED_ACE_TYPE &&
        dacl.aces[0].flags == (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) &&
        dacl.aces[0].mask == FILE_ALL_ACCESS && dacl.aces[0].sid == current_user())
        return L"private";
    std::wstring text = L"protected=" + std::to_wstring(dacl.is_protected);
    for (const Ace& ace : dacl.aces)
        text += L" ace(" + std::to_wstring(ace.type) + L"," + std::to_wstring(ace.flags) + L"," +
                std::to_wstring(ace.mask) + L"," + ace.sid + L")";
    return text;
}

std::wstring created_below; // the scenario's directory, left out of its report

BOOL WINAPI report_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
    std::wstring relative = std::wstring(path).substr(created_below.size() + 1);
    std::printf("%s %s\n", narrow(relative).c_str(),
                narrow(describe_attributes(attributes)).c_str());
    return CreateDirectoryW(path, attributes);
}

// Makes the directories of the entry E2E_ENTRY for the target directory
// "<E2E_SCRATCH>\<E2E_TARGET>", printing each CreateDirectoryW call: the
// directory relative to E2E_SCRATCH and what the call was given. Returns 0
// when the walk came back.
ONEFILE_SCENARIO(target_directory_walk) {
    std::wstring scratch = environment_text(L"E2E_SCRATCH");
    std::wstring target = environment_text(L"E2E_TARGET");
    std::wstring entry = environment_text(L"E2E_ENTRY");
    if (scratch.empty() || target.empty() || entry.empty())
        return 40;
    created_below = scratch;
    target = scratch + L"\\" + target;
    copy_text(target_directory_path, target_directory_capacity, target.c_str());
    copy_text(entry_path, entry_path_capacity, (target + L"\\" + entry).c_str());
    file_system_calls.CreateDirectoryW = report_create_directory;
    create_containing_directories(entry_path);
    // As the extraction's writer reports it.
    if (target_directory_found_taken())
        fatal_open_error(entry_path);
    return 0;
}

ProcessResult walk_in_scenario(const std::wstring& scratch, const std::wstring& target,
                               const std::wstring& entry) {
    ProcessOptions options;
    options.environment = {L"E2E_SCRATCH=" + scratch, L"E2E_TARGET=" + target,
                           L"E2E_ENTRY=" + entry};
    return run_scenario("target_directory_walk", options);
}

TEST(TargetDirectorySecurityTest, OnlyTheTargetDirectoryGetsThePrivateDescriptor) {
    // The target directory's parent does not exist yet: the walk's first
    // attempts fail while their parents are missing.
    std::wstring scratch = make_scratch_directory(L"e2e_descriptor");
    ProcessResult result = walk_in_scenario(scratch, L"parent\\target", L"sub\\file.txt");
    EXPECT_EQ(result.out, "parent\\target\\sub none\r\n"
                          "parent\\target private\r\n"
                          "parent none\r\n"
                          "parent\\target private\r\n"
                          "parent\\target\\sub none\r\n");
    EXPECT_EQ(result.exit_code, 0u);
    remove_tree(scratch);
}

// Somebody else's directory under the target's name is not used: the
// extraction stops with the open error of the entry at hand and leaves the
// directory and what was planted in it alone. (Directories above and below
// the target still count when present: see the directory tests.)
TEST(TargetDirectorySecurityTest, ADirectoryAlreadyThereIsRefused) {
    std::wstring scratch = make_scratch_directory(L"e2e_present");
    std::wstring target = scratch + L"\\target";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    ASSERT_TRUE(write_file(target + L"\\app.dll", "planted"));
    ProcessResult result = walk_in_scenario(scratch, L"target", L"app.dll");
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "target private\r\n");
    EXPECT_EQ(result.err,
              "Error, failed to open '" + narrow(target) + "\\app.dll' for writing.\r\n");
    std::string planted;
    EXPECT_TRUE(read_file(target + L"\\app.dll", planted));
    EXPECT_EQ(planted, "planted");
    remove_tree(scratch);
}

// probe.exe started with its temporary folder in a scratch directory, held
// in the application's `wait` until the test has looked at its target
// directory, then ended by terminating the child instance: the parent then
// ends with the child's exit code and removes the target directory.
class RunningProbe : public testing::Test {
  protected:
    void SetUp() override {
        temp_ = make_scratch_directory(L"e2e_security");
        marker_ = temp_ + L"_marker.txt";
        DeleteFileW(marker_.c_str());
        std::wstring exe = fixture(L"probe.exe");
        std::wstring line = L"\"" + exe + L"\" wait \"" + marker_ + L"\" 600000";
        SetEnvironmentVariableW(L"TMP", temp_.c_str());
        SetEnvironmentVariableW(L"TEMP", temp_.c_str());
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        BOOL started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &launcher_);
        restore_temp();
        ASSERT_TRUE(started) << GetLastError();
        for (int i = 0; i < 60000 && !exists(marker_); ++i)
            if (WaitForSingleObject(launcher_.hProcess, 1) == WAIT_OBJECT_0)
                break;
        ASSERT_TRUE(exists(marker_)) << "the application never started";
        std::vector<std::wstring> entries = list_directory(temp_);
        ASSERT_EQ(entries.size(), 1u);
        target_ = temp_ + L"\\" + entries[0];
    }

    void TearDown() override {
        if (launcher_.hProcess != nullptr) {
            for (DWORD child : child_processes(launcher_.dwProcessId)) {
                HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, child);
                if (process != nullptr) {
                    TerminateProcess(process, 5);
                    CloseHandle(process);
                }
            }
            EXPECT_EQ(WaitForSingleObject(launcher_.hProcess, 30000), WAIT_OBJECT_0);
            DWORD exit_code = 0;
            GetExitCodeProcess(launcher_.hProcess, &exit_code);
            EXPECT_EQ(exit_code, 5u);
            CloseHandle(launcher_.hThread);
            CloseHandle(launcher_.hProcess);
            EXPECT_TRUE(list_directory(temp_).empty());
        }
        DeleteFileW(marker_.c_str());
        remove_tree(temp_);
    }

    // Puts back the test's own TMP and TEMP, which the probe inherited changed.
    void restore_temp() {
        SetEnvironmentVariableW(L"TMP", saved_tmp_.empty() ? nullptr : saved_tmp_.c_str());
        SetEnvironmentVariableW(L"TEMP", saved_temp_.empty() ? nullptr : saved_temp_.c_str());
    }

    std::wstring saved_tmp_ = environment_text(L"TMP"), saved_temp_ = environment_text(L"TEMP");
    std::wstring temp_, marker_, target_;
    PROCESS_INFORMATION launcher_ = {};
};

TEST_F(RunningProbe, TargetDirectoryAdmitsTheCurrentUserOnly) {
    Dacl dacl = read_dacl(target_);
    ASSERT_EQ(dacl.error, static_cast<DWORD>(ERROR_SUCCESS));
    if (!running_on_wine()) {
        expect_private_dacl(dacl);
        // The files below inherit the one ACE and nothing else.
        Dacl module = read_dacl(target_ + L"\\probe.dll");
        ASSERT_EQ(module.aces.size(), 1u);
        EXPECT_EQ(module.aces[0].sid, current_user());
        EXPECT_NE(module.aces[0].flags & INHERITED_ACE, 0);
        return;
    }
    // What Wine can show: others lost all access to the directory, which a
    // directory made without a descriptor beside it keeps. Wine passes no
    // inherited ACE on to the files below, but on the Unix side the
    // directory's mode alone keeps others out of everything in it.
    const Ace* user = find_ace(dacl, current_user());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
    EXPECT_EQ(find_ace(dacl, everyone), nullptr);

    std::wstring plain = temp_ + L"_plain";
    ASSERT_TRUE(CreateDirectoryW(plain.c_str(), nullptr));
    Dacl plain_dacl = read_dacl(plain);
    RemoveDirectoryW(plain.c_str());
    EXPECT_NE(find_ace(plain_dacl, everyone), nullptr);
}

// Copies of planted.dll in a current directory, under the names of the
// application modules and of a dependency of the packed launchers, and of
// DLLs that programs commonly load by name.
const wchar_t* const planted_names[] = {L"probe.dll",   L"uses_dep.dll", L"dep.dll",
                                        L"version.dll", L"zstd.dll",     L"libzstd.dll"};

class PlantedModuleTest : public testing::Test {
  protected:
    void SetUp() override {
        for (const wchar_t* name : planted_names)
            ASSERT_TRUE(CopyFileW(fixture(L"planted.dll").c_str(),
                                  (current_ + L"\\" + name).c_str(), FALSE))
                << narrow(name);
    }
    void TearDown() override {
        remove_tree(current_);
        remove_tree(temp_);
    }

    // The markers that loaded copies left.
    std::vector<std::wstring> markers() {
        std::vector<std::wstring> found;
        for (const std::wstring& name : list_directory(current_))
            if (name.size() > 7 && name.compare(name.size() - 7, 7, L".loaded") == 0)
                found.push_back(name);
        return found;
    }

    std::wstring current_ = make_scratch_directory(L"e2e_planted");
    std::wstring temp_ = make_scratch_directory(L"e2e_planted_temp");
};

// Loads PLANTED_PATH by its full path; returns 0 when it loaded.
ONEFILE_SCENARIO(load_planted_copy) {
    wchar_t path[4096];
    DWORD length = GetEnvironmentVariableW(L"PLANTED_PATH", path, 4096);
    if (length == 0 || length >= 4096)
        return 40;
    return LoadLibraryW(path) != nullptr ? 0 : 41;
}

// Wine quirk: for the name of a DLL that Wine has built in, Wine loads its
// own even when given the full path of another file (short of a
// WINEDLLOVERRIDES setting in the Unix environment of the whole session), so
// a copy under that name is never loaded there and its case shows something
// only on Windows.
bool wine_loads_its_own(const wchar_t* name) {
    return running_on_wine() && std::wstring(name) == L"version.dll";
}

// The check below can see a load: every copy, loaded, leaves its marker.
TEST_F(PlantedModuleTest, ALoadedCopyLeavesItsMarker) {
    for (const wchar_t* name : planted_names) {
        ProcessOptions options;
        options.environment = {L"PLANTED_PATH=" + current_ + L"\\" + name};
        EXPECT_EQ(run_scenario("load_planted_copy", options).exit_code, 0u) << narrow(name);
        std::vector<std::wstring> expected;
        if (!wine_loads_its_own(name))
            expected.push_back(name + std::wstring(L".loaded"));
        EXPECT_EQ(markers(), expected) << narrow(name);
        DeleteFileW((current_ + L"\\" + name + L".loaded").c_str());
    }
}

struct PlantedRun {
    const wchar_t* exe;
    const wchar_t* arguments;
    // A planted copy loaded in place of the module would return 99, one in
    // place of dep.dll would make uses_dep.dll return 13.
    DWORD exit_code;
    std::string err_prefix;
};

void PrintTo(const PlantedRun& run, std::ostream* os) {
    *os << narrow(run.exe);
}

class PlantedRunTest : public PlantedModuleTest, public testing::WithParamInterface<PlantedRun> {};

TEST_P(PlantedRunTest, NoCopyInTheCurrentDirectoryIsLoaded) {
    const PlantedRun& run = GetParam();
    std::wstring exe = fixture(run.exe);
    ProcessOptions options;
    options.directory = current_;
    options.environment = {L"TMP=" + temp_, L"TEMP=" + temp_};
    ProcessResult result = run_process(exe, L"\"" + exe + L"\" " + run.arguments, options);
    EXPECT_EQ(result.exit_code, run.exit_code) << result.out << result.err;
    EXPECT_EQ(result.err.rfind(run.err_prefix, 0), 0u) << result.err;
    EXPECT_EQ(markers(), std::vector<std::wstring>{});
    EXPECT_EQ(list_directory(temp_), std::vector<std::wstring>{});
}

INSTANTIATE_TEST_SUITE_P(
    Launchers, PlantedRunTest,
    testing::Values(PlantedRun{L"probe.exe", L"exit 7", 7, ""},
                    PlantedRun{L"uses_dep.exe", L"", 42, ""},
                    // Its dependency lies nowhere but in the current directory.
                    PlantedRun{L"nodep.exe", L"", 2, "Error, load DLL. ([Error 126] "}),
    [](const testing::TestParamInfo<PlantedRun>& param_info) {
        std::string name = narrow(param_info.param.exe);
        return name.substr(0, name.find('.'));
    });

} // namespace
