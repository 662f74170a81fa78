#include "packer/run_pack.h"

#include "format/cache_layout.h"
#include "format/entry_names.h"
#include "format/sha256.h"
#include "packer/build_settings_block.h"
#include "packer/embedded_files.h"
#include "packer/entry_sources.h"
#include "packer/host_files.h"
#include "packer/import_check.h"
#include "packer/inspect_text.h"
#include "packer/launcher_image.h"
#include "packer/pack_error.h"
#include "packer/pack_progress.h"
#include "packer/payload_writer.h"
#include "packer/pe_file_source.h"
#include "packer/pe_module_check.h"
#include "packer/pe_program_check.h"
#include "packer/platform.h"
#include "packer/program_runner.h"
#include "packer/resources_icon.h"
#include "packer/resources_section.h"
#include "packer/settings_checks.h"
#include "packer/source_tree.h"
#include "packer/temporary_files.h"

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

// The entries of a payload built from `request`: the module first, or, for
// --exe, the program runner first, which `runner` then holds with the
// program's name filled in. The module or the program is checked; `walk` is
// where the import check starts; `gui_program` tells whether the program is
// one of the Windows GUI subsystem (false for a module); `program_entry` is
// the program's entry name (empty for a module).
std::vector<PackEntry> list_and_check_entries(const PackRequest& request, std::string& runner,
                                              ImportWalkStart& walk, bool& gui_program,
                                              std::u16string& program_entry) {
    gui_program = false;
    if (request.program_name.empty()) {
        std::vector<PackEntry> entries =
            list_payload_entries(request.module_path, request.directories);
        check_application_module(request.module_path);
        walk = module_import_walk();
        return entries;
    }
    PackEntry first;
    first.name = program_runner_entry_name;
    first.source_path = program_runner_shown_name;
    first.size = embedded_program_runner().size();
    std::vector<PackEntry> entries = list_payload_entries(std::move(first), request.directories);
    uint16_t subsystem = 0;
    const PackEntry& program = find_program_entry(entries, request.program_name, subsystem);
    runner = program_runner_image(program.name);
    program_entry = program.name;
    gui_program = subsystem == pe_subsystem_windows_gui;
    walk = program_import_walk(entries, static_cast<size_t>(&program - entries.data()));
    entries.front().content = &runner;
    return entries;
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

// Checks the imports of `entries` from `start` and adds what it took from
// the --dll-dir directories; the files it passed over and (without
// --strict-imports) the DLLs that would be missing are warnings.
// @throws PackError with one line per missing DLL under --strict-imports.
void check_payload_imports(std::vector<PackEntry>& entries, const ImportWalkStart& start,
                           const PackRequest& request, const PackWarning& warn) {
    ImportCheck check = check_imports(entries, start, request.dll_directories);
    for (const std::string& note : check.notes)
        warn(note);
    if (request.strict_imports && !check.problems.empty()) {
        std::string more;
        for (size_t i = 1; i < check.problems.size(); ++i)
            more += "onefile-pack: error: " + check.problems[i] + "\n";
        throw PackError(check.problems[0], more);
    }
    for (const std::string& problem : check.problems)
        warn(problem);
    add_payload_entries(entries, check.added);
}

} // namespace

PackSummary run_pack(const PackRequest& request, const PackWarning& warn) {
    // Everything that can be refused is checked before the slow compression.
    check_launcher_settings(request.settings);
    std::vector<PackEntry> entries;
    std::string runner;
    ImportWalkStart walk;
    bool gui_program = false;
    std::u16string program_entry;
    if (!request.use_given_payload)
        entries = list_and_check_entries(request, runner, walk, gui_program, program_entry);
    if (request.settings.cache_mode())
        check_cache_entries(entries);
    // The given payload is opened here, so that a missing one is refused
    // before anything is written.
    std::unique_ptr<FileSource> payload;
    if (request.use_given_payload)
        payload = std::make_unique<FileSource>(request.payload_path, "the payload ");
    if (!request.use_given_payload)
        check_payload_imports(entries, walk, request, warn);
    if (request.imports_only)
        return PackSummary();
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
    std::string sources = entry_sources_data(entries);
    if (!sources.empty())
        resources.push_back({resource_type_data, resource_id_entry_sources, sources});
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
    // The runner's setting already proved the name convertible.
    utf16_to_utf8(program_entry, settings.program);
    settings.progress_window = request.progress_window.value_or(gui_program)
                                   ? ONEFILE_PROGRESS_WINDOW_ON
                                   : ONEFILE_PROGRESS_WINDOW_OFF;
    if (!request.use_given_payload) {
        uint64_t content_size = 0;
        for (const PackEntry& entry : entries)
            content_size += entry.size;
        settings.content_size = std::to_string(content_size);
    }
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
