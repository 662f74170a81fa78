// One pack from start to end: list and check the entries, write the payload
// array, fill the stub's build settings, write the image and put the launcher
// in place.
#pragma once

#include "packer/pack_request.h"
#include "packer/pack_summary.h"

#include <functional>
#include <string>

// Receives a warning: one line without the "onefile-pack: warning: " prefix.
using PackWarning = std::function<void(const std::string& line)>;

// Builds the launcher that `request` asks for; warnings (DLLs that the
// program would miss at run time) reach `warn` before anything is written.
// On failure nothing is left behind: neither the output nor any temporary
// file.
// @throws PackError describing the first failure.
PackSummary run_pack(const PackRequest& request, const PackWarning& warn);
