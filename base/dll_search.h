// Where the launcher's own libraries come from. A launcher usually lies in a
// folder that others can write to (the Downloads folder), so no DLL that the
// launcher itself causes to load is looked for beside it:
//
// - the delay-loaded libraries (shell32, user32, gdi32, comctl32, advapi32)
//   are loaded by the delay-load helper's hook from the system folder only,
//   and with them what they import;
// - a process that runs no application code (the per-run parent) restricts
//   its whole DLL search to the system folder, so that what those libraries
//   load on demand later comes from there too;
// - a process where the application runs (the child instance, cache mode)
//   keeps the system's search for the application's own loads;
// - the libraries that the progress window's libraries load on demand are
//   loaded from the system folder before the window is made, so that their
//   loads by name find them loaded.
#pragma once

// Takes the current directory out of the DLL search; first thing in every
// launcher process.
void remove_current_directory_from_dll_search();

// Restricts every later DLL search of this process to the system folder. For
// a process that runs no application code, before it loads any library.
void restrict_dll_search_to_system_folder();

// Loads the libraries that the window functions load on demand (the theme,
// the desktop window manager, the input methods, the alpha blending...) from
// the system folder, so that the window's libraries find them loaded. Best
// effort: a library that the system folder lacks is left out. For a window's
// thread, before its first window function.
void load_window_libraries_from_system_folder();
