// The run-time extraction base: "MORVEL_ONEFILE_EXTRACT_BASE", the user's or
// the administrator's setting, names an absolute folder that takes the place
// of {TEMP} and {CACHE_DIR} in the launcher's target directory template
// (a folder where programs may run, where a policy forbids them in the
// user's temporary folder). The launcher never sets, changes or removes it,
// so a restarted launcher and launchers that the application starts use it
// too.
#pragma once

// The folder that "MORVEL_ONEFILE_EXTRACT_BASE" names, checked, as the
// variable holds it (a heap copy kept to the end of the process); nullptr
// when the variable is absent or empty. A value that is not an absolute path
// (a drive and a separator, or a UNC path), that names no directory, or that
// names a link (a reparse point) ends the launcher with one line naming the
// variable and the value, exit code 2.
const wchar_t* read_extract_base();
