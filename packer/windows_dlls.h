// The DLLs that are part of Windows: an import of one of them needs no file
// in the payload. The list of the system directory's DLLs is data of the
// repository (packer/windows_system_dlls.txt, which names its source),
// embedded in onefile-pack when it is built.
#pragma once

#include <string_view>

// Whether the loader finds the DLL `name` (as an import table stores it) in
// Windows itself: an API set ("api-ms-win-" or "ext-ms-" first) or a DLL of
// the system directory. Names are compared without regard to ASCII case.
bool is_windows_dll(std::string_view name);

// The text of packer/windows_system_dlls.txt.
std::string_view embedded_windows_system_dlls();
