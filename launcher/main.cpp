// The launcher's entry: a GUI-subsystem program entered at wWinMain.
#include "launcher/run_launcher.h"

#include <windows.h>

#include <cstdlib>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return run_launcher(__argc, __wargv);
}
