// The program runner's build setting: the name of the payload entry that it
// starts, "\" between components, as onefile-pack wrote it into the runner's
// settings block (runner/runner_settings.S).
#pragma once

extern "C" {
extern const wchar_t* const onefile_program_name;
}
