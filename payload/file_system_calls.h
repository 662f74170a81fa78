// The file system calls of the extraction, through one table so that tests can
// observe them and inject failures that cannot be produced for real (a full
// disk). Product code calls file_system_calls.CreateFileW(...) and so on; the
// table holds the system's functions unless a test replaces an entry.
#pragma once

#include <windows.h>

struct FileSystemCalls {
    decltype(&::CreateDirectoryW) CreateDirectoryW;
    decltype(&::CreateFileW) CreateFileW;
    decltype(&::WriteFile) WriteFile;
    decltype(&::CloseHandle) CloseHandle;
};

extern FileSystemCalls file_system_calls;
