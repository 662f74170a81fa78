// The icon file that a launcher carries: read once and checked, so that the
// resource compiler only ever sees a well-formed icon directory.
#pragma once

#include <string>

// Reads the .ico file at `path` and checks its structure: the header
// (reserved 0, type 1, at least one image), a directory that fits in the
// file, and for each image a non-empty byte range inside the file, after the
// directory, that starts like a PNG or like a bitmap (BITMAPINFOHEADER with a
// positive size, one plane and a usual bit depth).
// @return the file's bytes.
// @throws PackError with one line naming the file and the first fault.
std::string read_icon_file(const std::string& path);

// The checks of read_icon_file on the bytes of an icon file; `path` names it
// in messages.
// @throws PackError with one line naming the file and the first fault.
void check_icon_bytes(const std::string& bytes, const std::string& path);
