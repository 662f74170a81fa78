// The version resource of one launcher (a VS_VERSIONINFO tree), written as
// the bytes that the resource section carries.
#pragma once

#include "packer/pack_request.h"

#include <string>

// The resource: VS_FIXEDFILEINFO with FILEVERSION and PRODUCTVERSION from the
// dotted versions (flags mask 0x3F, no flags, VOS_NT_WINDOWS32, VFT_APP, no
// date), the string table "040904B0" (CompanyName; FileDescription and
// ProductName from the product name; FileVersion and ProductVersion as
// written; OriginalFilename = `original_filename`) and the translation
// 0x409, 1200. The versions must have passed check_launcher_settings.
// @throws PackError when a name or `original_filename` is not valid UTF-8, or
//         when the tree would pass the 64 KiB limit of its length fields.
std::string version_resource(const LauncherSettings& settings,
                             const std::string& original_filename);
