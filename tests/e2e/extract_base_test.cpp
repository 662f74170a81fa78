// The run-time extraction base: MORVEL_ONEFILE_EXTRACT_BASE moves a per-run
// launcher's target directory and a cache mode launcher's cache below the
// folder that it names, made as privately as under the temporary folder; a
// value that names no usable folder ends the launcher before anything is
// made; and a load or start that a policy forbids says which variable helps.
#include "base/bounded_text.h"
#include "base/error_reporting.h"
#include "base/run_state.h"
#include "child/application_entry.h"
#include "child/module_calls.h"
#include "tests/e2e/probe_dump.h"
#include "tests/support/links.h"
#include "tests/support/process.h"
#include "tests/support/scenario.h"
#include "tests/support/utf8_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <map>
#include <string>
#include <vector>

namespace {

std::wstring fixture(const wchar_t* name) {
    return test_executable_directory() + L"\\" + name;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return "?";
    std::string result = narrow(text);
    LocalFree(text);
    return result;
}

std::string current_user() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return "";
    alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    BOOL got = GetTokenInformation(token, TokenUser, user, sizeof user, &size);
    CloseHandle(token);
    return got ? sid_text(reinterpret_cast<TOKEN_USER*>(user)->User.Sid) : "";
}

// Whether `directory`'s DACL is the launcher's private one: protected from
// what its folder passes on, full access for the current user, nothing for
// everyone.
testing::AssertionResult is_private(const std::wstring& directory) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    DWORD error =
        GetNamedSecurityInfoW(directory.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        return testing::AssertionFailure() << "no DACL read: " << error;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    bool user_has_all = false;
    bool everyone = false;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            continue;
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        std::string sid = sid_text(&ace->SidStart);
        user_has_all |= sid == current_user() && ace->Mask == FILE_ALL_ACCESS;
        everyone |= sid == "S-1-1-0";
    }
    LocalFree(descriptor);
    // Wine quirk: Wine keeps no DACL control flags, so a protected DACL reads
    // as unprotected there.
    bool is_protected = (control & SE_DACL_PROTECTED) != 0 || running_on_wine();
    if (!is_protected || !user_has_all || everyone)
        return testing::AssertionFailure()
               << narrow(directory) << ": protected " << ((control & SE_DACL_PROTECTED) != 0)
               << ", user " << user_has_all << ", everyone " << everyone;
    return testing::AssertionSuccess();
}

class ExtractBaseTest : public testing::Test {
  protected:
    void TearDown() override {
        for (const std::wstring& directory : {base_, temp_})
            remove_tree(directory);
    }

    ProcessResult run(const wchar_t* exe, const std::wstring& arguments, const std::wstring& base,
                      const ProcessOptions& more = {}) {
        std::wstring path = fixture(exe);
        ProcessOptions options = more;
        options.environment = {L"TMP=" + temp_, L"TEMP=" + temp_, L"LOCALAPPDATA=" + temp_,
                               L"MORVEL_ONEFILE_EXTRACT_BASE=" + base};
        options.limit_ms = 120000;
        return run_process(path, L"\"" + path + L"\" " + arguments, options);
    }

    std::wstring base_ = make_scratch_directory(L"extract_base");
    std::wstring temp_ = make_scratch_directory(L"extract_base_temp");
};

// Per run: the target directory lies below the base, is private while the
// application runs and gone afterwards; the temporary folder is not used.
// The variable stays for the application as it was set.
TEST_F(ExtractBaseTest, PerRunDirectoryLiesBelowTheBase) {
    std::wstring held = temp_ + L"\\held";
    std::wstring go = temp_ + L"\\go";
    ProcessOptions options;
    std::vector<std::wstring> during;
    bool was_private = false;
    options.while_running = [&](HANDLE) {
        for (int i = 0; i < 600 && !exists(held); ++i)
            Sleep(100);
        during = list_directory(base_);
        if (during.size() == 1)
            was_private = is_private(base_ + L"\\" + during[0]);
        write_file(go, "");
    };
    ProcessResult result =
        run(L"probe.exe", L"hold \"" + held + L"\" \"" + go + L"\"", base_, options);
    EXPECT_EQ(result.exit_code, 77u) << result.err;
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].rfind(L"onefile_", 0), 0u) << narrow(during[0]);
    EXPECT_TRUE(was_private);
    EXPECT_EQ(list_directory(base_), std::vector<std::wstring>{});
    EXPECT_EQ(list_directory(temp_), (std::vector<std::wstring>{L"go", L"held"}));

    ProcessResult dump = run(L"probe.exe", L"env MORVEL_ONEFILE_EXTRACT_BASE", base_);
    EXPECT_EQ(parse_dump(dump.out)["MORVEL_ONEFILE_EXTRACT_BASE"], narrow(base_)) << dump.out;
}

// A launcher that the application starts again extracts below the same
// folder, into a directory of its own.
TEST_F(ExtractBaseTest, ALauncherStartedByTheApplicationUsesTheBaseToo) {
    ProcessResult result = run(L"probe.exe", L"spawn dump", base_ + L"\\");
    ASSERT_EQ(result.exit_code, 0u) << result.err;
    std::string module = parse_dump(result.out)["module"];
    EXPECT_EQ(module.rfind(narrow(base_) + "\\onefile_", 0), 0u) << module;
    EXPECT_EQ(list_directory(base_), std::vector<std::wstring>{});
    EXPECT_EQ(list_directory(temp_), std::vector<std::wstring>{});
}

// Cache mode: {CACHE_DIR} (the default template) and {TEMP} both give way to
// the base; the cache there is private, and a warm start runs from it.
TEST_F(ExtractBaseTest, CacheLiesBelowTheBase) {
    struct Case {
        const wchar_t* exe;
        std::wstring product_folder;
    };
    for (const Case& c :
         {Case{L"cache_default.exe", base_ + L"\\onefile\\onefile-test-default-template"},
          Case{L"cache_probe.exe", base_ + L"\\cache\\Probe"}}) {
        for (int start = 0; start < 2; ++start) {
            ProcessResult result = run(c.exe, L"dump", base_);
            ASSERT_EQ(result.exit_code, 0u) << narrow(c.exe) << result.err;
            std::string module = parse_dump(result.out)["module"];
            EXPECT_EQ(module.rfind(narrow(c.product_folder) + "\\", 0), 0u) << module;
        }
        std::vector<std::wstring> builds = list_directory(c.product_folder);
        ASSERT_EQ(builds.size(), 1u) << narrow(c.exe);
        EXPECT_TRUE(is_private(c.product_folder + L"\\" + builds[0]));
    }
    EXPECT_EQ(list_directory(temp_), std::vector<std::wstring>{});
}

// A value that is not absolute, names no folder, or names a link: one line
// naming the variable and the value, exit code 2, nothing made anywhere.
TEST_F(ExtractBaseTest, RefusesAValueThatNamesNoUsableFolder) {
    std::wstring file = temp_ + L"\\file.txt";
    ASSERT_TRUE(write_file(file, "x"));
    std::wstring target = temp_ + L"\\target";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    std::wstring link = base_ + L"\\link";
    ASSERT_TRUE(make_directory_link(link, target));
    struct Case {
        std::wstring value;
        std::string reason;
    };
    const Case cases[] = {
        {L"relative\\folder", "is not an absolute path"},
        {L"C:drive-relative", "is not an absolute path"},
        {L"\\rooted", "is not an absolute path"},
        {base_ + L"\\missing", "names no folder"},
        {file, "names no folder"},
        {link, "names a link, not a folder"},
    };
    for (const wchar_t* exe : {L"probe.exe", L"program.exe", L"cache_probe.exe"}) {
        for (const Case& c : cases) {
            ProcessResult result = run(exe, L"exit 0", c.value);
            EXPECT_EQ(result.exit_code, 2u) << narrow(exe) << " " << narrow(c.value);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "Error, MORVEL_ONEFILE_EXTRACT_BASE '" + narrow(c.value) + "' " +
                                      c.reason + ".\r\n");
            EXPECT_EQ(list_directory(base_), std::vector<std::wstring>{L"link"});
            EXPECT_EQ(list_directory(temp_), (std::vector<std::wstring>{L"file.txt", L"target"}));
            EXPECT_EQ(list_directory(target), std::vector<std::wstring>{});
        }
    }
    RemoveDirectoryW(link.c_str());
}

// A policy's refusal, injected where the module is loaded.
DWORD injected_code;

HMODULE WINAPI refuse_load(const wchar_t*, HANDLE, DWORD) {
    SetLastError(injected_code);
    return nullptr;
}

int refuse_module_load(DWORD code) {
    injected_code = code;
    module_calls.LoadLibraryExW = refuse_load;
    copy_text(target_directory_path, target_directory_capacity, L"C:\\Allowed\\onefile_1_2_x");
    copy_text(application_module_path, application_module_path_capacity,
              L"C:\\Allowed\\onefile_1_2_x\\app.dll");
    enter_application_module();
    return 0;
}

ONEFILE_SCENARIO(module_refused_by_policy) {
    return refuse_module_load(ERROR_ACCESS_DISABLED_BY_POLICY);
}
ONEFILE_SCENARIO(module_refused_by_safer_rule) {
    return refuse_module_load(786);
}
ONEFILE_SCENARIO(module_refused_by_integrity_policy) {
    return refuse_module_load(4551);
}
ONEFILE_SCENARIO(module_refused_by_integrity_block) {
    return refuse_module_load(4580);
}
ONEFILE_SCENARIO(module_not_found) {
    return refuse_module_load(ERROR_MOD_NOT_FOUND);
}
ONEFILE_SCENARIO(program_refused_by_policy) {
    fatal_program_launch_error(L"C:\\Allowed\\onefile_1_2_x\\bin\\app.exe",
                               ERROR_ACCESS_DISABLED_BY_POLICY);
}
ONEFILE_SCENARIO(program_not_found) {
    fatal_program_launch_error(L"C:\\Allowed\\onefile_1_2_x\\bin\\app.exe", ERROR_FILE_NOT_FOUND);
}

std::string hint(const std::string& folder) {
    return "; programs may not run from '" + folder +
           "'; set MORVEL_ONEFILE_EXTRACT_BASE to a folder where they may";
}

struct RefusalCase {
    const char* scenario;
    DWORD code;
    std::string message;
    std::string more;
};

TEST(PolicyRefusalTest, TheLineNamesTheFolderAndTheVariable) {
    const std::string folder = "C:\\Allowed\\onefile_1_2_x";
    const RefusalCase cases[] = {
        {"module_refused_by_policy", 1260, "Error, load DLL.", hint(folder)},
        {"module_refused_by_safer_rule", 786, "Error, load DLL.", hint(folder)},
        {"module_refused_by_integrity_policy", 4551, "Error, load DLL.", hint(folder)},
        {"module_refused_by_integrity_block", 4580, "Error, load DLL.", hint(folder)},
        {"module_not_found", 126, "Error, load DLL.", ""},
        {"program_refused_by_policy", 1260,
         "Error, couldn't launch program '" + folder + "\\bin\\app.exe'", hint(folder + "\\bin")},
        {"program_not_found", 2, "Error, couldn't launch program '" + folder + "\\bin\\app.exe'",
         ""},
    };
    for (const RefusalCase& c : cases) {
        ProcessResult result = run_scenario(c.scenario);
        EXPECT_EQ(result.exit_code, 2u) << c.scenario;
        EXPECT_EQ(result.out, "") << c.scenario;
        std::string text = system_text(c.code);
        EXPECT_EQ(result.err, c.message + " ([Error " + std::to_string(c.code) + "] " +
                                  (text.empty() ? "unknown error" : text) + ")" + c.more + "\r\n")
            << c.scenario;
    }
}

} // namespace
