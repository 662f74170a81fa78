// One pack from start to end: list and check the entries, write the payload
// array, fill the stub's build settings, write the image and put the launcher
// in place.
#pragma once

#include "packer/pack_request.h"
#include "packer/pack_summary.h"

// Builds the launcher that `request` asks for. On failure nothing is left
// behind: neither the output nor any temporary file.
// @throws PackError describing the first failure.
PackSummary run_pack(const PackRequest& request);
