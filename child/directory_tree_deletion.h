// Deletion of a directory tree by the launcher's own walk over extended-length
// paths, so that neither the length of a path nor a link inside the tree can
// make it delete anything outside the tree.
//
// Every entry is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) and deleted
// through that handle, and only once the handle is shown to be the entry and
// not what it leads to: a link (an entry with FILE_ATTRIBUTE_REPARSE_POINT:
// junction, symbolic link, mount point) must open as a reparse point, any other
// entry must have the final path of its directory's final path and its own
// name. A link is removed as a link and never entered. A link that the system
// opens through, to what it points at, is left where it is: no call on such a
// system removes the name alone without touching its target. Read-only
// attributes are cleared before the deletion; files that other processes hold
// open without delete sharing stay.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>

// The longest path that the system's calls take in the extended form.
constexpr size_t tree_deletion_path_capacity = 32768;

// The buffers of one walk and what it has seen (some 200 KiB): each caller
// that may delete while another does has one of its own.
struct TreeDeletionState {
    // The path of the entry being deleted, in the extended form; each level of
    // the walk appends its entry's name and cuts it off again afterwards, so
    // the levels share one buffer however deep the tree is.
    wchar_t walk_path[tree_deletion_path_capacity];
    // The name that the system must report for a handle opened at walk_path
    // if the handle is the entry itself (the path below the volume's root, of
    // the object the handle is open on): the tree's own name, then the same
    // names.
    wchar_t expected_name[tree_deletion_path_capacity];
    // What the system reports for a handle.
    alignas(FILE_NAME_INFO) unsigned char name_information[sizeof(FILE_NAME_INFO) +
                                                           tree_deletion_path_capacity *
                                                               sizeof(wchar_t)];
    // Code units that the extended form put before the plain path.
    size_t prefix_length;
    // What the walk has seen of the entries that stay.
    bool retry_may_help;
    bool fit_for_shell;
    // Set by another thread to end the walk before its next file call.
    const std::atomic<bool>* stop;
};

struct TreeDeletion {
    // The directory does not exist any more.
    bool gone;
    // Something was refused that may go later (a file still open elsewhere).
    bool retry_may_help;
    // What is left holds no link, nothing unseen, and no path of MAX_PATH
    // code units or more: the shell's deletion can be trusted with it.
    bool fit_for_shell;
};

// Deletes the tree below the absolute `directory` (plain form) and the
// directory itself, as far as it can. Never fails visibly. Not reentrant (its
// buffers are static): callers serialise it.
TreeDeletion delete_directory_tree(const wchar_t* directory);

// The same with the caller's own `state`, safe beside a deletion with
// another state. Once `stop` (when given) is set, the walk makes no further
// file call that starts on an entry and leaves what is still there.
TreeDeletion delete_directory_tree(const wchar_t* directory, TreeDeletionState& state,
                                   const std::atomic<bool>* stop);
