// The application module as the launcher's child loads it: checked before a
// pack writes anything, so that a launcher is never built around a file that
// cannot run.
#pragma once

#include "format/pe_image.h"

#include <string>

// Checks that `path` is a PE32+ x86-64 DLL whose export directory names
// "run_code".
// @throws PackError with one line saying what is wrong: "the module '<path>'
//         is not a DLL: ...", "... is a 32-bit DLL ...", "... is truncated",
//         "... does not export run_code", and so on.
void check_application_module(const std::string& path);

// The same checks on the bytes of a module; `path` names it in messages.
void check_application_module_bytes(const ByteSource& bytes, const std::string& path);

// What a message says after the file's name for a PE reader's `fault`, the
// file having been expected to be a `kind` ("DLL"): " is truncated", " is not
// a DLL: it has no PE header" and so on; "" for none.
std::string pe_fault_text(PeFault fault, const std::string& kind);

// A machine type as messages show it: "0xAA64".
std::string pe_machine_text(uint16_t machine);
