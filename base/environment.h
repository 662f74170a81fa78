// Environment access by ASCII variable name. A variable that does not exist,
// is empty, or holds 32768 code units or more reads as absent.
#pragma once

// A heap copy of the value (owned by the caller, kept to the end of the
// process), or nullptr when absent.
wchar_t* get_environment_variable_wide(const wchar_t* name);
// As above, after widening the ASCII name (at most 39 characters, else an
// abnormal stop).
wchar_t* get_environment_variable(const char* name);
// Sets the variable; a failure is ignored.
void set_environment_variable(const char* name, const wchar_t* value);
// Removes the variable; a failure is ignored.
void unset_environment_variable(const char* name);
