// The free-space check before an extraction: a courtesy that names a volume
// too full before the first byte is written. It guarantees nothing (other
// writers, quotas, allocation overhead); a disk that fills up during the
// extraction still fails it, and the failed run's directory is removed.
#pragma once

#include <cstdint>

// Compares the payload's total file size (onefile_content_size) with the
// space free to this user on the volume of `directory`, a directory still to
// be made: its nearest ancestor that the system can answer for counts.
// Returns when the payload fits, its size is unknown or no ancestor answers;
// otherwise "Error, not enough disk space to unpack to '<directory>': ..."
// and exit code 2, nothing created.
void check_free_space(const wchar_t* directory);
