// The load of the application module, through a table so that tests can make
// it fail in ways that cannot be produced for real (a policy that forbids
// the load). The table holds the system's function unless a test replaces it.
#pragma once

#include <windows.h>

struct ModuleCalls {
    decltype(&::LoadLibraryExW) LoadLibraryExW;
};

extern ModuleCalls module_calls;
