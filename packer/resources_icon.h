// The icon file that a launcher carries: read once and checked, so that only
// a well-formed icon directory reaches the resource section; and its images
// as the icon resources and the icon group that refers to them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// An icon file as resources: one icon per image, numbered from
// `first_icon_id`, and the icon group (GRPICONDIR) that lists them with the
// fields of the file's directory. A directory entry with 0 planes gives 1; one
// with a bit count of 0 gives the smallest that holds its color count.
struct IconResources {
    std::vector<std::string> images;
    std::string group;
};

// @param icon_file bytes that read_icon_file accepted
IconResources icon_resources(const std::string& icon_file, uint16_t first_icon_id);
