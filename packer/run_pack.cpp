#include "packer/run_pack.h"

#include "packer/build_settings_block.h"
#include "packer/embedded_files.h"
#include "packer/host_files.h"
#include "packer/launcher_image.h"
#include "packer/pack_error.h"
#include "packer/pack_progress.h"
#include "packer/payload_writer.h"
#include "packer/pe_file_source.h"
#include "packer/pe_module_check.h"
#include "packer/platform.h"
#include "packer/resources_icon.h"
#include "packer/resources_section.h"
#include "packer/settings_checks.h"
#include "packer/source_tree.h"
#include "packer/temporary_files.h"
#include "payload/format/cache_layout.h"
#include "payload/format/entry_names.h"
#include "payload/format/sha256.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

// The last component of `path`, the launcher's file name.
std::string file_name_of(const std::string& path) {
    return utf8_text(host_path(path).filename());
}

// The payload identity: the first 16 bytes of the SHA-256 of the whole
// payload array, in hexadecimal.
std::string payload_identity(const FileSource& payload) {
    Sha256 hash;
    std::vector<unsigned char> piece(1 << 20);
    for (uint64_t at = 0; at < payload.size();) {
        size_t count = static_cast<size_t>(std::min<uint64_t>(piece.size(), payload.size() - at));
        if (!payload.read(at, piece.data(), count))
            throw PackError("the payload array cannot be read back");
        hash.update(piece.data(), count);
        at += count;
    }
    unsigned char digest[sha256_digest_size];
    hash.finish(digest);
    char text[payload_id_digits + 1];
    digest_to_hex(digest, payload_id_digits / 2, text);
    return text;
}

// A launcher in cache mode writes its record beside the entries: no entry
// may take its name.
void check_cache_entries(const std::vector<PackEntry>& entries) {
    const std::u16string record = fold_entry_name(u"" ONEFILE_CACHE_RECORD_NAME);
    for (const PackEntry& entry : entries) {
        if (fold_entry_name(entry.name) == record)
            throw PackError(shown_path(entry.source_path) + " would be the entry '" +
                            ONEFILE_CACHE_RECORD_NAME +
                            "', the name of the record that a launcher in cache mode writes "
                            "beside its entries");
    }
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
    if (!request.use_given_payload)
        entries = list_payload_entries(request.module_path, request.directories);
    if (request.settings.cache_mode())
        check_cache_entries(entries);
    // The given payload is opened here, so that a missing one is refused
    // before anything is written.
    std::unique_ptr<FileSource> payload;
    if (request.use_given_payload)
        payload = std::make_unique<FileSource>(request.payload_path, "the payload ");
    if (!request.use_given_payload)
        check_application_module(request.module_path);
    std::string other_stub;
    if (!request.stub_path.empty())
        other_stub = read_whole_file(request.stub_path, "the stub");
    std::string_view stub = request.stub_path.empty() ? embedded_launcher_stub() : other_stub;
    StubLayout layout = read_stub_layout(stub);
    std::string icon = request.icon_path.empty() ? std::string(embedded_default_icon())
                                                 : read_icon_file(request.icon_path);
    // Proves the settings and the names convertible before the payload is
    // written.
    std::string_view stub_section = stub_settings_section(stub, layout);
    fill_settings_block(stub_section, request.settings, 0);
    std::vector<ResourceEntry> resources =
        launcher_resources(request.settings, file_name_of(request.output_path),
                           std::string(embedded_launcher_manifest()), icon);
    PendingOutput output(request.output_path);

    std::unique_ptr<PrivateDirectory> work;
    std::string payload_path = request.payload_path;
    if (!request.use_given_payload) {
        work = std::make_unique<PrivateDirectory>();
        payload_path = work->path() + "/payload.bin";
        std::unique_ptr<ProgressDisplay> display;
        PayloadProgressFunction progress;
        if (request.show_progress) {
            display = std::make_unique<ProgressDisplay>(stderr);
            progress = [&display](const PayloadProgress& done) { display->update(done); };
        }
        CompressionSettings compression;
        compression.level = request.compression_level;
        compression.long_window_log = request.long_window_log;
        compression.threads = request.threads;
        write_payload_file(entries, payload_path, compression, progress);
        payload = std::make_unique<FileSource>(payload_path, "the payload ");
    }
    uint64_t payload_size = payload->size();
    LauncherSettings settings = request.settings;
    settings.payload_id = payload_identity(*payload);
    {
        std::ofstream file(host_path(output.path()), std::ios::binary | std::ios::trunc);
        if (!file)
            throw PackError(with_system_error("cannot write " + shown_path(output.path()), errno));
        write_launcher_image(
            stub, layout, fill_settings_block(stub_section, settings, payload_size), *payload,
            payload_size, [&resources](uint32_t rva) { return resource_section(resources, rva); },
            file);
        file.close();
        if (!file)
            throw PackError("cannot write " + shown_path(request.output_path));
    }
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
