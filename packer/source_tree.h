// The files that become payload entries: the application module and every
// regular file below the added directories, named and checked for Windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PackEntry {
    std::u16string name;     // entry name as stored: UTF-16, "\" between components
    std::string source_path; // where its bytes are read, also how messages show it
    uint64_t size = 0;       // the file's size when it was listed
    // The --dll-dir directory (as the command line gave it) where the import
    // check found this DLL; empty for the module and the files of --add.
    std::string dll_directory;
    // An entry that onefile-pack makes itself (the program runner): its bytes,
    // owned by the caller, in place of a file; source_path only names it.
    const std::string* content = nullptr;
};

// Lists the entries of a payload: the module first, named by its file name,
// then every regular file below each of `directories` (symbolic links
// followed), named by its path relative to that directory, in code-unit order
// of the names. Other kinds of files (sockets, pipes, devices) are left out.
// @throws PackError for a missing module or directory, a file name that is not
//         UTF-8 or holds a backslash, a name that check_entry_name refuses, two
//         names that are one file on Windows, a file whose name is also needed
//         as a directory, a directory link that leads back to an ancestor, and
//         anything that cannot be read.
std::vector<PackEntry> list_payload_entries(const std::string& module_path,
                                            const std::vector<std::string>& directories);

// The same with `first`, an entry that onefile-pack makes, in place of the
// module.
std::vector<PackEntry> list_payload_entries(PackEntry first,
                                            const std::vector<std::string>& directories);

// Adds `more` (name, source path and DLL directory set) to `entries` made by
// list_payload_entries: the first entry stays first, the rest in code-unit order.
// @throws PackError as list_payload_entries does for a name that is refused
//         or that clashes with another.
void add_payload_entries(std::vector<PackEntry>& entries, const std::vector<PackEntry>& more);
