/* The entry point of an application module packed by onefile-pack.
 *
 * A module is an x86-64 Windows DLL that exports run_code. The launcher
 * unpacks the payload into a fresh directory, loads the module from there in
 * a child instance of itself and calls run_code once on its main thread;
 * what run_code returns becomes the launcher's exit code. The other packed
 * files lie beside the module (see module_path); the directory is deleted
 * when the run ends.
 *
 * Environment variables the application may read:
 *   MORVEL_ONEFILE_DIRECTORY  the directory of the launcher's .exe file,
 *                             without a final backslash (C: for C:\app.exe)
 *   MORVEL_ORIGINAL_ARGV0     argument 0 as the user's command line gave it
 *                             (argv[0] below is the launcher's full path)
 * The launcher's other MORVEL_ONEFILE_* variables are gone before run_code
 * is called, so the application may start the launcher's .exe again (a
 * restart after an update, say): that is a new run with a directory of its
 * own, which outlives this one.
 */
#ifndef ONEFILE_RUN_CODE_H
#define ONEFILE_RUN_CODE_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* argc, argv: argv[0] is the launcher's own path, then come the arguments
 * the launcher was started with, exactly, empty arguments included in their
 * places; module_path: the full path from which this module was loaded.
 * Exported under its plain name, with the platform's C calling convention
 * (on x86-64 Windows there is only one). */
__declspec(dllexport) int __cdecl run_code(int argc, wchar_t** argv, const wchar_t* module_path);

#ifdef __cplusplus
}
#endif

#endif
