#include "tests/support/small_volume.h"

#include <windows.h>

uint64_t free_bytes(const std::wstring& directory) {
    ULARGE_INTEGER available = {};
    if (!GetDiskFreeSpaceExW((directory + L"\\").c_str(), &available, nullptr, nullptr))
        return 0;
    return available.QuadPart;
}

bool write_filler(const std::wstring& path, uint64_t bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::string block(1 << 20, 'f');
    for (uint64_t left = bytes; left > 0;) {
        DWORD piece = static_cast<DWORD>(left < block.size() ? left : block.size());
        DWORD written = 0;
        if (!WriteFile(file, block.data(), piece, &written, nullptr) || written == 0)
            break;
        left -= written;
    }
    CloseHandle(file);
    return true;
}
