// The resource script of one launcher: its application manifest, its icons
// and its version resource, as the resource compiler reads them.
#pragma once

#include "packer/pack_request.h"

#include <string>

// The names under which the script refers to its two input files; the caller
// puts them in the directory where the resource compiler runs, so that the
// script itself holds no path.
extern const char* const resource_manifest_name;
extern const char* const resource_icon_name;

// `text` (UTF-8) as a string literal of a script in code page 65001: a quote
// doubled, a backslash escaped, control bytes as three-digit octal escapes,
// everything else as it stands.
std::string resource_string_literal(const std::string& text);

// The script, UTF-8 with "#pragma code_page(65001)": the manifest as resource
// 1 of type 24, the icon group 1, and version resource 1 in US English
// (FILEVERSION and PRODUCTVERSION from the dotted versions; CompanyName,
// FileDescription and ProductName from the names, FileVersion and
// ProductVersion as written, OriginalFilename = `original_filename`;
// Translation 0x409, 1200). The versions must have passed
// check_launcher_settings.
// @throws PackError when `original_filename` is not valid UTF-8.
std::string resource_script(const LauncherSettings& settings, const std::string& original_filename);
