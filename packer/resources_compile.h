// Compiling a launcher's resources (manifest, icons, version) into a COFF
// object that is linked with the launcher.
#pragma once

#include "packer/pack_request.h"

#include <string>

// The resource files that come with onefile-pack, in lib/onefile/resources.
struct LauncherResources {
    std::string manifest_path; // launcher.manifest
    std::string icon_path;     // default.ico, the icon when none is given
};

// Finds the resource files below `library_directory` (find_launcher_libraries).
// @throws PackError when one is missing.
LauncherResources find_launcher_resources(const std::string& library_directory);

// The resource compiler: $ONEFILE_WINDRES when set and not empty (one
// program, by name or path, without arguments), else
// x86_64-w64-mingw32-windres.
std::string resource_compiler();

// Writes the resource script of `settings` (resource_script), a copy of the
// manifest at `manifest_path` and `icon` (the bytes of a checked .ico file)
// into `work_directory` and compiles them there into a COFF object.
// @return the object's path, in `work_directory`.
// @throws PackError when a file cannot be written or the resource compiler
//         cannot be started or does not succeed; the error's details hold
//         the compiler's output.
std::string compile_launcher_resources(const LauncherSettings& settings,
                                       const std::string& original_filename,
                                       const std::string& manifest_path, const std::string& icon,
                                       const std::string& work_directory);
