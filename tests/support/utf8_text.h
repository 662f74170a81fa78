// UTF-8 and UTF-16 conversion for test programs: the test executables, and the
// probes and modules that they start, which link no GoogleTest.
#pragma once

#include <string>

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);
