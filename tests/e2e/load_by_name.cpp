// Loads the DLL named by argument 1 by its name alone, through the system's
// search as a program that sets nothing has it (its own folder first).
// Returns 0 when it loaded, 1 when not, 2 without an argument. Imports
// nothing but what every program has, so that it starts beside the markers.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return 2;
    return LoadLibraryW(argv[1]) != nullptr ? 0 : 1;
}
