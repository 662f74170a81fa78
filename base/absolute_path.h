// Whether a text from outside (an environment variable's value, a shell
// folder's path) names an absolute path.
#pragma once

// A drive letter, a colon and a backslash, or a UNC path ("\\").
bool is_absolute_path(const wchar_t* path);
