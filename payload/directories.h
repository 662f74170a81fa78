// Directory creation for extracted files, with a cache of the directories
// already known to exist (seeded with the user's profile folder).
#pragma once

// Makes sure the directory containing the file `path` exists, creating missing
// ancestors outermost first.
// @return true when it exists afterwards or `path` has no directory part.
bool create_containing_directories(const wchar_t* path);

// Makes sure the directory `path` exists: a cached path, a bare drive ("C:"),
// a created or already present directory. The target directory is the
// exception: it must be made by this process; one that is there already is
// left as it is, and the call fails (target_directory_found_taken tells).
// Reports nothing: the caller reports the failure, outside its locks.
// @return true when it exists afterwards.
bool create_directory_cached(const wchar_t* path);

// Does once what the first directory creation needs and what may load a
// DLL (the shell's profile folder, the token and the target directory's
// access rules), so that the creations themselves load nothing: they run
// where a cleanup may be waiting for them. create_directory_cached calls it
// when nobody did before.
void prepare_directory_creation();

// Whether this process made the target directory itself (and so may remove
// it when the run fails): false for one that was there before.
bool target_directory_was_made();

// Whether a creation found the target directory there before this process
// made it (planted, or another run's of the same name): the extraction ends
// with the open error of the entry that needed it. On the creating thread.
bool target_directory_found_taken();

// Makes the target directory held from its creation on (a per-run parent
// instance's): created and opened in one call, the handle kept without
// delete sharing and inheritable, so that the child instance and what it
// starts with inherited handles hold it too. Nobody can rename or delete the
// directory while any of them lives; a launcher that looks for the
// directories of killed runs tells a live run's by that. Called before the
// extraction starts.
void request_target_directory_hold();

// Closes this process's hold on the target directory, if it has one: right
// before its own cleanup deletes the directory. Safe to call from any
// thread, and more than once.
void release_target_directory_hold();
