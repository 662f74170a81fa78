// Looking inside a built launcher without running it: the settings block and
// the payload array, found through the image's own section table (they do not
// depend on where the file ends, so a signature appended by a signing tool
// changes nothing). The launcher is untrusted input: every offset is checked.
#pragma once

#include "format/entry_parser.h"
#include "format/pe_image.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LauncherSetting {
    std::string key; // as stored: "target_template", "company_name", ...
    std::u16string value;
};

struct LauncherLayout {
    std::vector<LauncherSetting> settings;
    uint64_t payload_offset = 0; // in the file
    uint64_t payload_size = 0;
};

// Reads the settings block of the launcher in `file`; `path` names it in
// messages.
// @throws PackError when the file is not a PE image, has no .onefile section
//         or when the block is missing, of another layout or inconsistent.
LauncherLayout read_launcher_layout(const ByteSource& file, const std::string& path);

// Reads the payload entry by entry. `visit` gets each entry's name and size
// and may read its content from `reader`; what it leaves is skipped.
// @throws PackError when the payload is damaged (the fault is found at the
//         latest when the array has been read to its end, after the last
//         visit), and whatever `visit` throws.
void read_launcher_entries(const ByteSource& file, const LauncherLayout& layout,
                           const std::string& path,
                           const std::function<void(const std::u16string& name, uint64_t size,
                                                    PayloadEntryReader& reader)>& visit);

// The window size that the payload's frame header declares, in bytes.
// @throws PackError when the array holds no readable frame header.
uint64_t read_frame_window(const ByteSource& file, const LauncherLayout& layout,
                           const std::string& path);
