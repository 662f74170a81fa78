// Filling the harness's small volume (ONEFILE_SMALL_VOLUME, a 64 MiB tmpfs),
// for the tests of starts that meet a full disk.
#pragma once

#include <cstdint>
#include <string>

// The bytes free to this user on the volume of `directory`; 0 when the
// system does not answer.
uint64_t free_bytes(const std::wstring& directory);

// Writes `bytes` bytes (all of them, not a sparse file) to the new file
// `path`, or as many as fit.
// @return false when the file cannot be created.
bool write_filler(const std::wstring& path, uint64_t bytes);
