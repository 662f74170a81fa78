// The extended-length form of an absolute path ("\\?\C:\...",
// "\\?\UNC\server\share\..."), which the file system calls accept at any
// length up to 32767 code units, while the plain form is refused from
// MAX_PATH on unless the system has long paths enabled. The extended form
// is passed to the system as it stands: no "." or ".." is resolved, no "/"
// is taken as a separator, so it is only made from paths that are absolute
// and free of such components already.
#pragma once

#include <cstddef>

// Code units that the extended form can add to a path.
constexpr size_t extended_length_prefix_room = 6;

// Plain paths of this many code units or more can be refused: CreateFileW
// takes fewer than MAX_PATH (260), CreateDirectoryW fewer than 248 (room is
// kept for a file name of 8.3 characters below it).
constexpr size_t plain_path_limit = 248;

// Writes the extended form of the absolute `path` into `output`: a drive path
// and a UNC path get their prefix, a path that has one already ("\\?\",
// "\\.\") and anything else are copied as they stand. Ends the launcher with
// an abnormal stop when it does not fit `capacity` (terminator included).
void make_extended_length_path(wchar_t* output, size_t capacity, const wchar_t* path);

// `path` itself when it is shorter than plain_path_limit, else its
// extended form written into `output`.
// @return the path to hand to a file system call.
const wchar_t* path_for_file_system(wchar_t* output, size_t capacity, const wchar_t* path);
