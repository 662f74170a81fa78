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
