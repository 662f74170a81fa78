// For the Wine test harness only (scripts/run-tests.sh): keeps the Wine
// prefix's desktop up for the whole test run.
//
// Wine quirk: the prefix's desktop process (explorer.exe /desktop) is started
// by the first program that needs the desktop, keeps that program's standard
// error open, and ends about a second after its last other user has gone. A
// test's launcher, which has a window, would start it again and again, and
// ctest would wait for the end of that test's output as long as the desktop
// lives. This program starts the desktop with the harness's own null
// descriptors and stays one of its users until the server ends; it has no
// window of its own, so the end of a session leaves it alone.
//
//   wine_desktop_keeper.exe         uses the desktop and never returns
//   wine_desktop_keeper.exe --once  returns once the desktop is up
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
    GetDesktopWindow();
    if (argc > 1 && std::strcmp(argv[1], "--once") == 0)
        return 0;
    Sleep(INFINITE);
    return 0;
}
