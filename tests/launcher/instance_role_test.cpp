#include "child/instance_role.h"

#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <psapi.h>

#include <string>

namespace {

// The size covers the longest value Windows allows, 32767 characters and the zero. A length of 0
// is shown as absent, so an empty value looks the same as a missing one.
std::wstring variable(const wchar_t* name) {
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length == 0 ? L"<absent>" : std::wstring(value, length);
}

// Sets the hand-over variables for one test and puts the old state back.
class HandOverTest : public testing::Test {
  protected:
    void SetUp() override {
        for (const wchar_t* name : names_) {
            wchar_t value[32768];
            DWORD length = GetEnvironmentVariableW(name, value, 32768);
            // An empty string stands for a variable to be removed again in TearDown. The order of
            // saved_ follows names_, which lets TearDown pair them by index.
            saved_.push_back(length == 0 ? std::wstring() : std::wstring(value, length));
            // Without this, values inherited from whoever started the tests could decide the role.
            SetEnvironmentVariableW(name, nullptr);
        }
    }
    void TearDown() override {
        for (size_t i = 0; i < names_.size(); ++i)
            SetEnvironmentVariableW(names_[i], saved_[i].empty() ? nullptr : saved_[i].c_str());
    }
    std::vector<const wchar_t*> names_ = {L"MORVEL_ONEFILE_PARENT",    L"MORVEL_ONEFILE_START",
                                          L"MORVEL_ONEFILE_TIME_US",   L"MORVEL_ONEFILE_RANDOM",
                                          L"MORVEL_ONEFILE_DIRECTORY", L"MORVEL_ORIGINAL_ARGV0"};
    std::vector<std::wstring> saved_;
};

TEST_F(HandOverTest, ParentRoleUnlessTheVariableNamesThisExecutable) {
    EXPECT_FALSE(decide_instance_role());
    // One more than the largest signed 32-bit number, 2147483647. The string is held outside the
    // loop because the list keeps only a pointer to its characters.
    std::wstring beyond_range = L"2147483648";
    for (const wchar_t* value :
         {L"", L"12ab", L"0x10", L"abc", L" ", beyond_range.c_str(), L"0", L"-5", L"4294967295"}) {
        SetEnvironmentVariableW(L"MORVEL_ONEFILE_PARENT", value);
        EXPECT_FALSE(decide_instance_role()) << narrow(value);
    }
}

TEST_F(HandOverTest, ProcessOfThisExecutableGivesTheChildRole) {
    // This process runs this very file, so naming it makes a child; leading
    // white space and a plus sign pass the number test.
    std::wstring own = std::to_wstring(GetCurrentProcessId());
    // The test process can stand in for its own parent, because the decision compares executable
    // files and not process ids.
    for (std::wstring value : {own, L"  " + own, L"+" + own}) {
        SetEnvironmentVariableW(L"MORVEL_ONEFILE_PARENT", value.c_str());
        EXPECT_TRUE(decide_instance_role()) << narrow(value);
    }
    // White space is accepted in front of the number only: a character after the last digit makes
    // the value invalid.
    SetEnvironmentVariableW(L"MORVEL_ONEFILE_PARENT", (own + L" ").c_str());
    EXPECT_FALSE(decide_instance_role());
}

TEST_F(HandOverTest, ProcessOfAnotherExecutableGivesTheParentRole) {
    // cmd.exe waits for a line on a pipe that this test holds open.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE input_read = nullptr, input_write = nullptr;
    ASSERT_TRUE(CreatePipe(&input_read, &input_write, &inheritable, 0));
    // The child must not inherit the write end. If it held a copy, closing ours would not end its
    // input, and it would go on waiting.
    SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_read;
    PROCESS_INFORMATION process = {};
    wchar_t line[] = L"cmd.exe /c set /p line=";
    // Handle inheritance has to be on for the child to receive the read end as its standard input.
    ASSERT_TRUE(CreateProcessW(nullptr, line, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &process));
    CloseHandle(input_read);
    // The premise: the process runs and its module path can be read.
    wchar_t module[2048] = {};
    // A process just created may not have its module list yet, so the query is repeated for up to
    // 100 times 50 ms, five seconds.
    for (int i = 0;
         i < 100 && K32GetModuleFileNameExW(process.hProcess, nullptr, module, 2048) == 0; ++i)
        Sleep(50);
    ASSERT_NE(module[0], 0);
    // A wait of zero milliseconds only asks for the state: a timeout means that the process is
    // still running.
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // The number is valid and its process is alive, so only the different executable can be the
    // reason for the parent role.
    SetEnvironmentVariableW(L"MORVEL_ONEFILE_PARENT", std::to_wstring(process.dwProcessId).c_str());
    EXPECT_FALSE(decide_instance_role());
    // This closes the last write end. cmd.exe sees the end of its input and exits, so the wait
    // below is normally short.
    CloseHandle(input_write);
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// The old parent id is replaced, not kept: 1234 stands for a value inherited from an outer
// launcher. The other three must vanish, or a child would take over values of an earlier run.
TEST_F(HandOverTest, PreparingRemovesPerRunValuesAndNamesThisProcess) {
    SetEnvironmentVariableW(L"MORVEL_ONEFILE_PARENT", L"1234");
    SetEnvironmentVariableW(L"MORVEL_ONEFILE_START", L"1");
    SetEnvironmentVariableW(L"MORVEL_ONEFILE_TIME_US", L"000001");
    SetEnvironmentVariableW(L"MORVEL_ONEFILE_RANDOM", L"AAAAAAAAAAA");
    prepare_hand_over_variables();
    EXPECT_EQ(variable(L"MORVEL_ONEFILE_PARENT"), std::to_wstring(GetCurrentProcessId()));
    EXPECT_EQ(variable(L"MORVEL_ONEFILE_START"), L"<absent>");
    EXPECT_EQ(variable(L"MORVEL_ONEFILE_TIME_US"), L"<absent>");
    EXPECT_EQ(variable(L"MORVEL_ONEFILE_RANDOM"), L"<absent>");
}

TEST_F(HandOverTest, PublishingGivesTheDirectoryAndArgumentZero) {
    publish_launch_variables(L"tool \u00e9");
    EXPECT_EQ(variable(L"MORVEL_ONEFILE_DIRECTORY"), test_executable_directory());
    EXPECT_EQ(variable(L"MORVEL_ORIGINAL_ARGV0"), L"tool \u00e9");
}

} // namespace
