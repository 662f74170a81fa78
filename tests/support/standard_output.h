// Text on standard output for the probe programs that the tests start: as
// characters on a console, as UTF-8 bytes on anything else (a pipe, a file).
#pragma once

#include <string>

void write_standard_output(const std::wstring& text);
