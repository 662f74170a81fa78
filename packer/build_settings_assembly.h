// The object that gives each launcher its build settings: a GNU assembler
// source defining the symbols of launcher/build_settings.h.
#pragma once

#include "packer/pack_request.h"

#include <cstdint>
#include <string>

// The assembler source: onefile_payload (the bytes of the file at
// `payload_path`, an absolute path, included with .incbin into a read-only
// section of its own, aligned 8), onefile_payload_size = `payload_size`, and
// the settings as NUL-terminated UTF-16LE strings in .rdata. All symbols are
// global and undecorated, as x86-64 Windows C names are.
// @throws PackError for a setting that is not valid UTF-8.
std::string build_settings_assembly(const std::string& payload_path, uint64_t payload_size,
                                    const LauncherSettings& settings);
