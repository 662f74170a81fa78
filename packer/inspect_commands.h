// The packer's inspection commands: --list and --extract. Neither runs
// anything from the launcher.
#pragma once

#include <string>

// The text that --list prints for the launcher at `exe_path`: one line per
// build setting ("company name: Acme"), for a launcher packed with --exe the
// program that it runs ("program: bin\app.exe"), the window of the payload's frame
// ("window: 8388608 bytes (2^23)"), a count line, then one line per payload
// entry in payload order: the size, two spaces and the name as UTF-8 (with
// "\" between components, control characters as \xNN), and for a DLL that
// the import check took from a --dll-dir directory "  (from --dll-dir 'DIR')".
// The whole payload is read and checked before anything is returned.
// @throws PackError when the file cannot be read or is not a sound launcher.
std::string list_launcher(const std::string& exe_path);

// Writes the payload entries of the launcher at `exe_path` below `directory`
// (created if missing), "\" in names becoming "/". The whole payload is read
// and checked first: a damaged payload, or a name that would leave the
// directory (absolute, a drive, "..", an empty component) or that Windows
// would refuse, writes nothing. Directories are entered without following
// symbolic links, and no existing file is replaced.
// @throws PackError describing the first problem; files written before a
//         failure while writing stay.
void extract_launcher(const std::string& exe_path, const std::string& directory);
