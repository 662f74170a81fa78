// The DLLs that a payload's program needs, checked before a pack writes
// anything: the import and delay-import tables of the image that the
// launcher starts and, transitively, of every DLL of the payload that it
// loads. Each imported DLL must lie where the Windows loader looks for it at
// run time (beside its importer, or in one of the walk's directories) or be
// part of Windows (windows_dlls.h); one missing there may be taken from the
// --dll-dir directories and is then added beside its importer, its own
// imports followed in turn. DLL names are compared as the loader compares
// them, without regard to case.
#pragma once

#include "packer/source_tree.h"

#include <cstddef>
#include <string>
#include <vector>

// Where a walk starts: the payload entry whose imports it reads first, and
// the payload directories where the loader looks for every DLL of the walk
// besides its importer's own ("" is the target directory itself).
struct ImportWalkStart {
    size_t image = 0;
    std::vector<std::u16string> directories;
};

// The application module's walk: the first entry, whose DLLs the launcher's
// child loads from the target directory.
ImportWalkStart module_import_walk();

// A program's walk: the entry `program` of `entries`, whose DLLs, and theirs,
// the loader looks for in the program's own directory (and beside each
// importer).
ImportWalkStart program_import_walk(const std::vector<PackEntry>& entries, size_t program);

struct ImportCheck {
    // DLLs taken from a --dll-dir directory, each named beside its importer,
    // with its source path and directory set, in the order they were found.
    std::vector<PackEntry> added;
    // One line per DLL that the program would miss at run time: not found,
    // unusable (another machine type, not a PE image), or an image whose
    // import tables cannot be read.
    std::vector<std::string> problems;
    // One line per file of a --dll-dir directory that was passed over
    // (another machine type, not a PE image).
    std::vector<std::string> notes;
};

// Walks the imports of `entries` (as list_payload_entries lists them) from
// `start`; `dll_directories` in the order given. The lines name DLLs and
// entries in single quotes, without the "onefile-pack: " prefix.
// @throws PackError for a --dll-dir that is not a readable directory and for
//         a file that cannot be read at all.
ImportCheck check_imports(const std::vector<PackEntry>& entries, const ImportWalkStart& start,
                          const std::vector<std::string>& dll_directories);
