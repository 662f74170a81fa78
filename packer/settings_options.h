// The options of onefile-pack that set a launcher's build settings and icon,
// the compression, and what the packer prints:
//   --cache, --target-template T, --company NAME, --product NAME,
//   --version A.B.C.D, --file-version A.B.C.D, --product-version A.B.C.D,
//   --icon FILE.ico, --progress, --no-progress, --level N, --long[=N],
//   --threads N, --quiet, and --version alone, which prints the packer's own
//   version; and the program's settings --arg VALUE, --env NAME=VALUE and
//   --env-prepend NAME=VALUE, which take_program_setting_options reads.
#pragma once

#include "packer/pack_request.h"

#include <CLI/CLI.hpp>

// Options whose meaning depends on whether they were given.
struct SettingsOptions {
    bool cache = false;
    CLI::Option* target_template = nullptr;
    CLI::Option* version = nullptr;
    CLI::Option* file_version = nullptr;
    CLI::Option* product_version = nullptr;
    CLI::Option* progress = nullptr;
    CLI::Option* no_progress = nullptr;
    bool quiet = false;
};

// The packer's own version line, "onefile-pack <project version>".
std::string packer_version_line();

// Adds the options to `app`; their values go to `request` and `options`.
// --version without a value ends the parse with CLI::CallForVersion.
void add_settings_options(CLI::App& app, PackRequest& request, SettingsOptions& options);

// Takes every --arg, --env and --env-prepend out of `arguments` (the
// command line without argument 0), in order, into request.settings: the
// value is the next argument as it stands, or what follows "=" in
// "--arg=VALUE", so that a value may be empty or start with "-". The options
// themselves stay known to `app` for its help only.
// @return "" or the line of a usage fault (an option without its value, a
//         variable without "=").
std::string take_program_setting_options(std::vector<std::string>& arguments, PackRequest& request);

// After a successful parse: the file and product versions that were not
// given take the version; --cache sets the run mode and, unless a template was
// given, the cache's template; --progress and --no-progress decide the
// progress window.
void apply_settings_defaults(const SettingsOptions& options, PackRequest& request);
