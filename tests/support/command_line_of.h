// Command lines for the programs that tests and benchmarks start, written
// with the launcher's own quoting (child/argument_quoting.h), so that every
// argument reaches the program as it was given.
#pragma once

#include <string>

// `program` and then `count` arguments, each in its written form, separated
// by one space. An abnormal stop of the quoting (a line past 32767 code
// units) goes through the caller's stop table.
std::wstring command_line_of(const wchar_t* program, int count, wchar_t** arguments);
