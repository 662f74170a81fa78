// Writing arguments into a command line so that the standard Windows splitting
// (CommandLineToArgvW and the runtime's start-up) gives each of them back,
// empty arguments included. No Win32 declarations: this compiles anywhere, so
// that the quoting can be fuzzed natively.
#pragma once

#include <cstddef>

// A command line being written: `text` holds `length` code units and a
// terminating NUL within `capacity` code units.
struct CommandLineText {
    wchar_t* text;
    size_t capacity;
    size_t length;
};

// Appends one code unit and moves the terminator on. When the unit and the
// terminator would not both fit, an abnormal stop: a truncated command line is
// never used.
void append_command_line_unit(CommandLineText* line, wchar_t unit);

// Appends the written form of `argument`: its code units unchanged, or, when
// it is empty or holds a space, tab, line feed, vertical tab or quotation mark, the quoted
// form, in which a run of backslashes is doubled where a quotation mark
// follows it and an inner quotation mark gets one backslash more. An empty
// argument is written as a pair of quotation marks, so that it keeps its place
// in the split vector.
void append_argument_form(CommandLineText* line, const wchar_t* argument);
