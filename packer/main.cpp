// onefile-pack: builds a single-file Windows launcher that carries an
// application module or a program, and its files.
//
//   onefile-pack --module APP.dll [--add DIR]... [--dll-dir DIR]... [--strict-imports]
//                --output OUT.exe
//   onefile-pack --exe NAME --add DIR [--add DIR]... [--dll-dir DIR]... [--strict-imports]
//                [--arg VALUE]... --output OUT.exe
//   onefile-pack --payload PAYLOAD.bin --output OUT.exe
//   onefile-pack --list OUT.exe
//   onefile-pack --extract OUT.exe DIR
#include "packer/inspect_commands.h"
#include "packer/pack_error.h"
#include "packer/pack_progress.h"
#include "packer/platform.h"
#include "packer/run_pack.h"
#include "packer/settings_options.h"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace {

// A PackError from packing, listing or extracting ends with 1; a command line refused before such
// work starts ends with 2.
constexpr int exit_pack_failed = 1;
constexpr int exit_usage = 2;

// Hands `exit_code` back so that main can write `return report(...)`. The message gets a line feed
// here, the details are printed without one being added.
int report(const std::string& message, const std::string& details, int exit_code) {
    std::fprintf(stderr, "onefile-pack: error: %s\n", message.c_str());
    if (!details.empty())
        std::fputs(details.c_str(), stderr);
    return exit_code;
}

// Given to run_pack as its warning callback. Standard error keeps standard output for the listing
// or the summary.
void warn(const std::string& line) {
    std::fprintf(stderr, "onefile-pack: warning: %s\n", line.c_str());
}

} // namespace

int main(int argc, char** argv) {
    prepare_standard_streams();
    std::vector<std::string> arguments = utf8_arguments(argc, argv);
    PackRequest request;
    // The program name is left out because only options are to be picked through next. With no
    // arguments at all the offset is 0, since begin() + 1 would lie past the end.
    std::vector<std::string> options(arguments.begin() + (arguments.empty() ? 0 : 1),
                                     arguments.end());
    // This runs before CLI11 sees the command line, so CLI11 parses only what is in `options`
    // afterwards. A non-empty result is the message of a usage error.
    std::string usage_fault = take_program_setting_options(options, request);
    if (!usage_fault.empty())
        return report(usage_fault, "", exit_usage);
    // CLI11's parse skips the first element as the program name. Without this one, the first real
    // option would be swallowed.
    options.insert(options.begin(), arguments.empty() ? std::string("onefile-pack") : arguments[0]);
    arguments = std::move(options);
    // These point into the strings of `arguments`, which must therefore stay unchanged until
    // app.parse has returned.
    std::vector<char*> argument_pointers;
    for (std::string& argument : arguments)
        argument_pointers.push_back(argument.data());
    CLI::App app("Builds a single-file Windows launcher around an application module or a program.",
                 "onefile-pack");
    CLI::Option* module = app.add_option("--module", request.module_path,
                                         "Application module (a DLL exporting run_code)")
                              ->type_name("FILE");
    CLI::Option* exe =
        app.add_option("--exe", request.program_name,
                       "Program to run: the path of an .exe below an --add directory, "
                       "as the payload names it (bin\\app.exe)")
            ->type_name("NAME");
    CLI::Option* add = app.add_option("--add", request.directories,
                                      "Directory whose files are packed too (repeatable)")
                           ->type_name("DIR");
    // By default a CLI11 option bound to a vector takes every value that follows it. With this off
    // each --add takes one, so `--add a --add b` gives two directories while in `--add a b` the b
    // is a stray argument.
    add->allow_extra_args(false);
    CLI::Option* dll_dir =
        app.add_option("--dll-dir", request.dll_directories,
                       "Directory where DLLs that the payload lacks are taken from (repeatable)")
            ->type_name("DIR");
    dll_dir->allow_extra_args(false);
    CLI::Option* strict_imports =
        app.add_flag("--strict-imports", request.strict_imports,
                     "Refuse to pack when a DLL would be missing at run time");
    CLI::Option* payload = app.add_option("--payload", request.payload_path,
                                          "Ready-made payload array, carried as it stands")
                               ->type_name("FILE");
    CLI::Option* output =
        app.add_option("--output", request.output_path, "Launcher executable to write")
            ->type_name("FILE");
    std::string list_path;
    CLI::Option* list =
        app.add_option("--list", list_path, "Print the build settings and entries of a launcher")
            ->type_name("EXE");
    std::vector<std::string> extract_arguments;
    // With expected(2) a lone value fails in the parse, so extract_arguments[0] and [1] exist
    // below once the option was given.
    CLI::Option* extract =
        app.add_option("--extract", extract_arguments,
                       "Write the entries of a launcher below DIR without running it")
            ->type_name("EXE DIR")
            ->expected(2);
    // Exclusion works both ways in CLI11, so one call per pair is enough whichever option comes
    // first on the command line.
    for (CLI::Option* inspection : {list, extract}) {
        inspection->excludes(module)->excludes(exe)->excludes(payload)->excludes(output);
    }
    list->excludes(extract);
    // For tests: a copy of the payload array that the launcher carries.
    app.add_option("--write-payload", request.write_payload_path)->group("");
    // For benchmarks: another launcher stub (one with a profiling entry).
    app.add_option("--stub", request.stub_path)->group("");
    // For benchmarks: the pack ends after the import check.
    app.add_flag("--imports-only", request.imports_only)->group("");
    // With the line below, at most one of --module, --exe and --payload passes the parse; that
    // there is at least one is checked after it. --exe needs --add because the program is named by
    // its path below such a directory.
    module->excludes(payload)->excludes(exe);
    exe->excludes(payload)->needs(add);
    SettingsOptions settings_options;
    add_settings_options(app, request, settings_options);

    try {
        // CLI::Success, thrown for --help, derives from CLI::ParseError and so must be caught
        // first; otherwise help would be reported as an error with status 2. Real parse errors go
        // through report to get the same prefix and exit code as the other usage errors.
        app.parse(static_cast<int>(argument_pointers.size()), argument_pointers.data());
    } catch (const CLI::Success& help_or_version) {
        return app.exit(help_or_version);
    } catch (const CLI::ParseError& error) {
        return report(error.what(), "", exit_usage);
    }
    // Inspection comes before the checks below because it excludes --output and the payload
    // sources, which those checks demand.
    if (list->count() != 0 || extract->count() != 0) {
        try {
            if (list->count() != 0)
                std::fputs(list_launcher(list_path).c_str(), stdout);
            else
                extract_launcher(extract_arguments[0], extract_arguments[1]);
        } catch (const PackError& error) {
            return report(error.what(), error.details(), exit_pack_failed);
        }
        return 0;
    }
    // Checked by hand: marking the option as required in CLI11 would also refuse --list and
    // --extract, which cannot be combined with it.
    if (output->count() == 0)
        return report("--output is required", "", exit_usage);
    if (module->count() == 0 && exe->count() == 0 && payload->count() == 0)
        return report("one of --module, --exe and --payload is required", "", exit_usage);
    // These options only shape a payload that is built here. For example, `--payload p.bin
    // --dll-dir d --output o.exe` ends with "--dll-dir requires --module or --exe" and status 2.
    for (CLI::Option* option : {add, dll_dir, strict_imports})
        if (option->count() != 0 && module->count() == 0 && exe->count() == 0)
            return report(option->get_name() + " requires --module or --exe", "", exit_usage);
    // Only a program has a command line of its own; a module gets the user's
    // arguments as they are.
    if (!request.settings.program_arguments.empty() && exe->count() == 0)
        return report("--arg requires --exe", "", exit_usage);
    if (!request.settings.program_environment.empty() && module->count() == 0 && exe->count() == 0)
        return report("--env and --env-prepend require --module or --exe", "", exit_usage);
    request.use_given_payload = payload->count() != 0;
    apply_settings_defaults(settings_options, request);
    // A redirected standard error gets no progress line, whose carriage returns make sense on a
    // terminal only.
    request.show_progress = !settings_options.quiet && standard_error_is_terminal();

    try {
        PackSummary summary = run_pack(request, warn);
        // With --imports-only no launcher is written, so there is nothing for the "wrote ..." line
        // to report.
        if (!settings_options.quiet && !request.imports_only)
            std::printf("%s\n", summary_line(summary).c_str());
    } catch (const PackError& error) {
        return report(error.what(), error.details(), exit_pack_failed);
    }
    return 0;
}
