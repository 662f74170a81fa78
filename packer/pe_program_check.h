// The program that a launcher packed with --exe NAME starts: found among the
// payload's entries and checked before a pack writes anything, so that a
// launcher is never built around a file that Windows cannot start as a
// program.
#pragma once

#include "format/pe_image.h"
#include "packer/source_tree.h"

#include <string>
#include <vector>

// The entry of `entries` after the first (the runner) that `name` names:
// its path below an --add directory, "\" or "/" between components, compared
// as Windows compares file names. The entry is read and checked with
// check_program_bytes, which gives `subsystem`.
// @throws PackError with one line naming `name`: no such entry, or the
//         entry's fault.
const PackEntry& find_program_entry(const std::vector<PackEntry>& entries, const std::string& name,
                                    uint16_t& subsystem);

// Checks that `bytes` are a PE image of a program, not a DLL, marked as an
// executable image, for x86-64 (PE32+) or x86 (PE32); `shown` names it at the
// start of a message.
// @return the image's Subsystem field (pe_subsystem_windows_gui, ...).
// @throws PackError with one line saying what is wrong.
uint16_t check_program_bytes(const ByteSource& bytes, const std::string& shown);
