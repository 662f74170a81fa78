// The sweep of the directories that killed runs left: a run that nothing
// could clean up (both instances ended with `taskkill /f`, a crash, a power
// cut) leaves its target directory behind, and the next start of a per-run
// launcher removes it.
//
// The sweep looks in the folder that holds the run's own target directory
// for directories whose names have the shape of the last component of the
// launcher's target template (sweep/run_directory_names.h), or that shape
// with the aside suffix (a removal that an earlier sweep began), and removes
// each one that is
// - a plain directory, opened as itself: a link or other reparse point is
//   never followed, nor removed;
// - owned by the current user (or by the owner that its new objects get);
// - held by nobody: it opens with delete access, which fails while a run
//   holds it (payload/directories.h), and can be renamed aside to its name
//   with the aside suffix, which fails while any file in it is open;
// - where the shape has {PID}: no process of that id lives that started
//   before the directory was made (a newer process that got the id is not
//   the run).
// The renamed directory is then deleted with the tree deletion
// (child/directory_tree_deletion.h): links inside are removed, never
// followed. What cannot be removed stays, for a later sweep; nothing is
// printed.
#pragma once

// The suffix of a directory that a sweep renamed aside to remove it.
#define ONEFILE_SWEEP_ASIDE_SUFFIX ".removing"

// The most directories a sweep removes: the rest goes at later starts.
constexpr int sweep_removals_most = 8;

// Starts the sweep on a thread of its own at low priority, in the parent
// instance of a per-run launcher once its child has started; the target
// directory path is final. Does nothing when the template's last component
// has no shape to look for, or when the sweep was stopped already.
void start_stale_directory_sweep();

// Asks the sweep to stop before its next file call and waits for its thread
// to end; no sweep starts afterwards. Every cleanup calls it before it
// deletes the target directory, so that the run's end waits at most for the
// file call in progress. Safe to call from any thread, and more than once.
void stop_stale_directory_sweep();
