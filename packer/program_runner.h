// The program runner that onefile-pack carries (runner/, linked by the
// Windows build): the first payload entry of a launcher packed with --exe
// NAME, an application module whose run_code starts the program NAME from
// the target directory. NAME lies in the runner's settings block, which the
// packer fills as it fills the stub's, and --list reads back.
#pragma once

#include "format/pe_image.h"

#include <optional>
#include <string>

// The runner's entry name, at the top of the target directory.
constexpr char16_t program_runner_entry_name[] = u"onefile-runner.dll";
// How messages name the runner's entry, which has no file of its own.
constexpr char program_runner_shown_name[] = "the program runner of onefile-pack";

// The embedded runner with `program` (an entry name, "\" between components)
// in its settings block; as long as the embedded runner for every name.
// @throws PackError for a damaged runner or a name that it cannot hold.
std::string program_runner_image(const std::u16string& program);

// The program that the runner image `bytes` starts; nullopt when `bytes` are
// no PE image with a settings section (an application module that merely has
// the runner's name). `shown` names the image in messages.
// @throws PackError for an image whose settings block is damaged.
std::optional<std::u16string> read_runner_program(const ByteSource& bytes,
                                                  const std::string& shown);
