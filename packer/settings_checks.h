// Checks of the launcher's build settings at pack time, so that a launcher
// never carries a setting it cannot use.
#pragma once

#include "packer/pack_request.h"

#include <array>
#include <cstdint>
#include <string>

// The numbers of a dotted four-part version "A.B.C.D": each part one or more
// ASCII digits with a value from 0 to 65535, nothing else.
// @return false, leaving `parts` unspecified, for any other text.
bool parse_dotted_version(const std::string& text, std::array<uint16_t, 4>& parts);

// Checks the target directory template as the launcher will expand it: every
// "{NAME}" names one of the template variables (format/
// template_variables.h, ASCII case ignored), every "{" is closed before the
// next "{" or the end, no "}" stands outside a reference, and the last path component holds one of
// {PID}, {TIME}, {TIME_US} or {RANDOM}: the launcher deletes its target directory after the run, so
// it must be one that no other run and no user folder has. In cache mode the
// last component holds {PAYLOAD_ID} instead, and no per-run variable stands
// anywhere: every run of one build uses one directory, which no other build
// shares.
// @throws PackError naming the first fault.
void check_target_template(const std::string& text, bool cache_mode = false);

// Checks a value of the program's arguments or environment as the launcher
// will expand it: every "{NAME}" names a variable that a setting value may
// name (no per-run one; {TARGET_DIR} among them), "{{" and "}}" stand for
// literal braces, and no other "{" or "}" stands alone. `what` names the
// value in the message ("the program argument").
// @throws PackError naming the first fault.
void check_setting_value(const std::string& text, const std::string& what);

// Checks the name of a variable of the program's environment (what comes
// before the first "=" of NAME=VALUE, so it holds none): not empty, and none of the launcher's own
// hand-over variables ("MORVEL_ONEFILE_..." and "MORVEL_ORIGINAL_ARGV0", ASCII case ignored).
// @throws PackError naming the fault.
void check_environment_name(const std::string& name);

// Checks the target directory template, the three versions, and the
// program's arguments and environment.
// @throws PackError naming the first fault.
void check_launcher_settings(const LauncherSettings& settings);
