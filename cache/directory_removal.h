// Removing the cache's directories. A directory is first renamed aside, which
// fails while any run holds it open (cache/cache_directory.h), and only then
// deleted: a directory in use is never touched.
#pragma once

#include <cstddef>

// Deletes the tree at the absolute `path` with the launcher's own walk
// (child/directory_tree_deletion.h: links are removed, never followed),
// again up to 20 times 100 ms apart while a later attempt may remove more.
// Not reentrant: callers serialise it.
void remove_directory_tree(const wchar_t* path);

// Renames the directory at `path`, whose final directory's name is its first
// `base_length` code units after the last backslash, aside to
// "<final>.remove-<own process id>-<tag>" beside it, then deletes it there.
// @return false when the rename fails (the directory stays as it is).
bool remove_directory_aside(const wchar_t* path, size_t base_length);

// After this build's cold start: removes, beside the final directory, the
// other builds' directories (those with a record) and the partial and aside
// directories whose run has ended, each unless a run holds it. Between two
// removals the run's ending, once claimed (a console control event), is
// waited for.
void remove_unused_directories();
