// No DLL that a launcher causes to load comes from the launcher's folder: a
// launcher started from a folder where anyone may drop files (the Downloads
// folder) runs as usual beside copies of marker.dll named like the system
// libraries that it and those libraries load, and loads none of them. (The
// progress window's case: progress_window_test.cpp.)
#include "tests/e2e/planted_system_libraries.h"
#include "tests/support/links.h"
#include "tests/support/process.h"
#include "tests/support/utf8_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring fixture(const wchar_t* name) {
    return test_executable_directory() + L"\\" + name;
}

// A launcher copied into a folder of its own beside the markers, with a
// temporary folder and a folder for the markers' records.
class PlantedSystemLibraryTest : public testing::Test {
  protected:
    void SetUp() override { plant_system_libraries(fixture(L"marker.dll"), folder_); }
    void TearDown() override {
        for (const std::wstring& file_name : overridden_)
            override_load_order(file_name, false);
        for (const std::wstring& directory : {folder_, temp_, records_})
            remove_tree(directory);
    }

    // Runs the launcher `exe` from the folder with `arguments`, started from
    // another current directory.
    ProcessResult run(const wchar_t* exe, const std::wstring& arguments,
                      std::vector<std::wstring> environment = {}) {
        std::wstring file_name = launcher_prefix + std::wstring(exe);
        std::wstring copy = folder_ + L"\\" + file_name;
        if (GetFileAttributesW(copy.c_str()) == INVALID_FILE_ATTRIBUTES) {
            EXPECT_TRUE(CopyFileW(fixture(exe).c_str(), copy.c_str(), FALSE)) << narrow(exe);
            if (running_on_wine()) {
                override_load_order(file_name, true);
                overridden_.push_back(file_name);
            }
        }
        ProcessOptions options;
        options.directory = temp_;
        options.environment = {L"TMP=" + temp_, L"TEMP=" + temp_,
                               L"ONEFILE_MARKER_DIR=" + records_};
        for (const std::wstring& setting : environment)
            options.environment.push_back(setting);
        options.limit_ms = 120000;
        return run_process(copy, L"\"" + copy + L"\" " + arguments, options);
    }

    // The markers that were loaded.
    std::vector<std::wstring> loaded() { return list_directory(records_); }

    std::vector<std::wstring> overridden_;
    std::wstring folder_ = make_scratch_directory(L"dll_search_downloads");
    std::wstring temp_ = make_scratch_directory(L"dll_search_temp");
    std::wstring records_ = make_scratch_directory(L"dll_search_records");
};

// The check can see a load: a program beside the markers that loads
// libraries that are no Known DLLs by name through the ordinary search gets
// the markers, which record themselves and fail the load.
TEST_F(PlantedSystemLibraryTest, AProgramThatSearchesItsFolderLoadsThem) {
    for (const wchar_t* name : {L"uxtheme.dll", L"dwmapi.dll", L"version.dll"}) {
        ProcessResult result = run(L"load_by_name.exe", name);
        EXPECT_EQ(result.exit_code, 1u) << narrow(name);
    }
    EXPECT_EQ(loaded(), (std::vector<std::wstring>{L"dwmapi.dll.loaded", L"uxtheme.dll.loaded",
                                                   L"version.dll.loaded"}));
}

struct PlantedRun {
    const char* label;
    const wchar_t* exe;
    const wchar_t* arguments;
    DWORD exit_code;
};

class PlantedSystemLibraryRunTest : public PlantedSystemLibraryTest,
                                    public testing::WithParamInterface<PlantedRun> {};

// Per run the parent makes its private directory (advapi32), removes it
// (shell32) and keeps its session end window (user32); a cache mode
// launcher's first start makes its directory, the warm start reads it.
TEST_P(PlantedSystemLibraryRunTest, LoadsNoneOfThem) {
    const PlantedRun& planted = GetParam();
    ProcessResult result = run(planted.exe, planted.arguments);
    EXPECT_EQ(result.exit_code, planted.exit_code) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(loaded(), std::vector<std::wstring>{});
    if (std::wstring(planted.exe).rfind(L"cache", 0) == 0) {
        ProcessResult warm = run(planted.exe, planted.arguments);
        EXPECT_EQ(warm.exit_code, planted.exit_code) << warm.out << warm.err;
        EXPECT_EQ(loaded(), std::vector<std::wstring>{});
    } else {
        EXPECT_EQ(list_directory(temp_), std::vector<std::wstring>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Launchers, PlantedSystemLibraryRunTest,
                         testing::Values(PlantedRun{"Module", L"probe.exe", L"exit 7", 7},
                                         PlantedRun{"Program", L"program.exe", L"exit 9", 9},
                                         PlantedRun{"CacheMode", L"cache_probe.exe", L"exit 5", 5}),
                         [](const testing::TestParamInfo<PlantedRun>& param_info) {
                             return std::string(param_info.param.label);
                         });

} // namespace
