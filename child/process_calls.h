// The process calls of the child's lifecycle, through one table so that tests
// can make them fail where that cannot be produced for real (a child that
// cannot be created, an exit code that cannot be read). The table holds the
// system's functions unless a test replaces an entry.
#pragma once

#include <windows.h>

struct ProcessCalls {
    decltype(&::CreateProcessW) CreateProcessW;
    decltype(&::GetExitCodeProcess) GetExitCodeProcess;
};

extern ProcessCalls process_calls;
