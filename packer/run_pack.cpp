#include "packer/run_pack.h"

#include "packer/build_settings_assembly.h"
#include "packer/host_files.h"
#include "packer/launcher_link.h"
#include "packer/pack_error.h"
#include "packer/pack_progress.h"
#include "packer/payload_writer.h"
#include "packer/pe_module_check.h"
#include "packer/resources_compile.h"
#include "packer/resources_icon.h"
#include "packer/settings_checks.h"
#include "packer/source_tree.h"
#include "packer/temporary_files.h"

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

// The absolute path and size of a ready-made payload array.
uint64_t check_given_payload(const std::string& path, std::string& absolute_path) {
    std::filesystem::path host = host_path(path);
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(host, error);
    if (error)
        throw PackError(with_error_text("cannot read the payload " + shown_path(path), error));
    if (!std::filesystem::is_regular_file(status))
        throw PackError("the payload " + shown_path(path) + " is not a regular file");
    std::filesystem::path resolved = std::filesystem::canonical(host, error);
    uintmax_t size = error ? 0 : std::filesystem::file_size(resolved, error);
    if (error)
        throw PackError(with_error_text("cannot read the payload " + shown_path(path), error));
    absolute_path = utf8_text(resolved);
    return static_cast<uint64_t>(size);
}

void write_text_file(const std::string& path, const std::string& text) {
    std::ofstream file(host_path(path), std::ios::binary);
    file << text;
    file.close();
    if (!file)
        throw PackError("cannot write " + shown_path(path));
}

// The last component of `path`, the launcher's file name.
std::string file_name_of(const std::string& path) {
    return utf8_text(host_path(path).filename());
}

void copy_payload(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::copy_file(host_path(from), host_path(to),
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error)
        throw PackError("cannot write " + shown_path(to) + ": " + error.message());
}

} // namespace

PackSummary run_pack(const PackRequest& request) {
    // Everything that can be refused is checked before the slow compression.
    check_launcher_settings(request.settings);
    std::vector<PackEntry> entries;
    std::string payload_path;
    uint64_t payload_size = 0;
    if (request.use_given_payload)
        payload_size = check_given_payload(request.payload_path, payload_path);
    else
        entries = list_payload_entries(request.module_path, request.directories);
    if (!request.use_given_payload)
        check_application_module(request.module_path);
    std::string library_directory = find_launcher_libraries();
    LauncherResources resources = find_launcher_resources(library_directory);
    std::string icon =
        read_icon_file(request.icon_path.empty() ? resources.icon_path : request.icon_path);
    PrivateDirectory work;
    std::string assembly_path = work.path() + "/build_settings.s";
    // Proves the settings convertible before the payload is written.
    build_settings_assembly(payload_path, payload_size, request.settings);
    PendingOutput output(request.output_path);
    std::string resource_object =
        compile_launcher_resources(request.settings, file_name_of(request.output_path),
                                   resources.manifest_path, icon, work.path());

    if (!request.use_given_payload) {
        payload_path = work.path() + "/payload.bin";
        std::unique_ptr<ProgressDisplay> display;
        PayloadProgressFunction progress;
        if (request.show_progress) {
            display = std::make_unique<ProgressDisplay>(stderr);
            progress = [&display](const PayloadProgress& done) { display->update(done); };
        }
        payload_size = write_payload_file(entries, payload_path, request.compression_level,
                                          request.threads, progress);
    }
    write_text_file(assembly_path,
                    build_settings_assembly(payload_path, payload_size, request.settings));
    link_launcher(assembly_path, resource_object, library_directory, output.path());
    if (!request.write_payload_path.empty())
        copy_payload(payload_path, request.write_payload_path);
    output.commit();

    PackSummary summary;
    summary.output_path = request.output_path;
    summary.given_payload = request.use_given_payload;
    summary.entries = entries.size();
    for (const PackEntry& entry : entries)
        summary.input_bytes += entry.size;
    summary.payload_bytes = payload_size;
    std::error_code error;
    uintmax_t exe_bytes = std::filesystem::file_size(host_path(request.output_path), error);
    summary.exe_bytes = error ? 0 : exe_bytes;
    return summary;
}
