// Links for the tests of the cleanup: a directory link (a junction on Windows)
// and a file link (a symbolic link), each pointing out of the tree that the
// test hands to the deletion; and access rules that let everyone change a
// directory, for the tests of the cache's refusal.
#pragma once

#include <string>

// Whether the tests run under Wine (which shows its quirks where noted).
bool running_on_wine();

// Makes `link` a link to the existing directory `target` (absolute paths).
// @return false when no link could be made.
bool make_directory_link(const std::wstring& link, const std::wstring& target);
// Makes `link` a symbolic link to the existing file `target`. Windows grants
// that only with the privilege or developer mode.
// @return false when no link could be made.
bool make_file_link(const std::wstring& link, const std::wstring& target);

// Lets everyone change the existing `directory`: its DACL grants Everyone
// full access afterwards.
// @return false when that could not be done.
bool let_everyone_change(const std::wstring& directory);
