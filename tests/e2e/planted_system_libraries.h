// Copies of marker.dll (marker_library.cpp) named like system libraries,
// for the tests of launchers that lie in a folder where anyone may drop
// files: the names, and what makes Wine look for them as Windows does.
//
// Wine quirk: Wine loads its own build of a system library whatever lies
// beside a program. Load order overrides "native,builtin" for those names,
// set for the launcher's file name alone (the prefix's
// HKCU\Software\Wine\AppDefaults\<name>\DllOverrides, which every process of
// that name reads at its start), make it prefer a DLL that the search finds,
// as Windows does for every DLL that is no Known DLL, so that the search
// itself shows.
#pragma once

#include "tests/support/links.h"
#include "tests/support/process.h"
#include "tests/support/utf8_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

// The launcher's delay-loaded libraries, what they import, and what system
// libraries load on demand for a process, its files, its security and its
// windows. Not the process's own first libraries (ntdll, kernel32,
// kernelbase, msvcrt), which are loaded before any of the launcher's code.
inline const wchar_t* const system_names[] = {
    L"shell32",  L"advapi32",      L"user32",      L"gdi32",         L"comctl32", L"uxtheme",
    L"dwmapi",   L"version",       L"cryptbase",   L"profapi",       L"shlwapi",  L"ole32",
    L"oleaut32", L"combase",       L"rpcrt4",      L"sechost",       L"imm32",    L"msctf",
    L"setupapi", L"cfgmgr32",      L"shcore",      L"bcrypt",        L"crypt32",  L"wintrust",
    L"userenv",  L"sspicli",       L"powrprof",    L"propsys",       L"oleacc",   L"winmm",
    L"msimg32",  L"comdlg32",      L"win32u",      L"gdiplus",       L"usp10",    L"ntmarta",
    L"winsta",   L"wtsapi32",      L"dbghelp",     L"urlmon",        L"netapi32", L"mpr",
    L"apphelp",  L"clbcatq",       L"iertutil",    L"msacm32",       L"winspool", L"ws2_32",
    L"iphlpapi", L"dnsapi",        L"secur32",     L"wldap32",       L"psapi",    L"dwrite",
    L"d2d1",     L"windowscodecs", L"textshaping", L"coremessaging", L"wintypes", L"kernel.appcore",
};

// Wine quirk: Wine's own system libraries load what they delay-load (and
// what that imports) through the program's folder even in a process whose
// search SetDefaultDllDirectories restricted to the system folder (Windows
// applies that search to them too): shell32's folder lookup loads ole32,
// combase and rpcrt4 that way, user32's window imm32. Under Wine these names
// are not planted: a copy would be loaded by Wine's code, not the launcher's.
inline const wchar_t* const wine_delay_loaded_names[] = {L"ole32", L"combase", L"rpcrt4", L"imm32"};

inline bool planted(const wchar_t* name) {
    if (!running_on_wine())
        return true;
    for (const wchar_t* skipped : wine_delay_loaded_names) {
        if (std::wstring(skipped) == name)
            return false;
    }
    return true;
}

// The launchers run under file names of their own, which no other test
// starts, so that the overrides reach no other process.
inline const wchar_t launcher_prefix[] = L"downloaded_";

inline std::wstring overrides_key(const std::wstring& file_name) {
    return L"Software\\Wine\\AppDefaults\\" + file_name + L"\\DllOverrides";
}

// Sets (or, with `set` false, removes) the overrides for `file_name`.
inline void override_load_order(const std::wstring& file_name, bool set) {
    if (!set) {
        RegDeleteKeyW(HKEY_CURRENT_USER, overrides_key(file_name).c_str());
        return;
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, overrides_key(file_name).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t order[] = L"native,builtin";
    for (const wchar_t* name : system_names) {
        if (planted(name))
            RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(order),
                           sizeof order);
    }
    RegCloseKey(key);
}

// Copies `marker` into `folder` under each planted name (with ".dll").
inline void plant_system_libraries(const std::wstring& marker, const std::wstring& folder) {
    for (const wchar_t* name : system_names) {
        if (!planted(name))
            continue;
        ASSERT_TRUE(CopyFileW(marker.c_str(), (folder + L"\\" + name + L".dll").c_str(), FALSE))
            << narrow(name);
    }
}
