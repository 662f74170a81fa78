// Path templates: literal text with variable references between braces,
// expanded from the system, the process, the environment and the build
// settings. The variables and their names (ASCII case ignored) are the table
// in format/template_variables.h, which the packer checks templates
// against.
#pragma once

#include <cstddef>
#include <cstdint>

// How an expansion finds the shell folders ({HOME}, {CACHE_DIR}): through the
// shell, or first from the variables that the system sets for the user at
// logon ("USERPROFILE", "LOCALAPPDATA"), where they hold absolute paths
// shorter than MAX_PATH, and through the shell otherwise. The second loads no
// shell code; a caller that uses it checks what it finds there, and expands
// again through the shell when that fails.
enum class ShellFolders { from_shell, environment_first };

// How one expansion runs; each call takes its own, so that expansions on
// several threads at once do not meet.
struct ExpansionOptions {
    ShellFolders folders = ShellFolders::from_shell;
    // A setting value rather than a target directory template: the variables
    // that a setting value may name, and "{{" and "}}" for literal braces.
    bool setting_value = false;
};

// Expands `template_text` into `output` (capacity in code units, terminator
// included) as `options` say. In a target directory template, the folder
// that "MORVEL_ONEFILE_EXTRACT_BASE" names, where it is set, stands for
// {TEMP} and {CACHE_DIR} (paths/extract_base.h; a bad value ends the
// launcher). The output is made empty first and stays
// terminated.
// `took_environment`, where given, tells whether a shell folder came from
// the environment.
// @return true when the whole template was expanded; false when a reference
//         names no variable, a literal finds no room, or a shell folder lookup
//         fails (the output then holds what came before). A value that does not
//         fit, a missing argument 0 or a non-digit "MORVEL_ONEFILE_PARENT" ends
//         the launcher with an abnormal stop instead.
bool expand_path_template(wchar_t* output, const wchar_t* template_text, size_t capacity,
                          ExpansionOptions options = {}, bool* took_environment = nullptr);

// Expands `text`, a value of the program's arguments or environment, into
// `output` as expand_path_template does a template, from the shell's
// folders, with the variables that a setting value may name ({TARGET_DIR},
// the target directory path, among them; no per-run one) and "{{" and "}}"
// for literal braces. Read only after the target directory is named.
// @return false as expand_path_template does, and for a variable that a
//         setting value may not name.
bool expand_setting_value(wchar_t* output, const wchar_t* text, size_t capacity);

constexpr size_t time_us_text_capacity = 16;

// The {TIME_US} text of `system_time` (100-nanosecond intervals since
// 1 January 1601, UTC): the whole microseconds within its second as six
// decimal digits with leading zeros.
void format_time_us(int64_t system_time, wchar_t text[time_us_text_capacity]);

// Makes target_directory_path absolute and normalised in place; an abnormal
// stop when the system cannot or the result does not fit.
void make_target_directory_absolute();
