// onefile-pack: builds a single-file Windows launcher that carries an
// application module and its files.
//
//   onefile-pack --module APP.dll [--add DIR]... --output OUT.exe
//   onefile-pack --payload PAYLOAD.bin --output OUT.exe
#include "packer/pack_error.h"
#include "packer/run_pack.h"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace {

constexpr int exit_pack_failed = 1;
constexpr int exit_usage = 2;

int report(const std::string& message, const std::string& details, int exit_code) {
    std::fprintf(stderr, "onefile-pack: error: %s\n", message.c_str());
    if (!details.empty())
        std::fputs(details.c_str(), stderr);
    return exit_code;
}

} // namespace

int main(int argc, char** argv) {
    PackRequest request;
    CLI::App app("Builds a single-file Windows launcher around an application module.",
                 "onefile-pack");
    CLI::Option* module = app.add_option("--module", request.module_path,
                                         "Application module (a DLL exporting run_code)")
                              ->type_name("FILE");
    CLI::Option* add = app.add_option("--add", request.directories,
                                      "Directory whose files are packed too (repeatable)")
                           ->type_name("DIR");
    add->allow_extra_args(false);
    CLI::Option* payload = app.add_option("--payload", request.payload_path,
                                          "Ready-made payload array, linked as it stands")
                               ->type_name("FILE");
    app.add_option("--output", request.output_path, "Launcher executable to write")
        ->type_name("FILE")
        ->required();
    // For tests: a copy of the payload array that was linked.
    app.add_option("--write-payload", request.write_payload_path)->group("");
    module->excludes(payload);
    add->needs(module);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        return report(error.what(), "", exit_usage);
    }
    if (module->count() == 0 && payload->count() == 0)
        return report("one of --module and --payload is required", "", exit_usage);
    request.use_given_payload = payload->count() != 0;

    try {
        run_pack(request);
    } catch (const PackError& error) {
        return report(error.what(), error.details(), exit_pack_failed);
    }
    return 0;
}
