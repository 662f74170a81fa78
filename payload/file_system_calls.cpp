/*
 * Fills the table with the system's own functions, in member order.
 */
#include "payload/file_system_calls.h"

FileSystemCalls file_system_calls = {
    ::CreateDirectoryW,
    ::CreateFileW,
    ::WriteFile,
    ::CloseHandle,
};
