#include "packer/settings_options.h"

#include "format/payload_format.h"

#include <zstd.h>

#include <algorithm>
#include <exception>
#include <string>
#include <thread>

namespace {

// What CLI11 stores for --version given without a value; no version has it.
const std::string no_value = "\x01";

// zstd's smallest window: 2^10 bytes.
constexpr int window_log_min = 10;

// The highest worker count zstd accepts. A zstd built without multithreading reports 0, and
// --threads then takes only 0.
int most_threads() {
    ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
    return ZSTD_isError(bounds.error) ? 0 : bounds.upperBound;
}

// One worker per core, as far as the library allows.
int default_threads() {
    int most = most_threads();
    // std::clamp needs a low bound that is not above the high one, so 0 has to leave before the
    // clamp from 1 to `most`.
    if (most <= 0)
        return 0;
    // hardware_concurrency may return 0 for an unknown count, which the clamp turns into 1. With
    // 16 cores and a bound of 8 the result is 8.
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, most);
}

// The window logs a launcher can decode.
CLI::Validator window_log_check() {
    // A CLI11 validator answers with an empty string for a good value and with the error text for
    // a bad one.
    return CLI::Validator(
        [](std::string& value) -> std::string {
            int log = 0;
            size_t used = 0;
            try {
                // std::stoi stops at the first character that is no digit and reports the place in
                // `used`: "27x" gives 27 with 2 of 3 characters used, which the size comparison
                // below refuses.
                log = std::stoi(value, &used);
            } catch (const std::exception&) {
                // Text without a number and a number too large for int both throw; 0 sends them to
                // the same message as the other faults.
                used = 0;
            }
            if (used == 0 || used != value.size() || log < window_log_min ||
                log > static_cast<int>(payload_max_window_log))
                return "the window log must be a number from " + std::to_string(window_log_min) +
                       " to " + std::to_string(payload_max_window_log) +
                       " (the launcher decodes windows of at most 2^" +
                       std::to_string(payload_max_window_log) + " bytes), not '" + value + "'";
            return "";
        },
        "", "WINDOW_LOG");
}

// The options of the program's settings; the parse never sees them.
constexpr const char* program_setting_options[] = {"--arg", "--env", "--env-prepend"};

} // namespace

// Walks the arguments once and collects those it does not take in `rest`. A fault returns before
// `arguments` is replaced, while settings read up to then stay in the request.
std::string take_program_setting_options(std::vector<std::string>& arguments,
                                         PackRequest& request) {
    LauncherSettings& settings = request.settings;
    std::vector<std::string> rest;
    for (size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        std::string option, value;
        bool taken = false;
        for (const char* name : program_setting_options) {
            // With the "=" in the prefix, "--env-prepend=A=b" matches neither "--env" nor
            // "--env=", so the order of the names in the table does not matter.
            std::string prefix = std::string(name) + "=";
            if (argument == name) {
                if (at + 1 >= arguments.size())
                    return std::string(name) + " needs a value";
                option = name;
                // Moving `at` here makes the loop skip the value, so even one that looks like an
                // option is data: "--arg --quiet" hands "--quiet" to the program.
                value = arguments[++at];
                taken = true;
            } else if (argument.rfind(prefix, 0) == 0) {
                option = name;
                value = argument.substr(prefix.size());
                taken = true;
            }
            if (taken)
                break;
        }
        if (!taken) {
            rest.push_back(argument);
            continue;
        }
        if (option == "--arg") {
            settings.program_arguments.push_back(value);
            continue;
        }
        // Only the first "=" separates: "OPTS=a=b" gives the name OPTS and the value "a=b". An
        // empty name gets through here; check_environment_name is the check that refuses it.
        size_t equals = value.find('=');
        if (equals == std::string::npos)
            return option + " takes NAME=VALUE, not '" + value + "'";
        EnvironmentChange change;
        change.prepend = option == "--env-prepend";
        change.name = value.substr(0, equals);
        change.value = value.substr(equals + 1);
        settings.program_environment.push_back(std::move(change));
    }
    arguments = std::move(rest);
    return "";
}

std::string packer_version_line() {
    // The two texts are joined as adjacent literals, so ONEFILE_PROJECT_VERSION must be defined as
    // a quoted string.
    return "onefile-pack " ONEFILE_PROJECT_VERSION;
}

void add_settings_options(CLI::App& app, PackRequest& request, SettingsOptions& options) {
    LauncherSettings& settings = request.settings;
    app.add_flag("--cache", options.cache,
                 "Extract once per build into a directory that later runs start from, default " +
                     std::string(default_cache_template));
    options.target_template =
        app.add_option("--target-template", settings.target_template,
                       "Target directory template of the launcher, default " +
                           settings.target_template +
                           "; at run time the folder that MORVEL_ONEFILE_EXTRACT_BASE names, "
                           "where it is set, takes the place of {TEMP} and {CACHE_DIR}")
            ->type_name("TEMPLATE");
    app.add_option("--company", settings.company_name, "Company name")->type_name("NAME");
    app.add_option("--product", settings.product_name, "Product name")->type_name("NAME");
    // Given a value, the launcher's version; alone, the packer's own.
    options.version = app.add_option_function<std::string>(
                             "--version",
                             [&settings](const std::string& value) {
                                 if (value == no_value)
                                     throw CLI::CallForVersion(packer_version_line(), 0);
                                 settings.version = value;
                             },
                             "Version of the launcher (four numbers joined by dots, default " +
                                 settings.version + "); alone: print the version of onefile-pack")
                          ->expected(0, 1)
                          ->default_str(no_value)
                          ->option_text("[A.B.C.D]")
                          ->trigger_on_parse();
    options.file_version =
        app.add_option("--file-version", settings.file_version, "File version, default --version")
            ->type_name("A.B.C.D");
    options.product_version = app.add_option("--product-version", settings.product_version,
                                             "Product version, default --version")
                                  ->type_name("A.B.C.D");
    app.add_option("--icon", request.icon_path, "Icons of the launcher, default the packer's own")
        ->type_name("FILE.ico");
    // Read by take_program_setting_options before the parse; here for --help.
    static std::string help_only;
    app.add_option("--arg", help_only,
                   "With --exe: an argument that the program gets before the user's, as given "
                   "(repeatable, in order); {TARGET_DIR}, {PROGRAM_DIR}, {PRODUCT} and the other "
                   "template variables but the per-run ones are expanded at run time, "
                   "{{ and }} stand for { and }")
        ->type_name("VALUE");
    app.add_option("--env", help_only,
                   "Sets the variable NAME in the application's environment, VALUE expanded as "
                   "--arg's (repeatable)")
        ->type_name("NAME=VALUE");
    app.add_option("--env-prepend", help_only,
                   "Puts VALUE and ';' in front of the variable NAME, or sets it where it is "
                   "absent (repeatable; PATH={TARGET_DIR}\\bin)")
        ->type_name("NAME=VALUE");

    options.progress = app.add_flag(
        "--progress", "Show the unpacking's progress in a window with Cancel when it takes "
                      "longer than half a second (default for a GUI program given with --exe)");
    options.no_progress = app.add_flag("--no-progress", "Never show the progress window");
    options.progress->excludes(options.no_progress);

    request.threads = default_threads();
    app.add_option("--level", request.compression_level, "Zstandard compression level")
        ->type_name("N")
        ->check(CLI::Range(1, 22))
        ->capture_default_str();
    // As zstd's own command line: --long alone is --long=27.
    app.add_option("--long", request.long_window_log,
                   "Long-distance matching with a window of 2^N bytes (10 to 27, alone 27); "
                   "default the level's own window")
        ->expected(0, 1)
        ->default_str(std::to_string(payload_max_window_log))
        ->option_text("[=N]")
        ->check(window_log_check());
    app.add_option("--threads", request.threads,
                   "Compression threads beside the main one (0: none), default one per core (" +
                       std::to_string(request.threads) + " here)")
        ->type_name("N")
        ->check(CLI::Range(0, most_threads()));
    app.add_flag("--quiet,-q", options.quiet, "Print nothing but errors");
}

// Relies on count(), which is 0 for an option that the command line did not have, so it gives
// meaningful results only after the parse.
void apply_settings_defaults(const SettingsOptions& options, PackRequest& request) {
    LauncherSettings& settings = request.settings;
    if (options.cache) {
        settings.run_mode = ONEFILE_RUN_MODE_CACHE;
        if (options.target_template->count() == 0)
            settings.target_template = default_cache_template;
    }
    // With neither flag, progress_window stays as it was before the parse.
    if (options.progress->count() != 0)
        request.progress_window = true;
    if (options.no_progress->count() != 0)
        request.progress_window = false;
    if (options.file_version->count() == 0)
        settings.file_version = settings.version;
    if (options.product_version->count() == 0)
        settings.product_version = settings.version;
}
