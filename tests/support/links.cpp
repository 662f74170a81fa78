#include "tests/support/links.h"

#include <windows.h>

#include <aclapi.h>
#include <winioctl.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// The layout of a mount point's reparse data (REPARSE_DATA_BUFFER).
struct MountPointHeader {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset, substitute_length, print_offset, print_length;
};

bool make_junction(const std::wstring& link, const std::wstring& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    HANDLE directory =
        CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) {
        RemoveDirectoryW(link.c_str());
        return false;
    }
    std::wstring substitute = L"\\??\\" + target;
    size_t substitute_bytes = substitute.size() * sizeof(wchar_t);
    size_t print_bytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> data(sizeof(MountPointHeader) + substitute_bytes + print_bytes + 4);
    MountPointHeader header = {};
    header.tag = IO_REPARSE_TAG_MOUNT_POINT;
    header.data_length = static_cast<WORD>(data.size() - 8);
    header.substitute_length = static_cast<WORD>(substitute_bytes);
    header.print_offset = static_cast<WORD>(substitute_bytes + 2);
    header.print_length = static_cast<WORD>(print_bytes);
    std::memcpy(data.data(), &header, sizeof header);
    std::memcpy(data.data() + sizeof header, substitute.c_str(), substitute_bytes);
    std::memcpy(data.data() + sizeof header + substitute_bytes + 2, target.c_str(), print_bytes);
    DWORD returned = 0;
    BOOL made = DeviceIoControl(directory, FSCTL_SET_REPARSE_POINT, data.data(),
                                static_cast<DWORD>(data.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(directory);
    if (!made)
        RemoveDirectoryW(link.c_str());
    return made != FALSE;
}

// Wine quirk: Wine 8 makes no reparse point (FSCTL_SET_REPARSE_POINT is not
// supported, CreateSymbolicLinkW does nothing and reports success). Its links
// are the host's symbolic links, which it shows as directories with
// FILE_ATTRIBUTE_REPARSE_POINT (0x410), or as plain files when they point at
// a file. Such a link is made by the host's ln, which Wine starts like any
// program (the handle it gives for it does not tell the program's end).
// The host's name of `path` ("" when Wine cannot tell it).
std::string host_name(const std::wstring& path) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unix_name != nullptr ? unix_name(path.c_str()) : nullptr;
    if (name == nullptr)
        return "";
    std::string result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Starts the host's program `line` and waits until `done` holds (at most 30 s):
// the handle of a host program does not tell its end.
bool run_host_command(const std::string& line, const std::function<bool()>& done) {
    std::wstring command(line.begin(), line.end());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int i = 0; i < 3000; ++i) {
        if (done())
            return true;
        Sleep(10);
    }
    return false;
}

bool make_host_link(const std::wstring& link, const std::wstring& target) {
    std::string unix_target = host_name(target);
    // The link does not exist yet: its directory's name, then its own.
    size_t separator = link.find_last_of(L'\\');
    std::string unix_directory = host_name(link.substr(0, separator));
    if (unix_target.empty() || unix_directory.empty())
        return false;
    std::wstring name = link.substr(separator + 1);
    std::string line = std::string("/bin/ln -s \"") + unix_target + "\" \"" + unix_directory + "/" +
                       std::string(name.begin(), name.end()) + "\"";
    return run_host_command(
        line, [&link] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

// Whether the DACL of `path` grants Everyone the right to add files.
bool everyone_may_add_files(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool may = false;
    alignas(SID) unsigned char everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof everyone;
    CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size);
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (GetAce(dacl, i, &entry) &&
            static_cast<ACE_HEADER*>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            may = may ||
                  ((allowed->Mask & FILE_ADD_FILE) != 0 && EqualSid(&allowed->SidStart, everyone));
        }
    }
    LocalFree(descriptor);
    return may;
}

} // namespace

bool running_on_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

bool make_directory_link(const std::wstring& link, const std::wstring& target) {
    return running_on_wine() ? make_host_link(link, target) : make_junction(link, target);
}

// Wine quirk: Wine 8 keeps no security descriptor for a file; it reads a DACL
// back from the Unix mode bits, and the umask takes the others' write bit off
// a DACL given at creation. Everyone's write access is then the others' write
// bit, set by the host's chmod.
bool let_everyone_change(const std::wstring& directory) {
    if (running_on_wine())
        return run_host_command("/bin/chmod o+w \"" + host_name(directory) + "\"",
                                [&directory] { return everyone_may_add_files(directory); });
    EXPLICIT_ACCESSW access = {};
    access.grfAccessPermissions = FILE_ALL_ACCESS;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    access.Trustee.ptstrName = const_cast<wchar_t*>(L"EVERYONE");
    PACL dacl = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &dacl) != ERROR_SUCCESS)
        return false;
    DWORD set = SetNamedSecurityInfoW(const_cast<wchar_t*>(directory.c_str()), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
    LocalFree(dacl);
    return set == ERROR_SUCCESS && everyone_may_add_files(directory);
}

bool make_file_link(const std::wstring& link, const std::wstring& target) {
    if (running_on_wine())
        return make_host_link(link, target);
    return CreateSymbolicLinkW(link.c_str(), target.c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != FALSE;
}
